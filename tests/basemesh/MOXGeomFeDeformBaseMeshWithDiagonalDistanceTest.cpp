/*
 * Tests a gradient and Hessian self-check on four corner points in which the caller also picks the
 * difference step and the tolerance. RunOn passes both through and returns the code with the
 * captured log. The cases cover agreement on several shapes, steps too small to use, the effect of
 * the tolerance and a null corner.
 */
#include "MOXGeomFeDeformBaseMeshWithDiagonalDistance.h"
#include "QualityElementFixtures.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

struct Corners {
    double p[4][3];
};

int RunOn(Corners& corners, double step, double tolerance, std::string* log) {
    CapturedOutput output;
    MOXGeomFeDeformBaseMeshWithDiagonalDistance check(corners.p[0], corners.p[1], corners.p[2],
                                                      corners.p[3], step, tolerance);
    const int result = check.Run();
    *log = output.Text();
    return result;
}

} // namespace

TEST(MOXGeomFeDeformBaseMeshWithDiagonalDistance, UnitSizePointsPassBothChecks) {
    // The first two shapes are not planar and the third is a flat parallelogram, so the checks are
    // not limited to flat faces.
    const Corners shapes[] = {
        {{{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 0}}},
        {{{0.1, 0.3, -0.7}, {1.3, 0.1, 0.2}, {1.7, 1.9, 0.3}, {0.2, 1.1, -0.1}}},
        {{{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 1, 0}}},
    };
    for (const Corners& shape : shapes) {
        Corners corners = shape;
        std::string log;
        EXPECT_EQ(RunOn(corners, 1e-8, 1e-5, &log), 0) << log;
        // Finding the gradient's Ok! directly before the Hessian heading fixes the order of the
        // two checks; the final Ok! then belongs to the Hessian.
        EXPECT_NE(log.find("\nOk!\nchecking Hessian..."), std::string::npos) << log;
        EXPECT_EQ(log.substr(log.size() - 4), "Ok!\n");
        EXPECT_EQ(memcmp(&corners, &shape, sizeof corners), 0);
    }
}

TEST(MOXGeomFeDeformBaseMeshWithDiagonalDistance, StepTooSmallFailsTheGradientCheck) {
    // 1e-12 itself is still too small, so the limit is not exclusive. The whole log is compared,
    // which also shows that no Hessian check follows.
    for (double step : {1e-13, 1e-12, 0.0}) {
        Corners corners = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 0}}};
        std::string log;
        EXPECT_EQ(RunOn(corners, step, 1e-5, &log), 1);
        EXPECT_EQ(log, "checking gradient...MOXGeomFeElem::CheckGradient Step too small !!\n"
                       "Error!\n");
    }
}

TEST(MOXGeomFeDeformBaseMeshWithDiagonalDistance, ToleranceIsTheCallers) {
    // Forward differences of the quadratic energy are off by ½·step·k = 5e-3 here.
    Corners corners = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 0}}};
    std::string log;
    // With step 1e-2 and k = 1 the error is ½ · 0.01 · 1 = 5e-3. That exceeds the tolerance 1e-3
    // and fails, whereas the second run, differing only in its tolerance of 1e-2, passes.
    EXPECT_EQ(RunOn(corners, 1e-2, 1e-3, &log), 1);
    EXPECT_NE(log.find("MOXGeomFeElem::CheckGradient GradX[0] = "), std::string::npos) << log;
    EXPECT_EQ(RunOn(corners, 1e-2, 1e-2, &log), 0) << log;
}

TEST(MOXGeomFeDeformBaseMeshWithDiagonalDistance, NullCornerIsRefused) {
    double a[3] = {0, 0, 0};
    CapturedOutput output;
    // The three other corners share one array, a degenerate shape, yet the expected log holds only
    // the null message: the refusal comes before any check starts.
    MOXGeomFeDeformBaseMeshWithDiagonalDistance check(a, nullptr, a, a, 1e-8, 1e-5);
    EXPECT_EQ(check.Run(), 105);
    EXPECT_EQ(output.Text(),
              "MOXGeomFeDeformBaseMeshWithDiagonalDistance::Run : corner 1 is null\n");
}
