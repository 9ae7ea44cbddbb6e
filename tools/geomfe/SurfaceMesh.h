#ifndef GEOMFE_SURFACEMESH_H
#define GEOMFE_SURFACEMESH_H

#include <OpenMesh/Core/Geometry/VectorT.hh>

#include <string>
#include <vector>

namespace geomfe {

using Vec3 = OpenMesh::Vec3d;

// A polygon mesh exactly as a file lists it: vertices and faces in file order, each face a
// list of 0-based vertex indices going counter-clockwise around its outer side, as OBJ, OFF
// and PLY files have them. Where the file is text, the line of every record is kept for the
// messages.
struct SurfaceMesh {
    std::vector<Vec3> points;
    std::vector<Vec3> normals; // empty, or one per point
    std::vector<std::vector<int>> faces;

    std::string source;          // file name, or a description of a built-in mesh
    std::vector<int> pointLines; // 1-based line of each vertex record (empty when unknown)
    std::vector<int> faceLines;  // 1-based line of each face record (empty when unknown)

    bool HasNormals() const { return !normals.empty() && normals.size() == points.size(); }
    int NbPoints() const { return static_cast<int>(points.size()); }
    int NbFaces() const { return static_cast<int>(faces.size()); }

    // "file:line: face 12" (or "file: face 12" when the line is unknown).
    std::string FaceWhere(int face) const;
    std::string PointWhere(int point) const;
};

} // namespace geomfe

#endif
