#include "MOXGeomFeMesh.h"

#include "MOXGeomFeDirectionalViscosity.h"
#include "MOXGeomFeMTriangle.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertex.h"
#include "MOXGeomFeMVertexDList.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeQuickMesh.h"
#include "MOXGeomFeSoftG1.h"
#include "MOXGeomFeSolver.h"
#include "MOXGeomFeStringBar.h"
#include "MOXGeomFeTrian.h"
#include "MOXKPLOutput.h"
#include "MOXMathPoint.h"
#include "MOXMathVector.h"

#include <cmath>
#include <cstddef>
#include <new>

namespace {

// Process-wide diagnostics of the last tessellation load.
int debug_nbTriangles = 0;
int debug_nbBoundaryEdges = 0;

const double kSoftG1Stiffness = 10000.0;

// Appends a cell for `payload` at the tail of the list (head, tail); null when memory is
// lacking.
template <class Cell, class Payload> Cell* AppendCell(Cell*& head, Cell*& tail, Payload* payload) {
    Cell* cell = tail != nullptr ? tail->InsertAfter(payload) : new (std::nothrow) Cell(payload);
    if (cell == nullptr)
        return nullptr;
    if (tail == nullptr)
        head = cell;
    tail = cell;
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

double Dot(const MOXMathVector& a, const MOXMathVector& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

MOXMathVector Between(const MOXMathPoint& from, const MOXMathPoint& to) {
    return MOXMathVector(to.x - from.x, to.y - from.y, to.z - from.z);
}

// Midpoint of the cubic Hermite curve from a to b whose end tangents are b − a projected on
// each end's tangent plane (the normals are made unit first).
MOXMathPoint HermiteMidpoint(const MOXGeomFeMVertex& a, const MOXGeomFeMVertex& b) {
    const MOXMathPoint pa = a.Position();
    const MOXMathPoint pb = b.Position();
    MOXMathVector na = a.NormalValue();
    MOXMathVector nb = b.NormalValue();
    na.Normalize();
    nb.Normalize();
    const MOXMathVector d = Between(pa, pb);
    const double sa = Dot(na, d) * 0.125;
    const double sb = Dot(nb, d) * 0.125;
    return MOXMathPoint(0.5 * (pa.x + pb.x) + sb * nb.x - sa * na.x,
                        0.5 * (pa.y + pb.y) + sb * nb.y - sa * na.y,
                        0.5 * (pa.z + pb.z) + sb * nb.z - sa * na.z);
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
    const double angle = Between(b.Position(), pc).AngleTo(Between(a.Position(), pc));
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
    MOXGeomFeMTriangleDList* cell = AppendCell(_TriangleHead, _TriangleTail, triangle);
    if (cell == nullptr)
        return 1;
    for (MOXGeomFeMVertex* corner : triangle->_V) {
        if (corner != nullptr)
            corner->AddTriangle(triangle);
    }
    triangle->_Cell = cell;
    return 0;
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
        cell->_Payload->ResetNormalNode();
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
    return 0;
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
    int result = 0;
    const MOXGeomFeQuickMesh* snapshot = *_CurrentMesh;
    // The reload reads the snapshot entirely before writing its replacement into the slot.
    if (snapshot != nullptr)
        result =
            SetTesselation(snapshot->_Points, snapshot->_Normals, snapshot->_NbVertices,
                           snapshot->_Triangles, snapshot->_NbTriangles, snapshot->_TargetNormals);
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::OneStep, Undo = " << _IndexUndoStack << "\n";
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
            MOXMathPoint m = HermiteMidpoint(*a, *b);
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

void MOXGeomFeMesh::AccumulateSubdivision() {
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
        for (int corner : corners)
            _NewTriangles.Append(corner);
    }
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

    AccumulateSubdivision();
    nbTriangles = _NewTriangles.Size() / 3;
    triangles = new (std::nothrow) int[3 * static_cast<std::size_t>(nbTriangles)];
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
    DeleteSolver();
    _Solver = new (std::nothrow) MOXGeomFeSolver;
    AppendAll();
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
    _Scale = scale <= 1e-10 ? 1.0 : scale;
    _InverseScale = 1.0 / _Scale;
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

int MOXGeomFeMesh::WalkBoundaryLoop(int previousLength) {
    const int nT = CountCells(_TriangleHead);
    MOXGeomFeMTriangle* current = nullptr;
    int edge = -1;
    for (MOXGeomFeMTriangleDList* cell = _TriangleHead; cell != nullptr && edge < 0;
         cell = cell->_Next) {
        current = cell->_Payload;
        for (int i = 0; current != nullptr && i < 3 && edge < 0; ++i) {
            if (current->_Neighbour[i] == nullptr)
                edge = i;
        }
    }
    if (edge < 0)
        return 0; // closed mesh: no boundary
    MOXGeomFeMVertex* const start = current->_V[(edge + 2) % 3];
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
    ClearBoundaryList();
    if (WalkBoundaryLoop(previousLength) != 0)
        return 1;
    if (withoutElements == 0)
        CreateBoundarySoftG1s();
    return 0;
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
