/*
 * Picks the vertices that must leave the two sides so that no cut edge remains. Apply builds a
 * maximum matching across the cut by one Augment call per side-0 vertex, then marks what
 * alternating paths reach and moves the cover to part 2. The cover is minimal in the number of
 * vertices; their weights play no role. Both searches use _Stack, one after the other.
 */
#include "MOXZonNdCutCover.h"

#include "MOXZonNothrowArray.h"

#include <algorithm>

namespace MOXZonNd {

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
    // A fresh stamp clears the visited marks without a sweep over the array.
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
                // Example: root 0 reaches 5, matched to 1, and 1 reaches the free 6. The loop
                // pairs 1 with 6, steps back to 5 and pairs it with 0, whose missing partner ends
                // it.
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
            // r is taken, so the search goes on from its partner, which might find another one.
            // The cursor of the level above keeps its place for the return.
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
    // The marks are complete before any part changes. A matched pair is reached at both ends or at
    // neither, so exactly one end joins the cover: the side-1 end if reached, otherwise the side-0
    // end.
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

} // namespace MOXZonNd
