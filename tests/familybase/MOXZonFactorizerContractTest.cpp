// What every factoriser of the family promises, checked on each of them: the skyline and the
// supernodal sparse Cholesky take the same compressed lower triangle and answer with the same
// codes.
#include "MOXZonSkyLine.h"
#include "MOXZonSparseCholesky.h"

#include "FactoriserSolve.h"
#include "MalformedSystems.h"
#include "SpdSystems.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The fixture holds no state: each test makes its own TypeParam instances, so nothing one test
// leaves in a factoriser can reach another.
template <class Factoriser> class FactorizerContract : public ::testing::Test {};

using Factorisers = ::testing::Types<MOXZonSkyLine, MOXZonSparseCholesky>;
// gtest builds the typed tests below once for each class in this list. A class added to it must
// offer the calls that SpdSystem::Factorize and SolveWith make.
TYPED_TEST_SUITE(FactorizerContract, Factorisers);

struct SpdCase {
    const char* name;
    int n;
    Coupling coupled;
};

// The predicates get 0-based unknowns. With `i / 3 - j / 3 <= 2`, row 10 (block 3) couples back to
// column 3, the first of block 1; with `i - j == 3` it couples to column 7 alone.
std::vector<SpdCase> SpdCases() {
    return {
        {"single unknown", 1, [](int, int) { return false; }},
        {"diagonal", 10, [](int, int) { return false; }},
        {"tridiagonal", 50, [](int i, int j) { return i - j == 1; }},
        {"banded", 61, [](int i, int j) { return i - j <= 5; }},
        {"node blocks", 90, [](int i, int j) { return i / 3 - j / 3 <= 2; }},
        {"sparse inside the node blocks", 90, [](int i, int j) { return i - j == 3; }},
        {"arrowhead last row", 40, [](int i, int) { return i == 39; }},
        {"arrowhead first column", 120, [](int, int j) { return j == 0; }},
        {"two components", 60, [](int i, int j) { return i / 30 == j / 30 && i - j <= 2; }},
        {"random sparse", 150,
         [](int i, int j) { return (i * 7919 + j * 104729) % 23 == 0 || i - j == 1; }},
        {"full", 130, [](int, int) { return true; }},
        {"surface grid", 6 * 12 * 9, GridCoupling(12)},
    };
}

TYPED_TEST(FactorizerContract, SolvesRandomSpdSystemsLikeADenseCholesky) {
    // The seed moves on twice per case, 1 and 2, then 3 and 4, so a matrix and its right-hand side
    // come from different seeds. A case inserted in the list shifts the seeds of those after it.
    unsigned seed = 1;
    for (const SpdCase& c : SpdCases()) {
        SCOPED_TRACE(c.name);
        SpdSystem s = RandomSpdSystem(c.n, c.coupled, seed++);
        const SpdSystem original = s;
        const std::vector<double> b = RandomVector(c.n, seed++);
        TypeParam factoriser;
        ASSERT_EQ(s.Factorize(factoriser), 0);
        // Compared without tolerance: Factorize has to leave the caller's arrays exactly as they
        // were, since other tests pass the same arrays again after a shift.
        EXPECT_EQ(s.rowStart, original.rowStart);
        EXPECT_EQ(s.column, original.column);
        EXPECT_EQ(s.value, original.value);
        const std::vector<double> x = SolveWith(factoriser, b);
        EXPECT_LT(RelativeResidual(s, x, b), 1e-14);
        // The residual can be held near rounding error, but the distance to the reference grows
        // with the condition number and gets a wider bound.
        EXPECT_LT(RelativeDifference(x, DenseCholeskySolve(s, b)), 1e-12);
    }
}

TYPED_TEST(FactorizerContract, SolvesADenseGramMatrix) {
    // Not diagonally dominant, and wide enough for several column blocks of a panel kernel.
    SpdSystem s = GramSpdSystem(150, 7, 5);
    const std::vector<double> b = RandomVector(150, 6);
    TypeParam factoriser;
    ASSERT_EQ(s.Factorize(factoriser), 0);
    const std::vector<double> x = SolveWith(factoriser, b);
    EXPECT_LT(RelativeResidual(s, x, b), 1e-12);
    EXPECT_LT(RelativeDifference(x, DenseCholeskySolve(s, b)), 1e-9);
}

TYPED_TEST(FactorizerContract, RepeatedFactorizeAfterDiagonalChangesGivesTheNewSolutions) {
    SpdSystem s = RandomSpdSystem(6 * 8 * 7, GridCoupling(8), 11);
    const std::vector<double> b = RandomVector(s.n, 12);
    TypeParam factoriser;
    // A failure in the middle does not spoil the analysis kept for the next calls.
    for (double shift : {0.0, 3.0, 1e3, -1e4, 1e4, -2.0}) {
        SCOPED_TRACE(shift);
        // The shifts add up on the same system: the diagonal stands at its first values plus 0, 3,
        // 1003, -8997, 1003 and 1001 in turn. The fourth step is the one that can turn it
        // negative; the two after it run on the instance that has just failed.
        s.ShiftDiagonal(shift);
        if (s.Diagonal(0) < 0.0) {
            EXPECT_EQ(s.Factorize(factoriser), 1);
            continue;
        }
        ASSERT_EQ(s.Factorize(factoriser), 0);
        EXPECT_LT(RelativeDifference(SolveWith(factoriser, b), DenseCholeskySolve(s, b)), 1e-12);
    }
}

TYPED_TEST(FactorizerContract, NewPatternOfTheSameSizeIsAnalysedAgain) {
    // Same n, nnz and rowStart; only the columns differ.
    SpdSystem first{3, {0, 1, 3, 5}, {1, 1, 2, 2, 3}, {4.0, 1.0, 4.0, 1.0, 4.0}};
    // The last row's coupling moves from column 2 to column 1. An analysis recognised by sizes and
    // rowStart alone would be reused here and put the 2.0 in the place of entry (3, 2).
    SpdSystem second{3, {0, 1, 3, 5}, {1, 1, 2, 1, 3}, {4.0, 1.0, 4.0, 2.0, 4.0}};
    TypeParam factoriser;
    ASSERT_EQ(first.Factorize(factoriser), 0);
    ASSERT_EQ(second.Factorize(factoriser), 0);
    const std::vector<double> b = {1.0, -2.0, 3.0};
    EXPECT_LT(RelativeDifference(SolveWith(factoriser, b), DenseCholeskySolve(second, b)), 1e-14);
    // And on to a pattern of another size on the same instance.
    SpdSystem grid = RandomSpdSystem(6 * 5 * 4, GridCoupling(5), 3);
    const std::vector<double> c = RandomVector(grid.n, 4);
    ASSERT_EQ(grid.Factorize(factoriser), 0);
    EXPECT_LT(RelativeDifference(SolveWith(factoriser, c), DenseCholeskySolve(grid, c)), 1e-12);
}

TYPED_TEST(FactorizerContract, MatricesThatAreNotPositiveDefiniteGiveOne) {
    for (MalformedSystem c : NotPositiveDefiniteSystems()) {
        SCOPED_TRACE(c.name);
        TypeParam factoriser;
        EXPECT_EQ(c.Factorize(factoriser), 1);
        std::vector<double> b(static_cast<size_t>(c.n), 1.0);
        double* x = b.data();
        EXPECT_NE(factoriser.Solve(c.n, x), 0);
    }
}

TYPED_TEST(FactorizerContract, ShiftedAfterAFailureTheSameArraysFactorize) {
    // The convexification path: an indefinite matrix, then the same arrays with a shift.
    SpdSystem s{3, {0, 1, 3, 5}, {1, 1, 2, 2, 3}, {1.0, 3.0, 1.0, -1.0, 1.0}};
    TypeParam factoriser;
    // Eliminating the first unknown leaves 1 - 3·3/1 = -8 as the second pivot.
    ASSERT_EQ(s.Factorize(factoriser), 1);
    s.ShiftDiagonal(5.0);
    // With 6 on the diagonal the pivots are 6, 6 - 9/6 = 4.5 and 6 - 1/4.5 ≈ 5.78, all positive.
    ASSERT_EQ(s.Factorize(factoriser), 0);
    const std::vector<double> b = {1.0, 2.0, 3.0};
    EXPECT_LT(RelativeDifference(SolveWith(factoriser, b), DenseCholeskySolve(s, b)), 1e-14);
}

TYPED_TEST(FactorizerContract, MalformedInputGivesThreeAndNoFactorisation) {
    for (MalformedSystem& system : MalformedSystems()) {
        SCOPED_TRACE(system.name);
        TypeParam factoriser;
        // A previous success must not survive the failure.
        SpdSystem valid = ValidSpdSystem();
        ASSERT_EQ(valid.Factorize(factoriser), 0);
        EXPECT_EQ(system.Factorize(factoriser), 3);
        std::vector<double> b = {1.0, 2.0, 3.0};
        double* x = b.data();
        // Asked with the size of the valid system, so that a factor left over from it would be
        // accepted and answer 0.
        EXPECT_NE(factoriser.Solve(3, x), 0);
        // The instance still works.
        ASSERT_EQ(valid.Factorize(factoriser), 0);
        EXPECT_EQ(factoriser.Solve(3, x), 0);
    }
}

TYPED_TEST(FactorizerContract, SolveNeedsAMatchingFactorisation) {
    TypeParam factoriser;
    std::vector<double> b = {1.0, 2.0, 3.0};
    double* x = b.data();
    EXPECT_NE(factoriser.Solve(3, x), 0);
    SpdSystem valid = ValidSpdSystem();
    ASSERT_EQ(valid.Factorize(factoriser), 0);
    EXPECT_NE(factoriser.Solve(2, x), 0);
    double* none = nullptr;
    EXPECT_NE(factoriser.Solve(3, none), 0);
    // Checked before the call that succeeds, which writes the solution over b: a refused Solve
    // must not have touched the array.
    EXPECT_EQ(b, (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(factoriser.Solve(3, x), 0);
    SpdSystem indefinite = valid;
    indefinite.value[2] = -4.0;
    // The pattern is the same and one value differs: a failure on the numbers alone must still
    // drop the earlier factor.
    ASSERT_EQ(indefinite.Factorize(factoriser), 1);
    EXPECT_NE(factoriser.Solve(3, x), 0);
    ASSERT_EQ(valid.Factorize(factoriser), 0);
    EXPECT_EQ(factoriser.Solve(3, x), 0);
}

} // namespace
