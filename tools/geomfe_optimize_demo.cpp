// Optimises a built-in control mesh: an 8 x 8 grid of quadrangles over [0, 8]², border held
// fixed, whose interior points start moved in and out of the plane. The optimiser pulls every
// quadrangle towards a parallelogram with right corners and orthogonal diagonals, with light
// string bars and a light area penalty; the five energy groups are printed before and after.

#include "MOXGeomFeDeformForBaseMeshOptimization.h"
#include "MOXKPLOutput.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

namespace {

const int kCells = 8;
const char* const kGroups[5] = {"string bars", "squared polygon area", "orthogonal corners",
                                "orthogonal diagonals", "diagonal distance"};

// The optimiser holds points 0 … nbFixed − 1 fixed, so the border points come first.
struct ControlMesh {
    std::vector<MOXMathPoint> points;
    int nbFixed = 0;
    std::vector<int> corners, a, b, c, d;
};

ControlMesh PerturbedGrid() {
    ControlMesh mesh;
    const int side = kCells + 1;
    std::vector<int> index(side * side);
    for (int pass = 0; pass < 2; ++pass) {
        for (int j = 0; j < side; ++j) {
            for (int i = 0; i < side; ++i) {
                const bool border = i == 0 || j == 0 || i == kCells || j == kCells;
                if (border != (pass == 0))
                    continue;
                index[j * side + i] = static_cast<int>(mesh.points.size());
                const double wiggle = border ? 0.0 : 0.25;
                mesh.points.push_back({i + wiggle * std::sin(2.1 * i + 5.3 * j),
                                       j + wiggle * std::cos(3.7 * i - 1.9 * j),
                                       wiggle * std::sin(1.3 * i * j)});
            }
        }
        if (pass == 0)
            mesh.nbFixed = static_cast<int>(mesh.points.size());
    }
    for (int j = 0; j < kCells; ++j) {
        for (int i = 0; i < kCells; ++i) {
            mesh.corners.push_back(4);
            mesh.a.push_back(index[j * side + i]);
            mesh.b.push_back(index[j * side + i + 1]);
            mesh.c.push_back(index[(j + 1) * side + i + 1]);
            mesh.d.push_back(index[(j + 1) * side + i]);
        }
    }
    return mesh;
}

void PrintGroups(const char* title, MOXGeomFeDeformForBaseMeshOptimization& optimiser) {
    double detail[5];
    const double total = optimiser.GetDetailedEnergy(detail);
    std::printf("%s\n", title);
    for (int g = 0; g < 5; ++g)
        std::printf("  %-22s %14.8f\n", kGroups[g], detail[g]);
    std::printf("  %-22s %14.8f\n", "total", total);
}

double LargestOutOfPlane(const MOXMathPoint* points, int count) {
    double largest = 0.0;
    for (int i = 0; i < count; ++i)
        largest = std::fmax(largest, std::fabs(points[i].z));
    return largest;
}

} // namespace

int main() {
    // Library diagnostics go to standard output, in order with the report.
    MOXKPLOutput::SetStream(&std::cout);
    ControlMesh mesh = PerturbedGrid();
    int* faces[5] = {mesh.corners.data(), mesh.a.data(), mesh.b.data(), mesh.c.data(),
                     mesh.d.data()};
    const int nbPoints = static_cast<int>(mesh.points.size());
    const int nbFaces = static_cast<int>(mesh.corners.size());
    MOXGeomFeDeformForBaseMeshOptimization optimiser(nbPoints, mesh.points.data(), mesh.nbFixed,
                                                     nbFaces, 0, faces);
    optimiser.SetBarStringStiffness(0.01);
    optimiser.SetSquaredPolygonArea(0.001);
    optimiser.SetOrthogonalCornerStiffness(1.0);
    optimiser.SetOrthogonalDiagonalStiffness(0.5);
    optimiser.SetDiagonalDistanceStiffness(1.0);

    std::printf("Control mesh: %d x %d quadrangles, %d points (%d on the border, fixed)\n", kCells,
                kCells, nbPoints, mesh.nbFixed);
    std::printf("largest out-of-plane offset before: %.6f\n",
                LargestOutOfPlane(mesh.points.data(), nbPoints));
    PrintGroups("energy before", optimiser);
    const int result = optimiser.Run();
    std::printf("Run returned %d\n", result);
    if (result != 0)
        return 1;
    PrintGroups("energy after", optimiser);
    MOXMathPoint* optimised = nullptr;
    optimiser.GetNewVertices(optimised);
    std::printf("largest out-of-plane offset after:  %.6f\n",
                LargestOutOfPlane(optimised, nbPoints));
    return 0;
}
