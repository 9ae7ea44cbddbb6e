#include "MOXGeomFeMTriangle.h"
#include "MOXGeomFeDirectionalViscosity.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertexDList.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeSolver.h"
#include "MOXGeomFeStringBar.h"
#include "MOXGeomFeTrian.h"
#include "TopologyFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// ---------------------------------------------------------------------------------------------
// Local edits

namespace {

// The unit square A(0,0), B(1,0), C(0,1), D(1,1) cut along B–C into T = (A, B, C) and
// N = (C, B, D), with one outer triangle on each of its four sides (normals +z).
Tessellation SquareWithOuterTriangles() {
    Tessellation t = TwoTriangleSquare();
    t.AddPoint(-1, 0.5, 0); // 4: W, left of C–A
    t.AddPoint(0.5, -1, 0); // 5: S, below A–B
    t.AddPoint(2, 0.5, 0);  // 6: X, right of B–D
    t.AddPoint(0.5, 2, 0);  // 7: Y, above D–C
    t.AddTriangle(4, 0, 2);
    t.AddTriangle(0, 5, 1);
    t.AddTriangle(1, 6, 3);
    t.AddTriangle(2, 3, 7);
    return t;
}

// A vertex C of valence 3 at the origin with its ring A, B, D: triangles (C, A, B),
// (C, B, D), (C, D, A).
Tessellation ValenceThreeFan() {
    Tessellation t;
    t.AddPoint(0, 0, 0);
    for (int k = 0; k < 3; ++k)
        t.AddPoint(std::cos(2.0944 * k), std::sin(2.0944 * k), 0);
    t.AddTriangle(0, 1, 2);
    t.AddTriangle(0, 2, 3);
    t.AddTriangle(0, 3, 1);
    return t;
}

void ExpectCorners(const MOXGeomFeMTriangle* t, const MOXGeomFeMVertex* a,
                   const MOXGeomFeMVertex* b, const MOXGeomFeMVertex* c) {
    EXPECT_EQ(t->_V[0], a);
    EXPECT_EQ(t->_V[1], b);
    EXPECT_EQ(t->_V[2], c);
}

void ExpectNeighbours(const MOXGeomFeMTriangle* t, const MOXGeomFeMTriangle* n0,
                      const MOXGeomFeMTriangle* n1, const MOXGeomFeMTriangle* n2) {
    EXPECT_EQ(t->_Neighbour[0], n0);
    EXPECT_EQ(t->_Neighbour[1], n1);
    EXPECT_EQ(t->_Neighbour[2], n2);
}

int CountTriangles(MOXGeomFeMeshProbe& probe) {
    int count = 0;
    for (MOXGeomFeMTriangleDList* c = probe.TriangleHead(); c != nullptr; c = c->_Next)
        ++count;
    return count;
}

} // namespace

TEST_F(TopologyTest, SwapOfTheSquareDiagonalRelinksBothTrianglesAndTheirOuterNeighbours) {
    Built s = Build(SquareWithOuterTriangles());
    MOXGeomFeMTriangle *t = s.t[0], *n = s.t[1];
    MOXGeomFeMTriangle *left = s.t[2], *below = s.t[3], *right = s.t[4], *above = s.t[5];
    CapturedOutput out;
    EXPECT_EQ(t->EdgeSwap(0), -1);
    EXPECT_EQ(out.Text(), "");
    ExpectCorners(t, s.v[0], s.v[1], s.v[3]); // A, B, D
    ExpectCorners(n, s.v[2], s.v[0], s.v[3]); // C, A, D
    ExpectNeighbours(t, right, n, below);
    ExpectNeighbours(n, t, above, left);
    EXPECT_EQ(left->_Neighbour[0], n);
    EXPECT_EQ(right->_Neighbour[1], t);
    EXPECT_EQ(CheckMeshInvariants(Mesh()), ""); // also: elements over the new corners
    // Swapping the new diagonal brings back B–C.
    EXPECT_EQ(t->EdgeSwap(1), -1);
    for (const MOXGeomFeMTriangle* half : {t, n})
        EXPECT_TRUE(half->IndexOf(s.v[1]) >= 0 && half->IndexOf(s.v[2]) >= 0);
    EXPECT_EQ(CheckMeshInvariants(Mesh()), "");
}

TEST_F(TopologyTest, EditsAcrossAMissingOrOneSidedLinkAreRefused) {
    Built s = Build(TwoTriangleSquare());
    MOXGeomFeMTriangle *t = s.t[0], *n = s.t[1];
    struct Case {
        const char* what;
        int edge;
        bool oneSided; // N no longer designates T
        std::string swap, simulSwap, simulSplit, split;
    };
    const Case cases[] = {
        {"boundary edge", 1, false, "MTriangle::EdgeSwap()  un pepin (A) !\n",
         "MTriangle::SimulEdgeSwap()  un pepin (A) !\n",
         "MTriangle::SimulEdgeSplit()  un pepin (A) !\n",
         "MTriangle::EdgeSplit()  pas de voisin !\n"},
        {"one-sided link", 0, true, "MTriangle::EdgeSwap()  un pepin (E)  !\n",
         "MTriangle::SimulEdgeSwap()  un pepin (E) !\n",
         "MTriangle::SimulEdgeSplit()  un pepin (B) !\n",
         "MTriangle::EdgeSplit()  pas d'edge a spliter sur le voisin !\n"},
    };
    for (const Case& k : cases) {
        if (k.oneSided)
            n->_Neighbour[2] = nullptr;
        const auto expect = [&](const std::string& message, auto edit, auto refusal) {
            CapturedOutput out;
            EXPECT_EQ(edit(), refusal) << k.what;
            EXPECT_EQ(out.Text(), message) << k.what;
        };
        expect(
            k.swap, [&] { return t->EdgeSwap(k.edge); }, 1);
        expect(
            k.simulSwap, [&] { return t->SimulEdgeSwap(k.edge, 0); }, -1.0);
        expect(
            k.simulSplit, [&] { return t->SimulEdgeSplit(k.edge); }, -1.0);
        expect(
            k.split, [&] { return t->EdgeSplit(k.edge, &Mesh()); }, 1);
        ExpectCorners(t, s.v[0], s.v[1], s.v[2]);
        EXPECT_EQ(CountTriangles(Probe()), 2) << k.what;
        EXPECT_EQ(Probe().Vertex(4), nullptr) << k.what;
    }
    n->_Neighbour[2] = t;
    EXPECT_EQ(CheckMeshInvariants(Mesh()), "");
}

TEST_F(TopologyTest, EditsOverAMissingCornerAreRefusedNamingIt) {
    Built s = Build(TwoTriangleSquare());
    MOXGeomFeMTriangle *t = s.t[0], *n = s.t[1]; // T = (A, B, C), N = (C, B, D), edge 0
    struct Case {
        const char* what;
        MOXGeomFeMTriangle* owner;
        int slot; // the corner of `owner` cleared for the case
        std::string swap, simulSwap, split;
    };
    const Case cases[] = {
        {"A", t, 0, "MTriangle::EdgeSwap()  un pepin (B)  !\n",
         "MTriangle::SimulEdgeSwap()  un pepin (B)  !\n",
         "MTriangle::EdgeSplit  pas de vertex V2   !\n"},
        {"B", t, 1, "MTriangle::EdgeSwap()  un pepin (C)  !\n",
         "MTriangle::SimulEdgeSwap()  un pepin (C)  !\n",
         "MTriangle::EdgeSplit()  pas de vertex V0   !\n"},
        {"C", t, 2, "MTriangle::EdgeSwap()  un pepin (D)  !\n",
         "MTriangle::SimulEdgeSwap()  un pepin (D)  !\n",
         "MTriangle::EdgeSplit()  pas de vertex V1  !\n"},
        {"D", n, 2, "MTriangle::EdgeSwap()  un pepin (F)  !\n",
         "MTriangle::SimulEdgeSwap()  un pepin (F)  !\n",
         "MTriangle::EdgeSplit()  pas de vertex oppose   !\n"},
    };
    for (const Case& k : cases) {
        MOXGeomFeMVertex* const corner = k.owner->_V[k.slot];
        k.owner->_V[k.slot] = nullptr;
        CapturedOutput out;
        EXPECT_EQ(t->EdgeSwap(0), 1) << k.what;
        EXPECT_EQ(t->SimulEdgeSwap(0, 0), -1.0) << k.what;
        EXPECT_EQ(t->EdgeSplit(0, &Mesh()), 1) << k.what;
        EXPECT_EQ(out.Text(), k.swap + k.simulSwap + k.split) << k.what;
        k.owner->_V[k.slot] = corner;
        EXPECT_EQ(CountTriangles(Probe()), 2) << k.what;
        EXPECT_EQ(Probe().Vertex(4), nullptr) << k.what;
    }
    // A split also needs the normals of the edge's ends.
    MOXGeomFeNode* const normal = s.v[2]->_Normal;
    s.v[2]->_Normal = nullptr;
    {
        CapturedOutput out;
        EXPECT_EQ(t->EdgeSplit(0, &Mesh()), 1);
        EXPECT_EQ(out.Text(), "MTriangle::EdgeSplit()  pas de vertex V1  !\n");
    }
    s.v[2]->_Normal = normal;
    ExpectCorners(t, s.v[0], s.v[1], s.v[2]);
    ExpectCorners(n, s.v[2], s.v[1], s.v[3]);
    EXPECT_EQ(CheckMeshInvariants(Mesh()), "");
}

TEST_F(TopologyTest, SwapThatWouldDoubleAnEdgeIsRefused) {
    Built s = Build(ValenceThreeFan());
    MOXGeomFeMTriangle* t = s.t[0]; // (C, A, B): swapping B–C would join A and D again
    CapturedOutput out;
    EXPECT_EQ(t->SimulEdgeSwap(1, 0), -1.0);
    EXPECT_EQ(t->EdgeSwap(1), 1);
    EXPECT_EQ(out.Text(), "MTriangle::EdgeSwap() the new edge already exists, swap refused\n");
    ExpectCorners(t, s.v[0], s.v[1], s.v[2]);
    EXPECT_EQ(CheckMeshInvariants(Mesh()), "");
}

TEST_F(TopologyTest, SplitPutsTheNewVertexOnTheHermiteMidpointAndLinksFourTriangles) {
    // Each case builds its own copy of the square beside the others; B(1,0) and C(0,1) lean
    // away from each other along B–C by `tilt`.
    for (double tilt : {0.0, 0.6}) {
        Tessellation square = SquareWithOuterTriangles();
        const double c = std::sqrt(1.0 - tilt * tilt), h = tilt / std::sqrt(2.0);
        const float lean[6] = {static_cast<float>(h), static_cast<float>(-h),
                               static_cast<float>(c), static_cast<float>(-h),
                               static_cast<float>(h), static_cast<float>(c)};
        std::copy(lean, lean + 6, square.normals.begin() + 3);
        Built s = Build(square);
        MOXGeomFeMTriangle *t = s.t[0], *n = s.t[1];
        ASSERT_EQ(t->EdgeSplit(0, &Mesh()), 0) << tilt;
        MOXGeomFeMVertex* m = Probe().VertexTail()->_Payload;
        MOXGeomFeMTriangle* t2 = Probe().TriangleTail()->_Payload;
        MOXGeomFeMTriangle* t1 = Probe().TriangleTail()->_Previous->_Payload;
        // d = C − B = (−1, 1, 0): the bulge ((nC·d) nC − (nB·d) nB) / 8 is (0, 0, h c / 2).
        EXPECT_EQ(m->_Position->_Coord[0], 0.5) << tilt;
        EXPECT_EQ(m->_Position->_Coord[1], 0.5) << tilt;
        EXPECT_NEAR(m->_Position->_Coord[2], h * c / 2.0, 1e-7) << tilt;
        EXPECT_NEAR(m->_Normal->_Coord[2], 1.0, 1e-7) << tilt;
        EXPECT_EQ(m->IsBoundary(), 0);
        EXPECT_EQ(m->GetValence(), 4);
        ExpectCorners(t, s.v[0], m, s.v[2]);  // A, M, C
        ExpectCorners(n, s.v[2], m, s.v[3]);  // C, M, D
        ExpectCorners(t1, s.v[1], m, s.v[0]); // B, M, A
        ExpectCorners(t2, s.v[1], s.v[3], m); // B, D, M
        ExpectNeighbours(t, n, s.t[2], t1);
        ExpectNeighbours(n, t2, s.t[5], t);
        ExpectNeighbours(t1, t, s.t[3], t2);
        ExpectNeighbours(t2, n, t1, s.t[4]);
        EXPECT_EQ(s.t[3]->_Neighbour[1], t1);
        EXPECT_EQ(s.t[4]->_Neighbour[1], t2);
        EXPECT_EQ(CheckMeshInvariants(Mesh()), "") << tilt;
    }
}

namespace {

// Flat grid of n × n unit squares whose diagonals alternate ("union jack"): interior vertices
// have valence 8 or 4.
Tessellation UnionJack(int n) {
    Tessellation t;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            t.AddPoint(i, j, 0.0);
    const auto at = [n](int i, int j) { return j * (n + 1) + i; };
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            if ((i + j) % 2 == 0) {
                t.AddTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
                t.AddTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
            } else {
                t.AddTriangle(at(i, j), at(i + 1, j), at(i, j + 1));
                t.AddTriangle(at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
            }
        }
    }
    return t;
}

// The triangle of `s` having the three given vertices as corners, in any order.
MOXGeomFeMTriangle* Find(const TopologyTest::Built& s, int a, int b, int c) {
    for (MOXGeomFeMTriangle* t : s.t)
        if (t->IndexOf(s.v[a]) >= 0 && t->IndexOf(s.v[b]) >= 0 && t->IndexOf(s.v[c]) >= 0)
            return t;
    return nullptr;
}

} // namespace

TEST_F(TopologyTest, CollapseGuardsTheValenceOfTheOppositeCorners) {
    // In a 4 × 4 union jack, vertex (2,1) has valence 4; the triangle (2,0), (2,1), (1,1) has it
    // as the corner opposite the edge (2,0)–(1,1).
    Built s = Build(UnionJack(4));
    MOXGeomFeMTriangle* t = Find(s, 2, 7, 6);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(s.v[7]->GetValence(), 4);
    const int apex = t->IndexOf(s.v[7]), kept = t->IndexOf(s.v[2]), removed = t->IndexOf(s.v[6]);
    EXPECT_EQ(t->EdgeCollapse(apex, kept, removed, &Mesh(), 0, 1), 0);
    EXPECT_EQ(CountTriangles(Probe()), 32);
    EXPECT_EQ(CheckMeshInvariants(Mesh()), "");
    // Nor is a boundary vertex ever removed, guards or not.
    EXPECT_EQ(t->EdgeCollapse(apex, removed, kept, &Mesh(), 0, 0), 0);
    // Without the guards the same collapse is made: (1,1) goes into the boundary vertex (2,0).
    CapturedOutput out;
    ASSERT_EQ(t->EdgeCollapse(apex, kept, removed, &Mesh(), 0, 0), 1);
    t->Reset();
    delete t;
    EXPECT_EQ(CountTriangles(Probe()), 30);
    EXPECT_EQ(s.v[2]->_Position->_Coord[0], 2.0); // a boundary end does not move
    EXPECT_EQ(s.v[7]->GetValence(), 3);
    EXPECT_EQ(CheckMeshInvariants(Mesh()), "");
}

TEST_F(TopologyTest, MergingCollapseMovesTheKeptVertexToTheMidpoint) {
    Built s = Build(FlatGrid(4, 4));
    s.v[12]->_Normal->_Coord[0] = 0.6; // (2,2) leans along +x
    s.v[12]->_Normal->_Coord[2] = 0.8;
    MOXGeomFeMTriangle* t = Find(s, 6, 7, 12); // (1,1), (2,1), (2,2): the diagonal (1,1)–(2,2)
    ASSERT_NE(t, nullptr);
    const int apex = t->IndexOf(s.v[7]), kept = t->IndexOf(s.v[6]), removed = t->IndexOf(s.v[12]);
    ASSERT_EQ(t->EdgeCollapse(apex, kept, removed, &Mesh(), 1, 1), 1);
    EXPECT_EQ(t->_V[removed], nullptr);
    t->Reset();
    delete t;
    EXPECT_EQ(CountTriangles(Probe()), 30);
    EXPECT_EQ(Probe().Vertex(24), nullptr) << "one vertex fewer";
    EXPECT_EQ(s.v[6]->_Position->_Coord[0], 1.5);
    EXPECT_EQ(s.v[6]->_Position->_Coord[1], 1.5);
    const double nx = s.v[6]->_Normal->_Coord[0], nz = s.v[6]->_Normal->_Coord[2];
    EXPECT_NEAR(nx / nz, 0.6 / 1.8, 1e-6); // the average of (0, 0, 1) and (0.6, 0, 0.8), unit
    EXPECT_NEAR(nx * nx + nz * nz, 1.0, 1e-6);
    EXPECT_EQ(CheckMeshInvariants(Mesh()), "");
}

TEST_F(TopologyTest, CollapseThatWouldPinchTheSurfaceIsRefused) {
    // An icosahedron whose first face (0, 11, 5) holds a vertex V of valence 3: 0 and 11 then
    // share the neighbour 5 besides the corners opposite their edge.
    Tessellation pinched = Icosahedron();
    pinched.AddPoint(-0.5, 0.6, 0.4, -0.5, 0.6, 0.4);
    pinched.corners.erase(pinched.corners.begin(), pinched.corners.begin() + 3);
    pinched.AddTriangle(12, 0, 11);
    pinched.AddTriangle(12, 11, 5);
    pinched.AddTriangle(12, 5, 0);
    // A tetrahedron: the two corners opposite any edge are joined by an edge whose triangles
    // hold one end each, so a collapse would leave two triangles over the same corners.
    Tessellation tetrahedron;
    tetrahedron.AddPoint(0, 0, 0);
    tetrahedron.AddPoint(1, 0, 0);
    tetrahedron.AddPoint(0, 1, 0);
    tetrahedron.AddPoint(0, 0, 1);
    tetrahedron.AddTriangle(0, 2, 1);
    tetrahedron.AddTriangle(0, 1, 3);
    tetrahedron.AddTriangle(0, 3, 2);
    tetrahedron.AddTriangle(1, 2, 3);
    struct Case {
        const char* what;
        const Tessellation& surface;
        int triangle; // whose edge from corner 1 to corner 2 is collapsed
    };
    for (const Case& k :
         {Case{"shared neighbour", pinched, 19}, Case{"tetrahedron", tetrahedron, 0}}) {
        Probe().InitMesh();
        Built s = Build(k.surface);
        ASSERT_EQ(CheckMeshInvariants(Mesh()), "") << k.what;
        const int triangles = CountTriangles(Probe());
        MOXGeomFeMTriangle* t = s.t[k.triangle];
        for (int check : {1, 0})
            EXPECT_EQ(t->EdgeCollapse(0, 1, 2, &Mesh(), 1, check), 0) << k.what << ", " << check;
        EXPECT_EQ(CountTriangles(Probe()), triangles) << k.what;
        EXPECT_EQ(CheckMeshInvariants(Mesh()), "") << k.what;
    }
}

TEST_F(TopologyTest, SimulatedSwapScoresTheSmallerNewHeightAndRefusesFolds) {
    // B(0,−1,0) and C(0,1,0) joined, A and D at (∓0.5, 0, h): the new triangles A, B, D and
    // D, C, A meet at 2·atan(h) degrees.
    struct Case {
        double h, score;
    };
    for (const Case& k : {Case{0.3, std::sqrt(1.09)}, Case{1.0, -1.0}}) {
        MOXGeomFeMVertex* a = Vertex(-0.5, 0, k.h);
        MOXGeomFeMVertex* b = Vertex(0, -1, 0);
        MOXGeomFeMVertex* c = Vertex(0, 1, 0);
        MOXGeomFeMVertex* d = Vertex(0.5, 0, k.h);
        MOXGeomFeMTriangle* t = Triangle(a, b, c);
        Triangle(d, c, b);
        EXPECT_NEAR(t->SimulEdgeSwap(0, 1), k.score, 1e-7) << k.h;
    }
}

TEST_F(TopologyTest, RepairSwapsOnlyAnInvalidTriangleWhoseCornersAreAllFixed) {
    struct Case {
        const char* what;
        double normalZ; // of every corner
        int fixed;
        double ratio;
        int result;
        std::string messages;
    };
    const Case cases[] = {
        {"flipped, free corners", -1.0, 0, 2.0, 1, ""},
        {"fat, normals agree", 1.0, 1, 1e-10, 1,
         "MTriangle::Repair()  invalid Triangle valid area"},
        {"flipped, fixed corners", -1.0, 1, 2.0, -1,
         "MTriangle::Repair()  invalid Triangle with all 3 vertices constrained !\n"
         "MTriangle::Repair() with  an edge swap !\n"},
    };
    for (const Case& k : cases) {
        Tessellation square = TwoTriangleSquare();
        for (int i = 0; i < 4; ++i)
            square.normals[3 * i + 2] = static_cast<float>(k.normalZ);
        Built s = Build(square);
        for (MOXGeomFeMVertex* v : s.v)
            v->_Position->_Free = k.fixed ? 0 : 1;
        CapturedOutput out;
        EXPECT_EQ(s.t[0]->Repair(&Mesh(), k.ratio), k.result) << k.what;
        EXPECT_EQ(out.Text().find(k.messages), 0u) << k.what << ": " << out.Text();
        const MOXGeomFeMVertex* third = k.result == -1 ? s.v[3] : s.v[2];
        ExpectCorners(s.t[0], s.v[0], s.v[1], third);
        EXPECT_EQ(CheckMeshInvariants(Mesh()), "") << k.what;
    }
}

TEST_F(TopologyTest, HeightsNeighbourCountAndShortestEdge) {
    Built s = Build(TwoTriangleSquare());
    MOXGeomFeMTriangle* t = s.t[0]; // A(0,0), B(1,0), C(0,1)
    EXPECT_NEAR(t->CornerHeight(0), std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(t->CornerHeight(1), 1.0, 1e-15);
    EXPECT_NEAR(t->SimulEdgeSplit(0), std::sqrt(0.5), 1e-15); // A and D over B–C
    int last = 99;
    EXPECT_EQ(t->CountNeighbours(&last), 1);
    EXPECT_EQ(last, 0);
    int which = 99;
    EXPECT_EQ(t->ShortestEdge(&which), 1.0); // C–A and A–B tie: the first wins
    EXPECT_EQ(which, 1);
    MOXGeomFeMTriangle lone(s.v[0], s.v[1], nullptr);
    EXPECT_EQ(lone.CountNeighbours(&last), 0);
    EXPECT_EQ(last, -1);
    EXPECT_EQ(lone.CornerHeight(2), 0.0);
    // Coincident ends of the edge: the corner counts as flat.
    MOXGeomFeMTriangle degenerate(s.v[2], s.v[0], s.v[0]);
    EXPECT_EQ(degenerate.CornerHeight(0), 0.0);
}

TEST_F(TopologyTest, TwoTrianglesOverTheSameCornersAreNotEdited) {
    // (A, B, C) and (C, B, A) are neighbours across all three edges.
    MOXGeomFeMVertex* a = Vertex(0, 0, 0);
    MOXGeomFeMVertex* b = Vertex(1, 0, 0);
    MOXGeomFeMVertex* c = Vertex(0, 1, 0);
    MOXGeomFeMTriangle* t = Triangle(a, b, c);
    MOXGeomFeMTriangle* n = Triangle(c, b, a);
    ASSERT_EQ(t->_Neighbour[0], n);
    ASSERT_EQ(t->_Neighbour[2], n);
    CapturedOutput out;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t->SimulEdgeSwap(i, 0), -1.0) << i;
        EXPECT_EQ(t->EdgeSwap(i), 1) << i;
        EXPECT_EQ(t->EdgeSplit(i, &Mesh()), 1) << i;
    }
    EXPECT_NE(out.Text().find("MTriangle::EdgeSplit() the neighbour has the same corners, split "
                              "refused\n"),
              std::string::npos);
    ExpectCorners(t, a, b, c);
    ExpectCorners(n, c, b, a);
    EXPECT_EQ(CountTriangles(Probe()), 2);
    EXPECT_EQ(CheckMeshInvariants(Mesh()), "");
}
