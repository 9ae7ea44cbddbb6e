// Deforms a built-in base mesh with MOXGeomFeDeformBaseMesh: a 16 x 16 patch of quadrangles
// and triangles on a curved cap, border fixed, interior crumpled. Prints the energy of each
// Newton step and writes the relaxed mesh, with its normals, as an OBJ file.
//
//   geomfe_demo [output.obj]        (default: geomfe_demo_result.obj)

#include "MOXGeomFeDeformBaseMesh.h"
#include "MOXKPLOutput.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

namespace {

const int kCells = 16;

struct Patch {
    std::vector<MOXMathPoint> points;
    std::vector<MOXMathVector> normals;
    std::vector<int> fixed;
    std::vector<int> corners, a, b, c, d;
    int* faces[5];

    void AddFace(int count, int i, int j, int k, int l) {
        corners.push_back(count);
        a.push_back(i);
        b.push_back(j);
        c.push_back(k);
        d.push_back(l);
    }
};

// Grid on the cap z = 0.25·(x² + y²) over [−1, 1]²: cells alternate between one quadrangle
// and two triangles. Triangles are listed counter-clockwise seen from above and quadrangles
// clockwise, so that upward normals are valid for both.
Patch BuildPatch() {
    Patch patch;
    const int n = kCells;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            const double x = -1.0 + 2.0 * i / n, y = -1.0 + 2.0 * j / n;
            const bool border = i == 0 || j == 0 || i == n || j == n;
            const double bump = border ? 0.0 : 0.04 * std::sin(7.0 * x) * std::cos(5.0 * y);
            patch.points.emplace_back(x, y, 0.25 * (x * x + y * y) + bump);
            MOXMathVector normal(-0.5 * x, -0.5 * y, 1.0);
            normal.Normalize();
            patch.normals.push_back(normal);
            if (border)
                patch.fixed.push_back(j * (n + 1) + i);
        }
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const int p00 = j * (n + 1) + i, p10 = p00 + 1, p01 = p00 + n + 1, p11 = p01 + 1;
            if ((i + j) % 2 == 1) {
                patch.AddFace(3, p00, p10, p11, -1);
                patch.AddFace(3, p00, p11, p01, -1);
            } else {
                patch.AddFace(4, p00, p01, p11, p10);
            }
        }
    }
    patch.faces[0] = patch.corners.data();
    patch.faces[1] = patch.a.data();
    patch.faces[2] = patch.b.data();
    patch.faces[3] = patch.c.data();
    patch.faces[4] = patch.d.data();
    return patch;
}

void PrintStep(void*, int step, int result, double energy, double variation, double shift,
               int convex) {
    std::printf("step %2d  code %3d  energy %14.6f  relative decrease %10.3e  shift %8.1e"
                "  convex %d\n",
                step, result, energy, variation, shift, convex);
}

bool WriteObj(const char* path, const Patch& patch, const MOXMathPoint* points,
              const MOXMathVector* normals) {
    FILE* file = std::fopen(path, "w");
    if (file == nullptr)
        return false;
    std::fprintf(file, "# relaxed by MOXGeomFeDeformBaseMesh\n");
    for (size_t i = 0; i < patch.points.size(); ++i)
        std::fprintf(file, "v %.9g %.9g %.9g\n", points[i].x, points[i].y, points[i].z);
    for (size_t i = 0; i < patch.points.size(); ++i)
        std::fprintf(file, "vn %.9g %.9g %.9g\n", normals[i].x, normals[i].y, normals[i].z);
    for (size_t f = 0; f < patch.corners.size(); ++f) {
        // OBJ faces go counter-clockwise around their normal: quadrangles are stored the other
        // way round, so they are written reversed.
        if (patch.corners[f] == 3)
            std::fprintf(file, "f %d//%d %d//%d %d//%d\n", patch.a[f] + 1, patch.a[f] + 1,
                         patch.b[f] + 1, patch.b[f] + 1, patch.c[f] + 1, patch.c[f] + 1);
        else
            std::fprintf(file, "f %d//%d %d//%d %d//%d %d//%d\n", patch.a[f] + 1, patch.a[f] + 1,
                         patch.d[f] + 1, patch.d[f] + 1, patch.c[f] + 1, patch.c[f] + 1,
                         patch.b[f] + 1, patch.b[f] + 1);
    }
    return std::fclose(file) == 0;
}

} // namespace

int main(int argc, char** argv) {
    const char* output = argc > 1 ? argv[1] : "geomfe_demo_result.obj";
    MOXKPLOutput::SetStream(&std::cout); // diagnostics in order with the step lines

    Patch patch = BuildPatch();
    const int nbPoints = static_cast<int>(patch.points.size());
    MOXGeomFeDeformBaseMesh deformer(nbPoints, patch.points.data(), patch.normals.data(),
                                     static_cast<int>(patch.fixed.size()), patch.fixed.data(),
                                     static_cast<int>(patch.corners.size()), patch.faces);
    deformer.SetStepCallback(PrintStep, nullptr);
    // λ = 1 makes the bending density k·M²·R, which stays non-negative; with the default
    // λ = 0 a twisting normal field (as the seams between triangles and quadrangles invite)
    // can drive the bending energy below zero.
    deformer.SetLambdaStiffness(1.0);
    std::printf("Base mesh: %d points, %zu faces (quadrangles and triangles), %zu fixed\n",
                nbPoints, patch.corners.size(), patch.fixed.size());

    const int result = deformer.Run();
    if (result != 0) {
        std::printf("Run failed with code %d\n", result);
        return 1;
    }
    MOXMathPoint* points = nullptr;
    MOXMathVector* normals = nullptr;
    deformer.GetNewVertices(points, normals);
    double largestMove = 0.0;
    for (int i = 0; i < nbPoints; ++i)
        largestMove = std::fmax(largestMove, points[i].DistanceTo(patch.points[i]));
    std::printf("Run: 0 (success); final energy %.6f; largest point move %.6f; "
                "largest chordal error %.3e\n",
                deformer.GetEnergy(), largestMove, deformer.GetMaximumChordalError());
    if (!WriteObj(output, patch, points, normals)) {
        std::printf("cannot write %s\n", output);
        return 1;
    }
    std::printf("Relaxed mesh written to %s\n", output);
    return 0;
}
