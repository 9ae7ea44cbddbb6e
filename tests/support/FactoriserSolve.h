#ifndef FactoriserSolve_H
#define FactoriserSolve_H

#include <gtest/gtest.h>

#include <vector>

// Solves with the factoriser's current factor, which must succeed in place.
template <class Factoriser>
std::vector<double> SolveWith(Factoriser& factoriser, const std::vector<double>& b) {
    std::vector<double> x = b;
    double* data = x.data();
    EXPECT_EQ(factoriser.Solve(static_cast<int>(b.size()), data), 0);
    EXPECT_EQ(data, x.data());
    return x;
}

#endif
