#ifndef MOXMathVector_H
#define MOXMathVector_H

#include "MOXFamilyExport.h"

/// A vector of 3D space, laid out as MOXMathPoint (three doubles x, y, z).
class MOX_FAMILY_EXPORT MOXMathVector {
public:
    /// First component.
    double x;
    /// Second component.
    double y;
    /// Third component.
    double z;

    /// Components left uninitialised, as for a plain array of doubles.
    MOXMathVector() = default;
    /// The vector (vx, vy, vz).
    MOXMathVector(double vx, double vy, double vz) : x(vx), y(vy), z(vz) {}

    /// Scales the vector to unit length in place; a zero vector is left unchanged.
    void Normalize();

    /// \return the unoriented angle to `other` in degrees, in [0, 180]; never NaN for finite
    /// vectors (0 when either vector is zero).
    double AngleTo(const MOXMathVector& other) const;
};

#endif
