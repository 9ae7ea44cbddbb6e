// Factorize and Solve of the skyline and sparse Cholesky factorisers on arbitrary compressed
// lower triangles.

#include "FuzzChecks.h"
#include "FuzzInput.h"
#include "MOXZonSkyLine.h"
#include "MOXZonSparseCholesky.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct LowerTriangle {
    int n = 0;
    std::vector<int> rowStart{0};
    std::vector<int> column;
    std::vector<double> value;
    std::vector<int> diagonal; // index in value of each row's diagonal

    int Nnz() const { return static_cast<int>(column.size()); }
};

// Row i keeps the columns of a band of `width` below the diagonal that a bit mask selects.
// With `dominant`, off-diagonal values are small grid values and each diagonal exceeds the sum
// of the magnitudes of its row and column, so the matrix is positive definite.
LowerTriangle ReadMatrix(FuzzInput& in, int n, bool dominant) {
    LowerTriangle m;
    m.n = n;
    for (int i = 0; i < n; ++i) {
        const int width = in.Count(0, 255) % (i + 1);
        const int mask = in.Byte() | 1;
        for (int j = i - width; j < i; ++j) {
            if (((mask >> (j % 8)) & 1) == 0)
                continue;
            m.column.push_back(j + 1);
            m.value.push_back(dominant ? (in.Byte() - 128) / 16.0 : in.Coordinate());
        }
        m.diagonal.push_back(m.Nnz());
        m.column.push_back(i + 1);
        m.value.push_back(dominant ? 1.0 + in.Byte() / 16.0 : in.Coordinate());
        m.rowStart.push_back(m.Nnz());
    }
    if (dominant) {
        std::vector<double> offDiagonal(static_cast<std::size_t>(n), 0.0);
        for (int i = 0; i < n; ++i)
            for (int k = m.rowStart[i]; k < m.diagonal[i]; ++k) {
                offDiagonal[i] += std::fabs(m.value[k]);
                offDiagonal[m.column[k] - 1] += std::fabs(m.value[k]);
            }
        for (int i = 0; i < n; ++i)
            m.value[m.diagonal[i]] += offDiagonal[i];
    }
    return m;
}

// Overwrites one entry of rowStart or column with an arbitrary value.
void Corrupt(FuzzInput& in, LowerTriangle& m) {
    std::vector<int>& array = in.Flag() ? m.rowStart : m.column;
    if (array.empty())
        return;
    const std::size_t at = in.Byte() % array.size();
    array[at] = in.Index(m.Nnz() + 1);
}

std::vector<double> Multiply(const LowerTriangle& m, const std::vector<double>& x) {
    std::vector<double> y(static_cast<std::size_t>(m.n), 0.0);
    for (int i = 0; i < m.n; ++i)
        for (int k = m.rowStart[i]; k < m.rowStart[i + 1]; ++k) {
            const int j = m.column[k] - 1;
            y[i] += m.value[k] * x[j];
            if (j != i)
                y[j] += m.value[k] * x[i];
        }
    return y;
}

// Bitwise equality (a NaN equals itself).
bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0);
}

double MaxAbs(const std::vector<double>& v) {
    double largest = 0.0;
    for (double x : v)
        largest = std::max(largest, std::fabs(x));
    return largest;
}

// Solves with the factoriser's last factorisation; checks the documented refusals too.
template <class Factoriser>
std::vector<double> Solve(Factoriser& factoriser, int n, const std::vector<double>& rhs) {
    std::vector<double> x(rhs);
    double* solution = x.data();
    FUZZ_REQUIRE(factoriser.Solve(n, solution) == 0);
    std::vector<double> result(solution, solution + n);
    double* none = nullptr;
    FUZZ_REQUIRE(factoriser.Solve(n, none) == 1);
    FUZZ_REQUIRE(factoriser.Solve(n + 1, solution) == 1);
    return result;
}

template <class Factoriser> int Factorize(Factoriser& factoriser, LowerTriangle& m, int nnz) {
    const LowerTriangle before = m;
    const int result = factoriser.Factorize(m.n, nnz, m.rowStart.data(), m.column.data(),
                                            m.value.empty() ? nullptr : m.value.data());
    FUZZ_REQUIRE(IsOneOf(result, {0, 1, 2, 3}));
    FUZZ_REQUIRE(m.rowStart == before.rowStart && m.column == before.column);
    FUZZ_REQUIRE(SameBits(m.value, before.value));
    return result;
}

void Configure(MOXZonSkyLine& skyline, bool natural) {
    if (natural)
        skyline.SetReordering(0);
}

void Configure(MOXZonSparseCholesky&, bool) {}

struct Trial {
    LowerTriangle matrix;
    int nnz = 0;
    bool natural = false;  // the skyline keeps the caller's numbering
    bool positive = false; // diagonally dominant and well formed: must factorise
    std::vector<double> rhs;
    double shift = 0.0;
};

void CheckResidual(const LowerTriangle& m, const std::vector<double>& x,
                   const std::vector<double>& rhs) {
    std::vector<double> residual = Multiply(m, x);
    for (int i = 0; i < m.n; ++i)
        residual[i] -= rhs[i];
    double norm = 0.0;
    for (double v : m.value)
        norm = std::max(norm, std::fabs(v));
    FUZZ_REQUIRE(MaxAbs(residual) <= 1e-9 * (m.n * norm * MaxAbs(x) + MaxAbs(rhs)));
}

// Factorises and solves; then factorises the same pattern again after a diagonal change, which
// reuses the analysis and must agree bit for bit with a new instance. Returns the first code.
template <class Factoriser> int Exercise(Trial trial) {
    LowerTriangle& m = trial.matrix;
    const int n = m.n;
    Factoriser factoriser;
    Configure(factoriser, trial.natural);
    const int result = Factorize(factoriser, m, trial.nnz);
    if (n == 0)
        FUZZ_REQUIRE(result == 3);
    if (trial.positive)
        FUZZ_REQUIRE(result == 0);
    if (result != 0) {
        std::vector<double> rhs(static_cast<std::size_t>(n) + 1, 1.0);
        double* x = rhs.data();
        FUZZ_REQUIRE(factoriser.Solve(n, x) == 1);
        return result;
    }
    const std::vector<double> x = Solve(factoriser, n, trial.rhs);
    if (trial.positive)
        CheckResidual(m, x, trial.rhs);

    for (int i = 0; i < n; ++i)
        m.value[m.diagonal[i]] += trial.shift;
    const int again = Factorize(factoriser, m, trial.nnz);
    Factoriser fresh;
    Configure(fresh, trial.natural);
    FUZZ_REQUIRE(Factorize(fresh, m, trial.nnz) == again);
    if (again == 0)
        FUZZ_REQUIRE(SameBits(Solve(factoriser, n, trial.rhs), Solve(fresh, n, trial.rhs)));
    return result;
}

} // namespace

// The skyline factoriser and the sparse supernodal one share their contract: both are run on
// every input, and both must find the same inputs invalid.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const int n = in.Count(0, 60);
    const int flags = in.Byte();
    const bool dominant = (flags & 2) != 0;
    const bool corrupted = (flags & 4) != 0;
    Trial trial;
    trial.matrix = ReadMatrix(in, n, dominant);
    if (corrupted)
        Corrupt(in, trial.matrix);
    trial.nnz = (flags & 8) ? trial.matrix.Nnz() - in.Count(0, 3) : trial.matrix.Nnz();
    trial.natural = (flags & 1) != 0;
    trial.positive = dominant && !corrupted && trial.nnz == trial.matrix.Nnz() && n > 0;
    trial.rhs.resize(static_cast<std::size_t>(n));
    for (double& b : trial.rhs)
        b = (in.Byte() - 128) / 8.0;
    trial.shift = (in.Byte() - 64) / 4.0;

    const int skyline = Exercise<MOXZonSkyLine>(trial);
    const int sparse = Exercise<MOXZonSparseCholesky>(trial);
    FUZZ_REQUIRE((skyline == 3) == (sparse == 3));
    return 0;
}
