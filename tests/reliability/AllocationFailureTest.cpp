// Memory requests failing one after the other: for N = 1, 2, … the N-th nothrow allocation of
// a whole run fails. Every run must end with one of the owner's documented codes (a success
// with finite outputs included), and the object must stay usable and destroyable; leaks show
// under LeakSanitizer or valgrind.

#include "MOXGeomFeDeformBaseMesh.h"
#include "MOXGeomFeDeformForBaseMeshOptimization.h"
#include "MOXGeomFeMesh.h"
#include "MOXKPLOutput.h"
#include "OwnerRuns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <new>

namespace {

// Counts nothrow requests while armed; the one that brings the countdown to 0 fails.
std::atomic<bool> gArmed{false};
std::atomic<long> gCountdown{0};
std::atomic<long> gFailures{0};

bool RequestFails() {
    if (!gArmed.load(std::memory_order_relaxed))
        return false;
    if (gCountdown.fetch_sub(1) != 1)
        return false;
    ++gFailures;
    return true;
}

} // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (RequestFails())
        return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (RequestFails())
        return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

// Runs `scenario` with the N-th nothrow request failing, for N = 1, 2, … until a run makes no
// more than N − 1 requests. Returns the number of failure points tried.
int ForEveryFailurePoint(const std::function<void(long)>& scenario) {
    long n = 1;
    for (;; ++n) {
        gFailures = 0;
        gCountdown = n;
        gArmed = true;
        scenario(n);
        gArmed = false;
        if (gFailures.load() == 0)
            break;
    }
    return static_cast<int>(n - 1);
}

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

TEST_F(AllocationFailure, DeformerRun) {
    BaseMesh mesh = CurvedGrid(2, 0.3, true);
    _Points = ForEveryFailurePoint([&](long n) {
        MOXGeomFeDeformBaseMesh deformer = MakeDeformer(mesh);
        const int code = deformer.Run();
        EXPECT_TRUE(IsBaseMeshRunCode(code)) << "failure " << n << ": " << code;
        MOXMathPoint* points = nullptr;
        MOXMathVector* normals = nullptr;
        deformer.GetNewVertices(points, normals);
        if (code == 0) {
            EXPECT_TRUE(points != nullptr && normals != nullptr) << "failure " << n;
        }
        gArmed = false;
        EXPECT_EQ(deformer.Run(), 0) << "run after failure " << n;
    });
    EXPECT_GT(_Points, 10);
}

TEST_F(AllocationFailure, OptimiserRunAndEnergies) {
    BaseMesh mesh = CurvedGrid(2, 0.0, true);
    mesh.points[4].x += 0.2;
    _Points = ForEveryFailurePoint([&](long n) {
        MOXGeomFeDeformForBaseMeshOptimization optimiser = MakeOptimiser(mesh, 1, 1.0);
        const int code = optimiser.Run();
        EXPECT_TRUE(IsBaseMeshRunCode(code)) << "failure " << n << ": " << code;
        double detail[5];
        optimiser.GetDetailedEnergy(detail);
        optimiser.GetEnergy();
        gArmed = false;
        EXPECT_EQ(optimiser.Run(), 0) << "run after failure " << n;
    });
    EXPECT_GT(_Points, 10);
}

TEST_F(AllocationFailure, OptimiserEnergyBeforeAnyRun) {
    BaseMesh mesh = CurvedGrid(2, 0.0, false);
    _Points = ForEveryFailurePoint([&](long n) {
        MOXGeomFeDeformForBaseMeshOptimization optimiser = MakeOptimiser(mesh, 0, 1.0);
        double detail[5] = {-1, -1, -1, -1, -1};
        const double total = optimiser.GetDetailedEnergy(detail);
        EXPECT_TRUE(total == 1e6 ||
                    total == detail[0] + detail[1] + detail[2] + detail[3] + detail[4])
            << "failure " << n;
    });
    EXPECT_GT(_Points, 5);
}

TEST_F(AllocationFailure, MeshLoadStepsUndoAndSubdivision) {
    const Tessellation patch = PatchForMesh();
    _Points = ForEveryFailurePoint([&](long n) {
        Tessellation t = patch;
        MOXGeomFeMesh mesh;
        mesh.SetTangentialMode();
        const int code = t.LoadInto(mesh);
        EXPECT_TRUE(code == 0 || code == 1) << "failure " << n << ": " << code;
        for (int step = 0; step < 2; ++step) {
            const int stepCode = mesh.OneStep(1);
            EXPECT_TRUE(IsMeshStepCode(stepCode)) << "failure " << n << ": " << stepCode;
        }
        const int undone = mesh.Undo();
        EXPECT_TRUE(undone == 0 || undone == 1 || undone == 2) << "failure " << n;
        float *points = nullptr, *normals = nullptr, *targets = nullptr;
        int *triangles = nullptr, nbOld = 0, nbPoints = 0, nbTriangles = 0;
        mesh.ComputeNewVertex(nbOld, nbPoints, points, normals, targets, nbTriangles, triangles);
        delete[] points;
        delete[] normals;
        delete[] targets;
        delete[] triangles;
        gArmed = false;
        EXPECT_EQ(t.LoadInto(mesh), 0) << "load after failure " << n;
        EXPECT_EQ(mesh.OneStep(1), 0) << "step after failure " << n;
    });
    EXPECT_GT(_Points, 10);
}

TEST_F(AllocationFailure, MeshInitialSplit) {
    const Tessellation patch = PatchForMesh();
    _Points = ForEveryFailurePoint([&](long n) {
        Tessellation t = patch;
        MOXGeomFeMesh mesh;
        mesh.SetTangentialMode();
        t.LoadInto(mesh);
        const int code = mesh.SplitInitialMesh(1.5);
        EXPECT_TRUE(code == 0 || code == 1) << "failure " << n << ": " << code;
        EXPECT_TRUE(IsMeshStepCode(mesh.OneStep(1))) << "failure " << n;
    });
    EXPECT_GT(_Points, 10);
}

} // namespace
