#ifndef GEOMFE_FACEARRAYS_H
#define GEOMFE_FACEARRAYS_H

#include "SurfaceMesh.h"

#include <vector>

namespace geomfe {

// The five parallel face arrays of the base-mesh classes: corner count, then corners A, B, C,
// D of each face (D is -1 for a triangle).
class FaceArrays {
public:
    // `reverseQuadrangles`: quadrangles are listed A, D, C, B from the file's A, B, C, D, for
    // the deformer, which wants a quadrangle's normals on the side of (D − A) × (B − A) and a
    // triangle's on the side of (B − A) × (C − A). `renumber` (or null) maps file vertex
    // indices to the caller's.
    FaceArrays(const SurfaceMesh& mesh, bool reverseQuadrangles, const std::vector<int>* renumber);
    FaceArrays(const FaceArrays&) = delete;
    FaceArrays& operator=(const FaceArrays&) = delete;

    int** Data() { return _Arrays; }
    int Count() const { return static_cast<int>(_Corners.size()); }

private:
    std::vector<int> _Corners, _A, _B, _C, _D;
    int* _Arrays[5];
};

// New vertex numbers that put the `fixed` vertices first (in increasing order), then the
// others in file order: newIndex[file index].
std::vector<int> FixedFirst(int nbPoints, const std::vector<int>& fixed);

// The largest distance between a point of `before` and the same point of `after`.
double LargestMove(const SurfaceMesh& before, const SurfaceMesh& after);

} // namespace geomfe

#endif
