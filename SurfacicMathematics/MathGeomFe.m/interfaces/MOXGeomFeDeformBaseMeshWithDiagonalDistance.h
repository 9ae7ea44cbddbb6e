#ifndef MOXGeomFeDeformBaseMeshWithDiagonalDistance_H
#define MOXGeomFeDeformBaseMeshWithDiagonalDistance_H

/// \file
/// Built-in check of the diagonal distance element's derivatives.

#include "MOXGeomFeExport.h"

/// Checks the analytic gradient and Hessian of the diagonal distance element (½·|P0 − P1 +
/// P2 − P3|², coefficient 1) over four caller points against forward differences, with the
/// caller's step and tolerance. The report goes to the family's diagnostic stream:
/// "checking gradient..." followed by the gradient check's lines, "Ok!" or "Error!", then
/// "checking Hessian..." followed by the Hessian check's lines and "Ok!" or "Error!". A step
/// not above 1e-12 makes the gradient check print "MOXGeomFeElem::CheckGradient Step too
/// small !!" and fail.
///
/// The points are referenced, not copied, and must stay valid until Run has returned; they are
/// never written (the checks perturb copies).
class MOXGEOMFE_EXPORT MOXGeomFeDeformBaseMeshWithDiagonalDistance {
public:
    /// Stores the four pointers (each to three doubles x, y, z: the corners P0 … P3 in cyclic
    /// order), the finite-difference step and the tolerance of the checks.
    MOXGeomFeDeformBaseMeshWithDiagonalDistance(double* p0, double* p1, double* p2, double* p3,
                                                double step, double tolerance);
    /// Copies the four pointers, the step and the tolerance.
    MOXGeomFeDeformBaseMeshWithDiagonalDistance(
        const MOXGeomFeDeformBaseMeshWithDiagonalDistance&) = default;
    /// Copies the four pointers, the step and the tolerance.
    MOXGeomFeDeformBaseMeshWithDiagonalDistance&
    operator=(const MOXGeomFeDeformBaseMeshWithDiagonalDistance&) = default;
    /// Forgets the pointers; frees nothing.
    ~MOXGeomFeDeformBaseMeshWithDiagonalDistance();

    /// Builds the element over copies of the four points and runs both checks.
    /// \return 0 when the gradient and the Hessian match their finite differences.
    /// \return 1 when the gradient check fails, a step not above 1e-12 included (the Hessian
    ///         is then not checked).
    /// \return 2 when the Hessian check fails.
    /// \return 105 when a corner pointer is null; a diagnostic line names the corner, and
    ///         nothing is checked.
    int Run();

private:
    double* _P0;
    double* _P1;
    double* _P2;
    double* _P3;
    double _Step;
    double _Tolerance;
};

#endif
