/*
 * Exercises a mesh vertex from its construction up to its work inside a mesh. The plain tests
 * build a vertex alone and look at its position and normal nodes, its copied normal arrays, its
 * middle vertex and its soft element. The fixture tests let attached triangles fill the fans of
 * their corners, then query orientation, boundary, valence and normals from those fans. Where a
 * test bends a fan by hand, it restores agreement between fans and corners before calling
 * CheckMeshInvariants.
 */
#include "MOXGeomFeMVertex.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertexDList.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeSoftG1.h"
#include "MOXGeomFeSolver.h"
#include "TopologyFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Counts list cells, not distinct triangles, so a triangle pushed twice counts twice.
int FanSize(const MOXGeomFeMVertex* v) {
    int n = 0;
    for (const MOXGeomFeMTriangleDList* c = v->_Fan; c != nullptr; c = c->_Next)
        ++n;
    return n;
}

// Keeps list order from the head, so the most recently attached triangle comes first.
std::vector<const MOXGeomFeMTriangle*> Fan(const MOXGeomFeMVertex* v) {
    std::vector<const MOXGeomFeMTriangle*> fan;
    for (const MOXGeomFeMTriangleDList* c = v->_Fan; c != nullptr; c = c->_Next)
        fan.push_back(c->_Payload);
    return fan;
}

void ExpectVector(const MOXMathVector& v, double x, double y, double z) {
    EXPECT_NEAR(v.x, x, 1e-12);
    EXPECT_NEAR(v.y, y, 1e-12);
    EXPECT_NEAR(v.z, z, 1e-12);
}

} // namespace

TEST(MOXGeomFeMVertex, ConstructionCopiesPositionNormalAndTarget) {
    const float p[3] = {1.5f, -2.0f, 3.25f};
    const float n[3] = {0.0f, 0.6f, 0.8f};
    const float target[3] = {1.0f, 0.0f, 0.0f};
    MOXGeomFeMVertex v(p, n, target);
    ASSERT_NE(v._Position, nullptr);
    ASSERT_NE(v._Normal, nullptr);
    for (int c = 0; c < 3; ++c) {
        // The float input is widened to double before the exact comparison. 0.6f has no exact
        // binary form, so comparing with the literal 0.6 would fail.
        EXPECT_EQ(v._Position->_Coord[c], static_cast<double>(p[c]));
        EXPECT_EQ(v._Normal->_Coord[c], static_cast<double>(n[c]));
        EXPECT_EQ(v._InitialNormal[c], n[c]);
        EXPECT_EQ(v._TargetNormal[c], target[c]);
    }
    EXPECT_EQ(v._Position->_Anchor, nullptr);
    // The normal node is anchored to the position node, while the position node itself has no
    // anchor.
    EXPECT_EQ(v._Normal->_Anchor, v._Position);
    EXPECT_EQ(v._Position->_Free, 1);
    EXPECT_EQ(v._Normal->_Status, 1);
    EXPECT_EQ(v._Index, -1);
    EXPECT_EQ(v._Fan, nullptr);
    EXPECT_EQ(v._SoftG1, nullptr);
    EXPECT_EQ(v._Cell, nullptr);
    EXPECT_EQ(v._MiddleVertex, nullptr);

    MOXGeomFeMVertex bare(p, nullptr, nullptr);
    EXPECT_EQ(bare._Normal, nullptr);
    EXPECT_EQ(bare._InitialNormal, nullptr);
    EXPECT_EQ(bare._TargetNormal, nullptr);
}

TEST(MOXGeomFeMVertexDeathTest, NullPositionIsFatal) {
    // The statement runs in a child process whose error output must match this pattern, so
    // rewording the assertion breaks the test.
    EXPECT_DEATH(MOXGeomFeMVertex(nullptr, nullptr, nullptr),
                 "AssertionFailed:iX!=NULL.*SurfacicMathematics/MathGeomFe.m/src/"
                 "MOXGeomFeMVertex, line 35");
}

TEST(MOXGeomFeMVertex, NormalArraysAndMiddleVertexAreOwned) {
    const float p[3] = {0, 0, 0};
    const float n[3] = {0, 0, 1};
    MOXGeomFeMVertex v(p, nullptr, nullptr);
    // The setter works on a vertex built without any normals, and a later null clears the array
    // again.
    v.SetTargetNormal(n);
    v.SetInitialNormal(n);
    ASSERT_NE(v._TargetNormal, nullptr);
    EXPECT_EQ(v._InitialNormal[2], 1.0f);
    v.SetTargetNormal(nullptr);
    EXPECT_EQ(v._TargetNormal, nullptr);
    // The vertex takes ownership of the pointer, so the test has no delete for either middle
    // vertex.
    v.SetMiddleVertex(new MOXGeomFeMVertex(p, nullptr, nullptr));
    v.SetMiddleVertex(new MOXGeomFeMVertex(n, nullptr, nullptr)); // the first one is destroyed
    ASSERT_NE(v.GetMiddleVertex(), nullptr);
    // The second middle vertex was built with n as its position, so z = 1 tells it from the first,
    // whose z is 0.
    EXPECT_EQ(v.GetMiddleVertex()->_Position->_Coord[2], 1.0);
}

TEST(MOXGeomFeMVertex, SoftG1ActsOnTheNormalNodeTowardsTheTarget) {
    const float p[3] = {0, 0, 0};
    const float n[3] = {0, 0, 1};
    const float target[3] = {1, 0, 0};
    MOXGeomFeMVertex v(p, n, target);
    v.CreateSoftG1();
    ASSERT_NE(v._SoftG1, nullptr);
    MOXGeomFeNode* node = nullptr;
    // Room for one pointer is passed, so the element must report exactly one node; writing more
    // would overrun the variable.
    v._SoftG1->GetNodes(&node);
    EXPECT_EQ(node, v._Normal);
    float t[3];
    v._SoftG1->GetCurrentTarget(t);
    EXPECT_EQ(t[0], 1.0f);
    v.CreateSoftG1(); // replaces the element
    EXPECT_NE(v._SoftG1, nullptr);
    v.DeleteSoftG1();
    EXPECT_EQ(v._SoftG1, nullptr);
}

TEST(MOXGeomFeMVertex, AddNodesToRegistersPositionNormalAndSoftG1) {
    const float p[3] = {0, 0, 0};
    // The zero vector serves as the normal too, because this test needs the node to exist and not
    // a usable direction.
    MOXGeomFeMVertex v(p, p, nullptr);
    v.CreateSoftG1();
    MOXGeomFeSolver solver;
    v.AddNodesTo(&solver);
    // A null solver must be tolerated.
    v.AddNodesTo(nullptr);
    ASSERT_EQ(solver.GetNodeList().Size(), 2);
    // The solver lists are indexed from 1, and the position node is registered before the normal
    // node.
    EXPECT_EQ(solver.GetNodeList()[1], v._Position);
    EXPECT_EQ(solver.GetNodeList()[2], v._Normal);
    ASSERT_EQ(solver.GetElementList().Size(), 1);
    EXPECT_EQ(solver.GetElementList()[1], v._SoftG1);
}

TEST_F(TopologyTest, TrianglesAttachedInEitherOrderBecomeNeighbours) {
    for (int order = 0; order < 2; ++order) {
        Probe().InitMesh();
        MOXGeomFeMVertex* a = Vertex(0, 0, 0);
        MOXGeomFeMVertex* b = Vertex(1, 0, 0);
        MOXGeomFeMVertex* c = Vertex(0, 1, 0);
        MOXGeomFeMVertex* d = Vertex(1, 1, 0);
        // The triangles are constructed first and attached in a separate step, so that the loop
        // can swap the attach order alone.
        MOXGeomFeMTriangle* first = new MOXGeomFeMTriangle(a, b, c);
        MOXGeomFeMTriangle* second = new MOXGeomFeMTriangle(c, b, d);
        Probe().Attach(order == 0 ? first : second);
        Probe().Attach(order == 0 ? second : first);
        // _Neighbour[i] lies across the edge opposite corner i. In (a, b, c) the edge b to c faces
        // corner 0. The second triangle, (c, b, d), runs it from c to b, and this opposite
        // direction is what allows the link.
        EXPECT_EQ(first->_Neighbour[0], second) << "order " << order;
        // B–C runs from corner 0 to corner 1 of the second triangle, opposite its corner 2.
        EXPECT_EQ(second->_Neighbour[2], first) << "order " << order;
        EXPECT_EQ(first->_Neighbour[1], nullptr);
        EXPECT_EQ(second->_Neighbour[1], nullptr);
        EXPECT_EQ(CheckMeshInvariants(Mesh()), "");
    }
}

TEST_F(TopologyTest, SameDirectionOnASharedEdgeIsReportedAndLeftUnlinked) {
    MOXGeomFeMVertex* a = Vertex(0, 0, 0);
    MOXGeomFeMVertex* b = Vertex(1, 0, 0);
    MOXGeomFeMVertex* c = Vertex(0, 1, 0);
    MOXGeomFeMVertex* d = Vertex(1, 1, 0);
    MOXGeomFeMTriangle* first = Triangle(a, b, c);
    CapturedOutput out;
    // This triangle also runs b to c, the same direction as the first, so the pair is reported
    // instead of linked. The capture has to exist before this call to catch the message.
    MOXGeomFeMTriangle* second = Triangle(b, c, d);
    EXPECT_TRUE(
        out.Contains("MOXGeomFeMVertex::AddTriangle inconsistency in  Triangles orientatiom !!\n"));
    EXPECT_EQ(first->_Neighbour[0], nullptr);
    EXPECT_EQ(second->_Neighbour[2], nullptr);
    // Both stay in the fans of their corners.
    EXPECT_EQ(Fan(b), (std::vector<const MOXGeomFeMTriangle*>{second, first}));
    // Both triangles meet at b, where their directions clash; a has only the first triangle, so
    // nothing there can disagree.
    EXPECT_EQ(b->IsFanOriented(), 0);
    EXPECT_EQ(a->IsFanOriented(), 1);
}

TEST_F(TopologyTest, AddTriangleChecksThatTheVertexIsACorner) {
    MOXGeomFeMVertex* a = Vertex(0, 0, 0);
    MOXGeomFeMVertex* b = Vertex(1, 0, 0);
    MOXGeomFeMVertex* c = Vertex(0, 1, 0);
    MOXGeomFeMVertex* stranger = Vertex(5, 5, 0);
    MOXGeomFeMTriangle* t = Triangle(a, b, c);
    {
        CapturedOutput out;
        // The corner check comes before any change, so the fan of the stranger stays empty.
        stranger->AddTriangle(t);
        EXPECT_EQ(out.Text(), "MOXGeomFeMesh::MVertex::AddTriangle attempt to add a Triangle in "
                              "the Triangle list of wrong Vertex\n");
        EXPECT_EQ(stranger->_Fan, nullptr);
    }
    // A foreign triangle already in the fan stops the linking with its own message.
    stranger->PushTriangle(t);
    MOXGeomFeMVertex* e = Vertex(6, 5, 0);
    MOXGeomFeMVertex* f = Vertex(5, 6, 0);
    CapturedOutput out;
    // Attaching u walks the fan of stranger, where t has no corner equal to stranger. Linking
    // stops, yet u has already gone in at the head.
    MOXGeomFeMTriangle* u = Triangle(stranger, e, f);
    EXPECT_TRUE(out.Contains(
        "MOXGeomFeMVertex::AddTriangle  a Triangle in the Triangle list of a wrong Vertex\n"));
    EXPECT_EQ(Fan(stranger), (std::vector<const MOXGeomFeMTriangle*>{u, t}));
    // t does not have stranger as a corner, so it must leave the fan before the invariants are
    // checked.
    stranger->RemoveTriangle(t);
    EXPECT_EQ(CheckMeshInvariants(Mesh()), "");
}

TEST_F(TopologyTest, PushRemoveAndPurgeEditTheFanOnly) {
    MOXGeomFeMVertex* a = Vertex(0, 0, 0);
    MOXGeomFeMVertex* b = Vertex(1, 0, 0);
    MOXGeomFeMVertex* c = Vertex(0, 1, 0);
    MOXGeomFeMTriangle* t = Triangle(a, b, c);
    a->PushTriangle(t);
    a->PushTriangle(t);
    // One cell comes from attaching the triangle and two from the pushes, since PushTriangle does
    // not look for duplicates.
    EXPECT_EQ(FanSize(a), 3);
    a->RemoveTriangle(t); // the head cell
    EXPECT_EQ(FanSize(a), 2);
    // RemoveTriangle drops one cell per call, whereas PurgeTriangle drops every cell holding t,
    // here the remaining two.
    a->PurgeTriangle(t);
    EXPECT_EQ(a->_Fan, nullptr);
    a->RemoveTriangle(t); // nothing left to remove
    // t still has a as a corner, so the fan must list it again for the invariants to hold.
    a->PushTriangle(t);
    EXPECT_EQ(CheckMeshInvariants(Mesh()), "");
}

TEST_F(TopologyTest, BoundaryAndValenceOnClosedAndOpenFans) {
    // Hexagon: centre 6 with a closed fan of six triangles; the ring vertices are on the
    // boundary with two triangles each.
    std::vector<MOXGeomFeMVertex*> v;
    Tessellation hexagon = HexagonFan();
    for (int i = 0; i < hexagon.NbPoints(); ++i)
        v.push_back(Vertex(hexagon.points[3 * i], hexagon.points[3 * i + 1], 0.0));
    for (int t = 0; t < hexagon.NbTriangles(); ++t)
        Triangle(v[hexagon.corners[3 * t]], v[hexagon.corners[3 * t + 1]],
                 v[hexagon.corners[3 * t + 2]]);
    ASSERT_EQ(CheckMeshInvariants(Mesh()), "");
    struct Case {
        int vertex, boundary, valence;
    };
    // Valence counts edges, not triangles. The closed fan at 6 has six of each. The open fan at a
    // ring vertex has two triangles but three edges: two on the boundary and the spoke to the
    // centre.
    for (const Case& c : {Case{6, 0, 6}, Case{0, 1, 3}, Case{3, 1, 3}}) {
        EXPECT_EQ(v[c.vertex]->IsBoundary(), c.boundary) << "vertex " << c.vertex;
        EXPECT_EQ(v[c.vertex]->GetValence(), c.valence) << "vertex " << c.vertex;
    }
    // A lone vertex has no edge.
    MOXGeomFeMVertex* lone = Vertex(9, 9, 9);
    // A result of 0 therefore does not prove a closed fan; an empty one gives it too.
    EXPECT_EQ(lone->IsBoundary(), 0);
    EXPECT_EQ(lone->GetValence(), 0);

    ExpectVector(v[6]->FanNormal(0), 0, 0, 1);
    ExpectVector(v[6]->FanNormal(1), 0, 0, 1);
    EXPECT_EQ(v[6]->AreFanNormalsConsistent(), 1);
    EXPECT_EQ(v[6]->IsFanOriented(), 1);
    EXPECT_EQ(v[0]->IsFanOriented(), 1);
    const MOXMathPoint centre = v[6]->NeighbourCentroid();
    EXPECT_NEAR(centre.x, 0.0, 1e-7);
    EXPECT_NEAR(centre.y, 0.0, 1e-7);
    // Ring vertex 0: the corners reached are ring vertex 5 and the centre.
    const MOXMathPoint ring = v[0]->NeighbourCentroid();
    // Indices 15 and 16 are x and y of point 5, at three values per point. With the centre at the
    // origin, the mean of the two corners is half of point 5. Ring vertex 1 takes no part,
    // although the valence is 3.
    EXPECT_NEAR(ring.x, 0.5 * hexagon.points[15], 1e-7);
    EXPECT_NEAR(ring.y, 0.5 * hexagon.points[16], 1e-7);
    const MOXMathPoint none = lone->NeighbourCentroid();
    // An empty fan must not divide by a zero count; a NaN would fail this comparison.
    EXPECT_EQ(none.x + none.y + none.z, 0.0);
}

TEST_F(TopologyTest, FanNormalWeighsTriangleNormalsUnlessMadeUnit) {
    // Two triangles at the apex, one twice as large as the other, tilted apart.
    MOXGeomFeMVertex* apex = Vertex(0, 0, 0);
    Triangle(apex, Vertex(1, 0, 0), Vertex(0, 1, 0));  // normal (0, 0, 1)
    Triangle(apex, Vertex(0, 2, 0), Vertex(-2, 0, 2)); // normal (4, 0, 4), area 2√2
    MOXMathVector unit = apex->FanNormal(1);           // (0,0,1) + (1,0,1)/√2
    const double s = 1.0 / std::sqrt(2.0);
    const double length = std::sqrt(s * s + (1 + s) * (1 + s));
    // The two normals lie 45 degrees apart, so the unit sum points halfway, at 22.5 degrees from
    // z: about (0.383, 0, 0.924).
    ExpectVector(unit, s / length, 0.0, (1 + s) / length);
    MOXMathVector weighted = apex->FanNormal(0); // (0,0,1) + (4,0,4)
    const double w = std::sqrt(16.0 + 25.0);
    // Unnormalised cross products sum to (4, 0, 5), of length √41, giving about (0.625, 0, 0.781).
    // The larger triangle pulls the result towards its own normal, but the result is still of unit
    // length.
    ExpectVector(weighted, 4.0 / w, 0.0, 5.0 / w);
}

TEST_F(TopologyTest, OpposedFanNormalsAreInconsistent) {
    MOXGeomFeMVertex* a = Vertex(0, 0, 0);
    Triangle(a, Vertex(1, 0, 0), Vertex(0, 1, 0));   // +z
    Triangle(a, Vertex(0, -1, 0), Vertex(-1, 0, 0)); // −z, sharing no edge
    EXPECT_EQ(a->AreFanNormalsConsistent(), 0);
    // Orientation compares directions along shared edges, and these triangles share none. Opposed
    // normals alone do not make it fail.
    EXPECT_EQ(a->IsFanOriented(), 1);
}

TEST_F(TopologyTest, ResetNormalNodeReplacesTheNormalFromTheFan) {
    MOXGeomFeMVertex* a = Vertex(0, 0, 0, 1, 0, 0);
    MOXGeomFeMVertex* b = Vertex(2, 0, 0);
    MOXGeomFeMVertex* c = Vertex(0, 2, 0);
    Triangle(a, b, c);
    a->CreateSoftG1();
    // Zero means success. The vertex starts with normal (1, 0, 0), so the z values below can come
    // only from the fan.
    ASSERT_EQ(a->ResetNormalNode(), 0);
    ASSERT_NE(a->_Normal, nullptr);
    EXPECT_EQ(a->_Normal->_Coord[2], 1.0);
    EXPECT_EQ(a->_Normal->_Anchor, a->_Position);
    EXPECT_EQ(a->_InitialNormal[2], 1.0f);
    // The soft element acted on the replaced normal node, so it is dropped and not rebuilt.
    EXPECT_EQ(a->_SoftG1, nullptr);
    // The old node is gone: rebuild the elements before anything evaluates them.
    Probe().UpdateTriangleElements();
    EXPECT_EQ(CheckMeshInvariants(Mesh()), "");
}

TEST_F(TopologyTest, ResetNormalNodeRefusesAFanWithAMissingCorner) {
    MOXGeomFeMVertex* a = Vertex(0, 0, 0, 1, 0, 0);
    Triangle(a, Vertex(1, 0, 0), Vertex(0, 1, 0));
    MOXGeomFeMTriangle* broken = new MOXGeomFeMTriangle(a, Vertex(0, -1, 0), nullptr);
    Probe().Attach(broken);
    MOXGeomFeNode* before = a->_Normal;
    // A non-zero result means refusal, and the old node must survive with its coordinates intact.
    EXPECT_EQ(a->ResetNormalNode(), 1);
    EXPECT_EQ(a->_Normal, before);
    EXPECT_EQ(a->_Normal->_Coord[0], 1.0);
    // The triangle lacking a corner does not count as a contradiction.
    EXPECT_EQ(a->AreFanNormalsConsistent(), 1);
}

TEST_F(TopologyTest, DetachHandsTheFanToTheReplacement) {
    MOXGeomFeMVertex* a = Vertex(0, 0, 0);
    MOXGeomFeMVertex* b = Vertex(1, 0, 0);
    MOXGeomFeMVertex* c = Vertex(0, 1, 0);
    MOXGeomFeMVertex* d = Vertex(1, 1, 0);
    MOXGeomFeMTriangle* first = Triangle(a, b, c);
    MOXGeomFeMTriangle* second = Triangle(c, b, d);
    MOXGeomFeMVertex* replacement = Vertex(1.1, 0.1, 0);
    b->Detach(nullptr, replacement); // no mesh: nothing happens
    EXPECT_EQ(first->_V[1], b);
    b->Detach(&Mesh(), replacement);
    EXPECT_EQ(b->_Cell, nullptr);
    // Both triangles now name the replacement as their corner, and their neighbour link survives
    // the exchange.
    EXPECT_EQ(first->_V[1], replacement);
    EXPECT_EQ(second->_V[1], replacement);
    EXPECT_EQ(FanSize(replacement), 2);
    EXPECT_EQ(FanSize(b), 0); // its fan cells moved on with their triangles
    EXPECT_EQ(first->_Neighbour[0], second);
    // The vertex list closes the gap: c moves from index 2 to index 1.
    EXPECT_EQ(Probe().Vertex(1), c);
    // Once detached, b no longer belongs to the mesh, so the test has to delete it.
    delete b;
    EXPECT_EQ(CheckMeshInvariants(Mesh()), "");
}

TEST_F(TopologyTest, DetachOfTheListEndsMovesHeadAndTail) {
    MOXGeomFeMVertex* a = Vertex(0, 0, 0);
    MOXGeomFeMVertex* b = Vertex(1, 0, 0);
    MOXGeomFeMVertex* c = Vertex(2, 0, 0);
    a->Detach(&Mesh(), nullptr);
    c->Detach(&Mesh(), nullptr);
    // With both ends gone, b is head and tail at once; detaching it must clear both pointers.
    EXPECT_EQ(Probe().VertexHead()->_Payload, b);
    EXPECT_EQ(Probe().VertexTail()->_Payload, b);
    b->Detach(&Mesh(), nullptr);
    EXPECT_EQ(Probe().VertexHead(), nullptr);
    EXPECT_EQ(Probe().VertexTail(), nullptr);
    for (MOXGeomFeMVertex* v : {a, b, c})
        delete v;
}

TEST_F(TopologyTest, SmoothedNormalWeighsEachNeighbourOnceByInverseEdgeLength) {
    Built hexagon = Build(HexagonFan()); // ring 0 … 5, centre 6, normals +z
    for (double ownWeight : {0.0, 1.0, 5.0})
        ExpectVector(hexagon.v[6]->SmoothedNormal(ownWeight), 0.0, 0.0, 1.0);
    // A tilted centre counts only through its own weight.
    hexagon.v[6]->_Normal->_Coord[0] = 1.0;
    // Writing the node coordinates directly is enough, because smoothing reads the current normal
    // node and not the stored initial normal.
    hexagon.v[6]->_Normal->_Coord[2] = 0.0;
    ExpectVector(hexagon.v[6]->SmoothedNormal(0.0), 0.0, 0.0, 1.0);
    // A weight of 1000 lets the tilted x normal of the centre outweigh the six +z neighbours.
    const MOXMathVector heavy = hexagon.v[6]->SmoothedNormal(1000.0);
    EXPECT_GT(heavy.x, 0.99);
    // Boundary vertex 0 reaches ring neighbours 1 and 5 (one along each boundary edge) and the
    // centre; opposite normals on 1 and 5, at the same stretched distance, cancel.
    hexagon.v[6]->_Normal->_Coord[0] = 0.0;
    hexagon.v[6]->_Normal->_Coord[2] = 1.0;
    hexagon.v[1]->_Normal->_Coord[0] = 1.0;
    hexagon.v[1]->_Normal->_Coord[2] = 0.0;
    hexagon.v[5]->_Normal->_Coord[0] = -1.0;
    hexagon.v[5]->_Normal->_Coord[2] = 0.0;
    ExpectVector(hexagon.v[0]->SmoothedNormal(0.0), 0.0, 0.0, 1.0);
}
