#ifndef QualityElementFixtures_H
#define QualityElementFixtures_H

#include "MOXGeomFeNode.h"

#include <sstream>
#include <string>
#include <vector>

class MOXGeomFeElem;

// Captures the diagnostic stream for the lifetime of the object.
class CapturedOutput {
public:
    CapturedOutput();
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    std::string Text() const { return _Stream.str(); }
    // Number of lines equal to `line`.
    int Count(const std::string& line) const;

private:
    std::ostringstream _Stream;
};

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
