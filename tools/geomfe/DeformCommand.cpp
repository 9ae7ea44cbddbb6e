// geomfe deform: MOXGeomFeDeformBaseMesh on a mesh of triangles and quadrangles with normals.

#include "Commands.h"
#include "FaceArrays.h"
#include "MeshChecks.h"

#include "MOXGeomFeDeformBaseMesh.h"
#include "MOXGeomFeValidNormals.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <set>

namespace geomfe {

namespace {

// The deformer's step limit: one first step and up to 25 more.
const int kDeformerSteps = 26;

// Unit normals on the outer side of every incident face where one exists (the library's
// helper keeps the area-weighted normal elsewhere and wherever it is already good enough).
std::vector<Vec3> ValidVertexNormals(const SurfaceMesh& mesh) {
    std::vector<double> xyz, normals(3 * mesh.points.size());
    std::vector<int> sizes, corners;
    for (const Vec3& p : mesh.points)
        xyz.insert(xyz.end(), {p[0], p[1], p[2]});
    for (const std::vector<int>& face : mesh.faces) {
        sizes.push_back(static_cast<int>(face.size()));
        for (size_t c = 0; c < 4; ++c)
            corners.push_back(c < face.size() ? face[c] : -1);
    }
    std::vector<Vec3> result = VertexNormalsFromFaces(mesh);
    if (MOXGeomFeValidNormals::Compute(mesh.NbPoints(), xyz.data(), mesh.NbFaces(), sizes.data(),
                                       corners.data(), normals.data()) != 0)
        return result;
    for (size_t i = 0; i < result.size(); ++i) {
        const Vec3 normal(normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]);
        if (normal.norm() > 0.0) // a vertex of no face keeps the area rule's (0, 0, 1)
            result[i] = normal;
    }
    return result;
}

// Unit normals: the file's where it has them (a zero normal is replaced by the one computed
// from the faces), computed from the faces elsewhere: valid ones (on the outer side of every
// incident face where such a direction exists) or the area-weighted ones.
std::vector<Vec3> StartNormals(const SurfaceMesh& mesh, bool valid) {
    std::vector<Vec3> computed = valid ? ValidVertexNormals(mesh) : VertexNormalsFromFaces(mesh);
    if (!mesh.HasNormals())
        return computed;
    std::vector<Vec3> normals = mesh.normals;
    for (size_t i = 0; i < normals.size(); ++i) {
        const double length = normals[i].norm();
        normals[i] = length > 0.0 ? normals[i] / length : computed[i];
    }
    return normals;
}

// The scale of the positions inside the solver, and why it was chosen.
struct Scaling {
    double value = 1.0;
    std::string rule = "given";
};

// The squared tension sums the squares of the faces' areas in solver units, so against the
// bending (which no unit changes) it weighs like s⁴·A²/N for a surface of area A in N faces at
// scale s. At a unit edge length that grows with N: on a scan of thousands of faces it wins
// and spans the surface as a membrane (mushroom −21 % of its area, elephant-with-holes −5 %),
// and at the scale 1 of a mesh 150 units wide (patch-01) by far (−60 %). At unit size (a
// bounding box diagonal of 1) it stays small, as on the corpus's scans that are about one unit
// wide already, whose shape the deformer keeps; the built-in patch spans [−1, 1]².
Scaling DeformScale(const SurfaceMesh& mesh, const DeformOptions& o, bool builtIn) {
    Scaling s;
    if (o.surface.scale != 0.0) {
        s.value = o.surface.scale;
        return s;
    }
    const double size = BoundingDiagonal(mesh);
    if (builtIn || !(size > 0.0)) {
        s.rule = builtIn ? "1 for the built-in patch" : "1 for a mesh without extent";
        return s;
    }
    s.value = 1.0 / size;
    s.rule = "unit size: 1 / the bounding box diagonal " + Figure(size);
    return s;
}

// The tangential regularisation the tool adds to the deformer's own coefficients.
struct Regularisation {
    double barStiffness = 0.0; // added to the edge bars' stiffness
    std::string description = "no tangential regularisation";
};

// Edge bars (zero-length springs) hold each vertex among its neighbours, so that vertices
// cannot slide along the surface freely. Their stiffness follows the surface elements' own
// stiffness at the mesh's edge length L (in solver units, L times the scale): the bending's
// Hessian goes as bending / L², the squared tension's as squared tension × L². The share was
// measured on the open meshes of the real-mesh corpus: at 1 the smallest angle of
// mesh_with_border, mushroom, patch-01 and the built-in patch stays at or above the input's;
// at 0.1 mesh_with_border's vertices crowd (27.6° → 11.6°) and mushroom is not settled after
// 26 steps, at 10 the bars shrink patch-01 by 36 %.
Regularisation ChooseRegularisation(const SurfaceMesh& mesh, const DeformOptions& o, double scale) {
    Regularisation r;
    if (o.freeSliding || o.stringBarMode || !(o.barShare > 0.0))
        return r;
    const double solverScale = std::isfinite(scale) && scale > 1e-10 ? scale : 1.0;
    const double edge = solverScale * MeanEdgeLength(mesh);
    if (edge <= 0.0)
        return r;
    r.barStiffness = o.barShare * (std::max(o.surface.bending, 0.0) / (edge * edge) +
                                   std::max(o.squaredTension, 0.0) * edge * edge);
    r.description = "edge bars of stiffness " + Figure(r.barStiffness) + " against sliding";
    return r;
}

// A triangle is valid for the deformer when each corner's normal lies on the outer side of
// the face (the normals are interpolated linearly, so the corners decide). Where the mesh
// folds back on itself no normal faces every incident face, and the deformer would stop at its
// first step with code 104: such a mesh is refused up front, with the place.
Outcome RequireNormalsFacingTriangles(const SurfaceMesh& mesh, const std::vector<Vec3>& normals,
                                      bool fromFile) {
    int against = 0, firstFace = -1, firstVertex = -1;
    for (int f = 0; f < mesh.NbFaces(); ++f) {
        const std::vector<int>& face = mesh.faces[static_cast<size_t>(f)];
        if (face.size() != 3)
            continue;
        const Vec3 outer = FaceAreaVector(mesh, f);
        for (int corner : face) {
            if (OpenMesh::dot(outer, normals[static_cast<size_t>(corner)]) > 0.0)
                continue;
            if (against++ == 0) {
                firstFace = f;
                firstVertex = corner;
            }
        }
    }
    if (against == 0)
        return Outcome::Success();
    return Outcome::Failure(
        kExitMeshRefused,
        mesh.FaceWhere(firstFace) + ": the " + (fromFile ? "file's" : "computed") +
            " normal of vertex " + std::to_string(firstVertex) + " points against the face (" +
            std::to_string(against) + " triangle corners in all" +
            (fromFile ? ""
                      : "; where the mesh folds back on itself, no normal faces every "
                        "incident face") +
            "): the deformer cannot start, it would stop with code 104");
}

nlohmann::ordered_json Settings(const DeformOptions& o, const Scaling& scale,
                                const Regularisation& r) {
    nlohmann::ordered_json settings = SurfaceSettings(o.surface);
    settings["scale"] = scale.value;
    settings["scale_rule"] = scale.rule;
    settings["viscosity"] = o.viscosity;
    settings["viscosity_mode"] = o.viscosityMode;
    settings["squared_tension"] = o.squaredTension;
    settings["bar_string_stiffness"] = o.barStiffness;
    settings["string_bar_mode"] = o.stringBarMode;
    settings["free_normals_at_fixed_vertices"] = o.freeNormals;
    settings["regularising_bar_share"] = o.freeSliding ? 0.0 : o.barShare;
    settings["regularising_bar_stiffness"] = r.barStiffness;
    settings["normals"] = o.areaNormals ? "area-weighted" : "valid";
    settings["allow_shrink"] = o.allowShrink;
    settings["perturb"] = o.perturb;
    return settings;
}

void ApplySettings(MOXGeomFeDeformBaseMesh& deformer, const DeformOptions& o, double scale,
                   const Regularisation& r) {
    deformer.SetTension(o.surface.tension);
    deformer.SetK_NormalizedShear(o.surface.shear);
    deformer.SetK_ConvexNormalizedNormal(o.surface.convexNormal);
    deformer.SetPressure(o.surface.pressure);
    deformer.SetBendingStiffness(o.surface.bending);
    deformer.SetLambdaStiffness(o.surface.lambda);
    deformer.SetScale(scale);
    deformer.SetViscosity(o.viscosity, o.viscosityMode);
    deformer.SetSquarredTension(o.squaredTension);
    deformer.SetBarStringStiffness(o.barStiffness + r.barStiffness);
    // Last: the string-bar mode overrides the other coefficients.
    if (o.stringBarMode)
        deformer.SetStringBarMode(1);
}

// The connected part of each vertex (by shared faces); -1 for a vertex without faces.
std::vector<int> ConnectedParts(const SurfaceMesh& mesh, int& count) {
    std::vector<int> parent(mesh.points.size());
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int v) {
        while (parent[static_cast<size_t>(v)] != v)
            v = parent[static_cast<size_t>(v)] =
                parent[static_cast<size_t>(parent[static_cast<size_t>(v)])];
        return v;
    };
    for (const std::vector<int>& face : mesh.faces)
        for (size_t c = 1; c < face.size(); ++c)
            parent[static_cast<size_t>(find(face[c]))] = find(face[0]);
    std::vector<int> part(mesh.points.size(), -1), label(mesh.points.size(), -1);
    count = 0;
    for (const std::vector<int>& face : mesh.faces) {
        for (int corner : face) {
            const size_t root = static_cast<size_t>(find(corner));
            if (label[root] < 0)
                label[root] = count++;
            part[static_cast<size_t>(corner)] = label[root];
        }
    }
    return part;
}

} // namespace

Outcome RequireHeldParts(const SurfaceMesh& mesh, const std::vector<int>& fixed, bool allowed,
                         const std::string& what) {
    int count = 0;
    const std::vector<int> part = ConnectedParts(mesh, count);
    std::vector<char> held(static_cast<size_t>(count), 0);
    for (int vertex : fixed)
        if (part[static_cast<size_t>(vertex)] >= 0)
            held[static_cast<size_t>(part[static_cast<size_t>(vertex)])] = 1;
    const int loose = static_cast<int>(std::count(held.begin(), held.end(), 0));
    if (loose == 0 || allowed)
        return Outcome::Success();
    int example = 0;
    while (held[static_cast<size_t>(part[static_cast<size_t>(example)])] != 0 ||
           part[static_cast<size_t>(example)] < 0)
        ++example;
    const std::string which = count == 1
                                  ? "no vertex is fixed"
                                  : std::to_string(loose) + " of its " + std::to_string(count) +
                                        " connected parts (one through vertex " +
                                        std::to_string(example) + ") hold no fixed vertex";
    return Outcome::Failure(kExitMeshRefused,
                            mesh.source + ": " + which + ": " + what +
                                "; hold vertices with --fixed FILE, or run it anyway with "
                                "--allow-shrink");
}

Outcome CodeFailure(const Session& session, const std::string& what, int code,
                    const std::string& meaning) {
    const std::string place = session.options.verbose ? "the lines above" : session.options.log;
    return Outcome::Failure(kExitComputationFailed, what + " stopped with code " +
                                                        std::to_string(code) + ": " + meaning +
                                                        " (details in " + place + ")");
}

void RecordRunEnd(Session& session, const RunEnd& end) {
    nlohmann::ordered_json& result = session.report["result"];
    result["end"] = end.text;
    result["converged"] = end.converged;
    result["stopped_at_step_limit"] = end.atLimit;
    result["last_relative_decrease"] = end.lastDecrease;
    std::string line = end.text;
    if (!line.empty())
        line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    session.curveCaption += "\n" + line;
}

double MeanEdgeLength(const SurfaceMesh& mesh) {
    std::set<std::pair<int, int>> edges;
    double total = 0.0;
    for (const std::vector<int>& face : mesh.faces) {
        for (size_t c = 0; c < face.size(); ++c) {
            const int a = face[c], b = face[(c + 1) % face.size()];
            if (edges.insert({std::min(a, b), std::max(a, b)}).second)
                total += (mesh.points[static_cast<size_t>(a)] - mesh.points[static_cast<size_t>(b)])
                             .norm();
        }
    }
    return edges.empty() ? 0.0 : total / static_cast<double>(edges.size());
}

double BoundingDiagonal(const SurfaceMesh& mesh) {
    bool any = false;
    Vec3 low(0.0, 0.0, 0.0), high(0.0, 0.0, 0.0);
    for (const std::vector<int>& face : mesh.faces) {
        for (int corner : face) {
            const Vec3& p = mesh.points[static_cast<size_t>(corner)];
            if (!any) {
                low = high = p;
                any = true;
            }
            low.minimize(p);
            high.maximize(p);
        }
    }
    return (high - low).norm();
}

void AddDeformDefaults(CLI::App* command, DeformOptions& o) {
    command->get_option("--scale")->description(
        "positions are scaled by this inside the solver (SetScale); 0: 1 / the "
        "diagonal of the mesh's bounding box for a file (unit size, where the "
        "squared tension does not outweigh the bending), 1 for the built-in "
        "patch; give 1 for the library's default");
    command
        ->add_option("--bar-share", o.barShare,
                     "stiffness of the edge bars added against sliding, as a share of the "
                     "surface elements' stiffness (see --free-sliding)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    command->add_flag("--allow-shrink", o.allowShrink,
                      "run a closed mesh (or part) with no fixed vertex although the energy "
                      "shrinks it towards a point (refused otherwise, exit 5)");
    command->add_flag("--area-normals", o.areaNormals,
                      "computed normals area-weighted (the library's rule) instead of on the "
                      "outer side of every incident face");
    command->add_flag("--free-sliding", o.freeSliding,
                      "leave out the edge bars that hold vertices against sliding along the "
                      "surface: by default bars of stiffness share * (bending / L^2 + squared "
                      "tension * L^2) (L: the mean edge length times the scale, share: "
                      "--bar-share) are added to --bar-stiffness");
    command
        ->add_option("--perturb", o.perturb,
                     "multiply the input coordinates by 1 + this (a check of how much the "
                     "result depends on rounding)")
        ->capture_default_str()
        ->check(
            [](const std::string& text) {
                const double value = std::strtod(text.c_str(), nullptr);
                return std::isfinite(value) && std::fabs(value) < 0.5
                           ? std::string()
                           : "not a finite number below 0.5 in size: " + text;
            },
            "");
}

nlohmann::ordered_json SurfaceSettings(const SurfaceCoefficients& surface) {
    return {{"tension", surface.tension},
            {"K_NormalizedShear", surface.shear},
            {"K_ConvexNormalizedNormal", surface.convexNormal},
            {"pressure", surface.pressure},
            {"bending_stiffness", surface.bending},
            {"lambda_stiffness", surface.lambda},
            {"scale", surface.scale}};
}

namespace {

// Squared tension, tension and bars pull a part that nothing holds into a point.
bool EnergyShrinks(const DeformOptions& o) {
    return o.stringBarMode || o.surface.tension > 0.0 || o.squaredTension > 0.0 ||
           o.barStiffness > 0.0 || (!o.freeSliding && o.barShare > 0.0);
}

std::vector<Vec3> OutputNormals(const MOXMathVector* normals, size_t count) {
    std::vector<Vec3> result(count);
    for (size_t i = 0; i < count; ++i)
        result[i] = Vec3(normals[i].x, normals[i].y, normals[i].z);
    return result;
}

std::string DeformCodeMeaning(int code) {
    if (code == 1)
        return "out of memory, or no vertex is free to move";
    if (code == 103)
        return "the Newton direction is negligible: the mesh was already at rest (the deformer "
               "then writes no result)";
    return CodeMeaning(code);
}

} // namespace

int RunDeform(const CommonOptions& common, const DeformOptions& options) {
    Session session("deform", common);
    session.progress.SetMeaning(DeformCodeMeaning);
    SurfaceMesh before;
    std::vector<int> fixed;
    Outcome outcome = session.Start(PatchFaces::Mixed, 16, 4, before);
    if (outcome.Ok())
        outcome = session.HeldVertices(before, fixed);
    if (outcome.Ok() && EnergyShrinks(options))
        outcome = RequireHeldParts(
            before, fixed, options.allowShrink,
            "the deformer's energy (squared tension, tension, edge bars) has no minimum that "
            "keeps its shape, so it would shrink towards a point");
    if (!outcome.Ok())
        return session.Fail(outcome);
    // Chosen before the perturbation, which then reaches the solver's coordinates.
    const Scaling scale = DeformScale(before, options, common.input.empty());
    for (Vec3& p : before.points)
        p *= 1.0 + options.perturb;

    const std::vector<Vec3> normals = StartNormals(before, !options.areaNormals);
    outcome = RequireNormalsFacingTriangles(before, normals, before.HasNormals());
    if (!outcome.Ok())
        return session.Fail(outcome);
    const Regularisation regularisation = ChooseRegularisation(before, options, scale.value);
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
    ApplySettings(deformer, options, scale.value, regularisation);
    deformer.SetStepCallback(ReportLibraryStep, &session.progress);

    const char* normalsFrom = before.HasNormals()   ? "file"
                              : options.areaNormals ? "faces, area-weighted"
                                                    : "faces, valid for every incident face";
    session.report["settings"] = Settings(options, scale, regularisation);
    session.report["mesh"] = MeshFigures(before);
    session.report["mesh"]["fixed_vertices"] = fixed.size();
    session.report["mesh"]["normals_from"] = before.HasNormals() ? "file" : "faces";
    session.Say("Deforming " + before.source + ": " + MeshSize(before) + ", " +
                std::to_string(fixed.size()) + " fixed, normals from the " + normalsFrom +
                ", scale " + Figure(scale.value) + ", " + regularisation.description);

    session.progress.Restart();
    const int code = deformer.Run();
    session.report["result"] = {{"code", code}, {"meaning", DeformCodeMeaning(code)}};
    const RunEnd end = DescribeRunEnd(session.progress.Steps(), kDeformerSteps);
    RecordRunEnd(session, end);
    SurfaceMesh after = before;
    if (code == 0) {
        MOXMathPoint* newPoints = nullptr;
        MOXMathVector* newNormals = nullptr;
        deformer.GetNewVertices(newPoints, newNormals);
        for (size_t i = 0; i < after.points.size(); ++i)
            after.points[i] = Vec3(newPoints[i].x, newPoints[i].y, newPoints[i].z);
        after.normals = OutputNormals(newNormals, after.points.size());
        const double move = LargestMove(before, after);
        const double chordal = deformer.GetMaximumChordalError();
        session.report["result"]["energy"] = deformer.GetEnergy();
        session.report["result"]["largest_move"] = move;
        session.report["result"]["largest_chordal_error"] = chordal;
        session.Say("Deformed: " + end.text + "; energy " + EnergyFigure(deformer.GetEnergy()) +
                    ", largest move " + Figure(move) + ", largest chordal error " +
                    Figure(chordal) + ", " + Figure(session.progress.Elapsed()) + " s");
        if (deformer.GetEnergy() < 0.0)
            session.Say("Warning: the energy is negative, so the bending term has run away "
                        "(with --lambda 0 a twisting normal field can do this); try --lambda 1");
    }
    session.report["success"] = code == 0;
    outcome = session.Finish(before, code == 0 ? &after : nullptr);
    if (!outcome.Ok())
        return session.Fail(outcome);
    if (code != 0)
        return session.Fail(CodeFailure(session, "the deformer", code, DeformCodeMeaning(code)));
    return kExitSuccess;
}

} // namespace geomfe
