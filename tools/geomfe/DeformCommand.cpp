// geomfe deform: MOXGeomFeDeformBaseMesh on a mesh of triangles and quadrangles with normals.

#include "Commands.h"
#include "FaceArrays.h"
#include "MeshChecks.h"

#include "MOXGeomFeDeformBaseMesh.h"

#include <algorithm>

namespace geomfe {

namespace {

// Unit normals: the file's where it has them (a zero normal is replaced by the one computed
// from the faces), computed from the faces elsewhere.
std::vector<Vec3> StartNormals(const SurfaceMesh& mesh) {
    std::vector<Vec3> computed = VertexNormalsFromFaces(mesh);
    if (!mesh.HasNormals())
        return computed;
    std::vector<Vec3> normals = mesh.normals;
    for (size_t i = 0; i < normals.size(); ++i) {
        const double length = normals[i].norm();
        normals[i] = length > 0.0 ? normals[i] / length : computed[i];
    }
    return normals;
}

nlohmann::ordered_json Settings(const DeformOptions& o) {
    nlohmann::ordered_json settings = SurfaceSettings(o.surface);
    settings["viscosity"] = o.viscosity;
    settings["viscosity_mode"] = o.viscosityMode;
    settings["squared_tension"] = o.squaredTension;
    settings["bar_string_stiffness"] = o.barStiffness;
    settings["string_bar_mode"] = o.stringBarMode;
    settings["free_normals_at_fixed_vertices"] = o.freeNormals;
    return settings;
}

void ApplySettings(MOXGeomFeDeformBaseMesh& deformer, const DeformOptions& o) {
    deformer.SetTension(o.surface.tension);
    deformer.SetK_NormalizedShear(o.surface.shear);
    deformer.SetK_ConvexNormalizedNormal(o.surface.convexNormal);
    deformer.SetPressure(o.surface.pressure);
    deformer.SetBendingStiffness(o.surface.bending);
    deformer.SetLambdaStiffness(o.surface.lambda);
    deformer.SetScale(o.surface.scale);
    deformer.SetViscosity(o.viscosity, o.viscosityMode);
    deformer.SetSquarredTension(o.squaredTension);
    deformer.SetBarStringStiffness(o.barStiffness);
    // Last: the string-bar mode overrides the other coefficients.
    if (o.stringBarMode)
        deformer.SetStringBarMode(1);
}

} // namespace

nlohmann::ordered_json SurfaceSettings(const SurfaceCoefficients& surface) {
    return {{"tension", surface.tension},
            {"K_NormalizedShear", surface.shear},
            {"K_ConvexNormalizedNormal", surface.convexNormal},
            {"pressure", surface.pressure},
            {"bending_stiffness", surface.bending},
            {"lambda_stiffness", surface.lambda},
            {"scale", surface.scale}};
}

int RunDeform(const CommonOptions& common, const DeformOptions& options) {
    Session session("deform", common);
    SurfaceMesh before;
    std::vector<int> fixed;
    Outcome outcome = session.Start(PatchFaces::Mixed, 16, 4, before);
    if (outcome.Ok())
        outcome = session.HeldVertices(before, fixed);
    if (!outcome.Ok())
        return session.Fail(outcome);

    const std::vector<Vec3> normals = StartNormals(before);
    std::vector<MOXMathPoint> points;
    std::vector<MOXMathVector> vectors;
    for (int i = 0; i < before.NbPoints(); ++i) {
        const Vec3& p = before.points[static_cast<size_t>(i)];
        const Vec3& n = normals[static_cast<size_t>(i)];
        points.emplace_back(p[0], p[1], p[2]);
        vectors.emplace_back(n[0], n[1], n[2]);
    }
    FaceArrays faces(before, true, nullptr);
    MOXGeomFeDeformBaseMesh deformer(before.NbPoints(), points.data(), vectors.data(),
                                     options.freeNormals ? 0 : static_cast<int>(fixed.size()),
                                     fixed.data(), faces.Count(), faces.Data());
    if (options.freeNormals)
        deformer.SetFixedVerticesButFreeNormals(static_cast<int>(fixed.size()), fixed.data());
    ApplySettings(deformer, options);
    deformer.SetStepCallback(ReportLibraryStep, &session.progress);

    session.report["settings"] = Settings(options);
    session.report["mesh"] = MeshFigures(before);
    session.report["mesh"]["fixed_vertices"] = fixed.size();
    session.report["mesh"]["normals_from"] = before.HasNormals() ? "file" : "faces";
    session.Say("Deforming " + before.source + ": " + MeshSize(before) + ", " +
                std::to_string(fixed.size()) + " fixed, normals " +
                (before.HasNormals() ? "from the file" : "computed from the faces"));

    session.progress.Restart();
    const int code = deformer.Run();
    session.report["result"] = {{"code", code}, {"meaning", CodeMeaning(code)}};
    SurfaceMesh after = before;
    if (code == 0) {
        MOXMathPoint* newPoints = nullptr;
        MOXMathVector* newNormals = nullptr;
        deformer.GetNewVertices(newPoints, newNormals);
        after.normals.resize(after.points.size());
        for (size_t i = 0; i < after.points.size(); ++i) {
            after.points[i] = Vec3(newPoints[i].x, newPoints[i].y, newPoints[i].z);
            after.normals[i] = Vec3(newNormals[i].x, newNormals[i].y, newNormals[i].z);
        }
        const double move = LargestMove(before, after);
        const double chordal = deformer.GetMaximumChordalError();
        session.report["result"]["energy"] = deformer.GetEnergy();
        session.report["result"]["largest_move"] = move;
        session.report["result"]["largest_chordal_error"] = chordal;
        session.Say("Done in " + std::to_string(session.progress.Steps().size()) +
                    " steps: energy " + Figure(deformer.GetEnergy()) + ", largest move " +
                    Figure(move) + ", largest chordal error " + Figure(chordal) + ", " +
                    Figure(session.progress.Elapsed()) + " s");
        if (deformer.GetEnergy() < 0.0)
            session.Say("Warning: the energy is negative, so the bending term has run away "
                        "(with --lambda 0 a twisting normal field can do this); try --lambda 1");
    }
    session.report["success"] = code == 0;
    outcome = session.Finish(before, code == 0 ? &after : nullptr);
    if (!outcome.Ok())
        return session.Fail(outcome);
    if (code != 0)
        return session.Fail(session.LibraryFailure("the deformer", code));
    return kExitSuccess;
}

} // namespace geomfe
