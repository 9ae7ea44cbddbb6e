/*
 * Runs the fatal error call in a child process and checks that it writes its texts and line number
 * to stderr, then dies by SIGABRT.
 */
#include "MOXFatalError.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(MOXFatalErrorDeathTest, ReportsMessageFileAndLineThenAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        MOXFatalError("AssertionFailed:iX!=NULL", nullptr, nullptr, nullptr,
                      "SurfacicMathematics/MathGeomFe.m/src/MOXGeomFeMVertex", 35),
        ::testing::KilledBySignal(SIGABRT),
        "AssertionFailed:iX!=NULL.*SurfacicMathematics/MathGeomFe.m/src/MOXGeomFeMVertex.*35");
}

TEST(MOXFatalErrorDeathTest, NullTextsStillAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With every text null, the line number 7 is all the pattern can ask for.
    EXPECT_EXIT(MOXFatalError(nullptr, nullptr, nullptr, nullptr, nullptr, 7),
                ::testing::KilledBySignal(SIGABRT), "7");
}

} // namespace
