#include "MOXZonSkyLineOrdering.h"

#include "MOXZonIndexedHeap.h"

#include <algorithm>

namespace MOXZonSkyLineOrdering {

int BuildPatternGraph(int n, const int* rowStart, const int* column, PatternGraph& graph) {
    const int blockSize = n % 3 == 0 ? 3 : 1;
    const int nodes = n / blockSize;
    graph.unknowns = n;
    graph.blockSize = blockSize;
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

namespace {

// Work arrays of the breadth-first searches.
struct Search {
    std::unique_ptr<unsigned char[]> numbered; // node already placed in the order
    std::unique_ptr<unsigned char[]> reached;  // node reached by the current level search
    std::unique_ptr<int[]> queue;
};

// Breadth-first level structure of root's component; the component is left in
// search.queue[0 … size). Returns the number of levels; lastLevel receives the queue index
// where the last level begins.
int BuildLevels(const PatternGraph& graph, int root, Search& search, int& size, int& lastLevel) {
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
// structure. Ties go to the first such node in search order. `end` receives the last node
// tried, which lies in the last level of the root's structure.
int FindPseudoPeripheralNode(const PatternGraph& graph, int start, Search& search, int& end) {
    int root = start;
    int size = 0, lastLevel = 0;
    int levels = BuildLevels(graph, root, search, size, lastLevel);
    for (;;) {
        int candidate = search.queue[lastLevel];
        for (int q = lastLevel + 1; q < size; ++q)
            if (graph.degree[search.queue[q]] < graph.degree[candidate])
                candidate = search.queue[q];
        end = candidate;
        const int candidateLevels = BuildLevels(graph, candidate, search, size, lastLevel);
        if (candidateLevels <= levels)
            return root;
        root = candidate;
        levels = candidateLevels;
    }
}

// Cuthill–McKee numbering of root's component into order[count …]: breadth first, the
// neighbours of each node by increasing degree, then index.
void NumberComponent(const PatternGraph& graph, int root, Search& search, int* order, int& count) {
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

// Work arrays of Sloan's numbering.
struct SloanWork {
    enum Status : unsigned char { Inactive, Preactive, Active, Postactive };
    std::unique_ptr<unsigned char[]> status;
    std::unique_ptr<int[]> distance; // from the component's end node
    // The preactive and active nodes by priority; every node of the component has a priority.
    MOXZonIndexedHeap queue;

    bool Allocate(int nodes) {
        status = NewArray<unsigned char>(nodes);
        distance = NewArray<int>(nodes);
        return status && distance && queue.Allocate(nodes);
    }
    // Queues v when it is not yet reached.
    void Activate(int v) {
        if (status[v] == Inactive) {
            status[v] = Preactive;
            queue.Push(v);
        }
    }
};

// Breadth-first distances from root over its component, which is left in
// search.queue[0 … size); returns size.
int ComputeDistances(const PatternGraph& graph, int root, Search& search, int* distance) {
    int* const queue = search.queue.get();
    queue[0] = root;
    distance[root] = 0;
    int size = 1;
    for (int head = 0; head < size; ++head) {
        const int u = queue[head];
        for (long long k = graph.start[u]; k < graph.start[u + 1]; ++k) {
            const int v = graph.neighbour[k];
            if (distance[v] < 0) {
                distance[v] = distance[u] + 1;
                queue[size++] = v;
            }
        }
    }
    return size;
}

// Sloan's profile-reducing numbering of the component from start towards end, into
// order[count …]: the next node is the queued one of highest priority (distance to end)
// − w2·(current degree + 1), the current degree counting the neighbours not yet in the front.
void NumberComponentBySloan(const PatternGraph& graph, int start, int end, long long w2,
                            Search& search, SloanWork& work, int* order, int& count) {
    const int size = ComputeDistances(graph, end, search, work.distance.get());
    const int* const queue = search.queue.get();
    for (int q = 0; q < size; ++q) {
        const int v = queue[q];
        work.status[v] = SloanWork::Inactive;
        work.queue.SetKeyOnly(v, work.distance[v] - w2 * (graph.degree[v] + 1));
    }
    work.queue.Clear();
    work.Activate(start);
    while (!work.queue.Empty()) {
        const int u = work.queue.Pop();
        if (work.status[u] == SloanWork::Preactive)
            for (long long k = graph.start[u]; k < graph.start[u + 1]; ++k) {
                work.queue.Raise(graph.neighbour[k], w2);
                work.Activate(graph.neighbour[k]);
            }
        work.status[u] = SloanWork::Postactive;
        search.numbered[u] = 1;
        order[count++] = u;
        for (long long k = graph.start[u]; k < graph.start[u + 1]; ++k) {
            const int v = graph.neighbour[k];
            if (work.status[v] != SloanWork::Preactive)
                continue;
            work.status[v] = SloanWork::Active;
            work.queue.Raise(v, w2);
            for (long long m = graph.start[v]; m < graph.start[v + 1]; ++m) {
                const int x = graph.neighbour[m];
                if (work.status[x] == SloanWork::Postactive)
                    continue;
                work.queue.Raise(x, w2);
                work.Activate(x);
            }
        }
    }
}

// Order of the graph's nodes by `method`, components by their lowest node.
int OrderNodes(const PatternGraph& graph, Method method, int degreeWeight, int* order) {
    const int nodes = graph.nodes;
    Search search;
    search.numbered = NewArray<unsigned char>(nodes);
    search.reached = NewArray<unsigned char>(nodes);
    search.queue = NewArray<int>(nodes);
    if (search.numbered == nullptr || search.reached == nullptr || search.queue == nullptr)
        return 2;
    SloanWork sloan;
    if (method == Method::Sloan) {
        if (!sloan.Allocate(nodes))
            return 2;
        std::fill(sloan.distance.get(), sloan.distance.get() + nodes, -1);
    }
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
        int end = u;
        const int start = FindPseudoPeripheralNode(graph, u, search, end);
        if (method == Method::Sloan)
            NumberComponentBySloan(graph, start, end, degreeWeight, search, sloan, order, count);
        else
            NumberComponent(graph, start, search, order, count);
    }
    if (method == Method::ReverseCuthillMcKee)
        std::reverse(order, order + nodes);
    return 0;
}

} // namespace

int ComputeOrder(const PatternGraph& graph, Method method, int degreeWeight, int* newToOld) {
    if (graph.blockSize == 1)
        return OrderNodes(graph, method, degreeWeight, newToOld);
    std::unique_ptr<int[]> blockOrder = NewArray<int>(graph.nodes);
    if (blockOrder == nullptr || OrderNodes(graph, method, degreeWeight, blockOrder.get()) != 0)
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
