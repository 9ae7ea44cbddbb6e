/*
 * Finds nodes that are adjacent and share the same neighbours, and builds a smaller graph with one
 * vertex per group. Group sorts the nodes by a hash of their neighbourhood and compares exactly
 * within runs of equal hash and degree. Build then numbers the groups, lists their members and
 * derives the weighted edges. It relies on Group naming the smallest member of a group as its
 * representative.
 */
#include "MOXZonNdCompression.h"

#include "MOXZonNothrowArray.h"

#include <algorithm>

namespace MOXZonNd {

namespace {

unsigned long long Mix(int v) {
    // The added 1 lets node 0 contribute. Sums of these values wrap around and do not depend on
    // the order of the list.
    return (static_cast<unsigned long long>(v) + 1) * 0x9E3779B97F4A7C15ULL;
}

} // namespace

bool Compression::Group(int n, const long long* adjacencyStart, const int* adjacent, int* groupOf) {
    Array<unsigned long long> hash = MOXZonNothrowArray<unsigned long long>(n);
    Array<int> sorted = MOXZonNothrowArray<int>(n);
    Array<int> mark = MOXZonNothrowArray<int>(n);
    if (!hash || !sorted || !mark)
        return false;
    for (int v = 0; v < n; ++v) {
        // Starting with v itself makes the hash cover the closed neighbourhood, on which adjacent
        // twins agree.
        unsigned long long h = Mix(v);
        for (long long q = adjacencyStart[v]; q < adjacencyStart[v + 1]; ++q)
            h += Mix(adjacent[q]);
        hash[v] = h;
        sorted[v] = v;
        groupOf[v] = -1;
        mark[v] = -1;
    }
    auto degree = [&](int v) { return adjacencyStart[v + 1] - adjacencyStart[v]; };
    // The index comes last in the comparison, so the first ungrouped node of a run is the smallest
    // member of its group.
    std::sort(sorted.get(), sorted.get() + n, [&](int a, int b) {
        if (hash[a] != hash[b])
            return hash[a] < hash[b];
        return degree(a) != degree(b) ? degree(a) < degree(b) : a < b;
    });
    for (int k = 0; k < n; ++k) {
        const int a = sorted[k];
        if (groupOf[a] != -1)
            continue;
        groupOf[a] = a;
        mark[a] = a;
        for (long long q = adjacencyStart[a]; q < adjacencyStart[a + 1]; ++q)
            mark[adjacent[q]] = a;
        for (int t = k + 1; t < n && hash[sorted[t]] == hash[a] && degree(sorted[t]) == degree(a);
             ++t) {
            // An equal hash is only a filter. Here b must be a neighbour of a and have no
            // neighbour outside the marked set; with equal degrees and lists without repeats or
            // self-loops, the closed neighbourhoods are then equal.
            const int b = sorted[t];
            if (groupOf[b] != -1 || mark[b] != a)
                continue;
            bool same = true;
            for (long long q = adjacencyStart[b]; q < adjacencyStart[b + 1] && same; ++q)
                same = mark[adjacent[q]] == a;
            if (same)
                groupOf[b] = a;
        }
    }
    return true;
}

bool Compression::Build(int n, const long long* adjacencyStart, const int* adjacent) {
    Array<int> groupOf = MOXZonNothrowArray<int>(n);
    Array<int> id = MOXZonNothrowArray<int>(n);
    if (!groupOf || !id || !Group(n, adjacencyStart, adjacent, groupOf.get()))
        return false;
    int count = 0;
    // The representative precedes its members, so its id is set before they read it: groups 0, 0,
    // 2, 3 give ids 0, 0, 1, 2.
    for (int v = 0; v < n; ++v)
        id[v] = groupOf[v] == v ? count++ : id[groupOf[v]];
    _MemberStart = MOXZonNothrowArray<int>(static_cast<long long>(count) + 1);
    _Member = MOXZonNothrowArray<int>(n);
    Array<int> representative = MOXZonNothrowArray<int>(count);
    Array<long long> position = MOXZonNothrowArray<long long>(count);
    if (!_MemberStart || !_Member || !representative || !position ||
        !_Graph.Allocate(count, adjacencyStart[n]))
        return false;
    std::fill(_MemberStart.get(), _MemberStart.get() + count + 1, 0);
    for (int v = 0; v < n; ++v) {
        // Counting one slot ahead lets the running sum yield starts: sizes 2, 1, 1 become 0, 2, 3,
        // 4.
        ++_MemberStart[id[v] + 1];
        if (groupOf[v] == v)
            representative[id[v]] = v;
    }
    for (int c = 0; c < count; ++c)
        _MemberStart[c + 1] += _MemberStart[c];
    // First use of position: the next free member slot of a group. Later it holds the edge slot
    // last written for a target.
    for (int c = 0; c < count; ++c)
        position[c] = _MemberStart[c];
    for (int v = 0; v < n; ++v)
        _Member[position[id[v]]++] = v;
    // Edges between groups, weighted by the number of node pairs they stand for.
    std::fill(position.get(), position.get() + count, -1);
    long long edges = 0;
    for (int c = 0; c < count; ++c) {
        _Graph.start[c] = edges;
        _Graph.weight[c] = _MemberStart[c + 1] - _MemberStart[c];
        // One list is enough, since the members of a group share their closed neighbourhood.
        const int v = representative[c];
        for (long long q = adjacencyStart[v]; q < adjacencyStart[v + 1]; ++q) {
            const int target = id[adjacent[q]];
            // A target already entered for c is skipped, not summed: the product below counts the
            // node pairs at once, 2 members against 3 giving 6.
            if (target == c || position[target] >= _Graph.start[c])
                continue;
            position[target] = edges;
            _Graph.adjacent[edges] = target;
            _Graph.edgeWeight[edges++] = static_cast<long long>(_Graph.weight[c]) *
                                         (_MemberStart[target + 1] - _MemberStart[target]);
        }
    }
    _Graph.start[count] = edges;
    _Graph.SumWeights();
    return true;
}

} // namespace MOXZonNd
