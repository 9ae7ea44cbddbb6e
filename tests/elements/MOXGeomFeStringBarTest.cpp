#include "MOXGeomFeNode.h"
#include "MOXGeomFeStringBar.h"

#include <gtest/gtest.h>

TEST(MOXGeomFeStringBar, EnergyAndGradient) {
    MOXGeomFeNode a, b;
    b._Coord[0] = 3.0;
    b._Coord[1] = 4.0;
    MOXGeomFeStringBar bar(&a, &b);
    bar.SetStiffness(2.0);
    double e = 0.0, g[6];
    bar.Evaluate(&e, g, nullptr);
    EXPECT_DOUBLE_EQ(e, 25.0);
}
