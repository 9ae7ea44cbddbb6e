/*
 * Tests the derivative checker with an element whose reported gradient or Hessian can be made
 * wrong by a chosen amount. RunChecks captures the output of one check, and the table compares its
 * return code (0 for agreement, 1 for the gradient, 2 for the Hessian), its last line and whether
 * the Hessian stage was reached. A separate test covers loading the caller's points into nodes.
 */
#include "MOXGeomFeDerivativeCheckRun.h"
#include "MOXGeomFeElem.h"
#include "MOXGeomFeNode.h"
#include "QualityElementFixtures.h"

#include <gtest/gtest.h>

namespace {

// E = |x|² over one node, with a gradient and a Hessian that may be reported wrong.
class SkewedElement : public MOXGeomFeElem {
public:
    SkewedElement(double gradientError, double hessianError)
        : _GradientError(gradientError), _HessianError(hessianError) {
        _Node._Coord[0] = 0.5;
        _Node._Coord[1] = -0.25;
    }
    int GetNbNodes() override { return 1; }
    void GetNodes(MOXGeomFeNode** nodes) override {
        if (nodes != nullptr)
            nodes[0] = &_Node;
    }
    // Each output may be null, so a caller can ask for the energy alone. The errors go into the
    // derivatives and not the energy, which makes the two disagree.
    void Evaluate(double* energy, double* gradient, double* hessian) override {
        const double* x = _Node._Coord;
        if (energy != nullptr)
            *energy = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
        if (gradient != nullptr) {
            for (int c = 0; c < 3; ++c)
                gradient[c] = 2.0 * x[c] + (c == 1 ? _GradientError : 0.0);
        }
        if (hessian != nullptr) {
            // In a 3 x 3 matrix, indices 0, 4 and 8 are the diagonal. Entry 5 couples y and z, and
            // its mirror, entry 7, stays 0.
            for (int i = 0; i < 9; ++i)
                hessian[i] = i % 4 == 0 ? 2.0 : 0.0;
            hessian[5] += _HessianError;
        }
    }
    void AddHessianTerm(double*) override {}
    int IsValid() override { return 1; }

private:
    MOXGeomFeNode _Node;
    double _GradientError, _HessianError;
};

int RunChecks(SkewedElement& element, MOXGeomFeDerivativeCheckRun::GradientFailureLine line,
              std::string* log) {
    CapturedOutput output;
    // The injected errors of 1e-3 are well above both numbers passed here.
    const int result = MOXGeomFeDerivativeCheckRun::Run(element, 1e-8, 1e-5, line);
    *log = output.Text();
    return result;
}

std::string LastLine(const std::string& log) {
    // Starting at size - 2 skips the newline that ends the log: in "a\nOk!\n" the search finds
    // index 1 and the result is "Ok!\n".
    const size_t start = log.rfind('\n', log.size() - 2);
    return log.substr(start == std::string::npos ? 0 : start + 1);
}

} // namespace

TEST(MOXGeomFeDerivativeCheckRun, ReportsEachOutcome) {
    using Run = MOXGeomFeDerivativeCheckRun;
    struct Case {
        double gradientError, hessianError;
        Run::GradientFailureLine line;
        int result;
        const char* lastLine;
    };
    // The line style changes the text of a gradient failure only; a Hessian failure prints the
    // same line with both.
    const Case cases[] = {
        {0.0, 0.0, Run::kPlainError, 0, "Ok!\n"},
        {1e-3, 0.0, Run::kPlainError, 1, "Error!\n"},
        {1e-3, 0.0, Run::kErrorCountFirst, 1, "1 errors! \n"},
        {0.0, 1e-3, Run::kPlainError, 2, "Error!\n"},
        {0.0, 1e-3, Run::kErrorCountFirst, 2, "Error!\n"},
    };
    for (const Case& test : cases) {
        SkewedElement element(test.gradientError, test.hessianError);
        std::string log;
        EXPECT_EQ(RunChecks(element, test.line, &log), test.result) << log;
        EXPECT_EQ(LastLine(log), test.lastLine) << log;
        EXPECT_EQ(log.find("checking Hessian...") != std::string::npos, test.result != 1) << log;
    }
}

TEST(MOXGeomFeDerivativeCheckRun, LoadsCopiesOfTheCallersPoints) {
    double a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    // Nodes 0 and 2 load from the same array but must each get their own copy.
    double* corners[4] = {a, b, a, b};
    MOXGeomFeNode nodes[4];
    // Spoiled beforehand, so the values checked below must come from a reset.
    nodes[0]._Free = 0;
    nodes[0]._Equation = 7;
    EXPECT_TRUE(MOXGeomFeDerivativeCheckRun::LoadCorners("Owner", corners, nodes));
    EXPECT_EQ(nodes[1]._Coord[2], 6.0);
    EXPECT_EQ(nodes[0]._Free, 1); // a fresh record
    EXPECT_EQ(nodes[0]._Equation, -1);
    nodes[0]._Coord[0] = 9.0;
    EXPECT_EQ(a[0], 1.0);
}
