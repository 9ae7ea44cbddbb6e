#ifndef MOXZonNdSeparatorRefiner_H
#define MOXZonNdSeparatorRefiner_H

#include "MOXZonIndexedHeap.h"
#include "MOXZonNdGraph.h"

namespace MOXZonNd {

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
    MOXZonIndexedHeap
        _Heap[2]; // heap[to]: separator vertices by their gain when moved to side `to`
    long long _SideWeight[3] = {0, 0, 0};
    long long _MaxSide = 0;
    int _Stamp = 0;
};

} // namespace MOXZonNd

#endif
