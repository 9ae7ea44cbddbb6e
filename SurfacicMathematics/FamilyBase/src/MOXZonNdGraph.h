#ifndef MOXZonNdGraph_H
#define MOXZonNdGraph_H

#include <memory>

// Pieces shared by the stages of the nested dissection: the weighted graph, the seeded
// pseudo-random choices and the balance rule.
namespace MOXZonNd {

template <class T> using Array = std::unique_ptr<T[]>;

// Refinement passes per level, for the edge cut and for the vertex separator.
constexpr int RefinementPasses = 8;
// A side may hold up to this fraction of the vertex weight.
constexpr double MaxSideFraction = 0.55;

class Random {
public:
    explicit Random(unsigned long long seed) : _State(seed) {}
    int Below(int n) {
        _State = _State * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((_State >> 33) % static_cast<unsigned long long>(n));
    }

private:
    unsigned long long _State;
};

// Undirected graph with vertex and edge weights, adjacency lists in compressed form.
struct Graph {
    int n = 0;
    Array<long long> start;
    Array<int> adjacent;
    Array<long long> edgeWeight;
    Array<int> weight;
    long long totalWeight = 0;

    // False when memory is lacking.
    bool Allocate(int vertices, long long edges);
    void SumWeights();
};

// The heavier side's weight beyond its allowance.
long long Excess(const long long* sideWeight, long long maxSide);

// The subgraph induced by the vertices of part `side`, with their labels.
bool Extract(const Graph& g, const int* part, int side, const int* label, Graph& sub,
             Array<int>& subLabel);

} // namespace MOXZonNd

#endif
