#ifndef CholmodPeer_H
#define CholmodPeer_H

// CHOLMOD's supernodal Cholesky as a factoriser peer. It calls CHOLMOD through a table of entry
// points, so that a program may link the library or load it at run time.

#include "FactorizerPeers.h"

#ifdef MOXZON_BENCH_CHOLMOD
#include <cholmod.h> // SuiteSparse's include folder is on the path of the program that links it
#else
#include <suitesparse/cholmod.h>
#endif

#include <algorithm>

namespace factorizer_peers {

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
};

// The lower triangle in compressed rows is the upper triangle in compressed columns.
class CholmodPeer : public Peer {
public:
    // `amdOnly`: AMD order only, in place of CHOLMOD's default choice of order.
    CholmodPeer(const CholmodLibrary& library, bool amdOnly) : _Lib(library), _AmdOnly(amdOnly) {}
    ~CholmodPeer() override { Release(); }
    CholmodPeer(const CholmodPeer&) = delete;
    CholmodPeer& operator=(const CholmodPeer&) = delete;

    bool Factorize(const LowerTriangle& a) override {
        Release();
        _Lib.start(&_Common);
        _Started = true;
        _Common.supernodal = CHOLMOD_SUPERNODAL;
        if (_AmdOnly) {
            _Common.nmethods = 1;
            _Common.method[0].ordering = CHOLMOD_AMD;
            _Common.postorder = 1;
        }
        _A = _Lib.allocateSparse(a.n, a.n, a.nnz, 1, 1, 1, CHOLMOD_REAL, &_Common);
        std::copy(a.rowStart, a.rowStart + a.n + 1, static_cast<int*>(_A->p));
        int* const row = static_cast<int*>(_A->i);
        for (int k = 0; k < a.nnz; ++k)
            row[k] = a.column[k] - 1;
        std::copy(a.value, a.value + a.nnz, static_cast<double*>(_A->x));
        _L = _Lib.analyze(_A, &_Common);
        return _Lib.factorize(_A, _L, &_Common) && _Common.status == CHOLMOD_OK;
    }
    bool Refactorize(const LowerTriangle& a) override {
        double* const x = static_cast<double*>(_A->x);
        for (int i = 0; i < a.n; ++i)
            x[a.rowStart[i + 1] - 1] = a.Diagonal(i);
        return _Lib.factorize(_A, _L, &_Common) && _Common.status == CHOLMOD_OK;
    }
    bool Solve(std::vector<double>& x) override {
        cholmod_dense b;
        b.nrow = x.size();
        b.ncol = 1;
        b.nzmax = b.nrow;
        b.d = b.nrow;
        b.x = x.data();
        b.z = nullptr;
        b.xtype = CHOLMOD_REAL;
        b.dtype = CHOLMOD_DOUBLE;
        cholmod_dense* y = _Lib.solve(CHOLMOD_A, _L, &b, &_Common);
        if (y == nullptr)
            return false;
        const double* const solution = static_cast<double*>(y->x);
        std::copy(solution, solution + x.size(), x.begin());
        _Lib.freeDense(&y, &_Common);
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
        _Lib.freeFactor(&_L, &_Common);
        _Lib.freeSparse(&_A, &_Common);
        _Lib.finish(&_Common);
        _Started = false;
    }
    const CholmodLibrary& _Lib;
    bool _AmdOnly;
    bool _Started = false;
    cholmod_common _Common;
    cholmod_sparse* _A = nullptr;
    cholmod_factor* _L = nullptr;
};

} // namespace factorizer_peers

#endif
