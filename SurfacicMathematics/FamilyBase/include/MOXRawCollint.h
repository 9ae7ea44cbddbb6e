#ifndef MOXRawCollint_H
#define MOXRawCollint_H

#include "MOXFamilyExport.h"

#include <cstddef>
#include <vector>

/// An ordered, copyable list of ints, positions numbered 1 … Size().
class MOX_FAMILY_EXPORT MOXRawCollint {
public:
    explicit MOXRawCollint(int sizeHint = 0);
    MOXRawCollint(const MOXRawCollint&) = default;
    MOXRawCollint& operator=(const MOXRawCollint&) = default;
    ~MOXRawCollint() = default;

    /// Adds `v` at position Size() + 1.
    /// \return 0.
    int Append(int v);
    /// Entry at position i, 1 ≤ i ≤ Size().
    int& operator[](int i) { return _Items[static_cast<std::size_t>(i - 1)]; }
    const int& operator[](int i) const { return _Items[static_cast<std::size_t>(i - 1)]; }
    int Size() const { return static_cast<int>(_Items.size()); }
    /// Removes every entry.
    void RemoveAll() { _Items.clear(); }

private:
    std::vector<int> _Items;
};

#endif
