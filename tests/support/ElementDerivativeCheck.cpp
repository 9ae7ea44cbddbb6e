/*
 * Checks an element's analytic derivatives against central differences taken through its own
 * Evaluate. The numeric gradient differences the energy, while the numeric Hessian differences the
 * analytic gradient, so a wrong gradient also spoils the Hessian comparison. Both move the
 * coordinates of the element's nodes in place and then put the saved values back, so nothing else
 * may read those nodes meanwhile. CompareDerivatives takes the analytic values first, at the
 * unmoved point, and then reduces the differences to their largest relative errors.
 */
#include "ElementDerivativeCheck.h"

#include "MOXGeomFeElem.h"
#include "MOXGeomFeNode.h"

#include <algorithm>
#include <cmath>

namespace {

std::vector<MOXGeomFeNode*> NodesOf(MOXGeomFeElem& element) {
    std::vector<MOXGeomFeNode*> nodes(static_cast<size_t>(element.GetNbNodes()), nullptr);
    element.GetNodes(nodes.data());
    return nodes;
}

double Energy(MOXGeomFeElem& element) {
    double e = 0.0;
    element.Evaluate(&e, nullptr, nullptr);
    return e;
}

std::vector<double> Gradient(MOXGeomFeElem& element) {
    std::vector<double> g(static_cast<size_t>(3 * element.GetNbNodes()), 0.0);
    double e = 0.0;
    element.Evaluate(&e, g.data(), nullptr);
    return g;
}

// Infinite when either value is not finite, so that a NaN never hides behind std::max.
double RelativeError(double analytic, double numeric) {
    // The divisor never drops below 1, so small values are compared absolutely: 0.001 against
    // 0.002 gives 0.001, while 110 against 100 gives 0.1.
    const double error = std::fabs(analytic - numeric) / std::max(1.0, std::fabs(numeric));
    return std::isfinite(error) ? error : HUGE_VAL;
}

} // namespace

std::vector<double> NumericGradient(MOXGeomFeElem& element, double step) {
    std::vector<MOXGeomFeNode*> nodes = NodesOf(element);
    std::vector<double> g(3 * nodes.size(), 0.0);
    for (size_t k = 0; k < nodes.size(); ++k) {
        for (int c = 0; c < 3; ++c) {
            double& x = nodes[k]->_Coord[c];
            const double saved = x;
            x = saved + step;
            const double ePlus = Energy(element);
            x = saved - step;
            const double eMinus = Energy(element);
            // Restored from the saved copy, because adding and subtracting step could leave a
            // rounding error in the coordinate.
            x = saved;
            g[3 * k + static_cast<size_t>(c)] = (ePlus - eMinus) / (2.0 * step);
        }
    }
    Energy(element); // leave the element's cache at the original point
    return g;
}

std::vector<double> NumericHessian(MOXGeomFeElem& element, double step) {
    std::vector<MOXGeomFeNode*> nodes = NodesOf(element);
    const size_t size = 3 * nodes.size();
    std::vector<double> h(size * size, 0.0);
    for (size_t k = 0; k < nodes.size(); ++k) {
        for (int c = 0; c < 3; ++c) {
            double& x = nodes[k]->_Coord[c];
            const double saved = x;
            x = saved + step;
            const std::vector<double> gPlus = Gradient(element);
            x = saved - step;
            const std::vector<double> gMinus = Gradient(element);
            x = saved;
            // Moving one coordinate fills a whole row: node 1 with c = 2 gives row 5, which holds
            // the change of every gradient component.
            const size_t row = 3 * k + static_cast<size_t>(c);
            for (size_t j = 0; j < size; ++j)
                h[row * size + j] = (gPlus[j] - gMinus[j]) / (2.0 * step);
        }
    }
    Energy(element);
    return h;
}

DerivativeErrors CompareDerivatives(MOXGeomFeElem& element, double step) {
    const size_t size = static_cast<size_t>(3 * element.GetNbNodes());
    std::vector<double> g(size, 0.0), h(size * size, 0.0);
    double e = 0.0;
    element.Evaluate(&e, g.data(), h.data());
    const std::vector<double> gNumeric = NumericGradient(element, step);
    const std::vector<double> hNumeric = NumericHessian(element, step);
    DerivativeErrors errors;
    for (size_t i = 0; i < size; ++i) {
        errors.gradient = std::max(errors.gradient, RelativeError(g[i], gNumeric[i]));
        for (size_t j = 0; j < size; ++j) {
            const double hij = h[i * size + j];
            errors.hessian = std::max(errors.hessian, RelativeError(hij, hNumeric[i * size + j]));
            // Both (i, j) and (j, i) are visited, so each of the two entries serves once as the
            // divisor.
            errors.asymmetry = std::max(errors.asymmetry, RelativeError(hij, h[j * size + i]));
        }
    }
    return errors;
}
