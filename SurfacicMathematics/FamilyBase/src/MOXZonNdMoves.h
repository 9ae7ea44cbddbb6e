#ifndef MOXZonNdMoves_H
#define MOXZonNdMoves_H

#include "MOXZonIndexedHeap.h"

namespace MOXZonNd {

// The best admissible move among the tops of two heaps, whose moves end on side
// destination[0] and destination[1]: highest gain, then towards the lighter side. A move is
// admissible when its destination stays within maxSide or is the lighter side. Returns
// 2·vertex + destination, or −1 when there is none.
int ChooseMove(const MOXZonIndexedHeap* heap, const int* destination, const long long* sideWeight,
               long long maxSide, const int* weight);

} // namespace MOXZonNd

#endif
