#include "MOXZonSkyLineOrdering.h"

#include <algorithm>

namespace MOXZonSkyLineOrdering {

namespace {

// Adjacency lists without repetitions or self loops, in compressed form.
struct Graph {
    int nodes = 0;
    std::unique_ptr<long long[]> start; // neighbours of u: neighbour[start[u] … start[u + 1])
    std::unique_ptr<int[]> neighbour;
    std::unique_ptr<int[]> degree;
};

// Graph of the pattern with unknown u in node u / blockSize.
int BuildGraph(int n, const int* rowStart, const int* column, int blockSize, Graph& graph) {
    const int nodes = n / blockSize;
    graph.nodes = nodes;
    graph.start = NewArray<long long>(static_cast<long long>(nodes) + 1);
    graph.degree = NewArray<int>(nodes);
    if (graph.start == nullptr || graph.degree == nullptr)
        return 2;
    std::fill(graph.start.get(), graph.start.get() + nodes + 1, 0LL);
    for (int row = 0; row < n; ++row)
        for (int k = rowStart[row]; k < rowStart[row + 1]; ++k) {
            const int a = row / blockSize;
            const int b = (column[k] - 1) / blockSize;
            if (a != b) {
                ++graph.start[a + 1];
                ++graph.start[b + 1];
            }
        }
    for (int u = 0; u < nodes; ++u)
        graph.start[u + 1] += graph.start[u];
    graph.neighbour = NewArray<int>(graph.start[nodes]);
    std::unique_ptr<long long[]> fill = NewArray<long long>(nodes);
    if (graph.neighbour == nullptr || fill == nullptr)
        return 2;
    std::copy(graph.start.get(), graph.start.get() + nodes, fill.get());
    for (int row = 0; row < n; ++row)
        for (int k = rowStart[row]; k < rowStart[row + 1]; ++k) {
            const int a = row / blockSize;
            const int b = (column[k] - 1) / blockSize;
            if (a != b) {
                graph.neighbour[fill[a]++] = b;
                graph.neighbour[fill[b]++] = a;
            }
        }
    fill.reset();
    // Drop repeated neighbours in place: each node's list only moves towards the front.
    std::unique_ptr<int[]> lastLister = NewArray<int>(nodes); // last node that listed v
    if (lastLister == nullptr)
        return 2;
    std::fill(lastLister.get(), lastLister.get() + nodes, -1);
    long long kept = 0;
    for (int u = 0; u < nodes; ++u) {
        const long long begin = graph.start[u];
        const long long end = graph.start[u + 1];
        graph.start[u] = kept;
        for (long long k = begin; k < end; ++k) {
            const int v = graph.neighbour[k];
            if (lastLister[v] != u) {
                lastLister[v] = u;
                graph.neighbour[kept++] = v;
            }
        }
        graph.degree[u] = static_cast<int>(kept - graph.start[u]);
    }
    graph.start[nodes] = kept;
    return 0;
}

// Work arrays of the breadth-first searches.
struct Search {
    std::unique_ptr<unsigned char[]> numbered; // node already placed in the order
    std::unique_ptr<unsigned char[]> reached;  // node reached by the current level search
    std::unique_ptr<int[]> queue;
};

// Breadth-first level structure of root's component; the component is left in
// search.queue[0 … size). Returns the number of levels; lastLevel receives the queue index
// where the last level begins.
int BuildLevels(const Graph& graph, int root, Search& search, int& size, int& lastLevel) {
    int* const queue = search.queue.get();
    unsigned char* const reached = search.reached.get();
    queue[0] = root;
    reached[root] = 1;
    size = 1;
    int levels = 0;
    for (int levelBegin = 0; levelBegin < size;) {
        const int levelEnd = size;
        lastLevel = levelBegin;
        ++levels;
        for (int q = levelBegin; q < levelEnd; ++q) {
            const int u = queue[q];
            for (long long k = graph.start[u]; k < graph.start[u + 1]; ++k) {
                const int v = graph.neighbour[k];
                if (!reached[v]) {
                    reached[v] = 1;
                    queue[size++] = v;
                }
            }
        }
        levelBegin = levelEnd;
    }
    for (int q = 0; q < size; ++q)
        reached[queue[q]] = 0;
    return levels;
}

// George–Liu: move to a node of least degree of the last level while that deepens the level
// structure. Ties go to the first such node in search order.
int FindPseudoPeripheralNode(const Graph& graph, int start, Search& search) {
    int root = start;
    int size = 0, lastLevel = 0;
    int levels = BuildLevels(graph, root, search, size, lastLevel);
    for (;;) {
        int candidate = search.queue[lastLevel];
        for (int q = lastLevel + 1; q < size; ++q)
            if (graph.degree[search.queue[q]] < graph.degree[candidate])
                candidate = search.queue[q];
        const int candidateLevels = BuildLevels(graph, candidate, search, size, lastLevel);
        if (candidateLevels <= levels)
            return root;
        root = candidate;
        levels = candidateLevels;
    }
}

// Cuthill–McKee numbering of root's component into order[count …]: breadth first, the
// neighbours of each node by increasing degree, then index.
void NumberComponent(const Graph& graph, int root, Search& search, int* order, int& count) {
    unsigned char* const numbered = search.numbered.get();
    const int* const degree = graph.degree.get();
    order[count++] = root;
    numbered[root] = 1;
    for (int head = count - 1; head < count; ++head) {
        const int u = order[head];
        const int begin = count;
        for (long long k = graph.start[u]; k < graph.start[u + 1]; ++k) {
            const int v = graph.neighbour[k];
            if (!numbered[v]) {
                numbered[v] = 1;
                order[count++] = v;
            }
        }
        std::sort(order + begin, order + count, [degree](int a, int b) {
            return degree[a] != degree[b] ? degree[a] < degree[b] : a < b;
        });
    }
}

// Reverse Cuthill–McKee order of the graph's nodes, components by their lowest node.
int OrderNodes(const Graph& graph, int* order) {
    const int nodes = graph.nodes;
    Search search;
    search.numbered = NewArray<unsigned char>(nodes);
    search.reached = NewArray<unsigned char>(nodes);
    search.queue = NewArray<int>(nodes);
    if (search.numbered == nullptr || search.reached == nullptr || search.queue == nullptr)
        return 2;
    std::fill(search.numbered.get(), search.numbered.get() + nodes, 0);
    std::fill(search.reached.get(), search.reached.get() + nodes, 0);
    int count = 0;
    for (int u = 0; u < nodes; ++u) {
        if (search.numbered[u])
            continue;
        if (graph.degree[u] == 0) {
            search.numbered[u] = 1;
            order[count++] = u;
            continue;
        }
        NumberComponent(graph, FindPseudoPeripheralNode(graph, u, search), search, order, count);
    }
    std::reverse(order, order + nodes);
    return 0;
}

} // namespace

int ComputeReverseCuthillMcKee(int n, const int* rowStart, const int* column, int* newToOld) {
    const int blockSize = n % 3 == 0 ? 3 : 1;
    Graph graph;
    if (BuildGraph(n, rowStart, column, blockSize, graph) != 0)
        return 2;
    if (blockSize == 1)
        return OrderNodes(graph, newToOld);
    std::unique_ptr<int[]> blockOrder = NewArray<int>(graph.nodes);
    if (blockOrder == nullptr || OrderNodes(graph, blockOrder.get()) != 0)
        return 2;
    for (int p = 0; p < graph.nodes; ++p)
        for (int c = 0; c < 3; ++c)
            newToOld[3 * p + c] = 3 * blockOrder[p] + c;
    return 0;
}

long long ComputeEnvelope(int n, const int* rowStart, const int* column, const int* oldToNew,
                          int* first) {
    if (oldToNew == nullptr) {
        for (int row = 0; row < n; ++row)
            first[row] = column[rowStart[row]] - 1;
    } else {
        for (int i = 0; i < n; ++i)
            first[i] = i;
        for (int row = 0; row < n; ++row)
            for (int k = rowStart[row]; k < rowStart[row + 1]; ++k) {
                const int a = oldToNew[row];
                const int b = oldToNew[column[k] - 1];
                const int high = std::max(a, b);
                first[high] = std::min(first[high], std::min(a, b));
            }
    }
    long long size = 0;
    for (int i = 0; i < n; ++i)
        size += i - first[i] + 1;
    return size;
}

} // namespace MOXZonSkyLineOrdering
