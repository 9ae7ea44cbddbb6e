#ifndef MOXZonNdCutCover_H
#define MOXZonNdCutCover_H

#include "MOXZonNdGraph.h"

namespace MOXZonNd {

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

} // namespace MOXZonNd

#endif
