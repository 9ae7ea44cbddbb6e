/*
 * Checks the skyline Cholesky against a dense reference, above all its renumbering of the
 * unknowns, which shows from outside in the envelope size. Matrices are permuted in full storage,
 * and Compress turns them into the 1-based lower triangle that the factoriser takes. A solve
 * answers from the latest successful Factorize on its instance, so a changed reordering setting
 * counts from the next Factorize on. One test changes the process-wide default and has to leave it
 * at 1, because others rely on new instances that renumber.
 */
#include "MOXZonSkyLine.h"

#include "SpdSystems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

// Allocation failures must come back as null pointers here, not as sanitizer reports.
#if defined(__SANITIZE_ADDRESS__)
#define SKYLINE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces the sanitizer through __has_feature, GCC through the macro tested first. The
// check is nested because a preprocessor without __has_feature could not parse it on the same line
// as the `defined` test.
#define SKYLINE_TEST_ASAN 1
#endif
#endif
#ifdef SKYLINE_TEST_ASAN
// Visible to the sanitizer runtime although the build hides symbols by default.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    // The sanitizer runtime asks for these options at start-up. Without this one it would abort on
    // the oversized request of HugeEnvelopeReportsMemoryLacking before the factoriser could answer
    // 2.
    return "allocator_may_return_null=1";
}
#endif

namespace {

// Symmetric matrix, full storage, row-major.
struct Dense {
    int n = 0;
    std::vector<double> a;
    // The cast comes before the product, so n² is computed in size_t and not in int.
    explicit Dense(int size) : n(size), a(static_cast<size_t>(size) * size, 0.0) {}
    // Writes one entry only: whoever sets (i, j) off the diagonal must set (j, i) too, or the
    // matrix is no longer symmetric.
    double& operator()(int i, int j) { return a[static_cast<size_t>(i) * n + j]; }
    double operator()(int i, int j) const { return a[static_cast<size_t>(i) * n + j]; }
};

// Keeps the nonzeros of the lower triangle and every diagonal entry.
SpdSystem Compress(const Dense& m) {
    SpdSystem lower;
    lower.n = m.n;
    lower.rowStart.push_back(0);
    for (int i = 0; i < m.n; ++i) {
        for (int j = 0; j <= i; ++j) {
            // Columns are 1-based, row starts are 0-based offsets. The matrix with rows (4, 1) and
            // (1, 3) gives rowStart {0, 1, 3}, column {1, 1, 2} and value {4, 1, 3}. As j rises to
            // i, the diagonal is the last entry of its row, which the tests that spoil an entry
            // count on.
            if (m(i, j) != 0.0 || j == i) {
                lower.column.push_back(j + 1);
                lower.value.push_back(m(i, j));
            }
        }
        lower.rowStart.push_back(static_cast<int>(lower.column.size()));
    }
    return lower;
}

using Pattern = std::function<bool(int i, int j)>; // coupling of rows i > j

// The inverse of Compress: each stored entry is mirrored across the diagonal, and places without
// an entry keep the zero that Dense starts with.
Dense ToDense(const SpdSystem& s) {
    Dense m(s.n);
    for (int i = 0; i < s.n; ++i)
        for (int k = s.rowStart[i]; k < s.rowStart[i + 1]; ++k) {
            const int j = s.column[static_cast<size_t>(k)] - 1;
            m(i, j) = m(j, i) = s.value[static_cast<size_t>(k)];
        }
    return m;
}

Dense RandomSpd(int n, const Pattern& pattern, unsigned seed) {
    return ToDense(RandomSpdSystem(n, pattern, seed));
}

// The matrix with its unknowns renumbered: result(i, j) = m(order[i], order[j]).
Dense Renumber(const Dense& m, const std::vector<int>& order) {
    // `order` must be a permutation of 0 to n - 1. With {2, 0, 1}, the new unknown 0 is the old 2,
    // and result(0, 1) is m(2, 0). Rows and columns move together, so symmetry and definiteness
    // are kept.
    Dense result(m.n);
    for (int i = 0; i < m.n; ++i)
        for (int j = 0; j < m.n; ++j)
            result(i, j) = m(order[i], order[j]);
    return result;
}

// A random order of the unknowns that keeps blocks of `blockSize` together.
std::vector<int> ScrambledOrder(int n, int blockSize, unsigned seed) {
    // n must be a multiple of blockSize: the order gets blockSize · (n / blockSize) entries, and
    // Renumber reads n of them.
    std::vector<int> blocks(static_cast<size_t>(n / blockSize));
    for (size_t b = 0; b < blocks.size(); ++b)
        blocks[b] = static_cast<int>(b);
    std::shuffle(blocks.begin(), blocks.end(), std::mt19937(seed));
    // Blocks {1, 0} of size 3 give the order 3, 4, 5, 0, 1, 2.
    std::vector<int> order;
    for (int b : blocks)
        for (int c = 0; c < blockSize; ++c)
            order.push_back(blockSize * b + c);
    return order;
}

// Random SPD matrix coupling node blocks at most `reach` apart, its blocks then scrambled:
// large enough for the renumbering to be worth its analysis.
Dense ScrambledBlockBand(int n, int reach, unsigned seed) {
    return Renumber(RandomSpd(
                        n, [reach](int i, int j) { return i / 3 - j / 3 <= reach; }, seed),
                    ScrambledOrder(n, 3, seed + 1));
}

// Solves with the skyline factor; the array passed in is the one that holds the result.
std::vector<double> SkylineSolve(MOXZonSkyLine& skyline, std::vector<double> b) {
    // b is a copy, so the caller's right-hand side survives and can go to the reference solver
    // afterwards.
    double* x = b.data();
    EXPECT_EQ(skyline.Solve(static_cast<int>(b.size()), x), 0);
    EXPECT_EQ(x, b.data());
    return b;
}

std::vector<double> DenseSolve(const Dense& m, const std::vector<double>& b) {
    return DenseCholeskySolve(Compress(m), b);
}

double RelativeResidual(const Dense& m, const std::vector<double>& x,
                        const std::vector<double>& b) {
    // Compress yields an SpdSystem, so this reaches the overload for that type and does not call
    // itself.
    return RelativeResidual(Compress(m), x, b);
}

struct SpdCase {
    const char* name;
    int n;
    Pattern pattern;
};

const std::vector<SpdCase>& SpdCases() {
    static const std::vector<SpdCase> cases = {
        {"single", 1, [](int, int) { return false; }},
        {"diagonal", 9, [](int, int) { return false; }},
        {"tridiagonal", 50, [](int i, int j) { return i - j == 1; }},
        {"banded", 61, [](int i, int j) { return i - j <= 5; }},
        {"node blocks", 90, [](int i, int j) { return i / 3 - j / 3 <= 2; }},
        {"arrowhead last row", 40, [](int i, int) { return i == 39; }},
        {"arrowhead first column", 120, [](int, int j) { return j == 0; }},
        {"random sparse", 150, [](int i, int j) { return (i * 7919 + j * 104729) % 23 == 0; }},
        {"full", 33, [](int, int) { return true; }},
    };
    return cases;
}

TEST(MOXZonSkyLine, RenumberedAndPlainFactorsGiveTheSameSolutions) {
    unsigned seed = 1;
    for (const SpdCase& c : SpdCases()) {
        SCOPED_TRACE(c.name);
        const Dense m = RandomSpd(c.n, c.pattern, seed++);
        const std::vector<double> b = RandomVector(c.n, seed++);
        std::vector<double> solutions[2];
        long long envelopes[2] = {};
        for (int reordering : {0, 1}) {
            SCOPED_TRACE(reordering ? "reordered" : "as given");
            SpdSystem lower = Compress(m);
            const SpdSystem original = lower;
            // A new instance for each setting: no analysis made under the other one can be carried
            // over.
            MOXZonSkyLine skyline;
            skyline.SetReordering(reordering);
            ASSERT_EQ(lower.Factorize(skyline), 0);
            EXPECT_EQ(lower.rowStart, original.rowStart);
            EXPECT_EQ(lower.column, original.column);
            EXPECT_EQ(lower.value, original.value);
            solutions[reordering] = SkylineSolve(skyline, b);
            envelopes[reordering] = skyline.GetEnvelopeSize();
            EXPECT_LT(RelativeResidual(m, solutions[reordering], b), 1e-14);
            EXPECT_LT(RelativeDifference(solutions[reordering], DenseSolve(m, b)), 1e-12);
        }
        EXPECT_LT(RelativeDifference(solutions[1], solutions[0]), 1e-12);
        // Equality is allowed, since a renumbering may gain nothing or not be tried: a diagonal
        // matrix of 9 unknowns stores 9 entries in whatever order.
        EXPECT_LE(envelopes[1], envelopes[0]);
    }
}

TEST(MOXZonSkyLine, EnvelopeSizeCountsTheStoredEntries) {
    // Two chained nodes of three unknowns: rows 3 to 5 reach back three columns.
    SpdSystem lower{
        6, {0, 1, 2, 3, 5, 7, 9}, {1, 2, 3, 1, 4, 2, 5, 3, 6}, {2, 2, 2, -1, 1, -1, 1, -1, 1}};
    MOXZonSkyLine skyline;
    EXPECT_EQ(skyline.GetEnvelopeSize(), 0);
    ASSERT_EQ(lower.Factorize(skyline), 0);
    // Rows 0 to 2 store their diagonal alone, rows 3 to 5 the four entries from column i - 3 to i:
    // 15 in all. Pairing the chained unknowns would need just 9, so the count also shows that so
    // small a system keeps its given order.
    EXPECT_EQ(skyline.GetEnvelopeSize(), 3 + 3 * 4);
}

// `band` describes the matrix before its blocks are scrambled, and n has to be a multiple of
// blockSize for ScrambledOrder.
struct ScrambledCase {
    const char* name;
    int n;
    int blockSize;
    Pattern band;
};

TEST(MOXZonSkyLine, ReorderingShrinksTheEnvelopeOfAScrambledBand) {
    const std::vector<ScrambledCase> cases = {
        {"node blocks", 600, 3, [](int i, int j) { return i / 3 - j / 3 <= 2; }},
        {"scalar band", 601, 1, [](int i, int j) { return i - j <= 4; }},
        // Even and odd blocks below 150 form two chains; the blocks above stand alone.
        {"two components and isolated blocks", 600, 3,
         [](int i, int j) {
             // Block 10 couples to blocks 10, 8 and 6. As j < i, testing the block of i is enough.
             // From unknown 450 on the answer is no even inside a block, so those rows hold their
             // diagonal alone.
             return i / 3 < 150 && (i / 3 - j / 3) % 2 == 0 && i / 3 - j / 3 <= 4;
         }},
    };
    unsigned seed = 40;
    for (const ScrambledCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Dense band = RandomSpd(c.n, c.band, seed++);
        const Dense m = Renumber(band, ScrambledOrder(c.n, c.blockSize, seed++));
        const std::vector<double> b = RandomVector(c.n, seed++);
        SpdSystem lower = Compress(m);
        SpdSystem unscrambled = Compress(band);
        MOXZonSkyLine plain, reordered;
        plain.SetReordering(0);
        ASSERT_EQ(unscrambled.Factorize(plain), 0);
        // Read now, because the next Factorize on `plain` replaces the envelope with that of the
        // scrambled matrix.
        const long long bandEnvelope = plain.GetEnvelopeSize();
        ASSERT_EQ(lower.Factorize(plain), 0);
        ASSERT_EQ(lower.Factorize(reordered), 0);
        // In the first case the unscrambled band stores 6 + 15 + 198·24 = 4773 entries and the
        // full lower triangle 180300. Scrambling has to cost more than 20 times the renumbered
        // envelope, which in turn must stay below twice the band.
        EXPECT_GT(plain.GetEnvelopeSize(), 20 * reordered.GetEnvelopeSize());
        EXPECT_LT(reordered.GetEnvelopeSize(), 2 * bandEnvelope);
        const std::vector<double> reference = DenseSolve(m, b);
        EXPECT_LT(RelativeDifference(SkylineSolve(plain, b), reference), 1e-12);
        EXPECT_LT(RelativeDifference(SkylineSolve(reordered, b), reference), 1e-12);
    }
}

TEST(MOXZonSkyLine, ReorderingCanBeTurnedOffBetweenCalls) {
    const Dense m = ScrambledBlockBand(240, 1, 7);
    const std::vector<double> b = RandomVector(240, 9);
    SpdSystem lower = Compress(m);
    MOXZonSkyLine skyline;
    ASSERT_EQ(lower.Factorize(skyline), 0);
    const long long reordered = skyline.GetEnvelopeSize();
    skyline.SetReordering(0);
    // The setting is already off, but the factor still is the renumbered one: Solve must go by the
    // order the factor was made with.
    const std::vector<double> before = SkylineSolve(skyline, b);
    ASSERT_EQ(lower.Factorize(skyline), 0);
    EXPECT_GT(skyline.GetEnvelopeSize(), reordered);
    EXPECT_LT(RelativeDifference(SkylineSolve(skyline, b), before), 1e-12);
}

TEST(MOXZonSkyLine, SmallSystemsAreFactorisedAsGiven) {
    // A factorisation this cheap would not repay the analysis of a renumbering.
    const Dense m = ScrambledBlockBand(45, 1, 17);
    const std::vector<double> b = RandomVector(45, 18);
    SpdSystem lower = Compress(m);
    MOXZonSkyLine plain, reordered;
    plain.SetReordering(0);
    ASSERT_EQ(lower.Factorize(plain), 0);
    ASSERT_EQ(lower.Factorize(reordered), 0);
    EXPECT_EQ(reordered.GetEnvelopeSize(), plain.GetEnvelopeSize());
    EXPECT_LT(RelativeDifference(SkylineSolve(reordered, b), DenseSolve(m, b)), 1e-12);
}

TEST(MOXZonSkyLine, NewInstancesStartFromTheProcessWideDefault) {
    const Dense m = ScrambledBlockBand(240, 1, 31);
    // Compresses the matrix afresh on each call, so the instances share no arrays and differ in
    // their setting alone.
    const auto envelopeOf = [&m](MOXZonSkyLine& skyline) {
        SpdSystem lower = Compress(m);
        EXPECT_EQ(lower.Factorize(skyline), 0);
        return skyline.GetEnvelopeSize();
    };
    // Guards the start: a default left at 0 by another test in the process would make the
    // comparisons below meaningless.
    ASSERT_EQ(MOXZonSkyLine::GetDefaultReordering(), 1);
    MOXZonSkyLine before;
    const long long reordered = envelopeOf(before);
    MOXZonSkyLine::SetDefaultReordering(0);
    EXPECT_EQ(MOXZonSkyLine::GetDefaultReordering(), 0);
    MOXZonSkyLine off, overridden;
    overridden.SetReordering(1);
    const long long plain = envelopeOf(off);
    EXPECT_GT(plain, reordered);
    EXPECT_EQ(envelopeOf(overridden), reordered);
    EXPECT_EQ(envelopeOf(before), reordered); // existing instances keep their setting
    // A nonzero value other than 1 reads back as 1. This call also restores the default for the
    // tests that run after this one.
    MOXZonSkyLine::SetDefaultReordering(7);
    EXPECT_EQ(MOXZonSkyLine::GetDefaultReordering(), 1);
    MOXZonSkyLine on;
    EXPECT_EQ(envelopeOf(on), reordered);
}

TEST(MOXZonSkyLine, RepeatedFactorizeAfterDiagonalChangeGivesTheNewSolution) {
    Dense m = ScrambledBlockBand(240, 1, 11);
    SpdSystem lower = Compress(m);
    const std::vector<double> b = RandomVector(240, 12);
    MOXZonSkyLine skyline, plain;
    plain.SetReordering(0);
    ASSERT_EQ(lower.Factorize(plain), 0);
    for (double shift : {0.0, 3.0, 1e3, -1e3}) {
        SCOPED_TRACE(shift);
        // The shifts add up to 0, 3, 1003 and 3, never below the starting diagonal, so each step
        // stays positive definite. The dense copy takes the same shifts to remain a valid
        // reference.
        lower.ShiftDiagonal(shift);
        for (int i = 0; i < m.n; ++i)
            m(i, i) += shift;
        ASSERT_EQ(lower.Factorize(skyline), 0);
        EXPECT_LT(skyline.GetEnvelopeSize(), plain.GetEnvelopeSize()); // renumbered
        EXPECT_LT(RelativeDifference(SkylineSolve(skyline, b), DenseSolve(m, b)), 1e-12);
    }
}

TEST(MOXZonSkyLine, ReorderedIndefiniteOrNaNMatricesGiveOne) {
    const Dense band = RandomSpd(
        300, [](int i, int j) { return i / 3 - j / 3 <= 2; }, 21);
    const Dense m = Renumber(band, ScrambledOrder(300, 3, 22));
    // Row starts are offsets, so rowStart[150] - 1 is the last entry of row 149, its diagonal, and
    // rowStart[200] the first entry of row 200. The NaN case matters because every comparison with
    // NaN is false: a pivot test written as `pivot <= 0` would let it pass.
    const std::vector<std::pair<const char*, std::function<void(SpdSystem&)>>> spoils = {
        {"negative diagonal",
         [](SpdSystem& s) { s.value[static_cast<size_t>(s.rowStart[150] - 1)] = -1.0; }},
        {"NaN entry",
         [](SpdSystem& s) { s.value[static_cast<size_t>(s.rowStart[200])] = std::nan(""); }},
    };
    for (const auto& spoil : spoils) {
        SCOPED_TRACE(spoil.first);
        SpdSystem lower = Compress(m);
        spoil.second(lower);
        for (int reordering : {0, 1}) {
            MOXZonSkyLine skyline;
            skyline.SetReordering(reordering);
            EXPECT_EQ(lower.Factorize(skyline), 1);
        }
    }
}

TEST(MOXZonSkyLine, HugeEnvelopeReportsMemoryLacking) {
    // Every row couples to the first unknown: an envelope of n²/2 entries, beyond any address
    // space, from a few hundred megabytes of input.
    const int n = 1 << 23;
    SpdSystem lower;
    lower.n = n;
    lower.rowStart.reserve(static_cast<size_t>(n) + 1);
    // Row 0 has one entry and the others two: 2n - 1 = 16777215 in all, which still fits the int
    // row starts.
    lower.column.reserve(2 * static_cast<size_t>(n));
    lower.rowStart.push_back(0);
    lower.column.push_back(1);
    lower.rowStart.push_back(1);
    for (int i = 1; i < n; ++i) {
        lower.column.push_back(1);
        lower.column.push_back(i + 1);
        lower.rowStart.push_back(static_cast<int>(lower.column.size()));
    }
    // Zero values would give 1 at the first pivot, so an answer of 2 shows that the memory is
    // asked for before the elimination starts.
    lower.value.assign(lower.column.size(), 0.0);
    MOXZonSkyLine skyline;
    // With the first unknown moved to the end the envelope would shrink to 2n - 1 entries and fit.
    // In the given order it takes about 2^45 doubles, or 2^48 bytes.
    skyline.SetReordering(0);
    EXPECT_EQ(lower.Factorize(skyline), 2);
    std::vector<double> b(static_cast<size_t>(n), 1.0);
    double* x = b.data();
    EXPECT_NE(skyline.Solve(n, x), 0);
}

} // namespace
