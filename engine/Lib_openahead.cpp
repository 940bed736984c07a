#include "Lib_openahead.h"

#include <unistd.h>

#include "Lib_global.h"
#include "Lib_recstate.h"
#include "Lib_writetable.h"
#include "TimeSeam.h"

namespace {
bool JobGoesOn() { return JobRunFlag.load() == 1 && !ThreadStopRequested(); }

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
        const int handle = OpenFileHandle(entry.path, fmOpenRead | fmShareDenyNone);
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
