#include "Progress.h"

namespace geomfe {

void Progress::Store(StepRecord record) {
    record.seconds = Elapsed();
    _Steps.push_back(record);
}

void Progress::Step(StepRecord record) {
    Store(record);
    record = _Steps.back();
    if (_Out == nullptr)
        return;
    std::fprintf(_Out,
                 "step %3d  energy %14.6f  decrease %10.3e  shift %9.2e  convex %-3s  %7.3f s",
                 record.step, record.energy, record.decrease, record.shift,
                 record.convex != 0 ? "yes" : "no", record.seconds);
    if (record.vertices >= 0)
        std::fprintf(_Out, "  %d vertices %d triangles", record.vertices, record.faces);
    if (record.code != 0)
        std::fprintf(_Out, "  code %d: %s", record.code, CodeMeaning(record.code).c_str());
    std::fprintf(_Out, "\n");
    std::fflush(_Out);
}

void Progress::Line(const std::string& text) const {
    if (_Out == nullptr)
        return;
    std::fprintf(_Out, "%s\n", text.c_str());
    std::fflush(_Out);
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
        return "an element is invalid before the step (normals against a face?)";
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
    record.energy = energy;
    record.decrease = variation;
    record.shift = shift;
    record.convex = convex;
    static_cast<Progress*>(context)->Step(record);
}

} // namespace geomfe
