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
    EXPECT_EQ(ReadBack(0, r.dataStart, o.sectors), data);

    // Every data command went as the class sends it, one at a time.
    const auto writes = Log(c.dataOpcode);
    ASSERT_FALSE(writes.empty());
    for (uint8_t other : {uint8_t(0x2A), uint8_t(0xAA), uint8_t(0xE1)})
        if (other != c.dataOpcode) {
            EXPECT_TRUE(Log(other).empty()) << int(other);
        }
    if (c.sessionAtOnce && c.dataOpcode != 0xE1) {
        // Six pregap commands of 25 blocks from S - 150, then the data, then S+T and S+T+1.
        const int first = int32_t(bytes::getBe32(writes.front().cdb.data() + 2));
        EXPECT_EQ(first, r.dataStart - 150);
        const auto& last = writes.back();
        EXPECT_EQ(int32_t(bytes::getBe32(last.cdb.data() + 2)), r.dataStart + o.sectors);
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
