/*
 * Keeps one triangle of a surface mesh consistent with its vertices, neighbours and solver
 * elements, and changes the mesh around it by edge swap, split or collapse. Three records must
 * agree after an edit: the corners, the neighbour slots (slot i faces corner i, so it lies across
 * the edge from corner i+1 to corner i+2) and the fans of the vertices. The elements are built
 * from the corner nodes, so they are rebuilt when a corner changes. The simulations score a swap
 * or a split and the fold tests preview an edit, both without changing the mesh. The edits
 * themselves refuse bad input before they touch anything, and their return codes differ from one
 * to the next.
 */
#include "MOXGeomFeMTriangle.h"

#include "MOXGeomFeDirectionalViscosity.h"
#include "MOXGeomFeFanPreview.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertex.h"
#include "MOXGeomFeMesh.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeSolver.h"
#include "MOXGeomFeSplitGuard.h"
#include "MOXGeomFeStringBar.h"
#include "MOXGeomFeTrian.h"
#include "MOXKPLOutput.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Clearing the pointer lets the elements be deleted twice in a row, as happens when Reset is
// followed by the destructor.
template <class Element> void DeleteAndClear(Element*& element) {
    delete element;
    element = nullptr;
}

double Distance(const MOXGeomFeNode* a, const MOXGeomFeNode* b) {
    const double dx = b->_Coord[0] - a->_Coord[0];
    const double dy = b->_Coord[1] - a->_Coord[1];
    const double dz = b->_Coord[2] - a->_Coord[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

} // namespace

// InitElements begins by deleting the elements it finds, so the element pointers must already be
// null when this body runs. The triangle is not linked to anything yet: fans, neighbours and mesh
// list are filled in when it is attached.
MOXGeomFeMTriangle::MOXGeomFeMTriangle(MOXGeomFeMVertex* v0, MOXGeomFeMVertex* v1,
                                       MOXGeomFeMVertex* v2) {
    _V[0] = v0;
    _V[1] = v1;
    _V[2] = v2;
    InitElements();
}

MOXGeomFeMTriangle::~MOXGeomFeMTriangle() {
    DeleteElements();
}

int MOXGeomFeMTriangle::IndexOf(const MOXGeomFeMVertex* v) const {
    for (int i = 0; i < 3; ++i) {
        if (_V[i] == v)
            return i;
    }
    return -1;
}

// The edge leaving v in orientation order runs from corner k to corner k+1 and faces corner k+2,
// hence slot k+2. For v at corner 2 that is slot (2+2)%3 = 1. A vertex that is not a corner gets
// slot 1.
MOXGeomFeMTriangle* MOXGeomFeMTriangle::OutgoingNeighbour(const MOXGeomFeMVertex* v) const {
    const int k = IndexOf(v);
    return k < 0 ? _Neighbour[1] : _Neighbour[(k + 2) % 3];
}

void MOXGeomFeMTriangle::ReplaceNeighbour(const MOXGeomFeMTriangle* oldNeighbour,
                                          MOXGeomFeMTriangle* newNeighbour) {
    // A null slot marks a boundary edge. Without this test a null old neighbour would match the
    // boundary slots and give them all a neighbour.
    if (oldNeighbour == nullptr)
        return;
    for (int i = 0; i < 3; ++i) {
        if (_Neighbour[i] == oldNeighbour)
            _Neighbour[i] = newNeighbour;
    }
}

// Rebuilds the seven elements from the current corner nodes, and must be called after a corner
// changes. With a corner missing the triangle is left without elements. Allocation failures leave
// null pointers and are not reported, so code that uses _Trian has to test it.
void MOXGeomFeMTriangle::InitElements() {
    DeleteElements();
    if (_V[0] == nullptr || _V[1] == nullptr || _V[2] == nullptr)
        return;
    MOXGeomFeNode* p[3] = {_V[0]->_Position, _V[1]->_Position, _V[2]->_Position};
    MOXGeomFeNode* n[3] = {_V[0]->_Normal, _V[1]->_Normal, _V[2]->_Normal};
    _Trian = new (std::nothrow) MOXGeomFeTrian(p[0], n[0], p[1], n[1], p[2], n[2]);
    // Bars are numbered differently from neighbour slots: bar i runs from corner i to corner i+1,
    // the edge whose neighbour is in slot i+2.
    for (int i = 0; i < 3; ++i)
        _EdgeBar[i] = new (std::nothrow) MOXGeomFeStringBar(p[i], p[(i + 1) % 3]);
    for (int i = 0; i < 3; ++i)
        _CornerViscosity[i] = new (std::nothrow) MOXGeomFeDirectionalViscosity(p[i], n[i]);
}

void MOXGeomFeMTriangle::DeleteElements() {
    for (int i = 2; i >= 0; --i)
        DeleteAndClear(_CornerViscosity[i]);
    for (int i = 2; i >= 0; --i)
        DeleteAndClear(_EdgeBar[i]);
    DeleteAndClear(_Trian);
}

// Empties the triangle without telling its neighbours, fans or mesh list, which would go on
// designating it. Detach therefore has to come first, since it needs the corners, slots and cell
// that are cleared here.
void MOXGeomFeMTriangle::Reset() {
    for (int i = 0; i < 3; ++i) {
        _V[i] = nullptr;
        _Neighbour[i] = nullptr;
    }
    DeleteElements();
    _Cell = nullptr;
}

// Undoes the links others hold to this triangle: its cell in the mesh, the neighbours' slots and
// the fans of its corners. The corners and elements stay in place, so a caller can still read them
// until Reset. Without a mesh nothing is unlinked at all.
void MOXGeomFeMTriangle::Detach(MOXGeomFeMesh* mesh) {
    if (mesh == nullptr)
        return;
    RemoveOwnCell(mesh, _Cell, &MOXGeomFeMesh::NotifyRemoveFromDlist);
    for (int i = 0; i < 3; ++i) {
        if (_Neighbour[i] != nullptr) {
            _Neighbour[i]->ReplaceNeighbour(this, nullptr);
            _Neighbour[i] = nullptr;
        }
        if (_V[i] != nullptr)
            _V[i]->PurgeTriangle(this);
    }
}

// Puts `replacement` wherever `oldVertex` is a corner, rebuilds the elements and joins the
// replacement's fan. The old vertex's fan is not touched here. With a null replacement the corner
// is emptied and the triangle is left without elements.
void MOXGeomFeMTriangle::RemoveVertex(MOXGeomFeMVertex* oldVertex, MOXGeomFeMVertex* replacement,
                                      MOXGeomFeMTriangleDList* fanCell) {
    for (int i = 0; i < 3; ++i) {
        if (_V[i] != oldVertex)
            continue;
        DeleteElements();
        _V[i] = replacement;
        if (replacement == nullptr)
            continue;
        InitElements();
        if (_Trian == nullptr) {
            MOXKPLOutput::GetOut() << "MOXGeomFeMesh::MTriangle::RemoveVertex _Trian =0 apres "
                                      "InitElements()(should not happen ?"
                                      "?), this = "
                                   << static_cast<const void*>(this) << "\n";
        } else {
            // Refreshes the element's state over its new corner.
            double energy = 0.0;
            _Trian->Evaluate(&energy, nullptr, nullptr);
        }
        // The spare cell serves the first corner replaced. It is forgotten at once so that it is
        // neither offered a second time nor deleted at the end, where only an unused cell is
        // freed.
        replacement->AddTriangle(this, fanCell);
        fanCell = nullptr;
    }
    delete fanCell;
}

// A triangle without its main element, for lack of a corner or of memory, is logged with its
// corners and counts as invalid (0).
int MOXGeomFeMTriangle::IsValid() {
    if (_Trian != nullptr)
        return _Trian->IsValid();
    MOXKPLOutput::GetOut()
        << "MOXGeomFeMesh::MTriangle::IsValid() _Trian == 0 !!! (should not happen) this ="
        << static_cast<const void*>(this) << "\n";
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::MTriangle::IsValid() _V[0] = "
                           << static_cast<const void*>(_V[0]) << "\n";
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::MTriangle::IsValid() _V[1] = "
                           << static_cast<const void*>(_V[1]) << "\n";
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::MTriangle::IsValid() _V[2] = "
                           << static_cast<const void*>(_V[2]) << "\n";
    return 0;
}

// The triangle still deletes these elements itself, so the pointers handed over here go stale as
// soon as an edit rebuilds them.
void MOXGeomFeMTriangle::AddElementsTo(MOXGeomFeSolver* solver) {
    if (solver == nullptr)
        return;
    solver->AddElement(_Trian);
    for (int i = 0; i < 3; ++i)
        solver->AddElement(_EdgeBar[i]);
    for (int i = 0; i < 3; ++i)
        solver->AddElement(_CornerViscosity[i]);
}

// Computes (p1 - p0) x (p2 - p0), which follows the corner order and is not made unit: its length
// is twice the area. Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1) for an area of 0.5. Returns 0
// on success, also for a flat triangle, whose normal is zero, and 1 with `normal` untouched when a
// corner is missing.
int MOXGeomFeMTriangle::ComputeNormal(MOXMathVector& normal) const {
    if (_V[0] == nullptr || _V[1] == nullptr || _V[2] == nullptr)
        return 1;
    const MOXMathPoint p0 = _V[0]->Position();
    const MOXMathPoint p1 = _V[1]->Position();
    const MOXMathPoint p2 = _V[2]->Position();
    const double ax = p1.x - p0.x, ay = p1.y - p0.y, az = p1.z - p0.z;
    const double bx = p2.x - p0.x, by = p2.y - p0.y, bz = p2.z - p0.z;
    normal.x = ay * bz - az * by;
    normal.y = az * bx - ax * bz;
    normal.z = ax * by - ay * bx;
    return 0;
}

// Length of the edge facing corner i, not of the edge that starts there. A missing vertex or node
// gives 1000000, which keeps the edge from being picked as the shortest. Edges of 0.001 or less
// are logged but still measured.
double MOXGeomFeMTriangle::EdgeLength(int i, double curvatureWeight) const {
    const MOXGeomFeMVertex* a = _V[(i + 1) % 3];
    const MOXGeomFeMVertex* b = _V[(i + 2) % 3];
    if (a == nullptr || b == nullptr || a->_Position == nullptr || b->_Position == nullptr)
        return 1000000.0;
    double length = Distance(a->_Position, b->_Position);
    if (length <= 0.001) {
        MOXKPLOutput::GetOut() << "longueur plus petite que 1.e-3, longueur=" << length << "\n";
        MOXKPLOutput::GetOut() << "V0=" << static_cast<const void*>(a)
                               << "V1=" << static_cast<const void*>(b) << "\n";
    }
    // Lengthens the edge by how far the normals turn along it. With weight 1, length 2 and
    // perpendicular unit normals, whose tips are about 1.414 apart, the result is 2 * 2.414 =
    // 4.83. Equal normals leave the length as it is.
    if (curvatureWeight != 0.0 && a->_Normal != nullptr && b->_Normal != nullptr)
        length *= 1.0 + curvatureWeight * Distance(a->_Normal, b->_Normal);
    return length;
}

// Looks only at edges without a neighbour when `boundaryEdges` is nonzero, and only at edges with
// one when it is zero. If no edge qualifies it returns 0 and sets `which` to -1, so callers must
// test the index before using it as a slot. On a tie the lowest slot wins.
double MOXGeomFeMTriangle::LongestEdge(int* which, int boundaryEdges,
                                       double curvatureWeight) const {
    int best = -1;
    double longest = 0.0;
    if (_Neighbour[0] == nullptr && _Neighbour[1] == nullptr && _Neighbour[2] == nullptr)
        MOXKPLOutput::GetOut() << " aucun voisin "
                               << "\n";
    for (int i = 0; i < 3; ++i) {
        const bool isBoundaryEdge = _Neighbour[i] == nullptr;
        if (isBoundaryEdge != (boundaryEdges != 0))
            continue;
        const double length = EdgeLength(i, curvatureWeight);
        if (best < 0 || length > longest) {
            best = i;
            longest = length;
        }
    }
    if (which != nullptr)
        *which = best;
    return longest;
}

double MOXGeomFeMTriangle::GetChordalError() const {
    return _Trian == nullptr ? 0.0 : _Trian->GetChordalError();
}

// ---------------------------------------------------------------------------------------------
// Local edits. For edge i: A = corner i, B = corner i+1, C = corner i+2; N = neighbour i across
// B–C, j = the slot of N across B–C (designating this triangle), D = corner j of N (N runs
// D, C, B).

namespace {

// The slot of `n` across edge `edge` of `t` (from corner edge+1 to corner edge+2), where `n`
// designates `t` and runs through that edge the other way; -1 when none. Only two triangles
// over the same three corners designate each other in several slots, and the last one of
// them need not lie across the edge.
int SlotAcross(const MOXGeomFeMTriangle& n, const MOXGeomFeMTriangle* t, int edge) {
    // Neighbours with the same orientation run through their common edge in opposite directions,
    // so the ends are taken in reverse. For t = A, B, C and edge 0, from B to C, the neighbour D,
    // C, B matches at j = 0, because C and B follow D.
    const MOXGeomFeMVertex* from = t->_V[(edge + 2) % 3];
    const MOXGeomFeMVertex* to = t->_V[(edge + 1) % 3];
    for (int j = 0; j < 3; ++j) {
        if (n._Neighbour[j] == t && n._V[(j + 1) % 3] == from && n._V[(j + 2) % 3] == to)
            return j;
    }
    return -1;
}

// Does some neighbour slot of `n` designate `t`?
bool Designates(const MOXGeomFeMTriangle& n, const MOXGeomFeMTriangle* t) {
    return n._Neighbour[0] == t || n._Neighbour[1] == t || n._Neighbour[2] == t;
}

bool HasNodes(const MOXGeomFeMVertex* v) {
    return v != nullptr && v->_Position != nullptr && v->_Normal != nullptr;
}

// Is `a` a corner of a triangle of `b`'s fan (the two are joined by an edge, or equal)?
bool AreJoined(const MOXGeomFeMVertex* a, const MOXGeomFeMVertex* b) {
    // The answer comes from b's fan alone, so the fans must be complete when this is called, and b
    // must not be null.
    for (const MOXGeomFeMTriangleDList* cell = b->_Fan; cell != nullptr; cell = cell->_Next) {
        if (cell->_Payload != nullptr && cell->_Payload->IndexOf(a) >= 0)
            return true;
    }
    return false;
}

// Is there a triangle of `v`'s fan with the corners `a` and `b`?
bool FanHasTriangleWith(const MOXGeomFeMVertex* v, const MOXGeomFeMVertex* a,
                        const MOXGeomFeMVertex* b) {
    for (const MOXGeomFeMTriangleDList* cell = v->_Fan; cell != nullptr; cell = cell->_Next) {
        const MOXGeomFeMTriangle* t = cell->_Payload;
        if (t != nullptr && t->IndexOf(a) >= 0 && t->IndexOf(b) >= 0)
            return true;
    }
    return false;
}

// Collapsing edge P–Q keeps the surface a manifold only if the two ends share no neighbour
// besides the opposite corners of the edge's triangles (R, and R2 across the edge), and no
// triangle over R–R2 besides: with triangles P, R, R2 and Q, R, R2 (a tetrahedron) the collapse
// would leave two triangles over the same corners.
bool CollapseKeepsManifold(const MOXGeomFeMVertex* p, const MOXGeomFeMVertex* q,
                           const MOXGeomFeMVertex* r, const MOXGeomFeMVertex* r2) {
    // First condition: each neighbour of Q outside the four known corners is looked up in P's fan.
    // One shared vertex is enough to refuse, since its edges to P and to Q would become the same
    // edge twice.
    for (const MOXGeomFeMTriangleDList* cell = q->_Fan; cell != nullptr; cell = cell->_Next) {
        const MOXGeomFeMTriangle* t = cell->_Payload;
        for (int c = 0; t != nullptr && c < 3; ++c) {
            const MOXGeomFeMVertex* w = t->_V[c];
            if (w != nullptr && w != p && w != q && w != r && w != r2 && AreJoined(w, p))
                return false;
        }
    }
    // With a single opposite corner, as on a boundary edge, there is no edge R–R2 over which two
    // triangles could coincide.
    if (r == nullptr || r2 == nullptr || r == r2)
        return true;
    return !(FanHasTriangleWith(p, r, r2) && FanHasTriangleWith(q, r, r2));
}

// Squared deviation of a valence from the ideal one (6 inside, 4 on the boundary) after it
// changes by `change`.
double ValenceDeviation(const MOXGeomFeMVertex* v, int change) {
    const int ideal = v->IsBoundary() ? 4 : 6;
    const double deviation = v->GetValence() + change - ideal;
    return deviation * deviation;
}

// A null vertex counts as having enough triangles, so a missing apex across a boundary edge does
// not block an edit.
bool IsInteriorWithLowValence(const MOXGeomFeMVertex* v, int limit) {
    return v != nullptr && !v->IsBoundary() && v->GetValence() <= limit;
}

bool IsBoundaryWithLowValence(const MOXGeomFeMVertex* v, int limit) {
    return v != nullptr && v->IsBoundary() && v->GetValence() <= limit;
}

// ((a + b) / 2) rounded to float, made unit, rounded to float again.
void AverageNormal(const MOXMathVector& a, const MOXMathVector& b, float out[3]) {
    MOXMathVector n(static_cast<float>((a.x + b.x) * 0.5), static_cast<float>((a.y + b.y) * 0.5),
                    static_cast<float>((a.z + b.z) * 0.5));
    n.Normalize();
    out[0] = static_cast<float>(n.x);
    out[1] = static_cast<float>(n.y);
    out[2] = static_cast<float>(n.z);
}

void Say(const char* message) {
    MOXKPLOutput::GetOut() << message << "\n";
}

// A refused edit: its message, and the edit's refusal code 1.
int Refuse(const char* message) {
    Say(message);
    return 1;
}

// A refused simulation: its message, and -1.
double RefuseSimulation(const char* message) {
    Say(message);
    return -1.0;
}

// Puts `cell` (taken from a fan, or null when `triangle` was missing there) at the front of
// `to`'s fan.
void MoveFanCell(MOXGeomFeMTriangleDList* cell, MOXGeomFeMVertex* to,
                 MOXGeomFeMTriangle* triangle) {
    // Reusing the cell avoids an allocation. Only a triangle that was missing from the old fan
    // needs a new cell.
    if (cell != nullptr)
        to->PushCell(cell);
    else
        to->PushTriangle(triangle);
}

void MoveFanCell(MOXGeomFeMVertex* from, MOXGeomFeMVertex* to, MOXGeomFeMTriangle* triangle) {
    MoveFanCell(from->TakeTriangle(triangle), to, triangle);
}

} // namespace

// Replaces edge B–C by A–D. Returns -1 when done and 1 when refused, in which case nothing has
// changed. Afterwards the new edge lies across slot i+1, and swapping that slot brings B–C back,
// but with the two triangle objects having traded places, so a caller must not assume which one
// holds A.
int MOXGeomFeMTriangle::EdgeSwap(int i) {
    MOXGeomFeMTriangle* const n = _Neighbour[i];
    MOXGeomFeMVertex* const a = _V[i];
    MOXGeomFeMVertex* const b = _V[(i + 1) % 3];
    MOXGeomFeMVertex* const c = _V[(i + 2) % 3];
    if (n == nullptr)
        return Refuse("MTriangle::EdgeSwap()  un pepin (A) !");
    if (a == nullptr)
        return Refuse("MTriangle::EdgeSwap()  un pepin (B)  !");
    if (b == nullptr)
        return Refuse("MTriangle::EdgeSwap()  un pepin (C)  !");
    if (c == nullptr)
        return Refuse("MTriangle::EdgeSwap()  un pepin (D)  !");
    const int j = SlotAcross(*n, this, i);
    if (j < 0)
        return Refuse("MTriangle::EdgeSwap()  un pepin (E)  !");
    MOXGeomFeMVertex* const d = n->_V[j];
    if (d == nullptr)
        return Refuse("MTriangle::EdgeSwap()  un pepin (F)  !");
    // The fan of D also answers yes when A and D are the same vertex, so two triangles over the
    // same three corners are refused here too.
    if (AreJoined(a, d))
        return Refuse("MTriangle::EdgeSwap() the new edge already exists, swap refused");

    // The fan cells move from the corners the triangles leave to those they join: a swap
    // requests no memory, so it cannot stop half done.
    MoveFanCell(c, d, this);
    MoveFanCell(b, a, n);
    _V[(i + 2) % 3] = d;    // this = A, B, D
    n->_V[(j + 2) % 3] = a; // N = D, C, A

    // The slots of edges A–B and D–C stay valid. Edge C–A passes from this triangle to N and edge
    // B–D from N to this one. Both outer triangles are read before the slots are overwritten
    // below, and are told which triangle they now touch.
    MOXGeomFeMTriangle* const acrossCA = _Neighbour[(i + 1) % 3];
    MOXGeomFeMTriangle* const acrossBD = n->_Neighbour[(j + 1) % 3];
    if (acrossCA != nullptr)
        acrossCA->ReplaceNeighbour(this, n);
    if (acrossBD != nullptr)
        acrossBD->ReplaceNeighbour(n, this);
    _Neighbour[i] = acrossBD;
    _Neighbour[(i + 1) % 3] = n;
    n->_Neighbour[j] = acrossCA;
    n->_Neighbour[(j + 1) % 3] = this;

    InitElements();
    n->InitElements();
    return -1;
}

// Adds a vertex M on edge B–C and turns the two triangles into four: A, M, C and N = D, C, M stay
// in the existing objects, while B, M, A and B, D, M are new. A and D each gain one triangle, B
// and C keep their count, and M starts with four. Returns 0 when done and 1 when refused.
int MOXGeomFeMTriangle::EdgeSplit(int i, MOXGeomFeMesh* mesh) {
    MOXGeomFeMTriangle* const n = _Neighbour[i];
    MOXGeomFeMVertex* const a = _V[i];
    MOXGeomFeMVertex* const b = _V[(i + 1) % 3];
    MOXGeomFeMVertex* const c = _V[(i + 2) % 3];
    if (n == nullptr)
        return Refuse("MTriangle::EdgeSplit()  pas de voisin !");
    if (!HasNodes(b))
        return Refuse("MTriangle::EdgeSplit()  pas de vertex V0   !");
    if (!HasNodes(c))
        return Refuse("MTriangle::EdgeSplit()  pas de vertex V1  !");
    if (!HasNodes(a))
        return Refuse("MTriangle::EdgeSplit  pas de vertex V2   !");
    const int j = SlotAcross(*n, this, i);
    if (j < 0)
        return Refuse("MTriangle::EdgeSplit()  pas d'edge a spliter sur le voisin !");
    MOXGeomFeMVertex* const d = n->_V[j];
    if (d == nullptr)
        return Refuse("MTriangle::EdgeSplit()  pas de vertex oppose   !");
    // Two triangles over the same three corners: the new ones would be doubled.
    if (d == a)
        return Refuse("MTriangle::EdgeSplit() the neighbour has the same corners, split refused");
    // The new vertex and triangles must join the mesh's lists, or they would be lost.
    if (mesh == nullptr)
        return Refuse("MTriangle::EdgeSplit() no mesh to attach the new vertex to");

    // The normal is the average of the two ends, but the position comes from the Hermite midpoint,
    // so M need not lie on the straight edge. The position is stored rounded to float, and
    // SplitFolds rounds the same way to test the place that is really used.
    float normal[3];
    AverageNormal(b->NormalValue(), c->NormalValue(), normal);
    const MOXMathPoint m = b->HermiteMidpoint(*c);
    if (mesh->_SplitGuard && !MOXGeomFeSplitGuard::ClearOfOppositeCorners(
                                 m, a->Position(), b->Position(), c->Position(), d->Position()))
        return Refuse("MTriangle::EdgeSplit() the new vertex would lie on an opposite corner, "
                      "split refused");
    const float position[3] = {static_cast<float>(m.x), static_cast<float>(m.y),
                               static_cast<float>(m.z)};
    MOXGeomFeMVertex* middle = new (std::nothrow) MOXGeomFeMVertex(position, normal, nullptr);
    if (middle == nullptr)
        return Refuse("MTriangle::EdgeSplit()  pas de vertex milieu   !");
    // Everything the split needs is obtained before anything changes.
    MOXGeomFeMTriangle* t1 = new (std::nothrow) MOXGeomFeMTriangle(b, middle, a);
    MOXGeomFeMTriangle* t2 = new (std::nothrow) MOXGeomFeMTriangle(b, d, middle);
    MOXGeomFeMTriangleDList* cell1 = new (std::nothrow) MOXGeomFeMTriangleDList(t1);
    MOXGeomFeMTriangleDList* cell2 = new (std::nothrow) MOXGeomFeMTriangleDList(t2);
    // Three fan cells for each new triangle, one per corner: the first three go to t1 and the last
    // three to t2. They are obtained in advance so that linking the triangles needs no allocation
    // that could fail halfway.
    MOXGeomFeMTriangleDList* fanCells[6] = {};
    bool fanCellsObtained = true;
    for (MOXGeomFeMTriangleDList*& fanCell : fanCells) {
        fanCell = new (std::nothrow) MOXGeomFeMTriangleDList(nullptr);
        fanCellsObtained = fanCellsObtained && fanCell != nullptr;
    }
    // Attaching the vertex comes last in the condition, so it is reached only when all the memory
    // is there. If it fails, the cleanup can delete everything without having to take anything out
    // of the mesh.
    if (t1 == nullptr || t2 == nullptr || cell1 == nullptr || cell2 == nullptr ||
        !fanCellsObtained || mesh->Attach(middle) != 0) {
        for (MOXGeomFeMTriangleDList* fanCell : fanCells)
            delete fanCell;
        delete cell1;
        delete cell2;
        delete t1;
        delete t2;
        delete middle;
        return Refuse("MTriangle::EdgeSplit() no memory for the new vertex and triangles");
    }

    // B leaves both old triangles and gets the two new ones instead. Its two cells are taken out
    // first and then reused for the fan of M.
    MOXGeomFeMTriangleDList* const fromB[2] = {b->TakeTriangle(this), b->TakeTriangle(n)};
    _V[(i + 1) % 3] = middle;    // this = A, M, C
    n->_V[(j + 2) % 3] = middle; // N = D, C, M
    // The outer edges A–B and B–D now belong to t1 and t2, so the triangles beyond them are
    // redirected. The slots between this triangle and N stay valid, as they now lie across M–C.
    MOXGeomFeMTriangle* const acrossAB = _Neighbour[(i + 2) % 3];
    MOXGeomFeMTriangle* const acrossBD = n->_Neighbour[(j + 1) % 3];
    if (acrossAB != nullptr)
        acrossAB->ReplaceNeighbour(this, t1);
    if (acrossBD != nullptr)
        acrossBD->ReplaceNeighbour(n, t2);
    MoveFanCell(fromB[1], middle, n);
    MoveFanCell(fromB[0], middle, this);
    // Attaching links the new triangles with this one, N and the outer neighbours.
    mesh->AttachWithCell(t1, cell1, fanCells);
    mesh->AttachWithCell(t2, cell2, fanCells + 3);

    InitElements();
    n->InitElements();
    return 0;
}

// Removes corner c onto corner b, with a the corner facing the edge. Returns 1 when done and 0
// when refused. Afterwards the triangle across the edge and the removed vertex are destroyed,
// while this triangle is only detached: the caller must Reset and delete it. A nonzero `merge`
// moves the kept vertex to the middle, and a nonzero `check` adds the valence limits.
int MOXGeomFeMTriangle::EdgeCollapse(int a, int b, int c, MOXGeomFeMesh* mesh, int merge,
                                     int check) {
    MOXGeomFeMVertex* const kept = _V[b];
    MOXGeomFeMVertex* const removed = _V[c];
    MOXGeomFeMVertex* const apex = _V[a];
    if (kept == nullptr || removed == nullptr)
        return 0;
    MOXGeomFeMTriangle* const across = _Neighbour[a];
    const int slot = across != nullptr ? SlotAcross(*across, this, a) : -1;
    MOXGeomFeMVertex* const apex2 = slot >= 0 ? across->_V[slot] : nullptr;

    if (check != 0) {
        // Each apex loses one triangle, so an interior apex with 4 would drop to 3 and is refused,
        // while one with 5 may go down to 4. The boundary limit is one lower and is lifted by a
        // nonzero _BoundaryGuard.
        if (IsInteriorWithLowValence(apex, 4) || IsInteriorWithLowValence(apex2, 4))
            return 0;
        if (_BoundaryGuard == 0 &&
            (IsBoundaryWithLowValence(apex, 3) || IsBoundaryWithLowValence(apex2, 3)))
            return 0;
        // Both ends count the two triangles of the edge, and both triangles vanish, hence the 4
        // subtracted. Valences 6 and 6 give 8; 4 and 3 give 3, which is too few for an interior
        // vertex.
        if (!kept->IsBoundary() && kept->GetValence() + removed->GetValence() - 4 < 4)
            return 0;
    }
    if (kept == removed) {
        if (merge != 0)
            MOXKPLOutput::GetOut()
                << "MTriangle::EdgeCollapse()  invalid Triangle : V0 == V1 !!  this = "
                << static_cast<const void*>(this) << "\n";
        return 0; // destroying the removed vertex would destroy the kept one
    }
    // The boundary keeps its vertices (the mesh's boundary list designates them), as do the
    // vertices the caller fixed, and the collapse must not pinch the surface nor leave edges or
    // triangles doubled.
    if (mesh == nullptr || removed->IsHeld() || !CollapseKeepsManifold(kept, removed, apex, apex2))
        return 0;

    // Both orientations are read before the fans change, as they serve the message at the end and
    // `removed` no longer exists by then.
    const int keptOriented = kept->IsFanOriented();
    const int removedOriented = removed->IsFanOriented();
    // The averaging must come before `removed` is deleted, since its nodes are read here. The kept
    // vertex's nodes are changed in place. A held vertex keeps its position and normal even when a
    // merge is asked for.
    if (merge != 0 && !kept->IsHeld() && HasNodes(kept) && HasNodes(removed)) {
        float normal[3];
        AverageNormal(kept->NormalValue(), removed->NormalValue(), normal);
        double* p = kept->_Position->_Coord;
        const double* q = removed->_Position->_Coord;
        for (int k = 0; k < 3; ++k) {
            kept->_Normal->_Coord[k] = normal[k];
            p[k] = static_cast<float>((p[k] + q[k]) * 0.5);
        }
    }
    if (across != nullptr) {
        _Neighbour[a] = nullptr;
        across->Detach(mesh);
        across->Reset();
        delete across;
    }
    // Both triangles of the edge have left the fans before `removed` is detached in favour of
    // `kept`. Otherwise they could be carried over with the kept vertex at two of their corners.
    Detach(mesh);
    removed->Detach(mesh, kept);
    delete removed;
    // The vertex in this slot has just been deleted; the triangle itself lives on until the caller
    // deletes it.
    _V[c] = nullptr;
    if (keptOriented == 1 && kept->IsFanOriented() == 0)
        MOXKPLOutput::GetOut() << "MOXGeomFeMTriangle::EdgeCollapse a casse l'orientation de "
                                  "Vertex Target, VertexTo remove consistency =  "
                               << removedOriented << "\n";
    return 1;
}

// Scores the swap of edge i without making it. Returns -1 when the swap is refused, otherwise the
// smaller of the two new triangles' heights over the new diagonal, so a larger value means better
// shaped triangles.
double MOXGeomFeMTriangle::SimulEdgeSwap(int i, int checkValence) {
    const MOXGeomFeMTriangle* const n = _Neighbour[i];
    if (n == nullptr)
        return RefuseSimulation("MTriangle::SimulEdgeSwap()  un pepin (A) !");
    if (!Designates(*n, this))
        return RefuseSimulation("MTriangle::SimulEdgeSwap()  un pepin (E) !");
    const MOXGeomFeMVertex* const a = _V[i];
    const MOXGeomFeMVertex* const b = _V[(i + 1) % 3];
    const MOXGeomFeMVertex* const c = _V[(i + 2) % 3];
    if (a == nullptr)
        return RefuseSimulation("MTriangle::SimulEdgeSwap()  un pepin (B)  !");
    if (b == nullptr)
        return RefuseSimulation("MTriangle::SimulEdgeSwap()  un pepin (C)  !");
    if (c == nullptr)
        return RefuseSimulation("MTriangle::SimulEdgeSwap()  un pepin (D)  !");
    // The edge's ends are known now: N must also run through it the other way.
    const int j = SlotAcross(*n, this, i);
    if (j < 0)
        return RefuseSimulation("MTriangle::SimulEdgeSwap()  un pepin (E) !");
    const MOXGeomFeMVertex* const d = n->_V[j];
    if (d == nullptr)
        return RefuseSimulation("MTriangle::SimulEdgeSwap()  un pepin (F)  !");
    // The ends of the old edge each lose a triangle, so an interior one needs at least 5
    // beforehand.
    if (checkValence != 0 && (IsInteriorWithLowValence(c, 4) || IsInteriorWithLowValence(b, 4)))
        return -1.0;
    if (AreJoined(a, d))
        return -1.0; // the swap would double an existing edge

    // The swap must lower the valence deviation times the length of the diagonal.
    const double before = ValenceDeviation(a, 0) + ValenceDeviation(b, 0) + ValenceDeviation(c, 0) +
                          ValenceDeviation(d, 0);
    // A and D gain a triangle, B and C lose one. With all four inside, valences 5, 7, 7, 5 for A,
    // B, C, D go from a sum of 4 to 0, so the swap passes whatever the lengths. Valences 6, 7, 7,
    // 6 give 2 before and after, and the shorter diagonal decides.
    const double after = ValenceDeviation(a, 1) + ValenceDeviation(b, -1) +
                         ValenceDeviation(c, -1) + ValenceDeviation(d, 1);
    const MOXMathPoint pa = a->Position(), pb = b->Position(), pc = c->Position(),
                       pd = d->Position();
    const MOXMathVector ad = MOXGeomFeMVertex::Between(pa, pd);
    const double newLength = MOXGeomFeMVertex::Length(ad);
    const double oldLength = MOXGeomFeMVertex::Length(MOXGeomFeMVertex::Between(pb, pc));
    // The factor just below 1 makes a tie count as no gain. Swapping an edge straight back
    // therefore cannot pass this test too, which keeps repeated passes from flipping the same edge
    // to and fro.
    if (std::sqrt(after) * newLength > 0.9999999999 * std::sqrt(before) * oldLength)
        return -1.0;
    if (newLength < 1e-8)
        return -1.0;
    // Both products follow the orientation of the new triangles, so on a flat convex quadrilateral
    // the two normals agree. If the quadrilateral is concave at B or C, one new triangle turns
    // over and its normal points the other way.
    const MOXMathVector nABD = MOXGeomFeMVertex::Cross(MOXGeomFeMVertex::Between(pa, pb), ad);
    const MOXMathVector nDCA = MOXGeomFeMVertex::Cross(ad, MOXGeomFeMVertex::Between(pa, pc));
    const double areaABD = MOXGeomFeMVertex::Length(nABD);
    const double areaDCA = MOXGeomFeMVertex::Length(nDCA);
    if (areaABD < 1e-10 || areaDCA < 1e-10)
        return -1.0;
    if (nABD.AngleTo(nDCA) > 60.0)
        return -1.0;
    // The cross product lengths are twice the areas, so dividing by the common base gives heights.
    // For a unit square both are 1 and the diagonal is 1.414, which gives 0.707. The length test
    // above keeps the divisor away from zero.
    return std::min(areaABD, areaDCA) / newLength;
}

// Returns the smaller height of the two opposite corners over the edge, or -1 when the edge has no
// proper neighbour. On a flat patch the halves keep these heights, so a small value announces flat
// triangles after the split.
double MOXGeomFeMTriangle::SimulEdgeSplit(int i) {
    const MOXGeomFeMTriangle* const n = _Neighbour[i];
    if (n == nullptr)
        return RefuseSimulation("MTriangle::SimulEdgeSplit()  un pepin (A) !");
    const int j = SlotAcross(*n, this, i);
    if (j < 0)
        return RefuseSimulation("MTriangle::SimulEdgeSplit()  un pepin (B) !");
    return std::min(CornerHeight(i), n->CornerHeight(j));
}

// Swaps an edge of a bad triangle when all its corners are fixed. The result is that of EdgeSwap,
// -1 for a swap made and 1 for a refusal; 1 is also returned when no swap is tried. The mesh
// argument is not used.
int MOXGeomFeMTriangle::Repair(MOXGeomFeMesh*, double ratio) {
    for (const MOXGeomFeMVertex* v : _V) {
        if (v == nullptr || v->_Position == nullptr)
            return 1;
    }
    const MOXMathPoint p[3] = {_V[0]->Position(), _V[1]->Position(), _V[2]->Position()};
    MOXMathVector normal;
    ComputeNormal(normal);
    double lowest = 1e80;
    // The smallest product is positive only if all three vertex normals lie on the same side as
    // the triangle's own normal.
    for (const MOXGeomFeMVertex* v : _V)
        lowest = std::min(lowest, MOXGeomFeMVertex::Dot(v->NormalValue(), normal));
    double squares = 0.0;
    for (int k = 0; k < 3; ++k) {
        const MOXMathVector e = MOXGeomFeMVertex::Between(p[k], p[(k + 1) % 3]);
        squares += MOXGeomFeMVertex::Dot(e, e);
    }
    // 12 |n|² / S² is 1 for an equilateral triangle and tends to 0 for a sliver.
    if (lowest > 0.0 && MOXGeomFeMVertex::Dot(normal, normal) > ratio * squares * squares / 12.0) {
        MOXKPLOutput::GetOut() << "MTriangle::Repair()  invalid Triangle valid area !!  this = "
                               << static_cast<const void*>(this) << "\n";
        return 1;
    }
    for (const MOXGeomFeMVertex* v : _V) {
        if (v->_Position->_Free != 0)
            return 1; // free corners are left to the solver
    }
    Say("MTriangle::Repair()  invalid Triangle with all 3 vertices constrained !");
    // Picks the longest edge that has a neighbour, since EdgeSwap needs one. In a sliver this
    // tends to be the edge facing the flattened corner. An isolated triangle leaves `edge` at -1.
    int edge = -1;
    double longest = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double length = p[(k + 1) % 3].DistanceTo(p[(k + 2) % 3]);
        if (_Neighbour[k] != nullptr && (edge < 0 || length > longest)) {
            edge = k;
            longest = length;
        }
    }
    if (edge < 0)
        return 1;
    const int result = EdgeSwap(edge);
    Say("MTriangle::Repair() with  an edge swap !");
    return result;
}

// Distance from corner i to the line through the other two, as twice the area over the base: a
// cross product of length 12 over a base of 4 gives 3. Missing corners or nodes give 0, like a
// flat corner.
double MOXGeomFeMTriangle::CornerHeight(int i) const {
    const MOXGeomFeMVertex* const a = _V[i];
    const MOXGeomFeMVertex* const b = _V[(i + 1) % 3];
    const MOXGeomFeMVertex* const c = _V[(i + 2) % 3];
    if (a == nullptr || b == nullptr || c == nullptr || a->_Position == nullptr ||
        b->_Position == nullptr || c->_Position == nullptr)
        return 0.0;
    const MOXMathPoint pa = a->Position(), pb = b->Position(), pc = c->Position();
    const double base = pb.DistanceTo(pc);
    if (base <= 0.0)
        return 0.0; // a point has no line: count the corner as flat
    const MOXMathVector area = MOXGeomFeMVertex::Cross(MOXGeomFeMVertex::Between(pa, pb),
                                                       MOXGeomFeMVertex::Between(pa, pc));
    return MOXGeomFeMVertex::Length(area) / base;
}

// `last` receives the highest slot that has a neighbour, or -1 when there is none; with a count of
// 1 that is the only one.
int MOXGeomFeMTriangle::CountNeighbours(int* last) const {
    int count = 0;
    int highest = -1;
    for (int i = 0; i < 3; ++i) {
        if (_Neighbour[i] != nullptr) {
            ++count;
            highest = i;
        }
    }
    if (last != nullptr)
        *last = highest;
    return count;
}

// Unlike LongestEdge it takes boundary edges as well, and it always weighs the turn of the normals
// with 1, so of two edges of equal length the one on the flatter part counts as shorter. On a tie
// the lowest slot wins.
double MOXGeomFeMTriangle::ShortestEdge(int* which) const {
    int best = 0;
    double shortest = EdgeLength(0, 1.0);
    for (int i = 1; i < 3; ++i) {
        const double length = EdgeLength(i, 1.0);
        if (length < shortest) {
            best = i;
            shortest = length;
        }
    }
    if (which != nullptr)
        *which = best;
    return shortest;
}

namespace {

// The corner of `n` across edge `i` of `t`; null when `n` does not run through it.
const MOXGeomFeMVertex* CornerAcross(const MOXGeomFeMTriangle& t, int i) {
    const MOXGeomFeMTriangle* n = t._Neighbour[i];
    const int j = n != nullptr ? SlotAcross(*n, &t, i) : -1;
    return j >= 0 ? n->_V[j] : nullptr;
}

// The edits store new positions rounded to float, so the previews round too and judge the place
// the vertex will really get.
MOXMathPoint RoundedToFloat(const MOXMathPoint& p) {
    return MOXMathPoint(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
}

} // namespace

// Previews EdgeSwap with the same two resulting triangles, A, B, D and D, C, A. A false result
// does not mean the swap is possible: it is also returned when a corner or the neighbour is
// missing, cases that EdgeSwap refuses itself.
bool MOXGeomFeMTriangle::SwapFolds(int i) const {
    const MOXGeomFeMVertex* const d = CornerAcross(*this, i);
    if (d == nullptr || !HasThreeCorners())
        return false;
    const MOXGeomFeMVertex* const a = _V[i];
    const MOXGeomFeMVertex* const b = _V[(i + 1) % 3];
    const MOXGeomFeMVertex* const c = _V[(i + 2) % 3];
    MOXGeomFeFanPreview preview;
    preview.Remove(this);
    preview.Remove(_Neighbour[i]);
    preview.Add(a, b, d);
    preview.Add(d, c, a);
    // A swap moves no vertex and alters only the fans of these four, so no others need testing.
    const MOXGeomFeMVertex* const corners[4] = {a, b, c, d};
    return preview.FoldsAnyOf(corners, 4);
}

// Previews EdgeSplit. As with SwapFolds, input that the split would refuse, such as ends without
// nodes, gives false.
bool MOXGeomFeMTriangle::SplitFolds(int i) const {
    const MOXGeomFeMVertex* const d = CornerAcross(*this, i);
    if (d == nullptr || !HasThreeCorners() || !HasNodes(_V[(i + 1) % 3]) ||
        !HasNodes(_V[(i + 2) % 3]))
        return false;
    const MOXGeomFeMVertex* const a = _V[i];
    const MOXGeomFeMVertex* const b = _V[(i + 1) % 3];
    const MOXGeomFeMVertex* const c = _V[(i + 2) % 3];
    MOXGeomFeFanPreview preview;
    preview.Remove(this);
    preview.Remove(_Neighbour[i]);
    // The split's triangles, the added vertex standing as null.
    preview.Move(nullptr, RoundedToFloat(b->HermiteMidpoint(*c)));
    preview.Add(b, nullptr, a);
    preview.Add(b, d, nullptr);
    preview.Add(a, nullptr, c);
    preview.Add(d, c, nullptr);
    // The four corners are named here; the preview tests the added vertex besides them.
    const MOXGeomFeMVertex* const corners[4] = {a, b, c, d};
    return preview.FoldsAnyOf(corners, 4);
}

// Previews EdgeCollapse with the same meaning of a, b, c and `merge`. `unfolded` is a vertex that
// must come out unfolded even if it is folded now, which the test around the ends would let pass.
// If it is the removed vertex the demand is met, as a merged-away vertex does not count as folded.
bool MOXGeomFeMTriangle::CollapseFolds(int a, int b, int c, int merge,
                                       const MOXGeomFeMVertex* unfolded) const {
    const MOXGeomFeMVertex* const kept = _V[b];
    const MOXGeomFeMVertex* const removed = _V[c];
    if (kept == nullptr || removed == nullptr || kept == removed)
        return false;
    MOXGeomFeFanPreview preview;
    preview.Remove(this);
    if (_Neighbour[a] != nullptr)
        preview.Remove(_Neighbour[a]);
    preview.Merge(removed, kept);
    // The same condition as in EdgeCollapse, so that the preview moves the kept vertex exactly
    // when the edit would. The two must be changed together.
    if (merge != 0 && !kept->IsHeld() && HasNodes(kept) && HasNodes(removed)) {
        const MOXMathPoint p = kept->Position(), q = removed->Position();
        preview.Move(kept, RoundedToFloat(MOXMathPoint((p.x + q.x) * 0.5, (p.y + q.y) * 0.5,
                                                       (p.z + q.z) * 0.5)));
    }
    // The triangles a collapse reshapes are in the fan of one of the two ends, so testing the
    // corners of both fans covers the vertices it can fold.
    const MOXGeomFeMVertex* const ends[2] = {kept, removed};
    return (unfolded != nullptr && preview.FoldedAfter(unfolded)) ||
           preview.FoldsAnyAround(ends, 2);
}
