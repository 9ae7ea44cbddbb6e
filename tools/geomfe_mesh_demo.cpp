// Relaxes a built-in triangle mesh with MOXGeomFeMesh, the way a caller of the deformable mesh
// does: a 12 x 12 patch of 288 triangles on a curved cap, whose border vertices carry the cap's
// normals as target normals, is refined and prepared by SplitInitialMesh, then takes twenty
// steps OneStep(1) (each printed with its energy), steps back once with Undo, and is
// subdivided one-to-four by ComputeNewVertex. The subdivision is written as an OBJ file, the
// mesh's diagnostic lines to a log file beside it.
//
//   geomfe_mesh_demo [output.obj]        (default: geomfe_mesh_demo_result.obj)

#include "MOXGeomFeMesh.h"
#include "MOXKPLOutput.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

const int kCells = 12;
const int kSteps = 20;

struct Patch {
    std::vector<float> points, normals, targets;
    std::vector<int> triangles; // 3 × vertex index, as the mesh reads them
};

// Grid on the cap z = 0.25·(x² + y²) over [−1, 1]², each square cut along a diagonal,
// counter-clockwise seen from above. The border vertices have the cap's normal as target
// normal; the others have none (zero).
Patch BuildPatch() {
    Patch patch;
    const int n = kCells;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            const double x = -1.0 + 2.0 * i / n, y = -1.0 + 2.0 * j / n;
            const double length = std::sqrt(0.25 * x * x + 0.25 * y * y + 1.0);
            const double normal[3] = {-0.5 * x / length, -0.5 * y / length, 1.0 / length};
            const bool border = i == 0 || j == 0 || i == n || j == n;
            patch.points.insert(patch.points.end(), {static_cast<float>(x), static_cast<float>(y),
                                                     static_cast<float>(0.25 * (x * x + y * y))});
            for (double c : normal) {
                patch.normals.push_back(static_cast<float>(c));
                patch.targets.push_back(border ? static_cast<float>(c) : 0.0f);
            }
        }
    }
    const auto at = [](int i, int j) { return 3 * (j * (kCells + 1) + i); };
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            patch.triangles.insert(patch.triangles.end(),
                                   {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            patch.triangles.insert(patch.triangles.end(),
                                   {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    return patch;
}

// Number of vertices and triangles of the mesh's current tessellation.
void CurrentCounts(MOXGeomFeMesh& mesh, int& nbPoints, int& nbTriangles) {
    float *points = nullptr, *normals = nullptr, *targets = nullptr;
    int* triangles = nullptr;
    nbPoints = nbTriangles = 0;
    mesh.GetCurrentTesselation(points, normals, nbPoints, triangles, nbTriangles, targets);
}

bool WriteObj(const char* path, int nbPoints, const float* points, const float* normals,
              int nbTriangles, const int* triangles) {
    FILE* file = std::fopen(path, "w");
    if (file == nullptr)
        return false;
    std::fprintf(file, "# relaxed and subdivided by MOXGeomFeMesh\n");
    for (int i = 0; i < nbPoints; ++i)
        std::fprintf(file, "v %.9g %.9g %.9g\n", points[3 * i], points[3 * i + 1],
                     points[3 * i + 2]);
    for (int i = 0; i < nbPoints; ++i)
        std::fprintf(file, "vn %.9g %.9g %.9g\n", normals[3 * i], normals[3 * i + 1],
                     normals[3 * i + 2]);
    for (int t = 0; t < nbTriangles; ++t) {
        const int a = triangles[3 * t] / 3 + 1, b = triangles[3 * t + 1] / 3 + 1,
                  c = triangles[3 * t + 2] / 3 + 1;
        std::fprintf(file, "f %d//%d %d//%d %d//%d\n", a, a, b, b, c, c);
    }
    return std::fclose(file) == 0;
}

// Subdivides the current mesh, writes it, frees the caller's arrays.
bool WriteSubdivision(MOXGeomFeMesh& mesh, const char* path) {
    int nbOld = 0, nbPoints = 0, nbTriangles = 0;
    float *points = nullptr, *normals = nullptr, *targets = nullptr;
    int* triangles = nullptr;
    mesh.ComputeNewVertex(nbOld, nbPoints, points, normals, targets, nbTriangles, triangles);
    bool written = false;
    if (points != nullptr && triangles != nullptr) {
        std::printf("ComputeNewVertex: %d old vertices and %d edge points, %d triangles\n", nbOld,
                    nbPoints - nbOld, nbTriangles);
        written = WriteObj(path, nbPoints, points, normals, nbTriangles, triangles);
    } else {
        std::printf("ComputeNewVertex: no memory for the subdivision\n");
    }
    delete[] points;
    delete[] normals;
    delete[] targets;
    delete[] triangles;
    return written;
}

} // namespace

int main(int argc, char** argv) {
    const char* output = argc > 1 ? argv[1] : "geomfe_mesh_demo_result.obj";
    const std::string logPath = std::string(output) + ".log";
    std::ofstream log(logPath);
    MOXKPLOutput::SetStream(&log); // the mesh's diagnostic lines, one per event

    Patch patch = BuildPatch();
    const int nbPoints = static_cast<int>(patch.points.size() / 3);
    const int nbTriangles = static_cast<int>(patch.triangles.size() / 3);
    int status = 0;
    {
        MOXGeomFeMesh mesh;
        if (mesh.SetTesselation(patch.points.data(), patch.normals.data(), nbPoints,
                                patch.triangles.data(), nbTriangles, patch.targets.data()) != 0) {
            std::printf("SetTesselation failed\n");
            status = 1;
        } else {
            std::printf("SetTesselation: %d points, %d triangles, border normals as targets\n",
                        nbPoints, nbTriangles);
            const int split = mesh.SplitInitialMesh(1.5);
            int points = 0, triangles = 0;
            CurrentCounts(mesh, points, triangles);
            std::printf("SplitInitialMesh(1.5): %d; %d points, %d triangles; largest angle "
                        "between initial and target normals %.2f degrees\n",
                        split, points, triangles, mesh.AngleMaxNormalesInitTarget());
            for (int step = 1; step <= kSteps; ++step) {
                const int result = mesh.OneStep(1);
                CurrentCounts(mesh, points, triangles);
                std::printf("step %2d  code %3d  energy %14.6f  relative decrease %10.3e  "
                            "shift %8.1e  convex %d  triangles %d\n",
                            step, result, mesh.GetEnergy(), mesh.GetEnergyVariation(),
                            mesh.GetShift(), mesh.EnergyIsLocallyConvex(), triangles);
            }
            std::printf("largest chordal error %.3e\n", mesh.GetMaximumChordalError());
            const int undone = mesh.Undo();
            CurrentCounts(mesh, points, triangles);
            std::printf("Undo: %d; back to step %d: %d points, %d triangles\n", undone, kSteps - 1,
                        points, triangles);
            if (!WriteSubdivision(mesh, output)) {
                std::printf("cannot write %s\n", output);
                status = 1;
            } else {
                std::printf("Subdivided mesh written to %s\n", output);
            }
        }
    }
    MOXKPLOutput::ResetStream();
    std::printf("Diagnostic lines of the mesh written to %s\n", logPath.c_str());
    return status;
}
