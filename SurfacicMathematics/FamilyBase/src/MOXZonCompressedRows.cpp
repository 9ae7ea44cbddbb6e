/*
 * Checks a compressed lower triangle before use and tells whether a pattern equals a known one,
 * comparing structure only, without numerical values.
 */
#include "MOXZonCompressedRows.h"

#include <cstddef>
#include <cstring>

bool MOXZonCompressedRows::IsValidLowerTriangle(int n, int nnz, const int* rowStart,
                                                const int* column) {
    // Every row holds at least its diagonal.
    if (n < 1 || nnz < n || rowStart == nullptr || column == nullptr)
        return false;
    if (rowStart[0] != 0 || rowStart[n] != nnz)
        return false;
    for (int i = 0; i < n; ++i) {
        const int begin = rowStart[i];
        const int end = rowStart[i + 1];
        // Offsets rise strictly from 0 and are held to nnz before column is read, so each index
        // below stays in range.
        if (end <= begin || end > nnz)
            return false;
        // Columns are 1-based, so row 2 must end on column 3; with the increasing order tested
        // below, both end checks bound the whole row.
        if (column[end - 1] != i + 1 || column[begin] < 1)
            return false;
        for (int k = begin + 1; k < end; ++k)
            if (column[k] <= column[k - 1])
                return false;
    }
    return true;
}

bool MOXZonCompressedRows::IsSamePattern(int n, int nnz, const int* rowStart, const int* column,
                                         int knownN, int knownNnz, const int* knownRowStart,
                                         const int* knownColumn) {
    if (n != knownN || nnz != knownNnz || rowStart == nullptr || column == nullptr ||
        knownRowStart == nullptr || knownColumn == nullptr)
        return false;
    // Equal n and nnz were established above, so one byte count fits both arrays.
    return std::memcmp(rowStart, knownRowStart, sizeof(int) * (static_cast<std::size_t>(n) + 1)) ==
               0 &&
           std::memcmp(column, knownColumn, sizeof(int) * static_cast<std::size_t>(nnz)) == 0;
}
