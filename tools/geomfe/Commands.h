#ifndef GEOMFE_COMMANDS_H
#define GEOMFE_COMMANDS_H

#include "Session.h"

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace geomfe {

// Coefficients of the surface elements that both the deformer and the deformable mesh take;
// their default bending stiffnesses differ (10, and 1 for the mesh where the library has 0).
struct SurfaceCoefficients {
    explicit SurfaceCoefficients(double defaultBending) : bending(defaultBending) {}
    double tension = 0.0;
    double shear = 500.0;
    double convexNormal = 1000.0;
    double pressure = 0.0;
    double bending;
    double lambda = 0.0;
    double scale = 1.0;
};

// Coefficients of MOXGeomFeDeformBaseMesh, with the library's defaults but for the scale.
struct DeformOptions {
    DeformOptions() { surface.scale = 0.0; }
    SurfaceCoefficients surface{10.0}; // scale 0: the tool picks one (see DeformScale)
    double viscosity = 1000.0;
    int viscosityMode = 0;
    double squaredTension = 20.0;
    double barStiffness = 0.0;
    bool stringBarMode = false;
    bool freeNormals = false;
    // Tool defaults on top of the library's (each has an option bringing the library's back).
    bool allowShrink = false; // run a mesh part that holds no fixed vertex
    bool areaNormals = false; // area-weighted computed normals instead of valid ones
    bool freeSliding = false; // no tangential regularisation
    double barShare = 1.0;    // regularising bars' stiffness over the surface elements'
    double perturb = 0.0;     // input coordinates multiplied by 1 + perturb
};

// Steps and coefficients of MOXGeomFeMesh, with the library's defaults.
struct RelaxOptions {
    int steps = 10;
    double split = 0.0; // > 0: SplitInitialMesh with this objective length factor
    bool subdivide = false;
    std::string mode = "tangential";
    SurfaceCoefficients surface{1.0}; // bending 1: a tool default (the library's is 0)
    double homotopy = 1.0;
    int boundaryOrder = 1;
    int codeLevel = 0;
    // Tool defaults on top of the library's (each has an option bringing the library's back).
    bool membrane = false;        // centroid smoothing in SplitInitialMesh
    bool longestEdge = false;     // objective length from the longest border edge
    bool areaNormals = false;     // area-weighted computed normals instead of valid ones
    bool keepFolds = false;       // no edge swaps where the surface folds
    bool unguardedSplits = false; // splits may put the new vertex onto an opposite corner
};

// The five coefficients of MOXGeomFeDeformForBaseMeshOptimization (all 0 by default).
struct OptimizeOptions {
    double barStiffness = 0.0;
    double area = 0.0;
    double corner = 0.0;
    double diagonal = 0.0;
    double diagonalDistance = 0.0;
    double scale = 1.0;
    bool stringBarMode = false;
    bool allowShrink = false; // run a mesh part that holds no fixed vertex
};

// Finite-difference settings of the diagonal distance check (the other two checks use their
// own fixed step 1e-8 and tolerance 1e-5).
struct CheckOptions {
    double step = 1e-8;
    double tolerance = 1e-5;
    int maxFaces = 0;  // 0: every face
    bool asIs = false; // check the faces at their own coordinates, not at unit size
};

// The surface coefficients as report settings.
nlohmann::ordered_json SurfaceSettings(const SurfaceCoefficients& surface);

// The mean length of the faces' edges (each edge counted once).
double MeanEdgeLength(const SurfaceMesh& mesh);

// The diagonal of the bounding box of the faces' corners (0 without faces).
double BoundingDiagonal(const SurfaceMesh& mesh);

// The options of the tool's own defaults, each bringing back the library's behaviour.
void AddDeformDefaults(CLI::App* command, DeformOptions& options);
void AddRelaxDefaults(CLI::App* command, RelaxOptions& options);
void AddOptimizeDefaults(CLI::App* command, OptimizeOptions& options);

// Refuses (exit 5) a run in which a connected part of the mesh holds no fixed vertex while the
// energy pulls it smaller: `what` says what would become of it; `allowed` lets it run.
Outcome RequireHeldParts(const SurfaceMesh& mesh, const std::vector<int>& fixed, bool allowed,
                         const std::string& what);

// "the deformer stopped with code 104: <meaning> (details in geomfe.log)".
Outcome CodeFailure(const Session& session, const std::string& what, int code,
                    const std::string& meaning);

// Stores the end of the run in the report and in the picture's caption.
void RecordRunEnd(Session& session, const RunEnd& end);

int RunDeform(const CommonOptions& common, const DeformOptions& options);
int RunRelax(const CommonOptions& common, const RelaxOptions& options);
int RunOptimize(const CommonOptions& common, const OptimizeOptions& options);
int RunCheck(const CommonOptions& common, const CheckOptions& options);

} // namespace geomfe

#endif
