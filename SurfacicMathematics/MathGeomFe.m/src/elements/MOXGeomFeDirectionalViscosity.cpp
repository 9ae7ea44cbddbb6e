/*
 * Adds a damping matrix to a single position node, built from the coordinates of a direction node.
 * Evaluate contributes nothing but zeros; the whole effect comes from AddHessianTerm, which reads
 * the direction, viscosity and mode anew at each call.
 */
#include "MOXGeomFeDirectionalViscosity.h"

#include "MOXGeomFeNode.h"

MOXGeomFeDirectionalViscosity::MOXGeomFeDirectionalViscosity(MOXGeomFeNode* position,
                                                             MOXGeomFeNode* direction)
    : _Position(position), _Direction(direction) {}

void MOXGeomFeDirectionalViscosity::GetNodes(MOXGeomFeNode** nodes) {
    if (nodes == nullptr || _Position == nullptr || _Direction == nullptr)
        return;
    // The direction node is not listed: it is only read, and the element has no matrix rows for
    // it.
    nodes[0] = _Position;
}

void MOXGeomFeDirectionalViscosity::Evaluate(double* energy, double* gradient, double* hessian) {
    if (energy != nullptr)
        *energy = 0.0;
    if (gradient != nullptr) {
        for (int i = 0; i < 3; ++i)
            gradient[i] = 0.0;
    }
    if (hessian != nullptr) {
        for (int i = 0; i < 9; ++i)
            hessian[i] = 0.0;
    }
}

void MOXGeomFeDirectionalViscosity::AddHessianTerm(double* hessian) {
    if (hessian == nullptr || _Position == nullptr || _Direction == nullptr)
        return;
    if (_Mode != 0 && _Mode != 1)
        return;
    const double* d = _Direction->_Coord;
    // For d = (0, 0, 2) and c = 1, s is 4: mode 1 adds 4 to the zz entry alone, mode 0 adds 4 to
    // xx and yy and nothing to zz.
    const double s = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double c = _Viscosity;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double along = c * d[i] * d[j];
            if (_Mode == 1)
                hessian[3 * i + j] += along; // c·d dᵀ
            else
                hessian[3 * i + j] += (i == j ? c * s : 0.0) - along; // c·(s·I − d dᵀ)
        }
    }
}
