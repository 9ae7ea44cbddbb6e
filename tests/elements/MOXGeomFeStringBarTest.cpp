/*
 * Checks an element that acts as a spring of zero rest length between two nodes, with energy k/2
 * times the squared distance and a Hessian that does not depend on position. Bar builds the nodes
 * and the element over them. The tests compare Evaluate with worked values, with finite
 * differences, and with zeros when an end is missing.
 */
#include "MOXGeomFeStringBar.h"
#include "ElementDerivativeCheck.h"
#include "MOXGeomFeNode.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Bar {
    MOXGeomFeNode a, b;
    MOXGeomFeStringBar bar{&a, &b};
    Bar(double ax, double ay, double az, double bx, double by, double bz, double k) {
        a._Coord[0] = ax, a._Coord[1] = ay, a._Coord[2] = az;
        b._Coord[0] = bx, b._Coord[1] = by, b._Coord[2] = bz;
        bar.SetStiffness(k);
    }
};

std::vector<double> BlockHessian(double k) {
    std::vector<double> h(36, 0.0);
    // Each axis couples with itself alone: for c = 1, entries 7 and 28 get k, and entries 10 and
    // 25 get -k.
    for (int c = 0; c < 3; ++c) {
        h[c * 6 + c] = h[(3 + c) * 6 + 3 + c] = k;
        h[c * 6 + 3 + c] = h[(3 + c) * 6 + c] = -k;
    }
    return h;
}

} // namespace

TEST(MOXGeomFeStringBar, EnergyGradientAndHessian) {
    struct Case {
        double ax, ay, az, bx, by, bz, k, energy;
        std::vector<double> gradient;
    };
    // In the first case distance 5 and k = 2 give 2/2 · 25 = 25, and the gradient at a is k·(a -
    // b) = (-6, -8, 0).
    const std::vector<Case> cases = {
        {0, 0, 0, 3, 4, 0, 2.0, 25.0, {-6, -8, 0, 6, 8, 0}},
        {1, 1, 1, 1, 1, 1, 1.0, 0.0, {0, 0, 0, 0, 0, 0}},    // coincident ends
        {0, 0, 0, 1, 0, 0, -3.0, -1.5, {3, 0, 0, -3, 0, 0}}, // negative stiffness
    };
    for (const Case& test : cases) {
        Bar fixture(test.ax, test.ay, test.az, test.bx, test.by, test.bz, test.k);
        double energy = -1.0;
        std::vector<double> g(6, -1.0), h(36, -1.0);
        fixture.bar.Evaluate(&energy, g.data(), h.data());
        EXPECT_DOUBLE_EQ(energy, test.energy);
        for (int i = 0; i < 6; ++i)
            EXPECT_DOUBLE_EQ(g[static_cast<size_t>(i)], test.gradient[static_cast<size_t>(i)]);
        EXPECT_EQ(h, BlockHessian(test.k));
    }
}

TEST(MOXGeomFeStringBar, DerivativesMatchFiniteDifferences) {
    Bar fixture(0.3, -0.2, 0.9, 1.1, 0.4, 0.5, 1.7);
    const DerivativeErrors errors = CompareDerivatives(fixture.bar, 1e-5);
    EXPECT_LT(errors.gradient, 1e-8);
    EXPECT_LT(errors.hessian, 1e-8);
}

TEST(MOXGeomFeStringBar, MissingNodeGivesZeros) {
    MOXGeomFeNode a;
    a._Coord[0] = 5.0;
    MOXGeomFeStringBar bar(&a, nullptr);
    double energy = -1.0;
    std::vector<double> g(6, -1.0), h(36, -1.0);
    bar.Evaluate(&energy, g.data(), h.data());
    EXPECT_EQ(energy, 0.0);
    EXPECT_EQ(g, std::vector<double>(6, 0.0));
    EXPECT_EQ(h, std::vector<double>(36, 0.0));
    MOXGeomFeNode* nodes[2] = {nullptr, nullptr};
    bar.GetNodes(nodes);
    // The end that is present is withheld too, so a caller gets both nodes or none.
    EXPECT_EQ(nodes[0], nullptr);
    bar.GetNodes(nullptr); // writes nothing, does not fail
}
