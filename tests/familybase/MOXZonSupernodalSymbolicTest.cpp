/*
 * Checks the symbolic analysis of a sparse supernodal factorisation against a reference column
 * structure that FactorColumns computes from the same graph and order. One list of cases, each
 * pairing a graph with a node order and a node size, feeds both tests. The first runs Analyse,
 * reads the node order back from its permutation and compares row lists, panel offsets and parent
 * links with the reference. The second compares CountFlops with a sum over the reference column
 * heights.
 */
#include "../../SurfacicMathematics/FamilyBase/src/MOXZonSupernodalSymbolic.h"
#include "../../SurfacicMathematics/FamilyBase/src/MOXZonAmdOrdering.h"

#include "GraphFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Draws node pairs until the requested number of distinct edges is found, skipping loops and
// repeats. The count must not exceed n(n-1)/2, or the loop never ends; 300 edges on 120 nodes stay
// far below the limit of 7140.
AdjacencyGraph RandomGraph(int n, int edges, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> node(0, n - 1);
    std::vector<std::pair<int, int>> list;
    std::vector<std::vector<bool>> present(static_cast<size_t>(n),
                                           std::vector<bool>(static_cast<size_t>(n), false));
    while (static_cast<int>(list.size()) < edges) {
        const int a = node(random), b = node(random);
        if (a == b || present[static_cast<size_t>(a)][static_cast<size_t>(b)])
            continue;
        // Both directions are marked, so a later draw of (b, a) counts as a repeat of (a, b).
        present[static_cast<size_t>(a)][static_cast<size_t>(b)] = true;
        present[static_cast<size_t>(b)][static_cast<size_t>(a)] = true;
        list.emplace_back(a, b);
    }
    return AdjacencyGraph::FromEdges(n, list);
}

std::vector<int> NaturalOrder(int n) {
    std::vector<int> order(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        order[static_cast<size_t>(k)] = k;
    return order;
}

std::vector<int> ShuffledOrder(int n, unsigned seed) {
    std::vector<int> order = NaturalOrder(n);
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    return order;
}

std::vector<int> AmdOrder(const AdjacencyGraph& g) {
    std::vector<int> order(static_cast<size_t>(g.n));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. A
    // failed ordering is recorded and the vector is still returned.
    EXPECT_EQ(MOXZonAmdOrdering::ComputeOrder(g.n, g.start.data(), g.adjacent.data(), order.data()),
              0);
    return order;
}

struct AnalysisCase {
    std::string name;
    AdjacencyGraph graph;
    std::vector<int> order;
    // Unknowns per graph node: the analysed matrix has graph.n * nodeSize rows.
    int nodeSize;
};

std::vector<AnalysisCase> AnalysisCases() {
    const AdjacencyGraph random = RandomGraph(120, 300, 1);
    const AdjacencyGraph grid = AdjacencyGraph::Grid(15, 12, true);
    // Nine nodes in six components, four of them isolated nodes, so several supernodes have no
    // rows below and no parent.
    const AdjacencyGraph forest = AdjacencyGraph::Union(
        AdjacencyGraph::FromEdges(5, {{0, 1}, {1, 2}, {3, 4}}), AdjacencyGraph::FromEdges(4, {}));
    return {
        {"single node", AdjacencyGraph::FromEdges(1, {}), {0}, 3},
        {"forest", forest, ShuffledOrder(forest.n, 2), 1},
        {"random graph, shuffled order", random, ShuffledOrder(random.n, 3), 1},
        {"random graph, minimum degree, node blocks", random, AmdOrder(random), 3},
        {"grid, natural order", grid, NaturalOrder(grid.n), 3},
        {"grid, minimum degree", grid, AmdOrder(grid), 1},
    };
}

// Node order of the analysis: the node at each new position.
std::vector<int> NewNodeOrder(const MOXZonSupernodalSymbolic& symbolic) {
    std::vector<int> order;
    // One step per node is enough, since a node's unknowns stay together. With node size 3,
    // _NewToOld[3] == 12 means that old node 4 is at new position 1.
    for (int k = 0; k < symbolic._N; k += symbolic._NodeSize)
        order.push_back(symbolic._NewToOld[k] / symbolic._NodeSize);
    return order;
}

TEST(MOXZonSupernodalSymbolic, SupernodesHoldTheRowsOfTheFactor) {
    for (const AnalysisCase& c : AnalysisCases()) {
        SCOPED_TRACE(c.name);
        const int size = c.nodeSize;
        MOXZonSupernodalSymbolic symbolic;
        ASSERT_EQ(symbolic.Analyse(c.graph.n, size, c.graph.start.data(), c.graph.adjacent.data(),
                                   c.order.data()),
                  0);
        ASSERT_EQ(symbolic._N, c.graph.n * size);
        // The renumbering moves whole nodes and keeps their unknowns in order.
        for (int k = 0; k < symbolic._N; ++k) {
            EXPECT_EQ(symbolic._OldToNew[symbolic._NewToOld[k]], k);
            EXPECT_EQ(symbolic._NewToOld[k] % size, k % size);
        }
        // The reference is built from the order the analysis reports, not from c.order, so the
        // comparison holds even where the two differ.
        const std::vector<int> order = NewNodeOrder(symbolic);
        ASSERT_TRUE(IsPermutation(order, c.graph.n));
        // In the new order, the rows of a supernode are those of its last column.
        const std::vector<std::vector<int>> columns = FactorColumns(c.graph, order);
        long long panels = 0;
        for (int s = 0; s < symbolic._Supernodes; ++s) {
            const int first = symbolic._FirstColumn[s], count = symbolic.Columns(s);
            ASSERT_GT(count, 0);
            ASSERT_EQ(first % size, 0);
            ASSERT_EQ(count % size, 0);
            // The first count entries of this list are the supernode's own columns; the rows below
            // its diagonal block follow.
            const int* rows = symbolic._RowIndex.get() + symbolic._RowPointer[s];
            for (int j = 0; j < count; ++j)
                EXPECT_EQ(rows[j], first + j);
            std::vector<int> expected;
            // With node size 3, first 6 and count 6, the last node column is 12 / 3 - 1 = 3. A
            // node row 5 in it expands to the unknowns 15, 16 and 17.
            for (int node : columns[static_cast<size_t>((first + count) / size - 1)])
                for (int t = 0; t < size; ++t)
                    expected.push_back(node * size + t);
            EXPECT_EQ(std::vector<int>(rows + count, rows + symbolic.Rows(s)), expected);
            // Each column's rows lie within its supernode's.
            for (int j = first / size; j < (first + count) / size; ++j)
                for (int node : columns[static_cast<size_t>(j)])
                    EXPECT_TRUE(node * size < first + count ||
                                std::binary_search(expected.begin(), expected.end(), node * size));
            // Panels are stored end to end as full rectangles of rows times columns, so each
            // offset is the sum of the earlier panel sizes.
            EXPECT_EQ(symbolic._PanelOffset[s], panels);
            panels += static_cast<long long>(symbolic.Rows(s)) * count;
            // The parent owns the first row below; the child's rows are found in its list.
            const int parent = symbolic._Parent[s];
            // Nothing below means a root. The remaining checks index by parent, so they must be
            // skipped for -1.
            if (expected.empty()) {
                EXPECT_EQ(parent, -1);
                continue;
            }
            // A parent comes after its children, so going through supernodes in ascending order
            // meets every child first.
            ASSERT_GT(parent, s);
            EXPECT_GE(expected.front(), symbolic._FirstColumn[parent]);
            // For the last supernode, parent + 1 reads the closing entry of _FirstColumn, which is
            // checked after the loop.
            EXPECT_LT(expected.front(), symbolic._FirstColumn[parent + 1]);
            const int* parentRows = symbolic._RowIndex.get() + symbolic._RowPointer[parent];
            // _ParentPosition runs parallel to _RowIndex and gives the place of each row below
            // within the parent's list.
            for (int i = count; i < symbolic.Rows(s); ++i)
                EXPECT_EQ(parentRows[symbolic._ParentPosition[symbolic._RowPointer[s] + i]],
                          rows[i]);
            const int* children = symbolic._Children.get();
            EXPECT_TRUE(std::binary_search(children + symbolic._ChildPointer[parent],
                                           children + symbolic._ChildPointer[parent + 1], s));
        }
        EXPECT_EQ(symbolic._FirstColumn[symbolic._Supernodes], symbolic._N);
        EXPECT_EQ(symbolic._PanelOffset[symbolic._Supernodes], panels);
    }
}

TEST(MOXZonSupernodalSymbolic, CountFlopsSumsTheSquaredColumnHeights) {
    for (const AnalysisCase& c : AnalysisCases()) {
        SCOPED_TRACE(c.name);
        double expected = 0.0;
        for (const std::vector<int>& column : FactorColumns(c.graph, c.order)) {
            // Height of the node's first scalar column, diagonal included; the t-th one is t
            // shorter. Node size 3 with two nodes below gives 9, 8 and 7, so 81 + 64 + 49 = 194.
            const double height = c.nodeSize * (1.0 + static_cast<double>(column.size()));
            for (int t = 0; t < c.nodeSize; ++t)
                expected += (height - t) * (height - t);
        }
        // Exact equality of doubles works here because the terms are whole numbers whose sums stay
        // far below 2^53.
        EXPECT_EQ(MOXZonSupernodalSymbolic::CountFlops(c.graph.n, c.nodeSize, c.graph.start.data(),
                                                       c.graph.adjacent.data(), c.order.data()),
                  expected);
    }
}

} // namespace
