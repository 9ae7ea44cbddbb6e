// The deformable mesh on arbitrary tessellation arrays: SetTesselation, then a sequence of
// operations read from the input.

#include "FuzzChecks.h"
#include "FuzzInput.h"
#include "MOXGeomFeMesh.h"
#include "MeshInvariants.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Decodes the input into one mesh load followed by a short run of operations, and checks the mesh
// after the load and after each operation. Sizes, arrays, settings and operations are drawn from
// one FuzzInput in a fixed order, so adding, removing or moving a read changes the meaning of the
// existing corpus inputs. The settings go in before SetTesselation. Soundness is measured once
// after the load and serves as the baseline for the later structure checks, and the edited flag
// carries the vertex-adding history from one operation to the next.
std::vector<float> ReadTriples(FuzzInput& in, int count) {
    std::vector<float> values(3 * static_cast<std::size_t>(count));
    for (float& value : values)
        value = static_cast<float>(in.Coordinate());
    return values;
}

// Entries are 3 × a vertex index; a byte from 250 on gives a raw entry instead (not a multiple
// of 3, negative or beyond the points).
std::vector<int> ReadTriangles(FuzzInput& in, int nbTriangles, int nbPoints) {
    std::vector<int> entries(3 * static_cast<std::size_t>(nbTriangles));
    for (int& entry : entries) {
        const int index = in.Index(nbPoints);
        // Vertex 5 of 8 becomes entry 15; an index of 9 stays 9. With no points the test fails for
        // each index, so all entries are raw.
        entry = index >= 0 && index < nbPoints ? 3 * index : index;
    }
    return entries;
}

// One byte selects the settings, and a setting takes further input only when its bit is set. For
// example 13 (bits 1, 4 and 8) sets the scale, then (13 >> 1) & 3 = 2 picks the normal mode, and
// bit 8 sets the code level; the rest keep their defaults.
void ApplySettings(FuzzInput& in, MOXGeomFeMesh& mesh) {
    const int settings = in.Byte();
    ChooseFactorizer((settings & 128) != 0);
    if (settings & 1)
        mesh.SetScale(in.Coefficient());
    switch ((settings >> 1) & 3) {
    case 1:
        mesh.SetFreeMode();
        break;
    case 2:
        mesh.SetNormalMode();
        break;
    case 3:
        mesh.SetTangentialMode();
        break;
    default:
        break;
    }
    if (settings & 8)
        mesh.SetCodeLevel(in.Byte() & 1);
    if (settings & 16)
        mesh.SetBoundaryConstraintOrder(in.Count(-1, 2));
    if (settings & 32)
        mesh.SetOldVertices(in.Count(-1, 16));
    if (settings & 64) {
        mesh.SetTension(static_cast<float>(in.Coefficient()));
        mesh.SetPressure(in.Coefficient());
        mesh.SetBendingStiffness(in.Coefficient());
        mesh.setCoefHomotopySoftG1(in.Coefficient());
    }
}

// A null array counts as finite, and so does a count of 0, so that absent normals or targets need
// no test at the call.
bool AllFinite(const float* values, int count) {
    for (int k = 0; values != nullptr && k < count; ++k)
        if (!std::isfinite(values[k]))
            return false;
    return true;
}

// The current snapshot is a well-formed tessellation: triangle entries are 3 × an index of its
// own points, and (from finite input) its numbers are finite.
void CheckCurrentTesselation(MOXGeomFeMesh& mesh, bool finiteInput) {
    // These pointers are only read here and not freed, unlike the arrays that Subdivide receives.
    float* points = nullptr;
    float* normals = nullptr;
    float* targets = nullptr;
    int* triangles = nullptr;
    int nbPoints = -1;
    int nbTriangles = -1;
    FUZZ_REQUIRE(mesh.GetCurrentTesselation(points, normals, nbPoints, triangles, nbTriangles,
                                            targets) == 0);
    // No snapshot is an accepted state, for instance after a load that kept nothing; the call
    // itself must still have returned 0.
    if (points == nullptr)
        return;
    FUZZ_REQUIRE(nbPoints > 0 && nbTriangles > 0 && triangles != nullptr);
    for (int k = 0; k < 3 * nbTriangles; ++k)
        FUZZ_REQUIRE(triangles[k] >= 0 && triangles[k] % 3 == 0 && triangles[k] / 3 < nbPoints);
    if (finiteInput) {
        FUZZ_REQUIRE(AllFinite(points, 3 * nbPoints));
        FUZZ_REQUIRE(AllFinite(normals, 3 * nbPoints));
        FUZZ_REQUIRE(AllFinite(targets, 3 * nbPoints));
    }
}

// The four arrays belong to the caller after ComputeNewVertex. They start as null because the call
// may leave some unset, and delete[] on null does nothing.
void Subdivide(MOXGeomFeMesh& mesh) {
    int nbOld = -1, nbPoints = -1, nbTriangles = -1;
    float* points = nullptr;
    float* normals = nullptr;
    float* targets = nullptr;
    int* triangles = nullptr;
    mesh.ComputeNewVertex(nbOld, nbPoints, points, normals, targets, nbTriangles, triangles);
    if (points != nullptr && triangles != nullptr) {
        // The old vertices are part of the new count, so nbPoints may equal nbOld but not fall
        // below it.
        FUZZ_REQUIRE(nbOld >= 0 && nbPoints >= nbOld && nbTriangles >= 0);
        for (int k = 0; k < 3 * nbTriangles; ++k)
            FUZZ_REQUIRE(triangles[k] >= 0 && triangles[k] % 3 == 0 && triangles[k] / 3 < nbPoints);
    }
    delete[] points;
    delete[] normals;
    delete[] targets;
    delete[] triangles;
}

// A mesh that loaded sound (manifold, consistently oriented) stays sound.
void CheckStructure(MOXGeomFeMesh& mesh, bool soundAtLoad) {
    // Arbitrary triangles often form no manifold, and such a mesh has no soundness to preserve.
    if (!soundAtLoad)
        return;
    // The description of the broken invariants is printed before the check, which by itself would
    // tell only that the text was not empty.
    const std::string broken = CheckMeshInvariants(mesh);
    if (!broken.empty())
        std::fprintf(stderr, "%s", broken.c_str());
    FUZZ_REQUIRE(broken.empty());
}

// Codes of OneStep.
bool IsStepResult(int code) {
    return code == 0 || IsStepCode(code) || IsOneOf(code, {104, 1001});
}

// Only the two consistency tests have a result to check; the other calls are made to run their
// code on the present state, and their values are dropped.
void Query(MOXGeomFeMesh& mesh) {
    mesh.GetCurrentValidVertexIndices(nullptr);
    FUZZ_REQUIRE(IsOneOf(mesh.IsOrientationConsistent(), {0, 1}));
    FUZZ_REQUIRE(IsOneOf(mesh.AreNormalsConsistent(), {0, 1}));
    mesh.GetMaximumChordalError();
    mesh.AngleMaxNormalesInitTarget();
    mesh.GetEnergy();
}

void RunOperation(FuzzInput& in, MOXGeomFeMesh& mesh, std::vector<float>& middlePoints,
                  bool& edited) {
    // Byte 29 gives 29 % 12 = 5, a single step; 11 falls to the default case. The flag is raised
    // before the operation runs, whatever its result, and Undo does not lower it again.
    const int operation = in.Byte() % 12;
    // Steps, splits, repairs and the improvement may add vertices.
    edited = edited || (operation >= 5 && operation <= 10);
    switch (operation) {
    case 0:
        FUZZ_REQUIRE(IsOneOf(mesh.Undo(), {0, 1, 2}));
        break;
    case 1:
        Subdivide(mesh);
        break;
    case 2:
        // The caller gives one point per boundary vertex: as many as the loaded points are
        // enough only until an edit adds vertices.
        if (!edited)
            mesh.SetMiddlePoint(middlePoints.data());
        break;
    case 3:
        Query(mesh);
        break;
    case 4:
        FUZZ_REQUIRE(IsOneOf(mesh.UpdateBoundaryList(in.Byte() & 1), {0, 1}));
        break;
    case 5:
        FUZZ_REQUIRE(IsStepResult(mesh.OneStep(in.Byte() & 1)));
        break;
    case 6:
        // Consecutive steps without a check of the snapshot between them, but with each step's
        // code checked.
        for (int step = 0; step < 3; ++step)
            FUZZ_REQUIRE(IsStepResult(mesh.OneStep(1)));
        break;
    case 7:
        FUZZ_REQUIRE(IsOneOf(mesh.SplitInitialMesh(in.Coefficient()), {0, 1, 2}));
        break;
    case 8:
        mesh.ImproveMeshConnectivity(1.5, 0.15, 0.1, 0.2, in.Byte() & 1);
        break;
    case 9:
        FUZZ_REQUIRE(mesh.Repair() == 0);
        break;
    case 10:
        FUZZ_REQUIRE(IsOneOf(mesh.RepairAll(), {0, 1}));
        break;
    default:
        mesh.SetInitialNormalsFromCurrentNormals();
        break;
    }
}

} // namespace

// The mesh is local, so it carries nothing over to the next input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SilenceDiagnostics();
    FuzzInput in(data, size);
    const int nbPoints = in.Count(0, 16);
    const int arrays = in.Byte();
    std::vector<float> points = ReadTriples(in, nbPoints);
    // Bits 1 and 2 of the byte say whether normals and targets are given. An absent array stays
    // empty and is passed to SetTesselation as a null pointer.
    std::vector<float> normals = (arrays & 1) ? ReadTriples(in, nbPoints) : std::vector<float>();
    std::vector<float> targets = (arrays & 2) ? ReadTriples(in, nbPoints) : std::vector<float>();
    const int nbTriangles = in.Count(0, 24);
    std::vector<int> triangles = ReadTriangles(in, nbTriangles, nbPoints);
    // One middle point per vertex is enough for any boundary.
    std::vector<float> middlePoints = ReadTriples(in, nbPoints > 0 ? nbPoints : 1);

    MOXGeomFeMesh mesh;
    ApplySettings(in, mesh);
    const int loaded = mesh.SetTesselation(
        points.data(), normals.empty() ? nullptr : normals.data(), nbPoints, triangles.data(),
        nbTriangles, targets.empty() ? nullptr : targets.data());
    // Both codes let the run go on, so the operations also meet a mesh whose load returned 1.
    FUZZ_REQUIRE(IsOneOf(loaded, {0, 1}));
    // Decided by the normals and targets alone; absent arrays have size 0 and count as finite.
    const bool finiteInput = AllFinite(normals.data(), static_cast<int>(normals.size())) &&
                             AllFinite(targets.data(), static_cast<int>(targets.size()));
    CheckCurrentTesselation(mesh, finiteInput);
    const bool soundAtLoad = CheckMeshInvariants(mesh).empty();
    const int count = in.Count(0, 8);
    bool edited = false;
    for (int k = 0; k < count; ++k) {
        RunOperation(in, mesh, middlePoints, edited);
        // Checking after each operation ties a failure to the operation that has just run.
        CheckCurrentTesselation(mesh, finiteInput);
        CheckStructure(mesh, soundAtLoad);
    }
    return 0;
}
