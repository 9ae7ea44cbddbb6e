/*
 * Keeps a mesh vertex: its position and normal nodes, and the fan, a linked list of cells
 * designating the triangles around it. Adding a triangle to the fan also links it with the
 * triangles already there that share an edge with it, so the neighbour links which the boundary,
 * valence and orientation tests read grow out of the order of insertion. The geometric queries
 * walk the fan, find this vertex's corner k in each triangle, and take corner k+1 as the next and
 * k+2 as the previous one, modulo 3. The vertex owns its nodes, its SoftG1 element, its fan cells,
 * its float arrays and its middle vertex, but not the triangles its cells designate.
 */
#include "MOXGeomFeMVertex.h"

#include "MOXFatalError.h"
#include "MOXGeomFeMTriangle.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertexDList.h"
#include "MOXGeomFeMesh.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeSoftG1.h"
#include "MOXGeomFeSolver.h"
#include "MOXGeomFeValidNormals.h"
#include "MOXKPLOutput.h"

#include <cmath>
#include <cstddef>
#include <new>

namespace {

// Widens three floats into a new node. A normal node gets the position node as its anchor, a
// position node gets none. The result is nullptr when memory runs out.
MOXGeomFeNode* NewNode(const float* value, MOXGeomFeNode* anchor) {
    MOXGeomFeNode* node = new (std::nothrow) MOXGeomFeNode;
    if (node == nullptr)
        return nullptr;
    for (int c = 0; c < 3; ++c)
        node->_Coord[c] = static_cast<double>(value[c]);
    node->_Anchor = anchor;
    return node;
}

// Copies three floats into `array`, obtaining it first when absent; a null `value` frees it.
void StoreFloats(float*& array, const float* value) {
    if (value == nullptr) {
        delete[] array;
        array = nullptr;
        return;
    }
    if (array == nullptr)
        array = new (std::nothrow) float[3];
    // For want of memory the array stays absent and the value is dropped without a report.
    if (array == nullptr)
        return;
    for (int c = 0; c < 3; ++c)
        array[c] = value[c];
}

void Accumulate(MOXMathVector& sum, const MOXMathVector& v) {
    sum.x += v.x;
    sum.y += v.y;
    sum.z += v.z;
}

void AddScaled(MOXMathVector& sum, const MOXMathVector& v, double weight) {
    sum.x += weight * v.x;
    sum.y += weight * v.y;
    sum.z += weight * v.z;
}

} // namespace

MOXMathVector MOXGeomFeMVertex::Between(const MOXMathPoint& from, const MOXMathPoint& to) {
    return MOXMathVector(to.x - from.x, to.y - from.y, to.z - from.z);
}

MOXMathVector MOXGeomFeMVertex::Cross(const MOXMathVector& a, const MOXMathVector& b) {
    return MOXMathVector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

double MOXGeomFeMVertex::Dot(const MOXMathVector& a, const MOXMathVector& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

double MOXGeomFeMVertex::Length(const MOXMathVector& v) {
    return std::sqrt(Dot(v, v));
}

// Only the position is required. A given normal is stored twice: as the node, and as a float copy
// in `_InitialNormal` that keeps the starting value.
MOXGeomFeMVertex::MOXGeomFeMVertex(const float* position, const float* normal,
                                   const float* target) {
    if (position == nullptr)
        MOXFatalError("AssertionFailed:iX!=NULL", nullptr, nullptr, nullptr,
                      "SurfacicMathematics/MathGeomFe.m/src/MOXGeomFeMVertex", 35);
    _Position = NewNode(position, nullptr);
    if (normal != nullptr) {
        _Normal = NewNode(normal, _Position);
        StoreFloats(_InitialNormal, normal);
    }
    if (target != nullptr)
        StoreFloats(_TargetNormal, target);
}

MOXGeomFeMVertex::~MOXGeomFeMVertex() {
    delete _Position;
    delete _Normal;
    delete _SoftG1;
    // Frees the cells only; the triangles they designate live on, so they must have left this
    // vertex before it is deleted if they are still in use.
    while (_Fan != nullptr) {
        MOXGeomFeMTriangleDList* next = _Fan->_Next;
        delete _Fan;
        _Fan = next;
    }
    delete[] _TargetNormal;
    delete[] _InitialNormal;
    delete _MiddleVertex;
    _Cell = nullptr;
}

// Puts a new cell at the head of the fan. When no cell can be obtained the fan is left as it was,
// which AddTriangle detects by looking at the head.
void MOXGeomFeMVertex::PushTriangle(MOXGeomFeMTriangle* triangle) {
    MOXGeomFeMTriangleDList* cell = _Fan != nullptr ? _Fan->InsertBefore(triangle)
                                                    : new (std::nothrow)
                                                          MOXGeomFeMTriangleDList(triangle);
    if (cell != nullptr)
        _Fan = cell;
}

// Requests no memory. The cell must be linked to no list, because both its links are overwritten
// here.
void MOXGeomFeMVertex::PushCell(MOXGeomFeMTriangleDList* cell) {
    cell->_Previous = nullptr;
    cell->_Next = _Fan;
    if (_Fan != nullptr)
        _Fan->_Previous = cell;
    _Fan = cell;
}

// Enters `triangle` in the fan and links it with its neighbours there. A given `cell` changes
// hands in every case: it joins the fan, or is deleted when this vertex is not a corner of the
// triangle. The corners must therefore be set before the call.
void MOXGeomFeMVertex::AddTriangle(MOXGeomFeMTriangle* triangle, MOXGeomFeMTriangleDList* cell) {
    const int k = triangle->IndexOf(this);
    if (k < 0) {
        MOXKPLOutput::GetOut() << "MOXGeomFeMesh::MVertex::AddTriangle attempt to add a Triangle "
                                  "in the Triangle list of wrong Vertex"
                               << "\n";
        delete cell;
        return;
    }
    if (cell != nullptr) {
        cell->_Payload = triangle;
        PushCell(cell);
    } else {
        PushTriangle(triangle);
    }
    if (_Fan == nullptr || _Fan->_Payload != triangle)
        return; // no memory for the fan cell
    MOXGeomFeMVertex* const next = triangle->_V[(k + 1) % 3];
    MOXGeomFeMVertex* const previous = triangle->_V[(k + 2) % 3];
    // The head is the new triangle itself, so the search for neighbours starts at the second cell.
    for (MOXGeomFeMTriangleDList* cell = _Fan->_Next; cell != nullptr; cell = cell->_Next) {
        MOXGeomFeMTriangle* other = cell->_Payload;
        if (other == nullptr)
            continue;
        const int j = other->IndexOf(this);
        if (j < 0) {
            MOXKPLOutput::GetOut() << "MOXGeomFeMVertex::AddTriangle  a Triangle in the Triangle "
                                      "list of a wrong Vertex"
                                   << "\n";
            return;
        }
        MOXGeomFeMVertex* const otherNext = other->_V[(j + 1) % 3];
        MOXGeomFeMVertex* const otherPrevious = other->_V[(j + 2) % 3];
        // Both triangles hold the edge from this vertex to `next`, running through it in opposite
        // directions as consistent orientation requires. A neighbour is indexed by the corner
        // opposite the edge, hence k+2 here and j+1 there. With k = 0 and j = 1, slot 2 is set in
        // both triangles.
        if (next == otherPrevious) {
            triangle->_Neighbour[(k + 2) % 3] = other;
            other->_Neighbour[(j + 1) % 3] = triangle;
        } else if (previous == otherNext) {
            triangle->_Neighbour[(k + 1) % 3] = other;
            other->_Neighbour[(j + 2) % 3] = triangle;
        } else if (previous == otherPrevious || next == otherNext) {
            MOXKPLOutput::GetOut()
                << "MOXGeomFeMVertex::AddTriangle inconsistency in  Triangles orientatiom !!"
                << "\n";
            return;
        }
    }
}

void MOXGeomFeMVertex::RemoveTriangle(MOXGeomFeMTriangle* triangle) {
    delete TakeTriangle(triangle);
}

// Unlinks the first cell designating `triangle` and gives it to the caller, who must free it or
// push it into another fan. The result is nullptr when there is none, which RemoveTriangle can
// delete harmlessly. The triangle's neighbour links are not touched.
MOXGeomFeMTriangleDList* MOXGeomFeMVertex::TakeTriangle(MOXGeomFeMTriangle* triangle) {
    for (MOXGeomFeMTriangleDList* cell = _Fan; cell != nullptr; cell = cell->_Next) {
        if (cell->_Payload != triangle)
            continue;
        // The head must move before the cell is unlinked, or `_Fan` would go on designating a cell
        // that has left the list.
        if (cell == _Fan)
            _Fan = cell->_Next;
        cell->Unlink();
        cell->_Previous = cell->_Next = nullptr;
        return cell;
    }
    return nullptr;
}

// Unlike RemoveTriangle, goes through the whole fan and frees every cell designating `triangle`,
// so duplicates go too.
void MOXGeomFeMVertex::PurgeTriangle(MOXGeomFeMTriangle* triangle) {
    MOXGeomFeMTriangleDList* cell = _Fan;
    while (cell != nullptr) {
        MOXGeomFeMTriangleDList* next = cell->_Next;
        if (cell->_Payload == triangle) {
            if (cell == _Fan)
                _Fan = next;
            cell->Unlink();
            delete cell;
        }
        cell = next;
    }
}

int MOXGeomFeMVertex::IsBoundary() const {
    for (const MOXGeomFeMTriangleDList* cell = _Fan; cell != nullptr; cell = cell->_Next) {
        const MOXGeomFeMTriangle* triangle = cell->_Payload;
        if (triangle == nullptr)
            continue;
        for (int i = 0; i < 3; ++i) {
            // The edge opposite corner i touches this vertex only when corner i is another vertex.
            // A missing neighbour across the far edge therefore does not make this vertex a
            // boundary one.
            if (triangle->_Neighbour[i] == nullptr && triangle->_V[i] != this)
                return 1;
        }
        // Ends the walk if the list closes on itself.
        if (cell->_Next == _Fan)
            break;
    }
    return 0;
}

// A vertex is held when its position node is not free or when it lies on the boundary.
int MOXGeomFeMVertex::IsHeld() const {
    if (_Position != nullptr && _Position->_Free == 0)
        return 1;
    return IsBoundary();
}

// Counts edges by way of triangles. Around an interior vertex there are as many of both; an open
// fan has one edge more, so 3 triangles on a boundary give 4.
int MOXGeomFeMVertex::GetValence() const {
    int count = 0;
    for (const MOXGeomFeMTriangleDList* cell = _Fan; cell != nullptr; cell = cell->_Next)
        ++count;
    return count + (IsBoundary() ? 1 : 0);
}

// Leaves `p` untouched when there is no position node, which is why Position starts from the
// origin.
void MOXGeomFeMVertex::GetPosition(MOXMathPoint& p) const {
    if (_Position == nullptr)
        return;
    p.x = _Position->_Coord[0];
    p.y = _Position->_Coord[1];
    p.z = _Position->_Coord[2];
}

MOXMathPoint MOXGeomFeMVertex::Position() const {
    MOXMathPoint p(0.0, 0.0, 0.0);
    GetPosition(p);
    return p;
}

MOXMathVector MOXGeomFeMVertex::NormalValue() const {
    if (_Normal == nullptr)
        return MOXMathVector(0.0, 0.0, 0.0);
    return MOXMathVector(_Normal->_Coord[0], _Normal->_Coord[1], _Normal->_Coord[2]);
}

// Takes the vertex out of the mesh and puts `replacement` in its place in each triangle of the
// fan. The vertex itself is not deleted, and without a mesh nothing happens.
void MOXGeomFeMVertex::Detach(MOXGeomFeMesh* mesh, MOXGeomFeMVertex* replacement) {
    if (mesh == nullptr)
        return;
    RemoveOwnCell(mesh, _Cell, &MOXGeomFeMesh::NotifyRemoveFromDlist);
    // Each fan cell moves on with its triangle: handing the fan over requests no memory, so a
    // collapse cannot leave a triangle out of the fan of its new corner.
    MOXGeomFeMTriangleDList* cell = _Fan;
    while (cell != nullptr) {
        // Read before the cell moves: once it has entered the replacement's fan, its `_Next`
        // belongs to that other list.
        MOXGeomFeMTriangleDList* next = cell->_Next;
        MOXGeomFeMTriangle* triangle = cell->_Payload;
        if (triangle != nullptr) {
            if (cell == _Fan)
                _Fan = next;
            cell->Unlink();
            cell->_Previous = cell->_Next = nullptr;
            triangle->RemoveVertex(this, replacement, cell);
        }
        cell = next;
    }
}

void MOXGeomFeMVertex::AddNodesTo(MOXGeomFeSolver* solver) {
    if (solver == nullptr)
        return;
    solver->AddNode(_Position);
    solver->AddNode(_Normal);
    if (_SoftG1 != nullptr)
        solver->AddElement(_SoftG1);
}

// Replaces any earlier element, so a vertex has at most one. It is built on the current normal
// node, target and initial normals, which must be set beforehand.
void MOXGeomFeMVertex::CreateSoftG1() {
    DeleteSoftG1();
    _SoftG1 = new (std::nothrow) MOXGeomFeSoftG1(_Normal, _TargetNormal, _InitialNormal);
}

void MOXGeomFeMVertex::DeleteSoftG1() {
    delete _SoftG1;
    _SoftG1 = nullptr;
}

// Reuses the array already present, so its address stays the same; null frees it. An existing
// SoftG1 element is not rebuilt.
void MOXGeomFeMVertex::SetTargetNormal(const float* n) {
    StoreFloats(_TargetNormal, n);
}

void MOXGeomFeMVertex::SetInitialNormal(const float* n) {
    StoreFloats(_InitialNormal, n);
}

// Takes ownership of `middle` and deletes the former one. The equality test keeps a vertex that is
// set again from being deleted and then stored.
void MOXGeomFeMVertex::SetMiddleVertex(MOXGeomFeMVertex* middle) {
    if (middle == _MiddleVertex)
        return;
    delete _MiddleVertex;
    _MiddleVertex = middle;
}

// Sums the face normals of the fan and normalises the result. With `unitEach` each face counts
// alike; otherwise the cross product's length, twice the area, is its weight, so a face of area 3
// counts three times as much as one of area 1.
MOXMathVector MOXGeomFeMVertex::FanNormal(int unitEach) const {
    MOXMathVector sum(0.0, 0.0, 0.0);
    const MOXMathPoint p = Position();
    for (const MOXGeomFeMTriangleDList* cell = _Fan; cell != nullptr; cell = cell->_Next) {
        const MOXGeomFeMTriangle* triangle = cell->_Payload;
        if (triangle == nullptr)
            continue;
        const int k = triangle->IndexOf(this);
        const MOXGeomFeMVertex* next = k < 0 ? nullptr : triangle->_V[(k + 1) % 3];
        const MOXGeomFeMVertex* previous = k < 0 ? nullptr : triangle->_V[(k + 2) % 3];
        if (next == nullptr || previous == nullptr)
            continue;
        // Next before previous follows the corner order, so the product points along the
        // triangle's own normal whichever corner this vertex is.
        MOXMathVector c = Cross(Between(p, next->Position()), Between(p, previous->Position()));
        if (unitEach)
            c.Normalize();
        Accumulate(sum, c);
    }
    sum.Normalize();
    return sum;
}

MOXMathVector MOXGeomFeMVertex::ValidNormal(const MOXMathVector& candidate) const {
    int count = 0;
    for (const MOXGeomFeMTriangleDList* cell = _Fan; cell != nullptr; cell = cell->_Next)
        ++count;
    // Sized for every cell plus one spare triple, so an empty fan still gets a non-empty array.
    // Incomplete triangles are skipped below, so `k` may end up smaller than `count`.
    double* faceNormals = new (std::nothrow) double[3 * static_cast<std::size_t>(count) + 3];
    if (faceNormals == nullptr)
        return candidate;
    int k = 0;
    for (const MOXGeomFeMTriangleDList* cell = _Fan; cell != nullptr; cell = cell->_Next) {
        MOXMathVector n;
        if (cell->_Payload == nullptr || cell->_Payload->ComputeNormal(n) != 0)
            continue;
        faceNormals[3 * k] = n.x;
        faceNormals[3 * k + 1] = n.y;
        faceNormals[3 * k + 2] = n.z;
        ++k;
    }
    double normal[3] = {candidate.x, candidate.y, candidate.z};
    MOXGeomFeValidNormals::AtVertex(k, faceNormals, normal);
    delete[] faceNormals;
    return MOXMathVector(normal[0], normal[1], normal[2]);
}

// Makes the normal node anew from the area-weighted sum of the face normals, passed through
// ValidNormal on request. Returns 1 with nothing changed when a triangle lacks a corner, otherwise
// 0.
int MOXGeomFeMVertex::ResetNormalNode(bool validNormal) {
    MOXMathVector sum(0.0, 0.0, 0.0);
    for (const MOXGeomFeMTriangleDList* cell = _Fan; cell != nullptr; cell = cell->_Next) {
        if (cell->_Payload == nullptr)
            continue;
        MOXMathVector n;
        if (cell->_Payload->ComputeNormal(n) != 0)
            return 1;
        Accumulate(sum, n);
    }
    sum.Normalize();
    if (validNormal)
        sum = ValidNormal(sum);
    const float value[3] = {static_cast<float>(sum.x), static_cast<float>(sum.y),
                            static_cast<float>(sum.z)};
    if (_Normal != nullptr) {
        delete _Normal;
        // The SoftG1 element was built on the node just deleted, so it goes as well. It is not
        // recreated here: CreateSoftG1 must be called again if it is wanted.
        DeleteSoftG1();
    }
    _Normal = new (std::nothrow) MOXGeomFeNode;
    if (_Normal != nullptr) {
        _Normal->_Coord[0] = sum.x;
        _Normal->_Coord[1] = sum.y;
        _Normal->_Coord[2] = sum.z;
        _Normal->_Anchor = _Position;
    }
    SetInitialNormal(value);
    return 0;
}

// Averages the previous corner of each triangle. In a closed fan every neighbour is the previous
// corner of exactly one triangle, so none counts twice. The result is the origin when no triangle
// contributes.
MOXMathPoint MOXGeomFeMVertex::NeighbourCentroid() const {
    MOXMathPoint sum(0.0, 0.0, 0.0);
    int count = 0;
    for (const MOXGeomFeMTriangleDList* cell = _Fan; cell != nullptr; cell = cell->_Next) {
        const MOXGeomFeMTriangle* triangle = cell->_Payload;
        const int k = triangle == nullptr ? -1 : triangle->IndexOf(this);
        if (k < 0 || triangle->_V[(k + 2) % 3] == nullptr)
            continue;
        const MOXMathPoint q = triangle->_V[(k + 2) % 3]->Position();
        sum.x += q.x;
        sum.y += q.y;
        sum.z += q.z;
        ++count;
    }
    if (count == 0)
        return sum;
    return MOXMathPoint(sum.x / count, sum.y / count, sum.z / count);
}

// Returns 1 when the fan is consistently oriented, which includes an empty one. It checks the
// stored neighbour links and then compares corners directly, so a clash between triangles that
// were never linked is found too.
int MOXGeomFeMVertex::IsFanOriented() const {
    for (const MOXGeomFeMTriangleDList* cell = _Fan; cell != nullptr; cell = cell->_Next) {
        const MOXGeomFeMTriangle* t = cell->_Payload;
        const int k = t == nullptr ? -1 : t->IndexOf(this);
        if (k < 0)
            continue;
        const MOXGeomFeMVertex* next = t->_V[(k + 1) % 3];
        const MOXGeomFeMVertex* previous = t->_V[(k + 2) % 3];
        // The neighbour across (previous, this) must leave this vertex towards previous.
        const MOXGeomFeMTriangle* s = t->_Neighbour[(k + 1) % 3];
        if (s != nullptr) {
            const int j = s->IndexOf(this);
            if (j < 0 || s->_V[(j + 1) % 3] != previous)
                return 0;
        }
        // No two fan triangles leave, or reach, this vertex along the same edge.
        for (const MOXGeomFeMTriangleDList* other = _Fan; other != nullptr; other = other->_Next) {
            const MOXGeomFeMTriangle* u = other->_Payload;
            const int i = (u == nullptr || u == t) ? -1 : u->IndexOf(this);
            if (i < 0)
                continue;
            if (next == u->_V[(i + 1) % 3] || previous == u->_V[(i + 2) % 3])
                return 0;
        }
    }
    return 1;
}

// Returns 0 as soon as two face normals of the fan are more than 90 degrees apart; exactly 90
// passes. All pairs are compared, not just adjacent faces: normals at 0, 60 and 120 degrees fail
// through the first and last. Lengths do not affect the sign, so nothing is normalised.
int MOXGeomFeMVertex::AreFanNormalsConsistent() const {
    // A fan with an incomplete triangle is not judged.
    for (const MOXGeomFeMTriangleDList* cell = _Fan; cell != nullptr; cell = cell->_Next) {
        MOXMathVector n;
        if (cell->_Payload != nullptr && cell->_Payload->ComputeNormal(n) != 0)
            return 1;
    }
    for (const MOXGeomFeMTriangleDList* cell = _Fan; cell != nullptr; cell = cell->_Next) {
        MOXMathVector n;
        if (cell->_Payload == nullptr || cell->_Payload->ComputeNormal(n) != 0)
            continue;
        for (const MOXGeomFeMTriangleDList* other = cell->_Next; other != nullptr;
             other = other->_Next) {
            MOXMathVector m;
            if (other->_Payload == nullptr || other->_Payload->ComputeNormal(m) != 0)
                continue;
            if (Dot(n, m) < 0.0)
                return 0;
        }
    }
    return 1;
}

MOXMathVector MOXGeomFeMVertex::SmoothedNormal(double ownWeight) const {
    MOXMathVector sum(0.0, 0.0, 0.0);
    double weights = 0.0;
    // Adds the normal of `end`, weighted by the inverse length of the edge `edge` of `t`.
    const auto addNeighbour = [&](const MOXGeomFeMTriangle* t, const MOXGeomFeMVertex* end,
                                  int edge) {
        if (end == nullptr || end->_Normal == nullptr)
            return;
        // The weight 1.0 stretches the edge by the difference of its end normals, so a neighbour
        // across a sharp bend counts for less than one equally far on a flat part.
        const double length = t->EdgeLength(edge, 1.0);
        if (length <= 1e-8)
            return;
        AddScaled(sum, end->NormalValue(), 1.0 / length);
        weights += 1.0 / length;
    };
    for (const MOXGeomFeMTriangleDList* cell = _Fan; cell != nullptr; cell = cell->_Next) {
        const MOXGeomFeMTriangle* t = cell->_Payload;
        const int k = t == nullptr ? -1 : t->IndexOf(this);
        if (k < 0)
            continue;
        // Interior edges are met once, through the triangle that follows them around this
        // vertex; a boundary edge has no such triangle and is taken here as well.
        addNeighbour(t, t->_V[(k + 2) % 3], (k + 1) % 3);
        if (t->_Neighbour[(k + 2) % 3] == nullptr)
            addNeighbour(t, t->_V[(k + 1) % 3], (k + 2) % 3);
    }
    // The vertex's own normal is weighted relative to the neighbours' total. Neighbours at
    // stretched lengths 1 and 0.5 give weights 1 + 2 = 3, so an `ownWeight` of 0.5 adds the own
    // normal with weight 1.5.
    if (_Normal != nullptr)
        AddScaled(sum, NormalValue(), weights * ownWeight);
    sum.Normalize();
    return sum;
}

// Midpoint of a cubic Hermite curve between the two vertices, whose end tangents are the chord `d`
// projected on each tangent plane. At the middle the curve is the chord's midpoint plus (Ta − Tb)
// / 8, and the subtraction cancels `d`, leaving only the normal terms. For ends (0,0,0) and
// (2,0,0) with normals (−0.6,0.8,0) and (0.6,0.8,0), sa = −0.15 and sb = 0.15, which gives
// (1,0.24,0).
MOXMathPoint MOXGeomFeMVertex::HermiteMidpoint(const MOXGeomFeMVertex& other) const {
    const MOXMathPoint pa = Position();
    const MOXMathPoint pb = other.Position();
    MOXMathVector na = NormalValue();
    MOXMathVector nb = other.NormalValue();
    na.Normalize();
    nb.Normalize();
    const MOXMathVector d = Between(pa, pb);
    const double sa = Dot(na, d) * 0.125;
    const double sb = Dot(nb, d) * 0.125;
    return MOXMathPoint(0.5 * (pa.x + pb.x) + sb * nb.x - sa * na.x,
                        0.5 * (pa.y + pb.y) + sb * nb.y - sa * na.y,
                        0.5 * (pa.z + pb.z) + sb * nb.z - sa * na.z);
}

// `i` counts triples, not floats: i = 2 fills elements 6 to 8, so the array must hold at least 3 ×
// (i + 1) floats.
void MOXGeomFeMVertex::WriteTriple(float* array, int i, double x, double y, double z) {
    array[3 * i] = static_cast<float>(x);
    array[3 * i + 1] = static_cast<float>(y);
    array[3 * i + 2] = static_cast<float>(z);
}

// A null `value` writes zeros, so the slot never keeps stale content.
void MOXGeomFeMVertex::WriteTriple(float* array, int i, const float* value) {
    if (value == nullptr)
        WriteTriple(array, i, 0.0, 0.0, 0.0);
    else
        WriteTriple(array, i, value[0], value[1], value[2]);
}
