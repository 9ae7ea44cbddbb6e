#include "MOXGeomFeLayerSteps.h"

#include <cstddef>

namespace moxgeomfe {

void StepLog::Record(void* context, int, int result, double energy, double variation, double,
                     int convex) {
    if (result != 0)
        return; // a failed step moved nothing: it is not one of the run's steps
    StepLog* log = static_cast<StepLog*>(context);
    log->energies.push_back(energy);
    log->variations.push_back(variation);
    log->convexRun = convex != 0 ? log->convexRun + 1 : 0;
}

double StepLog::Variation(int back) const {
    const int at = Steps() - 1 - back;
    return at >= 0 ? variations[static_cast<size_t>(at)] : 1.0;
}

} // namespace moxgeomfe
