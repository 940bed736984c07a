/*
 * Checks how a WorkerThread is started and ended: created suspended or running, its step repeated
 * once started, and StopAndDelete bringing it down. The step runs on the worker and reports
 * through atomics, while the test's own thread polls them with WaitUntil. Sleeps on both sides go
 * through sleepMs, which VirtualTime puts on virtual time for the length of one test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "Lib_thread.h"
#include "TimeSeam.h"

namespace {

// Declared first in a test so that it is destroyed last: a worker left over by a failed ASSERT is
// still torn down under virtual time.
struct VirtualTime {
    VirtualTime() { useVirtualTime(); }
    ~VirtualTime() { useRealTime(); }
};

// Waits (virtual time) until cond holds or a generous bound passes.
template <typename Cond>
bool WaitUntil(Cond cond) {
    for (int i = 0; i < 200000; ++i) {
        if (cond()) return true;
        sleepMs(1);
    }
    return cond();
}

TEST(WorkerThread, RunsOnlyAfterResumeAndEndsOnStopRequest) {
    VirtualTime time;
    std::atomic<int> calls{0};
    auto thread = std::make_unique<WorkerThread>([&] { calls.fetch_add(1); }, 1);
    for (int i = 0; i < 20; ++i) sleepMs(1);
    EXPECT_EQ(calls.load(), 0) << "a thread created suspended must not run";
    EXPECT_FALSE(thread->Started());
    thread->SetHigherPriority();
    thread->Resume();
    thread->Resume();  // a second start does nothing
    // Five calls, not one, show that the worker repeats its step.
    ASSERT_TRUE(WaitUntil([&] { return calls.load() >= 5; }));
    StopAndDelete(thread);
    EXPECT_EQ(thread, nullptr);
    const int after = calls.load();
    for (int i = 0; i < 20; ++i) sleepMs(1);
    EXPECT_EQ(calls.load(), after) << "the step ran after the thread was deleted";
}

TEST(WorkerThread, NeverStartedThreadIsDeletedWithoutRunning) {
    std::atomic<int> calls{0};
    {
        WorkerThread thread([&] { calls.fetch_add(1); }, 0);
    }
    EXPECT_EQ(calls.load(), 0);
}

TEST(WorkerThread, StepSeesItsOwnStopRequestOnly) {
    VirtualTime time;
    std::atomic<bool> sawStop{false};
    std::atomic<bool> waiting{false};
    // A step that waits for another thread forever unless its stop request ends the wait.
    auto thread = std::make_unique<WorkerThread>(
        [&] {
            waiting.store(true);
            while (!ThreadStopRequested()) sleepMs(1);
            sawStop.store(true);
        },
        0);
    EXPECT_FALSE(ThreadStopRequested()) << "the test's thread is no worker";
    thread->Resume();
    // The stop must arrive while the step is inside its loop, or the test would prove nothing
    // about ending a wait.
    ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
    StopAndDelete(thread);
    EXPECT_TRUE(sawStop.load());
}

TEST(WorkerThread, CreatedRunningWhenNotSuspended) {
    VirtualTime time;
    std::atomic<int> calls{0};
    auto thread = std::make_unique<WorkerThread>([&] { calls.fetch_add(1); }, 1, false);
    EXPECT_TRUE(thread->Started());
    ASSERT_TRUE(WaitUntil([&] { return calls.load() >= 1; }));
    StopAndDelete(thread);
}

}  // namespace
