// Check: the derivative checks of the quality elements over the faces of a mesh.

#include "MOXGeomFeLayerJob.h"

#include "MOXGeomFeDeformBaseMeshWithCCQuality.h"
#include "MOXGeomFeDeformBaseMeshWithDiagonalDistance.h"
#include "MOXGeomFeDeformBaseMeshWithSquaredPolygonArea.h"

#include <algorithm>

namespace moxgeomfe {

namespace {

// Runs one check of `face` and records its failure: 1 gradient, 2 Hessian.
template <class Checker>
void Tally(Checker checker, const char* element, int face, CheckResult& result) {
    // Each call counts one check and adds at most one failure, so a triangle raises `checked` by 1
    // and a quadrangle by 3.
    const int code = checker.Run();
    ++result.checked;
    if (code != 0)
        result.failures.push_back({face, element, code == 1 ? "gradient" : "Hessian"});
}

void CheckFace(const LayerMesh& mesh, int f, const CheckOptions& o, CheckResult& result) {
    const int size = mesh.sizes[static_cast<size_t>(f)];
    // The checkers take coordinates rather than vertex indices, so the corners are packed here in
    // face order, three doubles each.
    std::vector<double> xyz;
    for (int k = 0; k < size; ++k)
        for (int c = 0; c < 3; ++c)
            xyz.push_back(mesh.xyz[3 * static_cast<size_t>(mesh.Corner(f, k)) + c]);
    Tally(MOXGeomFeDeformBaseMeshWithSquaredPolygonArea(size, xyz.data()), "squared polygon area",
          f, result);
    // The two remaining elements are built from four points, so a triangle is finished here.
    if (size != 4)
        return;
    double* p = xyz.data();
    Tally(MOXGeomFeDeformBaseMeshWithCCQuality(p, p + 3, p + 6, p + 9), "CC quality", f, result);
    // Only this checker is given the caller's step and tolerance; the other two are built without
    // them.
    Tally(MOXGeomFeDeformBaseMeshWithDiagonalDistance(p, p + 3, p + 6, p + 9, o.step, o.tolerance),
          "diagonal distance", f, result);
}

CheckResult RunCheck(const MeshView& view, const CheckOptions& o) {
    CheckResult result;
    LayerMesh mesh;
    // The 4 lets quadrangles through as well as triangles.
    result.error = ReadMesh(view, 4, mesh);
    if (result.error.empty())
        result.error = CheckFinite({{"step", o.step}, {"tolerance", o.tolerance}});
    if (!result.error.empty()) {
        result.status = kInputRefused;
        result.meaning = StatusMeaning(kInputRefused);
        return result;
    }
    // A maxFaces of 0 or less means every face. For a mesh of 10 faces, maxFaces 4 checks faces 0
    // to 3 and maxFaces 50 checks all 10.
    const int count = o.maxFaces > 0 ? std::min(o.maxFaces, mesh.NbFaces()) : mesh.NbFaces();
    for (int f = 0; f < count; ++f)
        CheckFace(mesh, f, o, result);
    result.status = result.failures.empty() ? kOk : 1;
    result.meaning = result.failures.empty()
                         ? "every derivative matches its finite differences"
                         : "some derivatives differ from their finite differences";
    return result;
}

} // namespace

CheckResult Check(const MeshView& mesh, const CheckOptions& options) {
    // Opened before the run so that the messages of the checkers land in its text; the layer lock
    // stays held until this function returns.
    DiagnosticCapture capture(options.echoDiagnostics);
    CheckResult result = RunCheck(mesh, options);
    result.diagnostics = capture.Finish();
    return result;
}

CheckResult Check(const Mesh& mesh, const CheckOptions& options) {
    // Array lengths are tested before ViewOf, whose divisions would silently drop an incomplete
    // last row. A fault found here returns without opening a capture, so `diagnostics` keeps its
    // initial value.
    const std::string fault = CheckFlat(mesh);
    if (fault.empty())
        return Check(ViewOf(mesh), options);
    CheckResult result;
    result.status = kInputRefused;
    result.meaning = StatusMeaning(kInputRefused);
    result.error = fault;
    return result;
}

} // namespace moxgeomfe
