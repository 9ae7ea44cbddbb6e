#ifndef MOXGeomFeMeshInvariants_H
#define MOXGeomFeMeshInvariants_H

#include <cstddef>

class MOXGeomFeMesh;

// Checks the structural invariants of a MOXGeomFeMesh and reports the broken ones, one line
// each.
//
// Topology: the three lists are well linked (both ends, symmetric previous/next links, no
// cycle) and designate live, distinct objects whose own-cell fields point back; every triangle
// has three distinct corners of the vertex list and lies exactly once in each corner's fan;
// every fan cell designates a live triangle having the vertex as a corner; neighbour links are
// symmetric, cross a shared edge in opposite directions, and no shared edge is left unlinked.
// Boundary list: consecutive boundary-list vertices are joined by a boundary edge.
// Elements: every vertex has a position node, its normal node is anchored there and its soft
// G1 element acts on it; every triangle has its seven elements over its corners' nodes.
// Solver: the solver, if any, holds exactly the mesh's live nodes and elements.
//
// The check takes its scratch memory from malloc, outside the library's counted nothrow
// requests, so that checking a mesh never changes which of the mesh's own requests fail.
class MOXGeomFeMeshInvariants {
public:
    enum Scope { kTopology = 1, kBoundaryList = 2, kElements = 4, kSolver = 8, kAll = 15 };

    MOXGeomFeMeshInvariants() = default;
    ~MOXGeomFeMeshInvariants();
    MOXGeomFeMeshInvariants(const MOXGeomFeMeshInvariants&) = delete;
    MOXGeomFeMeshInvariants& operator=(const MOXGeomFeMeshInvariants&) = delete;

    // Checks the invariants of `scope` (a sum of Scope values). When the lists themselves are
    // broken the check stops after them. Returns the number of broken invariants reported, 0
    // when all hold, -1 when memory for the check is lacking (nothing was checked).
    int Check(const MOXGeomFeMesh& mesh, int scope);
    // The report of the last check, one line per broken invariant; "" when all held. When
    // memory for the report runs out it keeps its first lines (Truncated).
    const char* Report() const;
    bool Truncated() const { return _Truncated; }

    // Built with MOXGEOMFE_CHECK_MESH_EDITS: checks the topology of `mesh` right after the
    // local edit named `edit` and, on a broken invariant, writes the report to the diagnostic
    // stream (to standard error when it is silenced) and aborts, so that a failure points at
    // the edit that caused it. Edits leave the boundary list alone, which a walk short of
    // memory may have left partial, and the elements and the solver are rebuilt only after
    // the improvement: neither is checked here. Meshes above
    // kEveryEditLimit triangles are checked at one edit in (triangles / kEveryEditLimit).
    // Without the option, does nothing.
    static void AfterEdit(const MOXGeomFeMesh& mesh, const char* edit);
    // Whether AfterEdit checks (the library was built with MOXGEOMFE_CHECK_MESH_EDITS).
    static bool ChecksEdits();
    static const int kEveryEditLimit = 100;

private:
    class Walk;

    // Appends one formatted line (printf's format, "\n" added) to the report.
    void Line(const char* format, ...);
    void ClearReport();

    char* _Report = nullptr;
    std::size_t _Length = 0;
    std::size_t _Capacity = 0;
    bool _Truncated = false;
    int _Broken = 0;
};

#endif
