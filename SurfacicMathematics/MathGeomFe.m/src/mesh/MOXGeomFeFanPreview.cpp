/*
 * Predicts whether a mesh edit would fold the surface around a vertex, and how poor its triangles
 * would become, without touching the mesh. The caller first describes the edit: triangles removed
 * and added, one vertex merged into another, vertices moved. Each question then gathers the face
 * normals of a vertex's fan as they would be after the edit. A vertex is folded when no single
 * direction faces all of these normals, and an existing vertex counts against the edit only if it
 * is not folded already. A null vertex stands for the one that the edit adds.
 */
#include "MOXGeomFeFanPreview.h"

#include "MOXGeomFeMTriangle.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertex.h"
#include "MOXGeomFeValidNormals.h"

#include <algorithm>
#include <cstddef>
#include <new>

namespace {

// Fans of up to this many triangles use an array on the stack; larger ones allocate.
const int kLocalRoom = 64;

MOXMathVector FaceNormal(const MOXMathPoint& a, const MOXMathPoint& b, const MOXMathPoint& c) {
    return MOXGeomFeMVertex::Cross(MOXGeomFeMVertex::Between(a, b),
                                   MOXGeomFeMVertex::Between(a, c));
}

// Does some normal face all `count` face normals? The normalised sum usually does, which
// spares the smallest-cone search.
bool HasFacingNormal(const double* normals, int count) {
    double sum[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < 3; ++i)
            sum[i] += normals[3 * k + i];
    // The normals are not of unit length, so a large face can outweigh a small one: (10, 0, 0) and
    // (-1, 1, 0) sum to (9, 1, 0), which gives -8 with the second, although (1, 2, 0) faces both.
    // Such cases go on to the search. With no normals at all the answer is true.
    bool sumFaces = true;
    for (int k = 0; k < count && sumFaces; ++k)
        sumFaces =
            sum[0] * normals[3 * k] + sum[1] * normals[3 * k + 1] + sum[2] * normals[3 * k + 2] >
            0.0;
    if (sumFaces)
        return true;
    // Only code 2 counts as having no facing normal.
    return MOXGeomFeValidNormals::AtVertex(count, normals, sum) != 2;
}

// Puts the face normal of (a, b, c) at `k`; returns the triangle's shape 12 |n|² / S².
double Put(double* normals, int k, const MOXMathPoint& a, const MOXMathPoint& b,
           const MOXMathPoint& c) {
    const MOXMathVector n = FaceNormal(a, b, c);
    normals[3 * k] = n.x;
    normals[3 * k + 1] = n.y;
    normals[3 * k + 2] = n.z;
    double squares = 0.0;
    for (const MOXMathVector& e : {MOXGeomFeMVertex::Between(a, b), MOXGeomFeMVertex::Between(b, c),
                                   MOXGeomFeMVertex::Between(c, a)})
        squares += MOXGeomFeMVertex::Dot(e, e);
    // S is the sum of the squared edge lengths, so the shape does not depend on size. An
    // equilateral triangle of side 1 gives 12 * 0.75 / 9 = 1, a right triangle with legs of 1
    // gives 12 * 1 / 16 = 0.75, and a flat one gives 0. The test avoids 0 / 0 when the three
    // points coincide.
    return squares > 0.0 ? 12.0 * MOXGeomFeMVertex::Dot(n, n) / (squares * squares) : 0.0;
}

} // namespace

void MOXGeomFeFanPreview::Remove(const MOXGeomFeMTriangle* triangle) {
    if (_NbRemoved < kMost)
        _Removed[_NbRemoved++] = triangle;
}

void MOXGeomFeFanPreview::Merge(const MOXGeomFeMVertex* from, const MOXGeomFeMVertex* to) {
    _From = from;
    _To = to;
}

void MOXGeomFeFanPreview::Move(const MOXGeomFeMVertex* v, const MOXMathPoint& p) {
    // Null names the added vertex, which has its own slot; besides it, two existing vertices can
    // move.
    if (v == nullptr) {
        _MovesAdded = true;
        _AddedAt = p;
    } else if (_NbMoved < 2) {
        _Moved[_NbMoved] = v;
        _MovedTo[_NbMoved++] = p;
    }
}

void MOXGeomFeFanPreview::Add(const MOXGeomFeMVertex* a, const MOXGeomFeMVertex* b,
                              const MOXGeomFeMVertex* c) {
    if (_NbAdded >= kMost)
        return;
    _Added[_NbAdded][0] = a;
    _Added[_NbAdded][1] = b;
    _Added[_NbAdded][2] = c;
    ++_NbAdded;
}

bool MOXGeomFeFanPreview::IsRemoved(const MOXGeomFeMTriangle* t) const {
    for (int k = 0; k < _NbRemoved; ++k)
        if (_Removed[k] == t)
            return true;
    return false;
}

MOXMathPoint MOXGeomFeFanPreview::PositionAfter(const MOXGeomFeMVertex* v) const {
    if (v == nullptr)
        return _AddedAt;
    // The merge is applied before the moves, so a move recorded for _To also carries the corners
    // that were at _From.
    if (v == _From)
        v = _To;
    for (int k = 0; k < _NbMoved; ++k)
        if (_Moved[k] == v)
            return _MovedTo[k];
    return v->Position();
}

// An upper bound, used to size the normals: removed triangles are still counted, and so are added
// ones that do not touch the vertex.
int MOXGeomFeFanPreview::CountFan(const MOXGeomFeMVertex* v) const {
    int count = _NbAdded;
    for (int pass = 0; pass < 2; ++pass) {
        // The vertex that survives a merge also takes over the fan of the merged one. If both have
        // 6 triangles and share 2, room is made for 12 and 8 remain once the shared ones are
        // removed.
        const MOXGeomFeMVertex* owner = pass == 0 ? v : (v == _To ? _From : nullptr);
        for (const MOXGeomFeMTriangleDList* cell = owner != nullptr ? owner->_Fan : nullptr;
             cell != nullptr; cell = cell->_Next)
            ++count;
    }
    return count;
}

// The face normals of `v`'s fan after the edit; -1 when a remaining triangle would hold one
// vertex twice (a merge across a triangle the edit does not remove).
int MOXGeomFeFanPreview::CollectFan(const MOXGeomFeMVertex* v, double* normals, int room,
                                    double* worstShape) const {
    int k = 0;
    // 1 is the best possible shape, so it is also the answer for an empty fan.
    double shapes = 1.0;
    for (int pass = 0; pass < 2; ++pass) {
        const MOXGeomFeMVertex* owner = pass == 0 ? v : (v == _To ? _From : nullptr);
        for (const MOXGeomFeMTriangleDList* cell = owner != nullptr ? owner->_Fan : nullptr;
             cell != nullptr && k < room; cell = cell->_Next) {
            const MOXGeomFeMTriangle* t = cell->_Payload;
            // Removed triangles are skipped before the merge test, since those along the merged
            // edge hold both vertices legitimately.
            if (t == nullptr || IsRemoved(t) || !t->HasThreeCorners())
                continue;
            if (_From != nullptr && t->IndexOf(_From) >= 0 && t->IndexOf(_To) >= 0)
                return -1;
            shapes = std::min(shapes, Put(normals, k++, PositionAfter(t->_V[0]),
                                          PositionAfter(t->_V[1]), PositionAfter(t->_V[2])));
        }
    }
    for (int a = 0; a < _NbAdded && k < room; ++a) {
        const MOXGeomFeMVertex* const* c = _Added[a];
        // When v is null, this matches the triangles that use the added vertex.
        if (c[0] == v || c[1] == v || c[2] == v)
            shapes = std::min(shapes, Put(normals, k++, PositionAfter(c[0]), PositionAfter(c[1]),
                                          PositionAfter(c[2])));
    }
    if (worstShape != nullptr)
        *worstShape = shapes;
    return k;
}

bool MOXGeomFeFanPreview::FoldedAfter(const MOXGeomFeMVertex* v) const {
    // The merged vertex is gone after the edit, so it has no fan that could fold.
    if (v != nullptr && v == _From)
        return false;
    const int room = CountFan(v);
    double local[3 * kLocalRoom];
    double* normals = room <= kLocalRoom ? local : new (std::nothrow) double[3 * room];
    if (normals == nullptr)
        return false;
    const int count = CollectFan(v, normals, room);
    // A negative count means that a triangle would collapse onto two equal corners, which counts
    // as folded.
    const bool folded = count < 0 || !HasFacingNormal(normals, count);
    if (normals != local)
        delete[] normals;
    return folded;
}

double MOXGeomFeFanPreview::WorstShapeAfter(const MOXGeomFeMVertex* v) const {
    const int room = CountFan(v);
    double local[3 * kLocalRoom];
    double* normals = room <= kLocalRoom ? local : new (std::nothrow) double[3 * room];
    if (normals == nullptr)
        return 0.0;
    double worst = 0.0;
    // Such a merge gets 0, the shape of a flat triangle, as does a lack of memory above.
    if (CollectFan(v, normals, room, &worst) < 0)
        worst = 0.0;
    if (normals != local)
        delete[] normals;
    return worst;
}

bool MOXGeomFeFanPreview::FoldedNow(const MOXGeomFeMVertex* v) {
    // A preview with no edit recorded sees the current fan and positions.
    return v != nullptr && MOXGeomFeFanPreview().FoldedAfter(v);
}

bool MOXGeomFeFanPreview::Folds(const MOXGeomFeMVertex* v) const {
    // The current state is examined only if the edit leaves a fold, which spares a second pass
    // over the fan in the usual case.
    return v != nullptr && FoldedAfter(v) && !FoldedNow(v);
}

bool MOXGeomFeFanPreview::FoldsAnyOf(const MOXGeomFeMVertex* const* vertices, int count) const {
    // The added vertex has no earlier state to compare with, so any fold at it counts.
    if (_MovesAdded && FoldedAfter(nullptr))
        return true;
    for (int i = 0; i < count; ++i)
        if (Folds(vertices[i]))
            return true;
    return false;
}

// Each neighbour of a centre is the next corner of one of its fan triangles, or, across a
// boundary edge, the previous corner of one: it is tested once.
bool MOXGeomFeFanPreview::FoldsAnyAround(const MOXGeomFeMVertex* const* centres, int count) const {
    // The centres come first; the loop below then tests only their neighbours.
    if (FoldsAnyOf(centres, count))
        return true;
    for (int i = 0; i < count; ++i) {
        const MOXGeomFeMVertex* centre = centres[i];
        for (const MOXGeomFeMTriangleDList* cell = centre != nullptr ? centre->_Fan : nullptr;
             cell != nullptr; cell = cell->_Next) {
            const MOXGeomFeMTriangle* t = cell->_Payload;
            const int k = t != nullptr ? t->IndexOf(centre) : -1;
            if (k < 0)
                continue;
            if (Folds(t->_V[(k + 1) % 3]))
                return true;
            // With the centre at corner 0 this looks across the edge between corners 2 and 0. If
            // no triangle lies there, none has corner 2 as its next corner, and the test above
            // would miss it.
            if (t->_Neighbour[(k + 1) % 3] == nullptr && Folds(t->_V[(k + 2) % 3]))
                return true;
        }
    }
    return false;
}
