/*
 * Checks an element whose energy at default stiffness is the squared area of a polygon, against
 * worked faces, finite differences and degenerate input. Polygon owns the nodes and the element
 * over them, and EvaluateAll collects the element's results in an Outputs record for comparison.
 * Elements also hold references to a counted scratch object. Several tests follow that count as
 * elements come and go, since the scratch is destroyed with its last reference.
 */
#include "MOXGeomFeSquaredPolygonArea.h"
#include "ElementDerivativeCheck.h"
#include "MOXGeomFeNode.h"
#include "QualityElementFixtures.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

// Position nodes and a squared polygon area element over them.
struct Polygon {
    // Members are built in this order: the nodes must exist before pointers takes their addresses,
    // and pointers must be filled before the element reads it.
    std::vector<MOXGeomFeNode> nodes;
    std::vector<MOXGeomFeNode*> pointers;
    MOXGeomFeSquaredPolygonArea element;

    explicit Polygon(const std::vector<double>& xyz)
        : nodes(NodesAt(xyz)), pointers(PointersTo(nodes)),
          element(static_cast<int>(pointers.size()), pointers.data()) {}
};

struct Outputs {
    double energy = -1.0;
    std::vector<double> gradient;
    std::vector<double> hessian;
};

Outputs EvaluateAll(MOXGeomFeElem& element) {
    // The node count must not be negative here: -1 would give -3, which wraps to a huge size_t.
    // The test with n = -1 therefore calls Evaluate directly.
    const size_t size = static_cast<size_t>(3 * element.GetNbNodes());
    // The outputs start at -1, so an entry the element fails to write cannot pass for a computed
    // zero.
    Outputs out{-1.0, std::vector<double>(size, -1.0), std::vector<double>(size * size, -1.0)};
    element.Evaluate(&out.energy, out.gradient.data(), out.hessian.data());
    return out;
}

void ExpectZeros(const Outputs& out) {
    EXPECT_EQ(out.energy, 0.0);
    for (double g : out.gradient)
        EXPECT_EQ(g, 0.0);
    for (double h : out.hessian)
        EXPECT_EQ(h, 0.0);
}

const std::vector<double> kTriangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};

} // namespace

TEST(MOXGeomFeSquaredPolygonArea, EnergyAndGradientOfReferenceFaces) {
    struct Case {
        const char* name;
        std::vector<double> xyz;
        double energy;
        std::vector<double> gradient;
    };
    // The energy is the squared length of the area vector. The non-planar quadrangle has diagonals
    // (1,1,1) and (-1,1,0); half their cross product is (-0.5,-0.5,1), whose squared length is
    // 0.25 + 0.25 + 1 = 1.5.
    const Case cases[] = {
        {"triangle", kTriangle, 0.25, {-0.5, -0.5, 0, 0.5, 0, 0, 0, 0.5, 0}},
        {"unit square",
         {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0},
         1.0,
         {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0}},
        {"non-planar quadrangle",
         {0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0},
         1.5,
         {-1, -1, -1, 1.5, -1.5, 0, 1, 1, 1, -1.5, 1.5, 0}},
        {"collinear triangle", {0, 0, 0, 1, 0, 0, 2, 0, 0}, 0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& test : cases) {
        Polygon face(test.xyz);
        const Outputs out = EvaluateAll(face.element);
        EXPECT_DOUBLE_EQ(out.energy, test.energy) << test.name;
        ASSERT_EQ(out.gradient.size(), test.gradient.size());
        for (size_t i = 0; i < test.gradient.size(); ++i)
            EXPECT_DOUBLE_EQ(out.gradient[i], test.gradient[i]) << test.name << " entry " << i;
        EXPECT_EQ(face.element.IsValid(), 1);
    }
}

// The area is zero here but its first derivative is not, so the Hessian does not vanish. Moving
// vertex 0 off the line by d gives area d/2 and energy d²/4, hence a second derivative of 0.5 in y
// and in z. Moving it along x leaves the area at zero.
TEST(MOXGeomFeSquaredPolygonArea, CollinearTriangleHasCurvature) {
    Polygon face({0, 0, 0, 1, 0, 0, 2, 0, 0});
    const Outputs out = EvaluateAll(face.element);
    EXPECT_EQ(out.hessian[0 * 9 + 0], 0.0);
    EXPECT_DOUBLE_EQ(out.hessian[1 * 9 + 1], 0.5);
    EXPECT_DOUBLE_EQ(out.hessian[2 * 9 + 2], 0.5);
}

TEST(MOXGeomFeSquaredPolygonArea, ReversedOrderKeepsEnergyAndFlipsArea) {
    const std::vector<double> xyz = PerturbedPolygon(4, 3);
    std::vector<double> reversed;
    // Copies whole coordinate triples from last to first, so vertex k of the forward polygon
    // becomes vertex 3 - k of the backward one.
    for (int k = 3; k >= 0; --k)
        reversed.insert(reversed.end(), xyz.begin() + 3 * k, xyz.begin() + 3 * k + 3);
    Polygon forward(xyz), backward(reversed);
    const Outputs a = EvaluateAll(forward.element), b = EvaluateAll(backward.element);
    EXPECT_NEAR(a.energy, b.energy, 1e-14);
    EXPECT_GT(a.energy, 0.0);
    // The gradient of vertex k is the same vector in both orders.
    for (int k = 0; k < 4; ++k) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a.gradient[3 * k + c], b.gradient[3 * (3 - k) + c], 1e-14);
    }
}

TEST(MOXGeomFeSquaredPolygonArea, NonPositiveStiffnessGivesZeros) {
    for (double k : {0.0, -1.0}) {
        Polygon face(kTriangle);
        face.element.SetStiffness(k);
        ExpectZeros(EvaluateAll(face.element));
    }
}

TEST(MOXGeomFeSquaredPolygonArea, FewerThanThreeVerticesGiveAnEmptyElement) {
    for (int n : {0, 1, 2, -1}) {
        std::vector<MOXGeomFeNode> nodes(2);
        MOXGeomFeNode* pointers[2] = {&nodes[0], &nodes[1]};
        // Capturing has to start before the element is built, because its constructor is what
        // reports bad vertices.
        CapturedOutput output;
        MOXGeomFeSquaredPolygonArea element(n, pointers);
        EXPECT_EQ(element.IsValid(), 0);
        EXPECT_EQ(element.GetNbNodes(), n);
        EXPECT_EQ(element.GetSharedScratch(), nullptr);
        MOXGeomFeNode* out[2] = {nullptr, nullptr};
        element.GetNodes(out);
        EXPECT_EQ(out[0], nullptr);
        double energy = -1.0;
        element.Evaluate(&energy, nullptr, nullptr);
        EXPECT_EQ(energy, 0.0);
        EXPECT_EQ(output.Text(), "");
    }
}

TEST(MOXGeomFeSquaredPolygonArea, NullVertexIsReportedAndGivesZeros) {
    std::vector<MOXGeomFeNode> nodes = NodesAt(kTriangle);
    MOXGeomFeNode* pointers[4] = {&nodes[0], nullptr, &nodes[1], nullptr};
    CapturedOutput output;
    MOXGeomFeSquaredPolygonArea element(4, pointers);
    EXPECT_EQ(output.Text(),
              "MOXGeomFeSquaredPolygonArea::MOXGeomFeSquaredPolygonArea : Vertices[1]= 0\n"
              "MOXGeomFeSquaredPolygonArea::MOXGeomFeSquaredPolygonArea : Vertices[3]= 0\n");
    // Null vertices do not make the element invalid, unlike too few of them; it simply yields
    // zeros. GetNodes also withholds the vertices that are present, so out[0] stays null.
    EXPECT_EQ(element.IsValid(), 1);
    MOXGeomFeNode* out[4] = {nullptr, nullptr, nullptr, nullptr};
    element.GetNodes(out);
    EXPECT_EQ(out[0], nullptr);
    ExpectZeros(EvaluateAll(element));
}

TEST(MOXGeomFeSquaredPolygonArea, SharedScratchLivesWithTheElements) {
    ASSERT_EQ(GetSharedSPAVector()->GetCount(), 0); // no element alive: a fresh instance
    GetSharedSPAVector()->Release();                // and it goes again
    auto first = std::make_unique<Polygon>(kTriangle);
    MOXGeomFeSPAVector* shared = first->element.GetSharedScratch();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared, GetSharedSPAVector());
    EXPECT_EQ(shared->GetCount(), 1);
    EXPECT_EQ(shared->GetNbVertices(), 4);
    auto second = std::make_unique<Polygon>(PerturbedPolygon(4, 1));
    EXPECT_EQ(second->element.GetSharedScratch(), shared);
    EXPECT_EQ(shared->GetCount(), 2);
    first.reset();
    EXPECT_EQ(shared->GetCount(), 1);
    second.reset(); // the last reference destroys the scratch

    // From here on shared points to a destroyed object and must not be used. The new address is
    // not compared with it, since the allocator may hand out the same one again; the count of 1 is
    // what shows a new start.
    Polygon again(kTriangle);
    EXPECT_EQ(again.element.GetSharedScratch()->GetCount(), 1);
    EXPECT_EQ(again.element.GetSharedScratch(), GetSharedSPAVector());
}

TEST(MOXGeomFeSquaredPolygonArea, ScratchReleaseAtZeroOrBelowDestroysIt) {
    // Made with new and not deleted here: the count starts at 0, two AddRef calls bring it to 2,
    // and the Release that returns it to 0 deletes the object.
    auto* scratch = new MOXGeomFeSPAVector(6);
    EXPECT_EQ(scratch->GetNbVertices(), 6);
    EXPECT_NE(scratch->GetRelativeVectors(), nullptr);
    EXPECT_NE(scratch->GetDerivativeVectors(), nullptr);
    scratch->AddRef();
    scratch->AddRef();
    EXPECT_EQ(scratch->GetCount(), 2);
    scratch->Release();
    EXPECT_EQ(scratch->GetCount(), 1);
    scratch->Release(); // destroyed here; the sanitizers see a leak or a double free otherwise
}

TEST(MOXGeomFeSquaredPolygonArea, PolygonsBeyondFourVertices) {
    // A regular hexagon of circumradius 1 in the xy-plane: area 3·√3/2.
    Polygon hexagon(PerturbedPolygon(6, 0));
    for (int k = 0; k < 6; ++k) {
        // Moves the nodes in place, so the element's pointers stay good and Evaluate must pick up
        // the new coordinates. The squared area is then (3·√3/2)² = 27/4 = 6.75.
        hexagon.nodes[k]._Coord[0] = std::cos(k * 3.14159265358979323846 / 3.0);
        hexagon.nodes[k]._Coord[1] = std::sin(k * 3.14159265358979323846 / 3.0);
        hexagon.nodes[k]._Coord[2] = 0.0;
    }
    const Outputs out = EvaluateAll(hexagon.element);
    EXPECT_NEAR(out.energy, 27.0 / 4.0, 1e-12);
}

TEST(MOXGeomFeSquaredPolygonArea, DerivativesMatchFiniteDifferences) {
    for (int n = 3; n <= 6; ++n) {
        for (unsigned seed = 1; seed <= 8; ++seed) {
            Polygon face(PerturbedPolygon(n, seed));
            // Stiffness runs from 0.25 to 2.0 over the seeds, so a derivative that left out the
            // factor would pass at seed 4 alone, where it is 1.
            face.element.SetStiffness(0.25 * seed);
            const DerivativeErrors errors = CompareDerivatives(face.element, 1e-5);
            EXPECT_LT(errors.gradient, 1e-8) << "n " << n << " seed " << seed;
            EXPECT_LT(errors.hessian, 1e-8) << "n " << n << " seed " << seed;
            EXPECT_EQ(errors.asymmetry, 0.0);
            const CheckCounts counts = RunElementChecks(face.element, 1e-8, 1e-5);
            EXPECT_EQ(counts.gradient, 0) << counts.log;
            EXPECT_EQ(counts.hessian, 0) << counts.log;
        }
    }
}

TEST(MOXGeomFeSquaredPolygonArea, DistinctElementsOnDistinctThreads) {
    auto work = [](unsigned seed, double* worst) {
        // Rounds alternate between triangles and quadrangles. Both elements have the same corners,
        // so their results must match to the last bit; threads disturbing each other's working
        // memory could show as a difference.
        for (int round = 0; round < 200; ++round) {
            Polygon face(PerturbedPolygon(3 + round % 2, seed));
            Polygon reference(PerturbedPolygon(3 + round % 2, seed));
            const Outputs a = EvaluateAll(face.element), b = EvaluateAll(reference.element);
            for (size_t i = 0; i < a.hessian.size(); ++i)
                *worst = std::max(*worst, std::fabs(a.hessian[i] - b.hessian[i]));
        }
    };
    double worst[4] = {0.0, 0.0, 0.0, 0.0};
    std::vector<std::thread> threads;
    // Each thread writes to its own slot of worst, and the slots are read after the joins, so they
    // need no lock.
    for (unsigned t = 0; t < 4; ++t)
        threads.emplace_back(work, t + 1, &worst[t]);
    for (std::thread& thread : threads)
        thread.join();
    for (double w : worst)
        EXPECT_EQ(w, 0.0);
    EXPECT_EQ(GetSharedSPAVector()->GetCount(), 0); // every reference was given back
    GetSharedSPAVector()->Release();
}
