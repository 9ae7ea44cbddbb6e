#ifndef MOXGeomFeLayerJob_H
#define MOXGeomFeLayerJob_H

#include "MOXGeomFeLayerCapture.h"
#include "MOXGeomFeLayerInput.h"
#include "MOXGeomFeLayerSteps.h"

#include <string>
#include <vector>

namespace moxgeomfe {

// A result for refused input.
Result Refused(const std::string& error);

// Sets the status and its meaning.
void SetStatus(Result& result, int status);

// The input mesh as a failed job returns it.
void KeepInput(const LayerMesh& mesh, const std::vector<double>& normals, Result& result);

// A finished deformer or optimiser run: its status and steps, over the input mesh (the caller
// then writes the moved vertices of a run that succeeded).
void TakeRun(const LayerMesh& mesh, const std::vector<double>& normals, int status,
             const StepLog& log, Result& result);

// Writes row i of an n × 3 array.
inline void SetRow(std::vector<double>& rows, int i, double x, double y, double z) {
    double* row = &rows[3 * static_cast<size_t>(i)];
    row[0] = x;
    row[1] = y;
    row[2] = z;
}

// Gives the held vertices their input coordinates bit for bit: the library scales positions
// in and out, which may round them.
void RestoreHeld(const LayerMesh& mesh, const std::vector<int>& held, Result& result);

// Runs `job` on the view with the diagnostics captured, or refuses a mesh whose flat arrays
// hold no whole rows.
template <class Options, class Job>
Result Captured(const MeshView& view, const Options& options, Job job) {
    DiagnosticCapture capture(options.echoDiagnostics);
    Result result = job(view, options);
    result.diagnostics = capture.Finish();
    return result;
}

template <class Options, class Job>
Result CapturedFlat(const Mesh& mesh, const Options& options, Job job) {
    const std::string fault = CheckFlat(mesh);
    if (!fault.empty())
        return Refused(fault);
    return Captured(ViewOf(mesh), options, job);
}

// The checks of the surface coefficients.
std::string CheckSurface(const SurfaceOptions& options);

// The checks that every job makes of the shared options.
std::string CheckCommon(const CommonOptions& options, int nbPoints);

} // namespace moxgeomfe

#endif
