#ifndef MOXGeomFeLayerGeometry_H
#define MOXGeomFeLayerGeometry_H

#include "MOXGeomFeLayerInput.h"

#include <vector>

namespace moxgeomfe {

// Vertices on an edge that only one face uses, in increasing order.
std::vector<int> BorderVertices(const LayerMesh& mesh);

// Vertices that no face uses, in increasing order.
std::vector<int> UnusedVertices(const LayerMesh& mesh);

// The held vertices of a job: `fixed`, the border when asked, and `extra`; sorted, no repeats.
std::vector<int> HeldVertices(const LayerMesh& mesh, const CommonOptions& options,
                              const std::vector<int>& extra);

// The scale the library works with: `requested` when positive, otherwise 1 / (mean edge
// length), 1 for a mesh without edge length.
double WorkingScale(const LayerMesh& mesh, double requested);

// Twice the vector area of a face: it points to the side around which the corners turn
// counter-clockwise.
void FaceAreaVector(const LayerMesh& mesh, int face, double area[3]);

// Unit vertex normals that face every face around their vertex wherever the fan allows it
// (MOXGeomFeValidNormals); (0, 0, 1) for a vertex of no face or of faces of zero area only.
std::vector<double> FacingNormals(const LayerMesh& mesh);

// Unit copies of the caller's normals.
std::vector<double> UnitNormals(const std::vector<double>& normals);

// New numbers that put `held` first (in increasing order), then the others in input order:
// newIndex[input index].
std::vector<int> HeldFirst(int nbPoints, const std::vector<int>& held);

} // namespace moxgeomfe

#endif
