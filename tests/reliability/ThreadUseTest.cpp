// Distinct objects used on distinct threads at the same time give the results they give alone,
// and the diagnostic stream keeps every line whole. Meant to run under ThreadSanitizer too,
// which also watches the process-wide state they share: the diagnostic stream, the loading
// counters of the mesh and the shared scratch of the squared polygon area elements.

#include "MOXKPLOutput.h"
#include "OwnerRuns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using LineCounts = std::map<std::string, int>;

LineCounts CountLines(const std::string& text) {
    LineCounts counts;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        ++counts[line];
    return counts;
}

struct Job {
    std::string name;
    std::function<Outcome()> run;
};

BaseMesh WithNormalsAgainstTheFaces(BaseMesh mesh) {
    for (MOXMathVector& n : mesh.normals)
        n = MOXMathVector(-n.x, -n.y, -n.z);
    return mesh;
}

BaseMesh WithAFaceOutOfRange(BaseMesh mesh) {
    mesh.b[0] = mesh.NbPoints();
    return mesh;
}

BaseMesh WithACollapsedQuadrangle(BaseMesh mesh) {
    for (int f = 0; f < mesh.NbFaces(); ++f)
        if (mesh.corners[f] == 4) {
            mesh.points[mesh.c[f]] = mesh.points[mesh.a[f]];
            break;
        }
    return mesh;
}

// Successful runs and failing ones, which write diagnostics, of every owner; meshes of several
// sizes, whose loading lines carry their own counts.
std::vector<Job> Jobs() {
    return {
        {"deformer", [] { return RunDeformer(CapForDeformer()); }},
        {"deformer, normals against",
         [] { return RunDeformer(WithNormalsAgainstTheFaces(CapForDeformer())); }},
        {"deformer, bad index", [] { return RunDeformer(WithAFaceOutOfRange(CapForDeformer())); }},
        {"optimiser", [] { return RunOptimiser(GridForOptimiser()); }},
        {"optimiser, collapsed quadrangle",
         [] { return RunOptimiser(WithACollapsedQuadrangle(GridForOptimiser())); }},
        {"mesh 3 x 3", [] { return RunMesh(PatchForMesh(), true, 3); }},
        {"mesh 2 x 1", [] { return RunMesh(FlatGrid(2, 1), false, 2); }},
        {"mesh hexagon", [] { return RunMesh(HexagonFan(), false, 2); }},
    };
}

class ThreadUse : public ::testing::Test {
protected:
    void SetUp() override { MOXKPLOutput::SetStream(&_Text); }
    void TearDown() override { MOXKPLOutput::ResetStream(); }

    std::string TakeText() {
        const std::string text = _Text.str();
        _Text.str("");
        return text;
    }

    // Runs every job alone, then every job `rounds` times on each of `nbThreads` threads at
    // once (each thread starting at a different job): each run must give its result alone, and
    // the diagnostic text must hold exactly the lines of all those runs.
    void ExpectSameResultsOnThreads(const std::vector<Job>& jobs, int nbThreads, int rounds) {
        std::vector<Outcome> alone;
        std::vector<LineCounts> aloneLines;
        TakeText();
        for (const Job& job : jobs) {
            alone.push_back(job.run());
            aloneLines.push_back(CountLines(TakeText()));
        }

        std::vector<std::vector<Outcome>> results(static_cast<std::size_t>(nbThreads));
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < nbThreads; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < nbThreads) {
                }
                for (int r = 0; r < rounds; ++r)
                    for (std::size_t k = 0; k < jobs.size(); ++k)
                        results[t].push_back(jobs[(k + t) % jobs.size()].run());
            });
        }
        for (std::thread& thread : threads)
            thread.join();

        LineCounts expectedLines;
        for (int t = 0; t < nbThreads; ++t) {
            for (std::size_t i = 0; i < results[t].size(); ++i) {
                const std::size_t k = (i + t) % jobs.size();
                EXPECT_EQ(results[t][i].Hex(), alone[k].Hex()) << jobs[k].name << ", thread " << t;
                for (const auto& line : aloneLines[k])
                    expectedLines[line.first] += line.second;
            }
        }
        EXPECT_EQ(CountLines(TakeText()), expectedLines);
    }

private:
    std::ostringstream _Text;
};

TEST_F(ThreadUse, EveryOwnerOnDistinctThreadsGivesItsSingleThreadedResults) {
    ExpectSameResultsOnThreads(Jobs(), 4, 2);
}

// Loads of distinct meshes overlap: the loading counters of one must not count the other's
// triangles and boundary edges.
TEST_F(ThreadUse, MeshesLoadedAtOnceReportTheirOwnCounts) {
    std::vector<Job> meshes;
    for (const Job& job : Jobs())
        if (job.name.compare(0, 4, "mesh") == 0)
            meshes.push_back(job);
    ExpectSameResultsOnThreads(meshes, 4, 25);
}

// Newton systems of more than 4000 unknowns go to the sparse supernodal factoriser.
TEST_F(ThreadUse, LargeDeformersAtOnceUseTheSparseFactoriserSafely) {
    ExpectSameResultsOnThreads(
        {{"deformer 29 x 29", [] { return RunDeformer(CurvedGrid(28, 0.3, true)); }}}, 2, 1);
}

// Optimisers build and release squared polygon area elements, which share one scratch object.
TEST_F(ThreadUse, OptimisersAtOnceShareTheAreaScratchSafely) {
    std::vector<Job> optimisers;
    for (const Job& job : Jobs())
        if (job.name.compare(0, 9, "optimiser") == 0)
            optimisers.push_back(job);
    ExpectSameResultsOnThreads(optimisers, 4, 3);
}

TEST_F(ThreadUse, TheJobsCoverSuccessesAndFailuresThatWriteDiagnostics) {
    const std::vector<Job> jobs = Jobs();
    int failures = 0;
    for (const Job& job : jobs) {
        const Outcome outcome = job.run();
        failures += outcome.code != 0 ? 1 : 0;
        EXPECT_TRUE(AllFinite(outcome)) << job.name;
    }
    EXPECT_EQ(failures, 3);
    EXPECT_FALSE(TakeText().empty());
}

} // namespace
