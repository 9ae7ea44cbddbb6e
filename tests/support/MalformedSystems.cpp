/*
 * Builds tables of lower-triangular systems that a factoriser has to turn down. MalformedSystems
 * starts each case from one valid 3 × 3 structure and lets a lambda alter it, while
 * NotPositiveDefiniteSystems writes its systems out in full, with sound structure and unsuitable
 * values. In the valid form, rowStart holds 0-based offsets closed by the total, and column holds
 * 1-based indices that increase along a row and end on the diagonal.
 */
#include "MalformedSystems.h"

#include <functional>
#include <limits>
#include <utility>

namespace {

MalformedSystem Spoilt(const std::string& name,
                       const std::function<void(MalformedSystem&)>& spoil) {
    MalformedSystem system;
    system.name = name;
    // Row i spans offsets rowStart[i] to rowStart[i + 1] − 1: the last row takes offsets 3 to 5,
    // which hold columns 1, 2, 3.
    system.rowStart = {0, 1, 3, 6};
    system.column = {1, 1, 2, 1, 2, 3};
    spoil(system);
    // Sized after the change, so that value still matches column when a case adds or removes an
    // entry.
    system.value.assign(system.column.size(), 1.0);
    return system;
}

} // namespace

std::vector<MalformedSystem> MalformedSystems() {
    return {
        Spoilt("n is zero", [](MalformedSystem& s) { s.n = 0; }),
        Spoilt("n is negative", [](MalformedSystem& s) { s.n = -3; }),
        Spoilt("null rowStart", [](MalformedSystem& s) { s.nullRowStart = true; }),
        Spoilt("null column", [](MalformedSystem& s) { s.nullColumn = true; }),
        Spoilt("null value", [](MalformedSystem& s) { s.nullValue = true; }),
        Spoilt("rowStart does not start at 0",
               [](MalformedSystem& s) {
                   s.rowStart = {1, 1, 3, 6};
               }),
        Spoilt("rowStart decreases",
               [](MalformedSystem& s) {
                   // The second row would run from offset 3 back to 1, although the closing total
                   // still equals nnz.
                   s.rowStart = {0, 3, 1, 6};
               }),
        Spoilt("rowStart beyond nnz",
               [](MalformedSystem& s) {
                   // The total is right, but the second row would reach offset 6, one past the
                   // last entry. Comparing just the final value with nnz would not notice it.
                   s.rowStart = {0, 1, 7, 6};
               }),
        Spoilt("empty row",
               [](MalformedSystem& s) {
                   // The second row has no entry, not even its diagonal, and the third takes the
                   // remaining five.
                   s.rowStart = {0, 1, 1, 6};
               }),
        Spoilt("nnz larger than rowStart[n]", [](MalformedSystem& s) { s.column.push_back(3); }),
        Spoilt("nnz smaller than rowStart[n]", [](MalformedSystem& s) { s.column.pop_back(); }),
        Spoilt("column 0", [](MalformedSystem& s) { s.column = {1, 0, 2, 1, 2, 3}; }),
        Spoilt("negative column", [](MalformedSystem& s) { s.column = {1, 1, 2, -1, 2, 3}; }),
        Spoilt("column above the diagonal",
               [](MalformedSystem& s) { s.column = {1, 1, 3, 1, 2, 3}; }),
        Spoilt("column beyond n", [](MalformedSystem& s) { s.column = {1, 1, 2, 1, 2, 4}; }),
        Spoilt("repeated column", [](MalformedSystem& s) { s.column = {1, 1, 2, 2, 2, 3}; }),
        Spoilt("decreasing columns", [](MalformedSystem& s) { s.column = {1, 1, 2, 2, 1, 3}; }),
        Spoilt("last entry not the diagonal",
               [](MalformedSystem& s) { s.column = {1, 1, 2, 1, 2, 2}; }),
        Spoilt("first row misses its diagonal",
               [](MalformedSystem& s) { s.column = {2, 1, 2, 1, 2, 3}; }),
    };
}

namespace {

MalformedSystem Lower(const std::string& name, int n, std::vector<int> rowStart,
                      std::vector<int> column, std::vector<double> value) {
    MalformedSystem system;
    system.name = name;
    system.n = n;
    system.rowStart = std::move(rowStart);
    system.column = std::move(column);
    system.value = std::move(value);
    return system;
}

} // namespace

std::vector<MalformedSystem> NotPositiveDefiniteSystems() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The second pivot is 1 − 2² = −3 for "indefinite" and 1 − (2 / 2)² = 0 for "singular"; the
    // third is 2 − 3² = −7 for "negative later pivot". The infinite diagonal is a positive pivot,
    // so a sign test alone would accept it.
    return {
        Lower("negative pivot", 1, {0, 1}, {1}, {-1.0}),
        Lower("zero pivot", 1, {0, 1}, {1}, {0.0}),
        Lower("indefinite", 2, {0, 1, 3}, {1, 1, 2}, {1.0, 2.0, 1.0}),
        Lower("singular", 2, {0, 1, 3}, {1, 1, 2}, {4.0, 2.0, 1.0}),
        Lower("negative later pivot", 3, {0, 1, 2, 4}, {1, 2, 2, 3}, {1.0, 1.0, 3.0, 2.0}),
        Lower("NaN diagonal", 2, {0, 1, 3}, {1, 1, 2}, {1.0, 0.0, nan}),
        Lower("NaN off the diagonal", 2, {0, 1, 3}, {1, 1, 2}, {1.0, nan, 1.0}),
        Lower("NaN in the first row", 2, {0, 1, 3}, {1, 1, 2}, {nan, 0.0, 1.0}),
        Lower("infinite diagonal", 2, {0, 1, 2}, {1, 2}, {inf, 1.0}),
        Lower("infinite off the diagonal", 2, {0, 1, 3}, {1, 1, 2}, {1.0, inf, 1e300}),
    };
}
