#ifndef MOXGeomFeQuickMesh_H
#define MOXGeomFeQuickMesh_H

/// \file
/// Tessellation snapshot of the deformable mesh.

#include "MOXGeomFeExport.h"

/// One tessellation in the exchange format of MOXGeomFeMesh: points, normals and target normals
/// as 3 floats per vertex, triangles as 3 ints per triangle, each int being 3 × the vertex
/// index. The snapshot owns its arrays.
class MOXGEOMFE_EXPORT MOXGeomFeQuickMesh {
public:
    /// Number of vertices.
    int _NbVertices = 0;
    /// 3 × number of vertices floats, or null.
    float* _Points = nullptr;
    /// 3 × number of vertices floats, or null.
    float* _Normals = nullptr;
    /// Number of triangles.
    int _NbTriangles = 0;
    /// 3 × number of triangles ints (3 × vertex index), or null.
    int* _Triangles = nullptr;
    /// 3 × number of vertices floats (zeros for vertices without a target normal), or null.
    float* _TargetNormals = nullptr;

    /// An empty snapshot: both counts 0, no arrays.
    MOXGeomFeQuickMesh() = default;
    /// Stores the counts; when both are positive, creates the four arrays filled with zeros. A
    /// failed memory request leaves that array null.
    MOXGeomFeQuickMesh(int nbVertices, int nbTriangles);
    /// Deep copy: the copy gets arrays of its own. When memory is lacking the copy is empty.
    MOXGeomFeQuickMesh(const MOXGeomFeQuickMesh& other);
    /// Deep copy: frees this snapshot's arrays and copies those of `other`. When memory is
    /// lacking this snapshot is left empty (both counts 0, no arrays).
    MOXGeomFeQuickMesh& operator=(const MOXGeomFeQuickMesh& other);
    /// Frees the arrays.
    ~MOXGeomFeQuickMesh();

    /// \return 1 when every array that the counts call for exists.
    /// \return 0 when one is missing.
    int HasAllArrays() const;

private:
    void FreeArrays();
    void CopyFrom(const MOXGeomFeQuickMesh& other);
};

#endif
