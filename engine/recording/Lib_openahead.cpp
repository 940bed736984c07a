#include "Lib_openahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "Lib_recstate.h"
#include "Lib_writetable.h"
#include "TimeSeam.h"

namespace {
bool JobGoesOn() { return JobRunFlag.load() == 1 && !ThreadStopRequested(); }

// A source opened read-only, or -1: only a regular file is taken. The open does
// not wait for a writer (a FIFO); the handle then reads blocking again and is
// never descriptor 0, which the ring takes for "no handle".
int OpenRegularFile(const std::string& path) {
    int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (handle < 0) return -1;
    struct stat st {};
    if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(handle);
        return -1;
    }
    const int flags = ::fcntl(handle, F_GETFL);
    if (flags < 0 || ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(handle);
        return -1;
    }
    if (handle == 0) {
        const int moved = ::fcntl(handle, F_DUPFD_CLOEXEC, 3);
        ::close(handle);
        handle = moved < 0 ? -1 : moved;
    }
    return handle;
}

// One open that may hang in the system (a network file whose server went
// away): it runs on a thread of its own, and the open-ahead thread waits for it
// only while the job goes on. Whichever side gives up first decides: an open
// that finishes after the wait was abandoned closes its own handle.
constexpr int kOpening = -2;
constexpr int kAbandoned = -3;
struct PendingOpen {
    // Written by the opener (its handle) or the waiter (abandoned), once each way.
    std::atomic<int> handle{kOpening};
};

int OpenSource(const std::string& path) {
    auto pending = std::make_shared<PendingOpen>();
    std::thread([pending, path] {
        const int handle = OpenRegularFile(path);
        int expected = kOpening;
        if (!pending->handle.compare_exchange_strong(expected, handle) && handle > 0) ::close(handle);
    }).detach();
    for (;;) {
        const int handle = pending->handle.load();
        if (handle != kOpening) return handle;
        if (!JobGoesOn()) {
            int expected = kOpening;
            if (pending->handle.compare_exchange_strong(expected, kAbandoned)) return -1;
            return pending->handle.load();  // opened meanwhile
        }
        sleepMs(1);
    }
}

// Walks the write table; returns when every ordinary file is opened, an open
// failed, or the job ended.
void OpenWriteTableFiles() {
    RecordingStateRecord& rs = RecordingState;
    for (const WriteTableEntry& entry : WriteTable) {
        if (entry.packFlag != 0) continue;
        const int cell = rs.openAheadWriteIndex.load(std::memory_order_relaxed);
        // The cell is free once the reader has taken its handle.
        while (rs.openAheadRing[cell].load(std::memory_order_acquire) > 0) {
            if (!JobGoesOn()) return;
            sleepMs(1);
        }
        if (!JobGoesOn()) return;
        rs.idleOpenAhead.store(0);
        const int handle = OpenSource(entry.path);
        rs.openAheadRing[cell].store(handle, std::memory_order_release);
        rs.idleOpenAhead.store(1);
        rs.openAheadWriteIndex.store((cell + 1) % kOpenAheadRingSize, std::memory_order_relaxed);
        // The reader times out on this cell and reports the file. Opening on
        // would wrap round to the failed cell and hand the reader a later file
        // in its place.
        if (handle <= 0) return;
    }
}
}  // namespace

void InitOpenAhead() {
    RecordingStateRecord& rs = RecordingState;
    for (auto& cell : rs.openAheadRing) {
        const int handle = cell.load(std::memory_order_acquire);
        if (handle > 0) ::close(handle);
        cell.store(-1, std::memory_order_release);
    }
    rs.openAheadWriteIndex.store(0, std::memory_order_relaxed);
    rs.openAheadReadIndex.store(0, std::memory_order_relaxed);
    rs.idleOpenAhead.store(1);
}

void OpenAheadLoop() {
    RecordingStateRecord& rs = RecordingState;
    if (JobRunFlag.load() == 1 && rs.writeFinished.load() == 0) OpenWriteTableFiles();
    rs.idleOpenAhead.store(1);
    while (!ThreadStopRequested()) sleepMs(1);
}

SOpenThread::SOpenThread(bool createSuspended) : WorkerThread(OpenAheadLoop, 0, createSuspended) {}
