#include "MOXZonSkyLine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace {

template <class T> std::unique_ptr<T[]> NewArray(long long count) {
    if (count < 0 || static_cast<unsigned long long>(count) > SIZE_MAX / sizeof(T))
        return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(count)]);
}

// Dot product with eight independent partial sums, so that the additions pipeline and the
// compiler can pack them; the summation order is fixed, hence deterministic.
inline double Dot(const double* a, const double* b, long long length) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0;
    long long k = 0;
    for (; k + 8 <= length; k += 8) {
        s0 += a[k] * b[k];
        s1 += a[k + 1] * b[k + 1];
        s2 += a[k + 2] * b[k + 2];
        s3 += a[k + 3] * b[k + 3];
        s4 += a[k + 4] * b[k + 4];
        s5 += a[k + 5] * b[k + 5];
        s6 += a[k + 6] * b[k + 6];
        s7 += a[k + 7] * b[k + 7];
    }
    for (; k < length; ++k)
        s0 += a[k] * b[k];
    return ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7));
}

// Checks the compressed lower triangle: offsets from 0 to nnz, every row non-empty with
// strictly increasing 1-based columns ending on its diagonal.
bool IsValidPattern(int n, int nnz, const int* rowStart, const int* column) {
    if (n < 1 || nnz < 1 || rowStart == nullptr || column == nullptr)
        return false;
    if (rowStart[0] != 0 || rowStart[n] != nnz)
        return false;
    for (int i = 0; i < n; ++i) {
        const int begin = rowStart[i];
        const int end = rowStart[i + 1];
        if (end <= begin || end > nnz)
            return false;
        if (column[end - 1] != i + 1 || column[begin] < 1)
            return false;
        for (int k = begin + 1; k < end; ++k)
            if (column[k] <= column[k - 1])
                return false;
    }
    return true;
}

} // namespace

MOXZonSkyLine::MOXZonSkyLine() = default;

MOXZonSkyLine::~MOXZonSkyLine() = default;

int MOXZonSkyLine::Factorize(int n, int nnz, int* rowStart, int* column, double* value) {
    _Factorised = false;
    if (value == nullptr)
        return 3;
    if (!IsSamePattern(n, nnz, rowStart, column)) {
        if (!IsValidPattern(n, nnz, rowStart, column))
            return 3;
        const int result = AnalysePattern(n, nnz, rowStart, column);
        if (result != 0)
            return result;
    }
    LoadValues(value);
    const int result = FactorizeEnvelope();
    _Factorised = result == 0;
    return result;
}

int MOXZonSkyLine::Solve(int n, double*& x) {
    if (!_Factorised || n != _N || x == nullptr)
        return 1;
    SolveInPlace(x);
    return 0;
}

bool MOXZonSkyLine::IsSamePattern(int n, int nnz, const int* rowStart, const int* column) const {
    if (_Factor == nullptr || n != _N || nnz != _Nnz || rowStart == nullptr || column == nullptr)
        return false;
    return std::memcmp(rowStart, _RowStart.get(), sizeof(int) * (static_cast<size_t>(n) + 1)) ==
               0 &&
           std::memcmp(column, _Column.get(), sizeof(int) * static_cast<size_t>(nnz)) == 0;
}

void MOXZonSkyLine::ReleasePattern() {
    _N = 0;
    _Nnz = 0;
    _RowStart.reset();
    _Column.reset();
    _First.reset();
    _RowOffset.reset();
    _Destination.reset();
    _Factor.reset();
    _InverseDiagonal.reset();
}

int MOXZonSkyLine::AnalysePattern(int n, int nnz, const int* rowStart, const int* column) {
    ReleasePattern();
    _RowStart = NewArray<int>(static_cast<long long>(n) + 1);
    _Column = NewArray<int>(nnz);
    if (_RowStart == nullptr || _Column == nullptr) {
        ReleasePattern();
        return 2;
    }
    _N = n;
    _Nnz = nnz;
    std::copy(rowStart, rowStart + n + 1, _RowStart.get());
    std::copy(column, column + nnz, _Column.get());
    const int result = BuildEnvelope();
    if (result != 0)
        ReleasePattern();
    return result;
}

// Lays out the envelope of the factor and where each input entry goes in it.
int MOXZonSkyLine::BuildEnvelope() {
    _First = NewArray<int>(_N);
    _RowOffset = NewArray<long long>(static_cast<long long>(_N) + 1);
    if (_First == nullptr || _RowOffset == nullptr)
        return 2;
    long long size = 0;
    for (int i = 0; i < _N; ++i) {
        _First[i] = _Column[_RowStart[i]] - 1;
        _RowOffset[i] = size;
        size += i - _First[i] + 1;
    }
    _RowOffset[_N] = size;
    // The factor first: it is by far the largest request.
    _Factor = NewArray<double>(size);
    _InverseDiagonal = NewArray<double>(_N);
    _Destination = NewArray<long long>(_Nnz);
    if (_Factor == nullptr || _InverseDiagonal == nullptr || _Destination == nullptr)
        return 2;
    for (int i = 0; i < _N; ++i)
        for (int k = _RowStart[i]; k < _RowStart[i + 1]; ++k)
            _Destination[k] = _RowOffset[i] + (_Column[k] - 1 - _First[i]);
    return 0;
}

void MOXZonSkyLine::LoadValues(const double* value) {
    std::fill(_Factor.get(), _Factor.get() + _RowOffset[_N], 0.0);
    for (int k = 0; k < _Nnz; ++k)
        _Factor[_Destination[k]] = value[k];
}

// Row-oriented envelope Cholesky: row i of L is obtained from the rows above it by dot
// products over the overlap of the two rows' envelopes, then its pivot is checked.
int MOXZonSkyLine::FactorizeEnvelope() {
    double* const factor = _Factor.get();
    double* const inverseDiagonal = _InverseDiagonal.get();
    for (int i = 0; i < _N; ++i) {
        const int first = _First[i];
        double* const row = factor + _RowOffset[i] - first; // row[j] is L(i, j)
        for (int j = first; j < i; ++j) {
            const int start = std::max(first, _First[j]);
            const double* const above = factor + _RowOffset[j] - _First[j];
            row[j] = (row[j] - Dot(row + start, above + start, j - start)) * inverseDiagonal[j];
        }
        const double pivot = row[i] - Dot(row + first, row + first, i - first);
        // Written so that a NaN pivot fails too.
        if (!(pivot > 0.0 && pivot <= std::numeric_limits<double>::max()))
            return 1;
        row[i] = std::sqrt(pivot);
        inverseDiagonal[i] = 1.0 / row[i];
    }
    return 0;
}

// Forward substitution with L by row dot products, backward with Lᵀ by row updates.
void MOXZonSkyLine::SolveInPlace(double* y) const {
    const double* const factor = _Factor.get();
    const double* const inverseDiagonal = _InverseDiagonal.get();
    for (int i = 0; i < _N; ++i) {
        const int first = _First[i];
        const double* const row = factor + _RowOffset[i] - first;
        y[i] = (y[i] - Dot(row + first, y + first, i - first)) * inverseDiagonal[i];
    }
    for (int i = _N - 1; i >= 0; --i) {
        const int first = _First[i];
        const double* const row = factor + _RowOffset[i] - first;
        const double yi = y[i] * inverseDiagonal[i];
        y[i] = yi;
        for (int j = first; j < i; ++j)
            y[j] -= row[j] * yi;
    }
}
