/*
 * Fills in the parts of a Result that several jobs share and checks the options they have in
 * common. A refused job gets a status and the fault as a sentence; a run gets its status, its step
 * log and a copy of the input mesh, over which the caller writes the moved vertices. The checks
 * return the first fault they find, or an empty string.
 */
#include "MOXGeomFeLayerJob.h"

namespace moxgeomfe {

Result Refused(const std::string& error) {
    Result result;
    SetStatus(result, kInputRefused);
    result.error = error;
    return result;
}

void SetStatus(Result& result, int status) {
    result.status = status;
    result.meaning = StatusMeaning(status);
}

void KeepInput(const LayerMesh& mesh, const std::vector<double>& normals, Result& result) {
    result.V = mesh.xyz;
    result.N = normals;
    result.faceWidth = mesh.faceWidth;
    result.F.clear();
    // With faceWidth 4 a triangle keeps its -1 in the fourth slot, so each face takes the same
    // number of entries in F.
    for (int f = 0; f < mesh.NbFaces(); ++f)
        for (int k = 0; k < mesh.faceWidth; ++k)
            result.F.push_back(mesh.Corner(f, k));
}

void TakeRun(const LayerMesh& mesh, const std::vector<double>& normals, int status,
             const StepLog& log, Result& result) {
    SetStatus(result, status);
    result.steps = log.Steps();
    result.energies = log.energies;
    KeepInput(mesh, normals, result);
}

// V must still be in the input's numbering: held vertex 2 gets entries 6, 7 and 8 back.
void RestoreHeld(const LayerMesh& mesh, const std::vector<int>& held, Result& result) {
    for (int vertex : held)
        for (size_t at = 3 * static_cast<size_t>(vertex), k = 0; k < 3; ++k)
            result.V[at + k] = mesh.xyz[at + k];
}

std::string CheckSurface(const SurfaceOptions& o) {
    return CheckFinite({{"tension", o.tension},
                        {"shear", o.shear},
                        {"convexNormal", o.convexNormal},
                        {"pressure", o.pressure},
                        {"bendingStiffness", o.bendingStiffness},
                        {"lambdaStiffness", o.lambdaStiffness}});
}

std::string CheckCommon(const CommonOptions& options, int nbPoints) {
    std::string fault = CheckFinite({{"scale", options.scale}});
    // A NaN would pass this comparison, so finiteness is tested first.
    if (fault.empty() && options.scale < 0.0)
        fault = "options.scale must be positive, or 0 for automatic";
    if (fault.empty())
        fault = CheckFixed(options.fixed, nbPoints);
    return fault;
}

} // namespace moxgeomfe
