#ifndef MOXZonNdBisection_H
#define MOXZonNdBisection_H

#include "MOXZonIndexedHeap.h"
#include "MOXZonNdGraph.h"

namespace MOXZonNd {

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
    MOXZonIndexedHeap _Heap[2]; // boundary vertices not moved yet, by side
    long long _SideWeight[2] = {0, 0};
    long long _MaxSide = 0;
    long long _CutValue = 0;
    int _Stamp = 0;
};

// Side 0 grows breadth-first from random seeds until it holds half of the weight.
void GrowRegion(const Graph& g, Random& random, int* part, int* queue);

} // namespace MOXZonNd

#endif
