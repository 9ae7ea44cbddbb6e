#include "Session.h"

#include "MOXKPLOutput.h"
#include "MeshChecks.h"
#include "MeshFile.h"
#include "OutputFile.h"
#include "Picture.h"
#include "ViewerPage.h"

#include <OpenMesh/Core/System/omstream.hh>

#include <cstdio>
#include <iostream>
#include <set>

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
        if (step.vertices >= 0) {
            entry["vertices"] = step.vertices;
            entry["triangles"] = step.faces;
        }
        list.push_back(entry);
    }
    return list;
}

} // namespace

Session::Session(const std::string& command, const CommonOptions& commonOptions)
    : progress(commonOptions.quiet ? nullptr : stdout), options(commonOptions), _Command(command) {
    report["command"] = command;
    report["input"] = options.input.empty() ? "built-in curved patch" : options.input;
}

Session::~Session() {
    MOXKPLOutput::ResetStream();
    SilenceOpenMesh(false);
}

Outcome Session::OpenLog() {
    if (options.verbose) {
        MOXKPLOutput::SetStream(&std::cout);
        SilenceOpenMesh(true);
        return Outcome::Success();
    }
    _Log.reset(new std::ofstream(options.log, std::ios::app));
    if (!*_Log)
        return Outcome::Failure(kExitUnwritable, "cannot write the log file " + options.log);
    *_Log << "geomfe " << _Command << " " << report["input"].get<std::string>() << "\n";
    MOXKPLOutput::SetStream(_Log.get());
    SilenceOpenMesh(true);
    return Outcome::Success();
}

Outcome Session::Start(PatchFaces builtIn, int builtInCells, int maxCorners, SurfaceMesh& mesh) {
    Outcome outcome = OpenLog();
    if (outcome.Ok() && options.input.empty())
        mesh = CurvedPatch(builtIn, builtInCells);
    else if (outcome.Ok())
        outcome = ReadMeshFile(options.input, mesh);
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
    report["fixed"] = options.fixedFile;
    return ReadVertexList(options.fixedFile, mesh.NbPoints(), fixed);
}

Outcome Session::HeldVertices(const SurfaceMesh& mesh, std::vector<int>& held) {
    std::vector<int> fixed;
    const Outcome outcome = FixedVertices(mesh, fixed);
    std::set<int> vertices(fixed.begin(), fixed.end());
    for (int vertex : UnusedVertices(mesh))
        vertices.insert(vertex);
    held.assign(vertices.begin(), vertices.end());
    if (outcome.Ok() && static_cast<int>(held.size()) == mesh.NbPoints())
        return Outcome::Failure(
            kExitMeshRefused,
            mesh.source + ": every vertex is fixed (" +
                (options.fixedFile.empty() ? "all are on the border" : "by " + options.fixedFile) +
                "): nothing can move");
    return outcome;
}

Outcome Session::Finish(const SurfaceMesh& before, const SurfaceMesh* after) {
    report["steps"] = StepsJson(progress.Steps());
    if (after != nullptr && !options.output.empty()) {
        const Outcome written = WriteMeshFile(options.output, *after, options.binary);
        if (!written.Ok())
            return written;
        report["output"] = options.output;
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
    if (!options.report.empty()) {
        const Outcome reported = CommitText(options.report, report.dump(2) + "\n");
        if (!reported.Ok())
            return reported;
        Say("Report written to " + options.report);
    }
    return Outcome::Success();
}

Outcome Session::LibraryFailure(const std::string& what, int code) const {
    const std::string place = options.verbose ? "the lines above" : options.log;
    return Outcome::Failure(kExitComputationFailed,
                            what + " stopped with code " + std::to_string(code) + ": " +
                                CodeMeaning(code) + " (details in " + place + ")");
}

int Session::Fail(const Outcome& outcome) const {
    std::fprintf(stderr, "geomfe %s: %s\n", _Command.c_str(), outcome.message.c_str());
    return outcome.exitCode;
}

namespace {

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
