/*
 * Checks a face element with four corner positions and four corner normals, 24 unknowns in all.
 * Its energy is integrated over the bilinear patch and weighted by the signed area R, the normal
 * dotted with the cross product of the patch tangents. Evaluate also has side effects: it sets the
 * element's state, writes marks into the _Status of the normal nodes and updates the chordal
 * error, so tests evaluate before they read these. The tests isolate single terms, compare tilted
 * or curved normals with closed forms, and check folded and degenerate faces.
 */
#include "MOXGeomFeQuad.h"
#include "ElementDerivativeCheck.h"
#include "MOXGeomFeNode.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Gives tests the stored coefficients directly, the two without setter included.
struct TestQuad : MOXGeomFeQuad {
    using MOXGeomFeQuad::MOXGeomFeQuad;
    // Zeroes the coefficients so that the helpers below can reopen one term and measure it alone.
    // _LambdaStiffness stays as it is; OnlyBending sets it together with its stiffness.
    void CloseAllTerms() {
        _Tension = _Pressure = _SquarredTension = _BendingStiffness = 0.0;
        _K_NormalizedNormal = _K_NormalizedShear = _K_ConvexNormalizedNormal = 0.0;
        _K_NormalBarrier = _K_NormalTilt = 0.0;
    }
    void OnlyTension(double stored) {
        CloseAllTerms();
        _Tension = stored;
    }
    void OnlySquaredTension(double stored) {
        CloseAllTerms();
        _SquarredTension = stored;
    }
    void OnlyUnitLength(double stored) {
        CloseAllTerms();
        _K_NormalizedNormal = stored;
    }
    void OnlyBending(double stored, double lambda) {
        CloseAllTerms();
        _BendingStiffness = stored;
        _LambdaStiffness = lambda;
    }
};

void SetCoord(MOXGeomFeNode& node, double x, double y, double z) {
    node._Coord[0] = x;
    node._Coord[1] = y;
    node._Coord[2] = z;
}

// The square P0 = (0,0,0), P1 = (0,1,0), P2 = (1,0,0), P3 = (1,1,0) (scaled by width and
// height along x and y), normals (0,0,1).
struct Patch {
    // Declared before element, whose initialiser takes the addresses of these nodes. Copying a
    // Patch would leave the copy's element tied to the nodes of the original.
    MOXGeomFeNode p[4], n[4];
    TestQuad element{&p[0], &n[0], &p[1], &n[1], &p[2], &n[2], &p[3], &n[3]};

    // The element already exists when this body runs, which works because coordinates are read at
    // evaluation. P0 keeps the node's default position at the origin. P1 lies along y and P2 along
    // x, so (P2 - P0) × (P1 - P0) points to +z and R is positive for the normals set here.
    explicit Patch(double width = 1.0, double height = 1.0) {
        SetCoord(p[1], 0.0, height, 0.0);
        SetCoord(p[2], width, 0.0, 0.0);
        SetCoord(p[3], width, height, 0.0);
        SetNormals(0.0, 0.0, 1.0);
    }
    void SetNormals(double x, double y, double z) {
        for (MOXGeomFeNode& normal : n)
            SetCoord(normal, x, y, z);
    }
    double Energy() {
        double e = -1.0;
        element.Evaluate(&e, nullptr, nullptr);
        return e;
    }
};

} // namespace

TEST(MOXGeomFeQuad, UnitSquareWithDefaults) {
    Patch square;
    EXPECT_EQ(square.element.GetNbNodes(), 8);
    EXPECT_NEAR(square.Energy(), 2.0, 1e-15);
    EXPECT_EQ(square.element.GetState(), 1);
    for (const MOXGeomFeNode& normal : square.n)
        EXPECT_EQ(normal._Status, 1);
}

TEST(MOXGeomFeQuad, SingleTermsOnSquareAndRectangle) {
    struct Case {
        const char* name;
        double width;
        void (TestQuad::*only)(double);
        double normalZ, energy;
    };
    // Tension integrates R and squared tension integrates R², so the 1 x 2 face gives 2 and 4. The
    // unit length term is (|n|² - 1)² weighted by R: for (0, 0, 2) that is 9 · 2 = 18, since R
    // also grows with the length of the normal.
    const Case cases[] = {
        {"tension, square", 1.0, &TestQuad::OnlyTension, 1.0, 1.0},
        {"tension, 1 x 2", 2.0, &TestQuad::OnlyTension, 1.0, 2.0},
        {"squared tension, square", 1.0, &TestQuad::OnlySquaredTension, 1.0, 1.0},
        {"squared tension, 1 x 2", 2.0, &TestQuad::OnlySquaredTension, 1.0, 4.0},
        {"unit length, normals (0,0,2)", 1.0, &TestQuad::OnlyUnitLength, 2.0, 18.0},
    };
    for (const Case& c : cases) {
        Patch patch(c.width);
        patch.SetNormals(0.0, 0.0, c.normalZ);
        (patch.element.*c.only)(1.0);
        EXPECT_NEAR(patch.Energy(), c.energy, 1e-14) << c.name;
    }
}

TEST(MOXGeomFeQuad, TiltedNormalsFollowTheClosedForm) {
    struct Case {
        double theta;
        int state;
    };
    // The squared cosines are about 0.77, 0.39 and 0.13. The extra barrier term starts below 9/16,
    // so it acts for 0.9 and 1.2, while state -2 appears only for 1.2: the barrier can be active
    // without a warning.
    for (const Case& c : {Case{0.5, 1}, Case{0.9, 1}, Case{1.2, -2}}) {
        Patch square;
        square.SetNormals(std::sin(c.theta), 0.0, std::cos(c.theta));
        const double s2 = std::pow(std::sin(c.theta), 2), co = std::cos(c.theta);
        // The factor co is R for a unit normal tilted by theta on the unit square. At theta = 0.5,
        // s2 is about 0.230 and the terms are about 1.76 + 20.17 + 0.24 + 18.55 = 40.7, the figure
        // checked at the end of the loop.
        double expected =
            2.0 * co + 100.0 * s2 * co + 100.0 * std::pow(s2, 4) * co + 400.0 * s2 * s2 * co;
        if (co * co < 9.0 / 16.0)
            expected += 4e7 * std::pow(9.0 / 16.0 - co * co, 4);
        const double energy = square.Energy();
        EXPECT_NEAR(energy, expected, 1e-9 * expected) << c.theta;
        EXPECT_EQ(square.element.GetState(), c.state) << c.theta;
        EXPECT_EQ(square.element.IsValid(), 1) << c.theta;
        for (const MOXGeomFeNode& normal : square.n)
            EXPECT_EQ(normal._Status, 1) << c.theta;
        if (c.theta == 0.5) {
            EXPECT_NEAR(energy, 40.7, 0.05);
        }
    }
}

TEST(MOXGeomFeQuad, BendingOfACurvedNormalField) {
    const double kappa = 0.4;
    for (double lambda : {0.0, 1.0}) {
        Patch square;
        // With P0's normal at (0, 0, 1), the field is (κx, κy, 1), which bends equally in both
        // directions, and R stays 1. The sum of the squared curvatures is 2κ² = 0.32, expected for
        // lambda 0, and the square of their sum is 4κ² = 0.64, expected for lambda 1. The chordal
        // error does not depend on lambda: κ/4 = 0.1, equal to κL²/8 for the diagonal with L² = 2.
        SetCoord(square.n[1], 0.0, kappa, 1.0);
        SetCoord(square.n[2], kappa, 0.0, 1.0);
        SetCoord(square.n[3], kappa, kappa, 1.0);
        square.element.OnlyBending(1.0, lambda);
        EXPECT_NEAR(square.Energy(), (lambda == 0.0 ? 2.0 : 4.0) * kappa * kappa, 1e-14);
        EXPECT_NEAR(square.element.GetChordalError(), kappa / 4.0, 1e-15);
    }
}

TEST(MOXGeomFeQuad, ZeroBendingStiffnessLeavesTheChordalErrorAlone) {
    Patch square;
    SetCoord(square.n[3], 0.3, 0.3, 1.0);
    square.element.OnlyBending(0.0, 0.0);
    EXPECT_EQ(square.Energy(), 0.0);
    // The normals do vary here, so a bending evaluation would have produced a non-zero value.
    EXPECT_EQ(square.element.GetChordalError(), 0.0);
}

TEST(MOXGeomFeQuad, ExchangedCornersFailEveryCornerTest) {
    Patch folded;
    // Exchanging P1 and P2 reverses the cross product of the tangents, so R = -1 everywhere and
    // tension gives a negative energy.
    SetCoord(folded.p[1], 1.0, 0.0, 0.0);
    SetCoord(folded.p[2], 0.0, 1.0, 0.0);
    folded.element.OnlyTension(1.0);
    EXPECT_NEAR(folded.Energy(), -1.0, 1e-15);
    EXPECT_EQ(folded.element.GetState(), 0);
    EXPECT_EQ(folded.element.IsValid(), 0);
    // A failing corner k sets its own mark to 0 and that of the opposite corner 3 - k to 2. Going
    // through the corners in order, 2 and 3 overwrite their own earlier 2 with 0 and set corners 1
    // and 0 to 2.
    const int marks[4] = {2, 2, 0, 0};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(folded.n[k]._Status, marks[k]) << k;
}

// The last assignment wins: a tilt warning after failed corner tests leaves the element valid,
// with the corner marks still on the nodes.
TEST(MOXGeomFeQuad, LaterTiltWarningReplacesAFailedCornerTest) {
    Patch folded;
    SetCoord(folded.p[1], 1.0, 0.0, 0.0);
    SetCoord(folded.p[2], 0.0, 1.0, 0.0);
    folded.SetNormals(std::sin(1.2), 0.0, std::cos(1.2));
    // Called for its effect on the state and the marks; the value itself is not needed.
    folded.Energy();
    EXPECT_EQ(folded.element.GetState(), -2);
    EXPECT_EQ(folded.element.IsValid(), 1);
    EXPECT_EQ(folded.n[0]._Status, 2);
    EXPECT_EQ(folded.n[3]._Status, 0);
}

TEST(MOXGeomFeQuad, SingleWrongCornerMarksItAndItsOpposite) {
    Patch square;
    SetCoord(square.n[1], 0.0, 0.0, -1.0);
    square.element.OnlyTension(1.0); // no tilt warning to replace the corner's state
    square.Energy();
    EXPECT_EQ(square.element.GetState(), 0);
    // Only corner 1 fails, so it gets 0, the opposite corner 2 gets 2, and the others keep 1.
    const int marks[4] = {1, 0, 2, 1};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(square.n[k]._Status, marks[k]) << k;
}

TEST(MOXGeomFeQuad, DegenerateFaceSkipsTheTermsThatDivideByTheArea) {
    Patch flat;
    for (int k = 0; k < 4; ++k)
        SetCoord(flat.p[k], k, 0.0, 0.0); // all four corners on one line
    double e = -1.0, g[24], h[576];
    // The arrays start uninitialised, so the finite checks also rely on Evaluate filling every
    // entry.
    flat.element.Evaluate(&e, g, h);
    EXPECT_EQ(e, 0.0);
    for (double v : g)
        EXPECT_TRUE(std::isfinite(v));
    for (double v : h)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(flat.element.GetState(), 0); // R = 0 at every point
}

TEST(MOXGeomFeQuad, TangentialDampingShapedByTheCornerNormals) {
    Patch square;
    SetCoord(square.n[1], 0.3, 0.1, 1.0);
    square.element.SetTangentialDamping(0.7);
    double e = 0.0, g[24], h[576], before[576], gBefore[24];
    square.element.Evaluate(&e, g, h);
    for (int i = 0; i < 576; ++i)
        before[i] = h[i];
    for (int i = 0; i < 24; ++i)
        gBefore[i] = g[i];
    // Adds 2·0.7·(|n|²I - n nᵀ) to the position block of each corner, using that corner's own
    // normal. The copies taken before the call make it possible to check the added part alone.
    square.element.AddHessianTerm(h);
    square.element.AddHessianTerm(nullptr);
    const double* n1 = square.n[1]._Coord;
    const double length2 = n1[0] * n1[0] + n1[1] * n1[1] + n1[2] * n1[2];
    for (int row = 0; row < 24; ++row) {
        for (int col = 0; col < 24; ++col) {
            double added = 0.0;
            const int k = row / 6;
            // A corner owns six consecutive rows, position first and normal second, so only
            // position against position of the same corner may change.
            if (row / 6 == col / 6 && row % 6 < 3 && col % 6 < 3) {
                const double* n = square.n[k]._Coord;
                const int i = row % 6, j = col % 6;
                const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
                added = 1.4 * ((i == j ? nn : 0.0) - n[i] * n[j]);
            }
            EXPECT_NEAR(h[row * 24 + col] - before[row * 24 + col], added, 1e-12)
                << row << " " << col;
        }
    }
    // The x entry of P1 worked out by hand: |n|² = 0.09 + 0.01 + 1 = 1.1, so 1.4 · (1.1 - 0.09) =
    // 1.414 is added.
    EXPECT_NEAR(h[6 * 24 + 6] - before[6 * 24 + 6], 1.4 * (length2 - 0.09), 1e-12);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(g[i], gBefore[i]);
}

// Derivatives stay exact when the evaluation flags the element: outputs are complete.
TEST(MOXGeomFeQuad, DerivativesOfAFlaggedFace) {
    Patch folded;
    SetCoord(folded.p[1], 1.1, 0.1, 0.2);
    SetCoord(folded.p[2], -0.1, 0.9, -0.1);
    SetCoord(folded.p[3], 1.2, 1.05, 0.3);
    SetCoord(folded.n[0], 0.2, 0.1, 0.9);
    SetCoord(folded.n[3], -0.3, 0.2, 1.2);
    folded.element.SetPressure(0.6);
    folded.element.SetSquarredTension(0.3);
    folded.element.SetK_NormalizedNormal(0.5);
    const DerivativeErrors errors = CompareDerivatives(folded.element, 1e-5);
    // The state comes from the evaluations inside CompareDerivatives and confirms that the face
    // really was flagged.
    EXPECT_EQ(folded.element.GetState(), 0);
    EXPECT_LT(errors.gradient, 1e-6);
    EXPECT_LT(errors.hessian, 1e-6);
    EXPECT_EQ(errors.asymmetry, 0.0);
}

TEST(MOXGeomFeQuad, NodesAreListedOnlyWhenAllArePresent) {
    Patch square;
    MOXGeomFeNode* nodes[8] = {};
    square.element.GetNodes(nodes);
    for (int k = 0; k < 4; ++k) {
        // Positions and normals alternate in the order of the constructor's arguments, which is
        // also the order of the unknowns.
        EXPECT_EQ(nodes[2 * k], &square.p[k]);
        EXPECT_EQ(nodes[2 * k + 1], &square.n[k]);
    }
    square.element.GetNodes(nullptr);
    MOXGeomFeQuad partial(&square.p[0], &square.n[0], &square.p[1], nullptr, &square.p[2],
                          &square.n[2], &square.p[3], &square.n[3]);
    MOXGeomFeNode* none[8] = {};
    partial.GetNodes(none);
    for (MOXGeomFeNode* node : none)
        EXPECT_EQ(node, nullptr);
    double h[576] = {};
    partial.AddHessianTerm(h); // the missing normal gives no damping
    partial.Evaluate(nullptr, nullptr, nullptr);
}
