/*
 * Checks the faces of a surface mesh, derives borders, unused vertices and normals from them, and
 * reads vertex lists. The edge-based functions share one map from each undirected edge to the face
 * corners along it, built afresh at each call. A failed check returns an Outcome that describes
 * the first offence it meets and stops there. Corner numbers index the vertex arrays directly, so
 * they must already lie within the mesh's points.
 */
#include "MeshChecks.h"

#include "RecordScan.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <utility>

namespace geomfe {

namespace {

typedef std::pair<int, int> Edge;

// Puts the smaller vertex first so that both directions of travel share one key: (5, 2) and (2, 5)
// both become (2, 5).
Edge Undirected(int a, int b) {
    return a < b ? Edge(a, b) : Edge(b, a);
}

std::string EdgeName(const Edge& edge) {
    return "edge " + std::to_string(edge.first) + "-" + std::to_string(edge.second);
}

// For each undirected edge, the faces along it with the corner the edge starts from.
std::map<Edge, std::vector<std::pair<int, int>>> EdgeFaces(const SurfaceMesh& mesh) {
    std::map<Edge, std::vector<std::pair<int, int>>> faces;
    for (int f = 0; f < mesh.NbFaces(); ++f) {
        const std::vector<int>& face = mesh.faces[static_cast<size_t>(f)];
        // The modulo closes the loop: the edge from corner 2 of a triangle ends at corner 0. Faces
        // are visited in increasing order, so each list is sorted by face index.
        for (size_t c = 0; c < face.size(); ++c)
            faces[Undirected(face[c], face[(c + 1) % face.size()])].push_back(
                {f, static_cast<int>(c)});
    }
    return faces;
}

// Union-find over the indices 0 to size - 1. An element that is its own parent represents its set,
// and two elements are in the same set exactly when Find gives the same result for both.
struct DisjointSets {
    explicit DisjointSets(size_t size) : parent(size) {
        std::iota(parent.begin(), parent.end(), size_t(0));
    }
    size_t Find(size_t i) {
        // Each step also hangs the element on its grandparent, which shortens the path for later
        // calls without changing the set.
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    }
    void Join(size_t a, size_t b) { parent[Find(a)] = Find(b); }
    std::vector<size_t> parent;
};

} // namespace

Outcome RequireFaceSizes(const SurfaceMesh& mesh, int minCorners, int maxCorners,
                         const std::string& command) {
    const std::string allowed = maxCorners == 3 ? "triangles only" : "triangles and quadrangles";
    for (int f = 0; f < mesh.NbFaces(); ++f) {
        const std::vector<int>& face = mesh.faces[static_cast<size_t>(f)];
        const int size = static_cast<int>(face.size());
        if (size < minCorners || size > maxCorners)
            return Outcome::Failure(kExitMeshRefused, mesh.FaceWhere(f) + " has " +
                                                          std::to_string(size) + " corners; " +
                                                          command + " takes " + allowed);
        // The set drops repeats, so a face 4 7 4 leaves 2 distinct vertices against 3 corners and
        // is refused.
        const std::set<int> distinct(face.begin(), face.end());
        if (static_cast<int>(distinct.size()) != size)
            return Outcome::Failure(kExitMeshRefused,
                                    mesh.FaceWhere(f) + " uses a vertex more than once");
    }
    return Outcome::Success();
}

Outcome RequireManifoldOriented(const SurfaceMesh& mesh) {
    // One set element per face corner; corners of one vertex that share an edge are joined,
    // so a vertex whose faces form one fan ends with a single set.
    std::vector<size_t> firstCorner(mesh.faces.size() + 1, 0);
    // Running totals give every face corner its own number: faces with 3, 4 and 3 corners give 0,
    // 3, 7, 10. Corner c of face f is element firstCorner[f] + c, and the last total is the number
    // of elements.
    for (size_t f = 0; f < mesh.faces.size(); ++f)
        firstCorner[f + 1] = firstCorner[f] + mesh.faces[f].size();
    DisjointSets corners(firstCorner.back());
    for (const auto& entry : EdgeFaces(mesh)) {
        const std::vector<std::pair<int, int>>& along = entry.second;
        const int f0 = along[0].first;
        if (along.size() > 2)
            return Outcome::Failure(kExitMeshRefused, mesh.FaceWhere(f0) + ": " +
                                                          EdgeName(entry.first) + " lies on " +
                                                          std::to_string(along.size()) +
                                                          " faces (a non-manifold edge)");
        // A border edge has no second face, so it joins nothing and is accepted.
        if (along.size() < 2)
            continue;
        const int f1 = along[1].first;
        const std::vector<int>& face0 = mesh.faces[static_cast<size_t>(f0)];
        const std::vector<int>& face1 = mesh.faces[static_cast<size_t>(f1)];
        const size_t c0 = static_cast<size_t>(along[0].second);
        const size_t c1 = static_cast<size_t>(along[1].second);
        // Both faces start the edge from the same vertex, so they run the same way. Faces 0 1 2
        // and 0 1 3 are refused for edge 0-1, while 0 1 2 and 1 0 3 pass.
        if (face0[c0] == face1[c1])
            return Outcome::Failure(kExitMeshRefused,
                                    mesh.FaceWhere(f1) + " runs along " + EdgeName(entry.first) +
                                        " in the same direction as face " + std::to_string(f0) +
                                        " (inconsistent orientation)");
        // Face 0 goes a → b along the edge, face 1 goes b → a.
        const size_t next0 = (c0 + 1) % face0.size(), next1 = (c1 + 1) % face1.size();
        // Corners are paired by vertex, not by position. For faces 0 1 2 and 1 0 3, c0 = 0 and
        // next1 = 1 are both vertex 0, so elements 0 and 4 are joined; the second call joins
        // elements 1 and 3, both vertex 1.
        corners.Join(firstCorner[static_cast<size_t>(f0)] + c0,
                     firstCorner[static_cast<size_t>(f1)] + next1);
        corners.Join(firstCorner[static_cast<size_t>(f0)] + next0,
                     firstCorner[static_cast<size_t>(f1)] + c1);
    }
    // Holds the set found at the first corner of each vertex, or -1 while no face has used it. Two
    // triangles that touch at a single vertex have no bad edge, but leave that vertex with two
    // sets and are refused here.
    std::vector<long> fanOf(mesh.points.size(), -1);
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        for (size_t c = 0; c < mesh.faces[f].size(); ++c) {
            const size_t vertex = static_cast<size_t>(mesh.faces[f][c]);
            const long fan = static_cast<long>(corners.Find(firstCorner[f] + c));
            if (fanOf[vertex] < 0)
                fanOf[vertex] = fan;
            else if (fanOf[vertex] != fan)
                return Outcome::Failure(
                    kExitMeshRefused,
                    mesh.FaceWhere(static_cast<int>(f)) + ": vertex " + std::to_string(vertex) +
                        " joins faces that do not form one fan (a non-manifold vertex)");
        }
    }
    return Outcome::Success();
}

std::vector<int> BorderVertices(const SurfaceMesh& mesh) {
    std::set<int> border;
    for (const auto& entry : EdgeFaces(mesh)) {
        // The set keeps a vertex once although several border edges may meet at it, and yields the
        // increasing order of the result.
        if (entry.second.size() == 1) {
            border.insert(entry.first.first);
            border.insert(entry.first.second);
        }
    }
    return std::vector<int>(border.begin(), border.end());
}

std::vector<int> UnusedVertices(const SurfaceMesh& mesh) {
    std::vector<char> used(mesh.points.size(), 0);
    for (const std::vector<int>& face : mesh.faces)
        for (int corner : face)
            used[static_cast<size_t>(corner)] = 1;
    std::vector<int> unused;
    for (size_t i = 0; i < used.size(); ++i)
        if (used[i] == 0)
            unused.push_back(static_cast<int>(i));
    return unused;
}

Vec3 FaceAreaVector(const SurfaceMesh& mesh, int face) {
    const std::vector<int>& corners = mesh.faces[static_cast<size_t>(face)];
    Vec3 sum(0.0, 0.0, 0.0);
    const Vec3& origin = mesh.points[static_cast<size_t>(corners[0])];
    // Splits the face into triangles around corner 0 and adds their cross products. The unit
    // square (0,0), (1,0), (1,1), (0,1) gives (0,0,1) twice, so (0,0,2), which is twice its area.
    // Parts of a concave face that turn the other way subtract.
    for (size_t c = 1; c + 1 < corners.size(); ++c)
        sum += OpenMesh::cross(mesh.points[static_cast<size_t>(corners[c])] - origin,
                               mesh.points[static_cast<size_t>(corners[c + 1])] - origin);
    return sum;
}

std::vector<Vec3> VertexNormalsFromFaces(const SurfaceMesh& mesh) {
    std::vector<Vec3> normals(mesh.points.size(), Vec3(0.0, 0.0, 0.0));
    for (int f = 0; f < mesh.NbFaces(); ++f) {
        // The area vector is added without normalising, so larger faces weigh more in the vertex
        // normal.
        const Vec3 area = FaceAreaVector(mesh, f);
        for (int corner : mesh.faces[static_cast<size_t>(f)])
            normals[static_cast<size_t>(corner)] += area;
    }
    for (Vec3& normal : normals) {
        const double length = normal.norm();
        // The test avoids dividing by zero. Area vectors that cancel out also end here, not just
        // vertices without faces.
        normal = length > 0.0 ? normal / length : Vec3(0.0, 0.0, 1.0);
    }
    return normals;
}

// Collects the indices in a set, so the result is sorted and free of duplicates whatever the order
// in the file. `vertices` is replaced only on success; a failure leaves it as it was.
Outcome ReadVertexList(const std::string& path, int nbPoints, std::vector<int>& vertices) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return Outcome::Failure(kExitUnreadable,
                                "cannot open " + path + ": " + std::strerror(errno));
    // Opening a directory as a stream can succeed on some platforms, so the file type is tested
    // before opening.
    if (!S_ISREG(status.st_mode))
        return Outcome::Failure(kExitUnreadable, "cannot open " + path + ": not a regular file");
    std::ifstream in(path);
    if (!in)
        return Outcome::Failure(kExitUnreadable,
                                "cannot open " + path + ": " + std::strerror(errno));
    std::set<int> listed;
    std::string text;
    LineReader lines(in);
    int line = 1;
    LineReader::Result result = LineReader::kLine;
    for (; (result = lines.Next(text)) == LineReader::kLine; ++line) {
        const size_t cut = text.find('#');
        if (cut != std::string::npos)
            text.erase(cut);
        std::istringstream words(text);
        for (std::string token; words >> token;) {
            char* end = nullptr;
            // strtol sets errno on overflow but does not clear it on success, so an old value
            // would look like a range error.
            errno = 0;
            const long value = std::strtol(token.c_str(), &end, 10);
            const std::string where = path + ":" + std::to_string(line) + ": ";
            // The number must take up the whole token: "3x" and "1.5" stop early and are refused.
            if (end == token.c_str() || end != token.c_str() + token.size())
                return Outcome::Failure(kExitMalformed,
                                        where + "'" + token + "' is not a vertex index");
            // The comparison is made on the long, before narrowing to int, so a huge number cannot
            // wrap round into the valid range.
            if (value < 0 || value >= nbPoints || errno == ERANGE)
                return Outcome::Failure(
                    kExitMalformed, where + "vertex " + token + " is out of range (the mesh has " +
                                        std::to_string(nbPoints) + " vertices)");
            listed.insert(static_cast<int>(value));
        }
    }
    // The loop also ends when a line cannot be read. `line` then already counts that line, because
    // it is advanced after each line that was handled.
    if (result != LineReader::kEnd)
        return LineReader::Failure(result, path, line);
    vertices.assign(listed.begin(), listed.end());
    return Outcome::Success();
}

} // namespace geomfe
