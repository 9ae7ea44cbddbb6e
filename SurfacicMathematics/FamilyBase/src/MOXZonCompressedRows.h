#ifndef MOXZonCompressedRows_H
#define MOXZonCompressedRows_H

// The compressed lower triangle both factorisers take: rowStart[0] = 0, rowStart[i + 1] the
// entries of rows 0 … i, 1-based columns strictly increasing within a row, diagonal last.
class MOXZonCompressedRows {
public:
    // Offsets from 0 to nnz, every row non-empty, its columns increasing and ending on its
    // diagonal; false for null arrays or n < 1.
    static bool IsValidLowerTriangle(int n, int nnz, const int* rowStart, const int* column);

    // Is (n, nnz, rowStart, column) the pattern kept from an earlier call?
    static bool IsSamePattern(int n, int nnz, const int* rowStart, const int* column, int knownN,
                              int knownNnz, const int* knownRowStart, const int* knownColumn);
};

#endif
