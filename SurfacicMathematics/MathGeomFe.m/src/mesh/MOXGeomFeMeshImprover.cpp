#include "MOXGeomFeMeshImprover.h"

#include "MOXGeomFeMTriangle.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertex.h"
#include "MOXGeomFeMesh.h"
#include "MOXGeomFeMeshInvariants.h"
#include "MOXKPLOutput.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

// An edit that would fold a vertex: its refusal code as a swap or a split (1).
int RefuseFold(const char* edit) {
    MOXKPLOutput::GetOut() << "MOXGeomFeMesh::ImproveMeshConnectivity : " << edit
                           << " refused, it would fold the surface"
                           << "\n";
    return 1;
}

} // namespace

MOXGeomFeMeshImprover::MOXGeomFeMeshImprover(MOXGeomFeMesh& mesh) : _Mesh(mesh) {}

// The triangle of a cell that the improvement visits (null for an empty cell); at code level 1
// its boundary-guard marker is cleared.
MOXGeomFeMTriangle*
MOXGeomFeMeshImprover::VisitForImprovement(MOXGeomFeMTriangleDList* cell) const {
    MOXGeomFeMTriangle* triangle = cell->_Payload;
    if (triangle != nullptr && _Mesh._CodeLevel == 1)
        triangle->_BoundaryGuard = 0;
    return triangle;
}

int MOXGeomFeMeshImprover::CollapseShortEdge(double collapseLimit) {
    for (MOXGeomFeMTriangleDList* cell = _Mesh._TriangleHead; cell != nullptr; cell = cell->_Next) {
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
            collapsed = Collapse(triangle, k, e1, e2, 0); // keep V1 where it is
        else if (held2)
            collapsed = Collapse(triangle, k, e2, e1, 0); // keep V2 where it is
        else
            collapsed = Collapse(triangle, k, e1, e2, 1); // V1 to the midpoint
        if (collapsed != 0) {
            _Counts.Collapsed();
            _Counts.triangles = CountCells(_Mesh._TriangleHead);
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
int MOXGeomFeMeshImprover::TriangleBudget(double objectiveLength) const {
    double area = 0.0;
    int count = 0;
    for (const MOXGeomFeMTriangleDList* cell = _Mesh._TriangleHead; cell != nullptr;
         cell = cell->_Next) {
        ++count;
        MOXMathVector normal;
        if (cell->_Payload != nullptr && cell->_Payload->ComputeNormal(normal) == 0)
            area += 0.5 * MOXGeomFeMVertex::Length(normal);
    }
    const double dense = 32.0 * area / (objectiveLength * objectiveLength);
    const double refined =
        static_cast<double>(MOXGeomFeMesh::kRefinementGrowth) * _Mesh._LoadedTriangles;
    const double most = std::min(refined, 0.25 * std::numeric_limits<int>::max());
    // Also a non-finite area or length (overflowing coordinates): only the count limit then.
    return std::max(count, static_cast<int>(dense < most ? std::ceil(dense) : most));
}

bool MOXGeomFeMeshImprover::WithinBudget() {
    if (_Counts.triangles + 2 <= _Counts.budget)
        return true;
    if (_Counts.budgetReported == 0)
        MOXKPLOutput::GetOut() << "MOXGeomFeMesh::ImproveMeshConnectivity : " << _Counts.triangles
                               << " triangles, no further split"
                               << "\n";
    _Counts.budgetReported = 1;
    return false;
}

int MOXGeomFeMeshImprover::Split(MOXGeomFeMTriangle* triangle, int edge) {
    if (_Mesh._FoldRepair && triangle->SplitFolds(edge))
        return RefuseFold("EdgeSplit");
    const int result = triangle->EdgeSplit(edge, &_Mesh);
    MOXGeomFeMeshInvariants::AfterEdit(_Mesh, "EdgeSplit");
    if (result == 0)
        _Counts.triangles += 2;
    return result;
}

int MOXGeomFeMeshImprover::Swap(MOXGeomFeMTriangle* triangle, int edge) {
    if (_Mesh._FoldRepair && triangle->SwapFolds(edge))
        return RefuseFold("EdgeSwap");
    const int result = triangle->EdgeSwap(edge);
    MOXGeomFeMeshInvariants::AfterEdit(_Mesh, "EdgeSwap");
    return result;
}

// A collapse detaches `triangle` from the mesh, which then deletes it.
int MOXGeomFeMeshImprover::Collapse(MOXGeomFeMTriangle* triangle, int a, int b, int c, int merge) {
    if (_Mesh._FoldRepair && triangle->CollapseFolds(a, b, c, merge)) {
        RefuseFold("EdgeCollapse");
        return 0;
    }
    const int collapsed = triangle->EdgeCollapse(a, b, c, &_Mesh, merge, 1);
    if (collapsed != 0) {
        triangle->Reset();
        delete triangle;
    }
    MOXGeomFeMeshInvariants::AfterEdit(_Mesh, "EdgeCollapse");
    return collapsed;
}

int MOXGeomFeMeshImprover::SplitAndSwapSweep(double splitLimit, double splitHeightLimit,
                                             double swapLimit, int initialMode) {
    int changed = 0;
    // Triangles appended by a split are visited in the same sweep.
    for (MOXGeomFeMTriangleDList* cell = _Mesh._TriangleHead;
         cell != nullptr && _Mesh._ZeroLengthEdge == 0; cell = cell->_Next) {
        MOXGeomFeMTriangle* triangle = VisitForImprovement(cell);
        if (triangle == nullptr)
            continue;
        if (triangle->ShortestEdge(nullptr) == 0.0) {
            _Mesh._ZeroLengthEdge = 1;
            return 0;
        }
        int k = -1;
        int single = -1;
        int result = 1;
        const double longest = triangle->LongestEdge(&k, 0, 1.0);
        if (longest > splitLimit && k >= 0) {
            if (triangle->SimulEdgeSplit(k) > splitHeightLimit && WithinBudget())
                result = Split(triangle, k);
            else if (triangle->SimulEdgeSwap(k, 1) > swapLimit)
                result = Swap(triangle, k);
        } else if (triangle->CountNeighbours(&single) == 1) {
            if (initialMode == 1 && triangle->SimulEdgeSplit(single) > splitHeightLimit &&
                WithinBudget())
                result = Split(triangle, single);
            else if (triangle->SimulEdgeSwap(single, 1) > swapLimit)
                result = Swap(triangle, single);
        }
        if (result != 1) {
            changed = 1;
            _Counts.Counted();
        }
    }
    return changed;
}

int MOXGeomFeMeshImprover::CollapseApex(MOXGeomFeMTriangle* triangle, int apex) {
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
    return Collapse(triangle, edge, 3 - edge - apex, apex, 0);
}

int MOXGeomFeMeshImprover::FlatTriangleSweep(double swapLimit) {
    int changed = 0;
    for (MOXGeomFeMTriangleDList* cell = _Mesh._TriangleHead; cell != nullptr; cell = cell->_Next) {
        MOXGeomFeMTriangle* triangle = VisitForImprovement(cell);
        if (triangle == nullptr)
            continue;
        const int k = LongestEdgeIndex(*triangle);
        if (!(triangle->CornerHeight(k) < swapLimit))
            continue;
        if (triangle->SimulEdgeSwap(k, 1) > swapLimit) {
            MOXKPLOutput::GetOut() << "edge swap car hauteur trop petite"
                                   << "\n";
            if (Swap(triangle, k) != 1) {
                _Counts.Counted();
                changed = 1;
            }
            continue;
        }
        MOXKPLOutput::GetOut() << "MOXGeomFeMesh::ImproveMeshConnectivity : swap impossible "
                               << "\n";
        if (CollapseApex(triangle, k) != 0) {
            MOXKPLOutput::GetOut() << "MOXGeomFeMesh::ImproveMeshConnectivity : On collapse "
                                   << "\n";
            _Counts.Collapsed();
            _Counts.triangles = CountCells(_Mesh._TriangleHead);
            return 1; // a new pass: the walk lost its cell
        }
    }
    return changed;
}

int MOXGeomFeMeshImprover::SwapOnlySweep(double swapLimit) {
    int changed = 0;
    for (MOXGeomFeMTriangleDList* cell = _Mesh._TriangleHead; cell != nullptr; cell = cell->_Next) {
        MOXGeomFeMTriangle* triangle = VisitForImprovement(cell);
        if (triangle == nullptr)
            continue;
        int k = -1;
        int single = -1;
        int result = 1;
        triangle->LongestEdge(&k, 0, 1.0);
        if (k >= 0 && triangle->SimulEdgeSwap(k, 1) > swapLimit)
            result = Swap(triangle, k);
        else if (triangle->CountNeighbours(&single) == 1 &&
                 triangle->SimulEdgeSwap(single, 1) > swapLimit)
            result = Swap(triangle, single);
        if (result != 1) {
            changed = 1;
            ++_Counts.edits;
        }
    }
    return changed;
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
bool MOXGeomFeMeshImprover::AreNeighbourLinksSound(const MOXGeomFeMesh& mesh) {
    for (const MOXGeomFeMTriangleDList* cell = mesh._TriangleHead; cell != nullptr;
         cell = cell->_Next) {
        const MOXGeomFeMTriangle* t = cell->_Payload;
        if (t == nullptr)
            continue;
        if (!t->HasThreeCorners())
            return false;
        for (int i = 0; i < 3; ++i) {
            if (!IsEdgeSound(*t, i))
                return false;
        }
    }
    return true;
}

bool MOXGeomFeMeshImprover::MayEditConnectivity(const MOXGeomFeMesh& mesh, const char* operation) {
    if (AreNeighbourLinksSound(mesh))
        return true;
    MOXKPLOutput::GetOut() << operation
                           << " : inconsistent neighbour links, the triangles are left as they are"
                           << "\n";
    return false;
}
void MOXGeomFeMeshImprover::Run(double objectiveLength, double splitLength, double splitHeight,
                                double swapHeight, double collapseLength, int initialMode) {
    const double lobj = objectiveLength;
    // Without a positive length every edge would be too long: nothing is edited.
    const int mainPasses =
        lobj > 0.0 && MayEditConnectivity(_Mesh, "MOXGeomFeMesh::ImproveMeshConnectivity") ? 50 : 0;
    if (mainPasses > 0) {
        _Counts.triangles = CountCells(_Mesh._TriangleHead);
        _Counts.budget = TriangleBudget(lobj);
    }
    int changed = 0;
    for (int pass = 0; pass < mainPasses; ++pass) {
        const int collapsed = CollapseShortEdge(collapseLength * lobj);
        const int zeroBefore = _Mesh._ZeroLengthEdge;
        const int swept = SplitAndSwapSweep(splitLength * lobj, splitHeight * lobj,
                                            swapHeight * lobj, initialMode);
        changed = collapsed != 0 || swept != 0;
        if (zeroBefore == 0 && _Mesh._ZeroLengthEdge != 0)
            changed = 0;
        if (changed == 0)
            break;
    }
    if (mainPasses > 0 && (_Mesh._ZeroLengthEdge == 0 || changed != 0)) {
        const int finalPasses = initialMode == 1 ? 51 : 50;
        for (int pass = 0; pass < finalPasses; ++pass) {
            const int swapped = initialMode == 1 ? SwapOnlySweep(swapHeight * lobj)
                                                 : FlatTriangleSweep(swapHeight * lobj);
            if (swapped == 0)
                break;
        }
    }
}
