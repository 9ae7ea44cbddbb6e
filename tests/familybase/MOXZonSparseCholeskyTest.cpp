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

} // namespace
