/*
 * Tests an element's analytic derivatives against forward finite differences. Both checks fetch
 * the node pointers once, evaluate the element as it stands, then shift one coordinate of one node
 * at a time, evaluate again and shift it back. The gradient check differences energies and the
 * Hessian check differences gradients, so a Hessian result is only meaningful once the gradient
 * check passes. Mismatches go to the diagnostic stream and are counted.
 */
#include "MOXGeomFeElem.h"

#include "MOXGeomFeNode.h"
#include "MOXKPLOutput.h"

#include <cmath>
#include <memory>
#include <new>

namespace {

// Work array of `count` doubles, or null when memory is lacking.
std::unique_ptr<double[]> NewDoubles(int count) {
    // A count of 0 still allocates one double, so a null result always means lack of memory.
    return std::unique_ptr<double[]>(new (std::nothrow) double[count > 0 ? count : 1]);
}

// Node pointers of `element`, null entries where it lacks a node; null when memory is lacking.
std::unique_ptr<MOXGeomFeNode* []> NodesOf(MOXGeomFeElem& element, int n) {
    std::unique_ptr<MOXGeomFeNode*[]> nodes(new (std::nothrow) MOXGeomFeNode*[n > 0 ? n : 1]);
    if (nodes) {
        // Cleared first because GetNodes may write nothing; the checks then find null entries and
        // skip them instead of reading stray pointers.
        for (int k = 0; k < n; ++k)
            nodes[k] = nullptr;
        element.GetNodes(nodes.get());
    }
    return nodes;
}

const char* const kGradientLabel[3] = {"GradX[", "GradY[", "GradZ["};
const char* const kHessianLabel[3][3] = {{"HessXX[", "HessXY[", "HessXZ["},
                                         {"HessYX[", "HessYY[", "HessYZ["},
                                         {"HessZX[", "HessZY[", "HessZZ["}};

} // namespace

int MOXGeomFeElem::CheckGradient(double step, double tolerance) {
    // Zero and negative steps are refused here too, so the division by the step below is never by
    // zero.
    if (step <= 1e-12) {
        MOXKPLOutput::GetOut() << "MOXGeomFeElem::CheckGradient Step too small !!"
                               << "\n";
        return 1;
    }
    const int n = GetNbNodes();
    MOXKPLOutput::GetOut() << "MOXGeomFeElem::CheckGradient Nb 3Dof = " << n << "\n";
    std::unique_ptr<MOXGeomFeNode*[]> nodes = NodesOf(*this, n);
    std::unique_ptr<double[]> gradient = NewDoubles(3 * n);
    if (!nodes || !gradient)
        return 0;
    double e0 = 0.0;
    Evaluate(&e0, gradient.get(), nullptr);
    MOXKPLOutput::GetOut() << "MOXGeomFeElem::CheckGradient Energy = " << e0 << "\n";

    int errors = 0;
    for (int k = 0; k < n; ++k) {
        if (nodes[k] == nullptr)
            continue;
        for (int c = 0; c < 3; ++c) {
            double e1 = 0.0;
            // The node itself is moved, so the shift shows only in an element that reads its
            // nodes' coordinates at each Evaluate.
            nodes[k]->_Coord[c] += step;
            Evaluate(&e1, nullptr, nullptr);
            nodes[k]->_Coord[c] -= step;
            const double g = gradient[3 * k + c];
            // The forward formula is off by about step/2 times the second derivative, which the
            // tolerance must cover: for an energy x² at x = 1 with step 0.001 it gives 2.001, not
            // 2.
            const double fd = (e1 - e0) * (1.0 / step);
            const double delta = g - fd;
            if (!(std::fabs(delta) <= tolerance)) { // a NaN delta is an error too
                ++errors;
                MOXKPLOutput::GetOut()
                    << "MOXGeomFeElem::CheckGradient " << kGradientLabel[c] << k << "] = " << g
                    << ",Diff. Finie =" << fd << ", Delta = " << delta << "\n";
            }
        }
    }
    return errors;
}

int MOXGeomFeElem::CheckHessian(double step, double tolerance) {
    if (step <= 1e-12) {
        MOXKPLOutput::GetOut() << "MOXGeomFeElem::CheckHessian Step too small !!"
                               << "\n";
        return 1;
    }
    const int n = GetNbNodes();
    MOXKPLOutput::GetOut() << "MOXGeomFeElem::CheckHessian Nb 3Dof = " << n << "\n";
    const int size = 3 * n;
    std::unique_ptr<MOXGeomFeNode*[]> nodes = NodesOf(*this, n);
    std::unique_ptr<double[]> g0 = NewDoubles(size);
    std::unique_ptr<double[]> g1 = NewDoubles(size);
    std::unique_ptr<double[]> hessian = NewDoubles(size * size);
    if (!nodes || !g0 || !g1 || !hessian)
        return 0;
    double energy = 0.0;
    Evaluate(&energy, g0.get(), hessian.get());
    MOXKPLOutput::GetOut() << "MOXGeomFeElem::CheckHessian Energy = " << energy << "\n";

    int errors = 0;
    for (int i = 0; i < n; ++i) {
        // Only the rows of a missing node are skipped; its columns are still compared in the rows
        // of the others.
        if (nodes[i] == nullptr)
            continue;
        for (int c = 0; c < 3; ++c) {
            double e1 = 0.0;
            nodes[i]->_Coord[c] += step;
            // One shifted gradient yields the differences of a whole row, so the check costs at
            // most 3·n further evaluations and compares both triangles separately.
            Evaluate(&e1, g1.get(), nullptr);
            nodes[i]->_Coord[c] -= step;
            const int row = 3 * i + c;
            for (int j = 0; j < n; ++j) {
                for (int d = 0; d < 3; ++d) {
                    // With n = 6, node i = 2 and c = 1 give row 7; node j = 4 and d = 0 give
                    // column 12, hence entry 7·18 + 12 = 138.
                    const int index = row * size + 3 * j + d;
                    const double fd = (g1[3 * j + d] - g0[3 * j + d]) * (1.0 / step);
                    const double h = hessian[index];
                    const double delta = h - fd;
                    if (!(std::fabs(delta) <= tolerance)) { // a NaN delta is an error too
                        ++errors;
                        MOXKPLOutput::GetOut()
                            << "MOXGeomFeElem::CheckHessian " << kHessianLabel[c][d] << i << ", "
                            << j << "] (" << index << ")    = " << h << ",Diff. Finie =" << fd
                            << ", Delta = " << delta << "\n";
                    }
                }
            }
        }
    }
    MOXKPLOutput::GetOut() << "MOXGeomFeElem::CheckHessian: " << errors << "  errors in Hessian "
                           << "\n";
    return errors;
}
