// Run of the base-mesh deformer on arbitrary points, normals, faces, fixed lists and settings.

#include "BaseMeshInput.h"
#include "FuzzChecks.h"
#include "FuzzInput.h"
#include "MOXGeomFeDeformBaseMesh.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Gives 0 to nbPoints + 1 entries, so a list can be longer than the point array. Entries may
// repeat or lie outside the valid range, as Index produces both.
std::vector<int> ReadIndices(FuzzInput& in, int nbPoints) {
    std::vector<int> indices(static_cast<std::size_t>(in.Count(0, nbPoints + 1)));
    for (int& index : indices)
        index = in.Index(nbPoints);
    return indices;
}

// Bits 1 to 16 each enable one setter or group of setters. A cleared bit reads no bytes, so
// `settings` also decides how the rest of the input is decoded. The caller uses bits 32 and 64
// itself.
void ApplySettings(FuzzInput& in, int settings, MOXGeomFeDeformBaseMesh& deformer) {
    if (settings & 1)
        deformer.SetScale(in.Coefficient());
    if (settings & 2)
        deformer.SetStringBarMode(in.Byte());
    if (settings & 4)
        deformer.SetViscosity(in.Coefficient(), in.Byte() & 1);
    if (settings & 8) {
        deformer.SetPressure(in.Coefficient());
        deformer.SetTension(in.Coefficient());
        deformer.SetBendingStiffness(in.Coefficient());
        deformer.SetLambdaStiffness(in.Coefficient());
    }
    if (settings & 16) {
        deformer.SetK_NormalizedShear(in.Coefficient());
        deformer.SetK_ConvexNormalizedNormal(in.Coefficient());
        deformer.SetSquarredTension(in.Coefficient());
        deformer.SetBarStringStiffness(in.Coefficient());
    }
}

// The outputs of a successful run: one finite point and normal per input point.
void CheckOutputs(MOXGeomFeDeformBaseMesh& deformer, int nbPoints) {
    MOXMathPoint* points = nullptr;
    MOXMathVector* normals = nullptr;
    deformer.GetNewVertices(points, normals);
    // Both arrays must exist after a successful run, even when there are no points and the loop
    // below checks nothing.
    FUZZ_REQUIRE(points != nullptr && normals != nullptr);
    for (int i = 0; i < nbPoints; ++i) {
        FUZZ_REQUIRE(IsFinite3(points[i].x, points[i].y, points[i].z));
        FUZZ_REQUIRE(IsFinite3(normals[i].x, normals[i].y, normals[i].z));
    }
}

// Compares bits, not values: 0.0 and −0.0 count as different. One byte count serves both arrays,
// which relies on points and vectors having the same size. Call it only after both objects have
// run successfully.
bool SameOutputs(MOXGeomFeDeformBaseMesh& a, MOXGeomFeDeformBaseMesh& b, int nbPoints) {
    MOXMathPoint *pa = nullptr, *pb = nullptr;
    MOXMathVector *na = nullptr, *nb = nullptr;
    a.GetNewVertices(pa, na);
    b.GetNewVertices(pb, nb);
    const std::size_t bytes = sizeof(MOXMathPoint) * static_cast<std::size_t>(nbPoints);
    return std::memcmp(pa, pb, bytes) == 0 && std::memcmp(na, nb, bytes) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SilenceDiagnostics();
    FuzzInput in(data, size);
    // The order of the reads from here on is the input format: moving one changes what existing
    // inputs mean. At most 16 points keeps each run short.
    const int nbPoints = in.Count(0, 16);
    std::vector<MOXMathPoint> points = ReadTriples<MOXMathPoint>(in, nbPoints);
    std::vector<MOXMathVector> normals = ReadTriples<MOXMathVector>(in, nbPoints);
    // Null arrays are tried only when this byte is 255; an exhausted input reads 0 and gives none.
    // Bits 0 to 4 drop single face arrays, 32 the points, 64 the normals and 128 the whole face
    // table.
    const int nullMask = in.Byte() == 255 ? in.Byte() : 0;
    BaseMeshFaceInput faces;
    faces.Read(in, in.Count(0, 12), nbPoints, nullMask);
    std::vector<int> fixed = ReadIndices(in, nbPoints);
    std::vector<int> fixedPositions = ReadIndices(in, nbPoints);
    const int settings = in.Byte();
    // The choice is static in the solver, so it is set either way for each input; otherwise the
    // previous input's choice would carry over.
    ChooseFactorizer((settings & 64) != 0);

    // The counts stay as read even when a pointer is null, so a positive count can come with a
    // null array.
    MOXGeomFeDeformBaseMesh deformer(nbPoints, (nullMask & 32) ? nullptr : points.data(),
                                     (nullMask & 64) ? nullptr : normals.data(),
                                     static_cast<int>(fixed.size()), fixed.data(), faces.NbFaces(),
                                     (nullMask & 128) ? nullptr : faces.faces);
    if (!fixedPositions.empty())
        deformer.SetFixedVerticesButFreeNormals(static_cast<int>(fixedPositions.size()),
                                                fixedPositions.data());
    ApplySettings(in, settings, deformer);

    // Failure is an acceptable outcome for such input, as long as the code is a documented one.
    const int result = deformer.Run();
    FUZZ_REQUIRE(IsBaseMeshRunCode(result));
    if (result == 0)
        CheckOutputs(deformer, nbPoints);
    // From here the queries run whatever Run returned, and their results are ignored: they only
    // have to return.
    deformer.GetMaximumChordalError();
    deformer.GetEnergy();
    // Goes one past each end of the face range: with 3 faces, f takes −1, 0, 1, 2, 3.
    for (int f = -1; f <= faces.NbFaces(); ++f) {
        MOXMathPoint cornerPoints[4];
        MOXMathVector cornerNormals[4];
        deformer.DebugNormal(f, cornerPoints, cornerNormals);
    }

    // A copy keeps the settings and the objective length of the first step, and every run
    // starts again from the input: the same result, bit for bit.
    if ((settings & 32) && result == 0 && nbPoints > 0) {
        MOXGeomFeDeformBaseMesh copy(deformer);
        FUZZ_REQUIRE(copy.Run() == 0);
        FUZZ_REQUIRE(SameOutputs(deformer, copy, nbPoints));
        // The copy's outputs serve as the reference: they already matched the first run, so
        // matching them again shows that the second run repeats the first.
        FUZZ_REQUIRE(deformer.Run() == 0);
        FUZZ_REQUIRE(SameOutputs(deformer, copy, nbPoints));
    }
    return 0;
}
