#ifndef MOXGeomFeDeformBaseMeshWithSquaredPolygonArea_H
#define MOXGeomFeDeformBaseMeshWithSquaredPolygonArea_H

/// \file
/// Built-in check of the squared polygon area element's derivatives.

#include "MOXGeomFeExport.h"

/// Checks the analytic gradient and Hessian of the squared polygon area element (squared
/// length of the vector area, coefficient 1) over a caller's triangle or quadrangle against
/// forward differences, step 1e-8 and tolerance 1e-5. The report goes to the family's
/// diagnostic stream: "checking gradient..." followed by the gradient check's lines, "Ok!" or
/// the error count followed by " errors! ", then "checking Hessian..." followed by the Hessian
/// check's lines and "Ok!" or "Error!".
///
/// The coordinates are referenced, not copied, and must stay valid until Run has returned;
/// they are never written (the checks perturb copies).
class MOXGEOMFE_EXPORT MOXGeomFeDeformBaseMeshWithSquaredPolygonArea {
public:
    /// Stores the vertex count n and the pointer to 3·n doubles: x, y, z of vertex 0, then of
    /// vertex 1, and so on, in cyclic order.
    MOXGeomFeDeformBaseMeshWithSquaredPolygonArea(int n, double* coordinates);
    /// Copies the count and the pointer.
    MOXGeomFeDeformBaseMeshWithSquaredPolygonArea(
        const MOXGeomFeDeformBaseMeshWithSquaredPolygonArea&) = default;
    /// Copies the count and the pointer.
    MOXGeomFeDeformBaseMeshWithSquaredPolygonArea&
    operator=(const MOXGeomFeDeformBaseMeshWithSquaredPolygonArea&) = default;
    /// Forgets the pointer; frees nothing.
    ~MOXGeomFeDeformBaseMeshWithSquaredPolygonArea();

    /// Builds the element over copies of the n vertices and runs both checks.
    /// \return 0 when the gradient and the Hessian match their finite differences.
    /// \return 1 when the gradient check fails (the Hessian is then not checked).
    /// \return 2 when the Hessian check fails.
    /// \return 105 when n is not 3 or 4 or the coordinates pointer is null; a diagnostic line
    ///         says which, and nothing is checked.
    int Run();

private:
    int _NbVertices;
    double* _Coordinates;
};

#endif
