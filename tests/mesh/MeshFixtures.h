#ifndef MeshFixtures_H
#define MeshFixtures_H

// Tessellations built in code for the mesh tests, in the exchange format of MOXGeomFeMesh.

#include "MOXGeomFeMesh.h"
#include "MOXKPLOutput.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

struct Tessellation {
    std::vector<float> points;
    std::vector<float> normals;
    std::vector<float> targets;
    // Vertex indices (not yet multiplied by 3).
    std::vector<int> corners;

    int NbPoints() const { return static_cast<int>(points.size() / 3); }
    int NbTriangles() const { return static_cast<int>(corners.size() / 3); }

    void AddPoint(double x, double y, double z, double nx = 0.0, double ny = 0.0, double nz = 1.0) {
        for (double c : {x, y, z})
            points.push_back(static_cast<float>(c));
        for (double c : {nx, ny, nz})
            normals.push_back(static_cast<float>(c));
    }
    void AddTriangle(int a, int b, int c) { corners.insert(corners.end(), {a, b, c}); }
    // Triangle entries as SetTesselation reads them (3 × vertex index).
    std::vector<int> Entries() const {
        std::vector<int> entries;
        for (int c : corners)
            entries.push_back(3 * c);
        return entries;
    }
    // Loads into `mesh`; normals and target normals only when asked for and present.
    int LoadInto(MOXGeomFeMesh& mesh, bool withNormals = true) {
        std::vector<int> entries = Entries();
        return mesh.SetTesselation(points.data(), withNormals ? normals.data() : nullptr,
                                   NbPoints(), entries.data(), NbTriangles(),
                                   targets.empty() ? nullptr : targets.data());
    }
};

// A(0,0,0), B(1,0,0), C(0,1,0) with the triangle (A, B, C), normals +z.
inline Tessellation SingleTriangle() {
    Tessellation t;
    t.AddPoint(0, 0, 0);
    t.AddPoint(1, 0, 0);
    t.AddPoint(0, 1, 0);
    t.AddTriangle(0, 1, 2);
    return t;
}

// The single triangle and D(1,1,0) with the triangle (C, B, D).
inline Tessellation TwoTriangleSquare() {
    Tessellation t = SingleTriangle();
    t.AddPoint(1, 1, 0);
    t.AddTriangle(2, 1, 3);
    return t;
}

// Regular hexagon of radius 1 in the plane z = 0: ring vertices 0 … 5 first (counter-clockwise
// seen from +z, in boundary order), the centre last; six triangles (centre, k, k + 1).
inline Tessellation HexagonFan() {
    Tessellation t;
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < 6; ++k)
        t.AddPoint(std::cos(k * pi / 3.0), std::sin(k * pi / 3.0), 0.0);
    t.AddPoint(0, 0, 0);
    for (int k = 0; k < 6; ++k)
        t.AddTriangle(6, k, (k + 1) % 6);
    return t;
}

// Flat grid of nx × ny unit squares in z = 0, each cut along its diagonal; normals +z.
inline Tessellation FlatGrid(int nx, int ny) {
    Tessellation t;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
            t.AddPoint(i, j, 0.0);
    const auto at = [nx](int i, int j) { return j * (nx + 1) + i; };
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            t.AddTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            t.AddTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    }
    return t;
}

// Regular octahedron with outward normals and outward orientation: a closed mesh.
inline Tessellation Octahedron() {
    Tessellation t;
    const double p[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& q : p)
        t.AddPoint(q[0], q[1], q[2], q[0], q[1], q[2]);
    const int faces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                             {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    for (const auto& f : faces)
        t.AddTriangle(f[0], f[1], f[2]);
    return t;
}

// A folded strip of two triangles, (0, 5, 1) and (3, 5, 0), whose boundary edges (about 15 long)
// are far longer than the objective lengths the tests ask for: boundary edges are never split,
// so the triangles along them never get short.
inline Tessellation FoldedStripWithLongBoundaryEdges() {
    Tessellation t;
    t.AddPoint(0, -15, -15);
    t.AddPoint(-15, 1, -15);
    t.AddPoint(-2, 0, 0);
    t.AddPoint(0, 1, -14.5);
    t.AddPoint(-14.875, -14.625, -14.5);
    t.AddPoint(-14.625, -15, -14.5);
    t.AddTriangle(0, 5, 1);
    t.AddTriangle(3, 5, 0);
    return t;
}

// Regular icosahedron of circumradius 1 with outward normals and orientation: a closed mesh.
inline Tessellation Icosahedron() {
    Tessellation t;
    const double g = (1.0 + std::sqrt(5.0)) / 2.0;
    const double r = std::sqrt(1.0 + g * g);
    const double p[12][3] = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0},
                             {0, -1, g}, {0, 1, g}, {0, -1, -g}, {0, 1, -g},
                             {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
    for (const auto& q : p)
        t.AddPoint(q[0] / r, q[1] / r, q[2] / r, q[0] / r, q[1] / r, q[2] / r);
    const int faces[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                              {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                              {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                              {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    for (const auto& f : faces)
        t.AddTriangle(f[0], f[1], f[2]);
    return t;
}

// Grid of n × n squares, each cut along a diagonal, on the cap z = 0.25·(x² + y²) over
// [−1, 1]², with the cap's unit normals; the border vertices have those normals as target
// normals, the others a zero target.
inline Tessellation CurvedPatch(int n) {
    Tessellation t;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            const double x = -1.0 + 2.0 * i / n, y = -1.0 + 2.0 * j / n;
            const double length = std::sqrt(0.25 * x * x + 0.25 * y * y + 1.0);
            const double nx = -0.5 * x / length, ny = -0.5 * y / length, nz = 1.0 / length;
            t.AddPoint(x, y, 0.25 * (x * x + y * y), nx, ny, nz);
            const bool border = i == 0 || j == 0 || i == n || j == n;
            for (double c : {nx, ny, nz})
                t.targets.push_back(border ? static_cast<float>(c) : 0.0f);
        }
    }
    const auto at = [n](int i, int j) { return j * (n + 1) + i; };
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            t.AddTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            t.AddTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    }
    return t;
}

// The hexagon fan with ring vertex 0 folded under the centre to (−0.05, 0, −0.05): the two thin
// triangles at it face sideways and down, (0.66, ±0.38, −0.66) once unit. The area-weighted
// normals of the centre and of ring vertices 1 and 5 are nearly +z and point against the thin
// triangles next to them (at the centre so does the average of the unit triangle normals),
// while (1, 0, 0.3) faces every triangle of the centre's fan.
inline Tessellation FoldedFan() {
    Tessellation t = HexagonFan();
    t.points[0] = -0.05f;
    t.points[2] = -0.05f;
    return t;
}

// CurvedPatch(n) without the two triangles of its middle square: a patch with a hole, so two
// boundary loops (the hole has four edges).
inline Tessellation CurvedPatchWithAHole(int n) {
    Tessellation t = CurvedPatch(n);
    const int square = (n / 2) * n + n / 2; // the squares are listed row by row, two triangles each
    t.corners.erase(t.corners.begin() + 6 * square, t.corners.begin() + 6 * square + 6);
    return t;
}

// Collects the diagnostic lines written while it lives.
class CapturedOutput {
public:
    CapturedOutput() { MOXKPLOutput::SetStream(&_Text); }
    ~CapturedOutput() { MOXKPLOutput::ResetStream(); }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    std::string Text() const { return _Text.str(); }
    bool Contains(const std::string& line) const {
        return _Text.str().find(line) != std::string::npos;
    }
    void Clear() { _Text.str(""); }

private:
    std::ostringstream _Text;
};

#endif
