#ifndef MOXRawCollint_H
#define MOXRawCollint_H

#include "MOXFamilyExport.h"

/// An ordered, copyable list of ints, positions numbered 1 … Size(). Its storage comes from
/// new (std::nothrow): when memory runs out the collection reports it and stays as it was;
/// nothing throws.
class MOX_FAMILY_EXPORT MOXRawCollint {
public:
    /// Reserves room for `sizeHint` entries when it can (a failed reservation is not an error).
    explicit MOXRawCollint(int sizeHint = 0);
    /// A copy that cannot get its memory is empty.
    MOXRawCollint(const MOXRawCollint& other);
    /// An assignment that cannot get its memory leaves this collection empty.
    MOXRawCollint& operator=(const MOXRawCollint& other);
    /// Releases the storage.
    ~MOXRawCollint();

    /// Adds `v` at position Size() + 1.
    /// \return 0 when added.
    /// \return 1 when memory is lacking; the collection is unchanged.
    int Append(int v);
    /// Entry at position i, 1 ≤ i ≤ Size().
    int& operator[](int i) { return _Items[i - 1]; }
    /// Entry at position i, 1 ≤ i ≤ Size().
    const int& operator[](int i) const { return _Items[i - 1]; }
    /// \return the number of entries.
    int Size() const { return _Size; }
    /// Removes every entry; the storage is kept for later entries.
    void RemoveAll() { _Size = 0; }

private:
    bool Reserve(int capacity);

    int* _Items = nullptr;
    int _Size = 0;
    int _Capacity = 0;
};

#endif
