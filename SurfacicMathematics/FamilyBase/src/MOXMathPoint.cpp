/*
 * Computes the straight-line distance between two points from their unscaled coordinate
 * differences.
 */
#include "MOXMathPoint.h"

#include <cmath>

double MOXMathPoint::DistanceTo(const MOXMathPoint& other) const {
    const double dx = other.x - x;
    const double dy = other.y - y;
    const double dz = other.z - z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
