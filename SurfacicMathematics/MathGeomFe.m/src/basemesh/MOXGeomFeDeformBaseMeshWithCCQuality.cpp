/*
 * Runs a derivative check on one quad quality element: the corner pointers kept by the constructor
 * are loaded into local nodes, the element is built on those nodes, and the shared check runner
 * gets it with a fixed step of 1e-8 and tolerance of 1e-5.
 */
#include "MOXGeomFeDeformBaseMeshWithCCQuality.h"

#include "MOXGeomFeCCQuality.h"
#include "MOXGeomFeDerivativeCheckRun.h"
#include "MOXGeomFeNode.h"

MOXGeomFeDeformBaseMeshWithCCQuality::MOXGeomFeDeformBaseMeshWithCCQuality(double* p0, double* p1,
                                                                           double* p2, double* p3)
    : _P0(p0), _P1(p1), _P2(p2), _P3(p3) {}

MOXGeomFeDeformBaseMeshWithCCQuality::~MOXGeomFeDeformBaseMeshWithCCQuality() {
    // The pointers are cleared, not deleted: the corner arrays stay with the caller.
    _P0 = _P1 = _P2 = _P3 = nullptr;
}

int MOXGeomFeDeformBaseMeshWithCCQuality::Run() {
    double* const corners[4] = {_P0, _P1, _P2, _P3};
    MOXGeomFeNode nodes[4];
    if (!MOXGeomFeDerivativeCheckRun::LoadCorners("MOXGeomFeDeformBaseMeshWithCCQuality", corners,
                                                  nodes))
        return MOXGeomFeDerivativeCheckRun::kInvalidInput;
    MOXGeomFeCCQuality element(&nodes[0], &nodes[1], &nodes[2], &nodes[3]);
    return MOXGeomFeDerivativeCheckRun::Run(element, 1e-8, 1e-5,
                                            MOXGeomFeDerivativeCheckRun::kPlainError);
}
