/*
 * Derives from a LayerMesh what the jobs need around a run: border, unused and held vertices,
 * working scale, face vectors, normals and a renumbering. Border and scale both rest on a map that
 * counts the faces on each undirected edge. Corner indices are used without a range test, so the
 * mesh must first have passed ReadMesh. Face loops go by the face's size, which keeps them off the
 * -1 that closes a triangle.
 */
#include "MOXGeomFeLayerGeometry.h"

#include "MOXGeomFeValidNormals.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

namespace moxgeomfe {

namespace {

double Dot(const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

bool Normalize(double* v) {
    const double length = std::sqrt(Dot(v, v));
    // Written as a negation so that a NaN length is refused along with zero; the vector is then
    // left unchanged.
    if (!(length > 0.0))
        return false;
    for (int k = 0; k < 3; ++k)
        v[k] /= length;
    return true;
}

std::map<std::pair<int, int>, int> EdgeUses(const LayerMesh& mesh) {
    std::map<std::pair<int, int>, int> uses;
    for (int f = 0; f < mesh.NbFaces(); ++f) {
        const int size = mesh.sizes[static_cast<size_t>(f)];
        for (int k = 0; k < size; ++k) {
            const int a = mesh.Corner(f, k), b = mesh.Corner(f, (k + 1) % size);
            // The smaller index comes first, so neighbours that run along an edge in opposite
            // directions share one entry: faces 0, 1, 2 and 2, 1, 3 give edge (1, 2) a count of 2
            // and their other four edges 1.
            ++uses[std::make_pair(std::min(a, b), std::max(a, b))];
        }
    }
    return uses;
}

} // namespace

std::vector<int> BorderVertices(const LayerMesh& mesh) {
    std::set<int> border;
    for (const auto& use : EdgeUses(mesh)) {
        // An edge shared by three or more faces is not border either.
        if (use.second == 1) {
            border.insert(use.first.first);
            border.insert(use.first.second);
        }
    }
    return std::vector<int>(border.begin(), border.end());
}

std::vector<int> UnusedVertices(const LayerMesh& mesh) {
    std::vector<char> used(static_cast<size_t>(mesh.nbPoints), 0);
    // The corner list holds -1 in the fourth place of each triangle.
    for (int corner : mesh.corners)
        if (corner >= 0)
            used[static_cast<size_t>(corner)] = 1;
    std::vector<int> unused;
    for (int i = 0; i < mesh.nbPoints; ++i)
        if (used[static_cast<size_t>(i)] == 0)
            unused.push_back(i);
    return unused;
}

std::vector<int> HeldVertices(const LayerMesh& mesh, const CommonOptions& options,
                              const std::vector<int>& extra) {
    std::set<int> held(options.fixed.begin(), options.fixed.end());
    held.insert(extra.begin(), extra.end());
    if (options.fixBorder) {
        const std::vector<int> border = BorderVertices(mesh);
        held.insert(border.begin(), border.end());
    }
    return std::vector<int>(held.begin(), held.end());
}

double WorkingScale(const LayerMesh& mesh, double requested) {
    // A request that is zero, negative or NaN falls through to the scale derived from the mesh.
    if (requested > 0.0)
        return requested;
    double sum = 0.0;
    long count = 0;
    for (const auto& use : EdgeUses(mesh)) {
        const double* a = &mesh.xyz[3 * static_cast<size_t>(use.first.first)];
        const double* b = &mesh.xyz[3 * static_cast<size_t>(use.first.second)];
        const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        // Each edge counts once however many faces share it. A unit square cut by one diagonal has
        // lengths 1, 1, 1, 1 and 1.414, a mean of about 1.083 and so a scale of about 0.923.
        sum += std::sqrt(Dot(d, d));
        ++count;
    }
    const double mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
    // Catches a zero or NaN mean and a sum that overflowed to infinity, whose inverse would be
    // useless as a scale.
    if (!(mean > 0.0) || !std::isfinite(mean))
        return 1.0;
    return 1.0 / mean;
}

void FaceAreaVector(const LayerMesh& mesh, int face, double area[3]) {
    area[0] = area[1] = area[2] = 0.0;
    const int size = mesh.sizes[static_cast<size_t>(face)];
    // Sums one term per edge, which also works for a quadrangle that is not flat. For (0,0,0),
    // (1,0,0), (0,1,0) only the second edge contributes, (1 − 0)·(0 + 1) = 1 to z: twice the area
    // 0.5.
    for (int k = 0; k < size; ++k) {
        const double* p = &mesh.xyz[3 * static_cast<size_t>(mesh.Corner(face, k))];
        const double* q = &mesh.xyz[3 * static_cast<size_t>(mesh.Corner(face, (k + 1) % size))];
        area[0] += (p[1] - q[1]) * (p[2] + q[2]);
        area[1] += (p[2] - q[2]) * (p[0] + q[0]);
        area[2] += (p[0] - q[0]) * (p[1] + q[1]);
    }
}

std::vector<double> FacingNormals(const LayerMesh& mesh) {
    std::vector<double> normals(3 * static_cast<size_t>(mesh.nbPoints), 0.0);
    MOXGeomFeValidNormals::Compute(mesh.nbPoints, mesh.xyz.data(), mesh.NbFaces(),
                                   mesh.sizes.data(), mesh.corners.data(), normals.data());
    // A normal still exactly zero after Compute has no direction, so it gets the z axis.
    for (size_t at = 0; at < normals.size(); at += 3)
        if (normals[at] == 0.0 && normals[at + 1] == 0.0 && normals[at + 2] == 0.0)
            normals[at + 2] = 1.0;
    return normals;
}

std::vector<double> UnitNormals(const std::vector<double>& normals) {
    std::vector<double> unit = normals;
    // A zero normal stays zero, since Normalize leaves it alone.
    for (size_t i = 0; i + 2 < unit.size(); i += 3)
        Normalize(&unit[i]);
    return unit;
}

std::vector<int> HeldFirst(int nbPoints, const std::vector<int>& held) {
    // Here -1 means not yet numbered, which also makes a repeated held vertex harmless. With 5
    // points and held 1, 3, those get 0 and 1, then 0, 2, 4 get 2, 3, 4: the result is 2, 0, 3, 1,
    // 4.
    std::vector<int> newIndex(static_cast<size_t>(nbPoints), -1);
    int next = 0;
    for (int vertex : held)
        if (newIndex[static_cast<size_t>(vertex)] < 0)
            newIndex[static_cast<size_t>(vertex)] = next++;
    for (int& index : newIndex)
        if (index < 0)
            index = next++;
    return newIndex;
}

} // namespace moxgeomfe
