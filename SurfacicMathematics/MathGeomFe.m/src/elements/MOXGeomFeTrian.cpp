/*
 * Evaluates a three-corner face by summing the density terms over three interior points, each
 * weighted towards one corner. Evaluate copies the node coordinates, sets the tangents once, then
 * at each point interpolates position and normal, tests the geometry, adds the open terms and
 * passes their derivatives on. The terms that depend on the tangents alone reach the outputs only
 * in FinishElement. A degenerate or reversed face ends the loop early, so the state must be read
 * along with the results.
 */
#include "MOXGeomFeTrian.h"

#include "MOXGeomFeNode.h"
#include "MOXGeomFeSurfDensity.h"

namespace {

// Constants of the three-point rule, fixed once when the library is loaded.
struct TrianRule {
    double weightScale; // w = 1 / (2·GaussLow + GaussHigh), so that the weights sum to 1
    double warningTilt; // τ² = (w/2)²
    double barrierCos2; // τb = 2.25·τ²
};

// The abscissae give w = 1 / 1.21132 ≈ 0.82554, hence τ² ≈ 0.1704 and τb ≈ 0.3834. The barrier
// therefore starts to act before the tilt warning is reached.
TrianRule ComputeTrianRule() {
    TrianRule rule;
    rule.weightScale = 1.0 / (MOXGeomFeSurfElem::GaussLow * 2.0 + MOXGeomFeSurfElem::GaussHigh);
    const double half = rule.weightScale * 0.5;
    rule.warningTilt = half * half;
    rule.barrierCos2 = rule.warningTilt * 2.25;
    return rule;
}

void Subtract(const double* a, const double* b, double* out) {
    for (int c = 0; c < 3; ++c)
        out[c] = a[c] - b[c];
}

// Computed once, when the library is loaded.
const TrianRule kTrianRule = ComputeTrianRule();

} // namespace

double MOXGeomFeTrian::GetWarningTilt() {
    return kTrianRule.warningTilt;
}

double MOXGeomFeTrian::GetBarrierCos2() {
    return kTrianRule.barrierCos2;
}

// Replaces several base defaults: bending, shear, quartic tilt, barrier and squared tilt all start
// open.
MOXGeomFeTrian::MOXGeomFeTrian(MOXGeomFeNode* p0, MOXGeomFeNode* n0, MOXGeomFeNode* p1,
                               MOXGeomFeNode* n1, MOXGeomFeNode* p2, MOXGeomFeNode* n2)
    : _Position{p0, p1, p2}, _Normal{n0, n1, n2} {
    _Tension = 1.0;
    _Pressure = 0.0;
    _BendingStiffness = 1.0;
    _LambdaStiffness = 0.0;
    _SquarredTension = 0.0;
    _K_NormalizedNormal = 0.0;
    _K_NormalizedShear = 100.0;
    _K_ConvexNormalizedNormal = 100.0;
    _K_NormalBarrier = 10000000.0;
    _K_NormalTilt = 50.0;
    _TangentialDamping = 0.5;
    _State = 0;
}

void MOXGeomFeTrian::GetNodes(MOXGeomFeNode** nodes) {
    ListCornerNodes(_Position, _Normal, 3, nodes);
}

void MOXGeomFeTrian::MarkNormals() {
    // Corners may lack a normal node, so each is tested before its status is set.
    for (MOXGeomFeNode* normal : _Normal) {
        if (normal != nullptr)
            normal->SetStatus(0);
    }
}

void MOXGeomFeTrian::Evaluate(double* energy, double* gradient, double* hessian) {
    // FinishElement writes the whole Hessian; a stop before it leaves it zero.
    MOXGeomFeSurfDensity::ClearOutputs(energy, gradient, nullptr, 18);
    CopyCornerCoords(_Position, _Normal, 3, _P, _N);

    // The tangents and normal derivatives are the same at every point.
    double e1[3], e2[3], d1[3], d2[3];
    // Both edges start at corner 0, so the corner order fixes the direction of c = e1 × e2 and
    // thus the side on which normals count as valid.
    Subtract(_P[1], _P[0], e1);
    Subtract(_P[2], _P[0], e2);
    Subtract(_N[1], _N[0], d1);
    Subtract(_N[2], _N[0], d2);
    MOXGeomFeSurfDensity density(gradient, hessian);
    density.SetTangents(e1, e2, d1, d2);
    density.StartElement(3, true);

    // Both weights are 1 at each point. A flat right triangle with unit legs and unit normals has
    // R = 1 everywhere, so a tension of 1 adds 3 in total.
    const PointRule rule = {1.0, 1.0, kTrianRule.warningTilt, kTrianRule.barrierCos2, true};
    const double high = kTrianRule.weightScale * GaussHigh;
    const double low = kTrianRule.weightScale * GaussLow;
    // Rows: value weights of the point, then the weights of e1 and e2.
    double shape[3][4] = {{0.0, 0.0, 0.0, 0.0}, {-1.0, 1.0, 0.0, 0.0}, {-1.0, 0.0, 1.0, 0.0}};

    _State = 1;
    for (int q = 0; q < 3; ++q) {
        double x[3], n[3];
        for (int k = 0; k < 3; ++k)
            shape[0][k] = k == q ? high : low;
        for (int c = 0; c < 3; ++c) {
            x[c] = shape[0][0] * _P[0][c] + shape[0][1] * _P[1][c] + shape[0][2] * _P[2][c];
            n[c] = shape[0][0] * _N[0][c] + shape[0][1] * _N[1][c] + shape[0][2] * _N[2][c];
        }
        density.SetPoint(x, n);
        // Q is four times the squared area, so the limit corresponds to an area of 5e-9. Q is the
        // same at every point, so this can only stop the loop at the first one, before any energy
        // is added. With the shear term closed the state stays 1 and the face contributes nothing.
        if (density.GetQ() <= 1e-16) {
            if (_K_NormalizedShear > 0.0) {
                _State = -1;
                MarkNormals();
            }
            MOXGeomFeSurfDensity::ClearOutputs(nullptr, nullptr, hessian, 18);
            return;
        }
        // Unlike Q, R varies with the interpolated normal, so a later point can fail after earlier
        // ones have added energy and gradient; those shares stay in the outputs. This state also
        // replaces a tilt warning already set.
        if (density.GetR() <= 0.0) {
            _State = 0;
            MarkNormals();
            MOXGeomFeSurfDensity::ClearOutputs(nullptr, nullptr, hessian, 18);
            return;
        }
        // GetEnergy is added to the total at each point, so without this reset the terms of
        // earlier points would be counted again.
        density.ClearTerms();
        if (AddOpenTerms(density, rule, &_ChordalError)) {
            // The loop goes on, and no later point sets the state back to 1.
            _State = -2;
            MarkNormals();
        }
        if (energy != nullptr)
            *energy += density.GetEnergy();
        density.AddToNodes(shape, gradient, hessian);
    }
    // Needed even without a Hessian, because the gradient still lacks the summed terms in Q, Mn
    // and Gn.
    density.FinishElement(shape, gradient, hessian);
}
