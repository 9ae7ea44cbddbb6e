#include "MOXGeomFeMTriangle.h"
#include "MOXGeomFeDirectionalViscosity.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeSolver.h"
#include "MOXGeomFeStringBar.h"
#include "MOXGeomFeTrian.h"
#include "TopologyFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

std::string Address(const void* p) {
    std::ostringstream out;
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    out << text;
    return out.str();
}

} // namespace

TEST_F(TopologyTest, TriangleConstructionBuildsItsSevenElements) {
    MOXGeomFeMVertex* a = Vertex(0, 0, 0);
    MOXGeomFeMVertex* b = Vertex(1, 0, 0);
    MOXGeomFeMVertex* c = Vertex(0, 1, 0);
    MOXGeomFeMTriangle t(a, b, c);
    EXPECT_NE(t._Trian, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(t._EdgeBar[i], nullptr);
        EXPECT_NE(t._CornerViscosity[i], nullptr);
        EXPECT_EQ(t._Neighbour[i], nullptr);
        EXPECT_EQ(t.GetEdgeMidIndex(i), -1);
    }
    EXPECT_EQ(t._BoundaryGuard, 1);
    EXPECT_EQ(t._Cell, nullptr);
    EXPECT_EQ(a->_Fan, nullptr); // the fans are entered by the mesh's Attach
    t.SetEdgeMidIndex(2, 7);
    EXPECT_EQ(t.GetEdgeMidIndex(2), 7);

    MOXGeomFeMTriangle incomplete(a, b, nullptr);
    EXPECT_EQ(incomplete._Trian, nullptr);
    EXPECT_EQ(incomplete._EdgeBar[0], nullptr);
    EXPECT_EQ(incomplete._CornerViscosity[0], nullptr);
    MOXMathVector n(5, 5, 5);
    EXPECT_EQ(incomplete.ComputeNormal(n), 1);
    EXPECT_EQ(n.x, 5.0);
    ASSERT_EQ(t.ComputeNormal(n), 0);
    EXPECT_EQ(n.z, 1.0);
}

TEST_F(TopologyTest, CornerAndNeighbourLookups) {
    MOXGeomFeMVertex* a = Vertex(0, 0, 0);
    MOXGeomFeMVertex* b = Vertex(1, 0, 0);
    MOXGeomFeMVertex* c = Vertex(0, 1, 0);
    MOXGeomFeMVertex* d = Vertex(1, 1, 0);
    MOXGeomFeMVertex* e = Vertex(-1, 0.5, 0);
    MOXGeomFeMTriangle* t = Triangle(a, b, c);
    MOXGeomFeMTriangle* across = Triangle(c, b, d); // neighbour 0 of t
    MOXGeomFeMTriangle* left = Triangle(a, c, e);   // neighbour 1 of t
    EXPECT_EQ(t->IndexOf(a), 0);
    EXPECT_EQ(t->IndexOf(c), 2);
    EXPECT_EQ(t->IndexOf(d), -1);
    // From corner b the outgoing edge b→c is crossed by `across`; from c, edge c→a by `left`.
    EXPECT_EQ(t->OutgoingNeighbour(b), across);
    EXPECT_EQ(t->OutgoingNeighbour(c), left);
    EXPECT_EQ(t->OutgoingNeighbour(a), nullptr);
    EXPECT_EQ(t->OutgoingNeighbour(d), left); // not a corner: neighbour 1
    t->ReplaceNeighbour(nullptr, across);     // ignored
    EXPECT_EQ(t->_Neighbour[2], nullptr);
    t->ReplaceNeighbour(left, nullptr);
    EXPECT_EQ(t->_Neighbour[1], nullptr);
    t->ReplaceNeighbour(nullptr, left);
    EXPECT_EQ(t->_Neighbour[1], nullptr);
    t->_Neighbour[1] = left;
    EXPECT_EQ(CheckMeshInvariants(Mesh()), "");
}

TEST_F(TopologyTest, DetachClearsBackLinksAndFansButKeepsCorners) {
    MOXGeomFeMVertex* a = Vertex(0, 0, 0);
    MOXGeomFeMVertex* b = Vertex(1, 0, 0);
    MOXGeomFeMVertex* c = Vertex(0, 1, 0);
    MOXGeomFeMVertex* d = Vertex(1, 1, 0);
    MOXGeomFeMVertex* e = Vertex(-1, 0.5, 0);
    MOXGeomFeMTriangle* first = Triangle(c, b, d);
    MOXGeomFeMTriangle* t = Triangle(a, b, c);
    MOXGeomFeMTriangle* last = Triangle(a, c, e);
    t->Detach(nullptr);
    EXPECT_NE(t->_Cell, nullptr);
    t->Detach(&Mesh());
    EXPECT_EQ(t->_Cell, nullptr);
    EXPECT_EQ(first->_Neighbour[1], nullptr);
    EXPECT_EQ(last->_Neighbour[2], nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t->_Neighbour[i], nullptr);
    EXPECT_EQ(t->_V[0], a);
    EXPECT_EQ(t->_V[1], b);
    EXPECT_EQ(t->_V[2], c);
    EXPECT_NE(t->_Trian, nullptr);
    EXPECT_EQ(Probe().Triangle(1), last);
    EXPECT_EQ(CheckMeshInvariants(Mesh()), "");
    t->Reset();
    EXPECT_EQ(t->_V[0], nullptr);
    EXPECT_EQ(t->_Trian, nullptr);
    delete t;
    // Detaching the head and the tail moves both ends.
    first->Detach(&Mesh());
    last->Detach(&Mesh());
    EXPECT_EQ(Probe().TriangleHead(), nullptr);
    EXPECT_EQ(Probe().TriangleTail(), nullptr);
    delete first;
    delete last;
    EXPECT_EQ(CheckMeshInvariants(Mesh()), "");
}

TEST_F(TopologyTest, RemoveVertexRebuildsElementsOverTheReplacement) {
    MOXGeomFeMVertex* a = Vertex(0, 0, 0);
    MOXGeomFeMVertex* b = Vertex(1, 0, 0);
    MOXGeomFeMVertex* c = Vertex(0, 1, 0);
    MOXGeomFeMVertex* r = Vertex(2, 0, 0);
    MOXGeomFeMTriangle* t = Triangle(a, b, c);
    b->RemoveTriangle(t);
    t->RemoveVertex(b, r);
    EXPECT_EQ(t->_V[1], r);
    ASSERT_NE(t->_Trian, nullptr);
    EXPECT_NE(t->_Trian->GetState(), 0); // evaluated once over the new corner
    EXPECT_EQ(r->_Fan->_Payload, t);
    EXPECT_EQ(CheckMeshInvariants(Mesh()), "");
    // Without a replacement the corner is cleared and no element is left.
    r->RemoveTriangle(t);
    t->RemoveVertex(r, nullptr);
    EXPECT_EQ(t->_V[1], nullptr);
    EXPECT_EQ(t->_Trian, nullptr);
    EXPECT_EQ(t->_EdgeBar[0], nullptr);
}

TEST_F(TopologyTest, IsValidReportsAMissingSurfaceElement) {
    MOXGeomFeMVertex* a = Vertex(0, 0, 0);
    MOXGeomFeMVertex* b = Vertex(1, 0, 0);
    MOXGeomFeMVertex* c = Vertex(0, 1, 0);
    MOXGeomFeMTriangle* t = Triangle(a, b, c);
    EXPECT_EQ(t->IsValid(), 0); // a new element is not valid before its first evaluation
    double energy = 0.0;
    t->_Trian->Evaluate(&energy, nullptr, nullptr);
    EXPECT_EQ(t->IsValid(), 1);
    t->DeleteElements();
    CapturedOutput out;
    EXPECT_EQ(t->IsValid(), 0);
    EXPECT_EQ(out.Text(),
              "MOXGeomFeMesh::MTriangle::IsValid() _Trian == 0 !!! (should not happen) this =" +
                  Address(t) + "\nMOXGeomFeMesh::MTriangle::IsValid() _V[0] = " + Address(a) +
                  "\nMOXGeomFeMesh::MTriangle::IsValid() _V[1] = " + Address(b) +
                  "\nMOXGeomFeMesh::MTriangle::IsValid() _V[2] = " + Address(c) + "\n");
    t->InitElements();
    EXPECT_EQ(CheckMeshInvariants(Mesh()), "");
}

TEST_F(TopologyTest, AddElementsToRegistersTheSevenElementsInOrder) {
    MOXGeomFeMTriangle* t = Triangle(Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0));
    MOXGeomFeSolver solver;
    t->AddElementsTo(&solver);
    t->AddElementsTo(nullptr);
    MOXListPtrKPLVoidP& elements = solver.GetElementList();
    ASSERT_EQ(elements.Size(), 7);
    EXPECT_EQ(elements[1], static_cast<MOXGeomFeElem*>(t->_Trian));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(elements[2 + i], static_cast<MOXGeomFeElem*>(t->_EdgeBar[i]));
        EXPECT_EQ(elements[5 + i], static_cast<MOXGeomFeElem*>(t->_CornerViscosity[i]));
    }
}

TEST_F(TopologyTest, EdgeLengthIsStretchedByTheDistanceOfTheEndNormals) {
    // Edge 0 joins b and c (length √2); their normals are at distance d.
    const double d = std::sqrt(2.0 - 2.0 * std::cos(0.3));
    MOXGeomFeMVertex* a = Vertex(0, 0, 0);
    MOXGeomFeMVertex* b = Vertex(1, 0, 0, std::sin(0.15), 0, std::cos(0.15));
    MOXGeomFeMVertex* c = Vertex(0, 1, 0, -std::sin(0.15), 0, std::cos(0.15));
    MOXGeomFeMTriangle* t = Triangle(a, b, c);
    const double dca = std::sqrt(2.0 - 2.0 * std::cos(0.15)); // c and a
    struct Case {
        int edge;
        double weight, expected;
    };
    const double root2 = std::sqrt(2.0);
    for (const Case& k :
         {Case{0, 0.0, root2}, Case{0, 1.0, root2 * (1 + d)}, Case{0, 2.5, root2 * (1 + 2.5 * d)},
          Case{1, 1.0, 1 + dca}, Case{2, 0.0, 1.0}}) {
        // normals are stored as floats
        EXPECT_NEAR(t->EdgeLength(k.edge, k.weight), k.expected, 1e-6)
            << "edge " << k.edge << " weight " << k.weight;
    }
    MOXGeomFeMTriangle incomplete(a, b, nullptr);
    EXPECT_EQ(incomplete.EdgeLength(0, 1.0), 1e6);
    EXPECT_EQ(incomplete.EdgeLength(2, 0.0), 1.0); // a–b exists
}

TEST_F(TopologyTest, ShortEdgesAreReported) {
    MOXGeomFeMVertex* a = Vertex(0, 0, 0);
    MOXGeomFeMVertex* b = Vertex(0.0005, 0, 0);
    MOXGeomFeMVertex* c = Vertex(0, 1, 0);
    MOXGeomFeMTriangle* t = Triangle(a, b, c);
    CapturedOutput out;
    EXPECT_NEAR(t->EdgeLength(2, 1.0), 0.0005, 1e-9);
    const std::string text = out.Text();
    EXPECT_EQ(text.find("longueur plus petite que 1.e-3, longueur=0.0005"), 0u) << text;
    EXPECT_NE(text.find("\nV0=" + Address(a) + "V1=" + Address(b) + "\n"), std::string::npos)
        << text;
    CapturedOutput quiet;
    t->EdgeLength(0, 1.0);
    EXPECT_EQ(quiet.Text(), "");
}

TEST_F(TopologyTest, LongestEdgeAmongBoundaryOrInteriorEdges) {
    MOXGeomFeMVertex* a = Vertex(0, 0, 0);
    MOXGeomFeMVertex* b = Vertex(2, 0, 0);
    MOXGeomFeMVertex* c = Vertex(0, 1, 0);
    MOXGeomFeMVertex* d = Vertex(2, 1, 0);
    MOXGeomFeMTriangle* t = Triangle(a, b, c);
    Triangle(c, b, d); // across edge 0 (b–c, length √5)
    struct Case {
        int boundaryEdges, which;
        double length;
    };
    for (const Case& k : {Case{1, 2, 2.0}, Case{0, 0, std::sqrt(5.0)}}) {
        int which = 99;
        EXPECT_NEAR(t->LongestEdge(&which, k.boundaryEdges, 0.0), k.length, 1e-12);
        EXPECT_EQ(which, k.which);
    }
    // A triangle with no boundary edge: nothing qualifies.
    MOXGeomFeMesh closedMesh;
    Tessellation octahedron = Octahedron();
    ASSERT_EQ(octahedron.LoadInto(closedMesh), 0);
    MOXGeomFeMeshProbe closed(closedMesh);
    int which = 99;
    EXPECT_EQ(closed.Triangle(0)->LongestEdge(&which, 1, 1.0), 0.0);
    EXPECT_EQ(which, -1);
    // An isolated triangle says so; ties go to the first edge.
    MOXGeomFeMTriangle* lone = Triangle(Vertex(5, 0, 0), Vertex(6, 0, 0), Vertex(5.5, 1, 0));
    CapturedOutput out;
    EXPECT_NEAR(lone->LongestEdge(&which, 1, 0.0), std::sqrt(1.25), 1e-7);
    EXPECT_EQ(which, 0);
    EXPECT_EQ(out.Text(), " aucun voisin \n");
}

TEST_F(TopologyTest, ChordalErrorComesFromTheSurfaceElement) {
    const double kappa = 0.2;
    MOXGeomFeMVertex* a = Vertex(0, 0, 0, 0, 0, 1);
    MOXGeomFeMVertex* b = Vertex(1, 0, 0, kappa, 0, 1);
    MOXGeomFeMVertex* c = Vertex(0, 1, 0, 0, kappa, 1);
    MOXGeomFeMTriangle* t = Triangle(a, b, c);
    EXPECT_EQ(t->GetChordalError(), 0.0);
    double energy = 0.0;
    t->_Trian->Evaluate(&energy, nullptr, nullptr);
    EXPECT_GT(t->GetChordalError(), 0.0);
    EXPECT_EQ(t->GetChordalError(), t->_Trian->GetChordalError());
    t->DeleteElements();
    EXPECT_EQ(t->GetChordalError(), 0.0);
}
