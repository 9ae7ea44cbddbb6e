#ifndef MOXGeomFeQuad_H
#define MOXGeomFeQuad_H

#include "MOXGeomFeSurfElem.h"

class MOXGeomFeNode;

// Surface element of a quadrangular face: a bilinear patch over (s, t) in [0, 1]² with corners
// P0 (0, 0), P1 (0, 1), P2 (1, 0), P3 (1, 1) (P0 and P3 opposite), and normals N0 … N3
// interpolated the same way; 2 × 2 Gauss points, weight 0.25 for most terms and 1 for the tilt
// barrier and the squared tilt. The normals must lie on the side of ∂x/∂s × ∂x/∂t.
// Node order: P0, N0, P1, N1, P2, N2, P3, N3 (gradient 24 doubles, Hessian 24 × 24 row-major).
//
// Evaluate always completes. A corner whose normal lies on the wrong side of its two edges
// sets state 0, `_Status` 0 on that normal and 2 on the opposite corner's normal; a point with
// R ≤ 0 sets state 0; the quartic tilt term sets −2 beyond 60° of tilt. The last assignment
// wins. Most setters store twice the value given (squared tension four times).
class MOXGeomFeQuad : public MOXGeomFeSurfElem {
public:
    MOXGeomFeQuad(MOXGeomFeNode* p0, MOXGeomFeNode* n0, MOXGeomFeNode* p1, MOXGeomFeNode* n1,
                  MOXGeomFeNode* p2, MOXGeomFeNode* n2, MOXGeomFeNode* p3, MOXGeomFeNode* n3);

    int GetNbNodes() override { return 8; }
    void GetNodes(MOXGeomFeNode** nodes) override;
    void Evaluate(double* energy, double* gradient, double* hessian) override;
    // Adds 2·a·(|Nk|²·I − Nk·Nkᵀ) to the block of each corner position Pk (a the tangential
    // damping): damps sliding across each corner normal, not motion along it.
    void AddHessianTerm(double* hessian) override;

    void SetTension(double value) override;
    void SetPressure(double value) override;
    void SetBendingStiffness(double value) override;
    void SetK_NormalizedNormal(double value) override;
    void SetK_NormalizedShear(double value) override;
    void SetK_ConvexNormalizedNormal(double value) override;
    void SetSquarredTension(double value) override;

    // Chordal-error estimate at the last point where the bending term ran (0 before any).
    double GetChordalError() const { return _ChordalError; }

    // τ² = 0.25 (warning when 1 − R²/Q > 0.75) and τb = 0.25·2.25 = 9/16.
    static constexpr double WarningTilt = 0.25;
    static constexpr double BarrierCos2 = 0.25 * 2.25;

private:
    void CopyCorners();
    void TestCorners();
    void SetPointShape(double s, double t, double (*shape)[4]) const;
    void SetPointQuantities(const double (*shape)[4], double s, double t,
                            MOXGeomFeSurfDensity& density) const;

    MOXGeomFeNode* _Position[4];
    MOXGeomFeNode* _Normal[4];
    // Indices (0: GaussLow, 1: GaussHigh) of the current point along s and t.
    int _PointI = 0;
    int _PointJ = 0;
    // Corner coordinates as last copied from the nodes, and the edges along s (P2 − P0,
    // P3 − P1) and along t (P1 − P0, P3 − P2) of positions and normals.
    double _P[4][3] = {};
    double _N[4][3] = {};
    double _EdgeSP[2][3] = {}, _EdgeTP[2][3] = {};
    double _EdgeSN[2][3] = {}, _EdgeTN[2][3] = {};
    double _ChordalError = 0.0;
};

#endif
