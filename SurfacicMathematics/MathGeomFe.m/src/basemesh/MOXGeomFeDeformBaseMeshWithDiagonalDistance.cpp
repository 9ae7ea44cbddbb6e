/*
 * Runs the same kind of derivative check on one diagonal distance element, but with the step and
 * tolerance chosen by the caller through the constructor. Run loads the four corners into local
 * nodes and stops with the invalid input code when loading fails.
 */
#include "MOXGeomFeDeformBaseMeshWithDiagonalDistance.h"

#include "MOXGeomFeDerivativeCheckRun.h"
#include "MOXGeomFeDiagonalDistance.h"
#include "MOXGeomFeNode.h"

MOXGeomFeDeformBaseMeshWithDiagonalDistance::MOXGeomFeDeformBaseMeshWithDiagonalDistance(
    double* p0, double* p1, double* p2, double* p3, double step, double tolerance)
    : _P0(p0), _P1(p1), _P2(p2), _P3(p3), _Step(step), _Tolerance(tolerance) {}

MOXGeomFeDeformBaseMeshWithDiagonalDistance::~MOXGeomFeDeformBaseMeshWithDiagonalDistance() {
    _P0 = _P1 = _P2 = _P3 = nullptr;
}

int MOXGeomFeDeformBaseMeshWithDiagonalDistance::Run() {
    double* const corners[4] = {_P0, _P1, _P2, _P3};
    MOXGeomFeNode nodes[4];
    if (!MOXGeomFeDerivativeCheckRun::LoadCorners("MOXGeomFeDeformBaseMeshWithDiagonalDistance",
                                                  corners, nodes))
        return MOXGeomFeDerivativeCheckRun::kInvalidInput;
    // The element receives the addresses of the local nodes, so they are declared first and
    // outlive it.
    MOXGeomFeDiagonalDistance element(&nodes[0], &nodes[1], &nodes[2], &nodes[3]);
    return MOXGeomFeDerivativeCheckRun::Run(element, _Step, _Tolerance,
                                            MOXGeomFeDerivativeCheckRun::kPlainError);
}
