#ifndef GEOMFE_SESSION_H
#define GEOMFE_SESSION_H

#include "DefaultMesh.h"
#include "Outcome.h"
#include "OutputFile.h"
#include "Progress.h"
#include "SurfaceMesh.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace geomfe {

// Options that every subcommand takes.
struct CommonOptions {
    std::string input;  // empty: the built-in curved patch
    std::string output; // empty: no mesh written
    std::string report;
    std::string picture;
    std::string view; // interactive HTML page
    std::string log = "geomfe.log";
    bool logAsked = false; // --log given: a log that cannot be written fails the run
    std::string fixedFile; // empty: the border is fixed
    bool verbose = false;
    bool quiet = false;
    bool binary = false;
};

// One run of a subcommand: routes the diagnostics of the library (and of OpenMesh) to the log
// file or the terminal, loads the input, prints the progress and writes the outputs.
class Session {
public:
    Session(const std::string& command, const CommonOptions& options);
    // Sends the diagnostics back to standard error.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Refuses outputs that name the input, the fixed-vertex list or each other, opens the log
    // and loads the input file, or the built-in curved patch of the given kind; faces must
    // have 3 … maxCorners corners.
    Outcome Start(PatchFaces builtIn, int builtInCells, int maxCorners, SurfaceMesh& mesh);
    // The vertices of the fixed-vertex list file, or else the border of the mesh.
    Outcome FixedVertices(const SurfaceMesh& mesh, std::vector<int>& fixed);
    // The fixed vertices with the vertices that no face uses (they carry no energy).
    Outcome HeldVertices(const SurfaceMesh& mesh, std::vector<int>& held);
    // For a mesh whose border is always held: refuses it when the border, the `listed`
    // vertices and the unused ones are every vertex.
    Outcome RequireFreeVertex(const SurfaceMesh& mesh, const std::vector<int>& listed) const;

    // Writes what was asked for: the report, and when there is a result (`after` not null)
    // the mesh and the picture; a run whose report says it failed does not replace its input.
    // Fails first when the log could not be written.
    Outcome Finish(const SurfaceMesh& before, const SurfaceMesh* after);
    // Whether Finish wrote the mesh.
    bool MeshWritten() const { return _MeshWritten; }
    // Prints the message of a failed outcome and returns its exit code.
    int Fail(const Outcome& outcome) const;

    // "the deformer stopped with code 11: … (details in geomfe.log)".
    Outcome LibraryFailure(const std::string& what, int code) const;
    // Where the library's diagnostics went, or can be seen: "geomfe.log", "the lines above".
    std::string DiagnosticsPlace() const;

    void Say(const std::string& text) const { progress.Line(text); }

    Progress progress;
    nlohmann::ordered_json report;
    std::string curveCaption = "energy per Newton step";
    const CommonOptions& options;

private:
    Outcome CheckPaths() const;
    Outcome OpenLog();
    Outcome CheckLog() const;
    Outcome AllHeld(const SurfaceMesh& mesh, const std::vector<int>& fixed, const std::string& why,
                    std::vector<int>& held) const;

    std::string _Command;
    int _LogDescriptor = -1;
    std::unique_ptr<DescriptorStream> _Log;
    bool _MeshWritten = false;
};

// Mesh size summary "25 vertices, 16 faces (8 triangles, 8 quadrangles)".
std::string MeshSize(const SurfaceMesh& mesh);

// Counts of triangles and quadrangles for the report.
nlohmann::ordered_json MeshFigures(const SurfaceMesh& mesh);

} // namespace geomfe

#endif
