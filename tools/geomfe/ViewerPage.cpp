/*
 * Builds the HTML page that shows a mesh before and after a run by inserting a title and a block
 * of JSON into a template. ViewerPage splits the template at its data placeholder, and PageData
 * writes the energy curve, both meshes and the coloured fields as one JSON text. ViewerFields
 * picks the fields according to whether the faces of the two meshes correspond. Meshes and values
 * are appended by hand, which controls the digits and the handling of values that are not finite,
 * while nlohmann::json quotes the strings.
 */
#include "ViewerPage.h"

#include "Markup.h"
#include "MeshChecks.h"
#include "SurfaceDistance.h"
#include "ViewerPageTemplate.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <limits>

namespace geomfe {

namespace {

// Compares connectivity only, not positions. When it holds, vertex i and face f mean the same
// thing in both meshes, which VertexMoves and AreaChanges depend on.
bool SameFaces(const SurfaceMesh& before, const SurfaceMesh& after) {
    return before.NbPoints() == after.NbPoints() && before.faces == after.faces;
}

// Mean of the corners' values.
std::vector<double> FaceMeans(const SurfaceMesh& mesh, const std::vector<double>& atVertices) {
    std::vector<double> means;
    means.reserve(mesh.faces.size());
    for (const std::vector<int>& face : mesh.faces) {
        double sum = 0.0;
        for (int corner : face)
            sum += atVertices[static_cast<size_t>(corner)];
        // An empty face gets 0 instead of being skipped, so that the values stay aligned with the
        // face indices.
        means.push_back(face.empty() ? 0.0 : sum / static_cast<double>(face.size()));
    }
    return means;
}

// Needs `before` to have at least as many points as `after`, since both are read at the same
// index; ViewerFields calls it only after SameFaces.
std::vector<double> VertexMoves(const SurfaceMesh& before, const SurfaceMesh& after) {
    std::vector<double> moves;
    moves.reserve(after.points.size());
    for (size_t i = 0; i < after.points.size(); ++i)
        moves.push_back((after.points[i] - before.points[i]).norm());
    return moves;
}

// Relative change of each face's area, in percent; a face of no area before gets none.
std::vector<double> AreaChanges(const SurfaceMesh& before, const SurfaceMesh& after) {
    std::vector<double> changes;
    changes.reserve(after.faces.size());
    for (int f = 0; f < after.NbFaces(); ++f) {
        // Only the ratio of the two lengths is used, so a constant factor in the area vector would
        // cancel. An area going from 2 to 3 gives 100 * (1.5 - 1) = 50 percent. NaN marks a face
        // without area before, and AppendNumber writes it as null.
        const double was = FaceAreaVector(before, f).norm(), is = FaceAreaVector(after, f).norm();
        changes.push_back(was > 0.0 ? 100.0 * (is / was - 1.0)
                                    : std::numeric_limits<double>::quiet_NaN());
    }
    return changes;
}

// Seven significant digits keep the page small and the view exact to the pixel; a value that
// is not finite becomes null.
void AppendNumber(std::string& out, double value) {
    // JSON has no notation for NaN or infinity, so printing them would make the whole data block
    // unparsable.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Seven digits with sign, point and exponent, as in -1.234567e-308, take 14 characters, so the
    // buffer has room to spare.
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", value);
    out += text;
}

void AppendNumbers(std::string& out, const std::vector<double>& values) {
    out += '[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += ',';
        AppendNumber(out, values[i]);
    }
    out += ']';
}

// Points are written as one flat list, with point i at positions 3i to 3i+2, while faces stay
// nested because their corner counts may differ.
void AppendMesh(std::string& out, const SurfaceMesh& mesh) {
    std::vector<double> coordinates;
    coordinates.reserve(3 * mesh.points.size());
    for (const Vec3& p : mesh.points)
        coordinates.insert(coordinates.end(), {p[0], p[1], p[2]});
    out += "{\"points\":";
    AppendNumbers(out, coordinates);
    out += ",\"faces\":[";
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        out += f > 0 ? ",[" : "[";
        for (size_t k = 0; k < mesh.faces[f].size(); ++k)
            out += (k > 0 ? "," : "") + std::to_string(mesh.faces[f][k]);
        out += ']';
    }
    out += "]}";
}

// JSON text inside a <script> element must not close it.
std::string ScriptSafe(const std::string& json) {
    std::string safe;
    for (size_t i = 0; i < json.size(); ++i) {
        // Only the "<" is handled here; the slash follows on the next pass, giving "<\/". JSON
        // reads "\/" as a plain "/", so the parsed text is unchanged.
        if (json[i] == '<' && i + 1 < json.size() && json[i + 1] == '/')
            safe += "<\\";
        else
            safe += json[i];
    }
    return safe;
}

std::string PageData(const std::string& curve, const std::vector<StepRecord>& steps,
                     const SurfaceMesh& before, const SurfaceMesh& after) {
    std::string out = "{\"curve\":" + nlohmann::json(curve).dump() + ",\"steps\":[";
    for (size_t i = 0; i < steps.size(); ++i) {
        // Each step is a triple of number, energy and code, for example [3,0.5,0]. The page's
        // script depends on this order, as the values carry no names.
        out += (i > 0 ? ",[" : "[") + std::to_string(steps[i].step) + ",";
        AppendNumber(out, steps[i].energy);
        out += "," + std::to_string(steps[i].code) + "]";
    }
    out += "],\"before\":";
    AppendMesh(out, before);
    out += ",\"after\":";
    AppendMesh(out, after);
    out += ",\"fields\":[";
    const std::vector<FaceField> fields = ViewerFields(before, after);
    for (size_t i = 0; i < fields.size(); ++i) {
        // The std::string wrapper is needed because two character literals cannot be joined with
        // +.
        out += (i > 0 ? ",{" : "{") + std::string("\"name\":") +
               nlohmann::json(fields[i].name).dump() +
               ",\"legend\":" + nlohmann::json(fields[i].legend).dump() + ",\"values\":";
        AppendNumbers(out, fields[i].values);
        out += '}';
    }
    out += "]}";
    // Escaping the finished text once covers every string in it. The JSON structure itself
    // contains no "<", so only string contents can change.
    return ScriptSafe(out);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // expanded again and the loop ends. `from` must not be empty.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

std::vector<FaceField> ViewerFields(const SurfaceMesh& before, const SurfaceMesh& after) {
    std::vector<FaceField> fields;
    if (SameFaces(before, after)) {
        fields.push_back({"displacement",
                          "displacement of each face: mean move of its corners, in the mesh's "
                          "length unit",
                          FaceMeans(after, VertexMoves(before, after))});
        fields.push_back({"area change",
                          "area change of each face, in percent of its area before the run",
                          AreaChanges(before, after)});
    } else {
        // With different faces there is no counterpart to compare a vertex or face with, so
        // distance to the old surface stands in for displacement and no area change is offered.
        fields.push_back({"distance to the input",
                          "distance of each face to the surface before the run: mean over its "
                          "corners, in the mesh's length unit",
                          FaceMeans(after, DistancesToSurface(after.points, before))});
    }
    return fields;
}

std::string ViewerPage(const std::string& title, const std::string& curve,
                       const std::vector<StepRecord>& steps, const SurfaceMesh& before,
                       const SurfaceMesh& after) {
    // The title goes into the part before the data only, so that neither can inject a
    // placeholder into the other.
    const std::string page = kViewerPageTemplate;
    // The template must contain this placeholder, as its position is used unchecked. The 6 added
    // below is the length of "@DATA@", so the tail starts right after it.
    const size_t data = page.find("@DATA@");
    std::string head = page.substr(0, data);
    ReplaceAll(head, "@TITLE@", EscapeMarkup(title));
    return head + PageData(curve, steps, before, after) + page.substr(data + 6);
}

} // namespace geomfe
