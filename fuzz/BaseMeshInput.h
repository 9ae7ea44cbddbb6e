#ifndef BaseMeshInput_H
#define BaseMeshInput_H

// The arrays of the base-mesh owners read from fuzz input: points (or normals), and the face
// arrays (corner counts, then the corner indices A, B, C, D of each face).

#include "FuzzInput.h"

#include <vector>

// `count` triples of coordinates as points or vectors.
template <class T> std::vector<T> ReadTriples(FuzzInput& in, int count) {
    std::vector<T> triples;
    for (int i = 0; i < count; ++i) {
        const double x = in.Coordinate(), y = in.Coordinate(), z = in.Coordinate();
        triples.emplace_back(x, y, z);
    }
    return triples;
}

struct BaseMeshFaceInput {
    std::vector<int> arrays[5];
    int* faces[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};

    int NbFaces() const { return static_cast<int>(arrays[0].size()); }

    // Corner count byte: 3 or 4 by its low bit, any count 0 … 15 from 240 on. `nullMask` bit k
    // leaves face array k null.
    void Read(FuzzInput& in, int nbFaces, int nbPoints, int nullMask) {
        for (int f = 0; f < nbFaces; ++f) {
            const int b = in.Byte();
            arrays[0].push_back(b >= 240 ? b - 240 : 3 + (b & 1));
            for (int c = 1; c < 5; ++c)
                arrays[c].push_back(in.Index(nbPoints));
        }
        for (int k = 0; k < 5; ++k)
            faces[k] = (nullMask >> k) & 1 ? nullptr : arrays[k].data();
    }
};

#endif
