#include "MOXGeomFeMeshBoundary.h"

#include "MOXGeomFeMTriangle.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertex.h"
#include "MOXGeomFeMVertexDList.h"
#include "MOXGeomFeMesh.h"
#include "MOXGeomFeSoftG1.h"
#include "MOXKPLOutput.h"

namespace {

// Diagnostics of the last walk on this thread: meshes walked at the same time on other threads
// keep their own counts.
thread_local int walkedVertices = 0;

} // namespace

MOXGeomFeMeshBoundary::MOXGeomFeMeshBoundary(MOXGeomFeMesh& mesh) : _Mesh(mesh) {}

int MOXGeomFeMeshBoundary::WalkedVertices() {
    return walkedVertices;
}

void MOXGeomFeMeshBoundary::ResetWalkedVertices() {
    walkedVertices = 0;
}

void MOXGeomFeMeshBoundary::Add(MOXGeomFeMVertex* vertex) {
    if (vertex != nullptr)
        AppendCell(_Mesh._BoundaryHead, _Mesh._BoundaryTail, vertex);
}

void MOXGeomFeMeshBoundary::Clear() {
    for (MOXGeomFeMVertexDList* cell = _Mesh._BoundaryHead; cell != nullptr; cell = cell->_Next) {
        if (cell->_Payload != nullptr)
            cell->_Payload->DeleteSoftG1();
    }
    FreeCells(_Mesh._BoundaryHead, _Mesh._BoundaryTail);
}

// The vertex where the boundary walk starts, and in `current` the triangle it starts from; null
// for a closed mesh. The walk starts at the end of the first boundary edge of the triangle list,
// unless the boundary edge from `from` to `to` (the first edge of the list being rebuilt) still
// exists: then it starts from there again. The edits never change the boundary, but they move
// triangles and their edges in the list, and the loop through another start can differ: where
// the boundary passes twice through a vertex, the walk from that vertex closes after half the
// loop, and a mesh with several boundaries may start on another one.
MOXGeomFeMVertex* MOXGeomFeMeshBoundary::FindStart(const MOXGeomFeMVertex* from,
                                                   const MOXGeomFeMVertex* to,
                                                   MOXGeomFeMTriangle*& current) const {
    MOXGeomFeMVertex* start = nullptr;
    current = nullptr;
    for (MOXGeomFeMTriangleDList* cell = _Mesh._TriangleHead; cell != nullptr; cell = cell->_Next) {
        MOXGeomFeMTriangle* triangle = cell->_Payload;
        for (int i = 0; triangle != nullptr && i < 3; ++i) {
            if (triangle->_Neighbour[i] != nullptr)
                continue;
            MOXGeomFeMVertex* const a = triangle->_V[(i + 1) % 3];
            MOXGeomFeMVertex* const b = triangle->_V[(i + 2) % 3];
            if (from != nullptr && a == from && b == to) {
                current = triangle;
                return a;
            }
            if (start == nullptr) {
                current = triangle;
                start = b;
            }
        }
        if (start != nullptr && from == nullptr)
            break;
    }
    return start;
}

int MOXGeomFeMeshBoundary::WalkLoop(int previousLength, const MOXGeomFeMVertex* previousFrom,
                                    const MOXGeomFeMVertex* previousTo) {
    const int nT = CountCells(_Mesh._TriangleHead);
    MOXGeomFeMTriangle* current = nullptr;
    MOXGeomFeMVertex* const start = FindStart(previousFrom, previousTo, current);
    if (start == nullptr)
        return 0; // closed mesh: no boundary
    MOXGeomFeMVertex* v = start;
    // Each step leaves along a boundary edge, and the walk is determined by that edge: a walk
    // longer than the number of edges has met an edge twice and cycles without reaching the
    // start (links broken by inconsistent input).
    const int longestLoop = 3 * nT;
    for (int k = 1;; ++k) {
        Add(v);
        ++walkedVertices;
        int rotations = 0;
        for (MOXGeomFeMTriangle* next = current->OutgoingNeighbour(v); next != nullptr;
             next = current->OutgoingNeighbour(v)) {
            current = next;
            if (++rotations > nT) {
                MOXKPLOutput::GetOut() << "attention probleme boucle do "
                                       << "\n";
                return 1;
            }
        }
        MOXGeomFeMVertex* w = current->_V[(current->IndexOf(v) + 1) % 3];
        if ((previousLength != 0 && k > previousLength) || k > longestLoop) {
            MOXKPLOutput::GetOut() << "Attention probleme de boucle do "
                                   << "\n";
            return 1;
        }
        if (w == start)
            return 0;
        v = w;
    }
}

void MOXGeomFeMeshBoundary::CreateSoftG1s() {
    for (MOXGeomFeMVertexDList* cell = _Mesh._BoundaryHead; cell != nullptr; cell = cell->_Next) {
        MOXGeomFeMVertex* vertex = cell->_Payload;
        if (vertex == nullptr)
            continue;
        const MOXGeomFeMVertexDList* before =
            cell->_Previous != nullptr ? cell->_Previous : _Mesh._BoundaryTail;
        const MOXGeomFeMVertexDList* after =
            cell->_Next != nullptr ? cell->_Next : _Mesh._BoundaryHead;
        vertex->CreateSoftG1();
        if (before->_Payload == nullptr || after->_Payload == nullptr ||
            vertex->_SoftG1 == nullptr) {
            MOXKPLOutput::GetOut()
                << "MOXGeomFeMesh::UpdateBoundaryList() : attention pointeur nul !!!!"
                << "\n";
            continue;
        }
        vertex->_SoftG1->SetHomotopy(_Mesh._CoefHomotopySoftG1);
    }
}

int MOXGeomFeMeshBoundary::Rebuild(bool withSoftG1s) {
    const int previousLength = CountCells(_Mesh._BoundaryHead);
    // Only compared with the corners of live triangles, never followed.
    const MOXGeomFeMVertex* const previousFrom =
        _Mesh._BoundaryHead != nullptr ? _Mesh._BoundaryHead->_Payload : nullptr;
    const MOXGeomFeMVertex* const previousTo =
        _Mesh._BoundaryHead != nullptr && _Mesh._BoundaryHead->_Next != nullptr
            ? _Mesh._BoundaryHead->_Next->_Payload
            : nullptr;
    Clear();
    const int result = WalkLoop(previousLength, previousFrom, previousTo);
    if (result == 0 && withSoftG1s)
        CreateSoftG1s();
    return result;
}
