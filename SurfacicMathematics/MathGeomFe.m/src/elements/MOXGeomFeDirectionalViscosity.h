#ifndef MOXGeomFeDirectionalViscosity_H
#define MOXGeomFeDirectionalViscosity_H

#include "MOXGeomFeElem.h"

// Damping of one position node in a direction read from a second node (usually the vertex's
// normal). No energy, no gradient: only a positive semidefinite 3 × 3 block added to the Newton
// matrix by AddHessianTerm. Mode 0 damps motion across the direction, mode 1 along it, any
// other mode nothing. The direction is not normalised: the block grows with its squared length.
class MOXGeomFeDirectionalViscosity : public MOXGeomFeElem {
public:
    MOXGeomFeDirectionalViscosity(MOXGeomFeNode* position, MOXGeomFeNode* direction);

    void SetViscosity(double c) { _Viscosity = c; }
    void SetMode(int mode) { _Mode = mode; }
    double GetViscosity() const { return _Viscosity; }
    int GetMode() const { return _Mode; }

    int GetNbNodes() override { return 1; }
    void GetNodes(MOXGeomFeNode** nodes) override;
    // Writes zeros into the outputs it is given.
    void Evaluate(double* energy, double* gradient, double* hessian) override;
    // Adds (accumulates) the damping block onto the position node's 3 × 3 block.
    void AddHessianTerm(double* hessian) override;
    int IsValid() override { return 1; }
    int GetState() override { return 1; }

private:
    MOXGeomFeNode* _Position;
    MOXGeomFeNode* _Direction;
    double _Viscosity = 1.0;
    int _Mode = 1;
};

#endif
