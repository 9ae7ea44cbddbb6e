/*
 * Runs one deformer, optimiser or mesh from start to end and flattens what it returns into an
 * Outcome, so that two runs can be compared as text. The Run functions take their fixture by
 * value: each run works on its own copy, which outlives the object built over its arrays. The
 * result code is stored first, then the output numbers are appended in a fixed order, also after a
 * failure if there are any. The fixture functions at the end build their input by formula, so
 * repeated calls start from the same numbers.
 */
#include "OwnerRuns.h"

#include "MOXGeomFeDeformBaseMesh.h"
#include "MOXGeomFeDeformForBaseMeshOptimization.h"
#include "MOXGeomFeMesh.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

// Copying the bits keeps differences that a rounded decimal or == would hide, such as 0.0 against
// -0.0. The code itself is written in decimal: code 0 with the single value 1.0 gives "0
// 3ff0000000000000".
std::string Outcome::Hex() const {
    std::string text = std::to_string(code);
    for (double value : values) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        char word[24];
        std::snprintf(word, sizeof word, " %016" PRIx64, bits);
        text += word;
    }
    return text;
}

bool IsBaseMeshRunCode(int code) {
    for (int documented : {0, 1, 2, 3, 4, 11, 101, 102, 103, 104, 105, 106, 111})
        if (code == documented)
            return true;
    return false;
}

// An empty list passes too, so a caller that needs output must also check the size.
bool AllFinite(const Outcome& outcome) {
    for (double value : outcome.values)
        if (!std::isfinite(value))
            return false;
    return true;
}

namespace {

template <class T> void AppendTriples(std::vector<double>& values, const T* items, int count) {
    for (int i = 0; i < count; ++i) {
        values.push_back(items[i].x);
        values.push_back(items[i].y);
        values.push_back(items[i].z);
    }
}

// A null array adds nothing, whatever the count. Finite floats and 32-bit ints convert to double
// exactly, so no difference is lost.
template <class T> void AppendArray(std::vector<double>& values, const T* items, int count) {
    for (int i = 0; items != nullptr && i < count; ++i)
        values.push_back(static_cast<double>(items[i]));
}

} // namespace

// A process has one pending alarm: a second Deadline replaces the first one's, and destroying
// either cancels it.
Deadline::Deadline(unsigned seconds) {
    alarm(seconds);
}

Deadline::~Deadline() {
    alarm(0);
}

MOXGeomFeDeformBaseMesh MakeDeformer(BaseMesh& mesh) {
    return MOXGeomFeDeformBaseMesh(mesh.NbPoints(), mesh.points.data(), mesh.normals.data(),
                                   mesh.NbFixed(), mesh.Fixed(), mesh.NbFaces(), mesh.faces);
}

// The fixed count is the caller's, not mesh.NbFixed() as in MakeDeformer.
MOXGeomFeDeformForBaseMeshOptimization MakeOptimiser(BaseMesh& mesh, int nbFixed,
                                                     double stiffness) {
    MOXGeomFeDeformForBaseMeshOptimization optimiser(mesh.NbPoints(), mesh.points.data(), nbFixed,
                                                     mesh.NbFaces(), 0, mesh.faces);
    optimiser.SetBarStringStiffness(stiffness);
    optimiser.SetSquaredPolygonArea(stiffness);
    optimiser.SetOrthogonalCornerStiffness(stiffness);
    optimiser.SetOrthogonalDiagonalStiffness(stiffness);
    optimiser.SetDiagonalDistanceStiffness(stiffness);
    return optimiser;
}

Outcome RunDeformer(BaseMesh mesh) {
    MOXGeomFeDeformBaseMesh deformer = MakeDeformer(mesh);
    Outcome outcome;
    outcome.code = deformer.Run();
    MOXMathPoint* points = nullptr;
    MOXMathVector* normals = nullptr;
    deformer.GetNewVertices(points, normals);
    // Without both arrays the outcome holds the code alone.
    if (points != nullptr && normals != nullptr) {
        AppendTriples(outcome.values, points, mesh.NbPoints());
        AppendTriples(outcome.values, normals, mesh.NbPoints());
    }
    return outcome;
}

Outcome RunOptimiser(BaseMesh mesh) {
    MOXGeomFeDeformForBaseMeshOptimization optimiser = MakeOptimiser(mesh, 1, 1.0);
    Outcome outcome;
    outcome.code = optimiser.Run();
    MOXMathPoint* points = nullptr;
    optimiser.GetNewVertices(points);
    if (points != nullptr)
        AppendTriples(outcome.values, points, mesh.NbPoints());
    // Zeroed so that the five values, appended even when there are no points, are defined in any
    // case.
    double detail[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    optimiser.GetDetailedEnergy(detail);
    outcome.values.insert(outcome.values.end(), detail, detail + 5);
    return outcome;
}

// Unlike IsBaseMeshRunCode, this accepts 1001 and rejects 105 and 106.
bool IsMeshStepCode(int code) {
    for (int documented : {0, 1, 2, 3, 4, 11, 101, 102, 103, 104, 111, 1001})
        if (code == documented)
            return true;
    return false;
}

Outcome RunMesh(Tessellation tessellation, bool split, int steps) {
    MOXGeomFeMesh mesh;
    mesh.SetTangentialMode();
    Outcome outcome;
    outcome.code = tessellation.LoadInto(mesh);
    if (outcome.code == 0 && split)
        outcome.code = mesh.SplitInitialMesh(1.5);
    // The first non-zero code ends the loop and is kept: if the second of three steps returns 11,
    // the third is not made.
    for (int step = 0; step < steps && outcome.code == 0; ++step)
        outcome.code = mesh.OneStep(1);
    float *points = nullptr, *normals = nullptr, *targets = nullptr;
    int *triangles = nullptr, nbPoints = 0, nbTriangles = 0;
    mesh.GetCurrentTesselation(points, normals, nbPoints, triangles, nbTriangles, targets);
    AppendArray(outcome.values, points, 3 * nbPoints);
    AppendArray(outcome.values, normals, 3 * nbPoints);
    AppendArray(outcome.values, targets, 3 * nbPoints);
    AppendArray(outcome.values, triangles, 3 * nbTriangles);

    int nbOld = 0;
    mesh.ComputeNewVertex(nbOld, nbPoints, points, normals, targets, nbTriangles, triangles);
    AppendArray(outcome.values, points, 3 * nbPoints);
    AppendArray(outcome.values, normals, 3 * nbPoints);
    AppendArray(outcome.values, targets, 3 * nbPoints);
    AppendArray(outcome.values, triangles, 3 * nbTriangles);
    // The numbers are already copied into the outcome, and delete[] accepts null.
    delete[] points;
    delete[] normals;
    delete[] targets;
    delete[] triangles;
    return outcome;
}

BaseMesh CapForDeformer() {
    return CurvedGrid(4, 0.3, true);
}

// A mixed grid of quadrangles and triangles whose points are pushed off the regular grid, so
// that every quality group has work to do.
BaseMesh GridForOptimiser() {
    BaseMesh mesh = CurvedGrid(4, 0.0, true);
    // The shifts depend only on the index: point 0 moves by (0, 0.08, 0).
    for (int i = 0; i < mesh.NbPoints(); ++i) {
        mesh.points[i].x += 0.08 * std::sin(3.0 * i);
        mesh.points[i].y += 0.08 * std::cos(5.0 * i);
        mesh.points[i].z += 0.05 * std::sin(7.0 * i);
    }
    return mesh;
}

// A 3 × 3 grid whose interior points are lifted, with target normals along +z.
Tessellation PatchForMesh() {
    Tessellation t = FlatGrid(3, 3);
    for (int i = 0; i < t.NbPoints(); ++i) {
        const float x = t.points[3 * i], y = t.points[3 * i + 1];
        // The height is zero where x or y is 0 or 3, so the border stays flat; at x = y = 1 it is
        // 0.4 / 2.25, about 0.178.
        t.points[3 * i + 2] = 0.1f * x * (3.0f - x) * y * (3.0f - y) / 2.25f;
        t.targets.insert(t.targets.end(), {0.0f, 0.0f, 1.0f});
    }
    return t;
}
