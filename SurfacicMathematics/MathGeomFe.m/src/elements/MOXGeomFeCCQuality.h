#ifndef MOXGeomFeCCQuality_H
#define MOXGeomFeCCQuality_H

#include "MOXGeomFeElem.h"

// Distance of a quadrangle P0 P1 P2 P3 from having right angles:
// E = k1 · Σ_k cos²(corner k) + k2 · cos²(angle between the diagonals).
// Both terms are dimensionless and invariant under translation, rotation and uniform scaling.
// A term whose denominator is too small is left out with a message, and the element is then
// invalid for good: an owner that wants the quadrangle again builds a new element.
class MOXGeomFeCCQuality : public MOXGeomFeElem {
public:
    MOXGeomFeCCQuality(MOXGeomFeNode* p0, MOXGeomFeNode* p1, MOXGeomFeNode* p2, MOXGeomFeNode* p3);

    void SetOrthogonalCornerStiffness(double k1) { _OrthogonalCornerStiffness = k1; }
    void SetOrthogonalDiagonalStiffness(double k2) { _OrthogonalDiagonalStiffness = k2; }
    double GetOrthogonalCornerStiffness() const { return _OrthogonalCornerStiffness; }
    double GetOrthogonalDiagonalStiffness() const { return _OrthogonalDiagonalStiffness; }

    // Flat index in the 12 × 12 Hessian of (coordinate c of node a, coordinate d of node b).
    // Node indices outside 0 … 3 are warned about and taken mod 4; a coordinate outside
    // 0 … 2 is reported and gives −1.
    static int HessianIndex(int a, int b, int c, int d);

    int GetNbNodes() override { return 4; }
    void GetNodes(MOXGeomFeNode** nodes) override;
    void Evaluate(double* energy, double* gradient, double* hessian) override;
    void AddHessianTerm(double*) override {}
    int IsValid() override { return _Valid; }
    int GetState() override { return 1; }

private:
    bool HasAllNodes() const;
    // Reports a denominator below its threshold and invalidates the element.
    void Drop(const char* message);
    void AddEnergy(double* energy);
    void AddGradient(double* gradient);
    void AddHessian(double* hessian);

    MOXGeomFeNode* _Nodes[4];
    double _OrthogonalCornerStiffness = 1.0;
    double _OrthogonalDiagonalStiffness = 1.0;
    int _Valid;
};

#endif
