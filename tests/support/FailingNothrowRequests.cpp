#include "FailingNothrowRequests.h"

#include <atomic>
#include <cstddef>
#include <new>

namespace {

// Atomic: the owners' runs may request memory from several threads.
std::atomic<bool> gArmed{false};
std::atomic<long> gCountdown{0};
std::atomic<long> gArmedCountdown{0};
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

namespace FailingNothrowRequests {

void FailNth(long n) {
    gFailures = 0;
    gCountdown = n;
    gArmedCountdown = n;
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

int ForEachFailurePoint(const std::function<void(long)>& call) {
    long n = 1;
    for (;; ++n) {
        FailNth(n);
        call(n);
        Disarm();
        if (Failures() == 0)
            break;
    }
    return static_cast<int>(n - 1);
}

} // namespace FailingNothrowRequests
