#include "MOXZonSparseCholesky.h"

#include "MOXZonSkyLine.h"

#include "FactoriserSolve.h"
#include "FailingNothrowRequests.h"
#include "SpdSystems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

struct NodeSizeCase {
    const char* name;
    int n;
    Coupling coupled;
    int nodeSize; // of the graph the order is computed on
};

TEST(MOXZonSparseCholesky, OrdersOnNodeBlocksWhenThePatternHasThem) {
    const std::vector<NodeSizeCase> cases = {
        {"diagonal", 10, [](int, int) { return false; }, 1},
        {"banded", 61, [](int i, int j) { return i - j <= 5; }, 1},
        {"node blocks", 90, [](int i, int j) { return i / 3 - j / 3 <= 2; }, 3},
        {"sparse inside the node blocks", 90, [](int i, int j) { return i - j == 3; }, 1},
        {"full", 130, [](int, int) { return true; }, 1},
        {"surface grid", 6 * 12 * 9, GridCoupling(12), 3},
    };
    unsigned seed = 1;
    for (const NodeSizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        SpdSystem s = RandomSpdSystem(c.n, c.coupled, seed++);
        const std::vector<double> b = RandomVector(c.n, seed++);
        MOXZonSparseCholesky cholesky;
        ASSERT_EQ(s.Factorize(cholesky), 0);
        EXPECT_EQ(cholesky.GetNodeSize(), c.nodeSize);
        EXPECT_GE(cholesky.GetFactorSize(), s.nnz());
        EXPECT_LT(RelativeResidual(s, SolveWith(cholesky, b), b), 1e-14);
    }
}

struct SkylineCase {
    const char* name;
    int n;
    Coupling coupled;
};

TEST(MOXZonSparseCholesky, AgreesWithTheSkyline) {
    // The large grid is ordered by nested dissection (over 2000 node blocks).
    const std::vector<SkylineCase> cases = {
        {"surface grid", 6 * 20 * 15, GridCoupling(20)},
        {"large surface grid", 6 * 40 * 30, GridCoupling(40)},
        {"scalar band", 2000, [](int i, int j) { return i - j <= 7 && (i + j) % 3 != 0; }},
    };
    unsigned seed = 30;
    for (const SkylineCase& c : cases) {
        SCOPED_TRACE(c.name);
        SpdSystem s = RandomSpdSystem(c.n, c.coupled, seed++);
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

bool SameBits(const std::vector<double>& x, const std::vector<double>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), sizeof(double) * x.size()) == 0;
}

TEST(MOXZonSparseCholesky, RepeatedCallsGiveTheSameBits) {
    SpdSystem s = RandomSpdSystem(6 * 40 * 30, GridCoupling(40), 21);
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

TEST(MOXZonSparseCholesky, SpoiledEntriesOfALargeMatrixGiveOne) {
    // Entries spread over the rows, hence over supernodes of every size.
    const SpdSystem grid = RandomSpdSystem(6 * 40 * 30, GridCoupling(40), 41);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int row : {0, 3571, grid.n - 1}) {
        for (double spoil : {nan, -1.0}) {
            SCOPED_TRACE(std::to_string(row) + (std::isnan(spoil) ? " NaN" : " negative"));
            SpdSystem s = grid;
            if (std::isnan(spoil))
                s.value[static_cast<size_t>(s.rowStart[row])] = spoil; // first entry of the row
            else
                s.Diagonal(row) = spoil;
            MOXZonSparseCholesky cholesky;
            EXPECT_EQ(s.Factorize(cholesky), 1);
        }
    }
}

// Number of nothrow requests of a first factorisation.
long long CountRequests(SpdSystem s) {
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
void ExpectEveryAllocationFailureGivesTwo(const SpdSystem& system, long long samples) {
    const std::vector<double> b = RandomVector(system.n, 7);
    SpdSystem s = system;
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
        // std::stable_sort asks for a temporary buffer and sorts without it when refused: a
        // request it does without must leave a sound factorisation.
        if (result == 0) {
            EXPECT_LT(RelativeResidual(s, SolveWith(cholesky, b), b), 1e-14);
            continue;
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
        ExpectEveryAllocationFailureGivesTwo(
            RandomSpdSystem(6 * c.nx * c.ny, GridCoupling(c.nx), seed++), c.samples);
    }
}

// The system with unknown i renumbered newOf[i], and its entries `drop` left out (an entry is
// named by its row and column in the original numbering, 0-based).
SpdSystem Renumber(const SpdSystem& s, const std::vector<int>& newOf,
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
    SpdSystem r;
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

int FactorizeWithKeys(MOXZonSparseCholesky& cholesky, SpdSystem& s,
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
    SpdSystem s = RandomSpdSystem(6 * 40 * 30, GridCoupling(40), 61);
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
        SpdSystem r = Renumber(s, newOf);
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
    SpdSystem r = Renumber(s, newOf);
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

TEST(MOXZonSparseCholesky, LentFactorMemoryIsRefilledByTheNextFactorisation) {
    SpdSystem s = RandomSpdSystem(6 * 40 * 30, GridCoupling(40), 71);
    const std::vector<double> b = RandomVector(s.n, 72);
    MOXZonSparseCholesky cholesky;
    EXPECT_EQ(cholesky.LendFactorMemory(1), nullptr);
    ASSERT_EQ(FactorizeWithKeys(cholesky, s, FollowingKeys(Identity(s.n))), 0);
    const std::vector<double> x = SolveWith(cholesky, b);
    const long long size = cholesky.GetFactorSize();
    EXPECT_EQ(cholesky.LendFactorMemory(size + 4096), nullptr);
    // The borrower writes over all of it; the factorisation is gone.
    double* lent = cholesky.LendFactorMemory(size);
    ASSERT_NE(lent, nullptr);
    std::fill(lent, lent + size, std::numeric_limits<double>::quiet_NaN());
    std::vector<double> y = b;
    double* data = y.data();
    EXPECT_EQ(cholesky.Solve(s.n, data), 1);
    // The same call, then a renumbered one whose entries are placed again.
    ASSERT_EQ(FactorizeWithKeys(cholesky, s, FollowingKeys(Identity(s.n))), 0);
    EXPECT_TRUE(SameBits(SolveWith(cholesky, b), x));
    lent = cholesky.LendFactorMemory(size);
    ASSERT_NE(lent, nullptr);
    std::fill(lent, lent + size, std::numeric_limits<double>::quiet_NaN());
    const std::vector<int> newOf = ShuffledBlocks(s.n, 4);
    SpdSystem r = Renumber(s, newOf);
    ASSERT_EQ(FactorizeWithKeys(cholesky, r, FollowingKeys(newOf)), 0);
    EXPECT_EQ(cholesky.GetAnalysisCount(), 1);
    EXPECT_TRUE(SameBits(SolveWith(cholesky, Permuted(b, newOf)), Permuted(x, newOf)));
}

TEST(MOXZonSparseCholesky, AnalysisIsKeptOnlyForTheSameGraph) {
    SpdSystem s = RandomSpdSystem(6 * 8 * 7, GridCoupling(8), 71);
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
        SpdSystem system;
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
        EXPECT_LT(RelativeDifference(SolveWith(cholesky, rhs), DenseCholeskySolve(c.system, rhs)),
                  1e-12);
    }
}

// After edits that keep most of the graph the order is kept, the factor stays within 15 % of the
// operations of a fresh order, and the same calls give the same bits on another instance.
TEST(MOXZonSparseCholesky, EditedGraphKeepsTheOrder) {
    const int n = 6 * 40 * 30;
    SpdSystem full = RandomSpdSystem(n, GridCoupling(40), 101);
    SpdSystem smaller = RandomSpdSystem(n - 6, GridCoupling(40), 102); // the last vertex left out
    std::vector<std::pair<int, int>> blockEdge;
    for (int r = 6; r < 9; ++r)
        for (int c = 0; c < 3; ++c)
            blockEdge.push_back({r, c});
    const std::vector<int> newOf = ShuffledBlocks(n, 103);
    SpdSystem edited = Renumber(full, newOf, blockEdge);
    const std::vector<long long> fullKeys = FollowingKeys(Identity(n));
    const std::vector<long long> smallerKeys = FollowingKeys(Identity(n - 6));
    const std::vector<long long> editedKeys = FollowingKeys(newOf);
    const struct {
        const char* name;
        SpdSystem* system;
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
    SpdSystem s = ValidSpdSystem();
    MOXZonSparseCholesky cholesky;
    ASSERT_EQ(s.Factorize(cholesky), 0);
    EXPECT_EQ(FactorizeWithKeys(cholesky, s, {4, 9, 4}), 3);
    std::vector<double> b = {1.0, 2.0, 3.0};
    double* x = b.data();
    EXPECT_NE(cholesky.Solve(3, x), 0);
    EXPECT_EQ(FactorizeWithKeys(cholesky, s, {4, 9, 5}), 0);
    EXPECT_EQ(cholesky.Solve(3, x), 0);
}

TEST(MOXZonSparseCholesky, LackOfMemoryWhileTakingOverAnAnalysisGivesTwo) {
    SpdSystem s = RandomSpdSystem(6 * 8 * 7, GridCoupling(8), 81);
    const std::vector<int> newOf = ShuffledBlocks(s.n, 82);
    SpdSystem r = Renumber(s, newOf);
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

// Unknowns [0, half) and [half, 2·half) banded, each row of the rest coupled to every unknown.
Coupling SeparatedHalves(int half) {
    return [half](int i, int j) {
        if (i >= 2 * half)
            return true;
        return i / half == j / half && i - j <= 3;
    };
}

// A grid and, apart from it, a band: the band's tree is a task of its own, with no parent.
Coupling GridBesideABand(int gridUnknowns, int nx) {
    const Coupling grid = GridCoupling(nx);
    return [=](int i, int j) {
        if (i < gridUnknowns)
            return grid(i, j);
        return j >= gridUnknowns && i - j <= 3;
    };
}

// The sums of a factorisation or a solve are taken in the same order whatever the number of
// threads: a grid ordered by nested dissection (tasks below, large fronts above, some of them
// large enough for the threads to split their panels in the solves), the grid beside a band, a
// dense matrix (a single front), and two banded halves below a dense separator, with the
// default count and with each instance's own, also when the count changes between the
// factorisation and the solve.
TEST(MOXZonSparseCholesky, EveryThreadCountGivesTheSameBits) {
    const struct {
        const char* name;
        SpdSystem system;
    } cases[] = {
        {"grid", RandomSpdSystem(6 * 40 * 30, GridCoupling(40), 91)},
        {"grid beside a band",
         RandomSpdSystem(6 * 40 * 30 + 300, GridBesideABand(6 * 40 * 30, 40), 97)},
        {"dense", GramSpdSystem(600, 3, 92)},
        // Two banded halves below a dense separator of 700 unknowns: update matrices large
        // enough for their extend-adds to be shared.
        {"separated halves", RandomSpdSystem(1300, SeparatedHalves(300), 94)},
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
        shared.SetThreadCount(3);
        ASSERT_EQ(c.system.Factorize(shared), 0);
        shared.SetThreadCount(8);
        EXPECT_TRUE(SameBits(SolveWith(shared, b), x));
        // The diagonal shifted on the kept analysis, and a count from the process-wide default.
        SpdSystem shifted = c.system;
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
    const SpdSystem grid = RandomSpdSystem(6 * 40 * 30, GridCoupling(40), 95);
    const std::vector<double> b = RandomVector(grid.n, 96);
    // Rows spread over the tasks and the supernodes above them.
    for (int row : {0, 3571, grid.n - 1}) {
        SCOPED_TRACE(row);
        SpdSystem s = grid;
        s.Diagonal(row) = -1.0;
        MOXZonSparseCholesky cholesky;
        cholesky.SetThreadCount(4);
        EXPECT_EQ(s.Factorize(cholesky), 1);
        std::vector<double> x = b;
        double* data = x.data();
        EXPECT_NE(cholesky.Solve(s.n, data), 0);
        SpdSystem valid = grid;
        ASSERT_EQ(valid.Factorize(cholesky), 0);
        EXPECT_LT(RelativeResidual(valid, SolveWith(cholesky, b), b), 1e-14);
    }
}

} // namespace
