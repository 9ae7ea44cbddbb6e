#include "MOXZonDenseKernels.h"

#include "MOXZonThreadTeam.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Products and sums stay apart (no fused multiply-adds) wherever the processor could fuse them.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

#if defined(__GNUC__)
#define MOXZON_INLINE inline __attribute__((always_inline))
#else
#define MOXZON_INLINE inline
#endif

namespace {

// Register tile of the product kernel and cache blocks of its operands: a packed MC×KC block of
// A stays in the second-level cache, a packed KC×NR sliver of B in the first.
constexpr int MR = 8;
constexpr int NR = 4;
constexpr int KC = 256;
constexpr int MC = 128;
constexpr int NC = 512;
// Width of the column blocks of the panel factorisation, and rows solved together below them.
constexpr int NB = 32;
constexpr int TR = 16;

// c(0:MR, 0:NR) −= a·bᵀ over kc packed steps (a: MR values per step, b: NR values per step),
// or c = −a·bᵀ when `assign`. Each entry of the tile is one sum over the steps in increasing
// order, whatever the vector width, so every instruction set gives the same bits.
#if defined(__GNUC__)
template <int W> struct Vector { typedef double Type __attribute__((vector_size(8 * W))); };

template <int W>
MOXZON_INLINE void SubtractTile(int kc, const double* a, const double* b, double* c, int ldc,
                                bool assign) {
    typedef typename Vector<W>::Type Vec;
    constexpr int H = MR / W;
    Vec acc[H][NR] = {};
    for (int p = 0; p < kc; ++p) {
        Vec column[H];
        for (int h = 0; h < H; ++h)
            std::memcpy(&column[h], a + MR * p + W * h, sizeof(Vec));
        for (int j = 0; j < NR; ++j) {
            const double bj = b[NR * p + j];
            for (int h = 0; h < H; ++h)
                acc[h][j] += column[h] * bj;
        }
    }
    for (int j = 0; j < NR; ++j)
        for (int h = 0; h < H; ++h)
            for (int i = 0; i < W; ++i) {
                double& entry = c[j * ldc + W * h + i];
                entry = (assign ? 0.0 : entry) - acc[h][j][i];
            }
}

void SubtractTileBaseline(int kc, const double* a, const double* b, double* c, int ldc,
                          bool assign) {
    SubtractTile<2>(kc, a, b, c, ldc, assign);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void SubtractTileAvx2(int kc, const double* a, const double* b,
                                                      double* c, int ldc, bool assign) {
    SubtractTile<4>(kc, a, b, c, ldc, assign);
}
#endif
#else
void SubtractTileBaseline(int kc, const double* a, const double* b, double* c, int ldc,
                          bool assign) {
    double acc[NR][MR] = {};
    for (int p = 0; p < kc; ++p)
        for (int j = 0; j < NR; ++j)
            for (int i = 0; i < MR; ++i)
                acc[j][i] += a[MR * p + i] * b[NR * p + j];
    for (int j = 0; j < NR; ++j)
        for (int i = 0; i < MR; ++i)
            c[j * ldc + i] = (assign ? 0.0 : c[j * ldc + i]) - acc[j][i];
}
#endif

using TileKernel = void (*)(int, const double*, const double*, double*, int, bool);

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
bool HasAvx2() {
    return __builtin_cpu_supports("avx2");
}
bool HasAvx512() {
    return __builtin_cpu_supports("avx512f");
}
#else
bool HasAvx2() {
    return false;
}
bool HasAvx512() {
    return false;
}
constexpr TileKernel SubtractTileAvx2 = SubtractTileBaseline;
#endif

// Tiles per group of the group kernel, down and across.
constexpr int GI = 2;
constexpr int GJ = 2;

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// The widest registers, which come with fused multiply-adds: the products and sums are kept
// apart, as on every other processor.
#if defined(__clang__)
#define MOXZON_AVX512 __attribute__((target("avx512f")))
#else
#define MOXZON_AVX512 __attribute__((target("avx512f"), optimize("fp-contract=off")))
#endif

MOXZON_AVX512 void SubtractTileAvx512(int kc, const double* a, const double* b, double* c, int ldc,
                                      bool assign) {
    SubtractTile<8>(kc, a, b, c, ldc, assign);
}

// GI × GJ full tiles: a points at the first of GI consecutive slivers of packed A, b at the
// first of GJ slivers of packed B, c at the group's first entry. Each entry is the sum of its
// tile, in the same order.
MOXZON_AVX512 void SubtractGroupAvx512(int kc, const double* a, const double* b, double* c, int ldc,
                                       bool assign) {
    typedef Vector<8>::Type Vec;
    static_assert(MR == 8, "one register per sliver step");
    Vec acc[GI][GJ * NR] = {};
    for (int p = 0; p < kc; ++p) {
        Vec column[GI];
        for (int i = 0; i < GI; ++i)
            std::memcpy(&column[i], a + static_cast<long long>(i) * MR * kc + MR * p, sizeof(Vec));
        for (int t = 0; t < GJ; ++t)
            for (int j = 0; j < NR; ++j) {
                const double bj = b[static_cast<long long>(t) * NR * kc + NR * p + j];
                for (int i = 0; i < GI; ++i)
                    acc[i][t * NR + j] += column[i] * bj;
            }
    }
    for (int j = 0; j < GJ * NR; ++j)
        for (int i = 0; i < GI; ++i)
            for (int l = 0; l < MR; ++l) {
                double& entry = c[static_cast<long long>(j) * ldc + MR * i + l];
                entry = (assign ? 0.0 : entry) - acc[i][j][l];
            }
}
#endif

// The tile kernel, and the group kernel where the processor has one (null otherwise).
using GroupKernel = TileKernel;
struct ProductKernels {
    TileKernel tile;
    GroupKernel group;
};

const ProductKernels& Kernels() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    static const ProductKernels avx512 = {SubtractTileAvx512, SubtractGroupAvx512};
    static const ProductKernels avx2 = {SubtractTileAvx2, nullptr};
    static const ProductKernels baseline = {SubtractTileBaseline, nullptr};
    static const ProductKernels& chosen = HasAvx512() ? avx512 : HasAvx2() ? avx2 : baseline;
#else
    static const ProductKernels baseline = {SubtractTileBaseline, nullptr};
    static const ProductKernels& chosen = baseline;
#endif
    return chosen;
}

// Packs rows [0, rows) of a (leading dimension lda) over kc steps into slivers of `width` rows,
// step after step, padding the last sliver with zeros.
void Pack(int rows, int kc, const double* a, int lda, int width, double* packed) {
    for (int r0 = 0; r0 < rows; r0 += width) {
        const int count = std::min(width, rows - r0);
        for (int p = 0; p < kc; ++p) {
            const double* source = a + static_cast<long long>(p) * lda + r0;
            for (int i = 0; i < count; ++i)
                packed[i] = source[i];
            for (int i = count; i < width; ++i)
                packed[i] = 0.0;
            packed += width;
        }
    }
}

// A tile that is cut by the matrix's edge or by the diagonal: computed aside, then the entries
// that exist are updated (adding the negated sum is the same operation, bit for bit).
void SubtractPartialTile(TileKernel kernel, int kc, const double* a, const double* b, double* c,
                         int ldc, int rows, int columns, int diagonal, bool assign) {
    double tile[MR * NR];
    kernel(kc, a, b, tile, MR, true);
    for (int j = 0; j < columns; ++j)
        for (int i = std::max(0, j - diagonal); i < rows; ++i) {
            double& entry = c[static_cast<long long>(j) * ldc + i];
            entry = assign ? tile[j * MR + i] : entry + tile[j * MR + i];
        }
}

// One tile of the product at (ir, jr) of a block (see SubtractBlock).
MOXZON_INLINE void SubtractOneTile(TileKernel kernel, int mc, int nc, int kc, const double* packedA,
                                   const double* packedB, double* c, int ldc, int i0, int j0,
                                   int ir, int jr, bool lowerOnly, bool assign) {
    const int rows = std::min(MR, mc - ir);
    const int columns = std::min(NR, nc - jr);
    // Offset of the diagonal in the tile: entry (i, j) exists when i − j ≥ −diagonal.
    const int diagonal = lowerOnly ? (i0 + ir) - (j0 + jr) : MR;
    if (diagonal + rows - 1 < 0)
        return;
    const double* a = packedA + static_cast<long long>(ir) * kc;
    const double* b = packedB + static_cast<long long>(jr) * kc;
    double* tile = c + static_cast<long long>(jr) * ldc + ir;
    if (rows == MR && columns == NR && diagonal >= NR - 1)
        kernel(kc, a, b, tile, ldc, assign);
    else
        SubtractPartialTile(kernel, kc, a, b, tile, ldc, rows, columns, lowerOnly ? diagonal : MR,
                            assign);
}

// The product over one packed block of A (mc rows from row i0) and one of B (nc columns from
// column j0), tile by tile; with a group kernel, groups of GI × GJ full tiles at once (each
// entry is computed as by its tile alone).
void SubtractBlock(const ProductKernels& kernels, int mc, int nc, int kc, const double* packedA,
                   const double* packedB, double* c, int ldc, int i0, int j0, bool lowerOnly,
                   bool assign) {
    for (int jg = 0; jg < nc; jg += GJ * NR) {
        const bool fullColumns = jg + GJ * NR <= nc;
        for (int ig = 0; ig < mc; ig += GI * MR) {
            // The group's tile nearest the diagonal is its top right one.
            const bool full = kernels.group != nullptr && fullColumns && ig + GI * MR <= mc &&
                              (!lowerOnly || (i0 + ig) - (j0 + jg + (GJ - 1) * NR) >= NR - 1);
            if (full) {
                kernels.group(kc, packedA + static_cast<long long>(ig) * kc,
                              packedB + static_cast<long long>(jg) * kc,
                              c + static_cast<long long>(jg) * ldc + ig, ldc, assign);
                continue;
            }
            for (int jr = jg; jr < std::min(nc, jg + GJ * NR); jr += NR)
                for (int ir = ig; ir < std::min(mc, ig + GI * MR); ir += MR)
                    SubtractOneTile(kernels.tile, mc, nc, kc, packedA, packedB, c, ldc, i0, j0, ir,
                                    jr, lowerOnly, assign);
        }
    }
}

// Cholesky of the width×width diagonal block of a block column whose earlier columns'
// contributions have been subtracted; inverse receives the inverses of the diagonal entries.
int FactorDiagonalBlock(double* c, int width, int ld, double* inverse) {
    for (int j = 0; j < width; ++j) {
        double* cj = c + static_cast<long long>(j) * ld;
        for (int t = 0; t < j; ++t) {
            const double* ct = c + static_cast<long long>(t) * ld;
            const double l = ct[j];
            for (int i = j; i < width; ++i)
                cj[i] -= l * ct[i];
        }
        const double pivot = cj[j];
        // Written so that a NaN pivot fails too.
        if (!(pivot > 0.0 && pivot <= std::numeric_limits<double>::max()))
            return 1;
        const double diagonal = std::sqrt(pivot);
        inverse[j] = 1.0 / diagonal;
        cj[j] = diagonal;
        for (int i = j + 1; i < width; ++i)
            cj[i] *= inverse[j];
    }
    return 0;
}

// One row of x := x·L⁻ᵀ (L the width×width lower block at l), x with stride ldx between columns.
void SolveRow(int width, const double* l, int ld, const double* inverse, double* x, int ldx) {
    for (int j = 0; j < width; ++j) {
        double sum = x[static_cast<long long>(j) * ldx];
        for (int t = 0; t < j; ++t)
            sum -= x[static_cast<long long>(t) * ldx] * l[static_cast<long long>(t) * ld + j];
        x[static_cast<long long>(j) * ldx] = sum * inverse[j];
    }
}

#if defined(__GNUC__)
// The same for TR consecutive rows at once, in the same order of operations as SolveRow.
template <int W>
MOXZON_INLINE void SolveRowTile(int width, const double* l, int ld, const double* inverse,
                                double* x, int ldx) {
    typedef typename Vector<W>::Type Vec;
    constexpr int H = TR / W;
    for (int j = 0; j < width; ++j) {
        double* xj = x + static_cast<long long>(j) * ldx;
        Vec sum[H];
        for (int h = 0; h < H; ++h)
            std::memcpy(&sum[h], xj + W * h, sizeof(Vec));
        for (int t = 0; t < j; ++t) {
            const double* xt = x + static_cast<long long>(t) * ldx;
            const double ljt = l[static_cast<long long>(t) * ld + j];
            for (int h = 0; h < H; ++h) {
                Vec column;
                std::memcpy(&column, xt + W * h, sizeof(Vec));
                sum[h] -= column * ljt;
            }
        }
        for (int h = 0; h < H; ++h) {
            sum[h] *= inverse[j];
            std::memcpy(xj + W * h, &sum[h], sizeof(Vec));
        }
    }
}

void SolveRowTileBaseline(int width, const double* l, int ld, const double* inverse, double* x,
                          int ldx) {
    SolveRowTile<2>(width, l, ld, inverse, x, ldx);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void SolveRowTileAvx2(int width, const double* l, int ld,
                                                      const double* inverse, double* x, int ldx) {
    SolveRowTile<4>(width, l, ld, inverse, x, ldx);
}
#endif
#else
void SolveRowTileBaseline(int width, const double* l, int ld, const double* inverse, double* x,
                          int ldx) {
    for (int i = 0; i < TR; ++i)
        SolveRow(width, l, ld, inverse, x + i, ldx);
}
#endif

using RowTileSolver = void (*)(int, const double*, int, const double*, double*, int);

#if !(defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)))
constexpr RowTileSolver SolveRowTileAvx2 = SolveRowTileBaseline;
#endif

// The rows below the diagonal block of a block column: x := x·L⁻ᵀ, TR rows at a time.
void SolveBelowDiagonalBlock(int rows, int width, const double* l, int ld, const double* inverse,
                             double* x) {
    static const RowTileSolver solveTile = HasAvx2() ? SolveRowTileAvx2 : SolveRowTileBaseline;
    int i = 0;
    for (; i + TR <= rows; i += TR)
        solveTile(width, l, ld, inverse, x + i, ld);
    for (; i < rows; ++i)
        SolveRow(width, l, ld, inverse, x + i, ld);
}

// Dot product with four partial sums in a fixed order.
MOXZON_INLINE double Dot(const double* a, const double* b, int length) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int k = 0;
    for (; k + 4 <= length; k += 4) {
        s0 += a[k] * b[k];
        s1 += a[k + 1] * b[k + 1];
        s2 += a[k + 2] * b[k + 2];
        s3 += a[k + 3] * b[k + 3];
    }
    for (; k < length; ++k)
        s0 += a[k] * b[k];
    return (s0 + s1) + (s2 + s3);
}

// The panel solves: memory-bound loops, with the wider registers where the processor has them
// (each entry sees the same operations either way). The forward solve is split into the
// triangle and the rows below, the backward solve into the rows below and the triangle: each
// part can be shared among threads by rows (forward) or by columns (backward) without changing
// any entry's operations. Columns are taken in groups, so that w is read and written once per
// group and the group's columns stream in side by side; each entry still receives its terms
// one column after the other, in increasing order, as a column-by-column loop gives them.

// w[i] −= Σ column_q[i]·y_q over the W columns from `first` (leading dimension ld), for i in
// [begin, end), q increasing.
template <int W>
MOXZON_INLINE void SubtractColumns(const double* first, long long ld, const double* y, double* w,
                                   int begin, int end) {
    const double* column[W];
    double yq[W];
    for (int q = 0; q < W; ++q) {
        column[q] = first + q * ld;
        yq[q] = y[q];
    }
    for (int i = begin; i < end; ++i) {
        double t = w[i];
        for (int q = 0; q < W; ++q)
            t -= column[q][i] * yq[q];
        w[i] = t;
    }
}

// Rows [begin, end) of w updated by columns [j0, j1) of the panel, whose solved values are
// w[j0 … j1).
MOXZON_INLINE void SubtractColumnRange(const double* panel, int rows, int j0, int j1, double* w,
                                       int begin, int end) {
    int j = j0;
    for (; j + 8 <= j1; j += 8)
        SubtractColumns<8>(panel + static_cast<long long>(j) * rows, rows, w + j, w, begin, end);
    for (; j + 4 <= j1; j += 4)
        SubtractColumns<4>(panel + static_cast<long long>(j) * rows, rows, w + j, w, begin, end);
    for (; j < j1; ++j)
        SubtractColumns<1>(panel + static_cast<long long>(j) * rows, rows, w + j, w, begin, end);
}

// Width of the diagonal blocks of the forward triangle: solved one column after the other,
// each then updates the rows below it up to `end` as a group (the triangle's rows, or all the
// panel's rows, which then reads each column once, in memory order).
constexpr int ForwardBlock = 8;

MOXZON_INLINE void ForwardTriangleBody(const double* panel, int rows, int columns, double* w,
                                       int end) {
    for (int j0 = 0; j0 < columns; j0 += ForwardBlock) {
        const int j1 = std::min(columns, j0 + ForwardBlock);
        for (int j = j0; j < j1; ++j) {
            const double* column = panel + static_cast<long long>(j) * rows;
            const double y = w[j] / column[j];
            w[j] = y;
            for (int i = j + 1; i < j1; ++i)
                w[i] -= column[i] * y;
        }
        SubtractColumnRange(panel, rows, j0, j1, w, j1, end);
    }
}

// Rows [begin, end) below the triangle, w[0 … columns) holding the solved values.
MOXZON_INLINE void ForwardBelowBody(const double* panel, int rows, int columns, double* w,
                                    int begin, int end) {
    SubtractColumnRange(panel, rows, 0, columns, w, begin, end);
}

// out[q] −= Dot(column q, x, length) for the W columns from `first`, each dot with the four
// partial sums of Dot (lane l of a column's sum takes the terms k ≡ l mod 4), x read once.
#if defined(__GNUC__)
typedef double Quad __attribute__((vector_size(32)));

template <int W>
MOXZON_INLINE void SubtractDots(const double* first, long long ld, const double* x, int length,
                                double* out) {
    Quad sum[W] = {};
    int k = 0;
    for (; k + 4 <= length; k += 4) {
        Quad xk;
        std::memcpy(&xk, x + k, sizeof(Quad));
        for (int q = 0; q < W; ++q) {
            Quad a;
            std::memcpy(&a, first + q * ld + k, sizeof(Quad));
            sum[q] += a * xk;
        }
    }
    for (int q = 0; q < W; ++q) {
        double s0 = sum[q][0];
        for (int t = k; t < length; ++t)
            s0 += first[q * ld + t] * x[t];
        out[q] -= (s0 + sum[q][1]) + (sum[q][2] + sum[q][3]);
    }
}
#else
template <int W>
MOXZON_INLINE void SubtractDots(const double* first, long long ld, const double* x, int length,
                                double* out) {
    for (int q = 0; q < W; ++q)
        out[q] -= Dot(first + q * ld, x, length);
}
#endif

// Columns [begin, end): the rows below, as they lie in memory.
MOXZON_INLINE void BackwardBelowBody(const double* panel, int rows, int columns, double* w,
                                     int begin, int end) {
    const double* const below = panel + columns;
    int j = begin;
    for (; j + 4 <= end; j += 4)
        SubtractDots<4>(below + static_cast<long long>(j) * rows, rows, w + columns, rows - columns,
                        w + j);
    for (; j < end; ++j)
        SubtractDots<1>(below + static_cast<long long>(j) * rows, rows, w + columns, rows - columns,
                        w + j);
}

// Width of the column groups of the backward triangle when it also takes the rows below.
constexpr int BackwardBlock = 4;

// The triangle, last column first; with `below`, each group of columns first takes its rows
// below (as BackwardBelowBody would), so that the panel is read group after group.
MOXZON_INLINE void BackwardTriangleBody(const double* panel, int rows, int columns, double* w,
                                        bool below) {
    for (int j1 = columns; j1 > 0;) {
        const int j0 = below ? (j1 - 1) / BackwardBlock * BackwardBlock : 0;
        if (below)
            BackwardBelowBody(panel, rows, columns, w, j0, j1);
        for (int j = j1 - 1; j >= j0; --j) {
            const double* column = panel + static_cast<long long>(j) * rows;
            w[j] = (w[j] - Dot(column + j + 1, w + j + 1, columns - j - 1)) / column[j];
        }
        j1 = j0;
    }
}

struct PanelSolvers {
    void (*forwardTriangle)(const double*, int, int, double*, int);
    void (*forwardBelow)(const double*, int, int, double*, int, int);
    void (*backwardBelow)(const double*, int, int, double*, int, int);
    void (*backwardTriangle)(const double*, int, int, double*, bool);
};

void ForwardTriangleBaseline(const double* panel, int rows, int columns, double* w, int end) {
    ForwardTriangleBody(panel, rows, columns, w, end);
}
void ForwardBelowBaseline(const double* panel, int rows, int columns, double* w, int begin,
                          int end) {
    ForwardBelowBody(panel, rows, columns, w, begin, end);
}
void BackwardBelowBaseline(const double* panel, int rows, int columns, double* w, int begin,
                           int end) {
    BackwardBelowBody(panel, rows, columns, w, begin, end);
}
void BackwardTriangleBaseline(const double* panel, int rows, int columns, double* w, bool below) {
    BackwardTriangleBody(panel, rows, columns, w, below);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("avx2"))) void ForwardTriangleAvx2(const double* panel, int rows, int columns,
                                                         double* w, int end) {
    ForwardTriangleBody(panel, rows, columns, w, end);
}
__attribute__((target("avx2"))) void ForwardBelowAvx2(const double* panel, int rows, int columns,
                                                      double* w, int begin, int end) {
    ForwardBelowBody(panel, rows, columns, w, begin, end);
}
__attribute__((target("avx2"))) void BackwardBelowAvx2(const double* panel, int rows, int columns,
                                                       double* w, int begin, int end) {
    BackwardBelowBody(panel, rows, columns, w, begin, end);
}
__attribute__((target("avx2"))) void BackwardTriangleAvx2(const double* panel, int rows,
                                                          int columns, double* w, bool below) {
    BackwardTriangleBody(panel, rows, columns, w, below);
}
const PanelSolvers& Solvers() {
    static const PanelSolvers baseline = {ForwardTriangleBaseline, ForwardBelowBaseline,
                                          BackwardBelowBaseline, BackwardTriangleBaseline};
    static const PanelSolvers avx2 = {ForwardTriangleAvx2, ForwardBelowAvx2, BackwardBelowAvx2,
                                      BackwardTriangleAvx2};
    static const PanelSolvers& chosen = HasAvx2() ? avx2 : baseline;
    return chosen;
}
#else
const PanelSolvers& Solvers() {
    static const PanelSolvers baseline = {ForwardTriangleBaseline, ForwardBelowBaseline,
                                          BackwardBelowBaseline, BackwardTriangleBaseline};
    return baseline;
}
#endif

// Work below which an operation is not shared: the cost of waking the team exceeds the gain.
constexpr double SharedProductFlops = 4e6;
constexpr double SharedSolveEntries = 1e5;

bool Shares(const MOXZonThreadTeam* team, double work, double threshold) {
    return team != nullptr && team->Size() > 1 && work >= threshold;
}

// Chunk boundaries of [0, length) on multiples of `align` (the last one at length), about
// `chunks` of them; returns their number.
int SplitEvenly(int length, int chunks, int align, int* bounds) {
    int count = 0;
    bounds[0] = 0;
    for (int q = 1; q < chunks; ++q) {
        const int b = static_cast<int>(static_cast<long long>(length) * q / chunks) / align * align;
        if (b > bounds[count] && b < length)
            bounds[++count] = b;
    }
    bounds[++count] = length;
    return count;
}

constexpr int MaxChunks = 256;

int ChunksFor(const MOXZonThreadTeam& team) {
    return std::min(MaxChunks, 4 * team.Size());
}

// C −= A·Bᵀ with C m×n (its diagonal at C(0, 0) with lowerOnly), the rows shared in blocks.
void SubtractRows(int m, int n, int k, const double* a, int lda, const double* b, int ldb,
                  double* c, int ldc, bool lowerOnly, const MOXZonDenseKernels::Shared& shared) {
    MOXZonThreadTeam* const team = shared.team;
    if (!Shares(team, static_cast<double>(m) * n * k, SharedProductFlops)) {
        MOXZonDenseKernels::SubtractProduct(m, n, k, a, lda, b, ldb, c, ldc, lowerOnly, false,
                                            shared.workspaces[0]);
        return;
    }
    // With lowerOnly the first block holds the rows that reach above the diagonal.
    const int head = lowerOnly ? std::min(m, (n + MR - 1) / MR * MR) : 0;
    int bounds[MaxChunks + 2];
    const int count = SplitEvenly(m - head, ChunksFor(*team), MR, bounds + 1);
    bounds[0] = 0;
    for (int q = 1; q <= count + 1; ++q)
        bounds[q] += head;
    const int first = head > 0 ? 0 : 1;
    auto task = [&](int q, int participant) {
        const int r0 = bounds[first + q];
        const int r1 = bounds[first + q + 1];
        if (r1 > r0)
            MOXZonDenseKernels::SubtractProduct(r1 - r0, n, k, a + r0, lda, b, ldb, c + r0, ldc,
                                                lowerOnly && r0 == 0, false,
                                                shared.workspaces[participant]);
    };
    team->Run(count + 1 - first, task);
}

// The square of the KC-column block at column j0 (width columns): its column blocks of NB
// updated by the block's earlier columns, factorised, and their rows within the square solved.
// inverse receives the inverses of the square's diagonal entries.
int FactorBlockSquare(double* panel, int rows, int j0, int width, double* inverse,
                      double* workspace) {
    const int end = j0 + width;
    for (int b0 = j0; b0 < end; b0 += NB) {
        const int bw = std::min(NB, end - b0);
        double* const block = panel + static_cast<long long>(b0) * rows + b0;
        const double* const left = panel + static_cast<long long>(j0) * rows;
        if (b0 > j0)
            MOXZonDenseKernels::SubtractProduct(end - b0, bw, b0 - j0, left + b0, rows, left + b0,
                                                rows, block, rows, true, false, workspace);
        if (FactorDiagonalBlock(block, bw, rows, inverse + (b0 - j0)) != 0)
            return 1;
        SolveBelowDiagonalBlock(end - b0 - bw, bw, block, rows, inverse + (b0 - j0), block + bw);
    }
    return 0;
}

// The rows below the square of the block at column j0: for each of its column blocks, the
// product with the block's earlier columns, then the solve by the block's diagonal; the rows
// are shared in blocks.
void SolveBlockBelow(double* panel, int rows, int j0, int width, const double* inverse,
                     const MOXZonDenseKernels::Shared& shared) {
    const int top = j0 + width;
    const int below = rows - top;
    if (below <= 0)
        return;
    auto solveRows = [&](int r0, int r1, double* workspace) {
        const double* const left = panel + static_cast<long long>(j0) * rows;
        for (int b0 = j0; b0 < top; b0 += NB) {
            const int bw = std::min(NB, top - b0);
            double* const x = panel + static_cast<long long>(b0) * rows + top + r0;
            if (b0 > j0)
                MOXZonDenseKernels::SubtractProduct(r1 - r0, bw, b0 - j0, left + top + r0, rows,
                                                    left + b0, rows, x, rows, false, false,
                                                    workspace);
            SolveBelowDiagonalBlock(r1 - r0, bw, panel + static_cast<long long>(b0) * rows + b0,
                                    rows, inverse + (b0 - j0), x);
        }
    };
    MOXZonThreadTeam* const team = shared.team;
    if (!Shares(team, static_cast<double>(below) * width * width, SharedProductFlops)) {
        solveRows(0, below, shared.workspaces[0]);
        return;
    }
    int bounds[MaxChunks + 1];
    const int count = SplitEvenly(below, ChunksFor(*team), TR, bounds);
    auto task = [&](int q, int participant) {
        solveRows(bounds[q], bounds[q + 1], shared.workspaces[participant]);
    };
    team->Run(count, task);
}

} // namespace

namespace MOXZonDenseKernels {

// Alone, each panel is read once, column group after column group; shared, the triangle comes
// apart from the rows below, which the participants split. Every entry sees the same operations
// in the same order either way.
void ForwardPanel(const double* panel, int rows, int columns, double* w, MOXZonThreadTeam* team) {
    const PanelSolvers& solvers = Solvers();
    const int below = rows - columns;
    if (!Shares(team, static_cast<double>(below) * columns, SharedSolveEntries)) {
        solvers.forwardTriangle(panel, rows, columns, w, rows);
        return;
    }
    solvers.forwardTriangle(panel, rows, columns, w, columns);
    int bounds[MaxChunks + 1];
    const int count = SplitEvenly(below, ChunksFor(*team), 64, bounds);
    auto task = [&](int q, int) {
        solvers.forwardBelow(panel, rows, columns, w, columns + bounds[q], columns + bounds[q + 1]);
    };
    team->Run(count, task);
}

void BackwardPanel(const double* panel, int rows, int columns, double* w, MOXZonThreadTeam* team) {
    const PanelSolvers& solvers = Solvers();
    if (!Shares(team, static_cast<double>(rows - columns) * columns, SharedSolveEntries)) {
        solvers.backwardTriangle(panel, rows, columns, w, true);
        return;
    }
    int bounds[MaxChunks + 1];
    const int count = SplitEvenly(columns, ChunksFor(*team), 8, bounds);
    auto task = [&](int q, int) {
        solvers.backwardBelow(panel, rows, columns, w, bounds[q], bounds[q + 1]);
    };
    team->Run(count, task);
    solvers.backwardTriangle(panel, rows, columns, w, false);
}

void ForwardTriangle(const double* panel, int rows, int columns, double* w) {
    Solvers().forwardTriangle(panel, rows, columns, w, columns);
}

void ForwardBelow(const double* panel, int rows, int columns, double* w, int begin, int end) {
    Solvers().forwardBelow(panel, rows, columns, w, begin, end);
}

void BackwardBelow(const double* panel, int rows, int columns, double* w, int begin, int end) {
    Solvers().backwardBelow(panel, rows, columns, w, begin, end);
}

void BackwardTriangle(const double* panel, int rows, int columns, double* w) {
    Solvers().backwardTriangle(panel, rows, columns, w, false);
}

long long WorkspaceSize() {
    return static_cast<long long>(MC) * KC + static_cast<long long>(NC) * KC;
}

void SubtractProduct(int m, int n, int k, const double* a, int lda, const double* b, int ldb,
                     double* c, int ldc, bool lowerOnly, bool assign, double* workspace) {
    const ProductKernels& kernels = Kernels();
    double* const packedA = workspace;
    double* const packedB = workspace + static_cast<long long>(MC) * KC;
    for (int jc = 0; jc < n; jc += NC) {
        const int nc = std::min(NC, n - jc);
        for (int pc = 0; pc < k; pc += KC) {
            const int kc = std::min(KC, k - pc);
            Pack(nc, kc, b + static_cast<long long>(pc) * ldb + jc, ldb, NR, packedB);
            for (int ic = lowerOnly ? jc - jc % MR : 0; ic < m; ic += MC) {
                const int mc = std::min(MC, m - ic);
                Pack(mc, kc, a + static_cast<long long>(pc) * lda + ic, lda, MR, packedA);
                SubtractBlock(kernels, mc, nc, kc, packedA, packedB,
                              c + static_cast<long long>(jc) * ldc + ic, ldc, ic, jc, lowerOnly,
                              assign && pc == 0);
            }
        }
    }
}

void SubtractProductLower(int m, int k, const double* a, int lda, double* c, int ldc, bool assign,
                          const Shared& shared) {
    MOXZonThreadTeam* const team = shared.team;
    if (!Shares(team, 0.5 * m * static_cast<double>(m) * k, SharedProductFlops)) {
        SubtractProduct(m, m, k, a, lda, a, lda, c, ldc, true, assign, shared.workspaces[0]);
        return;
    }
    // Column blocks of about the same share of the triangle, starting on multiples of the
    // register tile, so that every entry is computed by the same tile as without sharing.
    const int chunks = std::min(ChunksFor(*team), std::max(1, m / 32));
    int bounds[MaxChunks + 1];
    int count = 0;
    bounds[0] = 0;
    for (int q = 1; q < chunks; ++q) {
        const double left = std::sqrt(1.0 - static_cast<double>(q) / chunks);
        const int b = static_cast<int>(m * (1.0 - left)) / MR * MR;
        if (b > bounds[count] && b < m)
            bounds[++count] = b;
    }
    bounds[++count] = m;
    auto task = [&](int q, int participant) {
        const int j0 = bounds[q];
        SubtractProduct(m - j0, bounds[q + 1] - j0, k, a + j0, lda, a + j0, lda,
                        c + static_cast<long long>(j0) * ldc + j0, ldc, true, assign,
                        shared.workspaces[participant]);
    };
    team->Run(count, task);
}

int FactorPanel(double* panel, int rows, int columns, double* workspace) {
    double* const workspaces[] = {workspace};
    return FactorPanel(panel, rows, columns, Shared{nullptr, workspaces});
}

// The panel is factorised by blocks of KC columns, each first updated by one product with all
// the columns before it, then factorised by column blocks of NB, its square alone and the rows
// below it shared. Every entry sees the products over the same blocks of steps (of KC, from
// column 0) in the same order as a column block of NB updated by all the columns before it, so
// the result does not depend on the sharing.
int FactorPanel(double* panel, int rows, int columns, const Shared& shared) {
    for (int j0 = 0; j0 < columns; j0 += KC) {
        const int width = std::min(KC, columns - j0);
        double* const block = panel + static_cast<long long>(j0) * rows + j0;
        if (j0 > 0)
            SubtractRows(rows - j0, width, j0, panel + j0, rows, panel + j0, rows, block, rows,
                         true, shared);
        double inverse[KC];
        if (FactorBlockSquare(panel, rows, j0, width, inverse, shared.workspaces[0]) != 0)
            return 1;
        SolveBlockBelow(panel, rows, j0, width, inverse, shared);
    }
    return 0;
}

} // namespace MOXZonDenseKernels
