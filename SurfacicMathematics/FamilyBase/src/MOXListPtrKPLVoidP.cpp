#include "MOXListPtrKPLVoidP.h"

#include "MOXNothrowGrowth.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <new>

MOXListPtrKPLVoidP::MOXListPtrKPLVoidP(int sizeHint) {
    if (sizeHint > 0)
        Reserve(sizeHint);
}

MOXListPtrKPLVoidP::~MOXListPtrKPLVoidP() {
    delete[] _Items;
}

bool MOXListPtrKPLVoidP::Reserve(int capacity) {
    return MOXNothrowGrowth(_Items, _Size, _Capacity, capacity);
}

int MOXListPtrKPLVoidP::Append(void* p) {
    if (_Size == INT_MAX || !Reserve(_Size + 1))
        return 1;
    _Items[_Size++] = p;
    return 0;
}

namespace {

using Compare = int (*)(void*, void*);

// Merges the sorted runs [begin, middle) and [middle, end) of `from` into `to`. An entry of the
// right run moves ahead only when the comparator says strictly "after", so equal entries keep
// their order and every index stays inside its run whatever the comparator returns.
void MergeRuns(void* const* from, void** to, size_t begin, size_t middle, size_t end,
               Compare compare) {
    size_t left = begin;
    size_t right = middle;
    for (size_t out = begin; out < end; ++out) {
        const bool takeRight =
            left >= middle || (right < end && compare(from[left], from[right]) > 0);
        to[out] = takeRight ? from[right++] : from[left++];
    }
}

// First position p of [begin, end) whose entry may follow `key` from the left run (compare
// not positive), by bisection: always inside the range.
size_t FirstNotBefore(void** items, size_t begin, size_t end, void* key, Compare compare) {
    while (begin < end) {
        const size_t half = begin + (end - begin) / 2;
        if (compare(key, items[half]) > 0)
            begin = half + 1;
        else
            end = half;
    }
    return begin;
}

// First position p of [begin, end) whose entry goes after `key` from the right run (compare
// positive), by bisection: always inside the range.
size_t FirstAfter(void** items, size_t begin, size_t end, void* key, Compare compare) {
    while (begin < end) {
        const size_t half = begin + (end - begin) / 2;
        if (compare(items[half], key) > 0)
            end = half;
        else
            begin = half + 1;
    }
    return begin;
}

// The merge of MergeRuns without scratch memory: the larger run is cut in two, the matching
// cut of the other run found by bisection, the middle parts rotated and both halves merged
// alike. Each level halves the larger run, so the recursion stays logarithmically shallow.
void MergeInPlace(void** items, size_t begin, size_t middle, size_t end, Compare compare) {
    if (begin >= middle || middle >= end)
        return;
    if (middle - begin == 1 && end - middle == 1) {
        if (compare(items[begin], items[middle]) > 0)
            std::swap(items[begin], items[middle]);
        return;
    }
    size_t leftCut, rightCut;
    if (middle - begin >= end - middle) {
        leftCut = begin + (middle - begin) / 2;
        rightCut = FirstNotBefore(items, middle, end, items[leftCut], compare);
    } else {
        rightCut = middle + (end - middle) / 2;
        leftCut = FirstAfter(items, begin, middle, items[rightCut], compare);
    }
    std::rotate(items + leftCut, items + middle, items + rightCut);
    const size_t newMiddle = leftCut + (rightCut - middle);
    MergeInPlace(items, begin, leftCut, newMiddle, compare);
    MergeInPlace(items, newMiddle, rightCut, end, compare);
}

} // namespace

void MOXListPtrKPLVoidP::QuickSort(int (*compare)(void* a, void* b)) {
    const size_t count = static_cast<size_t>(_Size);
    if (count < 2 || compare == nullptr)
        return;
    // Bottom-up merge sort. std::sort and std::stable_sort require a strict weak ordering and
    // may run out of bounds without one; the solver's comparator is inconsistent on NaN keys.
    void** scratch = new (std::nothrow) void*[count];
    void** from = _Items;
    void** to = scratch;
    for (size_t width = 1; width < count; width *= 2) {
        for (size_t begin = 0; begin < count; begin += 2 * width) {
            const size_t middle = std::min(begin + width, count);
            const size_t end = std::min(begin + 2 * width, count);
            if (scratch != nullptr)
                MergeRuns(from, to, begin, middle, end, compare);
            else
                MergeInPlace(_Items, begin, middle, end, compare);
        }
        if (scratch != nullptr)
            std::swap(from, to);
    }
    if (from != _Items)
        std::copy(from, from + count, _Items);
    delete[] scratch;
}
