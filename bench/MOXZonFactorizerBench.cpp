// Factorisers of the Newton system compared on grid-like surface matrices: the sparse
// supernodal Cholesky, the skyline (with and without its renumbering), Eigen's SimplicialLDLT
// and, when it is installed, CHOLMOD's supernodal Cholesky (with its default choice of order,
// and with AMD only). Each peer is timed on a first factorisation (analysis included), a
// factorisation of new values on the same pattern, and a solve. The sparse factoriser is also
// timed with 2, 4 and 8 threads, and on the system renumbered (its unknowns matched by keys, so
// that it keeps its analysis). After the runs tables give the ratios of the same run, the
// speedups of the threads and the agreement of the solutions.
//
// BLAS and OpenMP threads are limited to one: the program sets OPENBLAS_NUM_THREADS,
// OMP_NUM_THREADS and OMP_THREAD_LIMIT to 1 and starts itself again when they are not set.

#include "FactorizerPeers.h"
#include "SpdSystems.h"
#ifdef MOXZON_BENCH_CHOLMOD
#include "CholmodPeer.h"
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace factorizer_peers;

// A Newton system of a surface: a grid of side × side vertices with 6 unknowns each (position
// and normal blocks), every vertex coupled to its 8 neighbours' blocks, vertices numbered in
// increasing x as the solver sorts them along the longest axis (slightly jittered positions,
// so that a grid column is not one run of equations). Compressed lower triangle as handed to
// the factoriser; random couplings made positive definite by diagonal dominance.
struct SurfaceSystem {
    int side = 0;
    int n = 0;
    std::vector<int> rowStart;
    std::vector<int> column;
    std::vector<double> value;
    std::vector<double> rhs;

    double& Diagonal(int i) { return value[static_cast<size_t>(rowStart[i + 1] - 1)]; }
};

std::vector<int> EquationOfVertices(int side, std::mt19937& random) {
    std::uniform_real_distribution<double> jitter(-0.4, 0.4);
    const int vertices = side * side;
    std::vector<double> x(static_cast<size_t>(vertices));
    for (int v = 0; v < vertices; ++v)
        x[static_cast<size_t>(v)] = v % side + jitter(random);
    std::vector<int> order(static_cast<size_t>(vertices));
    for (int v = 0; v < vertices; ++v)
        order[static_cast<size_t>(v)] = v;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return x[static_cast<size_t>(a)] < x[static_cast<size_t>(b)];
    });
    std::vector<int> equation(static_cast<size_t>(vertices));
    for (int k = 0; k < vertices; ++k)
        equation[static_cast<size_t>(order[static_cast<size_t>(k)])] = k;
    return equation;
}

SurfaceSystem MakeSurfaceSystem(int side) {
    std::mt19937 random(static_cast<unsigned>(side));
    const std::vector<int> equation = EquationOfVertices(side, random);
    const int vertices = side * side;
    // Vertex blocks coupled to each vertex block, in increasing equation order.
    std::vector<std::vector<int>> lower(static_cast<size_t>(vertices));
    for (int v = 0; v < vertices; ++v)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int x = v % side + dx, y = v / side + dy;
                if (x < 0 || y < 0 || x >= side || y >= side)
                    continue;
                const int a = equation[static_cast<size_t>(v)];
                const int b = equation[static_cast<size_t>(y * side + x)];
                if (b <= a)
                    lower[static_cast<size_t>(a)].push_back(b);
            }
    std::vector<std::vector<int>> lowerColumns(static_cast<size_t>(6 * vertices));
    for (int a = 0; a < vertices; ++a) {
        std::vector<int>& blocks = lower[static_cast<size_t>(a)];
        std::sort(blocks.begin(), blocks.end());
        for (int r = 0; r < 6; ++r) {
            const int row = 6 * a + r;
            for (int b : blocks)
                for (int c = 0; c < 6 && 6 * b + c < row; ++c)
                    lowerColumns[static_cast<size_t>(row)].push_back(6 * b + c);
        }
    }
    SpdSystem randomSystem = RandomSpdSystem(lowerColumns, static_cast<unsigned>(side));
    SurfaceSystem s;
    s.side = side;
    s.n = randomSystem.n;
    s.rowStart = std::move(randomSystem.rowStart);
    s.column = std::move(randomSystem.column);
    s.value = std::move(randomSystem.value);
    s.rhs = RandomVector(s.n, static_cast<unsigned>(side) + 1);
    return s;
}

SurfaceSystem& System(int side) {
    static std::map<int, std::unique_ptr<SurfaceSystem>> systems;
    std::unique_ptr<SurfaceSystem>& s = systems[side];
    if (!s)
        s.reset(new SurfaceSystem(MakeSurfaceSystem(side)));
    return *s;
}

// ----- Peers ----------------------------------------------------------------------------------

#ifdef MOXZON_BENCH_CHOLMOD
// CHOLMOD's entry points, linked into the program.
const CholmodLibrary& Cholmod() {
    static const CholmodLibrary linked{
        &cholmod_start,       &cholmod_finish,  &cholmod_allocate_sparse,
        &cholmod_free_sparse, &cholmod_analyze, &cholmod_factorize,
        &cholmod_free_factor, &cholmod_solve,   &cholmod_free_dense,
    };
    return linked;
}
#endif

std::vector<PeerKind> PeerKinds() {
    std::vector<PeerKind> kinds = {
        {"Sparse", [] { return std::unique_ptr<Peer>(new SparsePeer); }},
        {"SkyLine", [] { return std::unique_ptr<Peer>(new SkyLinePeer(0)); }},
        {"SkyLineRcm", [] { return std::unique_ptr<Peer>(new SkyLinePeer(1)); }},
        {"EigenLDLT", [] { return std::unique_ptr<Peer>(new EigenPeer); }},
    };
#ifdef MOXZON_BENCH_CHOLMOD
    kinds.push_back({
        "Cholmod",
        [] { return std::unique_ptr<Peer>(new CholmodPeer(Cholmod(), false)); },
    });
    kinds.push_back({
        "CholmodAmd",
        [] { return std::unique_ptr<Peer>(new CholmodPeer(Cholmod(), true)); },
    });
#endif
    return kinds;
}

// The sparse factoriser with its own thread count.
std::vector<PeerKind> ThreadKinds() {
    return {
        {"Sparse2T", [] { return std::unique_ptr<Peer>(new SparsePeer(2)); }},
        {"Sparse4T", [] { return std::unique_ptr<Peer>(new SparsePeer(4)); }},
        {"Sparse8T", [] { return std::unique_ptr<Peer>(new SparsePeer(8)); }},
    };
}

// The system with its vertices (blocks of 6 unknowns) shuffled, and the keys of both numberings:
// each unknown keyed by its number in the original system.
struct Renumbered {
    SurfaceSystem system;
    std::vector<long long> keys;
    std::vector<long long> originalKeys;
};

Renumbered MakeRenumbered(const SurfaceSystem& s) {
    const int vertices = s.n / 6;
    std::vector<int> vertexOf(static_cast<size_t>(vertices));
    for (int v = 0; v < vertices; ++v)
        vertexOf[static_cast<size_t>(v)] = v;
    std::shuffle(vertexOf.begin(), vertexOf.end(), std::mt19937(7));
    std::vector<int> newOf(static_cast<size_t>(s.n));
    for (int i = 0; i < s.n; ++i)
        newOf[static_cast<size_t>(i)] = 6 * vertexOf[static_cast<size_t>(i / 6)] + i % 6;
    std::vector<std::vector<std::pair<int, double>>> rows(static_cast<size_t>(s.n));
    for (int i = 0; i < s.n; ++i)
        for (int k = s.rowStart[static_cast<size_t>(i)]; k < s.rowStart[static_cast<size_t>(i) + 1];
             ++k) {
            const int a = newOf[static_cast<size_t>(i)];
            const int b = newOf[static_cast<size_t>(s.column[static_cast<size_t>(k)] - 1)];
            rows[static_cast<size_t>(std::max(a, b))].push_back(
                {std::min(a, b), s.value[static_cast<size_t>(k)]});
        }
    Renumbered r;
    r.system.side = s.side;
    r.system.n = s.n;
    r.system.rhs = s.rhs;
    r.system.rowStart.push_back(0);
    for (auto& row : rows) {
        std::sort(row.begin(), row.end());
        for (const auto& entry : row) {
            r.system.column.push_back(entry.first + 1);
            r.system.value.push_back(entry.second);
        }
        r.system.rowStart.push_back(static_cast<int>(r.system.column.size()));
    }
    r.keys.resize(static_cast<size_t>(s.n));
    r.originalKeys.resize(static_cast<size_t>(s.n));
    for (int i = 0; i < s.n; ++i) {
        r.keys[static_cast<size_t>(newOf[static_cast<size_t>(i)])] = i;
        r.originalKeys[static_cast<size_t>(i)] = i;
    }
    return r;
}

Renumbered& RenumberedSystem(int side) {
    static std::map<int, std::unique_ptr<Renumbered>> systems;
    std::unique_ptr<Renumbered>& r = systems[side];
    if (!r)
        r.reset(new Renumbered(MakeRenumbered(System(side))));
    return *r;
}

// Cases are named by their number of unknowns.
std::string Label(int side) {
    return std::to_string(6 * side * side);
}

Peer& Factorised(const PeerKind& kind, int side) {
    return FactorisedPeer(kind, "side " + std::to_string(side), RowsOf(System(side)));
}

// ----- Runs -----------------------------------------------------------------------------------

void RunFactorize(benchmark::State& state, const PeerKind* kind, int side) {
    SurfaceSystem& s = System(side);
    TimeFactorize(state, *kind, RowsOf(s), true);
    state.counters["n"] = s.n;
}

void RunRefactorize(benchmark::State& state, const PeerKind* kind, int side) {
    TimeRefactorize(state, Factorised(*kind, side), RowsOf(System(side)));
}

void RunSolve(benchmark::State& state, const PeerKind* kind, int side) {
    TimeSolve(state, Factorised(*kind, side), System(side).rhs);
}

// The renumbered system and the original one in turn on the factorised instance: each call
// matches the unknowns by their keys, compares the graphs and keeps the analysis.
void RunRenumbered(benchmark::State& state, const PeerKind* kind, int side) {
    SparsePeer& sparse = static_cast<SparsePeer&>(Factorised(*kind, side));
    Renumbered& r = RenumberedSystem(side);
    bool renumbered = false;
    for (auto _ : state) {
        renumbered = !renumbered;
        const bool done =
            renumbered ? sparse.FactorizeWithKeys(RowsOf(r.system), r.keys.data())
                       : sparse.FactorizeWithKeys(RowsOf(System(side)), r.originalKeys.data());
        if (!done)
            state.SkipWithError("factorisation failed");
    }
    if (renumbered)
        sparse.FactorizeWithKeys(RowsOf(System(side)), r.originalKeys.data());
    state.counters["analyses"] = static_cast<double>(sparse.Analyses());
}

// Sides of the grids: 150 to 135000 unknowns; the small ones locate where the skyline stops
// being the faster choice.
const int Sides[] = {5, 10, 15, 20, 29, 58, 100, 150};
const char* Phases[] = {"Factorize", "Refactorize", "Solve"};

bool Ran(const RatioReporter& reporter, int side) {
    for (const char* phase : Phases)
        if (!std::isnan(reporter.Time("Sparse", phase, Label(side))))
            return true;
    return false;
}

// Speedup of each thread count over one thread (Sparse's time / its time), and the time of a
// factorisation of the renumbered system.
void PrintThreads(const RatioReporter& reporter) {
    const std::vector<PeerKind> kinds = ThreadKinds();
    std::printf("\nThreads (Sparse's time / the time with threads; > 1: faster with them) and the "
                "renumbered system\n%8s %-11s %10s",
                "n", "phase", "Sparse ms");
    for (const PeerKind& kind : kinds)
        std::printf(" %9s", kind.name);
    std::printf("\n");
    for (int side : Sides)
        for (const char* phase : Phases) {
            const double reference = reporter.Time("Sparse", phase, Label(side));
            if (std::isnan(reference))
                continue;
            std::printf("%8s %-11s %10.3f", Label(side).c_str(), phase, reference);
            for (const PeerKind& kind : kinds)
                std::printf(" %9.2f", reference / reporter.Time(kind.name, phase, Label(side)));
            std::printf("\n");
        }
    for (int side : Sides) {
        const double renumbered = reporter.Time("Sparse", "Renumbered", Label(side));
        if (!std::isnan(renumbered))
            std::printf("%8s Renumbered  %10.3f  (Factorize %.3f, Refactorize %.3f)\n",
                        Label(side).c_str(), renumbered,
                        reporter.Time("Sparse", "Factorize", Label(side)),
                        reporter.Time("Sparse", "Refactorize", Label(side)));
    }
}

// Do the thread counts give the same bits as one thread?
void PrintThreadAgreement(int side) {
    std::vector<double> reference = System(side).rhs;
    static_cast<SparsePeer&>(Factorised(PeerKinds()[0], side)).Solve(reference);
    for (const PeerKind& kind : ThreadKinds()) {
        std::vector<double> x = System(side).rhs;
        Factorised(kind, side).Solve(x);
        std::printf(" %s %s", kind.name,
                    std::memcmp(x.data(), reference.data(), sizeof(double) * x.size()) == 0
                        ? "same bits"
                        : "DIFFERENT BITS");
    }
}

void PrintRatios(const RatioReporter& reporter) {
    PrintThreads(reporter);
    const std::vector<PeerKind> kinds = PeerKinds();
    const RatioColumns columns{"n", 8, 11};
    PrintRatioHeading(columns, kinds);
    for (int side : Sides)
        for (const char* phase : Phases) {
            if (!Ran(reporter, side))
                continue;
            PrintRatioRow(columns, kinds, reporter, Label(side), phase);
        }
    std::printf("\nSparse factor: size, operations and rate of its refactorisation; agreement of "
                "the solutions with Sparse's (relative difference)\n");
    for (int side : Sides) {
        if (!Ran(reporter, side))
            continue;
        SparsePeer& sparse = static_cast<SparsePeer&>(Factorised(kinds[0], side));
        std::vector<double> reference = System(side).rhs;
        sparse.Solve(reference);
        const double ms = reporter.Time("Sparse", "Refactorize", Label(side));
        std::printf("%8d  %8.1f MB  %9.3g flops  %6.1f GFlop/s ", 6 * side * side,
                    sparse.FactorMegabytes(), sparse.Flops(), sparse.Flops() / ms * 1e-6);
        for (size_t k = 1; k < kinds.size(); ++k) {
            if (std::isnan(reporter.Time(kinds[k].name, "Factorize", Label(side))))
                continue;
            std::vector<double> x = System(side).rhs;
            Factorised(kinds[k], side).Solve(x);
            std::printf(" %s %.1e", kinds[k].name, RelativeDifference(x, reference));
        }
        if (!std::isnan(reporter.Time(ThreadKinds()[0].name, "Factorize", Label(side))))
            PrintThreadAgreement(side);
#ifdef MOXZON_BENCH_CHOLMOD
        for (const PeerKind& kind : kinds)
            if (std::string(kind.name) == "Cholmod")
                std::printf("  (Cholmod chose %s)",
                            static_cast<CholmodPeer&>(Factorised(kind, side)).OrderingName());
#endif
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv) {
    LimitThreads(argv);
    static const std::vector<PeerKind> kinds = PeerKinds();
    static const std::vector<PeerKind> threadKinds = ThreadKinds();
    for (int side : Sides) {
        for (const std::vector<PeerKind>* group : {&kinds, &threadKinds})
            for (const PeerKind& kind : *group) {
                RegisterPhase("Factorize", kind, Label(side), RunFactorize, side);
                RegisterPhase("Refactorize", kind, Label(side), RunRefactorize, side);
                RegisterPhase("Solve", kind, Label(side), RunSolve, side);
            }
        RegisterPhase("Renumbered", kinds[0], Label(side), RunRenumbered, side);
    }
    return RunWithRatios(argc, argv, PrintRatios);
}
