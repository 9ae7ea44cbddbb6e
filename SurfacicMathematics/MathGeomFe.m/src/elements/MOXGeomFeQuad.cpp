/*
 * Integrates the surface terms of a four-cornered patch with interpolated normals. Evaluate copies
 * the node coordinates and edges into members, tests the orientation at the corners, then visits
 * four Gauss points; at each one it interpolates position, normal and tangents into a
 * MOXGeomFeSurfDensity, which gathers the terms and spreads them over the nodes. The point methods
 * read the copied corners, so CopyCorners must run before them. The damping of AddHessianTerm is
 * separate and reads the normals straight from the nodes.
 */
#include "MOXGeomFeQuad.h"

#include "MOXGeomFeNode.h"
#include "MOXGeomFeSurfDensity.h"

MOXGeomFeQuad::MOXGeomFeQuad(MOXGeomFeNode* p0, MOXGeomFeNode* n0, MOXGeomFeNode* p1,
                             MOXGeomFeNode* n1, MOXGeomFeNode* p2, MOXGeomFeNode* n2,
                             MOXGeomFeNode* p3, MOXGeomFeNode* n3)
    : _Position{p0, p1, p2, p3}, _Normal{n0, n1, n2, n3} {
    // These are stored values, already including the setters' factor: a tension of 2 equals
    // SetTension(1), and a normalized shear of 100 equals SetK_NormalizedShear(50).
    _Tension = 2.0;
    _Pressure = 0.0;
    _BendingStiffness = 2.0;
    _LambdaStiffness = 0.0;
    _SquarredTension = 0.0;
    _K_NormalizedNormal = 0.0;
    _K_NormalizedShear = 100.0;
    _K_ConvexNormalizedNormal = 100.0;
    _K_NormalBarrier = 10000000.0;
    _K_NormalTilt = 100.0;
    _TangentialDamping = 0.5;
    _State = 0;
}

void MOXGeomFeQuad::SetTension(double value) {
    _Tension = 2.0 * value;
}

void MOXGeomFeQuad::SetPressure(double value) {
    _Pressure = 2.0 * value;
}

void MOXGeomFeQuad::SetBendingStiffness(double value) {
    _BendingStiffness = 2.0 * value;
}

void MOXGeomFeQuad::SetK_NormalizedNormal(double value) {
    _K_NormalizedNormal = 2.0 * value;
}

void MOXGeomFeQuad::SetK_NormalizedShear(double value) {
    _K_NormalizedShear = 2.0 * value;
}

void MOXGeomFeQuad::SetK_ConvexNormalizedNormal(double value) {
    _K_ConvexNormalizedNormal = 2.0 * value;
}

void MOXGeomFeQuad::SetSquarredTension(double value) {
    // Four times the value given: 0.5 is stored as 2.
    _SquarredTension = 2.0 * value * 2.0;
}

void MOXGeomFeQuad::GetNodes(MOXGeomFeNode** nodes) {
    ListCornerNodes(_Position, _Normal, 4, nodes);
}

void MOXGeomFeQuad::CopyCorners() {
    CopyCornerCoords(_Position, _Normal, 4, _P, _N);
    // First index of the s edges is t, first index of the t edges is s. TestCorners and
    // SetPointQuantities rely on this layout.
    for (int c = 0; c < 3; ++c) {
        _EdgeSP[0][c] = _P[2][c] - _P[0][c];
        _EdgeSP[1][c] = _P[3][c] - _P[1][c];
        _EdgeTP[0][c] = _P[1][c] - _P[0][c];
        _EdgeTP[1][c] = _P[3][c] - _P[2][c];
        _EdgeSN[0][c] = _N[2][c] - _N[0][c];
        _EdgeSN[1][c] = _N[3][c] - _N[1][c];
        _EdgeTN[0][c] = _N[1][c] - _N[0][c];
        _EdgeTN[1][c] = _N[3][c] - _N[2][c];
    }
}

// Corner k sits at (s, t) = (k / 2, k % 2); its two edges leave it along s then along t.
void MOXGeomFeQuad::TestCorners() {
    for (int k = 0; k < 4; ++k) {
        // Corner k = 1 lies at (0, 1): it takes the s edge at t = 1, P3 − P1, and the t edge at s
        // = 0, P1 − P0.
        const double* u = _EdgeSP[k % 2];
        const double* v = _EdgeTP[k / 2];
        const double cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                 u[0] * v[1] - u[1] * v[0]};
        const double side = cross[0] * _N[k][0] + cross[1] * _N[k][1] + cross[2] * _N[k][2];
        // Only a strictly negative side fails, so a collapsed corner with a zero cross product
        // passes. With P0 at the origin, P2 on +x and P1 on +y, the cross product points to +z and
        // N0 must not point below the plane.
        if (side < 0.0) {
            _State = 0;
            if (_Normal[k] != nullptr)
                _Normal[k]->SetStatus(0);
            // 3 − k is the diagonally opposite corner: 0 pairs with 3, 1 with 2.
            if (_Normal[3 - k] != nullptr)
                _Normal[3 - k]->SetStatus(2);
        }
    }
}

// Rows: the bilinear weights of the corners at (s, t), then their derivatives in s and in t.
void MOXGeomFeQuad::SetPointShape(double s, double t, double (*shape)[4]) const {
    // The first row sums to 1 and the derivative rows to 0. At s = t = 0.25 the weights are
    // 0.5625, 0.1875, 0.1875, 0.0625 and the s derivatives −0.75, −0.25, 0.75, 0.25.
    shape[0][0] = (1.0 - s) * (1.0 - t);
    shape[0][1] = (1.0 - s) * t;
    shape[0][2] = s * (1.0 - t);
    shape[0][3] = s * t;
    shape[1][0] = -(1.0 - t);
    shape[1][1] = -t;
    shape[1][2] = 1.0 - t;
    shape[1][3] = t;
    shape[2][0] = -(1.0 - s);
    shape[2][1] = 1.0 - s;
    shape[2][2] = -s;
    shape[2][3] = s;
}

void MOXGeomFeQuad::SetPointQuantities(const double (*shape)[4], double s, double t,
                                       MOXGeomFeSurfDensity& density) const {
    double x[3], n[3], a1[3], a2[3], d1[3], d2[3];
    for (int c = 0; c < 3; ++c) {
        x[c] = n[c] = 0.0;
        for (int k = 0; k < 4; ++k) {
            x[c] += shape[0][k] * _P[k][c];
            n[c] += shape[0][k] * _N[k][c];
        }
        // Blending the stored edges gives the same tangents as weighting the corners by the
        // derivative rows of shape; the two must stay consistent, because shape is what AddToNodes
        // uses afterwards.
        a1[c] = (1.0 - t) * _EdgeSP[0][c] + t * _EdgeSP[1][c];
        a2[c] = (1.0 - s) * _EdgeTP[0][c] + s * _EdgeTP[1][c];
        d1[c] = (1.0 - t) * _EdgeSN[0][c] + t * _EdgeSN[1][c];
        d2[c] = (1.0 - s) * _EdgeTN[0][c] + s * _EdgeTN[1][c];
    }
    density.SetTangents(a1, a2, d1, d2);
    density.SetPoint(x, n);
}

void MOXGeomFeQuad::Evaluate(double* energy, double* gradient, double* hessian) {
    // FinishElement writes the whole Hessian.
    MOXGeomFeSurfDensity::ClearOutputs(energy, gradient, nullptr, 24);
    CopyCorners();
    // Must precede TestCorners, which only ever lowers the state; set later, this would erase its
    // verdict.
    _State = 1;
    TestCorners();

    MOXGeomFeSurfDensity density(gradient, hessian);
    density.StartElement(4, false);
    // Four points of weight 0.25 add up to 1, the area of the parameter square.
    const PointRule rule = {0.25, 1.0, WarningTilt, BarrierCos2, false};
    const double abscissa[2] = {GaussLow, GaussHigh};
    for (_PointI = 0; _PointI < 2; ++_PointI) {
        for (_PointJ = 0; _PointJ < 2; ++_PointJ) {
            const double s = abscissa[_PointI], t = abscissa[_PointJ];
            double shape[3][4];
            SetPointShape(s, t, shape);
            SetPointQuantities(shape, s, t, density);
            // The loop goes on after a bad point, so the outputs still hold the contributions of
            // all four points. A caller has to look at the state to know about it.
            if (density.GetR() <= 0.0)
                _State = 0;
            // One density object serves all four points, so the previous point's terms are cleared
            // before new ones are added.
            density.ClearTerms();
            if (AddOpenTerms(density, rule, &_ChordalError))
                _State = -2;
            if (energy != nullptr)
                *energy += density.GetEnergy();
            density.AddToNodes(shape, gradient, hessian);
        }
    }
    _PointI = _PointJ = 0;
    // Comes after the loop, once all points have been added, and is needed for a complete Hessian.
    density.FinishElement(nullptr, gradient, hessian);
}

void MOXGeomFeQuad::AddHessianTerm(double* hessian) {
    if (hessian == nullptr)
        return;
    const double a = _TangentialDamping;
    for (int k = 0; k < 4; ++k) {
        if (_Normal[k] == nullptr)
            continue;
        // Read from the node rather than from _N, so this works without a previous Evaluate and
        // follows the current normal.
        const double* n = _Normal[k]->_Coord;
        const double n2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        // Each corner takes six rows, position then normal, so corner 2's position block starts at
        // row and column 12. With a = 0.5 and a normal of (0, 0, 1) it adds 1 to xx and yy and 0
        // to zz.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                hessian[(6 * k + i) * 24 + 6 * k + j] +=
                    2.0 * a * ((i == j ? n2 : 0.0) - n[i] * n[j]);
    }
}
