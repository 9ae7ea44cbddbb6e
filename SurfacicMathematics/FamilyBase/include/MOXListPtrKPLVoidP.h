#ifndef MOXListPtrKPLVoidP_H
#define MOXListPtrKPLVoidP_H

#include "MOXFamilyExport.h"

#include <cstddef>
#include <vector>

/// An ordered list of untyped pointers, positions numbered 1 … Size(). The list never owns what
/// its entries point to.
class MOX_FAMILY_EXPORT MOXListPtrKPLVoidP {
public:
    /// An empty list with room for `sizeHint` entries.
    explicit MOXListPtrKPLVoidP(int sizeHint = 0);
    ~MOXListPtrKPLVoidP() = default;

    /// Adds `p` at position Size() + 1.
    void Append(void* p);
    /// Entry at position i, 1 ≤ i ≤ Size().
    void*& operator[](int i) { return _Items[static_cast<std::size_t>(i - 1)]; }
    /// Entry at position i, 1 ≤ i ≤ Size().
    void* const& operator[](int i) const { return _Items[static_cast<std::size_t>(i - 1)]; }
    /// \return the number of entries.
    int Size() const { return static_cast<int>(_Items.size()); }
    /// Removes every entry.
    void RemoveAll() { _Items.clear(); }

    /// Sorts the entries so that compare(a, b) <= 0 for adjacent entries when the comparator is
    /// consistent. A stable merge sort: it stays in bounds and deterministic whatever the
    /// comparator answers, including the contradictory answers of NaN keys.
    void QuickSort(int (*compare)(void* a, void* b));

private:
    std::vector<void*> _Items;
};

#endif
