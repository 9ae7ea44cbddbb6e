/*
 * Keeps a deformable triangle mesh as linked lists of vertices, triangles and boundary vertices,
 * next to a solver that points to their nodes and elements. Loading checks a tessellation, scales
 * it to the internal unit, builds the lists, the boundary and the solver, then writes a snapshot
 * in the caller's unit. SplitInitialMesh prepares a loaded mesh by alternating edits and
 * smoothing; OneStep edits it, evaluates it and lets the solver move it. Snapshots sit in a ring
 * that Undo reloads through the same loading path. Replacing nodes or elements makes the solver's
 * pointers stale, so it must be rebuilt before its next use.
 */
#include "MOXGeomFeMesh.h"

#include "MOXGeomFeDirectionalViscosity.h"
#include "MOXGeomFeFanPreview.h"
#include "MOXGeomFeFoldRepair.h"
#include "MOXGeomFeMTriangle.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertex.h"
#include "MOXGeomFeMVertexDList.h"
#include "MOXGeomFeMeshBoundary.h"
#include "MOXGeomFeMeshImprover.h"
#include "MOXGeomFeMeshInvariants.h"
#include "MOXGeomFeMeshSubdivision.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeQuickMesh.h"
#include "MOXGeomFeScale.h"
#include "MOXGeomFeSoftG1.h"
#include "MOXGeomFeSolver.h"
#include "MOXGeomFeStringBar.h"
#include "MOXGeomFeTrian.h"
#include "MOXKPLOutput.h"
#include "MOXMathPoint.h"
#include "MOXMathVector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

namespace {

// Given to the soft G1 elements of the boundary list when the constraint order is 1 or more; below
// that they get zero.
const double kSoftG1Stiffness = 10000.0;

// Point i of a caller's array, multiplied by `scale`, each coordinate rounded to float.
void ScaledPoint(const float* points, int i, double scale, float out[3]) {
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<float>(points[3 * i + c] * scale);
}

// Overwrites the coordinates inside the existing node, so the elements and the solver that point
// to this node need no rebuild.
void StoreCoord(MOXGeomFeNode* node, double x, double y, double z) {
    node->_Coord[0] = x;
    node->_Coord[1] = y;
    node->_Coord[2] = z;
}

// The arguments of SetTesselation, checked: 1, with a diagnostic line, when one is invalid.
int CheckTesselation(const float* points, int nbPoints, const int* triangles, int nbTriangles,
                     double scale) {
    MOXKPLOutput& out = MOXKPLOutput::GetOut();
    // The counts come first because the loops below trust them, and because a null array is
    // acceptable only when its count is zero.
    if (nbPoints < 0 || nbTriangles < 0) {
        out << "MOXGeomFeMesh::SetTesselation negative count: nbPoints = " << nbPoints
            << ", nbTriangles = " << nbTriangles << "\n";
        return 1;
    }
    if ((points == nullptr && nbPoints > 0) || (triangles == nullptr && nbTriangles > 0)) {
        out << "MOXGeomFeMesh::SetTesselation null array: points = "
            << static_cast<const void*>(points)
            << ", triangles = " << static_cast<const void*>(triangles) << "\n";
        return 1;
    }
    for (int i = 0; i < nbPoints; ++i) {
        float p[3];
        // The scaled value is tested, not the raw one: a finite coordinate can leave the float
        // range once multiplied by the scale.
        ScaledPoint(points, i, scale, p);
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
            out << "MOXGeomFeMesh::SetTesselation point " << i << " has a non-finite coordinate"
                << "\n";
            return 1;
        }
    }
    for (int t = 0; t < nbTriangles; ++t) {
        const int* entry = triangles + 3 * static_cast<std::size_t>(t);
        for (int c = 0; c < 3; ++c) {
            // An entry is an offset into the coordinate array, three floats per point, so its
            // point is entry / 3. With 4 points, entries 0 to 11 pass and 12 gives point 4, which
            // is refused. The sign needs its own test because -1 / 3 truncates to 0 and would pass
            // as the first point.
            if (entry[c] < 0 || entry[c] / 3 >= nbPoints) {
                out << "MOXGeomFeMesh::SetTesselation triangle " << t << " has entry " << entry[c]
                    << " outside the " << nbPoints << " points"
                    << "\n";
                return 1;
            }
        }
        // Points are compared, not entries: 3 and 5 differ but both designate point 1, so a
        // triangle holding both is refused.
        if (entry[0] / 3 == entry[1] / 3 || entry[1] / 3 == entry[2] / 3 ||
            entry[2] / 3 == entry[0] / 3) {
            out << "MOXGeomFeMesh::SetTesselation triangle " << t << " has two equal corners"
                << "\n";
            return 1;
        }
    }
    return 0;
}

// The boundary list follows one loop; the vertices of the other loops (holes, several borders)
// are held in place as well.
void HoldEveryBoundaryLoop(MOXGeomFeMVertexDList* vertices) {
    // This only clears _Free. A vertex that has since left the boundary keeps the flag it had,
    // because nothing here sets it again.
    for (MOXGeomFeMVertexDList* cell = vertices; cell != nullptr; cell = cell->_Next) {
        MOXGeomFeMVertex* vertex = cell->_Payload;
        if (vertex != nullptr && vertex->_Position != nullptr && vertex->IsBoundary() != 0)
            vertex->_Position->_Free = 0;
    }
}

// New normal nodes from the fans for the vertices that have normals.
void ResetNormalNodes(MOXGeomFeMVertexDList* vertices, bool validNormals) {
    // The elements and the solver still refer to the replaced nodes afterwards; the caller has to
    // rebuild both before the next evaluation. Vertices without a normal node stay without one.
    for (MOXGeomFeMVertexDList* cell = vertices; cell != nullptr; cell = cell->_Next) {
        if (cell->_Payload != nullptr && cell->_Payload->_Normal != nullptr)
            cell->_Payload->ResetNormalNode(validNormals);
    }
}

// Does `test` hold at every vertex? The walk stops at the first cell without a vertex.
int HoldsAtEveryVertex(const MOXGeomFeMVertexDList* vertices,
                       int (MOXGeomFeMVertex::*test)() const) {
    // An empty list passes the test, and the first vertex that fails it ends the walk.
    for (const MOXGeomFeMVertexDList* cell = vertices; cell != nullptr && cell->_Payload != nullptr;
         cell = cell->_Next) {
        if ((cell->_Payload->*test)() == 0)
            return 0;
    }
    return 1;
}

} // namespace

MOXGeomFeMesh::MOXGeomFeMesh() {
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::MOXGeomFeMesh : "
                           << "\n";
    // Points at a slot of the ring, not at a snapshot, so that UpdateCurrentMesh can replace the
    // snapshot while this pointer stays valid.
    _CurrentMesh = &_UndoStack[0];
}

MOXGeomFeMesh::~MOXGeomFeMesh() {
    // Frees the solver, the lists and their contents; the snapshots are separate copies and are
    // freed by the loop below, whatever the undo index is.
    InitMesh();
    for (MOXGeomFeQuickMesh*& snapshot : _UndoStack) {
        delete snapshot;
        snapshot = nullptr;
    }
    _CurrentMesh = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Lists

int MOXGeomFeMesh::Attach(MOXGeomFeMTriangle* triangle) {
    if (triangle == nullptr)
        return 1;
    // The cell is obtained before anything is linked. On failure the mesh is therefore unchanged
    // and the triangle still belongs to the caller, as LoadTriangles expects when it deletes it.
    MOXGeomFeMTriangleDList* cell = new (std::nothrow) MOXGeomFeMTriangleDList(triangle);
    if (cell == nullptr)
        return 1;
    AttachWithCell(triangle, cell);
    return 0;
}

// Links `triangle` into the triangle list and into the fan of each corner it has, taking over
// `cell` and the cells in `fanCells`. With all three fan cells supplied no memory is requested, so
// an edit that reserved them beforehand cannot fail halfway. A null `fanCells`, or a null entry in
// it, lets AddTriangle obtain its own cell. Neither `triangle` nor `cell` may be null.
void MOXGeomFeMesh::AttachWithCell(MOXGeomFeMTriangle* triangle, MOXGeomFeMTriangleDList* cell,
                                   MOXGeomFeMTriangleDList* const* fanCells) {
    AppendExistingCell(_TriangleHead, _TriangleTail, cell);
    for (int k = 0; k < 3; ++k) {
        MOXGeomFeMTriangleDList* fanCell = fanCells != nullptr ? fanCells[k] : nullptr;
        // A supplied fan cell whose corner is missing has no fan to go to, so it is deleted here
        // rather than leaked.
        if (triangle->_V[k] != nullptr)
            triangle->_V[k]->AddTriangle(triangle, fanCell);
        else
            delete fanCell;
    }
    triangle->_Cell = cell;
}

// Appends the vertex to the vertex list and records its cell. It returns 1 for a null vertex or
// when no cell could be obtained, and the vertex then remains the caller's to delete. The order of
// these calls decides the index that a snapshot later gives each vertex.
int MOXGeomFeMesh::Attach(MOXGeomFeMVertex* vertex) {
    if (vertex == nullptr)
        return 1;
    MOXGeomFeMVertexDList* cell = AppendCell(_VertexHead, _VertexTail, vertex);
    if (cell == nullptr)
        return 1;
    vertex->_Cell = cell;
    return 0;
}

// Moves the head or the tail of the triangle list off a cell that is about to leave it. It must
// run while the cell still has its _Next and _Previous, since the new ends are read from them; the
// links of the neighbouring cells are not touched. When the cell is alone in the list, both tests
// match and both ends become null.
void MOXGeomFeMesh::NotifyRemoveFromDlist(MOXGeomFeMTriangleDList* cell) {
    if (cell == nullptr)
        return;
    if (cell == _TriangleHead)
        _TriangleHead = cell->_Next;
    if (cell == _TriangleTail)
        _TriangleTail = cell->_Previous;
}

// Does the same for the vertex list. In a list A, B, C, announcing C makes B the tail, while
// announcing B changes neither end. The boundary list is not adjusted, so a vertex in it needs a
// boundary rebuild.
void MOXGeomFeMesh::NotifyRemoveFromDlist(MOXGeomFeMVertexDList* cell) {
    if (cell == nullptr)
        return;
    if (cell == _VertexHead)
        _VertexHead = cell->_Next;
    if (cell == _VertexTail)
        _VertexTail = cell->_Previous;
}

// The pointer is cleared with the object because a null _Solver is how the other methods recognise
// a mesh that cannot be evaluated.
void MOXGeomFeMesh::DeleteSolver() {
    delete _Solver;
    _Solver = nullptr;
}

// Empties the mesh but keeps the settings, the snapshots and the undo index, which is what lets a
// snapshot be reloaded through SetTesselation. Calling it on an empty mesh does nothing.
void MOXGeomFeMesh::InitMesh() {
    // The solver goes first, as it points to nodes and elements destroyed by the loops below.
    DeleteSolver();
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr; cell = cell->_Next)
        delete cell->_Payload;
    FreeCells(_VertexHead, _VertexTail);
    // The vertices are already deleted at this point, so a triangle's corner pointers must not be
    // followed in this loop.
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next) {
        if (cell->_Payload != nullptr)
            cell->_Payload->Reset();
        delete cell->_Payload;
    }
    FreeCells(_TriangleHead, _TriangleTail);
    // Only the cells are freed here: the vertices they designate belonged to the vertex list and
    // are gone.
    FreeCells(_BoundaryHead, _BoundaryTail);
}

// ---------------------------------------------------------------------------------------------
// Tessellation exchange

void MOXGeomFeMesh::LoadVertices(const float* points, const float* normals, int nbPoints,
                                 const float* targetNormals, MOXGeomFeMVertex** vertices) {
    // Fills one table slot per point, in the caller's order, which is also the order of the vertex
    // list. Normals and target normals are directions, so they are passed on without scaling.
    for (int i = 0; i < nbPoints; ++i) {
        float p[3];
        ScaledPoint(points, i, _Scale, p);
        const std::size_t at = 3 * static_cast<std::size_t>(i);
        vertices[i] = new (std::nothrow)
            MOXGeomFeMVertex(p, normals != nullptr ? normals + at : nullptr,
                             targetNormals != nullptr ? targetNormals + at : nullptr);
        // A vertex that cannot be created or attached leaves a null slot, so that the remaining
        // slots still match the caller's point numbers.
        if (vertices[i] != nullptr && Attach(vertices[i]) != 0) {
            delete vertices[i];
            vertices[i] = nullptr;
        }
    }
}

void MOXGeomFeMesh::LoadTriangles(const int* triangles, int nbTriangles,
                                  MOXGeomFeMVertex* const* vertices) {
    for (int t = 0; t < nbTriangles; ++t) {
        const int* entry = triangles + 3 * static_cast<std::size_t>(t);
        // The table is read at entry / 3, which CheckTesselation has already kept within the
        // points. A vertex missing for lack of memory arrives here as a null corner, and
        // AttachWithCell then fills only the fans of the others.
        MOXGeomFeMTriangle* triangle = new (std::nothrow) MOXGeomFeMTriangle(
            vertices[entry[0] / 3], vertices[entry[1] / 3], vertices[entry[2] / 3]);
        if (triangle != nullptr && Attach(triangle) != 0)
            delete triangle;
    }
}

void MOXGeomFeMesh::ResetNormalsFromFans() {
    // ResetNormalNode is called here for vertices without a normal node too, unlike in
    // ResetNormalNodes, because this walk serves callers that gave no normals at all.
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr && cell->_Payload != nullptr;
         cell = cell->_Next)
        cell->_Payload->ResetNormalNode(_ValidNormals);
    UpdateTriangleElements(); // the elements must use the new normal nodes
}

// Holds the first _NbOldVertices vertices in list order, which loading makes the order of the
// caller's points. The count starts at 1 and the bound is inclusive: with a value of 3, points 0,
// 1 and 2 are held. Zero or a negative value holds none.
void MOXGeomFeMesh::FixOldVertices() {
    int k = 1;
    for (MOXGeomFeMVertexDList* cell = _VertexHead;
         cell != nullptr && cell->_Payload != nullptr && k <= _NbOldVertices;
         cell = cell->_Next, ++k) {
        if (cell->_Payload->_Position != nullptr)
            cell->_Payload->_Position->_Free = 0;
    }
}

// Replaces the whole mesh by the given arrays, which are only read. It returns 0 when a solver
// stands ready for the new mesh, and 1 for refused arguments, a failed boundary walk or a lack of
// memory.
int MOXGeomFeMesh::SetTesselation(float* points, float* normals, int nbPoints, int* triangles,
                                  int nbTriangles, float* targetNormals) {
    // The old mesh is dropped before the arguments are checked, so a refused tessellation leaves
    // the mesh empty. The current snapshot is not touched in that case.
    InitMesh();
    if (CheckTesselation(points, nbPoints, triangles, nbTriangles, _Scale) != 0)
        return 1;
    MOXGeomFeMVertex** vertices =
        new (std::nothrow) MOXGeomFeMVertex*[static_cast<std::size_t>(nbPoints) + 1];
    if (vertices == nullptr)
        return 1;
    LoadVertices(points, normals, nbPoints, targetNormals, vertices);
    LoadTriangles(triangles, nbTriangles, vertices);
    // Counted before the fold repair and before any refinement, so the number describes the
    // tessellation as it was attached. ReloadCurrentSnapshot puts the previous number back after
    // its own load.
    _LoadedTriangles = CountCells(_TriangleHead);
    if (_FoldRepair &&
        MOXGeomFeMeshImprover::MayEditConnectivity(*this, "MOXGeomFeMesh::SetTesselation"))
        MOXGeomFeFoldRepair::SwapFoldsAway(_VertexHead);
    // Comes after the fold swaps, so that the normals are computed from the fans that the mesh
    // will keep.
    if (normals == nullptr)
        ResetNormalsFromFans();
    // Every triangle entry is counted, attached or not.
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::SetTesselation debug_nbTriangles = " << nbTriangles
                           << "\n";
    // Only the table is released; the vertices belong to the vertex list by now.
    delete[] vertices;

    // The counter is shared by all boundary walks, so it is cleared for the number printed below
    // to cover this load alone.
    MOXGeomFeMeshBoundary::ResetWalkedVertices();
    // InitMesh left no solver, so UpdateBoundaryList does not build one here. It is built once,
    // further down, when the normals and the boundary elements exist.
    if (UpdateBoundaryList(0) != 0) {
        MOXKPLOutput::GetOut() << "MOXGeomFeMesh::UpdateBoundary error"
                               << "\n";
        return 1;
    }
    FixOldVertices();
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::SetTesselation debug_nbBoundaryEdges = "
                           << MOXGeomFeMeshBoundary::WalkedVertices() << "\n";
    RebuildSolver();
    UpdateDofsConstraints();
    // The snapshot is written last. A load that failed earlier has therefore kept the previous
    // one, and a reload can read its arrays from the slot until this call replaces them.
    UpdateCurrentMesh();
    return _Solver != nullptr ? 0 : 1;
}

// Hands out pointers to the current snapshot's own arrays, without copying. The snapshot keeps
// ownership, and the pointers die when UpdateCurrentMesh replaces it, as a load or a step does.
// Without a snapshot the arguments are left as they were and the result is still 0.
int MOXGeomFeMesh::GetCurrentTesselation(float*& points, float*& normals, int& nbPoints,
                                         int*& triangles, int& nbTriangles, float*& targetNormals) {
    const MOXGeomFeQuickMesh* current = _CurrentMesh != nullptr ? *_CurrentMesh : nullptr;
    if (current == nullptr)
        return 0;
    points = current->_Points;
    normals = current->_Normals;
    nbPoints = current->_NbVertices;
    triangles = current->_Triangles;
    nbTriangles = current->_NbTriangles;
    targetNormals = current->_TargetNormals;
    return 0;
}

// Returns 1 when no vertex normal has status 0. The statuses are packed, since a vertex without a
// normal node takes no slot: if the second of four vertices has none, flags[2] belongs to the
// fourth. `flags` may be null; otherwise it needs room for one int per vertex that has a normal.
int MOXGeomFeMesh::GetCurrentValidVertexIndices(int* flags) const {
    int allValid = 1;
    int k = 0;
    for (const MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr; cell = cell->_Next) {
        const MOXGeomFeMVertex* vertex = cell->_Payload;
        if (vertex == nullptr || vertex->_Normal == nullptr)
            continue;
        const int status = vertex->_Normal->_Status;
        if (flags != nullptr)
            flags[k++] = status;
        if (status == 0)
            allValid = 0;
    }
    return allValid;
}

// Writes the lists into a new snapshot in the current slot and returns 0, or 1 when there is
// nothing to write or no memory. An empty mesh leaves the slot as it was, whereas a failed
// allocation leaves it null, because the old snapshot is deleted first.
int MOXGeomFeMesh::UpdateCurrentMesh() {
    const int nV = CountCells(_VertexHead);
    const int nT = CountCells(_TriangleHead);
    if (nV == 0 || nT == 0 || _CurrentMesh == nullptr)
        return 1;
    delete *_CurrentMesh;
    *_CurrentMesh = new (std::nothrow) MOXGeomFeQuickMesh(nV, nT);
    MOXGeomFeQuickMesh* snapshot = *_CurrentMesh;
    if (snapshot == nullptr || !snapshot->HasAllArrays()) {
        delete snapshot;
        *_CurrentMesh = nullptr;
        return 1;
    }
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::UpdateCurrentMesh() NumberOfVertices = " << nV
                           << ", NbTriangles = " << nT << "\n";
    int i = 0;
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr; cell = cell->_Next, ++i) {
        MOXGeomFeMVertex* vertex = cell->_Payload;
        if (vertex == nullptr)
            continue;
        // The index is the place of the cell in the list and also the place in the arrays. It has
        // to be set for all vertices before the triangles are written, as they refer to it.
        vertex->_Index = i;
        if (vertex->_Position != nullptr) {
            const double* p = vertex->_Position->_Coord;
            // Positions go back to the caller's unit; the normals below are directions and are
            // copied without a factor.
            MOXGeomFeMVertex::WriteTriple(snapshot->_Points, i, p[0] * _InverseScale,
                                          p[1] * _InverseScale, p[2] * _InverseScale);
        }
        if (vertex->_Normal != nullptr) {
            const double* n = vertex->_Normal->_Coord;
            MOXGeomFeMVertex::WriteTriple(snapshot->_Normals, i, n[0], n[1], n[2]);
        }
        MOXGeomFeMVertex::WriteTriple(snapshot->_TargetNormals, i, vertex->_TargetNormal);
    }
    if (_TriangleHead->_Payload == nullptr)
        return 0;
    int t = 0;
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next, ++t) {
        const MOXGeomFeMTriangle* triangle = cell->_Payload;
        for (int c = 0; triangle != nullptr && c < 3; ++c) {
            // Corners are written as offsets into the coordinate array: the vertex of index 4
            // becomes 12. CheckTesselation and LoadTriangles divide by 3 again, so a snapshot can
            // be loaded as it stands.
            if (triangle->_V[c] != nullptr)
                snapshot->_Triangles[3 * t + c] = 3 * triangle->_V[c]->_Index;
        }
    }
    return 0;
}

// Goes back one stored step and returns the result of the reload, 1 when there is no solver, or 2
// when the index is already at its lowest. In the last two cases nothing changes.
int MOXGeomFeMesh::Undo() {
    if (_Solver == nullptr)
        return 1;
    if (_IndexUndoStack < 1)
        return 2;
    --_IndexUndoStack;
    _CurrentMesh = &_UndoStack[_IndexUndoStack % kUndoRingSize];
    const int result = ReloadCurrentSnapshot();
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::OneStep, Undo = " << _IndexUndoStack << "\n";
    return result;
}

// Loads the current snapshot as if the caller had passed its arrays. _CurrentMesh must point to a
// slot; an empty slot leaves the mesh as it is and gives 0. Positions return with float precision,
// since that is how the snapshot stores them.
int MOXGeomFeMesh::ReloadCurrentSnapshot() {
    const MOXGeomFeQuickMesh* snapshot = *_CurrentMesh;
    if (snapshot == nullptr)
        return 0;
    // The snapshot is the mesh's own refinement, not a tessellation of the caller: refining it
    // again may not take a larger limit from it.
    const int loadedTriangles = _LoadedTriangles;
    // The reload reads the snapshot entirely before writing its replacement into the slot.
    const int result =
        SetTesselation(snapshot->_Points, snapshot->_Normals, snapshot->_NbVertices,
                       snapshot->_Triangles, snapshot->_NbTriangles, snapshot->_TargetNormals);
    _LoadedTriangles = loadedTriangles;
    return result;
}

// Holds nothing by itself: the vertices are held when the next SetTesselation runs FixOldVertices.
// The Unfold calls in OneStep and SplitInitialMesh read the number directly.
void MOXGeomFeMesh::SetOldVertices(int n) {
    _NbOldVertices = n;
}

void MOXGeomFeMesh::SetMiddlePoint(float* points) {
    if (points == nullptr)
        return;
    // The number of points read is the length of the boundary list, but they are handed to the
    // first vertices of the vertex list. The boundary vertices therefore have to come first there,
    // in the order of `points`, which must hold three floats for each.
    const int n = CountCells(_BoundaryHead);
    int k = 1;
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr && k <= n; cell = cell->_Next) {
        if (cell->_Payload == nullptr)
            continue;
        float p[3];
        ScaledPoint(points, k - 1, _Scale, p);
        // The vertex takes ownership of its middle vertex. If none can be allocated it receives
        // null, and the middle vertex it had before is gone as well.
        cell->_Payload->SetMiddleVertex(new (std::nothrow) MOXGeomFeMVertex(p, nullptr, nullptr));
        ++k;
    }
    MOXKPLOutput::GetOut() << "nb de boundary vertex " << n << "\n";
}

void MOXGeomFeMesh::ComputeNewVertex(int& nbOldVertices, int& nbPoints, float*& points,
                                     float*& normals, float*& targetNormals, int& nbTriangles,
                                     int*& triangles) {
    MOXGeomFeMeshSubdivision(*this).Compute(nbOldVertices, nbPoints, points, normals, targetNormals,
                                            nbTriangles, triangles);
}

// ---------------------------------------------------------------------------------------------
// Physical model

void MOXGeomFeMesh::ApplyCoefsTo(MOXGeomFeMTriangle* triangle) const {
    // The elements keep their own copies of the coefficients, so those created after a setter ran
    // must pass through here too; AppendAll takes care of that. Elements that the triangle lacks
    // are skipped.
    MOXGeomFeTrian* trian = triangle->_Trian;
    if (trian != nullptr) {
        trian->SetK_NormalizedShear(_K_NormalizedShear);
        trian->SetK_ConvexNormalizedNormal(_K_ConvexNormalizedNormal);
        trian->SetTension(_Tension);
        trian->SetBendingStiffness(_BendingStiffness);
        trian->SetLambdaStiffness(_LambdaStiffness);
        trian->SetPressure(_Pressure);
        trian->SetSquarredTension(_SquarredTension);
    }
    for (MOXGeomFeStringBar* bar : triangle->_EdgeBar) {
        if (bar != nullptr)
            bar->SetStiffness(_BarStringStiffness);
    }
    for (MOXGeomFeDirectionalViscosity* viscosity : triangle->_CornerViscosity) {
        if (viscosity == nullptr)
            continue;
        viscosity->SetViscosity(_Viscosity);
        // The sense is inverted: mesh mode 0, the tangential one, becomes element mode 1, and any
        // other mesh mode becomes 0.
        viscosity->SetMode(_ViscosityMode == 0 ? 1 : 0);
    }
}

// Pushes the mesh's coefficients to the elements of every triangle. A coefficient field changed
// without this call would not reach the elements until the next solver rebuild.
void MOXGeomFeMesh::UpdateCoefs() {
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next) {
        if (cell->_Payload != nullptr)
            ApplyCoefsTo(cell->_Payload);
    }
}

void MOXGeomFeMesh::UpdateDofsConstraints() {
    // Covers all borders, while the loop below follows only the boundary list, whose vertices may
    // also carry soft G1 elements.
    HoldEveryBoundaryLoop(_VertexHead);
    for (MOXGeomFeMVertexDList* cell = _BoundaryHead; cell != nullptr; cell = cell->_Next) {
        MOXGeomFeMVertex* vertex = cell->_Payload;
        if (vertex == nullptr)
            continue;
        if (vertex->_Position != nullptr)
            vertex->_Position->_Free = 0;
        if (vertex->_SoftG1 == nullptr)
            continue;
        // Below order 1 the elements stay in place with zero stiffness. Changing the order later
        // therefore needs only this method and no solver rebuild. Positions on the boundary are
        // held whatever the order is.
        if (_BoundaryConstraintOrder >= 1) {
            vertex->_SoftG1->SetStiffness(kSoftG1Stiffness);
            vertex->_SoftG1->SetHomotopy(_CoefHomotopySoftG1);
        } else {
            vertex->_SoftG1->SetStiffness(0.0);
        }
    }
    // Each change of constraints restarts the count, including a change of homotopy through
    // setCoefHomotopySoftG1.
    if (_Solver != nullptr)
        _Solver->ResetStepCount();
}

void MOXGeomFeMesh::AppendAll() {
    if (_Solver == nullptr)
        return;
    // The vertices are walked before the triangles, so the nodes are already in the solver when
    // the elements are added.
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr; cell = cell->_Next) {
        if (cell->_Payload != nullptr)
            cell->_Payload->AddNodesTo(_Solver);
    }
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next) {
        if (cell->_Payload != nullptr)
            cell->_Payload->AddElementsTo(_Solver);
    }
    // The elements may have been created since the last setter call, so the coefficients are
    // pushed to them before the solver evaluates anything.
    UpdateCoefs();
}

// Leaves _Solver either complete or null, never partly filled. Callers that go on to use it have
// to test it again, as OneStep does.
void MOXGeomFeMesh::RebuildSolver() {
    // The new solver keeps the old one's work memory and factoriser analysis.
    MOXGeomFeSolver* previous = _Solver;
    // The old solver stays alive until its workspace has been handed over. It is deleted even when
    // no new one could be created, since the elements it points to may already be gone.
    _Solver = new (std::nothrow) MOXGeomFeSolver;
    if (_Solver != nullptr && previous != nullptr)
        _Solver->AdoptWorkspace(*previous);
    delete previous;
    AppendAll();
    // A solver missing some nodes or elements would minimise another energy: without memory
    // for its lists the mesh has no solver, as when the solver itself cannot be created.
    if (_Solver != nullptr && !_Solver->IsComplete())
        DeleteSolver();
}

// Renews the elements of each triangle over the current normal nodes. An existing solver still
// points to the former elements, so RebuildSolver has to follow; during a load there is no solver
// yet.
void MOXGeomFeMesh::UpdateTriangleElements() {
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next) {
        if (cell->_Payload != nullptr)
            cell->_Payload->InitElements();
    }
}

void MOXGeomFeMesh::SetK_NormalizedNormal(float value) {
    _K_NormalizedNormal = value;
    UpdateCoefs();
}

void MOXGeomFeMesh::SetTension(float value) {
    _Tension = value;
    UpdateCoefs();
}

void MOXGeomFeMesh::SetK_NormalizedShear(float value) {
    _K_NormalizedShear = value;
    UpdateCoefs();
}

void MOXGeomFeMesh::SetK_ConvexNormalizedNormal(float value) {
    _K_ConvexNormalizedNormal = value;
    UpdateCoefs();
}

void MOXGeomFeMesh::SetViscosity(float value) {
    _Viscosity = value;
    UpdateCoefs();
}

void MOXGeomFeMesh::SetPressure(double value) {
    _Pressure = value;
    UpdateCoefs();
}

void MOXGeomFeMesh::SetBendingStiffness(double value) {
    _BendingStiffness = value;
    UpdateCoefs();
}

void MOXGeomFeMesh::SetLambdaStiffness(double value) {
    _LambdaStiffness = value;
    UpdateCoefs();
}

void MOXGeomFeMesh::SetSquarredTension(float value) {
    _SquarredTension = value;
    UpdateCoefs();
}

void MOXGeomFeMesh::SetBarStringStiffness(float value) {
    _BarStringStiffness = value;
    UpdateCoefs();
}

// The homotopy belongs to the boundary's soft G1 elements and not to the triangles, so it travels
// through UpdateDofsConstraints. It reaches them only while the constraint order is at least 1.
void MOXGeomFeMesh::setCoefHomotopySoftG1(double value) {
    _CoefHomotopySoftG1 = value;
    UpdateDofsConstraints();
}

// Sets all the values that distinguish the three modes and pushes them once. Earlier values of the
// convex normal coefficient, viscosity, squared tension and bar stiffness are overwritten, so a
// caller who wants its own must set them after choosing the mode.
void MOXGeomFeMesh::SetMode(int viscosityMode, double viscosity, double squarredTension,
                            double barStiffness) {
    _ViscosityMode = viscosityMode;
    _K_ConvexNormalizedNormal = 1000.0;
    _Viscosity = viscosity;
    _SquarredTension = squarredTension;
    _BarStringStiffness = barStiffness;
    UpdateCoefs();
}

// The only one of the three modes with non-zero squared tension and bar stiffness.
void MOXGeomFeMesh::SetTangentialMode() {
    SetMode(0, 1000.0, 20.0, 20.0);
}

// The viscosity is a thousand times that of the tangential mode, 1000000 against 1000, and the
// squared tension and bar terms vanish.
void MOXGeomFeMesh::SetNormalMode() {
    SetMode(1, 1000000.0, 0.0, 0.0);
}

// Shares the mode number of SetNormalMode but has no viscosity.
void MOXGeomFeMesh::SetFreeMode() {
    SetMode(1, 0.0, 0.0, 0.0);
}

void MOXGeomFeMesh::SetScale(double scale) {
    // The divisor below is the value UsableScale returned, not the raw argument, and both fields
    // must change together. With a scale of 0.01 a coordinate of 250 is stored as 2.5 and written
    // back multiplied by 100. Vertices already loaded are not rescaled, so the scale has to be set
    // before the tessellation.
    _Scale = UsableScale(scale);
    _InverseScale = 1.0 / _Scale;
}

// Read at each smoothing pass. It also lets SmoothPositionsHeldByBoundary work on a mesh without
// boundary.
void MOXGeomFeMesh::SetTangentialSmoothing(bool on) {
    _TangentialSmoothing = on;
}

bool MOXGeomFeMesh::GetTangentialSmoothing() const {
    return _TangentialSmoothing;
}

// Changes no existing normal; the flag is read the next time normals are reset, improved or
// smoothed.
void MOXGeomFeMesh::SetValidNormals(bool on) {
    _ValidNormals = on;
}

bool MOXGeomFeMesh::GetValidNormals() const {
    return _ValidNormals;
}

void MOXGeomFeMesh::SetObjectiveLength(double length) {
    // Zero means that no length is given and ComputeObjectiveLength falls back on the factor.
    // Negative, infinite and NaN arguments are turned into that case.
    if (!std::isfinite(length) || length < 0.0) {
        MOXKPLOutput::GetOut() << "MOXGeomFeMesh::SetObjectiveLength : " << length
                               << " is not a length, the objective length follows the factor"
                               << "\n";
        length = 0.0;
    }
    // Kept in the caller's unit; ComputeObjectiveLength multiplies it by the scale.
    _GivenObjectiveLength = length;
    // Computed again, from the new rule, at the next improvement.
    _ObjectiveLength = 0.0;
}

double MOXGeomFeMesh::GetObjectiveLength() const {
    return _GivenObjectiveLength;
}

void MOXGeomFeMesh::SetFoldRepair(bool on) {
    _FoldRepair = on;
}

bool MOXGeomFeMesh::GetFoldRepair() const {
    return _FoldRepair;
}

void MOXGeomFeMesh::SetSplitGuard(bool on) {
    _SplitGuard = on;
}

bool MOXGeomFeMesh::GetSplitGuard() const {
    return _SplitGuard;
}

void MOXGeomFeMesh::SetCodeLevel(int level) {
    _CodeLevel = level;
}

// Alters the stiffness of the soft G1 elements already present; it neither creates nor removes
// any, and the boundary positions stay held.
void MOXGeomFeMesh::SetBoundaryConstraintOrder(int order) {
    _BoundaryConstraintOrder = order;
    UpdateDofsConstraints();
    if (_Solver != nullptr)
        _Solver->ResetStepCount();
}

// ---------------------------------------------------------------------------------------------
// Boundary

int MOXGeomFeMesh::UpdateBoundaryList(int withoutElements) {
    // The argument is inverted on the way: withoutElements = 0 asks Rebuild to create the
    // elements. The solver is then rebuilt even if the walk failed, because it would otherwise
    // keep pointers to deleted elements.
    const int result = MOXGeomFeMeshBoundary(*this).Rebuild(withoutElements == 0);
    // The soft G1 elements that the solver held are gone.
    if (_Solver != nullptr)
        RebuildSolver();
    return result;
}

// ---------------------------------------------------------------------------------------------
// Connectivity improvement

double MOXGeomFeMesh::ComputeObjectiveLength() {
    // A given length is returned as it is, without the factor. The product is tested again because
    // a finite length can overflow, or vanish to zero, once scaled.
    const double given = _GivenObjectiveLength * _Scale;
    if (given > 0.0 && std::isfinite(given))
        return given;
    // Boundary edges decide whenever there are any. With a longest boundary edge of 4, a longest
    // edge of 10 and a factor of 0.5 the result is 2; the same lengths without a boundary would
    // give 5.
    double longestBoundaryEdge = 0.0;
    double longestEdge = 0.0;
    bool hasBoundary = false;
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next) {
        const MOXGeomFeMTriangle* triangle = cell->_Payload;
        if (triangle == nullptr || !triangle->HasThreeCorners())
            continue;
        for (int i = 0; i < 3; ++i) {
            const double length = triangle->EdgeLength(i, 0.0);
            longestEdge = std::max(longestEdge, length);
            // Neighbour i lies across edge i, so a null neighbour marks that edge as a boundary
            // edge.
            if (triangle->_Neighbour[i] == nullptr) {
                hasBoundary = true;
                longestBoundaryEdge = std::max(longestBoundaryEdge, length);
            }
        }
    }
    // A mesh without boundary takes its scale from its own edges: with no length at all every
    // interior edge would be split again in every pass.
    return _ObjectiveLengthFactor * (hasBoundary ? longestBoundaryEdge : longestEdge);
}

// The order is binding: the solver collects pointers to the elements, so these are renewed first,
// and the constraints come last because they also reset the step count of the new solver.
void MOXGeomFeMesh::RebuildElementsAndSolver() {
    UpdateTriangleElements();
    RebuildSolver();
    UpdateDofsConstraints();
}

int MOXGeomFeMesh::ImproveMeshConnectivity(double splitLength, double splitHeight,
                                           double swapHeight, double collapseLength,
                                           int initialMode) {
    // The length is computed once and then kept, so that later passes do not follow the edge
    // lengths their own edits produced. SetObjectiveLength returns it to zero to have it computed
    // again.
    if (_ObjectiveLength <= 0.0)
        _ObjectiveLength = ComputeObjectiveLength();
    // Two numbers are read from the improver: Edits() tells whether the solver's pointers may be
    // stale, while Changes() is the result, which SplitInitialMesh uses to end its rounds.
    MOXGeomFeMeshImprover improver(*this);
    improver.Run(_ObjectiveLength, splitLength, splitHeight, swapHeight, collapseLength,
                 initialMode);
    // Every edit replaced elements, or nodes, that the solver points to.
    if (_ZeroLengthEdge == 0 || improver.Edits() > 0)
        RebuildElementsAndSolver();
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::ImproveMeshConnectivity()  : nbmodi= "
                           << improver.Changes() << "\n";
    return improver.Changes();
}

int MOXGeomFeMesh::Repair() {
    // When editing is refused the loop below is skipped entirely, but the solver is still rebuilt.
    const bool editable =
        MOXGeomFeMeshImprover::MayEditConnectivity(*this, "MOXGeomFeMesh::Repair");
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr && editable;
         cell = cell->_Next) {
        MOXGeomFeMTriangle* triangle = cell->_Payload;
        if (triangle == nullptr || triangle->IsValid() != 0)
            continue;
        // A result of 1 is treated as no edit, so the invariants are checked for any other result,
        // and -1 ends the walk.
        const int repaired = triangle->Repair(this, 2.0);
        if (repaired != 1)
            MOXGeomFeMeshInvariants::AfterEdit(*this, "EdgeSwap");
        if (repaired == -1)
            break;
    }
    // Runs whether or not a triangle was repaired, and it can leave the mesh without a solver;
    // OneStep tests for that right after calling Repair.
    RebuildSolver();
    UpdateDofsConstraints();
    return 0;
}

int MOXGeomFeMesh::RepairAll() {
    const bool editable =
        MOXGeomFeMeshImprover::MayEditConnectivity(*this, "MOXGeomFeMesh::RepairAll");
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr && editable;
         cell = cell->_Next) {
        // Unlike in Repair, valid triangles are tried too, with 1e-10 in place of 2.0, and no
        // result ends the walk.
        if (cell->_Payload != nullptr && cell->_Payload->Repair(this, 1e-10) != 1)
            MOXGeomFeMeshInvariants::AfterEdit(*this, "EdgeSwap");
    }
    // UpdateBoundaryList returns its failure only after the list was touched, so the result is
    // kept and the rebuild below still takes place.
    const int boundaryFailed = UpdateBoundaryList(0);
    if (boundaryFailed != 0)
        MOXKPLOutput::GetOut() << "MOXGeomFeMesh::UpdateBoundary error"
                               << "\n";
    // Also on failure: the swaps and the boundary walk deleted elements the solver points to.
    RebuildSolver();
    UpdateDofsConstraints();
    return boundaryFailed != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Stepping

int MOXGeomFeMesh::OneStep(int store) {
    // Recorded before the edits, so that a mesh that was already inconsistent does not count as
    // broken by this step and still gets its solver step.
    const int orientedBefore = IsOrientationConsistent();
    ImproveMeshConnectivity(1.5, 0.15, 0.1, 0.2, 0);
    // The Newton step or the edits may have folded the surface somewhere.
    if (_FoldRepair &&
        MOXGeomFeMeshImprover::MayEditConnectivity(*this, "MOXGeomFeMesh::OneStep") &&
        MOXGeomFeFoldRepair::Unfold(*this, _NbOldVertices) > 0)
        RebuildElementsAndSolver();
    const bool broken = orientedBefore != 0 && IsOrientationConsistent() == 0;
    if (broken)
        MOXKPLOutput::GetOut() << "MOXGeomFeMesh::OneStep, Mesh casse !!!!!!"
                               << "\n";
    // The edits rebuild the solver, and a rebuild without enough memory leaves none.
    if (_Solver == nullptr)
        return 1;
    UpdateCoefs();
    _Solver->ComputeEnergy(nullptr); // refreshes the node and element states
    Repair();
    // Repair has rebuilt the solver, so the earlier test no longer holds.
    if (_Solver == nullptr)
        return 1;
    // A mesh whose orientation was lost during this step is not moved by the solver, but it is
    // still written as a snapshot below.
    if (!broken) {
        // Overwrites, inside their nodes, the normals whose status is 0, so no rebuild is needed.
        // The energy is then evaluated again, because the validity read next must refer to the new
        // normals.
        if (_Solver->AllStatesPositive() == 0)
            ImproveNormals(0, 1, 0);
        _Solver->ComputeEnergy(nullptr);
        if (_Solver->AllElementsValid() == 0) {
            MOXKPLOutput::GetOut()
                << "******IsInValidDomain : " << _Solver->AllElementsValid() << "\n";
            MOXKPLOutput::GetOut() << "******attention  maillage invalide apres improve"
                                   << "\n";
            ReportInvalidTriangles("MOXGeomFeMesh::OneStep");
            // Leaves before any snapshot is written: the current one stays that of the last stored
            // step, while the mesh itself keeps the edits made above. A non-zero result of
            // Backtrack leaves in the same way.
            return 104;
        }
        const int result = _Solver->Backtrack(_ObjectiveLength, 1);
        if (result != 0)
            return result;
    }
    // With `store` the step goes to the next slot and the previous snapshot remains for Undo;
    // without it the current slot is overwritten. Indices that are kUndoRingSize apart share a
    // slot, so a long run replaces its oldest snapshots.
    if (store != 0)
        ++_IndexUndoStack;
    _CurrentMesh = &_UndoStack[_IndexUndoStack % kUndoRingSize];
    const int written = UpdateCurrentMesh();
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::OneStep, _IndexUndoStack = " << _IndexUndoStack
                           << "\n";
    // UpdateCurrentMesh returns 0 or 1, so a snapshot that could not be written gives 1001,
    // distinct from the 1 of a missing solver and the 104 of invalid elements.
    return written == 0 ? 0 : written + 1000;
}

namespace {

// Why an evaluated triangle element is invalid; null when it is valid.
const char* InvalidityCause(const MOXGeomFeMTriangle& triangle) {
    // A triangle without an element counts as invalid, so it appears in the report as well.
    if (triangle._Trian == nullptr)
        return "no element";
    if (triangle._Trian->IsValid() != 0)
        return nullptr;
    return triangle._Trian->GetState() == -1 ? "a degenerate triangle"
                                             : "a normal against the face";
}

} // namespace

// One line naming the first invalid triangles by their index in the triangle list (the order
// of the tessellation's triangles), after the elements were evaluated.
void MOXGeomFeMesh::ReportInvalidTriangles(const char* operation) const {
    const int named = 5;
    int invalid = 0;
    for (const MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next)
        invalid += cell->_Payload != nullptr && InvalidityCause(*cell->_Payload) != nullptr;
    MOXKPLOutput& out = MOXKPLOutput::GetOut();
    out << operation << " : " << invalid << " invalid triangles, the first:";
    // The index also advances over valid triangles. If only triangles 2 and 7 are invalid, the
    // line announces 2 invalid triangles and names 2 and 7, each with its cause; the total covers
    // all of them even when more than five exist.
    int index = 0, listed = 0;
    for (const MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr && listed < named;
         cell = cell->_Next, ++index) {
        const char* cause = cell->_Payload != nullptr ? InvalidityCause(*cell->_Payload) : nullptr;
        if (cause == nullptr)
            continue;
        out << (listed++ == 0 ? " " : ", ") << index << " (" << cause << ")";
    }
    out << "\n";
}

void MOXGeomFeMesh::CompareNormalsWithTargets() {
    // The extremes start crossed, so the first angle replaces both. If no vertex is counted they
    // stay at 0 and 180, and no target is reversed.
    double largest = 0.0, smallest = 180.0;
    int count = 0, reversed = 0, upright = 0;
    bool firstReversed = true; // also when no vertex is counted
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr; cell = cell->_Next) {
        const MOXGeomFeMVertex* v = cell->_Payload;
        const float* t = v != nullptr ? v->_TargetNormal : nullptr;
        // A zero target is treated as no target. UpdateCurrentMesh writes zeros for a vertex that
        // has none, so a reloaded snapshot brings such triples back.
        if (v == nullptr || v->_Normal == nullptr || t == nullptr ||
            (t[0] == 0.0f && t[1] == 0.0f && t[2] == 0.0f))
            continue;
        // Angles are in degrees; exactly 90 counts as upright.
        const double angle = v->NormalValue().AngleTo(MOXMathVector(t[0], t[1], t[2]));
        largest = std::max(largest, angle);
        smallest = std::min(smallest, angle);
        if (count == 0)
            firstReversed = angle > 90.0;
        ++count;
        if (angle > 90.0)
            ++reversed;
        else
            ++upright;
    }
    MOXKPLOutput& out = MOXKPLOutput::GetOut();
    out << "MOXGeomFeMesh::SplitInitialMesh : sur " << count << " Normales, :" << reversed
        << "sont a l'envers "
        << "\n";
    out << "MOXGeomFeMesh::SplitInitialMesh : sur " << count << " Normales, :" << upright
        << "sont a l'endroit "
        << "\n";
    out << "MOXGeomFeMesh::SplitInitialMesh : angle max entre les normales init et target = "
        << largest << "\n";
    out << "MOXGeomFeMesh::SplitInitialMesh : angle min entre les normales init et target = "
        << smallest << "\n";
    if (firstReversed)
        out << "MOXGeomFeMesh::SplitInitialMesh : First Normale est A l envers "
            << "\n";
    else
        out << "MOXGeomFeMesh::SplitInitialMesh : First Normale est A l endroit "
            << "\n";
    // Negating a target turns an angle a into 180 - a, so the new largest angle comes from the
    // smallest old one. Angles of 60, 100 and 170 have two of three reversed; they become 120, 80
    // and 10, and 180 - 60 gives the 120. A tie reverses nothing.
    if (reversed > upright) {
        largest = 180.0 - smallest;
        out << "MOXGeomFeMesh::SplitInitialMesh : angle max apres retournement = " << largest
            << "\n";
    }
    _AngleMaxNormalesInitTarget = largest;
    if (reversed <= upright)
        return;
    out << "MOXGeomFeMesh::SplitInitialMesh : On retourne toutes les normales !!!"
        << "\n";
    // All targets are negated, the upright ones too, since the vote concerns the orientation of
    // the whole set.
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr; cell = cell->_Next) {
        float* t = cell->_Payload != nullptr ? cell->_Payload->_TargetNormal : nullptr;
        for (int c = 0; t != nullptr && c < 3; ++c)
            t[c] = -t[c];
    }
}

// Twenty passes of Laplacian smoothing. Only a boundary holds the surface while its vertices
// move towards their neighbours' centroids: a mesh without boundary would shrink towards a
// point, so it is left where it is, unless the moves are tangential, which keep the surface
// where it is with or without a boundary.
void MOXGeomFeMesh::SmoothPositionsHeldByBoundary() {
    if (_BoundaryHead == nullptr && !_TangentialSmoothing)
        return;
    for (int pass = 0; pass < 20; ++pass)
        LaplacianSmoothing();
}

// A failed preparation leaves the mesh as the current snapshot holds it, the tessellation the
// call started from: a half-prepared mesh would fail every later step. Without a snapshot the
// elements and the solver are at least rebuilt over the normal nodes that replaced theirs.
int MOXGeomFeMesh::FailSplitInitialMesh(int code) {
    if (_CurrentMesh == nullptr || *_CurrentMesh == nullptr) {
        RebuildElementsAndSolver();
        return code;
    }
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::SplitInitialMesh : the tessellation is reloaded as "
                              "it was"
                           << "\n";
    // The result of the reload is not passed on: the caller receives the code of the failure that
    // led here.
    ReloadCurrentSnapshot();
    return code;
}

// Evaluates the elements of the prepared mesh. Normals that an invalid element marked are
// recomputed from their fans first, as a step would do before giving up.
bool MOXGeomFeMesh::PreparedElementsAreValid() {
    // Without a solver nothing can be evaluated and the mesh is accepted here; the next OneStep
    // then returns 1.
    if (_Solver == nullptr)
        return true;
    _Solver->ComputeEnergy(nullptr);
    if (_Solver->AllElementsValid() != 0)
        return true;
    // Writes into the existing normal nodes, so the solver stays usable and a second evaluation is
    // enough.
    ImproveNormals(0, 1, 0);
    _Solver->ComputeEnergy(nullptr);
    return _Solver->AllElementsValid() != 0;
}

int MOXGeomFeMesh::SplitInitialMesh(double factor) {
    // Stored first, because the connectivity pass below may compute the objective length from it.
    // It has no influence when the caller has given a length.
    _ObjectiveLengthFactor = factor;
    // The guarded edits and smoothing fold no vertex, but they keep the folds they start from.
    if (_FoldRepair &&
        MOXGeomFeMeshImprover::MayEditConnectivity(*this, "MOXGeomFeMesh::SplitInitialMesh"))
        MOXGeomFeFoldRepair::Unfold(*this, _NbOldVertices);
    ImproveMeshConnectivity(1.5, 0.3, 0.1, 0.0, 1);
    SmoothPositionsHeldByBoundary();
    // The vertices have moved, so the normals are taken again from their new fans.
    ResetNormalNodes(_VertexHead, _ValidNormals);
    // At most five rounds of edits and smoothing. The round that finds nothing to change still
    // smooths once before the loop ends.
    for (int i = 0; i < 5; ++i) {
        const int modifications = ImproveMeshConnectivity(1.5, 0.01, 0.1, 0.2, 0);
        // With a zero-length edge and no edit, ImproveMeshConnectivity has not rebuilt the solver
        // over the new normal nodes. FailSplitInitialMesh covers this by reloading the snapshot or
        // rebuilding.
        if (_ZeroLengthEdge != 0)
            return FailSplitInitialMesh(1);
        MOXKPLOutput::GetOut() << "MOXGeomFeMesh::SplitInitialMesh, ImproveMeshConnectivity "
                                  "iteration "
                               << i << ", NbModifs = " << modifications << "\n";
        // A lost orientation is only reported; what can fail the call later is invalid elements.
        if (IsOrientationConsistent() == 0)
            MOXKPLOutput::GetOut()
                << "MOXGeomFeMesh::SplitInitialMesh, Mesh casse j = " << i << " !!!!!!"
                << "\n";
        SmoothPositionsHeldByBoundary();
        if (modifications == 0)
            break;
    }
    ResetNormalNodes(_VertexHead, _ValidNormals);
    // Keeps the result of the last pass: 2 when the mesh has no interior vertex, 1 without memory.
    // Either is an error only at code level 1.
    int smoothed = 0;
    for (int pass = 0; pass < 10; ++pass)
        smoothed = SmoothNormals(1.0);
    if (_CodeLevel == 1 && smoothed > 0) {
        MOXKPLOutput::GetOut() << "MOXGeomFeMesh::SplitInitialMesh, SmoothNormals() error"
                               << "\n";
        return FailSplitInitialMesh(1);
    }
    CompareNormalsWithTargets();
    if (UpdateBoundaryList(0) != 0) {
        MOXKPLOutput::GetOut() << "MOXGeomFeMesh::UpdateBoundary error"
                               << "\n";
        return FailSplitInitialMesh(1);
    }
    if (_FoldRepair &&
        MOXGeomFeMeshImprover::MayEditConnectivity(*this, "MOXGeomFeMesh::SplitInitialMesh"))
        MOXGeomFeFoldRepair::Unfold(*this, _NbOldVertices);
    // Unconditional, because normal nodes and boundary elements may have been replaced since the
    // last rebuild, and the evaluation that follows reads them.
    RebuildElementsAndSolver();
    if (!PreparedElementsAreValid()) {
        ReportInvalidTriangles("MOXGeomFeMesh::SplitInitialMesh");
        MOXKPLOutput::GetOut() << "MOXGeomFeMesh::SplitInitialMesh : the prepared mesh has "
                                  "invalid elements"
                               << "\n";
        return FailSplitInitialMesh(2);
    }
    // Only now is the slot overwritten. Until this point it held the tessellation that
    // FailSplitInitialMesh goes back to, so no earlier step of the preparation may write a
    // snapshot. The undo index does not advance.
    UpdateCurrentMesh();
    if (AreNormalsConsistent() == 0)
        MOXKPLOutput::GetOut()
            << " attention, le maillage  initial  est incoherent par rapport aux normales"
            << "\n";
    if (IsOrientationConsistent() == 0)
        MOXKPLOutput::GetOut()
            << " attention, le maillage  initial a des orientations incoherentes "
            << "\n";
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Normals and positions

int MOXGeomFeMesh::SmoothNormals(double ownWeight) {
    // The count sizes the array below, so it has to select the same vertices as the two walks that
    // follow: those with a vertex in the cell and not on the boundary.
    int interior = 0;
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr; cell = cell->_Next) {
        if (cell->_Payload != nullptr && cell->_Payload->IsBoundary() == 0)
            ++interior;
    }
    if (interior == 0)
        return 2;
    MOXMathVector* smoothed = new (std::nothrow) MOXMathVector[interior];
    if (smoothed == nullptr)
        return 1;
    // Every vertex is smoothed from the normals as they were before this call.
    int k = 0;
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr; cell = cell->_Next) {
        const MOXGeomFeMVertex* v = cell->_Payload;
        if (v == nullptr || v->IsBoundary() != 0)
            continue;
        // Stored aside instead of written to the node; otherwise the next vertex would average a
        // normal already smoothed in this call.
        smoothed[k] = v->SmoothedNormal(ownWeight);
        if (_ValidNormals)
            smoothed[k] = v->ValidNormal(smoothed[k]);
        ++k;
    }
    k = 0;
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr; cell = cell->_Next) {
        MOXGeomFeMVertex* v = cell->_Payload;
        if (v == nullptr || v->IsBoundary() != 0)
            continue;
        // k is the only link between a vertex and its result, so it advances even for a vertex
        // without a normal node, whose value is then dropped.
        const MOXMathVector& n = smoothed[k++];
        if (v->_Normal != nullptr)
            StoreCoord(v->_Normal, n.x, n.y, n.z);
    }
    delete[] smoothed;
    return 0;
}

// Recomputes vertex normals from their fans. With `all` at 0 only those of status 0 are treated.
// `rebuild` replaces the nodes through ResetNormalNode, which requires new elements and a new
// solver; without it the values are written into the existing nodes and `unitEach` selects how the
// fan is summed. The result is 0 in every case.
int MOXGeomFeMesh::ImproveNormals(int all, int unitEach, int rebuild) {
    int replaced = 0;
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr; cell = cell->_Next) {
        MOXGeomFeMVertex* v = cell->_Payload;
        if (v == nullptr || v->_Normal == nullptr || (all == 0 && v->_Normal->_Status != 0))
            continue;
        if (rebuild != 0) {
            replaced += v->ResetNormalNode(_ValidNormals) == 0 ? 1 : 0;
            continue;
        }
        MOXMathVector n = v->FanNormal(unitEach);
        if (_ValidNormals)
            n = v->ValidNormal(n);
        StoreCoord(v->_Normal, n.x, n.y, n.z);
    }
    // New normal nodes: the boundary terms, the elements and the solver must use them.
    if (replaced > 0) {
        // The soft G1 elements are created before the solver is rebuilt, since the new solver has
        // to collect them along with the triangle elements.
        MOXGeomFeMeshBoundary(*this).CreateSoftG1s();
        RebuildElementsAndSolver();
    }
    return 0;
}

namespace {

// The vertex moved towards its neighbours' centroid within the plane of its current fan.
MOXMathPoint TangentialCentroid(const MOXGeomFeMVertex& v) {
    const MOXMathPoint p = v.Position();
    const MOXMathVector move = MOXGeomFeMVertex::Between(p, v.NeighbourCentroid());
    const MOXMathVector normal = v.FanNormal(0);
    // Removes from the move its part along the unit normal. A move of (1, 0, 2) with normal (0, 0,
    // 1) has 2 along it, so the vertex moves by (1, 0, 0).
    const double along = MOXGeomFeMVertex::Dot(move, normal);
    return MOXMathPoint(p.x + (move.x - along * normal.x), p.y + (move.y - along * normal.y),
                        p.z + (move.z - along * normal.z));
}

// Would moving `v` to `p` fold it or a neighbour that is not folded now?
bool MoveFolds(const MOXGeomFeMVertex* v, const MOXMathPoint& p) {
    // The move is tried in a preview, so the mesh itself is unchanged whatever the answer is.
    MOXGeomFeFanPreview preview;
    preview.Move(v, p);
    return preview.FoldsAnyAround(&v, 1);
}

} // namespace

// Makes one pass over the vertices that may move, writing each position at once. Vertices later in
// the list therefore see the new places of earlier ones, unlike in SmoothNormals. Normals and
// elements are not refreshed, so callers have to do that before evaluating.
int MOXGeomFeMesh::LaplacianSmoothing() {
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr; cell = cell->_Next) {
        MOXGeomFeMVertex* v = cell->_Payload;
        if (v == nullptr || v->_Position == nullptr || v->IsHeld() != 0)
            continue;
        const MOXMathPoint target =
            _TangentialSmoothing ? TangentialCentroid(*v) : v->NeighbourCentroid();
        // The test sees the moves already made in this pass. A refused vertex stays where it is
        // and is tried again in the next pass.
        if (_FoldRepair && MoveFolds(v, target))
            continue;
        StoreCoord(v->_Position, target.x, target.y, target.z);
    }
    return 0;
}

int MOXGeomFeMesh::AreNormalsConsistent() {
    return HoldsAtEveryVertex(_VertexHead, &MOXGeomFeMVertex::AreFanNormalsConsistent);
}

int MOXGeomFeMesh::IsOrientationConsistent() {
    return HoldsAtEveryVertex(_VertexHead, &MOXGeomFeMVertex::IsFanOriented);
}

// Copies the current normals, rounded to float, as initial normals of the vertices in the boundary
// list, and returns how many were set. A vertex without a normal node keeps the initial normal it
// had.
int MOXGeomFeMesh::SetInitialNormalsFromCurrentNormals() {
    int updated = 0;
    for (MOXGeomFeMVertexDList* cell = _BoundaryHead; cell != nullptr; cell = cell->_Next) {
        MOXGeomFeMVertex* v = cell->_Payload;
        if (v == nullptr || v->_Normal == nullptr)
            continue;
        const double* n = v->_Normal->_Coord;
        const float value[3] = {static_cast<float>(n[0]), static_cast<float>(n[1]),
                                static_cast<float>(n[2])};
        v->SetInitialNormal(value);
        ++updated;
    }
    return updated;
}

double MOXGeomFeMesh::AngleMaxNormalesInitTarget() const {
    return _AngleMaxNormalesInitTarget;
}

double MOXGeomFeMesh::GetMaximumChordalError() {
    // The tiny start value keeps the maximum above zero even without triangles. A NaN error is
    // passed over, because std::max keeps its first argument when the comparison is false.
    double largest = 1e-30;
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next) {
        if (cell->_Payload != nullptr)
            largest = std::max(largest, cell->_Payload->GetChordalError());
    }
    return largest * _InverseScale;
}

// ---------------------------------------------------------------------------------------------
// Solver values

double MOXGeomFeMesh::GetEnergy() const {
    // Without a solver the queries in this section answer with constants: energy 1e6, variation 1,
    // shift -1 and not convex. They look like ordinary results, so a caller should rely on the
    // return codes of loading and stepping to learn that the solver is missing.
    return _Solver != nullptr ? _Solver->GetEnergy() : 1e6;
}

double MOXGeomFeMesh::GetEnergyVariation() const {
    return _Solver != nullptr ? _Solver->GetEnergyVariation() : 1.0;
}

double MOXGeomFeMesh::GetShift() const {
    return _Solver != nullptr ? _Solver->GetShift() : -1.0;
}

int MOXGeomFeMesh::EnergyIsLocallyConvex() const {
    return _Solver != nullptr ? _Solver->EnergyIsLocallyConvex() : 0;
}
