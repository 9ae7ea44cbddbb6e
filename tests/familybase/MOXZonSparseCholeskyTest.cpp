#include "MOXZonSparseCholesky.h"

#include "MOXZonSkyLine.h"

#include "FailingNothrowRequests.h"
#include "MalformedSystems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// The factoriser's input: compressed rows of the lower triangle.
struct System {
    int n = 0;
    std::vector<int> rowStart;
    std::vector<int> column;
    std::vector<double> value;

    int nnz() const { return static_cast<int>(column.size()); }
    template <class Factoriser> int Factorize(Factoriser& factoriser) {
        return factoriser.Factorize(n, nnz(), rowStart.data(), column.data(), value.data());
    }
    double& Diagonal(int i) { return value[static_cast<size_t>(rowStart[i + 1] - 1)]; }
    void ShiftDiagonal(double shift) {
        for (int i = 0; i < n; ++i)
            Diagonal(i) += shift;
    }
    // y = A·x with the symmetric matrix whose lower triangle is stored.
    std::vector<double> Multiply(const std::vector<double>& x) const {
        std::vector<double> y(static_cast<size_t>(n), 0.0);
        for (int i = 0; i < n; ++i)
            for (int k = rowStart[i]; k < rowStart[i + 1]; ++k) {
                const int j = column[static_cast<size_t>(k)] - 1;
                y[static_cast<size_t>(i)] +=
                    value[static_cast<size_t>(k)] * x[static_cast<size_t>(j)];
                if (j != i)
                    y[static_cast<size_t>(j)] +=
                        value[static_cast<size_t>(k)] * x[static_cast<size_t>(i)];
            }
        return y;
    }
};

using Coupled = std::function<bool(int i, int j)>; // pattern of rows i > j

// Random values on the pattern, made positive definite by diagonal dominance. Rows are built
// in order so that columns increase, the diagonal last.
System RandomSpd(int n, const Coupled& coupled, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    System s;
    s.n = n;
    s.rowStart.push_back(0);
    std::vector<double> rowSum(static_cast<size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < i; ++j) {
            if (!coupled(i, j))
                continue;
            const double a = uniform(random);
            s.column.push_back(j + 1);
            s.value.push_back(a);
            rowSum[static_cast<size_t>(i)] += std::fabs(a);
            rowSum[static_cast<size_t>(j)] += std::fabs(a);
        }
        s.column.push_back(i + 1);
        s.value.push_back(0.0);
        s.rowStart.push_back(static_cast<int>(s.column.size()));
    }
    for (int i = 0; i < n; ++i)
        s.Diagonal(i) = rowSum[static_cast<size_t>(i)] + 0.5 + 0.5 * uniform(random) + 0.5;
    return s;
}

// Surface Newton pattern: nx × ny vertices of 6 unknowns (position and normal blocks), each
// coupled to its 8 grid neighbours, numbered along x as the solver does.
Coupled GridPattern(int nx) {
    return [nx](int i, int j) {
        const int a = i / 6, b = j / 6;
        return std::abs(a / nx - b / nx) <= 1 && std::abs(a % nx - b % nx) <= 1;
    };
}

// Gram matrix of random vectors: dense and positive definite, without diagonal dominance.
System GramSpd(int n, int extra, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> v(static_cast<size_t>(n) * (n + extra));
    for (double& x : v)
        x = uniform(random);
    System s;
    s.n = n;
    s.rowStart.push_back(0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j <= i; ++j) {
            double dot = 0.0;
            for (int k = 0; k < n + extra; ++k)
                dot += v[static_cast<size_t>(i) * (n + extra) + k] *
                       v[static_cast<size_t>(j) * (n + extra) + k];
            s.column.push_back(j + 1);
            s.value.push_back(dot);
        }
        s.rowStart.push_back(static_cast<int>(s.column.size()));
    }
    return s;
}

std::vector<double> RandomVector(int n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> b(static_cast<size_t>(n));
    for (double& x : b)
        x = uniform(random);
    return b;
}

// Dense Cholesky solve of the stored system, the reference.
std::vector<double> DenseSolve(const System& s, const std::vector<double>& b) {
    const size_t n = static_cast<size_t>(s.n);
    std::vector<double> a(n * n, 0.0);
    for (int i = 0; i < s.n; ++i)
        for (int k = s.rowStart[i]; k < s.rowStart[i + 1]; ++k)
            a[static_cast<size_t>(i) * n + static_cast<size_t>(s.column[k] - 1)] = s.value[k];
    for (size_t j = 0; j < n; ++j) {
        for (size_t k = 0; k < j; ++k)
            a[j * n + j] -= a[j * n + k] * a[j * n + k];
        a[j * n + j] = std::sqrt(a[j * n + j]);
        for (size_t i = j + 1; i < n; ++i) {
            for (size_t k = 0; k < j; ++k)
                a[i * n + j] -= a[i * n + k] * a[j * n + k];
            a[i * n + j] /= a[j * n + j];
        }
    }
    std::vector<double> x = b;
    for (size_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < i; ++k)
            x[i] -= a[i * n + k] * x[k];
        x[i] /= a[i * n + i];
    }
    for (size_t i = n; i-- > 0;) {
        for (size_t k = i + 1; k < n; ++k)
            x[i] -= a[k * n + i] * x[k];
        x[i] /= a[i * n + i];
    }
    return x;
}

template <class Factoriser>
std::vector<double> SolveWith(Factoriser& factoriser, const std::vector<double>& b) {
    std::vector<double> x = b;
    double* data = x.data();
    EXPECT_EQ(factoriser.Solve(static_cast<int>(b.size()), data), 0);
    return x;
}

double RelativeDifference(const std::vector<double>& x, const std::vector<double>& y) {
    double difference = 0.0, norm = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        difference += (x[i] - y[i]) * (x[i] - y[i]);
        norm += y[i] * y[i];
    }
    return std::sqrt(difference / norm);
}

double RelativeResidual(const System& s, const std::vector<double>& x,
                        const std::vector<double>& b) {
    return RelativeDifference(s.Multiply(x), b);
}

struct SpdCase {
    const char* name;
    int n;
    Coupled coupled;
    int nodeSize; // of the graph the order is computed on; 0: either
};

std::vector<SpdCase> SpdCases() {
    return {
        {"single unknown", 1, [](int, int) { return false; }, 1},
        {"diagonal", 10, [](int, int) { return false; }, 1},
        {"tridiagonal", 50, [](int i, int j) { return i - j == 1; }, 1},
        {"banded", 61, [](int i, int j) { return i - j <= 5; }, 1},
        {"node blocks", 90, [](int i, int j) { return i / 3 - j / 3 <= 2; }, 3},
        {"sparse inside the node blocks", 90, [](int i, int j) { return i - j == 3; }, 1},
        {"arrowhead last row", 40, [](int i, int) { return i == 39; }, 1},
        {"arrowhead first column", 40, [](int, int j) { return j == 0; }, 1},
        {"two components", 60, [](int i, int j) { return i / 30 == j / 30 && i - j <= 2; }, 0},
        {"random sparse", 150,
         [](int i, int j) { return (i * 7919 + j * 104729) % 23 == 0 || i - j == 1; }, 0},
        {"full", 130, [](int, int) { return true; }, 1},
        {"surface grid", 6 * 12 * 9, GridPattern(12), 3},
    };
}

TEST(MOXZonSparseCholesky, SolvesRandomSpdSystemsLikeADenseCholesky) {
    unsigned seed = 1;
    for (const SpdCase& c : SpdCases()) {
        SCOPED_TRACE(c.name);
        System s = RandomSpd(c.n, c.coupled, seed++);
        const System original = s;
        const std::vector<double> b = RandomVector(c.n, seed++);
        MOXZonSparseCholesky cholesky;
        ASSERT_EQ(s.Factorize(cholesky), 0);
        EXPECT_EQ(s.rowStart, original.rowStart);
        EXPECT_EQ(s.column, original.column);
        EXPECT_EQ(s.value, original.value);
        if (c.nodeSize != 0) {
            EXPECT_EQ(cholesky.GetNodeSize(), c.nodeSize);
        }
        EXPECT_GE(cholesky.GetFactorSize(), s.nnz());
        const std::vector<double> x = SolveWith(cholesky, b);
        EXPECT_LT(RelativeResidual(s, x, b), 1e-14);
        EXPECT_LT(RelativeDifference(x, DenseSolve(s, b)), 1e-12);
    }
}

TEST(MOXZonSparseCholesky, SolvesADenseGramMatrix) {
    // Not diagonally dominant, and wide enough for several column blocks of the panel kernel.
    System s = GramSpd(150, 7, 5);
    const std::vector<double> b = RandomVector(150, 6);
    MOXZonSparseCholesky cholesky;
    ASSERT_EQ(s.Factorize(cholesky), 0);
    const std::vector<double> x = SolveWith(cholesky, b);
    EXPECT_LT(RelativeResidual(s, x, b), 1e-12);
    EXPECT_LT(RelativeDifference(x, DenseSolve(s, b)), 1e-9);
}

struct SkylineCase {
    const char* name;
    int n;
    Coupled coupled;
};

TEST(MOXZonSparseCholesky, AgreesWithTheSkyline) {
    // The large grid is ordered by nested dissection (over 2000 node blocks).
    const std::vector<SkylineCase> cases = {
        {"surface grid", 6 * 20 * 15, GridPattern(20)},
        {"large surface grid", 6 * 40 * 30, GridPattern(40)},
        {"scalar band", 2000, [](int i, int j) { return i - j <= 7 && (i + j) % 3 != 0; }},
    };
    unsigned seed = 30;
    for (const SkylineCase& c : cases) {
        SCOPED_TRACE(c.name);
        System s = RandomSpd(c.n, c.coupled, seed++);
        const std::vector<double> b = RandomVector(c.n, seed++);
        MOXZonSparseCholesky cholesky;
        MOXZonSkyLine skyline;
        ASSERT_EQ(s.Factorize(cholesky), 0);
        ASSERT_EQ(s.Factorize(skyline), 0);
        const std::vector<double> x = SolveWith(cholesky, b);
        EXPECT_LT(RelativeDifference(x, SolveWith(skyline, b)), 1e-10);
        EXPECT_LT(RelativeResidual(s, x, b), 1e-14);
    }
}

TEST(MOXZonSparseCholesky, RepeatedFactorizeAfterDiagonalChangesGivesTheNewSolutions) {
    System s = RandomSpd(6 * 8 * 7, GridPattern(8), 11);
    const std::vector<double> b = RandomVector(s.n, 12);
    MOXZonSparseCholesky cholesky;
    // A failure in the middle does not spoil the analysis kept for the next calls.
    for (double shift : {0.0, 3.0, 1e3, -1e4, 1e4, -2.0}) {
        SCOPED_TRACE(shift);
        s.ShiftDiagonal(shift);
        if (s.Diagonal(0) < 0.0) {
            EXPECT_EQ(s.Factorize(cholesky), 1);
            continue;
        }
        ASSERT_EQ(s.Factorize(cholesky), 0);
        EXPECT_LT(RelativeDifference(SolveWith(cholesky, b), DenseSolve(s, b)), 1e-12);
    }
}

TEST(MOXZonSparseCholesky, NewPatternOfTheSameSizeIsAnalysedAgain) {
    // Same n, nnz and rowStart; only the columns differ.
    System first{3, {0, 1, 3, 5}, {1, 1, 2, 2, 3}, {4.0, 1.0, 4.0, 1.0, 4.0}};
    System second{3, {0, 1, 3, 5}, {1, 1, 2, 1, 3}, {4.0, 1.0, 4.0, 2.0, 4.0}};
    MOXZonSparseCholesky cholesky;
    ASSERT_EQ(first.Factorize(cholesky), 0);
    ASSERT_EQ(second.Factorize(cholesky), 0);
    const std::vector<double> b = {1.0, -2.0, 3.0};
    EXPECT_LT(RelativeDifference(SolveWith(cholesky, b), DenseSolve(second, b)), 1e-14);
    // And back to a pattern of another size on the same instance.
    System grid = RandomSpd(6 * 5 * 4, GridPattern(5), 3);
    const std::vector<double> c = RandomVector(grid.n, 4);
    ASSERT_EQ(grid.Factorize(cholesky), 0);
    EXPECT_LT(RelativeDifference(SolveWith(cholesky, c), DenseSolve(grid, c)), 1e-12);
}

bool SameBits(const std::vector<double>& x, const std::vector<double>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), sizeof(double) * x.size()) == 0;
}

TEST(MOXZonSparseCholesky, RepeatedCallsGiveTheSameBits) {
    System s = RandomSpd(6 * 40 * 30, GridPattern(40), 21);
    const std::vector<double> b = RandomVector(s.n, 22);
    MOXZonSparseCholesky cholesky, other;
    ASSERT_EQ(s.Factorize(cholesky), 0);
    const std::vector<double> x = SolveWith(cholesky, b);
    EXPECT_TRUE(SameBits(SolveWith(cholesky, b), x));
    ASSERT_EQ(s.Factorize(cholesky), 0);
    EXPECT_TRUE(SameBits(SolveWith(cholesky, b), x));
    ASSERT_EQ(s.Factorize(other), 0);
    EXPECT_TRUE(SameBits(SolveWith(other, b), x));
    EXPECT_EQ(other.GetFactorSize(), cholesky.GetFactorSize());
}

// A valid 3×3 system, full lower triangle.
System ValidSystem() {
    return {3, {0, 1, 3, 6}, {1, 1, 2, 1, 2, 3}, {4, 1, 4, 1, 1, 4}};
}

// The system with unknown i renumbered newOf[i], and its entries `drop` left out (an entry is
// named by its row and column in the original numbering, 0-based).
System Renumber(const System& s, const std::vector<int>& newOf,
                const std::vector<std::pair<int, int>>& drop = {}) {
    std::vector<std::vector<std::pair<int, double>>> rows(static_cast<size_t>(s.n));
    for (int i = 0; i < s.n; ++i)
        for (int k = s.rowStart[i]; k < s.rowStart[i + 1]; ++k) {
            const int j = s.column[static_cast<size_t>(k)] - 1;
            if (std::find(drop.begin(), drop.end(), std::make_pair(i, j)) != drop.end())
                continue;
            const int a = newOf[static_cast<size_t>(i)], b = newOf[static_cast<size_t>(j)];
            rows[static_cast<size_t>(std::max(a, b))].push_back(
                {std::min(a, b), s.value[static_cast<size_t>(k)]});
        }
    System r;
    r.n = s.n;
    r.rowStart.push_back(0);
    for (auto& row : rows) {
        std::sort(row.begin(), row.end());
        for (const auto& entry : row) {
            r.column.push_back(entry.first + 1);
            r.value.push_back(entry.second);
        }
        r.rowStart.push_back(static_cast<int>(r.column.size()));
    }
    return r;
}

std::vector<int> Identity(int n) {
    std::vector<int> newOf(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        newOf[static_cast<size_t>(i)] = i;
    return newOf;
}

// A random renumbering of the node blocks of 3, each block's unknowns kept in order.
std::vector<int> ShuffledBlocks(int n, unsigned seed) {
    std::vector<int> block(static_cast<size_t>(n / 3));
    for (size_t b = 0; b < block.size(); ++b)
        block[b] = static_cast<int>(b);
    std::shuffle(block.begin(), block.end(), std::mt19937(seed));
    std::vector<int> newOf(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        newOf[static_cast<size_t>(i)] = 3 * block[static_cast<size_t>(i / 3)] + i % 3;
    return newOf;
}

// Keys that follow the unknowns: key of the original unknown i is 1000 + 7·i.
std::vector<long long> FollowingKeys(const std::vector<int>& newOf) {
    std::vector<long long> keys(newOf.size());
    for (size_t i = 0; i < newOf.size(); ++i)
        keys[static_cast<size_t>(newOf[i])] = 1000 + 7 * static_cast<long long>(i);
    return keys;
}

int FactorizeWithKeys(MOXZonSparseCholesky& cholesky, System& s,
                      const std::vector<long long>& keys) {
    return cholesky.Factorize(s.n, s.nnz(), s.rowStart.data(), s.column.data(), s.value.data(),
                              keys.data());
}

std::vector<double> Permuted(const std::vector<double>& x, const std::vector<int>& newOf) {
    std::vector<double> y(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        y[static_cast<size_t>(newOf[i])] = x[i];
    return y;
}

TEST(MOXZonSparseCholesky, RenumberedGraphReusesTheAnalysisWithTheSameBits) {
    // Large enough for nested dissection.
    System s = RandomSpd(6 * 40 * 30, GridPattern(40), 61);
    const std::vector<double> b = RandomVector(s.n, 62);
    const std::vector<int> identity = Identity(s.n);
    std::vector<long long> keys = FollowingKeys(identity);
    MOXZonSparseCholesky cholesky;
    ASSERT_EQ(FactorizeWithKeys(cholesky, s, keys), 0);
    const std::vector<double> x = SolveWith(cholesky, b);
    const long long size = cholesky.GetFactorSize();
    for (unsigned seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        const std::vector<int> newOf = ShuffledBlocks(s.n, seed);
        System r = Renumber(s, newOf);
        ASSERT_EQ(FactorizeWithKeys(cholesky, r, FollowingKeys(newOf)), 0);
        EXPECT_EQ(cholesky.GetAnalysisCount(), 1);
        EXPECT_EQ(cholesky.GetFactorSize(), size);
        EXPECT_TRUE(SameBits(SolveWith(cholesky, Permuted(b, newOf)), Permuted(x, newOf)));
    }
    // Back to the first numbering, and the other Factorize with the unknowns' own numbers.
    ASSERT_EQ(FactorizeWithKeys(cholesky, s, keys), 0);
    EXPECT_TRUE(SameBits(SolveWith(cholesky, b), x));
    MOXZonSparseCholesky unkeyed;
    ASSERT_EQ(s.Factorize(unkeyed), 0);
    const std::vector<int> newOf = ShuffledBlocks(s.n, 3);
    System r = Renumber(s, newOf);
    // Keys 1000 + 7·i are not the numbers i that key the unkeyed call: analysed again.
    ASSERT_EQ(FactorizeWithKeys(unkeyed, r, FollowingKeys(newOf)), 0);
    EXPECT_EQ(unkeyed.GetAnalysisCount(), 2);
    ASSERT_EQ(s.Factorize(unkeyed), 0);
    EXPECT_EQ(unkeyed.GetAnalysisCount(), 3);
    std::vector<long long> numbers(static_cast<size_t>(s.n));
    for (int i = 0; i < s.n; ++i)
        numbers[static_cast<size_t>(newOf[static_cast<size_t>(i)])] = i;
    ASSERT_EQ(FactorizeWithKeys(unkeyed, r, numbers), 0);
    EXPECT_EQ(unkeyed.GetAnalysisCount(), 3);
    EXPECT_TRUE(SameBits(SolveWith(unkeyed, Permuted(b, newOf)), Permuted(x, newOf)));
}

TEST(MOXZonSparseCholesky, AnalysisIsKeptOnlyForTheSameGraph) {
    System s = RandomSpd(6 * 8 * 7, GridPattern(8), 71);
    const std::vector<double> b = RandomVector(s.n, 72);
    const std::vector<int> identity = Identity(s.n);
    const std::vector<int> newOf = ShuffledBlocks(s.n, 5);
    // Entries of the first two blocks' coupling: (6, 0) alone is a zero inside a block that
    // stays coupled; all nine entries of blocks 2 and 0 remove an edge of the graph.
    std::vector<std::pair<int, int>> blockEdge;
    for (int r = 6; r < 9; ++r)
        for (int c = 0; c < 3; ++c)
            blockEdge.push_back({r, c});
    std::vector<long long> swapped = FollowingKeys(newOf);
    std::swap(swapped[0], swapped[3]); // a match that moves the unknowns of a block apart
    std::vector<long long> swappedBlocks = FollowingKeys(newOf);
    for (int t = 0; t < 3; ++t) // a match of whole blocks that does not fit the graph
        std::swap(swappedBlocks[static_cast<size_t>(newOf[t])],
                  swappedBlocks[static_cast<size_t>(newOf[3 * 7 + t])]);
    std::vector<long long> otherKeys = FollowingKeys(newOf);
    otherKeys[5] = -1;
    const struct {
        const char* name;
        System system;
        std::vector<long long> keys;
        long long analyses;
    } cases[] = {
        {"a zero left out inside a block", Renumber(s, newOf, {{6, 0}}), FollowingKeys(newOf), 1},
        {"an edge less", Renumber(s, newOf, blockEdge), FollowingKeys(newOf), 2},
        {"keys that split a block", Renumber(s, newOf), swapped, 2},
        {"keys that swap two blocks", Renumber(s, newOf), swappedBlocks, 2},
        {"another key", Renumber(s, newOf), otherKeys, 2},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        MOXZonSparseCholesky cholesky;
        std::vector<long long> keys = FollowingKeys(identity);
        ASSERT_EQ(FactorizeWithKeys(cholesky, s, keys), 0);
        ASSERT_EQ(FactorizeWithKeys(cholesky, c.system, c.keys), 0);
        EXPECT_EQ(cholesky.GetAnalysisCount(), c.analyses);
        const std::vector<double> rhs = Permuted(b, newOf);
        EXPECT_LT(RelativeDifference(SolveWith(cholesky, rhs), DenseSolve(c.system, rhs)), 1e-12);
    }
}

// After edits that keep most of the graph the order is kept, the factor stays within 15 % of the
// operations of a fresh order, and the same calls give the same bits on another instance.
TEST(MOXZonSparseCholesky, EditedGraphKeepsTheOrder) {
    const int n = 6 * 40 * 30;
    System full = RandomSpd(n, GridPattern(40), 101);
    System smaller = RandomSpd(n - 6, GridPattern(40), 102); // the last vertex left out
    std::vector<std::pair<int, int>> blockEdge;
    for (int r = 6; r < 9; ++r)
        for (int c = 0; c < 3; ++c)
            blockEdge.push_back({r, c});
    const std::vector<int> newOf = ShuffledBlocks(n, 103);
    System edited = Renumber(full, newOf, blockEdge);
    const std::vector<long long> fullKeys = FollowingKeys(Identity(n));
    const std::vector<long long> smallerKeys = FollowingKeys(Identity(n - 6));
    const std::vector<long long> editedKeys = FollowingKeys(newOf);
    const struct {
        const char* name;
        System* system;
        const std::vector<long long>* keys;
    } steps[] = {{"full", &full, &fullKeys},
                 {"a vertex less", &smaller, &smallerKeys},
                 {"a vertex more", &full, &fullKeys},
                 {"an edge less, renumbered", &edited, &editedKeys}};
    MOXZonSparseCholesky cholesky, again;
    std::vector<std::vector<double>> solutions;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(FactorizeWithKeys(cholesky, *step.system, *step.keys), 0);
        const std::vector<double> b = RandomVector(step.system->n, 104);
        solutions.push_back(SolveWith(cholesky, b));
        EXPECT_LT(RelativeResidual(*step.system, solutions.back(), b), 1e-14);
        MOXZonSparseCholesky fresh;
        ASSERT_EQ(step.system->Factorize(fresh), 0);
        EXPECT_LE(cholesky.GetFactorFlops(), 1.15 * fresh.GetFactorFlops());
    }
    EXPECT_EQ(cholesky.GetAnalysisCount(), 4);
    EXPECT_EQ(cholesky.GetOrderingCount(), 1);
    for (size_t k = 0; k < 4; ++k) {
        ASSERT_EQ(FactorizeWithKeys(again, *steps[k].system, *steps[k].keys), 0);
        EXPECT_TRUE(
            SameBits(SolveWith(again, RandomVector(steps[k].system->n, 104)), solutions[k]));
    }
    // Mostly other keys: a fresh order.
    std::vector<long long> otherKeys = fullKeys;
    for (size_t i = 0; i < otherKeys.size() / 2 + 6; ++i)
        otherKeys[i] = -1 - static_cast<long long>(i);
    ASSERT_EQ(FactorizeWithKeys(cholesky, full, otherKeys), 0);
    EXPECT_EQ(cholesky.GetOrderingCount(), 2);
}

TEST(MOXZonSparseCholesky, RepeatedKeysGiveThree) {
    System s = ValidSystem();
    MOXZonSparseCholesky cholesky;
    ASSERT_EQ(s.Factorize(cholesky), 0);
    EXPECT_EQ(FactorizeWithKeys(cholesky, s, {4, 9, 4}), 3);
    std::vector<double> b = {1.0, 2.0, 3.0};
    double* x = b.data();
    EXPECT_NE(cholesky.Solve(3, x), 0);
    EXPECT_EQ(FactorizeWithKeys(cholesky, s, {4, 9, 5}), 0);
    EXPECT_EQ(cholesky.Solve(3, x), 0);
}

TEST(MOXZonSparseCholesky, MatricesThatAreNotPositiveDefiniteGiveOne) {
    for (MalformedSystem c : NotPositiveDefiniteSystems()) {
        SCOPED_TRACE(c.name);
        MOXZonSparseCholesky cholesky;
        EXPECT_EQ(c.Factorize(cholesky), 1);
        std::vector<double> b(static_cast<size_t>(c.n), 1.0);
        double* x = b.data();
        EXPECT_NE(cholesky.Solve(c.n, x), 0);
    }
}

TEST(MOXZonSparseCholesky, SpoiledEntriesOfALargeMatrixGiveOne) {
    // Entries spread over the rows, hence over supernodes of every size.
    const System grid = RandomSpd(6 * 40 * 30, GridPattern(40), 41);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int row : {0, 3571, grid.n - 1}) {
        for (double spoil : {nan, -1.0}) {
            SCOPED_TRACE(std::to_string(row) + (std::isnan(spoil) ? " NaN" : " negative"));
            System s = grid;
            if (std::isnan(spoil))
                s.value[static_cast<size_t>(s.rowStart[row])] = spoil; // first entry of the row
            else
                s.Diagonal(row) = spoil;
            MOXZonSparseCholesky cholesky;
            EXPECT_EQ(s.Factorize(cholesky), 1);
        }
    }
}

TEST(MOXZonSparseCholesky, SolveNeedsAMatchingFactorisation) {
    MOXZonSparseCholesky cholesky;
    std::vector<double> b = {1.0, 2.0, 3.0};
    double* x = b.data();
    EXPECT_NE(cholesky.Solve(3, x), 0);
    System valid{3, {0, 1, 3, 6}, {1, 1, 2, 1, 2, 3}, {4, 1, 4, 1, 1, 4}};
    ASSERT_EQ(valid.Factorize(cholesky), 0);
    EXPECT_NE(cholesky.Solve(2, x), 0);
    double* none = nullptr;
    EXPECT_NE(cholesky.Solve(3, none), 0);
    EXPECT_EQ(b, (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(cholesky.Solve(3, x), 0);
    System indefinite = valid;
    indefinite.value[2] = -4.0;
    ASSERT_EQ(indefinite.Factorize(cholesky), 1);
    EXPECT_NE(cholesky.Solve(3, x), 0);
    ASSERT_EQ(valid.Factorize(cholesky), 0);
    EXPECT_EQ(cholesky.Solve(3, x), 0);
}

TEST(MOXZonSparseCholesky, MalformedInputGivesThreeAndNoFactorisation) {
    for (MalformedSystem& system : MalformedSystems()) {
        SCOPED_TRACE(system.name);
        MOXZonSparseCholesky cholesky;
        // A previous success must not survive the failure.
        System valid = ValidSystem();
        ASSERT_EQ(valid.Factorize(cholesky), 0);
        EXPECT_EQ(system.Factorize(cholesky), 3);
        std::vector<double> b = {1.0, 2.0, 3.0};
        double* x = b.data();
        EXPECT_NE(cholesky.Solve(3, x), 0);
        // The instance still works.
        ASSERT_EQ(valid.Factorize(cholesky), 0);
        EXPECT_EQ(cholesky.Solve(3, x), 0);
    }
}

// Number of nothrow requests of a first factorisation.
long long CountRequests(System s) {
    FailingNothrowRequests::FailNth(std::numeric_limits<long>::max());
    MOXZonSparseCholesky cholesky;
    EXPECT_EQ(s.Factorize(cholesky), 0);
    const long long count = FailingNothrowRequests::Requests();
    FailingNothrowRequests::Disarm();
    return count;
}

// Makes the k-th nothrow request fail, for k = 1, 2, … (about `samples` of them, evenly
// spread), until a factorisation needs fewer requests: each failure must give 2 and leave no
// factorisation.
void ExpectEveryAllocationFailureGivesTwo(const System& system, long long samples) {
    const std::vector<double> b = RandomVector(system.n, 7);
    System s = system;
    const long long requests = CountRequests(s);
    ASSERT_GT(requests, 0);
    const long long stride = std::max(1LL, requests / samples);
    for (long long k = 1;; k += stride) {
        SCOPED_TRACE(k);
        MOXZonSparseCholesky cholesky;
        FailingNothrowRequests::FailNth(k);
        const int result = s.Factorize(cholesky);
        const bool failed = FailingNothrowRequests::Failures() > 0;
        FailingNothrowRequests::Disarm();
        if (!failed) {
            ASSERT_EQ(result, 0);
            EXPECT_LT(RelativeResidual(s, SolveWith(cholesky, b), b), 1e-14);
            break;
        }
        EXPECT_EQ(result, 2);
        std::vector<double> x = b;
        double* data = x.data();
        EXPECT_NE(cholesky.Solve(s.n, data), 0);
        ASSERT_EQ(s.Factorize(cholesky), 0); // the instance recovers
        EXPECT_LT(RelativeResidual(s, SolveWith(cholesky, b), b), 1e-14);
        ASSERT_LT(k, 100000);
    }
}

TEST(MOXZonSparseCholesky, LackOfMemoryGivesTwo) {
    // Grids ordered by minimum degree (every request made to fail) and by nested dissection.
    const struct {
        const char* name;
        int nx, ny;
        long long samples;
    } cases[] = {{"minimum degree", 6, 5, 1000}, {"nested dissection", 40, 30, 15}};
    unsigned seed = 51;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectEveryAllocationFailureGivesTwo(RandomSpd(6 * c.nx * c.ny, GridPattern(c.nx), seed++),
                                             c.samples);
    }
}

TEST(MOXZonSparseCholesky, LackOfMemoryWhileTakingOverAnAnalysisGivesTwo) {
    System s = RandomSpd(6 * 8 * 7, GridPattern(8), 81);
    const std::vector<int> newOf = ShuffledBlocks(s.n, 82);
    System r = Renumber(s, newOf);
    const std::vector<double> b = RandomVector(s.n, 83);
    const std::vector<int> identity = Identity(s.n);
    const int points = FailingNothrowRequests::ForEachFailurePoint([&](long n) {
        SCOPED_TRACE(n);
        FailingNothrowRequests::Disarm();
        MOXZonSparseCholesky cholesky;
        ASSERT_EQ(FactorizeWithKeys(cholesky, s, FollowingKeys(identity)), 0);
        FailingNothrowRequests::FailNth(n);
        const int result = FactorizeWithKeys(cholesky, r, FollowingKeys(newOf));
        if (FailingNothrowRequests::Failures() == 0) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(cholesky.GetAnalysisCount(), 1);
            return;
        }
        EXPECT_EQ(result, 2);
        std::vector<double> x = b;
        double* data = x.data();
        EXPECT_NE(cholesky.Solve(r.n, data), 0);
    });
    EXPECT_GT(points, 0);
}

// The sums of a factorisation or a solve are taken in the same order whatever the number of
// threads: a grid ordered by nested dissection (tasks below, large fronts above) and a dense
// matrix (a single front), with the default count and with each instance's own.
TEST(MOXZonSparseCholesky, EveryThreadCountGivesTheSameBits) {
    const struct {
        const char* name;
        System system;
    } cases[] = {
        {"grid", RandomSpd(6 * 40 * 30, GridPattern(40), 91)},
        {"dense", GramSpd(600, 3, 92)},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> b = RandomVector(c.system.n, 93);
        MOXZonSparseCholesky alone;
        ASSERT_EQ(c.system.Factorize(alone), 0);
        // Large enough to be shared (smaller systems run alone).
        ASSERT_GE(alone.GetFactorFlops(), 5e7);
        const std::vector<double> x = SolveWith(alone, b);
        MOXZonSparseCholesky shared;
        for (int threads : {2, 3, 8, 1}) {
            SCOPED_TRACE(threads);
            shared.SetThreadCount(threads);
            EXPECT_EQ(shared.GetThreadCount(), threads);
            ASSERT_EQ(c.system.Factorize(shared), 0);
            EXPECT_TRUE(SameBits(SolveWith(shared, b), x));
        }
        // The diagonal shifted on the kept analysis, and a count from the process-wide default.
        System shifted = c.system;
        shifted.ShiftDiagonal(0.5);
        ASSERT_EQ(shifted.Factorize(alone), 0);
        MOXZonSparseCholesky::SetDefaultThreadCount(3);
        MOXZonSparseCholesky byDefault;
        EXPECT_EQ(byDefault.GetThreadCount(), 3);
        ASSERT_EQ(c.system.Factorize(byDefault), 0);
        ASSERT_EQ(shifted.Factorize(byDefault), 0);
        MOXZonSparseCholesky::SetDefaultThreadCount(1);
        EXPECT_TRUE(SameBits(SolveWith(byDefault, b), SolveWith(alone, b)));
    }
}

TEST(MOXZonSparseCholesky, SharedFactorisationReportsAPivotThatIsNotPositive) {
    const System grid = RandomSpd(6 * 40 * 30, GridPattern(40), 95);
    const std::vector<double> b = RandomVector(grid.n, 96);
    // Rows spread over the tasks and the supernodes above them.
    for (int row : {0, 3571, grid.n - 1}) {
        SCOPED_TRACE(row);
        System s = grid;
        s.Diagonal(row) = -1.0;
        MOXZonSparseCholesky cholesky;
        cholesky.SetThreadCount(4);
        EXPECT_EQ(s.Factorize(cholesky), 1);
        std::vector<double> x = b;
        double* data = x.data();
        EXPECT_NE(cholesky.Solve(s.n, data), 0);
        System valid = grid;
        ASSERT_EQ(valid.Factorize(cholesky), 0);
        EXPECT_LT(RelativeResidual(valid, SolveWith(cholesky, b), b), 1e-14);
    }
}

} // namespace
