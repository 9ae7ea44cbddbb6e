// Relaxes a built-in network of string bars: a 16 x 16 grid whose border is held on a saddle
// and whose interior starts crumpled. Each Newton step prints its energy; the interior ends
// on the discrete minimal (harmonic) net spanned by the border.

#include "MOXGeomFeNode.h"
#include "MOXGeomFeSolver.h"
#include "MOXGeomFeStringBar.h"
#include "MOXKPLOutput.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

namespace {

const int kSize = 16;

double Saddle(double x, double y) {
    return 0.1 * (x * x - y * y);
}

} // namespace

int main() {
    // Library diagnostics go to standard output, in order with the step lines.
    MOXKPLOutput::SetStream(&std::cout);
    std::vector<MOXGeomFeNode> nodes(kSize * kSize);
    auto at = [&](int i, int j) -> MOXGeomFeNode& { return nodes[j * kSize + i]; };
    const double half = 0.5 * (kSize - 1);
    for (int j = 0; j < kSize; ++j) {
        for (int i = 0; i < kSize; ++i) {
            MOXGeomFeNode& node = at(i, j);
            const double x = i - half, y = j - half;
            const bool border = i == 0 || j == 0 || i == kSize - 1 || j == kSize - 1;
            node._Free = border ? 0 : 1;
            node._Coord[0] = x + (border ? 0.0 : 0.4 * std::sin(3.0 * j));
            node._Coord[1] = y + (border ? 0.0 : 0.4 * std::cos(2.0 * i));
            node._Coord[2] = border ? Saddle(x, y) : 2.0 * std::sin(0.7 * i * j);
        }
    }
    std::vector<std::unique_ptr<MOXGeomFeStringBar>> bars;
    for (int j = 0; j < kSize; ++j) {
        for (int i = 0; i < kSize; ++i) {
            if (i + 1 < kSize)
                bars.emplace_back(new MOXGeomFeStringBar(&at(i, j), &at(i + 1, j)));
            if (j + 1 < kSize)
                bars.emplace_back(new MOXGeomFeStringBar(&at(i, j), &at(i, j + 1)));
        }
    }
    MOXGeomFeSolver solver;
    for (MOXGeomFeNode& node : nodes)
        solver.AddNode(&node);
    for (auto& bar : bars)
        solver.AddElement(bar.get());

    std::printf("String-bar network: %d nodes, %zu bars, border fixed on a saddle\n", kSize * kSize,
                bars.size());
    std::printf("step %2d  energy %14.8f\n", 0, solver.ComputeEnergy(nullptr));
    for (int step = 1; step <= 20; ++step) {
        const int result = solver.Backtrack(static_cast<double>(kSize), 1);
        if (result == 103) {
            std::printf("converged: the Newton direction is negligible\n");
            break;
        }
        if (result != 0) {
            std::printf("step %2d failed with code %d\n", step, result);
            return 1;
        }
        std::printf("step %2d  energy %14.8f  relative decrease %.3e  shift %.1e  convex %d\n",
                    step, solver.GetEnergy(), solver.GetEnergyVariation(), solver.GetShift(),
                    solver.EnergyIsLocallyConvex());
    }
    const MOXGeomFeNode& centre = at(kSize / 2, kSize / 2);
    std::printf("centre node at (%.6f, %.6f, %.6f)\n", centre._Coord[0], centre._Coord[1],
                centre._Coord[2]);
    return 0;
}
