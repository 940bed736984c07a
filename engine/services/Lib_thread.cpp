#include "Lib_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "TimeSeam.h"

namespace {
// The stop request of the WorkerThread running on this thread (nullptr elsewhere).
thread_local const std::atomic<bool>* tStopRequest = nullptr;

int CurrentTid() { return int(::syscall(SYS_gettid)); }
}  // namespace

bool ThreadStopRequested() { return tStopRequest != nullptr && tStopRequest->load(); }

WorkerThread::WorkerThread(std::function<void()> step, uint32_t pauseMs, bool createSuspended)
    : step_(std::move(step)), pauseMs_(pauseMs) {
    if (!createSuspended) Resume();
}

WorkerThread::~WorkerThread() {
    Terminate();
    WaitFor();
}

void WorkerThread::SetHigherPriority() {
    wantHigherPriority_.store(true);
    if (tid_.load() != 0) RaiseOwnPriority();
}

void WorkerThread::Resume() {
    if (started_) return;
    started_ = true;
    thread_ = std::thread(&WorkerThread::Execute, this);
}

void WorkerThread::Terminate() { stop_.store(true); }

void WorkerThread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

void WorkerThread::RaiseOwnPriority() {
    // Linux threads carry their own nice value; one step below the process's
    // is "higher than normal". Without the right to lower it the call fails and
    // the thread keeps running at normal priority.
    const int tid = tid_.load();
    if (tid == 0 || raiseTried_.exchange(true)) return;
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(tid));
    if (errno != 0) return;
    if (::setpriority(PRIO_PROCESS, id_t(tid), nice - 1) == 0) priorityRaised_.store(true);
}

void WorkerThread::Execute() {
    tStopRequest = &stop_;
    tid_.store(CurrentTid());
    if (wantHigherPriority_.load()) RaiseOwnPriority();
    while (!stop_.load()) {
        step_();
        if (pauseMs_ > 0 && !stop_.load()) sleepMs(pauseMs_);
    }
    tStopRequest = nullptr;
}
