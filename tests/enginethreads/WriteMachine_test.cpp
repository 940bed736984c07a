// The writer threads end to end against emulated recorders: each drive class
// in track at once and session at once, read back byte for byte; long-write
// answers resent; a refused write stopping the run with one box; an abort in
// every wait of the writer ending the run.
#include "WriterRunFixture.h"

namespace writertest {
namespace {

struct ClassRun {
    const char* name;
    int vendorType;
    bool sessionAtOnce;
    const char* settings;  // extra drive settings
    uint8_t dataOpcode;    // the command that carries the data
    int dataMode = 1;
};
void PrintTo(const ClassRun& c, std::ostream* os) { *os << c.name; }

// Class 6 records through its continued write, paced by a small drive buffer
// that drains at the write speed.
const ClassRun kClassRuns[] = {
    {"OrdinaryTrackAtOnce", VENDOR_TYPE_ORDINARY, false, "", 0x2A},
    {"OrdinarySessionAtOnce", VENDOR_TYPE_ORDINARY, true, "", 0x2A},
    {"Class1TrackAtOnce", VENDOR_TYPE_SAO_REWRITE, false, "", 0x2A},
    {"Class1SessionAtOnce", VENDOR_TYPE_SAO_REWRITE, true, "", 0x2A},
    {"Class3SessionAtOnce", VENDOR_TYPE_RELOAD, true, "", 0x2A},
    {"Class4TrackAtOnce", VENDOR_TYPE_RELOAD_WRITE12, false, "", 0x2A},
    {"Class4SessionAtOnce", VENDOR_TYPE_RELOAD_WRITE12, true, "", 0xAA},
    {"Class6TrackAtOnce", VENDOR_TYPE_RAW96, false, R"(, "pace": true, "bufferKB": 160)", 0x2A},
    {"Class6SessionAtOnce", VENDOR_TYPE_RAW96, true, R"(, "pace": true, "bufferKB": 160)", 0xE1},
    {"Class9SessionAtOnce", VENDOR_TYPE_UNDERRUN_FREE, true, "", 0x2A},
    {"OrdinaryTrackAtOnceMode2", VENDOR_TYPE_ORDINARY, false, "", 0x2A, 2},
    {"OrdinarySessionAtOnceMode2", VENDOR_TYPE_ORDINARY, true, "", 0x2A, 2},
    {"Class6SessionAtOnceMode2", VENDOR_TYPE_RAW96, true, R"(, "pace": true, "bufferKB": 160)", 0xE1, 2},
};

class WriterClassRun : public WriterRun, public ::testing::WithParamInterface<ClassRun> {};

TEST_P(WriterClassRun, RecordsAndReadsBackByteForByte) {
    const ClassRun& c = GetParam();
    StartRecorder(c.settings);
    SetWriterTarget(0, 1, 0, c.vendorType, "VANDREL", "CD-RW VR-4816");
    RunOptions o;
    o.vendorType = c.vendorType;
    o.sessionAtOnce = c.sessionAtOnce;
    o.dataMode = c.dataMode;
    const std::vector<uint8_t> data = Pattern(o.sectors, 3);
    const RunResult r = Run(o, data);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.jobRunFlag, 1);
    EXPECT_TRUE(r.threadsIdle);
    for (const auto& box : boxes_->shown()) ADD_FAILURE() << box.text;
    // The disc's table of contents puts the track where the data was written,
    // and the data reads back from there.
    int tracks = 0, starts[8] = {};
    ASSERT_EQ(ReadToc(0, 1, 0, 0, 0, &tracks, starts, nullptr, 8), 0);
    ASSERT_EQ(tracks, 1);
    EXPECT_EQ(starts[0], r.dataStart);
    EXPECT_EQ(ReadBack(0, starts[0], o.sectors), data);

    // Every data command went as the class sends it, one at a time.
    const auto writes = Log(c.dataOpcode);
    ASSERT_FALSE(writes.empty());
    for (uint8_t other : {uint8_t(0x2A), uint8_t(0xAA), uint8_t(0xE1)})
        if (other != c.dataOpcode) {
            EXPECT_TRUE(Log(other).empty()) << int(other);
        }
    if (c.sessionAtOnce && c.dataOpcode != 0xE1) {
        // Six pregap commands of 25 blocks from S - 150, then the data, then S+T
        // and S+T+1: every command starts where the one before ended.
        ASSERT_GT(writes.size(), 7u);
        int expected = r.dataStart - 150;
        for (size_t i = 0; i < writes.size(); ++i) {
            const uint8_t* cdb = writes[i].cdb.data();
            const int address = int32_t(bytes::getBe32(cdb + 2));
            const int count = c.dataOpcode == 0xAA ? int(bytes::getBe32(cdb + 6)) : bytes::getBe16(cdb + 7);
            EXPECT_EQ(address, expected) << "command " << i;
            if (i < 6) {
                EXPECT_EQ(count, 25) << "pregap command " << i;
            }
            expected = address + count;
        }
        EXPECT_EQ(expected, r.dataStart + o.sectors + 2);
    }
    if (c.dataOpcode == 0xE1) {
        // The empty write came first; the buffer was read before it filled.
        EXPECT_EQ(bytes::getBe32(writes.front().cdb.data() + 6), 0u);
        EXPECT_GT(Log(0x5C).size(), 1u);
    }
    if (!c.sessionAtOnce) {
        // The track was closed by the writer, naming a track with IMMED set.
        const auto closes = Log(0x5B);
        ASSERT_GE(closes.size(), 1u);
        EXPECT_EQ(closes[0].cdb[1] & 0x01, 1);
        EXPECT_EQ(closes[0].cdb[2], 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, WriterClassRun, ::testing::ValuesIn(kClassRuns),
                         [](const ::testing::TestParamInfo<ClassRun>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace writertest

namespace writertest {
namespace {

// The writer thread waits for the recorder after closing the track without the
// windows' wait cursor: the hook runs on the user-interface thread only.
TEST_F(WriterRun, WaitCursorOnlyOnTheUserInterfaceThread) {
    StartRecorder();
    std::mutex mutex;
    std::vector<std::thread::id> callers;
    SetWaitCursorHook([&](bool) {
        std::lock_guard<std::mutex> lock(mutex);
        callers.push_back(std::this_thread::get_id());
    });
    RunOptions o;
    const RunResult r = Run(o, Pattern(o.sectors, 9));
    WaitDestinationReady(0, 1, 0);
    SetWaitCursorHook(nullptr);
    EXPECT_TRUE(r.finished);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(callers.empty());
    for (const std::thread::id& id : callers) EXPECT_EQ(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace writertest
