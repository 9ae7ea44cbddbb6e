/*
 * Checks caller input and turns raw arrays into a LayerMesh. The checks return an empty string
 * when all is well, otherwise a message about the first fault found. ReadMesh chains them so that
 * each runs only if the earlier ones passed, because the value scans rely on row counts and
 * pointers already tested. A flat Mesh goes through CheckFlat, then ViewOf, and the resulting view
 * can then be read like any other.
 */
#include "MOXGeomFeLayerInput.h"

#include <cmath>

namespace moxgeomfe {

namespace {

const char* const kAxes[3] = {"x", "y", "z"};

std::string Count(long value) {
    return std::to_string(value);
}

std::string CheckShape(const char* name, const void* data, long rows, long cols,
                       long expectedCols) {
    if (rows < 0 || cols < 0)
        return std::string(name) + " has a negative size";
    if (cols != expectedCols)
        return std::string(name) + " must have " + Count(expectedCols) + " columns (n × " +
               Count(expectedCols) + "), not " + Count(cols);
    // A null pointer is accepted with zero rows, as an empty vector may give one.
    if (rows > 0 && data == nullptr)
        return std::string(name) + " is null but has " + Count(rows) + " rows";
    return {};
}

std::string CheckCoordinates(const char* name, const double* values, long rows, const char* what) {
    for (long i = 0; i < rows; ++i)
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(values[3 * i + k]))
                return std::string(name) + "[" + Count(i) + ", " + Count(k) + "] (" + what + " " +
                       Count(i) + ", " + kAxes[k] + ") is not finite";
    return {};
}

std::string CheckNormals(const MeshView& view) {
    // Normals are optional: a null pointer means none, and the row and column counts are then
    // ignored.
    if (view.N == nullptr)
        return {};
    std::string fault = CheckShape("N", view.N, view.nRows, view.nCols, 3);
    if (fault.empty() && view.nRows != view.vRows)
        fault =
            "N must have as many rows as V (" + Count(view.vRows) + "), not " + Count(view.nRows);
    if (fault.empty())
        fault = CheckCoordinates("N", view.N, view.nRows, "normal of vertex");
    // The zero test runs only when shape, row count and values have passed. It is exact: a tiny
    // normal still has a direction and is accepted.
    for (long i = 0; fault.empty() && i < view.nRows; ++i) {
        const double* n = view.N + 3 * i;
        if (n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0)
            fault = "N[" + Count(i) + "] (normal of vertex " + Count(i) + ") is zero";
    }
    return fault;
}

// Each accepted face adds four entries to `corners` and one to `sizes`, whatever the input width.
// The rows 5, 2, 8 and 5, 2, 8, -1 both store 5, 2, 8, -1 with size 3.
std::string ReadFace(const int* row, long cols, long face, int nbPoints, int maxCorners,
                     LayerMesh& mesh) {
    const std::string where = "face " + Count(face);
    int size = 0;
    for (long k = 0; k < cols; ++k) {
        const int index = row[k];
        if (index == -1 && k == 3) {
            mesh.corners.push_back(-1);
            continue;
        }
        if (index == -1)
            return where + " has -1 in column " + Count(k) +
                   ": only the fourth column may be -1 (a triangle)";
        if (index < 0 || index >= nbPoints)
            return where + ", corner " + Count(k) + ": vertex index " + Count(index) +
                   " is outside 0 to " + Count(nbPoints - 1);
        // Comparing with the earlier columns only is enough, since each pair is met once when its
        // later column is read.
        for (long j = 0; j < k; ++j)
            if (row[j] == index)
                return where + " uses vertex " + Count(index) + " twice";
        mesh.corners.push_back(index);
        ++size;
    }
    if (cols == 3)
        mesh.corners.push_back(-1);
    // The size counts real corners, so with maxCorners 3 a four-column row ending in -1 still
    // passes as a triangle.
    if (size > maxCorners)
        return where + " has " + Count(size) + " corners: relax takes triangles only";
    mesh.sizes.push_back(size);
    return {};
}

} // namespace

std::string ReadMesh(const MeshView& view, int maxCorners, LayerMesh& mesh) {
    std::string fault = CheckShape("V", view.V, view.vRows, view.vCols, 3);
    // This bound also keeps the conversion of the row count to int below from losing anything.
    if (fault.empty() && view.vRows > 0x3fffffffL)
        fault = "V has too many rows (" + Count(view.vRows) + ")";
    if (fault.empty() && view.fCols != 3 && view.fCols != 4)
        fault = "F must have 3 columns (triangles) or 4 (quadrangles, -1 in the fourth for a "
                "triangle), not " +
                Count(view.fCols);
    // The width is already known to be 3 or 4, so it is passed as its own expected value; what
    // remains tested is a negative row count and a null pointer.
    if (fault.empty())
        fault = CheckShape("F", view.F, view.fRows, view.fCols, view.fCols);
    if (fault.empty() && view.fRows > 0x3fffffffL)
        fault = "F has too many rows (" + Count(view.fRows) + ")";
    if (fault.empty() && view.fRows == 0)
        fault = "F holds no face";
    if (fault.empty())
        fault = CheckCoordinates("V", view.V, view.vRows, "vertex");
    if (fault.empty())
        fault = CheckNormals(view);
    if (!fault.empty())
        return fault;
    // The output is untouched until the array checks have passed. A fault in a face leaves it
    // partly filled, so callers may use it only when the returned string is empty.
    mesh = LayerMesh();
    mesh.nbPoints = static_cast<int>(view.vRows);
    mesh.faceWidth = static_cast<int>(view.fCols);
    mesh.xyz.assign(view.V, view.V + 3 * view.vRows);
    if (view.N != nullptr)
        mesh.normals.assign(view.N, view.N + 3 * view.nRows);
    for (long f = 0; f < view.fRows && fault.empty(); ++f)
        fault = ReadFace(view.F + f * view.fCols, view.fCols, f, mesh.nbPoints, maxCorners, mesh);
    return fault;
}

std::string CheckFixed(const std::vector<int>& fixed, int nbPoints) {
    for (int vertex : fixed)
        if (vertex < 0 || vertex >= nbPoints)
            return "fixed vertex " + Count(vertex) + " is outside 0 to " + Count(nbPoints - 1);
    return {};
}

std::string CheckFinite(const std::vector<std::pair<const char*, double>>& values) {
    for (const auto& value : values)
        if (!std::isfinite(value.second))
            return std::string("options.") + value.first + " is not finite";
    return {};
}

std::string CheckFlat(const Mesh& mesh) {
    if (mesh.V.size() % 3 != 0)
        return "V holds " + Count(static_cast<long>(mesh.V.size())) +
               " values: not 3 per vertex (n × 3)";
    // Must come before the remainder below, which would divide by zero for a faceWidth of 0.
    if (mesh.faceWidth != 3 && mesh.faceWidth != 4)
        return "faceWidth must be 3 (triangles) or 4 (quadrangles), not " + Count(mesh.faceWidth);
    if (mesh.F.size() % static_cast<size_t>(mesh.faceWidth) != 0)
        return "F holds " + Count(static_cast<long>(mesh.F.size())) + " values: not " +
               Count(mesh.faceWidth) + " per face (m × " + Count(mesh.faceWidth) + ")";
    return {};
}

// The view only borrows the storage of `mesh` and `normals`; both must outlive it and must not be
// resized meanwhile.
MeshView ViewOf(const Mesh& mesh, const std::vector<double>& normals) {
    MeshView view;
    view.V = mesh.V.data();
    view.vRows = static_cast<long>(mesh.V.size() / 3);
    view.F = mesh.F.data();
    view.fCols = mesh.faceWidth;
    // CheckFlat refuses a zero width, but this function can be called without it, so the division
    // is guarded.
    view.fRows = mesh.faceWidth > 0 ? static_cast<long>(mesh.F.size()) / mesh.faceWidth : 0;
    if (!normals.empty()) {
        view.N = normals.data();
        view.nRows = static_cast<long>(normals.size() / 3);
        // A length that is not a multiple of 3 is passed on as a wrong column count, so that
        // ReadMesh refuses it: 7 values give 2 rows of 7 columns, and CheckShape reports that N
        // must have 3.
        view.nCols = normals.size() % 3 == 0 ? 3 : static_cast<long>(normals.size());
    }
    return view;
}

} // namespace moxgeomfe
