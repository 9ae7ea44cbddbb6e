/*
 * Builds position nodes and irregular polygons from flat x, y, z triples, and runs an element's
 * own derivative checks with their printed output captured. The pointers PointersTo returns refer
 * into the caller's vector, which must outlive them and must not be resized meanwhile.
 */
#include "QualityElementFixtures.h"

#include "MOXGeomFeElem.h"
#include "MOXKPLOutput.h"

#include <cmath>
#include <cstdint>

std::vector<MOXGeomFeNode> NodesAt(const std::vector<double>& xyz) {
    std::vector<MOXGeomFeNode> nodes(xyz.size() / 3);
    for (size_t k = 0; k < nodes.size(); ++k) {
        for (size_t c = 0; c < 3; ++c)
            nodes[k]._Coord[c] = xyz[3 * k + c];
    }
    return nodes;
}

std::vector<MOXGeomFeNode*> PointersTo(std::vector<MOXGeomFeNode>& nodes) {
    std::vector<MOXGeomFeNode*> pointers;
    for (MOXGeomFeNode& node : nodes)
        pointers.push_back(&node);
    return pointers;
}

std::vector<double> PerturbedPolygon(int n, unsigned seed) {
    // A fixed linear congruential generator: the same figures on every platform.
    std::uint32_t state = seed * 2654435761u + 12345u;
    auto next = [&state]() {
        // The state wraps modulo 2^32 and the eight lowest bits, the least random of such a
        // generator, are dropped; the other 24 divided by 2^24 give the fraction.
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0 - 0.5; // in [−0.5, 0.5)
    };
    const double pi = 3.14159265358979323846;
    std::vector<double> xyz;
    for (int k = 0; k < n; ++k) {
        const double angle = 2.0 * pi * k / n;
        xyz.push_back(std::cos(angle) + 0.5 * next());
        xyz.push_back(std::sin(angle) + 0.5 * next());
        xyz.push_back(0.5 * next());
    }
    return xyz;
}

CheckCounts RunElementChecks(MOXGeomFeElem& element, double step, double tolerance) {
    CapturedOutput output;
    CheckCounts counts;
    counts.gradient = element.CheckGradient(step, tolerance);
    counts.hessian = element.CheckHessian(step, tolerance);
    counts.log = output.Text();
    return counts;
}
