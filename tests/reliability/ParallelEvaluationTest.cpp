// The element evaluations on several threads give the bits of one thread: the deformable mesh
// (triangles) and the base-mesh deformer (quadrangles and triangles, whose Evaluate also
// writes node statuses), each run with 1, 2, 3 and 8 threads.

#include "MOXGeomFeSolver.h"
#include "MOXGeomFeSolverSettings.h"
#include "OwnerRuns.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

class ParallelEvaluation : public ::testing::Test {
protected:
    void TearDown() override { MOXGeomFeSolver::SetThreadCount(1); }

    // The outcome of `run` with each thread count, and the number of parallel evaluations
    // it made (to make sure the threads were used).
    static void ExpectSameBits(const std::function<Outcome()>& run) {
        CapturedOutput quiet;
        MOXGeomFeSolver::SetThreadCount(1);
        const long long before = MOXGeomFeSolver::GetParallelEvaluationCount();
        const Outcome single = run();
        EXPECT_EQ(MOXGeomFeSolver::GetParallelEvaluationCount(), before);
        ASSERT_TRUE(AllFinite(single));
        for (int threads : {2, 3, 8}) {
            MOXGeomFeSolver::SetThreadCount(threads);
            const long long start = MOXGeomFeSolver::GetParallelEvaluationCount();
            const Outcome outcome = run();
            EXPECT_GT(MOXGeomFeSolver::GetParallelEvaluationCount(), start) << threads;
            EXPECT_TRUE(outcome == single) << threads << " threads";
        }
    }
};

} // namespace

TEST_F(ParallelEvaluation, MeshStepsGiveTheBitsOfOneThread) {
    ExpectSameBits([] { return RunMesh(CurvedPatch(20), false, 3); });
}

TEST_F(ParallelEvaluation, DeformerRunGivesTheBitsOfOneThread) {
    ExpectSameBits([] { return RunDeformer(CurvedGrid(16, 0.3, true)); });
}

TEST(ParallelEvaluationSetting, ExportedSettingsAreClampedAndReachTheSolver) {
    EXPECT_EQ(MOXGeomFeSolverSettings::GetThreadCount(), 1);
    EXPECT_EQ(MOXGeomFeSolverSettings::GetShiftWarmStart(), 0);
    for (int threads : {0, -5}) {
        MOXGeomFeSolverSettings::SetThreadCount(threads);
        EXPECT_EQ(MOXGeomFeSolver::GetThreadCount(), 1);
    }
    MOXGeomFeSolverSettings::SetThreadCount(1 << 20);
    EXPECT_EQ(MOXGeomFeSolver::GetThreadCount(), MOXGeomFeSolver::kMaxThreadCount);
    MOXGeomFeSolverSettings::SetThreadCount(3);
    EXPECT_EQ(MOXGeomFeSolver::GetThreadCount(), 3);
    MOXGeomFeSolverSettings::SetThreadCount(1);
    MOXGeomFeSolverSettings::SetShiftWarmStart(7);
    EXPECT_EQ(MOXGeomFeSolver::GetShiftWarmStart(), 1);
    MOXGeomFeSolverSettings::SetShiftWarmStart(0);
    EXPECT_EQ(MOXGeomFeSolverSettings::GetShiftWarmStart(), 0);
}
