/*
 * Checks an element that has no energy of its own and contributes only a 3 by 3 damping block for
 * one position node. Evaluate writes zeros, while AddHessianTerm adds the block on top of what the
 * caller's matrix already holds. The block is built from the coordinates of a second node, read at
 * the time of the call, and the mode selects damping across or along that direction.
 */
#include "MOXGeomFeDirectionalViscosity.h"
#include "MOXGeomFeNode.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

struct ViscosityCase {
    int mode;
    double direction[3];
    double expected[9];
};

// Damping block added to a zero block by a viscosity of coefficient 2.
std::vector<double> BlockOf(int mode, const double direction[3]) {
    // BlocksPerMode leaves the position at its defaults, because the block depends on the
    // direction node alone.
    MOXGeomFeNode position, normal;
    for (int c = 0; c < 3; ++c)
        normal._Coord[c] = direction[c];
    MOXGeomFeDirectionalViscosity viscosity(&position, &normal);
    viscosity.SetViscosity(2.0);
    viscosity.SetMode(mode);
    std::vector<double> block(9, 0.0);
    viscosity.AddHessianTerm(block.data());
    return block;
}

} // namespace

TEST(MOXGeomFeDirectionalViscosity, BlocksPerMode) {
    // With n = (1, 2, 3), |n|² = 14 and coefficient c = 2, mode 0 gives c(|n|²I - n nᵀ), whose
    // first entry is 2·(14 - 1) = 26. Mode 1 gives c·n nᵀ, whose last entry is 2·9 = 18. The
    // direction is not normalised, other modes add nothing, and a zero direction gives a zero
    // block.
    const ViscosityCase cases[] = {
        {0, {1, 2, 3}, {26, -4, -6, -4, 20, -12, -6, -12, 10}},
        {1, {1, 2, 3}, {2, 4, 6, 4, 8, 12, 6, 12, 18}},
        {2, {1, 2, 3}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {-1, {1, 2, 3}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0, {0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {1, {0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const ViscosityCase& test : cases) {
        const std::vector<double> block = BlockOf(test.mode, test.direction);
        for (int i = 0; i < 9; ++i)
            EXPECT_DOUBLE_EQ(block[i], test.expected[i]) << "mode " << test.mode << " entry " << i;
    }
}

TEST(MOXGeomFeDirectionalViscosity, AccumulatesAndFollowsTheDirectionNode) {
    MOXGeomFeNode position, normal;
    normal._Coord[2] = 1.0;
    MOXGeomFeDirectionalViscosity viscosity(&position, &normal); // c = 1, mode 1
    // Starting from the identity separates adding from overwriting: block[8] becomes 1 + 1 = 2.
    // After the direction turns to (3, 0, 0), block[0] becomes 1 + 9 = 10 and block[8] keeps its
    // 2.
    double block[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    viscosity.AddHessianTerm(block);
    EXPECT_DOUBLE_EQ(block[8], 2.0);
    normal._Coord[2] = 0.0;
    normal._Coord[0] = 3.0;
    viscosity.AddHessianTerm(block);
    EXPECT_DOUBLE_EQ(block[0], 10.0);
    EXPECT_DOUBLE_EQ(block[8], 2.0);
    EXPECT_DOUBLE_EQ(block[4], 1.0);
}

TEST(MOXGeomFeDirectionalViscosity, EvaluateWritesZerosOnly) {
    MOXGeomFeNode position, normal;
    position._Coord[0] = 5.0;
    normal._Coord[0] = 1.0;
    MOXGeomFeDirectionalViscosity viscosity(&position, &normal);
    // Non-zero starting values prove that the zeros are written and not merely left in place.
    double e = 7.0, g[3] = {1, 1, 1}, h[9];
    for (double& v : h)
        v = 1.0;
    viscosity.Evaluate(&e, g, h);
    EXPECT_EQ(e, 0.0);
    for (double v : g)
        EXPECT_EQ(v, 0.0);
    for (double v : h)
        EXPECT_EQ(v, 0.0);
    viscosity.Evaluate(nullptr, nullptr, nullptr);
    EXPECT_EQ(viscosity.GetNbNodes(), 1);
    EXPECT_EQ(viscosity.IsValid(), 1);
    EXPECT_EQ(viscosity.GetState(), 1);
    MOXGeomFeNode* nodes[1] = {nullptr};
    viscosity.GetNodes(nodes);
    // The direction node is not listed, so the element counts one node although it reads two.
    EXPECT_EQ(nodes[0], &position);
    viscosity.GetNodes(nullptr);
}

TEST(MOXGeomFeDirectionalViscosity, MissingNodeExposesNothingAndAddsNothing) {
    MOXGeomFeNode position, normal;
    normal._Coord[0] = 1.0;
    MOXGeomFeDirectionalViscosity withoutDirection(&position, nullptr);
    MOXGeomFeDirectionalViscosity withoutPosition(nullptr, &normal);
    for (MOXGeomFeDirectionalViscosity* viscosity : {&withoutDirection, &withoutPosition}) {
        MOXGeomFeNode* nodes[1] = {nullptr};
        viscosity->GetNodes(nodes);
        EXPECT_EQ(nodes[0], nullptr);
        double block[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        viscosity->AddHessianTerm(block);
        for (double v : block)
            EXPECT_EQ(v, 0.0);
        viscosity->AddHessianTerm(nullptr);
    }
}
