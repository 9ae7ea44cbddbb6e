#ifndef MOXGeomFeSurfDensity_H
#define MOXGeomFeSurfDensity_H

// The energy densities of a surface element at one integration point, with their exact first
// and second derivatives.
//
// A point is described by 18 local quantities, in two groups of three 3-vectors:
//   positions: x (position), a1, a2 (its derivatives along the two parameters),
//   normals:   n (normal, any length), d1, d2 (its derivatives).
// Local index 9·group + 3·row + coordinate, row 0 for the value, 1 and 2 for the derivatives.
// Each density is a function of a few scalars of these quantities: R = c·n, Q = c·c with
// c = a1 × a2, n·n, c·x, and the numerators Mn, Gn of the curvatures M and G, built from the
// metric g and the products b = a·d. The terms accumulate their derivatives with respect to
// those scalars; AddToNodes then applies the chain rule straight to the element's nodes: the
// node gradient of each scalar (through the shape weights of the point) and the Hessian as
// Σ_i ∇(scalar i)·(Σ_j F_ij·∇(scalar j))ᵀ + Σ_i F_i·∇²(scalar i), lower triangle only. The
// first sum is kept as rows and done once per element as one symmetric product; the second
// derivatives of the scalars are carried block by block. Everything lives on the stack;
// nothing is allocated.
class MOXGeomFeSurfDensity {
public:
    // Derivatives wanted besides the energy: the gradient when given, the Hessian when given.
    MOXGeomFeSurfDensity(const double* gradient, const double* hessian)
        : _Order(hessian != nullptr ? 2 : (gradient != nullptr ? 1 : 0)) {}

    // Zeroes the outputs that are given, for an element of `size` coordinates.
    static void ClearOutputs(double* energy, double* gradient, double* hessian, int size);

    // Quantities of the parametric derivatives: c, Q, the metric and the products b.
    void SetTangents(const double* a1, const double* a2, const double* d1, const double* d2);
    // Quantities of the position and normal at the point (after SetTangents): R, n·n.
    void SetPoint(const double* x, const double* n);
    // Forgets what the terms added at the previous point.
    void ClearTerms();

    double GetQ() const { return _Q; }
    double GetR() const { return _R; }
    // R²/Q: for a unit normal, the squared cosine of its tilt against the face normal.
    double GetCos2() const { return _Cos2; }
    // Largest of |a1|², |a2|², |a1 − a2|².
    double GetLongestEdge2() const;
    // 0.5·√m·Q/L² with m the mean squared principal curvature (0 when m ≤ 0); Q > 0.
    double GetChordalError(double longestEdge2);

    // The densities, each multiplied by its coefficient k.
    void AddUnitLength(double k);              // k·(n·n − 1)²·R
    void AddTiltBarrier(double k, double tau); // k·(τ − R²/Q)⁴ while positive
    void AddShear(double k);                   // k·(n·n − R²/Q)·R
    void AddQuarticTilt(double k);             // k·(1 − R²/Q)⁴·R
    void AddSquaredTilt(double k);             // k·(1 − R²/Q)²·R
    void AddBending(double k, double lambda);  // k·(M² + 2·(λ − 1)·G)·R
    void AddTension(double k);                 // k·R
    void AddPressure(double k);                // k·(c·x)
    void AddSquaredTension(double k);          // k·R²

    double GetEnergy() const { return _Energy; }

    // The Hessian of an element is built over its points: StartElement first, AddToNodes at
    // each point, FinishElement after the last one. With `sharedTangents` (triangles, whose
    // tangents and tangent weights, shape rows 1 and 2, are the same at every point) the terms
    // in Q, Mn and Gn are summed over the points and carried to the nodes once.
    void StartElement(int corners, bool sharedTangents);

    // Adds the derivatives of the terms added since ClearTerms to the element's outputs
    // (either may be null). shape[row][corner]: the weight of each corner in the value (row 0)
    // and in the two parametric derivatives (rows 1, 2) at this point. The element's nodes are
    // ordered position, normal of each corner. The gradient gets its share at once; the
    // Hessian's is kept until FinishElement.
    void AddToNodes(const double (*shape)[4], double* gradient, double* hessian);

    // Adds what the points left to the gradient and writes the whole Hessian (both triangles,
    // replacing what it held); shape as at the last point (only its tangent rows are read, for
    // shared tangents).
    void FinishElement(const double (*shape)[4], double* gradient, double* hessian);

private:
    // The scalars the densities are written in; Mn and Gn are the numerators of M and G.
    enum Scalar { kR, kQ, kNN, kP, kMn, kGn, kNbScalars };
    enum Block { kX, kA1, kA2, kN, kD1, kD2, kNbBlocks };
    static constexpr int kMaxSize = 24;
    static constexpr int kMaxRows = 24;

    // Adds h(u)·R (withR) or h(u), u = R²/Q, given h and its first two derivatives in u.
    void AddTiltFunction(double h, double h1, double h2, bool withR);
    void Use(int scalar) { _Used |= 1u << scalar; }
    bool Uses(int scalar) const { return (_Used >> scalar) & 1u; }
    // Trace and determinant of g⁻¹·B, computed once per set of tangents.
    void ComputeCurvature();

    class LocalBlocks;
    bool IsShared(int scalar) const {
        return _Shared && (scalar == kQ || scalar == kMn || scalar == kGn);
    }
    // Adds s·∇(scalar) to a local 18-vector.
    void PutScalarGradient(int scalar, double s, double* row) const;
    void ScalarGradient(int scalar, double* row) const;
    static void MapToNodes(const double (*shape)[4], int corners, const double* local,
                           double* nodes);
    void NodeGradient(int scalar, const double (*shape)[4], double* nodes) const;
    void AddScalarHessian(int scalar, double f, LocalBlocks& sink) const;
    void AddCurvatureHessians(LocalBlocks& sink, double fm, double fg) const;
    void AddLocalGradient(const double (*shape)[4], double* gradient) const;
    void AddPointHessian(const double (*shape)[4], double* gradient);
    void AddPointSecondDerivatives(const double (*shape)[4]);
    void AddSharedRows(const double (*shape)[4], double* gradient);
    // Second derivatives of R and c·x between the tangents and the values n and x, whose
    // weights at corner k are weightN[k] and weightX[k].
    void AddValueTangentBlocks(const double (*shape)[4], const double* weightN,
                               const double* weightX);
    void AddTangentBlocks(const double (*shape)[4], const LocalBlocks& blocks);
    void AddRow(const double* g, const double* m);
    void AddRowProducts();

    int _Order;
    double _A1[3], _A2[3], _D1[3], _D2[3], _C[3];
    double _X[3], _N[3];
    double _Q = 0.0, _IQ = 0.0, _R = 0.0, _NN = 0.0, _Cos2 = 0.0;
    double _G11, _G12, _G22;
    double _B11, _B12, _B21, _B22;
    bool _CurvatureReady = false;
    double _Mean = 0.0, _Gauss = 0.0;

    // Terms of the current point: energy and its derivatives in the scalars.
    double _Energy = 0.0;
    double _F[kNbScalars];
    double _FF[kNbScalars][kNbScalars];
    unsigned _Used = 0;

    // The element being built: its corners and size, the lower triangle of its Hessian
    // (row-major, stride _Size) and the rows of Σ_t ∇(t)·(Σ_u F_tu·∇(u))ᵀ, summed once at
    // the end: the node gradient of a scalar and its row of F times the gradients.
    int _Corners = 3;
    int _Size = 18;
    int _RowCount = 0;
    bool _HWritten = false;
    double _H[kMaxSize * kMaxSize];
    double _RowG[kMaxRows][kMaxSize];
    double _RowM[kMaxRows][kMaxSize];
    // Value weights times F for the second derivatives of n·n, summed over the points.
    double _WeightNN[4][4];

    // With shared tangents, the terms in Q, Mn, Gn summed over the points: first and second
    // derivatives, their products with the point scalars (Σ_j F_ij·∇(j), j = R, n·n, c·x),
    // their node gradients, and F·n, F·x and the value weights times F for the second
    // derivatives of R and c·x.
    bool _Shared = false;
    unsigned _SharedUsed = 0;
    unsigned _SharedGradientsReady = 0;
    unsigned _SharedCross = 0;
    double _SharedF[kNbScalars];
    double _SharedFF[kNbScalars][kNbScalars];
    double _SharedV[kNbScalars][kMaxSize];
    double _SharedGradient[kNbScalars][kMaxSize];
    double _WeightedN[3], _WeightedX[3];
    double _WeightR[4], _WeightP[4];
};

#endif
