/*
 * Draws one run as a single SVG text: the energy curve on top, and below it the mesh before and
 * after, side by side. PictureSvg fixes the layout and passes one string stream to the drawing
 * functions in turn; what is appended later covers what came earlier. The curve scales the step
 * records to its frame, while both mesh views share one camera and one scale and paint their faces
 * from back to front. Nothing is kept between calls.
 */
#include "Picture.h"

#include "Markup.h"
#include "MeshChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

namespace geomfe {

namespace {

// The width holds two views and three margins: 20 + 450 + 20 + 450 + 20 = 960. Changing one of
// these sizes means changing the others.
const double kWidth = 960.0;
const double kMargin = 20.0;
const double kCurveHeight = 260.0;
const double kViewSize = 450.0;

// One decimal is a tenth of a picture unit, enough for coordinates, and keeps the text short for
// large meshes.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The text is escaped because captions may hold characters that are special in XML. `y` is the
// baseline, and `anchor` tells which end of the text sits at `x`.
void Text(std::ostringstream& svg, double x, double y, const std::string& text,
          const char* anchor = "start", int size = 13) {
    svg << "<text x=\"" << Number(x) << "\" y=\"" << Number(y) << "\" font-size=\"" << size
        << "\" text-anchor=\"" << anchor << "\">" << EscapeMarkup(text) << "</text>\n";
}

// Energies on the axis: 9 significant digits tell close steps apart and fit the margin.
std::string AxisFigure(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// A failed step has no energy: it is marked by a red cross on the step axis with its code.
void FailedStepMark(std::ostringstream& svg, double x, double y, int code) {
    svg << "<path d=\"M" << Number(x - 5) << "," << Number(y - 5) << " l10,10 m0,-10 l-10,10\" "
        << "stroke=\"#c0392b\" stroke-width=\"2\"/>\n";
    Text(svg, x, y - 9, "code " + std::to_string(code), "middle", 11);
}

// Energy per step; a logarithmic axis when the energies are positive and span a decade.
void EnergyCurve(std::ostringstream& svg, const std::string& caption,
                 const std::vector<StepRecord>& steps, double top) {
    // The left edge leaves 100 units for the axis figures, and the frame ends 40 units before the
    // curve's height is used up, which leaves room for the step numbers.
    const double left = kMargin + 80.0, right = kWidth - kMargin, bottom = top + kCurveHeight - 40;
    svg << "<rect x=\"" << Number(left) << "\" y=\"" << Number(top) << "\" width=\""
        << Number(right - left) << "\" height=\"" << Number(bottom - top)
        << "\" fill=\"#fafafa\" stroke=\"#888\"/>\n";
    // A second caption line (how the run ended) goes inside the frame, at its top.
    const size_t cut = caption.find('\n');
    Text(svg, left, top - 6, caption.substr(0, cut));
    if (cut != std::string::npos)
        Text(svg, left + 8, top + 16, caption.substr(cut + 1), "start", 12);
    if (steps.empty()) {
        Text(svg, (left + right) / 2, (top + bottom) / 2, "no step", "middle");
        return;
    }
    // Starting from reversed infinities, the first finite energy sets both bounds. If there is
    // none, low stays above high, and that is what anyEnergy tests.
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const StepRecord& step : steps) {
        if (!std::isfinite(step.energy))
            continue;
        low = std::min(low, step.energy);
        high = std::max(high, step.energy);
    }
    const bool anyEnergy = low <= high;
    if (!anyEnergy)
        low = high = 0.0;
    // The sign is tested first, since a logarithm needs positive energies. Energies from 2 to 50
    // (ratio 25) get the logarithmic axis, from 2 to 15 (ratio 7.5) the linear one.
    const bool logarithmic = low > 0.0 && high / low > 10.0;
    auto level = [&](double energy) { return logarithmic ? std::log10(energy) : energy; };
    double a = level(low), b = level(high);
    // Levels that nearly coincide would make y divide by almost zero, so the range is widened. A
    // single energy of 4 gives the range 2 to 6 and is drawn at mid-height.
    if (b - a < 1e-12 * std::max(1.0, std::fabs(b))) {
        a -= 0.5 * std::max(1.0, std::fabs(a));
        b += 0.5 * std::max(1.0, std::fabs(b));
    }
    const int first = steps.front().step, last = steps.back().step;
    // At least 1, so that a lone step does not divide by zero; it is drawn at the left end. Taking
    // the first and last record as the range relies on steps in ascending order.
    const double span = std::max(1, last - first);
    auto x = [&](int step) { return left + 30 + (right - left - 60) * (step - first) / span; };
    auto y = [&](double energy) {
        // SVG's y grows downwards, hence the subtraction: the lowest level lies 20 above the
        // frame's bottom and the highest 30 below its top, clear of the second caption line.
        return bottom - 20 - (bottom - top - 50) * (level(energy) - a) / (b - a);
    };
    svg << "<polyline fill=\"none\" stroke=\"#1f5fa8\" stroke-width=\"2\" points=\"";
    // Steps without a finite energy are left out, so the line joins their neighbours directly; the
    // next loop marks them with a cross.
    for (const StepRecord& step : steps)
        if (std::isfinite(step.energy))
            svg << Number(x(step.step)) << "," << Number(y(step.energy)) << " ";
    svg << "\"/>\n";
    for (const StepRecord& step : steps) {
        Text(svg, x(step.step), bottom + 16, std::to_string(step.step), "middle", 11);
        if (!std::isfinite(step.energy)) {
            FailedStepMark(svg, x(step.step), bottom - 12, step.code);
            continue;
        }
        // A step with a failure code but a finite energy keeps its place on the curve and is drawn
        // in red.
        svg << "<circle cx=\"" << Number(x(step.step)) << "\" cy=\"" << Number(y(step.energy))
            << "\" r=\"3.5\" fill=\"" << (step.code == 0 ? "#1f5fa8" : "#c0392b") << "\"/>\n";
    }
    // Without any energy the bounds are placeholders, so no figures are printed. Otherwise the
    // labels give the real extreme energies, even when the axis is logarithmic or widened.
    if (anyEnergy) {
        Text(svg, left - 6, y(high) + 4, AxisFigure(high), "end", 11);
        Text(svg, left - 6, y(low) + 4, AxisFigure(low), "end", 11);
    }
    Text(svg, right, top - 6, logarithmic ? "step (logarithmic energy axis)" : "step", "end", 11);
}

// Four unit vectors: the first three are perpendicular to each other and span the view, and
// `light` points from the mesh towards the light.
struct Camera {
    Vec3 toViewer, right, up, light;
};

Camera ObliqueCamera() {
    Camera camera;
    camera.toViewer = Vec3(0.45, -0.65, 0.62).normalized();
    // The cross product with the z axis keeps `right` horizontal, so z points up in the picture.
    // It would vanish for a camera looking straight along z.
    camera.right = OpenMesh::cross(Vec3(0.0, 0.0, 1.0), camera.toViewer).normalized();
    camera.up = OpenMesh::cross(camera.toViewer, camera.right);
    camera.light = (0.5 * camera.toViewer + 0.8 * camera.up - 0.5 * camera.right).normalized();
    return camera;
}

// minX and minY are projected mesh coordinates that land on the inner corner of a view; left and
// top place the view in the picture. FitFrame leaves `left` at 0 for PictureSvg to set.
struct Frame {
    double minX, minY, scale, left, top;
};

// One scale for both views, so that they compare.
Frame FitFrame(const Camera& camera, const SurfaceMesh& a, const SurfaceMesh& b, double top) {
    double minX = std::numeric_limits<double>::infinity(), maxX = -minX, minY = minX, maxY = -minX;
    for (const SurfaceMesh* mesh : {&a, &b}) {
        for (const Vec3& p : mesh->points) {
            // The projected y is negated because SVG's y grows downwards. MeshView must project in
            // exactly the same way.
            const double x = OpenMesh::dot(p, camera.right), y = -OpenMesh::dot(p, camera.up);
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    // The larger span sets the scale for both directions, so shapes are not distorted. The tiny
    // lower bound keeps the scale finite when all points project onto one.
    const double extent = std::max({maxX - minX, maxY - minY, 1e-12});
    const double scale = (kViewSize - 40.0) / extent;
    Frame frame{minX, minY, scale, 0.0, top};
    // Centres the shorter direction: with a width of 2 and a height of 1, minY drops by 0.5 and
    // the mesh sits midway.
    frame.minX -= (extent - (maxX - minX)) / 2;
    frame.minY -= (extent - (maxY - minY)) / 2;
    return frame;
}

void MeshView(std::ostringstream& svg, const SurfaceMesh& mesh, const Camera& camera,
              const Frame& frame, const std::string& caption) {
    const double left = frame.left, top = frame.top;
    svg << "<rect x=\"" << Number(left) << "\" y=\"" << Number(top) << "\" width=\""
        << Number(kViewSize) << "\" height=\"" << Number(kViewSize)
        << "\" fill=\"#ffffff\" stroke=\"#888\"/>\n";
    Text(svg, left, top - 6, caption);
    std::vector<std::pair<double, int>> order;
    for (int f = 0; f < mesh.NbFaces(); ++f) {
        Vec3 centre(0.0, 0.0, 0.0);
        for (int corner : mesh.faces[static_cast<size_t>(f)])
            centre += mesh.points[static_cast<size_t>(corner)];
        centre /= static_cast<double>(mesh.faces[static_cast<size_t>(f)].size());
        // The depth of a face is that of its corners' mean along the view direction; a larger
        // value is nearer. Nearer faces are painted later and hide the others. Equal depths fall
        // back on the face index, so the order is repeatable.
        order.push_back({OpenMesh::dot(centre, camera.toViewer), f});
    }
    std::sort(order.begin(), order.end()); // farthest first
    // Edges get thinner as faces multiply, so that they do not blacken a dense mesh: 1.0 up to 9
    // faces, 0.5 at 36, 0.25 from 144 on.
    const double stroke = std::clamp(3.0 / std::sqrt(std::max(1, mesh.NbFaces())), 0.25, 1.0);
    svg << "<g stroke=\"#1b2631\" stroke-width=\"" << Figure(stroke)
        << "\" stroke-linejoin=\"round\">\n";
    for (const auto& entry : order) {
        const int f = entry.second;
        const Vec3 area = FaceAreaVector(mesh, f);
        const double length = area.norm();
        // A face without area has no normal; taking the view direction avoids a division by zero.
        const Vec3 normal = length > 0.0 ? area / length : camera.toViewer;
        const bool outer = OpenMesh::dot(normal, camera.toViewer) >= 0.0;
        // Lit on the side that faces the viewer.
        const Vec3 seen = outer ? normal : -normal;
        const double light = 0.3 + 0.7 * std::max(0.0, OpenMesh::dot(seen, camera.light));
        // Bluish for the outer side and orange for the inner one, so that faces turned away from
        // the viewer stand out.
        const double base[3] = {outer ? 0.45 : 0.95, outer ? 0.65 : 0.6, outer ? 0.95 : 0.3};
        char colour[16];
        std::snprintf(
            colour, sizeof colour, "#%02x%02x%02x", static_cast<int>(255 * base[0] * light),
            static_cast<int>(255 * base[1] * light), static_cast<int>(255 * base[2] * light));
        svg << "<polygon fill=\"" << colour << "\" points=\"";
        for (int corner : mesh.faces[static_cast<size_t>(f)]) {
            const Vec3& p = mesh.points[static_cast<size_t>(corner)];
            // The 20 is the inset on each side, which matches the 40 that FitFrame takes off the
            // view size.
            const double x =
                left + 20 + (OpenMesh::dot(p, camera.right) - frame.minX) * frame.scale;
            const double y = top + 20 + (-OpenMesh::dot(p, camera.up) - frame.minY) * frame.scale;
            svg << Number(x) << "," << Number(y) << " ";
        }
        svg << "\"/>\n";
    }
    svg << "</g>\n";
}

std::string MeshCaption(const char* when, const SurfaceMesh& mesh) {
    return std::string(when) + ": " + std::to_string(mesh.NbPoints()) + " vertices, " +
           std::to_string(mesh.NbFaces()) + " faces";
}

} // namespace

std::string PictureSvg(const std::string& title, const std::string& curve,
                       const std::vector<StepRecord>& steps, const SurfaceMesh& before,
                       const SurfaceMesh& after) {
    // With these sizes the views start at 60 + 260 + 30 = 350 and the picture is 350 + 450 + 20 =
    // 820 high.
    const double curveTop = 60.0, viewTop = curveTop + kCurveHeight + 30.0;
    const double height = viewTop + kViewSize + kMargin;
    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Number(kWidth) << "\" height=\""
        << Number(height) << "\" viewBox=\"0 0 " << Number(kWidth) << " " << Number(height)
        << "\" font-family=\"sans-serif\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    Text(svg, kMargin, 28, title, "start", 18);
    EnergyCurve(svg, curve, steps, curveTop);
    const Camera camera = ObliqueCamera();
    // One frame fitted to both meshes serves both views and only `left` changes, 20 and then 490,
    // so a mesh that has shrunk or moved is seen to have done so.
    Frame frame = FitFrame(camera, before, after, viewTop);
    frame.left = kMargin;
    MeshView(svg, before, camera, frame, MeshCaption("before", before));
    frame.left = kWidth - kMargin - kViewSize;
    MeshView(svg, after, camera, frame, MeshCaption("after", after));
    svg << "</svg>\n";
    return svg.str();
}

} // namespace geomfe
