// Optimises a control mesh with MOXGeomFeDeformForBaseMeshOptimization: a 4 x 4 grid of
// quadrangles whose interior points are knocked out of place. Right corners, orthogonal
// diagonals and parallelograms pull the grid back towards squares; the energy of each of the
// five groups is printed before and after.

#include "MOXGeomFeDeformForBaseMeshOptimization.h"
#include "MOXKPLOutput.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Cells per side. Each side has kCells + 1 = 5 points, so the grid has 25 points and 16 faces.
const int kCells = 4;
// The order must match the entries that GetDetailedEnergy fills, since PrintEnergy pairs the two
// by position.
const char* const kGroups[5] = {"string bars", "squared polygon area", "orthogonal corners",
                                "orthogonal diagonals", "diagonal distance"};

// Returns the total so that main can compare the energy before and after the run.
double PrintEnergy(const char* when, MOXGeomFeDeformForBaseMeshOptimization& optimiser) {
    double detail[5];
    const double total = optimiser.GetDetailedEnergy(detail);
    std::printf("%s: total %.6f\n", when, total);
    for (int g = 0; g < 5; ++g)
        std::printf("  %-21s %.6f\n", kGroups[g], detail[g]);
    return total;
}

} // namespace

int main() {
    MOXKPLOutput::SetStream(nullptr);

    // The optimiser holds points 0 … nbFixed − 1: the border points are listed first.
    const int side = kCells + 1;
    // Maps a grid position to its point number, because listing the border first breaks the usual
    // j * side + i numbering. Position (1, 1) is slot 6 and holds 16, the first interior point.
    std::vector<int> index(side * side);
    std::vector<MOXMathPoint> points;
    // Pass 0 appends the border points and pass 1 the interior ones, both row by row, so the
    // border gets numbers 0 to 15 and the interior 16 to 24.
    for (int pass = 0; pass < 2; ++pass) {
        for (int j = 0; j < side; ++j) {
            for (int i = 0; i < side; ++i) {
                const bool border = i == 0 || j == 0 || i == kCells || j == kCells;
                if (border != (pass == 0))
                    continue;
                index[j * side + i] = static_cast<int>(points.size());
                const double knock = border ? 0.0 : 0.2;
                // The offsets are fixed functions of i and j, so every run starts from the same
                // mesh. Point (1, 1) lands near (0.849, 1.108, 0.168).
                points.emplace_back(i + knock * std::sin(3.0 * i + j),
                                    j + knock * std::cos(i - 2.0 * j),
                                    knock * std::sin(1.0 * i * j));
            }
        }
    }
    // Must equal the number of points appended in pass 0: 25 − 9 = 16.
    const int nbFixed = 4 * kCells;

    std::vector<int> count, a, b, c, d;
    // Corners go round the cell, so A–C and B–D are its diagonals. The first face is 0, 1, 16, 5.
    for (int j = 0; j < kCells; ++j) {
        for (int i = 0; i < kCells; ++i) {
            count.push_back(4);
            a.push_back(index[j * side + i]);
            b.push_back(index[j * side + i + 1]);
            c.push_back(index[(j + 1) * side + i + 1]);
            d.push_back(index[(j + 1) * side + i]);
        }
    }
    // These pointers go stale if a vector grows, so the lists must be complete here.
    int* faces[5] = {count.data(), a.data(), b.data(), c.data(), d.data()};

    MOXGeomFeDeformForBaseMeshOptimization optimiser(static_cast<int>(points.size()), points.data(),
                                                     nbFixed, static_cast<int>(count.size()), 0,
                                                     faces);
    optimiser.SetOrthogonalCornerStiffness(1.0);
    optimiser.SetOrthogonalDiagonalStiffness(1.0);
    optimiser.SetDiagonalDistanceStiffness(1.0);
    optimiser.SetBarStringStiffness(0.01);

    const double before = PrintEnergy("before", optimiser);
    const int code = optimiser.Run();
    std::printf("Run returned %d (0 is success)\n", code);
    if (code != 0)
        return 1;
    const double after = PrintEnergy("after", optimiser);

    MOXMathPoint* newPoints = nullptr;
    optimiser.GetNewVertices(newPoints);
    double fixedMove = 0.0;
    // Fixed points come first in both arrays, so one index serves the input and the result.
    for (int i = 0; i < nbFixed; ++i)
        fixedMove = std::fmax(fixedMove, newPoints[i].DistanceTo(points[i]));
    std::printf("Energy %.6f -> %.6f (expected lower); largest move of a fixed point %.3g "
                "(expected 0)\n",
                before, after, fixedMove);
    return after < before && fixedMove == 0.0 ? 0 : 1;
}
