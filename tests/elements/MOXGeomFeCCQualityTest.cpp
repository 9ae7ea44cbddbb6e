/*
 * Checks a four-node element whose energy sums squared cosines, one for each corner angle and one
 * for the angle between the diagonals, so right angles cost nothing. The tests compare energies
 * and gradients with hand-worked shapes, and derivatives with finite differences. A fixture owns
 * the nodes the element points to, so a test can move a node between evaluations. Zero-length
 * edges or diagonals make Evaluate print messages, drop terms and mark the element invalid; the
 * mark persists, and later evaluations silently give zeros.
 */
#include "MOXGeomFeCCQuality.h"
#include "ElementDerivativeCheck.h"
#include "MOXGeomFeNode.h"
#include "QualityElementFixtures.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// This text differs from the derivative message by the space before the exclamation mark. Neither
// string contains the other, so the two can be counted separately in one captured output.
const char* const kEnergyMessage = " error : divide by zero !";
const char* const kDerivativeMessage = " error : divide by zero!";

const std::vector<double> kParallelogram = {0, 0, 0, 2, 0, 0, 3, 1, 0, 1, 1, 0};

// Four corner nodes and a CC quality element over them.
struct Quadrangle {
    // Must be declared before element, because members are initialised in declaration order and
    // element is built from the addresses of these nodes. Resizing the vector or copying the
    // fixture would leave element pointing at the wrong nodes.
    std::vector<MOXGeomFeNode> nodes;
    MOXGeomFeCCQuality element;

    explicit Quadrangle(const std::vector<double>& xyz)
        : nodes(NodesAt(xyz)), element(&nodes[0], &nodes[1], &nodes[2], &nodes[3]) {}
};

// Four nodes with three coordinates give 12 gradient entries and a 12 by 12 Hessian. The -1
// prefill makes an entry that Evaluate fails to write show up in the zero checks.
struct Outputs {
    double energy = -1.0;
    std::vector<double> gradient = std::vector<double>(12, -1.0);
    std::vector<double> hessian = std::vector<double>(144, -1.0);
};

Outputs EvaluateAll(MOXGeomFeElem& element) {
    Outputs out;
    element.Evaluate(&out.energy, out.gradient.data(), out.hessian.data());
    return out;
}

bool AllZero(const std::vector<double>& values) {
    for (double v : values) {
        if (v != 0.0)
            return false;
    }
    return true;
}

void ExpectZeros(const Outputs& out) {
    EXPECT_EQ(out.energy, 0.0);
    EXPECT_TRUE(AllZero(out.gradient));
    EXPECT_TRUE(AllZero(out.hessian));
}

} // namespace

TEST(MOXGeomFeCCQuality, EnergiesOfReferenceShapes) {
    struct Case {
        const char* name;
        std::vector<double> xyz;
        double k1, k2, energy;
    };
    // A term is the stiffness times (a·b)² / (|a|²|b|²). In the parallelogram the edges (2, 0) and
    // (1, 1) give 4 / (4·2) = 0.5 at each of four corners, hence 2.0, and the diagonals (3, 1) and
    // (-1, 1) give 4 / (10·2) = 0.2. In the rectangle only the diagonals (2, 1) and (-2, 1) count:
    // 9 / 25 = 0.36. The last case is the parallelogram times 10 plus 5, since the ratio ignores
    // scale and position.
    const Case cases[] = {
        {"unit square", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, 1.0, 1.0, 0.0},
        {"rectangle", {0, 0, 0, 2, 0, 0, 2, 1, 0, 0, 1, 0}, 1.0, 1.0, 0.36},
        {"parallelogram", kParallelogram, 1.0, 1.0, 2.2},
        {"parallelogram, corners only", kParallelogram, 1.0, 0.0, 2.0},
        {"parallelogram, diagonals only", kParallelogram, 0.0, 3.0, 0.6},
        {"scaled and moved parallelogram",
         {5, 5, 5, 25, 5, 5, 35, 15, 5, 15, 15, 5},
         1.0,
         1.0,
         2.2},
    };
    for (const Case& test : cases) {
        Quadrangle quad(test.xyz);
        quad.element.SetOrthogonalCornerStiffness(test.k1);
        quad.element.SetOrthogonalDiagonalStiffness(test.k2);
        const Outputs out = EvaluateAll(quad.element);
        EXPECT_NEAR(out.energy, test.energy, 1e-12) << test.name;
        EXPECT_EQ(quad.element.IsValid(), 1) << test.name;
    }
}

TEST(MOXGeomFeCCQuality, SquareHasZeroGradient) {
    Quadrangle quad({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    const Outputs out = EvaluateAll(quad.element);
    for (double g : out.gradient)
        EXPECT_NEAR(g, 0.0, 1e-15);
}

TEST(MOXGeomFeCCQuality, ParallelogramGradient) {
    Quadrangle quad(kParallelogram);
    const Outputs out = EvaluateAll(quad.element);
    // The entries of one coordinate add up to zero over the four nodes, because moving the whole
    // shape does not change the energy: in x, -1.08 - 0.6 + 1.08 + 0.6 = 0.
    const double expected[12] = {-1.08, 0.24, 0, -0.6, 2.4, 0, 1.08, -0.24, 0, 0.6, -2.4, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(out.gradient[i], expected[i], 1e-12) << i;
}

TEST(MOXGeomFeCCQuality, NonPositiveStiffnessesGiveZerosSilently) {
    Quadrangle quad({0, 0, 0, 0, 0, 0, 3, 1, 0, 1, 1, 0}); // degenerate, yet never looked at
    // Zero and a negative value are both tried: either one switches its term off before the
    // lengths are tested, so the merged corner causes no message and the element stays valid.
    quad.element.SetOrthogonalCornerStiffness(0.0);
    quad.element.SetOrthogonalDiagonalStiffness(-2.0);
    CapturedOutput output;
    const Outputs out = EvaluateAll(quad.element);
    ExpectZeros(out);
    EXPECT_EQ(output.Text(), "");
    EXPECT_EQ(quad.element.IsValid(), 1);
}

TEST(MOXGeomFeCCQuality, MergedCornerDropsItsTermsAndStaysInvalid) {
    Quadrangle quad({0, 0, 0, 0, 0, 0, 3, 1, 0, 1, 1, 0}); // P1 = P0
    Outputs out;
    {
        // The inner block ends this capture before the second one below begins, so the final
        // empty-text check covers the second evaluation alone.
        CapturedOutput output;
        out = EvaluateAll(quad.element);
        // Corners 0 and 1 share the zero edge P1 − P0: two messages per output.
        EXPECT_EQ(output.Count(kEnergyMessage), 2);
        // The gradient and the Hessian each report both corners, which makes four.
        EXPECT_EQ(output.Count(kDerivativeMessage), 4);
    }
    EXPECT_EQ(quad.element.IsValid(), 0);
    // Corners 2 and 3 and the diagonals still count: E2 = (3, 1), E3 = (−2, 0), E0 = (−1, −1),
    // D0 = (3, 1), D1 = (1, 1).
    const double corner2 = 36.0 / (10.0 * 4.0);
    const double corner3 = 4.0 / (4.0 * 2.0);
    const double diagonals = 16.0 / (10.0 * 2.0);
    EXPECT_NEAR(out.energy, corner2 + corner3 + diagonals, 1e-12);
    EXPECT_FALSE(AllZero(out.gradient));
    EXPECT_FALSE(AllZero(out.hessian));

    quad.nodes[1]._Coord[0] = 2.0; // back to the parallelogram
    CapturedOutput output;
    // A valid element of this shape would give 2.2. The zeros show that the earlier failure is
    // remembered and that repairing the geometry does not lift it.
    const Outputs after = EvaluateAll(quad.element);
    ExpectZeros(after);
    EXPECT_EQ(output.Text(), "");
    EXPECT_EQ(quad.element.IsValid(), 0);
}

TEST(MOXGeomFeCCQuality, EachOutputHasItsOwnGuard) {
    // D0 = P2 − P0 has squared length 2e-14 and D1 = P3 − P1 squared length 2: the product is
    // below 1e-12 but not below 1e-24.
    Quadrangle quad({0, 0, 0, 1, 0, 0, 1e-7, 1e-7, 0, 0, 1, 0});
    quad.element.SetOrthogonalCornerStiffness(0.0);
    CapturedOutput output;
    const Outputs out = EvaluateAll(quad.element);
    EXPECT_EQ(output.Count(kEnergyMessage), 1);
    EXPECT_EQ(output.Count(kDerivativeMessage), 1);
    // The exact text also fixes the order: the energy guard reports before the derivative guard.
    EXPECT_EQ(output.Text(), std::string(kEnergyMessage) + "\n" + kDerivativeMessage + "\n");
    EXPECT_EQ(out.energy, 0.0);
    EXPECT_TRUE(AllZero(out.gradient));
    EXPECT_FALSE(AllZero(out.hessian)); // the Hessian keeps the diagonal term
    for (double h : out.hessian)
        EXPECT_TRUE(std::isfinite(h));
    EXPECT_EQ(quad.element.IsValid(), 0);
}

TEST(MOXGeomFeCCQuality, EnergyOnlyEvaluationGuardsToo) {
    Quadrangle quad({0, 0, 0, 0, 0, 0, 3, 1, 0, 1, 1, 0});
    CapturedOutput output;
    double energy = -1.0;
    // Null pointers skip the derivatives along with their messages, yet the energy guard alone is
    // enough to invalidate the element.
    quad.element.Evaluate(&energy, nullptr, nullptr);
    EXPECT_EQ(output.Count(kEnergyMessage), 2);
    EXPECT_EQ(output.Count(kDerivativeMessage), 0);
    EXPECT_EQ(quad.element.IsValid(), 0);
}

TEST(MOXGeomFeCCQuality, MissingNodeMakesAnInvalidEmptyElement) {
    MOXGeomFeNode a, b, c;
    MOXGeomFeCCQuality element(&a, &b, nullptr, &c);
    EXPECT_EQ(element.IsValid(), 0);
    MOXGeomFeNode* nodes[4] = {nullptr, nullptr, nullptr, nullptr};
    // Three nodes were supplied, but one missing node is enough for none of them to be listed.
    element.GetNodes(nodes);
    for (MOXGeomFeNode* node : nodes)
        EXPECT_EQ(node, nullptr);
    CapturedOutput output;
    const Outputs out = EvaluateAll(element);
    ExpectZeros(out);
    EXPECT_EQ(output.Text(), "");
}

TEST(MOXGeomFeCCQuality, NodesInConstructorOrder) {
    Quadrangle quad(kParallelogram);
    MOXGeomFeNode* nodes[4] = {nullptr, nullptr, nullptr, nullptr};
    quad.element.GetNodes(nodes);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(nodes[k], &quad.nodes[k]);
    quad.element.GetNodes(nullptr);
    EXPECT_EQ(quad.element.GetNbNodes(), 4);
    EXPECT_EQ(quad.element.GetState(), 1);
}

TEST(MOXGeomFeCCQuality, HessianIndex) {
    struct Case {
        int a, b, c, d, index;
        const char* message;
    };
    // The index is (3a + c)·12 + 3b + d, with a and b as nodes and c and d as components: 1, 2, 0,
    // 1 gives 3·12 + 7 = 43. Node numbers outside 0 to 3 are wrapped with a warning, so 5 and -1
    // become 1 and 3 and give 4·12 + 11 = 59. A component out of range gives -1, and the node
    // warning is printed first.
    const Case cases[] = {
        {0, 0, 0, 0, 0, ""},
        {1, 2, 0, 1, 43, ""},
        {3, 3, 2, 2, 143, ""},
        {5, -1, 1, 2, 59, "warning : (5, -1 ) is not mod(4)\n"},
        {-4, 4, 0, 0, 0, "warning : (-4, 4 ) is not mod(4)\n"},
        {0, 0, 3, 0, -1, "component must be between 0 and 2\n"},
        {0, 0, 0, -1, -1, "component must be between 0 and 2\n"},
        {4, 0, 0, 3, -1, "warning : (4, 0 ) is not mod(4)\ncomponent must be between 0 and 2\n"},
    };
    for (const Case& test : cases) {
        CapturedOutput output;
        EXPECT_EQ(MOXGeomFeCCQuality::HessianIndex(test.a, test.b, test.c, test.d), test.index);
        EXPECT_EQ(output.Text(), test.message);
    }
}

TEST(MOXGeomFeCCQuality, DerivativesMatchFiniteDifferences) {
    // Both terms together, then the corners alone, then the diagonals alone, so an error in one
    // term cannot hide behind the other.
    const double stiffnesses[][2] = {{1.0, 1.0}, {2.5, 0.0}, {0.0, 0.7}};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        for (const auto& k : stiffnesses) {
            Quadrangle quad(PerturbedPolygon(4, seed));
            quad.element.SetOrthogonalCornerStiffness(k[0]);
            quad.element.SetOrthogonalDiagonalStiffness(k[1]);
            const DerivativeErrors errors = CompareDerivatives(quad.element, 1e-5);
            EXPECT_LT(errors.gradient, 1e-7) << "seed " << seed;
            EXPECT_LT(errors.hessian, 1e-6) << "seed " << seed;
            EXPECT_LT(errors.asymmetry, 1e-12) << "seed " << seed;
            const CheckCounts counts = RunElementChecks(quad.element, 1e-8, 1e-5);
            EXPECT_EQ(counts.gradient, 0) << counts.log;
            EXPECT_EQ(counts.hessian, 0) << counts.log;
            EXPECT_EQ(quad.element.IsValid(), 1);
        }
    }
}
