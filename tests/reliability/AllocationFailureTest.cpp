// Memory requests failing one after the other: for N = 1, 2, … the N-th memory request of a
// whole run fails, whichever form asks (new (std::nothrow) returning null, or the throwing
// operator new throwing std::bad_alloc). Every run must end with one of the owner's documented
// codes (a success with finite outputs included) and no exception may leave the library; the
// object must stay usable and destroyable. Leaks show under LeakSanitizer or valgrind. The
// test's own preparations and checks run unarmed.

#include "FailingNothrowRequests.h"
#include "MOXGeomFeDeformBaseMesh.h"
#include "MOXGeomFeDeformBaseMeshWithCCQuality.h"
#include "MOXGeomFeDeformBaseMeshWithDiagonalDistance.h"
#include "MOXGeomFeDeformBaseMeshWithSquaredPolygonArea.h"
#include "MOXGeomFeDeformForBaseMeshOptimization.h"
#include "MOXGeomFeMesh.h"
#include "MOXKPLOutput.h"
#include "OwnerRuns.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using FailingNothrowRequests::Disarm;
using FailingNothrowRequests::Failing;
using FailingNothrowRequests::FailNth;
using FailingNothrowRequests::ForEachFailurePoint;
using FailingNothrowRequests::Requests;

class AllocationFailure : public ::testing::Test {
protected:
    void SetUp() override { MOXKPLOutput::SetStream(nullptr); }
    void TearDown() override {
        MOXKPLOutput::ResetStream();
        std::printf("%s: %d allocation failure points tried\n",
                    ::testing::UnitTest::GetInstance()->current_test_info()->name(), _Points);
    }
    int _Points = 0;
};

// Runs the library calls of failure point n, then disarms; an exception that leaves them fails
// the test (a template, not a std::function, so that the call itself asks for no memory).
// Returns false after such an exception.
template <class Calls> bool Armed(long n, Calls calls) {
    const char* escaped = nullptr;
    try {
        calls();
    } catch (const std::exception& exception) {
        escaped = exception.what();
    } catch (...) {
        escaped = "an exception of unknown type";
    }
    Disarm();
    if (escaped != nullptr)
        ADD_FAILURE() << "failure " << n << ": " << escaped << " left the library";
    return escaped == nullptr;
}

TEST_F(AllocationFailure, DeformerRun) {
    BaseMesh mesh = CurvedGrid(2, 0.3, true);
    _Points = ForEachFailurePoint(
        [&](long n) {
            MOXGeomFeDeformBaseMesh deformer = MakeDeformer(mesh);
            int code = -1;
            MOXMathPoint* points = nullptr;
            MOXMathVector* normals = nullptr;
            if (!Armed(n, [&] {
                    code = deformer.Run();
                    deformer.GetNewVertices(points, normals);
                }))
                return;
            EXPECT_TRUE(IsBaseMeshRunCode(code)) << "failure " << n << ": " << code;
            if (code == 0) {
                EXPECT_TRUE(points != nullptr && normals != nullptr) << "failure " << n;
            }
            EXPECT_EQ(deformer.Run(), 0) << "run after failure " << n;
        },
        Failing::Every);
    EXPECT_GT(_Points, 10);
}

TEST_F(AllocationFailure, OptimiserRunAndEnergies) {
    BaseMesh mesh = CurvedGrid(2, 0.0, true);
    mesh.points[4].x += 0.2;
    _Points = ForEachFailurePoint(
        [&](long n) {
            MOXGeomFeDeformForBaseMeshOptimization optimiser = MakeOptimiser(mesh, 1, 1.0);
            int code = -1;
            if (!Armed(n, [&] {
                    code = optimiser.Run();
                    double detail[5];
                    optimiser.GetDetailedEnergy(detail);
                    optimiser.GetEnergy();
                }))
                return;
            EXPECT_TRUE(IsBaseMeshRunCode(code)) << "failure " << n << ": " << code;
            EXPECT_EQ(optimiser.Run(), 0) << "run after failure " << n;
        },
        Failing::Every);
    EXPECT_GT(_Points, 10);
}

TEST_F(AllocationFailure, OptimiserEnergyBeforeAnyRun) {
    BaseMesh mesh = CurvedGrid(2, 0.0, false);
    _Points = ForEachFailurePoint(
        [&](long n) {
            MOXGeomFeDeformForBaseMeshOptimization optimiser = MakeOptimiser(mesh, 0, 1.0);
            double detail[5] = {-1, -1, -1, -1, -1};
            double total = 0.0;
            if (!Armed(n, [&] { total = optimiser.GetDetailedEnergy(detail); }))
                return;
            EXPECT_TRUE(total == 1e6 ||
                        total == detail[0] + detail[1] + detail[2] + detail[3] + detail[4])
                << "failure " << n;
        },
        Failing::Every);
    EXPECT_GT(_Points, 5);
}

// The tessellation and its SetTesselation entries, copied afresh (unarmed) for each run.
struct MeshInput {
    Tessellation t;
    std::vector<int> entries;

    int LoadInto(MOXGeomFeMesh& mesh) {
        return mesh.SetTesselation(t.points.data(), t.normals.data(), t.NbPoints(), entries.data(),
                                   t.NbTriangles(), t.targets.data());
    }
};

void DeleteSubdivision(float* points, float* normals, float* targets, int* triangles) {
    delete[] points;
    delete[] normals;
    delete[] targets;
    delete[] triangles;
}

TEST_F(AllocationFailure, MeshLoadStepsUndoAndSubdivision) {
    const Tessellation patch = PatchForMesh();
    MeshInput input;
    _Points = ForEachFailurePoint(
        [&](long n) {
            MOXGeomFeMesh* mesh = nullptr;
            int codes[4] = {-1, -1, -1, -1};
            float *points = nullptr, *normals = nullptr, *targets = nullptr;
            int *triangles = nullptr, nbOld = 0, nbPoints = 0, nbTriangles = 0;
            const bool ran = Armed(n, [&] {
                mesh = new (std::nothrow) MOXGeomFeMesh;
                if (mesh == nullptr)
                    return;
                mesh->SetTangentialMode();
                codes[0] = input.LoadInto(*mesh);
                codes[1] = mesh->OneStep(1);
                codes[2] = mesh->OneStep(1);
                codes[3] = mesh->Undo();
                mesh->ComputeNewVertex(nbOld, nbPoints, points, normals, targets, nbTriangles,
                                       triangles);
            });
            DeleteSubdivision(points, normals, targets, triangles);
            if (!ran || mesh == nullptr) {
                delete mesh;
                return;
            }
            EXPECT_TRUE(codes[0] == 0 || codes[0] == 1) << "failure " << n << ": " << codes[0];
            for (int step = 1; step <= 2; ++step)
                EXPECT_TRUE(IsMeshStepCode(codes[step])) << "failure " << n << ": " << codes[step];
            EXPECT_TRUE(codes[3] == 0 || codes[3] == 1 || codes[3] == 2) << "failure " << n;
            EXPECT_EQ(input.LoadInto(*mesh), 0) << "load after failure " << n;
            EXPECT_EQ(mesh->OneStep(1), 0) << "step after failure " << n;
            delete mesh;
        },
        Failing::Every,
        [&] {
            input.t = patch;
            input.entries = input.t.Entries();
        });
    EXPECT_GT(_Points, 10);
}

TEST_F(AllocationFailure, MeshInitialSplit) {
    const Tessellation patch = PatchForMesh();
    MeshInput input;
    _Points = ForEachFailurePoint(
        [&](long n) {
            MOXGeomFeMesh mesh;
            mesh.SetTangentialMode();
            int split = -1, step = -1;
            if (!Armed(n, [&] {
                    input.LoadInto(mesh);
                    split = mesh.SplitInitialMesh(1.5);
                    step = mesh.OneStep(1);
                }))
                return;
            EXPECT_TRUE(split == 0 || split == 1 || split == 2) << "failure " << n << ": " << split;
            EXPECT_TRUE(IsMeshStepCode(step)) << "failure " << n << ": " << step;
        },
        Failing::Every,
        [&] {
            input.t = patch;
            input.entries = input.t.Entries();
        });
    EXPECT_GT(_Points, 10);
}

// The derivative checks of the three quality elements: 0, or 1 and 2 for a check that could
// not be completed.
TEST_F(AllocationFailure, DerivativeChecks) {
    double corners[4][3] = {{0, 0, 0}, {2, 0, 0}, {3, 1, 0.2}, {1, 1, 0}};
    double polygon[12] = {0, 0, 0, 2, 0, 0, 3, 1, 0.2, 1, 1, 0};
    const std::vector<std::pair<const char*, std::function<int()>>> checks = {
        {"CC quality",
         [&] {
             return MOXGeomFeDeformBaseMeshWithCCQuality(corners[0], corners[1], corners[2],
                                                         corners[3])
                 .Run();
         }},
        {"diagonal distance",
         [&] {
             return MOXGeomFeDeformBaseMeshWithDiagonalDistance(corners[0], corners[1], corners[2],
                                                                corners[3], 1e-8, 1e-5)
                 .Run();
         }},
        {"squared polygon area",
         [&] { return MOXGeomFeDeformBaseMeshWithSquaredPolygonArea(4, polygon).Run(); }},
    };
    for (const auto& check : checks) {
        const int points = ForEachFailurePoint(
            [&](long n) {
                int code = -1;
                if (!Armed(n, [&] { code = check.second(); }))
                    return;
                EXPECT_TRUE(code == 0 || code == 1 || code == 2)
                    << check.first << ", failure " << n << ": " << code;
            },
            Failing::Every);
        EXPECT_GT(points, 0) << check.first;
        _Points += points;
    }
}

// A destination that keeps what it is given in a fixed array, asking for no memory.
class FixedBuffer : public std::streambuf {
public:
    std::string Text() const {
        return std::string(_Text, static_cast<std::size_t>(pptr() - _Text));
    }
    FixedBuffer() { setp(_Text, _Text + sizeof _Text); }

private:
    char _Text[4096];
};

// The diagnostic stream asks for no memory, also for the first line of a new thread (where a
// thread_local string would register its destructor) and for numbers: every request failing,
// the lines still arrive whole.
TEST_F(AllocationFailure, DiagnosticLinesAskForNoMemory) {
    FixedBuffer buffer;
    std::ostream destination(&buffer);
    MOXKPLOutput::SetStream(&destination);
    long requests = -1;
    std::thread writer([&] {
        FailNth(1, Failing::Every);
        MOXKPLOutput::GetOut() << "MOXGeomFeMesh::OneStep, _IndexUndoStack = " << 12 << "\n";
        MOXKPLOutput::GetOut() << "x = " << 0.25 << ", this = " << static_cast<void*>(nullptr)
                               << "\n";
        requests = Requests();
        Disarm();
    });
    writer.join();
    MOXKPLOutput::SetStream(nullptr);
    EXPECT_EQ(requests, 0);
    char pointer[32];
    std::snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(nullptr));
    EXPECT_EQ(buffer.Text(), std::string("MOXGeomFeMesh::OneStep, _IndexUndoStack = 12\n") +
                                 "x = 0.25, this = " + pointer + "\n");
}

} // namespace
