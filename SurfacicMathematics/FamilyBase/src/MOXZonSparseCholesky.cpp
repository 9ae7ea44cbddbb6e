#include "MOXZonSparseCholesky.h"

#include "MOXZonAmdOrdering.h"
#include "MOXZonCompressedRows.h"
#include "MOXZonDenseKernels.h"
#include "MOXZonNestedDissection.h"
#include "MOXZonNothrowArray.h"
#include "MOXZonSupernodalSymbolic.h"

#include <algorithm>
#include <cstring>

namespace {

// Graphs of at least this many nodes are also ordered by nested dissection.
constexpr int DissectionThreshold = 2000;

// Calls visit(b, c) once for each pair of coupled nodes c < b of the pattern, the nodes being
// groups of `size` consecutive unknowns.
template <class Visit>
void ForEachEdge(int n, const int* rowStart, const int* column, int size, int* mark, Visit visit) {
    const int nodes = n / size;
    std::fill(mark, mark + nodes, -1);
    for (int b = 0; b < nodes; ++b)
        for (int row = b * size; row < (b + 1) * size; ++row)
            for (int k = rowStart[row]; k < rowStart[row + 1] - 1; ++k) {
                const int c = (column[k] - 1) / size;
                if (c < b && mark[c] != b) {
                    mark[c] = b;
                    visit(b, c);
                }
            }
}

// The graph of the pattern's nodes: one edge for each pair of distinct nodes coupled by at
// least one entry, listed from both ends.
class NodeGraph {
public:
    int Build(int n, const int* rowStart, const int* column, int size);
    // Number of edges, or −1 when memory is lacking.
    static long long CountEdges(int n, const int* rowStart, const int* column, int size);

    int _Nodes = 0;
    std::unique_ptr<long long[]> _Start;
    std::unique_ptr<int[]> _Adjacent;
};

long long NodeGraph::CountEdges(int n, const int* rowStart, const int* column, int size) {
    std::unique_ptr<int[]> mark = MOXZonNothrowArray<int>(n / size);
    if (!mark)
        return -1;
    long long edges = 0;
    ForEachEdge(n, rowStart, column, size, mark.get(), [&](int, int) { ++edges; });
    return edges;
}

int NodeGraph::Build(int n, const int* rowStart, const int* column, int size) {
    _Nodes = n / size;
    std::unique_ptr<int[]> mark = MOXZonNothrowArray<int>(_Nodes);
    std::unique_ptr<long long[]> cursor = MOXZonNothrowArray<long long>(_Nodes);
    _Start = MOXZonNothrowArray<long long>(static_cast<long long>(_Nodes) + 1);
    if (!mark || !cursor || !_Start)
        return 2;
    std::fill(_Start.get(), _Start.get() + _Nodes + 1, 0);
    ForEachEdge(n, rowStart, column, size, mark.get(), [&](int b, int c) {
        ++_Start[b + 1];
        ++_Start[c + 1];
    });
    for (int b = 0; b < _Nodes; ++b)
        _Start[b + 1] += _Start[b];
    _Adjacent = MOXZonNothrowArray<int>(_Start[_Nodes]);
    if (!_Adjacent)
        return 2;
    std::copy(_Start.get(), _Start.get() + _Nodes, cursor.get());
    ForEachEdge(n, rowStart, column, size, mark.get(), [&](int b, int c) {
        _Adjacent[cursor[b]++] = c;
        _Adjacent[cursor[c]++] = b;
    });
    return 0;
}

// The graph of the pattern's nodes renumbered as in the factor (`position` is the factor's
// position of each unknown): for each node, its neighbours numbered below it, increasing. Two
// patterns whose graphs are the same here have the same analysis. Returns 0, or 2 when memory
// is lacking.
int BuildLowerGraph(int n, const int* rowStart, const int* column, int size, const int* position,
                    std::unique_ptr<long long[]>& start, std::unique_ptr<int[]>& lower) {
    const int nodes = n / size;
    std::unique_ptr<int[]> mark = MOXZonNothrowArray<int>(nodes);
    std::unique_ptr<long long[]> cursor = MOXZonNothrowArray<long long>(nodes);
    start = MOXZonNothrowArray<long long>(nodes + 1LL);
    if (!mark || !cursor || !start)
        return 2;
    auto place = [&](int b, int c, auto add) {
        const int fb = position[b * size] / size;
        const int fc = position[c * size] / size;
        add(std::max(fb, fc), std::min(fb, fc));
    };
    std::fill(start.get(), start.get() + nodes + 1, 0);
    ForEachEdge(n, rowStart, column, size, mark.get(),
                [&](int b, int c) { place(b, c, [&](int high, int) { ++start[high + 1]; }); });
    for (int b = 0; b < nodes; ++b)
        start[b + 1] += start[b];
    lower = MOXZonNothrowArray<int>(start[nodes]);
    if (!lower)
        return 2;
    std::copy(start.get(), start.get() + nodes, cursor.get());
    ForEachEdge(n, rowStart, column, size, mark.get(), [&](int b, int c) {
        place(b, c, [&](int high, int low) { lower[cursor[high]++] = low; });
    });
    for (int b = 0; b < nodes; ++b)
        std::sort(lower.get() + start[b], lower.get() + start[b + 1]);
    return 0;
}

// The key of unknown i: its own number when the caller gives no keys.
long long KeyOf(const long long* keys, int i) {
    return keys != nullptr ? keys[i] : i;
}

} // namespace

MOXZonSparseCholesky::MOXZonSparseCholesky() = default;

MOXZonSparseCholesky::~MOXZonSparseCholesky() = default;

int MOXZonSparseCholesky::Factorize(int n, int nnz, int* rowStart, int* column, double* value) {
    return Factorize(n, nnz, rowStart, column, value, nullptr);
}

int MOXZonSparseCholesky::Factorize(int n, int nnz, int* rowStart, int* column, double* value,
                                    const long long* unknownKeys) {
    _Factorised = false;
    if (value == nullptr)
        return 3;
    if (!IsSameCall(n, nnz, rowStart, column, unknownKeys)) {
        if (!MOXZonCompressedRows::IsValidLowerTriangle(n, nnz, rowStart, column))
            return 3;
        std::unique_ptr<int[]> byKey;
        int result = SortKeys(n, unknownKeys, byKey);
        if (result == 0)
            result = AdoptPattern(n, nnz, rowStart, column, unknownKeys, byKey.get());
        if (result < 0)
            result = AnalysePattern(n, nnz, rowStart, column, unknownKeys, byKey.get());
        if (result != 0)
            return result;
    }
    LoadValues(value);
    const int result = FactorizeSupernodes();
    _Factorised = result == 0;
    return result;
}

int MOXZonSparseCholesky::Solve(int n, double*& x) {
    if (!_Factorised || n != _N || x == nullptr)
        return 1;
    double* const z = _SolveWorkspace.get();
    const int* const newToOld = _Symbolic->_NewToOld.get();
    for (int k = 0; k < _N; ++k)
        z[k] = x[newToOld[k]];
    SolveInPlace(z);
    for (int k = 0; k < _N; ++k)
        x[newToOld[k]] = z[k];
    return 0;
}

long long MOXZonSparseCholesky::GetFactorSize() const {
    return _PatternKnown ? _Symbolic->_PanelOffset[_Symbolic->_Supernodes] : 0;
}

double MOXZonSparseCholesky::GetFactorFlops() const {
    return _PatternKnown ? _Symbolic->_Flops : 0.0;
}

int MOXZonSparseCholesky::GetSupernodeCount() const {
    return _PatternKnown ? _Symbolic->_Supernodes : 0;
}

int MOXZonSparseCholesky::GetNodeSize() const {
    return _PatternKnown ? _Symbolic->_NodeSize : 0;
}

long long MOXZonSparseCholesky::GetAnalysisCount() const {
    return _Analyses;
}

bool MOXZonSparseCholesky::IsSameCall(int n, int nnz, const int* rowStart, const int* column,
                                      const long long* keys) const {
    if (!_PatternKnown || !MOXZonCompressedRows::IsSamePattern(n, nnz, rowStart, column, _N, _Nnz,
                                                               _RowStart.get(), _Column.get()))
        return false;
    if (keys == nullptr || !_CallKeys)
        return keys == nullptr && !_CallKeys;
    return std::memcmp(keys, _CallKeys.get(), sizeof(long long) * static_cast<size_t>(n)) == 0;
}

void MOXZonSparseCholesky::ReleasePattern() {
    _PatternKnown = false;
    _N = 0;
    _Nnz = 0;
    _MaxRows = 0;
    _RowStart.reset();
    _Column.reset();
    _CallKeys.reset();
    _GraphStart.reset();
    _GraphLower.reset();
    _SortedKeys.reset();
    _SortedKeyPosition.reset();
    _Symbolic.reset();
    _Destination.reset();
    _Factor.reset();
    _Stack.reset();
    _KernelWorkspace.reset();
    _SolveWorkspace.reset();
}

// Keeps the pattern and keys of the call, to recognise the next call that repeats it.
int MOXZonSparseCholesky::CopyPattern(int n, int nnz, const int* rowStart, const int* column,
                                      const long long* keys) {
    _RowStart.reset();
    _Column.reset();
    _CallKeys.reset();
    _RowStart = MOXZonNothrowArray<int>(static_cast<long long>(n) + 1);
    _Column = MOXZonNothrowArray<int>(nnz);
    if (keys != nullptr)
        _CallKeys = MOXZonNothrowArray<long long>(n);
    if (!_RowStart || !_Column || (keys != nullptr && !_CallKeys))
        return 2;
    _N = n;
    _Nnz = nnz;
    std::copy(rowStart, rowStart + n + 1, _RowStart.get());
    std::copy(column, column + nnz, _Column.get());
    if (keys != nullptr)
        std::copy(keys, keys + n, _CallKeys.get());
    return 0;
}

// byKey receives the unknowns in increasing order of their keys. Returns 0, 2 when memory is
// lacking, or 3 when two unknowns have the same key.
int MOXZonSparseCholesky::SortKeys(int n, const long long* keys,
                                   std::unique_ptr<int[]>& byKey) const {
    byKey = MOXZonNothrowArray<int>(n);
    if (!byKey)
        return 2;
    for (int i = 0; i < n; ++i)
        byKey[i] = i;
    if (keys == nullptr)
        return 0;
    std::sort(byKey.get(), byKey.get() + n, [keys](int a, int b) { return keys[a] < keys[b]; });
    for (int t = 1; t < n; ++t)
        if (keys[byKey[t]] == keys[byKey[t - 1]])
            return 3;
    return 0;
}

// Takes over the analysis for a pattern whose keys and graph are the analysed ones, the unknowns
// numbered anew. Returns 0 when it did, −1 when the pattern needs an analysis of its own, 2 when
// memory is lacking (the analysis is then dropped).
int MOXZonSparseCholesky::AdoptPattern(int n, int nnz, const int* rowStart, const int* column,
                                       const long long* keys, const int* byKey) {
    if (!_PatternKnown || n != _N)
        return -1;
    const int size = _Symbolic->_NodeSize;
    std::unique_ptr<int[]> position = MOXZonNothrowArray<int>(n);
    std::unique_ptr<long long[]> start;
    std::unique_ptr<int[]> lower;
    int result = position ? 0 : 2;
    if (result == 0 && (!MatchKeys(keys, byKey, position.get()) || !RespectsNodes(position.get())))
        return -1;
    if (result == 0)
        result = BuildLowerGraph(n, rowStart, column, size, position.get(), start, lower);
    if (result == 0) {
        const long long nodes = n / size;
        if (std::memcmp(start.get(), _GraphStart.get(), sizeof(long long) * (nodes + 1)) != 0 ||
            std::memcmp(lower.get(), _GraphLower.get(),
                        sizeof(int) * static_cast<size_t>(start[nodes])) != 0)
            return -1;
        int* const oldToNew = _Symbolic->_OldToNew.get();
        int* const newToOld = _Symbolic->_NewToOld.get();
        for (int i = 0; i < n; ++i) {
            oldToNew[i] = position[i];
            newToOld[position[i]] = i;
        }
        result = CopyPattern(n, nnz, rowStart, column, keys);
    }
    if (result == 0)
        result = PlaceEntries();
    if (result != 0)
        ReleasePattern();
    return result;
}

// position receives the factor's position of each unknown of the call, found through its key;
// false when the keys are not those of the analysed unknowns.
bool MOXZonSparseCholesky::MatchKeys(const long long* keys, const int* byKey, int* position) const {
    for (int t = 0; t < _N; ++t) {
        if (KeyOf(keys, byKey[t]) != _SortedKeys[t])
            return false;
        position[byKey[t]] = _SortedKeyPosition[t];
    }
    return true;
}

// With node blocks, the unknowns of a block must land together, in their order, on a block.
bool MOXZonSparseCholesky::RespectsNodes(const int* position) const {
    const int size = _Symbolic->_NodeSize;
    for (int b = 0; b < _N; b += size) {
        if (position[b] % size != 0)
            return false;
        for (int t = 1; t < size; ++t)
            if (position[b + t] != position[b] + t)
                return false;
    }
    return true;
}

// After an analysis: the keys with their factor positions and the graph in the factor's
// numbering, which later calls are compared with.
int MOXZonSparseCholesky::RememberGraph(const long long* keys, const int* byKey) {
    _SortedKeys = MOXZonNothrowArray<long long>(_N);
    _SortedKeyPosition = MOXZonNothrowArray<int>(_N);
    if (!_SortedKeys || !_SortedKeyPosition)
        return 2;
    const int* const oldToNew = _Symbolic->_OldToNew.get();
    for (int t = 0; t < _N; ++t) {
        _SortedKeys[t] = KeyOf(keys, byKey[t]);
        _SortedKeyPosition[t] = oldToNew[byKey[t]];
    }
    return BuildLowerGraph(_N, _RowStart.get(), _Column.get(), _Symbolic->_NodeSize, oldToNew,
                           _GraphStart, _GraphLower);
}

int MOXZonSparseCholesky::AnalysePattern(int n, int nnz, const int* rowStart, const int* column,
                                         const long long* keys, const int* byKey) {
    ReleasePattern();
    _Symbolic.reset(new (std::nothrow) MOXZonSupernodalSymbolic);
    int result = _Symbolic ? CopyPattern(n, nnz, rowStart, column, keys) : 2;
    const int nodeSize = result == 0 ? ChooseNodeSize() : 0;
    result = nodeSize > 0 ? OrderAndAnalyse(nodeSize) : 2;
    if (result == 0)
        result = RememberGraph(keys, byKey);
    if (result == 0)
        result = PlaceEntries();
    if (result == 0)
        result = AllocateNumericArrays();
    if (result != 0)
        ReleasePattern();
    _PatternKnown = result == 0;
    ++_Analyses;
    return result;
}

// Node blocks of 3 when n allows them and the entries fill at least half of the blocks they
// touch (a diagonal block counts its 6 lower entries); single unknowns otherwise. Returns −1
// when memory is lacking.
int MOXZonSparseCholesky::ChooseNodeSize() const {
    if (_N % 3 != 0)
        return 1;
    const long long edges = NodeGraph::CountEdges(_N, _RowStart.get(), _Column.get(), 3);
    if (edges < 0)
        return -1;
    const long long blockEntries = 9 * edges + 6 * (_N / 3);
    return 2 * static_cast<long long>(_Nnz) >= blockEntries ? 3 : 1;
}

// Minimum degree, and for larger graphs nested dissection too: the order with fewer operations
// is kept.
int MOXZonSparseCholesky::OrderAndAnalyse(int nodeSize) {
    NodeGraph graph;
    if (graph.Build(_N, _RowStart.get(), _Column.get(), nodeSize) != 0)
        return 2;
    const int nodes = graph._Nodes;
    const long long* const start = graph._Start.get();
    const int* const adjacent = graph._Adjacent.get();
    std::unique_ptr<int[]> order = MOXZonNothrowArray<int>(nodes);
    if (!order || MOXZonAmdOrdering::ComputeOrder(nodes, start, adjacent, order.get()) != 0)
        return 2;
    if (nodes >= DissectionThreshold) {
        std::unique_ptr<int[]> dissection = MOXZonNothrowArray<int>(nodes);
        if (!dissection ||
            MOXZonNestedDissection::ComputeOrder(nodes, start, adjacent, dissection.get()) != 0)
            return 2;
        const double minimumDegreeFlops =
            MOXZonSupernodalSymbolic::CountFlops(nodes, nodeSize, start, adjacent, order.get());
        const double dissectionFlops = MOXZonSupernodalSymbolic::CountFlops(
            nodes, nodeSize, start, adjacent, dissection.get());
        if (minimumDegreeFlops < 0.0 || dissectionFlops < 0.0)
            return 2;
        if (dissectionFlops < minimumDegreeFlops)
            order = std::move(dissection);
    }
    return _Symbolic->Analyse(nodes, nodeSize, start, adjacent, order.get());
}

// Where each input entry lands in the factor: entry (i, j) of the lower triangle, renumbered,
// belongs to the panel of the supernode of its column. The entries are sorted by supernode,
// then each supernode's rows are marked with their positions in its row list.
int MOXZonSparseCholesky::PlaceEntries() {
    const MOXZonSupernodalSymbolic& symbolic = *_Symbolic;
    const int supernodes = symbolic._Supernodes;
    _Destination = MOXZonNothrowArray<long long>(_Nnz);
    std::unique_ptr<int[]> bucketStart = MOXZonNothrowArray<int>(supernodes + 1LL);
    std::unique_ptr<int[]> sorted = MOXZonNothrowArray<int>(_Nnz);
    std::unique_ptr<int[]> rowOf = MOXZonNothrowArray<int>(_Nnz);
    std::unique_ptr<int[]> position = MOXZonNothrowArray<int>(_N);
    if (!_Destination || !bucketStart || !sorted || !rowOf || !position)
        return 2;
    // _Destination holds each entry's supernode until it receives the entry's place.
    long long* const destination = _Destination.get();
    const int* const oldToNew = symbolic._OldToNew.get();
    std::fill(bucketStart.get(), bucketStart.get() + supernodes + 1, 0);
    for (int row = 0; row < _N; ++row)
        for (int k = _RowStart[row]; k < _RowStart[row + 1]; ++k) {
            rowOf[k] = row;
            destination[k] =
                symbolic._ColumnSupernode[std::min(oldToNew[row], oldToNew[_Column[k] - 1])];
            ++bucketStart[destination[k] + 1];
        }
    for (int s = 0; s < supernodes; ++s)
        bucketStart[s + 1] += bucketStart[s];
    // position[] first serves as the cursor of each bucket.
    std::copy(bucketStart.get(), bucketStart.get() + supernodes, position.get());
    for (int k = 0; k < _Nnz; ++k)
        sorted[position[destination[k]]++] = k;
    for (int s = 0; s < supernodes; ++s) {
        const int rows = symbolic.Rows(s);
        const int* const index = symbolic._RowIndex.get() + symbolic._RowPointer[s];
        for (int i = 0; i < rows; ++i)
            position[index[i]] = i;
        for (int t = bucketStart[s]; t < bucketStart[s + 1]; ++t) {
            const int k = sorted[t];
            const int a = oldToNew[rowOf[k]];
            const int b = oldToNew[_Column[k] - 1];
            destination[k] =
                symbolic._PanelOffset[s] +
                static_cast<long long>(std::min(a, b) - symbolic._FirstColumn[s]) * rows +
                position[std::max(a, b)];
        }
    }
    return 0;
}

int MOXZonSparseCholesky::AllocateNumericArrays() {
    const MOXZonSupernodalSymbolic& symbolic = *_Symbolic;
    _MaxRows = 0;
    for (int s = 0; s < symbolic._Supernodes; ++s)
        _MaxRows = std::max(_MaxRows, symbolic.Rows(s));
    // The factor first: it is by far the largest request.
    _Factor = MOXZonNothrowArray<double>(symbolic._PanelOffset[symbolic._Supernodes]);
    _Stack = MOXZonNothrowArray<double>(symbolic._StackSize);
    _KernelWorkspace = MOXZonNothrowArray<double>(MOXZonDenseKernels::WorkspaceSize());
    _SolveWorkspace = MOXZonNothrowArray<double>(static_cast<long long>(_N) + _MaxRows);
    return _Factor && _Stack && _KernelWorkspace && _SolveWorkspace ? 0 : 2;
}

void MOXZonSparseCholesky::LoadValues(const double* value) {
    double* const factor = _Factor.get();
    std::fill(factor, factor + _Symbolic->_PanelOffset[_Symbolic->_Supernodes], 0.0);
    for (int k = 0; k < _Nnz; ++k)
        factor[_Destination[k]] = value[k];
}

// Multifrontal elimination in postorder. Each supernode adds its children's update matrices
// (waiting on top of the stack) into its panel and its own update matrix, factorises its panel
// and subtracts L21·L21ᵀ from its update matrix, which then takes its children's place.
int MOXZonSparseCholesky::FactorizeSupernodes() {
    const MOXZonSupernodalSymbolic& symbolic = *_Symbolic;
    double* const stack = _Stack.get();
    double* const workspace = _KernelWorkspace.get();
    long long top = 0;
    for (int s = 0; s < symbolic._Supernodes; ++s) {
        const int rows = symbolic.Rows(s);
        const int columns = symbolic.Columns(s);
        const int m = rows - columns;
        long long childSize = 0;
        for (int c = symbolic._ChildPointer[s]; c < symbolic._ChildPointer[s + 1]; ++c) {
            const long long childRows =
                symbolic.Rows(symbolic._Children[c]) - symbolic.Columns(symbolic._Children[c]);
            childSize += childRows * childRows;
        }
        double* const childUpdates = stack + top - childSize;
        double* const update = stack + top;
        double* const panel = _Factor.get() + symbolic._PanelOffset[s];
        AssembleChildren(s, childUpdates, panel, nullptr);
        if (MOXZonDenseKernels::FactorPanel(panel, rows, columns, workspace) != 0)
            return 1;
        if (m > 0)
            MOXZonDenseKernels::SubtractProduct(m, m, columns, panel + columns, rows,
                                                panel + columns, rows, update, m, true, true,
                                                workspace);
        AssembleChildren(s, childUpdates, nullptr, update);
        if (childSize > 0 && m > 0)
            std::memmove(childUpdates, update, sizeof(double) * static_cast<size_t>(m) * m);
        top += static_cast<long long>(m) * m - childSize;
    }
    return 0;
}

// Extend-add: entry (i, j), i ≥ j, of a child's update matrix goes to the rows and column of
// the parent found through the child's parent positions. Columns of the parent's own go to its
// panel (when `panel` is given), the others to its update matrix (when `update` is given).
void MOXZonSparseCholesky::AssembleChildren(int s, const double* childUpdates, double* panel,
                                            double* update) const {
    const MOXZonSupernodalSymbolic& symbolic = *_Symbolic;
    const int rows = symbolic.Rows(s);
    const int columns = symbolic.Columns(s);
    const int m = rows - columns;
    for (int c = symbolic._ChildPointer[s]; c < symbolic._ChildPointer[s + 1]; ++c) {
        const int child = symbolic._Children[c];
        const int childRows = symbolic.Rows(child) - symbolic.Columns(child);
        const long long below = symbolic._RowPointer[child] + symbolic.Columns(child);
        const int* const position = symbolic._ParentPosition.get() + below;
        const int* const run = symbolic._ParentRun.get() + below;
        // The child's columns that fall on the parent's own columns come first.
        const int split =
            static_cast<int>(std::lower_bound(position, position + childRows, columns) - position);
        const int begin = panel != nullptr ? 0 : split;
        const int end = update != nullptr ? childRows : split;
        for (int j = begin; j < end; ++j) {
            const double* const source = childUpdates + static_cast<long long>(j) * childRows;
            const int target = position[j];
            double* const destination =
                target < columns ? panel + static_cast<long long>(target) * rows
                                 : update + static_cast<long long>(target - columns) * m - columns;
            // Runs of rows that land on consecutive rows of the parent are added as blocks.
            for (int i = j; i < childRows; i += run[i]) {
                double* const to = destination + position[i];
                const double* const from = source + i;
                for (int r = 0; r < run[i]; ++r)
                    to[r] += from[r];
            }
        }
        childUpdates += static_cast<long long>(childRows) * childRows;
    }
}

// Forward substitution supernode after supernode, then backward in reverse; each supernode's
// rows are gathered into a contiguous work vector.
void MOXZonSparseCholesky::SolveInPlace(double* z) const {
    const MOXZonSupernodalSymbolic& symbolic = *_Symbolic;
    double* const w = _SolveWorkspace.get() + _N;
    for (int s = 0; s < symbolic._Supernodes; ++s) {
        const int rows = symbolic.Rows(s);
        const int* const index = symbolic._RowIndex.get() + symbolic._RowPointer[s];
        for (int i = 0; i < rows; ++i)
            w[i] = z[index[i]];
        MOXZonDenseKernels::ForwardPanel(_Factor.get() + symbolic._PanelOffset[s], rows,
                                         symbolic.Columns(s), w);
        for (int i = 0; i < rows; ++i)
            z[index[i]] = w[i];
    }
    for (int s = symbolic._Supernodes - 1; s >= 0; --s) {
        const int rows = symbolic.Rows(s);
        const int columns = symbolic.Columns(s);
        const int* const index = symbolic._RowIndex.get() + symbolic._RowPointer[s];
        for (int i = 0; i < rows; ++i)
            w[i] = z[index[i]];
        MOXZonDenseKernels::BackwardPanel(_Factor.get() + symbolic._PanelOffset[s], rows, columns,
                                          w);
        for (int j = 0; j < columns; ++j)
            z[index[j]] = w[j];
    }
}
