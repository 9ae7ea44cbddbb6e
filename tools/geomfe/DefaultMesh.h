#ifndef GEOMFE_DEFAULTMESH_H
#define GEOMFE_DEFAULTMESH_H

#include "SurfaceMesh.h"

namespace geomfe {

enum class PatchFaces {
    Mixed,      // cells alternate between one quadrangle and two triangles
    Triangles,  // every cell split into two triangles
    Quadrangles // one quadrangle per cell
};

// The built-in mesh of the tool: a square grid of cells × cells cells over [−1, 1]² lifted
// onto the cap z = (x² + y²) / 4, its interior crumpled by a small bump, with the normals of
// the cap. Faces go counter-clockwise seen from above.
SurfaceMesh CurvedPatch(PatchFaces kind, int cells);

} // namespace geomfe

#endif
