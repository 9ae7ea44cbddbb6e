#ifndef MOXGeomFeSoftG1_H
#define MOXGeomFeSoftG1_H

#include "MOXGeomFeElem.h"

// Holds one normal node softly at a prescribed direction t: E = k·|n − t|². The prescribed
// direction blends, by the homotopy coefficient h, the target direction (h = 1) and the initial
// direction (h = 0).
class MOXGeomFeSoftG1 : public MOXGeomFeElem {
public:
    // Each direction is taken from its floats when given, else from the node's coordinates,
    // else (0, 0, 0).
    MOXGeomFeSoftG1(MOXGeomFeNode* node, const float* target, const float* initial);

    void SetStiffness(double k) { _Stiffness = k; }
    void SetHomotopy(double h) { _Homotopy = h; }
    double GetStiffness() const { return _Stiffness; }
    double GetHomotopy() const { return _Homotopy; }
    // Writes the current prescribed direction t as three floats when out is non-null.
    void GetCurrentTarget(float* out);

    int GetNbNodes() override { return 1; }
    void GetNodes(MOXGeomFeNode** nodes) override;
    void Evaluate(double* energy, double* gradient, double* hessian) override;
    void AddHessianTerm(double*) override {}
    int IsValid() override { return 1; }
    int GetState() override { return 1; }

private:
    // t = T when h is exactly 1; otherwise h·T + (1 − h)·I, normalised when longer than 1e-8.
    void ComputeTarget(double t[3]) const;

    MOXGeomFeNode* _Node;
    double _Stiffness = 1e6;
    double _Target[3];
    double _Initial[3];
    double _Homotopy = 1.0;
};

#endif
