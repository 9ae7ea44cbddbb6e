#ifndef MOXZonSparseCholesky_H
#define MOXZonSparseCholesky_H

#include <memory>

class MOXZonSupernodalSymbolic;

/// Sparse supernodal Cholesky factoriser with the skyline factoriser's inputs and results.
///
/// The matrix is given by its lower triangle in compressed rows: rowStart[0] = 0 and
/// rowStart[i + 1] the number of entries in rows 0 … i; column[k] is the 1-based column of
/// entry k, increasing within a row, with the diagonal last; value[k] its value.
///
/// The unknowns are renumbered by a fill-reducing order computed on the graph of the 3×3 node
/// blocks when n is a multiple of 3 and the pattern is made of such blocks, on the graph of the
/// unknowns otherwise: approximate minimum degree, or for graphs of 2000 nodes and more nested
/// dissection when it needs fewer operations. The factor A = L·Lᵀ is stored by supernodes
/// (groups of columns with the same rows below them, small ones merged) as dense panels, and
/// computed by a multifrontal elimination with dense block kernels. Solve takes and returns
/// vectors in the caller's numbering. The analysis of the pattern (order, supernodes, layout of
/// the factor) is kept and reused while later calls pass the same pattern. Results are
/// deterministic: the same input gives the same bits, also from one processor to another (the
/// wider vector registers are used when present, with the same operations in the same order).
///
/// Its factorisation costs far less than the skyline's on large surface meshes; on small
/// systems the skyline's is as fast and its solves are faster.
class MOXZonSparseCholesky {
public:
    MOXZonSparseCholesky();
    ~MOXZonSparseCholesky();
    MOXZonSparseCholesky(const MOXZonSparseCholesky&) = delete;
    MOXZonSparseCholesky& operator=(const MOXZonSparseCholesky&) = delete;

    /// Factorises the matrix and keeps the factor. May be called again with the same pattern
    /// after values changed (for example a diagonal shift): the analysis is then reused.
    /// Leaves `rowStart`, `column` and `value` unchanged.
    /// \return 0 on success.
    /// \return 1 when the matrix is not positive definite (a pivot is not > 0 or not finite).
    /// \return 2 when memory is lacking.
    /// \return 3 when the input is invalid (n < 1, null arrays, nnz inconsistent with rowStart,
    ///         a column out of range or out of order, a row whose last entry is not its diagonal).
    int Factorize(int n, int nnz, int* rowStart, int* column, double* value);

    /// Solves A·y = b with the last successful factorisation. On entry x holds b (n doubles),
    /// on return the array designated by x holds y.
    /// \return 0 on success.
    /// \return 1 when there is no factorisation, n differs from it or x is null.
    int Solve(int n, double*& x);

    /// \return the number of doubles stored for the factor of the last analysed pattern,
    ///         explicit zeros of the supernodes included (0 when there is none).
    long long GetFactorSize() const;
    /// \return the number of floating-point operations of one numeric factorisation of the last
    ///         analysed pattern, counted as the sum of the squared column heights (0 when there
    ///         is none).
    double GetFactorFlops() const;
    /// \return the number of supernodes of the last analysed pattern (0 when there is none).
    int GetSupernodeCount() const;
    /// \return the unknowns per graph node of the last analysed pattern: 3 for node blocks, 1
    ///         for single unknowns (0 when there is none).
    int GetNodeSize() const;

private:
    bool IsSamePattern(int n, int nnz, const int* rowStart, const int* column) const;
    void ReleasePattern();
    int AnalysePattern(int n, int nnz, const int* rowStart, const int* column);
    int ChooseNodeSize() const;
    int OrderAndAnalyse(int nodeSize);
    int PlaceEntries();
    int AllocateNumericArrays();
    void LoadValues(const double* value);
    int FactorizeSupernodes();
    void AssembleChildren(int s, const double* childUpdates, double* panel, double* update) const;
    void SolveInPlace(double* z) const;

    // Pattern of the last analysis, kept to recognise a repeated call.
    bool _PatternKnown = false;
    int _N = 0;
    int _Nnz = 0;
    std::unique_ptr<int[]> _RowStart;
    std::unique_ptr<int[]> _Column;
    std::unique_ptr<MOXZonSupernodalSymbolic> _Symbolic;
    // Position in _Factor of each input entry.
    std::unique_ptr<long long[]> _Destination;
    std::unique_ptr<double[]> _Factor;
    // Update matrices waiting for their parent, one on top of the other.
    std::unique_ptr<double[]> _Stack;
    std::unique_ptr<double[]> _KernelWorkspace;
    // A vector in the factor's numbering, then room for one supernode's rows.
    std::unique_ptr<double[]> _SolveWorkspace;
    int _MaxRows = 0;
    bool _Factorised = false;
};

#endif
