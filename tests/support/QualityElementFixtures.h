#ifndef QualityElementFixtures_H
#define QualityElementFixtures_H

#include "CapturedOutput.h"
#include "MOXGeomFeNode.h"

#include <sstream>
#include <string>
#include <vector>

class MOXGeomFeElem;

// Position nodes at the given points (x, y, z triples).
std::vector<MOXGeomFeNode> NodesAt(const std::vector<double>& xyz);
std::vector<MOXGeomFeNode*> PointersTo(std::vector<MOXGeomFeNode>& nodes);

// A regular n-gon of unit circumradius, each coordinate moved by up to ±0.25 (out of the plane
// too), reproducible from `seed`.
std::vector<double> PerturbedPolygon(int n, unsigned seed);

// Error counts of the element's own forward-difference checks, their output kept quiet.
struct CheckCounts {
    int gradient;
    int hessian;
    std::string log;
};
CheckCounts RunElementChecks(MOXGeomFeElem& element, double step, double tolerance);

#endif
