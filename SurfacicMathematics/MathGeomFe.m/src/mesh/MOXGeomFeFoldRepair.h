#ifndef MOXGeomFeFoldRepair_H
#define MOXGeomFeFoldRepair_H

class MOXGeomFeMesh;
class MOXGeomFeMVertexDList;

// Unfolds the surface of a loaded tessellation by edge swaps. Scans fold over in places: at
// such a vertex no normal faces every triangle of its fan, so some element over it is invalid
// whatever normal it gets, and no step can proceed. Swapping an edge of the fan changes which
// triangles meet there without moving any vertex.
class MOXGeomFeFoldRepair {
public:
    // At each vertex without a normal facing its whole fan, swaps the first edge of a fan
    // triangle (in fan order, each edge towards its neighbour) after which the vertex has such
    // a normal and fewer vertices around the two triangles lack one; a swap that does not is
    // undone. Swaps never create an edge that exists already, and move no vertex. Up to ten
    // passes over the list while a pass swaps. The vertices' normals and the elements are left
    // to the caller. Returns the number of swaps kept.
    static int SwapFoldsAway(MOXGeomFeMVertexDList* vertices);
    // Where the swaps leave a vertex folded that no edit holds (not held, not among the first
    // `leading` vertices of the list): moves it (towards its neighbours' centroid or towards a
    // neighbour), else collapses it onto a neighbour or a neighbour onto it, else collapses a
    // neighbour onto it and moves it; each only where it unfolds the vertex, folds no vertex
    // around that was not, and (for a move) leaves no fan triangle flatter than a 1:1000
    // sliver. Every edit lowers the count of folded vertices, so the walk ends. Returns the
    // number of edits.
    static int CollapseFoldsAway(MOXGeomFeMesh& mesh, int leading);
    // The swaps, then the moves and collapses: the number of edits.
    static int Unfold(MOXGeomFeMesh& mesh, int leading);
};

#endif
