/*
 * Checks a caller's face arrays before an owner builds elements on them, and drops a solver that
 * is not complete. Validate goes from the array pointers to each face's corner count and then to
 * its corner indices, so that nothing is read before the test it depends on. The first problem
 * ends the check with one diagnostic line and the code chosen by the caller. No state is kept
 * between calls.
 */
#include "MOXGeomFeBaseMeshFaces.h"

#include "MOXGeomFeSolver.h"
#include "MOXKPLOutput.h"

#include <cmath>

MOXKPLOutput& MOXGeomFeBaseMeshFaces::InvalidInput(const char* owner, const char* operation) {
    return MOXKPLOutput::GetOut() << owner << "::" << operation << ", invalid input: ";
}

bool MOXGeomFeBaseMeshFaces::KeepCompleteSolver(MOXGeomFeSolver*& solver) {
    // The pointer comes in by reference: after a false return the owner's own member is null, so
    // its later null tests work and the deleted solver is not deleted again.
    if (solver->IsComplete())
        return true;
    delete solver;
    solver = nullptr;
    return false;
}

bool MOXGeomFeBaseMeshFaces::IsFinite(double x, double y, double z) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

int MOXGeomFeBaseMeshFaces::Validate(const char* owner, const char* operation, int nbPoints,
                                     int nbFaces, int firstFace, int** faces, int invalidCode) {
    // With no face to check the arrays are not read, so they may be null.
    if (firstFace >= nbFaces)
        return 0;
    if (faces == nullptr) {
        InvalidInput(owner, operation)
            << "faces is null with " << nbFaces - firstFace << " used faces"
            << "\n";
        return invalidCode;
    }
    for (int k = 0; k < 4; ++k) {
        if (faces[k] == nullptr) {
            InvalidInput(owner, operation) << "face array " << k << " is null"
                                           << "\n";
            return invalidCode;
        }
    }
    for (int f = firstFace; f < nbFaces; ++f) {
        const int m = faces[0][f];
        if (m != 3 && m != 4) {
            InvalidInput(owner, operation) << "face " << f << " has " << m << " corners, not 3 or 4"
                                           << "\n";
            return invalidCode;
        }
        // Array 4 holds fourth corners only, so a mesh made of triangles alone may leave it null.
        if (m == 4 && faces[4] == nullptr) {
            InvalidInput(owner, operation)
                << "face " << f << " is a quadrangle and face array 4 is null"
                << "\n";
            return invalidCode;
        }
        for (int c = 0; c < m; ++c) {
            const int index = faces[1 + c][f];
            if (index < 0 || index >= nbPoints) {
                InvalidInput(owner, operation) << "face " << f << " corner " << c << " is point "
                                               << index << ", outside 0 to nbPoints - 1"
                                               << "\n";
                return invalidCode;
            }
            // Compares with the earlier corners of the face: for corners 5, 7, 5 the third equals
            // the first and the face is refused.
            for (int previous = 0; previous < c; ++previous) {
                if (faces[1 + previous][f] == index) {
                    InvalidInput(owner, operation)
                        << "face " << f << " lists point " << index << " twice"
                        << "\n";
                    return invalidCode;
                }
            }
        }
    }
    return 0;
}
