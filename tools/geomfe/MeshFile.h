#ifndef GEOMFE_MESHFILE_H
#define GEOMFE_MESHFILE_H

#include "Outcome.h"
#include "SurfaceMesh.h"

#include <string>

namespace geomfe {

// Reads an OBJ, OFF or PLY file (text or binary) through OpenMesh's readers, keeping vertices
// and faces exactly in file order (no vertex is merged, split or dropped), with the vertex
// normals when the file has one for every vertex. The file is checked record by record first
// (binary files against their size, see ScanRecords); then every face must have at least
// three corners, all in range, and every coordinate must be finite. No exception leaves it:
// a reader that runs out of memory gives kExitMalformed.
Outcome ReadMeshFile(const std::string& path, SurfaceMesh& mesh);

// Writes the points, the normals (when the mesh has them) and the faces of `mesh` through
// OpenMesh's writers, in the format of the extension (PLY and OFF in binary when `binary`),
// whole or not at all (see CommitFile).
Outcome WriteMeshFile(const std::string& path, const SurfaceMesh& mesh, bool binary);

} // namespace geomfe

#endif
