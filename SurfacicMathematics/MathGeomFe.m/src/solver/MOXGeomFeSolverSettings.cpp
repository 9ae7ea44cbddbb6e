/*
 * Forwards each setting to MOXGeomFeSolver's static functions and keeps no copy, so values set
 * here or directly on the solver read back alike.
 */
#include "MOXGeomFeSolverSettings.h"

#include "MOXGeomFeSolver.h"

void MOXGeomFeSolverSettings::SetThreadCount(int threads) {
    // Passed on unchecked: limiting the range is left to the solver.
    MOXGeomFeSolver::SetThreadCount(threads);
}

int MOXGeomFeSolverSettings::GetThreadCount() {
    return MOXGeomFeSolver::GetThreadCount();
}

void MOXGeomFeSolverSettings::SetShiftWarmStart(int on) {
    MOXGeomFeSolver::SetShiftWarmStart(on);
}

int MOXGeomFeSolverSettings::GetShiftWarmStart() {
    return MOXGeomFeSolver::GetShiftWarmStart();
}
