#ifndef MOXGeomFeDerivativeCheckRun_H
#define MOXGeomFeDerivativeCheckRun_H

class MOXGeomFeElem;
class MOXGeomFeNode;

// What the derivative-checking classes share: loading caller points into temporary nodes and
// the report sequence ("checking gradient...", the element's gradient check, "Ok!" or the
// failure line, then the same for the Hessian).
class MOXGeomFeDerivativeCheckRun {
public:
    enum GradientFailureLine {
        kPlainError,      // "Error!"
        kErrorCountFirst, // the error count, then " errors! "
    };

    // Code of a refused input (a null pointer, an unsupported vertex count).
    static const int kInvalidInput = 105;

    // Copies the caller's x, y, z into a fresh node record; the caller's array is only read.
    static void LoadNode(MOXGeomFeNode& node, const double* xyz);
    // Loads four corners; false, with a line naming the corner, when one of them is null.
    static bool LoadCorners(const char* owner, double* const corners[4], MOXGeomFeNode nodes[4]);

    // 0 when both checks pass, 1 when the gradient check fails, 2 when the Hessian check fails.
    static int Run(MOXGeomFeElem& element, double step, double tolerance,
                   GradientFailureLine gradientFailure);
};

#endif
