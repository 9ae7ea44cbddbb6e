/*
 * Exercises the base-mesh optimiser on small control meshes, checking its energies, moved points,
 * return codes and printed messages. A test builds a ControlMesh, gets an optimiser over that
 * mesh's own arrays, sets coefficients, perhaps asks for the energy, calls Run and reads the
 * points through NewPoints. The mesh has to outlive the optimiser and keep its array sizes,
 * because Run reads the caller's arrays again. Many comparisons are exact, since equal settings on
 * equal input must repeat to the last bit. Failures are recognised by the code from Run, the text
 * caught by CapturedOutput and the absence of a new result.
 */
#include "MOXGeomFeDeformForBaseMeshOptimization.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeSolver.h"
#include "MOXGeomFeStringBar.h"
#include "QualityElementFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// A control mesh in the optimiser's array form; `faces` points into the owned vectors, so the
// mesh must not be copied once Faces() has been called.
struct ControlMesh {
    // The first nbFixed points are the held ones, so the order of this list decides which points
    // may move.
    std::vector<MOXMathPoint> points;
    // Parallel arrays with one entry per face: the corner count, then the point indices of up to
    // four corners. A triangle stores -1 in d, so d means nothing where corners holds 3.
    std::vector<int> corners, a, b, c, d;
    int nbFixed = 0;
    // Faces before this index are left out of the optimisation, though they stay in the arrays and
    // are still counted by NbFaces().
    int firstFace = 0;
    int* faces[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};

    int NbPoints() const { return static_cast<int>(points.size()); }
    int NbFaces() const { return static_cast<int>(corners.size()); }
    void AddTriangle(int i, int j, int k) { AddFace(3, i, j, k, -1); }
    void AddQuadrangle(int i, int j, int k, int l) { AddFace(4, i, j, k, l); }
    // Corners go round the face in order, each side joining one corner to the next and the last
    // one back to i. Pushing may move the vectors' storage, so faces have to be added before
    // Faces() or Optimiser() hands out pointers.
    void AddFace(int m, int i, int j, int k, int l) {
        corners.push_back(m);
        a.push_back(i);
        b.push_back(j);
        c.push_back(k);
        d.push_back(l);
    }
    // Refills the pointer table from the vectors at each call, so it is current again after faces
    // were added. Slot 0 is the corner counts, slots 1 to 4 the corner indices.
    int** Faces() {
        int* arrays[5] = {corners.data(), a.data(), b.data(), c.data(), d.data()};
        for (int k = 0; k < 5; ++k)
            faces[k] = arrays[k];
        return faces;
    }
    // nbFixed and firstFace have to be set before this call. Points and faces go in as pointers
    // into this mesh, so values changed in place later are seen by the next Run, while a vector
    // that grows would leave the optimiser with stale addresses.
    MOXGeomFeDeformForBaseMeshOptimization Optimiser() {
        return MOXGeomFeDeformForBaseMeshOptimization(NbPoints(), points.data(), nbFixed, NbFaces(),
                                                      firstFace, Faces());
    }
};

// Three separate faces with known energies per unit coefficient:
// the parallelogram (0,0,0), (2,0,0), (3,1,0), (1,1,0), the non-planar quadrangle
// (0,0,0), (1,0,0), (1,1,1), (0,1,0) moved by 10 along x, and a right triangle moved by 20.
ControlMesh ThreeFaces() {
    // Bar energy is half the sum of the squared side lengths: the parallelogram gives (4 + 2 + 4 +
    // 2) / 2 = 6, the non-planar quadrangle (1 + 2 + 2 + 1) / 2 = 3 and the triangle (1 + 2 + 1) /
    // 2 = 2, together 11.
    ControlMesh mesh;
    mesh.points = {{0, 0, 0},  {2, 0, 0},  {3, 1, 0},  {1, 1, 0},  {10, 0, 0}, {11, 0, 0},
                   {11, 1, 1}, {10, 1, 0}, {20, 0, 0}, {21, 0, 0}, {20, 1, 0}};
    // The order of the faces matters to tests that set firstFace: 1 drops the parallelogram, 2
    // drops both quadrangles and 3 leaves no face.
    mesh.AddQuadrangle(0, 1, 2, 3);
    mesh.AddQuadrangle(4, 5, 6, 7);
    mesh.AddTriangle(8, 9, 10);
    return mesh;
}

// n x n quadrangles over (n + 1)² points spaced by 1, the border points listed first and held
// fixed, every interior coordinate moved by up to ±amplitude (z too), reproducibly.
ControlMesh PerturbedGrid(int n, double amplitude) {
    ControlMesh mesh;
    const int side = n + 1;
    // Maps a grid position, row by row, to its place in mesh.points, because listing the border
    // first breaks the grid order. With n = 3 the 12 border points take 0 to 11, and the interior
    // point (1, 1) becomes 12.
    std::vector<int> index(side * side, -1);
    auto border = [&](int i, int j) { return i == 0 || j == 0 || i == n || j == n; };
    for (int pass = 0; pass < 2; ++pass) {
        for (int j = 0; j < side; ++j) {
            for (int i = 0; i < side; ++i) {
                // Pass 0 skips the interior and pass 1 skips the border, so the two passes
                // together number each position exactly once.
                if (border(i, j) != (pass == 0))
                    continue;
                index[j * side + i] = mesh.NbPoints();
                // Zero in the border pass keeps those points at exactly (i, j, 0), so the flat
                // regular grid remains a reachable end state.
                const double wiggle = pass == 0 ? 0.0 : amplitude;
                mesh.points.push_back({i + wiggle * std::sin(12.9898 * i + 78.233 * j),
                                       j + wiggle * std::sin(39.3468 * i + 11.135 * j),
                                       wiggle * std::sin(73.156 * i + 52.235 * j)});
            }
        }
        if (pass == 0)
            mesh.nbFixed = mesh.NbPoints();
    }
    // Faces can be added only after both passes, because a face at the border may also use
    // interior points numbered in the second one. The corners go counter-clockwise in the xy
    // plane.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            mesh.AddQuadrangle(index[j * side + i], index[j * side + i + 1],
                               index[(j + 1) * side + i + 1], index[(j + 1) * side + i]);
    return mesh;
}

// An empty vector means that the optimiser has no result to give. Otherwise the values are copied,
// so they can still be compared after a later Run.
std::vector<MOXMathPoint> NewPoints(const MOXGeomFeDeformForBaseMeshOptimization& optimiser,
                                    int nbPoints) {
    // Starts as null so that a GetNewVertices call that leaves it alone can be told from one that
    // delivers points.
    MOXMathPoint* points = nullptr;
    optimiser.GetNewVertices(points);
    if (points == nullptr)
        return {};
    return std::vector<MOXMathPoint>(points, points + nbPoints);
}

// Exact comparison, so it suits results that must come from the same sequence of operations, not
// merely close ones. A size mismatch leaves this helper but not the calling test.
void ExpectSamePoints(const std::vector<MOXMathPoint>& expected,
                      const std::vector<MOXMathPoint>& actual) {
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].x, actual[i].x) << i;
        EXPECT_EQ(expected[i].y, actual[i].y) << i;
        EXPECT_EQ(expected[i].z, actual[i].z) << i;
    }
}

// Gives all five groups a non-zero weight, so none of them can drop out of an energy or a step
// unnoticed.
void SetAllCoefficients(MOXGeomFeDeformForBaseMeshOptimization& optimiser) {
    optimiser.SetBarStringStiffness(0.01);
    optimiser.SetSquaredPolygonArea(0.001);
    optimiser.SetOrthogonalCornerStiffness(1.0);
    optimiser.SetOrthogonalDiagonalStiffness(0.5);
    optimiser.SetDiagonalDistanceStiffness(2.0);
}

// Looked up literally in the captured output, so the spelling and the spaces at both ends have to
// agree with the printed text.
const std::string kFirstStepFailed = " probleme dans la premiere iteration  ";

} // namespace

TEST(MOXGeomFeDeformForBaseMeshOptimization, NothingIsBuiltBeforeUse) {
    ControlMesh mesh = ThreeFaces();
    MOXGeomFeDeformForBaseMeshOptimization optimiser = mesh.Optimiser();
    EXPECT_TRUE(NewPoints(optimiser, mesh.NbPoints()).empty());
    // 1 and -1 are the values before a build. Later tests take a shift of -1 as the sign that
    // nothing was built.
    EXPECT_EQ(optimiser.GetEnergyVariation(), 1.0);
    EXPECT_EQ(optimiser.GetShift(), -1.0);
    EXPECT_EQ(optimiser.EnergyIsLocallyConvex(), 0);
}

TEST(MOXGeomFeDeformForBaseMeshOptimization, DefaultCoefficientsGiveZeroEnergies) {
    ControlMesh mesh = PerturbedGrid(3, 0.2);
    MOXGeomFeDeformForBaseMeshOptimization optimiser = mesh.Optimiser();
    EXPECT_EQ(optimiser.GetEnergy(), 0.0);
    // The -1 entries would survive if the call skipped a group, so the zeros checked below must
    // have been written.
    double detail[5] = {-1, -1, -1, -1, -1};
    EXPECT_EQ(optimiser.GetDetailedEnergy(detail), 0.0);
    for (double group : detail)
        EXPECT_EQ(group, 0.0);
    // Nothing to optimise: the first step finds a negligible direction and reports it.
    CapturedOutput output;
    EXPECT_EQ(optimiser.Run(), 103);
    EXPECT_EQ(output.Count(kFirstStepFailed), 1) << output.Text();
    // A failed first step delivers no points, not even a copy of the input.
    EXPECT_TRUE(NewPoints(optimiser, mesh.NbPoints()).empty());
}

// Energy of each group per unit coefficient, on the three faces, with some faces left out and
// with a scale: bars and diagonal distance grow with the square of the scale, areas with its
// fourth power, the quality terms not at all.
TEST(MOXGeomFeDeformForBaseMeshOptimization, EachCoefficientFeedsItsOwnGroup) {
    struct Case {
        int firstFace;
        double scale;
        // Same order as the detail array: bars, squared areas, corners, diagonal angle, diagonal
        // distance. The last is half the squared length of p0 - p1 + p2 - p3, which is (0, 0, 1)
        // on the non-planar quadrangle and gives 0.5.
        double group[5];
    };
    // Areas add 2² = 4 for the parallelogram, 1.5 for the non-planar quadrangle and 0.5² = 0.25
    // for the triangle: 5.75. Squared cosines at the parallelogram's 45 degree corners give 4 ×
    // 0.5 = 2, and the quadrangle's one skew corner adds 0.25. The parallelogram's diagonals (3,
    // 1, 0) and (-1, 1, 0) give (-2)² / (10 × 2) = 0.2. A scale of 0 repeats the values of scale
    // 1.
    const Case cases[] = {
        {0, 1.0, {11.0, 5.75, 2.25, 0.2, 0.5}},        {1, 1.0, {5.0, 1.75, 0.25, 0.0, 0.5}},
        {2, 1.0, {2.0, 0.25, 0.0, 0.0, 0.0}},          {3, 1.0, {0.0, 0.0, 0.0, 0.0, 0.0}},
        {0, 10.0, {1100.0, 57500.0, 2.25, 0.2, 50.0}}, {0, 0.0, {11.0, 5.75, 2.25, 0.2, 0.5}},
    };
    using Setter = void (MOXGeomFeDeformForBaseMeshOptimization::*)(double);
    // Entry g must be the setter that feeds detail[g], since the inner loop expects the other four
    // groups to stay at 0.
    const Setter setters[5] = {
        &MOXGeomFeDeformForBaseMeshOptimization::SetBarStringStiffness,
        &MOXGeomFeDeformForBaseMeshOptimization::SetSquaredPolygonArea,
        &MOXGeomFeDeformForBaseMeshOptimization::SetOrthogonalCornerStiffness,
        &MOXGeomFeDeformForBaseMeshOptimization::SetOrthogonalDiagonalStiffness,
        &MOXGeomFeDeformForBaseMeshOptimization::SetDiagonalDistanceStiffness};
    const double coefficient = 2.0;
    for (const Case& test : cases) {
        for (int g = 0; g < 5; ++g) {
            // A new mesh and optimiser for each group, so the other four coefficients are still at
            // their default of zero.
            ControlMesh mesh = ThreeFaces();
            mesh.firstFace = test.firstFace;
            MOXGeomFeDeformForBaseMeshOptimization optimiser = mesh.Optimiser();
            optimiser.SetScale(test.scale);
            (optimiser.*setters[g])(coefficient);
            // Energy is linear in its coefficient: with 2, the bars of the whole mesh give 2 × 11
            // = 22.
            const double expected = coefficient * test.group[g];
            // The added 1 leaves a usable tolerance where the expected energy is 0.
            const double tolerance = 1e-12 * (1.0 + expected);
            EXPECT_NEAR(optimiser.GetEnergy(), expected, tolerance)
                << "firstFace " << test.firstFace << " scale " << test.scale << " group " << g;
            double detail[5];
            EXPECT_NEAR(optimiser.GetDetailedEnergy(detail), expected, tolerance);
            for (int other = 0; other < 5; ++other)
                EXPECT_NEAR(detail[other], other == g ? expected : 0.0, tolerance)
                    << "firstFace " << test.firstFace << " group " << g << " detail " << other;
        }
    }
}

// Two optimisers share one mesh, and only the second is asked for energies before its Run. Equal
// points at the end show that the queries leave the starting state alone.
TEST(MOXGeomFeDeformForBaseMeshOptimization, DetailedEnergyEqualsTotalAndChangesNothing) {
    ControlMesh mesh = PerturbedGrid(4, 0.2);
    MOXGeomFeDeformForBaseMeshOptimization plain = mesh.Optimiser();
    SetAllCoefficients(plain);
    ASSERT_EQ(plain.Run(), 0);

    MOXGeomFeDeformForBaseMeshOptimization queried = mesh.Optimiser();
    SetAllCoefficients(queried);
    const double total = queried.GetEnergy();
    double detail[5];
    const double sum = queried.GetDetailedEnergy(detail);
    // The sum by groups may differ from the total in the last digits, hence a tolerance. Asking
    // GetEnergy again must repeat exactly.
    EXPECT_NEAR(sum, total, 1e-12 * total);
    EXPECT_EQ(queried.GetEnergy(), total);
    for (int g = 0; g < 5; ++g)
        EXPECT_GT(detail[g], 0.0) << g;
    // A null detail array still gets the sum.
    EXPECT_EQ(queried.GetDetailedEnergy(nullptr), sum);
    ASSERT_EQ(queried.Run(), 0);
    ExpectSamePoints(NewPoints(plain, mesh.NbPoints()), NewPoints(queried, mesh.NbPoints()));
    EXPECT_EQ(queried.GetEnergy(), plain.GetEnergy());
    // After Run, GetEnergy describes the optimised points and no longer the input, so it falls
    // below the total taken earlier.
    EXPECT_LT(queried.GetEnergy(), total);
}

// In string-bar mode Run takes exactly the first Newton step of the bar network alone.
TEST(MOXGeomFeDeformForBaseMeshOptimization, StringBarModeTakesOneStepOfTheBarsAlone) {
    ControlMesh mesh = PerturbedGrid(3, 0.3);
    // Joins two neighbouring border points to the first interior one, whose index is nbFixed. It
    // puts a three-sided face into the bar network, which the grid alone does not have.
    mesh.AddTriangle(0, 1, mesh.nbFixed); // a triangle among the quadrangles
    MOXGeomFeDeformForBaseMeshOptimization optimiser = mesh.Optimiser();
    SetAllCoefficients(optimiser);
    optimiser.SetBarStringStiffness(3.0);
    optimiser.SetStringBarMode(1);
    double detail[5];
    // Mode 1 silences the other four groups in the energy too, although SetAllCoefficients gave
    // them weights.
    const double before = optimiser.GetDetailedEnergy(detail);
    EXPECT_GT(detail[0], 0.0);
    for (int g = 1; g < 5; ++g)
        EXPECT_EQ(detail[g], 0.0) << g;
    ASSERT_EQ(optimiser.Run(), 0);
    const std::vector<MOXMathPoint> result = NewPoints(optimiser, mesh.NbPoints());
    EXPECT_LT(optimiser.GetEnergy(), before);

    // The same bars, in the same order, over nodes at the input points.
    std::vector<MOXGeomFeNode> nodes(mesh.points.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i]._Coord[0] = mesh.points[i].x;
        nodes[i]._Coord[1] = mesh.points[i].y;
        nodes[i]._Coord[2] = mesh.points[i].z;
        // Follows the optimiser's rule that the leading nbFixed points are held.
        nodes[i]._Free = static_cast<int>(i) < mesh.nbFixed ? 0 : 1;
    }
    // The solver is given raw pointers, so the bars must not move while this vector grows.
    // Declared ahead of the solver, they are also destroyed after it.
    std::vector<std::unique_ptr<MOXGeomFeStringBar>> bars;
    MOXGeomFeSolver solver;
    // Nodes go in by point order. Another order could change the rounding of the solve and spoil
    // the exact comparison below.
    for (MOXGeomFeNode& node : nodes)
        solver.AddNode(&node);
    for (int f = 0; f < mesh.NbFaces(); ++f) {
        const int corner[4] = {mesh.a[f], mesh.b[f], mesh.c[f], mesh.d[f]};
        const int m = mesh.corners[f];
        // A side shared by two faces gets two bars, one from each, and so pulls twice as hard;
        // merging them would give another step. The modulus closes the face: in a triangle, k = 2
        // joins corner 2 to corner 0.
        for (int k = 0; k < m; ++k) {
            bars.emplace_back(
                new MOXGeomFeStringBar(&nodes[corner[k]], &nodes[corner[(k + 1) % m]]));
            bars.back()->SetStiffness(3.0);
            solver.AddElement(bars.back().get());
        }
    }
    auto positions = [&]() {
        std::vector<MOXMathPoint> points;
        for (const MOXGeomFeNode& node : nodes)
            points.push_back({node._Coord[0], node._Coord[1], node._Coord[2]});
        return points;
    };
    ASSERT_EQ(solver.Backtrack(1.0, 1), 0);
    const std::vector<MOXMathPoint> oneStep = positions();
    ExpectSamePoints(oneStep, result);
    // Shows that the network still moves after one step. Without this, a Run that took two steps
    // could pass the comparison above.
    ASSERT_EQ(solver.Backtrack(1.0, 1), 0);
    EXPECT_NE(positions()[mesh.nbFixed].x, oneStep[mesh.nbFixed].x) << "a second step moves";

    // The quality coefficients were kept: without the mode they count again.
    optimiser.SetStringBarMode(0);
    optimiser.GetDetailedEnergy(detail);
    for (int g = 1; g < 5; ++g)
        EXPECT_GT(detail[g], 0.0) << g;
}

// Bars so soft that the Newton matrix's own 1e-8 regularisation halves the step: the first
// trial, twice that step, lands on the optimum, and the step after finds nothing left to do.
TEST(MOXGeomFeDeformForBaseMeshOptimization, NegligibleDirectionAfterTheFirstStepIsSuccess) {
    ControlMesh mesh;
    mesh.points = {{0, 0, 0}, {2, 0, 0}, {1, 5e-5, 0}};
    mesh.nbFixed = 2;
    mesh.AddTriangle(0, 1, 2);
    MOXGeomFeDeformForBaseMeshOptimization optimiser = mesh.Optimiser();
    // Two bars meet at the free point, so its stiffness is 2 × 0.5e-8 = 1e-8, as large as the
    // regularisation. The matrix then holds 2e-8, and the computed step covers half of the 5e-5
    // down to the midpoint (1, 0, 0).
    optimiser.SetBarStringStiffness(0.5e-8);
    CapturedOutput output;
    // The same code 103 that fails a Run when its first step reports it ends this one normally,
    // because a step has already succeeded.
    EXPECT_EQ(optimiser.Run(), 0) << output.Text();
    EXPECT_EQ(output.Count("MOXGeomFeSolver::Backtrack : error code de OneStep = 103"), 1)
        << output.Text();
    EXPECT_EQ(output.Text().find("probleme"), std::string::npos) << output.Text();
    const std::vector<MOXMathPoint> result = NewPoints(optimiser, mesh.NbPoints());
    ASSERT_EQ(result.size(), 3u);
    EXPECT_NEAR(result[2].x, 1.0, 1e-12);
    EXPECT_NEAR(result[2].y, 0.0, 1e-12);
}

TEST(MOXGeomFeDeformForBaseMeshOptimization, AllPointsFixedReturnsOne) {
    ControlMesh mesh = ThreeFaces();
    mesh.nbFixed = mesh.NbPoints();
    MOXGeomFeDeformForBaseMeshOptimization optimiser = mesh.Optimiser();
    SetAllCoefficients(optimiser);
    CapturedOutput output;
    // With no free point there is no unknown to solve for, so Run stops at its first step with 1
    // instead of 103.
    EXPECT_EQ(optimiser.Run(), 1);
    EXPECT_EQ(output.Count(kFirstStepFailed), 1) << output.Text();
    EXPECT_TRUE(NewPoints(optimiser, mesh.NbPoints()).empty());
    // The energy depends on the faces and not on what may move, so it can be asked for even after
    // this failure.
    EXPECT_GT(optimiser.GetEnergy(), 0.0);
}

TEST(MOXGeomFeDeformForBaseMeshOptimization, RunTwiceAndCopiesGiveTheSamePoints) {
    ControlMesh mesh = PerturbedGrid(4, 0.25);
    std::unique_ptr<MOXGeomFeDeformForBaseMeshOptimization> original(
        new MOXGeomFeDeformForBaseMeshOptimization(mesh.Optimiser()));
    SetAllCoefficients(*original);
    ASSERT_EQ(original->Run(), 0);
    const std::vector<MOXMathPoint> first = NewPoints(*original, mesh.NbPoints());
    // The second Run starts from the input points again. Had it gone on from its own result, the
    // points would have moved further.
    ASSERT_EQ(original->Run(), 0);
    ExpectSamePoints(first, NewPoints(*original, mesh.NbPoints()));

    // Copies take the settings and inputs, never the build: each runs on its own, and both
    // outlive the original.
    MOXGeomFeDeformForBaseMeshOptimization copied(*original);
    EXPECT_TRUE(NewPoints(copied, mesh.NbPoints()).empty());
    EXPECT_EQ(copied.GetShift(), -1.0);
    ControlMesh other = ThreeFaces();
    // The target already holds a finished result for another mesh, so the assignment must discard
    // that result as well as take over the settings.
    MOXGeomFeDeformForBaseMeshOptimization assigned = other.Optimiser();
    assigned.SetBarStringStiffness(1.0);
    ASSERT_EQ(assigned.Run(), 0);
    assigned = *original;
    EXPECT_TRUE(NewPoints(assigned, mesh.NbPoints()).empty());
    // Destroys the original's own build before the copies run. The mesh arrays, which the copies
    // still use, belong to the test and stay.
    original.reset();
    ASSERT_EQ(copied.Run(), 0);
    ASSERT_EQ(assigned.Run(), 0);
    ExpectSamePoints(first, NewPoints(copied, mesh.NbPoints()));
    ExpectSamePoints(first, NewPoints(assigned, mesh.NbPoints()));
}

TEST(MOXGeomFeDeformForBaseMeshOptimization, ScaleWorksInsideAndReturnsCallerUnits) {
    ControlMesh mesh = PerturbedGrid(4, 0.25);
    // The energy is taken before Run, so the scales are compared on the same starting points and
    // not on their separate results.
    auto run = [&](double scale, double* energyBefore) {
        MOXGeomFeDeformForBaseMeshOptimization optimiser = mesh.Optimiser();
        optimiser.SetBarStringStiffness(0.01);
        optimiser.SetDiagonalDistanceStiffness(1.0);
        optimiser.SetOrthogonalCornerStiffness(1.0);
        optimiser.SetScale(scale);
        *energyBefore = optimiser.GetEnergy();
        EXPECT_EQ(optimiser.Run(), 0) << scale;
        return NewPoints(optimiser, mesh.NbPoints());
    };
    double unitEnergy, zeroEnergy, tenEnergy;
    const std::vector<MOXMathPoint> unit = run(1.0, &unitEnergy);
    // Scale 0 must behave as 1 to the last bit, so it cannot collapse the mesh onto the origin.
    ExpectSamePoints(unit, run(0.0, &zeroEnergy));
    EXPECT_EQ(zeroEnergy, unitEnergy);
    // NaN and infinity mean 1 too: neither reaches the energies or the points.
    for (double unusable :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        double energy = 0.0;
        ExpectSamePoints(unit, run(unusable, &energy));
        EXPECT_EQ(energy, unitEnergy) << unusable;
    }
    const std::vector<MOXMathPoint> ten = run(10.0, &tenEnergy);
    // Scale 10 multiplies the bar and diagonal distance terms by 100 and leaves the corner term as
    // it is, so the total grows by a factor between 1 and 100.
    EXPECT_GT(tenEnergy, 10.0 * unitEnergy);
    ASSERT_EQ(ten.size(), unit.size());
    // At scale 10 the length terms weigh 100 times more against the corner term. The minimum
    // itself shifts a little, so the points can agree only within a tolerance.
    for (size_t i = 0; i < ten.size(); ++i) {
        EXPECT_NEAR(ten[i].x, unit[i].x, 1e-3) << i;
        EXPECT_NEAR(ten[i].y, unit[i].y, 1e-3) << i;
        EXPECT_NEAR(ten[i].z, unit[i].z, 1e-3) << i;
    }
    // Held points are scaled and scaled back as well, which can cost a rounding error, so even
    // they are not compared exactly.
    for (int i = 0; i < mesh.nbFixed; ++i) {
        EXPECT_NEAR(ten[i].x, mesh.points[i].x, 1e-14) << i;
        EXPECT_NEAR(ten[i].y, mesh.points[i].y, 1e-14) << i;
    }
}

// Two corners of a quadrangle merged from the start: the first step stops.
TEST(MOXGeomFeDeformForBaseMeshOptimization, MergedCornersStopTheFirstStep) {
    ControlMesh mesh;
    // Points 0 and 1 coincide: the side between them has no direction, and the corner angles at
    // both its ends are undefined.
    mesh.points = {{0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    mesh.AddQuadrangle(0, 1, 2, 3);
    MOXGeomFeDeformForBaseMeshOptimization optimiser = mesh.Optimiser();
    optimiser.SetOrthogonalCornerStiffness(1.0);
    CapturedOutput output;
    EXPECT_EQ(optimiser.Run(), 104);
    EXPECT_EQ(output.Count("attention  maillage invalide apres improve"), 1) << output.Text();
    EXPECT_EQ(output.Count(kFirstStepFailed), 1);
    EXPECT_GE(output.Count(" error : divide by zero !"), 2);
}

// Bars of zero rest length pull a quadrangle onto its one fixed corner; the line search
// passes over the collapsed quadrangle, whose quality element then stays invalid, so the step
// after stops.
TEST(MOXGeomFeDeformForBaseMeshOptimization, QuadrangleCollapsingDuringAStepStopsTheNext) {
    ControlMesh mesh;
    mesh.points = {{0, 0, 0}, {1, 0.1, 0}, {1.2, 1, 0}, {-0.1, 0.9, 0}};
    mesh.nbFixed = 1;
    mesh.AddQuadrangle(0, 1, 2, 3);
    MOXGeomFeDeformForBaseMeshOptimization optimiser = mesh.Optimiser();
    optimiser.SetBarStringStiffness(1.0);
    // A million times weaker than the bars, so the bars decide the first step while the corner
    // element is still present to become invalid.
    optimiser.SetOrthogonalCornerStiffness(1e-6);
    CapturedOutput output;
    EXPECT_EQ(optimiser.Run(), 104) << output.Text();
    EXPECT_EQ(output.Count("attention  maillage invalide apres improve"), 1) << output.Text();
    // The missing first-step text and the message naming iteration 2 place the failure after a
    // step that succeeded. The points reached by that step are not handed out.
    EXPECT_EQ(output.Count(kFirstStepFailed), 0);
    EXPECT_EQ(output.Count(" probleme dans l'iteration 2"), 1) << output.Text();
    EXPECT_EQ(output.Count(" probleme dans IterateRun  "), 1);
    EXPECT_TRUE(NewPoints(optimiser, mesh.NbPoints()).empty());
}

// A user's run: a perturbed 10 x 10 grid of quadrangles, border fixed, pulled towards
// parallelograms with right corners: the energy falls and the grid comes back to near regular.
TEST(MOXGeomFeDeformForBaseMeshOptimization, PerturbedGridBecomesRegular) {
    ControlMesh mesh = PerturbedGrid(10, 0.2);
    MOXGeomFeDeformForBaseMeshOptimization optimiser = mesh.Optimiser();
    // Both groups chosen here are zero on a flat rectangle. The regular grid therefore has zero
    // energy, which bars would prevent, and the end state is known in advance.
    optimiser.SetDiagonalDistanceStiffness(1.0);
    optimiser.SetOrthogonalCornerStiffness(1.0);
    // The step observer sees every step's energy, falling to the final one.
    struct Steps {
        std::vector<double> energies;
        // A static member, so it can be passed as a plain function pointer. The object it fills
        // comes back through context, which is the &steps registered below.
        static void Record(void* context, int step, int, double energy, double, double, int) {
            Steps& steps = *static_cast<Steps*>(context);
            // Steps are numbered from 1 without gaps: while no energy is stored yet, the step must
            // be 1.
            EXPECT_EQ(step, static_cast<int>(steps.energies.size()) + 1);
            steps.energies.push_back(energy);
        }
    } steps;
    optimiser.SetStepCallback(Steps::Record, &steps);
    const double before = optimiser.GetEnergy();
    CapturedOutput output;
    ASSERT_EQ(optimiser.Run(), 0) << output.Text();
    const double after = optimiser.GetEnergy();
    EXPECT_LT(after, 1e-6 * before) << before << " -> " << after;
    // With fewer than two steps the loop below would compare nothing.
    ASSERT_GE(steps.energies.size(), 2u);
    for (size_t k = 1; k < steps.energies.size(); ++k)
        EXPECT_LE(steps.energies[k], steps.energies[k - 1]) << k;
    double detail[5];
    optimiser.GetDetailedEnergy(detail);
    EXPECT_LT(detail[2], 1e-6);
    EXPECT_LT(detail[4], 1e-6);
    const std::vector<MOXMathPoint> result = NewPoints(optimiser, mesh.NbPoints());
    ASSERT_EQ(result.size(), mesh.points.size());
    for (int i = 0; i < mesh.nbFixed; ++i) {
        // No scale is set in this test, so the held border must come back exactly as given.
        EXPECT_EQ(result[i].x, mesh.points[i].x) << i;
        EXPECT_EQ(result[i].y, mesh.points[i].y) << i;
        EXPECT_EQ(result[i].z, mesh.points[i].z) << i;
    }
    double largestOffset = 0.0;
    for (const MOXMathPoint& p : result) {
        // A regular grid has whole x and y and zero z, so the distance to the nearest integer is
        // the error: x = 2.9996 counts as 0.0004.
        largestOffset = std::fmax(largestOffset, std::fabs(p.x - std::round(p.x)));
        largestOffset = std::fmax(largestOffset, std::fabs(p.y - std::round(p.y)));
        largestOffset = std::fmax(largestOffset, std::fabs(p.z));
    }
    EXPECT_LT(largestOffset, 1e-3);
}

TEST(MOXGeomFeDeformForBaseMeshOptimization, NonFiniteResultIsNotWritten) {
    ControlMesh mesh = ThreeFaces();
    // A fixed point that no face uses, finite as given but not once scaled by 10.
    mesh.points.insert(mesh.points.begin(), {1e308, 0, 0});
    // The point inserted at the front moves the others up by one, and the face indices must
    // follow. The -1 in a triangle's d becomes 0, which is still not one of its corners.
    for (std::vector<int>* corner : {&mesh.a, &mesh.b, &mesh.c, &mesh.d})
        for (int& index : *corner)
            index += 1;
    mesh.nbFixed = 1;
    MOXGeomFeDeformForBaseMeshOptimization optimiser = mesh.Optimiser();
    optimiser.SetBarStringStiffness(1.0);
    ASSERT_EQ(optimiser.Run(), 0);
    // Kept beside the copied values: the equal pointer later shows that the result array was not
    // replaced, the copy that its contents were not overwritten.
    MOXMathPoint* written = nullptr;
    optimiser.GetNewVertices(written);
    const std::vector<MOXMathPoint> first = NewPoints(optimiser, mesh.NbPoints());
    // Dividing infinity by 10 again leaves it infinite, so the held point fails the check that
    // follows the steps although the faces themselves optimise normally.
    optimiser.SetScale(10.0);
    CapturedOutput output;
    EXPECT_EQ(optimiser.Run(), 106);
    EXPECT_EQ(output.Count("MOXGeomFeDeformForBaseMeshOptimization::Run, point 0 is not finite "
                           "after the optimisation"),
              1)
        << output.Text();
    MOXMathPoint* kept = nullptr;
    optimiser.GetNewVertices(kept);
    EXPECT_EQ(kept, written);
    ExpectSamePoints(first, NewPoints(optimiser, mesh.NbPoints()));
}

// The constructor's arguments over a mesh, which a case may spoil.
struct Arguments {
    // Members are initialised in declaration order, so mesh has to stand before the counts and
    // pointers taken from it. Those pointers aim into this very object, which is why it is passed
    // by reference and not copied.
    ControlMesh mesh = ThreeFaces();
    int nbPoints = mesh.NbPoints();
    int nbFixed = 0;
    int nbFaces = mesh.NbFaces();
    int firstFace = 0;
    MOXMathPoint* points = mesh.points.data();
    int** faces = mesh.Faces();
};

TEST(MOXGeomFeDeformForBaseMeshOptimization, InvalidInputIsRefusedWithoutBuilding) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        // Damages the arguments in place. It must not resize the mesh's vectors, because points
        // and faces already hold their addresses.
        std::function<void(Arguments&)> spoil;
        const char* message;
    };
    // Where a case breaks two rules, the message fixes which check comes first: nbFaces and
    // firstFace both at -1 are reported as nbFaces, and nbPoints at -1 is reported before nbFixed
    // 0, which then lies outside its range as well.
    const Case cases[] = {
        {"negative nbPoints", [](Arguments& in) { in.nbPoints = -1; }, "nbPoints -1 is negative"},
        {"negative nbFixed", [](Arguments& in) { in.nbFixed = -1; },
         "nbFixed -1 is outside 0 to nbPoints 11"},
        {"nbFixed above nbPoints", [](Arguments& in) { in.nbFixed = 12; },
         "nbFixed 12 is outside 0 to nbPoints 11"},
        {"negative nbFaces", [](Arguments& in) { in.nbFaces = in.firstFace = -1; },
         "nbFaces -1 is negative"},
        {"negative firstFace", [](Arguments& in) { in.firstFace = -1; },
         "firstFace -1 is outside 0 to nbFaces 3"},
        {"firstFace above nbFaces", [](Arguments& in) { in.firstFace = 4; },
         "firstFace 4 is outside 0 to nbFaces 3"},
        {"null points", [](Arguments& in) { in.points = nullptr; },
         "points is null with nbPoints 11"},
        {"NaN point", [nan](Arguments& in) { in.mesh.points[5].y = nan; },
         "point 5 has a non-finite coordinate"},
        {"infinite point", [inf](Arguments& in) { in.mesh.points[0].z = -inf; },
         "point 0 has a non-finite coordinate"},
        {"null faces", [](Arguments& in) { in.faces = nullptr; },
         "faces is null with 3 used faces"},
        {"null corner counts", [](Arguments& in) { in.faces[0] = nullptr; },
         "face array 0 is null"},
        {"null third corners", [](Arguments& in) { in.faces[3] = nullptr; },
         "face array 3 is null"},
        {"null fourth corners", [](Arguments& in) { in.faces[4] = nullptr; },
         "face 0 is a quadrangle and face array 4 is null"},
        {"five corners", [](Arguments& in) { in.mesh.corners[1] = 5; },
         "face 1 has 5 corners, not 3 or 4"},
        {"two corners", [](Arguments& in) { in.mesh.corners[2] = 2; },
         "face 2 has 2 corners, not 3 or 4"},
        {"negative corner index", [](Arguments& in) { in.mesh.b[0] = -1; },
         "face 0 corner 1 is point -1, outside 0 to nbPoints - 1"},
        {"corner index nbPoints", [](Arguments& in) { in.mesh.c[2] = 11; },
         "face 2 corner 2 is point 11, outside 0 to nbPoints - 1"},
        {"fourth corner out of range", [](Arguments& in) { in.mesh.d[1] = 99; },
         "face 1 corner 3 is point 99, outside 0 to nbPoints - 1"},
        {"repeated corner", [](Arguments& in) { in.mesh.d[0] = in.mesh.b[0]; },
         "face 0 lists point 1 twice"},
    };
    const std::string prefix = "MOXGeomFeDeformForBaseMeshOptimization::";
    for (const Case& test : cases) {
        Arguments in;
        test.spoil(in);
        // Construction takes the spoiled values as they are, and output is captured only after it.
        // The refusal has to come from the three calls below, with one message from each.
        MOXGeomFeDeformForBaseMeshOptimization optimiser(in.nbPoints, in.points, in.nbFixed,
                                                         in.nbFaces, in.firstFace, in.faces);
        SetAllCoefficients(optimiser);
        CapturedOutput output;
        // 1e6 is returned in place of an energy that cannot be computed, and the -1 in detail
        // shows that a refused call leaves the array alone.
        EXPECT_EQ(optimiser.GetEnergy(), 1e6) << test.name;
        double detail[5] = {-1, -1, -1, -1, -1};
        EXPECT_EQ(optimiser.GetDetailedEnergy(detail), 1e6) << test.name;
        EXPECT_EQ(detail[0], -1.0) << test.name;
        EXPECT_EQ(optimiser.Run(), 105) << test.name;
        EXPECT_EQ(output.Count(prefix + "GetEnergy, invalid input: " + test.message), 1)
            << test.name << "\n"
            << output.Text();
        EXPECT_EQ(output.Count(prefix + "GetDetailedEnergy, invalid input: " + test.message), 1)
            << test.name;
        EXPECT_EQ(output.Count(prefix + "Run, invalid input: " + test.message), 1) << test.name;
        EXPECT_EQ(output.Count(" probleme d'allocs : Rare  "), 0) << test.name;
        MOXMathPoint* written = nullptr;
        optimiser.GetNewVertices(written);
        EXPECT_EQ(written, nullptr) << test.name;
        EXPECT_EQ(optimiser.GetShift(), -1.0) << test.name << ": nothing built";
    }
}

// Input spoiled after a successful Run: the next Run refuses it and the result stays.
TEST(MOXGeomFeDeformForBaseMeshOptimization, InvalidInputAfterARunKeepsItsResult) {
    Arguments in;
    MOXGeomFeDeformForBaseMeshOptimization optimiser(in.nbPoints, in.points, in.nbFixed, in.nbFaces,
                                                     in.firstFace, in.faces);
    optimiser.SetBarStringStiffness(1.0);
    ASSERT_EQ(optimiser.Run(), 0);
    MOXMathPoint* before = nullptr;
    optimiser.GetNewVertices(before);
    const double energy = optimiser.GetEnergy();
    // One past the last valid index, written into the caller's array after construction. A Run
    // that worked from a private copy would not notice it.
    in.mesh.a[1] = in.nbPoints;
    CapturedOutput output;
    EXPECT_EQ(optimiser.Run(), 105);
    MOXMathPoint* after = nullptr;
    optimiser.GetNewVertices(after);
    EXPECT_EQ(after, before);
    // GetEnergy answers from the surviving build, not with the 1e6 it returns when invalid input
    // has left nothing built.
    EXPECT_EQ(optimiser.GetEnergy(), energy);
}

// Faces left out are never read, however bad; a mesh without used faces or points is valid.
TEST(MOXGeomFeDeformForBaseMeshOptimization, FacesLeftOutAreNotChecked) {
    ControlMesh mesh = ThreeFaces();
    // Seven corners and point -5 would each be refused in a used face.
    mesh.corners[0] = 7;
    mesh.a[0] = -5;
    mesh.firstFace = 1;
    MOXGeomFeDeformForBaseMeshOptimization optimiser = mesh.Optimiser();
    optimiser.SetBarStringStiffness(1.0);
    CapturedOutput output;
    EXPECT_EQ(optimiser.Run(), 0) << output.Text();
    // The parallelogram's points belong to no used face and stay where they are.
    const std::vector<MOXMathPoint> result = NewPoints(optimiser, mesh.NbPoints());
    ASSERT_FALSE(result.empty());
    // nbFixed is 0, so this point is free. It stays at x = 3 because no bar acts on it.
    EXPECT_EQ(result[2].x, 3.0);

    // Null arrays are accepted while their counts are 0. Run returns 1, the code also given when
    // there are points but none is free.
    MOXGeomFeDeformForBaseMeshOptimization empty(0, nullptr, 0, 0, 0, nullptr);
    EXPECT_EQ(empty.GetEnergy(), 0.0);
    EXPECT_EQ(empty.Run(), 1);
}
