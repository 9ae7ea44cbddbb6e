#ifndef MOXGeomFeLayerSteps_H
#define MOXGeomFeLayerSteps_H

#include <vector>

namespace moxgeomfe {

// The Newton steps of a deformer or optimiser run, as their step callbacks report them.
struct StepLog {
    std::vector<double> energies;
    std::vector<double> variations;
    // Consecutive steps, up to the last, whose Newton matrix needed no shift.
    int convexRun = 0;

    static void Record(void* log, int step, int result, double energy, double variation,
                       double shift, int convex);

    int Steps() const { return static_cast<int>(energies.size()); }
    // Relative energy decrease of the step `back` steps before the last (0: the last), or 1.
    double Variation(int back) const;
};

} // namespace moxgeomfe

#endif
