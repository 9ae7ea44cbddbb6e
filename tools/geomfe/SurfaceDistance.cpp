/*
 * Measures how far given points lie from a mesh surface by looking only at the faces around the
 * nearest mesh vertex. DistancesToSurface sizes a uniform grid from the mean edge length, uses it
 * to find that vertex, and takes the smallest distance to the triangles of its faces. Squared
 * distances are used throughout, with one square root per point at the end. The grid refers to the
 * mesh's points without copying them, so they must stay unchanged while it is in use.
 */
#include "SurfaceDistance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace geomfe {

namespace {

// Squared distance from p to the triangle a, b, c (closest point by Voronoi regions).
double SquaredDistanceToTriangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
    // The dot products tell which corner, edge or interior region holds the closest point. Corners
    // and edges are tested first, so the final formula is reached only when they are ruled out.
    const Vec3 ab = b - a, ac = c - a, ap = p - a;
    const double d1 = OpenMesh::dot(ab, ap), d2 = OpenMesh::dot(ac, ap);
    if (d1 <= 0.0 && d2 <= 0.0)
        return ap.sqrnorm();
    const Vec3 bp = p - b;
    const double d3 = OpenMesh::dot(ab, bp), d4 = OpenMesh::dot(ac, bp);
    if (d3 >= 0.0 && d4 <= d3)
        return bp.sqrnorm();
    // `vc` is the unnormalised weight of corner c, and when it is not positive the closest point
    // may lie on edge ab. For a=(0,0,0), b=(1,0,0), c=(0,1,0) and p=(0.5,-1,2), d1=0.5, d2=-1,
    // d3=-0.5 and d4=-1 give vc=-1; the edge parameter is 0.5/1, the closest point (0.5,0,0) and
    // the squared distance 5.
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0)
        return (p - (a + ab * (d1 / (d1 - d3)))).sqrnorm();
    const Vec3 cp = p - c;
    const double d5 = OpenMesh::dot(ab, cp), d6 = OpenMesh::dot(ac, cp);
    if (d6 >= 0.0 && d5 <= d6)
        return cp.sqrnorm();
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0)
        return (p - (a + ac * (d2 / (d2 - d6)))).sqrnorm();
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0)
        return (p - (b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6))))).sqrnorm();
    const double denominator = va + vb + vc;
    // Written as a negated comparison so that a NaN denominator also takes this branch.
    if (!(std::fabs(denominator) > 0.0)) // degenerate triangle: its corners
        return std::min({ap.sqrnorm(), bp.sqrnorm(), cp.sqrnorm()});
    const double v = vb / denominator, w = vc / denominator;
    return (p - (a + ab * v + ac * w)).sqrnorm();
}

// Buckets of the mesh's vertices on a uniform grid, for nearest-vertex queries.
class VertexGrid {
public:
    // Keeps a reference to `points`, which must outlive the grid. `cell` must be positive, because
    // coordinates are divided by it.
    VertexGrid(const std::vector<Vec3>& points, double cell) : _Points(points), _Cell(cell) {
        for (size_t i = 0; i < points.size(); ++i)
            _Buckets[Key(Cell(points[i]))].push_back(static_cast<int>(i));
    }

    // Searches rings of cells around p; beyond a few rings every vertex is tried.
    int Nearest(const Vec3& p) const {
        const Index centre = Cell(p);
        int best = -1;
        double bestDistance = std::numeric_limits<double>::infinity();
        for (int ring = 0; ring <= kMaxRing; ++ring) {
            VisitRing(centre, ring, p, best, bestDistance);
            // Any vertex outside the rings visited so far is farther than ring * _Cell, so a hit
            // within that distance cannot be beaten. With cells of 2, a hit at 1.5 ends the search
            // after ring 1, while one at 2.5 requires ring 2 as well.
            if (best >= 0 && std::sqrt(bestDistance) <= ring * _Cell)
                return best;
        }
        for (size_t i = 0; i < _Points.size(); ++i)
            Consider(static_cast<int>(i), p, best, bestDistance);
        return best;
    }

private:
    struct Index {
        long long x, y, z;
    };
    static const int kMaxRing = 4;

    // Clamped, so that far-off coordinates cannot overflow the integer cell index.
    long long Coordinate(double x) const {
        return static_cast<long long>(std::clamp(std::floor(x / _Cell), -1e15, 1e15));
    }
    Index Cell(const Vec3& p) const {
        return {Coordinate(p[0]), Coordinate(p[1]), Coordinate(p[2])};
    }
    // Different cells may share a key. That only adds candidates to a bucket, and Consider
    // measures their true distance, so the result is unaffected.
    static long long Key(const Index& i) {
        return (i.x * 73856093LL) ^ (i.y * 19349663LL) ^ (i.z * 83492791LL);
    }
    void Consider(int i, const Vec3& p, int& best, double& bestDistance) const {
        const double d = (_Points[static_cast<size_t>(i)] - p).sqrnorm();
        // On equal distances the lower index wins, which makes the answer independent of the order
        // in which buckets are visited.
        if (d < bestDistance || (d == bestDistance && i < best)) {
            bestDistance = d;
            best = i;
        }
    }
    void VisitRing(const Index& c, int ring, const Vec3& p, int& best, double& bestDistance) const {
        for (long long x = c.x - ring; x <= c.x + ring; ++x)
            for (long long y = c.y - ring; y <= c.y + ring; ++y)
                for (long long z = c.z - ring; z <= c.z + ring; ++z) {
                    // Only the shell of the cube is looked up, since inner cells were covered by
                    // smaller rings: ring 1 checks 26 of its 27 cells.
                    const bool onRing = std::max({std::llabs(x - c.x), std::llabs(y - c.y),
                                                  std::llabs(z - c.z)}) == ring;
                    const auto bucket = onRing ? _Buckets.find(Key({x, y, z})) : _Buckets.end();
                    if (bucket == _Buckets.end())
                        continue;
                    for (int i : bucket->second)
                        Consider(i, p, best, bestDistance);
                }
    }

    const std::vector<Vec3>& _Points;
    double _Cell;
    std::unordered_map<long long, std::vector<int>> _Buckets;
};

// Walks each face's closed outline, so an edge shared by two faces counts twice. That is good
// enough for choosing a cell size. Returns 0 when no face has corners.
double MeanEdgeLength(const SurfaceMesh& mesh) {
    double total = 0.0;
    long long count = 0;
    for (const std::vector<int>& face : mesh.faces)
        for (size_t k = 0; k < face.size(); ++k) {
            total += (mesh.points[static_cast<size_t>(face[k])] -
                      mesh.points[static_cast<size_t>(face[(k + 1) % face.size()])])
                         .norm();
            ++count;
        }
    return count > 0 ? total / static_cast<double>(count) : 0.0;
}

} // namespace

std::vector<double> DistancesToSurface(const std::vector<Vec3>& points, const SurfaceMesh& mesh) {
    std::vector<double> distances(points.size(), 0.0);
    const double edge = MeanEdgeLength(mesh);
    // Without a positive, finite edge length there is no usable cell size, so every distance stays
    // 0. This also guarantees that Nearest has at least one vertex to search.
    if (mesh.points.empty() || !(edge > 0.0) || !std::isfinite(edge))
        return distances;
    // For each vertex, the faces that use it, so the loop below reaches the faces around the
    // nearest vertex directly.
    std::vector<std::vector<int>> fans(mesh.points.size());
    for (size_t f = 0; f < mesh.faces.size(); ++f)
        for (int corner : mesh.faces[f])
            fans[static_cast<size_t>(corner)].push_back(static_cast<int>(f));
    const VertexGrid grid(mesh.points, 2.0 * edge);
    for (size_t i = 0; i < points.size(); ++i) {
        const int nearest = grid.Nearest(points[i]);
        // Starting from the vertex itself gives a result even when no face uses it.
        double best = (points[i] - mesh.points[static_cast<size_t>(nearest)]).sqrnorm();
        for (int f : fans[static_cast<size_t>(nearest)]) {
            const std::vector<int>& face = mesh.faces[static_cast<size_t>(f)];
            // Splits the face into a fan from its first corner: a quadrangle 0 1 2 3 gives
            // triangles 0 1 2 and 0 2 3. `best` is the first argument of std::min, so a NaN
            // distance leaves it unchanged.
            for (size_t k = 1; k + 1 < face.size(); ++k)
                best = std::min(best, SquaredDistanceToTriangle(
                                          points[i], mesh.points[static_cast<size_t>(face[0])],
                                          mesh.points[static_cast<size_t>(face[k])],
                                          mesh.points[static_cast<size_t>(face[k + 1])]));
        }
        distances[i] = std::sqrt(best);
    }
    return distances;
}

} // namespace geomfe
