/*
 * Growable int array that signals a failed allocation through return values instead of exceptions,
 * with MOXNothrowGrowth doing the growth.
 */
#include "MOXRawCollint.h"

#include "MOXNothrowGrowth.h"

#include <climits>

MOXRawCollint::MOXRawCollint(int sizeHint) {
    if (sizeHint > 0)
        Reserve(sizeHint);
}

MOXRawCollint::MOXRawCollint(const MOXRawCollint& other) {
    *this = other;
}

MOXRawCollint& MOXRawCollint::operator=(const MOXRawCollint& other) {
    if (this == &other)
        return *this;
    // Emptied first so that growing copies no old entries; if Reserve fails, the list stays empty.
    _Size = 0;
    if (!Reserve(other._Size))
        return *this;
    for (int i = 0; i < other._Size; ++i)
        _Items[i] = other._Items[i];
    _Size = other._Size;
    return *this;
}

MOXRawCollint::~MOXRawCollint() {
    delete[] _Items;
}

bool MOXRawCollint::Reserve(int capacity) {
    return MOXNothrowGrowth(_Items, _Size, _Capacity, capacity);
}

int MOXRawCollint::Append(int v) {
    // INT_MAX is tested first because _Size + 1 would overflow.
    if (_Size == INT_MAX || !Reserve(_Size + 1))
        return 1;
    _Items[_Size++] = v;
    return 0;
}
