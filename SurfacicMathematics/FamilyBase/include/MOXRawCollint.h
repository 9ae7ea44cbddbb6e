#ifndef MOXRawCollint_H
#define MOXRawCollint_H

#include "MOXFamilyExport.h"

#include <cstddef>
#include <vector>

/// An ordered, copyable list of ints, positions numbered 1 … Size().
class MOX_FAMILY_EXPORT MOXRawCollint {
public:
    /// An empty list with room for `sizeHint` entries.
    explicit MOXRawCollint(int sizeHint = 0);
    /// Copies the entries.
    MOXRawCollint(const MOXRawCollint&) = default;
    /// Replaces the entries by copies of those of the other list.
    MOXRawCollint& operator=(const MOXRawCollint&) = default;
    ~MOXRawCollint() = default;

    /// Adds `v` at position Size() + 1.
    /// \return 0.
    int Append(int v);
    /// Entry at position i, 1 ≤ i ≤ Size().
    int& operator[](int i) { return _Items[static_cast<std::size_t>(i - 1)]; }
    /// Entry at position i, 1 ≤ i ≤ Size().
    const int& operator[](int i) const { return _Items[static_cast<std::size_t>(i - 1)]; }
    /// \return the number of entries.
    int Size() const { return static_cast<int>(_Items.size()); }
    /// Removes every entry.
    void RemoveAll() { _Items.clear(); }

private:
    std::vector<int> _Items;
};

#endif
