#include "../../SurfacicMathematics/FamilyBase/src/MOXZonNestedDissection.h"
#include "../../SurfacicMathematics/FamilyBase/src/MOXZonAmdOrdering.h"

#include "GraphFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<int> DissectionOrder(const AdjacencyGraph& g) {
    std::vector<int> order(static_cast<size_t>(g.n), -1);
    EXPECT_EQ(
        MOXZonNestedDissection::ComputeOrder(g.n, g.start.data(), g.adjacent.data(), order.data()),
        0);
    return order;
}

std::vector<int> AmdOrder(const AdjacencyGraph& g) {
    std::vector<int> order(static_cast<size_t>(g.n), -1);
    EXPECT_EQ(MOXZonAmdOrdering::ComputeOrder(g.n, g.start.data(), g.adjacent.data(), order.data()),
              0);
    return order;
}

struct GraphCase {
    std::string name;
    AdjacencyGraph graph;
};

TEST(MOXZonNestedDissection, OrdersEveryNodeOnceAndTheSameWayEachTime) {
    // Small pieces, pieces that cannot be split, several components, merged twins.
    const std::vector<GraphCase> cases = {
        {"single node", AdjacencyGraph::FromEdges(1, {})},
        {"no edges", AdjacencyGraph::FromEdges(300, {})},
        {"small grid", AdjacencyGraph::Grid(9, 7, false)},
        {"complete", AdjacencyGraph::Complete(200)},
        {"long path", AdjacencyGraph::Grid(1000, 1, false)},
        {"grid", AdjacencyGraph::Grid(70, 45, true)},
        {"two grids", AdjacencyGraph::Union(AdjacencyGraph::Grid(40, 30, true),
                                            AdjacencyGraph::Grid(25, 50, false))},
        {"twinned grid", AdjacencyGraph::Twinned(AdjacencyGraph::Grid(30, 30, true))},
    };
    for (const GraphCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> order = DissectionOrder(c.graph);
        EXPECT_TRUE(IsPermutation(order, c.graph.n));
        EXPECT_EQ(DissectionOrder(c.graph), order);
    }
}

// Operations of the factorisation: the sum of the squared column heights.
double FactorFlops(const AdjacencyGraph& g, const std::vector<int>& order) {
    double flops = 0.0;
    for (const std::vector<int>& column : FactorColumns(g, order))
        flops += (1.0 + column.size()) * (1.0 + column.size());
    return flops;
}

TEST(MOXZonNestedDissection, LargeGridCostsLessThanByMinimumDegree) {
    // 8 neighbours, as the nodes of a surface mesh.
    const AdjacencyGraph grid = AdjacencyGraph::Grid(100, 100, true);
    const std::vector<int> order = DissectionOrder(grid);
    ASSERT_TRUE(IsPermutation(order, grid.n));
    const double dissection = FactorFlops(grid, order),
                 minimumDegree = FactorFlops(grid, AmdOrder(grid));
    EXPECT_LT(dissection, minimumDegree);
}

TEST(MOXZonNestedDissection, SeparatorOfAGridComesLast) {
    // The last nodes of the order separate the grid: without them it falls apart.
    const int nx = 60, ny = 40;
    const AdjacencyGraph grid = AdjacencyGraph::Grid(nx, ny, true);
    const std::vector<int> order = DissectionOrder(grid);
    ASSERT_TRUE(IsPermutation(order, grid.n));
    // A straight separator has ny nodes; one and a half grid lines leave room for a ragged one
    // (the nodes before it belong to the halves and cannot join them again).
    std::vector<bool> removed(static_cast<size_t>(grid.n), false);
    for (int k = grid.n - 3 * ny / 2; k < grid.n; ++k)
        removed[static_cast<size_t>(order[static_cast<size_t>(k)])] = true;
    std::vector<int> component(static_cast<size_t>(grid.n), -1);
    int components = 0;
    for (int s = 0; s < grid.n; ++s) {
        if (removed[static_cast<size_t>(s)] || component[static_cast<size_t>(s)] != -1)
            continue;
        std::vector<int> stack = {s};
        component[static_cast<size_t>(s)] = components;
        while (!stack.empty()) {
            const int v = stack.back();
            stack.pop_back();
            for (long long q = grid.start[v]; q < grid.start[v + 1]; ++q) {
                const int u = grid.adjacent[static_cast<size_t>(q)];
                if (!removed[static_cast<size_t>(u)] && component[static_cast<size_t>(u)] == -1) {
                    component[static_cast<size_t>(u)] = components;
                    stack.push_back(u);
                }
            }
        }
        ++components;
    }
    EXPECT_GE(components, 2);
}

} // namespace
