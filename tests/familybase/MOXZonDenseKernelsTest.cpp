/*
 * Checks the dense kernels behind a Cholesky factorisation: the product update, the panel factor
 * and the forward and backward solves. Results are held either to the mathematical definition
 * within a tolerance, or bit for bit to plain reference loops that fix the order of operations.
 * The last tests run the kernels with a thread team and without one and demand identical bits.
 * Matrices are column-major with fixed seeds, and the factoring and product kernels need a
 * workspace from the caller of WorkspaceSize() doubles per thread.
 */
#include "../../SurfacicMathematics/FamilyBase/src/MOXZonDenseKernels.h"
#include "../../SurfacicMathematics/FamilyBase/src/MOXZonThreadTeam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using MOXZonDenseKernels::BackwardPanel;
using MOXZonDenseKernels::FactorPanel;
using MOXZonDenseKernels::ForwardPanel;
using MOXZonDenseKernels::SubtractProduct;

// Column-major matrix with a leading dimension, filled with random values.
struct Matrix {
    int rows = 0, columns = 0, ld = 0;
    std::vector<double> a;
    // The padding adds rows between the end of one column and the start of the next. They are
    // filled with random values too, so a stray write there can be noticed.
    Matrix(int r, int c, int padding, unsigned seed) : rows(r), columns(c), ld(r + padding) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> uniform(-1.0, 1.0);
        a.resize(static_cast<size_t>(ld) * c);
        for (double& x : a)
            x = uniform(random);
    }
    // With ld = 5, entry (2, 1) is a[1 * 5 + 2] = a[7]. Row indices up to ld - 1 reach the
    // padding.
    double& operator()(int i, int j) { return a[static_cast<size_t>(j) * ld + i]; }
    double operator()(int i, int j) const { return a[static_cast<size_t>(j) * ld + i]; }
};

// The result is m × n and k is the number of steps summed for each entry. lowerOnly limits the
// update to rows i >= j; assign overwrites the result with the negated product instead of
// subtracting from it.
struct ProductCase {
    int m, n, k;
    bool lowerOnly, assign;
};

TEST(MOXZonDenseKernels, SubtractProductMatchesTheDefinitionAndWritesNothingElse) {
    // Shapes across the register tile (8 × 4), its groups (16 × 8) and the cache blocks (128
    // rows, 256 steps, 512 columns).
    const std::vector<ProductCase> cases = {
        {1, 1, 1, false, false},     {7, 3, 5, false, false},      {8, 4, 9, false, true},
        {13, 13, 300, true, false},  {200, 150, 40, false, false}, {9, 2100, 3, false, false},
        {131, 131, 17, true, true},  {20, 20, 1, true, false},     {600, 600, 9, true, false},
        {300, 40, 513, true, false}, {64, 64, 300, true, false},   {48, 40, 70, false, true},
        {150, 150, 257, true, true},
    };
    std::vector<double> workspace(static_cast<size_t>(MOXZonDenseKernels::WorkspaceSize()));
    unsigned seed = 1;
    for (const ProductCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.m << "x" << c.n << "x" << c.k << (c.lowerOnly ? " lower" : "")
                     << (c.assign ? " assign" : ""));
        // Both factors have k columns, since the kernel multiplies a by the transpose of b. The
        // paddings 3, 1 and 2 differ, so mixing up two leading dimensions would show.
        const Matrix a(c.m, c.k, 3, seed++), b(c.n, c.k, 1, seed++);
        Matrix result(c.m, c.n, 2, seed++);
        const Matrix before = result;
        // A kernel that reads the old value when it should only assign would carry the NaN into
        // its result. With lowerOnly the entries above the diagonal keep their values, since they
        // must come back unchanged.
        if (c.assign) // entries that are to be overwritten start as NaN
            for (int j = 0; j < c.n; ++j)
                for (int i = c.lowerOnly ? j : 0; i < c.m; ++i)
                    result(i, j) = std::numeric_limits<double>::quiet_NaN();
        SubtractProduct(c.m, c.n, c.k, a.a.data(), a.ld, b.a.data(), b.ld, result.a.data(),
                        result.ld, c.lowerOnly, c.assign, workspace.data());
        for (int j = 0; j < c.n; ++j)
            for (int i = 0; i < result.ld; ++i) {
                // Covers the padding rows and, with lowerOnly, the part above the diagonal: none
                // of these may be written.
                if (i >= c.m || (c.lowerOnly && i < j)) {
                    ASSERT_EQ(result(i, j), before(i, j)) << i << "," << j;
                    continue;
                }
                // The sums of blocks of 256 steps, each in step order, subtracted one after
                // the other: the same bits on every processor and whatever the kernel's tiles.
                double expected = c.assign ? 0.0 : before(i, j);
                // For k = 300 there are two sums, over steps 0 to 255 and 256 to 299. One running
                // sum over all 300 would round differently and fail the exact comparison.
                for (int p0 = 0; p0 < c.k; p0 += 256) {
                    double sum = 0.0;
                    for (int p = p0; p < std::min(c.k, p0 + 256); ++p) {
                        // The product has to be rounded before it is added: a fused multiply-add
                        // rounds only once and can give other bits.
                        const double product = a(i, p) * b(j, p);
                        sum += product;
                    }
                    expected -= sum;
                }
                ASSERT_EQ(result(i, j), expected) << i << "," << j;
            }
    }
}

// Panel of the first `columns` columns of a symmetric positive definite matrix.
Matrix SpdPanel(int rows, int columns, unsigned seed) {
    const Matrix g(rows, rows, 0, seed);
    Matrix panel(rows, columns, 0, seed);
    for (int j = 0; j < columns; ++j)
        for (int i = 0; i < rows; ++i) {
            // Builds g·gᵀ plus `rows` on the diagonal. The first term has no negative eigenvalue,
            // so every eigenvalue is at least about `rows` and each pivot stays well above zero.
            double dot = i == j ? rows : 0.0;
            for (int p = 0; p < rows; ++p)
                dot += g(i, p) * g(j, p);
            panel(i, j) = dot;
        }
    return panel;
}

// The panel has `rows` rows, of which the top `columns` form the triangle to be factored; rows >=
// columns is needed.
struct PanelCase {
    int rows, columns;
};

// Shapes across the column blocks (32), the rows solved together below them (16) and the
// blocks of 256 columns updated by one product.
const std::vector<PanelCase> PanelCases = {{1, 1},    {5, 5},   {40, 33}, {100, 64}, {97, 97},
                                           {300, 70}, {17, 16}, {250, 1}, {420, 300}};

TEST(MOXZonDenseKernels, FactorPanelGivesTheCholeskyFactorOfItsColumns) {
    std::vector<double> workspace(static_cast<size_t>(MOXZonDenseKernels::WorkspaceSize()));
    unsigned seed = 10;
    for (const PanelCase& c : PanelCases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.columns);
        const Matrix original = SpdPanel(c.rows, c.columns, seed++);
        Matrix l = original;
        ASSERT_EQ(FactorPanel(l.a.data(), c.rows, c.columns, workspace.data()), 0);
        for (int j = 0; j < c.columns; ++j) {
            EXPECT_GT(l(j, j), 0.0);
            for (int i = 0; i < j; ++i) // the upper part is left alone
                EXPECT_EQ(l(i, j), original(i, j));
            for (int i = j; i < c.rows; ++i) {
                double product = 0.0;
                // Stops at t = j because l(j, t) beyond the diagonal still holds the original
                // matrix, not zeros.
                for (int t = 0; t <= j; ++t)
                    product += l(i, t) * l(j, t);
                // The tolerance grows with the size of the panel: 1e-12 for one row, about 1.8e-7
                // for 420.
                EXPECT_NEAR(product, original(i, j), 1e-12 * c.rows * c.rows);
            }
        }
    }
}

TEST(MOXZonDenseKernels, FactorPanelFailsOnABadPivot) {
    std::vector<double> workspace(static_cast<size_t>(MOXZonDenseKernels::WorkspaceSize()));
    for (double spoil : {-1.0, 0.0, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()}) {
        // Takes the first and last columns and both sides of the boundary between the first two
        // blocks of 32, so that bad pivots are met in different blocks and positions.
        for (int column : {0, 31, 32, 69}) {
            SCOPED_TRACE(testing::Message() << spoil << " at " << column);
            Matrix panel = SpdPanel(120, 70, 3);
            // Earlier columns only subtract squares from this diagonal entry, so -1 and 0 cannot
            // become positive. An infinite entry is positive, so a test of the sign alone would
            // let it through.
            panel(column, column) = spoil;
            EXPECT_EQ(FactorPanel(panel.a.data(), 120, 70, workspace.data()), 1);
        }
    }
}

TEST(MOXZonDenseKernels, PanelSolvesInvertTheFactor) {
    std::vector<double> workspace(static_cast<size_t>(MOXZonDenseKernels::WorkspaceSize()));
    unsigned seed = 20;
    for (const PanelCase& c : PanelCases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.columns);
        Matrix l = SpdPanel(c.rows, c.columns, seed++);
        ASSERT_EQ(FactorPanel(l.a.data(), c.rows, c.columns, workspace.data()), 0);
        const Matrix w(c.rows, 1, 0, seed++);
        // Forward: L11·y = w_top, and w_bottom − L21·y below.
        Matrix forward = w;
        ForwardPanel(l.a.data(), c.rows, c.columns, forward.a.data());
        for (int i = 0; i < c.rows; ++i) {
            double sum = 0.0;
            // Row i of the triangle has i + 1 entries, while the rows below it have all `columns`;
            // the bound keeps the sum out of the untouched upper part.
            for (int t = 0; t < std::min(i + 1, c.columns); ++t)
                sum += l(i, t) * forward(t, 0);
            // In the rows below the triangle, forward holds w - L21·y, so the product L21·y that
            // the loop summed is w minus forward.
            const double expected = i < c.columns ? w(i, 0) : w(i, 0) - forward(i, 0);
            EXPECT_NEAR(sum, expected, 1e-12) << i;
        }
        // Backward: L11ᵀ·y + L21ᵀ·w_bottom = w_top; the rows below are left alone.
        Matrix backward = w;
        // Starts from w itself rather than from the forward result, so that an error in one solve
        // cannot hide in the other.
        BackwardPanel(l.a.data(), c.rows, c.columns, backward.a.data());
        for (int j = 0; j < c.columns; ++j) {
            double sum = 0.0;
            // Column j of L is row j of its transpose, so running down from the diagonal covers
            // both L11ᵀ and L21ᵀ.
            for (int i = j; i < c.rows; ++i)
                sum += l(i, j) * backward(i, 0);
            EXPECT_NEAR(sum, w(j, 0), 1e-12) << j;
        }
        for (int i = c.columns; i < c.rows; ++i)
            EXPECT_EQ(backward(i, 0), w(i, 0));
    }
}

// The first `columns` columns of a symmetric matrix made positive definite by its diagonal: cheap
// to build at the sizes where the kernels share their work.
Matrix DominantPanel(int rows, int columns, unsigned seed) {
    Matrix panel(rows, columns, 0, seed);
    for (int j = 0; j < columns; ++j) {
        // The part above the diagonal mirrors the random lower part. Off-diagonal entries lie
        // between -1 and 1, so in a row of the full matrix the other rows - 1 entries add up to
        // less than the diagonal value `rows`, which makes the matrix positive definite.
        for (int i = 0; i < j; ++i)
            panel(i, j) = panel(j, i);
        panel(j, j) = rows;
    }
    return panel;
}

// Compares bytes rather than values: 0.0 and -0.0 count as different, and a NaN equals another
// with the same bits.
bool SameBits(const Matrix& x, const Matrix& y) {
    return x.a.size() == y.a.size() &&
           std::memcmp(x.a.data(), y.a.data(), sizeof(double) * x.a.size()) == 0;
}

// The panel solves column by column, in the order of operations every entry must see: the
// forward terms of the columns in increasing order, each backward dot with four partial sums.
double ReferenceDot(const double* a, const double* b, int length) {
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    int k = 0;
    // For length 6, products 0 to 3 go to s[0] to s[3], and the leftover products 4 and 5 are both
    // added to s[0]. The final pairing is fixed as well, because floating-point addition is not
    // associative.
    for (; k + 4 <= length; k += 4)
        for (int l = 0; l < 4; ++l)
            s[l] += a[k + l] * b[k + l];
    for (; k < length; ++k)
        s[0] += a[k] * b[k];
    return (s[0] + s[1]) + (s[2] + s[3]);
}

// Once y is known for column j, its term is subtracted from all the rows below, inside the
// triangle and under it. Every w[i] thus receives its terms in the order j = 0, 1, 2 and so on.
void ReferenceForward(const Matrix& l, int columns, double* w) {
    for (int j = 0; j < columns; ++j) {
        const double y = w[j] / l(j, j);
        w[j] = y;
        for (int i = j + 1; i < l.rows; ++i)
            w[i] -= l(i, j) * y;
    }
}

void ReferenceBackward(const Matrix& l, int columns, double* w) {
    const int below = l.rows - columns;
    auto column = [&](int j) { return l.a.data() + static_cast<size_t>(j) * l.ld; };
    // The rows below the panel are already final, so their part is subtracted for every column
    // first. Joining this dot with the one inside the triangle would change the rounding.
    for (int j = 0; j < columns; ++j)
        w[j] -= ReferenceDot(column(j) + columns, w + columns, below);
    // Runs from the last column back, since w[j] needs the finished values of w[j + 1] onwards.
    for (int j = columns - 1; j >= 0; --j)
        w[j] = (w[j] - ReferenceDot(column(j) + j + 1, w + j + 1, columns - j - 1)) / l(j, j);
}

// Grouping the columns must not change any entry's operations: the solves give the bits of the
// column-by-column loops, alone and shared.
TEST(MOXZonDenseKernels, PanelSolvesGiveTheBitsOfColumnByColumnLoops) {
    MOXZonThreadTeam team;
    // At least two threads are required, otherwise the shared runs would not share anything.
    ASSERT_GE(team.Resize(3), 2);
    std::vector<PanelCase> cases = PanelCases;
    cases.push_back({1200, 150});
    cases.push_back({611, 203});
    unsigned seed = 60;
    for (const PanelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.columns);
        Matrix l = DominantPanel(c.rows, c.columns, seed++);
        // No factorisation is run here. The solves are compared with the reference loops, not with
        // a true solution, so l only has to have a diagonal that can be divided by.
        for (int j = 0; j < c.columns; ++j)
            l(j, j) = std::sqrt(l(j, j)) + 0.25 * j; // any nonzero diagonal will do
        const Matrix w(c.rows, 1, 0, seed++);
        Matrix expected = w;
        ReferenceForward(l, c.columns, expected.a.data());
        for (MOXZonThreadTeam* t : {static_cast<MOXZonThreadTeam*>(nullptr), &team}) {
            Matrix forward = w;
            ForwardPanel(l.a.data(), c.rows, c.columns, forward.a.data(), t);
            EXPECT_TRUE(SameBits(forward, expected)) << (t ? "shared" : "alone");
        }
        // `expected` still holds the forward result and is solved backward in place, which is why
        // each run below repeats the forward solve before its backward one.
        ReferenceBackward(l, c.columns, expected.a.data());
        for (MOXZonThreadTeam* t : {static_cast<MOXZonThreadTeam*>(nullptr), &team}) {
            Matrix backward = w;
            ForwardPanel(l.a.data(), c.rows, c.columns, backward.a.data());
            BackwardPanel(l.a.data(), c.rows, c.columns, backward.a.data(), t);
            EXPECT_TRUE(SameBits(backward, expected)) << (t ? "shared" : "alone");
        }
    }
}

// Each kernel large enough to be shared, with a team of 3 and alone.
TEST(MOXZonDenseKernels, SharedKernelsGiveTheBitsOfUnsharedOnes) {
    MOXZonThreadTeam team;
    ASSERT_GE(team.Resize(3), 2);
    const size_t size = static_cast<size_t>(MOXZonDenseKernels::WorkspaceSize());
    std::vector<double> memory(3 * size);
    // The memory is cut into three separate workspaces, one for each possible member of the team,
    // so that threads do not write over each other's scratch data.
    double* const workspaces[] = {memory.data(), memory.data() + size, memory.data() + 2 * size};
    const MOXZonDenseKernels::Shared alone{nullptr, workspaces};
    const MOXZonDenseKernels::Shared shared{&team, workspaces};
    // The first panel is wide and leaves 180 rows below its triangle; the second is narrow and
    // leaves 1050, so the work falls on the factor in one case and on the update in the other.
    for (const PanelCase& c : std::vector<PanelCase>{{700, 520}, {1200, 150}}) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.columns);
        Matrix l = DominantPanel(c.rows, c.columns, 41);
        Matrix sharedL = l;
        ASSERT_EQ(FactorPanel(l.a.data(), c.rows, c.columns, alone), 0);
        ASSERT_EQ(FactorPanel(sharedL.a.data(), c.rows, c.columns, shared), 0);
        EXPECT_TRUE(SameBits(sharedL, l));
        const int m = c.rows - c.columns;
        for (bool assign : {true, false}) {
            // Both copies start from the same random values, so entries the kernel leaves alone,
            // such as those above the diagonal, still match in the comparison of the whole matrix.
            Matrix update(m, m, 0, 42), sharedUpdate = update;
            // Points at the first row under the triangle. The columns are still c.rows apart, so
            // that is the leading dimension passed on, while the m × m update uses m.
            const double* below = l.a.data() + c.columns;
            MOXZonDenseKernels::SubtractProductLower(m, c.columns, below, c.rows, update.a.data(),
                                                     m, assign, alone);
            MOXZonDenseKernels::SubtractProductLower(m, c.columns, below, c.rows,
                                                     sharedUpdate.a.data(), m, assign, shared);
            EXPECT_TRUE(SameBits(sharedUpdate, update));
        }
        Matrix w(c.rows, 1, 0, 43), sharedW = w;
        ForwardPanel(l.a.data(), c.rows, c.columns, w.a.data());
        ForwardPanel(l.a.data(), c.rows, c.columns, sharedW.a.data(), &team);
        EXPECT_TRUE(SameBits(sharedW, w));
        // The backward solves carry on from the forward results, which have just been shown to be
        // identical, so a difference here comes from the backward solve alone.
        BackwardPanel(l.a.data(), c.rows, c.columns, w.a.data());
        BackwardPanel(l.a.data(), c.rows, c.columns, sharedW.a.data(), &team);
        EXPECT_TRUE(SameBits(sharedW, w));
    }
}

} // namespace
