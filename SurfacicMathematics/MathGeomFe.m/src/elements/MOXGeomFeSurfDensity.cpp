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

// 3 × 3 blocks, row-major.
struct Block3 {
    double m[9];
};

Block3 Skew(const double* w, double s) { // s·[w]×, [w]×·v = w × v
    return {{0.0, -s * w[2], s * w[1], s * w[2], 0.0, -s * w[0], -s * w[1], s * w[0], 0.0}};
}

// s·(α·I + β·u·vᵀ + γ·v·uᵀ)
Block3 Dyad(double alpha, double beta, const double* u, const double* v, double gamma, double s) {
    Block3 b;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            b.m[3 * i + j] = s * (beta * u[i] * v[j] + gamma * v[i] * u[j]);
    for (int i = 0; i < 3; ++i)
        b.m[4 * i] += s * alpha;
    return b;
}

// s·u·vᵀ
Block3 Outer(const double* u, const double* v, double s) {
    Block3 b;
    for (int i = 0; i < 3; ++i) {
        const double su = s * u[i];
        for (int j = 0; j < 3; ++j)
            b.m[3 * i + j] = su * v[j];
    }
    return b;
}

// Adds g·mᵀ to the lower triangle (diagonal included) of a size × size row-major matrix.
template <int Size> void AddLowerOuterOf(double* h, const double* g, const double* m) {
    for (int r = 0; r < Size; ++r) {
        const double gr = g[r];
        if (gr == 0.0)
            continue;
        double* row = h + r * Size;
        for (int c = 0; c <= r; ++c)
            row[c] += gr * m[c];
    }
}

// Adds Σ_t g[t]·m[t]ᵀ (t < Count) to the lower triangle, each entry read and written once.
template <int Size, int Count>
void AddLowerProductsOf(double* h, const double* const* g, const double* const* m) {
    for (int r = 0; r < Size; ++r) {
        double gr[Count];
        bool any = false;
        for (int t = 0; t < Count; ++t) {
            gr[t] = g[t][r];
            any = any || gr[t] != 0.0;
        }
        if (!any)
            continue;
        double* row = h + r * Size;
        for (int c = 0; c <= r; ++c) {
            double sum = row[c];
            for (int t = 0; t < Count; ++t)
                sum += gr[t] * m[t][c];
            row[c] = sum;
        }
    }
}

// Products of up to six gradients with their right factors, for the triangle.
void AddLowerProducts(double* h, int count, const double* const* g, const double* const* m) {
    switch (count) {
    case 0:
        break;
    case 1:
        AddLowerOuterOf<18>(h, g[0], m[0]);
        break;
    case 2:
        AddLowerProductsOf<18, 2>(h, g, m);
        break;
    case 3:
        AddLowerProductsOf<18, 3>(h, g, m);
        break;
    default:
        AddLowerProductsOf<18, 3>(h, g, m);
        AddLowerProducts(h, count - 3, g + 3, m + 3);
        break;
    }
}

} // namespace

// Second derivatives of one point on pairs of local blocks (x, a1, a2, n, d1, d2), lower
// blocks only: block (a, b), a ≥ b, holds h[a][b] (and stands for its transpose h[b][a]).
class MOXGeomFeSurfDensity::LocalBlocks {
public:
    LocalBlocks(double (*h)[6][9], unsigned long long& mask) : _H(h), _Mask(mask) {}
    // m on (a, b) and mᵀ on (b, a), a ≠ b.
    void AddPair(int a, int b, const Block3& m) {
        if (a > b) {
            double* slot = Slot(a, b);
            for (int i = 0; i < 9; ++i)
                slot[i] += m.m[i];
        } else {
            double* slot = Slot(b, a);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    slot[3 * i + j] += m.m[3 * j + i];
        }
    }
    // Symmetric m on (a, a).
    void AddDiagonal(int a, const Block3& m) {
        double* slot = Slot(a, a);
        for (int i = 0; i < 9; ++i)
            slot[i] += m.m[i];
    }
    // m + mᵀ on (a, a).
    void AddDiagonalOuter(int a, const Block3& m) {
        double* slot = Slot(a, a);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                slot[3 * i + j] += m.m[3 * i + j] + m.m[3 * j + i];
    }
    // s·I on (a, b), a ≥ b, and on (b, a).
    void AddIdentity(int a, int b, double s) {
        double* slot = Slot(a, b);
        for (int i = 0; i < 3; ++i)
            slot[4 * i] += s;
    }
    // The symmetric local matrix of the blocks.
    void Expand(double (*h)[18]) const {
        for (int a = 0; a < 18; ++a)
            for (int b = 0; b < 18; ++b)
                h[a][b] = 0.0;
        for (int a = 0; a < 6; ++a)
            for (int b = 0; b <= a; ++b) {
                if (!((_Mask >> (6 * a + b)) & 1u))
                    continue;
                const double* m = _H[a][b];
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        h[3 * a + i][3 * b + j] += m[3 * i + j];
                        if (a != b)
                            h[3 * b + j][3 * a + i] += m[3 * i + j];
                    }
            }
    }
    // Carries the blocks to the lower triangle of the element's Hessian through the shape
    // weights: local block b (group b / 3: positions, normals; shape row b % 3: value, first or
    // second derivative) moves node block 2·corner + b / 3 with weight shape[b % 3][corner].
    void MapToNodes(const double (*shape)[4], int corners, double* hessian) const {
        if (corners == 3)
            MapTo<3>(shape, hessian);
        else
            MapTo<4>(shape, hessian);
    }

private:
    double* Slot(int a, int b) {
        const unsigned long long bit = 1ull << (6 * a + b);
        double* slot = _H[a][b];
        if (!(_Mask & bit)) {
            for (int i = 0; i < 9; ++i)
                slot[i] = 0.0;
            _Mask |= bit;
        }
        return slot;
    }
    template <int Size> static void AddBlock(double* block, double w, const double* m) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                block[i * Size + j] += w * m[3 * i + j];
    }
    template <int Corners> void MapTo(const double (*shape)[4], double* hessian) const {
        constexpr int size = 6 * Corners;
        for (int a = 0; a < 6; ++a) {
            for (int b = 0; b <= a; ++b) {
                if (!((_Mask >> (6 * a + b)) & 1u))
                    continue;
                const double* m = _H[a][b];
                double t[9], sum[9];
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        t[3 * i + j] = m[3 * j + i];
                        sum[3 * i + j] = m[3 * i + j] + m[3 * j + i];
                    }
                for (int k = 0; k < Corners; ++k) {
                    const double wa = shape[a % 3][k];
                    if (wa == 0.0)
                        continue;
                    const int na = 2 * k + a / 3;
                    const int last = a == b ? k : Corners - 1;
                    for (int l = 0; l <= last; ++l) {
                        const double w = wa * shape[b % 3][l];
                        if (w == 0.0)
                            continue;
                        const int nb = 2 * l + b / 3;
                        if (na > nb || a == b)
                            AddBlock<size>(hessian + 3 * na * size + 3 * nb, w, m);
                        else if (na < nb)
                            AddBlock<size>(hessian + 3 * nb * size + 3 * na, w, t);
                        else
                            AddBlock<size>(hessian + 3 * na * size + 3 * na, w, sum);
                    }
                }
            }
        }
    }

    double (*_H)[6][9];
    unsigned long long& _Mask;
};

// Routes the second derivatives of a point: with shared tangents, the blocks between tangents
// are carried to the nodes the same way at every point and are summed over the points first.
class MOXGeomFeSurfDensity::BlockTarget {
public:
    BlockTarget(LocalBlocks& point, LocalBlocks* shared) : _Point(point), _Shared(shared) {}
    void AddPair(int a, int b, const Block3& m) const { For(a, b).AddPair(a, b, m); }
    void AddDiagonal(int a, const Block3& m) const { For(a, a).AddDiagonal(a, m); }
    void AddDiagonalOuter(int a, const Block3& m) const { For(a, a).AddDiagonalOuter(a, m); }
    void AddIdentity(int a, int b, double s) const { For(a, b).AddIdentity(a, b, s); }

private:
    LocalBlocks& For(int a, int b) const {
        return _Shared != nullptr && a % 3 != 0 && b % 3 != 0 ? *_Shared : _Point;
    }
    LocalBlocks& _Point;
    LocalBlocks* _Shared;
};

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

// Node coordinate 6·k + 3·group + c of corner k; local quantity 9·group + 3·row + c.
void MOXGeomFeSurfDensity::MapToNodes(const double (*shape)[4], int corners, const double* local,
                                      double* nodes) {
    for (int k = 0; k < corners; ++k)
        for (int g = 0; g < 2; ++g)
            for (int c = 0; c < 3; ++c)
                nodes[6 * k + 3 * g + c] = shape[0][k] * local[9 * g + c] +
                                           shape[1][k] * local[9 * g + 3 + c] +
                                           shape[2][k] * local[9 * g + 6 + c];
}

void MOXGeomFeSurfDensity::NodeGradient(int scalar, const double (*shape)[4], int corners,
                                        double* nodes) const {
    double local[18] = {};
    PutScalarGradient(scalar, 1.0, local);
    MapToNodes(shape, corners, local, nodes);
}

// f·∇²(scalar) for R, c·x, Q and n·n.
void MOXGeomFeSurfDensity::AddScalarHessian(int scalar, double f, const BlockTarget& sink) const {
    switch (scalar) {
    case kR:
    case kP: { // mixed products R (w = n) and c·x (w = x)
        const double* w = scalar == kR ? _N : _X;
        const int wBlock = scalar == kR ? kN : kX;
        sink.AddPair(kA1, kA2, Skew(w, -f));
        sink.AddPair(kA1, wBlock, Skew(_A2, f));
        sink.AddPair(kA2, wBlock, Skew(_A1, -f));
        break;
    }
    case kQ:
        sink.AddDiagonal(kA1, Dyad(2.0 * _G22, -2.0, _A2, _A2, 0.0, f));
        sink.AddDiagonal(kA2, Dyad(2.0 * _G11, -2.0, _A1, _A1, 0.0, f));
        sink.AddPair(kA1, kA2, Dyad(-2.0 * _G12, 4.0, _A1, _A2, -2.0, f));
        break;
    case kNN:
        sink.AddIdentity(kN, kN, 2.0 * f);
        break;
    default:
        break;
    }
}

// fm·∇²Mn + fg·∇²Gn. Mn and Gn are polynomials of the products w = g11, g12, g22, b11, b12,
// b21, b22: Σ_w (∂/∂w)·∇²w, plus (∂²/∂w∂w')·(∇w·∇w'ᵀ + ∇w'·∇wᵀ) over their bilinear pairs.
void MOXGeomFeSurfDensity::AddCurvatureHessians(const BlockTarget& sink, double fm,
                                                double fg) const {
    sink.AddIdentity(kA1, kA1, 2.0 * fm * _B22);
    sink.AddIdentity(kA2, kA1, -fm * (_B12 + _B21));
    sink.AddIdentity(kA2, kA2, 2.0 * fm * _B11);
    sink.AddIdentity(kD1, kA1, fm * _G22 + fg * _B22);
    sink.AddIdentity(kD1, kA2, -fm * _G12 - fg * _B21);
    sink.AddIdentity(kD2, kA1, -fm * _G12 - fg * _B12);
    sink.AddIdentity(kD2, kA2, fm * _G11 + fg * _B11);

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
                const double s = pair.coefficient * u.scale * v.scale;
                const Block3 outer = Outer(u.v, v.v, s);
                if (u.block == v.block)
                    sink.AddDiagonalOuter(u.block, outer);
                else
                    sink.AddPair(u.block, v.block, outer);
            }
        }
    }
}

void MOXGeomFeSurfDensity::ShareTangents() {
    _Shared = true;
    _SharedUsed = _SharedGradientsReady = 0;
    for (int i = 0; i < kNbScalars; ++i) {
        _SharedF[i] = 0.0;
        for (int j = 0; j < kNbScalars; ++j)
            _SharedFF[i][j] = 0.0;
        _SharedCross[i] = false;
    }
    for (int c = 0; c < 3; ++c)
        _WeightedN[c] = _WeightedX[c] = 0.0;
    for (int k = 0; k < 4; ++k) {
        _WeightR[k] = _WeightP[k] = 0.0;
        for (int l = 0; l < 4; ++l)
            _WeightNN[k][l] = 0.0;
    }
}

void MOXGeomFeSurfDensity::AddLocalGradient(const double (*shape)[4], int corners,
                                            double* gradient) const {
    double local[18] = {};
    for (int i = 0; i < kNbScalars; ++i)
        if (Uses(i) && _F[i] != 0.0)
            PutScalarGradient(i, _F[i], local);
    double nodes[24];
    MapToNodes(shape, corners, local, nodes);
    for (int a = 0; a < 6 * corners; ++a)
        gradient[a] += nodes[a];
}

void MOXGeomFeSurfDensity::AddToNodes(const double (*shape)[4], int corners, double* gradient,
                                      double* hessian) {
    if (_Order < 1 || _Used == 0 || (gradient == nullptr && hessian == nullptr))
        return;
    if (hessian == nullptr || _Order < 2) {
        AddLocalGradient(shape, corners, gradient);
        return;
    }
    if (_Shared && corners == 3)
        AddSharedPoint(shape, corners, gradient, hessian);
    else
        AddPoint(shape, corners, gradient, hessian);
}

namespace {

// m = Σ_j f[j]·g[j] over the scalars j of `mask` with f[j] ≠ 0; false when there is none.
template <int Size>
bool CombineOf(const double* f, const double* const* g, unsigned mask, double* m) {
    bool any = false;
    for (int j = 0; j < 6; ++j) {
        if (!((mask >> j) & 1u) || f[j] == 0.0)
            continue;
        const double fj = f[j];
        const double* gj = g[j];
        if (!any)
            for (int a = 0; a < Size; ++a)
                m[a] = fj * gj[a];
        else
            for (int a = 0; a < Size; ++a)
                m[a] += fj * gj[a];
        any = true;
    }
    return any;
}

} // namespace

// Elements whose tangents change from point to point: the Hessian in the 18 local quantities
// (second derivatives block by block, then the products of the scalars' gradients, which live
// on a few blocks each), carried to the nodes by the shape weights on both sides.
void MOXGeomFeSurfDensity::AddPoint(const double (*shape)[4], int corners, double* gradient,
                                    double* hessian) const {
    if (gradient != nullptr)
        AddLocalGradient(shape, corners, gradient);
    double blocks[6][6][9];
    unsigned long long mask = 0;
    LocalBlocks point(blocks, mask);
    const BlockTarget target(point, nullptr);
    for (int i = 0; i < kNbScalars; ++i) {
        if (!Uses(i))
            continue;
        if (i == kMn)
            AddCurvatureHessians(target, _F[kMn], _F[kGn]);
        else if (i != kGn && _F[i] != 0.0)
            AddScalarHessian(i, _F[i], target);
    }
    double hy[18][18];
    point.Expand(hy);
    AddScalarProducts(hy);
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

// With shared tangents, Q, Mn and Gn (and their gradients and second derivatives) are the
// same at every point: their coefficients are summed over the points, and so are the
// products of their gradients with the others' (Σ F_ij·∇(j) for the point scalars j). The
// second derivatives of R, c·x and n·n depend on the point only through n, x and the value
// weights, which are summed the same way.
void MOXGeomFeSurfDensity::AddSharedPoint(const double (*shape)[4], int corners, double* gradient,
                                          double* hessian) {
    const int size = 6 * corners;
    const unsigned sharedMask = (1u << kQ) | (1u << kMn) | (1u << kGn);
    const unsigned pointMask = _Used & ~sharedMask;
    double own[kNbScalars][24];
    const double* g[kNbScalars] = {};
    for (int i = 0; i < kNbScalars; ++i) {
        if (!Uses(i))
            continue;
        if (!IsShared(i)) {
            NodeGradient(i, shape, corners, own[i]);
            g[i] = own[i];
            continue;
        }
        if (!((_SharedGradientsReady >> i) & 1u)) {
            NodeGradient(i, shape, corners, _SharedGradient[i]);
            _SharedGradientsReady |= 1u << i;
        }
        g[i] = _SharedGradient[i];
    }
    _SharedUsed |= _Used & sharedMask;
    double products[kNbScalars][24];
    const double* left[kNbScalars];
    const double* right[kNbScalars];
    int count = 0;
    for (int i = 0; i < kNbScalars; ++i) {
        if (!Uses(i))
            continue;
        if (IsShared(i)) {
            _SharedF[i] += _F[i];
            for (int j = 0; j < kNbScalars; ++j)
                if ((sharedMask >> j) & 1u)
                    _SharedFF[i][j] += _FF[i][j];
            double m[24];
            if (CombineOf<18>(_FF[i], g, pointMask, m)) {
                if (!_SharedCross[i])
                    for (int a = 0; a < size; ++a)
                        _SharedV[i][a] = 0.0;
                for (int a = 0; a < size; ++a)
                    _SharedV[i][a] += m[a];
                _SharedCross[i] = true;
            }
            continue;
        }
        if (gradient != nullptr && _F[i] != 0.0)
            for (int a = 0; a < size; ++a)
                gradient[a] += _F[i] * g[i][a];
        // The products of a point scalar with Q, Mn and Gn fall in its row here; their
        // transposes in the rows of Q, Mn and Gn, once summed.
        if (CombineOf<18>(_FF[i], g, _Used, products[count])) {
            left[count] = g[i];
            right[count] = products[count];
            ++count;
        }
        const double f = _F[i];
        if (f == 0.0)
            continue;
        if (i == kR || i == kP) {
            double* weighted = i == kR ? _WeightedN : _WeightedX;
            double* weight = i == kR ? _WeightR : _WeightP;
            const double* w = i == kR ? _N : _X;
            for (int c = 0; c < 3; ++c)
                weighted[c] += f * w[c];
            for (int k = 0; k < corners; ++k)
                weight[k] += f * shape[0][k];
        } else if (i == kNN) {
            for (int k = 0; k < corners; ++k)
                for (int l = 0; l <= k; ++l)
                    _WeightNN[k][l] += 2.0 * f * shape[0][k] * shape[0][l];
        }
    }
    AddLowerProducts(hessian, count, left, right);
}

void MOXGeomFeSurfDensity::AddSharedToNodes(const double (*shape)[4], int corners, double* gradient,
                                            double* hessian) {
    if (!_Shared || _Order < 2 || hessian == nullptr || corners != 3)
        return;
    const int size = 6 * corners;
    const double* g[kNbScalars] = {};
    for (int i = 0; i < kNbScalars; ++i)
        if ((_SharedUsed >> i) & 1u)
            g[i] = _SharedGradient[i];
    double factors[kNbScalars][24];
    const double* left[kNbScalars];
    const double* right[kNbScalars];
    int count = 0;
    for (int i = 0; i < kNbScalars; ++i) {
        if (g[i] == nullptr)
            continue;
        if (gradient != nullptr && _SharedF[i] != 0.0)
            for (int a = 0; a < size; ++a)
                gradient[a] += _SharedF[i] * g[i][a];
        double* m = factors[count];
        const bool products = CombineOf<18>(_SharedFF[i], g, _SharedUsed, m);
        if (_SharedCross[i]) {
            if (products)
                for (int a = 0; a < size; ++a)
                    m[a] += _SharedV[i][a];
            else
                for (int a = 0; a < size; ++a)
                    m[a] = _SharedV[i][a];
        }
        if (products || _SharedCross[i]) {
            left[count] = g[i];
            right[count] = m;
            ++count;
        }
    }
    AddLowerProducts(hessian, count, left, right);
    // Second derivatives between tangents: Q, Mn and Gn, and R and c·x on (a1, a2).
    double blocks[6][6][9];
    unsigned long long mask = 0;
    LocalBlocks tangents(blocks, mask);
    const BlockTarget target(tangents, nullptr);
    if ((_SharedUsed >> kQ) & 1u && _SharedF[kQ] != 0.0)
        AddScalarHessian(kQ, _SharedF[kQ], target);
    if ((_SharedUsed >> kMn) & 1u)
        AddCurvatureHessians(target, _SharedF[kMn], _SharedF[kGn]);
    tangents.AddPair(kA1, kA2, Skew(_WeightedN, -1.0));
    tangents.AddPair(kA1, kA2, Skew(_WeightedX, -1.0));
    tangents.MapToNodes(shape, corners, hessian);
    // R and c·x between the tangents and n or x, whose weights are the summed value weights.
    for (int p = 0; p < 2; ++p) {
        const double* weight = p == 0 ? _WeightR : _WeightP;
        const int block = p == 0 ? kN : kX;
        const double weighted[3][4] = {{weight[0], weight[1], weight[2], weight[3]},
                                       {shape[1][0], shape[1][1], shape[1][2], shape[1][3]},
                                       {shape[2][0], shape[2][1], shape[2][2], shape[2][3]}};
        mask = 0;
        tangents.AddPair(kA1, block, Skew(_A2, 1.0));
        tangents.AddPair(kA2, block, Skew(_A1, -1.0));
        tangents.MapToNodes(weighted, corners, hessian);
    }
    // n·n: 2·I on every pair of normal nodes, with the summed products of value weights.
    for (int k = 0; k < corners; ++k)
        for (int l = 0; l <= k; ++l)
            for (int c = 0; c < 3; ++c)
                hessian[(6 * k + 3 + c) * size + 6 * l + 3 + c] += _WeightNN[k][l];
}
