#include "MOXMathVector.h"

#include <cmath>

void MOXMathVector::Normalize() {
    const double length = std::sqrt(x * x + y * y + z * z);
    if (length > 0.0) {
        x /= length;
        y /= length;
        z /= length;
    }
}

double MOXMathVector::AngleTo(const MOXMathVector& other) const {
    // atan2 of |u × v| and u·v stays accurate and finite for nearly parallel vectors, where
    // acos of a rounded cosine would lose precision or leave [-1, 1] and give NaN.
    const double cx = y * other.z - z * other.y;
    const double cy = z * other.x - x * other.z;
    const double cz = x * other.y - y * other.x;
    const double sine = std::sqrt(cx * cx + cy * cy + cz * cz);
    const double cosine = x * other.x + y * other.y + z * other.z;
    const double kRadiansToDegrees = 180.0 / 3.14159265358979323846;
    return std::atan2(sine, cosine) * kRadiansToDegrees;
}
