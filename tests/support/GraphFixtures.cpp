/*
 * Builds test graphs in compressed adjacency form and works out, by plain elimination, the factor
 * structure that an ordering gives. Grid, Complete and Twinned produce edge lists and go through
 * FromEdges, whereas Union joins two finished graphs directly. FactorColumns eliminates on sets of
 * positions, and FactorEntries sums the lengths of its columns. Node indices are used unchecked,
 * so an order must be a permutation of the graph's nodes, which IsPermutation can verify
 * beforehand.
 */
#include "GraphFixtures.h"

#include <iterator>
#include <set>

AdjacencyGraph AdjacencyGraph::FromEdges(int n, const std::vector<std::pair<int, int>>& edges) {
    std::vector<std::vector<int>> lists(static_cast<size_t>(n));
    for (const std::pair<int, int>& e : edges) {
        lists[static_cast<size_t>(e.first)].push_back(e.second);
        lists[static_cast<size_t>(e.second)].push_back(e.first);
    }
    AdjacencyGraph g;
    g.n = n;
    g.start.push_back(0);
    for (const std::vector<int>& list : lists) {
        g.adjacent.insert(g.adjacent.end(), list.begin(), list.end());
        // Each entry ends one list and starts the next, which makes n + 1 in all: edges 0-1 and
        // 1-2 give start 0, 1, 3, 4 and adjacent 1, 0, 2, 1.
        g.start.push_back(static_cast<long long>(g.adjacent.size()));
    }
    return g;
}

AdjacencyGraph AdjacencyGraph::Grid(int nx, int ny, bool diagonals) {
    std::vector<std::pair<int, int>> edges;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            const int v = y * nx + x;
            // A node adds edges to later nodes only, so no pair is listed twice: in a 3 × 2 grid,
            // node 1 adds 2 and 4, and with diagonals also 5 and 3.
            if (x + 1 < nx)
                edges.emplace_back(v, v + 1);
            if (y + 1 < ny)
                edges.emplace_back(v, v + nx);
            if (diagonals && x + 1 < nx && y + 1 < ny)
                edges.emplace_back(v, v + nx + 1);
            if (diagonals && x > 0 && y + 1 < ny)
                edges.emplace_back(v, v + nx - 1);
        }
    return FromEdges(nx * ny, edges);
}

AdjacencyGraph AdjacencyGraph::Complete(int n) {
    std::vector<std::pair<int, int>> edges;
    for (int v = 0; v < n; ++v)
        for (int u = 0; u < v; ++u)
            edges.emplace_back(u, v);
    return FromEdges(n, edges);
}

AdjacencyGraph AdjacencyGraph::Union(const AdjacencyGraph& a, const AdjacencyGraph& b) {
    AdjacencyGraph g = a;
    g.n = a.n + b.n;
    for (int v = 0; v < b.n; ++v) {
        // The offsets in start need no shift of their own, since they are taken from the joined
        // array's size. Graph a must already have the leading 0 in start.
        for (long long q = b.start[v]; q < b.start[v + 1]; ++q)
            g.adjacent.push_back(b.adjacent[static_cast<size_t>(q)] + a.n);
        g.start.push_back(static_cast<long long>(g.adjacent.size()));
    }
    return g;
}

AdjacencyGraph AdjacencyGraph::Twinned(const AdjacencyGraph& g) {
    std::vector<std::pair<int, int>> edges;
    for (int v = 0; v < g.n; ++v) {
        edges.emplace_back(2 * v, 2 * v + 1);
        for (long long q = g.start[v]; q < g.start[v + 1]; ++q) {
            const int u = g.adjacent[static_cast<size_t>(q)];
            // Each edge is stored from both ends; taking it from the lower node alone adds its
            // four copies once. Edge 0-1 becomes 0-2, 0-3, 1-2 and 1-3.
            if (u < v)
                continue;
            for (int a = 0; a < 2; ++a)
                for (int b = 0; b < 2; ++b)
                    edges.emplace_back(2 * v + a, 2 * u + b);
        }
    }
    return FromEdges(2 * g.n, edges);
}

bool IsPermutation(const std::vector<int>& order, int n) {
    if (static_cast<int>(order.size()) != n)
        return false;
    std::vector<bool> seen(static_cast<size_t>(n), false);
    for (int v : order) {
        // The range is tested before seen is indexed. With exactly n values and no repeat, none
        // can be missing.
        if (v < 0 || v >= n || seen[static_cast<size_t>(v)])
            return false;
        seen[static_cast<size_t>(v)] = true;
    }
    return true;
}

std::vector<std::vector<int>> FactorColumns(const AdjacencyGraph& g,
                                            const std::vector<int>& order) {
    std::vector<int> position(static_cast<size_t>(g.n));
    for (int k = 0; k < g.n; ++k)
        position[static_cast<size_t>(order[static_cast<size_t>(k)])] = k;
    // Neighbours eliminated later, in elimination positions.
    std::vector<std::set<int>> later(static_cast<size_t>(g.n));
    for (int v = 0; v < g.n; ++v)
        for (long long q = g.start[v]; q < g.start[v + 1]; ++q) {
            const int a = position[static_cast<size_t>(v)];
            const int b = position[static_cast<size_t>(g.adjacent[static_cast<size_t>(q)])];
            if (b > a)
                later[static_cast<size_t>(a)].insert(b);
        }
    std::vector<std::vector<int>> columns(static_cast<size_t>(g.n));
    for (int k = 0; k < g.n; ++k) {
        const std::set<int>& column = later[static_cast<size_t>(k)];
        columns[static_cast<size_t>(k)].assign(column.begin(), column.end());
        // The first later neighbour inherits the others (the elimination tree's parent).
        if (!column.empty()) {
            std::set<int>& parent = later[static_cast<size_t>(*column.begin())];
            // The parent comes after k, so its set is still open and column k is already final. If
            // column 0 is {1, 3}, row 3 is added to column 1 as fill.
            for (auto it = std::next(column.begin()); it != column.end(); ++it)
                parent.insert(*it);
        }
    }
    return columns;
}

long long FactorEntries(const AdjacencyGraph& g, const std::vector<int>& order) {
    long long entries = 0;
    // The 1 counts the diagonal: a path of three nodes in natural order has columns {1}, {2} and
    // {}, hence 5 entries.
    for (const std::vector<int>& column : FactorColumns(g, order))
        entries += 1 + static_cast<long long>(column.size());
    return entries;
}
