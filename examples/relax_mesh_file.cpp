// Relaxes a triangle mesh read from an OFF file with the convenience layer and writes the result
// as OBJ with its normals:  relax_mesh_file input.off output.obj
// The layer reads no files: a plain OFF (no comments, triangles only) takes a few lines.
#include "MOXGeomFeLayer.h"

#include <fstream>
#include <iostream>
#include <string>

// Reads as far as the file goes (counts are not trusted for the memory they would take).
static bool ReadOff(const char* path, moxgeomfe::Mesh& mesh) {
    std::ifstream in(path);
    std::string header;
    long nbVertices = 0, nbFaces = 0, nbEdges = 0;
    if (!(in >> header >> nbVertices >> nbFaces >> nbEdges) || header != "OFF")
        return false;
    double x = 0.0;
    for (long i = 0; i < 3 * nbVertices && in >> x; ++i)
        mesh.V.push_back(x);
    int corners = 0, corner = 0;
    for (long f = 0; f < nbFaces && in >> corners && corners == 3; ++f)
        for (int k = 0; k < 3 && in >> corner; ++k)
            mesh.F.push_back(corner);
    return nbVertices > 0 && nbFaces > 0 && static_cast<long>(mesh.V.size()) == 3 * nbVertices &&
           static_cast<long>(mesh.F.size()) == 3 * nbFaces; // the layer checks the indices
}

static bool WriteObj(const char* path, const moxgeomfe::Result& result) {
    std::ofstream out(path);
    out.precision(17);
    for (size_t i = 0; i + 2 < result.V.size(); i += 3) {
        out << "v " << result.V[i] << ' ' << result.V[i + 1] << ' ' << result.V[i + 2] << '\n';
        out << "vn " << result.N[i] << ' ' << result.N[i + 1] << ' ' << result.N[i + 2] << '\n';
    }
    for (size_t i = 0; i + 2 < result.F.size(); i += 3) {
        out << 'f';
        for (size_t k = i; k < i + 3; ++k)
            out << ' ' << result.F[k] + 1 << "//" << result.F[k] + 1; // OBJ counts from 1
        out << '\n';
    }
    return static_cast<bool>(out.flush());
}

int main(int argc, char** argv) {
    moxgeomfe::Mesh mesh;
    if (argc != 3) {
        std::cerr << "usage: relax_mesh_file input.off output.obj\n";
        return 2;
    }
    if (!ReadOff(argv[1], mesh)) {
        std::cerr << argv[1] << ": cannot be read as a plain OFF file of triangles\n";
        return 2;
    }
    moxgeomfe::RelaxOptions options; // border held, scale picked from the mean edge
    options.steps = 20;
    const moxgeomfe::Result result = moxgeomfe::Relax(mesh, options);
    std::cout << argv[1] << ": " << mesh.V.size() / 3 << " vertices, " << mesh.F.size() / 3
              << " triangles; " << result.meaning << " after " << result.steps << " steps"
              << (result.converged ? ", converged" : "") << '\n';
    if (!result.error.empty())
        std::cout << result.error << '\n';
    if (!result.Ok())
        return 1;
    if (!WriteObj(argv[2], result)) {
        std::cerr << argv[2] << ": cannot be written\n";
        return 1;
    }
    std::cout << result.V.size() / 3 << " vertices, " << result.F.size() / 3
              << " triangles written to " << argv[2] << '\n';
    return 0;
}
