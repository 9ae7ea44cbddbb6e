#include "MOXGeomFeMesh.h"
#include "MOXGeomFeDirectionalViscosity.h"
#include "MOXGeomFeMTriangle.h"
#include "MOXGeomFeMTriangleDList.h"
#include "MOXGeomFeMVertex.h"
#include "MOXGeomFeMVertexDList.h"
#include "MOXGeomFeNode.h"
#include "MOXGeomFeQuickMesh.h"
#include "MOXGeomFeSoftG1.h"
#include "MOXGeomFeSolver.h"
#include "MOXGeomFeStringBar.h"
#include "MOXGeomFeTrian.h"
#include "MeshFixtures.h"
#include "MeshInvariants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

static_assert(!std::is_copy_constructible<MOXGeomFeMesh>::value, "a mesh is not copyable");
static_assert(!std::is_copy_assignable<MOXGeomFeMesh>::value, "a mesh is not assignable");

namespace {

// A mesh whose diagnostic lines are collected for the whole test.
class MeshTest : public ::testing::Test {
protected:
    std::vector<MOXGeomFeMTriangle*> Triangles() const {
        std::vector<MOXGeomFeMTriangle*> all;
        for (MOXGeomFeMTriangleDList* c = probe.TriangleHead(); c != nullptr; c = c->_Next)
            all.push_back(c->_Payload);
        return all;
    }
    std::vector<MOXGeomFeMVertex*> Vertices() const {
        std::vector<MOXGeomFeMVertex*> all;
        for (MOXGeomFeMVertexDList* c = probe.VertexHead(); c != nullptr; c = c->_Next)
            all.push_back(c->_Payload);
        return all;
    }
    std::vector<MOXGeomFeMVertex*> BoundaryVertices() const {
        std::vector<MOXGeomFeMVertex*> all;
        for (MOXGeomFeMVertexDList* c = probe.BoundaryHead(); c != nullptr; c = c->_Next)
            all.push_back(c->_Payload);
        return all;
    }
    bool IsEmpty() const {
        return probe.TriangleHead() == nullptr && probe.TriangleTail() == nullptr &&
               probe.VertexHead() == nullptr && probe.VertexTail() == nullptr &&
               probe.BoundaryHead() == nullptr && probe.BoundaryTail() == nullptr &&
               probe.Solver() == nullptr;
    }
    // The current snapshot as read through GetCurrentTesselation.
    MOXGeomFeQuickMesh Current() {
        float *points = nullptr, *normals = nullptr, *targets = nullptr;
        int *triangles = nullptr, nbPoints = 0, nbTriangles = 0;
        EXPECT_EQ(
            mesh.GetCurrentTesselation(points, normals, nbPoints, triangles, nbTriangles, targets),
            0);
        MOXGeomFeQuickMesh view;
        view._NbVertices = nbPoints;
        view._NbTriangles = nbTriangles;
        view._Points = points;
        view._Normals = normals;
        view._Triangles = triangles;
        view._TargetNormals = targets;
        MOXGeomFeQuickMesh copy(view);
        view._Points = view._Normals = view._TargetNormals = nullptr; // owned by the mesh
        view._Triangles = nullptr;
        return copy;
    }

    CapturedOutput out;
    MOXGeomFeMesh mesh;
    MOXGeomFeMeshProbe probe{mesh};
};

void ExpectSameTessellation(const MOXGeomFeQuickMesh& q, const Tessellation& t, double scale = 1) {
    ASSERT_EQ(q._NbVertices, t.NbPoints());
    ASSERT_EQ(q._NbTriangles, t.NbTriangles());
    for (std::size_t i = 0; i < t.points.size(); ++i) {
        EXPECT_NEAR(q._Points[i], t.points[i], 1e-6 * scale) << "coordinate " << i;
        EXPECT_EQ(q._Normals[i], t.normals[i]) << "coordinate " << i;
    }
    const std::vector<int> entries = t.Entries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(q._Triangles[i], entries[i]) << "entry " << i;
}

void ExpectSameTessellationAs(const MOXGeomFeQuickMesh& q, const MOXGeomFeQuickMesh& r) {
    ASSERT_EQ(q._NbVertices, r._NbVertices);
    ASSERT_EQ(q._NbTriangles, r._NbTriangles);
    for (int i = 0; i < 3 * q._NbVertices; ++i) {
        EXPECT_EQ(q._Points[i], r._Points[i]) << "coordinate " << i;
        EXPECT_EQ(q._Normals[i], r._Normals[i]) << "coordinate " << i;
    }
    for (int i = 0; i < 3 * q._NbTriangles; ++i)
        EXPECT_EQ(q._Triangles[i], r._Triangles[i]) << "entry " << i;
}

// The subdivision returned by ComputeNewVertex, freed at the end.
struct Subdivision {
    int nbOld = -1, nbPoints = -1, nbTriangles = -1;
    float* points = nullptr;
    float* normals = nullptr;
    float* targets = nullptr;
    int* triangles = nullptr;

    explicit Subdivision(MOXGeomFeMesh& mesh) {
        mesh.ComputeNewVertex(nbOld, nbPoints, points, normals, targets, nbTriangles, triangles);
    }
    ~Subdivision() {
        delete[] points;
        delete[] normals;
        delete[] targets;
        delete[] triangles;
    }
    Subdivision(const Subdivision&) = delete;
    Subdivision& operator=(const Subdivision&) = delete;

    MOXMathPoint Point(int i) const {
        return MOXMathPoint(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
    }
    // Index of the subdivision point of the edge opposite corner 0 of old triangle t.
    int FirstEdgePoint(int t) const { return triangles[12 * t + 4] / 3; }
};

void ExpectPoint(const MOXMathPoint& p, double x, double y, double z, double tolerance) {
    EXPECT_NEAR(p.x, x, tolerance);
    EXPECT_NEAR(p.y, y, tolerance);
    EXPECT_NEAR(p.z, z, tolerance);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Object

TEST(MOXGeomFeMesh, ConstructionWritesItsLineAndStartsEmpty) {
    CapturedOutput out;
    {
        MOXGeomFeMesh mesh;
        EXPECT_EQ(out.Text(), "MOXGeomFeMesh::MOXGeomFeMesh : \n");
        MOXGeomFeMeshProbe probe(mesh);
        EXPECT_EQ(probe.Solver(), nullptr);
        EXPECT_EQ(probe.TriangleHead(), nullptr);
        EXPECT_EQ(probe.VertexHead(), nullptr);
        EXPECT_EQ(probe.IndexUndoStack(), 0);
        EXPECT_EQ(probe.CurrentSnapshot(), nullptr);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(probe.RingEntry(i), nullptr);
        EXPECT_EQ(mesh.GetEnergy(), 1e6);
        EXPECT_EQ(mesh.GetEnergyVariation(), 1.0);
        EXPECT_EQ(mesh.GetShift(), -1.0);
        EXPECT_EQ(mesh.EnergyIsLocallyConvex(), 0);

        // Never loaded: the outputs stay as they are.
        float* points = reinterpret_cast<float*>(0x10);
        float* normals = points;
        float* targets = points;
        int* triangles = reinterpret_cast<int*>(0x20);
        int nbPoints = -7, nbTriangles = -8;
        EXPECT_EQ(
            mesh.GetCurrentTesselation(points, normals, nbPoints, triangles, nbTriangles, targets),
            0);
        EXPECT_EQ(points, reinterpret_cast<float*>(0x10));
        EXPECT_EQ(triangles, reinterpret_cast<int*>(0x20));
        EXPECT_EQ(nbPoints, -7);
        EXPECT_EQ(nbTriangles, -8);
        EXPECT_EQ(probe.UpdateCurrentMesh(), 1);
        EXPECT_EQ(mesh.Undo(), 1);
        probe.InitMesh();
        EXPECT_EQ(probe.VertexTail(), nullptr);
        EXPECT_EQ(probe.BoundaryTail(), nullptr);
        EXPECT_EQ(CheckMeshInvariants(mesh), "");
    }
}

TEST_F(MeshTest, InvariantCheckerReportsCorruption) {
    Tessellation square = TwoTriangleSquare();
    ASSERT_EQ(square.LoadInto(mesh), 0);
    ASSERT_EQ(CheckMeshInvariants(mesh), "");
    MOXGeomFeMTriangle* first = probe.Triangle(0);
    MOXGeomFeMTriangle* second = probe.Triangle(1);
    const std::vector<std::function<void(bool)>> corruptions = {
        [&](bool on) { second->_Neighbour[2] = on ? nullptr : first; }, // one-sided link
        [&](bool on) {                                                  // edge left unlinked
            first->_Neighbour[0] = on ? nullptr : second;
            second->_Neighbour[2] = on ? nullptr : first;
        },
        [&](bool on) { // triangle missing from a fan
            if (on)
                first->_V[0]->RemoveTriangle(first);
            else
                first->_V[0]->PushTriangle(first);
        },
        [&](bool on) { first->_Cell = on ? second->_Cell : probe.TriangleHead(); },
        [&](bool on) { probe.VertexTail()->_Previous->_Next = on ? nullptr : probe.VertexTail(); },
    };
    for (std::size_t k = 0; k < corruptions.size(); ++k) {
        corruptions[k](true);
        EXPECT_NE(CheckMeshInvariants(mesh), "") << "corruption " << k;
        corruptions[k](false);
        EXPECT_EQ(CheckMeshInvariants(mesh), "") << "corruption " << k;
    }
}

// ---------------------------------------------------------------------------------------------
// Tessellation exchange

TEST_F(MeshTest, TwoTrianglesRoundTrip) {
    Tessellation square = TwoTriangleSquare();
    ASSERT_EQ(square.LoadInto(mesh), 0);
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
    EXPECT_TRUE(out.Contains("MOXGeomFeMesh::SetTesselation debug_nbTriangles = 2\n"));
    EXPECT_TRUE(out.Contains("MOXGeomFeMesh::SetTesselation debug_nbBoundaryEdges = 4\n"));
    EXPECT_TRUE(out.Contains("MOXGeomFeMesh::UpdateCurrentMesh() NumberOfVertices = 4, "
                             "NbTriangles = 2\n"));
    EXPECT_EQ(probe.Triangle(0)->_Neighbour[0], probe.Triangle(1));
    EXPECT_EQ(probe.Triangle(1)->_Neighbour[2], probe.Triangle(0));
    ASSERT_NE(probe.Solver(), nullptr);
    EXPECT_EQ(probe.Solver()->GetNodeList().Size(), 8);
    EXPECT_EQ(probe.Solver()->GetElementList().Size(), 2 * 7 + 4);
    const MOXGeomFeQuickMesh current = Current();
    ExpectSameTessellation(current, square);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(current._TargetNormals[i], 0.0f);
    // The snapshot is the mesh's: the caller's arrays are not kept.
    EXPECT_NE(probe.CurrentSnapshot()->_Points, square.points.data());
    EXPECT_EQ(probe.IndexUndoStack(), 0);
    EXPECT_EQ(probe.CurrentSnapshot(), probe.RingEntry(0));
}

TEST_F(MeshTest, ScaleAppliesOnInputAndIsDividedOutOnOutput) {
    struct Case {
        double requested, scale;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : {Case{2.0, 2.0}, Case{0.5, 0.5}, Case{0.0, 1.0}, Case{-3.0, 1.0},
                          Case{1e-11, 1.0}, Case{nan, 1.0}, Case{inf, 1.0}, Case{-inf, 1.0}}) {
        mesh.SetScale(c.requested);
        EXPECT_EQ(probe.Scale(), c.scale);
        EXPECT_EQ(probe.InverseScale(), 1.0 / c.scale);
        Tessellation grid = FlatGrid(2, 1);
        grid.points[4 * 3 + 2] = 0.3f; // lift one point off the plane
        ASSERT_EQ(grid.LoadInto(mesh), 0);
        const std::vector<MOXGeomFeMVertex*> vertices = Vertices();
        for (int i = 0; i < grid.NbPoints(); ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(vertices[i]->_Position->_Coord[k], c.scale * grid.points[3 * i + k],
                            1e-6);
        ExpectSameTessellation(Current(), grid);
        EXPECT_EQ(CheckMeshInvariants(mesh), "");
    }
}

TEST_F(MeshTest, NormalsAreComputedWhenAbsentAndReportedValid) {
    Tessellation grid = FlatGrid(2, 2);
    ASSERT_EQ(grid.LoadInto(mesh, false), 0);
    EXPECT_EQ(CheckMeshInvariants(mesh), ""); // elements rebuilt over the new normal nodes
    for (MOXGeomFeMVertex* v : Vertices()) {
        ASSERT_NE(v->_Normal, nullptr);
        EXPECT_NEAR(v->_Normal->_Coord[2], 1.0, 1e-12);
        EXPECT_EQ(v->_InitialNormal[2], 1.0f);
    }
    std::vector<int> flags(9, -1);
    EXPECT_EQ(mesh.GetCurrentValidVertexIndices(flags.data()), 1);
    EXPECT_EQ(flags, std::vector<int>(9, 1));
    EXPECT_EQ(mesh.GetCurrentValidVertexIndices(nullptr), 1);
    const MOXGeomFeQuickMesh current = Current();
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(current._Normals[3 * i + 2], 1.0f, 1e-7);

    Vertices()[4]->_Normal->_Status = 0;
    EXPECT_EQ(mesh.GetCurrentValidVertexIndices(flags.data()), 0);
    EXPECT_EQ(flags[4], 0);
}

TEST_F(MeshTest, TargetNormalsAndOldVerticesAreLoaded) {
    Tessellation octahedron = Octahedron();
    octahedron.targets = octahedron.normals;
    mesh.SetOldVertices(2);
    ASSERT_EQ(octahedron.LoadInto(mesh), 0);
    const std::vector<MOXGeomFeMVertex*> vertices = Vertices();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(vertices[i]->_Position->_Free, i < 2 ? 0 : 1) << "vertex " << i;
        ASSERT_NE(vertices[i]->_TargetNormal, nullptr);
        EXPECT_EQ(vertices[i]->_TargetNormal[0], octahedron.normals[3 * i]);
    }
    const MOXGeomFeQuickMesh current = Current();
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(current._TargetNormals[i], octahedron.normals[i]);
}

TEST_F(MeshTest, InvalidTessellationsAreRefusedAndLeaveAnEmptyUsableMesh) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::function<void(Tessellation&, std::vector<int>&)> spoil;
        bool nullPoints, nullTriangles;
        int nbPointsDelta, nbTriangles;
        double scale;
        const char* message;
    };
    const auto none = [](Tessellation&, std::vector<int>&) {};
    const std::vector<Case> cases = {
        {"index past the points", [](Tessellation&, std::vector<int>& e) { e[5] = 12; }, false,
         false, 0, 2, 1.0, "triangle 1 "},
        {"index beyond a shorter count", none, false, false, -1, 2, 1.0, "triangle 1 "},
        {"negative entry", [](Tessellation&, std::vector<int>& e) { e[1] = -3; }, false, false, 0,
         2, 1.0, "triangle 0 "},
        {"small negative entry", [](Tessellation&, std::vector<int>& e) { e[4] = -1; }, false,
         false, 0, 2, 1.0, "triangle 1 "},
        {"equal corners", [](Tessellation&, std::vector<int>& e) { e[5] = 7; }, false, false, 0, 2,
         1.0, "triangle 1 has two equal corners"},
        {"null points", none, true, false, 0, 2, 1.0, "null array"},
        {"null triangles", none, false, true, 0, 2, 1.0, "null array"},
        {"negative point count", none, false, false, -5, 2, 1.0, "negative count"},
        {"negative triangle count", none, false, false, 0, -1, 1.0, "negative count"},
        {"NaN coordinate", [nan](Tessellation& t, std::vector<int>&) { t.points[7] = nan; }, false,
         false, 0, 2, 1.0, "point 2 "},
        {"infinite coordinate", [inf](Tessellation& t, std::vector<int>&) { t.points[0] = -inf; },
         false, false, 0, 2, 1.0, "point 0 "},
        {"overflow by the scale", [](Tessellation& t, std::vector<int>&) { t.points[10] = 1e10f; },
         false, false, 0, 2, 1e30, "point 3 "},
    };
    for (const Case& c : cases) {
        mesh.SetScale(1.0);
        Tessellation square = TwoTriangleSquare();
        ASSERT_EQ(square.LoadInto(mesh), 0);
        std::vector<int> entries = square.Entries();
        c.spoil(square, entries);
        mesh.SetScale(c.scale);
        out.Clear();
        EXPECT_EQ(mesh.SetTesselation(c.nullPoints ? nullptr : square.points.data(),
                                      square.normals.data(), square.NbPoints() + c.nbPointsDelta,
                                      c.nullTriangles ? nullptr : entries.data(), c.nbTriangles,
                                      nullptr),
                  1)
            << c.name;
        EXPECT_TRUE(out.Contains(c.message)) << c.name << ": " << out.Text();
        EXPECT_TRUE(IsEmpty()) << c.name;
        EXPECT_EQ(mesh.Undo(), 1) << c.name;
        EXPECT_EQ(CheckMeshInvariants(mesh), "") << c.name;
        mesh.SetScale(1.0);
        Tessellation sound = TwoTriangleSquare();
        EXPECT_EQ(sound.LoadInto(mesh), 0) << c.name << ": the mesh stays usable";
        EXPECT_EQ(CheckMeshInvariants(mesh), "") << c.name;
    }
}

TEST_F(MeshTest, EmptyTessellationLoadsWithoutSnapshot) {
    EXPECT_EQ(mesh.SetTesselation(nullptr, nullptr, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(probe.CurrentSnapshot(), nullptr);
    EXPECT_NE(probe.Solver(), nullptr);
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
}

TEST_F(MeshTest, RandomTriangleSoupsNeverHangOrCorruptMemory) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> corner(0, 5), count(1, 8);
    for (int trial = 0; trial < 400; ++trial) {
        Tessellation soup = FlatGrid(2, 1); // six points
        soup.corners.clear();
        const int nbTriangles = count(random);
        while (soup.NbTriangles() < nbTriangles) {
            const int a = corner(random), b = corner(random), c = corner(random);
            if (a != b && b != c && c != a)
                soup.AddTriangle(a, b, c);
        }
        const int result = soup.LoadInto(mesh, trial % 2 == 0);
        EXPECT_TRUE(result == 0 || result == 1);
        Subdivision subdivision(mesh);
        EXPECT_EQ(subdivision.nbOld, soup.NbPoints());
        for (int k = 0; k < 3 * subdivision.nbTriangles; ++k) {
            ASSERT_GE(subdivision.triangles[k], 0);
            ASSERT_LT(subdivision.triangles[k], 3 * subdivision.nbPoints);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Undo ring

TEST_F(MeshTest, UndoStepsBackThroughStoredSteps) {
    Tessellation grid = FlatGrid(2, 2);
    grid.points[3 * 4 + 2] = 0.5f; // the free centre, lifted
    ASSERT_EQ(grid.LoadInto(mesh), 0);
    EXPECT_EQ(mesh.Undo(), 2); // nothing stored yet
    std::vector<float> centre = {0.5f};
    for (int step = 0; step < 2; ++step) {
        ASSERT_EQ(mesh.OneStep(1), 0);
        ASSERT_EQ(CheckMeshInvariants(mesh), "");
        centre.push_back(static_cast<float>(Vertices()[4]->_Position->_Coord[2]));
    }
    EXPECT_LT(centre[1], centre[0]);
    EXPECT_EQ(probe.IndexUndoStack(), 2);

    out.Clear();
    EXPECT_EQ(mesh.Undo(), 0);
    EXPECT_EQ(probe.IndexUndoStack(), 1);
    EXPECT_TRUE(out.Contains("MOXGeomFeMesh::OneStep, Undo = 1\n"));
    EXPECT_EQ(Vertices()[4]->_Position->_Coord[2], centre[1]);
    EXPECT_EQ(probe.CurrentSnapshot(), probe.RingEntry(1));
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
    EXPECT_EQ(Current()._Points[14], centre[1]);

    EXPECT_EQ(mesh.Undo(), 0);
    EXPECT_EQ(Vertices()[4]->_Position->_Coord[2], 0.5);
    ExpectSameTessellation(Current(), grid);
    EXPECT_EQ(mesh.Undo(), 2);
    EXPECT_EQ(probe.IndexUndoStack(), 0);
}

TEST_F(MeshTest, UnstoredStepsOverwriteTheCurrentEntryAndTheRingWraps) {
    Tessellation grid = FlatGrid(2, 2);
    ASSERT_EQ(grid.LoadInto(mesh), 0);
    const auto stepFrom = [&](double lift, int store) {
        Vertices()[4]->_Position->_Coord[2] = lift;
        EXPECT_EQ(mesh.OneStep(store), 0);
        EXPECT_EQ(CheckMeshInvariants(mesh), "");
        return static_cast<float>(Vertices()[4]->_Position->_Coord[2]);
    };
    for (int step = 0; step < 2; ++step) {
        const float z = stepFrom(0.2, 0);
        EXPECT_EQ(probe.IndexUndoStack(), 0);
        EXPECT_EQ(probe.CurrentSnapshot(), probe.RingEntry(0));
        EXPECT_EQ(probe.RingEntry(0)->_Points[14], z);
        EXPECT_EQ(probe.RingEntry(1), nullptr);
    }
    std::vector<float> stored(23, 0.0f);
    for (int step = 1; step <= 22; ++step)
        stored[step] = stepFrom(0.1 + 0.01 * step, 1);
    EXPECT_EQ(probe.IndexUndoStack(), 22);
    EXPECT_EQ(probe.CurrentSnapshot(), probe.RingEntry(2));
    for (int i = 0; i < 20; ++i)
        ASSERT_NE(probe.RingEntry(i), nullptr);
    EXPECT_EQ(probe.RingEntry(2)->_Points[14], stored[22]);
    EXPECT_EQ(probe.RingEntry(3)->_Points[14], stored[3]); // the oldest kept state
    EXPECT_EQ(mesh.Undo(), 0);
    EXPECT_EQ(Vertices()[4]->_Position->_Coord[2], stored[21]);
}

// ---------------------------------------------------------------------------------------------
// Boundary and physical set-up

TEST_F(MeshTest, SingleTriangleBoundaryIsCAB) {
    Tessellation triangle = SingleTriangle();
    ASSERT_EQ(triangle.LoadInto(mesh), 0);
    EXPECT_EQ(probe.BoundaryOrder(), "2 0 1");
    EXPECT_TRUE(out.Contains("MOXGeomFeMesh::SetTesselation debug_nbBoundaryEdges = 3\n"));
    for (MOXGeomFeMVertex* v : BoundaryVertices()) {
        EXPECT_EQ(v->_Position->_Free, 0);
        ASSERT_NE(v->_SoftG1, nullptr);
        EXPECT_EQ(v->_SoftG1->GetStiffness(), 10000.0);
        EXPECT_EQ(v->_SoftG1->GetHomotopy(), 1.0);
    }
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
}

TEST_F(MeshTest, GridBoundaryIsOneLoopWithFixedPositions) {
    Tessellation grid = FlatGrid(3, 3);
    ASSERT_EQ(grid.LoadInto(mesh), 0);
    EXPECT_EQ(CheckMeshInvariants(mesh), ""); // consecutive entries share a boundary edge
    EXPECT_EQ(BoundaryVertices().size(), 12u);
    int free = 0;
    for (MOXGeomFeMVertex* v : Vertices()) {
        EXPECT_EQ(v->_Position->_Free, v->IsBoundary() ? 0 : 1);
        EXPECT_EQ(v->_SoftG1 != nullptr, v->IsBoundary() == 1);
        free += v->_Position->_Free;
    }
    EXPECT_EQ(free, 4);
    // The walk follows the direction of the boundary edges: counter-clockwise seen from +z,
    // from the end of the first triangle's first boundary edge.
    EXPECT_EQ(probe.BoundaryOrder(), "1 2 3 7 11 15 14 13 12 8 4 0");
}

TEST_F(MeshTest, ClosedMeshHasAnEmptyBoundary) {
    Tessellation octahedron = Octahedron();
    ASSERT_EQ(octahedron.LoadInto(mesh), 0);
    EXPECT_EQ(probe.BoundaryHead(), nullptr);
    EXPECT_EQ(mesh.UpdateBoundaryList(0), 0);
    EXPECT_EQ(probe.BoundaryHead(), nullptr);
    EXPECT_TRUE(out.Contains("MOXGeomFeMesh::SetTesselation debug_nbBoundaryEdges = 0\n"));
    for (MOXGeomFeMVertex* v : Vertices()) {
        EXPECT_EQ(v->_Position->_Free, 1);
        EXPECT_EQ(v->_SoftG1, nullptr);
        EXPECT_EQ(v->IsBoundary(), 0);
        EXPECT_EQ(v->GetValence(), 4);
        EXPECT_EQ(v->IsFanOriented(), 1);
        // Opposite faces around an octahedron vertex meet at more than 90 degrees.
        EXPECT_EQ(v->AreFanNormalsConsistent(), 0);
    }
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
}

TEST_F(MeshTest, BoundaryListWithoutElementsAndConstraintOrder) {
    Tessellation grid = FlatGrid(2, 2);
    ASSERT_EQ(grid.LoadInto(mesh), 0);
    mesh.setCoefHomotopySoftG1(0.25);
    for (MOXGeomFeMVertex* v : BoundaryVertices())
        EXPECT_EQ(v->_SoftG1->GetHomotopy(), 0.25);

    mesh.SetBoundaryConstraintOrder(0);
    for (MOXGeomFeMVertex* v : BoundaryVertices()) {
        double energy = -1.0;
        v->_Normal->_Coord[0] = 1.0; // away from its target
        v->_SoftG1->Evaluate(&energy, nullptr, nullptr);
        EXPECT_EQ(energy, 0.0);
        EXPECT_EQ(v->_Position->_Free, 0);
    }
    mesh.SetBoundaryConstraintOrder(1);
    EXPECT_EQ(BoundaryVertices()[0]->_SoftG1->GetStiffness(), 10000.0);

    ASSERT_EQ(mesh.UpdateBoundaryList(1), 0);
    EXPECT_EQ(BoundaryVertices().size(), 8u);
    for (MOXGeomFeMVertex* v : Vertices())
        EXPECT_EQ(v->_SoftG1, nullptr);
    EXPECT_EQ(CheckMeshInvariants(mesh), ""); // the solver lets go of the old soft G1s
}

TEST_F(MeshTest, ConstraintChangesRenumberTheNextStep) {
    Tessellation grid = FlatGrid(2, 2);
    grid.points[3 * 4 + 2] = 0.3f; // the free centre off the plane
    ASSERT_EQ(grid.LoadInto(mesh), 0);
    MOXGeomFeSolver* solver = probe.Solver();
    solver->ComputeEnergy(nullptr); // a first evaluation makes the surface elements valid
    ASSERT_EQ(solver->Backtrack(1.0, 1), 0);
    EXPECT_LT(Vertices()[4]->_Position->_Coord[2], 0.3);
    EXPECT_EQ(solver->GetStepCount(), 2);
    mesh.SetBoundaryConstraintOrder(0);
    EXPECT_EQ(solver->GetStepCount(), 0);
    ASSERT_EQ(solver->Backtrack(1.0, 1), 0);
    mesh.setCoefHomotopySoftG1(0.5);
    EXPECT_EQ(solver->GetStepCount(), 0);
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
}

TEST_F(MeshTest, BoundaryWalkFailures) {
    Tessellation triangle = SingleTriangle();
    ASSERT_EQ(triangle.LoadInto(mesh), 0);
    // A boundary that outgrows the previous list.
    const float d[3] = {1, 1, 0};
    MOXGeomFeMVertex* extra = new MOXGeomFeMVertex(d, d, nullptr);
    probe.Attach(extra);
    const std::vector<MOXGeomFeMVertex*> v = Vertices();
    probe.Attach(new MOXGeomFeMTriangle(v[2], v[1], extra));
    out.Clear();
    EXPECT_EQ(mesh.UpdateBoundaryList(0), 1);
    EXPECT_EQ(out.Text(), "Attention probleme de boucle do \n");
    EXPECT_EQ(BoundaryVertices().size(), 4u); // what was walked stays
    for (MOXGeomFeMVertex* b : BoundaryVertices())
        EXPECT_EQ(b->_SoftG1, nullptr);
    EXPECT_EQ(mesh.UpdateBoundaryList(0), 0); // measured against the new length now

    // A rotation that never reaches a boundary edge.
    ASSERT_EQ(triangle.LoadInto(mesh), 0);
    MOXGeomFeMTriangle* t = probe.Triangle(0);
    t->_Neighbour[1] = t;
    out.Clear();
    EXPECT_EQ(mesh.UpdateBoundaryList(0), 1);
    EXPECT_EQ(out.Text(), "attention probleme boucle do \n");
    t->_Neighbour[1] = nullptr;
}

TEST_F(MeshTest, BoundaryWalkThatCyclesMakesTheLoadFail) {
    // Two copies of one triangle in opposite orientations, among others: the walk along the
    // boundary links goes round a cycle that never meets its start.
    Tessellation soup = FlatGrid(2, 1);
    soup.corners = {0, 1, 5, 0, 4, 1, 1, 2, 0, 0, 1, 4, 0, 3, 4};
    out.Clear();
    EXPECT_EQ(soup.LoadInto(mesh), 1);
    EXPECT_TRUE(out.Contains("Attention probleme de boucle do \nMOXGeomFeMesh::UpdateBoundary "
                             "error\n"))
        << out.Text();
    EXPECT_EQ(Vertices().size(), 6u); // the mesh keeps what it loaded, without a solver
    EXPECT_EQ(Triangles().size(), 5u);
    EXPECT_EQ(probe.Solver(), nullptr);
    EXPECT_EQ(BoundaryVertices().size(), 16u); // stopped once longer than the 15 edges
}

TEST_F(MeshTest, RebuiltBoundaryKeepsItsLoopAfterAnEditMovesTheFirstBoundaryEdge) {
    // A 3 × 2 grid whose top-right corner is glued to its bottom-left one, vertex 0: the
    // boundary passes twice through vertex 0, once in each of its two fans. The triangle
    // (0, 5, 4) comes first, so the walk starts at vertex 0 and closes there after half the
    // loop.
    Tessellation pinched = FlatGrid(3, 2);
    pinched.points.resize(3 * 11);
    pinched.normals.resize(3 * 11);
    for (int& corner : pinched.corners)
        corner = corner == 11 ? 0 : corner;
    std::swap_ranges(pinched.corners.begin(), pinched.corners.begin() + 3,
                     pinched.corners.begin() + 3);
    ASSERT_EQ(pinched.LoadInto(mesh), 0);
    ASSERT_EQ(CheckMeshInvariants(mesh), "");
    ASSERT_EQ(probe.BoundaryOrder(), "0 1 2 3 7");

    // Swapping the first triangle's edge 5–4 takes its boundary edge 4–0 to another triangle:
    // the first boundary edge of the triangle list now ends at vertex 1.
    MOXGeomFeMTriangle* first = probe.Triangle(0);
    ASSERT_EQ(first->EdgeSwap(0), -1);
    EXPECT_EQ(first->CountNeighbours(nullptr), 3);
    out.Clear();
    EXPECT_EQ(mesh.UpdateBoundaryList(0), 0);
    EXPECT_FALSE(out.Contains("boucle do")) << out.Text();
    EXPECT_EQ(probe.BoundaryOrder(), "0 1 2 3 7");
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
    for (MOXGeomFeMVertex* v : BoundaryVertices())
        EXPECT_NE(v->_SoftG1, nullptr);
    EXPECT_EQ(mesh.RepairAll(), 0);
    EXPECT_EQ(probe.BoundaryOrder(), "0 1 2 3 7");
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
}

TEST_F(MeshTest, ModesSetViscositiesSquaredTensionAndBars) {
    struct Case {
        const char* name;
        void (MOXGeomFeMesh::*mode)();
        double viscosity;
        int viscosityMode;
        double squarredTension, bar;
    };
    const Case defaults{"defaults", nullptr, 1000.0, 1, 20.0, 0.0};
    for (const Case& c : {defaults, Case{"normal", &MOXGeomFeMesh::SetNormalMode, 1e6, 0, 0, 0},
                          Case{"tangential", &MOXGeomFeMesh::SetTangentialMode, 1000, 1, 20, 20},
                          Case{"free", &MOXGeomFeMesh::SetFreeMode, 0.0, 0, 0.0, 0.0}}) {
        MOXGeomFeMesh fresh;
        if (c.mode != nullptr)
            (fresh.*c.mode)(); // before loading: the coefficients persist
        Tessellation grid = FlatGrid(2, 1);
        ASSERT_EQ(grid.LoadInto(fresh), 0);
        MOXGeomFeMeshProbe p(fresh);
        for (int i = 0; p.Triangle(i) != nullptr; ++i) {
            const MOXGeomFeMTriangle* t = p.Triangle(i);
            EXPECT_EQ(t->_Trian->GetSquarredTension(), c.squarredTension) << c.name;
            EXPECT_EQ(t->_Trian->GetK_ConvexNormalizedNormal(), 1000.0) << c.name;
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(t->_CornerViscosity[k]->GetViscosity(), c.viscosity) << c.name;
                EXPECT_EQ(t->_CornerViscosity[k]->GetMode(), c.viscosityMode) << c.name;
                EXPECT_EQ(t->_EdgeBar[k]->GetStiffness(), c.bar) << c.name;
            }
        }
    }
}

TEST_F(MeshTest, CoefficientsReachEveryTriangle) {
    Tessellation grid = FlatGrid(2, 1);
    ASSERT_EQ(grid.LoadInto(mesh), 0);
    const MOXGeomFeTrian& defaults = *probe.Triangle(0)->_Trian;
    EXPECT_EQ(defaults.GetK_NormalizedShear(), 500.0);
    EXPECT_EQ(defaults.GetTension(), 0.0);
    EXPECT_EQ(defaults.GetBendingStiffness(), 0.0);
    struct Case {
        const char* name;
        std::function<void()> set;
        std::function<double(const MOXGeomFeMTriangle&)> read;
        double expected;
    };
    const std::vector<Case> cases = {
        {"tension", [&] { mesh.SetTension(2.5f); },
         [](const MOXGeomFeMTriangle& t) { return t._Trian->GetTension(); }, 2.5},
        {"shear", [&] { mesh.SetK_NormalizedShear(3.5f); },
         [](const MOXGeomFeMTriangle& t) { return t._Trian->GetK_NormalizedShear(); }, 3.5},
        {"convexity", [&] { mesh.SetK_ConvexNormalizedNormal(4.5f); },
         [](const MOXGeomFeMTriangle& t) { return t._Trian->GetK_ConvexNormalizedNormal(); }, 4.5},
        {"pressure", [&] { mesh.SetPressure(-5.5); },
         [](const MOXGeomFeMTriangle& t) { return t._Trian->GetPressure(); }, -5.5},
        {"bending", [&] { mesh.SetBendingStiffness(6.5); },
         [](const MOXGeomFeMTriangle& t) { return t._Trian->GetBendingStiffness(); }, 6.5},
        {"lambda", [&] { mesh.SetLambdaStiffness(0.75); },
         [](const MOXGeomFeMTriangle& t) { return t._Trian->GetLambdaStiffness(); }, 0.75},
        {"squared tension", [&] { probe.SetSquarredTension(7.5f); },
         [](const MOXGeomFeMTriangle& t) { return t._Trian->GetSquarredTension(); }, 7.5},
        {"bars", [&] { probe.SetBarStringStiffness(8.5f); },
         [](const MOXGeomFeMTriangle& t) { return t._EdgeBar[2]->GetStiffness(); }, 8.5},
        {"viscosity", [&] { probe.SetViscosity(9.5f); },
         [](const MOXGeomFeMTriangle& t) { return t._CornerViscosity[1]->GetViscosity(); }, 9.5},
        // The unit-length coefficient of the normals is stored only.
        {"normalised normal", [&] { probe.SetK_NormalizedNormal(9.0f); },
         [](const MOXGeomFeMTriangle& t) { return t._Trian->GetK_NormalizedNormal(); }, 0.0},
    };
    for (const Case& c : cases) {
        c.set();
        for (int i = 0; probe.Triangle(i) != nullptr; ++i)
            EXPECT_EQ(c.read(*probe.Triangle(i)), c.expected) << c.name << ", triangle " << i;
    }
    // Rebuilt elements start from their own defaults; a new solver registration applies the
    // mesh's coefficients again.
    probe.UpdateTriangleElements();
    EXPECT_EQ(probe.Triangle(0)->_Trian->GetTension(), 1.0);
    probe.NewSolver();
    probe.AppendAll();
    EXPECT_EQ(probe.Triangle(0)->_Trian->GetTension(), 2.5);
    EXPECT_EQ(probe.Solver()->GetElementList().Size(), 4 * 7 + 6);
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
}

// ---------------------------------------------------------------------------------------------
// Subdivision

TEST_F(MeshTest, SubdivisionOfOneTriangle) {
    Tessellation triangle = SingleTriangle();
    triangle.targets = {0, 0, 1, 0, 0, 1, 0, 1, 0};
    ASSERT_EQ(triangle.LoadInto(mesh), 0);
    for (int call = 0; call < 2; ++call) { // a second call returns the same subdivision
        Subdivision s(mesh);
        ASSERT_EQ(s.nbOld, 3);
        ASSERT_EQ(s.nbPoints, 6);
        ASSERT_EQ(s.nbTriangles, 4);
        // Edge points: 3 between corners 1 and 2, 4 between 2 and 0, 5 between 0 and 1.
        const std::vector<int> expected = {0, 5, 4, 5, 3, 4, 5, 1, 3, 4, 3, 2};
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(s.triangles[k], 3 * expected[k]) << "call " << call << ", entry " << k;
        ExpectPoint(s.Point(3), 0.5, 0.5, 0.0, 1e-7);
        ExpectPoint(s.Point(4), 0.0, 0.5, 0.0, 1e-7);
        ExpectPoint(s.Point(5), 0.5, 0.0, 0.0, 1e-7);
        EXPECT_EQ(s.normals[3 * 3 + 2], 1.0f);
        // Boundary edges average the targets of their ends.
        EXPECT_EQ(s.targets[3 * 3 + 1], 0.5f);
        EXPECT_EQ(s.targets[3 * 3 + 2], 0.5f);
        EXPECT_EQ(s.targets[3 * 5 + 2], 1.0f);
    }
}

TEST_F(MeshTest, SubdivisionOfADiskCountsAndFlatMidpoints) {
    Tessellation grid = FlatGrid(3, 2);
    mesh.SetScale(4.0);
    ASSERT_EQ(grid.LoadInto(mesh), 0);
    const int nV = grid.NbPoints(), nT = grid.NbTriangles();
    Subdivision s(mesh);
    ASSERT_EQ(s.nbOld, nV);
    ASSERT_EQ(s.nbPoints, 2 * nV - 1 + nT);
    ASSERT_EQ(s.nbTriangles, 4 * nT);
    for (int i = 0; i < nV; ++i)
        ExpectPoint(s.Point(i), grid.points[3 * i], grid.points[3 * i + 1], 0.0, 1e-6);
    // Every new point is the midpoint of the edge it sits on, in the caller's unit; interior
    // edges have no target normal.
    const auto expectMidpoint = [&s](int m, int a, int b) {
        const MOXMathPoint pa = s.Point(a), pb = s.Point(b);
        ExpectPoint(s.Point(m), 0.5 * (pa.x + pb.x), 0.5 * (pa.y + pb.y), 0.0, 1e-6);
        EXPECT_EQ(s.normals[3 * m + 2], 1.0f);
    };
    for (int t = 0; t < s.nbTriangles; t += 4) {
        // (i0, m2, m1), (m2, m0, m1), (m2, i1, m0), (m1, m0, i2)
        const int* e = s.triangles + 3 * t;
        const int i0 = e[0] / 3, m2 = e[1] / 3, m1 = e[2] / 3, m0 = e[4] / 3, i1 = e[7] / 3;
        const int i2 = e[11] / 3;
        expectMidpoint(m0, i1, i2);
        expectMidpoint(m1, i2, i0);
        expectMidpoint(m2, i0, i1);
    }
    // The subdivision loads back as a consistent mesh.
    mesh.SetScale(1.0);
    std::vector<float> points(s.points, s.points + 3 * s.nbPoints);
    std::vector<float> normals(s.normals, s.normals + 3 * s.nbPoints);
    std::vector<int> triangles(s.triangles, s.triangles + 3 * s.nbTriangles);
    ASSERT_EQ(mesh.SetTesselation(points.data(), normals.data(), s.nbPoints, triangles.data(),
                                  s.nbTriangles, nullptr),
              0);
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
    EXPECT_EQ(BoundaryVertices().size(), 2u * 10u);
}

TEST_F(MeshTest, SubdivisionPointsLieOnTheHermiteCurveOfCurvedEdges) {
    // An octant of the unit sphere with radial normals.
    Tessellation octant;
    octant.AddPoint(1, 0, 0, 1, 0, 0);
    octant.AddPoint(0, 1, 0, 0, 1, 0);
    octant.AddPoint(0, 0, 1, 0, 0, 1);
    octant.AddTriangle(0, 1, 2);
    ASSERT_EQ(octant.LoadInto(mesh), 0);
    Subdivision s(mesh);
    ASSERT_EQ(s.nbPoints, 6);
    // Cubic Hermite curve from a to b with end tangents d projected on each tangent plane,
    // at t = 1/2: h00 = h01 = 1/2, h10 = 1/8, h11 = −1/8.
    const auto hermite = [](const double* a, const double* na, const double* b, const double* nb) {
        double d[3], ta[3], tb[3], da = 0, db = 0, m[3];
        for (int k = 0; k < 3; ++k)
            d[k] = b[k] - a[k];
        for (int k = 0; k < 3; ++k) {
            da += d[k] * na[k];
            db += d[k] * nb[k];
        }
        for (int k = 0; k < 3; ++k) {
            ta[k] = d[k] - da * na[k];
            tb[k] = d[k] - db * nb[k];
            m[k] = 0.5 * a[k] + 0.125 * ta[k] + 0.5 * b[k] - 0.125 * tb[k];
        }
        return MOXMathPoint(m[0], m[1], m[2]);
    };
    const double p[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    struct Edge {
        int point, a, b;
    };
    for (const Edge& e : {Edge{3, 1, 2}, Edge{4, 2, 0}, Edge{5, 0, 1}}) {
        const MOXMathPoint m = hermite(p[e.a], p[e.a], p[e.b], p[e.b]);
        ExpectPoint(s.Point(e.point), m.x, m.y, m.z, 1e-6);
        // The raw average of the end normals.
        EXPECT_NEAR(s.normals[3 * e.point + e.a], 0.5, 1e-7);
        EXPECT_NEAR(s.normals[3 * e.point + e.b], 0.5, 1e-7);
    }
    // The curve bulges outwards: (5/8, 5/8, 0) between (1,0,0) and (0,1,0).
    ExpectPoint(s.Point(5), 0.625, 0.625, 0.0, 1e-6);
}

TEST_F(MeshTest, BoundaryMiddlePointsReplaceEdgePointsWhereTheyFit) {
    Tessellation hexagon = HexagonFan(); // ring vertices first, in boundary order
    mesh.SetScale(2.0);
    ASSERT_EQ(hexagon.LoadInto(mesh), 0);
    // Middle point k, between ring vertices k and k + 1, pushed outwards along the bisector.
    std::vector<float> middle;
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < 6; ++k)
        for (double c :
             {1.1 * std::cos((k + 0.5) * pi / 3), 1.1 * std::sin((k + 0.5) * pi / 3), 0.2})
            middle.push_back(static_cast<float>(c));
    out.Clear();
    mesh.SetMiddlePoint(middle.data());
    EXPECT_EQ(out.Text(), "nb de boundary vertex 6\n");
    mesh.SetMiddlePoint(nullptr); // ignored
    const std::vector<MOXGeomFeMVertex*> vertices = Vertices();
    EXPECT_EQ(vertices[6]->GetMiddleVertex(), nullptr); // the centre is seventh
    ASSERT_NE(vertices[0]->GetMiddleVertex(), nullptr);
    EXPECT_NEAR(vertices[0]->GetMiddleVertex()->_Position->_Coord[2], 0.4, 1e-6);

    Subdivision s(mesh);
    ASSERT_EQ(s.nbPoints, 2 * 7 - 1 + 6);
    for (int k = 0; k < 6; ++k) {
        const MOXMathPoint a = s.Point(k), b = s.Point((k + 1) % 6);
        const MOXMathPoint m = s.Point(s.FirstEdgePoint(k));
        if (k < 5) // ring vertex k has the index just below ring vertex k + 1
            ExpectPoint(m, middle[3 * k], middle[3 * k + 1], middle[3 * k + 2], 1e-6);
        else // ring vertex 5 → ring vertex 0: no middle point applies
            ExpectPoint(m, 0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.0, 1e-6);
    }

    // Where the opposite corner is on the boundary too, the middle point is not used.
    Tessellation triangle = SingleTriangle();
    ASSERT_EQ(triangle.LoadInto(mesh), 0);
    mesh.SetMiddlePoint(middle.data());
    Subdivision flat(mesh);
    ExpectPoint(flat.Point(5), 0.5, 0.0, 0.0, 1e-7);
}

// ---------------------------------------------------------------------------------------------
// Connectivity improvement

namespace {

// Rhombus A(1,−1), B(0,0), C(2,0), D(1,1) cut along its long diagonal B–C into (A, C, B) and
// (B, C, D); B and C lean away from each other by (∓0.6, 0, 0.8), A and D have +z.
Tessellation CurvedRhombus() {
    Tessellation t;
    t.AddPoint(1, -1, 0);
    t.AddPoint(0, 0, 0, -0.6, 0, 0.8);
    t.AddPoint(2, 0, 0, 0.6, 0, 0.8);
    t.AddPoint(1, 1, 0);
    t.AddTriangle(0, 2, 1);
    t.AddTriangle(1, 2, 3);
    return t;
}

// A sliver T = (B, A, C), A 0.1 below the edge B(0,0)–C(2,0), inside a small flat mesh in
// which every triangle on B–C has two or more neighbours: only the final phase of the
// improvement (flat triangles) swaps B–C.
Tessellation SliverInsideAMesh() {
    Tessellation t;
    t.AddPoint(0, 0, 0);    // 0 B
    t.AddPoint(2, 0, 0);    // 1 C
    t.AddPoint(1, -0.1, 0); // 2 A
    t.AddPoint(1, 1, 0);    // 3 D
    t.AddPoint(1, -1, 0);   // 4 E
    t.AddPoint(2.5, 1, 0);  // 5 G
    t.AddTriangle(0, 2, 1); // the sliver
    t.AddTriangle(0, 1, 3); // across B–C
    t.AddTriangle(0, 4, 2); // below A–B
    t.AddTriangle(2, 4, 1); // below C–A
    t.AddTriangle(1, 5, 3); // beside C–D
    return t;
}

bool Joined(const MOXGeomFeMVertex* a, const MOXGeomFeMVertex* b) {
    for (const MOXGeomFeMTriangleDList* c = a->_Fan; c != nullptr; c = c->_Next)
        if (c->_Payload->IndexOf(b) >= 0)
            return true;
    return false;
}

int ElementCount(MOXGeomFeSolver* solver) {
    return solver->GetElementList().Size();
}

} // namespace

TEST_F(MeshTest, ObjectiveLengthOfOpenAndClosedMeshes) {
    Tessellation grid = FlatGrid(2, 2);
    ASSERT_EQ(grid.LoadInto(mesh), 0);
    EXPECT_EQ(probe.ComputeObjectiveLength(), 1.5); // 1.5 × the longest boundary edge
    // Without boundary the mesh's own longest edge stands in for it (never 0).
    Tessellation icosahedron = Icosahedron();
    ASSERT_EQ(icosahedron.LoadInto(mesh), 0);
    const double edge = 4.0 / std::sqrt(10.0 + 2.0 * std::sqrt(5.0)); // circumradius 1
    EXPECT_NEAR(probe.ComputeObjectiveLength(), 1.5 * edge, 1e-6);
}

TEST_F(MeshTest, ImprovementLeavesAnEquilateralMeshUnchangedAndRebuildsTheSolver) {
    Tessellation hexagon = HexagonFan();
    ASSERT_EQ(hexagon.LoadInto(mesh), 0);
    const std::vector<MOXGeomFeMTriangle*> before = Triangles();
    out.Clear();
    EXPECT_EQ(mesh.ImproveMeshConnectivity(1.5, 0.15, 0.1, 0.2, 0), 0);
    EXPECT_EQ(out.Text(), "MOXGeomFeMesh::ImproveMeshConnectivity()  : nbmodi= 0\n");
    EXPECT_EQ(probe.ObjectiveLength(), 1.5);
    EXPECT_EQ(Triangles(), before);
    for (std::size_t t = 0; t < before.size(); ++t)
        EXPECT_EQ(before[t]->_V[0], Vertices()[6]);
    ASSERT_NE(probe.Solver(), nullptr);
    EXPECT_EQ(ElementCount(probe.Solver()), 6 * 7 + 6); // seven per triangle, six soft G1
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
}

TEST_F(MeshTest, LongInteriorEdgeIsSplitAtItsHermiteMidpoint) {
    Tessellation rhombus = CurvedRhombus();
    ASSERT_EQ(rhombus.LoadInto(mesh), 0);
    // Lobj = 1.5·√2; B–C, of length 2 stretched by 1 + |nB − nC| = 2.2, is longer than
    // 1.414·Lobj = 3; the new edges are not.
    EXPECT_EQ(mesh.ImproveMeshConnectivity(1.414, 0.1, 0.1, 0.0, 0), 1);
    ASSERT_EQ(Vertices().size(), 5u);
    EXPECT_EQ(Triangles().size(), 4u);
    // Hermite midpoint: (B + C)/2 + ((nC·d) nC − (nB·d) nB)/8 with d = C − B = (2, 0, 0).
    const MOXGeomFeMVertex* m = Vertices()[4];
    EXPECT_EQ(m->_Position->_Coord[0], 1.0);
    EXPECT_EQ(m->_Position->_Coord[1], 0.0);
    EXPECT_NEAR(m->_Position->_Coord[2], 0.24, 1e-7);
    EXPECT_NEAR(m->_Normal->_Coord[2], 1.0, 1e-7);
    EXPECT_EQ(m->GetValence(), 4);
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
}

TEST_F(MeshTest, SliverIsSwappedInTheFinalPhase) {
    Tessellation sliver = SliverInsideAMesh();
    ASSERT_EQ(sliver.LoadInto(mesh), 0);
    out.Clear();
    EXPECT_GE(mesh.ImproveMeshConnectivity(1.5, 0.15, 0.1, 0.0, 0), 1);
    EXPECT_TRUE(out.Contains("edge swap car hauteur trop petite\n")) << out.Text();
    const std::vector<MOXGeomFeMVertex*> v = Vertices();
    EXPECT_TRUE(Joined(v[2], v[3])); // A–D replaces B–C
    EXPECT_FALSE(Joined(v[0], v[1]));
    EXPECT_EQ(Triangles().size(), 5u);
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
}

TEST_F(MeshTest, ZeroLengthEdgeStopsTheImprovementAndMakesSplitInitialMeshFail) {
    // The rhombus, whose long edge is split first, beside a triangle with two coincident
    // corners: the solver must still match the mesh once the sweep stops.
    Tessellation t = CurvedRhombus();
    t.AddPoint(5, 0, 0);
    t.AddPoint(5, 0, 0);
    t.AddPoint(5, 1, 0);
    t.AddTriangle(4, 5, 6);
    ASSERT_EQ(t.LoadInto(mesh), 0);
    EXPECT_EQ(mesh.ImproveMeshConnectivity(1.414, 0.1, 0.1, 0.0, 0), 1);
    EXPECT_EQ(probe.ZeroLengthEdge(), 1);
    EXPECT_EQ(Triangles().size(), 5u);
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
    // The flag stays: the sweep is skipped and the initial split fails, leaving a sound mesh.
    EXPECT_EQ(mesh.SplitInitialMesh(1.5), 1);
    EXPECT_EQ(probe.ZeroLengthEdge(), 1);
    ASSERT_NE(probe.Solver(), nullptr);
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
}

TEST_F(MeshTest, RepairSwapsTheFirstInvalidTriangleWithFixedCorners) {
    // Every corner of a single square is on the boundary, hence fixed.
    Tessellation square = TwoTriangleSquare();
    ASSERT_EQ(square.LoadInto(mesh), 0);
    probe.Solver()->ComputeEnergy(nullptr);
    EXPECT_EQ(mesh.Repair(), 0); // all valid: nothing changes, the solver is rebuilt
    EXPECT_EQ(Triangles()[0]->_V[2], Vertices()[2]);
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
    EXPECT_EQ(ElementCount(probe.Solver()), 2 * 7 + 4);

    for (MOXGeomFeMVertex* v : Vertices())
        v->_Normal->_Coord[2] = -1.0; // against both faces
    probe.Solver()->ComputeEnergy(nullptr);
    out.Clear();
    EXPECT_EQ(mesh.Repair(), 0);
    EXPECT_EQ(out.Text(),
              "MTriangle::Repair()  invalid Triangle with all 3 vertices constrained !\n"
              "MTriangle::Repair() with  an edge swap !\n");
    EXPECT_EQ(Triangles()[0]->_V[2], Vertices()[3]); // the diagonal is now A–D
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
    EXPECT_EQ(mesh.RepairAll(), 0);
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
    EXPECT_EQ(BoundaryVertices().size(), 4u);
}

// ---------------------------------------------------------------------------------------------
// Stepping and normals

namespace {

int CountCellsOf(MOXGeomFeMTriangleDList* head) {
    int count = 0;
    for (; head != nullptr; head = head->_Next)
        ++count;
    return count;
}

} // namespace

TEST_F(MeshTest, InitialSplitComparesNormalsWithTargetsAndTurnsReversedTargets) {
    struct Case {
        const char* what;
        float targetZ; // of every vertex; 0 loads no target normals at all
        std::string lines;
        double angleMax;
        float targetAfter;
    };
    const Case cases[] = {
        {"targets against the normals", -1.0f,
         "MOXGeomFeMesh::SplitInitialMesh : sur 9 Normales, :9sont a l'envers \n"
         "MOXGeomFeMesh::SplitInitialMesh : sur 9 Normales, :0sont a l'endroit \n"
         "MOXGeomFeMesh::SplitInitialMesh : angle max entre les normales init et target = 180\n"
         "MOXGeomFeMesh::SplitInitialMesh : angle min entre les normales init et target = 180\n"
         "MOXGeomFeMesh::SplitInitialMesh : First Normale est A l envers \n"
         "MOXGeomFeMesh::SplitInitialMesh : angle max apres retournement = 0\n"
         "MOXGeomFeMesh::SplitInitialMesh : On retourne toutes les normales !!!\n",
         0.0, 1.0f},
        {"no target normals", 0.0f,
         "MOXGeomFeMesh::SplitInitialMesh : sur 0 Normales, :0sont a l'envers \n"
         "MOXGeomFeMesh::SplitInitialMesh : sur 0 Normales, :0sont a l'endroit \n"
         "MOXGeomFeMesh::SplitInitialMesh : angle max entre les normales init et target = 0\n"
         "MOXGeomFeMesh::SplitInitialMesh : angle min entre les normales init et target = 180\n"
         "MOXGeomFeMesh::SplitInitialMesh : First Normale est A l envers \n",
         0.0, 1.0f}, // without a target the soft G1 holds the normal it starts from
    };
    for (const Case& k : cases) {
        Tessellation grid = FlatGrid(2, 2);
        if (k.targetZ != 0.0f)
            for (int i = 0; i < grid.NbPoints(); ++i)
                grid.targets.insert(grid.targets.end(), {0.0f, 0.0f, k.targetZ});
        ASSERT_EQ(grid.LoadInto(mesh), 0);
        out.Clear();
        ASSERT_EQ(mesh.SplitInitialMesh(1.5), 0) << k.what;
        const std::string text = out.Text();
        ASSERT_NE(text.find(k.lines), std::string::npos) << k.what << "\n" << text;
        EXPECT_EQ(text.find("apres retournement") != std::string::npos, k.targetZ != 0.0f);
        EXPECT_EQ(mesh.AngleMaxNormalesInitTarget(), k.angleMax) << k.what;
        for (MOXGeomFeMVertex* v : BoundaryVertices()) {
            float target[3] = {9, 9, 9};
            v->_SoftG1->GetCurrentTarget(target);
            EXPECT_EQ(target[2], k.targetAfter) << k.what; // the soft G1s see the turned targets
        }
        EXPECT_EQ(CheckMeshInvariants(mesh), "") << k.what;
    }
}

TEST_F(MeshTest, NormalSmoothingNeedsAnInteriorVertex) {
    Tessellation square = TwoTriangleSquare();
    square.normals[0] = 0.6f; // A leans: it stays so, being on the boundary
    square.normals[2] = 0.8f;
    ASSERT_EQ(square.LoadInto(mesh), 0);
    EXPECT_EQ(probe.SmoothNormals(1.0), 2);
    EXPECT_EQ(Vertices()[0]->_Normal->_Coord[0], 0.6f);

    Tessellation hexagon = HexagonFan();
    hexagon.normals[3 * 6] = 0.6f; // the centre leans; its ring is flat
    hexagon.normals[3 * 6 + 2] = 0.8f;
    ASSERT_EQ(hexagon.LoadInto(mesh), 0);
    EXPECT_EQ(probe.SmoothNormals(0.0), 0);
    EXPECT_NEAR(Vertices()[6]->_Normal->_Coord[2], 1.0, 1e-12);
    EXPECT_EQ(Vertices()[0]->_Normal->_Coord[2], 1.0);
}

TEST_F(MeshTest, NormalAndPositionQueriesAndRecomputations) {
    Tessellation grid = FlatGrid(2, 2);
    grid.points[3 * 4] = 0.5f; // the centre off-centre, its normal tilted
    grid.normals[3 * 4] = 0.6f;
    grid.normals[3 * 4 + 2] = 0.8f;
    ASSERT_EQ(grid.LoadInto(mesh), 0);
    EXPECT_EQ(mesh.AreNormalsConsistent(), 1);
    EXPECT_EQ(mesh.IsOrientationConsistent(), 1);
    EXPECT_EQ(mesh.SetInitialNormalsFromCurrentNormals(), 8);
    EXPECT_EQ(mesh.GetMaximumChordalError(), 1e-30); // nothing evaluated yet

    // Only the invalid normal is recomputed from its fan unless all are asked for.
    MOXGeomFeMVertex* centre = Vertices()[4];
    centre->_Normal->_Status = 1;
    EXPECT_EQ(probe.ImproveNormals(0, 1, 0), 0);
    EXPECT_EQ(centre->_Normal->_Coord[0], 0.6f);
    centre->_Normal->_Status = 0;
    EXPECT_EQ(probe.ImproveNormals(0, 1, 0), 0);
    EXPECT_NEAR(centre->_Normal->_Coord[2], 1.0, 1e-12);
    // New normal nodes: the elements, the boundary terms and the solver follow.
    EXPECT_EQ(probe.ImproveNormals(1, 0, 1), 0);
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
    for (MOXGeomFeMVertex* v : BoundaryVertices())
        EXPECT_NE(v->_SoftG1, nullptr);

    EXPECT_EQ(probe.LaplacianSmoothing(), 0); // the centre moves to its neighbours' centroid
    EXPECT_NEAR(centre->_Position->_Coord[0], 1.0, 1e-12);
    EXPECT_EQ(Vertices()[0]->_Position->_Coord[0], 0.0);

    mesh.SetScale(2.0); // the chordal error is given in the caller's unit
    probe.Solver()->ComputeEnergy(nullptr);
    const double error = mesh.GetMaximumChordalError();
    mesh.SetScale(1.0);
    EXPECT_NEAR(mesh.GetMaximumChordalError(), 2.0 * error, 1e-15);

    centre->_Normal->_Coord[2] = -1.0; // folded against the faces around it
    centre->_Position->_Coord[0] = 3.0;
    EXPECT_EQ(mesh.IsOrientationConsistent(), 1); // connectivity is unchanged
    EXPECT_EQ(mesh.AreNormalsConsistent(), 0);
}

TEST_F(MeshTest, OneStepOnAFoldedMeshStopsBeforeTheNewtonStep) {
    Tessellation grid = FlatGrid(2, 2);
    grid.points[3 * 4] = 3.0f; // the free centre far outside its ring
    ASSERT_EQ(grid.LoadInto(mesh), 0);
    out.Clear();
    const int result = mesh.OneStep(1);
    EXPECT_EQ(result, 104) << out.Text();
    EXPECT_TRUE(out.Contains("******IsInValidDomain : 0\n"
                             "******attention  maillage invalide apres improve\n"));
    EXPECT_EQ(probe.IndexUndoStack(), 0);
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
}

TEST_F(MeshTest, ClosedMeshStaysBoundedThroughTheInitialSplitAndSteps) {
    struct Case {
        double factor;
        int mostTriangles;
    };
    for (const Case& k : {Case{1.5, 20}, Case{0.5, 400}}) {
        Tessellation icosahedron = Icosahedron();
        ASSERT_EQ(icosahedron.LoadInto(mesh), 0);
        ASSERT_EQ(mesh.SplitInitialMesh(k.factor), 0) << k.factor;
        ASSERT_EQ(CheckMeshInvariants(mesh), "") << k.factor;
        const int split = CountCellsOf(probe.TriangleHead());
        EXPECT_LE(split, k.mostTriangles) << k.factor;
        EXPECT_GE(split, 20) << k.factor;
        for (MOXGeomFeMVertex* v : Vertices()) // the surface keeps its size
            EXPECT_NEAR(v->Position().DistanceTo(MOXMathPoint(0, 0, 0)), 1.0, 0.1) << k.factor;
        for (int step = 0; step < 10; ++step) {
            mesh.OneStep(1);
            ASSERT_EQ(CheckMeshInvariants(mesh), "") << k.factor << " step " << step;
            EXPECT_LE(CountCellsOf(probe.TriangleHead()), split + split / 10) << step;
        }
    }
}

TEST_F(MeshTest, UsersRunOnACurvedPatch) {
    Tessellation patch = CurvedPatch(10);
    ASSERT_EQ(patch.LoadInto(mesh), 0);
    ASSERT_EQ(mesh.SplitInitialMesh(1.5), 0);
    ASSERT_EQ(CheckMeshInvariants(mesh), "");
    // The smoothing flattened the interior: the border's fan normals lean off the targets.
    EXPECT_GT(mesh.AngleMaxNormalesInitTarget(), 1.0);
    EXPECT_LT(mesh.AngleMaxNormalesInitTarget(), 90.0);
    EXPECT_FALSE(out.Contains("On retourne"));
    double first = 0.0, last = 0.0;
    for (int step = 0; step < 20; ++step) {
        ASSERT_EQ(mesh.OneStep(1), 0) << step;
        ASSERT_EQ(CheckMeshInvariants(mesh), "") << step;
        const double energy = mesh.GetEnergy();
        ASSERT_TRUE(std::isfinite(energy) && energy >= 0.0) << step;
        (step == 0 ? first : last) = energy;
    }
    EXPECT_LT(last, first);
    EXPECT_EQ(probe.IndexUndoStack(), 20);
    const MOXGeomFeQuickMesh before = *probe.RingEntry(19);
    ASSERT_EQ(mesh.Undo(), 0);
    ExpectSameTessellationAs(Current(), before);
    ASSERT_EQ(CheckMeshInvariants(mesh), "");

    Subdivision subdivision(mesh);
    EXPECT_EQ(subdivision.nbOld, before._NbVertices);
    EXPECT_EQ(subdivision.nbTriangles, 4 * before._NbTriangles);
    for (int i = 0; i < 3 * subdivision.nbPoints; ++i)
        ASSERT_TRUE(std::isfinite(subdivision.points[i])) << i;
}

TEST_F(MeshTest, TessellationLinkedOneWayInPlacesIsNotEdited) {
    // An octahedron with one face replaced by (0, 2, 3): the edge 0–2 now has three triangles,
    // two of them in the same direction, and some links go one way only.
    Tessellation broken = Octahedron();
    const int face[3] = {0, 2, 3};
    std::copy(face, face + 3, broken.corners.begin() + 15);
    EXPECT_EQ(broken.LoadInto(mesh), 1); // its boundary cannot be walked either
    const std::vector<MOXGeomFeMTriangle*> before = Triangles();
    out.Clear();
    for (double collapseLength : {0.2, 1.0, 5.0})
        EXPECT_EQ(mesh.ImproveMeshConnectivity(0.1, 0.0, 0.0, collapseLength, 0), 0);
    EXPECT_TRUE(out.Contains("MOXGeomFeMesh::ImproveMeshConnectivity : inconsistent neighbour "
                             "links, the triangles are left as they are\n"));
    EXPECT_EQ(Triangles(), before);
    EXPECT_EQ(mesh.Repair(), 0);
    EXPECT_EQ(Triangles(), before);
    mesh.OneStep(1); // a step moves the vertices but edits nothing
    EXPECT_EQ(Triangles(), before);
}

TEST_F(MeshTest, RefinementNextToLongBoundaryEdgesStopsAtItsBudget) {
    // A folded strip of two triangles whose boundary edges are far longer than the objective
    // length: the triangles along them never get short, since boundary edges are not split,
    // and without a budget the splits would go on without end.
    Tessellation strip = FoldedStripWithLongBoundaryEdges();
    ASSERT_EQ(strip.LoadInto(mesh, false), 0);
    double area = 0.0;
    for (MOXGeomFeMTriangle* t : Triangles()) {
        MOXMathVector n;
        t->ComputeNormal(n);
        area += 0.5 * std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    }
    out.Clear();
    const double factor = 0.171875;
    // The strip stays folded: the refined mesh is given up and the strip reloaded.
    EXPECT_EQ(mesh.SplitInitialMesh(factor), 2);
    EXPECT_EQ(CountCellsOf(probe.TriangleHead()), 2);
    const double lobj = probe.ObjectiveLength(); // factor × the longest boundary edge
    const std::string text = out.Text();
    const std::string budget = " triangles, no further split\n";
    const std::size_t at = text.find(budget);
    ASSERT_NE(at, std::string::npos);
    const int triangles = std::stoi(text.substr(text.rfind(' ', at - 1) + 1));
    EXPECT_GT(triangles, 20);
    EXPECT_LE(triangles, 32.0 * area / (lobj * lobj) + 1.0);
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
}

namespace {

// Three long triangles around a small triangular hole, whose edges set the objective length: a
// tetrahedron of height 1000 without its base of edge about 1.7.
Tessellation TentOverASmallHole() {
    Tessellation t;
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < 3; ++k)
        t.AddPoint(std::cos(2 * pi * k / 3), std::sin(2 * pi * k / 3), 0.0);
    t.AddPoint(0, 0, 1000);
    for (int k = 0; k < 3; ++k)
        t.AddTriangle(k, (k + 1) % 3, 3);
    return t;
}

} // namespace

TEST_F(MeshTest, RefinementTowardsATinyObjectiveLengthStopsAt256TimesTheLoadedTriangles) {
    // The area budget of these objective lengths is far beyond what memory holds: only the
    // limit of 256 times the loaded triangles ends the refinement, in the initial split and
    // in the steps after it.
    struct Case {
        const char* name;
        Tessellation tessellation;
        double factor;
        // The refined tent has normals against its faces near the apex: it is given up.
        int splitCode;
    };
    for (const Case& k : {Case{"tiny factor", TwoTriangleSquare(), 1e-30, 0},
                          Case{"tiny boundary", TentOverASmallHole(), 1.5, 2}}) {
        MOXGeomFeMesh fresh; // the objective length is kept for the life of a mesh
        MOXGeomFeMeshProbe view{fresh};
        Tessellation t = k.tessellation;
        ASSERT_EQ(t.LoadInto(fresh, false), 0) << k.name;
        const int most = 256 * t.NbTriangles();
        out.Clear();
        ASSERT_EQ(fresh.SplitInitialMesh(k.factor), k.splitCode) << k.name;
        // Splits add two triangles: the last one allowed leaves most or most - 1.
        EXPECT_TRUE(out.Contains(std::to_string(most) + " triangles, no further split\n") ||
                    out.Contains(std::to_string(most - 1) + " triangles, no further split\n"))
            << k.name;
        EXPECT_LE(CountCellsOf(view.TriangleHead()), most) << k.name;
        ASSERT_EQ(CheckMeshInvariants(fresh), "") << k.name;
        for (int step = 0; step < 3; ++step) {
            fresh.OneStep(1);
            EXPECT_LE(CountCellsOf(view.TriangleHead()), most) << k.name << " step " << step;
            ASSERT_EQ(CheckMeshInvariants(fresh), "") << k.name << " step " << step;
        }
    }
}

TEST_F(MeshTest, UndoneRefinementKeepsTheLimitOfTheLoadedTessellation) {
    // Refining the square at this factor stops at 256 times its two triangles, long before its
    // area budget of 5000. The undo reloads the mesh's own 512 triangles: refining them again
    // may not take 256 times as many.
    Tessellation square = TwoTriangleSquare();
    ASSERT_EQ(square.LoadInto(mesh), 0);
    ASSERT_EQ(mesh.SplitInitialMesh(0.08), 0);
    ASSERT_EQ(CountCellsOf(probe.TriangleHead()), 512);
    ASSERT_EQ(mesh.OneStep(1), 0);
    ASSERT_EQ(mesh.Undo(), 0);
    mesh.ImproveMeshConnectivity(1.5, 0.15, 0.1, 0.2, 0); // as the next step does
    EXPECT_LE(CountCellsOf(probe.TriangleHead()), 512);
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
}
