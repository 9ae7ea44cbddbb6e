#ifndef SpdSystems_H
#define SpdSystems_H

#include <functional>
#include <vector>

// A factoriser's input: compressed rows of the lower triangle, 1-based columns increasing in
// each row, the diagonal last.
struct SpdSystem {
    int n = 0;
    std::vector<int> rowStart;
    std::vector<int> column;
    std::vector<double> value;

    int nnz() const { return static_cast<int>(column.size()); }
    template <class Factoriser> int Factorize(Factoriser& factoriser) {
        return factoriser.Factorize(n, nnz(), rowStart.data(), column.data(), value.data());
    }
    double& Diagonal(int i) { return value[static_cast<size_t>(rowStart[i + 1] - 1)]; }
    void ShiftDiagonal(double shift);
    // y = A·x with the symmetric matrix whose lower triangle is stored.
    std::vector<double> Multiply(const std::vector<double>& x) const;
};

using Coupling = std::function<bool(int i, int j)>; // pattern of rows i > j

// Random values on the pattern, made positive definite by diagonal dominance.
SpdSystem RandomSpdSystem(int n, const Coupling& coupled, unsigned seed);

// The same on a pattern given row by row: lowerColumns[i] lists the 0-based columns j < i of
// row i, increasing. For systems too large to test every pair of unknowns.
SpdSystem RandomSpdSystem(const std::vector<std::vector<int>>& lowerColumns, unsigned seed);

// Gram matrix of n random vectors of n + extra entries: dense and positive definite, without
// diagonal dominance, so that the factor carries real cancellation.
SpdSystem GramSpdSystem(int n, int extra, unsigned seed);

// Surface Newton pattern: vertices of 6 unknowns (position and normal blocks) on a grid nx wide,
// each coupled to its 8 grid neighbours, numbered along x as the solver does.
Coupling GridCoupling(int nx);

// A valid 3 × 3 system, full lower triangle.
SpdSystem ValidSpdSystem();

std::vector<double> RandomVector(int n, unsigned seed);

// Dense Cholesky solve of the stored system, the reference.
std::vector<double> DenseCholeskySolve(const SpdSystem& s, const std::vector<double>& b);

double RelativeDifference(const std::vector<double>& x, const std::vector<double>& y);

// ‖A·x − b‖ / ‖b‖
double RelativeResidual(const SpdSystem& s, const std::vector<double>& x,
                        const std::vector<double>& b);

#endif
