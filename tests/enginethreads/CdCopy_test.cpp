// Pressed discs in an emulated reader (a data CD made with genisoimage, an
// audio CD made with sox, a mixed-mode disc, a Mode 2 disc, a two-session
// disc) copied onto emulated CD-Rs (one, or two behind a bridge) track at once
// and session at once. Every copied track reads back equal to the source's
// (Mode 2 track at once: the 2332 bytes a block the recorder takes); the data
// track, exported as .iso,
// equals the source image and passes isoinfo and xorriso; audio tracks cut by
// bchunk equal the source's. A source with unreadable sectors copies with
// error skipping, the replaced sectors zero and counted; without it the copy
// stops with the read error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../engine/BusTestSupport.h"
#include "../engine/CopyTestSupport.h"
#include "AppSeams.h"
#include "BridgeTarget.h"
#include "CdDrive.h"
#include "Disc.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_audiocopy.h"
#include "Lib_cdcopy.h"
#include "Lib_copysource.h"
#include "Lib_recstate.h"
#include "Lib_vandrel_dll.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "CopyBusSupport.h"
#include "ReaderRunFixture.h"
#include "VirtualBus.h"

namespace {

enum class Source { Data, Audio, Mixed, Mode2, TwoSessions };
enum class Mode { Tao, Sao };

struct CopyCase {
    const char* name;
    Source source;
    Mode mode;
    // Unreadable source sectors (LBAs of the data track) and error skipping.
    std::vector<int> unreadable = {};
    bool errorSkip = false;
    // Two recorders behind a bridge at 0:3 instead of the one at 0:2.
    bool bridge = false;
};

constexpr int kAudioSectors = 320;
constexpr int kMode2Sectors = 330;

class CdCopy : public ::testing::TestWithParam<CopyCase> {
protected:
    void SetUp() override {
        readertest::InstallReaderMessages(folder_.path());
        useVirtualTime();
        MarkUiThread();
        ClearQueueLunList();
        ASSERT_EQ(AllocateCache(6), 0);
        MakeSources();
        std::string defects;
        if (!GetParam().unreadable.empty()) {
            defects = R"(, "defects": {"unreadable": [)";
            for (size_t i = 0; i < GetParam().unreadable.size(); ++i)
                defects += (i ? "," : "") + std::to_string(GetParam().unreadable[i]);
            defects += "]}";
        }
        std::string error;
        bus_ = vbus::Bus::fromJson(R"({"adapters": [{"name": "Bus", "devices": [
            {"target": 1, "lun": 0, "kind": "cd-reader", "spinUpMs": 0,
             "medium": {"type": "cd-rom", "image": ")" + SourceImage() + "\"" + defects + R"(}},)" + copytest::kCopyRecorderDevices,
                                   folder_.path(), &error);
        ASSERT_TRUE(bus_) << error;
        copytest::BindCopyBus(*bus_, {1, 2});
        if (HasFatalFailure()) return;
        ASSERT_GE(LayoutTrackCount(CopySource.record), 1);
        SetAudioCopySourceImage(-1, false);
        copytest::UseCopyRecorders(GetParam().bridge, VENDOR_TYPE_ORDINARY);
        if (HasFatalFailure()) return;
        RecordingState.underrunProtection.store(0);
        CdCopyRun.errorSkip.store(GetParam().errorSkip ? 1 : 0);
        CdCopyRun.replacedSectors.store(0);
    }
    void TearDown() override {
        CdCopyRun.errorSkip.store(0);
        copytest::ReleaseCopyBus(bus_);
    }

    std::string Path(const std::string& name) const { return folder_.path() + "/" + name; }

    void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

    void MakeSources() {
        const std::string cd = "cd '" + folder_.path() + "' && ";
        Shell(cd + "mkdir -p tree/docs && seq 1 300000 > tree/numbers.txt && seq 7 3 90000 > tree/docs/more.txt && "
                   "genisoimage -quiet -R -J -V COPYSRC -o data.iso tree");
        for (int i = 1; i <= 2; ++i)
            Shell(cd + "sox -D -r 44100 -c 2 -n -b 16 -e signed-integer -L a" + std::to_string(i) + ".raw synth " +
                  std::to_string(kAudioSectors * 588) + "s sine " + std::to_string(300 + 200 * i) + " gain -6");
        // Mode 2 sectors of 2336 bytes: a form-2 sub-header and numbered bytes.
        std::vector<uint8_t> m2 = readertest::FileBytes(size_t(kMode2Sectors) * 2336, 7);
        for (int s = 0; s < kMode2Sectors; ++s) {
            uint8_t* sub = m2.data() + size_t(s) * 2336;
            const uint8_t header[8] = {0, 0, 0x20, 0, 0, 0, 0x20, 0};
            std::memcpy(sub, header, 8);
        }
        readertest::WriteFile(Path("m2.bin"), m2);
        std::ofstream(Path("audio.cue")) << "FILE \"a1.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                            "FILE \"a2.raw\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
        std::ofstream(Path("mixed.cue")) << "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                                            "FILE \"a1.raw\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"
                                            "    INDEX 01 00:00:00\n"
                                            "FILE \"a2.raw\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n";
        std::ofstream(Path("mode2.cue")) << "FILE \"m2.bin\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n";
        std::ofstream(Path("two.cue")) << "REM SESSION 01\nFILE \"a1.raw\" BINARY\n  TRACK 01 AUDIO\n"
                                          "    INDEX 01 00:00:00\n"
                                          "REM SESSION 02\nFILE \"data.iso\" BINARY\n  TRACK 02 MODE1/2048\n"
                                          "    INDEX 01 00:00:00\n";
    }

    std::string SourceImage() const {
        switch (GetParam().source) {
        case Source::Data: return "data.iso";
        case Source::Audio: return "audio.cue";
        case Source::Mixed: return "mixed.cue";
        case Source::Mode2: return "mode2.cue";
        case Source::TwoSessions: return "two.cue";
        }
        return {};
    }

    // The copy run's part: every track of every session, track at once or a
    // session at a time.
    void Copy(uint8_t testFlag = 0) {
        const DiscLayoutRecord& record = CopySource.record;
        JobRunFlag.store(1);
        for (int s = 0; s < LayoutSessionCount(record) && JobRunFlag.load() == 1; ++s) {
            int first = 0, last = 0;
            ASSERT_TRUE(LayoutSessionTracks(record, s, &first, &last));
            CdCopyRun.session.store(s);
            if (GetParam().mode == Mode::Sao) {
                for (const Copied& c : Copies()) {
                    if (BuildCopyCueSheet(0, c.target, c.lun, testFlag, s) != 1) {
                        ADD_FAILURE() << "cue sheet of session " << s << ": " << CueText();
                        return;
                    }
                }
                CopySessionSao(testFlag);
            } else {
                for (int t = first; t <= last && JobRunFlag.load() == 1; ++t) {
                    CdCopyRun.track.store(t);
                    CopyTrackTao(testFlag, false, -1);
                }
            }
        }
    }

    // Where the copies are.
    struct Copied {
        int target, lun;
    };
    std::vector<Copied> Copies() const {
        if (GetParam().bridge) return {{3, 0}, {3, 1}};
        return {{2, 0}};
    }
    const vbus::Disc& DiscOf(const Copied& c) const {
        return c.target == 3 ? *vbus::bridgeAt(*bus_, 0, 3)->recorder(c.lun)->disc() : *bus_->drive(0, 2, 0)->disc();
    }

    std::string CueText() const {
        std::string text;
        char hex[4];
        for (int i = 0; i < CopyCueEntries() * 8; ++i) {
            std::snprintf(hex, sizeof hex, "%02X%c", CopyCueBuffer()[i], i % 8 == 7 ? '|' : ' ');
            text += hex;
        }
        return text;
    }

    // Sectors of a track in its read format.
    std::vector<uint8_t> ReadTrack(int target, int start, int count, int mode, int lun = 0) {
        const SectorReadFormat format = TrackReadFormat(mode);
        std::vector<uint8_t> out(size_t(count) * size_t(format.sectorSize));
        for (int at = 0; at < count;) {
            const int n = std::min(25, count - at);
            std::vector<uint8_t> chunk(size_t(n) * 2352 + 64);
            EXPECT_EQ(ReadSectorsRetry(DiscRecorder{0, target, lun, 0, 0}, format, uint32_t(start + at), n, chunk.data(), 1),
                      REQUEST_DONE)
                << "target " << target << " lba " << start + at;
            std::memcpy(out.data() + size_t(at) * size_t(format.sectorSize), chunk.data(), size_t(n) * size_t(format.sectorSize));
            at += n;
        }
        return out;
    }

    // Every source track is on the copy with the same bytes (unreadable
    // sectors of an error-skipping copy as zeros).
    void ExpectTracksEqual(const Copied& where) {
        const DiscLayoutRecord& source = CopySource.record;
        DiscLayoutRecord copy;
        ASSERT_EQ(ReadTocRecord(DiscRecorder{0, where.target, where.lun, 0, 0}, copy), 0);
        ASSERT_EQ(LayoutTrackCount(copy), LayoutTrackCount(source));
        ASSERT_EQ(LayoutSessionCount(copy), LayoutSessionCount(source));
        for (int t = 1; t <= LayoutTrackCount(source); ++t) {
            SCOPED_TRACE("track " + std::to_string(t));
            const int mode = source.trackMode[t - 1];
            ASSERT_EQ(copy.trackMode[t - 1], mode);
            const int start = source.trackStart[t - 1];
            const int length = source.trackLastReadable[t - 1] - start + 1;
            // Unreadable sectors are not read from the source: they are expected as zeros.
            std::vector<uint8_t> want;
            const int size = TrackReadFormat(mode).sectorSize;
            for (int at = 0; at < length; at += 25) {
                const int n = std::min(25, length - at);
                bool bad = false;
                for (int lba : GetParam().unreadable) bad |= lba >= start + at && lba < start + at + n;
                if (!bad) {
                    const auto part = ReadTrack(1, start + at, n, mode);
                    want.insert(want.end(), part.begin(), part.end());
                    continue;
                }
                for (int k = 0; k < n; ++k) {
                    const int lba = start + at + k;
                    if (std::find(GetParam().unreadable.begin(), GetParam().unreadable.end(), lba) !=
                        GetParam().unreadable.end()) {
                        want.insert(want.end(), size_t(size), 0);
                    } else {
                        const auto one = ReadTrack(1, lba, 1, mode);
                        want.insert(want.end(), one.begin(), one.end());
                    }
                }
            }
            const std::vector<uint8_t> got = ReadTrack(where.target, copy.trackStart[t - 1], length, mode, where.lun);
            ASSERT_EQ(got.size(), want.size());
            // Track at once takes Mode 2 blocks of 2332 bytes: the last 4 of each
            // sector are the recorder's.
            const size_t compared = mode == 2 && GetParam().mode == Mode::Tao ? 2332 : size_t(size);
            for (int k = 0; k < length; ++k) {
                const size_t at = size_t(k) * size_t(size);
                ASSERT_TRUE(std::equal(want.begin() + long(at), want.begin() + long(at + compared), got.begin() + long(at)))
                    << "sector " << k;
            }
        }
    }

    // The data track exported as .iso is the source image (unreadable sectors
    // zero) and a file system isoinfo and xorriso read.
    void ExpectIso(const vbus::Disc& disc) {
        std::string error;
        ASSERT_TRUE(disc.exportIso(Path("copy.iso"), &error)) << error;
        std::vector<uint8_t> want = copytest::ReadWhole(Path("data.iso"));
        for (int lba : GetParam().unreadable) std::fill_n(want.begin() + long(lba) * 2048, 2048, 0);
        const std::vector<uint8_t> got = copytest::ReadWhole(Path("copy.iso"));
        ASSERT_GE(got.size(), want.size());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
        const std::string info = copytest::RunTool("isoinfo -d -i '" + Path("copy.iso") + "' 2>&1");
        EXPECT_NE(info.find("Volume id: COPYSRC"), std::string::npos) << info;
        const std::string files =
            copytest::RunTool("xorriso -indev '" + Path("copy.iso") + "' -find / -type f 2>/dev/null");
        EXPECT_NE(files.find("/numbers.txt"), std::string::npos) << files;
        EXPECT_NE(files.find("/docs/more.txt"), std::string::npos) << files;
    }

    // The audio tracks cut from the exported .bin/.cue by bchunk hold the source's samples.
    void ExpectAudio(const vbus::Disc& disc, const std::vector<int>& tracks) {
        std::string error;
        ASSERT_TRUE(disc.exportBinCue(Path("copy.cue"), &error)) << error;
        const std::string cut = copytest::RunTool("cd '" + folder_.path() + "' && bchunk copy.bin copy.cue cut- 2>&1");
        for (size_t i = 0; i < tracks.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "cut-%02d.cdr", tracks[i]);
            const std::vector<uint8_t> got = copytest::ReadWhole(Path(name));
            const std::vector<uint8_t> want = copytest::ReadWhole(Path("a" + std::to_string(i + 1) + ".raw"));
            ASSERT_GE(got.size(), want.size()) << name << "\n" << cut;
            EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << name;
        }
    }

    bustest::ScratchFolder folder_;
    std::unique_ptr<vbus::Bus> bus_;
    ScopedMessageBoxRecorder boxes_;
};

TEST_P(CdCopy, TheCopyHoldsTheSourcesTracks) {
    Copy();
    if (JobRunFlag.load() != 1) {
        // What the recorder refused.
        for (const auto& e : bus_->log()) {
            if (e.status == 1 || e.target == 1) continue;
            std::string cdb;
            for (uint8_t b : e.cdb) cdb += std::to_string(b) + " ";
            ADD_FAILURE() << "refused: " << cdb << " status " << int(e.status) << " sense " << int(e.sense.key) << "/" << int(e.sense.asc) << "/" << int(e.sense.ascq);
        }
    }
    ASSERT_EQ(JobRunFlag.load(), 1);
    for (const auto& box : boxes_->shown()) ADD_FAILURE() << box.text;
    EXPECT_EQ(CdCopyRun.replacedSectors.load(), int(GetParam().unreadable.size()));
    for (const Copied& where : Copies()) {
        SCOPED_TRACE("recorder 0:" + std::to_string(where.target) + ":" + std::to_string(where.lun));
        ExpectTracksEqual(where);
        const vbus::Disc& disc = DiscOf(where);
        switch (GetParam().source) {
        case Source::Data: ExpectIso(disc); break;
        case Source::Audio: ExpectAudio(disc, {1, 2}); break;
        case Source::Mixed:
            ExpectIso(disc);
            ExpectAudio(disc, {2, 3});
            break;
        case Source::TwoSessions:
            ExpectIso(disc);
            // The pressed source is closed: its copy takes no further session.
            EXPECT_EQ(CopySource.record.appendable, 0);
            EXPECT_EQ(disc.status(), vbus::DiscStatus::Complete);
            break;
        case Source::Mode2: break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Discs, CdCopy,
    ::testing::Values(CopyCase{"DataTao", Source::Data, Mode::Tao}, CopyCase{"DataSao", Source::Data, Mode::Sao},
                      CopyCase{"AudioTao", Source::Audio, Mode::Tao}, CopyCase{"AudioSao", Source::Audio, Mode::Sao},
                      CopyCase{"MixedTao", Source::Mixed, Mode::Tao}, CopyCase{"MixedSao", Source::Mixed, Mode::Sao},
                      CopyCase{"Mode2Tao", Source::Mode2, Mode::Tao}, CopyCase{"Mode2Sao", Source::Mode2, Mode::Sao},
                      CopyCase{"TwoSessionsTao", Source::TwoSessions, Mode::Tao},
                      CopyCase{"TwoSessionsSao", Source::TwoSessions, Mode::Sao},
                      CopyCase{"ErrorSkipTao", Source::Data, Mode::Tao, {40, 41, 77}, true},
                      CopyCase{"ErrorSkipSao", Source::Data, Mode::Sao, {40, 41, 77}, true},
                      CopyCase{"MixedTaoBridge", Source::Mixed, Mode::Tao, {}, false, true},
                      CopyCase{"TwoSessionsSaoBridge", Source::TwoSessions, Mode::Sao, {}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Without error skipping an unreadable sector stops the copy with the read
// error, the threads joined.
class CdCopyReadError : public CdCopy {};

TEST_P(CdCopyReadError, StopsTheCopy) {
    Copy();
    EXPECT_EQ(JobRunFlag.load(), 0);
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].text, "Read source disc data error !");
    EXPECT_EQ(CdCopyRun.replacedSectors.load(), 0);
    if (GetParam().mode == Mode::Tao) {
        EXPECT_EQ(RecordingState.idleReadTao.load(), 1);
        EXPECT_EQ(RecordingState.idleCopyTao.load(), 1);
    } else {
        EXPECT_EQ(RecordingState.idleReadSao.load(), 1);
        EXPECT_EQ(RecordingState.idleCopySao.load(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Discs, CdCopyReadError,
                         ::testing::Values(CopyCase{"Tao", Source::Data, Mode::Tao, {40}, false},
                                           CopyCase{"Sao", Source::Data, Mode::Sao, {40}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A test pass of the two-session disc goes through every session and leaves
// the disc blank: session at once, each session is moved to the recorder's
// next writable address and numbered from 1; track at once, no session is
// closed, the write parameters are reset instead.
class CdCopyTestPass : public CdCopy {};

TEST_P(CdCopyTestPass, LeavesTheDiscBlank) {
    bus_->clearLog();
    Copy(1);
    ASSERT_EQ(JobRunFlag.load(), 1);
    for (const auto& box : boxes_->shown()) ADD_FAILURE() << box.text;
    EXPECT_TRUE(bus_->drive(0, 2, 0)->disc()->tracks().empty());
    for (const auto& close : bus_->logOf(0x5B)) EXPECT_NE(close.cdb[2] & 0x07, 2) << "a session was closed";
    if (GetParam().mode == Mode::Sao) {
        const auto cues = bus_->logOf(0x5D);
        ASSERT_EQ(cues.size(), 2u);
        const auto& second = cues[1].dataOut;
        ASSERT_GE(second.size(), 32u);
        EXPECT_EQ(second[9], 1) << "the second session's track is numbered 1";
        EXPECT_EQ(second[16 + 5] * 4500 + second[16 + 6] * 75 + second[16 + 7], 150)
            << "its index 1 at the blank disc's start";
    }
}

INSTANTIATE_TEST_SUITE_P(Discs, CdCopyTestPass,
                         ::testing::Values(CopyCase{"Tao", Source::TwoSessions, Mode::Tao},
                                           CopyCase{"Sao", Source::TwoSessions, Mode::Sao}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reading a track into an image with error skipping: the image holds the
// track with its unreadable sectors as zeros, and they are counted.
class CdCopyToImage : public CdCopy {};

TEST_P(CdCopyToImage, HoldsTheTrackWithZerosForUnreadableSectors) {
    const int fd = ::open(Path("track.img").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    JobRunFlag.store(1);
    CdCopyRun.session.store(0);
    CdCopyRun.track.store(1);
    EXPECT_EQ(ReadTrackToImage(fd), 1);
    ::close(fd);
    EXPECT_TRUE(boxes_->shown().empty());
    EXPECT_EQ(CdCopyRun.replacedSectors.load(), int(GetParam().unreadable.size()));
    std::vector<uint8_t> want = copytest::ReadWhole(Path("data.iso"));
    for (int lba : GetParam().unreadable) std::fill_n(want.begin() + long(lba) * 2048, 2048, 0);
    const std::vector<uint8_t> got = copytest::ReadWhole(Path("track.img"));
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

INSTANTIATE_TEST_SUITE_P(Discs, CdCopyToImage,
                         ::testing::Values(CopyCase{"ErrorSkip", Source::Data, Mode::Tao, {40, 41, 77}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
