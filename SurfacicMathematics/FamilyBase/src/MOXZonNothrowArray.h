#ifndef MOXZonNothrowArray_H
#define MOXZonNothrowArray_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

// Owning array obtained from new (std::nothrow): null when the request fails or when `count`
// elements cannot be expressed as a size. Used by the sparse factoriser for every buffer, so
// that a lack of memory comes back as a null pointer rather than an exception.
template <class T> std::unique_ptr<T[]> MOXZonNothrowArray(long long count) {
    if (count < 0 || static_cast<unsigned long long>(count) > SIZE_MAX / sizeof(T))
        return std::unique_ptr<T[]>();
    const std::size_t size = count == 0 ? 1 : static_cast<std::size_t>(count);
    return std::unique_ptr<T[]>(new (std::nothrow) T[size]);
}

#endif
