#ifndef GraphFixtures_H
#define GraphFixtures_H

#include <vector>

// Undirected graphs in the adjacency form of the sparse factoriser's orderings: the neighbours
// of node i are adjacent[start[i]] … adjacent[start[i + 1] − 1], each edge listed from both
// ends, no self loop.
struct AdjacencyGraph {
    int n = 0;
    std::vector<long long> start;
    std::vector<int> adjacent;

    // From a list of edges (each pair once, in any order, no self loop).
    static AdjacencyGraph FromEdges(int n, const std::vector<std::pair<int, int>>& edges);
    // nx × ny grid, each node coupled to its 4 (or with diagonals 8) neighbours.
    static AdjacencyGraph Grid(int nx, int ny, bool diagonals);
    // Every pair of nodes coupled.
    static AdjacencyGraph Complete(int n);
    // Two graphs side by side, without edges between them.
    static AdjacencyGraph Union(const AdjacencyGraph& a, const AdjacencyGraph& b);
    // Every node duplicated: each copy is coupled to its twin and to both copies of each
    // neighbour (the twins have the same closed neighbourhood).
    static AdjacencyGraph Twinned(const AdjacencyGraph& g);
};

// True when order holds each of 0 … n − 1 once.
bool IsPermutation(const std::vector<int>& order, int n);

// Rows below the diagonal of each column of the Cholesky factor of the graph's matrix
// eliminated in `order` (column k: the k-th node eliminated; rows: positions in the order,
// increasing), by symbolic elimination (the graph of the remaining nodes gains a clique on the
// neighbours of each eliminated node).
std::vector<std::vector<int>> FactorColumns(const AdjacencyGraph& g, const std::vector<int>& order);
// Number of entries of that factor, diagonal included.
long long FactorEntries(const AdjacencyGraph& g, const std::vector<int>& order);

#endif
