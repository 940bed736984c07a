// A recording run's writer side against an emulated recorder: the run is set
// up as the recording drivers set it up, the open-ahead and reader threads fill
// the cache ring from an image file in the write table, the writer thread
// drains it, and the test waits for the threads as the drivers' waiting loops
// do. A reply hook can bend
// what the drives answer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../engine/BusTestSupport.h"
#include "ReaderRunFixture.h"
#include "CdDrive.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_cachereader.h"
#include "Lib_copythread_sao.h"
#include "Lib_copythread_tao.h"
#include "Lib_cuesheet.h"
#include "Lib_openahead.h"
#include "Lib_readthread_sao.h"
#include "Lib_readthread_tao.h"
#include "Lib_recstate.h"
#include "Lib_thread.h"
#include "Lib_vandrel_dll.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Bytes.h"
#include "TimeSeam.h"

namespace writertest {

// Called on whichever thread sent the request, after the drive answered and
// before the sender sees the status. Set only while no run is going.
using ReplyHook = std::function<void(AspiExecRequest& request)>;

inline ReplyHook& Hook() {
    static ReplyHook hook;
    return hook;
}
inline std::atomic<SendASPI32CommandFn>& BusSend() {
    static std::atomic<SendASPI32CommandFn> send{nullptr};
    return send;
}
inline uint32_t HookedSend(void* request) {
    BusSend().load()(request);
    auto* r = static_cast<AspiExecRequest*>(request);
    if (Hook() && r->command == ASPI_CMD_EXEC_SCSI) Hook()(*r);
    // The provider writes the status last, with release ordering, and may do so
    // from another thread: read it the way the engine does.
    return std::atomic_ref<uint8_t>(r->status).load(std::memory_order_acquire);
}
// Makes a finished request a CHECK CONDITION with this sense.
inline void AnswerWithSense(AspiExecRequest& r, uint8_t key, uint8_t asc, uint8_t ascq) {
    std::memset(r.sense, 0, sizeof r.sense);
    r.sense[0] = 0x70;
    r.sense[2] = key;
    r.sense[7] = 10;
    r.sense[12] = asc;
    r.sense[13] = ascq;
    r.targetStatus = 0x02;
    r.hostStatus = 0;
    std::atomic_ref<uint8_t>(r.status).store(ASPI_STATUS_ERROR, std::memory_order_release);
}

inline std::vector<uint8_t> Pattern(int blocks, uint32_t seed) {
    std::vector<uint8_t> v(size_t(blocks) * 2048);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 29 + (i >> 11) * 11 + seed * 7 + (i >> 16));
    return v;
}

struct RunOptions {
    int vendorType = VENDOR_TYPE_ORDINARY;
    bool sessionAtOnce = false;
    int dataMode = 1;
    int sectors = 320;  // a track takes at least 300 sectors
    uint32_t seed = 1;
    // Whether to finish the disc after a good run so it can be read back.
    bool finish = true;
    // Called on the test's thread while the run goes, once every 10 ms.
    std::function<void()> duringRun;
};

struct RunResult {
    bool finished = false;    // the write-finished flag
    uint8_t jobRunFlag = 0;
    int dataStart = 0;
    bool threadsIdle = false; // the run ended with every thread idle (not by the test's time bound)
};

class WriterRun : public ::testing::Test {
protected:
    static constexpr int kSlots = 6;  // a small ring, so runs wrap it many times

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "writer-run-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
        useVirtualTime();
        MarkUiThread();
        ASSERT_EQ(AllocateCache(kSlots), 0);
        readertest::InstallReaderMessages(scratch_);
        SetOpenAheadWaitTriesForTests(2'000'000);
        WriteTable.clear();
        WriteTableHeaderCount = 0;
        PackFileHandle = -1;
        ResetPackReader();
        ClearQueueLunList();
        ResetQueueBufferWait();
        SetWriterWaitLimitForTests(0);
        JobRunFlag.store(0);
    }
    void TearDown() override {
        JobRunFlag.store(0);
        Hook() = nullptr;
        ClearQueueLunList();
        SetWriterWaitLimitForTests(0);
        SetWriterProgressView(nullptr);
        SetOpenAheadWaitTriesForTests(0);
        WriteTable.clear();
        FreeAspiLibrary();
        vbus::unbindEntryPoints();
        bus_.reset();
        FreeCache();
        useRealTime();
        std::error_code ec;
        std::filesystem::remove_all(scratch_, ec);
    }

    // One recorder on 0:1:0 with these extra settings (",\"pace\": true" ...).
    void StartRecorder(const std::string& settings = "", const std::string& vendor = "VANDREL",
                       const std::string& product = "CD-RW VR-4816") {
        StartBus(R"({"adapters": [{"name": "Writer", "devices": [{"target": 1, "lun": 0, "kind": "cd-recorder",
            "vendor": ")" + vendor + R"(", "product": ")" + product + R"(", "spinUpMs": 0)" + settings +
                 R"(, "medium": {"type": "cd-r", "file": "disc.cdr"}}]}]})");
        ASSERT_EQ(TestUnitReady(0, 1, 0, 0), 1);
        SetWriterTarget(0, 1, 0, VENDOR_TYPE_ORDINARY, vendor.c_str(), product.c_str());
    }
    void StartBus(const std::string& json) {
        std::string error;
        bus_ = vbus::Bus::fromJson(json, scratch_, &error);
        ASSERT_TRUE(bus_) << error;
        const vbus::EntryPoints entry = vbus::bindEntryPoints(*bus_);
        BusSend().store(entry.sendCommand);
        ASSERT_EQ(BindAspiProvider(entry.getSupportInfo, HookedSend), int(bus_->adapterCount()));
    }

    // Sets the run up as the recording drivers do, runs the writer against the
    // producer until the pass ends, and stops the threads.
    RunResult Run(const RunOptions& o, const std::vector<uint8_t>& data) {
        RecordingStateRecord& rs = RecordingState;
        const int a = WriterTarget.adapter.load(), t = WriterTarget.target.load(), l = WriterTarget.lun.load();
        RunResult out;
        JobRunFlag.store(1);
        rs.totalSectors.store(int(data.size() / 2048));
        rs.dataMode.store(o.dataMode);
        rs.dataBlockType.store(o.dataMode == 2 ? 13 : 8);
        rs.sectorSize.store(2048);
        rs.writeType.store(o.sessionAtOnce ? RUN_SESSION_AT_ONCE : RUN_TRACK_AT_ONCE);
        rs.underrunProtection.store(0);
        const bool bridge = WritingToBridge();
        auto eachLun = [&](const std::function<void(int lun)>& fn) {
            if (!bridge) return fn(l);
            for (int i = 0; i < QueueLunList.count.load(); ++i) fn(QueueLunList.lun[i]);
        };
        int n = 0;
        if (o.sessionAtOnce) {
            eachLun([&](int lun) { SendCueSheetAndParameters(a, t, lun, 0, 1); });
            if (JobRunFlag.load() != 1) return out;
            eachLun([&](int lun) { ReadTrackInfoRetry(a, t, lun, 0xFF, &n, nullptr, nullptr, nullptr); });
        } else {
            eachLun([&](int lun) {
                EXPECT_EQ(SetWriteParams(a, t, lun, WRITE_TYPE_TAO, 0, rs.dataBlockType.load(), 1, 0, 150), 0);
                ReadTrackInfoRetry(a, t, lun, 0xFF, &n, nullptr, nullptr, nullptr);
            });
        }
        out.dataStart = n;
        const int total = rs.totalSectors.load();
        ResetCacheForRun();
        rs.dataStart.store(n);
        rs.dataLast.store(n + total - 1);
        rs.runOutEnd.store(n + total - 1 + 2);
        rs.nextAddress.store(o.sessionAtOnce ? n - 150 : n);
        rs.writerGate.store(0);
        rs.readFinished.store(0);
        rs.sectorsRead.store(0);
        rs.firstWrite.store(o.sessionAtOnce ? 1 : 0);
        rs.partnerPoll.store(0);
        eachLun([&](int lun) { SendRecordingMarker(a, t, lun, 1); });

        std::unique_ptr<WorkerThread> reader, openAhead, writer;
        std::atomic<uint8_t>& idle = o.sessionAtOnce ? rs.idleCopySao : rs.idleCopyTao;
        std::atomic<uint8_t>& readerIdle = o.sessionAtOnce ? rs.idleReadSao : rs.idleReadTao;
        auto start = [](std::unique_ptr<WorkerThread>& thread) {
            thread->SetHigherPriority();
            thread->Resume();
        };
        idle.store(0);
        if (o.sessionAtOnce) {
            writer = std::make_unique<CopyThread_SAO>(true);
            start(writer);
        }
        {
            const std::string path = scratch_ + "/image" + std::to_string(++images_) + ".bin";
            readertest::WriteFile(path, data);
            WriteTable.clear();
            WriteTableEntry entry;
            entry.path = path;
            entry.expectedSize = data.size();
            WriteTable.push_back(entry);
            rs.sourceKind.store(SOURCE_COMPILATION);
            ResetReaderForRun();
            InitOpenAhead();
            rs.idleOpenAhead.store(0);
            openAhead = std::make_unique<SOpenThread>(true);
            start(openAhead);
            sleepMs(50);
            readerIdle.store(0);
            if (o.sessionAtOnce) reader = std::make_unique<ReadThread_SAO>(true);
            else reader = std::make_unique<ReadThread_TAO>(true);
        }
        start(reader);
        if (!o.sessionAtOnce) {
            writer = std::make_unique<CopyThread_TAO>(true);
            start(writer);
        }
        // Bounded in real time, and each turn gives the threads some real time:
        // on a loaded machine (or under ThreadSanitizer) they may get little of
        // it, and a loop that only moved the virtual clock would run out, or run
        // the clock past the writer's own bounds, before they had their turn.
        // True when the wait ended because the threads were done (a thread's
        // idle flag may drop again for a moment afterwards: a writer that has
        // finished keeps taking empty steps until it is stopped).
        auto waitWhile = [&](const std::function<bool()>& busy) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (busy()) {
                if (std::chrono::steady_clock::now() >= until) return false;
                if (o.duringRun) o.duringRun();
                sleepMs(1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            return true;
        };
        const bool writerDone =
            waitWhile([&] { return (JobRunFlag.load() == 1 && rs.writeFinished.load() == 0) || idle.load() == 0; });
        const bool readerDone = waitWhile([&] { return readerIdle.load() == 0 || rs.idleOpenAhead.load() == 0; });
        out.threadsIdle = writerDone && readerDone;
        StopAndDelete(reader);
        StopAndDelete(openAhead);
        StopAndDelete(writer);
        EndRecordingRun();
        out.finished = rs.writeFinished.load() == 1;
        out.jobRunFlag = JobRunFlag.load();
        rs.writerGate.store(0);

        if (o.sessionAtOnce) {
            // The session-at-once driver's end: synchronize, wait for the disc.
            if (bridge) QueueSyncCache(a, t);
            else SynchronizeCache(a, t, l);
            eachLun([&](int lun) { WaitDiscReady(a, t, lun); });
        } else if (out.finished && o.finish) {
            if (bridge) QueueCloseSession(a, t, 1);
            eachLun([&](int lun) {
                if (!bridge) CloseSession(a, t, lun, 1);
                WaitDiscReady(a, t, lun);
            });
        }
        return out;
    }

    std::vector<uint8_t> ReadBack(int lun, int address, int blocks) {
        std::vector<uint8_t> out(size_t(blocks) * 2048);
        for (int done = 0; done < blocks; done += 20) {
            const int n = std::min(20, blocks - done);
            if (ReadDiskSector(0, WriterTarget.target.load(), lun, 2048, uint32_t(address + done), n,
                               out.data() + size_t(done) * 2048) != 0)
                return {};
        }
        return out;
    }

    std::vector<vbus::LogEntry> Log(uint8_t opcode) const { return bus_->logOf(opcode); }

    ScopedMessageBoxRecorder boxes_;
    std::string scratch_;
    std::unique_ptr<vbus::Bus> bus_;
    int images_ = 0;
};

}  // namespace writertest
