// What the skyline factoriser's envelope-reducing renumbering buys on the matrices of the
// library's owners, with and without it in the same run:
// - DeformerFactorize: one factorisation (pattern analysis included, as the solver creates a
//   factoriser for every assembly) of the base-mesh deformer's first Newton matrix;
// - DeformerRun: a whole MOXGeomFeDeformBaseMesh::Run;
// - DeformerTrianglesFactorize: the same on the grid with every quadrangle cut into two
//   triangles;
// - MeshFactorize: the same for the first Newton matrix of the deformable mesh.
// Base meshes are curved quadrangle grids with their border fixed (about 300, 1 000 and 3 000
// vertices); the deformable mesh loads the same grids cut into triangles, and a smaller one. Each
// benchmark reports the factor's envelope (entries stored) as a counter; a table of the ratios
// without over with the renumbering follows the results.

#include "MOXGeomFeDeformBaseMesh.h"
#include "MOXGeomFeMesh.h"
#include "MOXGeomFeSolver.h"
#include "MOXKPLOutput.h"
#include "MOXZonSkyLine.h"
#include "NewtonSystemCapture.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Grid cells per side: (n + 1)² vertices.
const int kCells[] = {16, 31, 54};
// A small mesh too: its matrices are factorised as given, the renumbering not being worth
// its analysis.
const int kSmallMeshCells = 8;
// Without the renumbering a run at 3 000 vertices takes tens of factorisations of a minute
// or more each; it is left out.
const int kLargestUnreorderedRun = 31;

int NbVertices(int cells) {
    return (cells + 1) * (cells + 1);
}

enum class Owner { Deformer, DeformerTriangles, Mesh };

// The grid with each quadrangle A, B, C, D cut along A–C into A, D, C and A, C, B, which keeps
// the faces' orientation.
BaseMesh CutIntoTriangles(const BaseMesh& grid) {
    BaseMesh triangles = grid;
    triangles.corners.clear();
    triangles.a.clear();
    triangles.b.clear();
    triangles.c.clear();
    triangles.d.clear();
    for (int f = 0; f < grid.NbFaces(); ++f) {
        if (grid.corners[f] == 3) {
            triangles.AddTriangle(grid.a[f], grid.b[f], grid.c[f]);
            continue;
        }
        triangles.AddTriangle(grid.a[f], grid.d[f], grid.c[f]);
        triangles.AddTriangle(grid.a[f], grid.c[f], grid.b[f]);
    }
    triangles.Refresh();
    return triangles;
}

// Newton matrices, made positive definite, built once per owner and grid.
const CapturedSystem& NewtonSystem(Owner owner, int cells) {
    static std::map<std::pair<Owner, int>, CapturedSystem> systems;
    auto found = systems.find({owner, cells});
    if (found != systems.end())
        return found->second;
    const BaseMesh grid = PerturbedCurvedGrid(cells, false);
    CapturedSystem system;
    if (owner == Owner::Deformer) {
        system = CaptureDeformerNewtonSystem(grid);
    } else if (owner == Owner::DeformerTriangles) {
        system = CaptureDeformerNewtonSystem(CutIntoTriangles(grid));
    } else {
        MOXGeomFeMesh mesh;
        if (LoadGridIntoMesh(grid, mesh) == 0)
            system = CaptureMeshNewtonSystem(mesh);
    }
    if (system.n > 0)
        system.MakePositiveDefinite();
    return systems.emplace(std::make_pair(owner, cells), std::move(system)).first->second;
}

void SetCommonCounters(benchmark::State& state, int cells, int reordering, long long envelope) {
    state.counters["vertices"] = NbVertices(cells);
    state.counters["reordering"] = reordering;
    state.counters["envelope"] = static_cast<double>(envelope);
}

void Factorize(benchmark::State& state, Owner owner) {
    const int cells = static_cast<int>(state.range(0));
    const int reordering = static_cast<int>(state.range(1));
    CapturedSystem system = NewtonSystem(owner, cells);
    if (system.n == 0) {
        state.SkipWithError("no Newton system");
        return;
    }
    long long envelope = 0;
    for (auto _ : state) {
        MOXZonSkyLine skyline;
        skyline.SetReordering(reordering);
        if (system.Factorize(skyline) != 0) {
            state.SkipWithError("factorisation failed");
            return;
        }
        envelope = skyline.GetEnvelopeSize();
    }
    SetCommonCounters(state, cells, reordering, envelope);
    state.counters["unknowns"] = system.n;
}

void DeformerFactorize(benchmark::State& state) {
    Factorize(state, Owner::Deformer);
}

void DeformerTrianglesFactorize(benchmark::State& state) {
    Factorize(state, Owner::DeformerTriangles);
}

void MeshFactorize(benchmark::State& state) {
    Factorize(state, Owner::Mesh);
}

void CountStep(void* context, int, int, double, double, double, int) {
    ++*static_cast<int*>(context);
}

void DeformerRun(benchmark::State& state) {
    const int cells = static_cast<int>(state.range(0));
    const int reordering = static_cast<int>(state.range(1));
    BaseMesh grid = PerturbedCurvedGrid(cells, false);
    ScopedDefaultReordering scoped(reordering);
    // These runs measure the skyline's renumbering: keep large systems off the sparse factoriser.
    MOXGeomFeSolver::SetFactorizerChoice(MOXGeomFeSolver::kFactorizerSkyline);
    int steps = 0;
    for (auto _ : state) {
        MOXGeomFeDeformBaseMesh deformer(grid.NbPoints(), grid.points.data(), grid.normals.data(),
                                         grid.NbFixed(), grid.Fixed(), grid.NbFaces(), grid.faces);
        steps = 0;
        deformer.SetStepCallback(CountStep, &steps);
        if (deformer.Run() != 0) {
            state.SkipWithError("the run failed");
            return;
        }
    }
    MOXGeomFeSolver::SetFactorizerChoice(MOXGeomFeSolver::kFactorizerBySize);
    SetCommonCounters(state, cells, reordering,
                      NewtonSystem(Owner::Deformer, cells).EnvelopeSize(reordering));
    state.counters["steps"] = steps;
}

void RegisterAll() {
    for (int reordering : {0, 1})
        benchmark::RegisterBenchmark("MeshFactorize", MeshFactorize)
            ->Args({kSmallMeshCells, reordering})
            ->Unit(benchmark::kMillisecond);
    for (int cells : kCells) {
        for (int reordering : {0, 1}) {
            // Slow cases run once: their time is seconds or more.
            auto* factorize = benchmark::RegisterBenchmark("DeformerFactorize", DeformerFactorize)
                                  ->Args({cells, reordering})
                                  ->Unit(benchmark::kMillisecond);
            auto* triangles = benchmark::RegisterBenchmark("DeformerTrianglesFactorize",
                                                           DeformerTrianglesFactorize)
                                  ->Args({cells, reordering})
                                  ->Unit(benchmark::kMillisecond);
            if (reordering == 0 && cells > kCells[0]) {
                factorize->Iterations(1);
                triangles->Iterations(1);
            }
            if (reordering == 1 || cells <= kLargestUnreorderedRun) {
                auto* run = benchmark::RegisterBenchmark("DeformerRun", DeformerRun)
                                ->Args({cells, reordering})
                                ->Unit(benchmark::kMillisecond);
                if (reordering == 0)
                    run->Iterations(1);
            }
            benchmark::RegisterBenchmark("MeshFactorize", MeshFactorize)
                ->Args({cells, reordering})
                ->Unit(benchmark::kMillisecond);
        }
    }
}

// The console table, then the ratios of each benchmark without over with the renumbering.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            const auto counter = [&run](const char* name) {
                auto found = run.counters.find(name);
                return found != run.counters.end() ? found->second.value : 0.0;
            };
            Measure& measure =
                _Measures[{run.run_name.function_name, static_cast<int>(counter("vertices"))}]
                         [counter("reordering") != 0.0 ? 1 : 0];
            measure.known = true;
            measure.milliseconds = run.GetAdjustedRealTime() *
                                   benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                                   benchmark::GetTimeUnitMultiplier(run.time_unit);
            measure.envelope = counter("envelope");
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        char line[256];
        std::snprintf(line, sizeof line, "\n%-26s %8s %14s %14s %8s %12s %12s %8s\n", "benchmark",
                      "vertices", "envelope off", "envelope on", "ratio", "ms off", "ms on",
                      "speedup");
        out << line;
        for (const auto& entry : _Measures) {
            const Measure& off = entry.second[0];
            const Measure& on = entry.second[1];
            if (!on.known)
                continue;
            if (off.known)
                std::snprintf(line, sizeof line,
                              "%-26s %8d %14.0f %14.0f %8.2f %12.3f %12.3f %8.2f\n",
                              entry.first.first.c_str(), entry.first.second, off.envelope,
                              on.envelope, off.envelope / on.envelope, off.milliseconds,
                              on.milliseconds, off.milliseconds / on.milliseconds);
            else
                std::snprintf(line, sizeof line, "%-26s %8d %14s %14.0f %8s %12s %12.3f %8s\n",
                              entry.first.first.c_str(), entry.first.second, "-", on.envelope, "-",
                              "-", on.milliseconds, "-");
            out << line;
        }
    }

private:
    struct Measure {
        bool known = false;
        double milliseconds = 0.0;
        double envelope = 0.0;
    };
    std::map<std::pair<std::string, int>, std::array<Measure, 2>> _Measures;
};

} // namespace

int main(int argc, char** argv) {
    MOXKPLOutput::SetStream(nullptr);
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
