/*
 * Declares a two-node element whose pull grows linearly with the distance between its ends, with a
 * stiffness that can change between evaluations.
 */
#ifndef MOXGeomFeStringBar_H
#define MOXGeomFeStringBar_H

#include "MOXGeomFeElem.h"

// A spring of zero rest length between two position nodes: E = ½·k·|b − a|².
class MOXGeomFeStringBar : public MOXGeomFeElem {
public:
    MOXGeomFeStringBar(MOXGeomFeNode* a, MOXGeomFeNode* b);

    void SetStiffness(double k) { _Stiffness = k; }
    double GetStiffness() const { return _Stiffness; }

    int GetNbNodes() override { return 2; }
    void GetNodes(MOXGeomFeNode** nodes) override;
    void Evaluate(double* energy, double* gradient, double* hessian) override;
    void AddHessianTerm(double*) override {}
    int IsValid() override { return 1; }
    int GetState() override { return 1; }

private:
    // This class frees neither node, so both must outlive its use of them; either may be null.
    MOXGeomFeNode* _NodeA;
    MOXGeomFeNode* _NodeB;
    double _Stiffness = 1.0;
};

#endif
