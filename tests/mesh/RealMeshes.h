#ifndef RealMeshes_H
#define RealMeshes_H

// Scanned and CAD meshes from Debian's libcgal-demo data archive, read with tar when the
// package is installed. Tests skip where the archive is absent.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct RealMesh {
    std::vector<double> points; // 3 per point
    std::vector<int> sizes;     // 3 or 4 per face
    std::vector<int> corners;   // 4 per face, -1 in a triangle's fourth slot

    int NbPoints() const { return static_cast<int>(points.size() / 3); }
    int NbFaces() const { return static_cast<int>(sizes.size()); }
};

inline const char* RealMeshArchive() {
    return "/usr/share/doc/libcgal-demo/data.tar.gz";
}

inline bool HasRealMeshArchive() {
    return std::ifstream(RealMeshArchive()).good();
}

// Reads data/meshes/<name>.off from the archive: OFF with triangles and quadrangles (faces of
// other sizes are left out). False when the archive or the file cannot be read.
inline bool ReadRealMesh(const std::string& name, RealMesh& mesh) {
    const std::string command =
        std::string("tar -xzOf ") + RealMeshArchive() + " data/meshes/" + name + ".off 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    std::string text;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    pclose(pipe);
    std::istringstream in(text);
    std::string magic;
    long nbPoints = 0, nbFaces = 0, nbEdges = 0;
    if (!(in >> magic >> nbPoints >> nbFaces >> nbEdges) || magic != "OFF")
        return false;
    mesh.points.resize(3 * static_cast<std::size_t>(nbPoints));
    for (double& c : mesh.points)
        in >> c;
    for (long f = 0; f < nbFaces && in; ++f) {
        int size = 0;
        in >> size;
        std::vector<int> face(static_cast<std::size_t>(size > 0 ? size : 0));
        for (int& c : face)
            in >> c;
        std::string rest;
        std::getline(in, rest); // colours
        if (size != 3 && size != 4)
            continue;
        mesh.sizes.push_back(size);
        for (int k = 0; k < 4; ++k)
            mesh.corners.push_back(k < size ? face[k] : -1);
    }
    return static_cast<bool>(in) && mesh.NbPoints() > 0;
}

#endif
