/*
 * Builds the grid's vertices row by row, then the faces, which find their corners through that
 * same row order; changing one loop's order means changing the other. `cells` must be at least 1.
 */
#include "DefaultMesh.h"

#include <cmath>

namespace geomfe {

SurfaceMesh CurvedPatch(PatchFaces kind, int cells) {
    SurfaceMesh mesh;
    mesh.source = "built-in curved patch";
    const int n = cells;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            const double x = -1.0 + 2.0 * i / n, y = -1.0 + 2.0 * j / n;
            const bool border = i == 0 || j == 0 || i == n || j == n;
            // Border vertices get no bump, so the patch's outline stays exactly on the cap.
            const double bump = border ? 0.0 : 0.04 * std::sin(7.0 * x) * std::cos(5.0 * y);
            mesh.points.push_back(Vec3(x, y, 0.25 * (x * x + y * y) + bump));
            mesh.normals.push_back(Vec3(-0.5 * x, -0.5 * y, 1.0).normalized());
        }
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // With n = 4, cell i = 1, j = 2 has p00 = 11, p10 = 12, p01 = 16 and p11 = 17.
            const int p00 = j * (n + 1) + i, p10 = p00 + 1, p01 = p00 + n + 1, p11 = p01 + 1;
            const bool quadrangle =
                kind == PatchFaces::Quadrangles || (kind == PatchFaces::Mixed && (i + j) % 2 == 0);
            if (quadrangle) {
                mesh.faces.push_back({p00, p10, p11, p01});
            } else {
                mesh.faces.push_back({p00, p10, p11});
                mesh.faces.push_back({p00, p11, p01});
            }
        }
    }
    return mesh;
}

} // namespace geomfe
