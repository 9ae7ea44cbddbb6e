#include "MOXListPtrKPLVoidP.h"

#include <algorithm>

MOXListPtrKPLVoidP::MOXListPtrKPLVoidP(int sizeHint) {
    if (sizeHint > 0)
        _Items.reserve(static_cast<std::size_t>(sizeHint));
}

void MOXListPtrKPLVoidP::Append(void* p) {
    _Items.push_back(p);
}

namespace {

// Merges the sorted runs [begin, middle) and [middle, end) of `from` into `to`. An entry of the
// right run moves ahead only when the comparator says strictly "after", so equal entries keep
// their order and every index stays inside its run whatever the comparator returns.
void MergeRuns(void* const* from, void** to, size_t begin, size_t middle, size_t end,
               int (*compare)(void*, void*)) {
    size_t left = begin;
    size_t right = middle;
    for (size_t out = begin; out < end; ++out) {
        const bool takeRight =
            left >= middle || (right < end && compare(from[left], from[right]) > 0);
        to[out] = takeRight ? from[right++] : from[left++];
    }
}

} // namespace

void MOXListPtrKPLVoidP::QuickSort(int (*compare)(void* a, void* b)) {
    const size_t count = _Items.size();
    if (count < 2 || compare == nullptr)
        return;
    // Bottom-up merge sort. std::sort and std::stable_sort require a strict weak ordering and
    // may run out of bounds without one; the solver's comparator is inconsistent on NaN keys.
    std::vector<void*> scratch(count);
    void** from = _Items.data();
    void** to = scratch.data();
    for (size_t width = 1; width < count; width *= 2) {
        for (size_t begin = 0; begin < count; begin += 2 * width) {
            const size_t middle = std::min(begin + width, count);
            const size_t end = std::min(begin + 2 * width, count);
            MergeRuns(from, to, begin, middle, end, compare);
        }
        std::swap(from, to);
    }
    if (from != _Items.data())
        std::copy(from, from + count, _Items.data());
}
