#include "MOXZonNestedDissection.h"

#include "MOXZonAmdOrdering.h"
#include "MOXZonNdBisection.h"
#include "MOXZonNdCoarsening.h"
#include "MOXZonNdCompression.h"
#include "MOXZonNdCutCover.h"
#include "MOXZonNdGraph.h"
#include "MOXZonNdSeparatorRefiner.h"
#include "MOXZonNothrowArray.h"

#include <algorithm>
#include <new>

namespace {

using namespace MOXZonNd;

// Pieces at most this large are ordered by minimum degree.
constexpr int LeafSize = 120;
constexpr int MaxLevels = 64;
constexpr int InitialTrials = 6;
// Graphs of at least this many vertices are separated SeparatorTrials times, the best kept.
constexpr int SeveralSeparatorsSize = 1000;
constexpr int SeparatorTrials = 2;

bool OrderByMinimumDegree(const Graph& g, const int* label, int* out) {
    Array<int> order = MOXZonNothrowArray<int>(g.n);
    if (!order ||
        MOXZonAmdOrdering::ComputeOrder(g.n, g.start.get(), g.adjacent.get(), order.get()) != 0)
        return false;
    for (int k = 0; k < g.n; ++k)
        out[k] = label[order[k]];
    return true;
}

// Nested dissection with the refinement workspaces shared by all the pieces of one graph.
class Dissector {
public:
    explicit Dissector(unsigned long long seed) : _Random(seed) {}
    bool Allocate(const Graph& top);
    // Writes the labels of g's vertices into out[0 … g.n) in elimination order: both halves
    // first, the separator last.
    bool Dissect(const Graph& g, const int* label, int* out);

private:
    bool DissectPart(const Graph& g, const int* part, int side, const int* label, int* out);
    bool SeparateWell(const Graph& g, int* part);
    bool Separate(const Graph& g, int* part);
    bool Bisect(const Graph& g, int* part);
    void BisectCoarsest(const Graph& g, int* part);

    Random _Random;
    Bisection _Bisection;
    SeparatorRefiner _Refiner;
    CutCover _Cover;
    Array<int> _Trial;
    Array<int> _Queue;
    Array<int> _CoarsePart;
    Array<int> _Candidate;
};

bool Dissector::Allocate(const Graph& top) {
    const int n = top.n;
    _Trial = MOXZonNothrowArray<int>(n);
    _Queue = MOXZonNothrowArray<int>(n);
    _CoarsePart = MOXZonNothrowArray<int>(n);
    _Candidate = MOXZonNothrowArray<int>(n);
    return _Trial && _Queue && _CoarsePart && _Candidate && _Bisection.Allocate(n) &&
           _Refiner.Allocate(n, top.start[n]) && _Cover.Allocate(n);
}

bool Dissector::Dissect(const Graph& g, const int* label, int* out) {
    if (g.n <= LeafSize)
        return OrderByMinimumDegree(g, label, out);
    Array<int> part = MOXZonNothrowArray<int>(g.n);
    if (!part || !SeparateWell(g, part.get()))
        return false;
    int count[3] = {0, 0, 0};
    for (int v = 0; v < g.n; ++v)
        ++count[part[v]];
    if (count[0] == 0 || count[1] == 0)
        return OrderByMinimumDegree(g, label, out);
    if (!DissectPart(g, part.get(), 0, label, out) ||
        !DissectPart(g, part.get(), 1, label, out + count[0]))
        return false;
    int* separator = out + count[0] + count[1];
    for (int v = 0; v < g.n; ++v)
        if (part[v] == 2)
            *separator++ = label[v];
    return true;
}

bool Dissector::DissectPart(const Graph& g, const int* part, int side, const int* label, int* out) {
    Graph sub;
    Array<int> subLabel;
    return Extract(g, part, side, label, sub, subLabel) && Dissect(sub, subLabel.get(), out);
}

// Large graphs get several separators, the best kept: a poor separator high in the dissection
// costs much more than the time spent looking for a better one.
bool Dissector::SeparateWell(const Graph& g, int* part) {
    if (!Separate(g, part))
        return false;
    const int trials = g.n >= SeveralSeparatorsSize ? SeparatorTrials : 1;
    long long bestExcess = _Refiner.CurrentExcess(), bestWeight = _Refiner.SeparatorWeight();
    for (int t = 1; t < trials; ++t) {
        if (!Separate(g, _Candidate.get()))
            return false;
        const long long excess = _Refiner.CurrentExcess(), weight = _Refiner.SeparatorWeight();
        if (excess < bestExcess || (excess == bestExcess && weight < bestWeight)) {
            bestExcess = excess;
            bestWeight = weight;
            std::copy(_Candidate.get(), _Candidate.get() + g.n, part);
        }
    }
    return true;
}

// Vertex separator of g into part (0 and 1 the two sides, 2 the separator): the cover of a
// multilevel edge cut, refined.
bool Dissector::Separate(const Graph& g, int* part) {
    if (!Bisect(g, part))
        return false;
    _Cover.Apply(g, part);
    _Refiner.Refine(g, part);
    return true;
}

// Best of a few grown and refined bisections of the coarsest graph.
void Dissector::BisectCoarsest(const Graph& g, int* part) {
    long long bestCut = -1, bestExcess = 0;
    for (int t = 0; t < InitialTrials; ++t) {
        GrowRegion(g, _Random, _Trial.get(), _Queue.get());
        _Bisection.Refine(g, _Trial.get());
        const long long cut = _Bisection.CutValue(), excess = _Bisection.CurrentExcess();
        if (bestCut < 0 || excess < bestExcess || (excess == bestExcess && cut < bestCut)) {
            bestCut = cut;
            bestExcess = excess;
            std::copy(_Trial.get(), _Trial.get() + g.n, part);
        }
    }
}

// Two-way edge cut of g into part (0 or 1): coarsen, split the coarsest graph, then project
// and refine level by level.
bool Dissector::Bisect(const Graph& g, int* part) {
    std::unique_ptr<Graph> graphs[MaxLevels];
    Array<int> maps[MaxLevels];
    const Graph* level[MaxLevels + 1] = {&g};
    int levels = 0;
    while (level[levels]->n > CoarsestSize && levels < MaxLevels) {
        const Graph& fine = *level[levels];
        graphs[levels].reset(new (std::nothrow) Graph);
        maps[levels] = MOXZonNothrowArray<int>(fine.n);
        if (!graphs[levels] || !maps[levels] ||
            !Coarsen(fine, _Random, *graphs[levels], maps[levels].get()))
            return false;
        level[levels + 1] = graphs[levels].get();
        ++levels;
        if (10 * static_cast<long long>(level[levels]->n) > 9 * static_cast<long long>(fine.n))
            break;
    }
    int* const coarsePart = _CoarsePart.get();
    BisectCoarsest(*level[levels], coarsePart);
    std::copy(coarsePart, coarsePart + level[levels]->n, part);
    for (int l = levels - 1; l >= 0; --l) {
        const Graph& fine = *level[l];
        for (int v = 0; v < fine.n; ++v)
            part[v] = coarsePart[maps[l][v]];
        _Bisection.Refine(fine, part);
        graphs[l].reset();
        if (l > 0)
            std::copy(part, part + fine.n, coarsePart);
    }
    return true;
}

} // namespace

namespace MOXZonNestedDissection {

int ComputeOrder(int n, const long long* adjacencyStart, const int* adjacent, int* order) {
    if (n <= 0)
        return 0;
    Compression compression;
    if (!compression.Build(n, adjacencyStart, adjacent))
        return 2;
    const Graph& g = compression._Graph;
    Array<int> label = MOXZonNothrowArray<int>(g.n);
    Array<int> compressedOrder = MOXZonNothrowArray<int>(g.n);
    if (!label || !compressedOrder)
        return 2;
    for (int c = 0; c < g.n; ++c)
        label[c] = c;
    Dissector dissector(20240611ULL);
    if (!dissector.Allocate(g) || !dissector.Dissect(g, label.get(), compressedOrder.get()))
        return 2;
    int k = 0;
    for (int t = 0; t < g.n; ++t) {
        const int c = compressedOrder[t];
        for (int m = compression._MemberStart[c]; m < compression._MemberStart[c + 1]; ++m)
            order[k++] = compression._Member[m];
    }
    return 0;
}

} // namespace MOXZonNestedDissection
