/*
 * Holds meshes as parallel arrays and builds curved test grids from them. The table of five raw
 * pointers, faces, refers to the corner-count and index vectors of the same object, so it must be
 * refreshed whenever those vectors may have moved: after a copy, an assignment or an added face.
 */
#include "BaseMeshFixtures.h"

#include <cmath>

// Copying the pointer table as well would leave it aimed at the other mesh's vectors, so it is
// rebuilt here.
BaseMesh::BaseMesh(const BaseMesh& other)
    : points(other.points), normals(other.normals), corners(other.corners), a(other.a), b(other.b),
      c(other.c), d(other.d), fixed(other.fixed) {
    Refresh();
}

BaseMesh& BaseMesh::operator=(const BaseMesh& other) {
    points = other.points;
    normals = other.normals;
    corners = other.corners;
    a = other.a;
    b = other.b;
    c = other.c;
    d = other.d;
    fixed = other.fixed;
    Refresh();
    return *this;
}

void BaseMesh::AddTriangle(int i, int j, int k) {
    corners.push_back(3);
    a.push_back(i);
    b.push_back(j);
    c.push_back(k);
    // The -1 fills the unused fourth corner and keeps the five arrays equally long.
    d.push_back(-1);
    Refresh();
}

void BaseMesh::AddQuadrangle(int i, int j, int k, int l) {
    corners.push_back(4);
    a.push_back(i);
    b.push_back(j);
    c.push_back(k);
    d.push_back(l);
    Refresh();
}

void BaseMesh::Refresh() {
    faces[0] = corners.data();
    faces[1] = a.data();
    faces[2] = b.data();
    faces[3] = c.data();
    faces[4] = d.data();
}

BaseMesh CurvedGrid(int n, double curvature, bool mixed) {
    BaseMesh mesh;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            // Maps indices 0 to n onto -1 to 1, so n must be at least 1.
            const double x = -1.0 + 2.0 * i / n, y = -1.0 + 2.0 * j / n;
            mesh.points.emplace_back(x, y, curvature * (x * x + y * y));
            MOXMathVector normal(-2.0 * curvature * x, -2.0 * curvature * y, 1.0);
            normal.Normalize();
            mesh.normals.push_back(normal);
            if (i == 0 || j == 0 || i == n || j == n)
                mesh.fixed.push_back(j * (n + 1) + i);
        }
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // Points are stored row by row, n + 1 per row: for n = 2, cell (1, 1) has corners 4,
            // 5, 7 and 8.
            const int p00 = j * (n + 1) + i, p10 = p00 + 1, p01 = p00 + n + 1, p11 = p01 + 1;
            if (mixed && (i + j) % 2 == 1) {
                // Triangles counter-clockwise seen from above: normals up are valid.
                mesh.AddTriangle(p00, p10, p11);
                mesh.AddTriangle(p00, p11, p01);
            } else {
                // Quadrangles clockwise seen from above: (D − A) × (B − A) points up.
                mesh.AddQuadrangle(p00, p01, p11, p10);
            }
        }
    }
    return mesh;
}
