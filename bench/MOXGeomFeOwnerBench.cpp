// Whole runs of the owners on generated curved grids, with the skyline and with the sparse
// factoriser: a deformer Run, an optimiser Run and one OneStep of a deformable mesh. Each run
// reports its Newton steps, the time per step and the process's peak resident memory (VmHWM,
// process-wide: run one size per invocation, e.g. --benchmark_filter=/1024$, to read the
// figure of that size alone).

#include "BaseMeshFixtures.h"
#include "MeshInvariants.h"
#include "NewtonSystemCapture.h"

#include "MOXGeomFeDeformBaseMesh.h"
#include "MOXGeomFeDeformForBaseMeshOptimization.h"
#include "MOXGeomFeMesh.h"
#include "MOXGeomFeSolver.h"
#include "MOXGeomFeSolverSettings.h"
#include "MOXKPLOutput.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

namespace {

// Peak resident set of the process in megabytes (VmHWM of /proc/self/status), 0 if unknown.
double PeakMegabytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return 0.0;
    char line[256];
    double kilobytes = 0.0;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kilobytes = std::atof(line + 6);
    std::fclose(status);
    return kilobytes / 1024.0;
}

struct Backend {
    const char* name;
    int choice;
};
const Backend Backends[] = {{"SkyLine", MOXGeomFeSolver::kFactorizerSkyline},
                            {"Sparse", MOXGeomFeSolver::kFactorizerSparse}};

class ScopedFactorizer {
public:
    explicit ScopedFactorizer(int choice) { MOXGeomFeSolver::SetFactorizerChoice(choice); }
    ~ScopedFactorizer() {
        MOXGeomFeSolver::SetFactorizerChoice(MOXGeomFeSolver::kFactorizerBySize);
    }
};

// The owners' diagnostics go to a string, not to the console of the benchmark.
class QuietOutput {
public:
    QuietOutput() { MOXKPLOutput::SetStream(&_Text); }
    ~QuietOutput() { MOXKPLOutput::ResetStream(); }

private:
    std::ostringstream _Text;
};

void CountStep(void* context, int, int, double, double, double, int) {
    ++*static_cast<int*>(context);
}

// Milliseconds of the timed part of the last run.
class Stopwatch {
public:
    void Start() { _Start = std::chrono::steady_clock::now(); }
    void Stop() {
        _Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - _Start)
                  .count();
    }
    double Ms() const { return _Ms; }

private:
    std::chrono::steady_clock::time_point _Start;
    double _Ms = 0.0;
};

void Report(benchmark::State& state, int vertices, int steps, int code, const Stopwatch& watch) {
    state.counters["vertices"] = vertices;
    state.counters["steps"] = steps;
    state.counters["msPerStep"] = steps > 0 ? watch.Ms() / steps : 0.0;
    state.counters["peakMB"] = PeakMegabytes();
    state.counters["code"] = code;
}

std::unique_ptr<MOXGeomFeDeformBaseMesh> MakeDeformer(BaseMesh& mesh) {
    return std::unique_ptr<MOXGeomFeDeformBaseMesh>(
        new MOXGeomFeDeformBaseMesh(mesh.NbPoints(), mesh.points.data(), mesh.normals.data(),
                                    mesh.NbFixed(), mesh.Fixed(), mesh.NbFaces(), mesh.faces));
}

// The first point fixed, every coefficient 1.
std::unique_ptr<MOXGeomFeDeformForBaseMeshOptimization> MakeOptimiser(BaseMesh& mesh) {
    std::unique_ptr<MOXGeomFeDeformForBaseMeshOptimization> optimiser(
        new MOXGeomFeDeformForBaseMeshOptimization(mesh.NbPoints(), mesh.points.data(), 1,
                                                   mesh.NbFaces(), 0, mesh.faces));
    optimiser->SetBarStringStiffness(1.0);
    optimiser->SetSquaredPolygonArea(1.0);
    optimiser->SetOrthogonalCornerStiffness(1.0);
    optimiser->SetOrthogonalDiagonalStiffness(1.0);
    optimiser->SetDiagonalDistanceStiffness(1.0);
    return optimiser;
}

// A whole Run of an owner built by `make` on a perturbed mixed curved grid (building not timed).
template <class Owner>
void RunOwner(benchmark::State& state, int choice, int side,
              std::unique_ptr<Owner> (*make)(BaseMesh&)) {
    QuietOutput quiet;
    ScopedFactorizer factorizer(choice);
    const BaseMesh input = PerturbedCurvedGrid(side, true);
    int steps = 0, code = 0;
    Stopwatch watch;
    for (auto _ : state) {
        state.PauseTiming();
        BaseMesh mesh = input;
        std::unique_ptr<Owner> owner = make(mesh);
        steps = 0;
        owner->SetStepCallback(CountStep, &steps);
        state.ResumeTiming();
        watch.Start();
        code = owner->Run();
        watch.Stop();
        state.PauseTiming();
        owner.reset();
        state.ResumeTiming();
    }
    Report(state, input.NbPoints(), steps, code, watch);
}

void RunDeformer(benchmark::State& state, int choice, int side) {
    RunOwner(state, choice, side, MakeDeformer);
}

void RunOptimiser(benchmark::State& state, int choice, int side) {
    RunOwner(state, choice, side, MakeOptimiser);
}

// One step of a deformable mesh loaded with the grid's triangles (loading not timed): one
// Newton step and the connectivity edits that follow it.
void RunMeshStep(benchmark::State& state, int choice, int side) {
    QuietOutput quiet;
    ScopedFactorizer factorizer(choice);
    const BaseMesh grid = CurvedGrid(side, 0.3, false);
    int code = 0;
    Stopwatch watch;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<MOXGeomFeMesh> mesh(new MOXGeomFeMesh);
        code = LoadGridIntoMesh(grid, *mesh);
        state.ResumeTiming();
        watch.Start();
        if (code == 0)
            code = mesh->OneStep(1);
        watch.Stop();
        // The mesh's destruction is not part of the step.
        state.PauseTiming();
        mesh.reset();
        state.ResumeTiming();
    }
    Report(state, grid.NbPoints(), 1, code, watch);
}

// Settings of a run of consecutive mesh steps, restored afterwards.
struct StepSettings {
    bool normalMode;
    int threads;
    bool warmStart;
};

class ScopedSettings {
public:
    explicit ScopedSettings(const StepSettings& settings) {
        MOXGeomFeSolverSettings::SetThreadCount(settings.threads);
        MOXGeomFeSolverSettings::SetShiftWarmStart(settings.warmStart ? 1 : 0);
    }
    ~ScopedSettings() {
        MOXGeomFeSolverSettings::SetThreadCount(1);
        MOXGeomFeSolverSettings::SetShiftWarmStart(0);
    }
};

// Consecutive OneStep(1) calls of a deformable mesh on the grid's triangles (border fixed),
// in the tangential (default) or normal mode: the first step, the later ones, the shift of the
// last step (0 when it needed none beyond the first one), and the analyses and fresh orders
// that the sparse factoriser made over the steps.
void RunMeshSteps(benchmark::State& state, StepSettings settings, int side, int steps) {
    QuietOutput quiet;
    ScopedSettings scoped(settings);
    const BaseMesh grid = CurvedGrid(side, 0.3, false);
    int code = 0, done = 0;
    double firstMs = 0.0, laterMs = 0.0, shift = 0.0;
    long long analyses = 0, orderings = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<MOXGeomFeMesh> mesh(new MOXGeomFeMesh);
        code = LoadGridIntoMesh(grid, *mesh);
        if (settings.normalMode)
            mesh->SetNormalMode();
        state.ResumeTiming();
        done = 0;
        firstMs = laterMs = 0.0;
        for (int step = 0; step < steps && code == 0; ++step) {
            Stopwatch watch;
            watch.Start();
            code = mesh->OneStep(1);
            watch.Stop();
            (step == 0 ? firstMs : laterMs) += watch.Ms();
            ++done;
        }
        shift = mesh->GetShift();
        state.PauseTiming();
        const MOXGeomFeSolver* solver = MOXGeomFeMeshProbe(*mesh).Solver();
        analyses = solver != nullptr ? solver->GetSparseAnalysisCount() : 0;
        orderings = solver != nullptr ? solver->GetSparseOrderingCount() : 0;
        mesh.reset();
        state.ResumeTiming();
    }
    state.counters["triangles"] = 2.0 * side * side;
    state.counters["steps"] = done;
    state.counters["firstMs"] = firstMs;
    state.counters["laterMsPerStep"] = done > 1 ? laterMs / (done - 1) : 0.0;
    state.counters["lastShift"] = shift;
    state.counters["analyses"] = static_cast<double>(analyses);
    state.counters["orderings"] = static_cast<double>(orderings);
    state.counters["peakMB"] = PeakMegabytes();
    state.counters["code"] = code;
}

struct StepCase {
    const char* name;
    StepSettings settings;
    int side;
};
// 224 × 224 squares cut into 100 352 triangles, and about 1k, 10k and 25k triangles.
const StepCase StepCases[] = {
    {"Normal/T1/Cold", {true, 1, false}, 22},       {"Normal/T1/Cold", {true, 1, false}, 71},
    {"Normal/T1/Cold", {true, 1, false}, 224},      {"Normal/T1/Cold", {true, 1, false}, 112},
    {"Normal/T8/Cold", {true, 8, false}, 224},      {"Normal/T8/Cold", {true, 8, false}, 71},
    {"Tangential/T1/Cold", {false, 1, false}, 22},  {"Tangential/T1/Cold", {false, 1, false}, 71},
    {"Tangential/T1/Cold", {false, 1, false}, 224}, {"Tangential/T8/Cold", {false, 8, false}, 224},
    {"Tangential/T1/Warm", {false, 1, true}, 224},  {"Tangential/T8/Warm", {false, 8, true}, 224}};
const int kMeshSteps = 3;

struct Owner {
    const char* name;
    void (*run)(benchmark::State&, int, int);
};
const Owner Owners[] = {
    {"Deformer", RunDeformer}, {"Optimiser", RunOptimiser}, {"MeshOneStep", RunMeshStep}};

// Grid sides: about 1k, 10k and 50k vertices ((side + 1)² points).
const int Sides[] = {31, 99, 223};

} // namespace

int main(int argc, char** argv) {
    for (int side : Sides)
        for (const Owner& owner : Owners)
            for (const Backend& backend : Backends) {
                const std::string name = std::string(owner.name) + "/" + backend.name + "/" +
                                         std::to_string((side + 1) * (side + 1));
                benchmark::RegisterBenchmark(name.c_str(), owner.run, backend.choice, side)
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
            }
    for (const StepCase& c : StepCases) {
        const std::string name =
            std::string("MeshSteps/") + c.name + "/" + std::to_string(2 * c.side * c.side);
        benchmark::RegisterBenchmark(name.c_str(), RunMeshSteps, c.settings, c.side, kMeshSteps)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
