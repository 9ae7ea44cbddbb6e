#include "MOXGeomFeSplitGuard.h"
#include "MOXGeomFeMVertex.h"
#include "MOXGeomFeMesh.h"
#include "MeshFixtures.h"
#include "MeshInvariants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The edge B–C bent upwards by its end normals, and A exactly where a split of B–C puts its
// new vertex (as if an earlier split of B–C had made it); D lies flat beside the edge.
struct BentEdge {
    std::vector<float> points, normals;
    std::vector<int> triangles = {0, 3, 6, 9, 6, 3}; // A, B, C and D, C, B
};

BentEdge MakeBentEdge() {
    const float s = static_cast<float>(1.0 / std::sqrt(5.0));
    const float b[3] = {0.0f, 0.0f, 0.0f}, nb[3] = {-s, 0.0f, 2.0f * s};
    const float c[3] = {1.0f, 0.0f, 0.0f}, nc[3] = {s, 0.0f, 2.0f * s};
    const MOXGeomFeMVertex vb(b, nb, nullptr), vc(c, nc, nullptr);
    const MOXMathPoint m = vb.HermiteMidpoint(vc);
    BentEdge e;
    e.points = {static_cast<float>(m.x),
                static_cast<float>(m.y),
                static_cast<float>(m.z),
                b[0],
                b[1],
                b[2],
                c[0],
                c[1],
                c[2],
                0.5f,
                -1.0f,
                0.0f};
    e.normals = {0.0f, -1.0f, 0.0f, nb[0], nb[1], nb[2], nc[0], nc[1], nc[2], 0.0f, 0.0f, 1.0f};
    return e;
}

TEST(MOXGeomFeSplitGuard, RefusesTheSplitOntoAnOppositeCornerOnlyWhenOn) {
    for (bool on : {false, true}) {
        CapturedOutput out;
        MOXGeomFeMesh mesh;
        EXPECT_FALSE(mesh.GetSplitGuard());
        mesh.SetSplitGuard(on);
        mesh.SetObjectiveLength(0.1);
        BentEdge e = MakeBentEdge();
        ASSERT_EQ(mesh.SetTesselation(e.points.data(), e.normals.data(), 4, e.triangles.data(), 2,
                                      nullptr),
                  0);
        // Splits only: no collapse, no swap.
        const int changes = mesh.ImproveMeshConnectivity(1.5, 0.01, 0.0, 0.0, 0);
        MOXGeomFeMeshProbe probe(mesh);
        // Off: the new vertex lands on A, a zero-length edge; on: the split is refused.
        EXPECT_EQ(probe.ZeroLengthEdge(), on ? 0 : 1);
        EXPECT_EQ(changes == 0, on);
        EXPECT_EQ(out.Contains("the new vertex would lie on an opposite corner"), on);
        EXPECT_EQ(CheckMeshInvariants(mesh), "");
    }
}

TEST(MOXGeomFeSplitGuard, ClearanceIsHalfTheCornersDistanceFromTheEdge) {
    const MOXMathPoint b(0.0, 0.0, 0.0), c(2.0, 0.0, 0.0), d(1.0, -1.0, 0.0);
    const MOXMathPoint a(1.0, 0.4, 0.0); // 0.4 from the line B–C
    const struct {
        MOXMathPoint middle;
        bool clear;
    } cases[] = {
        {MOXMathPoint(1.0, 0.0, 0.0), true},   // the chord's midpoint
        {MOXMathPoint(1.0, 0.19, 0.0), true},  // 0.21 from A, beyond half its height
        {MOXMathPoint(1.0, 0.25, 0.0), false}, // 0.15 from A
        {MOXMathPoint(1.0, 0.4, 1e-9), false}, // on A
        {MOXMathPoint(1.0, -0.9, 0.0), false}, // 0.1 from D
    };
    for (const auto& k : cases)
        EXPECT_EQ(MOXGeomFeSplitGuard::ClearOfOppositeCorners(k.middle, a, b, c, d), k.clear)
            << k.middle.y;
}

} // namespace
