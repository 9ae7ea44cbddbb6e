// The solver names the unknowns of its Newton systems by the serial numbers of their nodes, so
// that the sparse factoriser keeps its analysis when an owner rebuilds its solver and numbers
// the same nodes anew.

#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertex.h"
#include "MOXGeomFeMVertexDList.h"
#include "MOXGeomFeMesh.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeSolver.h"
#include "MOXGeomFeStringBar.h"

#include "../mesh/MeshFixtures.h"
#include "MeshInvariants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// Gives every Newton system to the sparse factoriser while it lives.
class SparseFactoriser {
public:
    SparseFactoriser() { MOXGeomFeSolver::SetFactorizerChoice(MOXGeomFeSolver::kFactorizerSparse); }
    ~SparseFactoriser() {
        MOXGeomFeSolver::SetFactorizerChoice(MOXGeomFeSolver::kFactorizerBySize);
    }
};

// A size × size grid of string bars, border fixed, interior lifted off the plane.
struct BarGrid {
    explicit BarGrid(int size) : nodes(static_cast<std::size_t>(size * size)) {
        for (int j = 0; j < size; ++j)
            for (int i = 0; i < size; ++i) {
                MOXGeomFeNode& node = At(i, j, size);
                const bool border = i == 0 || j == 0 || i == size - 1 || j == size - 1;
                node._Coord[0] = i + 0.3 * std::sin(j);
                node._Coord[1] = j;
                node._Coord[2] = border ? 0.0 : 1.0 + 0.1 * i;
                node._Free = border ? 0 : 1;
            }
        for (int j = 0; j < size; ++j)
            for (int i = 0; i < size; ++i) {
                if (i + 1 < size)
                    bars.emplace_back(new MOXGeomFeStringBar(&At(i, j, size), &At(i + 1, j, size)));
                if (j + 1 < size)
                    bars.emplace_back(new MOXGeomFeStringBar(&At(i, j, size), &At(i, j + 1, size)));
            }
    }
    MOXGeomFeNode& At(int i, int j, int size) {
        return nodes[static_cast<std::size_t>(j * size + i)];
    }
    // Registers the nodes (backwards when asked) and the bars with `solver`.
    void Register(MOXGeomFeSolver& solver, bool backwards) {
        const int count = static_cast<int>(nodes.size());
        for (int k = 0; k < count; ++k)
            solver.AddNode(&nodes[static_cast<std::size_t>(backwards ? count - 1 - k : k)]);
        for (auto& bar : bars)
            solver.AddElement(bar.get());
    }
    // Halves x, so that the numbering follows y instead of x.
    void SqueezeAlongX() {
        for (MOXGeomFeNode& node : nodes)
            node._Coord[0] *= 0.5;
    }
    std::vector<int> Equations() const {
        std::vector<int> equations;
        for (const MOXGeomFeNode& node : nodes)
            equations.push_back(node._Free != 0 ? node._Equation : -1);
        return equations;
    }

    std::vector<MOXGeomFeNode> nodes;
    std::vector<std::unique_ptr<MOXGeomFeStringBar>> bars;
};

// A node anchored at each free node of a grid, as a vertex's normal is at its position, and
// tied to it by a bar.
struct AnchoredNodes {
    explicit AnchoredNodes(BarGrid& grid) { Replace(grid); }
    // New records in place of the current ones.
    void Replace(BarGrid& grid) {
        nodes.clear();
        bars.clear();
        for (MOXGeomFeNode& anchor : grid.nodes) {
            if (anchor._Free == 0)
                continue;
            nodes.emplace_back(new MOXGeomFeNode);
            MOXGeomFeNode& node = *nodes.back();
            std::copy(anchor._Coord, anchor._Coord + 3, node._Coord);
            node._Coord[2] += 0.5;
            node._Anchor = &anchor;
            bars.emplace_back(new MOXGeomFeStringBar(&anchor, &node));
        }
    }
    void Register(MOXGeomFeSolver& solver) {
        for (auto& node : nodes)
            solver.AddNode(node.get());
        for (auto& bar : bars)
            solver.AddElement(bar.get());
    }

    std::vector<std::unique_ptr<MOXGeomFeNode>> nodes;
    std::vector<std::unique_ptr<MOXGeomFeStringBar>> bars;
};

// The Newton system of the current coordinates, factorised: its solution for the gradient.
std::vector<double> NewtonDirection(MOXGeomFeSolver& solver) {
    const int n = 3 * solver.GetNbFreeNodes();
    std::vector<double> gradient(static_cast<std::size_t>(n));
    double energy = 0.0, shift = 0.0;
    EXPECT_EQ(solver.LoadHessianAndGradientAndFactorize(gradient.data(), &energy, 1e12, &shift), 0);
    return gradient;
}

} // namespace

TEST(MOXGeomFeSolverNodeKeys, RebuiltSolverOnRenumberedNodesKeepsTheAnalysis) {
    SparseFactoriser sparse;
    BarGrid grid(16);
    MOXGeomFeSolver first;
    grid.Register(first, false);
    first.NumberEquations();
    NewtonDirection(first);
    ASSERT_EQ(first.GetSparseAnalysisCount(), 1);
    const std::vector<int> before = grid.Equations();

    grid.SqueezeAlongX();
    MOXGeomFeSolver rebuilt;
    rebuilt.AdoptWorkspace(first);
    grid.Register(rebuilt, true);
    rebuilt.NumberEquations();
    ASSERT_NE(grid.Equations(), before);
    const std::vector<double> kept = NewtonDirection(rebuilt);
    EXPECT_EQ(rebuilt.GetSparseAnalysisCount(), 1);
    EXPECT_EQ(rebuilt.GetSparseOrderingCount(), 1);

    // A solver of its own analyses the same system afresh and finds the same direction.
    MOXGeomFeSolver fresh;
    grid.Register(fresh, true);
    fresh.NumberEquations();
    const std::vector<double> reference = NewtonDirection(fresh);
    EXPECT_EQ(fresh.GetSparseAnalysisCount(), 1);
    ASSERT_EQ(kept.size(), reference.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_NEAR(kept[i], reference[i], 1e-9 * (1.0 + std::fabs(reference[i]))) << i;
}

// The mesh replaces a vertex's normal record at times; its unknowns keep their keys through the
// position it is anchored at.
TEST(MOXGeomFeSolverNodeKeys, ReplacedAnchoredNodesKeepTheKeysOfTheirAnchors) {
    SparseFactoriser sparse;
    BarGrid grid(12);
    AnchoredNodes anchored(grid);
    MOXGeomFeSolver first;
    grid.Register(first, false);
    anchored.Register(first);
    first.NumberEquations();
    NewtonDirection(first);
    ASSERT_EQ(first.GetSparseAnalysisCount(), 1);

    anchored.Replace(grid);
    MOXGeomFeSolver rebuilt;
    rebuilt.AdoptWorkspace(first);
    grid.Register(rebuilt, true);
    anchored.Register(rebuilt);
    rebuilt.NumberEquations();
    NewtonDirection(rebuilt);
    EXPECT_EQ(rebuilt.GetSparseAnalysisCount(), 1);
}

TEST(MOXGeomFeSolverNodeKeys, NodesClaimingOneIdentityAreFactorisedByTheirNumbers) {
    SparseFactoriser sparse;
    BarGrid grid(12);
    MOXGeomFeSolver solver;
    grid.Register(solver, false);
    // A copied record carries the identity of another node.
    MOXGeomFeNode& centre = grid.At(6, 6, 12);
    MOXGeomFeNode& copy = grid.At(5, 6, 12);
    copy._Serial = centre._Serial;
    copy._SerialLineage = centre._SerialLineage;
    const double before = solver.ComputeEnergy(nullptr);
    ASSERT_EQ(solver.Backtrack(10.0, 1), 0);
    EXPECT_LT(solver.GetEnergy(), before);
    EXPECT_EQ(solver.GetSparseAnalysisCount(), 1);
}

namespace {

struct MeshRun {
    int code = 0;
    long long analyses = 0;
    long long orderings = 0;
    bool renumbered = false;
    int trianglesBefore = 0;
    int trianglesAfter = 0;
};

int CountTriangles(MOXGeomFeMeshProbe& probe) {
    int count = 0;
    for (MOXGeomFeMTriangleDList* cell = probe.TriangleHead(); cell != nullptr; cell = cell->_Next)
        ++count;
    return count;
}

std::vector<int> PositionEquations(MOXGeomFeMeshProbe& probe) {
    std::vector<int> equations;
    for (MOXGeomFeMVertexDList* cell = probe.VertexHead(); cell != nullptr; cell = cell->_Next)
        equations.push_back(cell->_Payload->_Position->_Equation);
    return equations;
}

MeshRun StepMesh(const Tessellation& tessellation, bool normalMode, int steps) {
    CapturedOutput quiet;
    MOXGeomFeMesh mesh;
    if (normalMode)
        mesh.SetNormalMode();
    Tessellation copy = tessellation;
    MeshRun run;
    run.code = copy.LoadInto(mesh);
    MOXGeomFeMeshProbe probe(mesh);
    run.trianglesBefore = CountTriangles(probe);
    std::vector<int> equations;
    for (int step = 0; step < steps && run.code == 0; ++step) {
        run.code = mesh.OneStep(1);
        const std::vector<int> now = PositionEquations(probe);
        run.renumbered = run.renumbered || (step > 0 && now != equations);
        equations = now;
    }
    run.trianglesAfter = CountTriangles(probe);
    if (probe.Solver() != nullptr) {
        run.analyses = probe.Solver()->GetSparseAnalysisCount();
        run.orderings = probe.Solver()->GetSparseOrderingCount();
    }
    return run;
}

} // namespace

namespace {

// A patch crowded towards one side: the steps split its long edges and collapse its short ones.
Tessellation UnevenPatch(int n) {
    Tessellation t = CurvedPatch(n);
    for (int i = 0; i < t.NbPoints(); ++i) {
        const float x = t.points[3 * i];
        t.points[3 * i] = x * x * x;
    }
    return t;
}

} // namespace

// The mesh rebuilds its solver at every step and numbers the nodes anew by their coordinates.
// Known by their serials, the unknowns keep the analysis of the first step while the
// connectivity stays; after edits the new graph is analysed again, on the order of the nodes
// that stayed.
TEST(MOXGeomFeSolverNodeKeys, MeshStepsAnalyseOnceAndEditedMeshesKeepTheirOrder) {
    SparseFactoriser sparse;
    const MeshRun still = StepMesh(CurvedPatch(16), true, 4);
    ASSERT_EQ(still.code, 0);
    ASSERT_EQ(still.trianglesAfter, still.trianglesBefore);
    EXPECT_TRUE(still.renumbered);
    EXPECT_EQ(still.analyses, 1);
    EXPECT_EQ(still.orderings, 1);

    const MeshRun edited = StepMesh(UnevenPatch(16), false, 6);
    ASSERT_EQ(edited.code, 0);
    ASSERT_NE(edited.trianglesAfter, edited.trianglesBefore);
    EXPECT_GT(edited.analyses, 1);
    EXPECT_LT(edited.orderings, edited.analyses);
}
