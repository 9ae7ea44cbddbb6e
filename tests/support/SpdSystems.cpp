/*
 * Builds symmetric positive definite systems and solves them by a plain dense method, so that a
 * factoriser's answer can be measured against a reference. The builders append whole rows in
 * order, closing each with its diagonal and the next row start, which is what Diagonal relies on
 * to find the last entry of a row. Each random builder seeds its own generator, so a seed gives
 * the same system whatever was built before.
 */
#include "SpdSystems.h"

#include <cmath>
#include <cstdlib>
#include <random>

void SpdSystem::ShiftDiagonal(double shift) {
    for (int i = 0; i < n; ++i)
        Diagonal(i) += shift;
}

std::vector<double> SpdSystem::Multiply(const std::vector<double>& x) const {
    std::vector<double> y(static_cast<size_t>(n), 0.0);
    for (int i = 0; i < n; ++i)
        for (int k = rowStart[i]; k < rowStart[i + 1]; ++k) {
            const int j = column[static_cast<size_t>(k)] - 1;
            y[static_cast<size_t>(i)] += value[static_cast<size_t>(k)] * x[static_cast<size_t>(j)];
            // A stored off-diagonal entry stands for two in the full matrix, whereas the diagonal
            // must count once. ValidSpdSystem times (1, 1, 1) gives (6, 6, 6): the first row
            // stores only its 4 and receives 1 from each of the two rows below.
            if (j != i)
                y[static_cast<size_t>(j)] +=
                    value[static_cast<size_t>(k)] * x[static_cast<size_t>(i)];
        }
    return y;
}

SpdSystem RandomSpdSystem(int n, const Coupling& coupled, unsigned seed) {
    std::vector<std::vector<int>> lowerColumns(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j)
            if (coupled(i, j))
                lowerColumns[static_cast<size_t>(i)].push_back(j);
    return RandomSpdSystem(lowerColumns, seed);
}

// Rows are built in order so that columns increase, the diagonal last.
SpdSystem RandomSpdSystem(const std::vector<std::vector<int>>& lowerColumns, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    SpdSystem s;
    s.n = static_cast<int>(lowerColumns.size());
    s.rowStart.push_back(0);
    std::vector<double> rowSum(lowerColumns.size(), 0.0);
    for (int i = 0; i < s.n; ++i) {
        for (int j : lowerColumns[static_cast<size_t>(i)]) {
            const double a = uniform(random);
            s.column.push_back(j + 1);
            s.value.push_back(a);
            rowSum[static_cast<size_t>(i)] += std::fabs(a);
            rowSum[static_cast<size_t>(j)] += std::fabs(a);
        }
        s.column.push_back(i + 1);
        // The diagonal is only a placeholder here: later rows still add to rowSum of this one
        // through their column j.
        s.value.push_back(0.0);
        s.rowStart.push_back(static_cast<int>(s.column.size()));
    }
    // The amount added to the row sum lies in [0.5, 1.5), so each diagonal strictly exceeds the
    // sum of its off-diagonal magnitudes, which makes the matrix positive definite.
    for (int i = 0; i < s.n; ++i)
        s.Diagonal(i) = rowSum[static_cast<size_t>(i)] + 0.5 + 0.5 * uniform(random) + 0.5;
    return s;
}

SpdSystem GramSpdSystem(int n, int extra, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    // A negative `extra` would give more vectors than dimensions, hence a singular matrix.
    const size_t width = static_cast<size_t>(n + extra);
    std::vector<double> v(static_cast<size_t>(n) * width);
    for (double& x : v)
        x = uniform(random);
    SpdSystem s;
    s.n = n;
    s.rowStart.push_back(0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j <= i; ++j) {
            double dot = 0.0;
            for (size_t k = 0; k < width; ++k)
                dot +=
                    v[static_cast<size_t>(i) * width + k] * v[static_cast<size_t>(j) * width + k];
            s.column.push_back(j + 1);
            s.value.push_back(dot);
        }
        s.rowStart.push_back(static_cast<int>(s.column.size()));
    }
    return s;
}

Coupling GridCoupling(int nx) {
    return [nx](int i, int j) {
        // With nx = 4, unknown 31 belongs to vertex 5 at column 1 of row 1, and unknown 0 to
        // vertex 0, a diagonal neighbour: they are coupled.
        const int a = i / 6, b = j / 6;
        return std::abs(a / nx - b / nx) <= 1 && std::abs(a % nx - b % nx) <= 1;
    };
}

SpdSystem ValidSpdSystem() {
    return {3, {0, 1, 3, 6}, {1, 1, 2, 1, 2, 3}, {4, 1, 4, 1, 1, 4}};
}

std::vector<double> RandomVector(int n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> b(static_cast<size_t>(n));
    for (double& x : b)
        x = uniform(random);
    return b;
}

std::vector<double> DenseCholeskySolve(const SpdSystem& s, const std::vector<double>& b) {
    const size_t n = static_cast<size_t>(s.n);
    std::vector<double> a(n * n, 0.0);
    for (int i = 0; i < s.n; ++i)
        for (int k = s.rowStart[i]; k < s.rowStart[i + 1]; ++k)
            a[static_cast<size_t>(i) * n + static_cast<size_t>(s.column[k] - 1)] = s.value[k];
    // The factor overwrites the lower triangle column by column; each column needs those to its
    // left finished. The pivot must stay positive for the square root and the division below.
    for (size_t j = 0; j < n; ++j) {
        for (size_t k = 0; k < j; ++k)
            a[j * n + j] -= a[j * n + k] * a[j * n + k];
        a[j * n + j] = std::sqrt(a[j * n + j]);
        for (size_t i = j + 1; i < n; ++i) {
            for (size_t k = 0; k < j; ++k)
                a[i * n + j] -= a[i * n + k] * a[j * n + k];
            a[i * n + j] /= a[j * n + j];
        }
    }
    std::vector<double> x = b;
    for (size_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < i; ++k)
            x[i] -= a[i * n + k] * x[k];
        x[i] /= a[i * n + i];
    }
    // Back substitution reads the transposed factor by swapping indices. The test decrements after
    // comparing, so the unsigned index visits n − 1 down to 0 without wrapping.
    for (size_t i = n; i-- > 0;) {
        for (size_t k = i + 1; k < n; ++k)
            x[i] -= a[k * n + i] * x[k];
        x[i] /= a[i * n + i];
    }
    return x;
}

double RelativeDifference(const std::vector<double>& x, const std::vector<double>& y) {
    double difference = 0.0, norm = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        difference += (x[i] - y[i]) * (x[i] - y[i]);
        norm += y[i] * y[i];
    }
    // The norm is that of y alone, so y is the reference and must not be zero.
    return std::sqrt(difference / norm);
}

double RelativeResidual(const SpdSystem& s, const std::vector<double>& x,
                        const std::vector<double>& b) {
    return RelativeDifference(s.Multiply(x), b);
}
