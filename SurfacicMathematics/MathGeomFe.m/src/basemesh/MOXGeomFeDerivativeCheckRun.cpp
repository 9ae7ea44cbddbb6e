/*
 * Runs the finite checks of an element's derivatives and reports them as text on the MOXKPLOutput
 * stream. A caller first turns its raw coordinates into nodes with LoadNode or LoadCorners, builds
 * an element on them, then hands it to Run, which checks the gradient before the Hessian and stops
 * at the first failure.
 */
#include "MOXGeomFeDerivativeCheckRun.h"

#include "MOXGeomFeElem.h"
#include "MOXGeomFeNode.h"
#include "MOXKPLOutput.h"

void MOXGeomFeDerivativeCheckRun::LoadNode(MOXGeomFeNode& node, const double* xyz) {
    // Resetting the whole record first keeps anything left in a reused node from reaching the
    // check.
    node = MOXGeomFeNode();
    for (int c = 0; c < 3; ++c)
        node._Coord[c] = xyz[c];
}

bool MOXGeomFeDerivativeCheckRun::LoadCorners(const char* owner, double* const corners[4],
                                              MOXGeomFeNode nodes[4]) {
    for (int k = 0; k < 4; ++k) {
        // Corners are loaded in order, so a null corner 2 leaves nodes 0 and 1 already
        // overwritten.
        if (corners[k] == nullptr) {
            MOXKPLOutput::GetOut() << owner << "::Run : corner " << k << " is null"
                                   << "\n";
            return false;
        }
        LoadNode(nodes[k], corners[k]);
    }
    return true;
}

int MOXGeomFeDerivativeCheckRun::Run(MOXGeomFeElem& element, double step, double tolerance,
                                     GradientFailureLine gradientFailure) {
    // Left open: the check's first line follows on the same line.
    MOXKPLOutput::GetOut() << "checking gradient...";
    const int gradientErrors = element.CheckGradient(step, tolerance);
    if (gradientErrors != 0) {
        if (gradientFailure == kErrorCountFirst)
            MOXKPLOutput::GetOut() << gradientErrors << " errors! "
                                   << "\n";
        else
            MOXKPLOutput::GetOut() << "Error!"
                                   << "\n";
        // The Hessian is not checked after a gradient failure, so code 1 says nothing about it.
        return 1;
    }
    MOXKPLOutput::GetOut() << "Ok!"
                           << "\n";
    MOXKPLOutput::GetOut() << "checking Hessian...";
    if (element.CheckHessian(step, tolerance) != 0) {
        MOXKPLOutput::GetOut() << "Error!"
                               << "\n";
        return 2;
    }
    MOXKPLOutput::GetOut() << "Ok!"
                           << "\n";
    return 0;
}
