#ifndef MeshInvariants_H
#define MeshInvariants_H

#include <string>

class MOXGeomFeMesh;
class MOXGeomFeMTriangle;
class MOXGeomFeMTriangleDList;
class MOXGeomFeMVertex;
class MOXGeomFeMVertexDList;
class MOXGeomFeQuickMesh;
class MOXGeomFeSolver;

// Reaches into a mesh for tests: its lists, solver and undo ring, and its protected and private
// operations. A friend of MOXGeomFeMesh.
class MOXGeomFeMeshProbe {
public:
    explicit MOXGeomFeMeshProbe(MOXGeomFeMesh& mesh) : _Mesh(mesh) {}

    MOXGeomFeMTriangleDList* TriangleHead() const;
    MOXGeomFeMTriangleDList* TriangleTail() const;
    MOXGeomFeMVertexDList* VertexHead() const;
    MOXGeomFeMVertexDList* VertexTail() const;
    MOXGeomFeMVertexDList* BoundaryHead() const;
    MOXGeomFeMVertexDList* BoundaryTail() const;
    MOXGeomFeSolver* Solver() const;
    int IndexUndoStack() const;
    MOXGeomFeQuickMesh* CurrentSnapshot() const;
    MOXGeomFeQuickMesh* RingEntry(int i) const;
    double Scale() const;
    double InverseScale() const;

    // The triangle (vertex) at 0-based position i of its list, or null.
    MOXGeomFeMTriangle* Triangle(int i) const;
    MOXGeomFeMVertex* Vertex(int i) const;
    // The vertices of the boundary list, as 0-based positions in the vertex list.
    std::string BoundaryOrder() const;

    int Attach(MOXGeomFeMTriangle* triangle);
    int Attach(MOXGeomFeMVertex* vertex);
    void InitMesh();
    int UpdateCurrentMesh();
    void UpdateCoefs();
    void UpdateDofsConstraints();
    void AppendAll();
    // Replaces the solver by an empty one, as the mesh does before registering everything.
    void NewSolver();
    void UpdateTriangleElements();
    void SetViscosity(float value);
    void SetSquarredTension(float value);
    void SetBarStringStiffness(float value);
    void SetK_NormalizedNormal(float value);
    double ObjectiveLength() const;
    int ZeroLengthEdge() const;
    double ComputeObjectiveLength();
    int SmoothNormals(double ownWeight);
    int ImproveNormals(int all, int unitEach, int rebuild);
    int LaplacianSmoothing();

private:
    MOXGeomFeMesh& _Mesh;
};

// Every invariant of MOXGeomFeMeshInvariants (topology, elements, solver): an empty string when
// all hold, else one line per broken invariant.
std::string CheckMeshInvariants(MOXGeomFeMesh& mesh);

#endif
