// The factoriser's renumbering seen from its users: base-mesh deformer runs and deformable
// mesh steps agree with and without it, and it shrinks the envelope of the deformer's Newton
// matrices.

#include "BaseMeshFixtures.h"
#include "CapturedOutput.h"
#include "MOXGeomFeDeformBaseMesh.h"
#include "MOXGeomFeMesh.h"
#include "MOXGeomFeSolver.h"
#include "MOXZonSkyLine.h"
#include "MeshInvariants.h"
#include "NewtonSystemCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct GridCase {
    const char* name;
    bool mixed;
};

const GridCase kGrids[] = {{"curved quadrangle grid", false}, {"mixed grid", true}};

struct RunRecord {
    int result = -1;
    std::vector<int> stepResults;
    std::vector<double> energies;
    std::vector<double> coordinates; // points then normals
    static void Record(void* context, int, int result, double energy, double, double, int) {
        RunRecord* record = static_cast<RunRecord*>(context);
        record->stepResults.push_back(result);
        record->energies.push_back(energy);
    }
};

RunRecord RunDeformer(BaseMesh& mesh, int reordering) {
    ScopedDefaultReordering scoped(reordering);
    MOXGeomFeDeformBaseMesh deformer(mesh.NbPoints(), mesh.points.data(), mesh.normals.data(),
                                     mesh.NbFixed(), mesh.Fixed(), mesh.NbFaces(), mesh.faces);
    RunRecord record;
    deformer.SetStepCallback(RunRecord::Record, &record);
    record.result = deformer.Run();
    MOXMathPoint* points = nullptr;
    MOXMathVector* normals = nullptr;
    deformer.GetNewVertices(points, normals);
    for (int i = 0; points != nullptr && i < mesh.NbPoints(); ++i)
        record.coordinates.insert(record.coordinates.end(),
                                  {points[i].x, points[i].y, points[i].z});
    for (int i = 0; normals != nullptr && i < mesh.NbPoints(); ++i)
        record.coordinates.insert(record.coordinates.end(),
                                  {normals[i].x, normals[i].y, normals[i].z});
    return record;
}

// Largest coordinate difference over the largest coordinate magnitude.
double RelativeDifference(const std::vector<double>& x, const std::vector<double>& y) {
    double difference = 0.0, magnitude = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        difference = std::max(difference, std::fabs(x[i] - y[i]));
        magnitude = std::max(magnitude, std::fabs(y[i]));
    }
    return difference / magnitude;
}

} // namespace

TEST(SkyLineOrderingEquivalence, DeformerRunsAgreeWithAndWithoutRenumbering) {
    CapturedOutput output;
    for (const GridCase& grid : kGrids) {
        SCOPED_TRACE(grid.name);
        BaseMesh mesh = PerturbedCurvedGrid(8, grid.mixed);
        // The comparison means something only if the renumbering really applies here.
        const CapturedSystem system = CaptureDeformerNewtonSystem(mesh);
        ASSERT_GT(system.n, 0);
        ASSERT_LT(system.EnvelopeSize(1), system.EnvelopeSize(0));
        const RunRecord plain = RunDeformer(mesh, 0);
        const RunRecord reordered = RunDeformer(mesh, 1);
        ASSERT_EQ(reordered.result, 0) << output.Text();
        EXPECT_EQ(plain.result, reordered.result);
        EXPECT_EQ(plain.stepResults, reordered.stepResults);
        EXPECT_GE(reordered.stepResults.size(), 3u);
        ASSERT_EQ(plain.coordinates.size(), reordered.coordinates.size());
        ASSERT_EQ(plain.coordinates.size(), 6 * mesh.points.size());
        EXPECT_LT(RelativeDifference(plain.coordinates, reordered.coordinates), 1e-9);
        for (size_t k = 0; k < plain.energies.size() && k < reordered.energies.size(); ++k)
            EXPECT_NEAR(plain.energies[k], reordered.energies[k],
                        1e-9 * std::fabs(reordered.energies[k]))
                << "step " << k + 1;
    }
}

struct StepsRecord {
    std::vector<int> results;
    std::vector<double> coordinates;
};

// Newton steps of a deformable mesh's solver (its stepping less the connectivity changes).
StepsRecord StepMesh(const BaseMesh& grid, int reordering) {
    ScopedDefaultReordering scoped(reordering);
    MOXGeomFeMesh mesh;
    StepsRecord record;
    if (LoadGridIntoMesh(grid, mesh) != 0)
        return record;
    MOXGeomFeSolver& solver = *MOXGeomFeMeshProbe(mesh).Solver();
    for (int step = 0; step < 4; ++step)
        record.results.push_back(solver.Backtrack(0.5, 1));
    record.coordinates.resize(3 * static_cast<size_t>(solver.GetNbFreeNodes()));
    solver.GetFreeCoords(record.coordinates.data());
    return record;
}

TEST(SkyLineOrderingEquivalence, MeshStepsAgreeWithAndWithoutRenumbering) {
    CapturedOutput output;
    const BaseMesh grid = PerturbedCurvedGrid(12, false);
    {
        MOXGeomFeMesh mesh;
        ASSERT_EQ(LoadGridIntoMesh(grid, mesh), 0);
        const CapturedSystem system = CaptureMeshNewtonSystem(mesh);
        ASSERT_LT(system.EnvelopeSize(1), system.EnvelopeSize(0));
    }
    const StepsRecord plain = StepMesh(grid, 0);
    const StepsRecord reordered = StepMesh(grid, 1);
    ASSERT_FALSE(reordered.coordinates.empty());
    EXPECT_EQ(reordered.results, std::vector<int>(4, 0)) << output.Text();
    EXPECT_EQ(plain.results, reordered.results);
    ASSERT_EQ(plain.coordinates.size(), reordered.coordinates.size());
    EXPECT_LT(RelativeDifference(plain.coordinates, reordered.coordinates), 1e-9);
}

TEST(SkyLineOrderingEquivalence, CapturedSystemIsTheDeformersFirstStep) {
    // The capture rebuilds the deformer's nodes and elements; its first Newton step must be
    // the deformer's own, or the envelopes below would measure another matrix.
    CapturedOutput output;
    for (const GridCase& grid : kGrids) {
        SCOPED_TRACE(grid.name);
        BaseMesh mesh = PerturbedCurvedGrid(6, grid.mixed);
        MOXGeomFeDeformBaseMesh deformer(mesh.NbPoints(), mesh.points.data(), mesh.normals.data(),
                                         mesh.NbFixed(), mesh.Fixed(), mesh.NbFaces(), mesh.faces);
        RunRecord record;
        deformer.SetStepCallback(RunRecord::Record, &record);
        ASSERT_EQ(deformer.Run(), 0) << output.Text();
        DeformerBuild build(mesh);
        build.Solver().ComputeEnergy(nullptr); // as the deformer does: validity marks first
        ASSERT_EQ(build.Solver().Backtrack(deformer.GetObjectiveLength(), 1), 0);
        ASSERT_FALSE(record.energies.empty());
        EXPECT_DOUBLE_EQ(build.Solver().GetEnergy(), record.energies.front());
    }
}

TEST(SkyLineOrderingEquivalence, DeformerEnvelopeAtAThousandVerticesShrinksEightfold) {
    // Unrenumbered, each position's row reaches back to its normal, sorted far away by its
    // components: the envelope grows as the square of the unknowns, a good numbering's as their
    // power 1.5. At 1 024 vertices a row-by-row numbering of the grid gains 8.2 times.
    CapturedOutput output; // the unshifted first factorisation may fail and say so
    for (const GridCase& grid : kGrids) {
        SCOPED_TRACE(grid.name);
        const CapturedSystem system = CaptureDeformerNewtonSystem(CurvedGrid(31, 0.3, grid.mixed));
        ASSERT_EQ(system.n, 6 * 30 * 30); // interior positions and normals
        const long long plain = system.EnvelopeSize(0);
        const long long reordered = system.EnvelopeSize(1);
        EXPECT_GE(plain, 8 * reordered) << plain << " against " << reordered;
    }
}
