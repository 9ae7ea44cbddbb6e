// geomfe relax: the deformable triangle mesh MOXGeomFeMesh, step by step.

#include "Commands.h"
#include "FaceArrays.h"
#include "MeshChecks.h"

#include "MOXGeomFeMesh.h"

namespace geomfe {

namespace {

nlohmann::ordered_json Settings(const RelaxOptions& o) {
    nlohmann::ordered_json settings = {
        {"steps", o.steps},
        {"split_initial_mesh", o.split > 0.0 ? nlohmann::ordered_json(o.split) : nullptr},
        {"subdivide", o.subdivide},
        {"mode", o.mode}};
    settings.update(SurfaceSettings(o.surface));
    settings["homotopy_soft_g1"] = o.homotopy;
    settings["boundary_constraint_order"] = o.boundaryOrder;
    settings["code_level"] = o.codeLevel;
    return settings;
}

void ApplySettings(MOXGeomFeMesh& mesh, const RelaxOptions& o) {
    if (o.mode == "free")
        mesh.SetFreeMode();
    else if (o.mode == "normal")
        mesh.SetNormalMode();
    else
        mesh.SetTangentialMode();
    mesh.SetTension(static_cast<float>(o.surface.tension));
    mesh.SetK_NormalizedShear(static_cast<float>(o.surface.shear));
    mesh.SetK_ConvexNormalizedNormal(static_cast<float>(o.surface.convexNormal));
    mesh.SetPressure(o.surface.pressure);
    mesh.SetBendingStiffness(o.surface.bending);
    mesh.SetLambdaStiffness(o.surface.lambda);
    mesh.SetScale(o.surface.scale);
    mesh.setCoefHomotopySoftG1(o.homotopy);
    mesh.SetBoundaryConstraintOrder(o.boundaryOrder);
    mesh.SetCodeLevel(o.codeLevel);
}

// The tessellation in the exchange format: 3 floats per point, 3 × vertex index per corner.
struct Tessellation {
    std::vector<float> points, normals;
    std::vector<int> triangles;
};

Tessellation ToTessellation(const SurfaceMesh& mesh, const std::vector<int>& newIndex) {
    Tessellation t;
    t.points.resize(3 * mesh.points.size());
    if (mesh.HasNormals())
        t.normals.resize(3 * mesh.points.size());
    for (size_t i = 0; i < mesh.points.size(); ++i) {
        const size_t at = 3 * static_cast<size_t>(newIndex[i]);
        Vec3 normal = mesh.HasNormals() ? mesh.normals[i] : Vec3(0.0, 0.0, 0.0);
        if (normal.norm() > 0.0)
            normal.normalize();
        for (int k = 0; k < 3; ++k) {
            t.points[at + k] = static_cast<float>(mesh.points[i][k]);
            if (mesh.HasNormals())
                t.normals[at + k] = static_cast<float>(normal[k]);
        }
    }
    for (const std::vector<int>& face : mesh.faces)
        for (int corner : face)
            t.triangles.push_back(3 * newIndex[static_cast<size_t>(corner)]);
    return t;
}

SurfaceMesh FromArrays(const float* points, const float* normals, int nbPoints,
                       const int* triangles, int nbTriangles, const std::string& source) {
    SurfaceMesh mesh;
    mesh.source = source;
    for (int i = 0; i < nbPoints; ++i) {
        const float* p = points + 3 * i;
        mesh.points.push_back(Vec3(p[0], p[1], p[2]));
        if (normals != nullptr) {
            const float* n = normals + 3 * i;
            mesh.normals.push_back(Vec3(n[0], n[1], n[2]));
        }
    }
    for (int t = 0; t < nbTriangles && triangles != nullptr; ++t)
        mesh.faces.push_back(
            {triangles[3 * t] / 3, triangles[3 * t + 1] / 3, triangles[3 * t + 2] / 3});
    return mesh;
}

SurfaceMesh CurrentMesh(MOXGeomFeMesh& mesh) {
    float *points = nullptr, *normals = nullptr, *targets = nullptr;
    int *triangles = nullptr, nbPoints = 0, nbTriangles = 0;
    mesh.GetCurrentTesselation(points, normals, nbPoints, triangles, nbTriangles, targets);
    return FromArrays(points, normals, nbPoints, triangles, nbTriangles, "relaxed mesh");
}

// The one-to-four subdivision of the current mesh, with curved edge midpoints.
bool Subdivision(MOXGeomFeMesh& mesh, SurfaceMesh& result) {
    int nbOld = 0, nbPoints = 0, nbTriangles = 0;
    float *points = nullptr, *normals = nullptr, *targets = nullptr;
    int* triangles = nullptr;
    mesh.ComputeNewVertex(nbOld, nbPoints, points, normals, targets, nbTriangles, triangles);
    const bool complete = points != nullptr && triangles != nullptr;
    if (complete)
        result = FromArrays(points, normals, nbPoints, triangles, nbTriangles, "subdivided mesh");
    delete[] points;
    delete[] normals;
    delete[] targets;
    delete[] triangles;
    return complete;
}

StepRecord StepFigures(MOXGeomFeMesh& mesh, int step, int code) {
    float *points = nullptr, *normals = nullptr, *targets = nullptr;
    int *triangles = nullptr, nbPoints = 0, nbTriangles = 0;
    mesh.GetCurrentTesselation(points, normals, nbPoints, triangles, nbTriangles, targets);
    StepRecord record;
    record.step = step;
    record.code = code;
    record.energy = mesh.GetEnergy();
    record.decrease = mesh.GetEnergyVariation();
    record.shift = mesh.GetShift();
    record.convex = mesh.EnergyIsLocallyConvex();
    record.vertices = nbPoints;
    record.faces = nbTriangles;
    return record;
}

// Loads the tessellation (and splits it when asked).
Outcome Prepare(MOXGeomFeMesh& mesh, const SurfaceMesh& input, const std::vector<int>& fixed,
                const RelaxOptions& options, Session& session) {
    if (!fixed.empty())
        mesh.SetOldVertices(static_cast<int>(fixed.size()));
    Tessellation t = ToTessellation(input, FixedFirst(input.NbPoints(), fixed));
    if (mesh.SetTesselation(t.points.data(), t.normals.empty() ? nullptr : t.normals.data(),
                            input.NbPoints(), t.triangles.data(), input.NbFaces(), nullptr) != 0)
        return session.LibraryFailure("loading the tessellation", 1);
    if (options.split > 0.0 && mesh.SplitInitialMesh(options.split) != 0)
        return session.LibraryFailure("SplitInitialMesh", 1);
    if (options.split > 0.0) {
        const SurfaceMesh split = CurrentMesh(mesh);
        session.Say("Split: " + std::to_string(split.NbPoints()) + " vertices, " +
                    std::to_string(split.NbFaces()) + " triangles");
    }
    return Outcome::Success();
}

int Relax(Session& session, const SurfaceMesh& before, const std::vector<int>& fixed,
          const RelaxOptions& options) {
    const CommonOptions& common = session.options;
    MOXGeomFeMesh mesh;
    ApplySettings(mesh, options);
    session.progress.Restart();
    Outcome outcome = Prepare(mesh, before, fixed, options, session);
    int code = 0, done = 0;
    for (int step = 1; outcome.Ok() && step <= options.steps; ++step) {
        code = mesh.OneStep(1);
        session.progress.Step(StepFigures(mesh, step, code));
        if (code != 0)
            break;
        done = step;
    }
    // A negligible Newton direction means the mesh has reached its minimum.
    const bool converged = code == 103;
    const bool success = outcome.Ok() && (code == 0 || converged);
    session.report["result"] = {{"code", code},
                                {"meaning", CodeMeaning(code)},
                                {"steps_done", done},
                                {"converged", converged}};
    session.report["success"] = success;
    if (!outcome.Ok()) {
        session.Finish(before, nullptr);
        return session.Fail(outcome);
    }
    SurfaceMesh after = CurrentMesh(mesh);
    session.report["result"]["energy"] = mesh.GetEnergy();
    session.report["result"]["largest_chordal_error"] = mesh.GetMaximumChordalError();
    session.report["result"]["vertices"] = after.NbPoints();
    session.report["result"]["triangles"] = after.NbFaces();
    session.Say(std::string(converged ? "Converged" : "Done") + " after " + std::to_string(done) +
                " steps: energy " + Figure(mesh.GetEnergy()) + ", " +
                std::to_string(after.NbPoints()) + " vertices, " + std::to_string(after.NbFaces()) +
                " triangles, " + Figure(session.progress.Elapsed()) + " s");
    SurfaceMesh written = after;
    if (options.subdivide && !Subdivision(mesh, written))
        return session.Fail(
            Outcome::Failure(kExitComputationFailed, "the subdivision ran out of memory"));
    if (options.subdivide)
        session.Say("Subdivided: " + std::to_string(written.NbPoints()) + " vertices, " +
                    std::to_string(written.NbFaces()) + " triangles");
    // After a failed step the mesh of the last good step is still written.
    outcome = session.Finish(before, &written);
    if (!outcome.Ok())
        return session.Fail(outcome);
    if (!success) {
        Outcome failed = session.LibraryFailure("step " + std::to_string(done + 1), code);
        if (session.MeshWritten())
            failed.message += "; the mesh after step " + std::to_string(done) + " was written to " +
                              common.output;
        return session.Fail(failed);
    }
    return kExitSuccess;
}

} // namespace

int RunRelax(const CommonOptions& common, const RelaxOptions& options) {
    Session session("relax", common);
    SurfaceMesh before;
    std::vector<int> fixed;
    Outcome outcome = session.Start(PatchFaces::Triangles, 10, 3, before);
    if (outcome.Ok())
        outcome = RequireManifoldOriented(before);
    if (outcome.Ok() && !common.fixedFile.empty())
        outcome = session.FixedVertices(before, fixed);
    if (outcome.Ok() && options.split <= 0.0)
        outcome = session.RequireFreeVertex(before, fixed);
    if (!outcome.Ok())
        return session.Fail(outcome);
    session.report["fixed"] = common.fixedFile.empty() ? "border" : common.fixedFile;
    session.report["settings"] = Settings(options);
    session.report["mesh"] = MeshFigures(before);
    session.report["mesh"]["fixed_vertices"] = fixed.size();
    session.Say("Relaxing " + before.source + ": " + MeshSize(before) + ", border fixed" +
                (fixed.empty() ? "" : " and " + std::to_string(fixed.size()) + " listed vertices") +
                ", normals " + (before.HasNormals() ? "from the file" : "computed from the faces"));
    return Relax(session, before, fixed, options);
}

} // namespace geomfe
