// Run and energy queries of the base-mesh optimiser on arbitrary points, faces and coefficients.

#include "BaseMeshInput.h"
#include "FuzzChecks.h"
#include "FuzzInput.h"
#include "MOXGeomFeDeformForBaseMeshOptimization.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void ApplySettings(FuzzInput& in, int settings, MOXGeomFeDeformForBaseMeshOptimization& optimiser) {
    if (settings & 1)
        optimiser.SetBarStringStiffness(in.Coefficient());
    if (settings & 2)
        optimiser.SetSquaredPolygonArea(in.Coefficient());
    if (settings & 4)
        optimiser.SetOrthogonalCornerStiffness(in.Coefficient());
    if (settings & 8)
        optimiser.SetOrthogonalDiagonalStiffness(in.Coefficient());
    if (settings & 16)
        optimiser.SetDiagonalDistanceStiffness(in.Coefficient());
    if (settings & 32)
        optimiser.SetScale(in.Coefficient());
    if (settings & 64)
        optimiser.SetStringBarMode(in.Byte());
}

bool SameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The five groups add up to the total that the query returns; `detail` is left alone when the
// optimiser cannot build.
void CheckDetailedEnergy(MOXGeomFeDeformForBaseMeshOptimization& optimiser) {
    const double untouched = -12345.0;
    double detail[5] = {untouched, untouched, untouched, untouched, untouched};
    const double total = optimiser.GetDetailedEnergy(detail);
    if (SameBits(detail[0], untouched)) {
        FUZZ_REQUIRE(total == 1e6);
        return;
    }
    const double sum = detail[0] + detail[1] + detail[2] + detail[3] + detail[4];
    FUZZ_REQUIRE(SameBits(sum, total) || (std::isnan(sum) && std::isnan(total)));
}

void CheckNewPoints(MOXGeomFeDeformForBaseMeshOptimization& optimiser, int nbPoints) {
    MOXMathPoint* points = nullptr;
    optimiser.GetNewVertices(points);
    FUZZ_REQUIRE(points != nullptr);
    for (int i = 0; i < nbPoints; ++i)
        FUZZ_REQUIRE(IsFinite3(points[i].x, points[i].y, points[i].z));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SilenceDiagnostics();
    FuzzInput in(data, size);
    const int nbPoints = in.Count(0, 16);
    std::vector<MOXMathPoint> points = ReadTriples<MOXMathPoint>(in, nbPoints);
    const int nbFixed = in.Count(-1, nbPoints + 1);
    const int nullMask = in.Byte() == 255 ? in.Byte() : 0;
    BaseMeshFaceInput faces;
    faces.Read(in, in.Count(0, 12), nbPoints, nullMask);
    const int firstFace = in.Count(-1, faces.NbFaces() + 1);
    const int settings = in.Byte();

    MOXGeomFeDeformForBaseMeshOptimization optimiser(
        nbPoints, (nullMask & 32) ? nullptr : points.data(), nbFixed, faces.NbFaces(), firstFace,
        (nullMask & 128) ? nullptr : faces.faces);
    ApplySettings(in, settings, optimiser);
    ChooseFactorizer(in.Flag());

    // Queries before any build build from the input points.
    if (settings & 128) {
        CheckDetailedEnergy(optimiser);
        optimiser.GetEnergy();
    }
    const int result = optimiser.Run();
    FUZZ_REQUIRE(IsBaseMeshRunCode(result));
    if (result == 0)
        CheckNewPoints(optimiser, nbPoints);
    CheckDetailedEnergy(optimiser);
    optimiser.GetEnergy();
    optimiser.GetEnergyVariation();
    optimiser.GetShift();
    optimiser.EnergyIsLocallyConvex();

    // Every run starts again from the input points with the objective length of the first
    // step: a second run and a copy's run give the first one's new points, bit for bit.
    if (result == 0 && nbPoints > 0 && in.Flag()) {
        MOXMathPoint* first = nullptr;
        optimiser.GetNewVertices(first);
        std::vector<MOXMathPoint> kept(first, first + nbPoints);
        MOXGeomFeDeformForBaseMeshOptimization copy(optimiser);
        FUZZ_REQUIRE(copy.Run() == 0);
        MOXMathPoint* again = nullptr;
        copy.GetNewVertices(again);
        FUZZ_REQUIRE(std::memcmp(again, kept.data(), sizeof(MOXMathPoint) * kept.size()) == 0);
    }
    return 0;
}
