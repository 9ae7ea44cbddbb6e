// Optimize: MOXGeomFeDeformForBaseMeshOptimization on a mesh in the layer's convention.

#include "MOXGeomFeLayerGeometry.h"
#include "MOXGeomFeLayerJob.h"
#include "MOXGeomFeLayerSteps.h"

#include "MOXGeomFeDeformForBaseMeshOptimization.h"

namespace moxgeomfe {

namespace {

// Converged takes a run that logged fewer steps than this as one that stopped by itself.
const int kOptimiserSteps = 26;
// Run's code for a mesh with nothing to gain: RunOptimize reports it as kOk and converged, and
// keeps the input positions.
const int kAlreadyOptimal = 103;

std::string CheckOptions(const OptimizeOptions& o, int nbPoints) {
    const std::string fault = CheckCommon(o, nbPoints);
    if (!fault.empty())
        return fault;
    return CheckFinite({{"barStiffness", o.barStiffness},
                        {"squaredPolygonArea", o.squaredPolygonArea},
                        {"orthogonalCorner", o.orthogonalCorner},
                        {"orthogonalDiagonal", o.orthogonalDiagonal},
                        {"diagonalDistance", o.diagonalDistance}});
}

void ApplyOptions(MOXGeomFeDeformForBaseMeshOptimization& optimiser, const OptimizeOptions& o,
                  double scale) {
    optimiser.SetBarStringStiffness(o.barStiffness);
    optimiser.SetSquaredPolygonArea(o.squaredPolygonArea);
    optimiser.SetOrthogonalCornerStiffness(o.orthogonalCorner);
    optimiser.SetOrthogonalDiagonalStiffness(o.orthogonalDiagonal);
    optimiser.SetDiagonalDistanceStiffness(o.diagonalDistance);
    // This is the working scale that RunOptimize computed, not o.scale, which may be 0 for
    // automatic.
    optimiser.SetScale(scale);
    optimiser.SetStringBarMode(o.stringBarMode ? 1 : 0);
}

// The optimiser's five face arrays over the renumbered vertices.
struct OptimiserFaces {
    OptimiserFaces(const LayerMesh& mesh, const std::vector<int>& newIndex) {
        for (int f = 0; f < mesh.NbFaces(); ++f) {
            columns[0].push_back(mesh.sizes[static_cast<size_t>(f)]);
            // Column 0 holds the corner counts and columns 1 to 4 the corners: a triangle (4, 0,
            // 2) whose vertices are renumbered 1, 3, 0 adds 3, 1, 3, 0, -1 across the five
            // columns.
            for (int k = 0; k < 4; ++k) {
                const int corner = mesh.Corner(f, k);
                columns[k + 1].push_back(corner >= 0 ? newIndex[static_cast<size_t>(corner)] : -1);
            }
        }
        // The pointers are taken once the columns are full, because push_back may move their
        // storage. They point into this object, so it must outlive their use.
        for (int c = 0; c < 5; ++c)
            arrays[c] = columns[c].data();
    }
    std::vector<int> columns[5];
    int* arrays[5];
};

// In string-bar mode only the last variation counts, and an empty log gives 1.0, hence not
// converged. Otherwise a run of 26 steps or more needs two small variations in a row, or its last
// 8 steps without a shift of the Newton matrix.
bool Converged(const StepLog& log, const OptimizeOptions& o) {
    if (o.stringBarMode)
        return log.Variation(0) < 0.001;
    return log.Steps() < kOptimiserSteps ||
           (log.Variation(0) < 0.001 && log.Variation(1) < 0.001) || log.convexRun >= 8;
}

Result RunOptimize(const MeshView& view, const OptimizeOptions& o) {
    LayerMesh mesh;
    std::string fault = ReadMesh(view, 4, mesh);
    if (fault.empty())
        fault = CheckOptions(o, mesh.nbPoints);
    if (!fault.empty())
        return Refused(fault);
    // The optimiser holds its first points: the held vertices go first.
    const std::vector<int> held = HeldVertices(mesh, o, UnusedVertices(mesh));
    const std::vector<int> newIndex = HeldFirst(mesh.nbPoints, held);
    std::vector<MOXMathPoint> points(static_cast<size_t>(mesh.nbPoints));
    for (int i = 0; i < mesh.nbPoints; ++i) {
        const double* p = &mesh.xyz[3 * static_cast<size_t>(i)];
        // newIndex goes from the caller's index to the optimiser's; the read-back below uses the
        // same map to return to the caller's order.
        points[static_cast<size_t>(newIndex[static_cast<size_t>(i)])] =
            MOXMathPoint(p[0], p[1], p[2]);
    }
    OptimiserFaces faces(mesh, newIndex);
    MOXGeomFeDeformForBaseMeshOptimization optimiser(mesh.nbPoints, points.data(),
                                                     static_cast<int>(held.size()), mesh.NbFaces(),
                                                     0, faces.arrays);
    Result result;
    result.scale = WorkingScale(mesh, o.scale);
    ApplyOptions(optimiser, o, result.scale);
    StepLog log;
    // The callback writes into the local log through this pointer, so the log has to live until
    // Run returns.
    optimiser.SetStepCallback(StepLog::Record, &log);
    const int code = optimiser.Run();
    // This fills V with the input positions, so a failed or already optimal run returns the mesh
    // unmoved. The normals are left empty here because they are computed from the final positions
    // below.
    TakeRun(mesh, {}, code == kAlreadyOptimal ? kOk : code, log, result);
    if (result.Ok()) {
        result.converged = code == kAlreadyOptimal || Converged(log, o);
        MOXMathPoint* newPoints = nullptr;
        optimiser.GetNewVertices(newPoints);
        for (int i = 0; i < mesh.nbPoints && code != kAlreadyOptimal; ++i) {
            const MOXMathPoint& p = newPoints[newIndex[static_cast<size_t>(i)]];
            SetRow(result.V, i, p.x, p.y, p.z);
        }
    }
    // This must follow the copy of the new vertices, which would otherwise overwrite the exact
    // coordinates.
    RestoreHeld(mesh, held, result);
    // The normals belong to the returned positions, so they are computed on a copy of the mesh
    // that has them, after the held vertices are back in place.
    LayerMesh moved = mesh;
    moved.xyz = result.V;
    result.N = FacingNormals(moved);
    return result;
}

} // namespace

Result Optimize(const MeshView& mesh, const OptimizeOptions& options) {
    return Captured(mesh, options, RunOptimize);
}

Result Optimize(const Mesh& mesh, const OptimizeOptions& options) {
    return CapturedFlat(mesh, options, RunOptimize);
}

} // namespace moxgeomfe
