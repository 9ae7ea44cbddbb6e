#ifndef MOXGeomFeScale_H
#define MOXGeomFeScale_H

#include <cmath>

// The scale an owner works with: the caller's, unless it is not a finite number above 1e-10,
// then 1. Beyond the tiny and negative values, this keeps NaN (every coordinate NaN) and
// infinity (an inverse of 0, every output point at the origin) out.
inline double UsableScale(double scale) {
    return std::isfinite(scale) && scale > 1e-10 ? scale : 1.0;
}

#endif
