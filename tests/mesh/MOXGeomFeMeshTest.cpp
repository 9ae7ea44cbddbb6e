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

#include <cmath>
#include <functional>
#include <limits>
#include <random>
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
    for (const Case& c :
         {Case{2.0, 2.0}, Case{0.5, 0.5}, Case{0.0, 1.0}, Case{-3.0, 1.0}, Case{1e-11, 1.0}}) {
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

TEST_F(MeshTest, UndoStepsBackThroughStoredSnapshots) {
    Tessellation grid = FlatGrid(2, 2);
    ASSERT_EQ(grid.LoadInto(mesh), 0);
    EXPECT_EQ(mesh.Undo(), 2); // nothing stored yet
    // Two stored "steps", each moving the centre vertex up.
    Vertices()[4]->_Position->_Coord[2] = 0.25;
    ASSERT_EQ(probe.StoreSnapshot(1), 0);
    Vertices()[4]->_Position->_Coord[2] = 0.5;
    ASSERT_EQ(probe.StoreSnapshot(1), 0);
    EXPECT_EQ(probe.IndexUndoStack(), 2);

    out.Clear();
    EXPECT_EQ(mesh.Undo(), 0);
    EXPECT_EQ(probe.IndexUndoStack(), 1);
    EXPECT_TRUE(out.Contains("MOXGeomFeMesh::OneStep, Undo = 1\n"));
    EXPECT_EQ(Vertices()[4]->_Position->_Coord[2], 0.25);
    EXPECT_EQ(probe.CurrentSnapshot(), probe.RingEntry(1));
    EXPECT_EQ(CheckMeshInvariants(mesh), "");
    EXPECT_EQ(Current()._Points[14], 0.25f);

    EXPECT_EQ(mesh.Undo(), 0);
    EXPECT_EQ(Vertices()[4]->_Position->_Coord[2], 0.0);
    ExpectSameTessellation(Current(), grid);
    EXPECT_EQ(mesh.Undo(), 2);
    EXPECT_EQ(probe.IndexUndoStack(), 0);
}

TEST_F(MeshTest, UnstoredSnapshotsOverwriteTheCurrentEntryAndTheRingWraps) {
    Tessellation grid = FlatGrid(1, 1);
    ASSERT_EQ(grid.LoadInto(mesh), 0);
    ASSERT_EQ(probe.StoreSnapshot(0), 0);
    EXPECT_EQ(probe.IndexUndoStack(), 0);
    EXPECT_EQ(probe.RingEntry(1), nullptr);
    for (int step = 1; step <= 22; ++step) {
        Vertices()[0]->_Position->_Coord[2] = step;
        ASSERT_EQ(probe.StoreSnapshot(1), 0);
    }
    EXPECT_EQ(probe.IndexUndoStack(), 22);
    EXPECT_EQ(probe.CurrentSnapshot(), probe.RingEntry(2));
    for (int i = 0; i < 20; ++i)
        ASSERT_NE(probe.RingEntry(i), nullptr);
    EXPECT_EQ(probe.RingEntry(2)->_Points[2], 22.0f);
    EXPECT_EQ(probe.RingEntry(3)->_Points[2], 3.0f); // the oldest kept state
    EXPECT_EQ(mesh.Undo(), 0);
    EXPECT_EQ(Vertices()[0]->_Position->_Coord[2], 21.0);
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
