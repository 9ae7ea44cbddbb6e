#ifndef MOXMathPoint_H
#define MOXMathPoint_H

#include "MOXFamilyExport.h"

/// A point of 3D space: three contiguous doubles x, y, z and nothing else, so that an array of
/// points is a plain array of 3·n doubles.
class MOX_FAMILY_EXPORT MOXMathPoint {
public:
    /// First coordinate.
    double x;
    /// Second coordinate.
    double y;
    /// Third coordinate.
    double z;

    /// Coordinates left uninitialised, as for a plain array of doubles.
    MOXMathPoint() = default;
    /// The point (px, py, pz).
    MOXMathPoint(double px, double py, double pz) : x(px), y(py), z(pz) {}

    /// \return the Euclidean distance to `other`.
    double DistanceTo(const MOXMathPoint& other) const;
};

#endif
