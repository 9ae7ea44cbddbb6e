/*
 * Compares the triangle element with closed forms on simple faces, where each term can be worked
 * out by hand, and checks the state it reports when it stops early. Face owns six nodes and an
 * element over them. A test moves nodes or sets coefficients, then evaluates, and only then reads
 * state, chordal error and normal statuses. TestTrian reaches the coefficients directly, so that
 * one term can be looked at by itself.
 */
#include "MOXGeomFeTrian.h"
#include "MOXGeomFeNode.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Gives tests the two coefficients that have no setter.
struct TestTrian : MOXGeomFeTrian {
    using MOXGeomFeTrian::MOXGeomFeTrian;
    // Every term off (a negative bending stiffness closes bending, zero does not).
    void CloseAllTerms() {
        _Tension = _Pressure = _SquarredTension = 0.0;
        _K_NormalizedNormal = _K_NormalizedShear = _K_ConvexNormalizedNormal = 0.0;
        _K_NormalBarrier = _K_NormalTilt = 0.0;
        _BendingStiffness = -1.0;
    }
};

// A triangle over its own six nodes, P0 = (0,0,0), P1 = (1,0,0), P2 = (0,1,0) with unit normals
// (0,0,1) unless a test moves them.
struct Face {
    // The element is handed the addresses of these nodes, corner and normal in turn, so they are
    // declared before it. Their coordinates are set after the element is built, which works
    // because Evaluate picks them up.
    MOXGeomFeNode p[3], n[3];
    TestTrian element{&p[0], &n[0], &p[1], &n[1], &p[2], &n[2]};

    Face() {
        p[1]._Coord[0] = 1.0;
        p[2]._Coord[1] = 1.0;
        for (MOXGeomFeNode& normal : n)
            SetCoord(normal, 0.0, 0.0, 1.0);
    }
    static void SetCoord(MOXGeomFeNode& node, double x, double y, double z) {
        node._Coord[0] = x;
        node._Coord[1] = y;
        node._Coord[2] = z;
    }
    double Energy() {
        double e = -1.0;
        element.Evaluate(&e, nullptr, nullptr);
        return e;
    }
    int NormalStatus(int k) const { return n[k]._Status; }
};

} // namespace

TEST(MOXGeomFeTrian, FlatFaceWithDefaultsHasTensionEnergyOnly) {
    Face face;
    EXPECT_EQ(face.element.GetNbNodes(), 6);
    EXPECT_DOUBLE_EQ(face.Energy(), 3.0);
    EXPECT_EQ(face.element.GetState(), 1);
    EXPECT_EQ(face.element.GetChordalError(), 0.0);
}

TEST(MOXGeomFeTrian, TensionIsSixTimesTensionTimesArea) {
    Face face;
    Face::SetCoord(face.p[0], 1.0, 1.0, 2.0);
    Face::SetCoord(face.p[1], 3.0, 1.0, 2.0);
    Face::SetCoord(face.p[2], 1.0, 4.0, 2.0); // area 3
    face.element.SetTension(1.5);
    EXPECT_NEAR(face.Energy(), 6.0 * 1.5 * 3.0, 1e-12);
}

TEST(MOXGeomFeTrian, TiltedNormalsFollowTheClosedForm) {
    const double tau = MOXGeomFeTrian::GetBarrierCos2();
    struct Case {
        double theta;
        int state;
    };
    for (const Case& c : {Case{0.5, 1}, Case{1.0, 1}, Case{1.2, -2}}) {
        Face face;
        for (MOXGeomFeNode& normal : face.n)
            Face::SetCoord(normal, std::sin(c.theta), 0.0, std::cos(c.theta));
        const double s2 = std::pow(std::sin(c.theta), 2), co = std::cos(c.theta);
        // Three points contribute alike, so each default coefficient appears three times: 3 · 100
        // = 300, 3 · 50 = 150, and 3 · 1e7 for the barrier.
        double expected =
            3.0 * co + 300.0 * s2 * co + 300.0 * std::pow(s2, 4) * co + 150.0 * s2 * s2 * co;
        // cos² is 0.77 at 0.5, 0.29 at 1.0 and 0.13 at 1.2. The barrier limit of about 0.38 is
        // passed at 1.0 already, but the lower warning limit of about 0.17 only at 1.2, the case
        // with state -2.
        if (co * co < tau)
            expected += 3e7 * std::pow(tau - co * co, 4);
        const double energy = face.Energy();
        EXPECT_NEAR(energy, expected, 1e-9 * expected) << c.theta;
        EXPECT_EQ(face.element.GetState(), c.state) << c.theta;
        EXPECT_EQ(face.element.IsValid(), 1) << c.theta;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(face.NormalStatus(k), c.state == -2 ? 0 : 1) << c.theta;
        if (c.theta == 0.5) {
            EXPECT_NEAR(energy, 70.8, 0.05);
        }
    }
}

TEST(MOXGeomFeTrian, DerivedConstantsOfTheRule) {
    // w scales the three Gauss values of a point so that they sum to 1. The barrier limit is 2.25
    // = 1.5² times the warning limit, so as a normal tilts the barrier sets in before the warning
    // does.
    const double w = 1.0 / (2.0 * MOXGeomFeTrian::GaussLow + MOXGeomFeTrian::GaussHigh);
    EXPECT_DOUBLE_EQ(MOXGeomFeTrian::GetWarningTilt(), 0.25 * w * w);
    EXPECT_DOUBLE_EQ(MOXGeomFeTrian::GetBarrierCos2(), 2.25 * 0.25 * w * w);
    EXPECT_NEAR(MOXGeomFeTrian::GetWarningTilt(), 0.1704, 1e-4);
}

TEST(MOXGeomFeTrian, BendingOfACurvedNormalField) {
    const double kappa = 0.3;
    struct Case {
        double stiffness, lambda, energy;
    };
    // With kappa = 0.3 the energies are 0.54, 1.08 and 0. Stiffness 0 removes the energy in the
    // last case, but the chordal error of 0.3 / 4 = 0.075 is still computed.
    for (const Case& c : {Case{1.0, 0.0, 6.0 * kappa * kappa}, Case{1.0, 1.0, 12.0 * kappa * kappa},
                          Case{0.0, 0.0, 0.0}}) {
        Face face;
        Face::SetCoord(face.n[1], kappa, 0.0, 1.0);
        Face::SetCoord(face.n[2], 0.0, kappa, 1.0);
        face.element.CloseAllTerms();
        face.element.SetBendingStiffness(c.stiffness);
        face.element.SetLambdaStiffness(c.lambda);
        EXPECT_NEAR(face.Energy(), c.energy, 1e-14) << c.stiffness << " " << c.lambda;
        EXPECT_NEAR(face.element.GetChordalError(), kappa / 4.0, 1e-15);
    }
}

TEST(MOXGeomFeTrian, NegativeBendingStiffnessKeepsThePreviousChordalError) {
    Face face;
    face.element.SetBendingStiffness(-1.0);
    Face::SetCoord(face.n[1], 0.3, 0.0, 1.0);
    face.Energy();
    EXPECT_EQ(face.element.GetChordalError(), 0.0);
    face.element.SetBendingStiffness(0.0);
    face.Energy();
    EXPECT_GT(face.element.GetChordalError(), 0.0);
    const double estimate = face.element.GetChordalError();
    // Negative stiffness skips the estimate, so the old value must stand although the normal leans
    // further.
    face.element.SetBendingStiffness(-1.0);
    Face::SetCoord(face.n[1], 0.6, 0.0, 1.0);
    face.Energy();
    EXPECT_EQ(face.element.GetChordalError(), estimate);
}

TEST(MOXGeomFeTrian, PressureIsThreeTimesTheMixedProduct) {
    for (double pressure : {1.0, -2.0}) {
        Face face;
        // Lifted to z = 1, since the product P0 · (P1 × P2) is zero for a face whose plane
        // contains the origin; here it is (0,0,1) · (-1,-1,1) = 1.
        for (MOXGeomFeNode& p : face.p)
            p._Coord[2] = 1.0;
        face.element.CloseAllTerms();
        face.element.SetPressure(pressure);
        double e = 0.0, g[18];
        face.element.Evaluate(&e, g, nullptr);
        EXPECT_NEAR(e, 3.0 * pressure, 1e-12);
        // Each corner has six gradient entries, position then normal. Pressure does not involve
        // the normals, so their entries must be exactly zero.
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(g[6 * k + 3 + c], 0.0) << k << " " << c;
    }
}

TEST(MOXGeomFeTrian, CollinearCornersStopTheEvaluation) {
    for (double shear : {100.0, 0.0, -1.0}) {
        Face face;
        Face::SetCoord(face.p[2], 2.0, 0.0, 0.0);
        face.element.SetK_NormalizedShear(shear);
        double e = -1.0, g[18], h[324];
        face.element.Evaluate(&e, g, h);
        EXPECT_EQ(e, 0.0);
        for (double v : g)
            EXPECT_EQ(v, 0.0);
        for (double v : h)
            EXPECT_EQ(v, 0.0);
        // A positive shear coefficient turns the zero area into a failure. Without it the outputs
        // are zero just the same, but the element stays valid and the normals keep status 1.
        const int state = shear > 0.0 ? -1 : 1;
        EXPECT_EQ(face.element.GetState(), state) << shear;
        EXPECT_EQ(face.element.IsValid(), state > 0 ? 1 : 0) << shear;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(face.NormalStatus(k), shear > 0.0 ? 0 : 1) << shear;
    }
}

TEST(MOXGeomFeTrian, NormalsAgainstTheFaceStopAtTheFirstBadPoint) {
    Face down;
    for (MOXGeomFeNode& normal : down.n)
        Face::SetCoord(normal, 0.0, 0.0, -1.0);
    EXPECT_EQ(down.Energy(), 0.0);
    EXPECT_EQ(down.element.GetState(), 0);
    EXPECT_EQ(down.element.IsValid(), 0);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(down.NormalStatus(k), 0);

    // Only the point nearest N2 sees the normal field reversed: the first two points stay.
    Face mixed;
    Face::SetCoord(mixed.n[2], 0.0, 0.0, -2.0);
    mixed.element.CloseAllTerms();
    mixed.element.SetTension(1.0);
    const double w = 1.0 / (2.0 * MOXGeomFeTrian::GaussLow + MOXGeomFeTrian::GaussHigh);
    // At the first two points the normal's z is w · (High + Low - 2 · Low) = w · (High - Low),
    // which is positive; at the third it is w · (2 · Low - 2 · High), which is negative. The stop
    // keeps what was summed before it, so the energy is not zero.
    const double firstTwo = 2.0 * w * (MOXGeomFeTrian::GaussHigh - MOXGeomFeTrian::GaussLow);
    double e = 0.0, h[324];
    mixed.element.Evaluate(&e, nullptr, h);
    EXPECT_EQ(mixed.element.GetState(), 0);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(mixed.NormalStatus(k), 0);
    EXPECT_NEAR(e, firstTwo, 1e-15);
}

TEST(MOXGeomFeTrian, NodesAreListedOnlyWhenAllArePresent) {
    Face face;
    MOXGeomFeNode* nodes[6] = {};
    face.element.GetNodes(nodes);
    const MOXGeomFeNode* expected[6] = {&face.p[0], &face.n[0], &face.p[1],
                                        &face.n[1], &face.p[2], &face.n[2]};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(nodes[k], expected[k]);
    face.element.GetNodes(nullptr);

    MOXGeomFeTrian partial(&face.p[0], &face.n[0], nullptr, &face.n[1], &face.p[2], &face.n[2]);
    MOXGeomFeNode* none[6] = {};
    partial.GetNodes(none);
    for (MOXGeomFeNode* node : none)
        EXPECT_EQ(node, nullptr);
    // A missing corner at the origin coincides with P0, so the area is zero, and the default shear
    // of 100 turns that into state -1.
    double e = -1.0;
    partial.Evaluate(&e, nullptr, nullptr); // the missing corner keeps its cached (0,0,0)
    EXPECT_EQ(partial.GetState(), -1);
}
