// Where the copy programs end the tracks of a pressed disc (made at test time
// with genisoimage and sox) in an emulated reader: a short data track ends
// where the next track's pause begins, a short audio track too, whatever
// sector inside it does not read; the last sectors of a session's last track
// are kept when they read. The engine's probe (TrimTrackEnds) and the raw
// copier's (TrimRawTrackEnds) end every track alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "DriveTestBus.h"
#include "Lib_aspi_read.h"
#include "Lib_disclayout.h"
#include "Lib_rawcopy.h"

namespace {

using drivetest::DriveTestBus;

// Track 2 (short audio) and track 3 (long audio, the session's last), each
// after a pause of 2 seconds; track 1 is a small ISO 9660 image.
constexpr int kTrack2Sectors = 300;
constexpr int kTrack3Sectors = 700;

struct EndCase {
    const char* name;
    std::vector<int> unreadable;  // sectors of track 2, counted from its start
    int track2End;                // expected end of track 2, from its start
};

class TrackEnds : public DriveTestBus, public ::testing::WithParamInterface<EndCase> {
protected:
    void SetUp() override {
        DriveTestBus::SetUp();
        const std::string make =
            "cd '" + scratch_ +
            "' && mkdir tree && seq 1 20000 > tree/numbers.txt && genisoimage -quiet -V ENDS -o data.iso tree"
            " && sox -D -r 44100 -c 2 -n -b 16 -e signed-integer -L a2.raw synth " +
            std::to_string(kTrack2Sectors * 588) + "s sine 440 gain -6" +
            " && sox -D -r 44100 -c 2 -n -b 16 -e signed-integer -L a3.raw synth " +
            std::to_string(kTrack3Sectors * 588) + "s sine 550 gain -6";
        ASSERT_EQ(std::system(make.c_str()), 0) << "genisoimage and sox make the disc";
        std::ofstream(Scratch("disc.cue")) << "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                                              "FILE \"a2.raw\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"
                                              "    INDEX 01 00:00:00\n"
                                              "FILE \"a3.raw\" BINARY\n  TRACK 03 AUDIO\n    PREGAP 00:02:00\n"
                                              "    INDEX 01 00:00:00\n";
        std::ifstream iso(Scratch("data.iso"), std::ios::binary | std::ios::ate);
        dataSectors_ = int(iso.tellg() / 2048);
        // The data track and the pause after it make a short track of the table of contents.
        ASSERT_LE(dataSectors_ + 150, 600);
    }

    // The reader with the disc, these sectors of track 2 unreadable, and the
    // record as the table of contents gives it.
    void Insert(const std::vector<int>& unreadable) {
        std::string list;
        for (int n : unreadable) list += (list.empty() ? "" : ",") + std::to_string(Track2Start() + n);
        StartBus(R"([{"target": 1, "lun": 0, "kind": "cd-reader", "spinUpMs": 0, "medium": {"type": "cd-rom",
                      "image": "disc.cue", "defects": {"unreadable": [)" + list + "]}}}]");
        ASSERT_FALSE(HasFatalFailure());
        TestUnitReady(0, 1, 0, 0);
        ASSERT_EQ(TestUnitReady(0, 1, 0, 0), 1);
        ASSERT_EQ(ReadTocRecord(kReader, record_), 0);
        ASSERT_EQ(LayoutTrackCount(record_), 3);
        ASSERT_EQ(record_.trackStart[1], Track2Start());
        ASSERT_EQ(record_.trackStart[2], Track3Start());
    }

    int Track2Start() const { return dataSectors_ + 150; }
    int Track3Start() const { return Track2Start() + kTrack2Sectors + 150; }

    const DiscRecorder kReader{0, 1, 0, 0, 1};
    int dataSectors_ = 0;
    DiscLayoutRecord record_{};
};

TEST_P(TrackEnds, ShortTracksEndWhereTheNextPauseBegins) {
    const EndCase& c = GetParam();
    const struct {
        const char* name;
        void (*trim)(const DiscRecorder&, int, DiscLayoutRecord&);
    } probes[] = {{"TrimTrackEnds", TrimTrackEnds}, {"TrimRawTrackEnds", TrimRawTrackEnds}};
    Insert(c.unreadable);
    ASSERT_FALSE(HasFatalFailure());
    for (const auto& probe : probes) {
        SCOPED_TRACE(probe.name);
        ASSERT_EQ(ReadTocRecord(kReader, record_), 0);
        probe.trim(kReader, 1, record_);
        // The data track stops before the audio pause: not one audio sector in it.
        EXPECT_EQ(record_.trackLastReadable[0], dataSectors_ - 1);
        EXPECT_EQ(record_.trackLastReadable[1], Track2Start() + c.track2End);
        // A pressed disc's last sectors before its lead-out read: they stay.
        EXPECT_EQ(record_.trackLastReadable[2], Track3Start() + kTrack3Sectors - 1);
        EXPECT_TRUE(boxes_->shown().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Discs, TrackEnds,
    ::testing::Values(EndCase{"Readable", {}, kTrack2Sectors - 1},
                      // A sector that does not read lies inside the track: the copy
                      // meets it as a read error (or skips it).
                      EndCase{"UnreadableSectorInside", {100}, kTrack2Sectors - 1},
                      EndCase{"UnreadableRunInside", {17, 18, 19, 250}, kTrack2Sectors - 1},
                      // The last two before the pause do not read: a run-out.
                      EndCase{"RunOutBeforeThePause", {kTrack2Sectors - 2, kTrack2Sectors - 1}, kTrack2Sectors - 3},
                      // Of more that do not read there, only the run-out's two go.
                      EndCase{"UnreadableUpToThePause",
                              {kTrack2Sectors - 5, kTrack2Sectors - 4, kTrack2Sectors - 3, kTrack2Sectors - 2,
                               kTrack2Sectors - 1},
                              kTrack2Sectors - 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
