#ifndef MOXGeomFeTrian_H
#define MOXGeomFeTrian_H

#include "MOXGeomFeSurfElem.h"

class MOXGeomFeNode;

// Surface element of a triangular face: corner positions P0, P1, P2 and the normals N0, N1, N2
// attached to them, interpolated linearly and integrated with three points (barycentric weight
// w·GaussHigh on the point's own corner, w·GaussLow on the two others, each point counting 1).
// The normals must lie on the side of (P1 − P0) × (P2 − P0).
// Node order: P0, N0, P1, N1, P2, N2 (gradient 18 doubles, Hessian 18 × 18 row-major).
//
// Evaluate stops at once on a degenerate face (state −1 when the shear term is active, else
// state 1 with zero outputs) or on a normal field against the face (state 0); the three normal
// nodes then get `_Status` 0, and the outputs are incomplete (not to be used). A tilt beyond
// the warning angle gives state −2, marks the normals the same way, and evaluation goes on.
class MOXGeomFeTrian : public MOXGeomFeSurfElem {
public:
    MOXGeomFeTrian(MOXGeomFeNode* p0, MOXGeomFeNode* n0, MOXGeomFeNode* p1, MOXGeomFeNode* n1,
                   MOXGeomFeNode* p2, MOXGeomFeNode* n2);

    int GetNbNodes() override { return 6; }
    void GetNodes(MOXGeomFeNode** nodes) override;
    void Evaluate(double* energy, double* gradient, double* hessian) override;
    void AddHessianTerm(double*) override {}

    // Chordal-error estimate of the last evaluation whose bending term ran (0 before any).
    double GetChordalError() const { return _ChordalError; }

    // τ², the tilt warning threshold (warning when 1 − R²/Q > 1 − τ²), and τb, the barrier
    // threshold (barrier active while R²/Q < τb).
    static double GetWarningTilt();
    static double GetBarrierCos2();

private:
    void MarkNormals();

    MOXGeomFeNode* _Position[3];
    MOXGeomFeNode* _Normal[3];
    double _ChordalError = 0.0;
    // Corner coordinates as last copied from the nodes (a missing node keeps its old values).
    double _P[3][3] = {};
    double _N[3][3] = {};
};

#endif
