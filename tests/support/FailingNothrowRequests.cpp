/*
 * Replaces the global nothrow operator new and new[] so that a chosen request returns null.
 * FailNth arms a shared countdown that each counted request lowers; the one that finds it at 1
 * fails and later ones pass. The nothrow forms are served by the throwing forms, under a
 * thread-local flag that keeps ThrowingRequestFails from counting the same request twice. The
 * counters are global, so armed runs must not overlap.
 */
#include "FailingNothrowRequests.h"

#include <atomic>
#include <cstddef>
#include <new>

namespace {

using FailingNothrowRequests::Failing;

// Atomic: the owners' runs may request memory from several threads.
std::atomic<bool> gArmed{false};
std::atomic<bool> gThrowingToo{false};
std::atomic<long> gCountdown{0};
std::atomic<long> gArmedCountdown{0};
std::atomic<long> gFailures{0};
// Set while a nothrow request is served by the throwing form: that request is counted once.
thread_local bool gServingNothrow = false;

bool RequestFails() {
    if (!gArmed.load(std::memory_order_relaxed))
        return false;
    // fetch_sub returns the former value: with n = 2 the requests see 2, 1, 0 and just the second
    // fails, even when threads race.
    if (gCountdown.fetch_sub(1) != 1)
        return false;
    ++gFailures;
    return true;
}

template <class Allocate> void* ServeNothrow(Allocate allocate) {
    if (RequestFails())
        return nullptr;
    gServingNothrow = true;
    void* memory = nullptr;
    try {
        memory = allocate();
    } catch (...) {
    }
    gServingNothrow = false;
    return memory;
}

} // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return ServeNothrow([size] { return ::operator new(size); });
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return ServeNothrow([size] { return ::operator new[](size); });
}

namespace FailingNothrowRequests {

void FailNth(long n, Failing which) {
    gFailures = 0;
    gCountdown = n;
    gArmedCountdown = n;
    gThrowingToo = which == Failing::Every;
    gArmed = true;
}

void Disarm() {
    gArmed = false;
}

long Failures() {
    return gFailures.load();
}

long Requests() {
    return gArmedCountdown.load() - gCountdown.load();
}

int ForEachFailurePoint(const std::function<void(long)>& call, Failing which,
                        const std::function<void()>& prepare) {
    long n = 1;
    for (;; ++n) {
        if (prepare)
            prepare();
        FailNth(n, which);
        call(n);
        Disarm();
        // No failure means that the run made fewer than n requests: with 3 requests, n = 4 ends
        // the loop and 3 is returned.
        if (Failures() == 0)
            break;
    }
    return static_cast<int>(n - 1);
}

bool FailuresTakeEffect() {
    FailNth(1);
    char* probe = new (std::nothrow) char;
    Disarm();
    delete probe;
    return probe == nullptr;
}

bool ThrowingRequestFails() {
    return gThrowingToo.load(std::memory_order_relaxed) && !gServingNothrow && RequestFails();
}

} // namespace FailingNothrowRequests
