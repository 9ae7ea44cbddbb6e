#ifndef FuzzChecks_H
#define FuzzChecks_H

// What every fuzz target checks besides the sanitizers: result codes among the documented ones,
// finite outputs on success.

#include "MOXGeomFeSolver.h"
#include "MOXKPLOutput.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

[[noreturn]] inline void FuzzFail(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

#define FUZZ_REQUIRE(condition)                                                                    \
    ((condition) ? static_cast<void>(0) : FuzzFail(#condition, __FILE__, __LINE__))

// The diagnostic stream costs time and says nothing to the fuzzer.
inline void SilenceDiagnostics() {
    static const bool silenced = (MOXKPLOutput::SetStream(nullptr), true);
    (void)silenced;
}

// The owners' Newton systems go to the sparse factoriser (`sparse`) or, as by default, to the
// one that suits their size (the skyline for the small systems of fuzz inputs).
inline void ChooseFactorizer(bool sparse) {
    MOXGeomFeSolver::SetFactorizerChoice(sparse ? MOXGeomFeSolver::kFactorizerSparse
                                                : MOXGeomFeSolver::kFactorizerBySize);
}

inline bool IsOneOf(int code, std::initializer_list<int> codes) {
    for (int c : codes)
        if (c == code)
            return true;
    return false;
}

// Codes a Newton step of the solver may end with.
inline bool IsStepCode(int code) {
    return IsOneOf(code, {1, 2, 3, 4, 11, 101, 102, 103, 111});
}

// Codes of Run of the base-mesh deformer and of the base-mesh optimiser.
inline bool IsBaseMeshRunCode(int code) {
    return code == 0 || IsStepCode(code) || IsOneOf(code, {104, 105, 106});
}

inline bool IsFinite3(double x, double y, double z) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

#endif
