#include "MOXGeomFeMesh.h"
#include "MOXGeomFeValidNormals.h"
#include "MeshFixtures.h"
#include "MeshInvariants.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Two triangles folded onto each other over the edge B–C in the plane z = 0: A lies on D's
// side of B–C, so A, B, C faces up and D, C, B down, and no normal at B or C faces both. The
// swap to the diagonal A–D gives two triangles facing down.
const std::vector<float> kPoints = {-0.5f, 0.0f,  0.0f,  // A
                                    0.0f,  -1.0f, 0.0f,  // B
                                    0.0f,  1.0f,  0.0f,  // C
                                    -1.0f, 0.0f,  0.0f}; // D
const std::vector<int> kFolded = {0, 3, 6, 9, 6, 3};

// The z component of each snapshot triangle's normal.
std::vector<float> FacingOfSnapshot(MOXGeomFeMesh& mesh, std::vector<float>& points) {
    float *p = nullptr, *normals = nullptr, *targets = nullptr;
    int *triangles = nullptr, nbPoints = 0, nbTriangles = 0;
    mesh.GetCurrentTesselation(p, normals, nbPoints, triangles, nbTriangles, targets);
    points.assign(p, p + 3 * nbPoints);
    std::vector<float> facing;
    for (int t = 0; t < nbTriangles; ++t) {
        const float* a = p + triangles[3 * t];
        const float* b = p + triangles[3 * t + 1];
        const float* c = p + triangles[3 * t + 2];
        facing.push_back((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
    }
    return facing;
}

TEST(MOXGeomFeFoldRepair, SwapsTheFoldedPairApartAtLoadOnlyWhenOn) {
    for (bool on : {false, true}) {
        CapturedOutput quiet;
        MOXGeomFeMesh mesh;
        EXPECT_FALSE(mesh.GetFoldRepair());
        mesh.SetFoldRepair(on);
        std::vector<float> points = kPoints;
        std::vector<int> triangles = kFolded;
        ASSERT_EQ(mesh.SetTesselation(points.data(), nullptr, 4, triangles.data(), 2, nullptr), 0);
        EXPECT_EQ(CheckMeshInvariants(mesh), "");
        std::vector<float> written;
        const std::vector<float> facing = FacingOfSnapshot(mesh, written);
        ASSERT_EQ(facing.size(), 2u);
        // Off: the fold stays; on: both triangles face down, and no vertex moved.
        EXPECT_EQ(facing[0] < 0.0f && facing[1] < 0.0f, on) << facing[0] << " " << facing[1];
        EXPECT_EQ(written, kPoints);
    }
}

TEST(MOXGeomFeFoldRepair, LeavesAnUnfoldedSurfaceAsItIs) {
    CapturedOutput quiet;
    MOXGeomFeMesh mesh;
    mesh.SetFoldRepair(true);
    std::vector<float> points = kPoints;
    // The same quadrangle split along A–D: nothing folds.
    std::vector<int> triangles = {0, 3, 9, 9, 6, 0};
    ASSERT_EQ(mesh.SetTesselation(points.data(), nullptr, 4, triangles.data(), 2, nullptr), 0);
    float *p = nullptr, *normals = nullptr, *targets = nullptr;
    int *written = nullptr, nbPoints = 0, nbTriangles = 0;
    mesh.GetCurrentTesselation(p, normals, nbPoints, written, nbTriangles, targets);
    EXPECT_EQ(std::vector<int>(written, written + 6), triangles);
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
}

} // namespace
