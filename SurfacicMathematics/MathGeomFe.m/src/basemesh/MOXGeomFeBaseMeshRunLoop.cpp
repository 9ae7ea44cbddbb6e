/*
 * Drives the solver of an owner step by step and decides when to stop. RunAfterBuild passes a
 * build failure straight back, otherwise Run makes one step and, if asked, Iterate repeats Step
 * until the stopping rule holds, a step returns a non-zero code or the passes run out. The loop
 * reaches the solver, objective length and step counter through pointers into the owner, so what
 * one step stores there is seen by the next.
 */
#include "MOXGeomFeBaseMeshRunLoop.h"

#include "MOXGeomFeSolver.h"
#include "MOXKPLOutput.h"

namespace {

const int kNegligibleDirection = 103;
const int kInvalidBeforeStep = 104;
const int kLastStep = 25;
const double kLowEnergy = 100000.0;

} // namespace

int MOXGeomFeBaseMeshRunLoop::RunAfterBuild(int built, const StoppingRule& rule, bool iterate) {
    if (built > 0) {
        MOXKPLOutput::GetOut() << " probleme d'allocs : Rare  "
                               << "\n";
        return built;
    }
    return Run(rule, iterate);
}

// The first step's code is returned as it is: the rule that lets a negligible direction count as
// success is applied in Iterate only.
int MOXGeomFeBaseMeshRunLoop::Run(const StoppingRule& rule, bool iterate) {
    int r = Step();
    if (r > 0) {
        MOXKPLOutput::GetOut() << " probleme dans la premiere iteration  "
                               << "\n";
        return r;
    }
    if (!iterate)
        return 0;
    r = Iterate(rule);
    if (r > 0) {
        MOXKPLOutput::GetOut() << " probleme dans IterateRun  "
                               << "\n";
        return r;
    }
    return 0;
}

int MOXGeomFeBaseMeshRunLoop::Step() {
    MOXGeomFeSolver* const solver = *_Owner.solver;
    if (solver == nullptr)
        return 1;
    // Lets every element re-test its face before the step.
    solver->ComputeEnergy(nullptr);
    if (!solver->AllElementsValid()) {
        MOXKPLOutput::GetOut() << "attention  maillage invalide apres improve"
                               << "\n";
        return kInvalidBeforeStep;
    }
    // A positive length stays in the owner and serves every later step; zero or less makes the
    // next step measure again.
    if (*_Owner.objectiveLength <= 0.0)
        *_Owner.objectiveLength = _Owner.computeObjectiveLength(_Owner.self);
    const int result = solver->Backtrack(*_Owner.objectiveLength, 1);
    // Counted and reported even when Backtrack fails, so the callback also sees the failing code;
    // the two early returns above do neither.
    ++*_Owner.stepNumber;
    if (_Owner.callback != nullptr)
        _Owner.callback(_Owner.callbackContext, *_Owner.stepNumber, result, solver->GetEnergy(),
                        solver->GetEnergyVariation(), solver->GetShift(),
                        solver->EnergyIsLocallyConvex());
    return result;
}

int MOXGeomFeBaseMeshRunLoop::Iterate(const StoppingRule& rule) {
    MOXGeomFeSolver* const solver = *_Owner.solver;
    int i = 1;
    int result = 0;
    int small = 0;
    int convex = 0;
    bool stop = false;
    do {
        if (stop || result != 0)
            break;
        result = Step();
        const double variation = solver ? solver->GetEnergyVariation() : 1.0;
        const double energy = solver ? solver->GetEnergy() : 1e6;
        convex = (solver && solver->EnergyIsLocallyConvex()) ? convex + 1 : 0;
        const bool lowEnergy = !rule.smallStepsNeedLowEnergy || energy < kLowEnergy;
        // One step that misses the test sets the count back to 0, so only consecutive small steps
        // add up; the convex count works likewise and stops at 8.
        small = (variation < 0.001 && lowEnergy) ? small + 1 : 0;
        stop = stop || convex >= 8 || small >= rule.smallSteps;
        // Counts the first step as 1: if the first pass here fails, i is 2 when the message is
        // printed. With no stop, the twenty-fifth pass raises i to 26 and ends the loop.
        ++i;
    } while (i <= kLastStep);
    if (rule.negligibleDirectionSucceeds && result == kNegligibleDirection)
        return 0;
    if (result > 0)
        MOXKPLOutput::GetOut() << " probleme dans l'iteration " << i << "\n";
    return result;
}
