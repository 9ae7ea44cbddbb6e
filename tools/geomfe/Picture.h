#ifndef GEOMFE_PICTURE_H
#define GEOMFE_PICTURE_H

#include "Progress.h"
#include "SurfaceMesh.h"

#include <string>
#include <vector>

namespace geomfe {

// An SVG page: the energy of every step as a curve, then the mesh before and after, both
// seen from the same oblique direction at the same scale, faces flat-shaded by their normal
// (outer sides blue, inner sides orange) with their edges, drawn back to front.
// `curve` captions the energy curve; a second line after a newline (how the run ended) is
// written inside the curve's frame. A step without a finite energy (a failed step) is drawn
// as a red cross with its code on the step axis, never as an energy.
std::string PictureSvg(const std::string& title, const std::string& curve,
                       const std::vector<StepRecord>& steps, const SurfaceMesh& before,
                       const SurfaceMesh& after);

} // namespace geomfe

#endif
