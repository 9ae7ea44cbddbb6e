#ifndef MOXListPtrKPLVoidP_H
#define MOXListPtrKPLVoidP_H

#include "MOXFamilyExport.h"

/// An ordered list of untyped pointers, positions numbered 1 … Size(). The list never owns what
/// its entries point to. Its storage comes from new (std::nothrow): when memory runs out the
/// list reports it and stays as it was; nothing throws.
class MOX_FAMILY_EXPORT MOXListPtrKPLVoidP {
public:
    /// Reserves room for `sizeHint` entries when it can (a failed reservation is not an error).
    explicit MOXListPtrKPLVoidP(int sizeHint = 0);
    /// Releases the storage, never what the entries point to.
    ~MOXListPtrKPLVoidP();
    MOXListPtrKPLVoidP(const MOXListPtrKPLVoidP&) = delete;
    MOXListPtrKPLVoidP& operator=(const MOXListPtrKPLVoidP&) = delete;

    /// Adds `p` at position Size() + 1.
    /// \return 0 when added.
    /// \return 1 when memory is lacking; the list is unchanged.
    int Append(void* p);
    /// Entry at position i, 1 ≤ i ≤ Size().
    void*& operator[](int i) { return _Items[i - 1]; }
    /// Entry at position i, 1 ≤ i ≤ Size().
    void* const& operator[](int i) const { return _Items[i - 1]; }
    /// \return the number of entries.
    int Size() const { return _Size; }
    /// Removes every entry; the storage is kept for later entries.
    void RemoveAll() { _Size = 0; }

    /// Sorts the entries so that compare(a, b) <= 0 for adjacent entries when the comparator is
    /// consistent. A stable merge sort: it stays in bounds and deterministic whatever the
    /// comparator answers, including the contradictory answers of NaN keys. Without memory for
    /// its scratch array it merges in place, slower but to the same order.
    void QuickSort(int (*compare)(void* a, void* b));

private:
    bool Reserve(int capacity);

    void** _Items = nullptr;
    int _Size = 0;
    int _Capacity = 0;
};

#endif
