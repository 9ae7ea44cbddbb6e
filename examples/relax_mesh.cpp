// Relaxes a deformable triangle mesh with MOXGeomFeMesh: a 4 x 4 grid of triangles on a curved
// cap with a raised interior. Three steps, one undo, then the one-to-four subdivision of the
// result. Prints the energy and the size of the mesh along the way.

#include "MOXGeomFeMesh.h"
#include "MOXKPLOutput.h"

#include <cstdio>
#include <vector>

namespace {

const int kSide = 5; // points per side

// Prints the energy and size of the current mesh; returns its number of triangles.
int PrintState(const char* what, MOXGeomFeMesh& mesh) {
    float *points = nullptr, *normals = nullptr, *targets = nullptr;
    int *triangles = nullptr, nbPoints = 0, nbTriangles = 0;
    mesh.GetCurrentTesselation(points, normals, nbPoints, triangles, nbTriangles, targets);
    std::printf("%-18s energy %10.4f, %d vertices, %d triangles\n", what, mesh.GetEnergy(),
                nbPoints, nbTriangles);
    return nbTriangles;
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
    PrintState("loaded:", mesh);
    for (int step = 1; step <= 3; ++step) {
        const int code = mesh.OneStep(1); // 1: keep the result in the undo ring
        char what[32];
        std::snprintf(what, sizeof what, "step %d (code %d):", step, code);
        PrintState(what, mesh);
        if (code != 0)
            return 1;
    }
    std::printf("Undo returned %d (0: the state after step 2 is back)\n", mesh.Undo());
    const int current = PrintState("after undo:", mesh);

    // The subdivision arrays are the caller's: freed with delete[].
    int nbOld = 0, nbPoints = 0, nbTriangles = 0;
    float *newPoints = nullptr, *newNormals = nullptr, *newTargets = nullptr;
    int* newTriangles = nullptr;
    mesh.ComputeNewVertex(nbOld, nbPoints, newPoints, newNormals, newTargets, nbTriangles,
                          newTriangles);
    std::printf("Subdivision: %d old vertices, %d points in all, %d triangles (expected %d)\n",
                nbOld, nbPoints, nbTriangles, 4 * current);
    delete[] newPoints;
    delete[] newNormals;
    delete[] newTargets;
    delete[] newTriangles;
    return nbTriangles == 4 * current && nbPoints > nbOld ? 0 : 1;
}
