/*
 * Checks a fill-reducing elimination order on small graphs with known structure. Each graph goes
 * through AmdOrder, which returns the node numbers in elimination order; the tests then check that
 * every node appears once, that repeated runs agree, and that the count of factor entries is exact
 * for trees or bounded for grids.
 */
#include "../../SurfacicMathematics/FamilyBase/src/MOXZonAmdOrdering.h"

#include "GraphFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<int> AmdOrder(const AdjacencyGraph& g) {
    // Starts at -1, which is no node number, so a position that ComputeOrder leaves unwritten
    // shows up in the permutation check.
    std::vector<int> order(static_cast<size_t>(g.n), -1);
    EXPECT_EQ(MOXZonAmdOrdering::ComputeOrder(g.n, g.start.data(), g.adjacent.data(), order.data()),
              0);
    return order;
}

std::vector<int> NaturalOrder(int n) {
    std::vector<int> order(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        order[static_cast<size_t>(k)] = k;
    return order;
}

// Node 0 is the centre and is joined to each of the other n - 1 nodes.
AdjacencyGraph Star(int n) {
    std::vector<std::pair<int, int>> edges;
    for (int v = 1; v < n; ++v)
        edges.emplace_back(0, v);
    return AdjacencyGraph::FromEdges(n, edges);
}

struct GraphCase {
    std::string name;
    AdjacencyGraph graph;
};

std::vector<GraphCase> GraphCases() {
    return {
        {"single node", AdjacencyGraph::FromEdges(1, {})},
        {"no edges", AdjacencyGraph::FromEdges(7, {})},
        {"path", AdjacencyGraph::FromEdges(5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}})},
        {"star", Star(30)},
        {"complete", AdjacencyGraph::Complete(25)},
        {"grid", AdjacencyGraph::Grid(17, 13, false)},
        {"two grids", AdjacencyGraph::Union(AdjacencyGraph::Grid(9, 8, true),
                                            AdjacencyGraph::Grid(5, 11, false))},
        {"twinned grid", AdjacencyGraph::Twinned(AdjacencyGraph::Grid(10, 10, true))},
    };
}

TEST(MOXZonAmdOrdering, OrdersEveryNodeOnceAndTheSameWayEachTime) {
    for (const GraphCase& c : GraphCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<int> order = AmdOrder(c.graph);
        EXPECT_TRUE(IsPermutation(order, c.graph.n));
        EXPECT_EQ(AmdOrder(c.graph), order);
    }
}

TEST(MOXZonAmdOrdering, StarCentreComesLastAndNothingFills) {
    // The centre is far denser than the other nodes: it is set aside and ordered last.
    const AdjacencyGraph star = Star(400);
    const std::vector<int> order = AmdOrder(star);
    ASSERT_TRUE(IsPermutation(order, star.n));
    EXPECT_EQ(order.back(), 0);
    // Without fill the factor holds n diagonal entries and one for each of the n - 1 edges: 799
    // for 400 nodes. Eliminating the centre early would join all the remaining leaves to each
    // other.
    EXPECT_EQ(FactorEntries(star, order), 2LL * star.n - 1);
}

TEST(MOXZonAmdOrdering, TreesAndChainsDoNotFill) {
    // The chain is 3-0-5-1-4-2, numbered out of sequence so that the node numbers do not follow
    // it. No fill means 6 diagonal entries and 5 edges.
    const AdjacencyGraph path =
        AdjacencyGraph::FromEdges(6, {{3, 0}, {0, 5}, {5, 1}, {1, 4}, {4, 2}});
    EXPECT_EQ(FactorEntries(path, AmdOrder(path)), 6 + 5);
}

TEST(MOXZonAmdOrdering, GridFillsFarLessThanInTheNaturalOrder) {
    for (bool diagonals : {false, true}) {
        SCOPED_TRACE(diagonals ? "8 neighbours" : "4 neighbours");
        const AdjacencyGraph grid = AdjacencyGraph::Grid(60, 60, diagonals);
        const long long natural = FactorEntries(grid, NaturalOrder(grid.n));
        const long long amd = FactorEntries(grid, AmdOrder(grid));
        // The order must save more than half of the entries, not just some.
        EXPECT_LT(2 * amd, natural);
    }
}

// Entries of the factor of the twinned graph in the order of the single graph, each node
// followed by its twin: each entry becomes a 2 × 2 block (a lower triangle on the diagonal).
long long TwinnedEntries(const AdjacencyGraph& g, const std::vector<int>& order) {
    // Each off-diagonal entry becomes 4 and each diagonal one 3. Two joined nodes have 3 entries,
    // which gives 4 * (3 - 2) + 3 * 2 = 10, the full lower triangle of the 4 × 4 twinned matrix.
    return 4 * (FactorEntries(g, order) - g.n) + 3LL * g.n;
}

TEST(MOXZonAmdOrdering, TwinsFillLikeTheirSingleGraph) {
    const AdjacencyGraph grid = AdjacencyGraph::Grid(30, 25, true);
    const AdjacencyGraph twinned = AdjacencyGraph::Twinned(grid);
    const std::vector<int> order = AmdOrder(twinned);
    ASSERT_TRUE(IsPermutation(order, twinned.n));
    // The twinned graph is ordered on its own and need not keep twins adjacent, so it is allowed
    // up to 20 % more entries than the ideal.
    EXPECT_LT(FactorEntries(twinned, order), 1.2 * TwinnedEntries(grid, AmdOrder(grid)));
}

} // namespace
