#ifndef MOXGeomFeLayerInput_H
#define MOXGeomFeLayerInput_H

#include "MOXGeomFeLayer.h"

#include <string>
#include <vector>

namespace moxgeomfe {

// A checked mesh: positions, optional normals, and faces as a corner count with four corner
// slots each (-1 in the fourth slot of a triangle).
struct LayerMesh {
    int nbPoints = 0;
    std::vector<double> xyz;
    std::vector<double> normals; // empty when none were given
    std::vector<int> sizes;
    std::vector<int> corners; // 4 per face
    int faceWidth = 3;

    int NbFaces() const { return static_cast<int>(sizes.size()); }
    int Corner(int face, int k) const { return corners[4 * static_cast<size_t>(face) + k]; }
};

// Reads and checks `view`: shapes, finiteness, indices, repeated corners, face sizes between
// 3 and maxCorners. Returns the first fault as a sentence, or an empty string.
std::string ReadMesh(const MeshView& view, int maxCorners, LayerMesh& mesh);

// Checks that the flat arrays of `mesh` hold whole rows.
std::string CheckFlat(const Mesh& mesh);

// Checks the held vertices against nbPoints.
std::string CheckFixed(const std::vector<int>& fixed, int nbPoints);

// Checks that every named value is finite: "options.<name> is not finite".
std::string CheckFinite(const std::vector<std::pair<const char*, double>>& values);

} // namespace moxgeomfe

#endif
