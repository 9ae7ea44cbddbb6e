/*
 * Scores the angles of a quadrangle by squared cosines and gives the score's first and second
 * derivatives in the twelve node coordinates. Evaluate zeroes the requested outputs, then passes
 * each to its own Add method; these rebuild one SquaredCosine term per corner and one for the
 * diagonals, test its denominator and let the term add its share. The derivative formulas are
 * written once, for two difference vectors, and tables of coefficients carry them over to the
 * nodes. The validity flag lasts between calls: once Drop clears it, later evaluations give zeros.
 */
#include "MOXGeomFeCCQuality.h"

#include "MOXGeomFeNode.h"
#include "MOXKPLOutput.h"

#include <cmath>

namespace {

// The two texts differ only by the space before the exclamation mark, which tells an energy guard
// from a derivative guard in the output.
const char* const kEnergyGuardMessage = " error : divide by zero !";
const char* const kDerivativeGuardMessage = " error : divide by zero!";

double Dot(const double u[3], const double v[3]) {
    return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}

// f(u, v) = F² / (A·B) with F = u·v, A = |u|², B = |v|², where u and v are differences of the
// element's node positions: ∂u/∂(node m) = su[m]·I and ∂v/∂(node m) = sv[m]·I.
struct SquaredCosine {
    double u[3], v[3];
    double F, A, B;
    // Element indices of the nodes the term depends on. Only the first `count` entries of nodes,
    // su and sv are set, so a corner's fourth entries must not be read.
    int nodes[4];
    double su[4], sv[4];
    int count;

    void Set(const double* from0, const double* to0, const double* from1, const double* to1) {
        for (int c = 0; c < 3; ++c) {
            u[c] = to0[c] - from0[c];
            v[c] = to1[c] - from1[c];
        }
        F = Dot(u, v);
        A = Dot(u, u);
        B = Dot(v, v);
    }

    // Divides without a test: callers must compare A·B with their threshold first. For u = (1, 0,
    // 0) and v = (1, 1, 0), F = 1, A = 1 and B = 2 give 0.5, the squared cosine of 45°.
    double Value() const { return F * F / (A * B); }

    // Adds k · ∂f/∂(node m) for every node of the term.
    void AddGradient(double k, double* gradient) const {
        // Factor common to both derivatives. With u = (1, 0, 0), v = (1, 1, 0) and k = 1, h is 1,
        // du is (0, 1, 0) and dv is (0.5, −0.5, 0): each is perpendicular to its own vector,
        // because stretching a vector leaves the cosine unchanged.
        const double h = 2.0 * k * F / (A * B);
        double du[3], dv[3]; // ∂f/∂u and ∂f/∂v
        for (int c = 0; c < 3; ++c) {
            du[c] = h * (v[c] - F / A * u[c]);
            dv[c] = h * (u[c] - F / B * v[c]);
        }
        // Chain rule: a node that enters both vectors, such as the middle node of a corner,
        // receives du − dv.
        for (int m = 0; m < count; ++m) {
            for (int c = 0; c < 3; ++c)
                gradient[3 * nodes[m] + c] += su[m] * du[c] + sv[m] * dv[c];
        }
    }

    // Adds k times the second derivatives, block by block over the term's nodes.
    void AddHessian(double k, double* hessian) const {
        // In fuv the row belongs to u and the column to v. The v-u block is its transpose and is
        // not stored.
        double fuu[3][3], fvv[3][3], fuv[3][3];
        const double cuu = 2.0 * k / (A * A * B);
        const double cvv = 2.0 * k / (A * B * B);
        const double cuv = 2.0 * k / (A * A * B * B);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                const double delta = i == j ? 1.0 : 0.0;
                const double cross = u[i] * v[j] + u[j] * v[i];
                fuu[i][j] = cuu * (A * v[i] * v[j] - 2.0 * F * cross +
                                   4.0 * F * F * u[i] * u[j] / A - F * F * delta);
                fvv[i][j] = cvv * (B * u[i] * u[j] - 2.0 * F * cross +
                                   4.0 * F * F * v[i] * v[j] / B - F * F * delta);
                fuv[i][j] =
                    cuv * (A * B * v[i] * u[j] + F * A * B * delta - 2.0 * F * A * v[i] * v[j] -
                           2.0 * F * B * u[i] * u[j] + 2.0 * F * F * u[i] * v[j]);
            }
        }
        for (int m = 0; m < count; ++m) {
            for (int n = 0; n < count; ++n) {
                for (int i = 0; i < 3; ++i) {
                    for (int j = 0; j < 3; ++j) {
                        // The third product needs the derivative in v_i and u_j, hence fuv[j][i];
                        // with the indices unswapped the assembled Hessian would lose its
                        // symmetry.
                        const double value = su[m] * su[n] * fuu[i][j] + su[m] * sv[n] * fuv[i][j] +
                                             sv[m] * su[n] * fuv[j][i] + sv[m] * sv[n] * fvv[i][j];
                        // Both triangles are written, and += matters because neighbouring corners
                        // share nodes.
                        hessian[MOXGeomFeCCQuality::HessianIndex(nodes[m], nodes[n], i, j)] +=
                            value;
                    }
                }
            }
        }
    }
};

// Corner k, between Ek = Pk − Pk−1 and Ek+1 = Pk+1 − Pk.
SquaredCosine Corner(MOXGeomFeNode* const nodes[4], int k) {
    // Previous, current and next node around the loop; k = 0 gives 3, 0, 1. Adding 3 instead of
    // subtracting 1 keeps the operand of % non-negative.
    const int a = (k + 3) % 4, b = k, c = (k + 1) % 4;
    SquaredCosine term;
    term.Set(nodes[a]->_Coord, nodes[b]->_Coord, nodes[b]->_Coord, nodes[c]->_Coord);
    term.count = 3;
    const int order[3] = {a, b, c};
    // Coefficients of nodes a, b, c in u = Pb − Pa and v = Pc − Pb. They must match the argument
    // order given to Set, or the derivatives no longer belong to the energy.
    const double su[3] = {-1.0, 1.0, 0.0};
    const double sv[3] = {0.0, -1.0, 1.0};
    for (int m = 0; m < 3; ++m) {
        term.nodes[m] = order[m];
        term.su[m] = su[m];
        term.sv[m] = sv[m];
    }
    return term;
}

// The diagonals D0 = P2 − P0 and D1 = P3 − P1.
SquaredCosine Diagonals(MOXGeomFeNode* const nodes[4]) {
    SquaredCosine term;
    term.Set(nodes[0]->_Coord, nodes[2]->_Coord, nodes[1]->_Coord, nodes[3]->_Coord);
    term.count = 4;
    // The diagonals share no node, so each node has one non-zero coefficient: P0 and P2 move only
    // u, P1 and P3 only v.
    const double su[4] = {-1.0, 0.0, 1.0, 0.0};
    const double sv[4] = {0.0, -1.0, 0.0, 1.0};
    for (int m = 0; m < 4; ++m) {
        term.nodes[m] = m;
        term.su[m] = su[m];
        term.sv[m] = sv[m];
    }
    return term;
}

int Mod4(int value) {
    // In C++ the remainder takes the sign of the dividend: −1 % 4 is −1, and adding 4 before the
    // second % gives 3.
    return ((value % 4) + 4) % 4;
}

} // namespace

MOXGeomFeCCQuality::MOXGeomFeCCQuality(MOXGeomFeNode* p0, MOXGeomFeNode* p1, MOXGeomFeNode* p2,
                                       MOXGeomFeNode* p3)
    : _Nodes{p0, p1, p2, p3} {
    // A missing node makes the element invalid from the start.
    _Valid = HasAllNodes() ? 1 : 0;
}

bool MOXGeomFeCCQuality::HasAllNodes() const {
    return _Nodes[0] != nullptr && _Nodes[1] != nullptr && _Nodes[2] != nullptr &&
           _Nodes[3] != nullptr;
}

int MOXGeomFeCCQuality::HessianIndex(int a, int b, int c, int d) {
    if (a < 0 || a > 3 || b < 0 || b > 3) {
        MOXKPLOutput::GetOut() << "warning : (" << a << ", " << b << " ) is not mod(" << 4 << ")"
                               << "\n";
        a = Mod4(a);
        b = Mod4(b);
    }
    if (c < 0 || c > 2 || d < 0 || d > 2) {
        MOXKPLOutput::GetOut() << "component must be between 0 and 2"
                               << "\n";
        return -1;
    }
    // Row 3a + c times 12, plus column 3b + d. For a = 1, b = 2, c = 0, d = 1 this is row 3,
    // column 7, hence 36 + 0 + 6 + 1 = 43.
    return 36 * a + 12 * c + 3 * b + d;
}

void MOXGeomFeCCQuality::GetNodes(MOXGeomFeNode** nodes) {
    // With a node missing the caller's array is left as it was, not partly filled.
    if (nodes == nullptr || !HasAllNodes())
        return;
    for (int k = 0; k < 4; ++k)
        nodes[k] = _Nodes[k];
}

void MOXGeomFeCCQuality::Drop(const char* message) {
    MOXKPLOutput::GetOut() << message << "\n";
    // No method sets the flag back to 1, so changing the stiffnesses or moving the nodes does not
    // revive the element.
    _Valid = 0;
}

void MOXGeomFeCCQuality::Evaluate(double* energy, double* gradient, double* hessian) {
    // Zeroing comes before the early returns, so an invalid or switched-off element still gives
    // defined outputs, and the Add methods can accumulate.
    if (energy != nullptr)
        *energy = 0.0;
    if (gradient != nullptr) {
        for (int i = 0; i < 12; ++i)
            gradient[i] = 0.0;
    }
    if (hessian != nullptr) {
        for (int i = 0; i < 144; ++i)
            hessian[i] = 0.0;
    }
    // Read once per call: a term dropped by AddEnergy does not stop the gradient and Hessian of
    // the same call.
    if (_Valid == 0 || !HasAllNodes())
        return;
    // A zero or negative stiffness switches its term off; it never gives a negative energy.
    if (_OrthogonalCornerStiffness <= 0.0 && _OrthogonalDiagonalStiffness <= 0.0)
        return;
    // Each output has its own guards: a dropped term leaves the other outputs going on.
    if (energy != nullptr)
        AddEnergy(energy);
    if (gradient != nullptr)
        AddGradient(gradient);
    if (hessian != nullptr)
        AddHessian(hessian);
}

void MOXGeomFeCCQuality::AddEnergy(double* energy) {
    const double k1 = _OrthogonalCornerStiffness;
    const double k2 = _OrthogonalDiagonalStiffness;
    if (k1 > 0.0) {
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) {
            const SquaredCosine corner = Corner(_Nodes, k);
            // Catches a nearly zero edge on either side of the corner. The limit is absolute: two
            // edges of length 1e-4 give A·B = 1e-8 · 1e-8 = 1e-16 and the corner is dropped.
            if (std::fabs(corner.A * corner.B) < 1e-12)
                Drop(kEnergyGuardMessage);
            else
                sum += corner.Value();
        }
        *energy = k1 * sum;
    }
    // Added to the corner sum already in *energy, so this block must stay after the corner one.
    if (k2 > 0.0) {
        const SquaredCosine diagonals = Diagonals(_Nodes);
        if (std::fabs(diagonals.A * diagonals.B) < 1e-12)
            Drop(kEnergyGuardMessage);
        else
            *energy += k2 * diagonals.Value();
    }
}

void MOXGeomFeCCQuality::AddGradient(double* gradient) {
    const double k1 = _OrthogonalCornerStiffness;
    const double k2 = _OrthogonalDiagonalStiffness;
    if (k1 > 0.0) {
        for (int k = 0; k < 4; ++k) {
            const SquaredCosine corner = Corner(_Nodes, k);
            // Tested again because the gradient can be asked for without the energy. When both are
            // requested, a degenerate corner is reported once for each.
            if (std::fabs(corner.A * corner.B) < 1e-12)
                Drop(kDerivativeGuardMessage);
            else
                corner.AddGradient(k1, gradient);
        }
    }
    if (k2 > 0.0) {
        const SquaredCosine diagonals = Diagonals(_Nodes);
        if (std::fabs(diagonals.A * diagonals.B) < 1e-12)
            Drop(kDerivativeGuardMessage);
        else
            diagonals.AddGradient(k2, gradient);
    }
}

void MOXGeomFeCCQuality::AddHessian(double* hessian) {
    const double k1 = _OrthogonalCornerStiffness;
    const double k2 = _OrthogonalDiagonalStiffness;
    if (k1 > 0.0) {
        for (int k = 0; k < 4; ++k) {
            const SquaredCosine corner = Corner(_Nodes, k);
            const double product = corner.A * corner.B;
            // Squaring both sides keeps the corner limit of the other outputs: |A·B| < 1e-12
            // amounts to (A·B)² < 1e-24.
            if (std::fabs(product * product) < 1e-24)
                Drop(kDerivativeGuardMessage);
            else
                corner.AddHessian(k1, hessian);
        }
    }
    if (k2 > 0.0) {
        // The diagonal guard is on the plain product here, not on its square.
        const SquaredCosine diagonals = Diagonals(_Nodes);
        if (std::fabs(diagonals.A * diagonals.B) < 1e-24)
            Drop(kDerivativeGuardMessage);
        else
            diagonals.AddHessian(k2, hessian);
    }
}
