/*
 * Computes the squared-area penalty of a polygon with its exact first and second derivatives.
 * Evaluate clears the outputs first, so an early exit leaves zeros in whatever was not computed,
 * then gets the vector area from TwiceArea. ComputeAreaDerivatives must fill the scratch before
 * WriteGradient or WriteHessian runs, since both read it. The stored derivatives are those of
 * twice the area, which is why the writers' factors differ from the textbook 2k.
 */
#include "MOXGeomFeSquaredPolygonArea.h"

#include "MOXGeomFeNode.h"
#include "MOXKPLOutput.h"

#include <new>

namespace {

MOXMathVector Difference(const MOXGeomFeNode* to, const MOXGeomFeNode* from) {
    return MOXMathVector(to->_Coord[0] - from->_Coord[0], to->_Coord[1] - from->_Coord[1],
                         to->_Coord[2] - from->_Coord[2]);
}

MOXMathVector Cross(const MOXMathVector& u, const MOXMathVector& v) {
    return MOXMathVector(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
}

double Dot(const MOXMathVector& u, const MOXMathVector& v) {
    return u.x * v.x + u.y * v.y + u.z * v.z;
}

double Component(const MOXMathVector& v, int c) {
    return c == 0 ? v.x : (c == 1 ? v.y : v.z);
}

// e_c × w for the unit vector e_c of coordinate c.
MOXMathVector UnitCross(int c, const MOXMathVector& w) {
    if (c == 0)
        return MOXMathVector(0.0, -w.z, w.y);
    if (c == 1)
        return MOXMathVector(w.z, 0.0, -w.x);
    return MOXMathVector(-w.y, w.x, 0.0);
}

// A · (e_c × e_d).
double TripleWithUnits(const MOXMathVector& a, int c, int d) {
    if (c == d)
        return 0.0;
    // The three axes sum to 3, so this is the remaining one: c = 0, d = 1 gives +A.z, and c = 1, d
    // = 0 gives −A.z.
    const int other = 3 - c - d;
    const double sign = (d == (c + 1) % 3) ? 1.0 : -1.0;
    return sign * Component(a, other);
}

} // namespace

MOXGeomFeSquaredPolygonArea::MOXGeomFeSquaredPolygonArea(int n, MOXGeomFeNode** Vertices)
    : _NbVertices(n) {
    // The pointers keep their null defaults here, so the destructor has to test _Shared before
    // releasing it.
    if (n < 3)
        return;
    // The pointer array is owned, the nodes are not. If this allocation fails, HasAllVertices
    // returns false and Evaluate gives zeros.
    _Vertices = new (std::nothrow) MOXGeomFeNode*[n];
    if (_Vertices != nullptr) {
        for (int i = 0; i < n; ++i) {
            _Vertices[i] = Vertices != nullptr ? Vertices[i] : nullptr;
            if (_Vertices[i] == nullptr)
                MOXKPLOutput::GetOut()
                    << "MOXGeomFeSquaredPolygonArea::MOXGeomFeSquaredPolygonArea : Vertices[" << i
                    << "]= 0"
                    << "\n";
        }
    }
    // This reference is paired with the Release in the destructor.
    _Shared = AcquireSharedSPAVector();
    _Scratch = new (std::nothrow) MOXGeomFeSPAVector(n);
}

MOXGeomFeSquaredPolygonArea::~MOXGeomFeSquaredPolygonArea() {
    delete[] _Vertices;
    delete _Scratch;
    if (_Shared != nullptr)
        _Shared->Release();
}

bool MOXGeomFeSquaredPolygonArea::HasAllVertices() const {
    if (_Vertices == nullptr)
        return false;
    for (int i = 0; i < _NbVertices; ++i) {
        if (_Vertices[i] == nullptr)
            return false;
    }
    return true;
}

void MOXGeomFeSquaredPolygonArea::GetNodes(MOXGeomFeNode** nodes) {
    if (nodes == nullptr || !HasAllVertices())
        return;
    for (int i = 0; i < _NbVertices; ++i)
        nodes[i] = _Vertices[i];
}

void MOXGeomFeSquaredPolygonArea::ZeroOutputs(double* energy, double* gradient,
                                              double* hessian) const {
    // The caller's arrays must hold 3·n and 9·n² values, even for an element of one or two
    // vertices, because Evaluate clears them before it checks the count.
    const int size = _NbVertices > 0 ? 3 * _NbVertices : 0;
    if (energy != nullptr)
        *energy = 0.0;
    if (gradient != nullptr) {
        for (int i = 0; i < size; ++i)
            gradient[i] = 0.0;
    }
    if (hessian != nullptr) {
        for (int i = 0; i < size * size; ++i)
            hessian[i] = 0.0;
    }
}

MOXMathVector MOXGeomFeSquaredPolygonArea::TwiceArea() {
    MOXMathVector* relative = _Scratch->GetRelativeVectors();
    // Entry 0 is not written, and the fan below starts at 1. Working relative to P0 leaves the
    // closed polygon's area unchanged.
    for (int j = 1; j < _NbVertices; ++j)
        relative[j] = Difference(_Vertices[j], _Vertices[0]);
    MOXMathVector sum(0.0, 0.0, 0.0);
    // Unit square (0,0), (1,0), (1,1), (0,1): the two triangles each add 1 along z, giving 2 for
    // an area of 1.
    for (int j = 1; j + 1 < _NbVertices; ++j) {
        const MOXMathVector fan = Cross(relative[j], relative[j + 1]);
        sum.x += fan.x;
        sum.y += fan.y;
        sum.z += fan.z;
    }
    return sum;
}

void MOXGeomFeSquaredPolygonArea::ComputeAreaDerivatives() {
    MOXMathVector* derivative = _Scratch->GetDerivativeVectors();
    const int n = _NbVertices;
    for (int a = 0; a < n; ++a) {
        // Adding n before the modulo keeps the previous index non-negative: a = 0 with n = 4 gives
        // 3.
        const MOXMathVector across = Difference(_Vertices[(a + 1) % n], _Vertices[(a + n - 1) % n]);
        for (int c = 0; c < 3; ++c)
            derivative[3 * a + c] = UnitCross(c, across);
    }
}

void MOXGeomFeSquaredPolygonArea::WriteGradient(const MOXMathVector& area, double* gradient) const {
    // 2k·A·∂A with ∂A = derivative / 2.
    const MOXMathVector* derivative = _Scratch->GetDerivativeVectors();
    for (int i = 0; i < 3 * _NbVertices; ++i)
        gradient[i] = _Stiffness * Dot(area, derivative[i]);
}

void MOXGeomFeSquaredPolygonArea::WriteHessian(const MOXMathVector& area, double* hessian) const {
    // 2k·∂A·∂A + k·σ·A·(e_c × e_d), σ = ±1 when b follows or precedes a.
    const MOXMathVector* derivative = _Scratch->GetDerivativeVectors();
    const int n = _NbVertices;
    const int size = 3 * n;
    const double k = _Stiffness;
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            // Only consecutive vertices are multiplied together in the area sum, so other pairs,
            // and a vertex with itself, have no second-derivative term.
            const double sigma = b == (a + 1) % n ? 1.0 : (b == (a + n - 1) % n ? -1.0 : 0.0);
            for (int c = 0; c < 3; ++c) {
                for (int d = 0; d < 3; ++d) {
                    const int row = 3 * a + c, column = 3 * b + d;
                    // Each stored derivative is twice the true one, so 2k·(1/2)·(1/2) leaves k/2.
                    double value = 0.5 * k * Dot(derivative[row], derivative[column]);
                    if (sigma != 0.0)
                        value += k * sigma * TripleWithUnits(area, c, d);
                    hessian[row * size + column] = value;
                }
            }
        }
    }
}

void MOXGeomFeSquaredPolygonArea::Evaluate(double* energy, double* gradient, double* hessian) {
    ZeroOutputs(energy, gradient, hessian);
    // A zero or negative stiffness switches the element off.
    if (_Stiffness <= 0.0 || _NbVertices < 3 || !HasAllVertices())
        return;
    if (_Scratch == nullptr || _Scratch->GetRelativeVectors() == nullptr)
        return;
    const MOXMathVector twice = TwiceArea();
    const MOXMathVector area(0.5 * twice.x, 0.5 * twice.y, 0.5 * twice.z);
    if (energy != nullptr)
        *energy = _Stiffness * Dot(area, area);
    // The energy needs only the relative vectors, so it is already written even when the
    // derivative storage is absent.
    if ((gradient == nullptr && hessian == nullptr) || _Scratch->GetDerivativeVectors() == nullptr)
        return;
    ComputeAreaDerivatives();
    if (gradient != nullptr)
        WriteGradient(area, gradient);
    if (hessian != nullptr)
        WriteHessian(area, hessian);
}
