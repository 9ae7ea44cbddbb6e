/*
 * Improves a two-way split by moving single vertices, and can grow a first split from random
 * seeds. Refine sets the weight limit, computes the degrees once and repeats Pass until a pass
 * brings no improvement. Within a pass Choose picks from the two heaps, Move updates parts,
 * degrees, side weights and cut together, and Queue files the neighbours anew. The roll-back also
 * goes through Move, so these values stay exact from pass to pass. Allocate must come before
 * Refine.
 */
#include "MOXZonNdBisection.h"

#include "MOXZonNdMoves.h"
#include "MOXZonNothrowArray.h"

#include <algorithm>
#include <utility>

namespace MOXZonNd {

bool Bisection::Allocate(int n) {
    _Internal = MOXZonNothrowArray<long long>(n);
    _External = MOXZonNothrowArray<long long>(n);
    _Moved = MOXZonNothrowArray<int>(n);
    _Moves = MOXZonNothrowArray<int>(n);
    if (!_Internal || !_External || !_Moved || !_Moves || !_Heap[0].Allocate(n) ||
        !_Heap[1].Allocate(n))
        return false;
    // Pass raises _Stamp before it queues anything, so 0 never counts as moved.
    std::fill(_Moved.get(), _Moved.get() + n, 0);
    return true;
}

void Bisection::ComputeDegrees(const Graph& g, const int* part) {
    _SideWeight[0] = _SideWeight[1] = 0;
    _CutValue = 0;
    for (int v = 0; v < g.n; ++v) {
        _SideWeight[part[v]] += g.weight[v];
        long long internal = 0, external = 0;
        for (long long q = g.start[v]; q < g.start[v + 1]; ++q)
            (part[g.adjacent[q]] == part[v] ? internal : external) += g.edgeWeight[q];
        _Internal[v] = internal;
        _External[v] = external;
        _CutValue += external;
    }
    // A cut edge was added once from either end.
    _CutValue /= 2;
}

// A vertex that has not moved in this pass is queued while it lies on the boundary.
void Bisection::Queue(int u, const int* part) {
    // A vertex not yet moved is still on its first side, so part[u] names the only heap that can
    // hold it.
    if (_Moved[u] == _Stamp)
        return;
    if (_External[u] > 0)
        _Heap[part[u]].Set(u, _External[u] - _Internal[u]);
    else
        _Heap[part[u]].Remove(u);
}

// Moves v to the other side and updates the degrees (and with `queue` the heaps).
void Bisection::Move(const Graph& g, int* part, int v, bool queue) {
    const int from = part[v];
    part[v] = 1 - from;
    _SideWeight[from] -= g.weight[v];
    _SideWeight[1 - from] += g.weight[v];
    // The gain is external minus internal: with 5 across and 2 inside, the cut falls by 3, and the
    // two sums then trade places.
    _CutValue -= _External[v] - _Internal[v];
    std::swap(_Internal[v], _External[v]);
    for (long long q = g.start[v]; q < g.start[v + 1]; ++q) {
        const int u = g.adjacent[q];
        const long long w = g.edgeWeight[q];
        if (part[u] == from) {
            _Internal[u] -= w;
            _External[u] += w;
        } else {
            _Internal[u] += w;
            _External[u] -= w;
        }
        if (queue)
            Queue(u, part);
    }
}

// Heap `side` holds the vertices that would leave that side.
int Bisection::Choose(const Graph& g) const {
    static const int destination[2] = {1, 0};
    const int chosen = ChooseMove(_Heap, destination, _SideWeight, _MaxSide, g.weight.get());
    return chosen < 0 ? -1 : chosen / 2;
}

// One pass: moves boundary vertices by decreasing gain while the balance allows, then rolls
// back to the best state met. Returns whether the cut or the balance improved.
bool Bisection::Pass(const Graph& g, int* part) {
    ++_Stamp;
    // The previous pass may have stopped with vertices still queued.
    _Heap[0].Clear();
    _Heap[1].Clear();
    for (int v = 0; v < g.n; ++v)
        Queue(v, part);
    const long long startCut = _CutValue, startExcess = CurrentExcess();
    long long bestCut = startCut, bestExcess = startExcess;
    int bestMoves = 0, moves = 0, sinceBest = 0;
    // Moves that make things worse are accepted to escape a local minimum, until this many in a
    // row bring no new best: 30 for 1000 vertices, 100 for 5000.
    const int patience = std::max(30, g.n / 50);
    while (sinceBest < patience) {
        const int v = Choose(g);
        if (v == -1)
            break;
        _Heap[part[v]].Remove(v);
        _Moved[v] = _Stamp;
        Move(g, part, v, true);
        _Moves[moves++] = v;
        const long long excess = CurrentExcess();
        if (excess < bestExcess || (excess == bestExcess && _CutValue < bestCut)) {
            bestCut = _CutValue;
            bestExcess = excess;
            bestMoves = moves;
            sinceBest = 0;
        } else {
            ++sinceBest;
        }
    }
    // Moving a vertex a second time undoes its move. The heaps are left alone because the next
    // pass refills them.
    while (moves > bestMoves)
        Move(g, part, _Moves[--moves], false);
    return bestExcess < startExcess || (bestExcess == startExcess && bestCut < startCut);
}

void Bisection::Refine(const Graph& g, int* part) {
    // The limit is rounded down: a total weight of 10 gives 5.
    _MaxSide = static_cast<long long>(MaxSideFraction * static_cast<double>(g.totalWeight));
    ComputeDegrees(g, part);
    for (int pass = 0; pass < RefinementPasses; ++pass)
        if (!Pass(g, part))
            break;
}

void GrowRegion(const Graph& g, Random& random, int* part, int* queue) {
    std::fill(part, part + g.n, 1);
    const long long half = g.totalWeight / 2;
    long long grown = 0;
    int head = 0, tail = 0;
    while (grown < half) {
        // An empty queue means that the region has used up its component, so a new seed is needed.
        // Below half of the weight some vertex is still in part 1, which ends the probing below.
        if (head == tail) {
            int seed = random.Below(g.n);
            while (part[seed] != 1)
                seed = (seed + 1) % g.n;
            part[seed] = 0;
            grown += g.weight[seed];
            queue[tail++] = seed;
            continue;
        }
        const int u = queue[head++];
        for (long long q = g.start[u]; q < g.start[u + 1] && grown < half; ++q) {
            const int v = g.adjacent[q];
            if (part[v] != 1)
                continue;
            // Leaving part 1 also marks v as visited, so it is queued at most once and queue needs
            // room for g.n entries.
            part[v] = 0;
            grown += g.weight[v];
            queue[tail++] = v;
        }
    }
}

} // namespace MOXZonNd
