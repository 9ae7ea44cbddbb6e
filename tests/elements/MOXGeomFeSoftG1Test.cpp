/*
 * Checks a one-node element that pulls a normal n towards a target t with energy k·|n - t|²,
 * gradient 2k(n - t) and Hessian 2k times the identity. The homotopy h blends an initial direction
 * into the final one as h·target + (1 - h)·initial and normalises the result, except at h = 1 or
 * when the blend vanishes. Directions not supplied are taken from the node, or are zero without
 * one.
 */
#include "MOXGeomFeSoftG1.h"
#include "ElementDerivativeCheck.h"
#include "MOXGeomFeNode.h"
#include "QualityElementFixtures.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// The -1 prefill reveals entries that Evaluate leaves unwritten.
struct Outputs {
    double energy = -1.0;
    double gradient[3] = {-1, -1, -1};
    double hessian[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
};

Outputs EvaluateAll(MOXGeomFeSoftG1& element) {
    Outputs out;
    element.Evaluate(&out.energy, out.gradient, out.hessian);
    return out;
}

} // namespace

TEST(MOXGeomFeSoftG1, AtTargetWithFullHomotopy) {
    MOXGeomFeNode normal;
    normal._Coord[2] = 1.0;
    const float target[3] = {0.f, 0.f, 1.f};
    MOXGeomFeSoftG1 element(&normal, target, nullptr);
    element.SetStiffness(1.0);
    const Outputs out = EvaluateAll(element);
    EXPECT_EQ(out.energy, 0.0);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(out.gradient[c], 0.0);
    // In a 3 by 3 matrix stored in a row, the indices divisible by 4 are the diagonal.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(out.hessian[i], i % 4 == 0 ? 2.0 : 0.0) << i;
}

TEST(MOXGeomFeSoftG1, DefaultStiffnessAndUnnormalisedTargetAtFullHomotopy) {
    MOXGeomFeNode normal;
    const float target[3] = {0.f, 0.f, 2.f};
    MOXGeomFeSoftG1 element(&normal, target, nullptr);
    EXPECT_EQ(element.GetStiffness(), 1e6);
    EXPECT_EQ(element.GetHomotopy(), 1.0);
    float t[3];
    element.GetCurrentTarget(t);
    EXPECT_EQ(t[2], 2.f); // h = 1: the target is used as given
    const Outputs out = EvaluateAll(element);
    // The node sits at the origin, so n - t = (0, 0, -2): the energy is 1e6 · 4 and the z gradient
    // is 2 · 1e6 · -2.
    EXPECT_DOUBLE_EQ(out.energy, 4e6);
    EXPECT_DOUBLE_EQ(out.gradient[2], -4e6);
    EXPECT_DOUBLE_EQ(out.hessian[0], 2e6);
    element.GetCurrentTarget(nullptr);
}

TEST(MOXGeomFeSoftG1, HalfHomotopyBlendsAndNormalises) {
    MOXGeomFeNode normal;
    const float target[3] = {1.f, 0.f, 0.f};
    const float initial[3] = {0.f, 1.f, 0.f};
    MOXGeomFeSoftG1 element(&normal, target, initial);
    // The blend is (0.5, 0.5, 0), which normalises to 1/√2 in x and y.
    element.SetHomotopy(0.5);
    float t[3];
    element.GetCurrentTarget(t);
    const double r = 1.0 / std::sqrt(2.0);
    EXPECT_FLOAT_EQ(t[0], static_cast<float>(r));
    EXPECT_FLOAT_EQ(t[1], static_cast<float>(r));
    EXPECT_EQ(t[2], 0.f);
    normal._Coord[0] = r;
    normal._Coord[1] = r;
    // The tight bound needs a target held in double precision: rounding it to float would shift it
    // by about 1e-8, and the default stiffness of 1e6 would turn that into roughly 3e-10.
    EXPECT_NEAR(EvaluateAll(element).energy, 0.0, 1e-18);
}

TEST(MOXGeomFeSoftG1, VanishingBlendIsUsedUnnormalised) {
    MOXGeomFeNode normal;
    normal._Coord[0] = 0.3;
    normal._Coord[1] = -0.4;
    const float target[3] = {1.f, 0.f, 0.f};
    const float initial[3] = {-1.f, 0.f, 0.f};
    MOXGeomFeSoftG1 element(&normal, target, initial);
    element.SetStiffness(2.0);
    element.SetHomotopy(0.5);
    // The opposite directions cancel to a zero target, so the energy is 2 · (0.09 + 0.16) = 0.5,
    // with no division by the zero length.
    EXPECT_DOUBLE_EQ(EvaluateAll(element).energy, 2.0 * 0.25);
}

TEST(MOXGeomFeSoftG1, MissingDirectionsComeFromTheNodeOrZero) {
    MOXGeomFeNode normal;
    normal._Coord[0] = 0.6;
    normal._Coord[1] = 0.8;
    // The node's coordinates are set first, so they can stand in for both missing directions and
    // the element starts at rest.
    MOXGeomFeSoftG1 fromNode(&normal, nullptr, nullptr);
    float t[3];
    fromNode.GetCurrentTarget(t);
    EXPECT_FLOAT_EQ(t[0], 0.6f);
    EXPECT_FLOAT_EQ(t[1], 0.8f);
    EXPECT_EQ(EvaluateAll(fromNode).energy, 0.0);

    MOXGeomFeSoftG1 empty(nullptr, nullptr, nullptr);
    empty.GetCurrentTarget(t);
    for (float v : t)
        EXPECT_EQ(v, 0.f);
    MOXGeomFeNode* nodes[1] = {nullptr};
    empty.GetNodes(nodes);
    EXPECT_EQ(nodes[0], nullptr);
    // Without a node the outputs are still written, as zeros.
    const Outputs out = EvaluateAll(empty);
    EXPECT_EQ(out.energy, 0.0);
    for (double v : out.gradient)
        EXPECT_EQ(v, 0.0);
    for (double v : out.hessian)
        EXPECT_EQ(v, 0.0);
}

TEST(MOXGeomFeSoftG1, DerivativesMatchFiniteDifferences) {
    // Neither direction has unit length, so the full homotopy, which keeps the target as given,
    // differs from a normalised blend.
    const float target[3] = {0.2f, -0.7f, 0.5f};
    const float initial[3] = {0.9f, 0.1f, -0.3f};
    // Both ends of the range and two blends in between, which covers the normalised and the
    // unnormalised target.
    const double homotopies[] = {1.0, 0.0, 0.3, 0.75};
    for (unsigned seed = 1; seed <= 6; ++seed) {
        for (double h : homotopies) {
            std::vector<MOXGeomFeNode> normal = NodesAt(PerturbedPolygon(1, seed));
            MOXGeomFeSoftG1 element(&normal[0], target, initial);
            element.SetStiffness(3.0);
            element.SetHomotopy(h);
            const DerivativeErrors errors = CompareDerivatives(element, 1e-5);
            EXPECT_LT(errors.gradient, 1e-8) << "h = " << h;
            EXPECT_LT(errors.hessian, 1e-8) << "h = " << h;
            const CheckCounts counts = RunElementChecks(element, 1e-8, 1e-5);
            EXPECT_EQ(counts.gradient, 0) << counts.log;
            EXPECT_EQ(counts.hessian, 0) << counts.log;
        }
    }
}
