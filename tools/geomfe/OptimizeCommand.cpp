// geomfe optimize: MOXGeomFeDeformForBaseMeshOptimization on a control mesh of triangles and
// quadrangles.

#include "Commands.h"
#include "FaceArrays.h"
#include "MeshChecks.h"

#include "MOXGeomFeDeformForBaseMeshOptimization.h"

#include <CLI/CLI.hpp>

#include <cstdio>

namespace geomfe {

namespace {

// The optimiser's step limit: one first step and up to 25 more.
const int kOptimiserSteps = 26;

// Groups pairs label g with detail[g], so the order here must match the slots that
// GetDetailedEnergy fills. The same text serves as report key and as printed name.
const char* const kGroups[5] = {"string bars", "squared polygon area", "orthogonal corners",
                                "orthogonal diagonals", "diagonal distance"};

// allow_shrink is reported although ApplySettings does not pass it on: it only decides whether
// RunOptimize accepts a mesh that nothing holds.
nlohmann::ordered_json Settings(const OptimizeOptions& o) {
    return {{"bar_string_stiffness", o.barStiffness},
            {"squared_polygon_area", o.area},
            {"orthogonal_corner_stiffness", o.corner},
            {"orthogonal_diagonal_stiffness", o.diagonal},
            {"diagonal_distance_stiffness", o.diagonalDistance},
            {"scale", o.scale},
            {"string_bar_mode", o.stringBarMode},
            {"allow_shrink", o.allowShrink}};
}

// Has to run before the first call of Groups, so that the energy before the run is measured with
// the coefficients that the run then uses.
void ApplySettings(MOXGeomFeDeformForBaseMeshOptimization& optimiser, const OptimizeOptions& o) {
    optimiser.SetBarStringStiffness(o.barStiffness);
    optimiser.SetSquaredPolygonArea(o.area);
    optimiser.SetOrthogonalCornerStiffness(o.corner);
    optimiser.SetOrthogonalDiagonalStiffness(o.diagonal);
    optimiser.SetDiagonalDistanceStiffness(o.diagonalDistance);
    optimiser.SetScale(o.scale);
    optimiser.SetStringBarMode(o.stringBarMode ? 1 : 0);
}

// The energy split into its five groups, printed and kept for the report.
nlohmann::ordered_json Groups(MOXGeomFeDeformForBaseMeshOptimization& optimiser, const char* when,
                              const Session& session, double& total) {
    // The total goes out twice: into the report, and through `total` to RunOptimize, which needs
    // the number for step 0 and for the closing message.
    double detail[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    total = optimiser.GetDetailedEnergy(detail);
    nlohmann::ordered_json groups;
    std::string line = std::string(when) + ": energy " + EnergyFigure(total) + " =";
    for (int g = 0; g < 5; ++g) {
        groups[kGroups[g]] = detail[g];
        // The first group follows the equals sign and the later ones a plus, so the line reads as
        // a sum: "before: energy E = a (string bars) + b (squared polygon area) + ...".
        line += std::string(g == 0 ? " " : " + ") + Figure(detail[g]) + " (" + kGroups[g] + ")";
    }
    groups["total"] = total;
    session.Say(line);
    return groups;
}

// Bars, areas and diagonal distances all fall with the mesh's size: with nothing fixed, they
// pull it into a point. Corners and diagonals measure angles only.
bool EnergyShrinks(const OptimizeOptions& o) {
    // In string bar mode only the bars count. With no bar stiffness and an area coefficient of 1,
    // the answer is true outside that mode and false in it.
    return o.barStiffness > 0.0 || (!o.stringBarMode && (o.area > 0.0 || o.diagonalDistance > 0.0));
}

// Serves the progress, the report and the failure message alike, so that a code reads the same in
// all three. Codes without a wording of their own here fall through to CodeMeaning.
std::string OptimizeCodeMeaning(int code) {
    if (code == 1)
        return "out of memory, or no vertex is free to move";
    if (code == 104)
        return "a quadrangle has degenerated (two of its corners merged) under the corner or "
               "diagonal terms";
    return CodeMeaning(code);
}

// Step 0 stands for the state before the run, when the optimiser has no step to describe, so its
// figures are set to zero. For any other step they are read from the optimiser as it stands at the
// time of the call; the energy is always the caller's.
StepRecord RunFigures(MOXGeomFeDeformForBaseMeshOptimization& optimiser, int step, int code,
                      double energy) {
    StepRecord record;
    record.step = step;
    record.code = code;
    record.energy = energy;
    record.decrease = step == 0 ? 0.0 : optimiser.GetEnergyVariation();
    record.shift = step == 0 ? 0.0 : optimiser.GetShift();
    record.convex = step == 0 ? 0 : optimiser.EnergyIsLocallyConvex();
    return record;
}

} // namespace

// CLI11 writes into `o` while it parses, so `o` must outlive the parsing. The 5 in the help text
// is the value of kExitMeshRefused: change them together.
void AddOptimizeDefaults(CLI::App* command, OptimizeOptions& o) {
    command->add_flag(
        "--allow-shrink", o.allowShrink,
        "run a closed mesh (or part) with no fixed vertex although the bars, areas "
        "or diagonal distances shrink it towards a point (refused otherwise, exit 5)");
}

// Loads and checks the mesh, renumbers it for the optimiser, runs it, maps the result back to file
// order and lets the session write it. Returns the exit code of the process.
int RunOptimize(const CommonOptions& common, const OptimizeOptions& options) {
    Session session("optimize", common);
    SurfaceMesh before;
    std::vector<int> fixed;
    session.progress.SetMeaning(OptimizeCodeMeaning);
    Outcome outcome = session.Start(PatchFaces::Quadrangles, 8, 4, before);
    if (outcome.Ok())
        outcome = session.HeldVertices(before, fixed);
    // Corner and diagonal terms alone do not shrink a mesh, so with only those set a mesh without
    // fixed vertices goes through unchecked.
    if (outcome.Ok() && EnergyShrinks(options))
        outcome = RequireHeldParts(before, fixed, options.allowShrink,
                                   "the edge bars, areas and diagonal distances shrink a mesh "
                                   "that nothing holds, towards a point (and may turn it inside "
                                   "out)");
    if (!outcome.Ok())
        return session.Fail(outcome);

    // The optimiser holds its first points fixed: the fixed vertices go first.
    const std::vector<int> newIndex = FixedFirst(before.NbPoints(), fixed);
    // newIndex maps a vertex of the file to its slot in the optimiser. With four points of which
    // only vertex 2 is fixed, newIndex[2] is 0 and its coordinates land in slot 0.
    std::vector<MOXMathPoint> points(before.points.size());
    for (size_t i = 0; i < before.points.size(); ++i) {
        const Vec3& p = before.points[i];
        points[static_cast<size_t>(newIndex[i])] = MOXMathPoint(p[0], p[1], p[2]);
    }
    // The faces need the same renumbering as the points, or their corners would name the wrong
    // vertices.
    FaceArrays faces(before, false, &newIndex);
    MOXGeomFeDeformForBaseMeshOptimization optimiser(before.NbPoints(), points.data(),
                                                     static_cast<int>(fixed.size()), faces.Count(),
                                                     0, faces.Data());
    ApplySettings(optimiser, options);
    session.report["settings"] = Settings(options);
    session.report["mesh"] = MeshFigures(before);
    session.report["mesh"]["fixed_vertices"] = fixed.size();
    session.Say("Optimising " + before.source + ": " + MeshSize(before) + ", " +
                std::to_string(fixed.size()) + " fixed");

    double start = 0.0, last = 0.0;
    session.curveCaption = "energy before the run (0) and after each Newton step";
    session.progress.Restart();
    // Measured before Run moves anything: this gives the curve its point 0 and keeps `start` for
    // the closing message.
    session.report["energy_before"] = Groups(optimiser, "before", session, start);
    session.progress.Store(RunFigures(optimiser, 0, 0, start));
    optimiser.SetStepCallback(ReportLibraryStep, &session.progress);
    const int code = optimiser.Run();
    // A negligible first Newton direction: the input is already optimal for these settings.
    const bool optimal = code == 103;
    // Code 103 counts as success although it is not zero: the mesh is still written, with its
    // points unchanged, and the tool exits with 0.
    const bool success = code == 0 || optimal;
    session.report["result"] = {{"code", code}, {"meaning", OptimizeCodeMeaning(code)}};
    session.report["success"] = success;
    // The step limit handed over is 1 in string bar mode and kOptimiserSteps otherwise.
    const RunEnd end =
        DescribeRunEnd(session.progress.Steps(), options.stringBarMode ? 1 : kOptimiserSteps);
    if (!optimal)
        RecordRunEnd(session, end);
    // Starting from a copy keeps the faces in file order, and the input's points when the loop
    // below is skipped.
    SurfaceMesh after = before;
    if (success) {
        MOXMathPoint* newPoints = nullptr;
        optimiser.GetNewVertices(newPoints);
        for (size_t i = 0; i < after.points.size() && newPoints != nullptr && !optimal; ++i) {
            // Reading at newIndex[i] undoes the renumbering, so point i is again vertex i of the
            // input.
            const MOXMathPoint& p = newPoints[newIndex[i]];
            after.points[i] = Vec3(p.x, p.y, p.z);
        }
        // The input's normals belong to the old positions, so they are rebuilt from the faces
        // after the points have moved.
        after.normals = VertexNormalsFromFaces(after);
        session.report["energy_after"] = Groups(optimiser, "after", session, last);
        // The 1 is no step count: any step but 0 makes RunFigures read the optimiser's last
        // figures. This record is printed, not stored in the progress.
        const StepRecord run = RunFigures(optimiser, 1, 0, last);
        session.Say("last Newton step: decrease " + Figure(run.decrease) + ", shift " +
                    Figure(run.shift) + ", convex " + (run.convex != 0 ? "yes" : "no"));
        session.report["result"]["largest_move"] = LargestMove(before, after);
        session.Say(optimal ? std::string("The input is already optimal for these coefficients")
                            : "Optimised: " + end.text + "; energy " + EnergyFigure(start) +
                                  " -> " + EnergyFigure(last) + ", largest move " +
                                  Figure(LargestMove(before, after)) + ", " +
                                  Figure(session.progress.Elapsed()) + " s");
    }
    // Finish is called after a failed run too, with a null result mesh. If it fails itself, its
    // exit code is returned instead of the optimiser's failure.
    outcome = session.Finish(before, success ? &after : nullptr);
    if (!outcome.Ok())
        return session.Fail(outcome);
    if (!success)
        return session.Fail(CodeFailure(session, "the optimiser", code, OptimizeCodeMeaning(code)));
    return kExitSuccess;
}

} // namespace geomfe
