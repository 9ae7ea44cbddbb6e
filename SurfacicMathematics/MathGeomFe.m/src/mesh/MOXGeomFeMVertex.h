#ifndef MOXGeomFeMVertex_H
#define MOXGeomFeMVertex_H

#include "MOXMathPoint.h"
#include "MOXMathVector.h"

class MOXGeomFeMesh;
class MOXGeomFeMTriangle;
class MOXGeomFeMTriangleDList;
class MOXGeomFeMVertexDList;
class MOXGeomFeNode;
class MOXGeomFeSoftG1;
class MOXGeomFeSolver;

// A vertex of the deformable mesh. It owns its position node, its normal node (if a normal is
// known), its soft G1 element (boundary vertices only), its fan cells, its target and initial
// normals and its middle vertex. Positions are in the mesh's internal (scaled) unit.
class MOXGeomFeMVertex {
public:
    // Triangles having this vertex as a corner, newest first; the cells are owned.
    MOXGeomFeMTriangleDList* _Fan = nullptr;
    MOXGeomFeNode* _Position = nullptr;
    // Anchored at the position node; null when no normal is known.
    MOXGeomFeNode* _Normal = nullptr;
    // 0-based place in the vertex list as last written by a snapshot or a subdivision.
    int _Index = -1;
    MOXGeomFeSoftG1* _SoftG1 = nullptr;
    // The mesh vertex-list cell designating this vertex (owned by the mesh).
    MOXGeomFeMVertexDList* _Cell = nullptr;
    float* _TargetNormal = nullptr;
    float* _InitialNormal = nullptr;
    // Point of the boundary curve towards the boundary vertex of the next index (position only).
    MOXGeomFeMVertex* _MiddleVertex = nullptr;

    // `position` is required (a null one is a fatal error); `normal` and `target` may be null.
    MOXGeomFeMVertex(const float* position, const float* normal, const float* target);
    ~MOXGeomFeMVertex();
    MOXGeomFeMVertex(const MOXGeomFeMVertex&) = delete;
    MOXGeomFeMVertex& operator=(const MOXGeomFeMVertex&) = delete;

    // Puts `triangle` in the fan and links it with the fan triangles that share an edge. With
    // `cell` (a cell linked to no list, taken over), no memory is requested.
    void AddTriangle(MOXGeomFeMTriangle* triangle, MOXGeomFeMTriangleDList* cell = nullptr);
    // Puts `triangle` at the front of the fan, neighbour links untouched.
    void PushTriangle(MOXGeomFeMTriangle* triangle);
    // Puts `cell`, linked to no list, at the front of the fan.
    void PushCell(MOXGeomFeMTriangleDList* cell);
    // Removes the first fan cell designating `triangle`.
    void RemoveTriangle(MOXGeomFeMTriangle* triangle);
    // Unlinks the first fan cell designating `triangle` and hands it over; null when none.
    MOXGeomFeMTriangleDList* TakeTriangle(MOXGeomFeMTriangle* triangle);
    // Removes every fan cell designating `triangle`.
    void PurgeTriangle(MOXGeomFeMTriangle* triangle);

    // 1 when an edge at this vertex has no triangle on one side.
    int IsBoundary() const;
    // 1 when no edit may move or remove this vertex: it is on the boundary, or its position
    // node is not free (fixed by the caller).
    int IsHeld() const;
    // Number of edges at this vertex.
    int GetValence() const;
    // Copies the position; leaves `p` untouched without a position node.
    void GetPosition(MOXMathPoint& p) const;

    // Leaves the mesh's vertex list and hands every fan triangle, with its fan cell, to
    // `replacement`.
    void Detach(MOXGeomFeMesh* mesh, MOXGeomFeMVertex* replacement);
    void AddNodesTo(MOXGeomFeSolver* solver);

    void CreateSoftG1();
    void DeleteSoftG1();
    // A null `n` removes the normal; otherwise three floats are copied.
    void SetTargetNormal(const float* n);
    void SetInitialNormal(const float* n);
    // Takes ownership of `middle`, destroying the previous middle vertex.
    void SetMiddleVertex(MOXGeomFeMVertex* middle);
    MOXGeomFeMVertex* GetMiddleVertex() const { return _MiddleVertex; }

    // Normalised sum of the fan triangles' normals at this vertex (each made unit first when
    // `unitEach` is non-zero).
    MOXMathVector FanNormal(int unitEach) const;
    // `candidate`, or the normal that faces every fan triangle where `candidate` does not (see
    // MOXGeomFeValidNormals).
    MOXMathVector ValidNormal(const MOXMathVector& candidate) const;
    // Replaces the normal node by the normalised sum of the fan triangle normals, passed
    // through ValidNormal when `validNormal` is set.
    // 0 done; 1 when a fan triangle lacks a corner (nothing changes).
    int ResetNormalNode(bool validNormal = false);
    // Average position of the neighbours reached through the fan.
    MOXMathPoint NeighbourCentroid() const;
    // 1 when the fan triangles run consistently around this vertex.
    int IsFanOriented() const;
    // 1 when no two fan triangle normals point against each other.
    int AreFanNormalsConsistent() const;
    // Unit sum of the neighbours' normals, each weighted by the inverse length of its edge, and
    // of this vertex's normal weighted by `ownWeight` times the sum of those weights.
    MOXMathVector SmoothedNormal(double ownWeight) const;
    // Midpoint of the cubic Hermite curve from this vertex to `other` whose end tangents are the
    // chord projected on each end's tangent plane (the normals are made unit first).
    MOXMathPoint HermiteMidpoint(const MOXGeomFeMVertex& other) const;

    // Position (the origin without a position node).
    MOXMathPoint Position() const;
    // Normal node value (zero without a normal node).
    MOXMathVector NormalValue() const;

    // Vector arithmetic shared by the mesh's geometric queries.
    static MOXMathVector Between(const MOXMathPoint& from, const MOXMathPoint& to);
    static MOXMathVector Cross(const MOXMathVector& a, const MOXMathVector& b);
    static double Dot(const MOXMathVector& a, const MOXMathVector& b);
    static double Length(const MOXMathVector& v);
    // Writes (x, y, z), each rounded to float, as the i-th triple of an exchange array; a null
    // `value` writes zeros.
    static void WriteTriple(float* array, int i, double x, double y, double z);
    static void WriteTriple(float* array, int i, const float* value);
};

#endif
