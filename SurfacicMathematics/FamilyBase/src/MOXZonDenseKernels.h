#ifndef MOXZonDenseKernels_H
#define MOXZonDenseKernels_H

// Dense kernels of the supernodal Cholesky factoriser. Matrices are column-major with a leading
// dimension; all sums are taken in a fixed order, so results do not depend on the instruction
// set chosen at run time.
class MOXZonThreadTeam;

namespace MOXZonDenseKernels {

// A team to share the work of one call among (null: the caller alone) and the workspaces of its
// participants, WorkspaceSize() doubles each. Shared calls give the same bits as unshared ones.
struct Shared {
    MOXZonThreadTeam* team;
    double* const* workspaces;
};

// Doubles of workspace that SubtractProduct and FactorPanel need.
long long WorkspaceSize();

// C −= A·Bᵀ (C = −A·Bᵀ with `assign`: C is then not read) with A m×k, B n×k, C m×n and k ≥ 1.
// With lowerOnly, C is the lower part of a matrix whose diagonal starts at C(0, 0): the
// entries C(i, j) with i < j are neither read nor written.
void SubtractProduct(int m, int n, int k, const double* a, int lda, const double* b, int ldb,
                     double* c, int ldc, bool lowerOnly, bool assign, double* workspace);

// C = −A·Aᵀ (or C −= A·Aᵀ), lower part only, with A m×k: SubtractProduct(m, m, k, a, lda, a, lda,
// c, ldc, true, assign), its columns shared.
void SubtractProductLower(int m, int k, const double* a, int lda, double* c, int ldc, bool assign,
                          const Shared& shared);

// Cholesky factorisation of a panel of `rows` × `columns` (leading dimension `rows`): its top
// square becomes L11 (lower part; the upper part is left alone) and the rows below become
// L21 = A21·L11⁻ᵀ. Returns 0, or 1 when a pivot is not > 0 or not finite.
int FactorPanel(double* panel, int rows, int columns, double* workspace);
int FactorPanel(double* panel, int rows, int columns, const Shared& shared);

// With w holding the right-hand side on the panel's rows (its first `columns` entries the
// panel's own unknowns): solves L11·y = w_top into w_top and subtracts L21·y from w_bottom.
void ForwardPanel(const double* panel, int rows, int columns, double* w,
                  MOXZonThreadTeam* team = nullptr);
// With w_bottom holding the solution on the rows below: solves L11ᵀ·y = w_top − L21ᵀ·w_bottom
// into w_top.
void BackwardPanel(const double* panel, int rows, int columns, double* w,
                   MOXZonThreadTeam* team = nullptr);

// The parts of the panel solves, for callers that share them out themselves. ForwardPanel is
// ForwardTriangle, then ForwardBelow over the rows [columns, rows) in any split; BackwardPanel
// is BackwardBelow over the columns [0, columns) in any split, then BackwardTriangle. Every
// entry sees the same operations in the same order whichever way the parts are called.
void ForwardTriangle(const double* panel, int rows, int columns, double* w);
void ForwardBelow(const double* panel, int rows, int columns, double* w, int begin, int end);
void BackwardBelow(const double* panel, int rows, int columns, double* w, int begin, int end);
void BackwardTriangle(const double* panel, int rows, int columns, double* w);

} // namespace MOXZonDenseKernels

#endif
