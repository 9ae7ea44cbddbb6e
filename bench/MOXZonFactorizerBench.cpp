// Factorisers of the Newton system compared on grid-like surface matrices: the sparse
// supernodal Cholesky, the skyline (with and without its renumbering), Eigen's SimplicialLDLT
// and, when it is installed, CHOLMOD's supernodal Cholesky (with its default choice of order,
// and with AMD only). Each peer is timed on a first factorisation (analysis included), a
// factorisation of new values on the same pattern, and a solve. After the runs a table gives
// the ratios of the same run, and the agreement of the solutions.
//
// BLAS and OpenMP threads are limited to one: the program sets OPENBLAS_NUM_THREADS,
// OMP_NUM_THREADS and OMP_THREAD_LIMIT to 1 and starts itself again when they are not set.

#include "MOXZonSkyLine.h"
#include "MOXZonSparseCholesky.h"

#include <Eigen/SparseCholesky>
#include <benchmark/benchmark.h>
#ifdef MOXZON_BENCH_CHOLMOD
#include <cholmod.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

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

    int nnz() const { return static_cast<int>(column.size()); }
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
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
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
    SurfaceSystem s;
    s.side = side;
    s.n = 6 * vertices;
    std::vector<double> dominance(static_cast<size_t>(s.n), 1.0);
    s.rowStart.push_back(0);
    for (int a = 0; a < vertices; ++a) {
        std::vector<int>& blocks = lower[static_cast<size_t>(a)];
        std::sort(blocks.begin(), blocks.end());
        for (int r = 0; r < 6; ++r) {
            const int row = 6 * a + r;
            for (int b : blocks)
                for (int c = 0; c < 6; ++c) {
                    const int col = 6 * b + c;
                    if (col >= row)
                        continue;
                    const double entry = uniform(random);
                    s.column.push_back(col + 1);
                    s.value.push_back(entry);
                    dominance[static_cast<size_t>(row)] += std::fabs(entry);
                    dominance[static_cast<size_t>(col)] += std::fabs(entry);
                }
            s.column.push_back(row + 1);
            s.value.push_back(0.0);
            s.rowStart.push_back(static_cast<int>(s.column.size()));
        }
    }
    for (int i = 0; i < s.n; ++i)
        s.Diagonal(i) = dominance[static_cast<size_t>(i)];
    s.rhs.resize(static_cast<size_t>(s.n));
    for (double& b : s.rhs)
        b = uniform(random);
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

class Peer {
public:
    virtual ~Peer() = default;
    // Analysis and factorisation of the system's pattern and values.
    virtual bool Factorize(SurfaceSystem& s) = 0;
    // New values on the pattern already analysed.
    virtual bool Refactorize(SurfaceSystem& s) = 0;
    virtual bool Solve(const SurfaceSystem& s, std::vector<double>& x) = 0;
    virtual double FactorMegabytes() const = 0;
};

class SparsePeer : public Peer {
public:
    bool Factorize(SurfaceSystem& s) override {
        _Cholesky.reset(new MOXZonSparseCholesky);
        return Refactorize(s);
    }
    bool Refactorize(SurfaceSystem& s) override {
        return _Cholesky->Factorize(s.n, s.nnz(), s.rowStart.data(), s.column.data(),
                                    s.value.data()) == 0;
    }
    bool Solve(const SurfaceSystem& s, std::vector<double>& x) override {
        double* data = x.data();
        return _Cholesky->Solve(s.n, data) == 0;
    }
    double FactorMegabytes() const override { return 8e-6 * _Cholesky->GetFactorSize(); }
    double Flops() const { return _Cholesky->GetFactorFlops(); }

private:
    std::unique_ptr<MOXZonSparseCholesky> _Cholesky;
};

class SkyLinePeer : public Peer {
public:
    explicit SkyLinePeer(int reordering) : _Reordering(reordering) {}
    bool Factorize(SurfaceSystem& s) override {
        _SkyLine.reset(new MOXZonSkyLine);
        _SkyLine->SetReordering(_Reordering);
        return Refactorize(s);
    }
    bool Refactorize(SurfaceSystem& s) override {
        return _SkyLine->Factorize(s.n, s.nnz(), s.rowStart.data(), s.column.data(),
                                   s.value.data()) == 0;
    }
    bool Solve(const SurfaceSystem& s, std::vector<double>& x) override {
        double* data = x.data();
        return _SkyLine->Solve(s.n, data) == 0;
    }
    double FactorMegabytes() const override { return 8e-6 * _SkyLine->GetEnvelopeSize(); }

private:
    int _Reordering;
    std::unique_ptr<MOXZonSkyLine> _SkyLine;
};

class EigenPeer : public Peer {
public:
    using Matrix = Eigen::SparseMatrix<double>;
    bool Factorize(SurfaceSystem& s) override {
        Load(s);
        _Ldlt.reset(new Eigen::SimplicialLDLT<Matrix, Eigen::Lower>);
        _Ldlt->compute(_A);
        return _Ldlt->info() == Eigen::Success;
    }
    bool Refactorize(SurfaceSystem& s) override {
        for (int i = 0; i < s.n; ++i)
            _A.coeffRef(i, i) = s.Diagonal(i);
        _Ldlt->factorize(_A);
        return _Ldlt->info() == Eigen::Success;
    }
    bool Solve(const SurfaceSystem& s, std::vector<double>& x) override {
        Eigen::Map<Eigen::VectorXd> b(x.data(), s.n);
        b = _Ldlt->solve(b);
        return _Ldlt->info() == Eigen::Success;
    }
    double FactorMegabytes() const override {
        return 8e-6 * static_cast<double>(_Ldlt->matrixL().nestedExpression().nonZeros());
    }

private:
    void Load(const SurfaceSystem& s) {
        std::vector<Eigen::Triplet<double>> entries;
        entries.reserve(static_cast<size_t>(s.nnz()));
        for (int i = 0; i < s.n; ++i)
            for (int k = s.rowStart[i]; k < s.rowStart[i + 1]; ++k)
                entries.emplace_back(i, s.column[k] - 1, s.value[k]);
        _A.resize(s.n, s.n);
        _A.setFromTriplets(entries.begin(), entries.end());
    }
    Matrix _A;
    std::unique_ptr<Eigen::SimplicialLDLT<Matrix, Eigen::Lower>> _Ldlt;
};

#ifdef MOXZON_BENCH_CHOLMOD
// The lower triangle in compressed rows is the upper triangle in compressed columns.
class CholmodPeer : public Peer {
public:
    explicit CholmodPeer(bool amdOnly) : _AmdOnly(amdOnly) {}
    ~CholmodPeer() override { Release(); }
    bool Factorize(SurfaceSystem& s) override {
        Release();
        cholmod_start(&_Common);
        _Started = true;
        _Common.supernodal = CHOLMOD_SUPERNODAL;
        if (_AmdOnly) {
            _Common.nmethods = 1;
            _Common.method[0].ordering = CHOLMOD_AMD;
            _Common.postorder = 1;
        }
        _A = cholmod_allocate_sparse(s.n, s.n, s.nnz(), 1, 1, 1, CHOLMOD_REAL, &_Common);
        std::copy(s.rowStart.begin(), s.rowStart.end(), static_cast<int*>(_A->p));
        int* const row = static_cast<int*>(_A->i);
        for (int k = 0; k < s.nnz(); ++k)
            row[k] = s.column[k] - 1;
        std::copy(s.value.begin(), s.value.end(), static_cast<double*>(_A->x));
        _L = cholmod_analyze(_A, &_Common);
        return cholmod_factorize(_A, _L, &_Common) && _Common.status == CHOLMOD_OK;
    }
    bool Refactorize(SurfaceSystem& s) override {
        double* const x = static_cast<double*>(_A->x);
        for (int i = 0; i < s.n; ++i)
            x[s.rowStart[i + 1] - 1] = s.Diagonal(i);
        return cholmod_factorize(_A, _L, &_Common) && _Common.status == CHOLMOD_OK;
    }
    bool Solve(const SurfaceSystem& s, std::vector<double>& x) override {
        cholmod_dense b;
        b.nrow = static_cast<size_t>(s.n);
        b.ncol = 1;
        b.nzmax = b.nrow;
        b.d = b.nrow;
        b.x = x.data();
        b.z = nullptr;
        b.xtype = CHOLMOD_REAL;
        b.dtype = CHOLMOD_DOUBLE;
        cholmod_dense* y = cholmod_solve(CHOLMOD_A, _L, &b, &_Common);
        if (y == nullptr)
            return false;
        std::copy(static_cast<double*>(y->x), static_cast<double*>(y->x) + s.n, x.begin());
        cholmod_free_dense(&y, &_Common);
        return true;
    }
    // The supernodes' storage, explicit zeros included, as for Sparse.
    double FactorMegabytes() const override {
        return 8e-6 * (_L->is_super ? static_cast<double>(_L->xsize) : _Common.lnz);
    }
    const char* OrderingName() const {
        switch (_Common.method[_Common.selected].ordering) {
        case CHOLMOD_AMD:
            return "AMD";
        case CHOLMOD_METIS:
            return "METIS";
        case CHOLMOD_NESDIS:
            return "NESDIS";
        default:
            return "other";
        }
    }

private:
    void Release() {
        if (!_Started)
            return;
        cholmod_free_factor(&_L, &_Common);
        cholmod_free_sparse(&_A, &_Common);
        cholmod_finish(&_Common);
        _Started = false;
    }
    bool _AmdOnly;
    bool _Started = false;
    cholmod_common _Common;
    cholmod_sparse* _A = nullptr;
    cholmod_factor* _L = nullptr;
};
#endif

struct PeerKind {
    const char* name;
    std::unique_ptr<Peer> (*make)();
};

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
        [] { return std::unique_ptr<Peer>(new CholmodPeer(false)); },
    });
    kinds.push_back({
        "CholmodAmd",
        [] { return std::unique_ptr<Peer>(new CholmodPeer(true)); },
    });
#endif
    return kinds;
}

// The factorised peer of each kind and system, shared by the refactorisation and solve runs.
Peer& Factorised(const PeerKind& kind, int side) {
    static std::map<std::string, std::unique_ptr<Peer>> peers;
    std::unique_ptr<Peer>& peer = peers[std::string(kind.name) + "/" + std::to_string(side)];
    if (!peer) {
        peer = kind.make();
        if (!peer->Factorize(System(side)))
            std::fprintf(stderr, "%s failed on side %d\n", kind.name, side);
    }
    return *peer;
}

// ----- Runs -----------------------------------------------------------------------------------

void RunFactorize(benchmark::State& state, const PeerKind* kind, int side) {
    SurfaceSystem& s = System(side);
    for (auto _ : state) {
        std::unique_ptr<Peer> peer = kind->make();
        if (!peer->Factorize(s))
            state.SkipWithError("factorisation failed");
        state.PauseTiming();
        state.counters["factorMB"] = peer->FactorMegabytes();
        peer.reset();
        state.ResumeTiming();
    }
    state.counters["n"] = s.n;
}

// Alternately raises and lowers the diagonal, as the solver's shift does.
void RunRefactorize(benchmark::State& state, const PeerKind* kind, int side) {
    SurfaceSystem& s = System(side);
    Peer& peer = Factorised(*kind, side);
    double shift = 1e-3;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < s.n; ++i)
            s.Diagonal(i) += shift;
        shift = -shift;
        state.ResumeTiming();
        if (!peer.Refactorize(s))
            state.SkipWithError("factorisation failed");
    }
    // Leave the values as they were and the factorisation up to date.
    if (shift < 0.0) {
        for (int i = 0; i < s.n; ++i)
            s.Diagonal(i) += shift;
        peer.Refactorize(s);
    }
}

void RunSolve(benchmark::State& state, const PeerKind* kind, int side) {
    const SurfaceSystem& s = System(side);
    Peer& peer = Factorised(*kind, side);
    std::vector<double> x;
    for (auto _ : state) {
        x = s.rhs;
        if (!peer.Solve(s, x))
            state.SkipWithError("solve failed");
    }
}

// Sides of the grids: 150 to 135000 unknowns; the small ones locate where the skyline stops
// being the faster choice.
const int Sides[] = {5, 10, 15, 20, 29, 58, 100, 150};
const char* Phases[] = {"Factorize", "Refactorize", "Solve"};

std::string Name(const char* peer, const char* phase, int side) {
    return std::string(peer) + "/" + phase + "/" + std::to_string(6 * side * side);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            std::string name = run.benchmark_name();
            const std::string suffix = "/real_time";
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                name.resize(name.size() - suffix.size());
            times[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times; // milliseconds, by Name()
    bool Ran(int side) const {
        for (const char* phase : Phases)
            if (times.count(Name("Sparse", phase, side)) != 0)
                return true;
        return false;
    }
};

double RelativeDifference(const std::vector<double>& x, const std::vector<double>& y) {
    double difference = 0.0, norm = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        difference += (x[i] - y[i]) * (x[i] - y[i]);
        norm += y[i] * y[i];
    }
    return std::sqrt(difference / norm);
}

void PrintRatios(const RatioReporter& reporter) {
    auto time = [&](const char* peer, const char* phase, int side) {
        auto it = reporter.times.find(Name(peer, phase, side));
        return it == reporter.times.end() ? NAN : it->second;
    };
    std::printf("\nRatios of this run (other peer's time / Sparse's time; > 1: Sparse faster)\n");
    std::printf("%8s %-11s %10s", "n", "phase", "Sparse ms");
    const std::vector<PeerKind> kinds = PeerKinds();
    for (size_t k = 1; k < kinds.size(); ++k)
        std::printf(" %11s", kinds[k].name);
    std::printf("\n");
    for (int side : Sides)
        for (const char* phase : Phases) {
            if (!reporter.Ran(side))
                continue;
            const double sparse = time("Sparse", phase, side);
            std::printf("%8d %-11s %10.3f", 6 * side * side, phase, sparse);
            for (size_t k = 1; k < kinds.size(); ++k)
                std::printf(" %11.2f", time(kinds[k].name, phase, side) / sparse);
            std::printf("\n");
        }
    std::printf("\nSparse factor: size, operations and rate of its refactorisation; agreement of "
                "the solutions with Sparse's (relative difference)\n");
    for (int side : Sides) {
        if (!reporter.Ran(side))
            continue;
        SparsePeer& sparse = static_cast<SparsePeer&>(Factorised(kinds[0], side));
        std::vector<double> reference = System(side).rhs;
        sparse.Solve(System(side), reference);
        const double ms = time("Sparse", "Refactorize", side);
        std::printf("%8d  %8.1f MB  %9.3g flops  %6.1f GFlop/s ", 6 * side * side,
                    sparse.FactorMegabytes(), sparse.Flops(), sparse.Flops() / ms * 1e-6);
        for (size_t k = 1; k < kinds.size(); ++k) {
            std::vector<double> x = System(side).rhs;
            Factorised(kinds[k], side).Solve(System(side), x);
            std::printf(" %s %.1e", kinds[k].name, RelativeDifference(x, reference));
        }
#ifdef MOXZON_BENCH_CHOLMOD
        for (const PeerKind& kind : kinds)
            if (std::string(kind.name) == "Cholmod")
                std::printf("  (Cholmod chose %s)",
                            static_cast<CholmodPeer&>(Factorised(kind, side)).OrderingName());
#endif
        std::printf("\n");
    }
}

// One thread for BLAS and OpenMP, set before the libraries start: the program starts itself
// again with the variables set when they are not.
void LimitThreads(char** argv) {
    const char* variables[] = {"OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "OMP_THREAD_LIMIT"};
    bool restart = false;
    for (const char* variable : variables) {
        const char* value = std::getenv(variable);
        if (value == nullptr || std::string(value) != "1") {
            setenv(variable, "1", 1);
            restart = true;
        }
    }
    if (restart)
        execv("/proc/self/exe", argv);
}

} // namespace

int main(int argc, char** argv) {
    LimitThreads(argv);
    const std::vector<PeerKind> kinds = PeerKinds();
    for (int side : Sides)
        for (const PeerKind& kind : kinds) {
            benchmark::RegisterBenchmark(Name(kind.name, "Factorize", side).c_str(), RunFactorize,
                                         &kind, side)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(Name(kind.name, "Refactorize", side).c_str(),
                                         RunRefactorize, &kind, side)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(Name(kind.name, "Solve", side).c_str(), RunSolve, &kind,
                                         side)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
