#ifndef MOXGeomFeDiagonalDistance_H
#define MOXGeomFeDiagonalDistance_H

#include "MOXGeomFeElem.h"

// Pulls a quadrangle P0 P1 P2 P3 towards a parallelogram: a spring between the midpoints of its
// diagonals, E = ½·k·|v|² with v = P0 − P1 + P2 − P3. The Hessian does not depend on the
// coordinates. Any k is used as given, zero and negative values included.
class MOXGeomFeDiagonalDistance : public MOXGeomFeElem {
public:
    MOXGeomFeDiagonalDistance(MOXGeomFeNode* p0, MOXGeomFeNode* p1, MOXGeomFeNode* p2,
                              MOXGeomFeNode* p3);

    void SetStiffness(double k) { _Stiffness = k; }
    double GetStiffness() const { return _Stiffness; }

    int GetNbNodes() override { return 4; }
    void GetNodes(MOXGeomFeNode** nodes) override;
    void Evaluate(double* energy, double* gradient, double* hessian) override;
    void AddHessianTerm(double*) override {}
    int IsValid() override { return 1; }
    int GetState() override { return 1; }

private:
    bool HasAllNodes() const;

    MOXGeomFeNode* _Nodes[4];
    double _Stiffness = 1.0;
};

#endif
