/*
 * Runs the shared frame of a geomfe subcommand: it settles where diagnostics go, loads and checks
 * the mesh, works out which vertices are held, and writes the results. Start comes first, since it
 * opens the log that Finish and LibraryFailure later refer to. The computation between them
 * records its steps in `progress` and its results in `report`, and Finish turns both into output
 * files. Failures travel as Outcome values, which Fail prints and converts to an exit code.
 * Diagnostics are redirected through process-wide streams, which the destructor puts back.
 */
#include "Session.h"

#include "MOXKPLOutput.h"
#include "MeshChecks.h"
#include "MeshFile.h"
#include "OutputFile.h"
#include "Picture.h"
#include "ViewerPage.h"

#include <OpenMesh/Core/System/omstream.hh>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <unistd.h>

namespace geomfe {

namespace {

// OpenMesh's own messages repeat what the record checks report more precisely, and its
// streams cannot be re-routed without leaking (disconnect drops its targets undeleted): they
// are switched off while the tool runs.
void SilenceOpenMesh(bool silent) {
    for (OpenMesh::mostream* stream : {&omlog(), &omout(), &omerr()}) {
        if (silent)
            stream->disable();
        else
            stream->enable();
    }
}

// One entry per step, in order, with keys kept in insertion order by ordered_json. `convex` is
// stored as a number and turned into a JSON boolean here.
nlohmann::ordered_json StepsJson(const std::vector<StepRecord>& steps) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const StepRecord& step : steps) {
        nlohmann::ordered_json entry = {{"step", step.step},
                                        {"code", step.code},
                                        {"energy", step.energy},
                                        {"relative_decrease", step.decrease},
                                        {"shift", step.shift},
                                        {"convex", step.convex != 0},
                                        {"elapsed_seconds", step.seconds}};
        // A negative vertex count marks a step without mesh counts, so both keys are left out
        // instead of showing a meaningless -1.
        if (step.vertices >= 0) {
            entry["vertices"] = step.vertices;
            entry["triangles"] = step.faces;
        }
        list.push_back(entry);
    }
    return list;
}

} // namespace

// `options` is a reference to the caller's object, which must therefore outlive the session. The
// progress output gets a null stream when quiet is set.
Session::Session(const std::string& command, const CommonOptions& commonOptions)
    : progress(commonOptions.quiet ? nullptr : stdout), options(commonOptions), _Command(command) {
    report["command"] = command;
    report["input"] = options.input.empty() ? "built-in curved patch" : options.input;
}

// The order matters: the library borrows the raw pointer of _Log, so it is detached before the
// stream is destroyed, and the descriptor is closed last because the stream writes through it.
Session::~Session() {
    MOXKPLOutput::ResetStream();
    SilenceOpenMesh(false);
    _Log.reset();
    if (_LogDescriptor >= 0)
        close(_LogDescriptor);
}

Outcome Session::CheckPaths() const {
    struct Named {
        const char* option;
        const std::string& path;
        bool output;
    };
    // A named empty string, because Named holds references: with -v no log file is opened, so the
    // log path counts as empty and is skipped in the comparison.
    static const std::string none;
    const Named paths[] = {
        {"INPUT", options.input, false},    {"--fixed", options.fixedFile, false},
        {"-o", options.output, true},       {"--picture", options.picture, true},
        {"--report", options.report, true}, {"--log", options.verbose ? none : options.log, true}};
    // Compares the listed paths pairwise. The address test `&a >= &b` lets each pair through once,
    // with `b` later in the table. INPUT and --fixed may name the same file, as neither is
    // written. With -o and --picture both set to out.obj, `a` is -o and `b` is --picture, and the
    // run is refused.
    for (const Named& a : paths) {
        for (const Named& b : paths) {
            // The mesh may replace its input; devices such as /dev/null may take several outputs.
            const bool replacesInput = &a == &paths[0] && &b == &paths[2];
            if (&a >= &b || !b.output || a.path.empty() || b.path.empty() || replacesInput ||
                !SameFile(a.path, b.path) || !IsRegularOrMissing(a.path))
                continue;
            return Outcome::Failure(kExitUsage, std::string(b.option) + " " + b.path + " and " +
                                                    a.option + " " + a.path +
                                                    " name the same file");
        }
    }
    return Outcome::Success();
}

// Three results are possible: the terminal with -v, the log file, or no diagnostics at all when
// the default log cannot be opened. _Log is set only in the second case, and CheckLog and
// DiagnosticsPlace rely on that.
Outcome Session::OpenLog() {
    if (options.verbose) {
        MOXKPLOutput::SetStream(&std::cout);
        SilenceOpenMesh(true);
        return Outcome::Success();
    }
    SilenceOpenMesh(true);
    int error = 0;
    _LogDescriptor = OpenForAppend(options.log, error);
    if (_LogDescriptor < 0) {
        const std::string trouble = CannotWrite("the log file " + options.log, error);
        if (options.logAsked)
            return Outcome::Failure(kExitUnwritable, trouble);
        // The default log is a convenience: a read-only working folder must not stop the run.
        std::fprintf(stderr, "geomfe %s: warning: %s; the library's diagnostics are dropped\n",
                     _Command.c_str(), trouble.c_str());
        // _Log stays null here, so CheckLog later has nothing to complain about and the run can
        // still succeed.
        MOXKPLOutput::SetStream(nullptr);
        return Outcome::Success();
    }
    // The session keeps ownership of the stream, and the library receives only a raw pointer to
    // it. The heading line separates this run from earlier ones, since the file is opened for
    // appending.
    _Log.reset(new DescriptorStream(_LogDescriptor));
    *_Log << "geomfe " << _Command << " " << report["input"].get<std::string>() << "\n";
    MOXKPLOutput::SetStream(_Log.get());
    return Outcome::Success();
}

Outcome Session::CheckLog() const {
    // Without a log file there is nothing to verify. Otherwise Drain tells whether the text
    // reached the file, and Error supplies the cause for the message.
    if (!_Log || _Log->Drain())
        return Outcome::Success();
    return Outcome::Failure(kExitUnwritable,
                            CannotWrite("the log file " + options.log, _Log->Error()));
}

std::string Session::DiagnosticsPlace() const {
    if (options.verbose)
        return "the lines above";
    return _Log ? options.log : "the output of -v, as " + options.log + " could not be written";
}

// Each stage runs only if the ones before it succeeded. Paths are checked before the log is
// opened, because OpenLog already appends a line and would alter an input that is also named as
// the log.
Outcome Session::Start(PatchFaces builtIn, int builtInCells, int maxCorners, SurfaceMesh& mesh) {
    Outcome outcome = CheckPaths();
    if (outcome.Ok())
        outcome = OpenLog();
    if (outcome.Ok() && options.input.empty())
        mesh = CurvedPatch(builtIn, builtInCells);
    else if (outcome.Ok())
        outcome = ReadMeshFile(options.input, mesh);
    // Applies to the built-in patch as well as to files, so a subcommand with maxCorners 3 also
    // refuses a built-in patch that has quadrangles.
    if (outcome.Ok())
        outcome = RequireFaceSizes(mesh, 3, maxCorners, _Command);
    return outcome;
}

Outcome Session::FixedVertices(const SurfaceMesh& mesh, std::vector<int>& fixed) {
    if (options.fixedFile.empty()) {
        fixed = BorderVertices(mesh);
        report["fixed"] = "border";
        return Outcome::Success();
    }
    // Recorded before the list is read, so the report names the file even if reading it fails. The
    // point count is passed along for the reader to check indices against.
    report["fixed"] = options.fixedFile;
    return ReadVertexList(options.fixedFile, mesh.NbPoints(), fixed);
}

// With a fixed-vertex file, only its vertices and the unused ones are held; the border is not
// added. RequireFreeVertex is the variant that adds it.
Outcome Session::HeldVertices(const SurfaceMesh& mesh, std::vector<int>& held) {
    std::vector<int> fixed;
    const Outcome outcome = FixedVertices(mesh, fixed);
    if (!outcome.Ok())
        return outcome;
    return AllHeld(mesh, fixed,
                   options.fixedFile.empty() ? "all are on the border" : "by " + options.fixedFile,
                   held);
}

Outcome Session::RequireFreeVertex(const SurfaceMesh& mesh, const std::vector<int>& listed) const {
    // `held` is a throwaway here, as only the verdict of AllHeld counts. A vertex that is both on
    // the border and in `listed` appears twice in `fixed`, which the set in AllHeld absorbs.
    std::vector<int> fixed = BorderVertices(mesh), held;
    fixed.insert(fixed.end(), listed.begin(), listed.end());
    return AllHeld(mesh, fixed,
                   options.fixedFile.empty() ? "all are on the border"
                                             : "on the border or listed in " + options.fixedFile,
                   held);
}

// The `fixed` and unused vertices, sorted, in `held`; refuses a mesh of held vertices only.
Outcome Session::AllHeld(const SurfaceMesh& mesh, const std::vector<int>& fixed,
                         const std::string& why, std::vector<int>& held) const {
    // The set sorts and removes duplicates, which the count comparison below needs. With 9 points,
    // `fixed` {0, 1, 1, 2} and unused vertex 8, `held` becomes {0, 1, 2, 8}; 4 differs from 9, so
    // the mesh is accepted.
    std::set<int> vertices(fixed.begin(), fixed.end());
    for (int vertex : UnusedVertices(mesh))
        vertices.insert(vertex);
    held.assign(vertices.begin(), vertices.end());
    // `held` is already filled when this refuses. A mesh with no points and nothing fixed is
    // refused too, since 0 equals 0.
    if (static_cast<int>(vertices.size()) == mesh.NbPoints())
        return Outcome::Failure(kExitMeshRefused, mesh.source + ": every vertex is fixed (" + why +
                                                      "): nothing can move");
    return Outcome::Success();
}

// Outputs are written in a fixed order: mesh, picture, view, report. The first failure returns at
// once, so later files are not written, while those already written stay in place.
Outcome Session::Finish(const SurfaceMesh& before, const SurfaceMesh* after) {
    report["steps"] = StepsJson(progress.Steps());
    const Outcome logged = CheckLog();
    if (!logged.Ok())
        return logged;
    // Checking contains first keeps operator[] from inserting a null "success" key into the
    // report. A report without that key counts as not failed.
    const bool failed = report.contains("success") && report["success"] == false;
    const bool keepInput =
        failed && !options.input.empty() && SameFile(options.input, options.output);
    if (after != nullptr && keepInput)
        Say("The run failed: " + options.input + " is kept as it was");
    // `report["output"]` is set only after the write succeeded, so the report never names a mesh
    // that was skipped or could not be written.
    if (after != nullptr && !options.output.empty() && !keepInput) {
        const Outcome written = WriteMeshFile(options.output, *after, options.binary);
        if (!written.Ok())
            return written;
        report["output"] = options.output;
        _MeshWritten = true;
        Say("Mesh written to " + options.output);
    }
    const std::string title = "geomfe " + _Command + ": " + report["input"].get<std::string>();
    if (after != nullptr && !options.picture.empty()) {
        const Outcome drawn = CommitText(
            options.picture, PictureSvg(title, curveCaption, progress.Steps(), before, *after));
        if (!drawn.Ok())
            return drawn;
        Say("Picture written to " + options.picture);
    }
    if (after != nullptr && !options.view.empty()) {
        const Outcome drawn = CommitText(
            options.view, ViewerPage(title, curveCaption, progress.Steps(), before, *after));
        if (!drawn.Ok())
            return drawn;
        Say("View written to " + options.view);
    }
    // Comes last so that it can include the output entry set above. It does not depend on `after`,
    // so a run without a result still leaves its report.
    if (!options.report.empty()) {
        const Outcome reported = CommitText(options.report, report.dump(2) + "\n");
        if (!reported.Ok())
            return reported;
        Say("Report written to " + options.report);
    }
    return Outcome::Success();
}

Outcome Session::LibraryFailure(const std::string& what, int code) const {
    return Outcome::Failure(kExitComputationFailed,
                            what + " stopped with code " + std::to_string(code) + ": " +
                                CodeMeaning(code) + " (details in " + DiagnosticsPlace() + ")");
}

// Writes straight to standard error and not through `progress`, so the message appears even in a
// quiet run.
int Session::Fail(const Outcome& outcome) const {
    std::fprintf(stderr, "geomfe %s: %s\n", _Command.c_str(), outcome.message.c_str());
    return outcome.exitCode;
}

namespace {

// Faces with other corner counts go into neither total. Sizes 3, 4, 4 and 5 give 1 triangle and 2
// quadrangles out of 4 faces, so the two need not add up to NbFaces.
void CountFaces(const SurfaceMesh& mesh, int& triangles, int& quadrangles) {
    triangles = quadrangles = 0;
    for (const std::vector<int>& face : mesh.faces) {
        triangles += face.size() == 3 ? 1 : 0;
        quadrangles += face.size() == 4 ? 1 : 0;
    }
}

} // namespace

std::string MeshSize(const SurfaceMesh& mesh) {
    int triangles, quadrangles;
    CountFaces(mesh, triangles, quadrangles);
    return std::to_string(mesh.NbPoints()) + " vertices, " + std::to_string(mesh.NbFaces()) +
           " faces (" + std::to_string(triangles) + " triangles, " + std::to_string(quadrangles) +
           " quadrangles)";
}

// `normals` is a yes or no, not a count: it is true only when there is exactly one normal per
// point and at least one point.
nlohmann::ordered_json MeshFigures(const SurfaceMesh& mesh) {
    int triangles, quadrangles;
    CountFaces(mesh, triangles, quadrangles);
    return {{"vertices", mesh.NbPoints()},
            {"faces", mesh.NbFaces()},
            {"triangles", triangles},
            {"quadrangles", quadrangles},
            {"normals", mesh.HasNormals()}};
}

} // namespace geomfe
