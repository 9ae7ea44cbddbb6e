/*
 * Improves a vertex separator, held as part 2, by moving its vertices to side 0 or 1 and pulling
 * their neighbours on the opposite side into it. Refine repeats Pass while it helps; a pass lets
 * Move act on what Choose returns, with Enter and Queue keeping weights, neighbour sums and both
 * heaps current. Moves are logged so that the pass can return to its best state. That return
 * writes only part, and Start then recomputes the rest.
 */
#include "MOXZonNdSeparatorRefiner.h"

#include "MOXZonNdMoves.h"
#include "MOXZonNothrowArray.h"

#include <algorithm>

namespace MOXZonNd {

bool SeparatorRefiner::Allocate(int n, long long edges) {
    _Neighbours = MOXZonNothrowArray<long long>(2 * static_cast<long long>(n));
    _Locked = MOXZonNothrowArray<int>(n);
    // A vertex moves at most once per pass, so three entries per vertex plus one per adjacency
    // slot hold a whole pass when edges counts the slots of the graph.
    _LogCapacity = 3 * static_cast<long long>(n) + edges;
    _Log = MOXZonNothrowArray<int>(_LogCapacity);
    _MoveEntry = MOXZonNothrowArray<long long>(n);
    if (!_Neighbours || !_Locked || !_Log || !_MoveEntry || !_Heap[0].Allocate(n) ||
        !_Heap[1].Allocate(n))
        return false;
    std::fill(_Locked.get(), _Locked.get() + n, 0);
    return true;
}

void SeparatorRefiner::Start(const Graph& g, const int* part) {
    _SideWeight[0] = _SideWeight[1] = _SideWeight[2] = 0;
    for (int v = 0; v < g.n; ++v) {
        _SideWeight[part[v]] += g.weight[v];
        if (part[v] != 2)
            continue;
        // Slots 2v and 2v + 1 hold the neighbour weight of v on side 0 and side 1. They are
        // maintained only while v is in the separator.
        _Neighbours[2 * v] = _Neighbours[2 * v + 1] = 0;
        for (long long q = g.start[v]; q < g.start[v + 1]; ++q) {
            const int u = g.adjacent[q];
            if (part[u] != 2)
                _Neighbours[2 * v + part[u]] += g.weight[u];
        }
    }
}

void SeparatorRefiner::Queue(const Graph& g, int x) {
    // A vertex moved in this pass may be pulled back into the separator, but it is not queued
    // again.
    if (_Locked[x] == _Stamp)
        return;
    _Heap[0].Set(x, Gain(g, x, 0));
    _Heap[1].Set(x, Gain(g, x, 1));
}

// u leaves its side for the separator.
void SeparatorRefiner::Enter(const Graph& g, int* part, int u) {
    const int side = part[u];
    part[u] = 2;
    _SideWeight[side] -= g.weight[u];
    _SideWeight[2] += g.weight[u];
    // The sums of u were not kept up while it lay on a side, so they are built anew.
    _Neighbours[2 * u] = _Neighbours[2 * u + 1] = 0;
    for (long long q = g.start[u]; q < g.start[u + 1]; ++q) {
        const int x = g.adjacent[q];
        if (part[x] != 2) {
            _Neighbours[2 * u + part[x]] += g.weight[x];
        } else {
            // For a neighbour already in the separator, u no longer counts on its old side, which
            // changes the gains of x in both heaps.
            _Neighbours[2 * x + side] -= g.weight[u];
            Queue(g, x);
        }
    }
    Queue(g, u);
}

// The best admissible move as 2·vertex + side; heap `to` holds the moves to side `to`.
int SeparatorRefiner::Choose(const Graph& g) const {
    static const int destination[2] = {0, 1};
    return ChooseMove(_Heap, destination, _SideWeight, _MaxSide, g.weight.get());
}

// Moves the chosen vertex to its side; its neighbours on the other side enter the separator.
// The move is logged for the roll-back.
void SeparatorRefiner::Move(const Graph& g, int* part, int chosen) {
    const int v = chosen / 2;
    const int to = chosen % 2;
    _Locked[v] = _Stamp;
    _Heap[0].Remove(v);
    _Heap[1].Remove(v);
    // The part must change before neighbours enter: Enter then counts v on its new side when it
    // sums up their neighbours.
    part[v] = to;
    _SideWeight[2] -= g.weight[v];
    _SideWeight[to] += g.weight[v];
    const long long entry = _LogSize;
    _MoveEntry[_Moves++] = entry;
    _Log[_LogSize++] = v;
    _Log[_LogSize++] = to;
    // The third entry counts the vertices pulled in. Moving 7 to side 0 and pulling in 4 and 9
    // logs 7, 0, 2, 4, 9.
    _Log[_LogSize++] = 0;
    for (long long q = g.start[v]; q < g.start[v + 1]; ++q) {
        const int x = g.adjacent[q];
        if (part[x] == 2) {
            _Neighbours[2 * x + to] += g.weight[v];
            Queue(g, x);
        }
    }
    for (long long q = g.start[v]; q < g.start[v + 1]; ++q) {
        const int u = g.adjacent[q];
        if (part[u] != 1 - to)
            continue;
        Enter(g, part, u);
        _Log[_LogSize++] = u;
        ++_Log[entry + 2];
    }
}

// One pass from the current state; returns whether it improved the balance or the separator.
bool SeparatorRefiner::Pass(const Graph& g, int* part) {
    ++_Stamp;
    // The weights and sums must be current before Queue computes the first gains.
    Start(g, part);
    _Heap[0].Clear();
    _Heap[1].Clear();
    for (int v = 0; v < g.n; ++v)
        if (part[v] == 2)
            Queue(g, v);
    const long long startSeparator = _SideWeight[2], startExcess = CurrentExcess();
    long long bestSeparator = startSeparator, bestExcess = startExcess;
    int bestMoves = 0, sinceBest = 0;
    _LogSize = 0;
    _Moves = 0;
    // This many moves in a row may fail to give a new best before the pass stops: 30 up to 1549
    // vertices, then a fiftieth of them.
    const int patience = std::max(30, g.n / 50);
    while (sinceBest < patience) {
        const int chosen = Choose(g);
        // A move logs at most 3 + degree entries.
        if (chosen == -1 ||
            _LogSize + 3 + (g.start[chosen / 2 + 1] - g.start[chosen / 2]) > _LogCapacity)
            break;
        Move(g, part, chosen);
        const long long excess = CurrentExcess();
        if (excess < bestExcess || (excess == bestExcess && _SideWeight[2] < bestSeparator)) {
            bestSeparator = _SideWeight[2];
            bestExcess = excess;
            bestMoves = _Moves;
            sinceBest = 0;
        } else {
            ++sinceBest;
        }
    }
    while (_Moves > bestMoves) {
        // Undoing runs from the newest move backwards, because a vertex pulled in by one move may
        // be moved by a later one. If u came from side 1 and then went to side 0, it returns first
        // to 2 and then to 1.
        const long long e = _MoveEntry[--_Moves];
        const int to = _Log[e + 1];
        for (int t = 0; t < _Log[e + 2]; ++t)
            part[_Log[e + 3 + t]] = 1 - to;
        part[_Log[e]] = 2;
    }
    Start(g, part);
    return bestExcess < startExcess ||
           (bestExcess == startExcess && bestSeparator < startSeparator);
}

void SeparatorRefiner::Refine(const Graph& g, int* part) {
    // The limit is a share of the whole weight, separator included, and is rounded down.
    _MaxSide = static_cast<long long>(MaxSideFraction * static_cast<double>(g.totalWeight));
    for (int pass = 0; pass < RefinementPasses; ++pass)
        if (!Pass(g, part))
            break;
    Start(g, part);
}

} // namespace MOXZonNd
