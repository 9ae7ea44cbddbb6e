#ifndef MOXGeomFeMTriangle_H
#define MOXGeomFeMTriangle_H

#include "MOXMathVector.h"

class MOXGeomFeDirectionalViscosity;
class MOXGeomFeMesh;
class MOXGeomFeMTriangleDList;
class MOXGeomFeMVertex;
class MOXGeomFeSolver;
class MOXGeomFeStringBar;
class MOXGeomFeTrian;

// A triangle of the deformable mesh. The corner order is the orientation: the geometric normal
// is (P1 − P0) × (P2 − P0). Neighbour i lies across the edge opposite corner i, from corner
// (i+1) mod 3 to corner (i+2) mod 3. The triangle owns its seven elements, not its corners nor
// its neighbours.
class MOXGeomFeMTriangle {
public:
    MOXGeomFeMVertex* _V[3] = {nullptr, nullptr, nullptr};
    // Surface element over (P0, N0, P1, N1, P2, N2).
    MOXGeomFeTrian* _Trian = nullptr;
    // Bars over the positions of (V0, V1), (V1, V2), (V2, V0).
    MOXGeomFeStringBar* _EdgeBar[3] = {nullptr, nullptr, nullptr};
    // Viscosities over (position, normal) of V0, V1, V2.
    MOXGeomFeDirectionalViscosity* _CornerViscosity[3] = {nullptr, nullptr, nullptr};
    MOXGeomFeMTriangle* _Neighbour[3] = {nullptr, nullptr, nullptr};
    // The mesh triangle-list cell designating this triangle (owned by the mesh).
    MOXGeomFeMTriangleDList* _Cell = nullptr;
    // Subdivision point of the edge opposite each corner, -1 when none.
    int _EdgeMidIndex[3] = {-1, -1, -1};
    // While 0, edge collapses guard the valence of boundary vertices.
    int _BoundaryGuard = 1;

    // Builds the elements; entering the fans is the mesh's Attach.
    MOXGeomFeMTriangle(MOXGeomFeMVertex* v0, MOXGeomFeMVertex* v1, MOXGeomFeMVertex* v2);
    ~MOXGeomFeMTriangle();
    MOXGeomFeMTriangle(const MOXGeomFeMTriangle&) = delete;
    MOXGeomFeMTriangle& operator=(const MOXGeomFeMTriangle&) = delete;

    bool HasThreeCorners() const {
        return _V[0] != nullptr && _V[1] != nullptr && _V[2] != nullptr;
    }
    // 0, 1 or 2 for the corner equal to `v`, -1 when `v` is not a corner.
    int IndexOf(const MOXGeomFeMVertex* v) const;
    // The neighbour across the edge from corner `v` to the next corner.
    MOXGeomFeMTriangle* OutgoingNeighbour(const MOXGeomFeMVertex* v) const;
    void ReplaceNeighbour(const MOXGeomFeMTriangle* oldNeighbour, MOXGeomFeMTriangle* newNeighbour);

    // Rebuilds the seven elements over the corners' nodes (none unless all corners exist).
    void InitElements();
    void DeleteElements();
    // Clears corners, neighbours and own cell and deletes the elements; touches no list.
    void Reset();
    // Leaves the mesh's triangle list, its neighbours' links and its corners' fans.
    void Detach(MOXGeomFeMesh* mesh);
    // Puts `replacement` in place of every corner equal to `oldVertex`.
    // `fanCell`, when given, is a cell linked to no list that enters the replacement's fan (it
    // is freed when no corner is replaced).
    void RemoveVertex(MOXGeomFeMVertex* oldVertex, MOXGeomFeMVertex* replacement,
                      MOXGeomFeMTriangleDList* fanCell = nullptr);
    int IsValid();
    void AddElementsTo(MOXGeomFeSolver* solver);

    void SetEdgeMidIndex(int i, int value) { _EdgeMidIndex[i] = value; }
    int GetEdgeMidIndex(int i) const { return _EdgeMidIndex[i]; }

    // (P1 − P0) × (P2 − P0) into `normal`. 0 done; 1 when a corner is missing (nothing written).
    int ComputeNormal(MOXMathVector& normal) const;

    // Length of the edge opposite corner i, stretched by (1 + curvatureWeight × the distance
    // between its end normals); 1e6 when an end is missing.
    double EdgeLength(int i, double curvatureWeight) const;
    // Longest boundary (boundaryEdges non-zero) or interior edge; *which gets its index, or -1
    // (and the result is 0) when no edge qualifies.
    double LongestEdge(int* which, int boundaryEdges, double curvatureWeight) const;
    double GetChordalError() const;

    // Local edits and their simulations.
    int EdgeSwap(int i);
    int EdgeSplit(int i, MOXGeomFeMesh* mesh);
    int EdgeCollapse(int a, int b, int c, MOXGeomFeMesh* mesh, int merge, int check);
    double SimulEdgeSwap(int i, int checkValence);
    double SimulEdgeSplit(int i);
    int Repair(MOXGeomFeMesh* mesh, double ratio);
    // Would the edit with the same arguments fold a vertex that is not folded now (no normal
    // then faces every triangle of its fan, see MOXGeomFeFanPreview)? False for an edit that
    // would be refused anyway for want of a neighbour.
    bool SwapFolds(int i) const;
    bool SplitFolds(int i) const;
    // A collapse also folds when it would leave `unfolded` (when given and kept) folded.
    bool CollapseFolds(int a, int b, int c, int merge,
                       const MOXGeomFeMVertex* unfolded = nullptr) const;
    double CornerHeight(int i) const;
    int CountNeighbours(int* last) const;
    double ShortestEdge(int* which) const;
};

#endif
