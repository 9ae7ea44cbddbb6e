#ifndef MOXZonSkyLine_H
#define MOXZonSkyLine_H

#include <memory>

/// Symmetric skyline (envelope) Cholesky factoriser.
///
/// The matrix is given by its lower triangle in compressed rows: rowStart[0] = 0 and
/// rowStart[i + 1] the number of entries in rows 0 … i; column[k] is the 1-based column of
/// entry k, increasing within a row, with the diagonal last; value[k] its value. Each row's
/// envelope runs from its first stored column to the diagonal.
///
/// The factor is A = L·Lᵀ (L lower triangular with a positive diagonal), stored row after row,
/// each row contiguous over its envelope. Before factorising, the unknowns may be renumbered
/// symmetrically: reverse Cuthill–McKee and Sloan's profile reduction are tried on the graph of
/// 3×3 node blocks when n is a multiple of 3, on the scalar graph otherwise, and the order of
/// smallest envelope is kept when it is smaller than the given one. Matrices whose envelope in
/// the given order is so small that their factorisation costs less than that analysis are
/// factorised as given. Solve takes and returns vectors in the caller's numbering either way. The
/// pattern's analysis (renumbering, envelope layout) is kept and reused while later calls pass the
/// same pattern.
class MOXZonSkyLine {
public:
    MOXZonSkyLine();
    ~MOXZonSkyLine();
    MOXZonSkyLine(const MOXZonSkyLine&) = delete;
    MOXZonSkyLine& operator=(const MOXZonSkyLine&) = delete;

    /// Factorises the matrix and keeps the factor. May be called again with the same pattern
    /// after diagonal values changed. Leaves `column` and `value` unchanged (and `rowStart` too).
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

    /// Turns the envelope-reducing renumbering of this instance on (non-zero) or off. Takes
    /// effect at the next Factorize; the current factorisation stays usable. A new instance
    /// starts from the process-wide default (GetDefaultReordering).
    void SetReordering(int enabled);
    /// Sets the process-wide default of the renumbering (non-zero: on, the initial value) that
    /// instances created afterwards start from; existing instances keep their setting. A switch
    /// for benchmarks and comparisons of whole runs whose factorisers are created out of the
    /// caller's reach. Safe to call from any thread.
    static void SetDefaultReordering(int enabled);
    /// \return 1 when instances created now start with the renumbering on, 0 otherwise.
    static int GetDefaultReordering();
    /// \return the number of entries stored for the factor of the last analysed pattern (0
    ///         when there is none).
    long long GetEnvelopeSize() const;

private:
    bool IsSamePattern(int n, int nnz, const int* rowStart, const int* column) const;
    void ReleasePattern();
    int AnalysePattern(int n, int nnz, const int* rowStart, const int* column);
    bool IsWorthRenumbering() const;
    int ChooseOrder(std::unique_ptr<int[]>& oldToNew);
    int BuildEnvelope(const int* oldToNew);
    void LoadValues(const double* value);
    int FactorizeEnvelope();
    void SolveInPlace(double* y) const;

    // Pattern of the last analysis, kept to recognise a repeated call.
    bool _PatternKnown = false;
    int _N = 0;
    int _Nnz = 0;
    std::unique_ptr<int[]> _RowStart;
    std::unique_ptr<int[]> _Column;
    // Renumbering: _NewToOld[i] is the caller's unknown at position i; null when none is applied.
    std::unique_ptr<int[]> _NewToOld;
    std::unique_ptr<double[]> _Work;
    // Envelope of the (renumbered) factor: row i holds columns _First[i] … i at _RowOffset[i].
    std::unique_ptr<int[]> _First;
    std::unique_ptr<long long[]> _RowOffset;
    // Position in _Factor of each input entry.
    std::unique_ptr<long long[]> _Destination;
    std::unique_ptr<double[]> _Factor;
    std::unique_ptr<double[]> _InverseDiagonal;
    bool _Factorised = false;
    bool _Reordering;
};

#endif
