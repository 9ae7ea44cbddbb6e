#include "MOXGeomFeMesh.h"

#include "MOXGeomFeDirectionalViscosity.h"
#include "MOXGeomFeFoldRepair.h"
#include "MOXGeomFeMTriangle.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertex.h"
#include "MOXGeomFeMVertexDList.h"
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
#include <limits>
#include <new>

namespace {

// Diagnostics of the last tessellation load on this thread: meshes loaded at the same time on
// other threads keep their own counts.
thread_local int debug_nbTriangles = 0;
thread_local int debug_nbBoundaryEdges = 0;

const double kSoftG1Stiffness = 10000.0;

// Appends `cell`, linked to no other cell, at the tail of the list (head, tail).
template <class Cell> void AppendExistingCell(Cell*& head, Cell*& tail, Cell* cell) {
    cell->_Previous = tail;
    cell->_Next = nullptr;
    if (tail != nullptr)
        tail->_Next = cell;
    else
        head = cell;
    tail = cell;
}

// Appends a cell for `payload` at the tail of the list (head, tail); null when memory is
// lacking.
template <class Cell, class Payload> Cell* AppendCell(Cell*& head, Cell*& tail, Payload* payload) {
    Cell* cell = new (std::nothrow) Cell(payload);
    if (cell != nullptr)
        AppendExistingCell(head, tail, cell);
    return cell;
}

template <class Cell> int CountCells(const Cell* head) {
    int count = 0;
    for (const Cell* cell = head; cell != nullptr; cell = cell->_Next)
        ++count;
    return count;
}

template <class Cell> void FreeCells(Cell*& head, Cell*& tail) {
    while (head != nullptr) {
        Cell* next = head->_Next;
        delete head;
        head = next;
    }
    tail = nullptr;
}

// Point i of a caller's array, multiplied by `scale`, each coordinate rounded to float.
void ScaledPoint(const float* points, int i, double scale, float out[3]) {
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<float>(points[3 * i + c] * scale);
}

void WriteTriple(float* array, int i, double x, double y, double z) {
    array[3 * i] = static_cast<float>(x);
    array[3 * i + 1] = static_cast<float>(y);
    array[3 * i + 2] = static_cast<float>(z);
}

void WriteTriple(float* array, int i, const float* value) {
    if (value == nullptr)
        WriteTriple(array, i, 0.0, 0.0, 0.0);
    else
        WriteTriple(array, i, value[0], value[1], value[2]);
}

// The boundary middle point of edge (a, b) of `triangle`, whose opposite corner is `c`, when
// the caller gave one and the triangle is not too flat at c to use it; else null.
const MOXGeomFeMVertex* BoundaryMiddlePoint(const MOXGeomFeMVertex& a, const MOXGeomFeMVertex& b,
                                            const MOXGeomFeMVertex* c) {
    if (!a.IsBoundary() || !b.IsBoundary())
        return nullptr;
    const MOXGeomFeMVertex* middle = nullptr;
    if (a._Index - b._Index == -1)
        middle = a.GetMiddleVertex();
    else if (a._Index - b._Index == 1)
        middle = b.GetMiddleVertex();
    if (middle == nullptr || middle->_Position == nullptr)
        return nullptr;
    if (c == nullptr || c->_Position == nullptr || c->IsBoundary())
        return nullptr;
    const MOXMathPoint pc = c->Position();
    const double angle = MOXGeomFeMVertex::Between(b.Position(), pc)
                             .AngleTo(MOXGeomFeMVertex::Between(a.Position(), pc));
    return angle >= 5.0 ? middle : nullptr;
}

int SlotDesignating(const MOXGeomFeMTriangle& triangle, const MOXGeomFeMTriangle* neighbour) {
    for (int i = 0; i < 3; ++i) {
        if (triangle._Neighbour[i] == neighbour)
            return i;
    }
    return -1;
}

} // namespace

MOXGeomFeMesh::MOXGeomFeMesh() {
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::MOXGeomFeMesh : "
                           << "\n";
    _CurrentMesh = &_UndoStack[0];
}

MOXGeomFeMesh::~MOXGeomFeMesh() {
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
    MOXGeomFeMTriangleDList* cell = new (std::nothrow) MOXGeomFeMTriangleDList(triangle);
    if (cell == nullptr)
        return 1;
    AttachWithCell(triangle, cell);
    return 0;
}

void MOXGeomFeMesh::AttachWithCell(MOXGeomFeMTriangle* triangle, MOXGeomFeMTriangleDList* cell) {
    AppendExistingCell(_TriangleHead, _TriangleTail, cell);
    for (MOXGeomFeMVertex* corner : triangle->_V) {
        if (corner != nullptr)
            corner->AddTriangle(triangle);
    }
    triangle->_Cell = cell;
}

int MOXGeomFeMesh::Attach(MOXGeomFeMVertex* vertex) {
    if (vertex == nullptr)
        return 1;
    MOXGeomFeMVertexDList* cell = AppendCell(_VertexHead, _VertexTail, vertex);
    if (cell == nullptr)
        return 1;
    vertex->_Cell = cell;
    return 0;
}

void MOXGeomFeMesh::AddToBoundaryList(MOXGeomFeMVertex* vertex) {
    if (vertex != nullptr)
        AppendCell(_BoundaryHead, _BoundaryTail, vertex);
}

void MOXGeomFeMesh::NotifyRemoveFromDlist(MOXGeomFeMTriangleDList* cell) {
    if (cell == nullptr)
        return;
    if (cell == _TriangleHead)
        _TriangleHead = cell->_Next;
    if (cell == _TriangleTail)
        _TriangleTail = cell->_Previous;
}

void MOXGeomFeMesh::NotifyRemoveFromDlist(MOXGeomFeMVertexDList* cell) {
    if (cell == nullptr)
        return;
    if (cell == _VertexHead)
        _VertexHead = cell->_Next;
    if (cell == _VertexTail)
        _VertexTail = cell->_Previous;
}

void MOXGeomFeMesh::DeleteSolver() {
    delete _Solver;
    _Solver = nullptr;
}

void MOXGeomFeMesh::InitMesh() {
    DeleteSolver();
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr; cell = cell->_Next)
        delete cell->_Payload;
    FreeCells(_VertexHead, _VertexTail);
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next) {
        if (cell->_Payload != nullptr)
            cell->_Payload->Reset();
        delete cell->_Payload;
    }
    FreeCells(_TriangleHead, _TriangleTail);
    FreeCells(_BoundaryHead, _BoundaryTail);
}

// ---------------------------------------------------------------------------------------------
// Tessellation exchange

int MOXGeomFeMesh::CheckTesselation(const float* points, int nbPoints, const int* triangles,
                                    int nbTriangles) const {
    MOXKPLOutput& out = MOXKPLOutput::GetOut();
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
        ScaledPoint(points, i, _Scale, p);
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
            out << "MOXGeomFeMesh::SetTesselation point " << i << " has a non-finite coordinate"
                << "\n";
            return 1;
        }
    }
    for (int t = 0; t < nbTriangles; ++t) {
        const int* entry = triangles + 3 * static_cast<std::size_t>(t);
        for (int c = 0; c < 3; ++c) {
            if (entry[c] < 0 || entry[c] / 3 >= nbPoints) {
                out << "MOXGeomFeMesh::SetTesselation triangle " << t << " has entry " << entry[c]
                    << " outside the " << nbPoints << " points"
                    << "\n";
                return 1;
            }
        }
        if (entry[0] / 3 == entry[1] / 3 || entry[1] / 3 == entry[2] / 3 ||
            entry[2] / 3 == entry[0] / 3) {
            out << "MOXGeomFeMesh::SetTesselation triangle " << t << " has two equal corners"
                << "\n";
            return 1;
        }
    }
    return 0;
}

void MOXGeomFeMesh::LoadVertices(const float* points, const float* normals, int nbPoints,
                                 const float* targetNormals, MOXGeomFeMVertex** vertices) {
    for (int i = 0; i < nbPoints; ++i) {
        float p[3];
        ScaledPoint(points, i, _Scale, p);
        const std::size_t at = 3 * static_cast<std::size_t>(i);
        vertices[i] = new (std::nothrow)
            MOXGeomFeMVertex(p, normals != nullptr ? normals + at : nullptr,
                             targetNormals != nullptr ? targetNormals + at : nullptr);
        if (vertices[i] != nullptr && Attach(vertices[i]) != 0) {
            delete vertices[i];
            vertices[i] = nullptr;
        }
    }
}

void MOXGeomFeMesh::LoadTriangles(const int* triangles, int nbTriangles,
                                  MOXGeomFeMVertex* const* vertices) {
    debug_nbTriangles = 0;
    for (int t = 0; t < nbTriangles; ++t) {
        const int* entry = triangles + 3 * static_cast<std::size_t>(t);
        MOXGeomFeMTriangle* triangle = new (std::nothrow) MOXGeomFeMTriangle(
            vertices[entry[0] / 3], vertices[entry[1] / 3], vertices[entry[2] / 3]);
        ++debug_nbTriangles;
        if (triangle != nullptr && Attach(triangle) != 0)
            delete triangle;
    }
}

void MOXGeomFeMesh::ResetNormalsFromFans() {
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr && cell->_Payload != nullptr;
         cell = cell->_Next)
        cell->_Payload->ResetNormalNode(_ValidNormals);
    UpdateTriangleElements(); // the elements must use the new normal nodes
}

void MOXGeomFeMesh::FixOldVertices() {
    int k = 1;
    for (MOXGeomFeMVertexDList* cell = _VertexHead;
         cell != nullptr && cell->_Payload != nullptr && k <= _NbOldVertices;
         cell = cell->_Next, ++k) {
        if (cell->_Payload->_Position != nullptr)
            cell->_Payload->_Position->_Free = 0;
    }
}

int MOXGeomFeMesh::SetTesselation(float* points, float* normals, int nbPoints, int* triangles,
                                  int nbTriangles, float* targetNormals) {
    InitMesh();
    if (CheckTesselation(points, nbPoints, triangles, nbTriangles) != 0)
        return 1;
    MOXGeomFeMVertex** vertices =
        new (std::nothrow) MOXGeomFeMVertex*[static_cast<std::size_t>(nbPoints) + 1];
    if (vertices == nullptr)
        return 1;
    LoadVertices(points, normals, nbPoints, targetNormals, vertices);
    LoadTriangles(triangles, nbTriangles, vertices);
    _LoadedTriangles = CountCells(_TriangleHead);
    if (_FoldRepair && MayEditConnectivity("MOXGeomFeMesh::SetTesselation"))
        MOXGeomFeFoldRepair::SwapFoldsAway(_VertexHead);
    if (normals == nullptr)
        ResetNormalsFromFans();
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::SetTesselation debug_nbTriangles = "
                           << debug_nbTriangles << "\n";
    delete[] vertices;

    debug_nbBoundaryEdges = 0;
    if (UpdateBoundaryList(0) != 0) {
        MOXKPLOutput::GetOut() << "MOXGeomFeMesh::UpdateBoundary error"
                               << "\n";
        return 1;
    }
    FixOldVertices();
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::SetTesselation debug_nbBoundaryEdges = "
                           << debug_nbBoundaryEdges << "\n";
    RebuildSolver();
    UpdateDofsConstraints();
    UpdateCurrentMesh();
    return _Solver != nullptr ? 0 : 1;
}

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
        vertex->_Index = i;
        if (vertex->_Position != nullptr) {
            const double* p = vertex->_Position->_Coord;
            WriteTriple(snapshot->_Points, i, p[0] * _InverseScale, p[1] * _InverseScale,
                        p[2] * _InverseScale);
        }
        if (vertex->_Normal != nullptr) {
            const double* n = vertex->_Normal->_Coord;
            WriteTriple(snapshot->_Normals, i, n[0], n[1], n[2]);
        }
        WriteTriple(snapshot->_TargetNormals, i, vertex->_TargetNormal);
    }
    if (_TriangleHead->_Payload == nullptr)
        return 0;
    int t = 0;
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next, ++t) {
        const MOXGeomFeMTriangle* triangle = cell->_Payload;
        for (int c = 0; triangle != nullptr && c < 3; ++c) {
            if (triangle->_V[c] != nullptr)
                snapshot->_Triangles[3 * t + c] = 3 * triangle->_V[c]->_Index;
        }
    }
    return 0;
}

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

void MOXGeomFeMesh::SetOldVertices(int n) {
    _NbOldVertices = n;
}

void MOXGeomFeMesh::SetMiddlePoint(float* points) {
    if (points == nullptr)
        return;
    const int n = CountCells(_BoundaryHead);
    int k = 1;
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr && k <= n; cell = cell->_Next) {
        if (cell->_Payload == nullptr)
            continue;
        float p[3];
        ScaledPoint(points, k - 1, _Scale, p);
        cell->_Payload->SetMiddleVertex(new (std::nothrow) MOXGeomFeMVertex(p, nullptr, nullptr));
        ++k;
    }
    MOXKPLOutput::GetOut() << "nb de boundary vertex " << n << "\n";
}

// Gives every edge of the mesh its subdivision point index, from `next` on, in triangle-list
// order; an edge shared by two triangles gets one index. With arrays given, also writes each
// new point (below `nbPoints`). Returns the next free index.
int MOXGeomFeMesh::AssignEdgeMidIndices(int next, float* points, float* normals,
                                        float* targetNormals, int nbPoints) {
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next) {
        MOXGeomFeMTriangle* triangle = cell->_Payload;
        if (triangle == nullptr)
            continue;
        for (int j = 0; j < 3; ++j) {
            const MOXGeomFeMVertex* a = triangle->_V[(j + 1) % 3];
            const MOXGeomFeMVertex* b = triangle->_V[(j + 2) % 3];
            if (triangle->_EdgeMidIndex[j] != -1 || a == nullptr || b == nullptr ||
                a->_Position == nullptr || a->_Normal == nullptr || b->_Position == nullptr ||
                b->_Normal == nullptr)
                continue;
            const int index = next++;
            triangle->_EdgeMidIndex[j] = index;
            MOXGeomFeMTriangle* opposite = triangle->_Neighbour[j];
            const int slot = opposite != nullptr ? SlotDesignating(*opposite, triangle) : -1;
            if (slot >= 0 && opposite->_EdgeMidIndex[slot] == -1)
                opposite->_EdgeMidIndex[slot] = index;
            if (points == nullptr || index >= nbPoints)
                continue;
            MOXMathPoint m = a->HermiteMidpoint(*b);
            const MOXGeomFeMVertex* middle = BoundaryMiddlePoint(*a, *b, triangle->_V[j]);
            if (middle != nullptr)
                m = middle->Position();
            WriteTriple(points, index, m.x * _InverseScale, m.y * _InverseScale,
                        m.z * _InverseScale);
            const MOXMathVector na = a->NormalValue();
            const MOXMathVector nb = b->NormalValue();
            WriteTriple(normals, index, 0.5 * (na.x + nb.x), 0.5 * (na.y + nb.y),
                        0.5 * (na.z + nb.z));
            const float* ta = a->_TargetNormal;
            const float* tb = b->_TargetNormal;
            if (opposite != nullptr || ta == nullptr || tb == nullptr)
                WriteTriple(targetNormals, index, 0.0, 0.0, 0.0);
            else
                WriteTriple(targetNormals, index, 0.5 * (ta[0] + tb[0]), 0.5 * (ta[1] + tb[1]),
                            0.5 * (ta[2] + tb[2]));
        }
    }
    return next;
}

void MOXGeomFeMesh::ClearEdgeMidIndices() {
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next) {
        for (int j = 0; cell->_Payload != nullptr && j < 3; ++j)
            cell->_Payload->_EdgeMidIndex[j] = -1;
    }
}

bool MOXGeomFeMesh::AccumulateSubdivision() {
    _NewTriangles.RemoveAll();
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next) {
        const MOXGeomFeMTriangle* t = cell->_Payload;
        if (t == nullptr || t->_V[0] == nullptr || t->_V[1] == nullptr || t->_V[2] == nullptr)
            continue;
        const int m0 = t->_EdgeMidIndex[0], m1 = t->_EdgeMidIndex[1], m2 = t->_EdgeMidIndex[2];
        if (m0 < 0 || m1 < 0 || m2 < 0)
            continue; // an edge without a subdivision point (a corner lacks its nodes)
        const int i0 = t->_V[0]->_Index, i1 = t->_V[1]->_Index, i2 = t->_V[2]->_Index;
        const int corners[12] = {i0, m2, m1, m2, m0, m1, m2, i1, m0, m1, m0, i2};
        for (int corner : corners) {
            if (_NewTriangles.Append(corner) != 0)
                return false;
        }
    }
    return true;
}

void MOXGeomFeMesh::ComputeNewVertex(int& nbOldVertices, int& nbPoints, float*& points,
                                     float*& normals, float*& targetNormals, int& nbTriangles,
                                     int*& triangles) {
    const int nV = CountCells(_VertexHead);
    nbOldVertices = nV;
    // Every call subdivides the mesh as it is now: edge points are numbered afresh.
    ClearEdgeMidIndices();
    nbPoints = AssignEdgeMidIndices(nV, nullptr, nullptr, nullptr, 0);
    ClearEdgeMidIndices();

    const std::size_t size = 3 * static_cast<std::size_t>(nbPoints);
    points = new (std::nothrow) float[size]();
    normals = new (std::nothrow) float[size]();
    targetNormals = new (std::nothrow) float[size]();
    if (points == nullptr || normals == nullptr || targetNormals == nullptr) {
        delete[] points;
        delete[] normals;
        delete[] targetNormals;
        points = normals = targetNormals = nullptr;
        return;
    }

    int j = 0;
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr; cell = cell->_Next, ++j) {
        MOXGeomFeMVertex* vertex = cell->_Payload;
        if (vertex == nullptr)
            continue;
        vertex->_Index = j;
        const MOXMathPoint p = vertex->Position();
        WriteTriple(points, j, p.x * _InverseScale, p.y * _InverseScale, p.z * _InverseScale);
        if (vertex->_Normal != nullptr) {
            const MOXMathVector n = vertex->NormalValue();
            WriteTriple(normals, j, n.x, n.y, n.z);
        }
        WriteTriple(targetNormals, j, vertex->_TargetNormal);
    }
    AssignEdgeMidIndices(nV, points, normals, targetNormals, nbPoints);

    const bool accumulated = AccumulateSubdivision();
    nbTriangles = _NewTriangles.Size() / 3;
    triangles =
        accumulated ? new (std::nothrow) int[3 * static_cast<std::size_t>(nbTriangles)] : nullptr;
    if (triangles == nullptr)
        return;
    for (int k = 0; k < _NewTriangles.Size(); ++k)
        triangles[k] = 3 * _NewTriangles[k + 1];
}

// ---------------------------------------------------------------------------------------------
// Physical model

void MOXGeomFeMesh::ApplyCoefsTo(MOXGeomFeMTriangle* triangle) const {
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
        viscosity->SetMode(_ViscosityMode == 0 ? 1 : 0);
    }
}

void MOXGeomFeMesh::UpdateCoefs() {
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next) {
        if (cell->_Payload != nullptr)
            ApplyCoefsTo(cell->_Payload);
    }
}

void MOXGeomFeMesh::UpdateDofsConstraints() {
    HoldEveryBoundaryLoop();
    for (MOXGeomFeMVertexDList* cell = _BoundaryHead; cell != nullptr; cell = cell->_Next) {
        MOXGeomFeMVertex* vertex = cell->_Payload;
        if (vertex == nullptr)
            continue;
        if (vertex->_Position != nullptr)
            vertex->_Position->_Free = 0;
        if (vertex->_SoftG1 == nullptr)
            continue;
        if (_BoundaryConstraintOrder >= 1) {
            vertex->_SoftG1->SetStiffness(kSoftG1Stiffness);
            vertex->_SoftG1->SetHomotopy(_CoefHomotopySoftG1);
        } else {
            vertex->_SoftG1->SetStiffness(0.0);
        }
    }
    if (_Solver != nullptr)
        _Solver->ResetStepCount();
}

// The boundary list follows one loop; the vertices of the other loops (holes, several borders)
// are held in place as well.
void MOXGeomFeMesh::HoldEveryBoundaryLoop() {
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr; cell = cell->_Next) {
        MOXGeomFeMVertex* vertex = cell->_Payload;
        if (vertex != nullptr && vertex->_Position != nullptr && vertex->IsBoundary() != 0)
            vertex->_Position->_Free = 0;
    }
}

void MOXGeomFeMesh::AppendAll() {
    if (_Solver == nullptr)
        return;
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr; cell = cell->_Next) {
        if (cell->_Payload != nullptr)
            cell->_Payload->AddNodesTo(_Solver);
    }
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next) {
        if (cell->_Payload != nullptr)
            cell->_Payload->AddElementsTo(_Solver);
    }
    UpdateCoefs();
}

void MOXGeomFeMesh::RebuildSolver() {
    // The new solver keeps the old one's work memory and factoriser analysis.
    MOXGeomFeSolver* previous = _Solver;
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

void MOXGeomFeMesh::setCoefHomotopySoftG1(double value) {
    _CoefHomotopySoftG1 = value;
    UpdateDofsConstraints();
}

void MOXGeomFeMesh::SetMode(int viscosityMode, double viscosity, double squarredTension,
                            double barStiffness) {
    _ViscosityMode = viscosityMode;
    _K_ConvexNormalizedNormal = 1000.0;
    _Viscosity = viscosity;
    _SquarredTension = squarredTension;
    _BarStringStiffness = barStiffness;
    UpdateCoefs();
}

void MOXGeomFeMesh::SetTangentialMode() {
    SetMode(0, 1000.0, 20.0, 20.0);
}

void MOXGeomFeMesh::SetNormalMode() {
    SetMode(1, 1000000.0, 0.0, 0.0);
}

void MOXGeomFeMesh::SetFreeMode() {
    SetMode(1, 0.0, 0.0, 0.0);
}

void MOXGeomFeMesh::SetScale(double scale) {
    _Scale = UsableScale(scale);
    _InverseScale = 1.0 / _Scale;
}

void MOXGeomFeMesh::SetTangentialSmoothing(bool on) {
    _TangentialSmoothing = on;
}

bool MOXGeomFeMesh::GetTangentialSmoothing() const {
    return _TangentialSmoothing;
}

void MOXGeomFeMesh::SetValidNormals(bool on) {
    _ValidNormals = on;
}

bool MOXGeomFeMesh::GetValidNormals() const {
    return _ValidNormals;
}

void MOXGeomFeMesh::SetObjectiveLength(double length) {
    if (!std::isfinite(length) || length < 0.0) {
        MOXKPLOutput::GetOut() << "MOXGeomFeMesh::SetObjectiveLength : " << length
                               << " is not a length, the objective length follows the factor"
                               << "\n";
        length = 0.0;
    }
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

void MOXGeomFeMesh::SetBoundaryConstraintOrder(int order) {
    _BoundaryConstraintOrder = order;
    UpdateDofsConstraints();
    if (_Solver != nullptr)
        _Solver->ResetStepCount();
}

// ---------------------------------------------------------------------------------------------
// Boundary

void MOXGeomFeMesh::ClearBoundaryList() {
    for (MOXGeomFeMVertexDList* cell = _BoundaryHead; cell != nullptr; cell = cell->_Next) {
        if (cell->_Payload != nullptr)
            cell->_Payload->DeleteSoftG1();
    }
    FreeCells(_BoundaryHead, _BoundaryTail);
}

// The vertex where the boundary walk starts, and in `current` the triangle it starts from; null
// for a closed mesh. The walk starts at the end of the first boundary edge of the triangle list,
// unless the boundary edge from `from` to `to` (the first edge of the list being rebuilt) still
// exists: then it starts from there again. The edits never change the boundary, but they move
// triangles and their edges in the list, and the loop through another start can differ: where
// the boundary passes twice through a vertex, the walk from that vertex closes after half the
// loop, and a mesh with several boundaries may start on another one.
MOXGeomFeMVertex* MOXGeomFeMesh::FindBoundaryStart(const MOXGeomFeMVertex* from,
                                                   const MOXGeomFeMVertex* to,
                                                   MOXGeomFeMTriangle*& current) const {
    MOXGeomFeMVertex* start = nullptr;
    current = nullptr;
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next) {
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

int MOXGeomFeMesh::WalkBoundaryLoop(int previousLength, const MOXGeomFeMVertex* previousFrom,
                                    const MOXGeomFeMVertex* previousTo) {
    const int nT = CountCells(_TriangleHead);
    MOXGeomFeMTriangle* current = nullptr;
    MOXGeomFeMVertex* const start = FindBoundaryStart(previousFrom, previousTo, current);
    if (start == nullptr)
        return 0; // closed mesh: no boundary
    MOXGeomFeMVertex* v = start;
    // Each step leaves along a boundary edge, and the walk is determined by that edge: a walk
    // longer than the number of edges has met an edge twice and cycles without reaching the
    // start (links broken by inconsistent input).
    const int longestLoop = 3 * nT;
    for (int k = 1;; ++k) {
        AddToBoundaryList(v);
        ++debug_nbBoundaryEdges;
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

void MOXGeomFeMesh::CreateBoundarySoftG1s() {
    for (MOXGeomFeMVertexDList* cell = _BoundaryHead; cell != nullptr; cell = cell->_Next) {
        MOXGeomFeMVertex* vertex = cell->_Payload;
        if (vertex == nullptr)
            continue;
        const MOXGeomFeMVertexDList* before =
            cell->_Previous != nullptr ? cell->_Previous : _BoundaryTail;
        const MOXGeomFeMVertexDList* after = cell->_Next != nullptr ? cell->_Next : _BoundaryHead;
        vertex->CreateSoftG1();
        if (before->_Payload == nullptr || after->_Payload == nullptr ||
            vertex->_SoftG1 == nullptr) {
            MOXKPLOutput::GetOut()
                << "MOXGeomFeMesh::UpdateBoundaryList() : attention pointeur nul !!!!"
                << "\n";
            continue;
        }
        vertex->_SoftG1->SetHomotopy(_CoefHomotopySoftG1);
    }
}

int MOXGeomFeMesh::UpdateBoundaryList(int withoutElements) {
    const int previousLength = CountCells(_BoundaryHead);
    // Only compared with the corners of live triangles, never followed.
    const MOXGeomFeMVertex* const previousFrom =
        _BoundaryHead != nullptr ? _BoundaryHead->_Payload : nullptr;
    const MOXGeomFeMVertex* const previousTo =
        _BoundaryHead != nullptr && _BoundaryHead->_Next != nullptr ? _BoundaryHead->_Next->_Payload
                                                                    : nullptr;
    ClearBoundaryList();
    const int result = WalkBoundaryLoop(previousLength, previousFrom, previousTo);
    if (result == 0 && withoutElements == 0)
        CreateBoundarySoftG1s();
    // The soft G1 elements that the solver held are gone.
    if (_Solver != nullptr)
        RebuildSolver();
    return result;
}

// ---------------------------------------------------------------------------------------------
// Connectivity improvement

namespace {

// Index of the first longest edge of `triangle`, all edges counted.
int LongestEdgeIndex(const MOXGeomFeMTriangle& triangle) {
    int best = 0;
    double longest = triangle.EdgeLength(0, 1.0);
    for (int i = 1; i < 3; ++i) {
        const double length = triangle.EdgeLength(i, 1.0);
        if (length > longest) {
            best = i;
            longest = length;
        }
    }
    return best;
}

void StoreCoord(MOXGeomFeNode* node, double x, double y, double z) {
    node->_Coord[0] = x;
    node->_Coord[1] = y;
    node->_Coord[2] = z;
}

bool HasThreeCorners(const MOXGeomFeMTriangle& triangle) {
    return triangle._V[0] != nullptr && triangle._V[1] != nullptr && triangle._V[2] != nullptr;
}

} // namespace

double MOXGeomFeMesh::ComputeObjectiveLength() {
    const double given = _GivenObjectiveLength * _Scale;
    if (given > 0.0 && std::isfinite(given))
        return given;
    double longestBoundaryEdge = 0.0;
    double longestEdge = 0.0;
    bool hasBoundary = false;
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next) {
        const MOXGeomFeMTriangle* triangle = cell->_Payload;
        if (triangle == nullptr || !HasThreeCorners(*triangle))
            continue;
        for (int i = 0; i < 3; ++i) {
            const double length = triangle->EdgeLength(i, 0.0);
            longestEdge = std::max(longestEdge, length);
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

// The triangle of a cell that the improvement visits (null for an empty cell); at code level 1
// its boundary-guard marker is cleared.
MOXGeomFeMTriangle* MOXGeomFeMesh::VisitForImprovement(MOXGeomFeMTriangleDList* cell) const {
    MOXGeomFeMTriangle* triangle = cell->_Payload;
    if (triangle != nullptr && _CodeLevel == 1)
        triangle->_BoundaryGuard = 0;
    return triangle;
}

int MOXGeomFeMesh::CollapseShortEdge(double collapseLimit, ImproveCounts& counts) {
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next) {
        MOXGeomFeMTriangle* triangle = VisitForImprovement(cell);
        if (triangle == nullptr)
            continue;
        int k = 0;
        const double length = triangle->ShortestEdge(&k);
        if (length < 0.001)
            MOXKPLOutput::GetOut() << "Length0=" << length << "\n";
        const int e1 = (k + 1) % 3, e2 = (k + 2) % 3;
        const MOXGeomFeMVertex* v1 = triangle->_V[e1];
        const MOXGeomFeMVertex* v2 = triangle->_V[e2];
        if (!(length < collapseLimit) || v1 == nullptr || v2 == nullptr)
            continue;
        const bool held1 = v1->IsHeld() != 0;
        const bool held2 = v2->IsHeld() != 0;
        int collapsed = 0;
        if (held1 && held2)
            continue;
        if (held1)
            collapsed = triangle->EdgeCollapse(k, e1, e2, this, 0, 1); // keep V1 where it is
        else if (held2)
            collapsed = triangle->EdgeCollapse(k, e2, e1, this, 0, 1); // keep V2 where it is
        else
            collapsed = triangle->EdgeCollapse(k, e1, e2, this, 1, 1); // V1 to the midpoint
        if (collapsed != 0) {
            triangle->Reset();
            delete triangle;
            counts.Collapsed();
            counts.triangles = CountCells(_TriangleHead);
            return 1; // at most one collapse a pass: the walk lost its cell
        }
    }
    return 0;
}

// Splits refine the mesh towards the objective length, but the edges of the boundary are never
// split: next to a boundary edge much longer than the objective length the triangles can never
// reach it, and splitting would go on without end. The splits stop once the mesh holds 32
// triangles per square objective length of its area (a regular mesh of that edge length holds
// 2.3), or as many triangles as it already has.
// An objective length that is tiny against the mesh (a tiny factor, or a boundary far shorter
// than the mesh) makes that density astronomical, and every improvement, in every step, would
// refine again until memory runs out. So refinement also stops at 256 times the triangles the
// caller loaded: four generations of one-to-four splits, edges a sixteenth of the loaded ones,
// well beyond what ordinary factors ask (a coarse mesh at factor 0.25 gets some 70 times its
// triangles).
int MOXGeomFeMesh::TriangleBudget(double objectiveLength) const {
    double area = 0.0;
    int count = 0;
    for (const MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next) {
        ++count;
        MOXMathVector normal;
        if (cell->_Payload != nullptr && cell->_Payload->ComputeNormal(normal) == 0)
            area += 0.5 * MOXGeomFeMVertex::Length(normal);
    }
    const double dense = 32.0 * area / (objectiveLength * objectiveLength);
    const double refined = static_cast<double>(kRefinementGrowth) * _LoadedTriangles;
    const double most = std::min(refined, 0.25 * std::numeric_limits<int>::max());
    // Also a non-finite area or length (overflowing coordinates): only the count limit then.
    return std::max(count, static_cast<int>(dense < most ? std::ceil(dense) : most));
}

bool MOXGeomFeMesh::WithinBudget(ImproveCounts& counts) const {
    if (counts.triangles + 2 <= counts.budget)
        return true;
    if (counts.budgetReported == 0)
        MOXKPLOutput::GetOut() << "MOXGeomFeMesh::ImproveMeshConnectivity : " << counts.triangles
                               << " triangles, no further split"
                               << "\n";
    counts.budgetReported = 1;
    return false;
}

int MOXGeomFeMesh::Split(MOXGeomFeMTriangle* triangle, int edge, ImproveCounts& counts) {
    const int result = triangle->EdgeSplit(edge, this);
    if (result == 0)
        counts.triangles += 2;
    return result;
}

int MOXGeomFeMesh::SplitAndSwapSweep(double splitLimit, double splitHeightLimit, double swapLimit,
                                     int initialMode, ImproveCounts& counts) {
    int changed = 0;
    // Triangles appended by a split are visited in the same sweep.
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr && _ZeroLengthEdge == 0;
         cell = cell->_Next) {
        MOXGeomFeMTriangle* triangle = VisitForImprovement(cell);
        if (triangle == nullptr)
            continue;
        if (triangle->ShortestEdge(nullptr) == 0.0) {
            _ZeroLengthEdge = 1;
            return 0;
        }
        int k = -1;
        int single = -1;
        int result = 1;
        const double longest = triangle->LongestEdge(&k, 0, 1.0);
        if (longest > splitLimit && k >= 0) {
            if (triangle->SimulEdgeSplit(k) > splitHeightLimit && WithinBudget(counts))
                result = Split(triangle, k, counts);
            else if (triangle->SimulEdgeSwap(k, 1) > swapLimit)
                result = triangle->EdgeSwap(k);
        } else if (triangle->CountNeighbours(&single) == 1) {
            if (initialMode == 1 && triangle->SimulEdgeSplit(single) > splitHeightLimit &&
                WithinBudget(counts))
                result = Split(triangle, single, counts);
            else if (triangle->SimulEdgeSwap(single, 1) > swapLimit)
                result = triangle->EdgeSwap(single);
        }
        if (result != 1) {
            changed = 1;
            counts.Counted();
        }
    }
    return changed;
}

int MOXGeomFeMesh::CollapseApex(MOXGeomFeMTriangle* triangle, int apex) {
    const int e1 = (apex + 1) % 3, e2 = (apex + 2) % 3;
    int edge = -1;
    if (triangle->_Neighbour[e1] != nullptr && triangle->_Neighbour[e2] != nullptr)
        edge = triangle->EdgeLength(e2, 1.0) < triangle->EdgeLength(e1, 1.0) ? e2 : e1;
    else if (triangle->_Neighbour[e1] != nullptr)
        edge = e1;
    else if (triangle->_Neighbour[e2] != nullptr)
        edge = e2;
    const MOXGeomFeMVertex* top = triangle->_V[apex];
    if (edge < 0 || top == nullptr || top->IsHeld())
        return 0;
    // Keeps the corner across the chosen edge from the apex, removes the apex.
    return triangle->EdgeCollapse(edge, 3 - edge - apex, apex, this, 0, 1);
}

int MOXGeomFeMesh::FlatTriangleSweep(double swapLimit, ImproveCounts& counts) {
    int changed = 0;
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next) {
        MOXGeomFeMTriangle* triangle = VisitForImprovement(cell);
        if (triangle == nullptr)
            continue;
        const int k = LongestEdgeIndex(*triangle);
        if (!(triangle->CornerHeight(k) < swapLimit))
            continue;
        if (triangle->SimulEdgeSwap(k, 1) > swapLimit) {
            MOXKPLOutput::GetOut() << "edge swap car hauteur trop petite"
                                   << "\n";
            if (triangle->EdgeSwap(k) != 1) {
                counts.Counted();
                changed = 1;
            }
            continue;
        }
        MOXKPLOutput::GetOut() << "MOXGeomFeMesh::ImproveMeshConnectivity : swap impossible "
                               << "\n";
        if (CollapseApex(triangle, k) != 0) {
            MOXKPLOutput::GetOut() << "MOXGeomFeMesh::ImproveMeshConnectivity : On collapse "
                                   << "\n";
            counts.Collapsed();
            triangle->Reset();
            delete triangle;
            counts.triangles = CountCells(_TriangleHead);
            return 1; // a new pass: the walk lost its cell
        }
    }
    return changed;
}

int MOXGeomFeMesh::SwapOnlySweep(double swapLimit, ImproveCounts& counts) {
    int changed = 0;
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next) {
        MOXGeomFeMTriangle* triangle = VisitForImprovement(cell);
        if (triangle == nullptr)
            continue;
        int k = -1;
        int single = -1;
        int result = 1;
        triangle->LongestEdge(&k, 0, 1.0);
        if (k >= 0 && triangle->SimulEdgeSwap(k, 1) > swapLimit)
            result = triangle->EdgeSwap(k);
        else if (triangle->CountNeighbours(&single) == 1 &&
                 triangle->SimulEdgeSwap(single, 1) > swapLimit)
            result = triangle->EdgeSwap(single);
        if (result != 1) {
            changed = 1;
            ++counts.edits;
        }
    }
    return changed;
}

void MOXGeomFeMesh::RebuildElementsAndSolver() {
    UpdateTriangleElements();
    RebuildSolver();
    UpdateDofsConstraints();
}

namespace {

// Number of triangles of `a`'s fan having `b` as a corner.
int TrianglesOnEdge(const MOXGeomFeMVertex* a, const MOXGeomFeMVertex* b) {
    int count = 0;
    for (const MOXGeomFeMTriangleDList* cell = a->_Fan; cell != nullptr; cell = cell->_Next) {
        if (cell->_Payload != nullptr && cell->_Payload->IndexOf(b) >= 0)
            ++count;
    }
    return count;
}

// Is edge i of `t` a boundary edge of no other triangle, or shared with exactly one neighbour
// that runs through it the other way and designates `t` back?
bool IsEdgeSound(const MOXGeomFeMTriangle& t, int i) {
    const MOXGeomFeMVertex* a = t._V[(i + 1) % 3];
    const MOXGeomFeMVertex* b = t._V[(i + 2) % 3];
    const MOXGeomFeMTriangle* s = t._Neighbour[i];
    if (s == nullptr)
        return TrianglesOnEdge(a, b) == 1;
    const int j = s->IndexOf(b);
    return j >= 0 && s->_V[(j + 1) % 3] == a && s->_Neighbour[(j + 2) % 3] == &t &&
           TrianglesOnEdge(a, b) == 2;
}

} // namespace

// The edits rely on a surface whose every edge has one triangle, or two linked ones running
// through it in opposite directions. A tessellation with an edge shared by three triangles,
// or with opposed orientations, is linked one way only in places: a collapse there would leave
// links to deleted triangles.
bool MOXGeomFeMesh::AreNeighbourLinksSound() const {
    for (const MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr; cell = cell->_Next) {
        const MOXGeomFeMTriangle* t = cell->_Payload;
        if (t == nullptr)
            continue;
        if (!HasThreeCorners(*t))
            return false;
        for (int i = 0; i < 3; ++i) {
            if (!IsEdgeSound(*t, i))
                return false;
        }
    }
    return true;
}

bool MOXGeomFeMesh::MayEditConnectivity(const char* operation) const {
    if (AreNeighbourLinksSound())
        return true;
    MOXKPLOutput::GetOut() << operation
                           << " : inconsistent neighbour links, the triangles are left as they are"
                           << "\n";
    return false;
}

int MOXGeomFeMesh::ImproveMeshConnectivity(double splitLength, double splitHeight,
                                           double swapHeight, double collapseLength,
                                           int initialMode) {
    if (_ObjectiveLength <= 0.0)
        _ObjectiveLength = ComputeObjectiveLength();
    const double lobj = _ObjectiveLength;
    ImproveCounts counts;
    // Without a positive length every edge would be too long: nothing is edited.
    const int mainPasses =
        lobj > 0.0 && MayEditConnectivity("MOXGeomFeMesh::ImproveMeshConnectivity") ? 50 : 0;
    if (mainPasses > 0) {
        counts.triangles = CountCells(_TriangleHead);
        counts.budget = TriangleBudget(lobj);
    }
    int changed = 0;
    for (int pass = 0; pass < mainPasses; ++pass) {
        const int collapsed = CollapseShortEdge(collapseLength * lobj, counts);
        const int zeroBefore = _ZeroLengthEdge;
        const int swept = SplitAndSwapSweep(splitLength * lobj, splitHeight * lobj,
                                            swapHeight * lobj, initialMode, counts);
        changed = collapsed != 0 || swept != 0;
        if (zeroBefore == 0 && _ZeroLengthEdge != 0)
            changed = 0;
        if (changed == 0)
            break;
    }
    if (mainPasses > 0 && (_ZeroLengthEdge == 0 || changed != 0)) {
        const int finalPasses = initialMode == 1 ? 51 : 50;
        for (int pass = 0; pass < finalPasses; ++pass) {
            const int swapped = initialMode == 1 ? SwapOnlySweep(swapHeight * lobj, counts)
                                                 : FlatTriangleSweep(swapHeight * lobj, counts);
            if (swapped == 0)
                break;
        }
    }
    // Every edit replaced elements, or nodes, that the solver points to.
    if (_ZeroLengthEdge == 0 || counts.edits > 0)
        RebuildElementsAndSolver();
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::ImproveMeshConnectivity()  : nbmodi= "
                           << counts.nbModif << "\n";
    return counts.nbModif;
}

int MOXGeomFeMesh::Repair() {
    const bool editable = MayEditConnectivity("MOXGeomFeMesh::Repair");
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr && editable;
         cell = cell->_Next) {
        MOXGeomFeMTriangle* triangle = cell->_Payload;
        if (triangle != nullptr && triangle->IsValid() == 0 && triangle->Repair(this, 2.0) == -1)
            break;
    }
    RebuildSolver();
    UpdateDofsConstraints();
    return 0;
}

int MOXGeomFeMesh::RepairAll() {
    const bool editable = MayEditConnectivity("MOXGeomFeMesh::RepairAll");
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr && editable;
         cell = cell->_Next) {
        if (cell->_Payload != nullptr)
            cell->_Payload->Repair(this, 1e-10);
    }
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
    const int orientedBefore = IsOrientationConsistent();
    ImproveMeshConnectivity(1.5, 0.15, 0.1, 0.2, 0);
    // The Newton step or the edits may have folded the surface somewhere.
    if (_FoldRepair && MayEditConnectivity("MOXGeomFeMesh::OneStep") &&
        MOXGeomFeFoldRepair::SwapFoldsAway(_VertexHead) > 0)
        RebuildElementsAndSolver();
    const bool broken = orientedBefore != 0 && IsOrientationConsistent() == 0;
    if (broken)
        MOXKPLOutput::GetOut() << "MOXGeomFeMesh::OneStep, Mesh casse !!!!!!"
                               << "\n";
    if (_Solver == nullptr)
        return 1;
    UpdateCoefs();
    _Solver->ComputeEnergy(nullptr); // refreshes the node and element states
    Repair();
    if (_Solver == nullptr)
        return 1;
    if (!broken) {
        if (_Solver->AllStatesPositive() == 0)
            ImproveNormals(0, 1, 0);
        _Solver->ComputeEnergy(nullptr);
        if (_Solver->AllElementsValid() == 0) {
            MOXKPLOutput::GetOut()
                << "******IsInValidDomain : " << _Solver->AllElementsValid() << "\n";
            MOXKPLOutput::GetOut() << "******attention  maillage invalide apres improve"
                                   << "\n";
            ReportInvalidTriangles("MOXGeomFeMesh::OneStep");
            return 104;
        }
        const int result = _Solver->Backtrack(_ObjectiveLength, 1);
        if (result != 0)
            return result;
    }
    if (store != 0)
        ++_IndexUndoStack;
    _CurrentMesh = &_UndoStack[_IndexUndoStack % kUndoRingSize];
    const int written = UpdateCurrentMesh();
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::OneStep, _IndexUndoStack = " << _IndexUndoStack
                           << "\n";
    return written == 0 ? 0 : written + 1000;
}

namespace {

// Why an evaluated triangle element is invalid; null when it is valid.
const char* InvalidityCause(const MOXGeomFeMTriangle& triangle) {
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

void MOXGeomFeMesh::ResetNormalNodes() {
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr; cell = cell->_Next) {
        if (cell->_Payload != nullptr && cell->_Payload->_Normal != nullptr)
            cell->_Payload->ResetNormalNode(_ValidNormals);
    }
}

void MOXGeomFeMesh::CompareNormalsWithTargets() {
    double largest = 0.0, smallest = 180.0;
    int count = 0, reversed = 0, upright = 0;
    bool firstReversed = true; // also when no vertex is counted
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr; cell = cell->_Next) {
        const MOXGeomFeMVertex* v = cell->_Payload;
        const float* t = v != nullptr ? v->_TargetNormal : nullptr;
        if (v == nullptr || v->_Normal == nullptr || t == nullptr ||
            (t[0] == 0.0f && t[1] == 0.0f && t[2] == 0.0f))
            continue;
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
    ReloadCurrentSnapshot();
    return code;
}

// Evaluates the elements of the prepared mesh. Normals that an invalid element marked are
// recomputed from their fans first, as a step would do before giving up.
bool MOXGeomFeMesh::PreparedElementsAreValid() {
    if (_Solver == nullptr)
        return true;
    _Solver->ComputeEnergy(nullptr);
    if (_Solver->AllElementsValid() != 0)
        return true;
    ImproveNormals(0, 1, 0);
    _Solver->ComputeEnergy(nullptr);
    return _Solver->AllElementsValid() != 0;
}

int MOXGeomFeMesh::SplitInitialMesh(double factor) {
    _ObjectiveLengthFactor = factor;
    ImproveMeshConnectivity(1.5, 0.3, 0.1, 0.0, 1);
    SmoothPositionsHeldByBoundary();
    ResetNormalNodes();
    for (int i = 0; i < 5; ++i) {
        const int modifications = ImproveMeshConnectivity(1.5, 0.01, 0.1, 0.2, 0);
        if (_ZeroLengthEdge != 0)
            return FailSplitInitialMesh(1);
        MOXKPLOutput::GetOut() << "MOXGeomFeMesh::SplitInitialMesh, ImproveMeshConnectivity "
                                  "iteration "
                               << i << ", NbModifs = " << modifications << "\n";
        if (IsOrientationConsistent() == 0)
            MOXKPLOutput::GetOut()
                << "MOXGeomFeMesh::SplitInitialMesh, Mesh casse j = " << i << " !!!!!!"
                << "\n";
        SmoothPositionsHeldByBoundary();
        if (modifications == 0)
            break;
    }
    ResetNormalNodes();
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
    if (_FoldRepair && MayEditConnectivity("MOXGeomFeMesh::SplitInitialMesh"))
        MOXGeomFeFoldRepair::SwapFoldsAway(_VertexHead);
    RebuildElementsAndSolver();
    if (!PreparedElementsAreValid()) {
        ReportInvalidTriangles("MOXGeomFeMesh::SplitInitialMesh");
        MOXKPLOutput::GetOut() << "MOXGeomFeMesh::SplitInitialMesh : the prepared mesh has "
                                  "invalid elements"
                               << "\n";
        return FailSplitInitialMesh(2);
    }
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
        const MOXMathVector& n = smoothed[k++];
        if (v->_Normal != nullptr)
            StoreCoord(v->_Normal, n.x, n.y, n.z);
    }
    delete[] smoothed;
    return 0;
}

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
        CreateBoundarySoftG1s();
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
    const double along = MOXGeomFeMVertex::Dot(move, normal);
    return MOXMathPoint(p.x + (move.x - along * normal.x), p.y + (move.y - along * normal.y),
                        p.z + (move.z - along * normal.z));
}

} // namespace

int MOXGeomFeMesh::LaplacianSmoothing() {
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr; cell = cell->_Next) {
        MOXGeomFeMVertex* v = cell->_Payload;
        if (v == nullptr || v->_Position == nullptr || v->IsHeld() != 0)
            continue;
        const MOXMathPoint target =
            _TangentialSmoothing ? TangentialCentroid(*v) : v->NeighbourCentroid();
        StoreCoord(v->_Position, target.x, target.y, target.z);
    }
    return 0;
}

// Does `test` hold at every vertex? The walk stops at the first cell without a vertex.
int MOXGeomFeMesh::HoldsAtEveryVertex(int (MOXGeomFeMVertex::*test)() const) const {
    for (MOXGeomFeMVertexDList* cell = _VertexHead; cell != nullptr && cell->_Payload != nullptr;
         cell = cell->_Next) {
        if ((cell->_Payload->*test)() == 0)
            return 0;
    }
    return 1;
}

int MOXGeomFeMesh::AreNormalsConsistent() {
    return HoldsAtEveryVertex(&MOXGeomFeMVertex::AreFanNormalsConsistent);
}

int MOXGeomFeMesh::IsOrientationConsistent() {
    return HoldsAtEveryVertex(&MOXGeomFeMVertex::IsFanOriented);
}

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
