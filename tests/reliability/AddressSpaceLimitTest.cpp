// Runs of every owner under address-space limits (RLIMIT_AS) from the process's current size
// up to ample room, each in a forked child: whatever request the limit makes fail, the library
// returns one of its documented codes, and neither throws nor aborts, on the main thread and on
// a thread that starts writing diagnostics under the limit. AddressSanitizer and
// ThreadSanitizer reserve terabytes of shadow memory, so this test runs in the Release suite
// only.

#include "MOXGeomFeDeformBaseMesh.h"
#include "MOXGeomFeDeformForBaseMeshOptimization.h"
#include "MOXGeomFeMesh.h"
#include "OwnerRuns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MOXGEOMFE_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MOXGEOMFE_SHADOW_MEMORY 1
#endif
#endif

namespace {

// What one child returns: the code of each call, in this order.
enum Call {
    kMeshLoad,
    kMeshStep1,
    kMeshStep2,
    kMeshStep3,
    kMeshSubdivision, // 0 when all four arrays came back, 1 otherwise
    kDeformerRun,
    kOptimiserRun,
    kCallCount
};

// Inputs prepared before the fork, so that the child asks for memory only inside the library.
struct Inputs {
    Tessellation patch = CurvedPatch(20);
    std::vector<int> entries = patch.Entries();
    BaseMesh cap = CurvedGrid(8, 0.3, true);
    BaseMesh grid = GridForOptimiser();
};

void RunMesh(Inputs& in, int* codes) {
    MOXGeomFeMesh mesh;
    mesh.SetTangentialMode();
    codes[kMeshLoad] =
        mesh.SetTesselation(in.patch.points.data(), in.patch.normals.data(), in.patch.NbPoints(),
                            in.entries.data(), in.patch.NbTriangles(), in.patch.targets.data());
    for (int step = kMeshStep1; step <= kMeshStep3; ++step)
        codes[step] = mesh.OneStep(1);
    float *points = nullptr, *normals = nullptr, *targets = nullptr;
    int *triangles = nullptr, nbOld = 0, nbPoints = 0, nbTriangles = 0;
    mesh.ComputeNewVertex(nbOld, nbPoints, points, normals, targets, nbTriangles, triangles);
    codes[kMeshSubdivision] =
        points != nullptr && normals != nullptr && targets != nullptr && triangles != nullptr ? 0
                                                                                              : 1;
    delete[] points;
    delete[] normals;
    delete[] targets;
    delete[] triangles;
}

void RunOwners(Inputs& in, int* codes) {
    RunMesh(in, codes);
    MOXGeomFeDeformBaseMesh deformer = MakeDeformer(in.cap);
    codes[kDeformerRun] = deformer.Run();
    MOXGeomFeDeformForBaseMeshOptimization optimiser = MakeOptimiser(in.grid, 1, 1.0);
    codes[kOptimiserRun] = optimiser.Run();
}

// Size of the address space in use, from /proc (read without asking for memory).
long long AddressSpaceInUse() {
    char text[64] = {0};
    const int fd = open("/proc/self/statm", O_RDONLY);
    if (fd < 0)
        return -1;
    const ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0)
        return -1;
    return std::atoll(text) * sysconf(_SC_PAGESIZE);
}

enum ChildExit { kRan = 0, kNoLimit = 2, kThrew = 3 };

// Touches `bytes` of the stack, so that the library's calls later need no stack growth, which
// the limit would refuse with SIGSEGV.
__attribute__((noinline)) void TouchStack(std::size_t bytes) {
    volatile char area[512 * 1024];
    for (std::size_t i = 0; i < bytes && i < sizeof area; i += 256)
        area[i] = 0;
}

// Runs the owners, writing their codes; true when no exception came out.
bool RunCatching(Inputs& in, int* codes) {
    try {
        RunOwners(in, codes);
        return true;
    } catch (...) {
        return false;
    }
}

// The child: under the limit, runs the owners on its main thread, then on a thread started
// before the limit, which writes its first diagnostic line under it (its memory comes from
// elsewhere: glibc cannot make a heap for it under a tight limit); sends the codes through
// `fd`.
[[noreturn]] void Child(Inputs& in, long long headroom, int fd) {
    alarm(60); // a hang ends the child with SIGALRM
    const int silent = open("/dev/null", O_WRONLY);
    if (silent >= 0)
        dup2(silent, STDERR_FILENO); // the diagnostics still go to standard error
    int codes[2 * kCallCount];
    std::fill(codes, codes + 2 * kCallCount, -1);
    std::atomic<bool> go{false};
    std::atomic<bool> threw{false};
    std::thread runner([&] {
        while (!go.load())
            sched_yield();
        threw = threw || !RunCatching(in, codes + kCallCount);
    });
    TouchStack(512 * 1024);
    const long long inUse = AddressSpaceInUse();
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(inUse + headroom);
    if (inUse < 0 || setrlimit(RLIMIT_AS, &limit) != 0)
        _exit(kNoLimit);
    threw = !RunCatching(in, codes);
    go = true;
    runner.join();
    if (threw)
        _exit(kThrew);
    const ssize_t written = write(fd, codes, sizeof codes);
    _exit(written == static_cast<ssize_t>(sizeof codes) ? kRan : kNoLimit);
}

bool IsDocumented(int call, int code) {
    switch (call) {
    case kMeshLoad:
    case kMeshSubdivision:
        return code == 0 || code == 1;
    case kMeshStep1:
    case kMeshStep2:
    case kMeshStep3:
        return IsMeshStepCode(code);
    default:
        return IsBaseMeshRunCode(code);
    }
}

TEST(AddressSpaceLimit, OwnersReturnCodesUnderEveryLimit) {
#ifdef MOXGEOMFE_SHADOW_MEMORY
    GTEST_SKIP() << "address-space limits do not work with sanitizer shadow memory";
#endif
    struct rlimit current;
    if (getrlimit(RLIMIT_AS, &current) != 0 || current.rlim_max != RLIM_INFINITY)
        GTEST_SKIP() << "the address space is limited already";
    Inputs in;
    const long long kKiB = 1024, kMiB = 1024 * kKiB;
    // From no room at all to ample room; a thread's own heap needs about 64 MiB.
    const long long headrooms[] = {
        0,        16 * kKiB, 64 * kKiB, 256 * kKiB, 512 * kKiB, 1 * kMiB,  2 * kMiB,   4 * kMiB,
        8 * kMiB, 12 * kMiB, 16 * kMiB, 32 * kMiB,  64 * kMiB,  96 * kMiB, 128 * kMiB, 256 * kMiB};
    int limitsWithFailures = 0;
    bool lastRunSucceeded = false;
    for (long long headroom : headrooms) {
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        std::fflush(stdout); // or the child inherits unwritten output
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeEnds[0]);
            Child(in, headroom, pipeEnds[1]);
        }
        close(pipeEnds[1]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        int codes[2 * kCallCount];
        const ssize_t got = read(pipeEnds[0], codes, sizeof codes);
        close(pipeEnds[0]);
        const long long kib = headroom / kKiB;
        ASSERT_TRUE(WIFEXITED(status))
            << "headroom " << kib << " KiB: killed by signal " << WTERMSIG(status);
        ASSERT_NE(WEXITSTATUS(status), kThrew) << "headroom " << kib << " KiB: an exception";
        ASSERT_EQ(WEXITSTATUS(status), kRan) << "headroom " << kib << " KiB";
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof codes));
        bool failed = false;
        for (int i = 0; i < 2 * kCallCount; ++i) {
            EXPECT_TRUE(IsDocumented(i % kCallCount, codes[i]))
                << "headroom " << kib << " KiB, " << (i < kCallCount ? "main thread" : "thread")
                << ", call " << i % kCallCount << ": " << codes[i];
            failed = failed || codes[i] != 0;
        }
        limitsWithFailures += failed ? 1 : 0;
        lastRunSucceeded = !failed;
    }
    // The sweep reaches both ends: runs that lack memory, and a run with room enough.
    EXPECT_GT(limitsWithFailures, 0);
    EXPECT_TRUE(lastRunSucceeded);
    std::printf("%d of %zu limits made some call fail\n", limitsWithFailures,
                sizeof headrooms / sizeof headrooms[0]);
}

} // namespace
