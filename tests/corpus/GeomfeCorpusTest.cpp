// The geomfe tool on real meshes: scans and CAD meshes that nobody here made, from Debian's
// libcgal-demo data archive. Each mesh runs through relax (with and without --split 1.5, and
// with a list of fixed vertices on two of them), deform, optimize and check; every run is
// checked for its exit code, the code of every step, held vertices kept bit for bit, no new
// folded edge and an area change within the mesh's bound. Each test writes its row of the
// corpus table (mesh, faces, steps, time per step, area change, result) beside the test.

#include "DefaultMesh.h"
#include "MeshChecks.h"
#include "MeshFile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <vector>

namespace {

using geomfe::SurfaceMesh;
using geomfe::Vec3;
namespace fs = std::filesystem;

enum RunKind { kRelax, kRelaxSplit, kRelaxFixed, kDeform, kOptimize, kCheck };
const char* const kRunNames[] = {"relax",  "relax_split", "relax_fixed",
                                 "deform", "optimize",    "check"};

// One mesh of the corpus. Area bounds are relative changes |A_after / A_before − 1|, set from
// what each energy does to that mesh (see the bounds below).
struct CorpusMesh {
    const char* name;
    int faces;
    bool closed;
    bool quadrangles;
    double relaxArea;  // relax: the connectivity edits and the Newton steps, border held
    double deformArea; // deform (open meshes): squared tension and bending, border held
    bool fixedList;    // also relax with a list of fixed vertices
    // deform (open meshes): the smallest angle stays at the input's, and a relative
    // perturbation of 1e-12 of the input moves the output by less than 1e-6 of its size
    // (where the energy allows: see the table in bench/README.md). Beside the holes of
    // elephant-with-holes and at the near-folds of lion-head (creases of 90° to 135°), the
    // bending moves a few vertices by up to 0.7 and 0.14 edges, whatever the bars' share or
    // the viscosity, and the smallest angle falls.
    bool keepsAngle;
    bool reproducible;
    // The surface folds back on itself so that no normal faces every triangle at some vertex:
    // deform refuses it (exit 5) rather than stop at its first step with code 104.
    bool folds;
};

// Relax holds every border loop and the listed vertices; elsewhere its vertices slide along
// the surface (tangential mode) and the edits re-tessellate it, so smooth scans keep their
// area within 1 % over 10 steps (2 % allowed). The tool's bending stiffness of 1 holds the
// curved parts against the squared tension and bars, which without it (the library's 0) pulled
// cactus's thin closed arms inward (10 % in 10 steps, 17 % after --split) and mushroom's
// refined cap flatter (3 %). patch-01 still loses up to 4 % (5 % allowed): 150 units wide, where
// the squared tension, which grows with the fourth power of the size while bending does not,
// pulls the curved interior towards a membrane over the held border.
// The deformer spans each open mesh's held border with a surface of low squared tension and
// bending. The tool brings each file to unit size first (at scale 1, patch-01 lost 60 % of its
// area to the membrane), where every open mesh keeps its area within 1 % (2 % allowed).
// The optimiser's corner, diagonal and diagonal-distance terms act on quadrangles only:
// on the corpus's open triangle meshes its bars pull the interior towards the flat span of the
// held border, by up to 90 % of the area, so only folds are checked there.
const CorpusMesh kMeshes[] = {
    {"hand", 2390, true, false, 0.02, 0, true, false, false, false},
    {"femur", 7798, true, false, 0.02, 0, false, false, false, false},
    {"homer", 9856, true, false, 0.02, 0, false, false, false, false},
    {"bull", 12396, true, false, 0.02, 0, false, false, false, false},
    {"mannequin-devil", 25888, false, false, 0.02, 0.02, false, false, false, true},
    {"armadillo", 52000, true, false, 0.02, 0, false, false, false, false},
    {"elephant", 5558, true, false, 0.02, 0, false, false, false, false},
    {"elephant-with-holes", 4463, false, false, 0.02, 0.02, true, false, true, false},
    {"lion-head", 16674, false, false, 0.02, 0.02, false, false, true, false},
    {"mushroom", 4608, false, false, 0.02, 0.02, false, true, true, false},
    {"fandisk", 12946, true, false, 0.02, 0, false, false, false, false},
    {"cactus", 1236, true, false, 0.02, 0, false, false, false, false},
    {"mesh_with_border", 1014, false, false, 0.02, 0.02, false, true, true, false},
    {"patch-01", 1396, false, false, 0.05, 0.02, false, true, true, false},
    {"torus_quad", 25, true, true, 0, 0, false, false, false, false},
    {"cross_quad", 38, true, true, 0, 0, false, false, false, false},
};

// Faults of the library that block a run today, each with what the run stops on. A listed run
// must still fail that way (it is then skipped with the fault's text); once it passes, the
// test fails until the entry is removed.
struct KnownFault {
    const char* mesh;
    RunKind run;
    const char* fault;
};
// None today: femur and bull relax --split, and mannequin-devil relax with and without --split,
// pass since the fold repair refuses edits that fold a vertex and moves or collapses a folded
// vertex away.
const std::vector<KnownFault> kKnownFaults = {};

const KnownFault* FindKnownFault(const std::string& mesh, RunKind run) {
    for (const KnownFault& fault : kKnownFaults)
        if (mesh == fault.mesh && run == fault.run)
            return &fault;
    return nullptr;
}

// Relax steps in the suite: the step costs about n^1.4 for n faces, 3 s at 12 000 faces, so the
// largest meshes take fewer steps (their 10-step runs are in bench/README.md).
int RelaxSteps(int faces) {
    return faces <= 10000 ? 10 : faces <= 20000 ? 5 : 2;
}

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ToolRun {
    int exitCode = -1;
    std::string err;
    nlohmann::json report;
};

double Area(const SurfaceMesh& mesh) {
    double area = 0.0;
    for (int f = 0; f < mesh.NbFaces(); ++f)
        area += 0.5 * geomfe::FaceAreaVector(mesh, f).norm();
    return area;
}

// Interior edges whose two faces turn by more than 150° against each other.
int FoldedEdges(const SurfaceMesh& mesh) {
    std::map<std::pair<int, int>, std::vector<int>> faces;
    for (int f = 0; f < mesh.NbFaces(); ++f) {
        const std::vector<int>& face = mesh.faces[static_cast<size_t>(f)];
        for (size_t c = 0; c < face.size(); ++c) {
            const int a = face[c], b = face[(c + 1) % face.size()];
            faces[{std::min(a, b), std::max(a, b)}].push_back(f);
        }
    }
    const double limit = std::cos(150.0 * M_PI / 180.0);
    int folded = 0;
    for (const auto& entry : faces) {
        if (entry.second.size() != 2)
            continue;
        const Vec3 n0 = geomfe::FaceAreaVector(mesh, entry.second[0]);
        const Vec3 n1 = geomfe::FaceAreaVector(mesh, entry.second[1]);
        const double lengths = n0.norm() * n1.norm();
        folded += lengths == 0.0 || OpenMesh::dot(n0, n1) < limit * lengths ? 1 : 0;
    }
    return folded;
}

// The smallest corner angle of the faces, in degrees.
double SmallestAngle(const SurfaceMesh& mesh) {
    double smallest = 180.0;
    for (const std::vector<int>& face : mesh.faces) {
        for (size_t c = 0; c < face.size(); ++c) {
            const Vec3& p = mesh.points[static_cast<size_t>(face[c])];
            const Vec3 a = mesh.points[static_cast<size_t>(face[(c + 1) % face.size()])] - p;
            const Vec3 b =
                mesh.points[static_cast<size_t>(face[(c + face.size() - 1) % face.size()])] - p;
            const double cosine = OpenMesh::dot(a, b) / (a.norm() * b.norm());
            smallest = std::min(smallest, std::acos(std::clamp(cosine, -1.0, 1.0)) * 180.0 / M_PI);
        }
    }
    return smallest;
}

double Size(const SurfaceMesh& mesh) {
    Vec3 low = mesh.points.front(), high = low;
    for (const Vec3& p : mesh.points) {
        low.minimize(p);
        high.maximize(p);
    }
    return (high - low).norm();
}

// Held vertices of `before` whose exact position is missing from `after` (the output may
// number its vertices otherwise), with the first one named.
int MissingPositions(const SurfaceMesh& before, const SurfaceMesh& after,
                     const std::vector<int>& held, std::string& first) {
    std::set<std::tuple<double, double, double>> positions;
    for (const Vec3& p : after.points)
        positions.insert({p[0], p[1], p[2]});
    int missing = 0;
    for (int vertex : held) {
        const Vec3& p = before.points[static_cast<size_t>(vertex)];
        if (positions.count({p[0], p[1], p[2]}) == 0 && missing++ == 0)
            first = "vertex " + std::to_string(vertex);
    }
    return missing;
}

// Test names carry the mesh's name; GoogleTest prints it for the parameter too.
void PrintTo(const CorpusMesh& mesh, std::ostream* out) {
    *out << mesh.name;
}

class CorpusRun : public ::testing::TestWithParam<std::tuple<CorpusMesh, RunKind>> {
protected:
    void SetUp() override {
        const CorpusMesh& mesh = std::get<0>(GetParam());
        if (CORPUS_SMALL_ONLY && std::string(mesh.name) != "mesh_with_border" &&
            std::string(mesh.name) != "torus_quad")
            GTEST_SKIP() << "sanitizer build: two small meshes only";
        if (std::get<1>(GetParam()) == kRelaxFixed && !mesh.fixedList)
            GTEST_SKIP() << "the fixed list runs on two meshes";
        _Input = std::string(CORPUS_DIR) + "/" + mesh.name + ".off";
        ASSERT_TRUE(fs::exists(_Input)) << _Input << " is missing: the corpus_unpack test "
                                        << "extracts it from libcgal-demo's data archive";
        _Dir = fs::path(CORPUS_WORK) / "runs" /
               (std::string(mesh.name) + "-" + kRunNames[std::get<1>(GetParam())]);
        fs::remove_all(_Dir);
        fs::create_directories(_Dir);
        fs::create_directories(fs::path(CORPUS_WORK) / "rows");
        ASSERT_TRUE(geomfe::ReadMeshFile(_Input, _Before).Ok());
    }

    ToolRun Geomfe(const std::string& arguments) const {
        const std::string command = "cd '" + _Dir.string() + "' && '" GEOMFE_TOOL "' " + arguments +
                                    " -q --report report.json > /dev/null 2> err.txt";
        const int status = std::system(command.c_str());
        ToolRun run;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.err = Slurp(_Dir / "err.txt");
        if (fs::exists(_Dir / "report.json"))
            run.report = nlohmann::json::parse(Slurp(_Dir / "report.json"));
        return run;
    }

    SurfaceMesh Output(const std::string& name) const {
        SurfaceMesh mesh;
        const geomfe::Outcome read = geomfe::ReadMeshFile((_Dir / name).string(), mesh);
        EXPECT_TRUE(read.Ok()) << read.message;
        return mesh;
    }

    // The row of the corpus table for this run.
    void WriteRow(const ToolRun& run, const std::string& area, const std::string& result) const {
        const CorpusMesh& mesh = std::get<0>(GetParam());
        const nlohmann::json steps = run.report.is_object() && run.report.contains("steps")
                                         ? run.report["steps"]
                                         : nlohmann::json::array();
        const double seconds = steps.empty() ? 0.0 : steps.back().value("elapsed_seconds", 0.0);
        char perStep[32] = "";
        if (!steps.empty())
            std::snprintf(perStep, sizeof perStep, "%.3f", seconds / steps.size());
        std::ofstream row(fs::path(CORPUS_WORK) / "rows" /
                          (std::string(mesh.name) + "-" + kRunNames[std::get<1>(GetParam())]));
        row << "| " << mesh.name << " | " << mesh.faces << " | "
            << kRunNames[std::get<1>(GetParam())] << " | " << steps.size() << " | " << perStep
            << " | " << area << " | " << result << " |\n";
    }

    // A refusal: exit code 5 with `message`, and no mesh written.
    void ExpectRefused(const ToolRun& run, const std::string& message,
                       const std::string& row) const {
        EXPECT_EQ(run.exitCode, 5) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(_Dir / "out.off"));
        WriteRow(run, "", row);
    }

    // Skips a run that a known library fault stops; fails one that the fault no longer stops.
    void SkipForKnownFault(const ToolRun& run, const KnownFault* known) const {
        if (known != nullptr && run.exitCode != 0) {
            WriteRow(run, "", "library fault: " + std::string(known->fault));
            GTEST_SKIP() << "known library fault: " << known->fault << "\n" << run.err;
        }
        EXPECT_EQ(known, nullptr) << "the known fault no longer occurs: remove it from the list";
    }

    // Exit code 0, every step at code 0, the held vertices in place, no new folded edge, the
    // area within `bound`; returns the area change.
    double ExpectSound(const ToolRun& run, const SurfaceMesh& after, const std::vector<int>& held,
                       double bound, int steps) {
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const nlohmann::json& list = run.report["steps"];
        if (steps > 0) {
            EXPECT_EQ(static_cast<int>(list.size()), steps);
        }
        for (const nlohmann::json& step : list)
            EXPECT_EQ(step["code"], 0) << "step " << step["step"];
        std::string first;
        EXPECT_EQ(MissingPositions(_Before, after, held, first), 0)
            << "held vertices moved, the first: " << first;
        EXPECT_LE(FoldedEdges(after), FoldedEdges(_Before)) << "new folded edges";
        const double change = Area(after) / Area(_Before) - 1.0;
        EXPECT_LE(std::fabs(change), bound) << "area change";
        return change;
    }

    std::string _Input;
    fs::path _Dir;
    SurfaceMesh _Before;
};

std::string Percent(double change) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f %%", 100.0 * change);
    return text;
}

// Every fifth vertex.
std::vector<int> FixedList(const SurfaceMesh& mesh, const fs::path& file) {
    std::vector<int> fixed;
    std::ofstream list(file);
    for (int v = 0; v < mesh.NbPoints(); v += 5) {
        fixed.push_back(v);
        list << v << "\n";
    }
    return fixed;
}

TEST_P(CorpusRun, KeepsTheMeshSound) {
    const CorpusMesh& mesh = std::get<0>(GetParam());
    const RunKind kind = std::get<1>(GetParam());
    const KnownFault* known = FindKnownFault(mesh.name, kind);
    const std::vector<int> border = geomfe::BorderVertices(_Before);
    const std::string input = "'" + _Input + "'";
    const bool relax = kind == kRelax || kind == kRelaxSplit || kind == kRelaxFixed;
    const bool refused =
        (relax && mesh.quadrangles) || ((kind == kDeform || kind == kOptimize) && mesh.closed);
    const bool foldRefused = kind == kDeform && mesh.folds;
    ToolRun run;
    if (relax) {
        const int steps = RelaxSteps(mesh.faces);
        std::string arguments = "relax " + input + " -n " + std::to_string(steps) + " -o out.off";
        std::vector<int> held = border;
        if (kind == kRelaxSplit)
            arguments += " --split 1.5";
        if (kind == kRelaxFixed) {
            const std::vector<int> listed = FixedList(_Before, _Dir / "fixed.txt");
            held.insert(held.end(), listed.begin(), listed.end());
            arguments += " --fixed fixed.txt";
        }
        run = Geomfe(arguments);
        if (refused)
            return ExpectRefused(run, "relax takes triangles only", "refused (quadrangles)");
        SkipForKnownFault(run, known);
        if (IsSkipped())
            return;
        const SurfaceMesh after = Output("out.off");
        const double change = ExpectSound(run, after, held, mesh.relaxArea, steps);
        // Where the result has room for them, the held vertices keep their input indices.
        if (run.report["result"]["vertex_order"] == "held vertices at their input indices") {
            for (int vertex : held)
                ASSERT_EQ(after.points[static_cast<size_t>(vertex)],
                          _Before.points[static_cast<size_t>(vertex)])
                    << "vertex " << vertex;
        }
        return WriteRow(run, Percent(change), run.exitCode == 0 ? "0, every step 0" : "failed");
    }
    if (kind == kDeform || kind == kOptimize) {
        const std::string arguments = kind == kDeform
                                          ? "deform " + input + " -o out.off"
                                          : "optimize " + input +
                                                " --corner 1 --diagonal 1 --diagonal-distance 1 "
                                                "--bar-stiffness 0.01 -o out.off";
        run = Geomfe(arguments);
        if (foldRefused)
            return ExpectRefused(run, "points against the face",
                                 "refused (folds: no normal faces every triangle)");
        if (refused)
            return ExpectRefused(run, "no vertex is fixed: ", "refused (closed, nothing fixed)");
        SkipForKnownFault(run, known);
        if (IsSkipped())
            return;
        const SurfaceMesh after = Output("out.off");
        ASSERT_EQ(after.NbPoints(), _Before.NbPoints());
        const double bound = kind == kDeform ? mesh.deformArea : 1.0;
        const double change = ExpectSound(run, after, border, bound, 0);
        std::string result = run.exitCode == 0 ? "0, every step 0" : "failed";
        if (kind == kDeform) {
            const double before = SmallestAngle(_Before), smallest = SmallestAngle(after);
            if (mesh.keepsAngle) {
                EXPECT_GE(smallest, before - 0.05) << "the smallest angle fell";
            }
            char angles[64];
            std::snprintf(angles, sizeof angles, ", smallest angle %.1f° → %.1f°", before,
                          smallest);
            result += angles;
        }
        if (kind == kDeform && mesh.reproducible) {
            fs::rename(_Dir / "out.off", _Dir / "first.off");
            const ToolRun perturbed = Geomfe(arguments + " --perturb 1e-12");
            ASSERT_EQ(perturbed.exitCode, 0) << perturbed.err;
            const SurfaceMesh first = Output("first.off"), second = Output("out.off");
            double drift = 0.0;
            for (size_t i = 0; i < first.points.size(); ++i)
                drift = std::max(drift, (first.points[i] - second.points[i]).norm());
            EXPECT_LT(drift, 1e-6 * Size(_Before)) << "a perturbation of 1e-12 moved the output";
            char text[48];
            std::snprintf(text, sizeof text, ", drift %.1e of the size", drift / Size(_Before));
            result += text;
        }
        return WriteRow(run, Percent(change),
                        result + "; " + run.report["result"].value("end", std::string()));
    }
    run = Geomfe("check " + input);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.report["success"]);
    WriteRow(run, "", run.exitCode == 0 ? "every derivative check passed" : "failed");
}

// Each of the tool's own defaults has an option that brings the library's rule back; each runs
// and says so in the report, and the refusals give way to --allow-shrink.
TEST(CorpusOptions, BringBackTheLibraryRules) {
    if (CORPUS_SMALL_ONLY)
        GTEST_SKIP() << "sanitizer build";
    struct Case {
        std::string arguments;
        int exitCode;
        std::vector<std::pair<std::string, nlohmann::json>> settings;
    };
    const std::string open = std::string(CORPUS_DIR) + "/mesh_with_border.off";
    const std::string closed = std::string(CORPUS_DIR) + "/cactus.off";
    const std::string wide = std::string(CORPUS_DIR) + "/patch-01.off";
    const Case cases[] = {
        {"relax " + open + " -n 2 --split 1.5 --membrane --longest-edge --area-normals",
         0,
         {{"smoothing", "centroid (membrane)"},
          {"normals", "area-weighted"},
          {"objective_length", "longest border edge rule"}}},
        {"deform " + open + " --free-sliding --area-normals",
         0,
         {{"regularising_bar_stiffness", 0.0}, {"normals", "area-weighted"}}},
        {"relax " + closed + " -n 2 --bending 0", 0, {{"bending_stiffness", 0.0}}},
        {"deform " + closed + " --allow-shrink", 0, {{"allow_shrink", true}}},
        {"deform " + wide + " --scale 1", 0, {{"scale", 1.0}, {"scale_rule", "given"}}},
        {"optimize " + closed + " --bar-stiffness 1 --allow-shrink", 0, {{"allow_shrink", true}}},
        // At 150 units, the derivative checks' absolute step and tolerance fail.
        {"check " + wide + " --as-is --faces 20", 1, {{"faces_normalised", false}}},
    };
    const fs::path dir = fs::path(CORPUS_WORK) / "runs" / "options";
    fs::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        fs::remove(dir / "report.json");
        const std::string command = "cd '" + dir.string() + "' && '" GEOMFE_TOOL "' " +
                                    c.arguments + " -q --report report.json 2> err.txt";
        const int status = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.exitCode)
            << Slurp(dir / "err.txt");
        ASSERT_TRUE(fs::exists(dir / "report.json"));
        const nlohmann::json report = nlohmann::json::parse(Slurp(dir / "report.json"));
        for (const auto& setting : c.settings)
            EXPECT_EQ(report["settings"][setting.first], setting.second) << setting.first;
    }
}

// The built-in patch under deform --lambda 1 (the README's first example): free to slide, its
// vertices crowd until the smallest angle falls from 37° to 5°; the default edge bars keep it.
TEST(CorpusOptions, EdgeBarsKeepTheBuiltInPatchsAngles) {
    const double input = SmallestAngle(geomfe::CurvedPatch(geomfe::PatchFaces::Mixed, 16));
    const fs::path dir = fs::path(CORPUS_WORK) / "runs" / "patch";
    fs::create_directories(dir);
    for (const bool sliding : {false, true}) {
        SCOPED_TRACE(sliding ? "--free-sliding" : "edge bars");
        const std::string command = "cd '" + dir.string() +
                                    "' && '" GEOMFE_TOOL "' deform --lambda 1 -q -o out.off" +
                                    (sliding ? " --free-sliding" : "");
        ASSERT_EQ(std::system(command.c_str()), 0);
        SurfaceMesh after;
        ASSERT_TRUE(geomfe::ReadMeshFile((dir / "out.off").string(), after).Ok());
        if (sliding)
            EXPECT_LT(SmallestAngle(after), 0.5 * input);
        else
            EXPECT_GE(SmallestAngle(after), input);
    }
}

std::string RunName(const ::testing::TestParamInfo<std::tuple<CorpusMesh, RunKind>>& info) {
    std::string name =
        std::string(std::get<0>(info.param).name) + "_" + kRunNames[std::get<1>(info.param)];
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRun,
                         ::testing::Combine(::testing::ValuesIn(kMeshes),
                                            ::testing::Values(kRelax, kRelaxSplit, kRelaxFixed,
                                                              kDeform, kOptimize, kCheck)),
                         RunName);

} // namespace
