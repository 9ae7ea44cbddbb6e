// The mesh-file reading of the geomfe tool: the record scans in front of OpenMesh's OBJ, OFF
// and PLY readers, text and binary. The first byte of an input picks the extension (0 .obj,
// 1 .off, 2 .ply, by its value modulo 3) and, with its bit 4, binary output for the round trip;
// the other bytes are the file. A file the reader takes must give faces of at least three
// different corners in range and finite coordinates, and must come back the same through the
// writer of its format; a file it refuses must be refused with a reading code (3, 4 or 5).

#include "MeshFile.h"

#include <OpenMesh/Core/System/omstream.hh>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const char* condition, int line) {
    std::fprintf(stderr, "GeomfeReadFuzz.cpp:%d: check failed: %s\n", line, condition);
    std::abort();
}

#define READ_REQUIRE(condition) ((condition) ? static_cast<void>(0) : Fail(#condition, __LINE__))

// A folder of this process for the input and output files.
const std::string& Folder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/geomfe-read-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        for (OpenMesh::mostream* stream : {&omlog(), &omout(), &omerr()})
            stream->disable();
        return std::string(pattern);
    }();
    return folder;
}

void CheckMesh(const geomfe::SurfaceMesh& mesh) {
    READ_REQUIRE(mesh.NbPoints() > 0 && mesh.NbFaces() > 0);
    READ_REQUIRE(mesh.normals.empty() || mesh.HasNormals());
    for (const std::vector<int>& face : mesh.faces) {
        READ_REQUIRE(face.size() >= 3);
        READ_REQUIRE(std::set<int>(face.begin(), face.end()).size() == face.size());
        for (int corner : face)
            READ_REQUIRE(corner >= 0 && corner < mesh.NbPoints());
    }
    for (size_t i = 0; i < mesh.points.size(); ++i)
        for (int k = 0; k < 3; ++k)
            READ_REQUIRE(std::isfinite(mesh.points[i][k]) &&
                         (!mesh.HasNormals() || std::isfinite(mesh.normals[i][k])));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static const char* const kExtensions[] = {".obj", ".off", ".ply"};
    const std::string extension = kExtensions[data[0] % 3];
    const bool binary = (data[0] & 4) != 0;
    const std::string input = Folder() + "/input" + extension;
    std::ofstream(input, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));

    geomfe::SurfaceMesh mesh;
    const geomfe::Outcome read = geomfe::ReadMeshFile(input, mesh);
    if (!read.Ok()) {
        READ_REQUIRE(read.exitCode == geomfe::kExitUnreadable ||
                     read.exitCode == geomfe::kExitMalformed ||
                     read.exitCode == geomfe::kExitMeshRefused);
        READ_REQUIRE(!read.message.empty());
        return 0;
    }
    CheckMesh(mesh);

    const std::string output = Folder() + "/output" + extension;
    READ_REQUIRE(geomfe::WriteMeshFile(output, mesh, binary).Ok());
    geomfe::SurfaceMesh again;
    const geomfe::Outcome reread = geomfe::ReadMeshFile(output, again);
    if (!reread.Ok())
        std::fprintf(stderr, "%s\n", reread.message.c_str());
    READ_REQUIRE(reread.Ok());
    READ_REQUIRE(again.faces == mesh.faces);
    READ_REQUIRE(again.NbPoints() == mesh.NbPoints());
    READ_REQUIRE(again.HasNormals() == mesh.HasNormals());
    return 0;
}
