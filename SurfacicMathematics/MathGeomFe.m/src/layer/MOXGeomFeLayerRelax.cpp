// Relax: the deformable triangle mesh MOXGeomFeMesh on a mesh in the layer's convention.

#include "MOXGeomFeLayerGeometry.h"
#include "MOXGeomFeLayerJob.h"

#include "MOXGeomFeMesh.h"

namespace moxgeomfe {

namespace {

const int kNegligibleDirection = 103;

std::string CheckOptions(const RelaxOptions& o, const LayerMesh& mesh) {
    std::string fault = CheckCommon(o, mesh.nbPoints);
    if (fault.empty())
        fault = CheckSurface(o);
    if (fault.empty())
        fault = CheckFinite({{"tolerance", o.tolerance},
                             {"split", o.split},
                             {"homotopy", o.homotopy},
                             {"objectiveLength", o.objectiveLength}});
    if (fault.empty() && o.steps < 0)
        fault = "options.steps must be 0 or more, not " + std::to_string(o.steps);
    if (fault.empty() && o.split < 0.0)
        fault = "options.split must be 0 (no split) or positive, not " + std::to_string(o.split);
    if (fault.empty() && (o.mode < 0 || o.mode > 2))
        fault = "options.mode must be 0 (tangential), 1 (normal) or 2 (free), not " +
                std::to_string(o.mode);
    const std::vector<int> unused = UnusedVertices(mesh);
    if (fault.empty() && !unused.empty())
        fault = "vertex " + std::to_string(unused.front()) +
                " is on no face: relax needs every vertex on a face";
    return fault;
}

// The objective length in the caller's unit: the one asked for, else the split factor (1.5
// without a split) times the mean edge length, or 0 for the mesh's own rule.
double ObjectiveLength(const LayerMesh& mesh, const RelaxOptions& o) {
    if (o.objectiveLength > 0.0 || o.longestEdgeRule)
        return o.objectiveLength;
    const double factor = o.split > 0.0 ? o.split : 1.5;
    return factor / WorkingScale(mesh, 0.0); // 1 / (mean edge length)
}

void ApplyOptions(MOXGeomFeMesh& m, const LayerMesh& mesh, const RelaxOptions& o, double scale) {
    if (o.mode == 2)
        m.SetFreeMode();
    else if (o.mode == 1)
        m.SetNormalMode();
    else
        m.SetTangentialMode();
    m.SetTension(static_cast<float>(o.tension));
    m.SetK_NormalizedShear(static_cast<float>(o.shear));
    m.SetK_ConvexNormalizedNormal(static_cast<float>(o.convexNormal));
    m.SetPressure(o.pressure);
    m.SetBendingStiffness(o.bendingStiffness);
    m.SetLambdaStiffness(o.lambdaStiffness);
    m.setCoefHomotopySoftG1(o.homotopy);
    m.SetBoundaryConstraintOrder(o.boundaryOrder);
    m.SetScale(scale);
    m.SetValidNormals(o.validNormals);
    m.SetTangentialSmoothing(o.tangentialSmoothing);
    m.SetObjectiveLength(ObjectiveLength(mesh, o));
}

// The tessellation in the mesh's exchange format, vertices renumbered by newIndex.
struct Tessellation {
    Tessellation(const LayerMesh& mesh, const std::vector<double>& normals,
                 const std::vector<int>& newIndex)
        : points(3 * static_cast<size_t>(mesh.nbPoints)), unitNormals(normals.size()) {
        for (int i = 0; i < mesh.nbPoints; ++i) {
            const size_t from = 3 * static_cast<size_t>(i);
            const size_t to = 3 * static_cast<size_t>(newIndex[static_cast<size_t>(i)]);
            for (int k = 0; k < 3; ++k) {
                points[to + k] = static_cast<float>(mesh.xyz[from + k]);
                if (!normals.empty())
                    unitNormals[to + k] = static_cast<float>(normals[from + k]);
            }
        }
        for (int f = 0; f < mesh.NbFaces(); ++f)
            for (int k = 0; k < 3; ++k)
                triangles.push_back(3 * newIndex[static_cast<size_t>(mesh.Corner(f, k))]);
    }
    float* Normals() { return unitNormals.empty() ? nullptr : unitNormals.data(); }

    std::vector<float> points, unitNormals;
    std::vector<int> triangles;
};

// The current snapshot's points (3 floats each).
std::vector<float> CurrentPoints(MOXGeomFeMesh& m) {
    float *points = nullptr, *normals = nullptr, *targets = nullptr;
    int *triangles = nullptr, nbPoints = 0, nbTriangles = 0;
    m.GetCurrentTesselation(points, normals, nbPoints, triangles, nbTriangles, targets);
    return points != nullptr ? std::vector<float>(points, points + 3 * nbPoints)
                             : std::vector<float>();
}

// The mesh holds its first vertices: the held interior vertices go first, the border last,
// so that an edge collapse anywhere before the border shifts the border's place in the vertex
// list (splits append their vertices after it).
std::vector<int> RelaxOrder(const LayerMesh& mesh, const std::vector<int>& held,
                            const std::vector<int>& border, int& nbHeldInterior) {
    std::vector<char> group(static_cast<size_t>(mesh.nbPoints), 1);
    for (int vertex : held)
        group[static_cast<size_t>(vertex)] = 0;
    for (int vertex : border)
        group[static_cast<size_t>(vertex)] = 2;
    std::vector<int> newIndex(static_cast<size_t>(mesh.nbPoints), -1);
    int next = 0;
    for (char g = 0; g < 3; ++g)
        for (int i = 0; i < mesh.nbPoints; ++i)
            if (group[static_cast<size_t>(i)] == g)
                newIndex[static_cast<size_t>(i)] = next++;
    nbHeldInterior = 0;
    for (char g : group)
        nbHeldInterior += g == 0 ? 1 : 0;
    return newIndex;
}

// Whether the vertices that never move (held and border, at mesh indices below `first` and
// from `firstBorder` on) are where they were loaded: then no collapse removed a vertex before
// them, and the loaded vertices are still the first ones, in their order.
bool LoadedVerticesInPlace(const std::vector<float>& loaded, const std::vector<float>& now,
                           int nbHeldInterior, int firstBorder) {
    if (now.size() < loaded.size() ||
        (nbHeldInterior == 0 && firstBorder * 3 == static_cast<int>(loaded.size()) &&
         now.size() != loaded.size()))
        return false;
    const int count = static_cast<int>(loaded.size() / 3);
    for (int j = 0; j < count; ++j) {
        if (j >= nbHeldInterior && j < firstBorder)
            continue;
        for (int k = 0; k < 3; ++k)
            if (loaded[3 * j + k] != now[3 * j + k])
                return false;
    }
    return true;
}

// Steps until the energy settles, a step fails or the step limit; returns the status.
int Step(MOXGeomFeMesh& m, const RelaxOptions& o, Result& result) {
    for (int step = 1; step <= o.steps; ++step) {
        const int code = m.OneStep(1);
        if (code == kNegligibleDirection)
            result.converged = true;
        if (code != 0)
            return code == kNegligibleDirection ? kOk : code;
        ++result.steps;
        result.energies.push_back(m.GetEnergy());
        if (m.GetEnergyVariation() < o.tolerance) {
            result.converged = true;
            break;
        }
    }
    return kOk;
}

// Copies the current tessellation into the result: while the loaded vertices are still the
// first ones, they take the caller's numbering (held vertices with their exact input
// coordinates: the mesh stores floats) and the vertices of splits follow; otherwise the
// mesh's own numbering.
void ReadBack(MOXGeomFeMesh& m, const LayerMesh& mesh, const std::vector<int>& newIndex,
              const std::vector<int>& held, Result& result) {
    float *points = nullptr, *normals = nullptr, *targets = nullptr;
    int *triangles = nullptr, nbPoints = 0, nbTriangles = 0;
    m.GetCurrentTesselation(points, normals, nbPoints, triangles, nbTriangles, targets);
    std::vector<int> original(static_cast<size_t>(nbPoints));
    for (int j = 0; j < nbPoints; ++j)
        original[static_cast<size_t>(j)] = j;
    if (result.sameVertices)
        for (int i = 0; i < mesh.nbPoints; ++i)
            original[static_cast<size_t>(newIndex[static_cast<size_t>(i)])] = i;
    result.V.assign(3 * static_cast<size_t>(nbPoints), 0.0);
    result.N.assign(3 * static_cast<size_t>(nbPoints), 0.0);
    for (int j = 0; j < nbPoints; ++j) {
        const size_t to = 3 * static_cast<size_t>(original[static_cast<size_t>(j)]);
        for (int k = 0; k < 3; ++k) {
            result.V[to + k] = points[3 * j + k];
            result.N[to + k] = normals[3 * j + k];
        }
    }
    result.N = UnitNormals(result.N);
    if (result.sameVertices)
        RestoreHeld(mesh, held, result);
    result.faceWidth = 3;
    result.F.clear();
    for (int t = 0; t < 3 * nbTriangles; ++t)
        result.F.push_back(original[static_cast<size_t>(triangles[t] / 3)]);
}

Result RunRelax(const MeshView& view, const RelaxOptions& o) {
    LayerMesh mesh;
    std::string fault = ReadMesh(view, 3, mesh);
    if (fault.empty())
        fault = CheckOptions(o, mesh);
    if (!fault.empty())
        return Refused(fault);
    const std::vector<int> border = BorderVertices(mesh);
    const std::vector<int> held = HeldVertices(mesh, o, border);
    int nbHeldInterior = 0;
    const std::vector<int> newIndex = RelaxOrder(mesh, held, border, nbHeldInterior);
    const std::vector<double> normals = UnitNormals(mesh.normals);
    Tessellation tessellation(mesh, normals, newIndex);
    MOXGeomFeMesh m;
    Result result;
    result.scale = WorkingScale(mesh, o.scale);
    ApplyOptions(m, mesh, o, result.scale);
    m.SetOldVertices(nbHeldInterior);
    int status = m.SetTesselation(tessellation.points.data(), tessellation.Normals(), mesh.nbPoints,
                                  tessellation.triangles.data(), mesh.NbFaces(), nullptr);
    const std::vector<float> loaded = CurrentPoints(m);
    int splitStatus = kOk;
    if (status == kOk && o.split > 0.0)
        splitStatus = m.SplitInitialMesh(o.split);
    if (status == kOk && splitStatus == kOk)
        status = Step(m, o, result);
    SetStatus(result, status != kOk ? status : splitStatus);
    if (splitStatus != kOk)
        result.meaning = "the initial split failed (MOXGeomFeMesh::SplitInitialMesh code " +
                         std::to_string(splitStatus) + ", see the diagnostics)";
    const int firstBorder = mesh.nbPoints - static_cast<int>(border.size());
    result.sameVertices =
        o.split <= 0.0 && !loaded.empty() &&
        LoadedVerticesInPlace(loaded, CurrentPoints(m), nbHeldInterior, firstBorder);
    if (!loaded.empty())
        ReadBack(m, mesh, newIndex, held, result);
    else
        KeepInput(mesh, normals, result);
    return result;
}

} // namespace

Result Relax(const MeshView& mesh, const RelaxOptions& options) {
    return Captured(mesh, options, RunRelax);
}

Result Relax(const Mesh& mesh, const RelaxOptions& options) {
    return CapturedFlat(mesh, options, RunRelax);
}

} // namespace moxgeomfe
