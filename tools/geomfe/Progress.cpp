/*
 * Turns the figures of each Newton step into stored records and log lines, and puts the end of a
 * run into words. ReportLibraryStep packs the library's arguments into a StepRecord and passes it
 * to Progress::Step, which stores it with its time and then prints it. DescribeRunEnd reads such a
 * list of records afterwards and judges the run by its last code and its last good decrease.
 * StepFailed is the rule shared by both sides: it blanks the figures of a failed step on the way
 * in and keeps them out of the verdict.
 */
#include "Progress.h"

#include <cmath>
#include <limits>

namespace geomfe {

void Progress::Store(StepRecord record) {
    record.seconds = Elapsed();
    _Steps.push_back(record);
}

void Progress::Step(StepRecord record) {
    Store(record);
    // Store() stamped the time on its own copy, so the record is read back to print the time that
    // was kept. Storing comes before the test of _Out, so a silent run keeps its steps too.
    record = _Steps.back();
    if (_Out == nullptr)
        return;
    if (std::isfinite(record.energy))
        std::fprintf(_Out,
                     "step %3d  energy %19s  decrease %10.3e  shift %9.2e  convex %-3s  %7.3f s",
                     record.step, EnergyFigure(record.energy).c_str(), record.decrease,
                     record.shift, record.convex != 0 ? "yes" : "no", record.seconds);
    else
        std::fprintf(_Out, "step %3d  failed, no energy %68.3f s", record.step, record.seconds);
    if (record.vertices >= 0)
        std::fprintf(_Out, "  %d vertices %d triangles", record.vertices, record.faces);
    if (record.code != 0)
        std::fprintf(_Out, "  code %d: %s", record.code, Meaning(record.code).c_str());
    std::fprintf(_Out, "\n");
    std::fflush(_Out);
}

void Progress::Line(const std::string& text) const {
    if (_Out == nullptr)
        return;
    std::fprintf(_Out, "%s\n", text.c_str());
    std::fflush(_Out);
}

std::string Progress::Meaning(int code) const {
    return _Meaning != nullptr ? _Meaning(code) : CodeMeaning(code);
}

bool StepFailed(int code) {
    return code != 0 && code != 103 && code <= 1000;
}

std::string EnergyFigure(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.12g", value);
    return text;
}

namespace {

std::string Percent(double fraction) {
    char text[32];
    // The sign goes into the word, not the number: 0.0123 gives "fell by 1.23 %" and -0.02 gives
    // "rose by 2 %".
    std::snprintf(text, sizeof text, "%.3g %%", 100.0 * std::fabs(fraction));
    return std::string(fraction < 0.0 ? "rose by " : "fell by ") + text;
}

} // namespace

RunEnd DescribeRunEnd(const std::vector<StepRecord>& steps, int limit) {
    RunEnd end;
    end.steps = steps.empty() ? 0 : steps.back().step;
    // Step 0 and failed steps are passed over; without a single good step the decrease stays 0.0.
    for (const StepRecord& step : steps)
        if (!StepFailed(step.code) && step.step > 0)
            end.lastDecrease = step.decrease;
    const std::string count = std::to_string(end.steps) + (end.steps == 1 ? " step" : " steps");
    const std::string still = "the energy still " + Percent(end.lastDecrease) + " in the last step";
    // The first case that fits decides, so the order matters. Failure is tested before the
    // decrease, because a run without a good step has 0.0 there and would pass for settled. The
    // decrease is tested before the limit: at step 26 of 26, a last decrease of 0.0004 means
    // converged, while 0.01 means stopped at the limit.
    if (steps.empty() || end.steps == 0) {
        end.text = "no Newton step was taken";
    } else if (StepFailed(steps.back().code)) {
        end.failed = true;
        end.text = "failed at step " + std::to_string(end.steps) + " (code " +
                   std::to_string(steps.back().code) + ")";
    } else if (steps.back().code == 103) {
        end.converged = true;
        end.text = "converged after " + count + ": the Newton direction is negligible";
    } else if (std::fabs(end.lastDecrease) < kSettledDecrease) {
        end.converged = true;
        end.text = "converged after " + count + ": the energy " + Percent(end.lastDecrease) +
                   " in the last step";
    } else if (end.steps >= limit) {
        end.atLimit = true;
        end.text = "stopped at the step limit (" + count + ") while " + still;
    } else {
        end.text = "stopped by the library's own rule after " + count + " while " + still;
    }
    return end;
}

std::string Figure(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string CodeMeaning(int code) {
    switch (code) {
    case 0:
        return "success";
    case 1:
        return "out of memory, no free vertex, or the matrix is not positive definite";
    case 2:
        return "the factorisation ran out of memory";
    case 3:
        return "the Newton system is invalid";
    case 4:
        return "no convexifying shift was found";
    case 11:
        return "the line search found no lower energy";
    case 101:
        return "the energy is not finite at the start of the step";
    case 102:
        return "the line search ended where an element is invalid";
    case 103:
        return "the Newton direction is negligible: a minimum is reached";
    case 104:
        return "an element is invalid before the Newton step (a normal against its face, or a "
               "degenerate face)";
    case 105:
        return "the library refused the input";
    case 106:
        return "the result is not finite";
    case 111:
        return "the line search found no lower energy, with an invalid element";
    default:
        return code > 1000 ? "the mesh snapshot could not be written" : "the step failed";
    }
}

void ReportLibraryStep(void* context, int step, int result, double energy, double variation,
                       double shift, int convex) {
    StepRecord record;
    record.step = step;
    record.code = result;
    const double none = std::numeric_limits<double>::quiet_NaN();
    record.energy = StepFailed(result) ? none : energy;
    record.decrease = StepFailed(result) ? none : variation;
    record.shift = StepFailed(result) ? none : shift;
    record.convex = StepFailed(result) ? 0 : convex;
    // `context` must point to a live Progress, as the cast cannot check it. The vertices and faces
    // of the record keep -1, which leaves the mesh size off the printed line.
    static_cast<Progress*>(context)->Step(record);
}

} // namespace geomfe
