// geomfe relax: the deformable triangle mesh MOXGeomFeMesh, step by step.

#include "Commands.h"
#include "FaceArrays.h"
#include "MeshChecks.h"

#include "MOXGeomFeMesh.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <limits>
#include <set>

namespace geomfe {

namespace {

// The library's default objective length factor, used without --split.
const double kDefaultLengthFactor = 1.5;

// Gathers the options for the report in a fixed key order. A split factor of zero or less means no
// split was asked for and is recorded as null, so a reader can tell it from a real factor.
// RunRelax adds objective_length afterwards, because that needs the mesh.
nlohmann::ordered_json Settings(const RelaxOptions& o) {
    nlohmann::ordered_json settings = {
        {"steps", o.steps},
        {"split_initial_mesh", o.split > 0.0 ? nlohmann::ordered_json(o.split) : nullptr},
        {"subdivide", o.subdivide},
        {"mode", o.mode},
        {"smoothing", o.membrane ? "centroid (membrane)" : "tangential"},
        {"normals", o.areaNormals ? "area-weighted" : "valid"},
        {"folds", o.keepFolds ? "kept" : "swapped away"},
        {"splits", o.unguardedSplits ? "unguarded" : "clear of opposite corners"}};
    // update() merges the surface settings into the same object, and the keys below are appended
    // after them; ordered_json keeps this insertion order in the output.
    settings.update(SurfaceSettings(o.surface));
    settings["homotopy_soft_g1"] = o.homotopy;
    settings["boundary_constraint_order"] = o.boundaryOrder;
    settings["code_level"] = o.codeLevel;
    return settings;
}

// Called before Prepare loads the tessellation. A mode string other than "free" or "normal"
// selects the tangential mode, so a misspelt mode that got this far would raise no error here.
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
    // `normals` stays empty when the mesh has none, and Prepare then passes a null pointer
    // instead. Otherwise it runs parallel to `points`.
    std::vector<float> points, normals;
    // Each entry is the offset of the corner's x coordinate in `points`: a corner on vertex 4 is
    // stored as 12.
    std::vector<int> triangles;
};

// `newIndex[i]` is the place that input vertex i takes, so it must be a permutation of 0 … n − 1:
// a repeated value would overwrite one vertex and leave another at zero. With newIndex[5] = 2,
// point 5 goes to floats 6 to 8 and each corner on vertex 5 becomes 6.
Tessellation ToTessellation(const SurfaceMesh& mesh, const std::vector<int>& newIndex) {
    Tessellation t;
    t.points.resize(3 * mesh.points.size());
    if (mesh.HasNormals())
        t.normals.resize(3 * mesh.points.size());
    for (size_t i = 0; i < mesh.points.size(); ++i) {
        const size_t at = 3 * static_cast<size_t>(newIndex[i]);
        // A zero normal has no direction to normalize, so it is passed on as three zeros.
        Vec3 normal = mesh.HasNormals() ? mesh.normals[i] : Vec3(0.0, 0.0, 0.0);
        if (normal.norm() > 0.0)
            normal.normalize();
        for (int k = 0; k < 3; ++k) {
            t.points[at + k] = static_cast<float>(mesh.points[i][k]);
            if (mesh.HasNormals())
                t.normals[at + k] = static_cast<float>(normal[k]);
        }
    }
    // The corners are appended without a separator, so each face must have exactly three: a fourth
    // corner would shift all the triangles after it, while the count passed to the library is the
    // number of faces. RunRelax requests PatchFaces::Triangles when it starts the session.
    for (const std::vector<int>& face : mesh.faces)
        for (int corner : face)
            t.triangles.push_back(3 * newIndex[static_cast<size_t>(corner)]);
    return t;
}

// The inverse of ToTessellation, without the renumbering: offsets are divided by 3 to get vertex
// indices back (12 becomes 4). Null normals leave the mesh without normals and null triangles
// leave it without faces, but `points` must be valid whenever nbPoints is positive. All values are
// copied, so the result does not depend on the arrays afterwards.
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

// Keeps the mesh's own numbering, held vertices first; RestoreHeldIndices is what brings back the
// input indices. The arrays are not freed here, unlike those that Subdivision gets from
// ComputeNewVertex.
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
    // Normals may be null without making the subdivision incomplete. On false, `result` keeps its
    // former content.
    const bool complete = points != nullptr && triangles != nullptr;
    if (complete)
        result = FromArrays(points, normals, nbPoints, triangles, nbTriangles, "subdivided mesh");
    // The arrays from ComputeNewVertex belong to the caller. They are freed on both outcomes,
    // after FromArrays has copied them; delete[] on a null pointer does nothing, so a partial
    // allocation is released too.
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
    const double none = std::numeric_limits<double>::quiet_NaN();
    // After a failed step the energy, its decrease and the shift are not asked of the mesh: they
    // become NaN and the convexity flag 0. The vertex and triangle counts are still recorded.
    const bool failed = StepFailed(code);
    StepRecord record;
    record.step = step;
    record.code = code;
    record.energy = failed ? none : mesh.GetEnergy();
    record.decrease = failed ? none : mesh.GetEnergyVariation();
    record.shift = failed ? none : mesh.GetShift();
    record.convex = failed ? 0 : mesh.EnergyIsLocallyConvex();
    record.vertices = nbPoints;
    record.faces = nbTriangles;
    return record;
}

// Gives the meaning of a OneStep code. RunRelax also hands this function to the progress log, so
// log and report use the same words. Codes without a case here fall back to CodeMeaning.
std::string RelaxCodeMeaning(int code) {
    switch (code) {
    case 1:
        return "the mesh has no solver (the tessellation was not loaded)";
    case 104:
        return "a triangle is invalid after the step's own connectivity edits, before its Newton "
               "step (a normal against its face, or a degenerate triangle: the log names the "
               "first ones)";
    default:
        return CodeMeaning(code);
    }
}

// Kept apart from RelaxCodeMeaning because the two calls share numbers with different senses: 1
// from OneStep is a missing solver, 1 from SplitInitialMesh is a failure in the refinement.
std::string SplitCodeMeaning(int code) {
    if (code == 1)
        return "a zero-length edge was met, the normal smoothing failed (code level 1), or the "
               "border could not be rebuilt";
    if (code == 2)
        return "a triangle of the refined mesh is invalid (the log names the first ones); the "
               "loaded mesh was restored";
    return CodeMeaning(code);
}

// The objective edge length of the connectivity edits: the factor times the mean edge length
// of the input (0: the library's own rule, the factor times the longest border edge).
double ObjectiveLength(const SurfaceMesh& input, const RelaxOptions& options) {
    // With a mean edge length of 2, no split gives 1.5 × 2 = 3 and --split 1.2 gives 2.4. With
    // --longest-edge the factor plays no part in the value returned.
    const double factor = options.split > 0.0 ? options.split : kDefaultLengthFactor;
    return options.longestEdge ? 0.0 : factor * MeanEdgeLength(input);
}

// Loads the tessellation, the held vertices first (and splits it when asked).
Outcome Prepare(MOXGeomFeMesh& mesh, const SurfaceMesh& input, const std::vector<int>& held,
                const RelaxOptions& options, Session& session) {
    // The library is told how many vertices are held, not which: the first held.size() ones. This
    // must agree with the FixedFirst numbering below, or other vertices would be held.
    mesh.SetOldVertices(static_cast<int>(held.size()));
    mesh.SetObjectiveLength(ObjectiveLength(input, options));
    // The next four options name departures from the defaults of this tool, so each is negated
    // here. They are set before loading because fold repair already acts at load, and before
    // SplitInitialMesh, whose smoothing depends on the first.
    mesh.SetTangentialSmoothing(!options.membrane);
    mesh.SetValidNormals(!options.areaNormals);
    mesh.SetFoldRepair(!options.keepFolds);
    mesh.SetSplitGuard(!options.unguardedSplits);
    Tessellation t = ToTessellation(input, FixedFirst(input.NbPoints(), held));
    // A nonzero result of any value is reported as code 1, with one message covering the possible
    // causes.
    if (mesh.SetTesselation(t.points.data(), t.normals.empty() ? nullptr : t.normals.data(),
                            input.NbPoints(), t.triangles.data(), input.NbFaces(), nullptr) != 0)
        return CodeFailure(session, "loading the tessellation", 1,
                           "an argument is invalid, memory is lacking, or the border cannot be "
                           "walked");
    if (options.split <= 0.0)
        return Outcome::Success();
    // SplitInitialMesh receives the factor itself, not the length computed from it by
    // ObjectiveLength.
    const int code = mesh.SplitInitialMesh(options.split);
    if (code != 0)
        return CodeFailure(session, "SplitInitialMesh", code, SplitCodeMeaning(code));
    // The split changes the vertex and triangle counts, so they are read back from the library
    // rather than taken from `input`.
    const SurfaceMesh split = CurrentMesh(mesh);
    session.Say("Split: " + std::to_string(split.NbPoints()) + " vertices, " +
                std::to_string(split.NbFaces()) + " triangles");
    return Outcome::Success();
}

// The mesh hands the held vertices back first, in the order they were given, then the other
// vertices that remain in input order, then the new ones. When every held vertex's input index
// exists in the result, the held vertices go back to their input indices and the others fill
// the remaining places in order (a mesh without edits gets its input order back).
bool RestoreHeldIndices(SurfaceMesh& mesh, const std::vector<int>& held, int renumbered) {
    // `held` must be in increasing order, so that its last entry is the largest: if that one lies
    // below `renumbered`, they all do. With nothing held the order needs no repair and the result
    // is true; with an index out of reach the mesh is left as it is and the result is false.
    if (held.empty() || held.back() >= renumbered)
        return held.empty();
    // Maps current places to output places. With held = {1, 3} and renumbered = 5, the first two
    // vertices go to 1 and 3, and the other three fill 0, 2 and 4, giving {1, 3, 0, 2, 4}.
    std::vector<int> newIndex(static_cast<size_t>(mesh.NbPoints()));
    std::vector<char> taken(static_cast<size_t>(renumbered), 0);
    for (size_t k = 0; k < held.size(); ++k) {
        newIndex[k] = held[k];
        taken[static_cast<size_t>(held[k])] = 1;
    }
    int next = 0;
    for (size_t i = held.size(); i < newIndex.size(); ++i) {
        // Vertices from `renumbered` on are the ones a subdivision added; they keep their index,
        // so they stay behind the original ones.
        if (static_cast<int>(i) >= renumbered) {
            newIndex[i] = static_cast<int>(i);
            continue;
        }
        // This stops before the end of `taken`: the held indices are distinct and below
        // `renumbered`, so there are exactly as many free places as vertices left to place.
        while (taken[static_cast<size_t>(next)] != 0)
            ++next;
        newIndex[i] = next++;
    }
    // The vertices are moved into a copy, because permuting in place would overwrite points not
    // yet moved.
    SurfaceMesh ordered = mesh;
    for (size_t i = 0; i < newIndex.size(); ++i) {
        ordered.points[static_cast<size_t>(newIndex[i])] = mesh.points[i];
        if (mesh.HasNormals())
            ordered.normals[static_cast<size_t>(newIndex[i])] = mesh.normals[i];
    }
    for (std::vector<int>& face : ordered.faces)
        for (int& corner : face)
            corner = newIndex[static_cast<size_t>(corner)];
    mesh = ordered;
    return true;
}

// Held vertices whose output position differs from the input (after the exchange's rounding
// to float); those that match take back the input's exact coordinates. The output lists the
// held vertices first.
int MovedHeldVertices(SurfaceMesh& after, const SurfaceMesh& before, const std::vector<int>& held,
                      std::string& first) {
    // Must run before RestoreHeldIndices, since it relies on held vertex k being at place k of
    // `after`.
    int moved = 0;
    for (size_t k = 0; k < held.size() && k < after.points.size(); ++k) {
        const Vec3& input = before.points[static_cast<size_t>(held[k])];
        // The mesh receives floats, so an input of 0.1 comes back as about 0.1000000015. Comparing
        // with the rounded input makes the exact test below meaningful: a vertex that was merely
        // rounded is not counted as moved.
        const Vec3 rounded(static_cast<float>(input[0]), static_cast<float>(input[1]),
                           static_cast<float>(input[2]));
        if (after.points[k] == rounded) {
            after.points[k] = input;
            continue;
        }
        // The first mismatch alone is described, by its input index and its distance from the
        // unrounded input.
        if (moved++ == 0)
            first = "vertex " + std::to_string(held[k]) + " by " +
                    Figure((after.points[k] - input).norm());
    }
    // Held vertices absent from the output count as moved: with 10 held and 8 points returned, 2
    // are added.
    return moved + static_cast<int>(
                       held.size() > after.points.size() ? held.size() - after.points.size() : 0);
}

int Relax(Session& session, const SurfaceMesh& before, const std::vector<int>& held,
          const RelaxOptions& options) {
    const CommonOptions& common = session.options;
    MOXGeomFeMesh mesh;
    ApplySettings(mesh, options);
    session.progress.Restart();
    Outcome outcome = Prepare(mesh, before, held, options, session);
    // If Prepare fails, the loop is skipped and `code` stays 0, which is why `success` also tests
    // `outcome`.
    int code = 0, done = 0;
    for (int step = 1; outcome.Ok() && step <= options.steps; ++step) {
        code = mesh.OneStep(1);
        // Recorded before the code is tested, so the step that ends the run appears in the
        // progress too.
        session.progress.Step(StepFigures(mesh, step, code));
        if (code != 0)
            break;
        // Counts the steps that returned 0. If steps 1 to 4 return 0 and step 5 returns 103,
        // `done` is 4 and the run still succeeds as converged.
        done = step;
    }
    // A negligible Newton direction means the mesh has reached its minimum.
    const bool converged = code == 103;
    const bool success = outcome.Ok() && (code == 0 || converged);
    session.report["result"] = {
        {"code", code}, {"meaning", RelaxCodeMeaning(code)}, {"steps_done", done}};
    const RunEnd end = DescribeRunEnd(session.progress.Steps(), options.steps);
    RecordRunEnd(session, end);
    session.report["success"] = success;
    if (!outcome.Ok()) {
        // Nothing usable was loaded, so the session is finished without a mesh to write; the
        // report already holds the code and the end of the run.
        session.Finish(before, nullptr);
        return session.Fail(outcome);
    }
    SurfaceMesh after = CurrentMesh(mesh);
    std::string firstMoved;
    // Also gives the matching held vertices their exact input coordinates back, so `written` is
    // copied from `after` only once this is done.
    const int moved = MovedHeldVertices(after, before, held, firstMoved);
    SurfaceMesh written = after;
    if (options.subdivide && !Subdivision(mesh, written))
        return session.Fail(
            Outcome::Failure(kExitComputationFailed, "the subdivision ran out of memory"));
    // Subdivision rebuilds all points from floats and would lose the exact coordinates just
    // restored. The copy relies on the subdivided mesh listing the held vertices first as well.
    if (options.subdivide)
        for (size_t k = 0; k < held.size() && k < written.points.size(); ++k)
            written.points[k] = after.points[k];
    // Both calls get the same limit, the vertex count before subdivision. Their success depends on
    // `held` and that limit alone, so either both meshes are reordered or neither is.
    const bool inputOrder = RestoreHeldIndices(written, held, after.NbPoints()) &&
                            RestoreHeldIndices(after, held, after.NbPoints());
    // After a failed step the mesh holds no energy of its own: the last good step's is kept.
    double energy = std::numeric_limits<double>::quiet_NaN();
    // Stays NaN when no step succeeded; the summary then says so, and the JSON library writes NaN
    // as null.
    for (const StepRecord& step : session.progress.Steps())
        if (!StepFailed(step.code))
            energy = step.energy;
    nlohmann::ordered_json& result = session.report["result"];
    result["energy"] = energy;
    result["largest_chordal_error"] = mesh.GetMaximumChordalError();
    result["vertices"] = after.NbPoints();
    result["triangles"] = after.NbFaces();
    result["held_vertices_moved"] = moved;
    result["vertex_order"] = inputOrder ? "held vertices at their input indices"
                                        : "held vertices first, in increasing input index";
    session.Say("Relaxed: " + end.text + "; " +
                (std::isfinite(energy) ? "energy " + EnergyFigure(energy) : "no step done") + ", " +
                std::to_string(after.NbPoints()) + " vertices, " + std::to_string(after.NbFaces()) +
                " triangles, " + Figure(session.progress.Elapsed()) + " s");
    if (options.subdivide)
        session.Say("Subdivided: " + std::to_string(written.NbPoints()) + " vertices, " +
                    std::to_string(written.NbFaces()) + " triangles");
    // After a failed step the mesh of the last good step is still written.
    outcome = session.Finish(before, &written);
    // Failures are reported in order of precedence: first the output, then moved held vertices,
    // then the step code. The last two come after Finish, so they do not prevent the mesh from
    // being written.
    if (!outcome.Ok())
        return session.Fail(outcome);
    if (moved > 0)
        return session.Fail(Outcome::Failure(
            kExitComputationFailed,
            std::to_string(moved) + " of the " + std::to_string(held.size()) +
                " held vertices moved (first: " + firstMoved + "): the mesh did not hold them"));
    // Loading succeeded if this point is reached, so the code is neither 0 nor 103. The loop stops
    // at the first nonzero code, hence the failing step is done + 1: if step 4 returns 104, the
    // message names step 4 and the mesh after step 3.
    if (!success) {
        Outcome failed =
            CodeFailure(session, "step " + std::to_string(done + 1), code, RelaxCodeMeaning(code));
        if (session.MeshWritten())
            failed.message += "; the mesh after step " + std::to_string(done) + " was written to " +
                              common.output;
        return session.Fail(failed);
    }
    return kExitSuccess;
}

} // namespace

// The --bending option must already be registered on `command`, because get_option throws when the
// name is unknown. Its help text is replaced here, not its value. The flags bind to members of
// `o`, which must therefore outlive the parsing.
void AddRelaxDefaults(CLI::App* command, RelaxOptions& o) {
    // Without bending nothing resists the squared tension and the bars, which the tangential
    // mode damps along the normals without forbidding: they pull cactus's thin closed arms in
    // (-10 % of its area in 10 steps, -17 % after --split 1.5; +0.7 % and +0.2 % at 1).
    command->get_option("--bending")
        ->description("bending stiffness (SetBendingStiffness); 1 by default, which keeps thin "
                      "closed parts and curved caps from shrinking; 0 is the library's default");
    command->add_flag("--membrane", o.membrane,
                      "SplitInitialMesh smooths each vertex to its neighbours' centroid (the "
                      "library's rule; it pulls an open curved mesh flat) instead of along the "
                      "surface");
    command->add_flag("--longest-edge", o.longestEdge,
                      "objective edge length from the longest border edge (the library's rule) "
                      "instead of the mean edge length");
    command->add_flag("--area-normals", o.areaNormals,
                      "computed normals area-weighted (the library's rule) instead of on the "
                      "outer side of every incident triangle");
    command->add_flag("--keep-folds", o.keepFolds,
                      "leave the surface folded where no normal faces every triangle at a vertex "
                      "(the library's rule) instead of swapping an edge there at load and in each "
                      "step (SetFoldRepair)");
    command->add_flag("--unguarded-splits", o.unguardedSplits,
                      "an edge split may put its new vertex onto an opposite corner (the "
                      "library's rule) instead of being refused there (SetSplitGuard)");
}

// Checks the input, then gathers the held vertices and fills the report before handing over to
// Relax. Each check runs only if the previous ones passed, so the first failure is the one
// reported.
int RunRelax(const CommonOptions& common, const RelaxOptions& options) {
    Session session("relax", common);
    session.progress.SetMeaning(RelaxCodeMeaning);
    SurfaceMesh before;
    std::vector<int> listed;
    Outcome outcome = session.Start(PatchFaces::Triangles, 10, 3, before);
    if (outcome.Ok())
        outcome = RequireManifoldOriented(before);
    if (outcome.Ok() && !common.fixedFile.empty())
        outcome = session.FixedVertices(before, listed);
    // With a split requested this check is skipped, since the refinement can add vertices that are
    // not held even when all the input ones are.
    if (outcome.Ok() && options.split <= 0.0)
        outcome = session.RequireFreeVertex(before, listed);
    if (!outcome.Ok())
        return session.Fail(outcome);
    // Every border loop is held with the listed vertices.
    const std::vector<int> border = BorderVertices(before);
    // The set removes duplicates and sorts: border {4, 7} and listed {7, 2} give {2, 4, 7}. Both
    // matter later, as the number of held vertices is passed to the library and RestoreHeldIndices
    // takes the last entry as the largest.
    std::set<int> heldSet(border.begin(), border.end());
    heldSet.insert(listed.begin(), listed.end());
    const std::vector<int> held(heldSet.begin(), heldSet.end());
    session.report["fixed"] = common.fixedFile.empty() ? "border" : common.fixedFile;
    session.report["settings"] = Settings(options);
    session.report["mesh"] = MeshFigures(before);
    // A listed vertex on the border counts in both of the first two figures but once in
    // held_vertices, so these need not add up.
    session.report["mesh"]["fixed_vertices"] = listed.size();
    session.report["mesh"]["border_vertices"] = border.size();
    session.report["mesh"]["held_vertices"] = held.size();
    session.report["mesh"]["mean_edge_length"] = MeanEdgeLength(before);
    // The same function supplies Prepare, so the reported length is the one the mesh is given. A
    // length of 0 stands for the library's rule and is reported in words.
    const double length = ObjectiveLength(before, options);
    session.report["settings"]["objective_length"] =
        length > 0.0 ? nlohmann::ordered_json(length)
                     : nlohmann::ordered_json("longest border edge rule");
    session.Say(
        "Relaxing " + before.source + ": " + MeshSize(before) + ", " +
        (border.empty() ? std::string("closed")
                        : std::to_string(border.size()) + " border vertices held") +
        (listed.empty() ? "" : ", " + std::to_string(listed.size()) + " listed vertices held") +
        ", normals " + (before.HasNormals() ? "from the file" : "computed from the faces") +
        ", objective edge length " +
        (length > 0.0 ? Figure(length) : "from the longest border edge"));
    return Relax(session, before, held, options);
}

} // namespace geomfe
