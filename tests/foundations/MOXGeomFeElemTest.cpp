/*
 * Tests the finite-difference checks that an element runs on its own gradient and Hessian. A
 * string bar between two nodes serves as the correct element, and subclasses spoil one of its
 * derivatives after the base class has computed it. Each test captures the printed output, then
 * compares both the returned error count and the text.
 */
#include "MOXGeomFeElem.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeStringBar.h"
#include "MOXKPLOutput.h"

#include "CapturedOutput.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

int Count(const std::string& text, const std::string& word) {
    int count = 0;
    // The search resumes one character after the start of a match, so overlapping matches count
    // too.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++count;
    return count;
}

// A string bar whose Hessian is correct in its lower triangle only.
class LowerTriangleBar : public MOXGeomFeStringBar {
public:
    using MOXGeomFeStringBar::MOXGeomFeStringBar;
    // The Hessian is a 6 × 6 row-major array, three coordinates for each of two nodes. The base
    // class fills it first; wiping the entries with j > i before that call would be undone.
    void Evaluate(double* energy, double* gradient, double* hessian) override {
        MOXGeomFeStringBar::Evaluate(energy, gradient, hessian);
        if (hessian != nullptr)
            for (int i = 0; i < 6; ++i)
                for (int j = i + 1; j < 6; ++j)
                    hessian[i * 6 + j] = 0.0;
    }
};

// The two ends differ in all three coordinates, by 0.8, 0.3 and 0.5. Declare it before the bar,
// which is given the addresses of its nodes.
struct Ends {
    MOXGeomFeNode a, b;
    Ends() {
        a._Coord[0] = 0.1, a._Coord[1] = 0.2, a._Coord[2] = -0.3;
        b._Coord[0] = 0.9, b._Coord[1] = 0.5, b._Coord[2] = 0.2;
    }
};

} // namespace

TEST(MOXGeomFeElem, ChecksPassOnACorrectElement) {
    Ends ends;
    MOXGeomFeStringBar bar(&ends.a, &ends.b);
    // Must exist before the checks run, since their messages are compared through it.
    CapturedOutput output;
    EXPECT_EQ(bar.CheckGradient(1e-8, 1e-5), 0);
    EXPECT_EQ(bar.CheckHessian(1e-8, 1e-5), 0);
    EXPECT_NE(output.Text().find("MOXGeomFeElem::CheckGradient Nb 3Dof = 2\n"), std::string::npos);
    EXPECT_NE(output.Text().find("MOXGeomFeElem::CheckHessian: 0  errors in Hessian \n"),
              std::string::npos);
    // Coordinates were perturbed and restored (up to the last bit).
    EXPECT_NEAR(ends.b._Coord[0], 0.9, 1e-15);
}

TEST(MOXGeomFeElem, HessianInOneTriangleOnlyIsReported) {
    Ends ends;
    LowerTriangleBar bar(&ends.a, &ends.b);
    CapturedOutput output;
    // Upper off-diagonal non-zeros of k·[[I, −I], [−I, I]]: the three −k entries.
    EXPECT_EQ(bar.CheckHessian(1e-8, 1e-5), 3);
    EXPECT_NE(
        output.Text().find("MOXGeomFeElem::CheckHessian HessXX[0, 1] (3)    = 0,Diff. Finie ="),
        std::string::npos)
        << output.Text();
    // The space after CheckHessian matters: the summary line has a colon there and is not counted.
    EXPECT_EQ(Count(output.Text(), "MOXGeomFeElem::CheckHessian Hess"), 3);
    EXPECT_NE(output.Text().find("MOXGeomFeElem::CheckHessian: 3  errors in Hessian \n"),
              std::string::npos);
}

TEST(MOXGeomFeElem, TooSmallStepIsRefused) {
    Ends ends;
    MOXGeomFeStringBar bar(&ends.a, &ends.b);
    CapturedOutput output;
    // The first argument is the step. A refusal returns 1, the same value as a single error, so
    // the message is what tells them apart.
    EXPECT_EQ(bar.CheckGradient(1e-12, 1e-5), 1);
    EXPECT_EQ(bar.CheckHessian(1e-13, 1e-5), 1);
    EXPECT_EQ(output.Text(), "MOXGeomFeElem::CheckGradient Step too small !!\n"
                             "MOXGeomFeElem::CheckHessian Step too small !!\n");
    // Exact here, unlike in the passing test: a refused check must not have perturbed the
    // coordinate.
    EXPECT_EQ(ends.a._Coord[0], 0.1);
}

TEST(MOXGeomFeElem, WrongGradientIsReportedPerCoordinate) {
    class ShiftedGradientBar : public MOXGeomFeStringBar {
    public:
        using MOXGeomFeStringBar::MOXGeomFeStringBar;
        // Entry 4 is 3 * 1 + 1, the y coordinate of node 1, hence the GradY[1] expected in the
        // output.
        void Evaluate(double* energy, double* gradient, double* hessian) override {
            MOXGeomFeStringBar::Evaluate(energy, gradient, hessian);
            if (gradient != nullptr)
                gradient[4] += 1.0;
        }
    };
    Ends ends;
    ShiftedGradientBar bar(&ends.a, &ends.b);
    CapturedOutput output;
    EXPECT_EQ(bar.CheckGradient(1e-8, 1e-5), 1);
    EXPECT_NE(output.Text().find("MOXGeomFeElem::CheckGradient GradY[1] = "), std::string::npos);
}
