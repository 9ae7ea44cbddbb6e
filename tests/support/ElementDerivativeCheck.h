#ifndef ElementDerivativeCheck_H
#define ElementDerivativeCheck_H

#include <vector>

class MOXGeomFeElem;

// Central finite differences of an element's energy and gradient, for checking analytic
// derivatives. Each node coordinate is moved by ±step and restored exactly.
struct DerivativeErrors {
    double gradient = 0.0;  // largest |analytic − numeric| / max(1, |numeric|) over the gradient
    double hessian = 0.0;   // same over the Hessian (both triangles)
    double asymmetry = 0.0; // largest |H[i][j] − H[j][i]| / max(1, |H[i][j]|)
};

// Numeric gradient (3·n) of the element's energy by central differences.
std::vector<double> NumericGradient(MOXGeomFeElem& element, double step);
// Numeric Hessian ((3·n)², row-major) by central differences of the analytic gradient.
std::vector<double> NumericHessian(MOXGeomFeElem& element, double step);
// Compares Evaluate's gradient and Hessian with the numeric ones.
DerivativeErrors CompareDerivatives(MOXGeomFeElem& element, double step);

#endif
