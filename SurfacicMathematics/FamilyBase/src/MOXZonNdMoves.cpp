/*
 * Compares only the two heap tops, so a heap whose top does not fit is passed over whole, even if
 * a lighter vertex waits below it.
 */
#include "MOXZonNdMoves.h"

namespace MOXZonNd {

int ChooseMove(const MOXZonIndexedHeap* heap, const int* destination, const long long* sideWeight,
               long long maxSide, const int* weight) {
    int chosen = -1;
    long long chosenGain = 0;
    for (int h = 0; h < 2; ++h) {
        if (heap[h].Empty())
            continue;
        const int v = heap[h].Top();
        const long long gain = heap[h].TopKey();
        const int to = destination[h];
        const bool lighter = sideWeight[to] < sideWeight[1 - to];
        if (sideWeight[to] + weight[v] > maxSide && !lighter)
            continue;
        if (chosen == -1 || gain > chosenGain || (gain == chosenGain && lighter)) {
            // Vertex and side share one number: vertex 7 to side 1 gives 15, read back as 15 / 2
            // and 15 % 2.
            chosen = 2 * v + to;
            chosenGain = gain;
        }
    }
    return chosen;
}

} // namespace MOXZonNd
