// A pressed audio + data disc made at test time (sox tones, a genisoimage
// track, a cue sheet), put into a drive with the disc tool and exported again
// as .bin/.cue and as cdrdao TOC files: cd-info, bchunk, shntool and
// cdrdao show-toc must agree with the disc the drive reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "CdDrive.h"
#include "DriveFixture.h"

using namespace vbustest;
namespace cd = vbus::cd;

namespace {

Outcome run(const std::string& command) { return runCommand(command); }

std::vector<uint8_t> slurp(const std::string& path) { return readWholeFile(path); }

// What the drive says of a track: number, start, data or audio, mode.
struct TrackView {
    int number;
    int32_t start;
    bool data;
    int mode;
    int session;
};

class ExportTools : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string make =
            "cd '" + dir.path() +
            "' && sox -n -r 44100 -c 2 -b 16 -e signed-integer -L tone1.raw synth 5 sine 440 gain -6"
            " && sox -n -r 44100 -c 2 -b 16 -e signed-integer -L tone2.raw synth 4 sine 660 gain -6"
            " && mkdir tree && yes exported-disc-noise | head -c 800000 > tree/noise.bin && echo exported > tree/readme.txt"
            " && genisoimage -quiet -R -J -V EXPORTED -o data.iso tree";
        ASSERT_EQ(std::system(make.c_str()), 0) << "sox and genisoimage make the fixture";
    }

    Outcome tool(const std::string& arguments) {
        return runDiscTool(dir, arguments);
    }

    // Puts the cue sheet into the reader at 0:2:0 with the disc tool and reads its tracks back through CDBs.
    std::vector<TrackView> insert(const std::string& cue) {
        Outcome o = tool("insert 0:2:0 pressed '" + dir.file(cue) + "'");
        EXPECT_EQ(o.status, 0) << o.output;
        std::string error;
        auto bus = vbus::Bus::fromFile(dir.file("bus.json"), &error);
        EXPECT_TRUE(bus) << error;
        std::vector<TrackView> tracks;
        if (!bus) return tracks;
        vbus::CdDrive* drive = bus->drive(0, 2, 0);
        for (const vbus::Track& t : drive->disc()->tracks())
            tracks.push_back({t.number, t.start, (t.control & 4) != 0, t.mode, t.session});
        tracks.push_back({0xAA, drive->disc()->sessions().back().leadOutStart, false, 0, 0});
        return tracks;
    }

    ScratchDir dir;
};

// cd-info's track list: number, LSN and "audio"/"data" ("170" is the lead-out).
std::vector<TrackView> cdInfoTracks(const std::string& output) {
    std::vector<TrackView> tracks;
    std::istringstream in(output);
    std::string l;
    while (std::getline(in, l)) {
        int number = 0, lsn = 0, m = 0, s = 0, f = 0;
        char type[16] = {};
        if (std::sscanf(l.c_str(), " %d: %d:%d:%d %d %15s", &number, &m, &s, &f, &lsn, type) == 6)
            tracks.push_back({number == 170 ? 0xAA : number, lsn, std::string(type) == "data", 0, 0});
    }
    return tracks;
}

// cdrdao show-toc: each track's mode and the blocks its index 1 starts and its data ends at.
struct CdrdaoTrack {
    std::string mode;
    int32_t start, end;
};
std::vector<CdrdaoTrack> cdrdaoTracks(const std::string& output) {
    std::vector<CdrdaoTrack> tracks;
    std::istringstream in(output);
    std::string l;
    while (std::getline(in, l)) {
        int number = 0, m = 0, s = 0, f = 0, at = 0;
        char mode[32] = {};
        if (std::sscanf(l.c_str(), "TRACK %d Mode %31[^:]:", &number, mode) == 2) tracks.push_back({mode, -1, -1});
        else if (tracks.empty()) continue;
        else if (std::sscanf(l.c_str(), " START %d:%d:%d(%d)", &m, &s, &f, &at) == 4) tracks.back().start = at;
        else if (std::sscanf(l.c_str(), " END %d:%d:%d(%d)", &m, &s, &f, &at) == 4) tracks.back().end = at;
    }
    return tracks;
}

TEST_F(ExportTools, AMixedDiscFromACueSheetExportsAsTheOutsideToolsSeeIt) {
    std::ofstream(dir.file("mixed.cue")) << "FILE \"data.iso\" BINARY\n"
                                            "  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                                            "FILE \"tone1.raw\" BINARY\n"
                                            "  TRACK 02 AUDIO\n    FLAGS DCP\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"
                                            "FILE \"tone2.raw\" BINARY\n"
                                            "  TRACK 03 AUDIO\n    PREGAP 00:01:00\n    INDEX 01 00:00:00\n";
    const std::vector<TrackView> disc = insert("mixed.cue");
    ASSERT_EQ(disc.size(), 4u);
    const int32_t isoBlocks = int32_t(slurp(dir.file("data.iso")).size() / 2048);
    EXPECT_EQ(disc[1].start, isoBlocks + 150);
    EXPECT_EQ(disc[2].start, isoBlocks + 150 + 375 + 75);

    ASSERT_EQ(tool("export 0:2:0 bincue '" + dir.file("out.cue") + "'").status, 0);
    ASSERT_EQ(tool("export 0:2:0 toc '" + dir.file("out.toc") + "'").status, 0);
    EXPECT_EQ(slurp(dir.file("out.bin")).size(), size_t(disc.back().start) * 2352);

    // cd-info reads the cue sheet: the same tracks at the same addresses, and the lead-out.
    Outcome info = run("cd-info --no-header --no-device-info --no-cddb --cue-file '" + dir.file("out.cue") + "'");
    ASSERT_EQ(info.status, 0) << info.output;
    const std::vector<TrackView> seen = cdInfoTracks(info.output);
    ASSERT_EQ(seen.size(), disc.size()) << info.output;
    for (size_t i = 0; i < disc.size(); ++i) {
        EXPECT_EQ(seen[i].number, disc[i].number);
        EXPECT_EQ(seen[i].start, disc[i].start) << "track " << disc[i].number;
        EXPECT_EQ(seen[i].data, disc[i].data) << "track " << disc[i].number;
    }
    EXPECT_NE(info.output.find("CD-ROM Mixed"), std::string::npos) << info.output;

    // bchunk cuts the tracks out again: each equal to what it was made from.
    Outcome chunks = run("cd '" + dir.path() + "' && bchunk -w out.bin out.cue cut");
    ASSERT_EQ(chunks.status, 0) << chunks.output;
    EXPECT_EQ(slurp(dir.file("cut01.iso")), slurp(dir.file("data.iso")));
    for (int track : {2, 3}) {
        const std::vector<uint8_t> wav = slurp(dir.file("cut0" + std::to_string(track) + ".wav"));
        const std::vector<uint8_t> tone = slurp(dir.file("tone" + std::to_string(track - 1) + ".raw"));
        ASSERT_EQ(wav.size(), tone.size() + 44) << track;
        EXPECT_TRUE(std::equal(tone.begin(), tone.end(), wav.begin() + 44)) << track;
    }
    // shntool finds CD-quality sound cut on sector boundaries, of the tones' lengths.
    for (const char* cut : {"cut02.wav 0:05.00", "cut03.wav 0:04.00"}) {
        const std::string file(cut, 9), length(cut + 10);
        Outcome len = run("cd '" + dir.path() + "' && shntool len " + file);
        const std::string row = len.output.substr(0, len.output.find(file));
        EXPECT_NE(row.find(" " + length + " "), std::string::npos) << len.output;
        EXPECT_NE(row.find(" ---  "), std::string::npos) << "CD quality, on sector boundaries: " << len.output;
    }

    // cdrdao reads the TOC file: modes, starts and ends as the drive has them.
    Outcome toc = run("cd '" + dir.path() + "' && cdrdao show-toc out.toc");
    ASSERT_EQ(toc.status, 0) << toc.output;
    EXPECT_NE(toc.output.find("TOC TYPE: CD_ROM"), std::string::npos) << toc.output;
    const std::vector<CdrdaoTrack> tracks = cdrdaoTracks(toc.output);
    ASSERT_EQ(tracks.size(), 3u) << toc.output;
    const char* modes[] = {"MODE1_RAW", "AUDIO", "AUDIO"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(tracks[i].mode, modes[i]);
        EXPECT_EQ(tracks[i].start, disc[i].start) << "track " << i + 1;
        const int32_t end = i + 1 < 3 ? disc[i + 1].start - (i == 0 ? 150 : 75) : disc.back().start;
        EXPECT_EQ(tracks[i].end, end) << "track " << i + 1;
    }
    EXPECT_NE(toc.output.find("COPY PERMITTED"), std::string::npos);  // track 2's DCP flag

    // The exported sheet is a pressed disc of its own, laid out as the first.
    const std::vector<TrackView> again = insert("out.cue");
    ASSERT_EQ(again.size(), disc.size());
    for (size_t i = 0; i < disc.size(); ++i) EXPECT_EQ(again[i].start, disc[i].start) << i;
}

TEST_F(ExportTools, AnEnhancedDiscExportsEverySession) {
    std::ofstream(dir.file("enhanced.cue")) << "FILE \"tone1.raw\" BINARY\n"
                                               "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                               "FILE \"tone2.raw\" BINARY\n"
                                               "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"
                                               "REM SESSION 02\n"
                                               "FILE \"data.iso\" BINARY\n"
                                               "  TRACK 03 MODE1/2048\n    INDEX 01 00:00:00\n";
    const std::vector<TrackView> disc = insert("enhanced.cue");
    ASSERT_EQ(disc.size(), 4u);
    EXPECT_EQ(disc[2].session, 2);
    EXPECT_EQ(disc[2].start, 375 + 150 + 300 + cd::kFirstLeadOut + cd::kLaterLeadIn + cd::kPregap);

    ASSERT_EQ(tool("export 0:2:0 bincue '" + dir.file("out.cue") + "'").status, 0);
    ASSERT_EQ(tool("export 0:2:0 toc '" + dir.file("out.toc") + "'").status, 0);
    std::string sheet;
    {
        std::ifstream in(dir.file("out.cue"));
        sheet.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(sheet.find("REM SESSION 02\n  TRACK 03 MODE1/2352\n    INDEX 00"), std::string::npos) << sheet;

    Outcome chunks = run("cd '" + dir.path() + "' && bchunk -w out.bin out.cue cut");
    ASSERT_EQ(chunks.status, 0) << chunks.output;
    EXPECT_EQ(slurp(dir.file("cut01.wav")).size(), slurp(dir.file("tone1.raw")).size() + 44);
    EXPECT_EQ(slurp(dir.file("cut03.iso")), slurp(dir.file("data.iso")));

    // One TOC file a session; each starts its own count at its first track.
    struct Session {
        const char* file;
        const char* type;
        std::vector<std::string> modes;
        int32_t firstLength;
    } sessions[] = {{"out.toc", "CD_DA", {"AUDIO", "AUDIO"}, 375},
                    {"out-session2.toc", "CD_ROM", {"MODE1_RAW"}, disc[3].start - disc[2].start}};
    for (const Session& s : sessions) {
        Outcome toc = run("cd '" + dir.path() + "' && cdrdao show-toc " + s.file);
        ASSERT_EQ(toc.status, 0) << toc.output;
        EXPECT_NE(toc.output.find(std::string("TOC TYPE: ") + s.type), std::string::npos) << toc.output;
        const std::vector<CdrdaoTrack> tracks = cdrdaoTracks(toc.output);
        ASSERT_EQ(tracks.size(), s.modes.size()) << toc.output;
        for (size_t i = 0; i < tracks.size(); ++i) EXPECT_EQ(tracks[i].mode, s.modes[i]);
        EXPECT_EQ(tracks[0].start, 0);
        EXPECT_EQ(tracks[0].end, s.firstLength) << s.file;
    }
}

}  // namespace
