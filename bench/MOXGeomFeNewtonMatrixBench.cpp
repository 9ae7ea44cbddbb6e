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

#include "CholmodPeer.h"
#include "FactorizerPeers.h"

#include "MOXGeomFeMesh.h"
#include "MOXGeomFeSolver.h"
#include "MOXKPLOutput.h"
#include "MOXZonSparseCholesky.h"

#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace factorizer_peers;

// ----- Matrices -------------------------------------------------------------------------------

struct Matrix {
    CapturedSystem system;
    std::vector<double> rhs;
    bool shifted = false;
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

template <class F> bool Find(void* handle, F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(handle, name));
    return f != nullptr;
}

// CHOLMOD's entry points, found in the shared library at run time (none when it is absent).
CholmodLibrary LoadCholmod() {
    CholmodLibrary lib;
    void* handle = dlopen("libcholmod.so.3", RTLD_NOW);
    if (handle == nullptr)
        return lib;
    const bool all = Find(handle, lib.start, "cholmod_start") &&
                     Find(handle, lib.finish, "cholmod_finish") &&
                     Find(handle, lib.allocateSparse, "cholmod_allocate_sparse") &&
                     Find(handle, lib.freeSparse, "cholmod_free_sparse") &&
                     Find(handle, lib.analyze, "cholmod_analyze") &&
                     Find(handle, lib.factorize, "cholmod_factorize") &&
                     Find(handle, lib.freeFactor, "cholmod_free_factor") &&
                     Find(handle, lib.freeDense, "cholmod_free_dense") &&
                     Find(handle, lib.solve, "cholmod_solve");
    if (!all)
        lib.solve = nullptr;
    return lib;
}

const CholmodLibrary& Cholmod() {
    static const CholmodLibrary library = LoadCholmod();
    return library;
}

std::vector<PeerKind> PeerKinds() {
    std::vector<PeerKind> kinds = {
        {"Sparse", [] { return std::unique_ptr<Peer>(new SparsePeer); }, true},
        {"SkyLine", [] { return std::unique_ptr<Peer>(new SkyLinePeer); }, false},
        {"EigenLDLT", [] { return std::unique_ptr<Peer>(new EigenPeer); }, false},
    };
    if (Cholmod().Loaded())
        kinds.push_back({"Cholmod",
                         [] { return std::unique_ptr<Peer>(new CholmodPeer(Cholmod(), false)); },
                         true});
    return kinds;
}

struct Case {
    std::string owner;
    int side;
    std::string Label() const { return owner + "/" + std::to_string((side + 1) * (side + 1)); }
};

Peer& Factorised(const PeerKind& kind, const Case& c) {
    return FactorisedPeer(kind, c.Label(), RowsOf(Get(c.owner, c.side).system));
}

// ----- Runs -----------------------------------------------------------------------------------

void RunFactorize(benchmark::State& state, const PeerKind* kind, Case c) {
    Matrix& m = Get(c.owner, c.side);
    TimeFactorize(state, *kind, RowsOf(m.system), false);
    state.counters["n"] = m.system.n;
    state.counters["nnz"] = m.system.NbEntries();
    state.counters["shifted"] = m.shifted;
}

void RunRefactorize(benchmark::State& state, const PeerKind* kind, Case c) {
    Matrix& m = Get(c.owner, c.side);
    TimeRefactorize(state, Factorised(*kind, c), RowsOf(m.system));
}

void RunSolve(benchmark::State& state, const PeerKind* kind, Case c) {
    TimeSolve(state, Factorised(*kind, c), Get(c.owner, c.side).rhs);
}

// Grid sides: about 1k, 10k and 50k vertices ((side + 1)² points).
const int Sides[] = {31, 99, 223};
const int LargestSide = 223;
const char* Owners[] = {"Deformer", "Mesh"};
const char* Phases[] = {"Factorize", "Refactorize", "Solve"};

void PrintRatios(const RatioReporter& reporter) {
    const std::vector<PeerKind> kinds = PeerKinds();
    const RatioColumns columns{"matrix", -16, 10};
    PrintRatioHeading(columns, kinds);
    for (const char* owner : Owners)
        for (int side : Sides)
            for (const char* phase : Phases) {
                const std::string label = Case{owner, side}.Label();
                if (std::isnan(reporter.Time("Sparse", phase, label)))
                    continue;
                PrintRatioRow(columns, kinds, reporter, label, phase);
            }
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
                RegisterPhase("Factorize", kind, c.Label(), RunFactorize, c);
                RegisterPhase("Refactorize", kind, c.Label(), RunRefactorize, c);
                RegisterPhase("Solve", kind, c.Label(), RunSolve, c);
            }
    return RunWithRatios(argc, argv, PrintRatios);
}
