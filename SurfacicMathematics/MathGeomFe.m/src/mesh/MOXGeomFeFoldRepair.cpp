#include "MOXGeomFeFoldRepair.h"

#include "MOXGeomFeMTriangle.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertex.h"
#include "MOXGeomFeMVertexDList.h"
#include "MOXGeomFeValidNormals.h"

#include <cstddef>
#include <new>

namespace {

const int kMostPasses = 10;

// Is there a normal making a positive angle with every triangle of `v`'s fan? True also when
// memory for the test is lacking (nothing is then edited).
bool HasFacingNormal(const MOXGeomFeMVertex* v) {
    int count = 0;
    for (const MOXGeomFeMTriangleDList* cell = v->_Fan; cell != nullptr; cell = cell->_Next)
        ++count;
    double* normals = new (std::nothrow) double[3 * static_cast<std::size_t>(count) + 3];
    if (normals == nullptr)
        return true;
    double candidate[3] = {0.0, 0.0, 0.0};
    int k = 0;
    for (const MOXGeomFeMTriangleDList* cell = v->_Fan; cell != nullptr; cell = cell->_Next) {
        MOXMathVector n;
        if (cell->_Payload == nullptr || cell->_Payload->ComputeNormal(n) != 0)
            continue;
        const double c[3] = {n.x, n.y, n.z};
        for (int i = 0; i < 3; ++i) {
            normals[3 * k + i] = c[i];
            candidate[i] += c[i];
        }
        ++k;
    }
    const bool facing = MOXGeomFeValidNormals::AtVertex(k, normals, candidate) != 2;
    delete[] normals;
    return facing;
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

// Tries the edges of `v`'s fan triangles in fan order. Swaps move triangles within the fans,
// so the fan is copied first.
bool UnfoldAt(const MOXGeomFeMVertex* v) {
    int count = 0;
    for (const MOXGeomFeMTriangleDList* cell = v->_Fan; cell != nullptr; cell = cell->_Next)
        ++count;
    MOXGeomFeMTriangle** fan = new (std::nothrow) MOXGeomFeMTriangle*[count + 1];
    if (fan == nullptr)
        return false;
    int k = 0;
    for (const MOXGeomFeMTriangleDList* cell = v->_Fan; cell != nullptr; cell = cell->_Next)
        fan[k++] = cell->_Payload;
    bool unfolded = false;
    for (int i = 0; i < count && !unfolded; ++i) {
        MOXGeomFeMTriangle* t = fan[i];
        for (int e = 0; t != nullptr && t->IndexOf(v) >= 0 && e < 3 && !unfolded; ++e)
            unfolded = SwapUnfolds(t, e, v);
    }
    delete[] fan;
    return unfolded;
}

} // namespace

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
