/*
 * Checks a four-node element with energy k/2·|d|², where d = P0 - P1 + P2 - P3 is twice the gap
 * between the midpoints of the two diagonals. It vanishes for parallelograms. The gradient is k·d
 * on nodes 0 and 2 and -k·d on nodes 1 and 3, and the Hessian depends on k alone, so the tests use
 * exact or near-exact comparisons.
 */
#include "MOXGeomFeDiagonalDistance.h"
#include "ElementDerivativeCheck.h"
#include "MOXGeomFeNode.h"
#include "QualityElementFixtures.h"

#include <gtest/gtest.h>

namespace {

struct Quadrangle {
    // Declared ahead of element, which is built from the addresses of these nodes and must not
    // outlive or lose them.
    std::vector<MOXGeomFeNode> nodes;
    MOXGeomFeDiagonalDistance element;

    explicit Quadrangle(const std::vector<double>& xyz)
        : nodes(NodesAt(xyz)), element(&nodes[0], &nodes[1], &nodes[2], &nodes[3]) {}
};

} // namespace

TEST(MOXGeomFeDiagonalDistance, EnergyAndGradient) {
    struct Case {
        const char* name;
        std::vector<double> xyz;
        double k, energy;
        double gradient[12];
    };
    // Lifting P2 by 1 gives d = (0, 0, 1), so k = 1 yields 0.5 and z entries of alternating sign.
    // The kite has d = (1, 0, 0), so k = 2 yields energy 1 and x entries of ±2. A negative
    // stiffness is used as it is and gives a negative energy, rather than switching the term off.
    const Case cases[] = {
        {"parallelogram", {0, 0, 0, 2, 0, 0, 3, 1, 0, 1, 1, 0}, 1.0, 0.0, {0}},
        {"lifted corner",
         {0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0},
         1.0,
         0.5,
         {0, 0, 1, 0, 0, -1, 0, 0, 1, 0, 0, -1}},
        {"lifted corner, k = 0", {0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0}, 0.0, 0.0, {0}},
        {"lifted corner, k = -2",
         {0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0},
         -2.0,
         -1.0,
         {0, 0, -2, 0, 0, 2, 0, 0, -2, 0, 0, 2}},
        {"kite",
         {0, 0, 0, 1, -1, 0, 3, 0, 0, 1, 1, 0},
         2.0,
         1.0 * 2.0 * 0.5 * 1.0,
         {2, 0, 0, -2, 0, 0, 2, 0, 0, -2, 0, 0}},
    };
    for (const Case& test : cases) {
        Quadrangle quad(test.xyz);
        quad.element.SetStiffness(test.k);
        double energy = -1.0, gradient[12];
        quad.element.Evaluate(&energy, gradient, nullptr);
        EXPECT_DOUBLE_EQ(energy, test.energy) << test.name;
        for (int i = 0; i < 12; ++i)
            EXPECT_DOUBLE_EQ(gradient[i], test.gradient[i]) << test.name << " entry " << i;
    }
}

TEST(MOXGeomFeDiagonalDistance, ConstantHessian) {
    Quadrangle flat({0, 0, 0, 2, 0, 0, 3, 1, 0, 1, 1, 0});
    Quadrangle skew(PerturbedPolygon(4, 7));
    std::vector<double> h1(144, -1.0), h2(144, -1.0);
    flat.element.SetStiffness(2.5);
    skew.element.SetStiffness(2.5);
    flat.element.Evaluate(nullptr, nullptr, h1.data());
    skew.element.Evaluate(nullptr, nullptr, h2.data());
    // Two unrelated shapes must give identical matrices, which shows that no coordinate enters the
    // Hessian.
    EXPECT_EQ(h1, h2);
    // Rows and columns run through x, y, z node by node. An entry is k for nodes of equal parity,
    // -k for nodes of different parity, and 0 when the components differ.
    EXPECT_EQ(h1[0 * 12 + 3], -2.5);
    EXPECT_EQ(h1[0 * 12 + 6], 2.5);
    EXPECT_EQ(h1[0 * 12 + 1], 0.0);
    EXPECT_EQ(h1[4 * 12 + 10], 2.5); // y of node 1 with y of node 3: same parity
    EXPECT_EQ(h1[4 * 12 + 7], -2.5); // y of node 1 with y of node 2
    EXPECT_EQ(h1[4 * 12 + 9], 0.0);  // y of node 1 with x of node 3

    // The buffer still holds the values for 2.5, so the zeros below must really be written.
    flat.element.SetStiffness(0.0);
    flat.element.Evaluate(nullptr, nullptr, h1.data());
    for (double h : h1)
        EXPECT_EQ(h, 0.0);
}

TEST(MOXGeomFeDiagonalDistance, MissingNodeGivesZeros) {
    std::vector<MOXGeomFeNode> nodes = NodesAt({0, 0, 0, 1, 0, 0, 1, 1, 1});
    MOXGeomFeDiagonalDistance element(&nodes[0], &nodes[1], &nodes[2], nullptr);
    double energy = -1.0;
    std::vector<double> gradient(12, -1.0), hessian(144, -1.0);
    element.Evaluate(&energy, gradient.data(), hessian.data());
    EXPECT_EQ(energy, 0.0);
    for (double g : gradient)
        EXPECT_EQ(g, 0.0);
    for (double h : hessian)
        EXPECT_EQ(h, 0.0);
    MOXGeomFeNode* out[4] = {nullptr, nullptr, nullptr, nullptr};
    element.GetNodes(out);
    EXPECT_EQ(out[0], nullptr);
    // A missing node empties the outputs and the node list here, but leaves the element valid.
    EXPECT_EQ(element.IsValid(), 1);
}

TEST(MOXGeomFeDiagonalDistance, DerivativesMatchFiniteDifferences) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        Quadrangle quad(PerturbedPolygon(4, seed));
        // The stiffness changes with the seed, from 1.5 to 12.5, so the comparison does not rest
        // on one value.
        quad.element.SetStiffness(0.5 + seed);
        MOXGeomFeNode* nodes[4] = {nullptr, nullptr, nullptr, nullptr};
        quad.element.GetNodes(nodes);
        EXPECT_EQ(nodes[3], &quad.nodes[3]);
        const DerivativeErrors errors = CompareDerivatives(quad.element, 1e-5);
        EXPECT_LT(errors.gradient, 1e-8) << "seed " << seed;
        EXPECT_LT(errors.hessian, 1e-8) << "seed " << seed;
        // Exact equality is possible because mirrored entries are the same ±k or 0, with no
        // rounding between them.
        EXPECT_EQ(errors.asymmetry, 0.0);
        const CheckCounts counts = RunElementChecks(quad.element, 1e-8, 1e-5);
        EXPECT_EQ(counts.gradient, 0) << counts.log;
        EXPECT_EQ(counts.hessian, 0) << counts.log;
    }
}
