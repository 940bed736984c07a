#include "TimeSeam.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
// Written by the test that switches modes, read by every thread that sleeps.
std::atomic<bool> gVirtual{false};
// Virtual clock: advanced by every sleeping thread (relaxed: only a counter).
std::atomic<uint64_t> gVirtualNow{0};
}  // namespace

uint64_t nowMs() {
    if (gVirtual.load(std::memory_order_acquire)) return gVirtualNow.load(std::memory_order_relaxed);
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void sleepMs(uint32_t ms) {
    if (gVirtual.load(std::memory_order_acquire)) {
        gVirtualNow.fetch_add(ms, std::memory_order_relaxed);
        // A short real pause keeps other threads' real work ahead of virtual
        // deadlines (a wait bounded at minutes still lasts seconds of real time).
        std::this_thread::sleep_for(std::chrono::microseconds(ms ? 20 : 0));
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void useVirtualTime(uint64_t startMs) {
    gVirtualNow.store(startMs, std::memory_order_relaxed);
    gVirtual.store(true, std::memory_order_release);
}

void useRealTime() { gVirtual.store(false, std::memory_order_release); }

bool isVirtualTime() { return gVirtual.load(std::memory_order_acquire); }

void advanceVirtualTime(uint64_t ms) { gVirtualNow.fetch_add(ms, std::memory_order_relaxed); }
