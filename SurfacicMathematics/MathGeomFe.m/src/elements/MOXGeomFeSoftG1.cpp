/*
 * Pulls a single node towards a prescribed direction with a quadratic penalty. The constructor
 * captures both end directions, ComputeTarget blends them on demand from the current homotopy
 * coefficient, and Evaluate and GetCurrentTarget both go through it. The blend is not cached, so a
 * new coefficient takes effect at the next call.
 */
#include "MOXGeomFeSoftG1.h"

#include "MOXGeomFeNode.h"

#include <cmath>

namespace {

void InitDirection(double out[3], const float* given, const MOXGeomFeNode* node) {
    for (int c = 0; c < 3; ++c) {
        // Values are copied at construction, so a later move of the node leaves this direction
        // unchanged.
        if (given != nullptr)
            out[c] = static_cast<double>(given[c]);
        else if (node != nullptr)
            out[c] = node->_Coord[c];
        else
            out[c] = 0.0;
    }
}

} // namespace

MOXGeomFeSoftG1::MOXGeomFeSoftG1(MOXGeomFeNode* node, const float* target, const float* initial)
    : _Node(node) {
    InitDirection(_Target, target, node);
    InitDirection(_Initial, initial, node);
}

void MOXGeomFeSoftG1::ComputeTarget(double t[3]) const {
    const double h = _Homotopy;
    // The target is returned as given, without normalising: (0, 0, 2) stays (0, 0, 2).
    if (h == 1.0) {
        for (int c = 0; c < 3; ++c)
            t[c] = _Target[c];
        return;
    }
    for (int c = 0; c < 3; ++c)
        t[c] = h * _Target[c] + (1.0 - h) * _Initial[c];
    const double length = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    // Opposite directions can cancel: (1, 0, 0) and (−1, 0, 0) at h = 0.5 give zero, which must
    // not be divided.
    if (length > 1e-8) {
        for (int c = 0; c < 3; ++c)
            t[c] /= length;
    }
}

void MOXGeomFeSoftG1::GetCurrentTarget(float* out) {
    if (out == nullptr)
        return;
    double t[3];
    ComputeTarget(t);
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<float>(t[c]);
}

void MOXGeomFeSoftG1::GetNodes(MOXGeomFeNode** nodes) {
    if (nodes == nullptr || _Node == nullptr)
        return;
    nodes[0] = _Node;
}

void MOXGeomFeSoftG1::Evaluate(double* energy, double* gradient, double* hessian) {
    const double k = _Stiffness;
    double e[3] = {0.0, 0.0, 0.0};
    if (_Node != nullptr) {
        double t[3];
        ComputeTarget(t);
        for (int c = 0; c < 3; ++c)
            e[c] = _Node->_Coord[c] - t[c];
    }
    if (energy != nullptr)
        *energy = k * (e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    if (gradient != nullptr) {
        for (int c = 0; c < 3; ++c)
            gradient[c] = 2.0 * k * e[c];
    }
    if (hessian != nullptr) {
        for (int i = 0; i < 9; ++i)
            hessian[i] = 0.0;
        if (_Node == nullptr)
            return;
        // Indices 0, 4 and 8 are the diagonal of the 3 × 3 matrix.
        for (int c = 0; c < 3; ++c)
            hessian[4 * c] = 2.0 * k;
    }
}
