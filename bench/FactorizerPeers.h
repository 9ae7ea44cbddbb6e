#ifndef FactorizerPeers_H
#define FactorizerPeers_H

// What the factoriser benchmarks share: the peers (the library's sparse Cholesky and skyline,
// Eigen's SimplicialLDLT) behind one interface, the timed phases, the reporter that keeps the
// times of the run and its table of ratios, and the limit of BLAS and OpenMP to one thread.
// Header only: bench/CMakeLists.txt makes a program of every .cpp of this folder.

#include "MOXZonSkyLine.h"
#include "MOXZonSparseCholesky.h"

#include <Eigen/SparseCholesky>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace factorizer_peers {

// A compressed lower triangle as the solver hands it to the factoriser (1-based columns,
// diagonal last in each row), seen through the arrays of the system that owns it.
struct LowerTriangle {
    int n;
    int nnz;
    int* rowStart;
    int* column;
    double* value;

    double& Diagonal(int i) const { return value[rowStart[i + 1] - 1]; }
};

template <class System> LowerTriangle RowsOf(System& s) {
    return {s.n, static_cast<int>(s.column.size()), s.rowStart.data(), s.column.data(),
            s.value.data()};
}

// ----- Peers ----------------------------------------------------------------------------------

class Peer {
public:
    virtual ~Peer() = default;
    // Analysis and factorisation of the system's pattern and values.
    virtual bool Factorize(const LowerTriangle& a) = 0;
    // New values on the pattern already analysed (only the diagonal changes).
    virtual bool Refactorize(const LowerTriangle& a) = 0;
    // Replaces the right-hand side x by the solution.
    virtual bool Solve(std::vector<double>& x) = 0;
    virtual double FactorMegabytes() const = 0;
};

// The library's two back-ends share the contract Factorize(n, nnz, rows, columns, values).
template <class Factorizer> class LibraryPeer : public Peer {
public:
    bool Factorize(const LowerTriangle& a) override {
        _Factorizer.reset(new Factorizer);
        Prepare(*_Factorizer);
        return Refactorize(a);
    }
    bool Refactorize(const LowerTriangle& a) override {
        return _Factorizer->Factorize(a.n, a.nnz, a.rowStart, a.column, a.value) == 0;
    }
    bool Solve(std::vector<double>& x) override {
        double* data = x.data();
        return _Factorizer->Solve(static_cast<int>(x.size()), data) == 0;
    }

protected:
    virtual void Prepare(Factorizer&) {}
    std::unique_ptr<Factorizer> _Factorizer;
};

class SparsePeer : public LibraryPeer<MOXZonSparseCholesky> {
public:
    // With `threads` > 0, the factoriser's own thread count (else the process-wide default).
    explicit SparsePeer(int threads = 0) : _Threads(threads) {}
    double FactorMegabytes() const override { return 8e-6 * _Factorizer->GetFactorSize(); }
    double Flops() const { return _Factorizer->GetFactorFlops(); }
    long long Analyses() const { return _Factorizer->GetAnalysisCount(); }
    // The system with a key for each unknown, on the factoriser already used.
    bool FactorizeWithKeys(const LowerTriangle& a, const long long* keys) {
        return _Factorizer->Factorize(a.n, a.nnz, a.rowStart, a.column, a.value, keys) == 0;
    }

private:
    void Prepare(MOXZonSparseCholesky& sparse) override {
        if (_Threads > 0)
            sparse.SetThreadCount(_Threads);
    }
    int _Threads = 0;
};

class SkyLinePeer : public LibraryPeer<MOXZonSkyLine> {
public:
    // The renumbering the skyline starts with (its process-wide default).
    SkyLinePeer() = default;
    explicit SkyLinePeer(int reordering) : _Reordering(reordering) {}
    double FactorMegabytes() const override { return 8e-6 * _Factorizer->GetEnvelopeSize(); }

private:
    void Prepare(MOXZonSkyLine& skyline) override {
        if (_Reordering >= 0)
            skyline.SetReordering(_Reordering);
    }
    int _Reordering = -1;
};

class EigenPeer : public Peer {
public:
    using Matrix = Eigen::SparseMatrix<double>;
    bool Factorize(const LowerTriangle& a) override {
        Load(a);
        _Ldlt.reset(new Eigen::SimplicialLDLT<Matrix, Eigen::Lower>);
        _Ldlt->compute(_A);
        return _Ldlt->info() == Eigen::Success;
    }
    bool Refactorize(const LowerTriangle& a) override {
        for (int i = 0; i < a.n; ++i)
            _A.coeffRef(i, i) = a.Diagonal(i);
        _Ldlt->factorize(_A);
        return _Ldlt->info() == Eigen::Success;
    }
    bool Solve(std::vector<double>& x) override {
        Eigen::Map<Eigen::VectorXd> b(x.data(), static_cast<Eigen::Index>(x.size()));
        b = _Ldlt->solve(b);
        return _Ldlt->info() == Eigen::Success;
    }
    double FactorMegabytes() const override {
        return 8e-6 * static_cast<double>(_Ldlt->matrixL().nestedExpression().nonZeros());
    }

private:
    void Load(const LowerTriangle& a) {
        std::vector<Eigen::Triplet<double>> entries;
        entries.reserve(static_cast<size_t>(a.nnz));
        for (int i = 0; i < a.n; ++i)
            for (int k = a.rowStart[i]; k < a.rowStart[i + 1]; ++k)
                entries.emplace_back(i, a.column[k] - 1, a.value[k]);
        _A.resize(a.n, a.n);
        _A.setFromTriplets(entries.begin(), entries.end());
    }
    Matrix _A;
    std::unique_ptr<Eigen::SimplicialLDLT<Matrix, Eigen::Lower>> _Ldlt;
};

struct PeerKind {
    const char* name;
    std::unique_ptr<Peer> (*make)();
    bool largest = true; // also runs on the largest systems
};

// The factorised peer of each kind and case, shared by the refactorisation and solve runs;
// `label` names the case in the key and in the message of a failure.
inline Peer& FactorisedPeer(const PeerKind& kind, const std::string& label,
                            const LowerTriangle& a) {
    static std::map<std::string, std::unique_ptr<Peer>> peers;
    std::unique_ptr<Peer>& peer = peers[std::string(kind.name) + "/" + label];
    if (!peer) {
        peer = kind.make();
        if (!peer->Factorize(a))
            std::fprintf(stderr, "%s failed on %s\n", kind.name, label.c_str());
    }
    return *peer;
}

// ----- Runs -----------------------------------------------------------------------------------

// A new peer factorises the system at each iteration; `factorSize` records its factor's size.
inline void TimeFactorize(benchmark::State& state, const PeerKind& kind, const LowerTriangle& a,
                          bool factorSize) {
    for (auto _ : state) {
        std::unique_ptr<Peer> peer = kind.make();
        if (!peer->Factorize(a))
            state.SkipWithError("factorisation failed");
        state.PauseTiming();
        if (factorSize)
            state.counters["factorMB"] = peer->FactorMegabytes();
        peer.reset();
        state.ResumeTiming();
    }
}

// Alternately raises and lowers the diagonal, as the solver's shift does.
inline void TimeRefactorize(benchmark::State& state, Peer& peer, const LowerTriangle& a) {
    double shift = 1e-3;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < a.n; ++i)
            a.Diagonal(i) += shift;
        shift = -shift;
        state.ResumeTiming();
        if (!peer.Refactorize(a))
            state.SkipWithError("factorisation failed");
    }
    // Leave the values as they were and the factorisation up to date.
    if (shift < 0.0) {
        for (int i = 0; i < a.n; ++i)
            a.Diagonal(i) += shift;
        peer.Refactorize(a);
    }
}

inline void TimeSolve(benchmark::State& state, Peer& peer, const std::vector<double>& rhs) {
    std::vector<double> x;
    for (auto _ : state) {
        x = rhs;
        if (!peer.Solve(x))
            state.SkipWithError("solve failed");
    }
}

inline std::string RunName(const char* peer, const char* phase, const std::string& label) {
    return std::string(peer) + "/" + phase + "/" + label;
}

// Registers `run(state, &kind, c)` as the phase of the peer on the case, in milliseconds of
// real time.
template <class Run, class Case>
void RegisterPhase(const char* phase, const PeerKind& kind, const std::string& label, Run run,
                   const Case& c) {
    benchmark::RegisterBenchmark(RunName(kind.name, phase, label).c_str(), run, &kind, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// ----- Ratios ---------------------------------------------------------------------------------

// Keeps the time of every run, by RunName(), as it reports it (the fastest of its repetitions).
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
            // With repetitions, the fastest one: on a shared machine the others mostly measure
            // the other programs.
            auto known = _Times.find(name);
            const double time = run.GetAdjustedRealTime();
            _Times[name] = known == _Times.end() ? time : std::min(known->second, time);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Milliseconds; NAN when the run did not take place.
    double Time(const char* peer, const char* phase, const std::string& label) const {
        auto it = _Times.find(RunName(peer, phase, label));
        return it == _Times.end() ? NAN : it->second;
    }

private:
    std::map<std::string, double> _Times;
};

// Layout of the table of ratios: the cases' column (a negative width aligns it left) and the
// width of each peer's column.
struct RatioColumns {
    const char* caseHeading;
    int caseWidth;
    int peerWidth;
};

// The first peer of `kinds` is the reference (Sparse); one column for each other peer.
inline void PrintRatioHeading(const RatioColumns& columns, const std::vector<PeerKind>& kinds) {
    std::printf("\nRatios of this run (other peer's time / Sparse's time; > 1: Sparse faster)\n");
    std::printf("%*s %-11s %10s", columns.caseWidth, columns.caseHeading, "phase", "Sparse ms");
    for (size_t k = 1; k < kinds.size(); ++k)
        std::printf(" %*s", columns.peerWidth, kinds[k].name);
    std::printf("\n");
}

inline void PrintRatioRow(const RatioColumns& columns, const std::vector<PeerKind>& kinds,
                          const RatioReporter& reporter, const std::string& label,
                          const char* phase) {
    const double reference = reporter.Time(kinds[0].name, phase, label);
    std::printf("%*s %-11s %10.3f", columns.caseWidth, label.c_str(), phase, reference);
    for (size_t k = 1; k < kinds.size(); ++k)
        std::printf(" %*.2f", columns.peerWidth,
                    reporter.Time(kinds[k].name, phase, label) / reference);
    std::printf("\n");
}

// Runs the registered benchmarks, then prints what `printRatios` makes of their times.
inline int RunWithRatios(int argc, char** argv, void (*printRatios)(const RatioReporter&)) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}

// One thread for BLAS and OpenMP, set before the libraries start: the program starts itself
// again with the variables set when they are not.
inline void LimitThreads(char** argv) {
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

} // namespace factorizer_peers

#endif
