// Relaxes a deformable triangle mesh with MOXGeomFeMesh: a 4 x 4 grid of triangles on a curved
// cap with a raised interior. Three steps, one undo, then the one-to-four subdivision of the
// result. Prints the energy and the size of the mesh along the way.

#include "MOXGeomFeMesh.h"
#include "MOXKPLOutput.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

const int kSide = 5; // points per side

int gTriangles = 0; // triangles of the mesh last printed

// Prints the size of the current mesh; returns a copy of its points.
std::vector<float> PrintState(const char* what, MOXGeomFeMesh& mesh) {
    float *points = nullptr, *normals = nullptr, *targets = nullptr;
    int *triangles = nullptr, nbPoints = 0, nbTriangles = 0;
    mesh.GetCurrentTesselation(points, normals, nbPoints, triangles, nbTriangles, targets);
    std::printf("%-18s %d vertices, %d triangles\n", what, nbPoints, nbTriangles);
    gTriangles = nbTriangles;
    return std::vector<float>(points, points + 3 * nbPoints);
}

float LargestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    float largest = a.size() == b.size() ? 0.0f : 1e30f;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        largest = std::fmax(largest, std::fabs(a[i] - b[i]));
    return largest;
}

} // namespace

int main() {
    MOXKPLOutput::SetStream(nullptr); // the mesh reports every step on the diagnostic stream

    // The exchange format: 3 floats per point; each triangle corner is 3 × the vertex index.
    std::vector<float> points;
    for (int j = 0; j < kSide; ++j) {
        for (int i = 0; i < kSide; ++i) {
            const float x = -1.0f + 0.5f * i, y = -1.0f + 0.5f * j;
            const bool border = i == 0 || j == 0 || i == kSide - 1 || j == kSide - 1;
            points.insert(points.end(), {x, y, 0.25f * (x * x + y * y) + (border ? 0.0f : 0.1f)});
        }
    }
    std::vector<int> triangles;
    for (int j = 0; j + 1 < kSide; ++j) {
        for (int i = 0; i + 1 < kSide; ++i) {
            const int p00 = j * kSide + i, p10 = p00 + 1, p01 = p00 + kSide, p11 = p01 + 1;
            triangles.insert(triangles.end(),
                             {3 * p00, 3 * p10, 3 * p11, 3 * p00, 3 * p11, 3 * p01});
        }
    }

    MOXGeomFeMesh mesh;
    mesh.SetBendingStiffness(1.0);
    // No normals given: the mesh computes them from the triangle fans.
    if (mesh.SetTesselation(points.data(), nullptr, kSide * kSide, triangles.data(),
                            static_cast<int>(triangles.size() / 3), nullptr) != 0) {
        std::printf("SetTesselation failed\n");
        return 1;
    }
    const std::vector<float> loaded = PrintState("loaded:", mesh);
    std::vector<float> afterStep[4];
    for (int step = 1; step <= 3; ++step) {
        const int code = mesh.OneStep(1); // 1: keep the result in the undo ring
        std::printf("step %d: code %d, energy %.4f, relative decrease %.2e\n", step, code,
                    mesh.GetEnergy(), mesh.GetEnergyVariation());
        if (code != 0)
            return 1;
        afterStep[step] = PrintState("  current mesh:", mesh);
    }
    std::printf("Interior moved by step 3: %.4f\n", LargestDifference(loaded, afterStep[3]));
    std::printf("Undo returned %d (0: the mesh after step 2 is back)\n", mesh.Undo());
    const std::vector<float> undone = PrintState("  current mesh:", mesh);
    const float undoDifference = LargestDifference(undone, afterStep[2]);
    std::printf("Largest difference from the mesh after step 2: %g (expected 0)\n", undoDifference);

    // The subdivision arrays are the caller's: freed with delete[].
    int nbOld = 0, nbPoints = 0, nbTriangles = 0;
    float *newPoints = nullptr, *newNormals = nullptr, *newTargets = nullptr;
    int* newTriangles = nullptr;
    mesh.ComputeNewVertex(nbOld, nbPoints, newPoints, newNormals, newTargets, nbTriangles,
                          newTriangles);
    const int current = gTriangles;
    std::printf("Subdivision: %d old vertices, %d points in all, %d triangles (expected %d)\n",
                nbOld, nbPoints, nbTriangles, 4 * current);
    delete[] newPoints;
    delete[] newNormals;
    delete[] newTargets;
    delete[] newTriangles;
    return undoDifference == 0.0f && nbTriangles == 4 * current && nbPoints > nbOld ? 0 : 1;
}
