#ifndef MOXGeomFeMeshSubdivision_H
#define MOXGeomFeMeshSubdivision_H

class MOXGeomFeMesh;

// The one-to-four subdivision of a MOXGeomFeMesh (ComputeNewVertex): a point per edge, on the
// curve through its ends (or the caller's boundary middle point), and four triangles per
// triangle, accumulated in the mesh's subdivision triangle list.
class MOXGeomFeMeshSubdivision {
public:
    explicit MOXGeomFeMeshSubdivision(MOXGeomFeMesh& mesh);
    MOXGeomFeMeshSubdivision(const MOXGeomFeMeshSubdivision&) = delete;
    MOXGeomFeMeshSubdivision& operator=(const MOXGeomFeMeshSubdivision&) = delete;

    // The outputs of ComputeNewVertex.
    void Compute(int& nbOldVertices, int& nbPoints, float*& points, float*& normals,
                 float*& targetNormals, int& nbTriangles, int*& triangles);

private:
    void ClearEdgePoints();
    int AssignEdgePoints(int next, float* points, float* normals, float* targetNormals,
                         int nbPoints);
    bool AccumulateTriangles(); // false when memory for the accumulator is lacking

    MOXGeomFeMesh& _Mesh;
};

#endif
