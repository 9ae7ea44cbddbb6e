#ifndef MOXZonAmdOrdering_H
#define MOXZonAmdOrdering_H

// Fill-reducing order for the sparse Cholesky factoriser: approximate minimum degree on the
// quotient graph (elements absorbed as they are covered, indistinguishable variables merged into
// supervariables, variables covered by the pivot alone eliminated with it). Nodes whose degree
// is far above the average are set aside and ordered last.
namespace MOXZonAmdOrdering {

// The graph is given by adjacency lists of all its nodes: the neighbours of node i are
// adjacent[adjacencyStart[i]] … adjacent[adjacencyStart[i + 1] − 1], each edge listed from both
// ends, no self loop, no repeated neighbour. order[k] receives the node eliminated k-th.
// Returns 0, or 2 when memory is lacking (order is then unspecified).
int ComputeOrder(int n, const long long* adjacencyStart, const int* adjacent, int* order);

} // namespace MOXZonAmdOrdering

#endif
