// Deform: MOXGeomFeDeformBaseMesh on a mesh in the layer's convention.

#include "MOXGeomFeLayerGeometry.h"
#include "MOXGeomFeLayerJob.h"
#include "MOXGeomFeLayerSteps.h"

#include "MOXGeomFeDeformBaseMesh.h"

namespace moxgeomfe {

namespace {

// Converged counts a run that logs fewer steps than this as converged.
const int kDeformerSteps = 26;

// The groups are checked in turn and the first fault is returned, so a message names one problem
// even when several options are bad.
std::string CheckOptions(const DeformOptions& o, int nbPoints) {
    std::string fault = CheckCommon(o, nbPoints);
    if (fault.empty())
        fault = CheckSurface(o);
    if (!fault.empty())
        return fault;
    return CheckFinite({{"squaredTension", o.squaredTension},
                        {"barStiffness", o.barStiffness},
                        {"viscosity", o.viscosity}});
}

void ApplyOptions(MOXGeomFeDeformBaseMesh& deformer, const DeformOptions& o, double scale) {
    deformer.SetTension(o.tension);
    deformer.SetK_NormalizedShear(o.shear);
    deformer.SetK_ConvexNormalizedNormal(o.convexNormal);
    deformer.SetPressure(o.pressure);
    deformer.SetBendingStiffness(o.bendingStiffness);
    deformer.SetLambdaStiffness(o.lambdaStiffness);
    deformer.SetSquarredTension(o.squaredTension);
    deformer.SetBarStringStiffness(o.barStiffness);
    deformer.SetViscosity(o.viscosity, o.viscosityMode);
    deformer.SetScale(scale);
    // Last: the string-bar mode overrides the other coefficients.
    if (o.stringBarMode)
        deformer.SetStringBarMode(1);
}

// The deformer's five face arrays. It wants a quadrangle's normals on the side of
// (D − A) × (B − A), a triangle's on the side of (B − A) × (C − A): quadrangles are handed to
// it as A, D, C, B so that both face the side their corners turn counter-clockwise around.
struct DeformerFaces {
    // A quadrangle with corners 4, 7, 9, 5 becomes 4, 4, 5, 9, 7 across the five columns: its
    // size, then corners 0, 3, 2, 1. A triangle 1, 2, 3 becomes 3, 1, 2, 3, -1.
    explicit DeformerFaces(const LayerMesh& mesh) {
        for (int f = 0; f < mesh.NbFaces(); ++f) {
            const bool quadrangle = mesh.sizes[static_cast<size_t>(f)] == 4;
            columns[0].push_back(mesh.sizes[static_cast<size_t>(f)]);
            columns[1].push_back(mesh.Corner(f, 0));
            columns[2].push_back(mesh.Corner(f, quadrangle ? 3 : 1));
            columns[3].push_back(mesh.Corner(f, 2));
            columns[4].push_back(quadrangle ? mesh.Corner(f, 1) : -1);
        }
        // The pointers are taken once the columns are full, because push_back may move their
        // storage. A copy of this struct would still point into the columns of its source.
        for (int c = 0; c < 5; ++c)
            arrays[c] = columns[c].data();
    }
    std::vector<int> columns[5];
    int* arrays[5];
};

std::vector<double> UnitRows(const MOXMathVector* vectors, int count) {
    std::vector<double> rows;
    for (int i = 0; i < count; ++i)
        rows.insert(rows.end(), {vectors[i].x, vectors[i].y, vectors[i].z});
    return UnitNormals(rows);
}

// Any one of three signs is enough: fewer steps than the limit, a small variation together with a
// moderate energy, or a convexRun of at least 8. After 26 steps with Variation(0) = 0.0005 and an
// energy of 120000, the first two fail and convexRun decides. An empty log passes by the first
// test.
bool Converged(const StepLog& log) {
    const double energy = log.Steps() > 0 ? log.energies.back() : 1e6;
    return log.Steps() < kDeformerSteps || (log.Variation(0) < 0.001 && energy < 100000.0) ||
           log.convexRun >= 8;
}

Result RunDeform(const MeshView& view, const DeformOptions& o) {
    LayerMesh mesh;
    std::string fault = ReadMesh(view, 4, mesh);
    if (fault.empty())
        fault = CheckOptions(o, mesh.nbPoints);
    if (!fault.empty())
        return Refused(fault);
    // Normals given by the caller are only brought to unit length; without them they are computed
    // from the faces.
    const std::vector<double> normals =
        mesh.normals.empty() ? FacingNormals(mesh) : UnitNormals(mesh.normals);
    // Vertices that no face uses join the fixed ones, and the border when asked, since no face
    // element would act on them.
    std::vector<int> held = HeldVertices(mesh, o, UnusedVertices(mesh));
    std::vector<MOXMathPoint> points;
    std::vector<MOXMathVector> vectors;
    for (int i = 0; i < mesh.nbPoints; ++i) {
        const size_t at = 3 * static_cast<size_t>(i);
        points.emplace_back(mesh.xyz[at], mesh.xyz[at + 1], mesh.xyz[at + 2]);
        vectors.emplace_back(normals[at], normals[at + 1], normals[at + 2]);
    }
    DeformerFaces faces(mesh);
    const int nbHeld = static_cast<int>(held.size());
    // The held list takes one of two routes: to the constructor, or, when normals at fixed
    // vertices are to stay free, to SetFixedVerticesButFreeNormals with a count of 0 given here.
    MOXGeomFeDeformBaseMesh deformer(mesh.nbPoints, points.data(), vectors.data(),
                                     o.freeNormalsAtFixed ? 0 : nbHeld, held.data(), mesh.NbFaces(),
                                     faces.arrays);
    if (o.freeNormalsAtFixed)
        deformer.SetFixedVerticesButFreeNormals(nbHeld, held.data());
    Result result;
    // Stored in the result first, so the scale reported to the caller is the one handed to the
    // deformer.
    result.scale = WorkingScale(mesh, o.scale);
    ApplyOptions(deformer, o, result.scale);
    StepLog log;
    // Run is called inside the argument list of TakeRun just below, so the callback has to be in
    // place by now.
    deformer.SetStepCallback(StepLog::Record, &log);
    TakeRun(mesh, normals, deformer.Run(), log, result);
    // The deformer's new vertices are read only after a successful run; otherwise the result
    // leaves as TakeRun filled it.
    if (!result.Ok())
        return result;
    result.converged = Converged(log);
    MOXMathPoint* newPoints = nullptr;
    MOXMathVector* newNormals = nullptr;
    deformer.GetNewVertices(newPoints, newNormals);
    for (int i = 0; i < mesh.nbPoints; ++i)
        SetRow(result.V, i, newPoints[i].x, newPoints[i].y, newPoints[i].z);
    // Has to follow the loop above, which writes every row of V and would overwrite rows restored
    // earlier.
    RestoreHeld(mesh, held, result);
    result.N = UnitRows(newNormals, mesh.nbPoints);
    return result;
}

} // namespace

Result Deform(const MeshView& mesh, const DeformOptions& options) {
    return Captured(mesh, options, RunDeform);
}

Result Deform(const Mesh& mesh, const DeformOptions& options) {
    return CapturedFlat(mesh, options, RunDeform);
}

} // namespace moxgeomfe
