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

enum class Method {
    // Reverse Cuthill–McKee, each connected component started from a pseudo-peripheral node
    // (George–Liu).
    ReverseCuthillMcKee,
    // Sloan's profile reduction, each component numbered from a pseudo-peripheral node towards
    // the far end of its level structure; the next node maximises its distance to that end
    // minus degreeWeight times its current degree (a larger weight keeps the front narrower).
    Sloan,
};

// Graph of a pattern, built once for several orderings: that of the 3×3 node blocks when the
// number of unknowns is a multiple of 3 (block b holds the unknowns 3b, 3b+1, 3b+2, which stay
// together and in order), that of the unknowns otherwise. Adjacency lists in compressed form,
// without repetitions or self loops.
struct PatternGraph {
    int unknowns = 0;
    int blockSize = 1;
    int nodes = 0;
    std::unique_ptr<long long[]> start; // neighbours of u: neighbour[start[u] … start[u + 1])
    std::unique_ptr<int[]> neighbour;
    std::unique_ptr<int[]> degree;
};

// Returns 0, or 2 when memory is lacking.
int BuildPatternGraph(int n, const int* rowStart, const int* column, PatternGraph& graph);

// Envelope-reducing order of the graph's unknowns: newToOld[i] receives the unknown placed at
// position i. Returns 0, or 2 when memory is lacking.
int ComputeOrder(const PatternGraph& graph, Method method, int degreeWeight, int* newToOld);

// first[i] receives the first column of row i of the envelope of the pattern renumbered by
// oldToNew (null: as given); returns the number of entries of that envelope, diagonal included.
long long ComputeEnvelope(int n, const int* rowStart, const int* column, const int* oldToNew,
                          int* first);

} // namespace MOXZonSkyLineOrdering

#endif
