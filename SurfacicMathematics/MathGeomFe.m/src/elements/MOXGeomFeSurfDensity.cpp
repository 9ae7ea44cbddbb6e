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

} // namespace

// Second derivatives of one point between its tangent blocks (a1, a2, d1, d2), as a dense
// symmetric 12 × 12 matrix; blocks are named as the local ones.
class MOXGeomFeSurfDensity::LocalBlocks {
public:
    LocalBlocks() {
        for (auto& row : _H)
            for (double& v : row)
                v = 0.0;
    }
    // m on (a, b) and mᵀ on (b, a), a ≠ b.
    void AddPair(int a, int b, const Block3& m) {
        const int ta = Index(a), tb = Index(b);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                _H[ta + i][tb + j] += m.m[3 * i + j];
                _H[tb + j][ta + i] += m.m[3 * i + j];
            }
    }
    // Symmetric m on (a, a).
    void AddDiagonal(int a, const Block3& m) {
        const int ta = Index(a);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                _H[ta + i][ta + j] += m.m[3 * i + j];
    }
    // Rows and columns 3·t + c for t = 0 … 3: a1, a2, d1, d2.
    const double (*Rows() const)[12] { return _H; }

private:
    static int Index(int block) { return 3 * (block < kN ? block - kA1 : block - kD1 + 2); }
    double _H[12][12];
};

inline void MOXGeomFeSurfDensity::PutScalarGradient(int scalar, double s, double* row) const {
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

namespace {

// Node coordinate 6·k + 3·group + c of corner k; local quantity 9·group + 3·row + c.
template <int Corners>
void MapLocalToNodes(const double (*shape)[4], const double* local, double* nodes) {
    double w[3][Corners], v[18], out[6 * Corners];
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < Corners; ++k)
            w[r][k] = shape[r][k];
    for (int i = 0; i < 18; ++i)
        v[i] = local[i];
    for (int k = 0; k < Corners; ++k)
        for (int g = 0; g < 2; ++g)
            for (int c = 0; c < 3; ++c)
                out[6 * k + 3 * g + c] = w[0][k] * v[9 * g + c] + w[1][k] * v[9 * g + 3 + c] +
                                         w[2][k] * v[9 * g + 6 + c];
    for (int i = 0; i < 6 * Corners; ++i)
        nodes[i] = out[i];
}

} // namespace

void MOXGeomFeSurfDensity::MapToNodes(const double (*shape)[4], int corners, const double* local,
                                      double* nodes) {
    if (corners == 3)
        MapLocalToNodes<3>(shape, local, nodes);
    else
        MapLocalToNodes<4>(shape, local, nodes);
}

// ∇(scalar) as a local 18-vector, every entry written (zeroing a small array first costs more
// than the gradient itself).
inline void MOXGeomFeSurfDensity::ScalarGradient(int scalar, double* row) const {
    const auto set = [row](int block, double a, const double* u, double b, const double* v) {
        for (int c = 0; c < 3; ++c)
            row[3 * block + c] = a * u[c] + b * v[c];
    };
    const double zero[3] = {0.0, 0.0, 0.0};
    double v[3], w[3];
    switch (scalar) {
    case kR:
    case kP: { // mixed product (a1 × a2)·w with w = n or x
        const bool r = scalar == kR;
        const double* point = r ? _N : _X;
        Cross(_A2, point, v);
        Cross(point, _A1, w);
        set(kX, r ? 0.0 : 1.0, _C, 0.0, zero);
        set(kA1, 1.0, v, 0.0, zero);
        set(kA2, 1.0, w, 0.0, zero);
        set(kN, r ? 1.0 : 0.0, _C, 0.0, zero);
        set(kD1, 0.0, zero, 0.0, zero);
        set(kD2, 0.0, zero, 0.0, zero);
        break;
    }
    case kQ:
        set(kX, 0.0, zero, 0.0, zero);
        set(kA1, 2.0 * _G22, _A1, -2.0 * _G12, _A2);
        set(kA2, 2.0 * _G11, _A2, -2.0 * _G12, _A1);
        for (int block = kN; block < kNbBlocks; ++block)
            set(block, 0.0, zero, 0.0, zero);
        break;
    case kNN:
        for (int block = kX; block < kNbBlocks; ++block)
            set(block, 0.0, zero, 0.0, zero);
        set(kN, 2.0, _N, 0.0, zero);
        break;
    default:
        for (int i = 0; i < 18; ++i)
            row[i] = 0.0;
        PutScalarGradient(scalar, 1.0, row);
        break;
    }
}

void MOXGeomFeSurfDensity::NodeGradient(int scalar, const double (*shape)[4], double* nodes) const {
    double local[18];
    ScalarGradient(scalar, local);
    if (_Corners == 3)
        MapLocalToNodes<3>(shape, local, nodes);
    else
        MapLocalToNodes<4>(shape, local, nodes);
}

// f·∇²(scalar) between tangents for R, c·x, Q and n·n; the blocks of R and c·x between the
// tangents and n or x are AddValueTangentBlocks'.
void MOXGeomFeSurfDensity::AddScalarHessian(int scalar, double f, LocalBlocks& sink) const {
    switch (scalar) {
    case kR:
    case kP: // mixed products R (w = n) and c·x (w = x)
        sink.AddPair(kA1, kA2, Skew(scalar == kR ? _N : _X, -f));
        break;
    case kQ:
        sink.AddDiagonal(kA1, Dyad(2.0 * _G22, -2.0, _A2, _A2, 0.0, f));
        sink.AddDiagonal(kA2, Dyad(2.0 * _G11, -2.0, _A1, _A1, 0.0, f));
        sink.AddPair(kA1, kA2, Dyad(-2.0 * _G12, 4.0, _A1, _A2, -2.0, f));
        break;
    default:
        break;
    }
}

namespace {

// One vector pair u·vᵀ with its weight.
struct Dyadic {
    const double* u;
    const double* v;
    double s;
};

// diagonal·I + Σ s·u·vᵀ.
template <int Count> Block3 SumOf(double diagonal, const Dyadic (&terms)[Count]) {
    Block3 b;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = i == j ? diagonal : 0.0;
            for (const Dyadic& t : terms)
                sum += t.s * t.u[i] * t.v[j];
            b.m[3 * i + j] = sum;
        }
    return b;
}

} // namespace

// fm·∇²Mn + fg·∇²Gn, block by block. Mn and Gn are polynomials of the products g11, g12, g22,
// b11, b12, b21, b22 (∇g11 = 2·a1 on a1, ∇g12 = a2 on a1 and a1 on a2, ∇b11 = d1 on a1 and a1
// on d1, …): the identity blocks come from Σ_w (∂/∂w)·∇²w, the dyads from the bilinear pairs,
// (∂²/∂w∂w')·(∇w·∇w'ᵀ + ∇w'·∇wᵀ), gathered by block. The blocks (d1, d1) and (d2, d2) are zero.
void MOXGeomFeSurfDensity::AddCurvatureHessians(LocalBlocks& sink, double fm, double fg) const {
    const double* a1 = _A1;
    const double* a2 = _A2;
    const double* d1 = _D1;
    const double* d2 = _D2;
    double a1d1[3], a2d2[3], a1w[3], a2w[3];
    for (int c = 0; c < 3; ++c) {
        a1d1[c] = fm * a1[c] + fg * d1[c]; // weights fm, fg
        a2d2[c] = fm * a2[c] + fg * d2[c];
        a1w[c] = 2.0 * fm * a1[c] + fg * d1[c]; // weights 2·fm, fg
        a2w[c] = 2.0 * fm * a2[c] + fg * d2[c];
    }
    sink.AddDiagonal(kA1, SumOf(2.0 * fm * _B22, {{a2, d2, -fm}, {d2, a2, -fm}}));
    sink.AddDiagonal(kA2, SumOf(2.0 * fm * _B11, {{a1, d1, -fm}, {d1, a1, -fm}}));
    sink.AddPair(kA1, kA2,
                 SumOf(-fm * (_B12 + _B21),
                       {{a1w, d2, 1.0}, {a2d2, d1, -1.0}, {d2, a1, -fm}, {d1, a2, 2.0 * fm}}));
    sink.AddPair(kA1, kD1, SumOf(fm * _G22 + fg * _B22, {{a2d2, a2, -1.0}}));
    sink.AddPair(kA1, kD2, SumOf(-fm * _G12 - fg * _B12, {{a1w, a2, 1.0}, {a2, a1, -fm}}));
    sink.AddPair(kA2, kD1, SumOf(-fm * _G12 - fg * _B21, {{a2w, a1, 1.0}, {a1, a2, -fm}}));
    sink.AddPair(kA2, kD2, SumOf(fm * _G11 + fg * _B11, {{a1d1, a1, -1.0}}));
    if (fg != 0.0)
        sink.AddPair(kD1, kD2, SumOf(0.0, {{a1, a2, fg}, {a2, a1, -fg}}));
}

void MOXGeomFeSurfDensity::AddLocalGradient(const double (*shape)[4], double* gradient) const {
    double local[18] = {};
    for (int i = 0; i < kNbScalars; ++i)
        if (Uses(i) && _F[i] != 0.0)
            PutScalarGradient(i, _F[i], local);
    double nodes[kMaxSize];
    MapToNodes(shape, _Corners, local, nodes);
    for (int a = 0; a < _Size; ++a)
        gradient[a] += nodes[a];
}

void MOXGeomFeSurfDensity::StartElement(int corners, bool sharedTangents) {
    _Corners = corners;
    _Size = 6 * corners;
    _Shared = sharedTangents;
    _RowCount = 0;
    _SharedUsed = _SharedGradientsReady = _SharedCross = 0;
    if (_Order < 2)
        return;
    _HWritten = false;
    for (int i = 0; i < kNbScalars; ++i) {
        _SharedF[i] = 0.0;
        for (int j = 0; j < kNbScalars; ++j)
            _SharedFF[i][j] = 0.0;
    }
    for (int c = 0; c < 3; ++c)
        _WeightedN[c] = _WeightedX[c] = 0.0;
    for (int k = 0; k < 4; ++k) {
        _WeightR[k] = _WeightP[k] = 0.0;
        for (int l = 0; l < 4; ++l)
            _WeightNN[k][l] = 0.0;
    }
}

void MOXGeomFeSurfDensity::AddToNodes(const double (*shape)[4], double* gradient, double* hessian) {
    if (_Order < 1 || _Used == 0 || (gradient == nullptr && hessian == nullptr))
        return;
    if (hessian == nullptr || _Order < 2)
        AddLocalGradient(shape, gradient);
    else
        AddPointHessian(shape, gradient);
}

void MOXGeomFeSurfDensity::AddRow(const double* g, const double* m) {
    // At most six scalars per point and four points, or three per point and three shared.
    double* rowG = _RowG[_RowCount];
    double* rowM = _RowM[_RowCount];
    for (int a = 0; a < _Size; ++a) {
        rowG[a] = g[a];
        rowM[a] = m[a];
    }
    ++_RowCount;
}

namespace {

// m = Σ_j f[j]·g[j] over the scalars j of `mask` with f[j] ≠ 0; false when there is none.
template <int Size>
bool CombineOf(const double* f, const double* const* g, unsigned mask, double* m) {
    bool any = false;
    double acc[Size];
    for (int j = 0; j < 6; ++j) {
        if (!((mask >> j) & 1u) || f[j] == 0.0)
            continue;
        const double fj = f[j];
        const double* gj = g[j];
        if (!any)
            for (int a = 0; a < Size; ++a)
                acc[a] = fj * gj[a];
        else
            for (int a = 0; a < Size; ++a)
                acc[a] += fj * gj[a];
        any = true;
    }
    if (any)
        for (int a = 0; a < Size; ++a)
            m[a] = acc[a];
    return any;
}

bool CombineOf(const double* f, const double* const* g, unsigned mask, int size, double* m) {
    return size == 18 ? CombineOf<18>(f, g, mask, m) : CombineOf<24>(f, g, mask, m);
}

// Adds s·v to y over Size entries.
template <int Size> void AddScaled(double* y, double s, const double* v) {
    for (int a = 0; a < Size; ++a)
        y[a] += s * v[a];
}

void AddScaled(double* y, double s, const double* v, int size) {
    if (size == 18)
        AddScaled<18>(y, s, v);
    else
        AddScaled<24>(y, s, v);
}

} // namespace

// The node gradients of the point's scalars (those of Q, Mn and Gn once with shared
// tangents), the gradient's share, the rows of the symmetric product and the second
// derivatives.
void MOXGeomFeSurfDensity::AddPointHessian(const double (*shape)[4], double* gradient) {
    const int size = _Size;
    const unsigned sharedMask = _Shared ? (1u << kQ) | (1u << kMn) | (1u << kGn) : 0u;
    const unsigned pointMask = _Used & ~sharedMask;
    double own[kNbScalars][kMaxSize];
    const double* g[kNbScalars] = {};
    for (int i = 0; i < kNbScalars; ++i) {
        if (!Uses(i))
            continue;
        if (!IsShared(i)) {
            NodeGradient(i, shape, own[i]);
            g[i] = own[i];
            continue;
        }
        if (!((_SharedGradientsReady >> i) & 1u)) {
            NodeGradient(i, shape, _SharedGradient[i]);
            _SharedGradientsReady |= 1u << i;
        }
        g[i] = _SharedGradient[i];
    }
    _SharedUsed |= _Used & sharedMask;
    for (int i = 0; i < kNbScalars; ++i) {
        if (!Uses(i))
            continue;
        double m[kMaxSize];
        if (IsShared(i)) {
            _SharedF[i] += _F[i];
            for (int j = 0; j < kNbScalars; ++j)
                if ((sharedMask >> j) & 1u)
                    _SharedFF[i][j] += _FF[i][j];
            // The products with the point scalars; those among Q, Mn, Gn once summed.
            if (CombineOf(_FF[i], g, pointMask, size, m)) {
                if (!((_SharedCross >> i) & 1u))
                    for (int a = 0; a < size; ++a)
                        _SharedV[i][a] = 0.0;
                AddScaled(_SharedV[i], 1.0, m, size);
                _SharedCross |= 1u << i;
            }
            continue;
        }
        if (gradient != nullptr && _F[i] != 0.0)
            AddScaled(gradient, _F[i], g[i], size);
        if (CombineOf(_FF[i], g, _Used, size, m))
            AddRow(g[i], m);
    }
    AddPointSecondDerivatives(shape);
}

void MOXGeomFeSurfDensity::AddPointSecondDerivatives(const double (*shape)[4]) {
    const int corners = _Corners;
    if (Uses(kNN) && _F[kNN] != 0.0)
        for (int k = 0; k < corners; ++k)
            for (int l = 0; l <= k; ++l)
                _WeightNN[k][l] += 2.0 * _F[kNN] * shape[0][k] * shape[0][l];
    const double fR = Uses(kR) ? _F[kR] : 0.0;
    const double fP = Uses(kP) ? _F[kP] : 0.0;
    if (_Shared) {
        // Summed over the points, carried to the nodes by AddSharedRows.
        for (int c = 0; c < 3; ++c) {
            _WeightedN[c] += fR * _N[c];
            _WeightedX[c] += fP * _X[c];
        }
        for (int k = 0; k < corners; ++k) {
            _WeightR[k] += fR * shape[0][k];
            _WeightP[k] += fP * shape[0][k];
        }
        return;
    }
    LocalBlocks tangents;
    if (fR != 0.0)
        AddScalarHessian(kR, fR, tangents);
    if (fP != 0.0)
        AddScalarHessian(kP, fP, tangents);
    if (Uses(kQ) && _F[kQ] != 0.0)
        AddScalarHessian(kQ, _F[kQ], tangents);
    if (Uses(kMn))
        AddCurvatureHessians(tangents, _F[kMn], _F[kGn]);
    AddTangentBlocks(shape, tangents);
    if (fR != 0.0 || fP != 0.0) {
        double weightN[4], weightX[4];
        for (int k = 0; k < corners; ++k) {
            weightN[k] = fR * shape[0][k];
            weightX[k] = fP * shape[0][k];
        }
        AddValueTangentBlocks(shape, weightN, weightX);
    }
}

// Shared tangents: the rows and second derivatives of Q, Mn and Gn with their coefficients
// summed over the points, and those of R and c·x between tangents.
void MOXGeomFeSurfDensity::AddSharedRows(const double (*shape)[4], double* gradient) {
    const int size = _Size;
    const double* g[kNbScalars] = {};
    for (int i = 0; i < kNbScalars; ++i)
        if ((_SharedUsed >> i) & 1u)
            g[i] = _SharedGradient[i];
    for (int i = 0; i < kNbScalars; ++i) {
        if (g[i] == nullptr)
            continue;
        if (gradient != nullptr && _SharedF[i] != 0.0)
            AddScaled(gradient, _SharedF[i], g[i], size);
        double m[kMaxSize];
        const bool products = CombineOf(_SharedFF[i], g, _SharedUsed, size, m);
        const bool cross = (_SharedCross >> i) & 1u;
        if (cross) {
            if (products)
                AddScaled(m, 1.0, _SharedV[i], size);
            else
                for (int a = 0; a < size; ++a)
                    m[a] = _SharedV[i][a];
        }
        if (products || cross)
            AddRow(g[i], m);
    }
    LocalBlocks tangents;
    if ((_SharedUsed >> kQ) & 1u && _SharedF[kQ] != 0.0)
        AddScalarHessian(kQ, _SharedF[kQ], tangents);
    if ((_SharedUsed >> kMn) & 1u)
        AddCurvatureHessians(tangents, _SharedF[kMn], _SharedF[kGn]);
    tangents.AddPair(kA1, kA2, Skew(_WeightedN, -1.0));
    tangents.AddPair(kA1, kA2, Skew(_WeightedX, -1.0));
    AddTangentBlocks(shape, tangents);
    AddValueTangentBlocks(shape, _WeightR, _WeightP);
}

namespace {

// Tangent rows and columns (a1, a2, d1, d2) carried to the nodes on both sides through shape
// rows 1 and 2, into the rows of h up to the end of their corner's block (only the lower
// triangle is read later).
template <int Corners, bool Assign>
void CarryTangents(const double (*shape)[4], const double (*t)[12], double* h) {
    constexpr int size = 6 * Corners;
    double s[2][Corners];
    for (int k = 0; k < Corners; ++k) {
        s[0][k] = shape[1][k];
        s[1][k] = shape[2][k];
    }
    double u[12][size];
    for (int i = 0; i < 12; ++i)
        for (int l = 0; l < Corners; ++l)
            for (int e = 0; e < 2; ++e)
                for (int d = 0; d < 3; ++d)
                    u[i][6 * l + 3 * e + d] =
                        s[0][l] * t[i][6 * e + d] + s[1][l] * t[i][6 * e + 3 + d];
    for (int k = 0; k < Corners; ++k)
        for (int g = 0; g < 2; ++g)
            for (int c = 0; c < 3; ++c) {
                const double w1 = s[0][k], w2 = s[1][k];
                const double* u1 = u[6 * g + c];
                const double* u2 = u[6 * g + 3 + c];
                double* row = h + (6 * k + 3 * g + c) * size;
                for (int col = 0; col < 6 * (k + 1); ++col)
                    row[col] = (Assign ? 0.0 : row[col]) + w1 * u1[col] + w2 * u2[col];
            }
}

} // namespace

void MOXGeomFeSurfDensity::AddTangentBlocks(const double (*shape)[4], const LocalBlocks& blocks) {
    // The first carry writes every row of the lower triangle up to its corner block's end:
    // it sets them, and the rest of the element adds to them.
    const bool first = !_HWritten;
    _HWritten = true;
    if (_Corners == 3)
        first ? CarryTangents<3, true>(shape, blocks.Rows(), _H)
              : CarryTangents<3, false>(shape, blocks.Rows(), _H);
    else
        first ? CarryTangents<4, true>(shape, blocks.Rows(), _H)
              : CarryTangents<4, false>(shape, blocks.Rows(), _H);
}

namespace {

// s·[w]× into the 3 × 3 block at (row, col) of a row-major matrix, transposed when `transpose`.
void AddSkewBlock(double* h, int size, int row, int col, const double* w, bool transpose) {
    const Block3 b = Skew(w, transpose ? -1.0 : 1.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            h[(row + i) * size + col + j] += b.m[3 * i + j];
}

} // namespace

// The second derivatives of R = (a1 × a2)·n and c·x between a tangent and the value: at corner
// k of the tangents (weights s1, s2) and l of the value, [s1_k·a2 − s2_k·a1]× times the value
// weight of l. Between positions, the block (k, l) and the transpose of (l, k) meet in the
// lower block; on the diagonal they cancel.
void MOXGeomFeSurfDensity::AddValueTangentBlocks(const double (*shape)[4], const double* weightN,
                                                 const double* weightX) {
    const int size = _Size, corners = _Corners;
    double v[4][3];
    for (int k = 0; k < corners; ++k)
        for (int c = 0; c < 3; ++c)
            v[k][c] = shape[1][k] * _A2[c] - shape[2][k] * _A1[c];
    for (int k = 0; k < corners; ++k) {
        for (int l = 0; l < corners; ++l) {
            double w[3];
            for (int c = 0; c < 3; ++c)
                w[c] = weightN[l] * v[k][c];
            // Position k, normal l: lower when k > l, else transposed into the normal's rows.
            if (k > l)
                AddSkewBlock(_H, size, 6 * k, 6 * l + 3, w, false);
            else
                AddSkewBlock(_H, size, 6 * l + 3, 6 * k, w, true);
            if (l >= k)
                continue;
            for (int c = 0; c < 3; ++c)
                w[c] = weightX[l] * v[k][c] - weightX[k] * v[l][c];
            AddSkewBlock(_H, size, 6 * k, 6 * l, w, false);
        }
    }
}

namespace {

// Adds Σ_t g_t·m_tᵀ (t < count) to rows [First, Last) of h over their first Cols columns (the
// columns past the diagonal are written too, and never read), over the t whose g_t is not
// zero on the row. The fixed width lets the compiler keep the row in registers.
template <int Size, int First, int Last, int Cols, int Stride>
void AddBandProducts(double* h, const double (*g)[Stride], const double (*m)[Stride], int count) {
    for (int r = First; r < Last; ++r) {
        double acc[Cols];
        double* row = h + r * Size;
        for (int c = 0; c < Cols; ++c)
            acc[c] = row[c];
        for (int t = 0; t < count; ++t) {
            const double gr = g[t][r];
            if (gr == 0.0)
                continue;
            const double* mt = m[t];
            for (int c = 0; c < Cols; ++c)
                acc[c] += gr * mt[c];
        }
        for (int c = 0; c < Cols; ++c)
            row[c] = acc[c];
    }
}

// The lower triangle in bands of rows, one per corner, each as wide as its last row.
template <int Corners, int Stride>
void AddRowProductsOf(double* h, const double (*g)[Stride], const double (*m)[Stride], int count) {
    constexpr int size = 6 * Corners;
    AddBandProducts<size, 0, 6, 6, Stride>(h, g, m, count);
    AddBandProducts<size, 6, 12, 12, Stride>(h, g, m, count);
    AddBandProducts<size, 12, 18, 18, Stride>(h, g, m, count);
    if (Corners == 4)
        AddBandProducts<size, 18, size, size, Stride>(h, g, m, count);
}

} // namespace

void MOXGeomFeSurfDensity::AddRowProducts() {
    if (_Size == 18)
        AddRowProductsOf<3, kMaxSize>(_H, _RowG, _RowM, _RowCount);
    else
        AddRowProductsOf<4, kMaxSize>(_H, _RowG, _RowM, _RowCount);
}

void MOXGeomFeSurfDensity::FinishElement(const double (*shape)[4], double* gradient,
                                         double* hessian) {
    if (_Order < 2 || hessian == nullptr)
        return;
    const int size = _Size, corners = _Corners;
    if (_Shared)
        AddSharedRows(shape, gradient);
    if (!_HWritten) // no point carried anything
        for (int i = 0; i < size * size; ++i)
            _H[i] = 0.0;
    // n·n: 2·I on every pair of normal nodes, with the summed products of value weights.
    for (int k = 0; k < corners; ++k)
        for (int l = 0; l <= k; ++l)
            for (int c = 0; c < 3; ++c)
                _H[(6 * k + 3 + c) * size + 6 * l + 3 + c] += _WeightNN[k][l];
    AddRowProducts();
    for (int r = 0; r < size; ++r)
        for (int c = 0; c <= r; ++c) {
            const double v = _H[r * size + c];
            hessian[r * size + c] = v;
            hessian[c * size + r] = v;
        }
}
