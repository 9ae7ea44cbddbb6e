#include "MOXZonSparseCholesky.h"

#include "MOXZonAmdOrdering.h"
#include "MOXZonCompressedRows.h"
#include "MOXZonDenseKernels.h"
#include "MOXZonNestedDissection.h"
#include "MOXZonNothrowArray.h"
#include "MOXZonSupernodalSymbolic.h"
#include "MOXZonThreadTeam.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

// Graphs of at least this many nodes are also ordered by nested dissection.
constexpr int DissectionThreshold = 2000;
// Factorisations of fewer operations (and their solves) run alone: waking the threads would cost
// more than they save.
constexpr double SharedFlops = 5e7;
// Extend-adds of fewer entries from one child run alone, and the most chunks a shared one has.
constexpr double SharedAssemblyEntries = 2e5;
constexpr int MaxAssemblyChunks = 256;
// A kept order serves while it costs at most this many times a fresh one (see OrderAndAnalyse).
constexpr double KeptOrderTolerance = 1.15;

// Columns of a task root's update matrix computed at once before they are packed.
constexpr int RootPackingColumns = 64;
// Tasks per participant that each wave of a shared factorisation holds at least (but the last):
// more tasks balance the threads better, fewer keep fewer roots' update matrices alive at once.
constexpr int WaveTasksPerParticipant = 2;

// Offset of column c in a packed lower triangle of order m (column c holds rows c … m − 1).
long long PackedColumn(long long m, long long c) {
    return c * m - c * (c - 1) / 2;
}

// A root's C = −A·Aᵀ (A m×k, lower part) into packed columns, by blocks of RootPackingColumns
// columns computed in `packing` as the unpacked product computes them (the same tiles, from the
// diagonal at the block's first entry), then copied.
void SubtractPackedProduct(int m, int k, const double* a, int lda, double* packed, double* packing,
                           double* workspace) {
    for (int j0 = 0; j0 < m; j0 += RootPackingColumns) {
        const int width = std::min(RootPackingColumns, m - j0);
        const int height = m - j0;
        MOXZonDenseKernels::SubtractProduct(height, width, k, a + j0, lda, a + j0, lda, packing,
                                            height, true, true, workspace);
        for (int j = 0; j < width; ++j)
            std::copy(packing + static_cast<long long>(j) * height + j,
                      packing + static_cast<long long>(j + 1) * height,
                      packed + PackedColumn(m, j0 + j));
    }
}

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

// The kept order on the new graph: the nodes found among the kept ones in their kept order,
// each new node just before its earliest kept neighbour (last when it has none), ties by
// number. Returns 0, −1 when fewer than half the nodes are kept ones, 2 when memory is lacking.
int OrderFromKept(const NodeGraph& graph, const long long* keys, const long long* keptKeys,
                  const int* keptPositions, int keptCount, int size, int* order) {
    const int nodes = graph._Nodes;
    std::unique_ptr<double[]> rank = MOXZonNothrowArray<double>(nodes);
    std::unique_ptr<bool[]> found = MOXZonNothrowArray<bool>(nodes);
    if (!rank || !found)
        return 2;
    int survivors = 0;
    for (int b = 0; b < nodes; ++b) {
        const long long key = KeyOf(keys, b * size);
        const long long* const end = keptKeys + keptCount;
        const long long* const at = std::lower_bound(keptKeys, end, key);
        found[b] = at != end && *at == key;
        if (found[b]) {
            rank[b] = keptPositions[at - keptKeys] / size;
            ++survivors;
        }
    }
    if (2 * survivors < nodes)
        return -1;
    const double last = static_cast<double>(keptCount) + 1.0;
    for (int b = 0; b < nodes; ++b) {
        if (found[b])
            continue;
        rank[b] = last;
        for (long long q = graph._Start[b]; q < graph._Start[b + 1]; ++q)
            if (found[graph._Adjacent[q]])
                rank[b] = std::min(rank[b], rank[graph._Adjacent[q]] - 0.5);
    }
    for (int b = 0; b < nodes; ++b)
        order[b] = b;
    std::sort(order, order + nodes,
              [&](int a, int b) { return rank[a] < rank[b] || (rank[a] == rank[b] && a < b); });
    return 0;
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
    const int participants = PrepareParticipants(true);
    LoadValues(value, participants);
    const int result = FactorizeSupernodes(participants);
    _Factorised = result == 0;
    return result;
}

double* MOXZonSparseCholesky::LendFactorMemory(long long count) {
    _Factorised = false;
    return _Factor && count >= 0 && count <= _FactorCapacity ? _Factor.get() : nullptr;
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

long long MOXZonSparseCholesky::GetOrderingCount() const {
    return _Orderings;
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

void MOXZonSparseCholesky::ReleasePattern(bool keepBuffers) {
    if (!keepBuffers) {
        _Factor.reset();
        _Stack.reset();
        _FactorCapacity = 0;
        _StackCapacity = 0;
    }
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
    _NarrowDestination.reset();
    _DestinationCount = 0;
    _SolveWorkspace.reset();
    _RootRows.reset();
    _ChildUpdate.reset();
    ReleaseParticipants();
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

// The order of the analysis before, if any, is offered to the new one: after edits that keep
// most of the graph it saves the ordering (see OrderAndAnalyse). The factor's and the stack's
// memory is kept for the new analysis when its size suits.
int MOXZonSparseCholesky::AnalysePattern(int n, int nnz, const int* rowStart, const int* column,
                                         const long long* keys, const int* byKey) {
    KeptOrder kept;
    if (_PatternKnown) {
        kept.keys = std::move(_SortedKeys);
        kept.positions = std::move(_SortedKeyPosition);
        kept.count = _N;
        kept.nodeSize = _Symbolic->_NodeSize;
    }
    ReleasePattern(true);
    _Symbolic.reset(new (std::nothrow) MOXZonSupernodalSymbolic);
    int result = _Symbolic ? CopyPattern(n, nnz, rowStart, column, keys) : 2;
    const int nodeSize = result == 0 ? ChooseNodeSize() : 0;
    result = nodeSize > 0 ? OrderAndAnalyse(nodeSize, keys, kept) : 2;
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

// The order kept from the analysis before when the new graph's nodes are mostly the old ones
// (matched by the key of their first unknown) and it costs at most KeptOrderTolerance times the
// operations of the last fresh order, scaled to the new size; otherwise a fresh order: minimum
// degree, and for larger graphs nested dissection too, whichever needs fewer operations.
int MOXZonSparseCholesky::OrderAndAnalyse(int nodeSize, const long long* keys,
                                          const KeptOrder& kept) {
    NodeGraph graph;
    if (graph.Build(_N, _RowStart.get(), _Column.get(), nodeSize) != 0)
        return 2;
    const int nodes = graph._Nodes;
    const long long* const start = graph._Start.get();
    const int* const adjacent = graph._Adjacent.get();
    std::unique_ptr<int[]> order = MOXZonNothrowArray<int>(nodes);
    if (!order)
        return 2;
    if (kept.count > 0 && kept.nodeSize == nodeSize && _FreshNodes > 0) {
        const int found = OrderFromKept(graph, keys, kept.keys.get(), kept.positions.get(),
                                        kept.count, nodeSize, order.get());
        if (found == 2)
            return 2;
        if (found == 0) {
            if (_Symbolic->Analyse(nodes, nodeSize, start, adjacent, order.get()) != 0)
                return 2;
            const double scale = static_cast<double>(nodes) / _FreshNodes;
            if (_Symbolic->_Flops <= KeptOrderTolerance * _FreshFlops * scale * std::sqrt(scale))
                return 0;
            _Symbolic.reset(new (std::nothrow) MOXZonSupernodalSymbolic);
            if (!_Symbolic)
                return 2;
        }
    }
    if (MOXZonAmdOrdering::ComputeOrder(nodes, start, adjacent, order.get()) != 0)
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
    if (_Symbolic->Analyse(nodes, nodeSize, start, adjacent, order.get()) != 0)
        return 2;
    _FreshFlops = _Symbolic->_Flops;
    _FreshNodes = nodes;
    ++_Orderings;
    return 0;
}

namespace {

// PlaceEntries for one type of destination: entry (a, b) of the factor's numbering, a ≥ b,
// lands in column b of the panel of b's supernode, on the row that holds a there. A supernode's
// row list starts with its own columns and increases, so that row is found by its distance from
// the first column, or by a binary search among the rows below.
template <typename Place>
void PlaceEntriesOf(const MOXZonSupernodalSymbolic& symbolic, int n, const int* rowStart,
                    const int* column, Place* destination) {
    const int* const oldToNew = symbolic._OldToNew.get();
    for (int row = 0; row < n; ++row) {
        const int r = oldToNew[row];
        for (int k = rowStart[row]; k < rowStart[row + 1]; ++k) {
            const int c = oldToNew[column[k] - 1];
            const int low = std::min(r, c), high = std::max(r, c);
            const int s = symbolic._ColumnSupernode[low];
            const int first = symbolic._FirstColumn[s];
            const int rows = symbolic.Rows(s);
            const int columns = symbolic.Columns(s);
            int position = high - first;
            if (position >= columns) {
                const int* const index = symbolic._RowIndex.get() + symbolic._RowPointer[s];
                position =
                    static_cast<int>(std::lower_bound(index + columns, index + rows, high) - index);
            }
            destination[k] = static_cast<Place>(
                symbolic._PanelOffset[s] + static_cast<long long>(low - first) * rows + position);
        }
    }
}

} // namespace

// Where each input entry lands in the factor: entry (i, j) of the lower triangle, renumbered,
// belongs to the panel of the supernode of its column. The places take 32 bits while the factor
// allows it.
int MOXZonSparseCholesky::PlaceEntries() {
    const MOXZonSupernodalSymbolic& symbolic = *_Symbolic;
    const bool narrow = symbolic._PanelOffset[symbolic._Supernodes] <= 0xffffffffLL;
    // The places of the call before serve again when they have the same size and type.
    if (!(narrow ? _NarrowDestination && !_Destination : _Destination && !_NarrowDestination) ||
        _DestinationCount != _Nnz) {
        _Destination.reset();
        _NarrowDestination.reset();
        _DestinationCount = 0;
        if (narrow)
            _NarrowDestination = MOXZonNothrowArray<std::uint32_t>(_Nnz);
        else
            _Destination = MOXZonNothrowArray<long long>(_Nnz);
        if (!_NarrowDestination && !_Destination)
            return 2;
        _DestinationCount = _Nnz;
    }
    if (narrow)
        PlaceEntriesOf(symbolic, _N, _RowStart.get(), _Column.get(), _NarrowDestination.get());
    else
        PlaceEntriesOf(symbolic, _N, _RowStart.get(), _Column.get(), _Destination.get());
    return 0;
}

int MOXZonSparseCholesky::AllocateNumericArrays() {
    const MOXZonSupernodalSymbolic& symbolic = *_Symbolic;
    _MaxRows = 0;
    for (int s = 0; s < symbolic._Supernodes; ++s)
        _MaxRows = std::max(_MaxRows, symbolic.Rows(s));
    // The factor first: it is by far the largest request. A kept buffer serves when it is large
    // enough and not more than twice as large.
    Reserve(_Factor, _FactorCapacity, symbolic._PanelOffset[symbolic._Supernodes]);
    Reserve(_Stack, _StackCapacity, symbolic._StackSize);
    if (!_KernelWorkspace)
        _KernelWorkspace = MOXZonNothrowArray<double>(MOXZonDenseKernels::WorkspaceSize());
    // z, then one supernode's rows, then the contributions of a task to the rows above it.
    _SolveWorkspace = MOXZonNothrowArray<double>(2LL * _N + _MaxRows);
    _RootRows = MOXZonNothrowArray<double>(symbolic._RootRowOffset[symbolic._Tasks]);
    _ChildUpdate = MOXZonNothrowArray<const double*>(symbolic._Supernodes);
    if (!_Factor || !_Stack || !_KernelWorkspace || !_SolveWorkspace || !_RootRows || !_ChildUpdate)
        return 2;
    std::fill(_SolveWorkspace.get() + _N + _MaxRows, _SolveWorkspace.get() + 2LL * _N + _MaxRows,
              0.0);
    return 0;
}

void MOXZonSparseCholesky::Reserve(std::unique_ptr<double[]>& buffer, long long& capacity,
                                   long long size) {
    if (buffer && capacity >= size && capacity <= 2 * size + 1024)
        return;
    buffer.reset();
    buffer = MOXZonNothrowArray<double>(size);
    capacity = buffer ? size : 0;
}

void MOXZonSparseCholesky::ReleaseParticipants() {
    _Participants.reset();
    _Workspaces.reset();
    _ParticipantCount = 0;
    _Waves = Waves();
}

// The participants a shared call can use: the team's size when it could be made and each
// participant's buffers obtained, 1 otherwise (the call then runs alone, with the same bits).
int MOXZonSparseCholesky::PrepareParticipants(bool factorisation) {
    const int wanted = std::max(1, std::min(MaxThreads, GetThreadCount()));
    if (wanted == 1 || _Symbolic->_Flops < SharedFlops)
        return 1;
    if (!_Team)
        _Team.reset(new (std::nothrow) MOXZonThreadTeam);
    if (!_Team)
        return 1;
    const int size = _Team->Resize(wanted);
    if (size == 1 || (size > _ParticipantCount && !AllocateParticipants(size)))
        return 1;
    if (factorisation && _Waves.participants != size && !PlanWaves(size))
        return 1;
    return size;
}

namespace {

// Rows of a supernode's update matrix.
int RowsBelow(const MOXZonSupernodalSymbolic& symbolic, int s) {
    return symbolic.Rows(s) - symbolic.Columns(s);
}

// The index in `list` (increasing, `count` long) of the first supernode above the tasks that
// takes task t's root: its parent, or the first one after the root when it has none (the root
// then has no update matrix); count after the last.
int AnchorOf(const MOXZonSupernodalSymbolic& symbolic, int t, const int* list, int count) {
    const int root = symbolic._TaskRoot[t];
    const int parent = symbolic._Parent[root];
    return static_cast<int>(std::lower_bound(list, list + count, parent >= 0 ? parent : root + 1) -
                            list);
}

// A participant's room for task t: the columns of its update matrices computed before they
// are packed, then its stack (its supernodes' update matrices packed, its root's kept apart).
// packing receives the first part.
long long TaskSlot(const MOXZonSupernodalSymbolic& symbolic, int t, long long& packing) {
    const int root = symbolic._TaskRoot[t];
    long long top = 0;
    long long peak = 0;
    long long widest = 0;
    for (int s = symbolic._TaskFirst[t]; s <= root; ++s) {
        const long long m = RowsBelow(symbolic, s);
        widest = std::max(widest, m);
        if (s == root)
            break;
        peak = std::max(peak, top + PackedColumn(m, m));
        top += PackedColumn(m, m);
        for (int c = symbolic._ChildPointer[s]; c < symbolic._ChildPointer[s + 1]; ++c) {
            const long long below = RowsBelow(symbolic, symbolic._Children[c]);
            top -= PackedColumn(below, below);
        }
    }
    packing = widest * RootPackingColumns;
    return packing + peak;
}

} // namespace

// Cuts the supernodes above the tasks into waves of consecutive ones, each with the tasks whose
// roots they take (at least WaveTasksPerParticipant per participant but in the last), and lays
// them out in _Stack: when a wave starts, the update matrices of the waves before wait at the
// bottom, the participants' stacks follow them, and the wave's roots' update matrices lie at
// the far end, the first taken lowest, so that the stack of the wave's supernodes may grow over
// those already taken. The cuts are those that need the least memory. False when memory is
// lacking.
bool MOXZonSparseCholesky::PlanWaves(int participants) {
    const MOXZonSupernodalSymbolic& symbolic = *_Symbolic;
    const int tasks = symbolic._Tasks;
    const int topCount = symbolic._TopCount;
    const int* const list = symbolic._TopSupernodes.get();
    const long long anchors = topCount + 1LL;
    Waves waves;
    std::unique_ptr<int[]> anchor = MOXZonNothrowArray<int>(tasks + 1LL);
    std::unique_ptr<int[]> tasksAt = MOXZonNothrowArray<int>(anchors);
    std::unique_ptr<long long[]> slotAt = MOXZonNothrowArray<long long>(anchors);
    std::unique_ptr<long long[]> rootsBefore = MOXZonNothrowArray<long long>(anchors + 1);
    std::unique_ptr<long long[]> topBefore = MOXZonNothrowArray<long long>(anchors);
    std::unique_ptr<long long[]> best = MOXZonNothrowArray<long long>(anchors);
    std::unique_ptr<int[]> cut = MOXZonNothrowArray<int>(anchors);
    std::unique_ptr<int[]> waveAt = MOXZonNothrowArray<int>(anchors);
    std::unique_ptr<long long[]> at = MOXZonNothrowArray<long long>(anchors);
    waves.segment = MOXZonNothrowArray<int>(anchors + 1);
    waves.taskStart = MOXZonNothrowArray<int>(anchors + 1);
    waves.tasks = MOXZonNothrowArray<int>(tasks + 1LL);
    waves.top = MOXZonNothrowArray<long long>(anchors);
    waves.slot = MOXZonNothrowArray<long long>(anchors);
    waves.root = MOXZonNothrowArray<long long>(tasks + 1LL);
    waves.packing = MOXZonNothrowArray<long long>(tasks + 1LL);
    if (!waves.packing || !anchor || !tasksAt || !slotAt || !rootsBefore || !topBefore || !best ||
        !cut || !waveAt || !at || !waves.segment || !waves.taskStart || !waves.tasks ||
        !waves.top || !waves.slot || !waves.root)
        return false;
    // What the tasks taken by each supernode above them need, and the stack's top before each
    // of these supernodes, as FactorizeSequence moves it.
    std::fill(tasksAt.get(), tasksAt.get() + anchors, 0);
    std::fill(slotAt.get(), slotAt.get() + anchors, 0);
    std::fill(rootsBefore.get(), rootsBefore.get() + anchors + 1, 0);
    for (int t = 0; t < tasks; ++t) {
        const int a = AnchorOf(symbolic, t, list, topCount);
        const long long m = RowsBelow(symbolic, symbolic._TaskRoot[t]);
        anchor[t] = a;
        ++tasksAt[a];
        slotAt[a] = std::max(slotAt[a], TaskSlot(symbolic, t, waves.packing[t]));
        rootsBefore[a + 1] += PackedColumn(m, m);
    }
    for (long long a = 0; a < anchors; ++a)
        rootsBefore[a + 1] += rootsBefore[a];
    topBefore[0] = 0;
    for (int i = 0; i < topCount; ++i) {
        const int s = list[i];
        const long long m = RowsBelow(symbolic, s);
        topBefore[i + 1] = topBefore[i] + m * m;
        for (int c = symbolic._ChildPointer[s]; c < symbolic._ChildPointer[s + 1]; ++c) {
            const int child = symbolic._Children[c];
            const long long below = RowsBelow(symbolic, child);
            if (!symbolic.IsTaskRoot(child))
                topBefore[i + 1] -= below * below;
        }
    }
    // best[i]: the least memory of the waves over the first i supernodes, the last cut at cut[i].
    // The last wave also takes the tasks after the last supernode.
    const int wanted = WaveTasksPerParticipant * participants;
    best[0] = 0;
    for (int i = 1; i <= topCount; ++i) {
        const long long end = i == topCount ? anchors : i;
        best[i] = -1;
        int held = i == topCount ? tasksAt[topCount] : 0;
        long long slot = i == topCount ? slotAt[topCount] : 0;
        long long segment = 0;
        for (int j = i - 1; j >= 0; --j) {
            held += tasksAt[j];
            slot = std::max(slot, slotAt[j]);
            const long long m = RowsBelow(symbolic, list[j]);
            const long long roots = rootsBefore[end] - rootsBefore[j];
            segment = std::max(segment, topBefore[j] + m * m + roots);
            if (best[j] < 0 || (held < wanted && i < topCount))
                continue;
            const long long need =
                std::max({best[j], segment, topBefore[j] + participants * slot + roots});
            if (best[i] < 0 || need < best[i]) {
                best[i] = need;
                cut[i] = j;
            }
        }
    }
    int count = 0;
    if (topCount == 0) {
        count = 1;
        waves.segment[0] = 0;
        waves.segment[1] = 0;
    } else {
        for (int i = topCount; i > 0; i = cut[i])
            ++count;
        waves.segment[count] = topCount;
        for (int w = count; w > 0; --w)
            waves.segment[w - 1] = cut[waves.segment[w]];
    }
    const long long size =
        topCount == 0 ? participants * slotAt[0] + rootsBefore[anchors] : best[topCount];
    waves.count = count;
    for (int w = 0; w < count; ++w) {
        const int last = w + 1 == count ? topCount + 1 : waves.segment[w + 1];
        std::fill(waveAt.get() + waves.segment[w], waveAt.get() + last, w);
        waves.top[w] = topBefore[waves.segment[w]];
        waves.slot[w] = *std::max_element(slotAt.get() + waves.segment[w], slotAt.get() + last);
    }
    // Each wave's tasks in the order of the schedule, largest first; their roots' update
    // matrices in the order the supernodes take them.
    std::fill(waves.taskStart.get(), waves.taskStart.get() + count + 1, 0);
    for (int t = 0; t < tasks; ++t)
        ++waves.taskStart[waveAt[anchor[t]] + 1];
    for (int w = 0; w < count; ++w)
        waves.taskStart[w + 1] += waves.taskStart[w];
    std::copy(waves.taskStart.get(), waves.taskStart.get() + count, cut.get());
    for (int q = 0; q < tasks; ++q) {
        const int t = symbolic._TaskSchedule[q];
        waves.tasks[cut[waveAt[anchor[t]]]++] = t;
    }
    for (long long a = 0; a < anchors; ++a) {
        const int w = waveAt[a];
        const long long end = w + 1 == count ? anchors : waves.segment[w + 1];
        at[a] = size - (rootsBefore[end] - rootsBefore[a]);
    }
    for (int t = 0; t < tasks; ++t) {
        const long long m = RowsBelow(symbolic, symbolic._TaskRoot[t]);
        waves.root[t] = at[anchor[t]];
        at[anchor[t]] += PackedColumn(m, m);
    }
    if (!GrowStack(size))
        return false;
    waves.participants = participants;
    _Waves = std::move(waves);
    return true;
}

bool MOXZonSparseCholesky::AllocateParticipants(int count) {
    ReleaseParticipants();
    _Participants.reset(new (std::nothrow) Participant[count]);
    _Workspaces = MOXZonNothrowArray<double*>(count);
    if (!_Participants || !_Workspaces) {
        ReleaseParticipants();
        return false;
    }
    _Participants[0].rows = _SolveWorkspace.get() + _N;
    _Participants[0].accumulator = _SolveWorkspace.get() + _N + _MaxRows;
    _Workspaces[0] = _KernelWorkspace.get();
    for (int p = 1; p < count; ++p) {
        Participant& participant = _Participants[p];
        participant.workspaceMemory =
            MOXZonNothrowArray<double>(MOXZonDenseKernels::WorkspaceSize());
        if (!participant.workspaceMemory) {
            ReleaseParticipants();
            return false;
        }
        _Workspaces[p] = participant.workspaceMemory.get();
    }
    _ParticipantCount = count;
    return true;
}

// Clears the factor and places the entries, in slices shared by the participants (every entry
// has a place of its own).
void MOXZonSparseCholesky::LoadValues(const double* value, int participants) {
    double* const factor = _Factor.get();
    const long long size = _Symbolic->_PanelOffset[_Symbolic->_Supernodes];
    const int slices = participants > 1 ? 4 * participants : 1;
    auto clear = [&](int q, int) {
        std::fill(factor + size * q / slices, factor + size * (q + 1) / slices, 0.0);
    };
    auto placeWith = [&](const auto* destination, int q) {
        const long long end = static_cast<long long>(_Nnz) * (q + 1) / slices;
        for (long long k = static_cast<long long>(_Nnz) * q / slices; k < end; ++k)
            factor[destination[k]] = value[k];
    };
    auto place = [&](int q, int) {
        if (_NarrowDestination)
            placeWith(_NarrowDestination.get(), q);
        else
            placeWith(_Destination.get(), q);
    };
    if (participants > 1) {
        _Team->Run(slices, clear);
        _Team->Run(slices, place);
        return;
    }
    clear(0, 0);
    place(0, 0);
}

// Alone, the whole tree in postorder on one stack. Shared, wave after wave (see PlanWaves): the
// wave's tasks, each on the stack of the participant that takes it, their roots' update
// matrices kept apart; then the wave's supernodes above them, their large products shared. Each
// supernode's panel and update matrix see the same operations in the same order either way.
int MOXZonSparseCholesky::FactorizeSupernodes(int participants) {
    const MOXZonSupernodalSymbolic& symbolic = *_Symbolic;
    if (participants == 1) {
        double* const workspaces[] = {_KernelWorkspace.get()};
        return FactorizeSequence(nullptr, 0, symbolic._Supernodes, _Stack.get(),
                                 MOXZonDenseKernels::Shared{nullptr, workspaces}, false, nullptr);
    }
    for (int w = 0; w < _Waves.count; ++w)
        if (FactorizeWave(w) != 0)
            return 1;
    return 0;
}

int MOXZonSparseCholesky::FactorizeWave(int wave) {
    const MOXZonSupernodalSymbolic& symbolic = *_Symbolic;
    double* const free = _Stack.get() + _Waves.top[wave];
    const int* const tasks = _Waves.tasks.get() + _Waves.taskStart[wave];
    std::atomic<int> failed{0};
    auto task = [&](int q, int p) {
        if (failed.load() != 0)
            return;
        const int t = tasks[q];
        const int first = symbolic._TaskFirst[t];
        double* const room = free + p * _Waves.slot[wave];
        double* const stack = room + _Waves.packing[t];
        double* const workspaces[] = {_Workspaces[p]};
        if (FactorizeSequence(nullptr, first, symbolic._TaskRoot[t] - first + 1, stack,
                              MOXZonDenseKernels::Shared{nullptr, workspaces}, true, room) != 0)
            failed.store(1);
    };
    _Team->Run(_Waves.taskStart[wave + 1] - _Waves.taskStart[wave], task);
    if (failed.load() != 0)
        return 1;
    // The wave's supernodes take the update matrices of the waves before from below `free`.
    const int first = _Waves.segment[wave];
    return FactorizeSequence(
        symbolic._TopSupernodes.get() + first, 0, _Waves.segment[wave + 1] - first, free,
        MOXZonDenseKernels::Shared{_Team.get(), _Workspaces.get()}, true, nullptr);
}

// Multifrontal elimination of `count` supernodes in postorder: list[0 …] when a list is given,
// first, first + 1, … otherwise. Each supernode adds its children's update matrices into its
// panel and its own update matrix, factorises its panel and subtracts L21·L21ᵀ from its update
// matrix. Update matrices wait on the stack for their parent, except, when `apart`, those of
// the tasks' roots, which are kept apart (see RootUpdate); when `apart`, those of the tasks'
// supernodes are packed, computed by blocks of columns in `packing` (RootPackingColumns
// columns of the supernode's rows below).
int MOXZonSparseCholesky::FactorizeSequence(const int* list, int first, int count, double* stack,
                                            const MOXZonDenseKernels::Shared& shared, bool apart,
                                            double* packing) {
    const MOXZonSupernodalSymbolic& symbolic = *_Symbolic;
    long long top = 0;
    for (int t = 0; t < count; ++t) {
        const int s = list != nullptr ? list[t] : first + t;
        const int rows = symbolic.Rows(s);
        const int columns = symbolic.Columns(s);
        const int m = rows - columns;
        long long stacked = 0;
        for (int c = symbolic._ChildPointer[s]; c < symbolic._ChildPointer[s + 1]; ++c) {
            const int child = symbolic._Children[c];
            if (!(apart && symbolic.IsTaskRoot(child)))
                stacked += UpdateSize(child, apart);
        }
        double* const base = stack + top - stacked;
        long long offset = 0;
        for (int c = symbolic._ChildPointer[s]; c < symbolic._ChildPointer[s + 1]; ++c) {
            const int child = symbolic._Children[c];
            if (apart && symbolic.IsTaskRoot(child)) {
                _ChildUpdate[c] = RootUpdate(child);
            } else {
                _ChildUpdate[c] = base + offset;
                offset += UpdateSize(child, apart);
            }
        }
        const bool ownApart = apart && symbolic.IsTaskRoot(s);
        const bool packed = apart && symbolic._TaskOf[s] >= 0;
        double* const update = ownApart ? RootUpdate(s) : stack + top;
        double* const panel = _Factor.get() + symbolic._PanelOffset[s];
        AssembleChildren(s, panel, nullptr, shared.team, apart);
        if (MOXZonDenseKernels::FactorPanel(panel, rows, columns, shared) != 0)
            return 1;
        if (m > 0 && packed)
            SubtractPackedProduct(m, columns, panel + columns, rows, update, packing,
                                  shared.workspaces[0]);
        else if (m > 0)
            MOXZonDenseKernels::SubtractProductLower(m, columns, panel + columns, rows, update, m,
                                                     true, shared);
        AssembleChildren(s, nullptr, update, shared.team, apart);
        if (ownApart) {
            top -= stacked;
            continue;
        }
        const long long size = UpdateSize(s, apart);
        if (stacked > 0 && m > 0)
            std::memmove(base, update, sizeof(double) * static_cast<size_t>(size));
        top += size - stacked;
    }
    return 0;
}

// Doubles of supernode s's update matrix: packed (see RootUpdate) inside the tasks when apart.
long long MOXZonSparseCholesky::UpdateSize(int s, bool apart) const {
    const long long m = _Symbolic->Rows(s) - _Symbolic->Columns(s);
    return apart && _Symbolic->_TaskOf[s] >= 0 ? PackedColumn(m, m) : m * m;
}

// The update matrix of a task's root, packed: column c holds rows c … m − 1 from
// PackedColumn(m, c) on.
double* MOXZonSparseCholesky::RootUpdate(int s) const {
    return _Stack.get() + _Waves.root[_Symbolic->_TaskOf[s]];
}

// Extend-add: entry (i, j), i ≥ j, of a child's update matrix goes to the rows and column of
// the parent found through the child's parent positions. Columns of the parent's own go to its
// panel (when `panel` is given), the others to its update matrix (when `update` is given). The
// children are added one after the other; with a team, the columns of a large child are shared
// (each of them lands on a column of its own), so every entry receives the same sums in the
// same order.
void MOXZonSparseCholesky::AssembleChildren(int s, double* panel, double* update,
                                            MOXZonThreadTeam* team, bool apart) const {
    const MOXZonSupernodalSymbolic& symbolic = *_Symbolic;
    const int rows = symbolic.Rows(s);
    const int columns = symbolic.Columns(s);
    const int m = rows - columns;
    // Packed update matrices (those of the tasks' supernodes when apart) are addressed by columns
    // that start before their first row, so that row i of column j is always column + i.
    const bool packedUpdate = apart && symbolic._TaskOf[s] >= 0;
    for (int c = symbolic._ChildPointer[s]; c < symbolic._ChildPointer[s + 1]; ++c) {
        const int child = symbolic._Children[c];
        const int childRows = symbolic.Rows(child) - symbolic.Columns(child);
        const bool packedChild = apart && symbolic._TaskOf[child] >= 0;
        const long long below = symbolic._RowPointer[child] + symbolic.Columns(child);
        const int* const position = symbolic._ParentPosition.get() + below;
        const int* const run = symbolic._ParentRun.get() + below;
        const double* const childUpdate = _ChildUpdate[c];
        // The child's columns that fall on the parent's own columns come first.
        const int split =
            static_cast<int>(std::lower_bound(position, position + childRows, columns) - position);
        const int begin = panel != nullptr ? 0 : split;
        const int end = update != nullptr ? childRows : split;
        auto addColumns = [&](int first, int last) {
            for (int j = first; j < last; ++j) {
                const double* const source =
                    childUpdate + (packedChild ? PackedColumn(childRows, j) - j
                                               : static_cast<long long>(j) * childRows);
                const int target = position[j];
                const int own = target - columns;
                double* const destination =
                    target < columns ? panel + static_cast<long long>(target) * rows
                    : packedUpdate   ? update + PackedColumn(m, own) - own - columns
                                     : update + static_cast<long long>(own) * m - columns;
                // Runs of rows that land on consecutive rows of the parent are added as blocks.
                for (int i = j; i < childRows; i += run[i]) {
                    double* const to = destination + position[i];
                    const double* const from = source + i;
                    for (int r = 0; r < run[i]; ++r)
                        to[r] += from[r];
                }
            }
        };
        const double entries = 0.5 * (childRows - begin) * static_cast<double>(end - begin);
        if (team == nullptr || team->Size() == 1 || entries < SharedAssemblyEntries) {
            addColumns(begin, end);
            continue;
        }
        // Chunks of about the same share of the triangle of columns [begin, end).
        const int chunks = std::min(MaxAssemblyChunks, 4 * team->Size());
        int bounds[MaxAssemblyChunks + 1];
        int count = 0;
        bounds[0] = begin;
        for (int q = 1; q < chunks; ++q) {
            const double left = std::sqrt(1.0 - static_cast<double>(q) / chunks);
            const int b = begin + static_cast<int>((end - begin) * (1.0 - left));
            if (b > bounds[count] && b < end)
                bounds[++count] = b;
        }
        bounds[++count] = end;
        auto task = [&](int q, int) { addColumns(bounds[q], bounds[q + 1]); };
        team->Run(count, task);
    }
}

// Forward substitution: the tasks first, each on its own rows and collecting what it subtracts
// from the rows above it apart; those contributions are then added in the order of the tasks,
// and the supernodes above the tasks follow in postorder. Backward substitution in reverse: the
// supernodes above the tasks, then the tasks. The order of the sums is the same however many
// threads share the work. Each supernode's rows are gathered into a contiguous work vector.
void MOXZonSparseCholesky::SolveInPlace(double* z) {
    const MOXZonSupernodalSymbolic& symbolic = *_Symbolic;
    const int participants = PrepareParticipants(false);
    MOXZonThreadTeam* const team =
        participants > 1 && LendSolveVectors(participants) ? _Team.get() : nullptr;
    Participant alone;
    alone.rows = _SolveWorkspace.get() + _N;
    alone.accumulator = _SolveWorkspace.get() + _N + _MaxRows;
    auto participant = [&](int p) -> Participant& { return team ? _Participants[p] : alone; };
    auto forward = [&](int q, int p) { ForwardTask(symbolic._TaskSchedule[q], z, participant(p)); };
    RunTasks(team, forward);
    for (int t = 0; t < symbolic._Tasks; ++t) {
        const int root = symbolic._TaskRoot[t];
        const int* const index =
            symbolic._RowIndex.get() + symbolic._RowPointer[root] + symbolic.Columns(root);
        const double* const contribution = _RootRows.get() + symbolic._RootRowOffset[t];
        const int m = symbolic.Rows(root) - symbolic.Columns(root);
        for (int i = 0; i < m; ++i)
            z[index[i]] += contribution[i];
    }
    double* const w = alone.rows;
    if (team != nullptr) {
        SolveTopShared(z, w, team);
    } else {
        for (int t = 0; t < symbolic._TopCount; ++t)
            ForwardSupernode(symbolic._TopSupernodes[t], z, w, nullptr);
        for (int t = symbolic._TopCount - 1; t >= 0; --t)
            BackwardSupernode(symbolic._TopSupernodes[t], z, w, nullptr);
    }
    auto backward = [&](int q, int p) {
        const int task = symbolic._TaskSchedule[q];
        for (int s = symbolic._TaskRoot[task]; s >= symbolic._TaskFirst[task]; --s)
            BackwardSupernode(s, z, participant(p).rows, nullptr);
    };
    RunTasks(team, backward);
}

namespace {

// Panels of the top of the tree whose rows below (forward) or columns (backward) the members of
// a shared solve split: from this many entries below their triangle.
constexpr double TopSharedEntries = 2e4;

// The members of a shared solve wait for each other between the steps of the top of the tree:
// those waits are short, so they spin, yielding the processor after a while.
class SpinBarrier {
public:
    explicit SpinBarrier(int size) : _Size(size) {}
    void Wait() {
        const int generation = _Generation.load(std::memory_order_acquire);
        if (_Arrived.fetch_add(1, std::memory_order_acq_rel) == _Size - 1) {
            _Arrived.store(0, std::memory_order_relaxed);
            _Generation.fetch_add(1, std::memory_order_release);
            return;
        }
        for (int spins = 0; _Generation.load(std::memory_order_acquire) == generation; ++spins)
            if (spins >= 200)
                std::this_thread::yield();
    }

private:
    const int _Size;
    std::atomic<int> _Arrived{0};
    std::atomic<int> _Generation{0};
};

// The start of member q's share of [0, length) among `members`, on a multiple of `align`.
int ShareStart(int length, int members, int q, int align) {
    if (q >= members)
        return length;
    return static_cast<int>(static_cast<long long>(length) * q / members) / align * align;
}

} // namespace

// The supernodes above the tasks, forward then backward, in one call of the team: member 0
// gathers each supernode's rows into w, solves its triangle and scatters them back; the members
// split the rows below a large panel (forward) or its columns (backward) between two waits. The
// panel solves' parts give each entry the operations of the unshared solve, in its order.
void MOXZonSparseCholesky::SolveTopShared(double* z, double* w, MOXZonThreadTeam* team) const {
    const MOXZonSupernodalSymbolic& symbolic = *_Symbolic;
    const int members = team->Size();
    SpinBarrier barrier(members);
    auto supernode = [&](int t, int& rows, int& columns, const int*& index, const double*& panel) {
        const int s = symbolic._TopSupernodes[t];
        rows = symbolic.Rows(s);
        columns = symbolic.Columns(s);
        index = symbolic._RowIndex.get() + symbolic._RowPointer[s];
        panel = _Factor.get() + symbolic._PanelOffset[s];
        return static_cast<double>(rows - columns) * columns >= TopSharedEntries;
    };
    auto gather = [&](const int* index, int rows) {
        for (int i = 0; i < rows; ++i)
            w[i] = z[index[i]];
    };
    auto scatter = [&](const int* index, int begin, int end) {
        for (int i = begin; i < end; ++i)
            z[index[i]] = w[i];
    };
    auto member = [&](int q, int) {
        int rows = 0, columns = 0;
        const int* index = nullptr;
        const double* panel = nullptr;
        for (int t = 0; t < symbolic._TopCount; ++t) {
            const bool shared = supernode(t, rows, columns, index, panel);
            if (q == 0) {
                gather(index, rows);
                if (shared)
                    MOXZonDenseKernels::ForwardTriangle(panel, rows, columns, w);
                else
                    MOXZonDenseKernels::ForwardPanel(panel, rows, columns, w);
                scatter(index, 0, shared ? columns : rows);
            }
            if (!shared)
                continue;
            barrier.Wait();
            const int below = rows - columns;
            const int begin = columns + ShareStart(below, members, q, 8);
            const int end = columns + ShareStart(below, members, q + 1, 8);
            MOXZonDenseKernels::ForwardBelow(panel, rows, columns, w, begin, end);
            scatter(index, begin, end);
            barrier.Wait();
        }
        for (int t = symbolic._TopCount - 1; t >= 0; --t) {
            const bool shared = supernode(t, rows, columns, index, panel);
            if (q == 0) {
                gather(index, rows);
                if (!shared) {
                    MOXZonDenseKernels::BackwardPanel(panel, rows, columns, w);
                    scatter(index, 0, columns);
                }
            }
            if (!shared)
                continue;
            barrier.Wait();
            MOXZonDenseKernels::BackwardBelow(panel, rows, columns, w,
                                              ShareStart(columns, members, q, 4),
                                              ShareStart(columns, members, q + 1, 4));
            barrier.Wait();
            if (q == 0) {
                MOXZonDenseKernels::BackwardTriangle(panel, rows, columns, w);
                scatter(index, 0, columns);
            }
        }
    };
    team->Run(members, member);
}

// A stack of at least `size` doubles, its contents lost when it grows. False when memory is
// lacking (the stack is then kept).
bool MOXZonSparseCholesky::GrowStack(long long size) {
    if (_StackCapacity >= size)
        return true;
    std::unique_ptr<double[]> larger = MOXZonNothrowArray<double>(size);
    if (!larger)
        return false;
    _Stack = std::move(larger);
    _StackCapacity = size;
    return true;
}

// A solve leaves the stack free: participants 1 … count − 1 take their rows and accumulators
// from it (the first uses the solve workspace). False when memory is lacking.
bool MOXZonSparseCholesky::LendSolveVectors(int count) {
    const long long each = static_cast<long long>(_N) + _MaxRows;
    const long long size = (count - 1) * each;
    if (!GrowStack(size))
        return false;
    for (int p = 1; p < count; ++p) {
        _Participants[p].rows = _Stack.get() + (p - 1) * each;
        _Participants[p].accumulator = _Participants[p].rows + _MaxRows;
    }
    return true;
}

template <class Task> void MOXZonSparseCholesky::RunTasks(MOXZonThreadTeam* team, Task& task) {
    if (team != nullptr) {
        team->Run(_Symbolic->_Tasks, task);
        return;
    }
    for (int q = 0; q < _Symbolic->_Tasks; ++q)
        task(q, 0);
}

// The forward substitution of a task: rows beyond its root's columns (all of them rows of the
// root) are read from and written to the participant's accumulator, cleared first, and then
// moved to the task's place in _RootRows.
void MOXZonSparseCholesky::ForwardTask(int task, double* z, Participant& participant) const {
    const MOXZonSupernodalSymbolic& symbolic = *_Symbolic;
    const int root = symbolic._TaskRoot[task];
    const int end = symbolic._FirstColumn[root + 1];
    double* const w = participant.rows;
    double* const outside = participant.accumulator;
    const int* const rootRows =
        symbolic._RowIndex.get() + symbolic._RowPointer[root] + symbolic.Columns(root);
    const int m = symbolic.Rows(root) - symbolic.Columns(root);
    for (int i = 0; i < m; ++i)
        outside[rootRows[i]] = 0.0;
    for (int s = symbolic._TaskFirst[task]; s <= root; ++s) {
        const int rows = symbolic.Rows(s);
        const int* const index = symbolic._RowIndex.get() + symbolic._RowPointer[s];
        for (int i = 0; i < rows; ++i)
            w[i] = index[i] < end ? z[index[i]] : outside[index[i]];
        MOXZonDenseKernels::ForwardPanel(_Factor.get() + symbolic._PanelOffset[s], rows,
                                         symbolic.Columns(s), w);
        for (int i = 0; i < rows; ++i)
            (index[i] < end ? z : outside)[index[i]] = w[i];
    }
    double* const contribution = _RootRows.get() + symbolic._RootRowOffset[task];
    for (int i = 0; i < m; ++i)
        contribution[i] = outside[rootRows[i]];
}

void MOXZonSparseCholesky::ForwardSupernode(int s, double* z, double* w,
                                            MOXZonThreadTeam* team) const {
    const MOXZonSupernodalSymbolic& symbolic = *_Symbolic;
    const int rows = symbolic.Rows(s);
    const int* const index = symbolic._RowIndex.get() + symbolic._RowPointer[s];
    for (int i = 0; i < rows; ++i)
        w[i] = z[index[i]];
    MOXZonDenseKernels::ForwardPanel(_Factor.get() + symbolic._PanelOffset[s], rows,
                                     symbolic.Columns(s), w, team);
    for (int i = 0; i < rows; ++i)
        z[index[i]] = w[i];
}

void MOXZonSparseCholesky::BackwardSupernode(int s, double* z, double* w,
                                             MOXZonThreadTeam* team) const {
    const MOXZonSupernodalSymbolic& symbolic = *_Symbolic;
    const int rows = symbolic.Rows(s);
    const int columns = symbolic.Columns(s);
    const int* const index = symbolic._RowIndex.get() + symbolic._RowPointer[s];
    for (int i = 0; i < rows; ++i)
        w[i] = z[index[i]];
    MOXZonDenseKernels::BackwardPanel(_Factor.get() + symbolic._PanelOffset[s], rows, columns, w,
                                      team);
    for (int j = 0; j < columns; ++j)
        z[index[j]] = w[j];
}

// ----- Threads ---------------------------------------------------------------------------------

namespace {
std::atomic<int> gDefaultThreadCount{1};
}

void MOXZonSparseCholesky::SetDefaultThreadCount(int count) {
    gDefaultThreadCount.store(std::max(1, std::min(MaxThreads, count)));
}

int MOXZonSparseCholesky::GetDefaultThreadCount() {
    return gDefaultThreadCount.load();
}

void MOXZonSparseCholesky::SetThreadCount(int count) {
    _ThreadCount = std::max(0, std::min(MaxThreads, count));
}

int MOXZonSparseCholesky::GetThreadCount() const {
    return _ThreadCount > 0 ? _ThreadCount : gDefaultThreadCount.load();
}
