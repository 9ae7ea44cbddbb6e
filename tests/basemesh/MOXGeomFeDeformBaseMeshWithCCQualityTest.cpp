/*
 * Tests a self-check built on four corner points: Run compares an element's gradient, and then its
 * Hessian, with numerical differences and prints its progress. It gives 0 when both agree, 1 when
 * the gradient check fails and 105 for a null corner. RunOn builds the checker, runs it and hands
 * back the printed text, so tests can judge the code, the log and whether the caller's points were
 * left alone.
 */
#include "MOXGeomFeDeformBaseMeshWithCCQuality.h"
#include "QualityElementFixtures.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Twelve contiguous doubles without padding, so memcmp on the whole struct compares exactly the
// coordinates, bit for bit.
struct Corners {
    double p[4][3];
};

const Corners kParallelogram = {{{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 1, 0}}};

int RunOn(Corners& corners, std::string* log) {
    CapturedOutput output;
    MOXGeomFeDeformBaseMeshWithCCQuality check(corners.p[0], corners.p[1], corners.p[2],
                                               corners.p[3]);
    const int result = check.Run();
    *log = output.Text();
    return result;
}

} // namespace

TEST(MOXGeomFeDeformBaseMeshWithCCQuality, ParallelogramPassesBothChecks) {
    Corners corners = kParallelogram;
    std::string log;
    EXPECT_EQ(RunOn(corners, &log), 0);
    // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
    // log starts with this text.
    EXPECT_EQ(log.rfind("checking gradient...MOXGeomFeElem::CheckGradient Nb 3Dof = 4\n"
                        "MOXGeomFeElem::CheckGradient Energy = 2.2\n"
                        "Ok!\n"
                        "checking Hessian...MOXGeomFeElem::CheckHessian Nb 3Dof = 4\n",
                        0),
              0u)
        << log;
    EXPECT_NE(log.find("MOXGeomFeElem::CheckHessian: 0  errors in Hessian \nOk!\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(memcmp(&corners, &kParallelogram, sizeof corners), 0);
}

TEST(MOXGeomFeDeformBaseMeshWithCCQuality, CallerPointsStayBitForBit) {
    // Values such as 0.1 and 0.3 have no exact binary form, so adding a step and subtracting it
    // again could leave them a bit off. Small integers could hide such a drift.
    Corners corners = {{{0.1, 0.3, -0.7}, {1.3, 0.1, 0.2}, {1.7, 1.9, 0.3}, {0.2, 1.1, -0.1}}};
    const Corners before = corners;
    std::string log;
    EXPECT_EQ(RunOn(corners, &log), 0) << log;
    EXPECT_EQ(memcmp(&corners, &before, sizeof corners), 0);
}

TEST(MOXGeomFeDeformBaseMeshWithCCQuality, MergedCornerFailsTheGradientCheck) {
    // The first evaluation drops two corners and invalidates the element, so every perturbed
    // energy is zero and the differences disagree with the gradient.
    Corners corners = {{{0, 0, 0}, {0, 0, 0}, {3, 1, 0}, {1, 1, 0}}};
    std::string log;
    EXPECT_EQ(RunOn(corners, &log), 1);
    EXPECT_NE(log.find(" error : divide by zero !\n"), std::string::npos);
    // "Error!" plus the newline is 7 characters, so this requires the log to end there. The next
    // check confirms that a failed gradient check keeps the Hessian check from starting.
    EXPECT_EQ(log.substr(log.size() - 7), "Error!\n");
    EXPECT_EQ(log.find("checking Hessian..."), std::string::npos);
}

TEST(MOXGeomFeDeformBaseMeshWithCCQuality, NullCornerIsRefused) {
    double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {1, 1, 0};
    CapturedOutput output;
    MOXGeomFeDeformBaseMeshWithCCQuality check(a, b, c, nullptr);
    EXPECT_EQ(check.Run(), 105);
    EXPECT_EQ(output.Text(), "MOXGeomFeDeformBaseMeshWithCCQuality::Run : corner 3 is null\n");
}

TEST(MOXGeomFeDeformBaseMeshWithCCQuality, AssignmentTakesThePoints) {
    Corners good = kParallelogram;
    double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {1, 1, 0};
    MOXGeomFeDeformBaseMeshWithCCQuality check(a, b, c, nullptr);
    // The target was built with a null corner and would be refused with 105; a result of 0 shows
    // that assignment replaced all four points.
    check = MOXGeomFeDeformBaseMeshWithCCQuality(good.p[0], good.p[1], good.p[2], good.p[3]);
    CapturedOutput output;
    EXPECT_EQ(check.Run(), 0);
    MOXGeomFeDeformBaseMeshWithCCQuality copy(check);
    EXPECT_EQ(copy.Run(), 0);
}
