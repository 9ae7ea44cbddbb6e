#ifndef MalformedSystems_H
#define MalformedSystems_H

#include <string>
#include <vector>

// A compressed lower triangle for a factoriser, with arrays that may be handed over as null.
struct MalformedSystem {
    std::string name;
    int n = 3;
    std::vector<int> rowStart;
    std::vector<int> column;
    std::vector<double> value;
    bool nullRowStart = false;
    bool nullColumn = false;
    bool nullValue = false;

    int nnz() const { return static_cast<int>(column.size()); }
    // Hands the system, with its null arrays, to `factorizer`.
    template <typename Factorizer> int Factorize(Factorizer& factorizer) {
        return factorizer.Factorize(n, nnz(), nullRowStart ? nullptr : rowStart.data(),
                                    nullColumn ? nullptr : column.data(),
                                    nullValue ? nullptr : value.data());
    }
};

// Systems that a factoriser must refuse with code 3, each spoilt in one way from a valid 3 × 3
// system (rows {1}, {1, 2}, {1, 2, 3}).
std::vector<MalformedSystem> MalformedSystems();

// Well-formed systems of matrices that are not positive definite, or hold a NaN or an infinite
// entry: a factoriser must answer 1.
std::vector<MalformedSystem> NotPositiveDefiniteSystems();

#endif
