/*
 * Rejects a split point that falls too close to a corner opposite the edge. Closeness is measured
 * against that corner's own height over the edge, so the test does not depend on the scale of the
 * mesh.
 */
#include "MOXGeomFeSplitGuard.h"

#include "MOXGeomFeMVertex.h"

namespace {

// Distance from `p` to the line through b and c (to b when they coincide).
double DistanceToLine(const MOXMathPoint& p, const MOXMathPoint& b, const MOXMathPoint& c) {
    const MOXMathVector along = MOXGeomFeMVertex::Between(b, c);
    const double length = MOXGeomFeMVertex::Length(along);
    const MOXMathVector toP = MOXGeomFeMVertex::Between(b, p);
    if (!(length > 0.0))
        return MOXGeomFeMVertex::Length(toP);
    // The cross product's length is twice the triangle's area, so dividing by the base gives the
    // height: 12 / 4 = 3, for which ClearOf asks for a distance of at least 1.5.
    return MOXGeomFeMVertex::Length(MOXGeomFeMVertex::Cross(along, toP)) / length;
}

bool ClearOf(const MOXMathPoint& middle, const MOXMathPoint& corner, const MOXMathPoint& b,
             const MOXMathPoint& c) {
    return middle.DistanceTo(corner) >= 0.5 * DistanceToLine(corner, b, c);
}

} // namespace

bool MOXGeomFeSplitGuard::ClearOfOppositeCorners(const MOXMathPoint& middle, const MOXMathPoint& a,
                                                 const MOXMathPoint& b, const MOXMathPoint& c,
                                                 const MOXMathPoint& d) {
    return ClearOf(middle, a, b, c) && ClearOf(middle, d, b, c);
}
