// A pressed three-track audio disc (made with sox) in an emulated reader copied
// session at once onto an emulated CD-R by recorder class and onto two
// recorders behind a bridge, and track at once (also in a test pass and into
// an image): the copy, exported
// as .bin/.cue, reads in cd-info with the source's tracks and lengths, and
// bchunk cuts tracks equal to the source's. A write error and an abort each end
// the copy with the threads joined.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../engine/BusTestSupport.h"
#include "../engine/CopyTestSupport.h"
#include "AppSeams.h"
#include "Bytes.h"
#include "Lib_copyring.h"
#include "CdDrive.h"
#include "BridgeTarget.h"
#include "Disc.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_audiocopy.h"
#include "Lib_copysource.h"
#include "Lib_record.h"
#include "Lib_recstate.h"
#include "Lib_vandrel_dll.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "CopyBusSupport.h"
#include "ReaderRunFixture.h"
#include "VirtualBus.h"

namespace {

constexpr int kSamplesPerSector = 588;
const std::vector<int> kLengths{400, 700, 650};

enum class Stop { None, WriteError, Abort };

struct ClassCase {
    const char* name;
    int vendorType;
    Stop stop = Stop::None;
    bool bridge = false;  // two recorders behind a bridge on 0:3
};
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class AudioCopySao : public ::testing::TestWithParam<ClassCase> {
protected:
    void SetUp() override {
        // The texts of this executable's other runs (one catalogue per process).
        readertest::InstallReaderMessages(folder_.path());
        useVirtualTime();
        MarkUiThread();
        ClearQueueLunList();
        ASSERT_EQ(AllocateCache(6), 0);
        std::ofstream cue(folder_.path() + "/source.cue");
        for (size_t i = 0; i < kLengths.size(); ++i) {
            const std::string file = "t" + std::to_string(i + 1) + ".raw";
            const std::string make = "cd '" + folder_.path() + "' && sox -D -r 44100 -c 2 -n -b 16 -e signed-integer -L " +
                                     file + " synth " + std::to_string(kLengths[i] * kSamplesPerSector) + "s sine " +
                                     std::to_string(330 + 110 * i) + " gain -6";
            ASSERT_EQ(std::system(make.c_str()), 0) << make;
            cue << "FILE \"" << file << "\" BINARY\n  TRACK 0" << (i + 1) << " AUDIO\n    INDEX 01 00:00:00\n";
        }
        cue.close();
        std::string error;
        bus_ = vbus::Bus::fromJson(std::string(R"({"adapters": [{"name": "Bus", "devices": [
            {"target": 1, "lun": 0, "kind": "cd-reader", "spinUpMs": 0,
             "medium": {"type": "cd-rom", "image": "source.cue"}},)") + copytest::kCopyRecorderDevices,
                                   folder_.path(), &error);
        ASSERT_TRUE(bus_) << error;
        copytest::BindCopyBus(*bus_, {1, 2});
        if (HasFatalFailure()) return;
        ASSERT_EQ(LayoutTrackCount(CopySource.record), 3);
        SetAudioCopySourceImage(-1, false);
        SetAudioCopyCheckedTracks({1, 2, 3});
        copytest::UseCopyRecorders(GetParam().bridge, GetParam().vendorType);
        if (HasFatalFailure()) return;
        RecordingState.underrunProtection.store(0);
    }
    void TearDown() override {
        SetMessagePump(nullptr);
        SetAudioCopyCheckedTracks({});
        copytest::ReleaseCopyBus(bus_);
    }

    void Copy() {
        JobRunFlag.store(1);
        if (GetParam().bridge) {
            for (int i = 0; i < QueueLunList.count.load(); ++i) BuildAudioCopyCueSheet(0, 3, QueueLunList.lun[i], 0, 0);
        } else {
            BuildAudioCopyCueSheet(0, 2, 0, 0, 0);
        }
        ASSERT_EQ(JobRunFlag.load(), 1);
        CopyAudioDiscSao(0);
    }

    int SourceLength(int t) const {
        return CopySource.record.trackLastReadable[t - 1] - CopySource.record.trackStart[t - 1] + 1;
    }

    bustest::ScratchFolder folder_;
    std::unique_ptr<vbus::Bus> bus_;
    ScopedMessageBoxRecorder boxes_;

    // The disc, exported as `name`.bin/.cue, holds the source's tracks.
    // Track at once: each track may end in its run-out and the next one's gap.
    void ExpectCopy(const vbus::Disc& disc, const std::string& name, bool withGaps = false) {
        SCOPED_TRACE(name);
        const std::string cue = folder_.path() + "/" + name + ".cue";
        std::string error;
        ASSERT_TRUE(disc.exportBinCue(cue, &error)) << error;
        // cd-info: three audio tracks of the source's lengths.
        const std::string info = copytest::RunTool("cd-info --no-header --no-device-info --cue-file '" + cue + "' 2>&1");
        const std::regex row(R"(\n\s*(\d+|170): \d\d:\d\d:\d\d\s+(\d+)\s+(\w+))");
        std::vector<int> lsns;
        for (auto it = std::sregex_iterator(info.begin(), info.end(), row); it != std::sregex_iterator(); ++it) {
            lsns.push_back(std::stoi((*it)[2]));
            if ((*it)[1] != "170") {
                EXPECT_EQ((*it)[3], "audio") << info;
            }
        }
        ASSERT_EQ(lsns.size(), 4u) << info;
        for (int t = 1; t <= 3; ++t) {
            const int length = lsns[size_t(t)] - lsns[size_t(t - 1)];
            if (withGaps) {
                // The run-out of the closed track and the next track's pregap.
                EXPECT_GE(length, SourceLength(t)) << info;
                EXPECT_LE(length, SourceLength(t) + 152) << info;
            } else {
                EXPECT_EQ(length, SourceLength(t)) << info;
            }
        }

        // bchunk: every track's samples are the source's.
        const std::string cut =
            copytest::RunTool("cd '" + folder_.path() + "' && bchunk " + name + ".bin " + name + ".cue " + name + "- 2>&1");
        for (int t = 1; t <= 3; ++t) {
            const std::vector<uint8_t> got =
                copytest::ReadWhole(folder_.path() + "/" + name + "-0" + std::to_string(t) + ".cdr");
            std::vector<uint8_t> want = copytest::ReadWhole(folder_.path() + "/t" + std::to_string(t) + ".raw");
            want.resize(size_t(SourceLength(t)) * 2352);
            ASSERT_GE(got.size(), want.size()) << "track " << t << "\n" << cut;
            if (!withGaps) {
                ASSERT_EQ(got.size(), want.size()) << "track " << t;
            }
            EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << "track " << t;
        }
    }
};

TEST_P(AudioCopySao, TheCopyHoldsTheSourcesTracks) {
    Copy();
    ASSERT_EQ(JobRunFlag.load(), 1);
    for (const auto& box : boxes_->shown()) ADD_FAILURE() << box.text;
    if (GetParam().bridge) {
        for (int lun : {0, 1}) ExpectCopy(*vbus::bridgeAt(*bus_, 0, 3)->recorder(lun)->disc(), "lun" + std::to_string(lun));
    } else {
        ExpectCopy(*bus_->drive(0, 2, 0)->disc(), "copy");
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, AudioCopySao,
                         ::testing::Values(ClassCase{"Ordinary", VENDOR_TYPE_ORDINARY},
                                           ClassCase{"Class1", VENDOR_TYPE_SAO_REWRITE},
                                           ClassCase{"Class4", VENDOR_TYPE_RELOAD_WRITE12},
                                           ClassCase{"Class6", VENDOR_TYPE_RAW96},
                                           ClassCase{"Class2", VENDOR_TYPE_TAO_ONLY},
                                           ClassCase{"Class7", VENDOR_TYPE_TAO_ONLY_7},
                                           ClassCase{"TwoRecordersBehindABridge", VENDOR_TYPE_ORDINARY, Stop::None, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Track at once: each checked track written and closed as a track of its own
// at the recorder's next writable address, then the session closed.
class AudioCopyTao : public AudioCopySao {};
class AudioCopyTaoTracks : public AudioCopySao {};

TEST_P(AudioCopyTaoTracks, EachTrackIsATrackOfItsOwn) {
    JobRunFlag.store(1);
    bus_->clearLog();
    for (int t = 1; t <= 3 && JobRunFlag.load() == 1; ++t) {
        SetAudioCopyTaoTrack(t, t);
        CopyAudioDiscTao(0, false, -1);
    }
    ASSERT_EQ(JobRunFlag.load(), 1);
    for (const auto& box : boxes_->shown()) ADD_FAILURE() << box.text;
    if (GetParam().bridge) {
        for (int lun : {0, 1}) {
            ASSERT_EQ(CloseSession(0, 3, lun, 1), 0);
            WaitDestinationReady(0, 3, lun);
            ExpectCopy(*vbus::bridgeAt(*bus_, 0, 3)->recorder(lun)->disc(), "taolun" + std::to_string(lun), true);
        }
        return;
    }
    EXPECT_EQ(bus_->logOf(0x55).size(), 9u) << "three write-parameter pages a track";
    EXPECT_EQ(bus_->logOf(0x5B).size(), 3u) << "one close a track";
    ASSERT_EQ(CloseSession(0, 2, 0, 1), 0);
    WaitDestinationReady(0, 2, 0);
    ExpectCopy(*bus_->drive(0, 2, 0)->disc(), "tao", true);
}

INSTANTIATE_TEST_SUITE_P(Recorders, AudioCopyTaoTracks,
                         ::testing::Values(ClassCase{"Ordinary", VENDOR_TYPE_ORDINARY},
                                           ClassCase{"TwoRecordersBehindABridge", VENDOR_TYPE_ORDINARY, Stop::None, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A test pass goes through every track and leaves the disc blank.
TEST_P(AudioCopyTao, ATestPassLeavesTheDiscBlank) {
    JobRunFlag.store(1);
    for (int t = 1; t <= 3 && JobRunFlag.load() == 1; ++t) {
        SetAudioCopyTaoTrack(t, t);
        CopyAudioDiscTao(1, false, -1);
    }
    EXPECT_EQ(JobRunFlag.load(), 1);
    for (const auto& box : boxes_->shown()) ADD_FAILURE() << box.text;
    EXPECT_TRUE(bus_->drive(0, 2, 0)->disc()->tracks().empty());
}

// Copied to an image instead: the file holds the tracks' sectors one after
// another, and the recorder is not spoken to.
TEST_P(AudioCopyTao, ToAnImageHoldsTheTracks) {
    const std::string image = folder_.path() + "/copy.img";
    const int fd = ::open(image.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    JobRunFlag.store(1);
    bus_->clearLog();
    for (int t = 1; t <= 3 && JobRunFlag.load() == 1; ++t) {
        SetAudioCopyTaoTrack(t, t);
        CopyAudioDiscTao(0, true, fd);
    }
    ::close(fd);
    EXPECT_EQ(JobRunFlag.load(), 1);
    for (const auto& box : boxes_->shown()) ADD_FAILURE() << box.text;
    for (const auto& e : bus_->log()) EXPECT_NE(e.target, 2) << "a command to the recorder";
    std::vector<uint8_t> want;
    for (int t = 1; t <= 3; ++t) {
        std::vector<uint8_t> track = copytest::ReadWhole(folder_.path() + "/t" + std::to_string(t) + ".raw");
        track.resize(size_t(SourceLength(t)) * 2352);
        want.insert(want.end(), track.begin(), track.end());
    }
    EXPECT_TRUE(copytest::ReadWhole(image) == want);
}

// A write the recorder refuses and an abort by the user during a track each
// end the track with the threads joined, the cache synchronized and nothing
// closed: the refusal with that command's one box, the abort with at most one
// (the writer's, when its bound on the pending write ran out first).
class AudioCopyTaoStops : public AudioCopySao {};

TEST_P(AudioCopyTaoStops, EndsTheTrackCleanly) {
    const bool abort = GetParam().stop == Stop::Abort;
    JobRunFlag.store(1);
    if (abort) {
        // The recorder answers every write "long write in progress": the track
        // cannot end before the user presses Abort.
        vbus::FaultRule busy = vbus::FaultRule::failNth(0x2A, 1, vbus::Sense{2, 0x04, 0x08});
        busy.count = 0;
        bus_->addFault(busy);
        SetMessagePump([] {
            if (RecordingState.writerGate.load() == 1) JobRunFlag.store(0);
        });
    } else {
        bus_->addFault(vbus::FaultRule::failNth(0x2A, 3, vbus::Sense{3, 0x0C, 0x00}));
    }
    bus_->clearLog();
    SetAudioCopyTaoTrack(abort ? 2 : 1, 1);
    CopyAudioDiscTao(0, false, -1);
    SetMessagePump(nullptr);
    EXPECT_EQ(JobRunFlag.load(), 0);
    if (abort) {
        EXPECT_LE(boxes_->shown().size(), 1u);
    } else {
        EXPECT_EQ(boxes_->shown().size(), 1u);
    }
    EXPECT_EQ(RecordingState.idleReadTao.load(), 1);
    EXPECT_EQ(RecordingState.idleCopyTao.load(), 1);
    EXPECT_FALSE(bus_->logOf(0x35).empty()) << "the cache was not synchronized";
    EXPECT_TRUE(bus_->logOf(0x5B).empty()) << "a stopped track was closed";
}

INSTANTIATE_TEST_SUITE_P(Stops, AudioCopyTaoStops,
                         ::testing::Values(ClassCase{"WriteError", VENDOR_TYPE_ORDINARY, Stop::WriteError},
                                           ClassCase{"Abort", VENDOR_TYPE_ORDINARY, Stop::Abort}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Ordinary, AudioCopyTao, ::testing::Values(ClassCase{"Ordinary", VENDOR_TYPE_ORDINARY}),
                         [](const auto& info) { return std::string(info.param.name); });

// A write the recorder refuses and an abort by the user each end the copy with
// every thread joined, at most the failing command's one box, the recorder
// synchronized and its write parameters reset, and no reload (class 3).
class AudioCopySaoStops : public AudioCopySao {};

TEST_P(AudioCopySaoStops, EndsTheCopyCleanly) {
    const bool abort = GetParam().stop == Stop::Abort;
    if (abort) {
        // From the third write on the recorder answers "long write in
        // progress", so the copy cannot end on its own however fast the
        // threads run; the user presses Abort once the writer is under way.
        vbus::FaultRule busy = vbus::FaultRule::failNth(0x2A, 3, vbus::Sense{2, 0x04, 0x08});
        busy.count = 0;
        bus_->addFault(busy);
        SetMessagePump([] {
            if (RecordingState.writerGate.load() == 1) JobRunFlag.store(0);
        });
    } else {
        bus_->addFault(vbus::FaultRule::failNth(0x2A, 12, vbus::Sense{3, 0x0C, 0x00}));
    }
    bus_->clearLog();
    Copy();
    SetMessagePump(nullptr);
    EXPECT_EQ(JobRunFlag.load(), 0);
    EXPECT_EQ(boxes_->shown().size(), abort ? 0u : 1u);
    EXPECT_LT(CopyRingState.tracksWritten.load(), 3);
    EXPECT_EQ(RecordingState.idleCopySao.load(), 1);
    EXPECT_EQ(RecordingState.idleReadSao.load(), 1);
    EXPECT_FALSE(bus_->logOf(0x35).empty()) << "the recorder was not synchronized";
    EXPECT_TRUE(bus_->logOf(0x1B).empty()) << "the disc was reloaded";
    const auto selects = bus_->logOf(0x55);
    ASSERT_FALSE(selects.empty());
    const auto& page = selects.back().dataOut;
    const size_t at = 8 + bytes::getBe16(&page[6]);
    ASSERT_GE(page.size(), at + 16);
    EXPECT_EQ(page[at + 2] & 0x1F, 2) << "session at once, no test";
}

INSTANTIATE_TEST_SUITE_P(Stops, AudioCopySaoStops,
                         ::testing::Values(ClassCase{"WriteError", VENDOR_TYPE_RELOAD, Stop::WriteError},
                                           ClassCase{"Abort", VENDOR_TYPE_RELOAD, Stop::Abort}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
