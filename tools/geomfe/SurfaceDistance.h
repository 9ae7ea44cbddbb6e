#ifndef GEOMFE_SURFACEDISTANCE_H
#define GEOMFE_SURFACEDISTANCE_H

#include "SurfaceMesh.h"

#include <vector>

namespace geomfe {

// Distance from each point of `points` to the surface of `mesh`, measured on the faces around
// the nearest vertex of `mesh` (fan-triangulated): exact where the nearest surface point lies
// on such a face, which holds for points close to a surface that is not folded on itself.
// Used to show how far a remeshed surface moved, where vertices no longer correspond.
std::vector<double> DistancesToSurface(const std::vector<Vec3>& points, const SurfaceMesh& mesh);

} // namespace geomfe

#endif
