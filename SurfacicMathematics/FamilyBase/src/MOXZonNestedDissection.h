#ifndef MOXZonNestedDissection_H
#define MOXZonNestedDissection_H

// Fill-reducing order for the sparse Cholesky factoriser by nested dissection: nodes with the
// same neighbours are merged first; each graph is split by a small vertex separator found by a
// multilevel bisection (heavy-edge matching, greedy growing on the coarsest graph, boundary
// Fiduccia–Mattheyses refinement while uncoarsening, then a minimum vertex cover of the cut
// edges); the two halves are ordered first, recursively, the separator last. Small pieces are
// ordered by approximate minimum degree. Deterministic: the pseudo-random choices come from a
// fixed seed.
namespace MOXZonNestedDissection {

// The graph as for MOXZonAmdOrdering::ComputeOrder; order[k] receives the node eliminated
// k-th. Returns 0, or 2 when memory is lacking (order is then unspecified).
int ComputeOrder(int n, const long long* adjacencyStart, const int* adjacent, int* order);

} // namespace MOXZonNestedDissection

#endif
