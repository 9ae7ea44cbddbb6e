#ifndef MOXZonSkyLineOrdering_H
#define MOXZonSkyLineOrdering_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

// Envelope-reducing renumbering for the skyline factoriser. Patterns are the factoriser's
// compressed lower triangles (1-based columns, diagonal last), already validated.
namespace MOXZonSkyLineOrdering {

// An array of `count` T from new (std::nothrow): null when the request fails or cannot be
// expressed.
template <class T> std::unique_ptr<T[]> NewArray(long long count) {
    if (count < 0 || static_cast<unsigned long long>(count) > SIZE_MAX / sizeof(T))
        return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(count)]);
}

// Reverse Cuthill–McKee order of the pattern's graph, each connected component started from a
// pseudo-peripheral node (George–Liu). When n is a multiple of 3 the graph is that of the 3×3
// node blocks (block b holds the unknowns 3b, 3b+1, 3b+2, which stay together and in order);
// otherwise that of the unknowns. newToOld[i] receives the unknown placed at position i.
// Returns 0, or 2 when memory is lacking.
int ComputeReverseCuthillMcKee(int n, const int* rowStart, const int* column, int* newToOld);

// first[i] receives the first column of row i of the envelope of the pattern renumbered by
// oldToNew (null: as given); returns the number of entries of that envelope, diagonal included.
long long ComputeEnvelope(int n, const int* rowStart, const int* column, const int* oldToNew,
                          int* first);

} // namespace MOXZonSkyLineOrdering

#endif
