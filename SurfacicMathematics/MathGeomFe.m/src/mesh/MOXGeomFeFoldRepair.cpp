#include "MOXGeomFeFoldRepair.h"

#include "MOXGeomFeFanPreview.h"
#include "MOXGeomFeMTriangle.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertex.h"
#include "MOXGeomFeMVertexDList.h"
#include "MOXGeomFeMesh.h"
#include "MOXGeomFeMeshInvariants.h"
#include "MOXGeomFeValidNormals.h"

#include "MOXGeomFeNode.h"
#include <cstddef>
#include <new>

namespace {

const int kMostPasses = 10;
const double kFlattest = 1e-6;

// Is there a normal making a positive angle with every triangle of `v`'s fan? True also when
// memory for the test is lacking (nothing is then edited).
bool HasFacingNormal(const MOXGeomFeMVertex* v) {
    return !MOXGeomFeFanPreview::FoldedNow(v);
}

// Folded corners of `t` and of its neighbours (a vertex counted once per triangle).
int FoldedAround(const MOXGeomFeMTriangle& t) {
    int folded = 0;
    const MOXGeomFeMTriangle* around[4] = {&t, t._Neighbour[0], t._Neighbour[1], t._Neighbour[2]};
    for (const MOXGeomFeMTriangle* s : around) {
        for (int k = 0; s != nullptr && k < 3; ++k)
            folded += s->_V[k] != nullptr && !HasFacingNormal(s->_V[k]) ? 1 : 0;
    }
    return folded;
}

bool HasArea(const MOXGeomFeMTriangle& t) {
    MOXMathVector n;
    return t.ComputeNormal(n) == 0 && MOXGeomFeMVertex::Dot(n, n) > 0.0;
}

// Swaps edge `e` of `t` and keeps the swap if it unfolds `v` and the triangles around.
bool SwapUnfolds(MOXGeomFeMTriangle* t, int e, const MOXGeomFeMVertex* v) {
    MOXGeomFeMTriangle* const n = t->_Neighbour[e];
    if (n == nullptr)
        return false;
    const int before = FoldedAround(*t) + FoldedAround(*n);
    if (t->EdgeSwap(e) != -1)
        return false;
    if (HasArea(*t) && HasArea(*n) && HasFacingNormal(v) &&
        FoldedAround(*t) + FoldedAround(*n) < before)
        return true;
    // The swap leaves `n` across the slot after `e`: swapping it back restores the edge.
    t->EdgeSwap((e + 1) % 3);
    return false;
}

// A copy of `v`'s fan (edits move triangles within the fans), `count` triangles long; null when
// memory is lacking. The caller deletes it.
MOXGeomFeMTriangle** CopyFan(const MOXGeomFeMVertex* v, int& count) {
    count = 0;
    for (const MOXGeomFeMTriangleDList* cell = v->_Fan; cell != nullptr; cell = cell->_Next)
        ++count;
    MOXGeomFeMTriangle** fan = new (std::nothrow) MOXGeomFeMTriangle*[count + 1];
    if (fan == nullptr)
        return nullptr;
    int k = 0;
    for (const MOXGeomFeMTriangleDList* cell = v->_Fan; cell != nullptr; cell = cell->_Next)
        fan[k++] = cell->_Payload;
    return fan;
}

// Tries the edges of `v`'s fan triangles in fan order. Swaps move triangles within the fans,
// so the fan is copied first.
bool UnfoldAt(const MOXGeomFeMVertex* v) {
    int count = 0;
    MOXGeomFeMTriangle** fan = CopyFan(v, count);
    if (fan == nullptr)
        return false;
    bool unfolded = false;
    for (int i = 0; i < count && !unfolded; ++i) {
        MOXGeomFeMTriangle* t = fan[i];
        for (int e = 0; t != nullptr && t->IndexOf(v) >= 0 && e < 3 && !unfolded; ++e)
            unfolded = SwapUnfolds(t, e, v);
    }
    delete[] fan;
    return unfolded;
}

// Collapses `v` onto a neighbour when that folds no vertex around; the fan is copied first.
bool CollapseAway(MOXGeomFeMesh& mesh, MOXGeomFeMVertex* v) {
    int count = 0;
    MOXGeomFeMTriangle** fan = CopyFan(v, count);
    if (fan == nullptr)
        return false;
    bool collapsed = false;
    for (int i = 0; i < count && !collapsed; ++i) {
        MOXGeomFeMTriangle* t = fan[i];
        const int c = t != nullptr ? t->IndexOf(v) : -1;
        // Removes v (corner c) onto a neighbour (corner b), else that neighbour onto v, which
        // must then be unfolded; a is the apex opposite the edge.
        for (int option = 0; c >= 0 && option < 4 && !collapsed; ++option) {
            const int u = (c + 1 + option % 2) % 3, a = 3 - u - c;
            const bool removeV = option < 2;
            const int kept = removeV ? u : c, removed = removeV ? c : u;
            if ((!removeV && t->_V[u]->IsHeld() != 0) || t->CollapseFolds(a, kept, removed, 0, v) ||
                t->EdgeCollapse(a, kept, removed, &mesh, 0, 1) == 0)
                continue;
            t->Reset();
            delete t;
            MOXGeomFeMeshInvariants::AfterEdit(mesh, "EdgeCollapse");
            collapsed = true;
        }
    }
    delete[] fan;
    return collapsed;
}

MOXMathPoint Between(const MOXMathPoint& p, const MOXMathPoint& q, double t) {
    return MOXMathPoint(p.x + t * (q.x - p.x), p.y + t * (q.y - p.y), p.z + t * (q.z - p.z));
}

struct Place {
    MOXMathPoint point;
    double shape = 0.0;
};

// Keeps `q` as `best` when the edit `base` with `v` moved to `q` unfolds `v` with a better worst
// fan triangle, folds no vertex around `around` and flattens no fan triangle of `v` beyond the
// shape of a 1:1000 sliver.
void Consider(const MOXGeomFeFanPreview& base, const MOXGeomFeMVertex* v,
              const MOXGeomFeMVertex* const* around, int count, const MOXMathPoint& q,
              Place& best) {
    MOXGeomFeFanPreview preview = base;
    preview.Move(v, q);
    const double shape = preview.WorstShapeAfter(v);
    if (shape > kFlattest && shape > best.shape && !preview.FoldedAfter(v) &&
        !preview.FoldsAnyAround(around, count)) {
        best.point = q;
        best.shape = shape;
    }
}

bool IsAmong(const MOXGeomFeMVertex* w, const MOXGeomFeMVertex* const* vertices, int count) {
    for (int i = 0; i < count; ++i)
        if (vertices[i] == w)
            return true;
    return false;
}

// The best of a few places for `v` after the edit `base`: on the way to its neighbours'
// centroid, and on the way to each other corner of the fans of `around` (`v` first).
Place BestPlace(const MOXGeomFeFanPreview& base, const MOXGeomFeMVertex* const* around, int count) {
    static const double kSteps[] = {1.0, 0.5, 0.25};
    const MOXGeomFeMVertex* v = around[0];
    const MOXMathPoint p = v->Position();
    Place best;
    for (double t : kSteps)
        Consider(base, v, around, count, Between(p, v->NeighbourCentroid(), t), best);
    for (int i = 0; i < count; ++i) {
        for (const MOXGeomFeMTriangleDList* cell = around[i]->_Fan; cell != nullptr;
             cell = cell->_Next) {
            const MOXGeomFeMTriangle* t = cell->_Payload;
            for (int c = 0; t != nullptr && c < 3; ++c) {
                const MOXGeomFeMVertex* w = t->_V[c];
                for (int k = 1; w != nullptr && !IsAmong(w, around, count) && k < 3; ++k)
                    Consider(base, v, around, count, Between(p, w->Position(), kSteps[k]), best);
            }
        }
    }
    return best;
}

void MoveTo(MOXGeomFeMVertex* v, const MOXMathPoint& p) {
    v->_Position->_Coord[0] = p.x;
    v->_Position->_Coord[1] = p.y;
    v->_Position->_Coord[2] = p.z;
}

// Moves `v` to the best place that unfolds it and folds no neighbour, if any.
bool MoveAway(MOXGeomFeMVertex* v) {
    const Place best = BestPlace(MOXGeomFeFanPreview(), &v, 1);
    if (!(best.shape > 0.0))
        return false;
    MoveTo(v, best.point);
    return true;
}

// Collapses a neighbour that no edit holds onto `v` and moves `v` to the best place that then
// unfolds it and folds no vertex around: where two vertices nearly coincide across a pleat, no
// place of either alone unfolds both. The fan is copied first.
bool CollapseAndMoveAway(MOXGeomFeMesh& mesh, MOXGeomFeMVertex* v) {
    int count = 0;
    MOXGeomFeMTriangle** fan = CopyFan(v, count);
    if (fan == nullptr)
        return false;
    bool done = false;
    for (int i = 0; i < count && !done; ++i) {
        MOXGeomFeMTriangle* t = fan[i];
        const int c = t != nullptr ? t->IndexOf(v) : -1;
        for (int side = 1; c >= 0 && side <= 2 && !done; ++side) {
            const int u = (c + side) % 3, a = 3 - u - c;
            MOXGeomFeMVertex* const removed = t->_V[u];
            if (removed == nullptr || removed->IsHeld() != 0)
                continue;
            MOXGeomFeFanPreview base;
            base.Remove(t);
            if (t->_Neighbour[a] != nullptr)
                base.Remove(t->_Neighbour[a]);
            base.Merge(removed, v);
            const MOXGeomFeMVertex* const around[2] = {v, removed};
            const Place best = BestPlace(base, around, 2);
            if (!(best.shape > 0.0) || t->EdgeCollapse(a, c, u, &mesh, 0, 1) == 0)
                continue;
            t->Reset();
            delete t;
            MoveTo(v, best.point);
            MOXGeomFeMeshInvariants::AfterEdit(mesh, "EdgeCollapse");
            done = true;
        }
    }
    delete[] fan;
    return done;
}

} // namespace

int MOXGeomFeFoldRepair::CollapseFoldsAway(MOXGeomFeMesh& mesh, int leading) {
    int edits = 0;
    for (bool again = true; again;) {
        again = false;
        int index = 0;
        for (MOXGeomFeMVertexDList* cell = mesh._VertexHead; cell != nullptr && !again;
             cell = cell->_Next, ++index) {
            MOXGeomFeMVertex* v = cell->_Payload;
            if (v == nullptr || index < leading || v->IsHeld() != 0 || HasFacingNormal(v))
                continue;
            if (MoveAway(v)) {
                ++edits;
                continue;
            }
            // The walk restarts after a collapse: a vertex cell is gone.
            again = CollapseAway(mesh, v) || CollapseAndMoveAway(mesh, v);
            edits += again ? 1 : 0;
        }
    }
    return edits;
}

int MOXGeomFeFoldRepair::Unfold(MOXGeomFeMesh& mesh, int leading) {
    const int swaps = SwapFoldsAway(mesh._VertexHead);
    return swaps + CollapseFoldsAway(mesh, leading);
}

int MOXGeomFeFoldRepair::SwapFoldsAway(MOXGeomFeMVertexDList* vertices) {
    int swaps = 0;
    for (int pass = 0; pass < kMostPasses; ++pass) {
        int passSwaps = 0;
        for (MOXGeomFeMVertexDList* cell = vertices; cell != nullptr; cell = cell->_Next) {
            const MOXGeomFeMVertex* v = cell->_Payload;
            if (v != nullptr && !HasFacingNormal(v) && UnfoldAt(v))
                ++passSwaps;
        }
        swaps += passSwaps;
        if (passSwaps == 0)
            break;
    }
    return swaps;
}
