#include "MOXMathVector.h"

#include <algorithm>
#include <cmath>

namespace {

// Largest component magnitude: dividing by it keeps squares and products of the components
// away from overflow and underflow.
double LargestComponent(const MOXMathVector& v) {
    return std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z)));
}

MOXMathVector Scaled(const MOXMathVector& v, double factor) {
    return MOXMathVector(v.x * factor, v.y * factor, v.z * factor);
}

} // namespace

void MOXMathVector::Normalize() {
    const double largest = LargestComponent(*this);
    if (!(largest > 0.0) || !std::isfinite(largest))
        return;
    const MOXMathVector u = Scaled(*this, 1.0 / largest);
    const double length = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
    x = u.x / length;
    y = u.y / length;
    z = u.z / length;
}

double MOXMathVector::AngleTo(const MOXMathVector& other) const {
    const double largestU = LargestComponent(*this);
    const double largestV = LargestComponent(other);
    if (!(largestU > 0.0) || !(largestV > 0.0))
        return 0.0;
    const MOXMathVector u = Scaled(*this, 1.0 / largestU);
    const MOXMathVector v = Scaled(other, 1.0 / largestV);
    // atan2 of |u × v| and u·v stays accurate and finite for nearly parallel vectors, where
    // acos of a rounded cosine would lose precision or leave [-1, 1] and give NaN.
    const double cx = u.y * v.z - u.z * v.y;
    const double cy = u.z * v.x - u.x * v.z;
    const double cz = u.x * v.y - u.y * v.x;
    const double sine = std::sqrt(cx * cx + cy * cy + cz * cz);
    const double cosine = u.x * v.x + u.y * v.y + u.z * v.z;
    const double kRadiansToDegrees = 180.0 / 3.14159265358979323846;
    return std::atan2(sine, cosine) * kRadiansToDegrees;
}
