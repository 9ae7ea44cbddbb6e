#include "MOXGeomFeSurfDensity.h"

#include <cmath>

namespace {

inline double Dot(const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline void Cross(const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

inline void Copy(const double* from, double* to) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
}

// Adds s·v into one 3-block of a local 18-vector.
inline void Put(double* row, int block, const double* v, double s) {
    for (int c = 0; c < 3; ++c)
        row[3 * block + c] += s * v[c];
}

// Adds s·[w]× to the block (rowBlock, colBlock) of a local Hessian and its transpose to the
// block (colBlock, rowBlock); [w]×·v = w × v.
void AddSkewPair(double (*h)[18], int rowBlock, int colBlock, const double* w, double s) {
    const double m[3][3] = {
        {0.0, -s * w[2], s * w[1]}, {s * w[2], 0.0, -s * w[0]}, {-s * w[1], s * w[0], 0.0}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            h[3 * rowBlock + i][3 * colBlock + j] += m[i][j];
            h[3 * colBlock + j][3 * rowBlock + i] += m[i][j];
        }
    }
}

// Adds s·I to the block (rowBlock, colBlock) and to its transposed block.
void AddIdentityPair(double (*h)[18], int rowBlock, int colBlock, double s) {
    for (int i = 0; i < 3; ++i) {
        h[3 * rowBlock + i][3 * colBlock + i] += s;
        h[3 * colBlock + i][3 * rowBlock + i] += s;
    }
}

// Adds s·(α·I + β·u·vᵀ + γ·v·uᵀ) to the block (rowBlock, colBlock) and its transpose to the
// block (colBlock, rowBlock); the diagonal block (rowBlock = colBlock) gets it once.
void AddDyadPair(double (*h)[18], int rowBlock, int colBlock, double alpha, double beta,
                 const double* u, const double* v, double gamma, double s) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double m =
                s * ((i == j ? alpha : 0.0) + beta * u[i] * v[j] + gamma * v[i] * u[j]);
            h[3 * rowBlock + i][3 * colBlock + j] += m;
            if (rowBlock != colBlock)
                h[3 * colBlock + j][3 * rowBlock + i] += m;
        }
    }
}

} // namespace

void MOXGeomFeSurfDensity::ClearOutputs(double* energy, double* gradient, double* hessian,
                                        int size) {
    if (energy != nullptr)
        *energy = 0.0;
    if (gradient != nullptr)
        for (int i = 0; i < size; ++i)
            gradient[i] = 0.0;
    if (hessian != nullptr)
        for (int i = 0; i < size * size; ++i)
            hessian[i] = 0.0;
}

void MOXGeomFeSurfDensity::MirrorLowerTriangle(double* hessian, int size) {
    for (int i = 1; i < size; ++i)
        for (int j = 0; j < i; ++j)
            hessian[j * size + i] = hessian[i * size + j];
}

void MOXGeomFeSurfDensity::SetTangents(const double* a1, const double* a2, const double* d1,
                                       const double* d2) {
    Copy(a1, _A1);
    Copy(a2, _A2);
    Copy(d1, _D1);
    Copy(d2, _D2);
    Cross(a1, a2, _C);
    _Q = Dot(_C, _C);
    _G11 = Dot(a1, a1);
    _G12 = Dot(a1, a2);
    _G22 = Dot(a2, a2);
    _B11 = Dot(a1, d1);
    _B12 = Dot(a2, d1);
    _B21 = Dot(a1, d2);
    _B22 = Dot(a2, d2);
}

void MOXGeomFeSurfDensity::SetPoint(const double* x, const double* n) {
    Copy(x, _X);
    Copy(n, _N);
    _R = Dot(_C, n);
    _NN = Dot(n, n);
}

void MOXGeomFeSurfDensity::ClearTerms() {
    _Energy = 0.0;
    for (int i = 0; i < kNbScalars; ++i) {
        _F[i] = 0.0;
        for (int j = 0; j < kNbScalars; ++j)
            _FF[i][j] = 0.0;
    }
    _Used = 0;
}

double MOXGeomFeSurfDensity::GetLongestEdge2() const {
    double l2 = _G11 > _G22 ? _G11 : _G22;
    const double diagonal = _G11 + _G22 - 2.0 * _G12;
    return diagonal > l2 ? diagonal : l2;
}

double MOXGeomFeSurfDensity::GetChordalError(double longestEdge2) const {
    const double mean = (_G22 * _B11 - _G12 * (_B12 + _B21) + _G11 * _B22) / _Q;
    const double gauss = (_B11 * _B22 - _B12 * _B21) / _Q;
    const double m = (mean * mean - 2.0 * gauss) / 2.0;
    return m > 0.0 ? 0.5 * std::sqrt(m) * _Q / longestEdge2 : 0.0;
}

void MOXGeomFeSurfDensity::AddTiltFunction(double h, double h1, double h2, bool withR) {
    const double r = _R;
    const double iQ = 1.0 / _Q;
    const double u = r * r * iQ;
    const double uR = 2.0 * r * iQ, uQ = -u * iQ;
    const double uRR = 2.0 * iQ, uRQ = -uR * iQ, uQQ = 2.0 * u * iQ * iQ;
    if (withR) {
        _Energy += h * r;
        if (_Order < 1)
            return;
        _F[kR] += h1 * uR * r + h;
        _F[kQ] += h1 * uQ * r;
        if (_Order >= 2) {
            _FF[kR][kR] += h2 * uR * uR * r + h1 * uRR * r + 2.0 * h1 * uR;
            const double rq = h2 * uR * uQ * r + h1 * uRQ * r + h1 * uQ;
            _FF[kR][kQ] += rq;
            _FF[kQ][kR] += rq;
            _FF[kQ][kQ] += h2 * uQ * uQ * r + h1 * uQQ * r;
        }
    } else {
        _Energy += h;
        if (_Order < 1)
            return;
        _F[kR] += h1 * uR;
        _F[kQ] += h1 * uQ;
        if (_Order >= 2) {
            _FF[kR][kR] += h2 * uR * uR + h1 * uRR;
            const double rq = h2 * uR * uQ + h1 * uRQ;
            _FF[kR][kQ] += rq;
            _FF[kQ][kR] += rq;
            _FF[kQ][kQ] += h2 * uQ * uQ + h1 * uQQ;
        }
    }
    Use(kR);
    Use(kQ);
}

void MOXGeomFeSurfDensity::AddUnitLength(double k) {
    const double t = _NN - 1.0;
    _Energy += k * t * t * _R;
    if (_Order < 1)
        return;
    _F[kR] += k * t * t;
    _F[kNN] += 2.0 * k * t * _R;
    if (_Order >= 2) {
        _FF[kNN][kNN] += 2.0 * k * _R;
        _FF[kR][kNN] += 2.0 * k * t;
        _FF[kNN][kR] += 2.0 * k * t;
    }
    Use(kR);
    Use(kNN);
}

void MOXGeomFeSurfDensity::AddTiltBarrier(double k, double tau) {
    const double v = tau - GetCos2();
    if (v <= 0.0)
        return;
    AddTiltFunction(k * v * v * v * v, -4.0 * k * v * v * v, 12.0 * k * v * v, false);
}

void MOXGeomFeSurfDensity::AddShear(double k) {
    // k·n·n·R, then −k·(R²/Q)·R
    _Energy += k * _NN * _R;
    if (_Order >= 1) {
        _F[kR] += k * _NN;
        _F[kNN] += k * _R;
        if (_Order >= 2) {
            _FF[kR][kNN] += k;
            _FF[kNN][kR] += k;
        }
        Use(kNN);
    }
    AddTiltFunction(-k * GetCos2(), -k, 0.0, true);
}

void MOXGeomFeSurfDensity::AddQuarticTilt(double k) {
    const double v = 1.0 - GetCos2();
    AddTiltFunction(k * v * v * v * v, -4.0 * k * v * v * v, 12.0 * k * v * v, true);
}

void MOXGeomFeSurfDensity::AddSquaredTilt(double k) {
    const double v = 1.0 - GetCos2();
    AddTiltFunction(k * v * v, -2.0 * k * v, 2.0 * k, true);
}

void MOXGeomFeSurfDensity::AddTension(double k) {
    _Energy += k * _R;
    if (_Order < 1)
        return;
    _F[kR] += k;
    Use(kR);
}

void MOXGeomFeSurfDensity::AddPressure(double k) {
    _Energy += k * Dot(_C, _X);
    if (_Order < 1)
        return;
    _F[kP] += k;
    Use(kP);
}

void MOXGeomFeSurfDensity::AddSquaredTension(double k) {
    _Energy += k * _R * _R;
    if (_Order < 1)
        return;
    _F[kR] += 2.0 * k * _R;
    if (_Order >= 2)
        _FF[kR][kR] += 2.0 * k;
    Use(kR);
}

void MOXGeomFeSurfDensity::AddBending(double k, double lambda) {
    // k·R·(Mn²/Q² + β·Gn/Q) with Mn, Gn the numerators of the trace M and determinant G of
    // g⁻¹·B; derivatives first in v = (R, Q, Mn, Gn), then in the metric and b products.
    const double beta = 2.0 * (lambda - 1.0);
    const double iQ = 1.0 / _Q;
    const double mn = _G22 * _B11 - _G12 * (_B12 + _B21) + _G11 * _B22;
    const double gn = _B11 * _B22 - _B12 * _B21;
    const double m = mn * iQ, g = gn * iQ;
    const double b = m * m + beta * g;
    const double r = _R;
    _Energy += k * b * r;
    if (_Order < 1)
        return;

    double dMn[kNbScalars] = {}, dGn[kNbScalars] = {};
    dMn[kG11] = _B22;
    dMn[kG12] = -(_B12 + _B21);
    dMn[kG22] = _B11;
    dMn[kB11] = _G22;
    dMn[kB12] = -_G12;
    dMn[kB21] = -_G12;
    dMn[kB22] = _G11;
    dGn[kB11] = _B22;
    dGn[kB12] = -_B21;
    dGn[kB21] = -_B12;
    dGn[kB22] = _B11;

    const double pR = k * b;
    const double pQ = -k * r * (2.0 * m * m + beta * g) * iQ;
    const double pM = 2.0 * k * r * m * iQ;
    const double pG = k * r * beta * iQ;
    _F[kR] += pR;
    _F[kQ] += pQ;
    for (int i = kG11; i <= kB22; ++i)
        _F[i] += pM * dMn[i] + pG * dGn[i];
    for (int i = kR; i <= kB22; ++i) {
        if (i != kNN && i != kP)
            Use(i);
    }
    if (_Order < 2)
        return;

    const double iQ2 = iQ * iQ;
    const double pRQ = -k * (2.0 * m * m + beta * g) * iQ;
    const double pRM = 2.0 * k * m * iQ, pRG = k * beta * iQ;
    const double pQQ = k * r * (6.0 * m * m + 2.0 * beta * g) * iQ2;
    const double pQM = -4.0 * k * r * m * iQ2, pQG = -k * r * beta * iQ2;
    const double pMM = 2.0 * k * r * iQ2;
    const double phi[4][4] = {
        {0.0, pRQ, pRM, pRG}, {pRQ, pQQ, pQM, pQG}, {pRM, pQM, pMM, 0.0}, {pRG, pQG, 0.0, 0.0}};

    static const int kBending[9] = {kR, kQ, kG11, kG12, kG22, kB11, kB12, kB21, kB22};
    double jac[9][4];
    for (int a = 0; a < 9; ++a) {
        const int i = kBending[a];
        jac[a][0] = i == kR ? 1.0 : 0.0;
        jac[a][1] = i == kQ ? 1.0 : 0.0;
        jac[a][2] = dMn[i];
        jac[a][3] = dGn[i];
    }
    for (int a = 0; a < 9; ++a) {
        double w[4];
        for (int p = 0; p < 4; ++p)
            w[p] = phi[p][0] * jac[a][0] + phi[p][1] * jac[a][1] + phi[p][2] * jac[a][2] +
                   phi[p][3] * jac[a][3];
        for (int c = 0; c < 9; ++c)
            _FF[kBending[a]][kBending[c]] +=
                w[0] * jac[c][0] + w[1] * jac[c][1] + w[2] * jac[c][2] + w[3] * jac[c][3];
    }
    // Second derivatives of Mn and Gn in the products.
    const double pairs[6][3] = {{kG11, kB22, pM}, {kG12, kB12, -pM}, {kG12, kB21, -pM},
                                {kG22, kB11, pM}, {kB11, kB22, pG},  {kB12, kB21, -pG}};
    for (const auto& pair : pairs) {
        const int i = static_cast<int>(pair[0]), j = static_cast<int>(pair[1]);
        _FF[i][j] += pair[2];
        _FF[j][i] += pair[2];
    }
}

// Gradient of the mixed product (a1 × a2)·w, for w = n (R) or w = x (c·x).
void MOXGeomFeSurfDensity::PutTripleGradient(double* row, int wBlock, const double* w) const {
    double v[3];
    Cross(_A2, w, v);
    Put(row, kA1, v, 1.0);
    Cross(w, _A1, v);
    Put(row, kA2, v, 1.0);
    Put(row, wBlock, _C, 1.0);
}

// f times the Hessian of the mixed product (a1 × a2)·w.
void MOXGeomFeSurfDensity::AddTripleHessian(double (*h)[18], int wBlock, const double* w,
                                            double f) const {
    AddSkewPair(h, kA1, kA2, w, -f);
    AddSkewPair(h, kA1, wBlock, _A2, f);
    AddSkewPair(h, kA2, wBlock, _A1, -f);
}

void MOXGeomFeSurfDensity::LocalGradients(double (*grad)[18]) const {
    for (int i = 0; i < kNbScalars; ++i) {
        if (!Uses(i))
            continue;
        for (int a = 0; a < 18; ++a)
            grad[i][a] = 0.0;
    }
    if (Uses(kR))
        PutTripleGradient(grad[kR], kN, _N);
    if (Uses(kQ)) {
        Put(grad[kQ], kA1, _A1, 2.0 * _G22);
        Put(grad[kQ], kA1, _A2, -2.0 * _G12);
        Put(grad[kQ], kA2, _A2, 2.0 * _G11);
        Put(grad[kQ], kA2, _A1, -2.0 * _G12);
    }
    if (Uses(kNN))
        Put(grad[kNN], kN, _N, 2.0);
    if (Uses(kP))
        PutTripleGradient(grad[kP], kX, _X);
    if (Uses(kG11)) {
        Put(grad[kG11], kA1, _A1, 2.0);
        Put(grad[kG12], kA1, _A2, 1.0);
        Put(grad[kG12], kA2, _A1, 1.0);
        Put(grad[kG22], kA2, _A2, 2.0);
        Put(grad[kB11], kA1, _D1, 1.0);
        Put(grad[kB11], kD1, _A1, 1.0);
        Put(grad[kB12], kA2, _D1, 1.0);
        Put(grad[kB12], kD1, _A2, 1.0);
        Put(grad[kB21], kA1, _D2, 1.0);
        Put(grad[kB21], kD2, _A1, 1.0);
        Put(grad[kB22], kA2, _D2, 1.0);
        Put(grad[kB22], kD2, _A2, 1.0);
    }
}

void MOXGeomFeSurfDensity::AddScalarHessians(double (*h)[18]) const {
    if (Uses(kR) && _F[kR] != 0.0)
        AddTripleHessian(h, kN, _N, _F[kR]);
    if (Uses(kP) && _F[kP] != 0.0)
        AddTripleHessian(h, kX, _X, _F[kP]);
    if (Uses(kQ) && _F[kQ] != 0.0) {
        const double f = _F[kQ];
        AddDyadPair(h, kA1, kA1, 2.0 * _G22, -2.0, _A2, _A2, 0.0, f);
        AddDyadPair(h, kA2, kA2, 2.0 * _G11, -2.0, _A1, _A1, 0.0, f);
        AddDyadPair(h, kA1, kA2, -2.0 * _G12, 4.0, _A1, _A2, -2.0, f);
    }
    if (Uses(kNN))
        AddIdentityPair(h, kN, kN, _F[kNN]);
    if (Uses(kG11)) {
        AddIdentityPair(h, kA1, kA1, _F[kG11]);
        AddIdentityPair(h, kA1, kA2, _F[kG12]);
        AddIdentityPair(h, kA2, kA2, _F[kG22]);
        AddIdentityPair(h, kA1, kD1, _F[kB11]);
        AddIdentityPair(h, kA2, kD1, _F[kB12]);
        AddIdentityPair(h, kA1, kD2, _F[kB21]);
        AddIdentityPair(h, kA2, kD2, _F[kB22]);
    }
}

void MOXGeomFeSurfDensity::LocalDerivatives(double* gradient, double (*hessian)[18]) const {
    double grad[kNbScalars][18];
    LocalGradients(grad);
    for (int a = 0; a < 18; ++a)
        gradient[a] = 0.0;
    for (int i = 0; i < kNbScalars; ++i) {
        if (!Uses(i))
            continue;
        for (int a = 0; a < 18; ++a)
            gradient[a] += _F[i] * grad[i][a];
    }
    if (hessian == nullptr)
        return;
    for (int a = 0; a < 18; ++a)
        for (int b = 0; b < 18; ++b)
            hessian[a][b] = 0.0;
    AddScalarHessians(hessian);
    // Σ_ij F_ij ∇s_i ∇s_jᵀ
    for (int i = 0; i < kNbScalars; ++i) {
        if (!Uses(i))
            continue;
        double e[18] = {};
        bool any = false;
        for (int j = 0; j < kNbScalars; ++j) {
            if (!Uses(j) || _FF[i][j] == 0.0)
                continue;
            any = true;
            for (int b = 0; b < 18; ++b)
                e[b] += _FF[i][j] * grad[j][b];
        }
        if (!any)
            continue;
        for (int a = 0; a < 18; ++a) {
            if (grad[i][a] == 0.0)
                continue;
            for (int b = 0; b < 18; ++b)
                hessian[a][b] += grad[i][a] * e[b];
        }
    }
}

void MOXGeomFeSurfDensity::AddToNodes(const double (*shape)[4], int corners, double* gradient,
                                      double* hessian) const {
    if (_Order < 1 || _Used == 0 || (gradient == nullptr && hessian == nullptr))
        return;
    double gy[18];
    double hy[18][18];
    const bool wantHessian = hessian != nullptr && _Order >= 2;
    LocalDerivatives(gy, wantHessian ? hy : nullptr);
    // Node coordinate 6·k + 3·group + c of corner k; local quantity 9·group + 3·row + c.
    if (gradient != nullptr) {
        for (int k = 0; k < corners; ++k)
            for (int g = 0; g < 2; ++g)
                for (int c = 0; c < 3; ++c)
                    gradient[6 * k + 3 * g + c] += shape[0][k] * gy[9 * g + c] +
                                                   shape[1][k] * gy[9 * g + 3 + c] +
                                                   shape[2][k] * gy[9 * g + 6 + c];
    }
    if (!wantHessian)
        return;
    const int size = 6 * corners;
    // Right factor first: u[local][node column] = Σ_row hy[local][9·h + 3·row + d]·shape[row][m].
    double u[18][24];
    for (int i = 0; i < 18; ++i)
        for (int m = 0; m < corners; ++m)
            for (int h = 0; h < 2; ++h)
                for (int d = 0; d < 3; ++d)
                    u[i][6 * m + 3 * h + d] = shape[0][m] * hy[i][9 * h + d] +
                                              shape[1][m] * hy[i][9 * h + 3 + d] +
                                              shape[2][m] * hy[i][9 * h + 6 + d];
    for (int k = 0; k < corners; ++k) {
        for (int g = 0; g < 2; ++g) {
            for (int c = 0; c < 3; ++c) {
                double* row = hessian + (6 * k + 3 * g + c) * size;
                const double* u0 = u[9 * g + c];
                const double* u1 = u[9 * g + 3 + c];
                const double* u2 = u[9 * g + 6 + c];
                const int end = 6 * (k + 1);
                for (int col = 0; col < end; ++col)
                    row[col] +=
                        shape[0][k] * u0[col] + shape[1][k] * u1[col] + shape[2][k] * u2[col];
            }
        }
    }
}
