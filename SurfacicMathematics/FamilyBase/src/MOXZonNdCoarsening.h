#ifndef MOXZonNdCoarsening_H
#define MOXZonNdCoarsening_H

#include "MOXZonNdGraph.h"

namespace MOXZonNd {

// Coarsening stops at this many vertices, or when a level shrinks the graph by less than 10 %.
constexpr int CoarsestSize = 100;

// Heavy-edge matching in a random visiting order; map receives the coarse vertex of each vertex.
bool Coarsen(const Graph& fine, Random& random, Graph& coarse, int* map);

} // namespace MOXZonNd

#endif
