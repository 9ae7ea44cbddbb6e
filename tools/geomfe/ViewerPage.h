#ifndef GEOMFE_VIEWERPAGE_H
#define GEOMFE_VIEWERPAGE_H

#include "Progress.h"
#include "SurfaceMesh.h"

#include <string>
#include <vector>

namespace geomfe {

// A value per face of the mesh after the run, shown as colours with a legend.
struct FaceField {
    std::string name;   // "displacement"
    std::string legend; // what the colours mean, with the unit
    std::vector<double> values;
};

// The fields the page offers: the displacement of each face (mean of its corners' moves)
// where vertices correspond one to one, otherwise the distance of its corners to the surface
// before the run; and the relative change of each face's area where the faces correspond.
std::vector<FaceField> ViewerFields(const SurfaceMesh& before, const SurfaceMesh& after);

// One self-contained HTML page (the script, the style and the data inline; nothing fetched):
// the mesh before and after in a WebGL view that the mouse orbits and zooms, faces coloured by
// one of `ViewerFields` with a legend, and the energy of every step as a curve captioned
// `curve`. The page writes "rendered" into its element #status once drawn, or what failed.
std::string ViewerPage(const std::string& title, const std::string& curve,
                       const std::vector<StepRecord>& steps, const SurfaceMesh& before,
                       const SurfaceMesh& after);

} // namespace geomfe

#endif
