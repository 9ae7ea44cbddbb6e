/*
 * Evaluates a quadratic spring between two nodes. Evaluate forms the end difference once and
 * derives each requested output from it, with the first node's coordinates at indices 0 to 2 and
 * the second's at 3 to 5.
 */
#include "MOXGeomFeStringBar.h"

#include "MOXGeomFeNode.h"

MOXGeomFeStringBar::MOXGeomFeStringBar(MOXGeomFeNode* a, MOXGeomFeNode* b) : _NodeA(a), _NodeB(b) {}

void MOXGeomFeStringBar::GetNodes(MOXGeomFeNode** nodes) {
    // With either end missing, the caller's array is left untouched.
    if (nodes == nullptr || _NodeA == nullptr || _NodeB == nullptr)
        return;
    nodes[0] = _NodeA;
    nodes[1] = _NodeB;
}

void MOXGeomFeStringBar::Evaluate(double* energy, double* gradient, double* hessian) {
    const double k = _Stiffness;
    double d[3] = {0.0, 0.0, 0.0};
    // A bar that lacks an end behaves as coincident ends: zero energy and gradient.
    const bool complete = _NodeA != nullptr && _NodeB != nullptr;
    if (complete) {
        for (int c = 0; c < 3; ++c)
            d[c] = _NodeB->_Coord[c] - _NodeA->_Coord[c];
    }
    if (energy != nullptr)
        *energy = 0.5 * k * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (gradient != nullptr) {
        for (int c = 0; c < 3; ++c) {
            // With k = 2 and d = (3, 0, 0), the energy is 9 and the x entries are −6 and +6, so
            // the two ends always balance.
            gradient[c] = -k * d[c];
            gradient[3 + c] = k * d[c];
        }
    }
    if (hessian != nullptr) {
        for (int i = 0; i < 36; ++i)
            hessian[i] = 0.0;
        if (!complete)
            return;
        // k·[[I, −I], [−I, I]]
        for (int c = 0; c < 3; ++c) {
            hessian[c * 6 + c] = k;
            hessian[c * 6 + 3 + c] = -k;
            hessian[(3 + c) * 6 + c] = -k;
            hessian[(3 + c) * 6 + 3 + c] = k;
        }
    }
}
