// The convenience layer: each job on small meshes built here, refused inputs, held vertices
// anywhere in the mesh, scale invariance and captured diagnostics.

#include "MOXGeomFeLayer.h"
#include "MOXKPLOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

using namespace moxgeomfe;

namespace {

// Gives 36 vertices and 25 cells. The expected messages of the refusal test spell out numbers
// derived from this value, such as 109 values or 0 to 35, so they must change with it.
const int kSide = 6; // vertices per side of the grids

// A kSide × kSide grid over [-1, 1]² lifted onto a cap, its interior raised: quadrangles
// (width 4) or two triangles per cell (width 3), counter-clockwise seen from +z.
Mesh Cap(int faceWidth, double scale = 1.0) {
    Mesh mesh;
    mesh.faceWidth = faceWidth;
    for (int j = 0; j < kSide; ++j) {
        for (int i = 0; i < kSide; ++i) {
            // With six vertices per side the step is 0.4.
            const double step = 2.0 / (kSide - 1), x = -1.0 + step * i, y = -1.0 + step * j;
            const bool border = i == 0 || j == 0 || i == kSide - 1 || j == kSide - 1;
            // The sine term moves interior vertices by at most 0.1 up or down and leaves the
            // border on the smooth cap. The scale is applied afterwards, so a scaled mesh keeps
            // the same shape.
            const double z = 0.25 * (x * x + y * y) + (border ? 0.0 : 0.1 * std::sin(3 * x + y));
            mesh.V.insert(mesh.V.end(), {scale * x, scale * y, scale * z});
        }
    }
    for (int j = 0; j + 1 < kSide; ++j) {
        for (int i = 0; i + 1 < kSide; ++i) {
            // Corners in counter-clockwise order: the first cell has a = 0, b = 1, c = 7, d = 6.
            // Its triangles are 0 1 7 and 0 7 6, sharing the diagonal from a to c.
            const int a = j * kSide + i, b = a + 1, d = a + kSide, c = d + 1;
            if (faceWidth == 4)
                mesh.F.insert(mesh.F.end(), {a, b, c, d});
            else
                mesh.F.insert(mesh.F.end(), {a, b, c, a, c, d});
        }
    }
    return mesh;
}

// The quadrangle grid with its first row of cells cut into triangles: rows of 4 with -1 in the
// fourth column among the quadrangles.
Mesh MixedCap() {
    // The copy keeps the vertices and the face width of 4; only the face list is rebuilt.
    Mesh mesh = Cap(4), mixed = mesh;
    mixed.F.clear();
    for (size_t f = 0; f < mesh.F.size(); f += 4) {
        // Points into the untouched mesh, not into mixed, whose growing face list could move in
        // memory. The first five faces become ten triangles and the other twenty are copied, 30
        // rows in all.
        const int* q = &mesh.F[f];
        if (f / 4 < kSide - 1)
            mixed.F.insert(mixed.F.end(), {q[0], q[1], q[2], -1, q[0], q[2], q[3], -1});
        else
            mixed.F.insert(mixed.F.end(), q, q + 4);
    }
    return mixed;
}

// A vertex of the interior, held in the tests: neither first nor last.
const int kHeldInterior = 2 * kSide + 2;

double LargestDifference(const std::vector<double>& a, const std::vector<double>& b) {
    // Vectors of unequal length give at least 1e300, so an upper bound on the difference fails
    // instead of passing on their common part.
    double largest = a.size() == b.size() ? 0.0 : 1e300;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        largest = std::fmax(largest, std::fabs(a[i] - b[i]));
    return largest;
}

// Compares bit for bit, without a tolerance: a held vertex must come back with its input
// coordinates. The vertex index is used on both sides, so the result must keep the input
// numbering.
void ExpectHeldExactly(const Mesh& input, const Result& result, int vertex) {
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(result.V[3 * vertex + k], input.V[3 * vertex + k]) << "vertex " << vertex;
}

// A free interior vertex early in the numbering moved: the library held the renumbered
// vertices, not the first ones of the input.
void ExpectMoved(const Mesh& input, const Result& result, int vertex) {
    const std::vector<double> before(input.V.begin() + 3 * vertex,
                                     input.V.begin() + 3 * vertex + 3);
    const std::vector<double> after(result.V.begin() + 3 * vertex,
                                    result.V.begin() + 3 * vertex + 3);
    EXPECT_GT(LargestDifference(before, after), 1e-6) << "vertex " << vertex;
}

void ExpectUnitNormals(const Result& result) {
    // The loop reads three values at a time and relies on this. A failed ASSERT leaves only this
    // helper; the calling test goes on.
    ASSERT_EQ(result.N.size(), result.V.size());
    for (size_t i = 0; i < result.N.size(); i += 3)
        EXPECT_NEAR(std::hypot(result.N[i], result.N[i + 1], result.N[i + 2]), 1.0, 1e-9);
}

} // namespace

TEST(MOXGeomFeLayer, RelaxMovesTheInteriorAndHoldsTheBorderAndTheFixedVertex) {
    const Mesh cap = Cap(3);
    RelaxOptions options;
    // Index 14, at column 2 of row 2 in the grid.
    options.fixed = {kHeldInterior};
    const Result result = Relax(cap, options);
    ASSERT_TRUE(result.Ok()) << result.meaning << "\n" << result.diagnostics;
    EXPECT_GT(result.steps, 0);
    EXPECT_EQ(result.energies.size(), static_cast<size_t>(result.steps));
    // Splits may add vertices after the input ones.
    ASSERT_TRUE(result.sameVertices);
    // The checks by index below need the input vertices to be there, in their own places.
    ASSERT_GE(result.V.size(), cap.V.size());
    ExpectUnitNormals(result);
    ExpectHeldExactly(cap, result, kHeldInterior);
    // Vertex 0 is a corner of the grid and is not in options.fixed: it is held because it lies on
    // the border.
    ExpectHeldExactly(cap, result, 0);
    EXPECT_GT(LargestDifference(cap.V, result.V), 1e-4);
    EXPECT_EQ(result.faceWidth, 3);
}

// Mean length of the mesh's edges, each edge counted once.
double MeanEdgeLength(const Mesh& mesh) {
    // Needs a triangle mesh with at least one face: faces are read three indices at a time, and
    // the sum is divided by the number of edges.
    std::set<std::pair<int, int>> edges;
    for (size_t f = 0; f + 2 < mesh.F.size(); f += 3)
        for (int k = 0; k < 3; ++k) {
            const int a = mesh.F[f + k], b = mesh.F[f + (k + 1) % 3];
            // Ordering the pair makes both directions one key. Edge 0 7 appears as 7 to 0 in
            // triangle 0 1 7 and as 0 to 7 in triangle 0 7 6, but is stored once.
            edges.insert({std::min(a, b), std::max(a, b)});
        }
    double sum = 0.0;
    for (const auto& e : edges) {
        double d2 = 0.0;
        for (int c = 0; c < 3; ++c) {
            const double d = mesh.V[3 * e.first + c] - mesh.V[3 * e.second + c];
            d2 += d * d;
        }
        sum += std::sqrt(d2);
    }
    return sum / static_cast<double>(edges.size());
}

TEST(MOXGeomFeLayer, RelaxTakesItsObjectiveLengthFromTheMeanEdge) {
    const Mesh cap = Cap(3);
    const Result byDefault = Relax(cap);
    RelaxOptions explicitLength;
    // The default objective length must equal 1.5 times the mean edge, so passing that value
    // explicitly has to give the same result.
    explicitLength.objectiveLength = 1.5 * MeanEdgeLength(cap);
    const Result given = Relax(cap, explicitLength);
    ASSERT_TRUE(byDefault.Ok()) << byDefault.meaning;
    ASSERT_TRUE(given.Ok()) << given.meaning;
    // The tolerance leaves room for rounding in the mean, which the test sums on its own; the
    // faces below must match exactly.
    EXPECT_LT(LargestDifference(byDefault.V, given.V), 1e-12);
    EXPECT_EQ(byDefault.F, given.F);
    RelaxOptions meshRule;
    meshRule.longestEdgeRule = true;
    EXPECT_TRUE(Relax(cap, meshRule).Ok());
}

TEST(MOXGeomFeLayer, RelaxRefinedByItsStepsKeepsTheInputVerticesFirst) {
    const Mesh cap = Cap(3);
    RelaxOptions refine;
    refine.objectiveLength = 0.2; // a third of the grid's edges: the steps split
    refine.fixed = {kHeldInterior};
    const Result refined = Relax(cap, refine);
    ASSERT_TRUE(refined.Ok()) << refined.meaning;
    ASSERT_TRUE(refined.sameVertices);
    const int nbPoints = static_cast<int>(refined.V.size() / 3);
    // More than 72 points, twice the input count, shows that the steps really split edges.
    EXPECT_GT(nbPoints, 2 * kSide * kSide);
    ExpectHeldExactly(cap, refined, kHeldInterior);
    // Vertex 35 is the last input vertex, a border corner. Finding it unchanged at its own index
    // shows that new vertices were added after it.
    ExpectHeldExactly(cap, refined, kSide * kSide - 1);
    for (int corner : refined.F)
        ASSERT_TRUE(corner >= 0 && corner < nbPoints) << corner;
    // Every input vertex is still near its place (the grid's edges are 0.4 long): a shifted
    // numbering would be an edge off.
    const std::vector<double> firstRows(refined.V.begin(), refined.V.begin() + cap.V.size());
    EXPECT_LT(LargestDifference(cap.V, firstRows), 0.1);
    // The initial split rebuilds the mesh: its own numbering then.
    RelaxOptions split;
    split.split = 1.5;
    const Result prepared = Relax(cap, split);
    ASSERT_TRUE(prepared.Ok()) << prepared.meaning;
    // With this flag false, vertex indices of the result can't be matched to the input, so only
    // the vertex count is compared.
    EXPECT_FALSE(prepared.sameVertices);
    EXPECT_GT(prepared.V.size(), cap.V.size());
}

TEST(MOXGeomFeLayer, DeformComputesFacingNormalsAndHoldsRenumberedVertices) {
    for (int width : {3, 4, 5}) {
        // The 5 is a marker of this loop only; the mixed mesh itself has a face width of 4.
        const Mesh cap = width == 5 ? MixedCap() : Cap(width); // 5: triangles among quadrangles
        DeformOptions options;
        // Vertex 7 is the first interior vertex, at column 1 of row 1. The list is not in
        // ascending order.
        options.fixed = {kHeldInterior, 7};
        const Result result = Deform(cap, options);
        ASSERT_TRUE(result.Ok()) << "width " << width << ": " << result.meaning << "\n"
                                 << result.diagnostics;
        EXPECT_GT(result.steps, 0);
        EXPECT_TRUE(result.converged);
        ExpectUnitNormals(result);
        ExpectHeldExactly(cap, result, kHeldInterior);
        ExpectHeldExactly(cap, result, 7);
        ExpectHeldExactly(cap, result, kSide - 1); // a border corner
        // Vertex 8 is the free neighbour of the held vertex 7, so it shows that holding did not
        // spread to the wrong index.
        ExpectMoved(cap, result, 8);
        EXPECT_GT(LargestDifference(cap.V, result.V), 1e-4);
        // Faces come back in the input's own numbering and order, including the -1 entries of the
        // mixed mesh.
        EXPECT_EQ(result.F, cap.F);
    }
}

TEST(MOXGeomFeLayer, OptimizeStraightensAPerturbedQuadrangleGrid) {
    const Mesh cap = Cap(4);
    OptimizeOptions options;
    options.fixed = {kHeldInterior};
    const Result result = Optimize(cap, options);
    ASSERT_TRUE(result.Ok()) << result.meaning << "\n" << result.diagnostics;
    EXPECT_TRUE(result.converged);
    EXPECT_GT(result.steps, 0);
    // Guards front() and back() below, which need a non-empty vector.
    ASSERT_GE(result.energies.size(), 1u);
    EXPECT_LE(result.energies.back(), result.energies.front());
    ExpectHeldExactly(cap, result, kHeldInterior);
    ExpectHeldExactly(cap, result, 0);
    // Vertex 7 again, but free in this test: only vertex 14 is listed as fixed.
    ExpectMoved(cap, result, kSide + 1);
}

TEST(MOXGeomFeLayer, CheckPassesOnEveryFace) {
    const CheckResult result = Check(Cap(4));
    EXPECT_TRUE(result.Ok()) << result.meaning;
    // Three checks for each of the 25 quadrangles, 75 in all.
    EXPECT_EQ(result.checked, 3 * (kSide - 1) * (kSide - 1));
    EXPECT_TRUE(result.failures.empty());
    EXPECT_NE(result.diagnostics.find("checking gradient..."), std::string::npos);
}

TEST(MOXGeomFeLayer, ResultsOfAMeshAndOfItsCopyTimes100AgreeAfterUnscaling) {
    for (int width : {3, 4}) {
        const Mesh small = Cap(width), large = Cap(width, 100.0);
        std::vector<double> scaledBack;
        const auto compare = [&](const Result& a, const Result& b, const char* job) {
            // A failed ASSERT leaves only the lambda, so the jobs that follow are still compared.
            ASSERT_TRUE(a.Ok() && b.Ok()) << job << ": " << a.meaning << " / " << b.meaning;
            EXPECT_EQ(a.steps, b.steps) << job;
            // The scale shrinks as the mesh grows: if the small mesh had scale 2, the large one
            // must have 0.02.
            EXPECT_NEAR(b.scale * 100.0 / a.scale, 1.0, 1e-12) << job;
            scaledBack = b.V;
            for (double& x : scaledBack)
                x /= 100.0;
            EXPECT_LT(LargestDifference(a.V, scaledBack), 1e-6) << job << ", width " << width;
            // Normals are compared as they are, since a unit normal does not depend on the size of
            // the mesh.
            EXPECT_LT(LargestDifference(a.N, b.N), 1e-6) << job << ", width " << width;
        };
        compare(Deform(small), Deform(large), "deform");
        compare(Optimize(small), Optimize(large), "optimize");
        // Relax refuses quadrangles, so it joins the comparison only for triangles.
        if (width == 3)
            compare(Relax(small), Relax(large), "relax");
    }
}

TEST(MOXGeomFeLayer, RefusesBadInputWithAMessageNamingTheFault) {
    const double nan = std::nan("");
    struct Case {
        const char* what;
        Mesh mesh;
        std::vector<int> fixed;
        const char* message;
    };
    const Mesh quads = Cap(4);
    // Each copy of the valid mesh gets a single fault, so the message can only come from that one.
    Mesh wrongVertexCount = quads, outOfRange = quads, notFinite = quads, minusOne = quads,
         repeated = quads, wideF = quads, raggedF = quads, noFace = quads;
    // 36 vertices hold 108 values; one more makes the 109 of the message.
    wrongVertexCount.V.push_back(1.0);
    // Entry 6 of a list with four per face is face 1, corner 2.
    outOfRange.F[6] = 99;
    // Entry 13 is the y coordinate of vertex 4.
    notFinite.V[3 * 4 + 1] = nan;
    minusOne.F[4] = -1;
    repeated.F[2] = repeated.F[0];
    wideF.faceWidth = 5;
    // 25 faces of four leave 99 entries after the removal.
    raggedF.F.pop_back();
    noFace.F.clear();
    const std::vector<Case> cases = {
        {"V not n × 3", wrongVertexCount, {}, "V holds 109 values: not 3 per vertex (n × 3)"},
        {"index out of range",
         outOfRange,
         {},
         "face 1, corner 2: vertex index 99 is outside 0 to 35"},
        {"non-finite", notFinite, {}, "V[4, 1] (vertex 4, y) is not finite"},
        {"-1 before the fourth column",
         minusOne,
         {},
         "face 1 has -1 in column 0: only the fourth column may be -1 (a triangle)"},
        {"repeated corner", repeated, {}, "face 0 uses vertex 0 twice"},
        {"face width 5", wideF, {}, "faceWidth must be 3 (triangles) or 4 (quadrangles), not 5"},
        {"F not m × 4", raggedF, {}, "F holds 99 values: not 4 per face (m × 4)"},
        {"no face", noFace, {}, "F holds no face"},
        {"fixed out of range", quads, {36}, "fixed vertex 36 is outside 0 to 35"},
    };
    for (const Case& c : cases) {
        DeformOptions deform;
        deform.fixed = c.fixed;
        OptimizeOptions optimize;
        optimize.fixed = c.fixed;
        // Both jobs must refuse with the same text, so the message may not depend on the job.
        for (const Result& result : {Deform(c.mesh, deform), Optimize(c.mesh, optimize)}) {
            EXPECT_EQ(result.status, kInputRefused) << c.what;
            EXPECT_EQ(result.error, c.message) << c.what;
            // Refused input must leave no captured output behind.
            EXPECT_EQ(result.diagnostics, "") << c.what;
        }
    }
    Result quadrangles = Relax(quads);
    EXPECT_EQ(quadrangles.error, "face 0 has 4 corners: relax takes triangles only");
    DeformOptions infinite;
    // Options are checked as well as the mesh, and the message names the field at fault.
    infinite.bendingStiffness = INFINITY;
    EXPECT_EQ(Deform(quads, infinite).error, "options.bendingStiffness is not finite");
    Mesh lonely = Cap(3);
    // The grid uses indices 0 to 35, so the added vertex is number 36 and no face refers to it.
    lonely.V.insert(lonely.V.end(), {5.0, 5.0, 5.0});
    EXPECT_EQ(Relax(lonely).error, "vertex 36 is on no face: relax needs every vertex on a face");
    RelaxOptions negativeSteps, negativeSplit;
    negativeSteps.steps = -1;
    negativeSplit.split = -1.0;
    EXPECT_EQ(Relax(Cap(3), negativeSteps).error, "options.steps must be 0 or more, not -1");
    EXPECT_EQ(Relax(Cap(3), negativeSplit).error,
              "options.split must be 0 (no split) or positive, not -1.000000");
    // The view is built from a valid mesh and only its column count is changed, a fault that a
    // Mesh can't express because its V has no column count.
    MeshView twoColumns = ViewOf(quads);
    twoColumns.vCols = 2;
    EXPECT_EQ(Check(twoColumns).error, "V must have 3 columns (n × 3), not 2");
}

TEST(MOXGeomFeLayer, DiagnosticsAreCapturedAndTheCallersStreamComesBack) {
    std::ostringstream callers;
    // Installed before the job, so any output that escaped the capture would land in this stream
    // and break the comparison with "after\n".
    MOXKPLOutput::SetStream(&callers);
    const Result result = Relax(Cap(3));
    MOXKPLOutput::GetOut() << "after"
                           << "\n";
    // Done before the checks and before callers goes out of scope, so the output no longer points
    // at a local stream.
    MOXKPLOutput::ResetStream();
    EXPECT_NE(result.diagnostics.find("MOXGeomFeMesh::SetTesselation"), std::string::npos);
    EXPECT_EQ(callers.str(), "after\n");
}

TEST(MOXGeomFeLayer, CallsFromSeveralThreadsMatchASingleCall) {
    const Result alone = Deform(Cap(4));
    // Sized before the threads start and never resized, so each thread can keep a reference to its
    // own element.
    std::vector<Result> results(4);
    std::vector<std::thread> threads;
    for (Result& result : results)
        threads.emplace_back([&result] { result = Deform(Cap(4)); });
    // Every thread must be joined before its result is read below.
    for (std::thread& thread : threads)
        thread.join();
    for (const Result& result : results) {
        // Exact equality: running side by side may not change even the last bit, nor mix one
        // call's diagnostics into another's.
        EXPECT_EQ(result.V, alone.V);
        EXPECT_EQ(result.diagnostics, alone.diagnostics);
    }
}
