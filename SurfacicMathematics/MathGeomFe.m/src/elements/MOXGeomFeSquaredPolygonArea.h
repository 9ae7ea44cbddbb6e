#ifndef MOXGeomFeSquaredPolygonArea_H
#define MOXGeomFeSquaredPolygonArea_H

#include "MOXGeomFeElem.h"
#include "MOXGeomFeSPAVector.h"

// Penalises the area of a polygon face: E = k·|A|², A the vector area of the closed polygon
// P0 P1 … Pn−1 (for a non-planar polygon, the sum of the vector areas of a fan from P0).
//
// Each element evaluates in its own scratch, sized for its vertex count when it is built, so
// Evaluate requests no memory, any n ≥ 3 is supported and distinct elements share no mutable
// state. Every element also holds a reference to the process-wide shared scratch, which
// therefore lives exactly as long as at least one element does.
class MOXGeomFeSquaredPolygonArea : public MOXGeomFeElem {
public:
    // Fewer than three vertices give an empty element (IsValid 0, zeros). A null entry is
    // reported once and kept: the element then exposes no node and evaluates to zeros.
    MOXGeomFeSquaredPolygonArea(int n, MOXGeomFeNode** Vertices);
    ~MOXGeomFeSquaredPolygonArea() override;
    MOXGeomFeSquaredPolygonArea(const MOXGeomFeSquaredPolygonArea&) = delete;
    MOXGeomFeSquaredPolygonArea& operator=(const MOXGeomFeSquaredPolygonArea&) = delete;

    void SetStiffness(double k) { _Stiffness = k; }
    double GetStiffness() const { return _Stiffness; }
    // The shared scratch this element holds a reference to (null for an empty element).
    MOXGeomFeSPAVector* GetSharedScratch() const { return _Shared; }

    int GetNbNodes() override { return _NbVertices; }
    void GetNodes(MOXGeomFeNode** nodes) override;
    void Evaluate(double* energy, double* gradient, double* hessian) override;
    void AddHessianTerm(double*) override {}
    int IsValid() override { return _NbVertices > 2 ? 1 : 0; }
    int GetState() override { return 1; }

private:
    bool HasAllVertices() const;
    void ZeroOutputs(double* energy, double* gradient, double* hessian) const;
    // Fills the relative vectors and returns twice the vector area.
    MOXMathVector TwiceArea();
    // Fills the derivative vectors: entry 3·a + c = e_c × (Pa+1 − Pa−1).
    void ComputeAreaDerivatives();
    void WriteGradient(const MOXMathVector& area, double* gradient) const;
    void WriteHessian(const MOXMathVector& area, double* hessian) const;

    int _NbVertices;
    MOXGeomFeNode** _Vertices = nullptr;
    MOXGeomFeSPAVector* _Shared = nullptr;
    double _Stiffness = 1.0;
    MOXGeomFeSPAVector* _Scratch = nullptr; // owned, sized for _NbVertices
};

#endif
