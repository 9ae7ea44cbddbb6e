// geomfe check: the derivative checks of the quality elements over the faces of a mesh.

#include "Commands.h"
#include "MeshChecks.h"

#include "MOXGeomFeDeformBaseMeshWithCCQuality.h"
#include "MOXGeomFeDeformBaseMeshWithDiagonalDistance.h"
#include "MOXGeomFeDeformBaseMeshWithSquaredPolygonArea.h"

#include <algorithm>
#include <array>
#include <vector>

namespace geomfe {

namespace {

// Limits the messages of each check, not the report: of 12 failures, 10 are said and all 12 are
// stored.
const int kShownFailures = 10;

// `name` is both the label in messages and the key under "checks" in the report, so it must differ
// between tallies.
struct CheckTally {
    const char* name;
    int checked = 0;
    int passed = 0;
    nlohmann::ordered_json failures = nlohmann::ordered_json::array();
};

// Runs one check of `face` and tallies its result: 0 passed, 1 gradient, 2 Hessian.
template <class Check>
void Tally(CheckTally& tally, Check check, int face, const SurfaceMesh& mesh,
           const Session& session) {
    const int code = check.Run();
    ++tally.checked;
    if (code == 0) {
        ++tally.passed;
        return;
    }
    // Any code other than 0, 1 and 2 counts as a failure too.
    const char* part = code == 1 ? "gradient" : code == 2 ? "Hessian" : "input refused";
    tally.failures.push_back({{"face", face}, {"code", code}, {"part", part}});
    // The failure was appended just above, so the size already includes it and `<=` lets exactly
    // kShownFailures messages through.
    if (static_cast<int>(tally.failures.size()) <= kShownFailures)
        session.Say(mesh.FaceWhere(face) + ": " + tally.name + ": the " + part +
                    " differs from its finite differences");
}

// The corners of a face as the checks take them. The checks' finite-difference step and
// tolerance are absolute, so by default each face is moved to its centroid and scaled to a
// longest edge of 1 first: its shape is what the derivatives are checked on, and on a face 100
// units wide a step of 1e-8 would drown in rounding.
std::vector<double> CheckedCorners(const SurfaceMesh& mesh, const std::vector<int>& face,
                                   bool normalise) {
    Vec3 centre(0.0, 0.0, 0.0);
    double longest = 0.0;
    for (size_t c = 0; c < face.size(); ++c) {
        const Vec3& p = mesh.points[static_cast<size_t>(face[c])];
        centre += p / static_cast<double>(face.size());
        // The modulo pairs the last corner with the first, so the closing edge is measured too.
        longest = std::max(
            longest, (mesh.points[static_cast<size_t>(face[(c + 1) % face.size()])] - p).norm());
    }
    // A face whose corners all coincide has a longest edge of 0; it keeps its own coordinates, as
    // the division below would not be finite.
    const bool scaled = normalise && longest > 0.0;
    std::vector<double> xyz;
    for (int corner : face) {
        const Vec3& p = mesh.points[static_cast<size_t>(corner)];
        // For the corners (0,0,0), (100,0,0) and (0,100,0) the centroid is about (33.3, 33.3, 0)
        // and the longest edge 141.4, so the first corner becomes about (-0.236, -0.236, 0).
        const Vec3 q = scaled ? (p - centre) / longest : p;
        // Corner k starts at index 3k, the layout on which the offsets p + 3, p + 6 and p + 9 in
        // RunCheck rely.
        xyz.insert(xyz.end(), {q[0], q[1], q[2]});
    }
    return xyz;
}

} // namespace

// Runs up to three checks per face, gathers them in one tally each, and fails only after the
// report has been completed, so one bad face does not stop the others from being checked.
int RunCheck(const CommonOptions& common, const CheckOptions& options) {
    Session session("check", common);
    SurfaceMesh mesh;
    const Outcome outcome = session.Start(PatchFaces::Mixed, 4, 4, mesh);
    if (!outcome.Ok())
        return session.Fail(outcome);
    // A limit that is not positive, or not below the mesh's face count, means all faces; otherwise
    // the first `count` in mesh order are taken.
    const int count = options.maxFaces > 0 && options.maxFaces < mesh.NbFaces() ? options.maxFaces
                                                                                : mesh.NbFaces();
    session.report["settings"] = {{"diagonal_distance_step", options.step},
                                  {"diagonal_distance_tolerance", options.tolerance},
                                  {"faces_checked", count},
                                  {"faces_normalised", !options.asIs}};
    session.report["mesh"] = MeshFigures(mesh);
    session.Say("Checking derivatives on " + std::to_string(count) + " faces of " + mesh.source +
                ": " + MeshSize(mesh));

    CheckTally area{"squared polygon area"}, quality{"CC quality"}, diagonal{"diagonal distance"};
    for (int f = 0; f < count; ++f) {
        const std::vector<int>& face = mesh.faces[static_cast<size_t>(f)];
        // A fresh copy for each face, not const because the checks are given pointers into it; it
        // has to outlive them.
        std::vector<double> xyz = CheckedCorners(mesh, face, !options.asIs);
        Tally(area,
              MOXGeomFeDeformBaseMeshWithSquaredPolygonArea(static_cast<int>(face.size()),
                                                            xyz.data()),
              f, mesh, session);
        // The other two checks take exactly four corners. On 8 quadrangles and 16 triangles the
        // area tally reaches 24 and the other two reach 8.
        if (face.size() != 4)
            continue;
        double* p = xyz.data();
        Tally(quality, MOXGeomFeDeformBaseMeshWithCCQuality(p, p + 3, p + 6, p + 9), f, mesh,
              session);
        Tally(diagonal,
              MOXGeomFeDeformBaseMeshWithDiagonalDistance(p, p + 3, p + 6, p + 9, options.step,
                                                          options.tolerance),
              f, mesh, session);
    }
    bool allPassed = true;
    for (CheckTally* tally : {&area, &quality, &diagonal}) {
        session.Say(std::string(tally->name) + ": " + std::to_string(tally->passed) + " of " +
                    std::to_string(tally->checked) + " faces passed");
        session.report["checks"][tally->name] = {
            {"checked", tally->checked}, {"passed", tally->passed}, {"failures", tally->failures}};
        // A tally that checked nothing compares 0 with 0 and counts as passed, so a mesh of
        // triangles alone can succeed.
        allPassed = allPassed && tally->passed == tally->checked;
    }
    session.report["success"] = allPassed;
    // Called before the verdict, so that failed derivatives are reported as well; a failure of the
    // reporting itself takes precedence. The checks move no vertex, hence no second mesh.
    const Outcome reported = session.Finish(mesh, nullptr);
    if (!reported.Ok())
        return session.Fail(reported);
    if (!allPassed)
        return session.Fail(
            Outcome::Failure(kExitComputationFailed, "some derivatives differ from their finite "
                                                     "differences (details in " +
                                                         session.DiagnosticsPlace() + ")"));
    return kExitSuccess;
}

} // namespace geomfe
