#include "MOXZonNestedDissection.h"

#include "MOXZonAmdOrdering.h"
#include "MOXZonNothrowArray.h"

#include <algorithm>
#include <utility>

namespace {

// Pieces at most this large are ordered by minimum degree.
constexpr int LeafSize = 120;
// Coarsening stops at this many vertices, or when a level shrinks the graph by less than 10 %.
constexpr int CoarsestSize = 100;
constexpr int MaxLevels = 64;
constexpr int InitialTrials = 6;
// Graphs of at least this many vertices are separated SeparatorTrials times, the best kept.
constexpr int SeveralSeparatorsSize = 1000;
constexpr int SeparatorTrials = 2;
constexpr int RefinementPasses = 8;
// A side may hold up to this fraction of the vertex weight.
constexpr double MaxSideFraction = 0.55;

template <class T> using Array = std::unique_ptr<T[]>;

class Random {
public:
    explicit Random(unsigned long long seed) : _State(seed) {}
    int Below(int n) {
        _State = _State * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((_State >> 33) % static_cast<unsigned long long>(n));
    }

private:
    unsigned long long _State;
};

// Undirected graph with vertex and edge weights, adjacency lists in compressed form.
struct Graph {
    int n = 0;
    Array<long long> start;
    Array<int> adjacent;
    Array<long long> edgeWeight;
    Array<int> weight;
    long long totalWeight = 0;

    bool Allocate(int vertices, long long edges) {
        n = vertices;
        start = MOXZonNothrowArray<long long>(static_cast<long long>(vertices) + 1);
        adjacent = MOXZonNothrowArray<int>(edges);
        edgeWeight = MOXZonNothrowArray<long long>(edges);
        weight = MOXZonNothrowArray<int>(vertices);
        return start && adjacent && edgeWeight && weight;
    }
    void SumWeights() {
        totalWeight = 0;
        for (int v = 0; v < n; ++v)
            totalWeight += weight[v];
    }
};

// ----- Coarsening -----------------------------------------------------------------------------

// Heavy-edge matching in a random visiting order; map receives the coarse vertex of each vertex.
bool Coarsen(const Graph& fine, Random& random, Graph& coarse, int* map) {
    const int n = fine.n;
    Array<int> order = MOXZonNothrowArray<int>(n);
    Array<int> match = MOXZonNothrowArray<int>(n);
    Array<long long> position = MOXZonNothrowArray<long long>(n);
    if (!order || !match || !position || !coarse.Allocate(n, fine.start[n]))
        return false;
    for (int v = 0; v < n; ++v) {
        order[v] = v;
        match[v] = -1;
    }
    for (int v = n - 1; v > 0; --v)
        std::swap(order[v], order[random.Below(v + 1)]);
    // Vertices may not grow beyond a share of the weight, so that the coarsest graph can still
    // be split evenly.
    const long long maxWeight = std::max<long long>(1, 3 * fine.totalWeight / (2 * CoarsestSize));
    int count = 0;
    for (int k = 0; k < n; ++k) {
        const int u = order[k];
        if (match[u] != -1)
            continue;
        int best = u;
        long long bestWeight = -1;
        for (long long q = fine.start[u]; q < fine.start[u + 1]; ++q) {
            const int v = fine.adjacent[q];
            if (match[v] == -1 && fine.edgeWeight[q] > bestWeight &&
                fine.weight[u] + fine.weight[v] <= maxWeight) {
                best = v;
                bestWeight = fine.edgeWeight[q];
            }
        }
        match[u] = best;
        match[best] = u;
        map[u] = count;
        map[best] = count;
        order[count++] = u; // representatives, in coarse order (k ≥ count always)
    }
    coarse.n = count;
    std::fill(position.get(), position.get() + count, -1);
    long long edges = 0;
    for (int c = 0; c < count; ++c) {
        coarse.start[c] = edges;
        const int u = order[c];
        const int pair[2] = {u, match[u]};
        coarse.weight[c] = fine.weight[u] + (match[u] != u ? fine.weight[match[u]] : 0);
        for (int side = 0; side < (match[u] != u ? 2 : 1); ++side) {
            const int v = pair[side];
            for (long long q = fine.start[v]; q < fine.start[v + 1]; ++q) {
                const int target = map[fine.adjacent[q]];
                if (target == c)
                    continue;
                if (position[target] < coarse.start[c]) {
                    position[target] = edges;
                    coarse.adjacent[edges] = target;
                    coarse.edgeWeight[edges++] = fine.edgeWeight[q];
                } else {
                    coarse.edgeWeight[position[target]] += fine.edgeWeight[q];
                }
            }
        }
    }
    coarse.start[count] = edges;
    coarse.totalWeight = fine.totalWeight;
    return true;
}

// ----- Edge bisection -------------------------------------------------------------------------

// Max-heap of vertices keyed by gain, each vertex at most once, ties to the lower vertex (a
// total order, hence a deterministic heap).
class GainHeap {
public:
    bool Allocate(int n) {
        _Vertex = MOXZonNothrowArray<int>(n);
        _Key = MOXZonNothrowArray<long long>(n);
        _Position = MOXZonNothrowArray<int>(n);
        if (!_Vertex || !_Key || !_Position)
            return false;
        std::fill(_Position.get(), _Position.get() + n, -1);
        _Size = 0;
        return true;
    }
    void Clear() {
        for (int i = 0; i < _Size; ++i)
            _Position[_Vertex[i]] = -1;
        _Size = 0;
    }
    bool Empty() const { return _Size == 0; }
    int Top() const { return _Vertex[0]; }
    long long TopKey() const { return _Key[_Vertex[0]]; }
    bool Contains(int v) const { return _Position[v] != -1; }
    void Set(int v, long long key) {
        if (_Position[v] == -1) {
            _Position[v] = _Size;
            _Vertex[_Size++] = v;
        }
        _Key[v] = key;
        SiftDown(SiftUp(_Position[v]));
    }
    void Remove(int v) {
        const int i = _Position[v];
        if (i == -1)
            return;
        _Position[v] = -1;
        const int last = _Vertex[--_Size];
        if (i == _Size)
            return;
        _Vertex[i] = last;
        _Position[last] = i;
        SiftDown(SiftUp(i));
    }

private:
    bool Before(int a, int b) const { return _Key[a] > _Key[b] || (_Key[a] == _Key[b] && a < b); }
    void Place(int i, int v) {
        _Vertex[i] = v;
        _Position[v] = i;
    }
    int SiftUp(int i) {
        const int v = _Vertex[i];
        while (i > 0 && Before(v, _Vertex[(i - 1) / 2])) {
            Place(i, _Vertex[(i - 1) / 2]);
            i = (i - 1) / 2;
        }
        Place(i, v);
        return i;
    }
    void SiftDown(int i) {
        const int v = _Vertex[i];
        for (;;) {
            int child = 2 * i + 1;
            if (child >= _Size)
                break;
            if (child + 1 < _Size && Before(_Vertex[child + 1], _Vertex[child]))
                ++child;
            if (!Before(_Vertex[child], v))
                break;
            Place(i, _Vertex[child]);
            i = child;
        }
        Place(i, v);
    }

    Array<int> _Vertex;
    Array<long long> _Key;
    Array<int> _Position;
    int _Size = 0;
};

// Balance shared by the refinements: the heavier side's weight beyond its allowance.
long long Excess(const long long* sideWeight, long long maxSide) {
    return std::max<long long>(0, std::max(sideWeight[0], sideWeight[1]) - maxSide);
}

// The best admissible move among the tops of two heaps, whose moves end on side
// destination[0] and destination[1]: highest gain, then towards the lighter side. A move is
// admissible when its destination stays within maxSide or is the lighter side. Returns
// 2·vertex + destination, or −1 when there is none.
int ChooseMove(const GainHeap* heap, const int* destination, const long long* sideWeight,
               long long maxSide, const int* weight) {
    int chosen = -1;
    long long chosenGain = 0;
    for (int h = 0; h < 2; ++h) {
        if (heap[h].Empty())
            continue;
        const int v = heap[h].Top();
        const long long gain = heap[h].TopKey();
        const int to = destination[h];
        const bool lighter = sideWeight[to] < sideWeight[1 - to];
        if (sideWeight[to] + weight[v] > maxSide && !lighter)
            continue;
        if (chosen == -1 || gain > chosenGain || (gain == chosenGain && lighter)) {
            chosen = 2 * v + to;
            chosenGain = gain;
        }
    }
    return chosen;
}

// Boundary Fiduccia–Mattheyses refinement of a two-way edge cut (part[v] is 0 or 1). Workspace
// for graphs of up to the allocated size.
class Bisection {
public:
    bool Allocate(int n);
    void Refine(const Graph& g, int* part);
    long long CutValue() const { return _CutValue; }
    long long CurrentExcess() const { return Excess(_SideWeight, _MaxSide); }

private:
    void ComputeDegrees(const Graph& g, const int* part);
    void Queue(int u, const int* part);
    void Move(const Graph& g, int* part, int v, bool queue);
    int Choose(const Graph& g) const;
    bool Pass(const Graph& g, int* part);

    Array<long long> _Internal;
    Array<long long> _External;
    Array<int> _Moved;
    Array<int> _Moves;
    GainHeap _Heap[2]; // boundary vertices not moved yet, by side
    long long _SideWeight[2] = {0, 0};
    long long _MaxSide = 0;
    long long _CutValue = 0;
    int _Stamp = 0;
};

bool Bisection::Allocate(int n) {
    _Internal = MOXZonNothrowArray<long long>(n);
    _External = MOXZonNothrowArray<long long>(n);
    _Moved = MOXZonNothrowArray<int>(n);
    _Moves = MOXZonNothrowArray<int>(n);
    if (!_Internal || !_External || !_Moved || !_Moves || !_Heap[0].Allocate(n) ||
        !_Heap[1].Allocate(n))
        return false;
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
    _CutValue /= 2;
}

// A vertex that has not moved in this pass is queued while it lies on the boundary.
void Bisection::Queue(int u, const int* part) {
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
    _Heap[0].Clear();
    _Heap[1].Clear();
    for (int v = 0; v < g.n; ++v)
        Queue(v, part);
    const long long startCut = _CutValue, startExcess = CurrentExcess();
    long long bestCut = startCut, bestExcess = startExcess;
    int bestMoves = 0, moves = 0, sinceBest = 0;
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
    while (moves > bestMoves)
        Move(g, part, _Moves[--moves], false);
    return bestExcess < startExcess || (bestExcess == startExcess && bestCut < startCut);
}

void Bisection::Refine(const Graph& g, int* part) {
    _MaxSide = static_cast<long long>(MaxSideFraction * static_cast<double>(g.totalWeight));
    ComputeDegrees(g, part);
    for (int pass = 0; pass < RefinementPasses; ++pass)
        if (!Pass(g, part))
            break;
}

// Side 0 grows breadth-first from random seeds until it holds half of the weight.
void GrowRegion(const Graph& g, Random& random, int* part, int* queue) {
    std::fill(part, part + g.n, 1);
    const long long half = g.totalWeight / 2;
    long long grown = 0;
    int head = 0, tail = 0;
    while (grown < half) {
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
            part[v] = 0;
            grown += g.weight[v];
            queue[tail++] = v;
        }
    }
}

// ----- Vertex separator -----------------------------------------------------------------------

// Turns the edge cut into a vertex separator (part 2): a minimum vertex cover of the cut edges,
// from a maximum matching (König).
class CutCover {
public:
    bool Allocate(int n);
    void Apply(const Graph& g, int* part);

private:
    bool Augment(const Graph& g, const int* part, int root);
    void MarkAlternatingReach(const Graph& g, const int* part, int* reached);

    Array<int> _MatchOf; // partner across the cut, or −1
    Array<int> _Via;     // side-0 vertex a side-1 vertex was reached from
    Array<int> _Visited;
    Array<int> _Stack;
    Array<long long> _Cursor;
    Array<int> _Reached;
    int _Stamp = 0;
};

bool CutCover::Allocate(int n) {
    _MatchOf = MOXZonNothrowArray<int>(n);
    _Via = MOXZonNothrowArray<int>(n);
    _Visited = MOXZonNothrowArray<int>(n);
    _Stack = MOXZonNothrowArray<int>(n);
    _Cursor = MOXZonNothrowArray<long long>(n);
    _Reached = MOXZonNothrowArray<int>(n);
    if (!_MatchOf || !_Via || !_Visited || !_Stack || !_Cursor || !_Reached)
        return false;
    std::fill(_Visited.get(), _Visited.get() + n, 0);
    return true;
}

bool CutCover::Augment(const Graph& g, const int* part, int root) {
    ++_Stamp;
    int depth = 0;
    _Stack[0] = root;
    _Cursor[0] = g.start[root];
    while (depth >= 0) {
        const int x = _Stack[depth];
        bool descended = false;
        while (_Cursor[depth] < g.start[x + 1] && !descended) {
            const int r = g.adjacent[_Cursor[depth]++];
            if (part[r] != 1 || _Visited[r] == _Stamp)
                continue;
            _Visited[r] = _Stamp;
            _Via[r] = x;
            if (_MatchOf[r] == -1) {
                for (int y = r;;) { // flip the path back to the root
                    const int l = _Via[y];
                    const int previous = _MatchOf[l];
                    _MatchOf[l] = y;
                    _MatchOf[y] = l;
                    if (previous == -1)
                        return true;
                    y = previous;
                }
            }
            ++depth;
            _Stack[depth] = _MatchOf[r];
            _Cursor[depth] = g.start[_MatchOf[r]];
            descended = true;
        }
        if (!descended)
            --depth;
    }
    return false;
}

// reached[v] = 1 for the vertices reachable from unmatched side-0 boundary vertices by paths
// alternating cut edges (0 to 1) and matching edges (1 to 0).
void CutCover::MarkAlternatingReach(const Graph& g, const int* part, int* reached) {
    int tail = 0;
    std::fill(reached, reached + g.n, 0);
    for (int v = 0; v < g.n; ++v)
        if (part[v] == 0 && _MatchOf[v] == -1) {
            reached[v] = 1;
            _Stack[tail++] = v;
        }
    for (int head = 0; head < tail; ++head) {
        const int x = _Stack[head];
        for (long long q = g.start[x]; q < g.start[x + 1]; ++q) {
            const int r = g.adjacent[q];
            if (part[r] != 1 || reached[r])
                continue;
            reached[r] = 1;
            const int l = _MatchOf[r];
            if (l != -1 && !reached[l]) {
                reached[l] = 1;
                _Stack[tail++] = l;
            }
        }
    }
}

void CutCover::Apply(const Graph& g, int* part) {
    std::fill(_MatchOf.get(), _MatchOf.get() + g.n, -1);
    for (int v = 0; v < g.n; ++v)
        if (part[v] == 0)
            Augment(g, part, v);
    int* const reached = _Reached.get();
    MarkAlternatingReach(g, part, reached);
    // Cover: boundary vertices of side 0 not reached, and of side 1 reached.
    for (int v = 0; v < g.n; ++v) {
        if (part[v] == 0 && _MatchOf[v] != -1 && !reached[v])
            part[v] = 2;
        else if (part[v] == 1 && reached[v])
            part[v] = 2;
    }
}

// Fiduccia–Mattheyses refinement of a vertex separator (part 2) between sides 0 and 1: a
// separator vertex moves to one side and pulls its neighbours of the other side into the
// separator; moves are taken by decreasing gain (the decrease of the separator's weight) while
// the balance allows, then the best state met is restored.
class SeparatorRefiner {
public:
    bool Allocate(int n, long long edges);
    void Refine(const Graph& g, int* part);
    long long SeparatorWeight() const { return _SideWeight[2]; }
    long long CurrentExcess() const { return Excess(_SideWeight, _MaxSide); }

private:
    void Start(const Graph& g, const int* part);
    long long Gain(const Graph& g, int x, int to) const {
        return g.weight[x] - _Neighbours[2 * x + (1 - to)];
    }
    void Queue(const Graph& g, int x);
    void Enter(const Graph& g, int* part, int u);
    int Choose(const Graph& g) const;
    void Move(const Graph& g, int* part, int chosen);
    bool Pass(const Graph& g, int* part);

    // Weight of each separator vertex's neighbours on side 0 and on side 1.
    Array<long long> _Neighbours;
    Array<int> _Locked;
    // Per move: the vertex, its side, the count pulled in, the pulled vertices; _MoveEntry holds
    // where each move's record starts.
    Array<int> _Log;
    Array<long long> _MoveEntry;
    long long _LogSize = 0;
    long long _LogCapacity = 0;
    int _Moves = 0;
    GainHeap _Heap[2]; // heap[to]: separator vertices by their gain when moved to side `to`
    long long _SideWeight[3] = {0, 0, 0};
    long long _MaxSide = 0;
    int _Stamp = 0;
};

bool SeparatorRefiner::Allocate(int n, long long edges) {
    _Neighbours = MOXZonNothrowArray<long long>(2 * static_cast<long long>(n));
    _Locked = MOXZonNothrowArray<int>(n);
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
        _Neighbours[2 * v] = _Neighbours[2 * v + 1] = 0;
        for (long long q = g.start[v]; q < g.start[v + 1]; ++q) {
            const int u = g.adjacent[q];
            if (part[u] != 2)
                _Neighbours[2 * v + part[u]] += g.weight[u];
        }
    }
}

void SeparatorRefiner::Queue(const Graph& g, int x) {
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
    _Neighbours[2 * u] = _Neighbours[2 * u + 1] = 0;
    for (long long q = g.start[u]; q < g.start[u + 1]; ++q) {
        const int x = g.adjacent[q];
        if (part[x] != 2) {
            _Neighbours[2 * u + part[x]] += g.weight[x];
        } else {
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
    part[v] = to;
    _SideWeight[2] -= g.weight[v];
    _SideWeight[to] += g.weight[v];
    const long long entry = _LogSize;
    _MoveEntry[_Moves++] = entry;
    _Log[_LogSize++] = v;
    _Log[_LogSize++] = to;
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
    _MaxSide = static_cast<long long>(MaxSideFraction * static_cast<double>(g.totalWeight));
    for (int pass = 0; pass < RefinementPasses; ++pass)
        if (!Pass(g, part))
            break;
    Start(g, part);
}

// ----- Recursion ------------------------------------------------------------------------------

// The subgraph induced by the vertices of part `side`, with their labels.
bool Extract(const Graph& g, const int* part, int side, const int* label, Graph& sub,
             Array<int>& subLabel) {
    Array<int> index = MOXZonNothrowArray<int>(g.n);
    if (!index)
        return false;
    int count = 0;
    long long edges = 0;
    for (int v = 0; v < g.n; ++v) {
        if (part[v] != side)
            continue;
        index[v] = count++;
        for (long long q = g.start[v]; q < g.start[v + 1]; ++q)
            edges += part[g.adjacent[q]] == side ? 1 : 0;
    }
    subLabel = MOXZonNothrowArray<int>(count);
    if (!subLabel || !sub.Allocate(count, edges))
        return false;
    edges = 0;
    for (int v = 0; v < g.n; ++v) {
        if (part[v] != side)
            continue;
        const int k = index[v];
        sub.start[k] = edges;
        sub.weight[k] = g.weight[v];
        subLabel[k] = label[v];
        for (long long q = g.start[v]; q < g.start[v + 1]; ++q)
            if (part[g.adjacent[q]] == side) {
                sub.adjacent[edges] = index[g.adjacent[q]];
                sub.edgeWeight[edges++] = g.edgeWeight[q];
            }
    }
    sub.start[count] = edges;
    sub.SumWeights();
    return true;
}

bool OrderByMinimumDegree(const Graph& g, const int* label, int* out) {
    Array<int> order = MOXZonNothrowArray<int>(g.n);
    if (!order ||
        MOXZonAmdOrdering::ComputeOrder(g.n, g.start.get(), g.adjacent.get(), order.get()) != 0)
        return false;
    for (int k = 0; k < g.n; ++k)
        out[k] = label[order[k]];
    return true;
}

// Nested dissection with the refinement workspaces shared by all the pieces of one graph.
class Dissector {
public:
    explicit Dissector(unsigned long long seed) : _Random(seed) {}
    bool Allocate(const Graph& top);
    // Writes the labels of g's vertices into out[0 … g.n) in elimination order: both halves
    // first, the separator last.
    bool Dissect(const Graph& g, const int* label, int* out);

private:
    bool DissectPart(const Graph& g, const int* part, int side, const int* label, int* out);
    bool SeparateWell(const Graph& g, int* part);
    bool Separate(const Graph& g, int* part);
    bool Bisect(const Graph& g, int* part);
    void BisectCoarsest(const Graph& g, int* part);

    Random _Random;
    Bisection _Bisection;
    SeparatorRefiner _Refiner;
    CutCover _Cover;
    Array<int> _Trial;
    Array<int> _Queue;
    Array<int> _CoarsePart;
    Array<int> _Candidate;
};

bool Dissector::Allocate(const Graph& top) {
    const int n = top.n;
    _Trial = MOXZonNothrowArray<int>(n);
    _Queue = MOXZonNothrowArray<int>(n);
    _CoarsePart = MOXZonNothrowArray<int>(n);
    _Candidate = MOXZonNothrowArray<int>(n);
    return _Trial && _Queue && _CoarsePart && _Candidate && _Bisection.Allocate(n) &&
           _Refiner.Allocate(n, top.start[n]) && _Cover.Allocate(n);
}

bool Dissector::Dissect(const Graph& g, const int* label, int* out) {
    if (g.n <= LeafSize)
        return OrderByMinimumDegree(g, label, out);
    Array<int> part = MOXZonNothrowArray<int>(g.n);
    if (!part || !SeparateWell(g, part.get()))
        return false;
    int count[3] = {0, 0, 0};
    for (int v = 0; v < g.n; ++v)
        ++count[part[v]];
    if (count[0] == 0 || count[1] == 0)
        return OrderByMinimumDegree(g, label, out);
    if (!DissectPart(g, part.get(), 0, label, out) ||
        !DissectPart(g, part.get(), 1, label, out + count[0]))
        return false;
    int* separator = out + count[0] + count[1];
    for (int v = 0; v < g.n; ++v)
        if (part[v] == 2)
            *separator++ = label[v];
    return true;
}

bool Dissector::DissectPart(const Graph& g, const int* part, int side, const int* label, int* out) {
    Graph sub;
    Array<int> subLabel;
    return Extract(g, part, side, label, sub, subLabel) && Dissect(sub, subLabel.get(), out);
}

// Large graphs get several separators, the best kept: a poor separator high in the dissection
// costs much more than the time spent looking for a better one.
bool Dissector::SeparateWell(const Graph& g, int* part) {
    if (!Separate(g, part))
        return false;
    const int trials = g.n >= SeveralSeparatorsSize ? SeparatorTrials : 1;
    long long bestExcess = _Refiner.CurrentExcess(), bestWeight = _Refiner.SeparatorWeight();
    for (int t = 1; t < trials; ++t) {
        if (!Separate(g, _Candidate.get()))
            return false;
        const long long excess = _Refiner.CurrentExcess(), weight = _Refiner.SeparatorWeight();
        if (excess < bestExcess || (excess == bestExcess && weight < bestWeight)) {
            bestExcess = excess;
            bestWeight = weight;
            std::copy(_Candidate.get(), _Candidate.get() + g.n, part);
        }
    }
    return true;
}

// Vertex separator of g into part (0 and 1 the two sides, 2 the separator): the cover of a
// multilevel edge cut, refined.
bool Dissector::Separate(const Graph& g, int* part) {
    if (!Bisect(g, part))
        return false;
    _Cover.Apply(g, part);
    _Refiner.Refine(g, part);
    return true;
}

// Best of a few grown and refined bisections of the coarsest graph.
void Dissector::BisectCoarsest(const Graph& g, int* part) {
    long long bestCut = -1, bestExcess = 0;
    for (int t = 0; t < InitialTrials; ++t) {
        GrowRegion(g, _Random, _Trial.get(), _Queue.get());
        _Bisection.Refine(g, _Trial.get());
        const long long cut = _Bisection.CutValue(), excess = _Bisection.CurrentExcess();
        if (bestCut < 0 || excess < bestExcess || (excess == bestExcess && cut < bestCut)) {
            bestCut = cut;
            bestExcess = excess;
            std::copy(_Trial.get(), _Trial.get() + g.n, part);
        }
    }
}

// Two-way edge cut of g into part (0 or 1): coarsen, split the coarsest graph, then project
// and refine level by level.
bool Dissector::Bisect(const Graph& g, int* part) {
    std::unique_ptr<Graph> graphs[MaxLevels];
    Array<int> maps[MaxLevels];
    const Graph* level[MaxLevels + 1] = {&g};
    int levels = 0;
    while (level[levels]->n > CoarsestSize && levels < MaxLevels) {
        const Graph& fine = *level[levels];
        graphs[levels].reset(new (std::nothrow) Graph);
        maps[levels] = MOXZonNothrowArray<int>(fine.n);
        if (!graphs[levels] || !maps[levels] ||
            !Coarsen(fine, _Random, *graphs[levels], maps[levels].get()))
            return false;
        level[levels + 1] = graphs[levels].get();
        ++levels;
        if (10 * static_cast<long long>(level[levels]->n) > 9 * static_cast<long long>(fine.n))
            break;
    }
    int* const coarsePart = _CoarsePart.get();
    BisectCoarsest(*level[levels], coarsePart);
    std::copy(coarsePart, coarsePart + level[levels]->n, part);
    for (int l = levels - 1; l >= 0; --l) {
        const Graph& fine = *level[l];
        for (int v = 0; v < fine.n; ++v)
            part[v] = coarsePart[maps[l][v]];
        _Bisection.Refine(fine, part);
        graphs[l].reset();
        if (l > 0)
            std::copy(part, part + fine.n, coarsePart);
    }
    return true;
}

// ----- Compression ----------------------------------------------------------------------------

unsigned long long Mix(int v) {
    return (static_cast<unsigned long long>(v) + 1) * 0x9E3779B97F4A7C15ULL;
}

// Merges the nodes whose closed neighbourhoods are equal into weighted vertices; the members of
// vertex c are member[memberStart[c] …], increasing.
class Compression {
public:
    bool Build(int n, const long long* adjacencyStart, const int* adjacent);

    Graph _Graph;
    Array<int> _MemberStart;
    Array<int> _Member;

private:
    bool Group(int n, const long long* adjacencyStart, const int* adjacent, int* groupOf);
};

bool Compression::Group(int n, const long long* adjacencyStart, const int* adjacent, int* groupOf) {
    Array<unsigned long long> hash = MOXZonNothrowArray<unsigned long long>(n);
    Array<int> sorted = MOXZonNothrowArray<int>(n);
    Array<int> mark = MOXZonNothrowArray<int>(n);
    if (!hash || !sorted || !mark)
        return false;
    for (int v = 0; v < n; ++v) {
        unsigned long long h = Mix(v);
        for (long long q = adjacencyStart[v]; q < adjacencyStart[v + 1]; ++q)
            h += Mix(adjacent[q]);
        hash[v] = h;
        sorted[v] = v;
        groupOf[v] = -1;
        mark[v] = -1;
    }
    auto degree = [&](int v) { return adjacencyStart[v + 1] - adjacencyStart[v]; };
    std::sort(sorted.get(), sorted.get() + n, [&](int a, int b) {
        if (hash[a] != hash[b])
            return hash[a] < hash[b];
        return degree(a) != degree(b) ? degree(a) < degree(b) : a < b;
    });
    for (int k = 0; k < n; ++k) {
        const int a = sorted[k];
        if (groupOf[a] != -1)
            continue;
        groupOf[a] = a;
        mark[a] = a;
        for (long long q = adjacencyStart[a]; q < adjacencyStart[a + 1]; ++q)
            mark[adjacent[q]] = a;
        for (int t = k + 1; t < n && hash[sorted[t]] == hash[a] && degree(sorted[t]) == degree(a);
             ++t) {
            const int b = sorted[t];
            if (groupOf[b] != -1 || mark[b] != a)
                continue;
            bool same = true;
            for (long long q = adjacencyStart[b]; q < adjacencyStart[b + 1] && same; ++q)
                same = mark[adjacent[q]] == a;
            if (same)
                groupOf[b] = a;
        }
    }
    return true;
}

bool Compression::Build(int n, const long long* adjacencyStart, const int* adjacent) {
    Array<int> groupOf = MOXZonNothrowArray<int>(n);
    Array<int> id = MOXZonNothrowArray<int>(n);
    if (!groupOf || !id || !Group(n, adjacencyStart, adjacent, groupOf.get()))
        return false;
    int count = 0;
    for (int v = 0; v < n; ++v)
        id[v] = groupOf[v] == v ? count++ : id[groupOf[v]];
    _MemberStart = MOXZonNothrowArray<int>(static_cast<long long>(count) + 1);
    _Member = MOXZonNothrowArray<int>(n);
    Array<int> representative = MOXZonNothrowArray<int>(count);
    Array<long long> position = MOXZonNothrowArray<long long>(count);
    if (!_MemberStart || !_Member || !representative || !position ||
        !_Graph.Allocate(count, adjacencyStart[n]))
        return false;
    std::fill(_MemberStart.get(), _MemberStart.get() + count + 1, 0);
    for (int v = 0; v < n; ++v) {
        ++_MemberStart[id[v] + 1];
        if (groupOf[v] == v)
            representative[id[v]] = v;
    }
    for (int c = 0; c < count; ++c)
        _MemberStart[c + 1] += _MemberStart[c];
    for (int c = 0; c < count; ++c)
        position[c] = _MemberStart[c];
    for (int v = 0; v < n; ++v)
        _Member[position[id[v]]++] = v;
    // Edges between groups, weighted by the number of node pairs they stand for.
    std::fill(position.get(), position.get() + count, -1);
    long long edges = 0;
    for (int c = 0; c < count; ++c) {
        _Graph.start[c] = edges;
        _Graph.weight[c] = _MemberStart[c + 1] - _MemberStart[c];
        const int v = representative[c];
        for (long long q = adjacencyStart[v]; q < adjacencyStart[v + 1]; ++q) {
            const int target = id[adjacent[q]];
            if (target == c || position[target] >= _Graph.start[c])
                continue;
            position[target] = edges;
            _Graph.adjacent[edges] = target;
            _Graph.edgeWeight[edges++] = static_cast<long long>(_Graph.weight[c]) *
                                         (_MemberStart[target + 1] - _MemberStart[target]);
        }
    }
    _Graph.start[count] = edges;
    _Graph.SumWeights();
    return true;
}

} // namespace

namespace MOXZonNestedDissection {

int ComputeOrder(int n, const long long* adjacencyStart, const int* adjacent, int* order) {
    if (n <= 0)
        return 0;
    Compression compression;
    if (!compression.Build(n, adjacencyStart, adjacent))
        return 2;
    const Graph& g = compression._Graph;
    Array<int> label = MOXZonNothrowArray<int>(g.n);
    Array<int> compressedOrder = MOXZonNothrowArray<int>(g.n);
    if (!label || !compressedOrder)
        return 2;
    for (int c = 0; c < g.n; ++c)
        label[c] = c;
    Dissector dissector(20240611ULL);
    if (!dissector.Allocate(g) || !dissector.Dissect(g, label.get(), compressedOrder.get()))
        return 2;
    int k = 0;
    for (int t = 0; t < g.n; ++t) {
        const int c = compressedOrder[t];
        for (int m = compression._MemberStart[c]; m < compression._MemberStart[c + 1]; ++m)
            order[k++] = compression._Member[m];
    }
    return 0;
}

} // namespace MOXZonNestedDissection
