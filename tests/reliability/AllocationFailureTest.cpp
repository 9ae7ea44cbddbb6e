// Memory requests failing one after the other: for N = 1, 2, … the N-th nothrow allocation of
// a whole run fails. Every run must end with one of the owner's documented codes (a success
// with finite outputs included), and the object must stay usable and destroyable; leaks show
// under LeakSanitizer or valgrind.

#include "FailingNothrowRequests.h"
#include "MOXGeomFeDeformBaseMesh.h"
#include "MOXGeomFeDeformForBaseMeshOptimization.h"
#include "MOXGeomFeMesh.h"
#include "MOXKPLOutput.h"
#include "OwnerRuns.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using FailingNothrowRequests::Disarm;
using FailingNothrowRequests::ForEachFailurePoint;

// Each test passes a body to ForEachFailurePoint, which calls it with the failing request's number
// n and returns the count kept in _Points. The bodies build their owner inside, so no state passes
// from one failure point to the next. Tests that use the object again call Disarm first, then
// expect plain success.
class AllocationFailure : public ::testing::Test {
protected:
    void SetUp() override { MOXKPLOutput::SetStream(nullptr); }
    void TearDown() override {
        MOXKPLOutput::ResetStream();
        std::printf("%s: %d allocation failure points tried\n",
                    ::testing::UnitTest::GetInstance()->current_test_info()->name(), _Points);
    }
    // Stays 0 until the sweep returns, and TearDown prints it.
    int _Points = 0;
};

TEST_F(AllocationFailure, DeformerRun) {
    BaseMesh mesh = CurvedGrid(2, 0.3, true);
    _Points = ForEachFailurePoint([&](long n) {
        MOXGeomFeDeformBaseMesh deformer = MakeDeformer(mesh);
        const int code = deformer.Run();
        EXPECT_TRUE(IsBaseMeshRunCode(code)) << "failure " << n << ": " << code;
        MOXMathPoint* points = nullptr;
        MOXMathVector* normals = nullptr;
        deformer.GetNewVertices(points, normals);
        // A run may succeed despite the refused request, but then both output arrays must exist.
        if (code == 0) {
            EXPECT_TRUE(points != nullptr && normals != nullptr) << "failure " << n;
        }
        // Without this, a request number the first run never reached could still fail in the
        // second, which has to return 0.
        Disarm();
        EXPECT_EQ(deformer.Run(), 0) << "run after failure " << n;
    });
    // Guards against an empty sweep: with no failure points the body's checks would prove nothing.
    EXPECT_GT(_Points, 10);
}

TEST_F(AllocationFailure, OptimiserRunAndEnergies) {
    BaseMesh mesh = CurvedGrid(2, 0.0, true);
    mesh.points[4].x += 0.2;
    _Points = ForEachFailurePoint([&](long n) {
        MOXGeomFeDeformForBaseMeshOptimization optimiser = MakeOptimiser(mesh, 1, 1.0);
        const int code = optimiser.Run();
        EXPECT_TRUE(IsBaseMeshRunCode(code)) << "failure " << n << ": " << code;
        // Left unset because the energies are not checked here; the calls only have to return when
        // the refused request falls in them.
        double detail[5];
        optimiser.GetDetailedEnergy(detail);
        optimiser.GetEnergy();
        Disarm();
        EXPECT_EQ(optimiser.Run(), 0) << "run after failure " << n;
    });
    EXPECT_GT(_Points, 10);
}

TEST_F(AllocationFailure, OptimiserEnergyBeforeAnyRun) {
    BaseMesh mesh = CurvedGrid(2, 0.0, false);
    _Points = ForEachFailurePoint([&](long n) {
        MOXGeomFeDeformForBaseMeshOptimization optimiser = MakeOptimiser(mesh, 0, 1.0);
        // The -1 fill exposes a total returned without its terms: untouched entries add up to -5,
        // so the total must be 1e6 or match five written values.
        double detail[5] = {-1, -1, -1, -1, -1};
        const double total = optimiser.GetDetailedEnergy(detail);
        EXPECT_TRUE(total == 1e6 ||
                    total == detail[0] + detail[1] + detail[2] + detail[3] + detail[4])
            << "failure " << n;
    });
    EXPECT_GT(_Points, 5);
}

TEST_F(AllocationFailure, MeshLoadStepsUndoAndSubdivision) {
    const Tessellation patch = PatchForMesh();
    _Points = ForEachFailurePoint([&](long n) {
        // A copy for each pass, so that nothing done to the arrays while loading reaches the next
        // one.
        Tessellation t = patch;
        MOXGeomFeMesh mesh;
        mesh.SetTangentialMode();
        const int code = t.LoadInto(mesh);
        EXPECT_TRUE(code == 0 || code == 1) << "failure " << n << ": " << code;
        // The steps also run after a failed load, so they must give a documented code on whatever
        // mesh it left.
        for (int step = 0; step < 2; ++step) {
            const int stepCode = mesh.OneStep(1);
            EXPECT_TRUE(IsMeshStepCode(stepCode)) << "failure " << n << ": " << stepCode;
        }
        const int undone = mesh.Undo();
        EXPECT_TRUE(undone == 0 || undone == 1 || undone == 2) << "failure " << n;
        // Null at the start, so the delete[] calls below are valid even if no array comes back.
        float *points = nullptr, *normals = nullptr, *targets = nullptr;
        int *triangles = nullptr, nbOld = 0, nbPoints = 0, nbTriangles = 0;
        mesh.ComputeNewVertex(nbOld, nbPoints, points, normals, targets, nbTriangles, triangles);
        delete[] points;
        delete[] normals;
        delete[] targets;
        delete[] triangles;
        Disarm();
        // Reloads the same mesh object, showing that neither the failure nor the undo and
        // subdivision blocks a new start.
        EXPECT_EQ(t.LoadInto(mesh), 0) << "load after failure " << n;
        EXPECT_EQ(mesh.OneStep(1), 0) << "step after failure " << n;
    });
    EXPECT_GT(_Points, 10);
}

TEST_F(AllocationFailure, MeshInitialSplit) {
    const Tessellation patch = PatchForMesh();
    _Points = ForEachFailurePoint([&](long n) {
        Tessellation t = patch;
        MOXGeomFeMesh mesh;
        mesh.SetTangentialMode();
        // The code is ignored on purpose: the split and the step must cope with a failed load too.
        t.LoadInto(mesh);
        const int code = mesh.SplitInitialMesh(1.5);
        EXPECT_TRUE(code == 0 || code == 1 || code == 2) << "failure " << n << ": " << code;
        EXPECT_TRUE(IsMeshStepCode(mesh.OneStep(1))) << "failure " << n;
    });
    EXPECT_GT(_Points, 10);
}

} // namespace
