#ifndef MOXNothrowGrowth_H
#define MOXNothrowGrowth_H

#include <climits>
#include <new>

// Storage growth of the family's lists: the array `items` holding `size` entries gets room for
// at least `wanted` entries (doubling, so that appends stay amortised constant time). The new
// array comes from new (std::nothrow); when it cannot be had, or `wanted` exceeds what an int
// position can number, nothing changes and the answer is false.
template <class T> bool MOXNothrowGrowth(T*& items, int size, int& capacity, int wanted) {
    if (wanted <= capacity)
        return true;
    if (wanted < 0)
        return false;
    int grown = capacity < 4 ? 8 : (capacity > INT_MAX / 2 ? INT_MAX : 2 * capacity);
    if (grown < wanted)
        grown = wanted;
    T* larger = new (std::nothrow) T[static_cast<unsigned long>(grown)];
    if (larger == nullptr)
        return false;
    for (int i = 0; i < size; ++i)
        larger[i] = items[i];
    delete[] items;
    items = larger;
    capacity = grown;
    return true;
}

#endif
