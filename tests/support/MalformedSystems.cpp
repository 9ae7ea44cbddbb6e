#include "MalformedSystems.h"

#include <functional>

namespace {

MalformedSystem Spoilt(const std::string& name,
                       const std::function<void(MalformedSystem&)>& spoil) {
    MalformedSystem system;
    system.name = name;
    system.rowStart = {0, 1, 3, 6};
    system.column = {1, 1, 2, 1, 2, 3};
    spoil(system);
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
                   s.rowStart = {0, 3, 1, 6};
               }),
        Spoilt("rowStart beyond nnz",
               [](MalformedSystem& s) {
                   s.rowStart = {0, 1, 7, 6};
               }),
        Spoilt("empty row",
               [](MalformedSystem& s) {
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
