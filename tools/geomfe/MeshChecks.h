#ifndef GEOMFE_MESHCHECKS_H
#define GEOMFE_MESHCHECKS_H

#include "Outcome.h"
#include "SurfaceMesh.h"

#include <string>
#include <vector>

namespace geomfe {

// Every face has between minCorners and maxCorners corners, all different; `command` names
// the subcommand in the message.
Outcome RequireFaceSizes(const SurfaceMesh& mesh, int minCorners, int maxCorners,
                         const std::string& command);

// Every edge lies on one or two faces, two faces sharing an edge run along it in opposite
// directions, and the faces around every vertex form a single fan.
Outcome RequireManifoldOriented(const SurfaceMesh& mesh);

// Vertices on an edge that only one face uses, in increasing order.
std::vector<int> BorderVertices(const SurfaceMesh& mesh);

// Vertices that no face uses, in increasing order.
std::vector<int> UnusedVertices(const SurfaceMesh& mesh);

// Twice the vector area of a face (its Newell normal): it points to the side around which the
// corners turn counter-clockwise.
Vec3 FaceAreaVector(const SurfaceMesh& mesh, int face);

// Unit vertex normals: the normalised sum of the area vectors of the faces around each vertex;
// (0, 0, 1) for a vertex without faces.
std::vector<Vec3> VertexNormalsFromFaces(const SurfaceMesh& mesh);

// Reads a list of 0-based vertex indices (whitespace-separated, "#" starts a comment).
// Refuses, naming file and line, a token that is not an index and an index out of range.
Outcome ReadVertexList(const std::string& path, int nbPoints, std::vector<int>& vertices);

} // namespace geomfe

#endif
