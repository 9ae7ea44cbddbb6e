/*
 * Breaks a small loaded mesh by hand, one pointer at a time, and checks that the invariant checker
 * notices. The fixture loads the grid for each test, and its helpers pick the triangles and vertex
 * whose links the cases damage. Each case saves the original pointer, overwrites it, runs the
 * checker and puts the pointer back, since later checks need a sound mesh. The remaining tests
 * compare the test suite's own checker with the library's report, and cover the check made after
 * an edit, which aborts only in builds that check edits.
 */
#include "MOXGeomFeMeshInvariants.h"

#include "MOXGeomFeMTriangle.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertex.h"
#include "MOXGeomFeMVertexDList.h"
#include "MOXGeomFeMesh.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeStringBar.h"
#include "MOXKPLOutput.h"
#include "MeshFixtures.h"
#include "MeshInvariants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Returns -1 when no slot matches; the callers index _Neighbour with the result, so they rely on
// the link being mutual.
int SlotDesignating(const MOXGeomFeMTriangle& t, const MOXGeomFeMTriangle* neighbour) {
    for (int i = 0; i < 3; ++i) {
        if (t._Neighbour[i] == neighbour)
            return i;
    }
    return -1;
}

// A 3 × 3 grid with boundary, elements and solver, corrupted and restored by the cases below.
class MeshInvariantsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(FlatGrid(3, 3).LoadInto(mesh), 0); }

    // The first triangle with a neighbour, and that neighbour's slot designating it.
    MOXGeomFeMTriangle* LinkedTriangle(int& slotBack) {
        // The loop has no end condition: it stops because the grid contains adjacent triangles.
        // The neighbour s is returned, not t, so s->_Neighbour[slotBack] is t and clearing it
        // leaves the link from t to s one-sided.
        for (int i = 0;; ++i) {
            MOXGeomFeMTriangle* t = probe.Triangle(i);
            for (MOXGeomFeMTriangle* s : t->_Neighbour) {
                if (s != nullptr) {
                    slotBack = SlotDesignating(*s, t);
                    return s;
                }
            }
        }
    }

    MOXGeomFeMVertex* InteriorVertex() {
        // Ends only because a 3 × 3 grid has interior vertices: 4 of its 16.
        for (int i = 0;; ++i) {
            if (probe.Vertex(i)->IsBoundary() == 0)
                return probe.Vertex(i);
        }
    }

    // Members are built in this order: the capture comes before the mesh, whose constructor
    // already writes a line, and the probe needs the mesh.
    CapturedOutput out;
    MOXGeomFeMesh mesh;
    MOXGeomFeMeshProbe probe{mesh};
    MOXGeomFeMeshInvariants invariants;
};

struct Corruption {
    const char* name;
    // Breaks the mesh (true) or mends it (false).
    std::function<void(bool)> apply;
    // A line the report must hold, and whether the topology scope, the one checked right after
    // an edit, finds the break.
    const char* expected;
    bool topological;
};

TEST_F(MeshInvariantsTest, ReportsEachBrokenInvariantInItsScope) {
    int back = -1;
    MOXGeomFeMTriangle* linked = LinkedTriangle(back);
    MOXGeomFeMTriangle* bound = linked->_Neighbour[back];
    MOXGeomFeMVertexDList* head = probe.VertexHead();
    MOXGeomFeMVertexDList* tail = probe.VertexTail();
    MOXGeomFeMVertex* interior = InteriorVertex();
    MOXGeomFeMTriangleDList* fanHead = interior->_Fan;
    MOXGeomFeMTriangleDList* fanNext = fanHead->_Next;
    MOXGeomFeMVertexDList* boundaryCell = probe.BoundaryHead();
    MOXGeomFeMVertex* boundaryVertex = boundaryCell->_Payload;
    MOXGeomFeMTriangle* first = probe.Triangle(0);
    MOXGeomFeStringBar* bar = first->_EdgeBar[0];
    MOXGeomFeNode* anchor = interior->_Normal->_Anchor;
    // The lambdas capture the locals above by reference, so those must be read before any
    // corruption and stay unchanged for mending to work.
    const std::vector<Corruption> corruptions = {
        {"one-sided neighbour link",
         [&](bool on) { linked->_Neighbour[back] = on ? nullptr : bound; }, "does not link back",
         true},
        {"vertex list cycle", [&](bool on) { tail->_Next = on ? head : nullptr; },
         "vertex list: cycle", true},
        {"fan cycle", [&](bool on) { fanHead->_Next = on ? fanHead : fanNext; }, "fan cycle", true},
        {"boundary list through the interior",
         [&](bool on) { boundaryCell->_Payload = on ? interior : boundaryVertex; },
         "is not a boundary edge", false},
        {"missing bar", [&](bool on) { first->_EdgeBar[0] = on ? nullptr : bar; },
         "triangle t0: no bar 0", false},
        {"normal off its position",
         [&](bool on) { interior->_Normal->_Anchor = on ? nullptr : anchor; },
         "normal node not anchored at the position node", false},
    };
    // A clean start ties every later finding to the corruption just applied.
    ASSERT_EQ(invariants.Check(mesh, MOXGeomFeMeshInvariants::kAll), 0);
    for (const Corruption& c : corruptions) {
        c.apply(true);
        const int broken = invariants.Check(mesh, MOXGeomFeMeshInvariants::kAll);
        // Copied because the topology check below renews the report.
        const std::string report = invariants.Report();
        EXPECT_GT(broken, 0) << c.name;
        // The returned count must equal the number of report lines, one per violation.
        EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), broken) << c.name;
        EXPECT_NE(report.find(c.expected), std::string::npos) << c.name << ":\n" << report;
        // Compared in both directions: the last three corruptions must go unnoticed in this scope.
        EXPECT_EQ(invariants.Check(mesh, MOXGeomFeMeshInvariants::kTopology) > 0, c.topological)
            << c.name << ":\n"
            << invariants.Report();
        c.apply(false);
        EXPECT_EQ(invariants.Check(mesh, MOXGeomFeMeshInvariants::kAll), 0) << c.name;
        EXPECT_STREQ(invariants.Report(), "") << c.name;
    }
}

TEST_F(MeshInvariantsTest, TheTestSuiteCheckerIsTheLibraryCheck) {
    int back = -1;
    MOXGeomFeMTriangle* linked = LinkedTriangle(back);
    MOXGeomFeMTriangle* bound = linked->_Neighbour[back];
    // With a link cut, the two texts compared are not both empty.
    linked->_Neighbour[back] = nullptr;
    invariants.Check(mesh, MOXGeomFeMeshInvariants::kAll);
    EXPECT_EQ(CheckMeshInvariants(mesh), invariants.Report());
    linked->_Neighbour[back] = bound;
}

using MeshInvariantsDeathTest = MeshInvariantsTest;

TEST_F(MeshInvariantsDeathTest, ABrokenMeshAfterAnEditAbortsWhenEditsAreChecked) {
    MOXGeomFeMeshInvariants::AfterEdit(mesh, "EdgeSwap"); // a sound mesh passes
    int back = -1;
    MOXGeomFeMTriangle* linked = LinkedTriangle(back);
    MOXGeomFeMTriangle* bound = linked->_Neighbour[back];
    linked->_Neighbour[back] = nullptr;
    if (MOXGeomFeMeshInvariants::ChecksEdits()) {
        // The statement runs in a child process, so the abort and the stream reset do not touch
        // this one. The pattern's (.|\n)* spans the line breaks between the heading and the
        // finding.
        EXPECT_DEATH(
            {
                MOXKPLOutput::ResetStream();
                MOXGeomFeMeshInvariants::AfterEdit(mesh, "EdgeSwap");
            },
            "the mesh is broken after EdgeSwap:(.|\n)*does not link back");
    } else {
        MOXGeomFeMeshInvariants::AfterEdit(mesh, "EdgeSwap"); // built without the checks
    }
    // The link is still cut here in either branch, so it is restored before the fixture destroys
    // the mesh.
    linked->_Neighbour[back] = bound;
}

} // namespace
