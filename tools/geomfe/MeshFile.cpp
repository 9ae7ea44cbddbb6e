/*
 * Reads and writes surface meshes through OpenMesh while keeping the faces as plain index lists.
 * Reading scans the file's records first, then lets an importer collect faces and normals while an
 * OpenMesh mesh holds the points; the points are copied out, the scanned line numbers attached,
 * and counts, faces and values checked in that order. Writing fills an OpenMesh mesh with points,
 * normals and empty faces, and an exporter supplies the corners. A read that fails late can leave
 * the caller's mesh partly filled, so the Outcome must be tested before the mesh is used.
 */
#include "MeshFile.h"

#include "OutputFile.h"
#include "RecordScan.h"

#include <OpenMesh/Core/IO/IOManager.hh>
#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/IO/exporter/ExporterT.hh>
#include <OpenMesh/Core/IO/importer/ImporterT.hh>
#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace geomfe {

namespace {

// OpenMesh's default traits store points and normals as floats; these keep double precision.
struct DoubleTraits : public OpenMesh::DefaultTraits {
    typedef OpenMesh::Vec3d Point;
    typedef OpenMesh::Vec3d Normal;
};
typedef OpenMesh::PolyMesh_ArrayKernelT<DoubleTraits> FileMesh;

// Receives the records from OpenMesh's readers. Faces are kept as the file lists them: they
// are not entered in OpenMesh's half-edge structure, which would drop or split faces around
// non-manifold or inconsistently oriented edges; each gets an isolated face handle only so that
// the readers can attach their face attributes.
class SoupImporter : public OpenMesh::IO::ImporterT<FileMesh> {
public:
    SoupImporter(FileMesh& mesh, SurfaceMesh& soup)
        : OpenMesh::IO::ImporterT<FileMesh>(mesh), _Mesh(mesh), _Soup(soup) {}

    // Each call adds one entry to the soup and one face to the mesh, so a face handle's index is
    // also its position in the soup. Corner indices are stored unchecked here; CheckFaces tests
    // them once all the points are known.
    OpenMesh::FaceHandle add_face(const VHandles& corners) override {
        std::vector<int> face;
        for (const OpenMesh::VertexHandle& corner : corners)
            face.push_back(corner.idx());
        _Soup.faces.push_back(face);
        return _Mesh.new_face();
    }
    // The importer interface has a float and a double form of this call. Both end in SetNormal, so
    // it does not matter which one a reader uses.
    void set_normal(OpenMesh::VertexHandle vertex, const OpenMesh::Vec3f& normal) override {
        SetNormal(vertex, OpenMesh::Vec3d(normal[0], normal[1], normal[2]));
    }
    void set_normal(OpenMesh::VertexHandle vertex, const OpenMesh::Vec3d& normal) override {
        SetNormal(vertex, normal);
    }
    // Face texture coordinates walk half-edges, which the isolated faces do not have.
    void add_face_texcoords(OpenMesh::FaceHandle, OpenMesh::VertexHandle,
                            const std::vector<OpenMesh::Vec2f>&) override {}
    void add_face_texcoords(OpenMesh::FaceHandle, OpenMesh::VertexHandle,
                            const std::vector<OpenMesh::Vec3f>&) override {}

    // Normals of the vertices that received one; `complete` tells whether all did.
    std::vector<Vec3> normals;
    // Grows together with `normals`, one flag per entry: 1 where a normal arrived, 0 where
    // resizing only filled a gap.
    std::vector<char> hasNormal;

private:
    void SetNormal(OpenMesh::VertexHandle vertex, const Vec3& normal) {
        const size_t i = static_cast<size_t>(vertex.idx());
        // An invalid handle has index -1, which the cast above turns into a huge number, so it
        // must be dropped before `i` is used.
        if (vertex.idx() < 0)
            return;
        // Normals may arrive in any order. If the first one is for vertex 3, both arrays grow to 4
        // entries and the flags read 0 0 0 1.
        if (normals.size() <= i) {
            normals.resize(i + 1, Vec3(0.0, 0.0, 0.0));
            hasNormal.resize(i + 1, 0);
        }
        normals[i] = normal;
        hasNormal[i] = 1;
    }

    FileMesh& _Mesh;
    SurfaceMesh& _Soup;
};

// Hands the soup to OpenMesh's writers: the points and normals live in an OpenMesh mesh, the
// faces are answered from the soup in file order.
class SoupExporter : public OpenMesh::IO::ExporterT<FileMesh> {
public:
    SoupExporter(const FileMesh& mesh, const SurfaceMesh& soup)
        : OpenMesh::IO::ExporterT<FileMesh>(mesh), _Soup(soup) {}

    // Uses the handle's index as a position in the soup, so the mesh given to the exporter must
    // have exactly as many faces as the soup.
    unsigned int get_vhandles(OpenMesh::FaceHandle face,
                              std::vector<OpenMesh::VertexHandle>& corners) const override {
        corners.clear();
        for (int corner : _Soup.faces[static_cast<size_t>(face.idx())])
            corners.push_back(OpenMesh::VertexHandle(corner));
        return static_cast<unsigned int>(corners.size());
    }

private:
    const SurfaceMesh& _Soup;
};

// Empty when `path` is a regular file, else why it cannot be read.
std::string NotAFile(const std::string& path) {
    struct stat status;
    // stat leaves the reason in errno, which is turned into text before another call can change
    // it.
    if (stat(path.c_str(), &status) != 0)
        return std::strerror(errno);
    return S_ISREG(status.st_mode) ? std::string() : "not a regular file";
}

// Tests the corner count, then the range, then repeats, and stops at the first bad face. The range
// test compares with the points already in the mesh, so they must be copied in first.
Outcome CheckFaces(const SurfaceMesh& mesh) {
    for (int f = 0; f < mesh.NbFaces(); ++f) {
        const std::vector<int>& face = mesh.faces[static_cast<size_t>(f)];
        if (face.size() < 3)
            return Outcome::Failure(kExitMalformed,
                                    mesh.FaceWhere(f) + " has fewer than three valid corners");
        for (int corner : face)
            if (corner < 0 || corner >= mesh.NbPoints())
                return Outcome::Failure(kExitMalformed, mesh.FaceWhere(f) + ": vertex index " +
                                                            std::to_string(corner) +
                                                            " is out of range");
        const std::set<int> distinct(face.begin(), face.end());
        if (distinct.size() != face.size())
            return Outcome::Failure(kExitMeshRefused,
                                    mesh.FaceWhere(f) + " uses a vertex more than once");
    }
    return Outcome::Success();
}

bool Finite(const Vec3& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

Outcome CheckValues(const SurfaceMesh& mesh) {
    for (int i = 0; i < mesh.NbPoints(); ++i) {
        if (!Finite(mesh.points[static_cast<size_t>(i)]) ||
            (mesh.HasNormals() && !Finite(mesh.normals[static_cast<size_t>(i)])))
            return Outcome::Failure(kExitMalformed,
                                    mesh.PointWhere(i) + " has a coordinate that is not finite");
    }
    return Outcome::Success();
}

// OpenMesh must have read exactly the records the scan counted.
Outcome CheckCounts(const std::string& path, const RecordScan& scan, const SurfaceMesh& mesh) {
    // A negative count from the scan switches that comparison off. Vertices are compared before
    // faces, and a mesh without vertices or faces is refused even when the counts agree.
    std::ostringstream text;
    if (scan.nbPoints >= 0 && scan.nbPoints != mesh.NbPoints())
        text << path << ": " << mesh.NbPoints() << " vertices read where the file has "
             << scan.nbPoints;
    else if (scan.nbFaces >= 0 && scan.nbFaces != mesh.NbFaces())
        text << path << ": " << mesh.NbFaces() << " faces read where the file has " << scan.nbFaces;
    else if (mesh.NbPoints() == 0 || mesh.NbFaces() == 0)
        text << path << ": the file has no " << (mesh.NbPoints() == 0 ? "vertex" : "face");
    else
        return Outcome::Success();
    return Outcome::Failure(kExitMalformed, text.str());
}

} // namespace

// Gives "part.off:12: face 3" when the line of face 3 is known and "part.off: face 3" when it is
// not, so it also works for a mesh without line numbers.
std::string SurfaceMesh::FaceWhere(int face) const {
    const bool known = face >= 0 && static_cast<size_t>(face) < faceLines.size();
    return source + (known ? ":" + std::to_string(faceLines[static_cast<size_t>(face)]) : "") +
           ": face " + std::to_string(face);
}

std::string SurfaceMesh::PointWhere(int point) const {
    const bool known = point >= 0 && static_cast<size_t>(point) < pointLines.size();
    return source + (known ? ":" + std::to_string(pointLines[static_cast<size_t>(point)]) : "") +
           ": vertex " + std::to_string(point);
}

Outcome ReadMeshFile(const std::string& path, SurfaceMesh& mesh) {
    MeshFormat format;
    if (!FormatFromPath(path, format))
        return Outcome::Failure(kExitUnreadable,
                                path + ": unknown mesh format (use .obj, .off or .ply)");
    const std::string trouble = NotAFile(path);
    if (!trouble.empty())
        return Outcome::Failure(kExitUnreadable, "cannot open " + path + ": " + trouble);
    RecordScan scan;
    Outcome scanned = ScanRecords(path, format, scan);
    if (!scanned.Ok())
        return scanned;

    // The reset keeps faces from an earlier read out of the result, since the importer only
    // appends. It comes after the format, file and scan checks, so a refusal by those leaves the
    // caller's mesh unchanged.
    mesh = SurfaceMesh();
    mesh.source = path;
    FileMesh fileMesh;
    fileMesh.request_vertex_normals();
    SoupImporter importer(fileMesh, mesh);
    OpenMesh::IO::Options options = OpenMesh::IO::Options::VertexNormal;
    // The scan has bounded every count by the size of the file; still, a reader that runs
    // out of memory must not end the tool.
    try {
        // The importer writes the faces straight into `mesh`, while the points stay in `fileMesh`
        // until the loop below copies them.
        if (!OpenMesh::IO::IOManager().read(path, importer, options))
            return Outcome::Failure(
                kExitUnreadable, path + ": OpenMesh cannot read the file (damaged or truncated?)");
    } catch (const std::bad_alloc&) {
        return Outcome::Failure(kExitMalformed, path + ": not enough memory to read the file");
    } catch (const std::exception& error) {
        return Outcome::Failure(kExitMalformed,
                                path + ": OpenMesh cannot read the file: " + error.what());
    }
    // Points are copied in handle order, so the corner indices stored by the importer stay valid
    // as positions in `points`.
    for (const auto& vertex : fileMesh.vertices())
        mesh.points.push_back(fileMesh.point(vertex));
    // Normals are kept for all vertices or for none. With 5 points and normals only for vertices 0
    // to 3, the size 4 differs from 5 and all are dropped; a gap in the middle is caught by its 0
    // flag.
    bool complete = importer.hasNormal.size() == mesh.points.size();
    for (char has : importer.hasNormal)
        complete = complete && has != 0;
    if (complete)
        mesh.normals = importer.normals;
    mesh.pointLines = scan.pointLines;
    mesh.faceLines = scan.faceLines;

    // Each check runs only if the one before passed, so the first failure is the one returned.
    Outcome checked = CheckCounts(path, scan, mesh);
    if (checked.Ok())
        checked = CheckFaces(mesh);
    if (checked.Ok())
        checked = CheckValues(mesh);
    return checked;
}

Outcome WriteMeshFile(const std::string& path, const SurfaceMesh& mesh, bool binary) {
    MeshFormat format;
    if (!FormatFromPath(path, format))
        return Outcome::Failure(kExitUsage,
                                path + ": unknown mesh format (use .obj, .off or .ply)");
    FileMesh fileMesh;
    // The normal property must exist before set_normal can store into it.
    fileMesh.request_vertex_normals();
    // Vertices are added in order to an empty mesh, so handle i is point i and the soup's corner
    // numbers need no translation.
    for (int i = 0; i < mesh.NbPoints(); ++i) {
        const OpenMesh::VertexHandle vertex =
            fileMesh.add_vertex(mesh.points[static_cast<size_t>(i)]);
        if (mesh.HasNormals())
            fileMesh.set_normal(vertex, mesh.normals[static_cast<size_t>(i)]);
    }
    // These faces have no corners of their own. They give the writer the right number of handles
    // to visit, and the exporter answers each one from the soup.
    for (int f = 0; f < mesh.NbFaces(); ++f)
        fileMesh.new_face();
    SoupExporter exporter(fileMesh, mesh);
    OpenMesh::IO::Options options;
    if (mesh.HasNormals())
        options += OpenMesh::IO::Options::VertexNormal;
    // OBJ is a text format, so `binary` has no effect there and is not reported as an error.
    if (binary && format != MeshFormat::Obj)
        options += OpenMesh::IO::Options::Binary;
    // The writer gets a stream without a file name, so the format has to be passed as an
    // extension.
    const char* extension = format == MeshFormat::Obj   ? "obj"
                            : format == MeshFormat::Off ? "off"
                                                        : "ply";
    // Success needs both the writer's own result and a stream still in a good state, since a write
    // error may show only in the stream.
    return CommitFile(path, [&](std::ostream& out) {
        return OpenMesh::IO::IOManager().write(out, extension, exporter, options, 9) &&
               static_cast<bool>(out);
    });
}

} // namespace geomfe
