/*
 * Runs a derivative check on one squared area element of a triangle or quadrangle whose vertices
 * come from a single flat coordinate array. Run rejects bad input first, then loads the nodes and
 * hands the element to the shared check runner.
 */
#include "MOXGeomFeDeformBaseMeshWithSquaredPolygonArea.h"

#include "MOXGeomFeDerivativeCheckRun.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeSquaredPolygonArea.h"
#include "MOXKPLOutput.h"

namespace {

const int kMaxVertices = 4;

} // namespace

MOXGeomFeDeformBaseMeshWithSquaredPolygonArea::MOXGeomFeDeformBaseMeshWithSquaredPolygonArea(
    int n, double* coordinates)
    : _NbVertices(n), _Coordinates(coordinates) {}

MOXGeomFeDeformBaseMeshWithSquaredPolygonArea::~MOXGeomFeDeformBaseMeshWithSquaredPolygonArea() {
    _Coordinates = nullptr;
}

int MOXGeomFeDeformBaseMeshWithSquaredPolygonArea::Run() {
    // This test must stay ahead of the loading loop, because both local arrays have room for
    // kMaxVertices entries and no more.
    if (_NbVertices < 3 || _NbVertices > kMaxVertices) {
        MOXKPLOutput::GetOut() << "MOXGeomFeDeformBaseMeshWithSquaredPolygonArea::Run : "
                               << _NbVertices << " vertices, only 3 or 4 are checked"
                               << "\n";
        return MOXGeomFeDerivativeCheckRun::kInvalidInput;
    }
    if (_Coordinates == nullptr) {
        MOXKPLOutput::GetOut() << "MOXGeomFeDeformBaseMeshWithSquaredPolygonArea::Run : "
                               << "no coordinates"
                               << "\n";
        return MOXGeomFeDerivativeCheckRun::kInvalidInput;
    }
    MOXGeomFeNode nodes[kMaxVertices];
    MOXGeomFeNode* vertices[kMaxVertices];
    for (int i = 0; i < _NbVertices; ++i) {
        // Each vertex takes three consecutive doubles, so vertex 2 starts at index 6 and a
        // quadrangle needs 12 values in all.
        MOXGeomFeDerivativeCheckRun::LoadNode(nodes[i], _Coordinates + 3 * i);
        vertices[i] = &nodes[i];
    }
    MOXGeomFeSquaredPolygonArea element(_NbVertices, vertices);
    return MOXGeomFeDerivativeCheckRun::Run(element, 1e-8, 1e-5,
                                            MOXGeomFeDerivativeCheckRun::kErrorCountFirst);
}
