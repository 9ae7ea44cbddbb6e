#include "MOXGeomFeFanPreview.h"
#include "MOXGeomFeMTriangle.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeNode.h"
#include "TopologyFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A flat star around vertex 0 at the origin (facing +z) whose ring is far from convex: r0 lies
// far out at (x0, 0), r1 and r5 close in, so the ring is star-shaped from the centre but not
// from r0. Collapsing the centre onto r0, or swapping the spoke 0–r1, turns triangle
// (r0, r1, r2) over: r0 and r2 then have fans facing both ways.
Tessellation PinchedStar(double x0) {
    Tessellation t;
    t.AddPoint(0.0, 0.0, 0.0);
    t.AddPoint(x0, 0.0, 0.0);
    t.AddPoint(0.3, 0.2, 0.0);
    t.AddPoint(0.0, 1.0, 0.0);
    t.AddPoint(-1.0, 0.0, 0.0);
    t.AddPoint(0.0, -1.0, 0.0);
    t.AddPoint(0.3, -0.2, 0.0);
    for (int i = 1; i <= 6; ++i)
        t.AddTriangle(0, i, i % 6 + 1);
    return t;
}

bool Folded(const MOXGeomFeMVertex* v) {
    return MOXGeomFeFanPreview::FoldedNow(v);
}

} // namespace

TEST_F(TopologyTest, EditsThatWouldFoldAVertexAreFoundBeforeTheyAreMade) {
    Built s = Build(PinchedStar(2.0));
    for (const MOXGeomFeMVertex* v : s.v)
        ASSERT_FALSE(Folded(v));
    MOXGeomFeMTriangle* t = s.t[0]; // centre, r0, r1
    // Removing the centre onto r3 (across triangle 2: centre, r2, r3) folds nothing; onto r0 it
    // folds r0 and r2.
    EXPECT_FALSE(s.t[2]->CollapseFolds(1, 2, 0, 0));
    EXPECT_TRUE(t->CollapseFolds(2, 1, 0, 0));
    // The swap of the spoke centre–r1 (opposite corner r0 in t) folds r0.
    EXPECT_TRUE(t->SwapFolds(1));
    // A split of the spoke centre–r3 (opposite r2 in triangle 2) folds nothing.
    EXPECT_FALSE(s.t[2]->SplitFolds(0));

    // Made anyway, the edits fold what the previews said.
    CapturedOutput quiet;
    ASSERT_EQ(t->EdgeSwap(1), -1);
    EXPECT_EQ(CheckMeshInvariants(Mesh()), "");
    EXPECT_TRUE(Folded(s.v[1]));
    ASSERT_EQ(t->EdgeSwap(2), -1); // back: the slot after the swapped one
    EXPECT_EQ(CheckMeshInvariants(Mesh()), "");
    EXPECT_FALSE(Folded(s.v[1]));
    // The swaps moved the triangles round: the one over the centre, r0 and r1 is looked up.
    for (MOXGeomFeMTriangleDList* cell = s.v[0]->_Fan; cell != nullptr; cell = cell->_Next)
        if (cell->_Payload->IndexOf(s.v[1]) >= 0 && cell->_Payload->IndexOf(s.v[2]) >= 0)
            t = cell->_Payload;
    const int apex = t->IndexOf(s.v[2]), kept = t->IndexOf(s.v[1]), removed = t->IndexOf(s.v[0]);
    ASSERT_EQ(apex + kept + removed, 3);
    ASSERT_EQ(t->EdgeCollapse(apex, kept, removed, &Mesh(), 0, 0), 1);
    t->Reset();
    delete t;
    EXPECT_EQ(CheckMeshInvariants(Mesh()), "");
    EXPECT_TRUE(Folded(s.v[1]));
    EXPECT_TRUE(Folded(s.v[3]));
}

TEST_F(TopologyTest, SmoothingWithTheFoldRepairKeepsAMoveThatWouldFoldInPlace) {
    // The neighbours' centroid (0.43, 0) lies beyond the edge r1–r2: the centre moved there
    // would face both ways.
    for (bool repair : {false, true}) {
        SCOPED_TRACE(repair);
        CapturedOutput quiet;
        MOXGeomFeMesh mesh;
        mesh.SetFoldRepair(repair);
        Tessellation star = PinchedStar(3.0);
        ASSERT_EQ(star.LoadInto(mesh), 0);
        MOXGeomFeMeshProbe probe(mesh);
        MOXGeomFeMVertex* centre = probe.Vertex(0);
        ASSERT_FALSE(Folded(centre));
        probe.LaplacianSmoothing();
        EXPECT_EQ(CheckMeshInvariants(mesh), "");
        EXPECT_EQ(Folded(centre), !repair);
        EXPECT_EQ(centre->_Position->_Coord[0] == 0.0, repair);
    }
}

TEST(MOXGeomFeFoldRepair, StepMovesAVertexThatNoSwapUnfolds) {
    // A flat hexagon whose inner vertex lies outside it, beyond r0: whatever the diagonals, a
    // triangle over it faces down, so only a move unfolds it. The step then runs, the border
    // held bit for bit; without the repair it stops on the invalid triangles.
    Tessellation hexagon;
    hexagon.AddPoint(1.5, 0.0, 0.0);
    for (int i = 0; i < 6; ++i)
        hexagon.AddPoint(std::cos(i * std::acos(-1.0) / 3.0), std::sin(i * std::acos(-1.0) / 3.0),
                         0.0);
    for (int i = 1; i <= 6; ++i)
        hexagon.AddTriangle(0, i, i % 6 + 1);
    for (bool repair : {false, true}) {
        SCOPED_TRACE(repair);
        CapturedOutput quiet;
        MOXGeomFeMesh mesh;
        mesh.SetFoldRepair(repair);
        mesh.SetValidNormals(true);
        mesh.SetObjectiveLength(2.0); // no edge short enough to collapse, nor long to split
        ASSERT_EQ(hexagon.LoadInto(mesh, false), 0);
        EXPECT_EQ(mesh.OneStep(1), repair ? 0 : 104);
        EXPECT_EQ(CheckMeshInvariants(mesh), "");
        float *points = nullptr, *normals = nullptr, *targets = nullptr;
        int *triangles = nullptr, nbPoints = 0, nbTriangles = 0;
        mesh.GetCurrentTesselation(points, normals, nbPoints, triangles, nbTriangles, targets);
        if (!repair)
            continue;
        MOXGeomFeMeshProbe probe(mesh);
        for (int i = 0; probe.Vertex(i) != nullptr; ++i)
            EXPECT_FALSE(Folded(probe.Vertex(i))) << i;
        // The border is held: its points are as loaded, and the inner one lies inside it.
        ASSERT_EQ(nbPoints, 7);
        const std::vector<float> border(points + 3, points + 21);
        EXPECT_EQ(border, std::vector<float>(hexagon.points.begin() + 3, hexagon.points.end()));
        EXPECT_LT(points[0] * points[0] + points[1] * points[1], 0.75);
    }
}
