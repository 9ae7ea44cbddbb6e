// Degenerate and hostile geometry: every owner ends with one of its documented codes or a
// sound result, and never reports non-finite output as a success.

#include "MOXGeomFeDeformBaseMesh.h"
#include "MOXGeomFeDeformForBaseMeshOptimization.h"
#include "MOXGeomFeMesh.h"
#include "MeshInvariants.h"
#include "OwnerRuns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Base meshes (deformer and optimiser)

// A(0,0,0), B(1,0,0), C(1,1,0), D(0,1,0) with normals valid for the quadrangle: −z.
BaseMesh Quadrangle(const std::vector<MOXMathPoint>& corners) {
    BaseMesh mesh;
    mesh.points = corners;
    mesh.normals.assign(corners.size(), MOXMathVector(0, 0, -1));
    mesh.AddQuadrangle(0, 1, 2, 3);
    return mesh;
}

BaseMesh Triangle(const std::vector<MOXMathPoint>& corners) {
    BaseMesh mesh;
    mesh.points = corners;
    mesh.normals.assign(corners.size(), MOXMathVector(0, 0, 1));
    mesh.AddTriangle(0, 1, 2);
    return mesh;
}

BaseMesh Transformed(BaseMesh mesh, const std::function<void(MOXMathPoint&, MOXMathVector&)>& f) {
    for (int i = 0; i < mesh.NbPoints(); ++i)
        f(mesh.points[i], mesh.normals[i]);
    return mesh;
}

BaseMesh Scaled(double factor) {
    return Transformed(CurvedGrid(3, 0.3, true), [factor](MOXMathPoint& p, MOXMathVector&) {
        p = MOXMathPoint(factor * p.x, factor * p.y, factor * p.z);
    });
}

BaseMesh WithNormals(double factor) {
    return Transformed(CurvedGrid(3, 0.3, true), [factor](MOXMathPoint&, MOXMathVector& n) {
        n = MOXMathVector(factor * n.x, factor * n.y, factor * n.z);
    });
}

// Three triangles on the edge (0, 1), each with normals on its valid side.
BaseMesh NonManifoldEdge() {
    BaseMesh mesh;
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0.2, 1}};
    mesh.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0.2}};
    mesh.AddTriangle(0, 1, 2);
    mesh.AddTriangle(0, 1, 3);
    mesh.AddTriangle(0, 1, 4);
    return mesh;
}

// Two triangles over the unit square listed in opposite senses, normals +z.
BaseMesh InconsistentOrientation() {
    BaseMesh mesh;
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    mesh.normals.assign(4, MOXMathVector(0, 0, 1));
    mesh.AddTriangle(0, 1, 2);
    mesh.AddTriangle(0, 3, 2);
    return mesh;
}

// The unit cube of six quadrangles with outward normals, each face listed so that they are
// valid: (D − A) × (B − A) points outwards.
BaseMesh ClosedCube() {
    BaseMesh mesh;
    for (int k = 0; k < 8; ++k) {
        const double x = k & 1, y = (k >> 1) & 1, z = (k >> 2) & 1;
        mesh.points.emplace_back(x, y, z);
        MOXMathVector n(x - 0.5, y - 0.5, z - 0.5);
        n.Normalize();
        mesh.normals.push_back(n);
    }
    mesh.AddQuadrangle(0, 1, 3, 2); // z = 0
    mesh.AddQuadrangle(4, 6, 7, 5); // z = 1
    mesh.AddQuadrangle(0, 4, 5, 1); // y = 0
    mesh.AddQuadrangle(2, 3, 7, 6); // y = 1
    mesh.AddQuadrangle(0, 2, 6, 4); // x = 0
    mesh.AddQuadrangle(1, 5, 7, 3); // x = 1
    return mesh;
}

BaseMesh AllFixed() {
    BaseMesh mesh = CurvedGrid(3, 0.3, false);
    mesh.fixed.clear();
    for (int i = 0; i < mesh.NbPoints(); ++i)
        mesh.fixed.push_back(i);
    return mesh;
}

BaseMesh NothingFixed() {
    BaseMesh mesh = CurvedGrid(3, 0.3, true);
    mesh.fixed.clear();
    return mesh;
}

struct BaseMeshCase {
    std::string name;
    std::function<BaseMesh()> make;
};

void PrintTo(const BaseMeshCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<BaseMeshCase> BaseMeshCases() {
    return {
        {"CoincidentCorners",
         [] {
             return Quadrangle({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}});
         }},
        {"AllCornersOnePoint",
         [] {
             return Triangle({{2, 2, 2}, {2, 2, 2}, {2, 2, 2}});
         }},
        {"ZeroAreaTriangle",
         [] {
             return Triangle({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
         }},
        {"CollinearQuadrangle",
         [] {
             return Quadrangle({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
         }},
        {"ZeroLengthNormals", [] { return WithNormals(0.0); }},
        {"NormalsAgainstTheFaces", [] { return WithNormals(-1.0); }},
        {"HugeNormals", [] { return WithNormals(1e30); }},
        {"TinyNormals", [] { return WithNormals(1e-30); }},
        {"HugeCoordinates", [] { return Scaled(1e30); }},
        {"TinyCoordinates", [] { return Scaled(1e-30); }},
        {"FarFromTheOrigin",
         [] {
             return Transformed(CurvedGrid(3, 0.3, true),
                                [](MOXMathPoint& p, MOXMathVector&) { p.x += 1e12; });
         }},
        {"OneHugePoint",
         [] {
             BaseMesh mesh = CurvedGrid(3, 0.3, true);
             mesh.points[5] = MOXMathPoint(1e30, -1e30, 1e30);
             return mesh;
         }},
        {"NonManifoldEdge", NonManifoldEdge},
        {"InconsistentOrientation", InconsistentOrientation},
        {"ClosedCube", ClosedCube},
        {"AllFixed", AllFixed},
        {"NothingFixed", NothingFixed},
    };
}

// Points or vectors whose coordinates are all finite.
template <class T> bool FiniteTriples(const T* p, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(p[i].x) || !std::isfinite(p[i].y) || !std::isfinite(p[i].z))
            return false;
    return true;
}

// Diagnostics silenced; a run that does not end within the deadline fails the whole program.
class Silenced {
protected:
    Silenced() { MOXKPLOutput::SetStream(nullptr); }
    ~Silenced() { MOXKPLOutput::ResetStream(); }
    Deadline _Deadline{120};
};

class DegenerateBaseMesh : public ::testing::TestWithParam<BaseMeshCase>, protected Silenced {};

TEST_P(DegenerateBaseMesh, DeformerEndsWithADocumentedCodeAndFiniteOutputs) {
    BaseMesh mesh = GetParam().make();
    MOXGeomFeDeformBaseMesh deformer = MakeDeformer(mesh);
    const int code = deformer.Run();
    EXPECT_TRUE(IsBaseMeshRunCode(code)) << code;
    MOXMathPoint* points = nullptr;
    MOXMathVector* normals = nullptr;
    deformer.GetNewVertices(points, normals);
    if (code == 0) {
        ASSERT_NE(points, nullptr);
        ASSERT_NE(normals, nullptr);
        EXPECT_TRUE(FiniteTriples(points, mesh.NbPoints()));
        EXPECT_TRUE(FiniteTriples(normals, mesh.NbPoints()));
    } else {
        EXPECT_EQ(points, nullptr);
    }
    // The run may be repeated on the same object.
    EXPECT_EQ(deformer.Run(), code);
}

TEST_P(DegenerateBaseMesh, OptimiserEndsWithADocumentedCodeAndFiniteOutputs) {
    BaseMesh mesh = GetParam().make();
    MOXGeomFeDeformForBaseMeshOptimization optimiser = MakeOptimiser(mesh, 1, 1.0);
    double before[5];
    optimiser.GetDetailedEnergy(before);
    const int code = optimiser.Run();
    EXPECT_TRUE(IsBaseMeshRunCode(code)) << code;
    MOXMathPoint* points = nullptr;
    optimiser.GetNewVertices(points);
    if (code == 0) {
        ASSERT_NE(points, nullptr);
        EXPECT_TRUE(FiniteTriples(points, mesh.NbPoints()));
    } else {
        EXPECT_EQ(points, nullptr);
    }
    double after[5];
    optimiser.GetDetailedEnergy(after);
    EXPECT_EQ(optimiser.Run(), code);
}

INSTANTIATE_TEST_SUITE_P(Cases, DegenerateBaseMesh, ::testing::ValuesIn(BaseMeshCases()),
                         [](const ::testing::TestParamInfo<BaseMeshCase>& info) {
                             return info.param.name;
                         });

// A corner 1e30 away from faces of unit size: once the line search accepts a step, its
// golden-section refinement must end although the bracket cannot shrink to the width that the
// huge direction asks for.
class FarCorner : public ::testing::Test, protected Silenced {};

TEST_F(FarCorner, DeformerInStringBarModeEndsItsRun) {
    BaseMesh mesh;
    mesh.points = {{-14.375, -14.5, -15.0}, {-14.125, -15.0, -15.0}, {0.0, 1e30, 0.25}};
    mesh.normals = {{-15.0, -14.625, -14.5}, {-14.625, -14.125, -14.25}, {0.0, 0.5, 1.0}};
    mesh.AddTriangle(0, 1, 2);
    MOXGeomFeDeformBaseMesh deformer = MakeDeformer(mesh);
    deformer.SetScale(40.0);
    deformer.SetStringBarMode(1);
    EXPECT_TRUE(IsBaseMeshRunCode(deformer.Run()));
}

TEST_F(FarCorner, OptimiserBarsToAFixedFarPointEndTheirRun) {
    BaseMesh mesh;
    mesh.points = {{-1, 0, 0}, {0.125, 1e30, 0}, {1, -1, 0}, {3.375, -11.5, -13.875}};
    mesh.AddTriangle(0, 3, 1);
    mesh.AddQuadrangle(0, 2, 3, 1);
    MOXGeomFeDeformForBaseMeshOptimization optimiser = MakeOptimiser(mesh, 2, 0.0);
    optimiser.SetBarStringStiffness(328.0);
    optimiser.SetOrthogonalDiagonalStiffness(8.0);
    EXPECT_TRUE(IsBaseMeshRunCode(optimiser.Run()));
}

// ---------------------------------------------------------------------------------------------
// Deformable mesh

Tessellation MovedPoints(Tessellation t, const std::function<void(float*)>& move) {
    for (int i = 0; i < t.NbPoints(); ++i)
        move(&t.points[3 * i]);
    return t;
}

Tessellation FlippedNormals(Tessellation t, float factor) {
    for (float& n : t.normals)
        n *= factor;
    return t;
}

Tessellation MeshNonManifoldEdge() {
    Tessellation t = SingleTriangle();
    t.AddPoint(0, -1, 0);
    t.AddPoint(0.5, 0.5, 1);
    t.AddTriangle(1, 0, 3);
    t.AddTriangle(0, 1, 4);
    return t;
}

Tessellation MeshInconsistentOrientation() {
    Tessellation t = SingleTriangle();
    t.AddPoint(1, 1, 0);
    t.AddTriangle(1, 2, 3); // shares the edge B–C in the same direction as (A, B, C)
    return t;
}

// Two fans touching at one vertex only.
Tessellation BowTie() {
    Tessellation t;
    t.AddPoint(0, 0, 0);
    t.AddPoint(1, 1, 0);
    t.AddPoint(-1, 1, 0);
    t.AddPoint(-1, -1, 0);
    t.AddPoint(1, -1, 0);
    t.AddTriangle(0, 1, 2);
    t.AddTriangle(0, 3, 4);
    return t;
}

Tessellation WithIsolatedVertex() {
    Tessellation t = TwoTriangleSquare();
    t.AddPoint(5, 5, 5);
    return t;
}

Tessellation TwiceTheSameTriangle() {
    Tessellation t = SingleTriangle();
    t.AddTriangle(0, 1, 2);
    return t;
}

// Three triangles on the edge 2–3, two of them over the same three vertices (with opposite
// orientations), the two points not on that edge far away.
Tessellation ThreeTrianglesOnAnEdge() {
    Tessellation t;
    t.AddPoint(0, 1, 0);
    t.AddPoint(0, 1, 0);
    t.AddPoint(0, 0, 0);
    t.AddPoint(-14.5, -14.125, 10.625);
    t.AddPoint(-10.125, -14.75, -14.5);
    t.AddTriangle(4, 2, 3);
    t.AddTriangle(3, 2, 0);
    t.AddTriangle(0, 2, 3);
    return t;
}

// Four triangles on the edge 0–1, among them one triangle twice with opposite orientations:
// the boundary walk goes round a cycle and the load fails.
Tessellation FourTrianglesOnAnEdge() {
    Tessellation t = FlatGrid(2, 1);
    t.corners = {0, 1, 5, 0, 4, 1, 1, 2, 0, 0, 1, 4, 0, 3, 4};
    return t;
}

// Two triangles over the same three vertices with opposite orientations: closed, each edge
// shared in opposite directions.
Tessellation Pillow() {
    Tessellation t = SingleTriangle();
    t.AddTriangle(0, 2, 1);
    return t;
}

// The pillow over a long thin triangle, whose long edge the connectivity improvement splits.
Tessellation StretchedPillow() {
    Tessellation t;
    t.AddPoint(0, 0, 0.5, 1, -10.5, 0);
    t.AddPoint(1, 0, -14.125);
    t.AddPoint(-15, -15, 1);
    t.AddPoint(1, 0, 0);
    t.AddTriangle(0, 1, 2);
    t.AddTriangle(2, 1, 0);
    return t;
}

// A soup of twenty triangles over six points, many of them repeated or reversed.
Tessellation TriangleSoup() {
    Tessellation t;
    t.AddPoint(1, -14.5, 0, 1, 0, 2.375);
    t.AddPoint(-15, -15, -15, -1, -8.5, 0);
    t.AddPoint(0, -15, -15, 0, 0, -1.25);
    t.AddPoint(-15, 4.5, 0, 0, 1, -11.125);
    t.AddPoint(0, 1, 0, 0, 0, 1);
    t.AddPoint(0, 0, 8.25, 0, 0, -1);
    t.corners = {0, 4, 2, 0, 2, 4, 2, 1, 4, 0, 3, 4, 3, 0, 4, 2, 0, 3, 1, 2,
                 5, 4, 0, 2, 0, 2, 4, 2, 0, 3, 1, 2, 5, 5, 0, 2, 0, 2, 4, 2,
                 1, 4, 1, 3, 4, 5, 0, 3, 0, 1, 5, 0, 2, 4, 0, 3, 4, 3, 0, 4};
    return t;
}

struct MeshCase {
    std::string name;
    std::function<Tessellation()> make;
    // Non-manifold or inconsistently oriented input breaks the structural invariants by itself:
    // neighbour links cannot all be symmetric, an edge is run through twice in one direction.
    bool manifold = true;
};

void PrintTo(const MeshCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<MeshCase> MeshCases() {
    return {
        {"CoincidentVertices",
         [] {
             return MovedPoints(FlatGrid(2, 2), [](float* p) {
                 if (p[0] == 1.0f && p[1] == 1.0f)
                     p[0] = 2.0f;
             });
         }},
        {"ZeroAreaTriangles",
         [] { return MovedPoints(FlatGrid(2, 1), [](float* p) { p[1] = 0.0f; }); }},
        {"ZeroLengthNormals", [] { return FlippedNormals(FlatGrid(2, 2), 0.0f); }},
        {"NormalsAgainstTheFaces", [] { return FlippedNormals(FlatGrid(2, 2), -1.0f); }},
        {"HugeCoordinates",
         [] { return MovedPoints(HexagonFan(), [](float* p) { p[0] *= 1e30f, p[1] *= 1e30f; }); }},
        {"TinyCoordinates",
         [] {
             return MovedPoints(HexagonFan(), [](float* p) { p[0] *= 1e-30f, p[1] *= 1e-30f; });
         }},
        {"NonManifoldEdge", MeshNonManifoldEdge, false},
        {"InconsistentOrientation", MeshInconsistentOrientation, false},
        {"ClosedOctahedron", Octahedron},
        {"BowTie", BowTie},
        {"IsolatedVertex", WithIsolatedVertex},
        {"TwiceTheSameTriangle", TwiceTheSameTriangle, false},
        {"ThreeTrianglesOnAnEdge", ThreeTrianglesOnAnEdge, false},
        {"FourTrianglesOnAnEdge", FourTrianglesOnAnEdge, false},
        {"Pillow", Pillow},
        {"StretchedPillow", StretchedPillow},
        {"TriangleSoup", TriangleSoup, false},
    };
}

// The current snapshot is a tessellation of finite numbers over its own points.
void ExpectSoundSnapshot(MOXGeomFeMesh& mesh) {
    float *points = nullptr, *normals = nullptr, *targets = nullptr;
    int *triangles = nullptr, nbPoints = 0, nbTriangles = 0;
    mesh.GetCurrentTesselation(points, normals, nbPoints, triangles, nbTriangles, targets);
    if (points == nullptr)
        return;
    for (int k = 0; k < 3 * nbPoints; ++k) {
        EXPECT_TRUE(std::isfinite(points[k])) << "point coordinate " << k;
        EXPECT_TRUE(std::isfinite(normals[k])) << "normal coordinate " << k;
    }
    for (int k = 0; k < 3 * nbTriangles; ++k)
        EXPECT_TRUE(triangles[k] >= 0 && triangles[k] % 3 == 0 && triangles[k] / 3 < nbPoints);
}

void ExpectInvariants(MOXGeomFeMesh& mesh, bool manifold) {
    if (manifold) {
        EXPECT_EQ(CheckMeshInvariants(mesh), "");
    }
}

class DegenerateMesh : public ::testing::TestWithParam<MeshCase>, protected Silenced {};

// What happens between loading and stepping: nothing, the initial split, or the free mode.
enum class Preparation { None, InitialSplit, FreeMode };

// Loading, the initial split and steps end with their documented codes and leave a sound mesh
// and snapshot.
TEST_P(DegenerateMesh, SplitAndStepsKeepASoundMesh) {
    for (const bool withNormals : {true, false}) {
        for (const Preparation preparation :
             {Preparation::None, Preparation::InitialSplit, Preparation::FreeMode}) {
            Tessellation t = GetParam().make();
            MOXGeomFeMesh mesh;
            if (preparation == Preparation::FreeMode)
                mesh.SetFreeMode();
            // A load that fails on the boundary walk keeps its vertices and triangles: what
            // follows must not break on them either.
            const int loaded = t.LoadInto(mesh, withNormals);
            EXPECT_TRUE(loaded == 0 || loaded == 1) << loaded;
            if (preparation == Preparation::InitialSplit) {
                const int code = mesh.SplitInitialMesh(1.5);
                EXPECT_TRUE(code == 0 || code == 1 || code == 2) << code;
                ExpectInvariants(mesh, GetParam().manifold);
            }
            for (int step = 0; step < 3; ++step) {
                const int code = mesh.OneStep(1);
                EXPECT_TRUE(IsMeshStepCode(code)) << code;
                ExpectInvariants(mesh, GetParam().manifold);
                ExpectSoundSnapshot(mesh);
            }
            EXPECT_TRUE(std::isfinite(mesh.GetMaximumChordalError()));
        }
    }
}

TEST_P(DegenerateMesh, LoadingAndSubdivisionKeepASoundMesh) {
    for (const bool withNormals : {true, false}) {
        Tessellation t = GetParam().make();
        MOXGeomFeMesh mesh;
        const int code = t.LoadInto(mesh, withNormals);
        EXPECT_TRUE(code == 0 || code == 1) << code;
        ExpectInvariants(mesh, GetParam().manifold);
        ExpectSoundSnapshot(mesh);

        int nbOld = 0, nbPoints = 0, nbTriangles = 0;
        float *points = nullptr, *normals = nullptr, *targets = nullptr;
        int* triangles = nullptr;
        mesh.ComputeNewVertex(nbOld, nbPoints, points, normals, targets, nbTriangles, triangles);
        for (int k = 0; points != nullptr && k < 3 * nbPoints; ++k)
            EXPECT_TRUE(std::isfinite(points[k])) << "subdivision point coordinate " << k;
        delete[] points;
        delete[] normals;
        delete[] targets;
        delete[] triangles;
        ExpectInvariants(mesh, GetParam().manifold);
    }
}

// The public boundary rebuild deletes the soft G1 elements of the boundary vertices: the solver
// must not keep the deleted ones.
TEST(MeshBoundaryRebuild, LeavesTheSolverOnLiveElementsOnly) {
    MOXKPLOutput::SetStream(nullptr);
    for (const int withoutElements : {0, 1}) {
        Tessellation t = PatchForMesh();
        MOXGeomFeMesh mesh;
        ASSERT_EQ(t.LoadInto(mesh), 0);
        EXPECT_EQ(mesh.UpdateBoundaryList(withoutElements), 0);
        EXPECT_EQ(CheckMeshInvariants(mesh), "") << "withoutElements = " << withoutElements;
        EXPECT_EQ(mesh.OneStep(1), 0);
    }
    MOXKPLOutput::ResetStream();
}

// Two triangles whose long edges are on the boundary: the initial split for an objective length
// well below those edges must still end (it may refine, and then stop).
TEST(MeshInitialSplit, OfAStripWithLongBoundaryEdgesEnds) {
    MOXKPLOutput::SetStream(nullptr);
    const Deadline deadline(30);
    Tessellation t = FoldedStripWithLongBoundaryEdges();
    MOXGeomFeMesh mesh;
    ASSERT_EQ(t.LoadInto(mesh, false), 0);
    const int code = mesh.SplitInitialMesh(0.171875);
    EXPECT_TRUE(code == 0 || code == 1 || code == 2) << code;
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
    MOXKPLOutput::ResetStream();
}

INSTANTIATE_TEST_SUITE_P(Cases, DegenerateMesh, ::testing::ValuesIn(MeshCases()),
                         [](const ::testing::TestParamInfo<MeshCase>& info) {
                             return info.param.name;
                         });

} // namespace
