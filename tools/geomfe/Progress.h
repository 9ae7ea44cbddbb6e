#ifndef GEOMFE_PROGRESS_H
#define GEOMFE_PROGRESS_H

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace geomfe {

// Figures of one Newton step, as the library reports them after the step. A failed step has
// no figures of its own: its energy, decrease and shift are NaN (null in the report, not drawn).
struct StepRecord {
    int step = 0;
    int code = 0;
    double energy = 0.0;
    double decrease = 0.0; // relative energy decrease of the step
    double shift = 0.0;    // diagonal shift of the factorisation (0: none)
    int convex = 0;        // 1 when the Newton matrix needed no shift
    double seconds = 0.0;  // since the start of the run
    int vertices = -1;     // mesh size after the step, where it changes (relax)
    int faces = -1;
};

// Prints one line per step while the library works, and keeps the figures for the report and
// the picture.
class Progress {
public:
    explicit Progress(FILE* out) : _Out(out), _Start(std::chrono::steady_clock::now()) {}

    void Restart() { _Start = std::chrono::steady_clock::now(); }
    double Elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - _Start).count();
    }
    // Stamps the elapsed time on `record`, stores and prints it.
    void Step(StepRecord record);
    // The same without the printed line.
    void Store(StepRecord record);
    void Line(const std::string& text) const;
    const std::vector<StepRecord>& Steps() const { return _Steps; }
    // What the codes of this run's steps mean (CodeMeaning unless a command knows better).
    void SetMeaning(std::string (*meaning)(int code)) { _Meaning = meaning; }
    std::string Meaning(int code) const;

private:
    FILE* _Out;
    std::string (*_Meaning)(int code) = nullptr;
    std::chrono::steady_clock::time_point _Start;
    std::vector<StepRecord> _Steps;
};

// How a run of Newton steps ended, for the last line, the report and the picture.
struct RunEnd {
    bool converged = false; // the Newton direction became negligible, or the energy settled
    bool atLimit = false;   // the run took its last allowed step while the energy still fell
    bool failed = false;    // the last step failed
    int steps = 0;
    double lastDecrease = 0.0; // relative energy decrease of the last good step
    std::string text; // "converged after 7 steps: …", "stopped at the step limit (26 steps) …"
};
// A run settles when a step lowers the energy by less than this fraction.
const double kSettledDecrease = 1e-3;
// `limit`: the number of steps the run may take.
RunEnd DescribeRunEnd(const std::vector<StepRecord>& steps, int limit);

// Step observer of the deformer and the optimiser: `context` is the Progress that prints it.
void ReportLibraryStep(void* context, int step, int result, double energy, double variation,
                       double shift, int convex);

// A step that failed and whose figures are therefore not reported: 0, 103 (the Newton
// direction is negligible) and codes above 1000 (the step was taken, its snapshot not written)
// keep theirs.
bool StepFailed(int code);

// "12", "12.5", "0.001": figures in messages, summaries and pictures.
std::string Figure(double value);
// An energy with 12 significant digits: successive steps often differ in the sixth.
std::string EnergyFigure(double value);

// What a result code of the library's relaxations means, in a few words.
std::string CodeMeaning(int code);

} // namespace geomfe

#endif
