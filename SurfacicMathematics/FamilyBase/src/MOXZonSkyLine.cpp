#include "MOXZonSkyLine.h"

#include "MOXZonCompressedRows.h"
#include "MOXZonSkyLineOrdering.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using MOXZonSkyLineOrdering::NewArray;

// The renumberings tried: reverse Cuthill–McKee, then Sloan's with the current degree weighted
// 2 (the classic choice), 8 and 16 times the distance; no single one wins on every mesh.
struct Strategy {
    MOXZonSkyLineOrdering::Method method;
    int degreeWeight;
};
const Strategy kStrategies[] = {{MOXZonSkyLineOrdering::Method::ReverseCuthillMcKee, 0},
                                {MOXZonSkyLineOrdering::Method::Sloan, 2},
                                {MOXZonSkyLineOrdering::Method::Sloan, 8},
                                {MOXZonSkyLineOrdering::Method::Sloan, 16}};

// Renumbering setting of new instances: 1 on, 0 off.
std::atomic<int> gDefaultReordering{1};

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

} // namespace

MOXZonSkyLine::MOXZonSkyLine() : _Reordering(GetDefaultReordering() != 0) {}

MOXZonSkyLine::~MOXZonSkyLine() = default;

int MOXZonSkyLine::Factorize(int n, int nnz, int* rowStart, int* column, double* value) {
    _Factorised = false;
    if (value == nullptr)
        return 3;
    if (!IsSamePattern(n, nnz, rowStart, column)) {
        if (!MOXZonCompressedRows::IsValidLowerTriangle(n, nnz, rowStart, column))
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
    if (_NewToOld == nullptr) {
        SolveInPlace(x);
        return 0;
    }
    double* const work = _Work.get();
    for (int i = 0; i < _N; ++i)
        work[i] = x[_NewToOld[i]];
    SolveInPlace(work);
    for (int i = 0; i < _N; ++i)
        x[_NewToOld[i]] = work[i];
    return 0;
}

void MOXZonSkyLine::SetReordering(int enabled) {
    if ((enabled != 0) == _Reordering)
        return;
    _Reordering = enabled != 0;
    _PatternKnown = false; // analyse again at the next call
}

void MOXZonSkyLine::SetDefaultReordering(int enabled) {
    gDefaultReordering.store(enabled != 0 ? 1 : 0);
}

int MOXZonSkyLine::GetDefaultReordering() {
    return gDefaultReordering.load();
}

long long MOXZonSkyLine::GetEnvelopeSize() const {
    return _PatternKnown ? _RowOffset[_N] : 0;
}

bool MOXZonSkyLine::IsSamePattern(int n, int nnz, const int* rowStart, const int* column) const {
    return _PatternKnown && MOXZonCompressedRows::IsSamePattern(n, nnz, rowStart, column, _N, _Nnz,
                                                                _RowStart.get(), _Column.get());
}

void MOXZonSkyLine::ReleasePattern() {
    _PatternKnown = false;
    _N = 0;
    _Nnz = 0;
    _RowStart.reset();
    _Column.reset();
    _NewToOld.reset();
    _Work.reset();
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
    std::unique_ptr<int[]> oldToNew;
    int result = ChooseOrder(oldToNew);
    if (result == 0)
        result = BuildEnvelope(oldToNew.get());
    if (result != 0)
        ReleasePattern();
    _PatternKnown = result == 0;
    return result;
}

// The analysis of the renumberings costs about as much as a factorisation doing 256
// multiply-adds per input entry: below that, the given order is factorised as it is.
bool MOXZonSkyLine::IsWorthRenumbering() const {
    double work = 0.0; // multiply-adds of the factorisation in the given order, within a factor
    for (int i = 0; i < _N; ++i) {
        const double width = i - _First[i];
        work += width * width;
    }
    return work >= 256.0 * _Nnz;
}

// Tries each renumbering and keeps the one of smallest envelope when it is smaller than the
// given order's; _First receives the envelope of the order kept, oldToNew the renumbering
// (null for none).
int MOXZonSkyLine::ChooseOrder(std::unique_ptr<int[]>& oldToNew) {
    using namespace MOXZonSkyLineOrdering;
    _First = NewArray<int>(_N);
    if (_First == nullptr)
        return 2;
    long long smallest = ComputeEnvelope(_N, _RowStart.get(), _Column.get(), nullptr, _First.get());
    if (!_Reordering || !IsWorthRenumbering())
        return 0;
    std::unique_ptr<int[]> trialNewToOld = NewArray<int>(_N);
    std::unique_ptr<int[]> trialOldToNew = NewArray<int>(_N);
    std::unique_ptr<int[]> trialFirst = NewArray<int>(_N);
    std::unique_ptr<int[]> keptNewToOld = NewArray<int>(_N);
    std::unique_ptr<int[]> keptOldToNew = NewArray<int>(_N);
    if (trialNewToOld == nullptr || trialOldToNew == nullptr || trialFirst == nullptr ||
        keptNewToOld == nullptr || keptOldToNew == nullptr)
        return 2;
    PatternGraph graph;
    if (BuildPatternGraph(_N, _RowStart.get(), _Column.get(), graph) != 0)
        return 2;
    bool renumbered = false;
    for (const Strategy& strategy : kStrategies) {
        if (ComputeOrder(graph, strategy.method, strategy.degreeWeight, trialNewToOld.get()) != 0)
            return 2;
        for (int i = 0; i < _N; ++i)
            trialOldToNew[trialNewToOld[i]] = i;
        const long long size = ComputeEnvelope(_N, _RowStart.get(), _Column.get(),
                                               trialOldToNew.get(), trialFirst.get());
        if (size >= smallest)
            continue;
        smallest = size;
        renumbered = true;
        std::swap(trialNewToOld, keptNewToOld);
        std::swap(trialOldToNew, keptOldToNew);
        std::swap(trialFirst, _First);
    }
    if (!renumbered)
        return 0;
    _Work = NewArray<double>(_N);
    if (_Work == nullptr)
        return 2;
    _NewToOld = std::move(keptNewToOld);
    oldToNew = std::move(keptOldToNew);
    return 0;
}

// Lays out the envelope of the factor and where each input entry goes in it.
int MOXZonSkyLine::BuildEnvelope(const int* oldToNew) {
    _RowOffset = NewArray<long long>(static_cast<long long>(_N) + 1);
    if (_RowOffset == nullptr)
        return 2;
    long long size = 0;
    for (int i = 0; i < _N; ++i) {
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
    for (int row = 0; row < _N; ++row)
        for (int k = _RowStart[row]; k < _RowStart[row + 1]; ++k) {
            const int a = oldToNew != nullptr ? oldToNew[row] : row;
            const int b = oldToNew != nullptr ? oldToNew[_Column[k] - 1] : _Column[k] - 1;
            const int high = std::max(a, b);
            _Destination[k] = _RowOffset[high] + (std::min(a, b) - _First[high]);
        }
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
