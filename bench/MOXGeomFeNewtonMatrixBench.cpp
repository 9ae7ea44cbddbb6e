// Factorisers on real Newton matrices: the first Newton system of the deformer (on a perturbed
// mixed curved grid) and of a deformable mesh (on a triangulated curved grid) at about 1k, 10k
// and 50k vertices. Peers: the sparse supernodal Cholesky, the skyline as the solver builds it,
// Eigen's SimplicialLDLT and CHOLMOD's supernodal Cholesky (loaded at run time from
// libcholmod.so.3 when present). Each is timed on a first factorisation (analysis included), a
// factorisation of new values on the same pattern, and a solve; a table of the ratios of the
// run follows. At 50k vertices only the sparse factoriser and CHOLMOD run (the skyline's
// envelope would not fit).
//
// A matrix the sparse factoriser finds indefinite gets the solver's shift (Frobenius norm plus
// 0.01 on the diagonal), so that every peer factorises the same positive definite matrix.
//
// BLAS and OpenMP threads are limited to one: the program sets OPENBLAS_NUM_THREADS,
// OMP_NUM_THREADS and OMP_THREAD_LIMIT to 1 and starts itself again when they are not set.

#include "BaseMeshFixtures.h"
#include "NewtonSystemCapture.h"

#include "MOXGeomFeMesh.h"
#include "MOXGeomFeSolver.h"
#include "MOXKPLOutput.h"
#include "MOXZonSkyLine.h"
#include "MOXZonSparseCholesky.h"

#include <Eigen/SparseCholesky>
#include <benchmark/benchmark.h>
#include <suitesparse/cholmod.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// ----- Matrices -------------------------------------------------------------------------------

struct Matrix {
    CapturedSystem system;
    std::vector<double> rhs;
    bool shifted = false;

    double& Diagonal(int i) {
        return system.value[static_cast<size_t>(system.rowStart[i + 1] - 1)];
    }
};

void MakeDefinite(Matrix& m) {
    CapturedSystem& s = m.system;
    MOXZonSparseCholesky cholesky;
    if (cholesky.Factorize(s.n, s.NbEntries(), s.rowStart.data(), s.column.data(),
                           s.value.data()) != 1)
        return;
    std::vector<int> diagonal(static_cast<size_t>(s.n));
    for (int i = 0; i < s.n; ++i)
        diagonal[static_cast<size_t>(i)] = s.rowStart[i + 1] - 1;
    const double shift = MOXGeomFeSolver::SymmetricFrobeniusNorm(s.value.data(), s.NbEntries(),
                                                                 diagonal.data(), s.n) +
                         0.01;
    for (int k : diagonal)
        s.value[static_cast<size_t>(k)] += shift;
    m.shifted = true;
}

CapturedSystem Capture(const std::string& owner, int side) {
    std::ostringstream quiet;
    MOXKPLOutput::SetStream(&quiet);
    CapturedSystem system;
    if (owner == "Deformer") {
        system = CaptureDeformerNewtonSystem(PerturbedCurvedGrid(side, true));
    } else {
        MOXGeomFeMesh mesh;
        if (LoadGridIntoMesh(CurvedGrid(side, 0.3, false), mesh) == 0)
            system = CaptureMeshNewtonSystem(mesh);
    }
    MOXKPLOutput::ResetStream();
    return system;
}

Matrix& Get(const std::string& owner, int side) {
    static std::map<std::string, std::unique_ptr<Matrix>> matrices;
    std::unique_ptr<Matrix>& m = matrices[owner + std::to_string(side)];
    if (!m) {
        m.reset(new Matrix);
        m->system = Capture(owner, side);
        MakeDefinite(*m);
        m->rhs.resize(static_cast<size_t>(m->system.n));
        for (int i = 0; i < m->system.n; ++i)
            m->rhs[static_cast<size_t>(i)] = std::sin(0.37 * i + 1.0);
    }
    return *m;
}

// ----- Peers ----------------------------------------------------------------------------------

class Peer {
public:
    virtual ~Peer() = default;
    virtual bool Factorize(Matrix& m) = 0;
    virtual bool Refactorize(Matrix& m) = 0;
    virtual bool Solve(const Matrix& m, std::vector<double>& x) = 0;
};

// The library's two back-ends share the contract Factorize(n, nnz, rows, columns, values).
template <class Factorizer> class LibraryPeer : public Peer {
public:
    bool Factorize(Matrix& m) override {
        _Factorizer.reset(new Factorizer);
        return Refactorize(m);
    }
    bool Refactorize(Matrix& m) override {
        CapturedSystem& s = m.system;
        return _Factorizer->Factorize(s.n, s.NbEntries(), s.rowStart.data(), s.column.data(),
                                      s.value.data()) == 0;
    }
    bool Solve(const Matrix& m, std::vector<double>& x) override {
        double* data = x.data();
        return _Factorizer->Solve(m.system.n, data) == 0;
    }

private:
    std::unique_ptr<Factorizer> _Factorizer;
};

class EigenPeer : public Peer {
public:
    using Sparse = Eigen::SparseMatrix<double>;
    bool Factorize(Matrix& m) override {
        const CapturedSystem& s = m.system;
        std::vector<Eigen::Triplet<double>> entries;
        entries.reserve(static_cast<size_t>(s.NbEntries()));
        for (int i = 0; i < s.n; ++i)
            for (int k = s.rowStart[i]; k < s.rowStart[i + 1]; ++k)
                entries.emplace_back(i, s.column[k] - 1, s.value[k]);
        _A.resize(s.n, s.n);
        _A.setFromTriplets(entries.begin(), entries.end());
        _Ldlt.reset(new Eigen::SimplicialLDLT<Sparse, Eigen::Lower>);
        _Ldlt->compute(_A);
        return _Ldlt->info() == Eigen::Success;
    }
    bool Refactorize(Matrix& m) override {
        for (int i = 0; i < m.system.n; ++i)
            _A.coeffRef(i, i) = m.Diagonal(i);
        _Ldlt->factorize(_A);
        return _Ldlt->info() == Eigen::Success;
    }
    bool Solve(const Matrix& m, std::vector<double>& x) override {
        Eigen::Map<Eigen::VectorXd> b(x.data(), m.system.n);
        b = _Ldlt->solve(b);
        return _Ldlt->info() == Eigen::Success;
    }

private:
    Sparse _A;
    std::unique_ptr<Eigen::SimplicialLDLT<Sparse, Eigen::Lower>> _Ldlt;
};

// CHOLMOD's entry points, found in the shared library at run time.
struct CholmodLibrary {
    decltype(&cholmod_start) start = nullptr;
    decltype(&cholmod_finish) finish = nullptr;
    decltype(&cholmod_allocate_sparse) allocateSparse = nullptr;
    decltype(&cholmod_free_sparse) freeSparse = nullptr;
    decltype(&cholmod_analyze) analyze = nullptr;
    decltype(&cholmod_factorize) factorize = nullptr;
    decltype(&cholmod_free_factor) freeFactor = nullptr;
    decltype(&cholmod_solve) solve = nullptr;
    decltype(&cholmod_free_dense) freeDense = nullptr;

    bool Loaded() const { return solve != nullptr; }
    template <class F> bool Find(void* handle, F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
        return f != nullptr;
    }
    CholmodLibrary() {
        void* handle = dlopen("libcholmod.so.3", RTLD_NOW);
        if (handle == nullptr)
            return;
        const bool all =
            Find(handle, start, "cholmod_start") && Find(handle, finish, "cholmod_finish") &&
            Find(handle, allocateSparse, "cholmod_allocate_sparse") &&
            Find(handle, freeSparse, "cholmod_free_sparse") &&
            Find(handle, analyze, "cholmod_analyze") &&
            Find(handle, factorize, "cholmod_factorize") &&
            Find(handle, freeFactor, "cholmod_free_factor") &&
            Find(handle, freeDense, "cholmod_free_dense") && Find(handle, solve, "cholmod_solve");
        if (!all)
            solve = nullptr;
    }
};

const CholmodLibrary& Cholmod() {
    static const CholmodLibrary library;
    return library;
}

// The lower triangle in compressed rows is the upper triangle in compressed columns.
class CholmodPeer : public Peer {
public:
    ~CholmodPeer() override { Release(); }
    bool Factorize(Matrix& m) override {
        const CholmodLibrary& lib = Cholmod();
        const CapturedSystem& s = m.system;
        Release();
        lib.start(&_Common);
        _Started = true;
        _Common.supernodal = CHOLMOD_SUPERNODAL;
        _A = lib.allocateSparse(s.n, s.n, s.NbEntries(), 1, 1, 1, CHOLMOD_REAL, &_Common);
        std::copy(s.rowStart.begin(), s.rowStart.end(), static_cast<int*>(_A->p));
        int* const row = static_cast<int*>(_A->i);
        for (int k = 0; k < s.NbEntries(); ++k)
            row[k] = s.column[k] - 1;
        std::copy(s.value.begin(), s.value.end(), static_cast<double*>(_A->x));
        _L = lib.analyze(_A, &_Common);
        return lib.factorize(_A, _L, &_Common) && _Common.status == CHOLMOD_OK;
    }
    bool Refactorize(Matrix& m) override {
        double* const x = static_cast<double*>(_A->x);
        for (int i = 0; i < m.system.n; ++i)
            x[m.system.rowStart[i + 1] - 1] = m.Diagonal(i);
        return Cholmod().factorize(_A, _L, &_Common) && _Common.status == CHOLMOD_OK;
    }
    bool Solve(const Matrix& m, std::vector<double>& x) override {
        cholmod_dense b;
        b.nrow = static_cast<size_t>(m.system.n);
        b.ncol = 1;
        b.nzmax = b.nrow;
        b.d = b.nrow;
        b.x = x.data();
        b.z = nullptr;
        b.xtype = CHOLMOD_REAL;
        b.dtype = CHOLMOD_DOUBLE;
        cholmod_dense* y = Cholmod().solve(CHOLMOD_A, _L, &b, &_Common);
        if (y == nullptr)
            return false;
        std::copy(static_cast<double*>(y->x), static_cast<double*>(y->x) + m.system.n, x.begin());
        Cholmod().freeDense(&y, &_Common);
        return true;
    }

private:
    void Release() {
        if (!_Started)
            return;
        Cholmod().freeFactor(&_L, &_Common);
        Cholmod().freeSparse(&_A, &_Common);
        Cholmod().finish(&_Common);
        _Started = false;
    }
    bool _Started = false;
    cholmod_common _Common;
    cholmod_sparse* _A = nullptr;
    cholmod_factor* _L = nullptr;
};

struct PeerKind {
    const char* name;
    std::unique_ptr<Peer> (*make)();
    bool largest; // also runs on the largest matrices
};

std::vector<PeerKind> PeerKinds() {
    std::vector<PeerKind> kinds = {
        {"Sparse", [] { return std::unique_ptr<Peer>(new LibraryPeer<MOXZonSparseCholesky>); },
         true},
        {"SkyLine", [] { return std::unique_ptr<Peer>(new LibraryPeer<MOXZonSkyLine>); }, false},
        {"EigenLDLT", [] { return std::unique_ptr<Peer>(new EigenPeer); }, false},
    };
    if (Cholmod().Loaded())
        kinds.push_back({"Cholmod", [] { return std::unique_ptr<Peer>(new CholmodPeer); }, true});
    return kinds;
}

struct Case {
    std::string owner;
    int side;
    std::string Label() const { return owner + "/" + std::to_string((side + 1) * (side + 1)); }
};

Peer& Factorised(const PeerKind& kind, const Case& c) {
    static std::map<std::string, std::unique_ptr<Peer>> peers;
    std::unique_ptr<Peer>& peer = peers[std::string(kind.name) + c.Label()];
    if (!peer) {
        peer = kind.make();
        if (!peer->Factorize(Get(c.owner, c.side)))
            std::fprintf(stderr, "%s failed on %s\n", kind.name, c.Label().c_str());
    }
    return *peer;
}

// ----- Runs -----------------------------------------------------------------------------------

void RunFactorize(benchmark::State& state, const PeerKind* kind, Case c) {
    Matrix& m = Get(c.owner, c.side);
    for (auto _ : state) {
        std::unique_ptr<Peer> peer = kind->make();
        if (!peer->Factorize(m))
            state.SkipWithError("factorisation failed");
        state.PauseTiming();
        peer.reset();
        state.ResumeTiming();
    }
    state.counters["n"] = m.system.n;
    state.counters["nnz"] = m.system.NbEntries();
    state.counters["shifted"] = m.shifted;
}

// Alternately raises and lowers the diagonal, as the solver's shift does.
void RunRefactorize(benchmark::State& state, const PeerKind* kind, Case c) {
    Matrix& m = Get(c.owner, c.side);
    Peer& peer = Factorised(*kind, c);
    double shift = 1e-3;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < m.system.n; ++i)
            m.Diagonal(i) += shift;
        shift = -shift;
        state.ResumeTiming();
        if (!peer.Refactorize(m))
            state.SkipWithError("factorisation failed");
    }
    if (shift < 0.0) {
        for (int i = 0; i < m.system.n; ++i)
            m.Diagonal(i) += shift;
        peer.Refactorize(m);
    }
}

void RunSolve(benchmark::State& state, const PeerKind* kind, Case c) {
    const Matrix& m = Get(c.owner, c.side);
    Peer& peer = Factorised(*kind, c);
    std::vector<double> x;
    for (auto _ : state) {
        x = m.rhs;
        if (!peer.Solve(m, x))
            state.SkipWithError("solve failed");
    }
}

// Grid sides: about 1k, 10k and 50k vertices ((side + 1)² points).
const int Sides[] = {31, 99, 223};
const int LargestSide = 223;
const char* Owners[] = {"Deformer", "Mesh"};
const char* Phases[] = {"Factorize", "Refactorize", "Solve"};

std::string Name(const char* peer, const char* phase, const Case& c) {
    return std::string(peer) + "/" + phase + "/" + c.Label();
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            std::string name = run.benchmark_name();
            name.resize(name.rfind("/real_time"));
            times[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Time(const char* peer, const char* phase, const Case& c) const {
        auto it = times.find(Name(peer, phase, c));
        return it == times.end() ? NAN : it->second;
    }
    std::map<std::string, double> times; // milliseconds, by Name()
};

void PrintRatios(const RatioReporter& reporter) {
    const std::vector<PeerKind> kinds = PeerKinds();
    std::printf("\nRatios of this run (other peer's time / Sparse's time; > 1: Sparse faster)\n");
    std::printf("%-16s %-11s %10s", "matrix", "phase", "Sparse ms");
    for (size_t k = 1; k < kinds.size(); ++k)
        std::printf(" %10s", kinds[k].name);
    std::printf("\n");
    for (const char* owner : Owners)
        for (int side : Sides)
            for (const char* phase : Phases) {
                const Case c{owner, side};
                const double sparse = reporter.Time("Sparse", phase, c);
                if (std::isnan(sparse))
                    continue;
                std::printf("%-16s %-11s %10.3f", c.Label().c_str(), phase, sparse);
                for (size_t k = 1; k < kinds.size(); ++k)
                    std::printf(" %10.2f", reporter.Time(kinds[k].name, phase, c) / sparse);
                std::printf("\n");
            }
}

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
    static const std::vector<PeerKind> kinds = PeerKinds();
    for (const char* owner : Owners)
        for (int side : Sides)
            for (const PeerKind& kind : kinds) {
                if (side == LargestSide && !kind.largest)
                    continue;
                const Case c{owner, side};
                benchmark::RegisterBenchmark(Name(kind.name, "Factorize", c).c_str(), RunFactorize,
                                             &kind, c)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
                benchmark::RegisterBenchmark(Name(kind.name, "Refactorize", c).c_str(),
                                             RunRefactorize, &kind, c)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
                benchmark::RegisterBenchmark(Name(kind.name, "Solve", c).c_str(), RunSolve, &kind,
                                             c)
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
