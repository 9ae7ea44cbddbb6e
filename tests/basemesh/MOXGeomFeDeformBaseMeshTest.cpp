/*
 * Exercises a mesh relaxer end to end: small meshes go in, Run moves their points and normals, and
 * the results, return codes and printed diagnostics are compared with values worked out by hand.
 * Each test finishes editing its mesh, wraps it with MakeDeformer, applies settings, opens a
 * CapturedOutput, calls Run and then reads results through GetNewVertices, whose pointers are null
 * when no relaxed mesh exists. The codes expected are 0 for success, 1 when the first iteration
 * cannot proceed, 104 for normals that contradict their faces and 105 for refused input. The
 * factorizer choice is static on the solver, so the test that changes it also puts it back.
 */
#include "MOXGeomFeDeformBaseMesh.h"
#include "BaseMeshFixtures.h"
#include "MOXGeomFeSolver.h"
#include "MOXKPLOutput.h"

#include "CapturedOutput.h"
#include "FailingNothrowRequests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Counts go in by value and arrays by pointer, so the mesh must be complete before this call: a
// vertex appended to mesh.fixed afterwards would not be counted, and growing a vector could leave
// its pointer dangling. The tests therefore set points, normals and fixed first, and keep the mesh
// alive as long as the deformer is used.
MOXGeomFeDeformBaseMesh MakeDeformer(BaseMesh& mesh) {
    return MOXGeomFeDeformBaseMesh(mesh.NbPoints(), mesh.points.data(), mesh.normals.data(),
                                   mesh.NbFixed(), mesh.Fixed(), mesh.NbFaces(), mesh.faces);
}

// Unit square A(0,0,0), B(1,0,0), C(1,1,0), D(0,1,0) with normals valid for the quadrangle:
// (D − A) × (B − A) = −z.
BaseMesh UnitSquare() {
    // No vertex is put in the fixed list, so a test that wants corners held must fill mesh.fixed
    // or call SetFixedVerticesButFreeNormals. The corners are given in cycle order A, B, C, D,
    // although the element itself uses A, B, D, C.
    BaseMesh mesh;
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    mesh.normals.assign(4, MOXMathVector(0, 0, -1));
    mesh.AddQuadrangle(0, 1, 2, 3);
    return mesh;
}

// Right triangle with legs of 1 and face normal +z. The normals of vertices 0 and 1 lean by 0.1 in
// x and 0.2 in y, so a test can tell a freed normal, which straightens, from a held one, which
// keeps its exact component.
BaseMesh OneTriangle() {
    BaseMesh mesh;
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.normals = {{0.1, 0, 1}, {0, 0.2, 1}, {0, 0, 1}};
    mesh.AddTriangle(0, 1, 2);
    return mesh;
}

// Collects what the deformer reports at each step. Record is static so that it can be passed as a
// plain function pointer; the log itself travels as the context argument and must outlive every
// Run made while it is registered.
struct StepLog {
    std::vector<double> energies;
    std::vector<int> results;
    static void Record(void* context, int, int result, double energy, double, double, int) {
        StepLog* log = static_cast<StepLog*>(context);
        log->energies.push_back(energy);
        log->results.push_back(result);
    }
};

// Adding the three components tests them together: a NaN or an infinity in one of them makes the
// sum non-finite, and +inf with −inf gives NaN. Huge finite values whose sum overflows would also
// count as non-finite.
bool AllFinite(const MOXMathPoint* points, const MOXMathVector* normals, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(points[i].x + points[i].y + points[i].z) ||
            !std::isfinite(normals[i].x + normals[i].y + normals[i].z))
            return false;
    return true;
}

} // namespace

TEST(MOXGeomFeDeformBaseMesh, DefaultsBeforeAnyRun) {
    BaseMesh mesh = UnitSquare();
    MOXGeomFeDeformBaseMesh deformer = MakeDeformer(mesh);
    // Both pointers start non-null, so the test shows that GetNewVertices writes null before any
    // run instead of leaving its arguments untouched.
    MOXMathPoint* points = &mesh.points[0];
    MOXMathVector* normals = &mesh.normals[0];
    deformer.GetNewVertices(points, normals);
    EXPECT_EQ(points, nullptr);
    EXPECT_EQ(normals, nullptr);
    EXPECT_EQ(deformer.GetEnergy(), 1e6);
    EXPECT_EQ(deformer.GetEnergyVariation(), 1.0);
    EXPECT_EQ(deformer.GetShift(), -1.0);
    EXPECT_EQ(deformer.EnergyIsLocallyConvex(), 0);
    EXPECT_EQ(deformer.GetObjectiveLength(), 0.0);
}

// The expected length is 1.5 times the diagonal √2 of the square, about 2.121, and not 1.5 times
// its side. All four positions are held while their normals are free, so the shape being measured
// stays the input square. Only the length matters here, so the code returned by Run is not
// checked.
TEST(MOXGeomFeDeformBaseMesh, UnitSquareObjectiveLength) {
    BaseMesh mesh = UnitSquare();
    mesh.fixed = {0, 1, 2, 3};
    MOXGeomFeDeformBaseMesh deformer = MakeDeformer(mesh);
    deformer.SetFixedVerticesButFreeNormals(4, mesh.fixed.data());
    CapturedOutput output;
    deformer.Run();
    EXPECT_DOUBLE_EQ(deformer.GetObjectiveLength(), 1.5 * std::sqrt(2.0));
}

TEST(MOXGeomFeDeformBaseMesh, FixedPositionsWithFreeNormalsReturnTheInputPoints) {
    // Zero, NaN and infinity mean 1.
    for (double scale : {1.0, 2.0, 0.0, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()}) {
        // Mesh and deformer are built afresh for each scale, so no setting or result carries over
        // from the previous one.
        BaseMesh mesh = OneTriangle();
        std::vector<int> all = {0, 1, 2};
        MOXGeomFeDeformBaseMesh deformer = MakeDeformer(mesh);
        deformer.SetFixedVerticesButFreeNormals(3, all.data());
        deformer.SetScale(scale);
        CapturedOutput output;
        ASSERT_EQ(deformer.Run(), 0) << scale << output.Text();
        MOXMathPoint* points = nullptr;
        MOXMathVector* normals = nullptr;
        deformer.GetNewVertices(points, normals);
        ASSERT_NE(points, nullptr);
        for (int i = 0; i < 3; ++i) {
            // Exact comparison is intended: held points must come back with the very same doubles,
            // even at scale 2 where the objective length doubles.
            EXPECT_EQ(points[i].x, mesh.points[i].x) << scale;
            EXPECT_EQ(points[i].y, mesh.points[i].y) << scale;
            EXPECT_EQ(points[i].z, mesh.points[i].z) << scale;
        }
        // The tilted normals were free and moved towards the face normal.
        EXPECT_LT(std::fabs(normals[0].x), 0.1) << scale;
        // A NaN scale compares unequal to 2.0, so NaN, infinity and 0 all take the factor 1 and
        // expect 1.5·√2, while scale 2 expects 3·√2.
        const double expectedObjective = 1.5 * std::sqrt(2.0) * (scale == 2.0 ? 2.0 : 1.0);
        EXPECT_DOUBLE_EQ(deformer.GetObjectiveLength(), expectedObjective) << scale;
    }
}

// With all three vertices in the constructor's fixed list, neither a position nor a normal is left
// to solve for. Run then gives 1 with a message about the first iteration, and no output arrays
// exist. The same triangle succeeds above, where only the positions are held.
TEST(MOXGeomFeDeformBaseMesh, FixedListFixesPositionsAndNormals) {
    BaseMesh mesh = OneTriangle();
    mesh.fixed = {0, 1, 2};
    MOXGeomFeDeformBaseMesh deformer = MakeDeformer(mesh);
    CapturedOutput output;
    EXPECT_EQ(deformer.Run(), 1);
    EXPECT_NE(output.Text().find(" probleme dans la premiere iteration  "), std::string::npos);
    MOXMathPoint* points = nullptr;
    MOXMathVector* normals = nullptr;
    deformer.GetNewVertices(points, normals);
    EXPECT_EQ(points, nullptr);
}

// Vertex 0 is in both lists and the position list wins, so its normal may move; vertices 1 and 2
// are only in the fixed list and keep theirs. The checks read x for vertex 0 and y for vertex 1
// because those are the components that start tilted, 0.1 and 0.2.
TEST(MOXGeomFeDeformBaseMesh, FixedPositionListFreesTheNormalOfAFixedVertex) {
    BaseMesh mesh = OneTriangle();
    mesh.fixed = {0, 1, 2};
    std::vector<int> positions = {0};
    MOXGeomFeDeformBaseMesh deformer = MakeDeformer(mesh);
    deformer.SetFixedVerticesButFreeNormals(1, positions.data());
    CapturedOutput output;
    ASSERT_EQ(deformer.Run(), 0) << output.Text();
    MOXMathPoint* points = nullptr;
    MOXMathVector* normals = nullptr;
    deformer.GetNewVertices(points, normals);
    EXPECT_NE(normals[0].x, mesh.normals[0].x); // free again
    EXPECT_EQ(normals[1].y, mesh.normals[1].y); // still fixed
}

namespace {

// Unit square with D moved to (0.2, 0.7, 0.3), A, B, C held and all normals free, relaxed in
// string-bar mode with the given viscosity; returns where D ends. Normals +z lie on the side
// where the quadrangle element is invalid.
MOXMathPoint CornerDPulledByTheBars(double viscosity, int viscosityMode, double normalZ = -1.0) {
    // The mesh starts from UnitSquare but its normals are replaced, so normalZ alone decides
    // whether they agree with the quadrangle. D is in no list, which leaves both its position and
    // its normal free.
    BaseMesh mesh = UnitSquare();
    mesh.normals.assign(4, MOXMathVector(0, 0, normalZ));
    mesh.points[3] = {0.2, 0.7, 0.3};
    std::vector<int> positions = {0, 1, 2};
    MOXGeomFeDeformBaseMesh deformer = MakeDeformer(mesh);
    deformer.SetFixedVerticesButFreeNormals(3, positions.data());
    deformer.SetStringBarMode(1);
    deformer.SetViscosity(viscosity, viscosityMode);
    CapturedOutput output;
    // EXPECT is used because ASSERT cannot appear in a function that returns a value. Execution
    // goes on after a failure, hence the null check on points below.
    EXPECT_EQ(deformer.Run(), 0) << output.Text();
    MOXMathPoint* points = nullptr;
    MOXMathVector* normals = nullptr;
    deformer.GetNewVertices(points, normals);
    // The NaN point makes the caller's comparisons fail as well, since no near, less-than or
    // greater-than check holds for NaN.
    return points != nullptr ? points[3] : MOXMathPoint(NAN, NAN, NAN);
}

} // namespace

TEST(MOXGeomFeDeformBaseMesh, QuadrangleBarsFollowTheCycleOfItsCorners) {
    // In string-bar mode only the bars act: D settles halfway between its bar neighbours C and
    // A; bars on the element's own order A, B, D, C would pull it to B, C. The quadrangle
    // element is left out of the solver, so normals against it stop nothing.
    for (double normalZ : {-1.0, 1.0}) {
        // Without viscosity D reaches the balance point of its two bars: the middle of C(1,1,0)
        // and A(0,0,0) is (0.5, 0.5, 0). Bars to B and C would give (1, 0.5, 0), so the x check
        // tells the two orders apart.
        const MOXMathPoint d = CornerDPulledByTheBars(0.0, 0, normalZ);
        EXPECT_NEAR(d.x, 0.5, 1e-4) << normalZ;
        EXPECT_NEAR(d.y, 0.5, 1e-4) << normalZ;
        EXPECT_NEAR(d.z, 0.0, 1e-4) << normalZ;
    }
}

TEST(MOXGeomFeDeformBaseMesh, ViscosityModeChoosesTheDampedDirection) {
    // The bars pull D, whose normal is −z, towards the middle of A and C; a stiff viscosity
    // holds it along its normal in mode 0 and within its tangent plane otherwise.
    struct Case {
        int mode;
        bool heldAlongNormal;
    };
    // Mode 7 shows that the tangent behaviour belongs to other nonzero modes too, not just to 1.
    for (const Case test : {Case{0, true}, Case{1, false}, Case{7, false}}) {
        const MOXMathPoint d = CornerDPulledByTheBars(1e9, test.mode);
        // D starts at (0.2, 0.7, 0.3) and the bars want (0.5, 0.5, 0): a move of 0.3 along the
        // normal and about 0.36 across it. The bound of 0.1 is thus well within reach of the
        // undamped direction, while the damped one must stay under 1e-3.
        const double normalMove = std::fabs(d.z - 0.3);
        const double tangentMove = std::hypot(d.x - 0.2, d.y - 0.7);
        if (test.heldAlongNormal) {
            EXPECT_LT(normalMove, 1e-3) << test.mode;
            EXPECT_GT(tangentMove, 0.1) << test.mode;
        } else {
            EXPECT_GT(normalMove, 0.1) << test.mode;
            EXPECT_LT(tangentMove, 1e-3) << test.mode;
        }
    }
}

TEST(MOXGeomFeDeformBaseMesh, ShortSidesAreReportedWhenTheObjectiveLengthIsMeasured) {
    BaseMesh mesh = UnitSquare();
    mesh.fixed = {0, 1, 2, 3};
    MOXGeomFeDeformBaseMesh deformer = MakeDeformer(mesh);
    deformer.SetFixedVerticesButFreeNormals(4, mesh.fixed.data());
    // Scaling brings a side of 1 down to 1e-4 and a diagonal to about 1.4e-4, both under the 1e-3
    // limit named in the message.
    deformer.SetScale(1e-4);
    CapturedOutput output;
    deformer.Run();
    EXPECT_DOUBLE_EQ(deformer.GetObjectiveLength(), 1.5 * std::sqrt(2.0) * 1e-4);
    // Four sides of 1e-4 or 1.4e-4 inside the solver: each gives its length, then its nodes.
    const std::string text = output.Text();
    EXPECT_EQ(output.Count("longueur plus petite que 1.e-3, longueur=0.0001"), 2) << text;
    // Walks through the messages one by one; restarting at at + 1 finds the next occurrence
    // without matching the current one again.
    size_t lines = 0;
    for (size_t at = text.find("longueur plus petite que 1.e-3, longueur=");
         at != std::string::npos;
         at = text.find("longueur plus petite que 1.e-3, longueur=", at + 1)) {
        // Start of the line after the message. The node line must follow at once, so V0= is
        // compared exactly at this position, whereas V1= may come anywhere later.
        const size_t next = text.find('\n', at) + 1;
        EXPECT_EQ(text.compare(next, 3, "V0="), 0) << text;
        EXPECT_NE(text.find("V1=", next), std::string::npos);
        ++lines;
    }
    EXPECT_EQ(lines, 4u) << text;
}

TEST(MOXGeomFeDeformBaseMesh, DebugNormalGivesTheQuadrangleCornersInElementOrder) {
    BaseMesh mesh = UnitSquare();
    mesh.normals.assign(4, MOXMathVector(0, 0, 1)); // against (D − A) × (B − A)
    MOXGeomFeDeformBaseMesh deformer = MakeDeformer(mesh);
    CapturedOutput output;
    // All four normals are +z while the quadrangle wants −z, so Run stops with 104. DebugNormal
    // must still be able to describe the face after that failure.
    EXPECT_EQ(deformer.Run(), 104);
    EXPECT_NE(output.Text().find("attention  maillage invalide apres improve"), std::string::npos);
    MOXMathPoint corners[4];
    MOXMathVector normals[4];
    EXPECT_EQ(deformer.DebugNormal(0, corners, normals), 0);
    // Maps element corner to mesh vertex: element corner 2 is D, vertex 3, and element corner 3 is
    // C, vertex 2.
    const int order[4] = {0, 1, 3, 2}; // A, B, D, C
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(corners[c].x, mesh.points[order[c]].x) << c;
        EXPECT_EQ(corners[c].y, mesh.points[order[c]].y) << c;
        EXPECT_EQ(normals[c].z, 1.0);
    }
}

TEST(MOXGeomFeDeformBaseMesh, TrianglesAndQuadranglesInTheSameSenseWantOppositeNormals) {
    // A triangle and a quadrangle both listed counter-clockwise seen from +z, normals up: the
    // triangle is valid and the quadrangle is not.
    BaseMesh mesh;
    // For the triangle (1, 4, 2) the edges (1,0,0) and (0,1,0) have cross product +z, in line with
    // the normals. For the quadrangle (D − A) × (B − A) is −z, against them.
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}};
    mesh.normals.assign(5, MOXMathVector(0, 0, 1));
    mesh.AddQuadrangle(0, 1, 2, 3);
    mesh.AddTriangle(1, 4, 2);
    MOXGeomFeDeformBaseMesh deformer = MakeDeformer(mesh);
    CapturedOutput output;
    EXPECT_EQ(deformer.Run(), 104);
    MOXMathPoint corners[4];
    MOXMathVector normals[4];
    // DebugNormal is expected to return 0 for the face whose normals are wrong and nonzero for the
    // valid one, so one bad face does not mark its neighbour.
    EXPECT_EQ(deformer.DebugNormal(0, corners, normals), 0);
    EXPECT_NE(deformer.DebugNormal(1, corners, normals), 0);
}

// Checks the relaxation step by step through the callback: no reported energy may exceed the one
// before it, beyond a relative 1e-12 left for rounding. Running both grid kinds covers meshes with
// and without mixed faces.
TEST(MOXGeomFeDeformBaseMesh, CurvedGridsRelaxWithoutRisingEnergy) {
    for (bool mixed : {false, true}) {
        BaseMesh mesh = CurvedGrid(8, 0.3, mixed);
        // Perturb the interior so there is something to relax.
        for (int i = 0; i < mesh.NbPoints(); ++i)
            mesh.points[static_cast<size_t>(i)].z += 0.05 * std::sin(3.0 * i);
        MOXGeomFeDeformBaseMesh deformer = MakeDeformer(mesh);
        StepLog log;
        deformer.SetStepCallback(StepLog::Record, &log);
        CapturedOutput output;
        ASSERT_EQ(deformer.Run(), 0) << "mixed " << mixed << "\n" << output.Text();
        // At least two energies are needed, or the comparison of neighbouring steps below would
        // pass without comparing anything.
        ASSERT_GE(log.energies.size(), 2u);
        EXPECT_LE(log.energies.back(), log.energies.front()) << mixed;
        for (size_t k = 1; k < log.energies.size(); ++k)
            EXPECT_LE(log.energies[k], log.energies[k - 1] * (1 + 1e-12)) << k;
        MOXMathPoint* points = nullptr;
        MOXMathVector* normals = nullptr;
        deformer.GetNewVertices(points, normals);
        ASSERT_NE(points, nullptr);
        EXPECT_TRUE(AllFinite(points, normals, mesh.NbPoints()));
        // The reference is the z after the sine shift, because the shift is applied before the
        // deformer sees the mesh; held vertices must keep exactly that value.
        for (int i : mesh.fixed)
            EXPECT_EQ(points[i].z, mesh.points[static_cast<size_t>(i)].z);
        EXPECT_GT(deformer.GetMaximumChordalError(), 0.0);

        // A second run rebuilds everything from the same inputs and gives the same points.
        std::vector<MOXMathPoint> first(points, points + mesh.NbPoints());
        // The first result was copied beforehand because the output arrays belong to the deformer
        // and this Run rebuilds them. The pointers are fetched again for the same reason. The
        // callback is still registered, so log must still exist here.
        ASSERT_EQ(deformer.Run(), 0);
        deformer.GetNewVertices(points, normals);
        for (int i = 0; i < mesh.NbPoints(); ++i)
            EXPECT_EQ(points[i].x, first[static_cast<size_t>(i)].x);
    }
}

// Covers copy construction and assignment from an object that has already run. Both must start
// without outputs, yet a copy must later reproduce the original's points exactly, which requires
// the scale of 2 to have been carried over.
TEST(MOXGeomFeDeformBaseMesh, CopiesShareSettingsButNotWhatTheyBuilt) {
    BaseMesh mesh = CurvedGrid(3, 0.2, true);
    MOXGeomFeDeformBaseMesh original = MakeDeformer(mesh);
    original.SetScale(2.0);
    CapturedOutput output;
    ASSERT_EQ(original.Run(), 0);
    MOXGeomFeDeformBaseMesh copy(original);
    MOXGeomFeDeformBaseMesh assigned = MakeDeformer(mesh);
    // Gives the target a build of its own, so that the assignment has something to discard. The
    // null points and the energy back at 1e6 show that it is gone.
    ASSERT_EQ(assigned.Run(), 0);
    assigned = original;
    MOXMathPoint* points = nullptr;
    MOXMathVector* normals = nullptr;
    copy.GetNewVertices(points, normals);
    EXPECT_EQ(points, nullptr);
    assigned.GetNewVertices(points, normals);
    EXPECT_EQ(points, nullptr);
    EXPECT_EQ(assigned.GetEnergy(), 1e6);
    ASSERT_EQ(copy.Run(), 0);
    ASSERT_EQ(assigned.Run(), 0);
    MOXMathPoint* originalPoints = nullptr;
    // The original is read only after both copies have run, so the comparison also shows that
    // their runs left its results in place. Its normals are not needed and are overwritten by the
    // next call.
    original.GetNewVertices(originalPoints, normals);
    copy.GetNewVertices(points, normals);
    for (int i = 0; i < mesh.NbPoints(); ++i)
        EXPECT_EQ(points[i].z, originalPoints[i].z);
    // Each object deletes only its own build when it goes out of scope (checked under ASan).
}

// Each case spoils one thing in an otherwise usable grid, so the 105 and the message can be tied
// to that change. Faces, corners and points are numbered from 0 in the diagnostics.
TEST(MOXGeomFeDeformBaseMesh, BadInputIsRefusedWithANamedDiagnostic) {
    struct Case {
        const char* name;
        std::function<void(BaseMesh&)> spoil;
        const char* message;
    };
    const double nan = std::nan("");
    // Some expected messages are only prefixes because the rest depends on the grid: NbPoints() is
    // the first index past the end, so its value is left out of the text searched for.
    const std::vector<Case> cases = {
        {"corner count 5", [](BaseMesh& m) { m.corners[1] = 5; },
         "face 1 has 5 corners, not 3 or 4"},
        {"corner count 2", [](BaseMesh& m) { m.corners[0] = 2; },
         "face 0 has 2 corners, not 3 or 4"},
        {"face index too large", [](BaseMesh& m) { m.c[2] = m.NbPoints(); },
         "face 2 corner 2 is point"},
        {"negative face index", [](BaseMesh& m) { m.a[0] = -1; }, "face 0 corner 0 is point -1"},
        {"fixed index", [](BaseMesh& m) { m.fixed.push_back(1000); }, "fixed vertex"},
        {"repeated corner", [](BaseMesh& m) { m.c[1] = m.a[1]; }, "face 1 lists point"},
        {"non-finite point", [nan](BaseMesh& m) { m.points[4].y = nan; }, "point 4"},
        {"non-finite normal", [](BaseMesh& m) { m.normals[2].z = HUGE_VAL; }, "point 2"},
    };
    for (const Case& test : cases) {
        BaseMesh mesh = CurvedGrid(3, 0.2, true);
        test.spoil(mesh);
        MOXGeomFeDeformBaseMesh deformer = MakeDeformer(mesh);
        CapturedOutput output;
        EXPECT_EQ(deformer.Run(), 105) << test.name;
        EXPECT_NE(output.Text().find(test.message), std::string::npos)
            << test.name << ": " << output.Text();
        EXPECT_EQ(deformer.GetEnergy(), 1e6) << test.name; // nothing built
    }
}

// The constructors accept null arrays and a negative count; the refusal comes from Run. A null
// fixed list is an error when its count is 3, while the other cases pass null with a count of 0.
TEST(MOXGeomFeDeformBaseMesh, NullArraysAndBadFixedPositionsAreRefused) {
    BaseMesh mesh = CurvedGrid(2, 0.2, false);
    CapturedOutput output;
    MOXGeomFeDeformBaseMesh noPoints(mesh.NbPoints(), nullptr, mesh.normals.data(), 0, nullptr,
                                     mesh.NbFaces(), mesh.faces);
    EXPECT_EQ(noPoints.Run(), 105);
    MOXGeomFeDeformBaseMesh noFaces(mesh.NbPoints(), mesh.points.data(), mesh.normals.data(), 0,
                                    nullptr, mesh.NbFaces(), nullptr);
    EXPECT_EQ(noFaces.Run(), 105);
    MOXGeomFeDeformBaseMesh noFixed(mesh.NbPoints(), mesh.points.data(), mesh.normals.data(), 3,
                                    nullptr, mesh.NbFaces(), mesh.faces);
    EXPECT_EQ(noFixed.Run(), 105);
    MOXGeomFeDeformBaseMesh negative(-1, mesh.points.data(), mesh.normals.data(), 0, nullptr, 0,
                                     nullptr);
    EXPECT_EQ(negative.Run(), 105);
    MOXGeomFeDeformBaseMesh badPositions = MakeDeformer(mesh);
    // 99 is past the last point of this small grid. The diagnostic names the entry's place in the
    // list, 1, and not the value 99.
    std::vector<int> positions = {0, 99};
    badPositions.SetFixedVerticesButFreeNormals(2, positions.data());
    EXPECT_EQ(badPositions.Run(), 105);
    EXPECT_NE(output.Text().find("fixed-position vertex 1"), std::string::npos);
    badPositions.SetFixedVerticesButFreeNormals(2, nullptr);
    EXPECT_EQ(badPositions.Run(), 105);
}

TEST(MOXGeomFeDeformBaseMesh, QueriesAfterARunThatLackedMemoryReadNoMissingFace) {
    // The n-th memory request of the second Run fails, for every n the Run makes; the face
    // queries must then read only what that Run did build.
    BaseMesh mesh = CurvedGrid(2, 0.3, true);
    CapturedOutput output;
    // The loop has no upper bound on purpose: it ends at the first n larger than the number of
    // requests one Run makes. If a Run made 40 requests, n = 1 to 40 would each fail one and n =
    // 41 would finish normally and break.
    for (long n = 1;; ++n) {
        MOXGeomFeDeformBaseMesh deformer = MakeDeformer(mesh);
        // An ordinary first Run leaves results behind, so the failing second one must also deal
        // with what was built before.
        ASSERT_EQ(deformer.Run(), 0);
        FailingNothrowRequests::FailNth(n);
        const int code = deformer.Run();
        const bool failed = FailingNothrowRequests::Failures() > 0;
        // Disarmed before the queries and the third Run, which need working memory. That last Run
        // must succeed, showing that a failed one leaves the object usable.
        FailingNothrowRequests::Disarm();
        if (!failed) {
            EXPECT_EQ(code, 0);
            break;
        }
        EXPECT_GE(deformer.GetMaximumChordalError(), 1e-30) << "request " << n;
        MOXMathPoint corners[4];
        MOXMathVector normals[4];
        // The return values are ignored: what matters is that asking about each face stays within
        // the arrays the failed Run left.
        for (int face = 0; face < mesh.NbFaces(); ++face)
            deformer.DebugNormal(face, corners, normals);
        EXPECT_EQ(deformer.Run(), 0) << "request " << n;
    }
}

TEST(MOXGeomFeDeformBaseMesh, OverflowingEnergiesNeverGiveOutputs) {
    // Squared tension of faces 1e160 wide overflows: the run must fail, not report success.
    BaseMesh mesh = CurvedGrid(3, 0.2, true);
    // The scaled coordinates are still finite, but a square such as (1e160)² = 1e320 exceeds the
    // largest double, about 1.8e308, and becomes infinite. The failure must therefore come from
    // the energies and not from a non-finite input point.
    for (MOXMathPoint& p : mesh.points) {
        p.x *= 1e160;
        p.y *= 1e160;
        p.z *= 1e160;
    }
    MOXGeomFeDeformBaseMesh deformer = MakeDeformer(mesh);
    CapturedOutput output;
    EXPECT_NE(deformer.Run(), 0);
    MOXMathPoint* points = nullptr;
    MOXMathVector* normals = nullptr;
    deformer.GetNewVertices(points, normals);
    EXPECT_EQ(points, nullptr);
}

TEST(MOXGeomFeDeformBaseMesh, SameRelaxationWithEitherFactorizer) {
    struct Result {
        int code = -1;
        std::vector<double> coordinates;
    };
    // Returns the code and coordinates instead of asserting inside, because ASSERT needs a void
    // function and an early exit would skip the reset of the static factorizer choice.
    auto run = [](int choice, bool mixed) {
        MOXGeomFeSolver::SetFactorizerChoice(choice);
        BaseMesh mesh = CurvedGrid(6, 0.3, mixed);
        for (size_t i = 0; i < mesh.points.size(); ++i)
            mesh.points[i].z += 0.03 * std::sin(2.0 * static_cast<double>(i));
        MOXGeomFeDeformBaseMesh deformer = MakeDeformer(mesh);
        CapturedOutput output;
        Result result;
        result.code = deformer.Run();
        MOXMathPoint* points = nullptr;
        MOXMathVector* normals = nullptr;
        deformer.GetNewVertices(points, normals);
        // When the run gave no points the list stays empty, so the size comparison below stops the
        // test before any entry is read.
        for (int i = 0; points != nullptr && i < mesh.NbPoints(); ++i)
            result.coordinates.insert(
                result.coordinates.end(),
                {points[i].x, points[i].y, points[i].z, normals[i].x, normals[i].y, normals[i].z});
        MOXGeomFeSolver::SetFactorizerChoice(MOXGeomFeSolver::kFactorizerBySize);
        return result;
    };
    for (bool mixed : {false, true}) {
        const Result skyline = run(MOXGeomFeSolver::kFactorizerSkyline, mixed);
        const Result sparse = run(MOXGeomFeSolver::kFactorizerSparse, mixed);
        EXPECT_EQ(skyline.code, 0);
        EXPECT_EQ(sparse.code, skyline.code);
        ASSERT_EQ(sparse.coordinates.size(), skyline.coordinates.size());
        // The two factorizers round differently, so results are compared within 1e-8, absolute for
        // values up to 1 and relative above: an entry of 5 may differ by 5e-8.
        for (size_t k = 0; k < skyline.coordinates.size(); ++k)
            EXPECT_NEAR(sparse.coordinates[k], skyline.coordinates[k],
                        1e-8 * std::max(1.0, std::fabs(skyline.coordinates[k])))
                << "mixed " << mixed << " entry " << k;
    }
}
