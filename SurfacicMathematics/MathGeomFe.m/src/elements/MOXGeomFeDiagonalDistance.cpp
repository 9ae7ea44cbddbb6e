/*
 * Evaluates a quadratic spring on the alternating sum v of four corner positions, with its exact
 * derivatives. Evaluate forms v once, and the energy, gradient and Hessian all follow from it, the
 * stiffness and the sign table. If a node is missing, the requested outputs are filled with zeros.
 */
#include "MOXGeomFeDiagonalDistance.h"

#include "MOXGeomFeNode.h"

namespace {

// Sign of each node in v = P0 − P1 + P2 − P3.
const double kSign[4] = {1.0, -1.0, 1.0, -1.0};

} // namespace

MOXGeomFeDiagonalDistance::MOXGeomFeDiagonalDistance(MOXGeomFeNode* p0, MOXGeomFeNode* p1,
                                                     MOXGeomFeNode* p2, MOXGeomFeNode* p3)
    : _Nodes{p0, p1, p2, p3} {}

bool MOXGeomFeDiagonalDistance::HasAllNodes() const {
    return _Nodes[0] != nullptr && _Nodes[1] != nullptr && _Nodes[2] != nullptr &&
           _Nodes[3] != nullptr;
}

void MOXGeomFeDiagonalDistance::GetNodes(MOXGeomFeNode** nodes) {
    if (nodes == nullptr || !HasAllNodes())
        return;
    for (int k = 0; k < 4; ++k)
        nodes[k] = _Nodes[k];
}

void MOXGeomFeDiagonalDistance::Evaluate(double* energy, double* gradient, double* hessian) {
    const double k = _Stiffness;
    const bool complete = HasAllNodes();
    double v[3] = {0.0, 0.0, 0.0};
    if (complete) {
        for (int a = 0; a < 4; ++a) {
            // v is twice the vector between the diagonals' midpoints. The unit square gives v = 0;
            // moving P2 from (1, 1) to (2, 1) gives v = (1, 0, 0), energy k/2 and gradients +k on
            // P2 and −k on P3 along x.
            for (int c = 0; c < 3; ++c)
                v[c] += kSign[a] * _Nodes[a]->_Coord[c];
        }
    }
    if (energy != nullptr)
        *energy = complete ? 0.5 * k * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) : 0.0;
    if (gradient != nullptr) {
        for (int a = 0; a < 4; ++a) {
            for (int c = 0; c < 3; ++c)
                gradient[3 * a + c] = complete ? k * kSign[a] * v[c] : 0.0;
        }
    }
    if (hessian != nullptr) {
        // The loops below write only entries coupling equal coordinates, so the rest must be
        // cleared here.
        for (int i = 0; i < 144; ++i)
            hessian[i] = 0.0;
        if (!complete)
            return;
        // ±k·I blocks: + where a and b have the same parity.
        for (int a = 0; a < 4; ++a) {
            // Row 3a + c, column 3b + c: for a = 0, b = 1, c = 2 the entry is 2 · 12 + 5 = 29 and
            // holds −k.
            for (int b = 0; b < 4; ++b) {
                for (int c = 0; c < 3; ++c)
                    hessian[(3 * a + c) * 12 + 3 * b + c] = k * kSign[a] * kSign[b];
            }
        }
    }
}
