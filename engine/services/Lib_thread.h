// Lib_thread: the thin worker-thread class the recording threads derive from.
// A thread is created unstarted, Resume starts it, its priority is raised where
// the system allows it, and "suspend and delete" is a stop request followed by a
// join. Execute calls one plain function again and again, sleeping a fixed pause
// between calls, until the stop request is seen.
//
// A function that can wait for another thread (a free ring cell, a handle, its
// next job) asks ThreadStopRequested() in that wait, so a join never hangs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class WorkerThread {
public:
    // step: the function Execute calls; pauseMs: the sleep between two calls
    // (0: none). createSuspended false starts the thread at once.
    WorkerThread(std::function<void()> step, uint32_t pauseMs, bool createSuspended = true);
    // Stop request and join (a thread never started just goes).
    virtual ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Asks for a priority above normal: the thread lowers its nice value by one
    // when it starts (or at once when running); refused by the system, it keeps
    // the normal priority.
    void SetHigherPriority();
    // Starts the thread; a second call does nothing.
    void Resume();
    // The stop request: the thread ends after its current call returns.
    void Terminate();
    // Joins the thread once it has ended (returns at once when never started).
    void WaitFor();
    bool Started() const { return started_; }
    bool Terminated() const { return stop_.load(); }
    // Whether the running thread got its raised priority (false before it ran).
    bool PriorityRaised() const { return priorityRaised_.load(); }

private:
    void Execute();
    void RaiseOwnPriority();

    std::function<void()> step_;
    uint32_t pauseMs_;
    std::thread thread_;
    bool started_ = false;  // user-interface thread only
    // Stop request: written by the owner, read by the thread (sequentially consistent).
    std::atomic<bool> stop_{false};
    // Written by the owner before or while running, read by the thread.
    std::atomic<bool> wantHigherPriority_{false};
    // Claimed by whichever of owner and thread raises the priority first.
    std::atomic<bool> raiseTried_{false};
    // Written by the raising side, read by the owner and tests.
    std::atomic<bool> priorityRaised_{false};
    // The thread's kernel id once it runs (0 before); written by the thread.
    std::atomic<int> tid_{0};
};

// The stop request of the WorkerThread the caller runs on; false on any other thread.
bool ThreadStopRequested();

// "Suspend and delete": stop request, join, delete; the pointer becomes empty.
template <typename T>
void StopAndDelete(std::unique_ptr<T>& thread) {
    if (!thread) return;
    thread->Terminate();
    thread->WaitFor();
    thread.reset();
}
