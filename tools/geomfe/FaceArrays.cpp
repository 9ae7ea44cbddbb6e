/*
 * Flattens a mesh's faces into parallel integer arrays behind one table of pointers, and holds two
 * helpers that renumber vertices and measure how far points moved. Faces need at least three
 * corners.
 */
#include "FaceArrays.h"

#include <algorithm>

namespace geomfe {

FaceArrays::FaceArrays(const SurfaceMesh& mesh, bool reverseQuadrangles,
                       const std::vector<int>* renumber) {
    for (std::vector<int> face : mesh.faces) {
        if (renumber != nullptr)
            for (int& corner : face)
                corner = (*renumber)[static_cast<size_t>(corner)];
        if (face.size() == 4 && reverseQuadrangles)
            std::reverse(face.begin() + 1, face.end());
        _Corners.push_back(static_cast<int>(face.size()));
        _A.push_back(face[0]);
        _B.push_back(face[1]);
        _C.push_back(face[2]);
        _D.push_back(face.size() > 3 ? face[3] : -1);
    }
    // The pointers are taken only after the last push_back, since a growing vector may move its
    // storage.
    _Arrays[0] = _Corners.data();
    _Arrays[1] = _A.data();
    _Arrays[2] = _B.data();
    _Arrays[3] = _C.data();
    _Arrays[4] = _D.data();
}

std::vector<int> FixedFirst(int nbPoints, const std::vector<int>& fixed) {
    // Here -1 means not numbered yet, so a repeated entry in `fixed` is skipped. With 4 points and
    // fixed {2, 0} the result is {1, 2, 0, 3}.
    std::vector<int> newIndex(static_cast<size_t>(nbPoints), -1);
    int next = 0;
    for (int vertex : fixed)
        if (newIndex[static_cast<size_t>(vertex)] < 0)
            newIndex[static_cast<size_t>(vertex)] = next++;
    for (int& index : newIndex)
        if (index < 0)
            index = next++;
    return newIndex;
}

double LargestMove(const SurfaceMesh& before, const SurfaceMesh& after) {
    double largest = 0.0;
    const size_t count = std::min(before.points.size(), after.points.size());
    for (size_t i = 0; i < count; ++i)
        largest = std::max(largest, (after.points[i] - before.points[i]).norm());
    return largest;
}

} // namespace geomfe
