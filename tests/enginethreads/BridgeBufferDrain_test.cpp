// A session-at-once pass on several recorders behind a bridge: the drive
// classes that wait for the buffer to empty after writing wait for the buffer
// of every recorder of the run, not only the last one's.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../engine/BusTestSupport.h"
#include "AppSeams.h"
#include "BridgeTarget.h"
#include "CdDrive.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_mode.h"
#include "Lib_cachereader.h"
#include "Lib_cuesheet.h"
#include "Lib_record.h"
#include "Lib_recstate.h"
#include "Lib_vandrel_dll.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "ReaderRunFixture.h"

namespace {

// Runs a session-at-once pass on two of the three recorders behind an emulated bridge and counts,
// per LUN, the capacity polls that follow the last data write. The fixture queues LUNs 0 and 2,
// allocates the ring and opens both gates' state at zero; Stage then describes one source file in
// the write table. The test loads blanks, sends a cue sheet to each queued LUN, runs the pass and
// judges it from the bus log alone. The run's settings live in globals, so they must be set before
// the pass and reset afterwards.
const char* kBridge = R"({"adapters": [{"name": "Bridge", "devices": [
  {"target": 3, "kind": "bridge", "luns": [
    {"lun": 0, "slot": 5, "spinUpMs": 0, "medium": {"type": "cd-r", "file": "lun0.cdr"}},
    {"lun": 1, "slot": 2, "spinUpMs": 0, "medium": {"type": "cd-r", "file": "lun1.cdr"}},
    {"lun": 2, "slot": 7, "spinUpMs": 0, "medium": {"type": "cd-r", "file": "lun2.cdr"}}]}]}]})";

class QuietView : public RecordPassView {};

class BridgeBufferDrain : public ::testing::Test {
protected:
    BridgeBufferDrain() : bus_(kBridge) {}
    void SetUp() override {
        readertest::InstallReaderMessages(bus_.folder());
        for (int lun : {0, 1, 2}) ASSERT_EQ(TestUnitReady(0, 3, lun, 0), 1);
        ClearQueueLunList();
        // LUN 1 stays out of the queue although it is ready and has a disc, which lets the test
        // tell the run's recorders from the bridge's other ones.
        ASSERT_TRUE(AddQueueLun(0, GetQueueLunSlot(0, 3, 0)));
        ASSERT_TRUE(AddQueueLun(2, GetQueueLunSlot(0, 3, 2)));
        ASSERT_EQ(QueueSelectDrives(0, 3, QueueLunList.slotMask.load()), 0);
        ASSERT_EQ(AllocateCache(6), 0);
        SetRecordPassView(&view_);
        SetOpenAheadWaitTriesForTests(2'000'000);
        RecordingState.readerGate.store(0);
        RecordingState.writerGate.store(0);
    }
    void TearDown() override {
        // The view is a member of the fixture, so the global pointer to it is cleared before the
        // fixture is destroyed.
        SetRecordPassView(nullptr);
        SetMessagePump(nullptr);
        EndRecordingRun();
        FreeCache();
        WriteTable.clear();
        JobRunFlag.store(0);
        SetOpenAheadWaitTriesForTests(0);
        ClearQueueLunList();
        SetWriterTarget(0, 1, 0, 0, "VANDREL", "CD-RW VR-4816");
    }
    void Stage(size_t size) {
        WriteTable.clear();
        WriteTableHeaderCount = 0;
        const std::string path = bus_.folder() + "/src.bin";
        readertest::WriteFile(path, readertest::FileBytes(size, 11));
        WriteTableEntry entry;
        entry.path = path;
        entry.expectedSize = size;
        WriteTable.push_back(entry);
        RecordingStateRecord& rs = RecordingState;
        // Rounds up to whole 2048-byte blocks: 700000 bytes give 702047 / 2048 = 342, the last
        // block only partly filled.
        rs.totalSectors.store(int((size + 2047) / 2048));
        rs.dataMode.store(1);
        rs.dataBlockType.store(8);
        rs.sourceKind.store(SOURCE_COMPILATION);
        rs.underrunProtection.store(0);
        rs.sectorsRead.store(0);
    }

    bustest::BoundBus bus_;
    ScopedMessageBoxRecorder boxes_;
    QuietView view_;
};

// READ BUFFER CAPACITY after the last data write, by LUN, for the classes
// that drain the buffer before (1) and after (6) the synchronize.
TEST_F(BridgeBufferDrain, EveryRecorderOfTheRunIsWaitedFor) {
    for (int vendorType : {VENDOR_TYPE_SAO_REWRITE, VENDOR_TYPE_RAW96}) {
        SCOPED_TRACE("VendorType " + std::to_string(vendorType));
        for (int lun : {0, 2}) {
            {
                // The lock covers just the insert; the inner block releases it before
                // WaitDestinationReady runs.
                std::lock_guard<std::mutex> lock(bus_->mutex());
                std::string error;
                vbus::MediumConfig blank;
                blank.type = vbus::MediumType::CdR;
                // Vendor type and LUN are both in the name, so each pass gets its own blank disc
                // file for each recorder.
                blank.file = bus_.folder() + "/class" + std::to_string(vendorType) + "lun" + std::to_string(lun) + ".cdr";
                ASSERT_TRUE(vbus::bridgeAt(*bus_, 0, 3)->recorder(lun)->insert(blank, &error)) << error;
            }
            WaitDestinationReady(0, 3, lun);
        }
        SetWriterTarget(0, 3, 0, vendorType, "VANDREL", "CD-RW VR-4816");
        Stage(700000);
        // Drops the commands of the disc change, leaving only this run's in the log.
        bus_->clearLog();
        JobRunFlag.store(1);
        RecordingState.writeType.store(RUN_SESSION_AT_ONCE);
        for (int lun : {0, 2}) SendCueSheetAndParameters(0, 3, lun, 0, 0);
        ASSERT_EQ(JobRunFlag.load(), 1);
        RecordSessionAtOnce(0, 0);
        for (const auto& box : boxes_->shown()) ADD_FAILURE() << box.text;
        ASSERT_EQ(JobRunFlag.load(), 1);
        std::map<int, int> polls;
        for (const vbus::LogEntry& e : bus_->log()) {
            // Each data write, to whichever LUN, discards the counts so far. For poll, write, poll
            // LUN 0, poll LUN 2, the map ends as one poll each for 0 and 2.
            if (e.dataLength >= 2048 && !e.dataOut.empty()) polls.clear();  // a data write
            if (e.opcode == 0x5C && e.target == 3) ++polls[e.lun];
        }
        EXPECT_GT(polls[0], 0);
        EXPECT_GT(polls[2], 0);
        // Uses count because indexing would insert the missing key.
        EXPECT_EQ(polls.count(1), 0u) << "LUN 1 is not part of the run";
        EndRecordingRun();
    }
}

}  // namespace
