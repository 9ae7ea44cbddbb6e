/*
 * Checks point normals that must make a positive dot product with every face around the point, at
 * three levels: whole meshes through Compute, one vertex through AtVertex, and a MOXGeomFeMesh
 * that is asked for such normals while loading. The helpers judge the results independently:
 * CornersAgainstTheirFace counts the corners that break the rule, and AreaWeightedNormals builds
 * the plain average, which is shown to break it on the same meshes. Compute returns 0 on success
 * and 1 to 3 for refused input. AtVertex returns 0 when the candidate stays, 1 when it is
 * replaced, 2 when no normal fits and 3 for bad input.
 */
#include "MOXGeomFeValidNormals.h"
#include "MOXGeomFeMTriangle.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertex.h"
#include "MOXGeomFeMVertexDList.h"
#include "MOXGeomFeMesh.h"
#include "MeshFixtures.h"
#include "MeshInvariants.h"
#include "RealMeshes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Vec3 = std::array<double, 3>;

double Dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 Unit(Vec3 v) {
    // A zero vector gives NaN components, as happens for a point that no face uses.
    const double length = std::sqrt(Dot(v, v));
    return {v[0] / length, v[1] / length, v[2] / length};
}

// The face normal of `face` (size 3 or 4) at its corner k.
Vec3 CornerNormal(const RealMesh& m, int f, int k) {
    const int size = m.sizes[f];
    const int* c = &m.corners[4 * f];
    const double* p = &m.points[3 * c[k]];
    const double* next = &m.points[3 * c[(k + 1) % size]];
    // Adding size before the modulo keeps the index from going negative: for corner 0 of a
    // triangle, (0 + 3 - 1) % 3 = 2.
    const double* previous = &m.points[3 * c[(k + size - 1) % size]];
    const Vec3 u = {next[0] - p[0], next[1] - p[1], next[2] - p[2]};
    const Vec3 v = {previous[0] - p[0], previous[1] - p[1], previous[2] - p[2]};
    // The cross product is left unnormalised: its sign is enough for the corner count, and its
    // length, twice the area of the triangle spanned at the corner, is the weight
    // AreaWeightedNormals needs.
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

// Face corners whose point normal does not make a positive angle with the face there.
int CornersAgainstTheirFace(const RealMesh& m, const std::vector<double>& normals) {
    int count = 0;
    for (int f = 0; f < m.NbFaces(); ++f) {
        for (int k = 0; k < m.sizes[f]; ++k) {
            const int i = m.corners[4 * f + k];
            const Vec3 n = {normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]};
            // Written as "not greater than zero" so that a perpendicular normal, a NaN normal and
            // a face of zero area count as failures too.
            count += Dot(CornerNormal(m, f, k), n) > 0.0 ? 0 : 1;
        }
    }
    return count;
}

// Normalised sums of the triangles' vector areas (triangle meshes only).
std::vector<double> AreaWeightedNormals(const RealMesh& m) {
    std::vector<double> sums(m.points.size(), 0.0);
    for (int f = 0; f < m.NbFaces(); ++f) {
        const Vec3 n = CornerNormal(m, f, 0); // the same at every corner of a triangle
        for (int k = 0; k < 3; ++k) {
            for (int c = 0; c < 3; ++c)
                sums[3 * m.corners[4 * f + k] + c] += n[c];
        }
    }
    for (std::size_t i = 0; i < sums.size(); i += 3) {
        const Vec3 u = Unit({sums[i], sums[i + 1], sums[i + 2]});
        for (int c = 0; c < 3; ++c)
            sums[i + c] = u[c];
    }
    return sums;
}

// Vertex 0 at the origin with two large triangles in z = 0 and a thin one whose normal is
// (0.8, 0, −0.6): the area-weighted normal is nearly +z and points against the thin triangle;
// the best normal lies halfway, (2, 0, 1)/√5, at 63.4° from both.
RealMesh Crease() {
    RealMesh m;
    // The cross products at vertex 0 are (0, 0, 100) twice and (0.08, 0, -0.06). Their sum, (0.08,
    // 0, 199.94), has a dot product of about -12 with the last one.
    m.points = {0, 0, 0, 10, 0, 0, 0, 10, 0, -10, 0, 0, 0, 0.1, 0, 0.6, 0, 0.8};
    m.sizes = {3, 3, 3};
    m.corners = {0, 1, 2, -1, 0, 2, 3, -1, 0, 4, 5, -1};
    return m;
}

int Compute(const RealMesh& m, std::vector<double>& normals) {
    // No component of a unit or zero normal is -7, so an entry that Compute left unwritten stands
    // out.
    normals.assign(m.points.size(), -7.0);
    return MOXGeomFeValidNormals::Compute(m.NbPoints(), m.points.data(), m.NbFaces(),
                                          m.sizes.data(), m.corners.data(), normals.data());
}

} // namespace

TEST(MOXGeomFeValidNormals, CreaseVertexGetsTheNormalThatFacesEveryFace) {
    const RealMesh crease = Crease();
    // Only vertex 0 fails: points 4 and 5 belong to the thin triangle alone, so their average is
    // its own normal.
    EXPECT_EQ(CornersAgainstTheirFace(crease, AreaWeightedNormals(crease)), 1);
    std::vector<double> normals;
    ASSERT_EQ(Compute(crease, normals), 0);
    EXPECT_EQ(CornersAgainstTheirFace(crease, normals), 0);
    const double s = 1.0 / std::sqrt(5.0);
    EXPECT_NEAR(normals[0], 2 * s, 1e-15);
    EXPECT_NEAR(normals[1], 0.0, 1e-15);
    EXPECT_NEAR(normals[2], s, 1e-15);
    // Points of the flat triangles only keep their area-weighted normal, bit for bit.
    for (int i : {1, 2, 3}) {
        EXPECT_EQ(normals[3 * i], 0.0) << i;
        EXPECT_EQ(normals[3 * i + 1], 0.0) << i;
        EXPECT_EQ(normals[3 * i + 2], 1.0) << i;
    }
}

TEST(MOXGeomFeValidNormals, QuadranglesUseTheirCornerPlanesAndLonePointsGetZero) {
    // Two unit squares in z = 0 and a triangle over the second, all facing +z, and point 7 in
    // no face. The triangle's fourth slot is not read.
    RealMesh m;
    m.points = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0, 1.5, 2, 0, 9, 9, 9};
    m.sizes = {4, 4, 3};
    // Point 4 is a corner of all three faces, so quadrangles and a triangle contribute to one
    // normal there.
    m.corners = {0, 1, 4, 3, 1, 2, 5, 4, 4, 5, 6, 123456};
    std::vector<double> normals;
    ASSERT_EQ(Compute(m, normals), 0);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(normals[3 * i], 0.0) << i;
        EXPECT_EQ(normals[3 * i + 1], 0.0) << i;
        EXPECT_EQ(normals[3 * i + 2], 1.0) << i;
    }
    // Offset 21 is 3 * 7, the lone point. The helper filled the array with -7, so these zeros were
    // written by Compute.
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(normals[21 + c], 0.0);
}

TEST(MOXGeomFeValidNormals, BadMeshesAreRefusedAndNothingIsWritten) {
    // Each case spoils one thing in an otherwise valid triangle. The codes group the causes: 1 for
    // counts and pointers, 2 for face sizes and corner indices, 3 for coordinates.
    struct Case {
        const char* name;
        int nbPoints, nbFaces;
        bool nullPoints, nullSizes, nullCorners, nullOut;
        int size, corner;
        double coordinate;
        int code;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& k : {
             Case{"negative points", -1, 1, false, false, false, false, 3, 2, 0.0, 1},
             Case{"negative faces", 3, -1, false, false, false, false, 3, 2, 0.0, 1},
             Case{"null points", 3, 1, true, false, false, false, 3, 2, 0.0, 1},
             Case{"null sizes", 3, 1, false, true, false, false, 3, 2, 0.0, 1},
             Case{"null corners", 3, 1, false, false, true, false, 3, 2, 0.0, 1},
             Case{"null output", 3, 1, false, false, false, true, 3, 2, 0.0, 1},
             Case{"pentagon", 3, 1, false, false, false, false, 5, 2, 0.0, 2},
             Case{"corner outside", 3, 1, false, false, false, false, 3, 3, 0.0, 2},
             Case{"negative corner", 3, 1, false, false, false, false, 3, -1, 0.0, 2},
             Case{"corner twice", 3, 1, false, false, false, false, 3, 1, 0.0, 2},
             Case{"NaN", 3, 1, false, false, false, false, 3, 2, nan, 3},
             Case{"infinite", 3, 1, false, false, false, false, 3, 2, -inf, 3},
         }) {
        std::vector<double> points = {0, 0, 0, 1, 0, 0, 0, 1, k.coordinate};
        const int size = k.size;
        // The third corner comes from the case: 2 is valid, 3 is one past the last point, and 1
        // repeats the second corner.
        const int corners[4] = {0, 1, k.corner, -1};
        std::vector<double> out(9, -7.0);
        const int code = MOXGeomFeValidNormals::Compute(
            k.nbPoints, k.nullPoints ? nullptr : points.data(), k.nbFaces,
            k.nullSizes ? nullptr : &size, k.nullCorners ? nullptr : corners,
            k.nullOut ? nullptr : out.data());
        EXPECT_EQ(code, k.code) << k.name;
        // Checked for every code, so a refusal found late, such as a bad coordinate, must still
        // come before the first write.
        for (double v : out)
            EXPECT_EQ(v, -7.0) << k.name;
    }
    // Empty meshes need no arrays; a non-finite point that no face uses does not matter.
    EXPECT_EQ(MOXGeomFeValidNormals::Compute(0, nullptr, 0, nullptr, nullptr, nullptr), 0);
    const double lone[6] = {0, 0, 0, nan, 0, 0};
    double out[6];
    EXPECT_EQ(MOXGeomFeValidNormals::Compute(2, lone, 0, nullptr, nullptr, out), 0);
}

TEST(MOXGeomFeValidNormals, OneVertexCases) {
    const double r = 1.0 / std::sqrt(2.0);
    // r and h build normals tilted 45° from +z and turned by 120° steps: cos 120° = -0.5 and sin
    // 120° = h, hence (-0.5r, ±hr, r).
    const double h = std::sqrt(3.0) / 2.0;
    struct Case {
        const char* name;
        // Three numbers per face normal, of any length: in the crease case the lengths are 5 and
        // 1, yet the result lies exactly halfway, so length carries no weight.
        std::vector<double> faces;
        Vec3 candidate;
        int code;
        Vec3 expected;
    };
    // In the first case the candidate is about 16.7° from (0, 0, 2) and 28.3° from (1, 0, 1), so
    // it stays as given, not even normalised. In the crease case its dot product with the second
    // face is -0.6, so it is replaced.
    for (const Case& k : {
             Case{"within 60 degrees: kept", {0, 0, 2, 1, 0, 1}, {0.3, 0, 1}, 0, {0.3, 0, 1}},
             Case{"crease: halfway",
                  {0, 0, 5, 0.8, 0, -0.6},
                  {0, 0, 1},
                  1,
                  {2 / std::sqrt(5.0), 0, 1 / std::sqrt(5.0)}},
             // Three normals at 45° around +z: the axis is equidistant from all three.
             Case{"three around the axis",
                  {r, 0, r, -0.5 * r, h * r, r, -0.5 * r, -h * r, r, 0, 0, 1},
                  {1, 0, -0.2},
                  1,
                  {0, 0, 1}},
             Case{"zero length skipped", {0, 0, 0, 0, 0, 3}, {0, 1, 0}, 1, {0, 0, 1}},
             Case{"opposite faces: none", {0, 0, 1, 0, 0, -1}, {0, 0, 1}, 2, {0, 0, 1}},
             Case{"only zero faces", {0, 0, 0}, {0, 1, 0}, 0, {0, 1, 0}},
             Case{"zero candidate", {0, 0, 1}, {0, 0, 0}, 1, {0, 0, 1}},
         }) {
        // AtVertex reads the candidate from this array and writes the result over it, so each case
        // works on its own copy.
        double normal[3] = {k.candidate[0], k.candidate[1], k.candidate[2]};
        const int nbFaces = static_cast<int>(k.faces.size() / 3);
        EXPECT_EQ(MOXGeomFeValidNormals::AtVertex(nbFaces, k.faces.data(), normal), k.code)
            << k.name;
        for (int c = 0; c < 3; ++c) {
            // Only code 1 stores a computed vector, which needs a tolerance. With codes 0 and 2
            // the candidate must come back unchanged, hence the exact comparison.
            if (k.code == 1)
                EXPECT_NEAR(normal[c], k.expected[c], 1e-15) << k.name << " " << c;
            else
                EXPECT_EQ(normal[c], k.expected[c]) << k.name << " " << c;
        }
    }
    const double face[3] = {0, 0, 1};
    double normal[3] = {0, 0, 1};
    EXPECT_EQ(MOXGeomFeValidNormals::AtVertex(-1, face, normal), 3);
    EXPECT_EQ(MOXGeomFeValidNormals::AtVertex(1, nullptr, normal), 3);
    EXPECT_EQ(MOXGeomFeValidNormals::AtVertex(1, face, nullptr), 3);
    // With zero faces the null pointer is accepted and the candidate stays.
    EXPECT_EQ(MOXGeomFeValidNormals::AtVertex(0, nullptr, normal), 0);
    const double nanFace[3] = {0, std::nan(""), 1};
    EXPECT_EQ(MOXGeomFeValidNormals::AtVertex(1, nanFace, normal), 3);
    double nanNormal[3] = {std::nan(""), 0, 1};
    EXPECT_EQ(MOXGeomFeValidNormals::AtVertex(1, face, nanNormal), 3);
}

TEST(MOXGeomFeValidNormals, ManyFacesOnACone) {
    // 200 faces whose normals lie on a cone of half-angle 80° around (1, 2, 2)/3, given in a
    // scrambled order, and a candidate against most of them: the axis comes back.
    const Vec3 axis = {1.0 / 3, 2.0 / 3, 2.0 / 3};
    // Perpendicular to the axis, since 2·1/3 - 1·2/3 = 0. With w, the cross product of axis and u,
    // it spans the plane in which the cone's normals turn.
    const Vec3 u = Unit({2, -1, 0});
    const Vec3 w = {axis[1] * u[2] - axis[2] * u[1], axis[2] * u[0] - axis[0] * u[2],
                    axis[0] * u[1] - axis[1] * u[0]};
    const double c = std::cos(80.0 * 3.14159265358979323846 / 180.0);
    const double s = std::sin(80.0 * 3.14159265358979323846 / 180.0);
    std::vector<double> faces;
    for (int k = 0; k < 200; ++k) {
        // 37 and 200 have no common factor, so k * 37 % 200 takes each value from 0 to 199 once:
        // the directions are evenly spaced and only their order is mixed.
        const double angle = 2.0 * 3.14159265358979323846 * ((k * 37) % 200) / 200.0;
        for (int i = 0; i < 3; ++i)
            faces.push_back(c * axis[i] + s * (std::cos(angle) * u[i] + std::sin(angle) * w[i]));
    }
    double normal[3] = {-1, 0, 0};
    EXPECT_EQ(MOXGeomFeValidNormals::AtVertex(200, faces.data(), normal), 1);
    // Each face normal has a dot product of cos 80°, about 0.174, with the axis. Tilting away from
    // the axis brings some face closer to 90°, so the axis is the best answer.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(normal[i], axis[i], 1e-12) << i;
}

TEST(MOXGeomFeValidNormals, RealMeshesGetNormalsFacingEveryFace) {
    if (!HasRealMeshArchive())
        GTEST_SKIP() << RealMeshArchive() << " is not installed";
    // Scans whose area-weighted normals point against thin triangles at creases (the largest,
    // armadillo, only where the build is not instrumented).
    std::vector<const char*> names = {"homer", "hand", "elephant"};
#if !defined(__SANITIZE_ADDRESS__)
    names.push_back("armadillo");
#endif
    for (const char* name : names) {
        RealMesh m;
        ASSERT_TRUE(ReadRealMesh(name, m)) << name;
        // A precondition of the test: if the plain average already faced every triangle, the zero
        // expected below would prove nothing.
        ASSERT_GT(CornersAgainstTheirFace(m, AreaWeightedNormals(m)), 0) << name;
        std::vector<double> normals;
        ASSERT_EQ(Compute(m, normals), 0) << name;
        EXPECT_EQ(CornersAgainstTheirFace(m, normals), 0) << name;

        // Asked for valid normals, the mesh loads normals that face every triangle too.
        std::vector<float> points(m.points.begin(), m.points.end());
        std::vector<int> triangles;
        for (int f = 0; f < m.NbFaces(); ++f) {
            // The mesh takes 3 × the vertex index as a triangle entry, while RealMesh stores plain
            // indices four to a face. The unused fourth slot is dropped.
            for (int k = 0; k < 3; ++k)
                triangles.push_back(3 * m.corners[4 * f + k]);
        }
        // Declared before the mesh, so it is destroyed after it and also captures diagnostic lines
        // written while the mesh is torn down.
        CapturedOutput quiet;
        MOXGeomFeMesh mesh;
        // Set before loading, because the null normals passed to SetTesselation leave the mesh to
        // compute its own.
        mesh.SetValidNormals(true);
        ASSERT_EQ(mesh.SetTesselation(points.data(), nullptr, m.NbPoints(), triangles.data(),
                                      m.NbFaces(), nullptr),
                  0)
            << name;
        MOXGeomFeMeshProbe probe(mesh);
        int against = 0;
        // Visits each vertex and the triangles in its fan, and recomputes the triangle normal from
        // the loaded mesh, so the rule is also checked after the points were rounded to float.
        for (MOXGeomFeMVertexDList* c = probe.VertexHead(); c != nullptr; c = c->_Next) {
            for (MOXGeomFeMTriangleDList* t = c->_Payload->_Fan; t != nullptr; t = t->_Next) {
                MOXMathVector n;
                t->_Payload->ComputeNormal(n);
                against += MOXGeomFeMVertex::Dot(n, c->_Payload->NormalValue()) > 0 ? 0 : 1;
            }
        }
        EXPECT_EQ(against, 0) << name;
    }
}
