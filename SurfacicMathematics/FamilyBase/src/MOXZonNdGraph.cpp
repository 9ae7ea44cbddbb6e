/*
 * Provides the storage and the common operations of the weighted graph. Adjacency is compressed:
 * the neighbours of v occupy slots start[v] up to start[v + 1], and an undirected edge is stored
 * from both ends. Allocate leaves the contents to the caller, who fills the arrays before
 * SumWeights is called.
 */
#include "MOXZonNdGraph.h"

#include "MOXZonNothrowArray.h"

#include <algorithm>

namespace MOXZonNd {

bool Graph::Allocate(int vertices, long long edges) {
    n = vertices;
    // The extra slot holds the end of the last list.
    start = MOXZonNothrowArray<long long>(static_cast<long long>(vertices) + 1);
    adjacent = MOXZonNothrowArray<int>(edges);
    edgeWeight = MOXZonNothrowArray<long long>(edges);
    weight = MOXZonNothrowArray<int>(vertices);
    return start && adjacent && edgeWeight && weight;
}

void Graph::SumWeights() {
    totalWeight = 0;
    for (int v = 0; v < n; ++v)
        totalWeight += weight[v];
}

long long Excess(const long long* sideWeight, long long maxSide) {
    // With a limit of 55, sides of 60 and 40 exceed it by 5, and 50 and 50 by 0.
    return std::max<long long>(0, std::max(sideWeight[0], sideWeight[1]) - maxSide);
}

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
        // The numbering must be complete before edges are copied, since a list may name vertices
        // that come later. This first sweep also gives the exact sizes.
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
                // Edges to other parts are dropped; index holds a value only for vertices of this
                // side.
                sub.adjacent[edges] = index[g.adjacent[q]];
                sub.edgeWeight[edges++] = g.edgeWeight[q];
            }
    }
    sub.start[count] = edges;
    sub.SumWeights();
    return true;
}

} // namespace MOXZonNd
