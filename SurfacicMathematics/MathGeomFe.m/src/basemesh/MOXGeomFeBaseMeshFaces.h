#ifndef MOXGeomFeBaseMeshFaces_H
#define MOXGeomFeBaseMeshFaces_H

#include <new>

class MOXKPLOutput;
class MOXGeomFeSolver;

// What the base-mesh owners share about their caller's face arrays (corner counts, then the
// corner indices A, B, C, D of each face) and about their per-face element arrays.
class MOXGeomFeBaseMeshFaces {
public:
    // Starts the diagnostic line "<owner>::<operation>, invalid input: "; the caller adds the
    // detail and the closing "\n".
    static MOXKPLOutput& InvalidInput(const char* owner, const char* operation);

    // Checks faces firstFace … nbFaces − 1: the arrays they need exist, corner counts are 3 or
    // 4, corners are point indices and distinct (the assembly relies on distinct element
    // nodes). Returns 0, or prints one line naming the face and returns `invalidCode`.
    static int Validate(const char* owner, const char* operation, int nbPoints, int nbFaces,
                        int firstFace, int** faces, int invalidCode);

    static bool IsFinite(double x, double y, double z);

    // Whether every node and element reached the solver. When some did not, the solver is
    // deleted and nulled: a solver missing some terms would minimise another energy.
    static bool KeepCompleteSolver(MOXGeomFeSolver*& solver);

    // Array of `count` null element pointers, or null when memory is lacking.
    template <typename T> static T** NewNullArray(int count) {
        T** array = new (std::nothrow) T*[count > 0 ? count : 1];
        if (array != nullptr)
            for (int j = 0; j < count; ++j)
                array[j] = nullptr;
        return array;
    }

    // Deletes the elements of an array made by NewNullArray, then the array; nulls it.
    template <typename T> static void DeleteElementArray(T**& array, int count) {
        if (array == nullptr)
            return;
        for (int j = 0; j < count; ++j)
            delete array[j];
        delete[] array;
        array = nullptr;
    }
};

#endif
