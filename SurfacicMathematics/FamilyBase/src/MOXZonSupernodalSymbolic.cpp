#include "MOXZonSupernodalSymbolic.h"

#include "MOXZonNothrowArray.h"

#include <algorithm>

namespace {

// Entries of a supernode's panel below and on the diagonal: a columns over a + below rows.
double Trapezoid(double columns, double below) {
    return columns * (columns + 1.0) / 2.0 + columns * below;
}

// Tasks are the largest subtrees holding at most this share of the factor.
constexpr double TaskShare = 1.0 / 64.0;

// Relaxed amalgamation: a child joins its parent when the merged supernode stays small or
// stores few explicit zeros (ncols in unknowns, zeros as a fraction of the merged panel).
bool WorthMerging(double columns, double zeroFraction) {
    return columns <= 4.0 || (columns <= 16.0 && zeroFraction < 0.8) ||
           (columns <= 48.0 && zeroFraction < 0.1) || zeroFraction < 0.05;
}

} // namespace

double MOXZonSupernodalSymbolic::CountFlops(int nodeCount, int nodeSize,
                                            const long long* adjacencyStart, const int* adjacent,
                                            const int* order) {
    const long long n = nodeCount;
    std::unique_ptr<int[]> position = MOXZonNothrowArray<int>(n);
    std::unique_ptr<int[]> parent = MOXZonNothrowArray<int>(n);
    std::unique_ptr<int[]> count = MOXZonNothrowArray<int>(n);
    std::unique_ptr<int[]> work = MOXZonNothrowArray<int>(n);
    if (!position || !parent || !count || !work)
        return -1.0;
    for (int k = 0; k < nodeCount; ++k)
        position[order[k]] = k;
    ComputeEliminationTree(nodeCount, adjacencyStart, adjacent, order, position.get(), parent.get(),
                           work.get());
    ComputeColumnCounts(nodeCount, adjacencyStart, adjacent, order, position.get(), parent.get(),
                        count.get(), work.get());
    double flops = 0.0;
    for (int k = 0; k < nodeCount; ++k)
        for (int t = 0; t < nodeSize; ++t) {
            const double height = static_cast<double>(count[k]) * nodeSize - t;
            flops += height * height;
        }
    return flops;
}

int MOXZonSupernodalSymbolic::Analyse(int nodeCount, int nodeSize, const long long* adjacencyStart,
                                      const int* adjacent, const int* order) {
    _NodeCount = nodeCount;
    _NodeSize = nodeSize;
    _N = nodeCount * nodeSize;
    const long long n = nodeCount;
    std::unique_ptr<int[]> position = MOXZonNothrowArray<int>(n);
    std::unique_ptr<int[]> parent = MOXZonNothrowArray<int>(n);
    std::unique_ptr<int[]> post = MOXZonNothrowArray<int>(n);
    std::unique_ptr<int[]> postOrder = MOXZonNothrowArray<int>(n);
    std::unique_ptr<int[]> count = MOXZonNothrowArray<int>(n);
    std::unique_ptr<int[]> work = MOXZonNothrowArray<int>(n);
    if (!position || !parent || !post || !postOrder || !count || !work)
        return 2;
    for (int k = 0; k < nodeCount; ++k)
        position[order[k]] = k;
    ComputeEliminationTree(nodeCount, adjacencyStart, adjacent, order, position.get(), parent.get(),
                           work.get());
    if (Postorder(parent.get(), post.get()) != 0)
        return 2;
    // Renumber by the postorder: postOrder is the new elimination order of the nodes.
    for (int k = 0; k < nodeCount; ++k)
        work[post[k]] = k;
    for (int k = 0; k < nodeCount; ++k) {
        postOrder[k] = order[post[k]];
        const int p = parent[post[k]];
        count[k] = p == -1 ? -1 : work[p];
    }
    std::copy(count.get(), count.get() + n, parent.get());
    for (int k = 0; k < nodeCount; ++k)
        position[postOrder[k]] = k;
    ComputeColumnCounts(nodeCount, adjacencyStart, adjacent, postOrder.get(), position.get(),
                        parent.get(), count.get(), work.get());
    std::unique_ptr<int[]> first;
    if (FindSupernodes(parent.get(), count.get(), first) != 0 ||
        BuildPermutation(postOrder.get()) != 0 || BuildTree(first.get(), parent.get()) != 0 ||
        BuildRowStructure(adjacencyStart, adjacent, postOrder.get(), position.get(), first.get(),
                          count.get()) != 0 ||
        BuildParentPositions() != 0 || ComputeLayout() != 0)
        return 2;
    return PartitionTree();
}

// Elimination tree of the ordered graph (Liu), with path compression through `ancestor`.
void MOXZonSupernodalSymbolic::ComputeEliminationTree(int nodeCount,
                                                      const long long* adjacencyStart,
                                                      const int* adjacent, const int* order,
                                                      const int* position, int* parent,
                                                      int* ancestor) {
    for (int k = 0; k < nodeCount; ++k) {
        parent[k] = -1;
        ancestor[k] = -1;
        const int node = order[k];
        for (long long q = adjacencyStart[node]; q < adjacencyStart[node + 1]; ++q) {
            int i = position[adjacent[q]];
            while (i != -1 && i < k) {
                const int next = ancestor[i];
                ancestor[i] = k;
                if (next == -1)
                    parent[i] = k;
                i = next;
            }
        }
    }
}

// post[k] receives the node of the tree visited k-th by a depth-first postorder, children in
// increasing order, roots in increasing order.
int MOXZonSupernodalSymbolic::Postorder(const int* parent, int* post) const {
    const long long n = _NodeCount;
    std::unique_ptr<int[]> head = MOXZonNothrowArray<int>(n);
    std::unique_ptr<int[]> sibling = MOXZonNothrowArray<int>(n);
    std::unique_ptr<int[]> stack = MOXZonNothrowArray<int>(n);
    if (!head || !sibling || !stack)
        return 2;
    std::fill(head.get(), head.get() + n, -1);
    for (int k = _NodeCount - 1; k >= 0; --k) {
        if (parent[k] == -1)
            continue;
        sibling[k] = head[parent[k]];
        head[parent[k]] = k;
    }
    int visited = 0;
    for (int root = 0; root < _NodeCount; ++root) {
        if (parent[root] != -1)
            continue;
        int top = 0;
        stack[0] = root;
        while (top >= 0) {
            const int node = stack[top];
            const int child = head[node];
            if (child != -1) {
                head[node] = sibling[child];
                stack[++top] = child;
            } else {
                --top;
                post[visited++] = node;
            }
        }
    }
    return 0;
}

// count[j] becomes the number of nodes in column j of L, diagonal included, by walking the
// subtree of each row: row k of L reaches from each neighbour i < k up the tree to k.
void MOXZonSupernodalSymbolic::ComputeColumnCounts(int nodeCount, const long long* adjacencyStart,
                                                   const int* adjacent, const int* order,
                                                   const int* position, const int* parent,
                                                   int* count, int* mark) {
    std::fill(count, count + nodeCount, 1);
    for (int k = 0; k < nodeCount; ++k) {
        mark[k] = k;
        const int node = order[k];
        for (long long q = adjacencyStart[node]; q < adjacencyStart[node + 1]; ++q) {
            for (int i = position[adjacent[q]]; i < k && mark[i] != k; i = parent[i]) {
                ++count[i];
                mark[i] = k;
            }
        }
    }
}

// Fundamental supernodes (a chain of single children whose columns nest), then relaxed
// amalgamation of each supernode into the one right after it when that one is its parent.
// first receives the first node of each supernode and a last entry _NodeCount.
int MOXZonSupernodalSymbolic::FindSupernodes(const int* parent, const int* count,
                                             std::unique_ptr<int[]>& first) {
    const long long n = _NodeCount;
    std::unique_ptr<int[]> children = MOXZonNothrowArray<int>(n);
    std::unique_ptr<int[]> fundamental = MOXZonNothrowArray<int>(n + 1);
    first = MOXZonNothrowArray<int>(n + 1);
    if (!children || !fundamental || !first)
        return 2;
    std::fill(children.get(), children.get() + n, 0);
    for (int j = 0; j < _NodeCount; ++j)
        if (parent[j] != -1)
            ++children[parent[j]];
    int f = 0;
    for (int j = 0; j < _NodeCount; ++j) {
        const bool continues =
            j > 0 && parent[j - 1] == j && count[j - 1] == count[j] + 1 && children[j] == 1;
        if (!continues)
            fundamental[f++] = j;
    }
    fundamental[f] = _NodeCount;
    // Downwards, so that the group that starts right after supernode g is complete when g is
    // considered. A group's rows below are those of its last (topmost) supernode. children[] is
    // reused: 1 where a fundamental supernode starts a group.
    const double size = _NodeSize;
    double groupColumns = 0.0, groupBelow = 0.0, groupZeros = 0.0;
    for (int g = f - 1; g >= 0; --g) {
        const int last = fundamental[g + 1] - 1;
        const double columns = size * (last - fundamental[g] + 1);
        const double below = size * (count[last] - 1);
        bool merge = false;
        if (g + 1 < f && parent[last] == fundamental[g + 1]) {
            const double merged = columns + groupColumns;
            const double entries =
                Trapezoid(columns, below) + (Trapezoid(groupColumns, groupBelow) - groupZeros);
            const double zeros = Trapezoid(merged, groupBelow) - entries;
            merge = WorthMerging(merged, zeros / Trapezoid(merged, groupBelow));
            if (merge) {
                groupColumns = merged;
                groupZeros = zeros;
                children[g + 1] = 0;
            }
        }
        if (!merge) {
            groupColumns = columns;
            groupBelow = below;
            groupZeros = 0.0;
        }
        children[g] = 1;
    }
    int s = 0;
    for (int g = 0; g < f; ++g)
        if (children[g] == 1)
            first[s++] = fundamental[g];
    _Supernodes = s;
    first[s] = _NodeCount;
    return 0;
}

int MOXZonSupernodalSymbolic::BuildPermutation(const int* order) {
    _NewToOld = MOXZonNothrowArray<int>(_N);
    _OldToNew = MOXZonNothrowArray<int>(_N);
    if (!_NewToOld || !_OldToNew)
        return 2;
    for (int k = 0; k < _NodeCount; ++k)
        for (int t = 0; t < _NodeSize; ++t) {
            _NewToOld[k * _NodeSize + t] = order[k] * _NodeSize + t;
            _OldToNew[order[k] * _NodeSize + t] = k * _NodeSize + t;
        }
    return 0;
}

// Columns, parents and children of the supernodes; first holds their first nodes.
int MOXZonSupernodalSymbolic::BuildTree(const int* first, const int* parent) {
    const long long count = _Supernodes;
    _FirstColumn = MOXZonNothrowArray<int>(count + 1);
    _Parent = MOXZonNothrowArray<int>(count);
    _NodeSupernode = MOXZonNothrowArray<int>(_NodeCount);
    _ChildPointer = MOXZonNothrowArray<int>(count + 1);
    _Children = MOXZonNothrowArray<int>(count);
    if (!_FirstColumn || !_Parent || !_NodeSupernode || !_ChildPointer || !_Children)
        return 2;
    for (int s = 0; s <= _Supernodes; ++s)
        _FirstColumn[s] = first[s] * _NodeSize;
    for (int s = 0; s < _Supernodes; ++s)
        for (int k = first[s]; k < first[s + 1]; ++k)
            _NodeSupernode[k] = s;
    std::fill(_ChildPointer.get(), _ChildPointer.get() + count + 1, 0);
    for (int s = 0; s < _Supernodes; ++s) {
        const int up = parent[first[s + 1] - 1];
        _Parent[s] = up == -1 ? -1 : _NodeSupernode[up];
        if (_Parent[s] != -1)
            ++_ChildPointer[_Parent[s] + 1];
    }
    for (int s = 0; s < _Supernodes; ++s)
        _ChildPointer[s + 1] += _ChildPointer[s];
    // Children are met in increasing order; the cursor of each parent is its pointer's copy.
    std::unique_ptr<int[]> cursor = MOXZonNothrowArray<int>(count);
    if (!cursor)
        return 2;
    std::copy(_ChildPointer.get(), _ChildPointer.get() + count, cursor.get());
    for (int s = 0; s < _Supernodes; ++s)
        if (_Parent[s] != -1)
            _Children[cursor[_Parent[s]]++] = s;
    return 0;
}

// Row lists: a supernode's rows below its columns are those of its nodes' neighbours and of
// its children's rows that lie beyond its last column; their number is the column count of its
// last node less one.
int MOXZonSupernodalSymbolic::BuildRowStructure(const long long* adjacencyStart,
                                                const int* adjacent, const int* order,
                                                const int* position, const int* first,
                                                const int* count) {
    const long long supernodes = _Supernodes;
    _RowPointer = MOXZonNothrowArray<long long>(supernodes + 1);
    std::unique_ptr<int[]> mark = MOXZonNothrowArray<int>(_NodeCount);
    std::unique_ptr<int[]> below = MOXZonNothrowArray<int>(_NodeCount);
    if (!_RowPointer || !mark || !below)
        return 2;
    _RowPointer[0] = 0;
    for (int s = 0; s < _Supernodes; ++s) {
        const long long nodes = first[s + 1] - first[s] + count[first[s + 1] - 1] - 1;
        _RowPointer[s + 1] = _RowPointer[s] + nodes * _NodeSize;
    }
    _RowIndex = MOXZonNothrowArray<int>(_RowPointer[_Supernodes]);
    if (!_RowIndex)
        return 2;
    std::fill(mark.get(), mark.get() + _NodeCount, -1);
    for (int s = 0; s < _Supernodes; ++s) {
        const int last = first[s + 1] - 1;
        const int expected = count[last] - 1;
        int found = 0;
        auto add = [&](int node) {
            if (node > last && mark[node] != s && found < expected) { // never more than expected
                mark[node] = s;
                below[found++] = node;
            }
        };
        for (int k = first[s]; k <= last; ++k) {
            const int node = order[k];
            for (long long q = adjacencyStart[node]; q < adjacencyStart[node + 1]; ++q)
                add(position[adjacent[q]]);
        }
        for (int c = _ChildPointer[s]; c < _ChildPointer[s + 1]; ++c) {
            const int child = _Children[c];
            for (long long q = _RowPointer[child] + Columns(child); q < _RowPointer[child + 1];
                 q += _NodeSize)
                add(_RowIndex[q] / _NodeSize);
        }
        if (found != expected)
            return 2; // cannot happen: the column count is exact
        std::sort(below.get(), below.get() + found);
        int* rows = _RowIndex.get() + _RowPointer[s];
        const int columns = Columns(s);
        for (int j = 0; j < columns; ++j)
            rows[j] = _FirstColumn[s] + j;
        rows += columns;
        for (int b = 0; b < expected; ++b)
            for (int t = 0; t < _NodeSize; ++t)
                *rows++ = below[b] * _NodeSize + t;
    }
    return 0;
}

int MOXZonSupernodalSymbolic::BuildParentPositions() {
    _ParentPosition = MOXZonNothrowArray<int>(_RowPointer[_Supernodes]);
    _ParentRun = MOXZonNothrowArray<int>(_RowPointer[_Supernodes]);
    std::unique_ptr<int[]> nodePosition = MOXZonNothrowArray<int>(_NodeCount);
    if (!_ParentPosition || !_ParentRun || !nodePosition)
        return 2;
    for (int p = 0; p < _Supernodes; ++p) {
        const int* rows = _RowIndex.get() + _RowPointer[p];
        for (int r = 0; r < Rows(p); r += _NodeSize)
            nodePosition[rows[r] / _NodeSize] = r;
        for (int c = _ChildPointer[p]; c < _ChildPointer[p + 1]; ++c) {
            const int child = _Children[c];
            const long long begin = _RowPointer[child] + Columns(child);
            const long long end = _RowPointer[child + 1];
            for (long long q = begin; q < end; ++q)
                _ParentPosition[q] =
                    nodePosition[_RowIndex[q] / _NodeSize] + _RowIndex[q] % _NodeSize;
            for (long long q = end - 1; q >= begin; --q)
                _ParentRun[q] = q + 1 < end && _ParentPosition[q + 1] == _ParentPosition[q] + 1
                                    ? _ParentRun[q + 1] + 1
                                    : 1;
        }
    }
    return 0;
}

// Panel offsets, supernodes of the columns, the deepest point of the stack of update matrices (each
// child's update matrix waits on the stack until its parent is assembled) and the operation count.
int MOXZonSupernodalSymbolic::ComputeLayout() {
    _PanelOffset = MOXZonNothrowArray<long long>(static_cast<long long>(_Supernodes) + 1);
    _ColumnSupernode = MOXZonNothrowArray<int>(_N);
    if (!_PanelOffset || !_ColumnSupernode)
        return 2;
    _PanelOffset[0] = 0;
    long long top = 0;
    _StackSize = 0;
    _Flops = 0.0;
    for (int s = 0; s < _Supernodes; ++s) {
        const long long rows = Rows(s);
        const long long columns = Columns(s);
        _PanelOffset[s + 1] = _PanelOffset[s] + rows * columns;
        std::fill(_ColumnSupernode.get() + _FirstColumn[s],
                  _ColumnSupernode.get() + _FirstColumn[s + 1], s);
        const long long m = rows - columns;
        _StackSize = std::max(_StackSize, top + m * m);
        for (int c = _ChildPointer[s]; c < _ChildPointer[s + 1]; ++c) {
            const long long childRows = Rows(_Children[c]) - Columns(_Children[c]);
            top -= childRows * childRows;
        }
        top += m * m;
        for (long long j = 0; j < columns; ++j)
            _Flops += static_cast<double>(rows - j) * static_cast<double>(rows - j);
    }
    return 0;
}

// A task is a largest subtree whose panels hold at most TaskShare of the factor's entries.
int MOXZonSupernodalSymbolic::PartitionTree() {
    const long long count = _Supernodes;
    std::unique_ptr<double[]> work = MOXZonNothrowArray<double>(count);
    std::unique_ptr<int[]> size = MOXZonNothrowArray<int>(count);
    _TaskOf = MOXZonNothrowArray<int>(count);
    _TaskFirst = MOXZonNothrowArray<int>(count);
    _TaskRoot = MOXZonNothrowArray<int>(count);
    _TaskSchedule = MOXZonNothrowArray<int>(count);
    _TopSupernodes = MOXZonNothrowArray<int>(count);
    if (!work || !size || !_TaskOf || !_TaskFirst || !_TaskRoot || !_TaskSchedule ||
        !_TopSupernodes)
        return 2;
    for (int s = 0; s < _Supernodes; ++s) {
        work[s] = static_cast<double>(Rows(s)) * Columns(s);
        size[s] = 1;
    }
    double total = 0.0;
    for (int s = 0; s < _Supernodes; ++s) {
        if (_Parent[s] == -1) {
            total += work[s];
            continue;
        }
        work[_Parent[s]] += work[s];
        size[_Parent[s]] += size[s];
    }
    const double threshold = total * TaskShare;
    _Tasks = 0;
    _TopCount = 0;
    std::fill(_TaskOf.get(), _TaskOf.get() + count, -1);
    for (int s = 0; s < _Supernodes; ++s) {
        const bool root =
            work[s] <= threshold && (_Parent[s] == -1 || work[_Parent[s]] > threshold);
        if (!root)
            continue;
        _TaskFirst[_Tasks] = s - size[s] + 1;
        _TaskRoot[_Tasks] = s;
        std::fill(_TaskOf.get() + _TaskFirst[_Tasks], _TaskOf.get() + s + 1, _Tasks);
        ++_Tasks;
    }
    for (int s = 0; s < _Supernodes; ++s)
        if (_TaskOf[s] == -1)
            _TopSupernodes[_TopCount++] = s;
    _RootUpdateOffset = MOXZonNothrowArray<long long>(_Tasks + 1LL);
    _RootRowOffset = MOXZonNothrowArray<long long>(_Tasks + 1LL);
    if (!_RootUpdateOffset || !_RootRowOffset)
        return 2;
    SizeTasks(work.get());
    return 0;
}

// Offsets of the roots' update matrices and rows, the stack of the deepest task (its root's
// update matrix kept apart), and the schedule.
void MOXZonSupernodalSymbolic::SizeTasks(const double* work) {
    _RootUpdateOffset[0] = 0;
    _RootRowOffset[0] = 0;
    _TaskStackSize = 0;
    for (int t = 0; t < _Tasks; ++t) {
        long long top = 0;
        for (int s = _TaskFirst[t]; s <= _TaskRoot[t]; ++s) {
            const long long m = Rows(s) - Columns(s);
            long long stacked = 0;
            for (int c = _ChildPointer[s]; c < _ChildPointer[s + 1]; ++c) {
                const long long below = Rows(_Children[c]) - Columns(_Children[c]);
                stacked += below * below;
            }
            if (s == _TaskRoot[t]) {
                _TaskStackSize = std::max(_TaskStackSize, top);
                _RootUpdateOffset[t + 1] = _RootUpdateOffset[t] + m * m;
                _RootRowOffset[t + 1] = _RootRowOffset[t] + m;
            } else {
                _TaskStackSize = std::max(_TaskStackSize, top + m * m);
                top += m * m - stacked;
            }
        }
        _TaskSchedule[t] = t;
    }
    std::stable_sort(_TaskSchedule.get(), _TaskSchedule.get() + _Tasks,
                     [&](int a, int b) { return work[_TaskRoot[a]] > work[_TaskRoot[b]]; });
}
