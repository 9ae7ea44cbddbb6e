#ifndef GEOMFE_COMMANDS_H
#define GEOMFE_COMMANDS_H

#include "Session.h"

#include <string>

namespace geomfe {

// Coefficients of the surface elements that both the deformer and the deformable mesh take;
// their default bending stiffnesses differ (10 and 0).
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

// Coefficients of MOXGeomFeDeformBaseMesh, with the library's defaults.
struct DeformOptions {
    SurfaceCoefficients surface{10.0};
    double viscosity = 1000.0;
    int viscosityMode = 0;
    double squaredTension = 20.0;
    double barStiffness = 0.0;
    bool stringBarMode = false;
    bool freeNormals = false;
};

// Steps and coefficients of MOXGeomFeMesh, with the library's defaults.
struct RelaxOptions {
    int steps = 10;
    double split = 0.0; // > 0: SplitInitialMesh with this objective length factor
    bool subdivide = false;
    std::string mode = "tangential";
    SurfaceCoefficients surface{0.0};
    double homotopy = 1.0;
    int boundaryOrder = 1;
    int codeLevel = 0;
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
};

// Finite-difference settings of the diagonal distance check (the other two checks use their
// own fixed step 1e-8 and tolerance 1e-5).
struct CheckOptions {
    double step = 1e-8;
    double tolerance = 1e-5;
    int maxFaces = 0; // 0: every face
};

// The surface coefficients as report settings.
nlohmann::ordered_json SurfaceSettings(const SurfaceCoefficients& surface);

int RunDeform(const CommonOptions& common, const DeformOptions& options);
int RunRelax(const CommonOptions& common, const RelaxOptions& options);
int RunOptimize(const CommonOptions& common, const OptimizeOptions& options);
int RunCheck(const CommonOptions& common, const CheckOptions& options);

} // namespace geomfe

#endif
