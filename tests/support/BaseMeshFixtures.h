#ifndef BaseMeshFixtures_H
#define BaseMeshFixtures_H

#include "MOXMathPoint.h"
#include "MOXMathVector.h"

#include <vector>

// A base mesh in the deformer's array form: points, normals, the five face arrays and the
// fixed vertices. `faces` points into the owned vectors; Refresh() after editing them.
struct BaseMesh {
    std::vector<MOXMathPoint> points;
    std::vector<MOXMathVector> normals;
    std::vector<int> corners, a, b, c, d;
    std::vector<int> fixed;
    int* faces[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};

    BaseMesh() = default;
    BaseMesh(const BaseMesh& other);
    BaseMesh& operator=(const BaseMesh& other);

    int NbPoints() const { return static_cast<int>(points.size()); }
    int NbFaces() const { return static_cast<int>(corners.size()); }
    int NbFixed() const { return static_cast<int>(fixed.size()); }
    int* Fixed() { return fixed.empty() ? nullptr : fixed.data(); }
    void AddTriangle(int i, int j, int k);
    void AddQuadrangle(int i, int j, int k, int l);
    void Refresh();
};

// Grid of (n + 1) x (n + 1) points on the cap z = curvature·(x² + y²) over [−1, 1]², with the
// surface's unit normals (pointing up) and the border vertices fixed. Quadrangles are listed
// so that their normals are valid; with `mixed`, every other cell is cut into two triangles.
BaseMesh CurvedGrid(int n, double curvature, bool mixed);

#endif
