/*
 * Splits triangles into four by adding a point on each edge, and hands the result out as flat
 * arrays. Edges are numbered twice over the same triangle list: the first pass only counts the
 * points so that the arrays can be sized, the second, run once the vertices are renumbered by list
 * rank, writes them. The edge indices left on the triangles by that second pass are then read back
 * to build the corners of the new triangles.
 */
#include "MOXGeomFeMeshSubdivision.h"

#include "MOXGeomFeMTriangle.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertex.h"
#include "MOXGeomFeMVertexDList.h"
#include "MOXGeomFeMesh.h"
#include "MOXMathPoint.h"
#include "MOXMathVector.h"

#include <cstddef>
#include <new>

namespace {

// The boundary middle point of edge (a, b) of `triangle`, whose opposite corner is `c`, when
// the caller gave one and the triangle is not too flat at c to use it; else null.
const MOXGeomFeMVertex* BoundaryMiddlePoint(const MOXGeomFeMVertex& a, const MOXGeomFeMVertex& b,
                                            const MOXGeomFeMVertex* c) {
    if (!a.IsBoundary() || !b.IsBoundary())
        return nullptr;
    const MOXGeomFeMVertex* middle = nullptr;
    // The middle point of a boundary edge is kept on the end with the lower index, so the two
    // indices must be consecutive: for 4 and 5 it is read from vertex 4. Compute sets the indices
    // to list ranks before the pass that comes here.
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

MOXGeomFeMeshSubdivision::MOXGeomFeMeshSubdivision(MOXGeomFeMesh& mesh) : _Mesh(mesh) {}

// Gives every edge of the mesh its subdivision point index, from `next` on, in triangle-list
// order; an edge shared by two triangles gets one index. With arrays given, also writes each
// new point (below `nbPoints`). Returns the next free index.
int MOXGeomFeMeshSubdivision::AssignEdgePoints(int next, float* points, float* normals,
                                               float* targetNormals, int nbPoints) {
    for (MOXGeomFeMTriangleDList* cell = _Mesh._TriangleHead; cell != nullptr; cell = cell->_Next) {
        MOXGeomFeMTriangle* triangle = cell->_Payload;
        if (triangle == nullptr)
            continue;
        // Edge j lies opposite corner j, so slot 0 holds the point between corners 1 and 2.
        for (int j = 0; j < 3; ++j) {
            const MOXGeomFeMVertex* a = triangle->_V[(j + 1) % 3];
            const MOXGeomFeMVertex* b = triangle->_V[(j + 2) % 3];
            if (triangle->_EdgeMidIndex[j] != -1 || a == nullptr || b == nullptr ||
                a->_Position == nullptr || a->_Normal == nullptr || b->_Position == nullptr ||
                b->_Normal == nullptr)
                continue;
            const int index = next++;
            triangle->_EdgeMidIndex[j] = index;
            // The neighbour gets the same index in its own slot, so the edge is already numbered
            // when the loop reaches that triangle. With 4 vertices and two linked triangles, the
            // first takes 4, 5 and 6, the second 7 and 8, and 9 is returned.
            MOXGeomFeMTriangle* opposite = triangle->_Neighbour[j];
            const int slot = opposite != nullptr ? SlotDesignating(*opposite, triangle) : -1;
            if (slot >= 0 && opposite->_EdgeMidIndex[slot] == -1)
                opposite->_EdgeMidIndex[slot] = index;
            // This test comes after the numbering, so the counting pass, which has no arrays,
            // hands out the same indices as the writing pass.
            if (points == nullptr || index >= nbPoints)
                continue;
            MOXMathPoint m = a->HermiteMidpoint(*b);
            const MOXGeomFeMVertex* middle = BoundaryMiddlePoint(*a, *b, triangle->_V[j]);
            if (middle != nullptr)
                m = middle->Position();
            MOXGeomFeMVertex::WriteTriple(points, index, m.x * _Mesh._InverseScale,
                                          m.y * _Mesh._InverseScale, m.z * _Mesh._InverseScale);
            // The mean is not made unit again: two perpendicular unit normals give a vector about
            // 0.71 long.
            const MOXMathVector na = a->NormalValue();
            const MOXMathVector nb = b->NormalValue();
            MOXGeomFeMVertex::WriteTriple(normals, index, 0.5 * (na.x + nb.x), 0.5 * (na.y + nb.y),
                                          0.5 * (na.z + nb.z));
            const float* ta = a->_TargetNormal;
            const float* tb = b->_TargetNormal;
            if (opposite != nullptr || ta == nullptr || tb == nullptr)
                MOXGeomFeMVertex::WriteTriple(targetNormals, index, 0.0, 0.0, 0.0);
            else
                MOXGeomFeMVertex::WriteTriple(targetNormals, index, 0.5 * (ta[0] + tb[0]),
                                              0.5 * (ta[1] + tb[1]), 0.5 * (ta[2] + tb[2]));
        }
    }
    return next;
}

// Has to run before each numbering pass, because AssignEdgePoints skips an edge whose slot is not
// -1. Without it the writing pass would find the edges numbered by the counting pass and write no
// points for them.
void MOXGeomFeMeshSubdivision::ClearEdgePoints() {
    for (MOXGeomFeMTriangleDList* cell = _Mesh._TriangleHead; cell != nullptr; cell = cell->_Next) {
        for (int j = 0; cell->_Payload != nullptr && j < 3; ++j)
            cell->_Payload->_EdgeMidIndex[j] = -1;
    }
}

bool MOXGeomFeMeshSubdivision::AccumulateTriangles() {
    _Mesh._NewTriangles.RemoveAll();
    for (MOXGeomFeMTriangleDList* cell = _Mesh._TriangleHead; cell != nullptr; cell = cell->_Next) {
        const MOXGeomFeMTriangle* t = cell->_Payload;
        if (t == nullptr || t->_V[0] == nullptr || t->_V[1] == nullptr || t->_V[2] == nullptr)
            continue;
        const int m0 = t->_EdgeMidIndex[0], m1 = t->_EdgeMidIndex[1], m2 = t->_EdgeMidIndex[2];
        if (m0 < 0 || m1 < 0 || m2 < 0)
            continue; // an edge without a subdivision point (a corner lacks its nodes)
        const int i0 = t->_V[0]->_Index, i1 = t->_V[1]->_Index, i2 = t->_V[2]->_Index;
        // The three corner triangles and the central one keep the winding of the parent. With
        // corners 0, 1, 2 and edge points m0 = 4, m1 = 5, m2 = 6 they are (0, 6, 5), (6, 4, 5),
        // (6, 1, 4) and (5, 4, 2).
        const int corners[12] = {i0, m2, m1, m2, m0, m1, m2, i1, m0, m1, m0, i2};
        for (int corner : corners) {
            if (_Mesh._NewTriangles.Append(corner) != 0)
                return false;
        }
    }
    return true;
}

// The arrays come from new[] and no pointer to them is kept here. Point indices below
// nbOldVertices are mesh vertices, those from it on are edge points. When the triangle array
// cannot be had, triangles is null while the point arrays stay filled.
void MOXGeomFeMeshSubdivision::Compute(int& nbOldVertices, int& nbPoints, float*& points,
                                       float*& normals, float*& targetNormals, int& nbTriangles,
                                       int*& triangles) {
    const int nV = CountCells(_Mesh._VertexHead);
    nbOldVertices = nV;
    // Every call subdivides the mesh as it is now: edge points are numbered afresh.
    ClearEdgePoints();
    nbPoints = AssignEdgePoints(nV, nullptr, nullptr, nullptr, 0);
    ClearEdgePoints();

    const std::size_t size = 3 * static_cast<std::size_t>(nbPoints);
    // The zero filling matters: a list cell without a vertex, or a vertex without a normal, keeps
    // its slot and reads as zeros.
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
    for (MOXGeomFeMVertexDList* cell = _Mesh._VertexHead; cell != nullptr;
         cell = cell->_Next, ++j) {
        MOXGeomFeMVertex* vertex = cell->_Payload;
        if (vertex == nullptr)
            continue;
        // The rank also advances over empty cells, so it stays the position in the list. It must
        // be set before the second AssignEdgePoints, which compares indices to find boundary
        // middle points, and before AccumulateTriangles, which copies it into the corners.
        vertex->_Index = j;
        const MOXMathPoint p = vertex->Position();
        MOXGeomFeMVertex::WriteTriple(points, j, p.x * _Mesh._InverseScale,
                                      p.y * _Mesh._InverseScale, p.z * _Mesh._InverseScale);
        if (vertex->_Normal != nullptr) {
            const MOXMathVector n = vertex->NormalValue();
            MOXGeomFeMVertex::WriteTriple(normals, j, n.x, n.y, n.z);
        }
        MOXGeomFeMVertex::WriteTriple(targetNormals, j, vertex->_TargetNormal);
    }
    AssignEdgePoints(nV, points, normals, targetNormals, nbPoints);

    const bool accumulated = AccumulateTriangles();
    nbTriangles = _Mesh._NewTriangles.Size() / 3;
    triangles =
        accumulated ? new (std::nothrow) int[3 * static_cast<std::size_t>(nbTriangles)] : nullptr;
    if (triangles == nullptr)
        return;
    // The accumulator is read from 1, and each point index becomes the offset of its x value in
    // the float arrays: point 6 gives 18.
    for (int k = 0; k < _Mesh._NewTriangles.Size(); ++k)
        triangles[k] = 3 * _Mesh._NewTriangles[k + 1];
}
