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
    _IQ = _Q > 0.0 ? 1.0 / _Q : 0.0;
    _G11 = Dot(a1, a1);
    _G12 = Dot(a1, a2);
    _G22 = Dot(a2, a2);
    _B11 = Dot(a1, d1);
    _B12 = Dot(a2, d1);
    _B21 = Dot(a1, d2);
    _B22 = Dot(a2, d2);
    _CurvatureReady = false;
}

void MOXGeomFeSurfDensity::SetPoint(const double* x, const double* n) {
    Copy(x, _X);
    Copy(n, _N);
    _R = Dot(_C, n);
    _NN = Dot(n, n);
    _Cos2 = _Q > 0.0 ? _R * _R / _Q : 0.0;
}

void MOXGeomFeSurfDensity::ClearTerms() {
    _Energy = 0.0;
    _Used = 0;
    if (_Order >= 1)
        for (double& f : _F)
            f = 0.0;
    if (_Order >= 2)
        for (auto& row : _FF)
            for (double& f : row)
                f = 0.0;
}

void MOXGeomFeSurfDensity::ComputeCurvature() {
    if (_CurvatureReady)
        return;
    _Mean = (_G22 * _B11 - _G12 * (_B12 + _B21) + _G11 * _B22) / _Q;
    _Gauss = (_B11 * _B22 - _B12 * _B21) / _Q;
    _CurvatureReady = true;
}

double MOXGeomFeSurfDensity::GetLongestEdge2() const {
    double l2 = _G11 > _G22 ? _G11 : _G22;
    const double diagonal = _G11 + _G22 - 2.0 * _G12;
    return diagonal > l2 ? diagonal : l2;
}

double MOXGeomFeSurfDensity::GetChordalError(double longestEdge2) {
    ComputeCurvature();
    const double m = (_Mean * _Mean - 2.0 * _Gauss) / 2.0;
    return m > 0.0 ? 0.5 * std::sqrt(m) * _Q / longestEdge2 : 0.0;
}

void MOXGeomFeSurfDensity::AddTiltFunction(double h, double h1, double h2, bool withR) {
    const double r = _R;
    const double iQ = _IQ;
    const double u = _Cos2;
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
    const double v = tau - _Cos2;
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
    AddTiltFunction(-k * _Cos2, -k, 0.0, true);
}

void MOXGeomFeSurfDensity::AddQuarticTilt(double k) {
    const double v = 1.0 - _Cos2;
    AddTiltFunction(k * v * v * v * v, -4.0 * k * v * v * v, 12.0 * k * v * v, true);
}

void MOXGeomFeSurfDensity::AddSquaredTilt(double k) {
    const double v = 1.0 - _Cos2;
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
    // k·R·(Mn²/Q² + β·Gn/Q), with Mn and Gn the numerators of the trace M and the determinant
    // G of g⁻¹·B; derivatives in (R, Q, Mn, Gn).
    ComputeCurvature();
    const double beta = 2.0 * (lambda - 1.0);
    const double iQ = _IQ, iQ2 = iQ * iQ;
    const double m = _Mean, g = _Gauss;
    const double b = m * m + beta * g;
    const double r = _R;
    _Energy += k * b * r;
    if (_Order < 1)
        return;
    const double pRQ = -k * (2.0 * m * m + beta * g) * iQ;
    const double pRM = 2.0 * k * m * iQ, pRG = k * beta * iQ;
    _F[kR] += k * b;
    _F[kQ] += r * pRQ;
    _F[kMn] += r * pRM;
    _F[kGn] += r * pRG;
    Use(kR);
    Use(kQ);
    Use(kMn);
    Use(kGn);
    if (_Order < 2)
        return;
    const double pQQ = k * r * (6.0 * m * m + 2.0 * beta * g) * iQ2;
    const double pQM = -4.0 * k * r * m * iQ2, pQG = -k * r * beta * iQ2;
    const double pMM = 2.0 * k * r * iQ2;
    const int v[4] = {kR, kQ, kMn, kGn};
    const double phi[4][4] = {
        {0.0, pRQ, pRM, pRG}, {pRQ, pQQ, pQM, pQG}, {pRM, pQM, pMM, 0.0}, {pRG, pQG, 0.0, 0.0}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            _FF[v[i]][v[j]] += phi[i][j];
}

namespace {

// s·(a·u + b·v) into one 3-block of a local 18-vector.
inline void PutCombination(double* row, int block, double s, double a, const double* u, double b,
                           const double* v) {
    for (int i = 0; i < 3; ++i)
        row[3 * block + i] += s * (a * u[i] + b * v[i]);
}

// s·(u·vᵀ) into the block (uBlock, vBlock) and s·(v·uᵀ) into (vBlock, uBlock).
void AddOuterPair(double (*h)[18], int uBlock, const double* u, int vBlock, const double* v,
                  double s) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            h[3 * uBlock + i][3 * vBlock + j] += s * u[i] * v[j];
            h[3 * vBlock + j][3 * uBlock + i] += s * u[i] * v[j];
        }
    }
}

} // namespace

const int MOXGeomFeSurfDensity::kScalarBlocks[kNbScalars][5] = {
    {kA1, kA2, kN, -1},                                                  // R = (a1 × a2)·n
    {kA1, kA2, -1},                                                      // Q
    {kN, -1},                                                            // n·n
    {kX, kA1, kA2, -1},                                                  // c·x
    {kA1, kA2, kD1, kD2, -1},                                            // Mn
    {kA1, kA2, kD1, kD2, -1}};                                           // Gn
const int MOXGeomFeSurfDensity::kBlockScalars[kNbBlocks][6] = {{kP, -1}, // x
                                                               {kR, kQ, kP, kMn, kGn, -1}, // a1
                                                               {kR, kQ, kP, kMn, kGn, -1}, // a2
                                                               {kR, kNN, -1},              // n
                                                               {kMn, kGn, -1},             // d1
                                                               {kMn, kGn, -1}};            // d2

void MOXGeomFeSurfDensity::PutScalarGradient(int scalar, double s, double* row) const {
    double v[3];
    switch (scalar) {
    case kR:
    case kP: { // mixed product (a1 × a2)·w with w = n or x
        const double* w = scalar == kR ? _N : _X;
        Cross(_A2, w, v);
        Put(row, kA1, v, s);
        Cross(w, _A1, v);
        Put(row, kA2, v, s);
        Put(row, scalar == kR ? kN : kX, _C, s);
        break;
    }
    case kQ:
        for (int c = 0; c < 3; ++c) {
            row[3 * kA1 + c] += 2.0 * s * (_G22 * _A1[c] - _G12 * _A2[c]);
            row[3 * kA2 + c] += 2.0 * s * (_G11 * _A2[c] - _G12 * _A1[c]);
        }
        break;
    case kNN:
        Put(row, kN, _N, 2.0 * s);
        break;
    case kMn: {
        const double b12b21 = -(_B12 + _B21);
        PutCombination(row, kA1, s, 2.0 * _B22, _A1, b12b21, _A2);
        PutCombination(row, kA1, s, _G22, _D1, -_G12, _D2);
        PutCombination(row, kA2, s, b12b21, _A1, 2.0 * _B11, _A2);
        PutCombination(row, kA2, s, -_G12, _D1, _G11, _D2);
        PutCombination(row, kD1, s, _G22, _A1, -_G12, _A2);
        PutCombination(row, kD2, s, -_G12, _A1, _G11, _A2);
        break;
    }
    default: // Gn
        PutCombination(row, kA1, s, _B22, _D1, -_B12, _D2);
        PutCombination(row, kA2, s, _B11, _D2, -_B21, _D1);
        PutCombination(row, kD1, s, _B22, _A1, -_B21, _A2);
        PutCombination(row, kD2, s, _B11, _A2, -_B12, _A1);
        break;
    }
}

void MOXGeomFeSurfDensity::AddScalarHessians(double (*h)[18]) const {
    for (int p = 0; p < 2; ++p) { // mixed products R (w = n) and c·x (w = x)
        const int scalar = p == 0 ? kR : kP;
        const double f = _F[scalar];
        if (!Uses(scalar) || f == 0.0)
            continue;
        const double* w = p == 0 ? _N : _X;
        const int wBlock = p == 0 ? kN : kX;
        AddSkewPair(h, kA1, kA2, w, -f);
        AddSkewPair(h, kA1, wBlock, _A2, f);
        AddSkewPair(h, kA2, wBlock, _A1, -f);
    }
    if (Uses(kQ) && _F[kQ] != 0.0) {
        const double f = _F[kQ];
        AddDyadPair(h, kA1, kA1, 2.0 * _G22, -2.0, _A2, _A2, 0.0, f);
        AddDyadPair(h, kA2, kA2, 2.0 * _G11, -2.0, _A1, _A1, 0.0, f);
        AddDyadPair(h, kA1, kA2, -2.0 * _G12, 4.0, _A1, _A2, -2.0, f);
    }
    if (Uses(kNN))
        AddIdentityPair(h, kN, kN, _F[kNN]);
    if (Uses(kMn))
        AddCurvatureHessians(h, _F[kMn], _F[kGn]);
}

// fm·∇²Mn + fg·∇²Gn. Mn and Gn are polynomials of the products w = g11, g12, g22, b11, b12,
// b21, b22: Σ_w (∂/∂w)·∇²w, plus (∂²/∂w∂w')·(∇w·∇w'ᵀ + ∇w'·∇wᵀ) over their bilinear pairs.
void MOXGeomFeSurfDensity::AddCurvatureHessians(double (*h)[18], double fm, double fg) const {
    AddIdentityPair(h, kA1, kA1, fm * _B22);
    AddIdentityPair(h, kA1, kA2, -fm * (_B12 + _B21));
    AddIdentityPair(h, kA2, kA2, fm * _B11);
    AddIdentityPair(h, kA1, kD1, fm * _G22 + fg * _B22);
    AddIdentityPair(h, kA2, kD1, -fm * _G12 - fg * _B21);
    AddIdentityPair(h, kA1, kD2, -fm * _G12 - fg * _B12);
    AddIdentityPair(h, kA2, kD2, fm * _G11 + fg * _B11);

    // Gradients of the products, as (block, vector) parts: ∇g11 = 2·a1 on a1, ∇g12 = a2 on a1
    // and a1 on a2, ∇b11 = d1 on a1 and a1 on d1, and so on.
    struct Part {
        int block;
        const double* v;
        double scale;
    };
    struct Product {
        Part part[2];
        int count;
    };
    const Product g11 = {{{kA1, _A1, 2.0}, {kA1, _A1, 0.0}}, 1};
    const Product g12 = {{{kA1, _A2, 1.0}, {kA2, _A1, 1.0}}, 2};
    const Product g22 = {{{kA2, _A2, 2.0}, {kA2, _A2, 0.0}}, 1};
    const Product b11 = {{{kA1, _D1, 1.0}, {kD1, _A1, 1.0}}, 2};
    const Product b12 = {{{kA2, _D1, 1.0}, {kD1, _A2, 1.0}}, 2};
    const Product b21 = {{{kA1, _D2, 1.0}, {kD2, _A1, 1.0}}, 2};
    const Product b22 = {{{kA2, _D2, 1.0}, {kD2, _A2, 1.0}}, 2};
    struct Pair {
        const Product* a;
        const Product* b;
        double coefficient;
    };
    const Pair pairs[6] = {{&g11, &b22, fm}, {&g12, &b12, -fm}, {&g12, &b21, -fm},
                           {&g22, &b11, fm}, {&b11, &b22, fg},  {&b12, &b21, -fg}};
    for (const Pair& pair : pairs) {
        if (pair.coefficient == 0.0)
            continue;
        for (int i = 0; i < pair.a->count; ++i) {
            const Part& u = pair.a->part[i];
            for (int j = 0; j < pair.b->count; ++j) {
                const Part& v = pair.b->part[j];
                AddOuterPair(h, u.block, u.v, v.block, v.v, pair.coefficient * u.scale * v.scale);
            }
        }
    }
}

// Σ_ij F_ij·∇(scalar i)·∇(scalar j)ᵀ, visiting only the blocks where the gradients live.
void MOXGeomFeSurfDensity::AddScalarProducts(double (*h)[18]) const {
    double grad[kNbScalars][18];
    double mixed[kNbScalars][18]; // Σ_j F_ij·∇(scalar j)
    bool active[kNbScalars];
    for (int i = 0; i < kNbScalars; ++i) {
        active[i] = false;
        if (!Uses(i))
            continue;
        for (double& v : grad[i])
            v = 0.0;
        PutScalarGradient(i, 1.0, grad[i]);
    }
    for (int i = 0; i < kNbScalars; ++i) {
        if (!Uses(i))
            continue;
        for (double& v : mixed[i])
            v = 0.0;
        for (int j = 0; j < kNbScalars; ++j) {
            const double f = _FF[i][j];
            if (!Uses(j) || f == 0.0)
                continue;
            active[i] = true;
            for (const int* b = kScalarBlocks[j]; *b >= 0; ++b)
                for (int c = 3 * *b; c < 3 * *b + 3; ++c)
                    mixed[i][c] += f * grad[j][c];
        }
    }
    for (int block = 0; block < kNbBlocks; ++block) {
        for (const int* i = kBlockScalars[block]; *i >= 0; ++i) {
            if (!active[*i])
                continue;
            for (int a = 3 * block; a < 3 * block + 3; ++a) {
                const double v = grad[*i][a];
                for (int b = 0; b < 18; ++b)
                    h[a][b] += v * mixed[*i][b];
            }
        }
    }
}

void MOXGeomFeSurfDensity::LocalDerivatives(double* gradient, double (*hessian)[18]) const {
    for (int a = 0; a < 18; ++a)
        gradient[a] = 0.0;
    for (int i = 0; i < kNbScalars; ++i) {
        if (Uses(i) && _F[i] != 0.0)
            PutScalarGradient(i, _F[i], gradient);
    }
    if (hessian == nullptr)
        return;
    for (int a = 0; a < 18; ++a)
        for (int b = 0; b < 18; ++b)
            hessian[a][b] = 0.0;
    AddScalarHessians(hessian);
    AddScalarProducts(hessian);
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
    // Right factor first, transposed: u[6·m + 3·h + d][local] = Σ_row shape[row][m]·
    // hy[local][9·h + 3·row + d], read along the rows of the symmetric hy. Zero weights (most
    // of the triangle's tangent rows) are skipped.
    double u[24][18];
    for (int m = 0; m < corners; ++m) {
        for (int h = 0; h < 2; ++h) {
            for (int d = 0; d < 3; ++d) {
                double* column = u[6 * m + 3 * h + d];
                for (int i = 0; i < 18; ++i)
                    column[i] = 0.0;
                for (int r = 0; r < 3; ++r) {
                    const double w = shape[r][m];
                    if (w == 0.0)
                        continue;
                    const double* line = hy[9 * h + 3 * r + d];
                    for (int i = 0; i < 18; ++i)
                        column[i] += w * line[i];
                }
            }
        }
    }
    // Then the left factor, into the corner blocks (k, m ≤ k).
    for (int k = 0; k < corners; ++k) {
        for (int r = 0; r < 3; ++r) {
            const double w = shape[r][k];
            if (w == 0.0)
                continue;
            double* rows = hessian + 6 * k * size;
            for (int col = 0; col < 6 * (k + 1); ++col) {
                const double* t = u[col] + 3 * r;
                for (int g = 0; g < 2; ++g)
                    for (int c = 0; c < 3; ++c)
                        rows[(3 * g + c) * size + col] += w * t[9 * g + c];
            }
        }
    }
}
