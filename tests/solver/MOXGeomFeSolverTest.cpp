/*
 * Exercises the solver as a caller does: build nodes and elements on the stack, register them,
 * number the equations, then assemble or step, and compare return codes, energies and coordinates
 * with values worked out by hand. The solver works through pointers to the nodes, so a step shows
 * up directly in the coordinates of the test's own objects. Matrices are checked through an
 * inspector callback that copies the compressed system. Small analytic elements stand in where a
 * bar cannot produce the wanted case, such as a NaN energy or a wrong gradient. Thread count, warm
 * start and output stream are process-wide settings, so tests that change them set them back.
 */
#include "MOXGeomFeSolver.h"
#include "MOXGeomFeElem.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeStringBar.h"
#include "MOXKPLOutput.h"

#include "CapturedOutput.h"
#include "FailingNothrowRequests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

namespace {

using FailingNothrowRequests::ForEachFailurePoint;

MOXGeomFeNode MakeNode(double x, double y, double z, bool free = true) {
    MOXGeomFeNode node;
    node._Coord[0] = x;
    node._Coord[1] = y;
    node._Coord[2] = z;
    node._Free = free ? 1 : 0;
    return node;
}

// A one-node element E = ½·k·|x − c|² + offset whose energy becomes NaN on the far side of
// a plane x0 < nanBelow, and whose gradient may be reported with the wrong sign.
class QuadraticWell : public MOXGeomFeElem {
public:
    // Neither the node nor its coordinates are copied: each evaluation reads the node's current
    // position, so moving the node changes the energy.
    QuadraticWell(MOXGeomFeNode* node, double k, double offset = 0.0)
        : _Node(node), _K(k), _Offset(offset) {}
    // The default of minus infinity switches the NaN region off, since no coordinate compares
    // below it.
    double nanBelow = -HUGE_VAL;
    // Set to -1, this flips the gradient but not the energy or Hessian, so a Newton step built
    // from it goes uphill.
    double gradientSign = 1.0;
    double center[3] = {0.0, 0.0, 0.0};

    int GetNbNodes() override { return 1; }
    void GetNodes(MOXGeomFeNode** nodes) override {
        if (nodes != nullptr)
            nodes[0] = _Node;
    }
    // Each output is optional and is skipped when null. The gradient and Hessian stay finite even
    // where the energy is NaN, so a solver can notice the bad region through the energy alone.
    void Evaluate(double* energy, double* gradient, double* hessian) override {
        double d[3];
        for (int c = 0; c < 3; ++c)
            d[c] = _Node->_Coord[c] - center[c];
        if (energy != nullptr) {
            *energy = 0.5 * _K * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + _Offset;
            if (_Node->_Coord[0] < nanBelow)
                *energy = std::nan("");
        }
        if (gradient != nullptr)
            for (int c = 0; c < 3; ++c)
                gradient[c] = gradientSign * _K * d[c];
        // In a row-major 3×3 block the diagonal sits at indices 0, 4 and 8, the multiples of 4.
        if (hessian != nullptr)
            for (int i = 0; i < 9; ++i)
                hessian[i] = (i % 4 == 0) ? _K : 0.0;
    }
    void AddHessianTerm(double*) override {}
    int IsValid() override { return 1; }

private:
    MOXGeomFeNode* _Node;
    double _K;
    double _Offset;
};

// E = ½·Σ|x_i − x_j|² over the three pairs of its nodes: couples its first and last nodes,
// which no bar of the fixtures does.
class SpringTriangle : public MOXGeomFeElem {
public:
    explicit SpringTriangle(MOXGeomFeNode* a, MOXGeomFeNode* b, MOXGeomFeNode* c)
        : _Nodes{a, b, c} {}
    int GetNbNodes() override { return 3; }
    void GetNodes(MOXGeomFeNode** nodes) override {
        if (nodes != nullptr)
            std::copy(_Nodes, _Nodes + 3, nodes);
    }
    // All nine ordered pairs (i, j) are visited. The gradient needs both orders, because each node
    // collects its difference to the other two, while the energy takes only j > i so that a spring
    // is not counted twice. Pairs with i = j add a zero difference.
    void Evaluate(double* energy, double* gradient, double* hessian) override {
        if (energy != nullptr)
            *energy = 0.0;
        if (gradient != nullptr)
            std::fill(gradient, gradient + 9, 0.0);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int c = 0; c < 3; ++c) {
                    const double d = _Nodes[i]->_Coord[c] - _Nodes[j]->_Coord[c];
                    if (energy != nullptr && j > i)
                        *energy += 0.5 * d * d;
                    if (gradient != nullptr)
                        gradient[3 * i + c] += d;
                }
        // Different axes do not couple. On one axis a node has two springs, giving 2 on the
        // diagonal, and each other node gives -1: row 0 reads 2, 0, 0, -1, 0, 0, -1, 0, 0.
        if (hessian != nullptr)
            for (int row = 0; row < 9; ++row)
                for (int column = 0; column < 9; ++column)
                    hessian[row * 9 + column] =
                        row % 3 != column % 3 ? 0.0 : (row == column ? 2.0 : -1.0);
    }
    void AddHessianTerm(double*) override {}
    int IsValid() override { return 1; }

private:
    MOXGeomFeNode* _Nodes[3];
};

// Nodes a (fixed, x = 0), b (free, x = 1), c (free, x = 2) and bars a–b, b–c.
struct Chain {
    MOXGeomFeNode a = MakeNode(0, 0, 0, false);
    MOXGeomFeNode b = MakeNode(1, 0, 0);
    MOXGeomFeNode c = MakeNode(2, 0, 0);
    MOXGeomFeStringBar ab{&a, &b};
    MOXGeomFeStringBar bc{&b, &c};
    MOXGeomFeSolver solver;
    Chain() {
        // The nodes go in as c, a, b on purpose, so that an equation order of b then c can come
        // only from the numbering and not from the order of insertion.
        solver.AddNode(&c);
        solver.AddNode(&a);
        solver.AddNode(&b);
        solver.AddElement(&ab);
        solver.AddElement(&bc);
    }
};

struct CapturedSystem {
    int n = 0, nnz = 0;
    std::vector<int> rowStart, column;
    std::vector<double> value;
};

// Takes deep copies, so the captured system can still be compared after the solver has reused or
// released its arrays. The row starts need n + 1 entries, the last one closing the final row.
void CaptureSystem(const MOXGeomFeSolver::CompressedSystem& system, void* context) {
    CapturedSystem& out = *static_cast<CapturedSystem*>(context);
    out.n = system.n;
    out.nnz = system.nnz;
    out.rowStart.assign(system.rowStart, system.rowStart + system.n + 1);
    out.column.assign(system.column, system.column + system.nnz);
    out.value.assign(system.value, system.value + system.nnz);
}

} // namespace

// With no free node there is nothing to solve, and both the assembly and the step report 1 without
// printing. The shift starts at -7 so that an unwanted write to it would show.
TEST(MOXGeomFeSolver, AllFixedNodesGiveNoEquationAndFailWithOne) {
    MOXGeomFeNode a = MakeNode(0, 0, 0, false), b = MakeNode(1, 0, 0, false);
    MOXGeomFeStringBar bar(&a, &b);
    MOXGeomFeSolver solver;
    solver.AddNode(&a);
    solver.AddNode(&b);
    solver.AddElement(&bar);
    CapturedOutput output;
    EXPECT_EQ(solver.NumberEquations(), 0);
    double g[1], e = 0.0, shift = -7.0;
    EXPECT_EQ(solver.LoadHessianAndGradientAndFactorize(g, &e, 1e12, &shift), 1);
    EXPECT_EQ(shift, -7.0);
    EXPECT_EQ(solver.Backtrack(1.0, 1), 1);
    EXPECT_EQ(output.Text(), "");
    EXPECT_EQ(solver.GetEnergy(), 0.0);
    EXPECT_EQ(solver.GetEnergyVariation(), 1.0);
}

TEST(MOXGeomFeSolver, NumbersAlongTheLongestAxisWithNormalsAfterTheirPositions) {
    // Box of the independent nodes: x extent 1, y extent 4, so y orders the equations.
    MOXGeomFeNode p0 = MakeNode(0, 4, 0), p1 = MakeNode(1, 0, 0), fixed = MakeNode(0, 2, 0, false);
    // The normals have y values of -100 and 100, which would reverse the order and swell the box
    // if their own coordinates counted. Their keys must come from the anchors instead.
    MOXGeomFeNode n0 = MakeNode(0, -100, 1), n1 = MakeNode(0, 100, 1);
    n0._Anchor = &p0;
    n1._Anchor = &p1;
    MOXGeomFeSolver solver;
    for (MOXGeomFeNode* node : {&n0, &n1, &p0, &fixed, &p1})
        solver.AddNode(node);
    EXPECT_EQ(solver.NumberEquations(), 4);
    EXPECT_EQ(p1._Equation, 0);
    EXPECT_EQ(n1._Equation, 1);
    EXPECT_EQ(p0._Equation, 2);
    EXPECT_EQ(n0._Equation, 3);
    EXPECT_EQ(fixed._Equation, -1);
    // A normal's key is its anchor's key plus 1e-8, just enough to sort it behind the anchor. The
    // full order is p1 at 0, n1 at 1e-8, fixed at 2, p0 at 4 and n0 at 4 + 1e-8.
    EXPECT_DOUBLE_EQ(n0._SortKey, 4.0 + 1e-8);
    // The node list itself ends up in key order.
    MOXListPtrKPLVoidP& list = solver.GetNodeList();
    // The list is indexed from 1. The fixed node keeps its place in the sorted list although it
    // gets no equation.
    EXPECT_EQ(list[1], &p1);
    EXPECT_EQ(list[2], &n1);
    EXPECT_EQ(list[3], &fixed);
}

// A comparison with NaN is false both ways, which breaks the ordering that sorting relies on. No
// particular order is expected here, just that the 40 nodes receive 40 different equation numbers
// from 0 to 39, though 14 of them have a NaN coordinate.
TEST(MOXGeomFeSolver, NumberingSurvivesNanCoordinates) {
    std::vector<MOXGeomFeNode> nodes;
    for (int i = 0; i < 40; ++i)
        nodes.push_back(MakeNode(i % 3 == 0 ? std::nan("") : i, 0, 0));
    MOXGeomFeSolver solver;
    for (MOXGeomFeNode& node : nodes)
        solver.AddNode(&node);
    EXPECT_EQ(solver.NumberEquations(), 40);
    std::vector<int> seen(40, 0);
    for (const MOXGeomFeNode& node : nodes)
        ++seen[static_cast<size_t>(node._Equation)];
    for (int count : seen)
        EXPECT_EQ(count, 1);
}

TEST(MOXGeomFeSolver, ChainCompressesToTheExpectedLowerTriangle) {
    Chain chain;
    CapturedSystem system;
    chain.solver.SetSystemInspector(CaptureSystem, &system);
    ASSERT_EQ(chain.solver.NumberEquations(), 2);
    EXPECT_EQ(chain.b._Equation, 0);
    EXPECT_EQ(chain.c._Equation, 1);
    std::vector<double> g(6);
    double energy = -1.0, shift = 0.0;
    ASSERT_EQ(chain.solver.LoadHessianAndGradientAndFactorize(g.data(), &energy, 1e12, &shift), 0);
    EXPECT_EQ(system.n, 6);
    EXPECT_EQ(system.nnz, 9);
    // Row starts count from 0 while columns count from 1. Row 3, the x row of c, spans entries 3
    // and 4: column 1 is its coupling to the x of b and column 4 is its own diagonal.
    EXPECT_EQ(system.rowStart, (std::vector<int>{0, 1, 2, 3, 5, 7, 9}));
    EXPECT_EQ(system.column, (std::vector<int>{1, 2, 3, 1, 4, 2, 5, 3, 6}));
    // Two unit bars meet at b and one ends at c, hence 2 and 1 on the diagonals, each raised by
    // 1e-8.
    const double d2 = 2 + 1e-8, d1 = 1 + 1e-8;
    const std::vector<double> expected = {d2, d2, d2, -1, d1, -1, d1, -1, d1};
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_DOUBLE_EQ(system.value[k], expected[k]) << k;
    // Energy ½ + ½ and gradient: b pulled both ways, c pulled back towards b.
    EXPECT_DOUBLE_EQ(energy, 1.0);
    EXPECT_EQ(g, (std::vector<double>{0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(chain.solver.EnergyIsLocallyConvex(), 1);
    EXPECT_EQ(shift, 1e-12);
    EXPECT_NE(chain.solver._SolverSkyLine, nullptr);
}

// Nodes p, q, r (free) and s (fixed); a spring triangle p–q–r first, then bars p–q, q–r, r–s.
// The triangle's work arrays are the largest, so a failed request for them is not repeated by
// the bars after it. `omitted` leaves one element out (−1: none).
struct TriangleAndBars {
    // The x coordinates 0, 1, 2 and 3 span the longest axis, so p, q and r take equations 0, 1 and
    // 2 and the gradient has nine entries.
    MOXGeomFeNode p = MakeNode(0, 0, 0), q = MakeNode(1, 0.2, 0), r = MakeNode(2, -0.1, 0.3);
    MOXGeomFeNode s = MakeNode(3, 0, 0, false);
    SpringTriangle triangle{&p, &q, &r};
    MOXGeomFeStringBar pq{&p, &q}, qr{&q, &r}, rs{&r, &s};
    MOXGeomFeSolver solver;
    static const int kElements = 4;
    explicit TriangleAndBars(int omitted = -1) {
        for (MOXGeomFeNode* node : {&p, &q, &r, &s})
            solver.AddNode(node);
        MOXGeomFeElem* elements[kElements] = {&triangle, &pq, &qr, &rs};
        for (int i = 0; i < kElements; ++i)
            if (i != omitted)
                solver.AddElement(elements[i]);
        // Numbering must follow the registration of the nodes and come before Assemble, which
        // calls the assembly directly.
        solver.NumberEquations();
    }
};

// What one assembly handed to the factoriser, with its result, gradient and energy.
struct Assembly {
    int result = -1;
    CapturedSystem system;
    std::vector<double> gradient = std::vector<double>(9);
    double energy = 0.0;
    // Compares bit for bit, without tolerance. Vector equality also compares lengths, so a system
    // with a different number of entries does not match.
    bool SameSystemAs(const Assembly& other) const {
        return system.column == other.system.column && system.value == other.system.value;
    }
};

// The inspector is set anew on each call because its context points at this call's own result
// object. A solver that has been through here needs a new inspector before it is assembled in some
// other way.
Assembly Assemble(MOXGeomFeSolver& solver) {
    Assembly assembly;
    double shift = 0.0;
    solver.SetSystemInspector(CaptureSystem, &assembly.system);
    assembly.result = solver.LoadHessianAndGradientAndFactorize(assembly.gradient.data(),
                                                                &assembly.energy, 1e12, &shift);
    return assembly;
}

// Five reference assemblies are made: the full model, then the model without element 0, 1, 2 or 3.
// Under a failed memory request the outcome must equal one of them exactly, so an element that was
// added to the matrix but not to the gradient, or only in part, matches none.
TEST(MOXGeomFeSolver, AnElementLackingWorkArraysContributesNothingOrTheAssemblyFails) {
    // References: every element, and every element but one.
    std::vector<Assembly> references;
    for (int omitted = -1; omitted < TriangleAndBars::kElements; ++omitted) {
        TriangleAndBars model(omitted);
        references.push_back(Assemble(model.solver));
        ASSERT_EQ(references.back().result, 0);
    }
    TriangleAndBars model;
    MOXKPLOutput::SetStream(nullptr);
    ForEachFailurePoint([&](long n) {
        const Assembly seen = Assemble(model.solver);
        EXPECT_TRUE(seen.result == 0 || seen.result == 2) << "request " << n;
        // The captured size is still 0 when the inspector was not called, so there is no system to
        // compare.
        if (seen.system.n == 0)
            return; // failed before the factoriser
        bool matched = false;
        for (const Assembly& reference : references)
            matched = matched || (seen.SameSystemAs(reference) &&
                                  (seen.result != 0 || (seen.gradient == reference.gradient &&
                                                        seen.energy == reference.energy)));
        EXPECT_TRUE(matched) << "request " << n;
    });
    // The energy with a gradient: likewise every element or every element but one.
    ForEachFailurePoint([&](long n) {
        std::vector<double> g(9, 0.0);
        const double e = model.solver.ComputeEnergy(g.data());
        bool matched = false;
        for (const Assembly& reference : references)
            matched = matched || (g == reference.gradient && e == reference.energy);
        EXPECT_TRUE(matched) << "request " << n << ": energy " << e;
    });
    MOXKPLOutput::ResetStream();
}

// Two free nodes joined by a bar of stiffness −3: Hessian eigenvalues 0 and −6.
struct NegativeBar {
    // For two nodes joined by stiffness k the eigenvalues on each axis are 0 and 2k, which gives
    // -6 for k = -3.
    MOXGeomFeNode a = MakeNode(0, 0, 0), b = MakeNode(1, 0, 0);
    MOXGeomFeStringBar bar{&a, &b};
    MOXGeomFeSolver solver;
    NegativeBar() {
        bar.SetStiffness(-3.0);
        solver.AddNode(&a);
        solver.AddNode(&b);
        solver.AddElement(&bar);
        solver.NumberEquations();
    }
};

TEST(MOXGeomFeSolver, IndefiniteMatrixIsShiftedPastItsLowestEigenvalue) {
    NegativeBar model;
    MOXGeomFeSolver& solver = model.solver;
    std::vector<double> g(6);
    double energy = 0.0, shift = 0.0;
    EXPECT_EQ(solver.LoadHessianAndGradientAndFactorize(g.data(), &energy, 1e12, &shift), 0);
    EXPECT_EQ(solver.EnergyIsLocallyConvex(), 0);
    // Adding a shift s moves the lowest eigenvalue to -6 + s, so a positive definite matrix needs
    // s above 6. The convexity flag still describes the unshifted energy and stays 0.
    EXPECT_GT(shift, 6.0);
    EXPECT_NE(solver._SolverSkyLine, nullptr);

    // Without permission to shift the factorisation fails with 1 and says so.
    CapturedOutput output;
    EXPECT_EQ(solver.LoadHessianAndGradientAndFactorize(g.data(), &energy, 0.0, &shift), 1);
    EXPECT_EQ(shift, 1e-12);
    // The failed call must also drop the factor left by the successful call above, or a later
    // solve could use a matrix that no longer applies.
    EXPECT_EQ(solver._SolverSkyLine, nullptr);
    EXPECT_EQ(output.Text(),
              "MOXGeomFeSolver::LoadHessianAndGradientAndFactorize:  Erreur "
              "_SolverSkyLine->Factorize \n-----------------> Negative or Null EigenValue \n");
}

// Two unit bars pull m towards x = 0 and x = 2, so the minimum is (1, 0, 0) with energy ½ + ½ = 1.
// An error d in position adds |d|² to the energy: 1e-4 on each axis adds about 3e-8, within the
// 1e-7 allowed.
TEST(MOXGeomFeSolver, FreeNodeBetweenFixedNodesReachesEquilibriumInOneStep) {
    MOXGeomFeNode a = MakeNode(0, 0, 0, false), b = MakeNode(2, 0, 0, false);
    MOXGeomFeNode m = MakeNode(0.3, 0.7, -0.4);
    MOXGeomFeStringBar left(&a, &m), right(&m, &b);
    MOXGeomFeSolver solver;
    for (MOXGeomFeNode* node : {&a, &m, &b})
        solver.AddNode(node);
    solver.AddElement(&left);
    solver.AddElement(&right);
    EXPECT_EQ(solver.Backtrack(1.0, 1), 0);
    EXPECT_EQ(solver.EnergyIsLocallyConvex(), 1);
    EXPECT_EQ(solver.GetShift(), 1e-12);
    EXPECT_NEAR(m._Coord[0], 1.0, 1e-4);
    EXPECT_NEAR(m._Coord[1], 0.0, 1e-4);
    EXPECT_NEAR(m._Coord[2], 0.0, 1e-4);
    EXPECT_NEAR(solver.GetEnergy(), 1.0, 1e-7);
    EXPECT_EQ(solver.GetStepCount(), 2);

    // The next step finds the direction negligible and leaves the node alone.
    m._Coord[0] = 1.0;
    m._Coord[1] = m._Coord[2] = 0.0;
    CapturedOutput output;
    EXPECT_EQ(solver.Backtrack(1.0, 1), 103);
    EXPECT_EQ(m._Coord[0], 1.0);
    EXPECT_EQ(m._Coord[1], 0.0);
    EXPECT_EQ(output.Text(), "MOXGeomFeSolver::Backtrack : error code de OneStep = 103\n");
}

// Level and limit are both 1 here, so the call returns 0 at once. A shift still at 0 shows that no
// matrix was factorised, since a factorisation would report at least 1e-12.
TEST(MOXGeomFeSolver, OneStepAtOrBeyondTheLevelLimitDoesNothing) {
    Chain chain;
    chain.solver.NumberEquations();
    EXPECT_EQ(chain.solver.OneStep(1.0, 1, 1), 0);
    EXPECT_EQ(chain.c._Coord[0], 2.0);
    EXPECT_EQ(chain.solver.GetShift(), 0.0);
}

// The coordinates 0.1, 0.2 and 0.3 have no exact binary form, so undoing a step by subtraction
// could miss the last bit. The exact comparisons demand the starting values themselves.
TEST(MOXGeomFeSolver, FailedSingleAttemptRestoresTheCoordinatesExactly) {
    MOXGeomFeNode node = MakeNode(0.1, 0.2, 0.3);
    QuadraticWell well(&node, 1.0);
    well.gradientSign = -1.0; // the Newton direction now climbs
    MOXGeomFeSolver solver;
    solver.AddNode(&node);
    solver.AddElement(&well);
    CapturedOutput output;
    EXPECT_EQ(solver.Backtrack(1.0, 1), 11);
    EXPECT_EQ(node._Coord[0], 0.1);
    EXPECT_EQ(node._Coord[1], 0.2);
    EXPECT_EQ(node._Coord[2], 0.3);
    EXPECT_EQ(output.Text(), "MOXGeomFeSolver::OneStep ----------> OneStep level 0 failed !! \n"
                             "MOXGeomFeSolver::Backtrack : error code de OneStep = 11\n");
}

TEST(MOXGeomFeSolver, EnergyStatisticsOfASuccessfulStep) {
    // Bar energy 6 that relaxes to 0, plus a constant 4: from 10 to 4.
    MOXGeomFeNode anchor = MakeNode(0, 0, 0, false), node = MakeNode(std::sqrt(12.0), 0, 0);
    MOXGeomFeStringBar bar(&anchor, &node);
    MOXGeomFeNode still = MakeNode(0, 0, 0, false);
    // With stiffness 0 on a fixed node this element adds only its offset of 4. It keeps the final
    // energy away from zero, so the relative drop is (10 - 4) / 10 = 0.6 and not 1, the value also
    // reported when there is no equation.
    QuadraticWell constant(&still, 0.0, 4.0);
    MOXGeomFeSolver solver;
    solver.AddNode(&anchor);
    solver.AddNode(&node);
    solver.AddNode(&still);
    solver.AddElement(&bar);
    solver.AddElement(&constant);
    EXPECT_DOUBLE_EQ(solver.ComputeEnergy(nullptr), 10.0);
    EXPECT_EQ(solver.Backtrack(1.0, 1), 0);
    EXPECT_NEAR(solver.GetEnergy(), 4.0, 1e-7);
    EXPECT_NEAR(solver.GetEnergyVariation(), 0.6, 1e-7);
}

// A plain test for "new energy greater than old" is false for NaN and would accept the bad point.
// The search has to treat it as a rise and still end near the minimum at x = 0, reached by the
// single Newton step.
TEST(MOXGeomFeSolver, NonFiniteTrialEnergyCountsAsARise) {
    MOXGeomFeNode node = MakeNode(1.0, 0.0, 0.0);
    QuadraticWell well(&node, 1.0);
    well.nanBelow = -0.5; // the first trial (twice the Newton step) lands at x = −1
    MOXGeomFeSolver solver;
    solver.AddNode(&node);
    solver.AddElement(&well);
    EXPECT_EQ(solver.Backtrack(1.0, 1), 0);
    EXPECT_TRUE(std::isfinite(solver.GetEnergy()));
    EXPECT_NEAR(node._Coord[0], 0.0, 1e-4);
}

TEST(MOXGeomFeSolver, StepEvaluatesTheEnergyBeforeReadingValidity) {
    // Like the surface elements, this well is invalid until its first evaluation.
    class FreshWell : public QuadraticWell {
    public:
        using QuadraticWell::QuadraticWell;
        // Evaluation has the side effect of making the element valid. A step that asked for
        // validity first would take the starting state for an invalid one.
        bool evaluated = false;
        void Evaluate(double* energy, double* gradient, double* hessian) override {
            evaluated = true;
            QuadraticWell::Evaluate(energy, gradient, hessian);
        }
        int IsValid() override { return evaluated ? 1 : 0; }
    };
    MOXGeomFeNode node = MakeNode(1.0, 2.0, 0.0);
    FreshWell well(&node, 1.0);
    MOXGeomFeSolver solver;
    solver.AddNode(&node);
    solver.AddElement(&well);
    EXPECT_EQ(solver.Backtrack(1.0, 1), 0);
    EXPECT_NEAR(node._Coord[1], 0.0, 1e-4);
}

// The node starts at x = -1, already inside the NaN region, so there is no finite energy to
// compare a trial with. The step must give up with 101 before moving the node.
TEST(MOXGeomFeSolver, NonFiniteStartEnergyFailsTheStep) {
    MOXGeomFeNode node = MakeNode(-1.0, 0.0, 0.0);
    QuadraticWell well(&node, 1.0);
    well.nanBelow = -0.5;
    MOXGeomFeSolver solver;
    solver.AddNode(&node);
    solver.AddElement(&well);
    CapturedOutput output;
    EXPECT_EQ(solver.Backtrack(1.0, 1), 101);
    EXPECT_EQ(node._Coord[0], -1.0);
    EXPECT_NE(output.Text().find("MOXGeomFeSolver::OneStep Etat invalide avant iteration !! "),
              std::string::npos);
}

TEST(MOXGeomFeSolver, ShiftedStepUsesSeveralSubStepsAndLowersTheEnergy) {
    // A concave pull (negative bar) balanced by a stiff well: the Newton matrix is indefinite
    // at the start, the step is shifted and still goes downhill.
    MOXGeomFeNode a = MakeNode(0, 0, 0, false), b = MakeNode(0.5, 0.2, 0);
    MOXGeomFeStringBar bar(&a, &b);
    // The bar adds -1 and the well 0.5 to each diagonal term of b, so the Hessian is -0.5 on all
    // three axes and the shift must exceed 0.5. Being concave everywhere, this energy has no
    // minimum, and the test asks only for a decrease.
    bar.SetStiffness(-1.0);
    QuadraticWell well(&b, 0.5);
    well.center[0] = 3.0;
    MOXGeomFeSolver solver;
    solver.AddNode(&a);
    solver.AddNode(&b);
    solver.AddElement(&bar);
    solver.AddElement(&well);
    const double before = solver.ComputeEnergy(nullptr);
    EXPECT_EQ(solver.Backtrack(1.0, 1), 0);
    EXPECT_EQ(solver.EnergyIsLocallyConvex(), 0);
    EXPECT_GT(solver.GetShift(), 0.5);
    EXPECT_LT(solver.GetEnergy(), before);
    EXPECT_GT(solver.GetEnergyVariation(), 0.0);
}

// The 20×20 grid has 400 nodes, 324 of them free, which tries the solver on a larger sparse system
// than the hand-written matrices above.
TEST(MOXGeomFeSolver, GridOfBarsWithFixedBorderRelaxesToEquilibrium) {
    const int size = 20;
    std::vector<MOXGeomFeNode> nodes;
    for (int j = 0; j < size; ++j)
        for (int i = 0; i < size; ++i) {
            const bool border = i == 0 || j == 0 || i == size - 1 || j == size - 1;
            // Interior nodes start off the plane; equilibrium is the flat regular grid.
            nodes.push_back(
                MakeNode(i + 0.3 * std::sin(j), j, border ? 0.0 : 1.0 + 0.1 * i, !border));
        }
    std::vector<std::unique_ptr<MOXGeomFeStringBar>> bars;
    // Hands out pointers into the node vector, so the vector must be complete before the first bar
    // is built: a later push_back could move the nodes and leave the bars with dangling addresses.
    auto at = [&](int i, int j) { return &nodes[static_cast<size_t>(j * size + i)]; };
    for (int j = 0; j < size; ++j)
        for (int i = 0; i < size; ++i) {
            // Linking each node only to its right and upper neighbour creates each bar once,
            // 2·20·19 = 760 in all.
            if (i + 1 < size)
                bars.emplace_back(new MOXGeomFeStringBar(at(i, j), at(i + 1, j)));
            if (j + 1 < size)
                bars.emplace_back(new MOXGeomFeStringBar(at(i, j), at(i, j + 1)));
        }
    MOXGeomFeSolver solver;
    for (MOXGeomFeNode& node : nodes)
        solver.AddNode(&node);
    for (auto& bar : bars)
        solver.AddElement(bar.get());
    // Bars are quadratic: the first step lands within the refinement's 1e-4 of the minimum,
    // later steps only mirror the small remainder across it.
    const double start = solver.ComputeEnergy(nullptr);
    ASSERT_EQ(solver.Backtrack(10.0, 1), 0);
    EXPECT_LT(solver.GetEnergy(), start);
    const double relaxed = solver.GetEnergy();
    for (int step = 0; step < 3; ++step) {
        const int result = solver.Backtrack(10.0, 1);
        // Near the minimum a step may either succeed or find its direction negligible and answer
        // 103; both are accepted as long as the energy stays put.
        ASSERT_TRUE(result == 0 || result == 103) << result;
        EXPECT_NEAR(solver.GetEnergy(), relaxed, 1e-6 * relaxed);
    }
    // Discrete harmonic interior: every free node at the mean of its four neighbours.
    for (int j = 1; j < size - 1; ++j)
        for (int i = 1; i < size - 1; ++i)
            for (int c = 0; c < 3; ++c) {
                // With equal stiffnesses a zero gradient means that the differences to the four
                // neighbours sum to zero, so the node lies at their mean on each axis. This check
                // needs no closed form for the shape inside the uneven border.
                const double mean = 0.25 * (at(i - 1, j)->_Coord[c] + at(i + 1, j)->_Coord[c] +
                                            at(i, j - 1)->_Coord[c] + at(i, j + 1)->_Coord[c]);
                EXPECT_NEAR(at(i, j)->_Coord[c], mean, 1e-4);
            }
}

TEST(MOXGeomFeSolver, ArrayHelpers) {
    // Lower triangle of [[2, −1], [−1, 3]]: entries 2, −1, 3 with diagonals at 0 and 2.
    const double value[] = {2.0, -1.0, 3.0};
    const int diag[] = {0, 2};
    // An off-diagonal entry stands for two matrix elements and counts twice: 4 + 2·1 + 9 = 15.
    EXPECT_DOUBLE_EQ(MOXGeomFeSolver::SymmetricFrobeniusNorm(value, 3, diag, 2), std::sqrt(15.0));
    EXPECT_EQ(MOXGeomFeSolver::SymmetricFrobeniusNorm(nullptr, 3, diag, 2), 0.0);
    double v[] = {3.0, -4.0};
    EXPECT_EQ(MOXGeomFeSolver::MaxAbsValue(v, 2), 4.0);
    EXPECT_EQ(MOXGeomFeSolver::MaxAbsValue(v, 0), 0.0);
    // A null array gives -1, which no maximum of absolute values can be, while an empty one gives
    // 0.
    EXPECT_EQ(MOXGeomFeSolver::MaxAbsValue(nullptr, 2), -1.0);
    // Returns the length, √(9 + 16) = 5, and scales the array in place, so the maximum has to be
    // checked before this call.
    EXPECT_EQ(MOXGeomFeSolver::NormalizeVector(v, 2), 5.0);
    EXPECT_DOUBLE_EQ(v[0], 0.6);
    double tiny[] = {1e-31, 0.0};
    // A vector this short is treated as zero: the result is 0 and the entries are left as they
    // were, which avoids a division by a tiny length.
    EXPECT_EQ(MOXGeomFeSolver::NormalizeVector(tiny, 2), 0.0);
    EXPECT_EQ(tiny[0], 1e-31);
    EXPECT_EQ(MOXGeomFeSolver::NormalizeVector(nullptr, 2), -1.0);
}

TEST(MOXGeomFeSolver, RebuiltSolverAdoptingTheWorkspaceAssemblesLikeAFreshOne) {
    TriangleAndBars first;
    const Assembly reference = Assemble(first.solver);
    ASSERT_EQ(reference.result, 0);
    // The same nodes and elements in a new solver that takes over the first one's workspace.
    MOXGeomFeSolver rebuilt;
    // The workspace moves over, so the first solver loses its factorisation. Here the adoption
    // comes before registration and numbering; further down it comes after them, so both orders
    // are tried.
    rebuilt.AdoptWorkspace(first.solver);
    EXPECT_FALSE(first.solver.HasFactorization());
    for (MOXGeomFeNode* node : {&first.p, &first.q, &first.r, &first.s})
        rebuilt.AddNode(node);
    for (MOXGeomFeElem* element :
         std::initializer_list<MOXGeomFeElem*>{&first.triangle, &first.pq, &first.qr, &first.rs})
        rebuilt.AddElement(element);
    rebuilt.NumberEquations();
    const Assembly again = Assemble(rebuilt);
    EXPECT_TRUE(again.SameSystemAs(reference));
    EXPECT_EQ(again.gradient, reference.gradient);
    EXPECT_EQ(again.energy, reference.energy);
    // A workspace whose pattern no longer fits: the triangle (coupling p and r) left out.
    TriangleAndBars withoutTriangle(0);
    withoutTriangle.solver.AdoptWorkspace(rebuilt);
    TriangleAndBars freshModel(0);
    const Assembly fresh = Assemble(freshModel.solver);
    const Assembly adopted = Assemble(withoutTriangle.solver);
    EXPECT_TRUE(adopted.SameSystemAs(fresh));
    EXPECT_EQ(adopted.system.rowStart, fresh.system.rowStart);
    EXPECT_EQ(adopted.gradient, fresh.gradient);
}

TEST(MOXGeomFeSolver, WarmStartIsOffByDefaultAndStillShiftsPastTheLowestEigenvalue) {
    EXPECT_EQ(MOXGeomFeSolver::GetShiftWarmStart(), 0);
    NegativeBar model;
    MOXGeomFeSolver& solver = model.solver;
    std::vector<double> g(6);
    double energy = 0.0, cold = 0.0;
    ASSERT_EQ(solver.LoadHessianAndGradientAndFactorize(g.data(), &energy, 1e12, &cold), 0);
    // This static setting outlives the test. The checks in the loop use EXPECT, which does not
    // return on failure, so the reset at the end is still reached.
    MOXGeomFeSolver::SetShiftWarmStart(1);
    // The first warm assembly has no previous shift; the second starts from the first's.
    for (int assembly = 0; assembly < 3; ++assembly) {
        double shift = 0.0;
        EXPECT_EQ(solver.LoadHessianAndGradientAndFactorize(g.data(), &energy, 1e12, &shift), 0);
        EXPECT_EQ(solver.EnergyIsLocallyConvex(), 0);
        EXPECT_GT(shift, 6.0);
        // Starting from an earlier shift must not let the value creep up from one assembly to the
        // next. The excess over 6 may at most double, plus 1: a cold shift of 8 would allow values
        // below 11.
        EXPECT_LT(shift, 6.0 + 2.0 * (cold - 6.0) + 1.0) << assembly;
        EXPECT_TRUE(solver.HasFactorization());
    }
    MOXGeomFeSolver::SetShiftWarmStart(0);
}

TEST(MOXGeomFeSolver, ThreadsLackingMemoryLeaveTheEvaluationToTheCallingThread) {
    // Enough elements for the evaluations to be shared out between threads.
    const int count = 1200;
    std::vector<MOXGeomFeNode> nodes;
    for (int i = 0; i < count; ++i)
        nodes.push_back(MakeNode(0.01 * i, std::sin(0.1 * i), 0.0));
    // Each well has its own allocation, so the addresses given to the solver stay valid while this
    // vector grows.
    std::vector<std::unique_ptr<QuadraticWell>> wells;
    MOXGeomFeSolver solver;
    for (int i = 0; i < count; ++i) {
        solver.AddNode(&nodes[static_cast<size_t>(i)]);
        wells.emplace_back(new QuadraticWell(&nodes[static_cast<size_t>(i)], 1.0 + i % 3));
        solver.AddElement(wells.back().get());
    }
    ASSERT_EQ(solver.NumberEquations(), count);
    const size_t n = 3 * static_cast<size_t>(count);
    std::vector<double> reference(n);
    double referenceEnergy = 0.0, shift = 0.0;
    ASSERT_EQ(
        solver.LoadHessianAndGradientAndFactorize(reference.data(), &referenceEnergy, 1e12, &shift),
        0);
    // The reference was taken before the thread count is raised, so the comparisons below set four
    // threads against that earlier run.
    MOXGeomFeSolver::SetThreadCount(4);
    MOXKPLOutput::SetStream(nullptr);
    const long long parallelBefore = MOXGeomFeSolver::GetParallelEvaluationCount();
    const int points = ForEachFailurePoint([&](long request) {
        std::vector<double> g(n);
        double energy = 0.0;
        const int result =
            solver.LoadHessianAndGradientAndFactorize(g.data(), &energy, 1e12, &shift);
        EXPECT_TRUE(result == 0 || result == 2) << "request " << request;
        // Shared out or not, the energy alone has the bits of one thread.
        EXPECT_EQ(solver.ComputeEnergy(nullptr), referenceEnergy) << "request " << request;
        if (result != 0)
            return;
        // Every well, or every well but the one whose work arrays were lacking.
        size_t differing = 0;
        for (size_t i = 0; i < n; ++i)
            differing += g[i] != reference[i] ? 1 : 0;
        // Each well has its own node and touches three gradient entries, so one skipped well
        // changes at most 3 of the 3600.
        EXPECT_LE(differing, 3u) << "request " << request;
    });
    if (FailingNothrowRequests::FailuresTakeEffect()) { // not under valgrind
        EXPECT_GT(points, 1);
    }
    // Without this check the test could pass with all the work done on the calling thread.
    EXPECT_GT(MOXGeomFeSolver::GetParallelEvaluationCount(), parallelBefore);
    MOXKPLOutput::ResetStream();
    MOXGeomFeSolver::SetThreadCount(1);
}
