/*
 * Shrinks a graph by one level, joining vertices in pairs along heavy edges. The first sweep
 * visits the vertices in shuffled order, picks partners and leaves the coarse numbering in map and
 * the representatives in order. The second sweep reads both to merge the adjacency lists of the
 * partners. The coarse arrays are sized by the fine graph, an upper bound, and the total weight
 * carries over unchanged.
 */
#include "MOXZonNdCoarsening.h"

#include "MOXZonNothrowArray.h"

#include <algorithm>
#include <utility>

namespace MOXZonNd {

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
        // Without a free neighbour that fits the weight limit, u is matched to itself and becomes
        // a coarse vertex alone.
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
                // The edge between the two partners disappears inside the coarse vertex.
                if (target == c)
                    continue;
                // A position below start[c] was left by an earlier coarse vertex, so the array
                // needs no reset between vertices. A target met again is summed: edges of weight 2
                // and 3 to the same target become one of weight 5.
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

} // namespace MOXZonNd
