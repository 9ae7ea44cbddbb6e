#ifndef MOXGeomFeMeshBoundary_H
#define MOXGeomFeMeshBoundary_H

class MOXGeomFeMesh;
class MOXGeomFeMTriangle;
class MOXGeomFeMVertex;

// The boundary list of a MOXGeomFeMesh: the walk along one boundary loop that fills it, and the
// soft G1 elements of its vertices. The walk leaves the solver alone; the mesh re-registers it.
class MOXGeomFeMeshBoundary {
public:
    explicit MOXGeomFeMeshBoundary(MOXGeomFeMesh& mesh);
    MOXGeomFeMeshBoundary(const MOXGeomFeMeshBoundary&) = delete;
    MOXGeomFeMeshBoundary& operator=(const MOXGeomFeMeshBoundary&) = delete;

    // Replaces the boundary list by a walk of the loop through the first edge of the list it
    // replaces, while that edge is still a boundary edge, else through the first boundary edge
    // of the triangle list; with `withSoftG1s`, gives the listed vertices their soft G1
    // elements. 0 done (also without boundary); 1 when the walk fails (the list is then
    // partial).
    int Rebuild(bool withSoftG1s);
    // New soft G1 elements for the listed vertices.
    void CreateSoftG1s();

    // Vertices listed by the walks on this thread since the last reset (a load diagnostic).
    static int WalkedVertices();
    static void ResetWalkedVertices();

private:
    void Add(MOXGeomFeMVertex* vertex);
    void Clear();
    MOXGeomFeMVertex* FindStart(const MOXGeomFeMVertex* from, const MOXGeomFeMVertex* to,
                                MOXGeomFeMTriangle*& current) const;
    int WalkLoop(int previousLength, const MOXGeomFeMVertex* previousFrom,
                 const MOXGeomFeMVertex* previousTo);

    MOXGeomFeMesh& _Mesh;
};

#endif
