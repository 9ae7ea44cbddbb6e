// Deforms a small base mesh with MOXGeomFeDeformBaseMesh: a 4 x 4 grid on a curved cap, one
// row of quadrangles and the rest triangles, border fixed, interior points pushed up. Prints
// the energy of every Newton step, then checks that the border did not move and that the
// pushed points came down.

#include "MOXGeomFeDeformBaseMesh.h"
#include "MOXKPLOutput.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

const int kSide = 5; // points per side

void PrintStep(void*, int step, int code, double energy, double decrease, double shift,
               int convex) {
    std::printf("  step %d: code %d, energy %.4f, relative decrease %.2e, shift %.2e, %s\n", step,
                code, energy, decrease, shift, convex ? "convex" : "shifted");
}

} // namespace

int main() {
    MOXKPLOutput::SetStream(nullptr); // no library diagnostics in this example

    // Points on the cap z = (x² + y²) / 4; the normals are the cap's.
    std::vector<MOXMathPoint> points;
    std::vector<MOXMathVector> normals;
    std::vector<int> fixed;
    for (int j = 0; j < kSide; ++j) {
        for (int i = 0; i < kSide; ++i) {
            const double x = -1.0 + 0.5 * i, y = -1.0 + 0.5 * j;
            const bool border = i == 0 || j == 0 || i == kSide - 1 || j == kSide - 1;
            points.emplace_back(x, y, 0.25 * (x * x + y * y) + (border ? 0.0 : 0.1));
            MOXMathVector normal(-0.5 * x, -0.5 * y, 1.0);
            normal.Normalize();
            normals.push_back(normal);
            if (border)
                fixed.push_back(j * kSide + i);
        }
    }

    // Faces: corner count, then corners A, B, C, D. Seen from above (the side of the normals),
    // triangles go counter-clockwise and quadrangles clockwise: the deformer wants a
    // triangle's normals on the side of (B − A) × (C − A) and a quadrangle's on the side of
    // (D − A) × (B − A).
    std::vector<int> count, a, b, c, d;
    for (int j = 0; j + 1 < kSide; ++j) {
        for (int i = 0; i + 1 < kSide; ++i) {
            const int p00 = j * kSide + i, p10 = p00 + 1, p01 = p00 + kSide, p11 = p01 + 1;
            if (j == 0) { // the first row: quadrangles, listed clockwise
                count.push_back(4), a.push_back(p00), b.push_back(p01), c.push_back(p11),
                    d.push_back(p10);
                continue;
            }
            count.push_back(3), a.push_back(p00), b.push_back(p10), c.push_back(p11),
                d.push_back(-1);
            count.push_back(3), a.push_back(p00), b.push_back(p11), c.push_back(p01),
                d.push_back(-1);
        }
    }
    int* faces[5] = {count.data(), a.data(), b.data(), c.data(), d.data()};

    MOXGeomFeDeformBaseMesh deformer(static_cast<int>(points.size()), points.data(), normals.data(),
                                     static_cast<int>(fixed.size()), fixed.data(),
                                     static_cast<int>(count.size()), faces);
    deformer.SetLambdaStiffness(1.0); // keeps the bending energy non-negative
    deformer.SetStepCallback(PrintStep, nullptr);
    std::printf("Deforming %zu points, %zu faces, %zu fixed:\n", points.size(), count.size(),
                fixed.size());
    const int code = deformer.Run();
    std::printf("Run returned %d (0 is success)\n", code);
    if (code != 0)
        return 1;

    MOXMathPoint* newPoints = nullptr;
    MOXMathVector* newNormals = nullptr;
    deformer.GetNewVertices(newPoints, newNormals);
    double borderMove = 0.0;
    for (int i : fixed)
        borderMove = std::fmax(borderMove, newPoints[i].DistanceTo(points[i]));
    const int centre = (kSide / 2) * kSide + kSide / 2;
    std::printf("Largest move of a fixed point: %.3g (expected 0)\n", borderMove);
    std::printf("Centre point height: %.4f before, %.4f after (expected lower)\n", points[centre].z,
                newPoints[centre].z);
    return borderMove == 0.0 && newPoints[centre].z < points[centre].z ? 0 : 1;
}
