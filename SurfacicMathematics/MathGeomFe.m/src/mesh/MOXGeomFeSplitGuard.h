#ifndef MOXGeomFeSplitGuard_H
#define MOXGeomFeSplitGuard_H

#include "MOXMathPoint.h"

// Keeps an edge split from putting its new vertex onto a corner opposite the edge. A split
// places the new vertex on the curve through the edge's ends (their normals bend it off the
// chord); a corner made by an earlier split of the same ends lies on that very curve. When
// swaps and collapses bring the two ends together again, splitting them anew would make two
// vertices coincide to rounding, and the next improvement would meet a zero-length edge.
class MOXGeomFeSplitGuard {
public:
    // Does `middle`, the new vertex of a split of edge b–c, lie at least half the corner's
    // distance from the line b–c away from each opposite corner (a and d)?
    static bool ClearOfOppositeCorners(const MOXMathPoint& middle, const MOXMathPoint& a,
                                       const MOXMathPoint& b, const MOXMathPoint& c,
                                       const MOXMathPoint& d);
};

#endif
