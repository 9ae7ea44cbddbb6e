/*
 * Checks the angle between two vectors, in degrees, across the whole range from 0 to 180 and at
 * extreme lengths, and checks normalising to unit length.
 */
#include "MOXMathVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

struct AngleCase {
    const char* name;
    MOXMathVector u;
    MOXMathVector v;
    double expected;
    double tolerance;
};

TEST(MOXMathVector, AngleToIsAccurateFromParallelToAntiparallel) {
    // At 1e-9 radians the cosine is 1 - 5e-19, which rounds to 1 in a double, so an arccosine of
    // the dot product would return 0 and miss the 1e-15 tolerance.
    const double tiny = 1e-9;
    const std::vector<AngleCase> cases = {
        {"perpendicular", {1, 0, 0}, {0, 1, 0}, 90.0, 1e-12},
        {"perpendicular, unequal lengths", {0, 0, 5}, {0, 0.01, 0}, 90.0, 1e-12},
        {"parallel", {1, 2, 3}, {2, 4, 6}, 0.0, 1e-12},
        {"nearly parallel", {1, 0, 0}, {1, tiny, 0}, tiny * kDegreesPerRadian, 1e-15},
        {"antiparallel", {1, 1, 1}, {-2, -2, -2}, 180.0, 1e-12},
        {"nearly antiparallel", {1, 0, 0}, {-1, tiny, 0}, 180.0 - tiny * kDegreesPerRadian, 1e-12},
        {"45 degrees", {3, 0, 0}, {1, 1, 0}, 45.0, 1e-12},
        {"120 degrees", {1, 0, 0}, {-0.5, std::sqrt(3.0) / 2.0, 0}, 120.0, 1e-12},
        {"zero vector", {0, 0, 0}, {1, 2, 3}, 0.0, 0.0},
    };
    for (const AngleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const double angle = c.u.AngleTo(c.v);
        EXPECT_TRUE(std::isfinite(angle));
        EXPECT_NEAR(angle, c.expected, c.tolerance);
        // Swapping the vectors must give the same bits, not just a close value.
        EXPECT_EQ(c.v.AngleTo(c.u), angle);
    }
}

// Products of the components overflow or underflow at these magnitudes; the angle does not
// depend on the lengths.
TEST(MOXMathVector, AngleToDoesNotDependOnMagnitude) {
    for (double length : {1e-200, 1e200}) {
        SCOPED_TRACE(length);
        const MOXMathVector u(length, length, 0), v(length, -length, 0);
        EXPECT_NEAR(u.AngleTo(v), 90.0, 1e-12);
        EXPECT_NEAR(u.AngleTo(u), 0.0, 1e-12);
    }
}

TEST(MOXMathVector, NormalizeGivesUnitLength) {
    // The length is sqrt(9 + 16 + 144) = 13, so y becomes -4/13 and keeps its sign.
    MOXMathVector v(3, -4, 12);
    v.Normalize();
    EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1.0, 1e-15);
    EXPECT_NEAR(v.y, -4.0 / 13.0, 1e-15);
}

} // namespace
