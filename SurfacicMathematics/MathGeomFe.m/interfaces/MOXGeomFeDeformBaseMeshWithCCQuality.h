#ifndef MOXGeomFeDeformBaseMeshWithCCQuality_H
#define MOXGeomFeDeformBaseMeshWithCCQuality_H

/// \file
/// Built-in check of the CC quality element's derivatives.

#include "MOXGeomFeExport.h"

/// Checks the analytic gradient and Hessian of the CC quality element (squared cosines of the
/// four corners and of the angle between the diagonals, both coefficients 1) over four caller
/// points against forward differences, step 1e-8 and tolerance 1e-5. The report goes to the
/// family's diagnostic stream: "checking gradient..." followed by the gradient check's lines,
/// "Ok!" or "Error!", then "checking Hessian..." followed by the Hessian check's lines and
/// "Ok!" or "Error!".
///
/// The points are referenced, not copied, and must stay valid until Run has returned; they are
/// never written (the checks perturb copies).
class MOXGEOMFE_EXPORT MOXGeomFeDeformBaseMeshWithCCQuality {
public:
    /// Stores the four pointers, each to three doubles x, y, z: the corners P0 … P3 in cyclic
    /// order.
    MOXGeomFeDeformBaseMeshWithCCQuality(double* p0, double* p1, double* p2, double* p3);
    /// Copies the four pointers.
    MOXGeomFeDeformBaseMeshWithCCQuality(const MOXGeomFeDeformBaseMeshWithCCQuality&) = default;
    /// Copies the four pointers.
    MOXGeomFeDeformBaseMeshWithCCQuality&
    operator=(const MOXGeomFeDeformBaseMeshWithCCQuality&) = default;
    /// Forgets the pointers; frees nothing.
    ~MOXGeomFeDeformBaseMeshWithCCQuality();

    /// Builds the element over copies of the four points and runs both checks.
    /// \return 0 when the gradient and the Hessian match their finite differences.
    /// \return 1 when the gradient check fails (the Hessian is then not checked).
    /// \return 2 when the Hessian check fails.
    /// \return 105 when a corner pointer is null; a diagnostic line names the corner, and
    ///         nothing is checked.
    int Run();

private:
    double* _P0;
    double* _P1;
    double* _P2;
    double* _P3;
};

#endif
