// Whole video discs assembled single-threaded from ffmpeg clips: the staged
// first track and every unit the feeder makes, turned into a raw image with a
// cue sheet and read back by vcdimager's vcd-info and libcdio's cd-info.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "Lib_writetable.h"
#include "ReelTestSupport.h"
#include "Reelmaster_vcdfeed.h"
#include "Reelmaster_vcdimage.h"

namespace {

using namespace reeltest;

struct DiscCase {
    const char* name;
    VideoDiscProgram program;
    std::vector<const char*> targets;
    bool mpeg2Folder;                          // Reelmaster's "MPEG2" folder choice
    std::vector<const char*> allowedWarnings;  // vcd-info warnings the layout gives on purpose
};

void PrintTo(const DiscCase& c, std::ostream* os) { *os << c.name; }

struct Disc {
    fs::path cue, bin, units;
    MpegTrackList tracks;
    std::vector<int64_t> lengths;  // units per track
};

// Analyses the clips, stages the first track and feeds every track into a units file, then makes the image.
void AssembleDisc(const DiscCase& c, Disc& disc) {
    JobRunFlag = 1;
    MpegImportMonitor monitor;
    for (const char* target : c.targets)
        ASSERT_TRUE(AddMpegTrack(c.program, disc.tracks, MakeTargetClip(target).string(), monitor)) << target;
    const fs::path folder = WorkFolder() / (std::string("disc-") + c.name);
    fs::create_directories(folder);
    Compilation compilation;
    compilation.NewCompilation();
    VcdTempFiles temp;
    VcdFileSetOptions options;
    options.tempLocation = folder.string();
    options.mpeg2Folder = c.mpeg2Folder;
    ASSERT_TRUE(BuildVcdFileSet(c.program, compilation, disc.tracks, options, temp));
    VcdImageHeaders headers;
    ASSERT_TRUE(BuildVcdImageHeaders(c.program, compilation, disc.tracks, temp, 0, headers));
    EXPECT_EQ(headers.listedSectors, kVcdDataTrackSectors);

    disc.units = folder / "disc.units";
    std::ofstream out(disc.units, std::ios::binary | std::ios::trunc);
    auto sink = [&out](const uint8_t* units, int count) {
        out.write(reinterpret_cast<const char*>(units), std::streamsize(count) * kVcdUnitSize);
        return bool(out);
    };
    VcdWriteTable table;
    ASSERT_TRUE(BuildVcdWriteTable(table, VcdWriteDataTrack, 0, headers.writeList, disc.tracks, temp));
    ASSERT_TRUE(FeedVcdTrack(table, 1, c.program, sink));
    disc.lengths.push_back(kVcdDataTrackSectors);
    for (size_t row = 0; row < disc.tracks.rows.size(); ++row) {
        ASSERT_TRUE(BuildVcdWriteTable(table, VcdWriteMpegTrack, int(row), headers.writeList, disc.tracks, temp));
        ASSERT_TRUE(FeedVcdTrack(table, int(row) + 2, c.program, sink));
        disc.lengths.push_back(table.trackLength.load());
    }
    out.close();
    CleanupVcdImageHeaders(headers);

    disc.bin = folder / "disc.bin";
    disc.cue = folder / "disc.cue";
    std::string command = std::string(VCD_UNITS_TO_BIN) + " " + Quote(disc.units.string()) + " " +
                          Quote(disc.bin.string()) + " " + Quote(disc.cue.string());
    for (int64_t length : disc.lengths) command += " " + std::to_string(length);
    const isocheck::CommandResult made = Run(command);
    ASSERT_EQ(made.status, 0) << made.output;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Field(const char* format, long a, long b = 0, long c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// The sub-header byte `at` of every unit of one track in the units file.
std::vector<uint8_t> SubheaderBytes(const Disc& disc, size_t track, int at) {
    const std::vector<uint8_t> units = ReadFile(disc.units);
    int64_t first = 0;
    for (size_t t = 0; t < track; ++t) first += disc.lengths[t];
    std::vector<uint8_t> bytes;
    for (int64_t u = first; u < first + disc.lengths[track]; ++u) bytes.push_back(units[size_t(u) * kVcdUnitSize + size_t(at)]);
    return bytes;
}

class VcdDiscTest : public ::testing::TestWithParam<DiscCase> {};

TEST_P(VcdDiscTest, VcdInfoAndCdInfoReadTheDisc) {
    const DiscCase& c = GetParam();
    const bool master = c.program == VideoDiscProgram::Reelmaster;
    Disc disc;
    AssembleDisc(c, disc);
    if (HasFatalFailure()) return;
    const std::vector<int64_t> starts = VcdTrackStarts(disc.tracks);
    const int64_t discEnd = kVcdFirstMpegLba + SizeVcdTracks(disc.tracks);
    const isocheck::CommandResult info = reeltest::Run("vcd-info -B -c " + Quote(disc.cue.string()) + " 2>&1");
    ASSERT_EQ(info.status, 0) << info.output;
    const std::string& out = info.output;

    // Format line, no errors, only the expected warnings.
    EXPECT_TRUE(Contains(out, master ? "SVCD detected" : "VCD 2.0 detected")) << out;
    for (const std::string& line : Lines(out)) {
        EXPECT_FALSE(Contains(line, "** ERROR")) << line;
        if (Contains(line, "++ WARN")) {
            bool allowed = false;
            for (const char* warning : c.allowedWarnings) allowed = allowed || Contains(line, warning);
            EXPECT_TRUE(allowed) << line;
        }
    }

    // Primary descriptor and INFO.
    for (const char* field : {" system id: `CD-RTOS CD-BRIDGE'", " application id: `CDI/CDI_VCD.APP;1'",
                              " XA marker present: yes", " offset multiplier: 0x08", " volume count: 1",
                              " volume number: 1"})
        EXPECT_TRUE(Contains(out, field)) << field;
    const long n = long(starts.size());
    EXPECT_TRUE(Contains(out, Field(" psd size: %ld\n", 16 * n + 8)));
    EXPECT_TRUE(Contains(out, Field(" maximum lid: %ld\n", 2 * n)));
    EXPECT_TRUE(Contains(out, Field(" ISO size: %ld blocks", long(discEnd))));
    EXPECT_TRUE(Contains(out, master ? " ID: `SUPERVCD'\n version: 0x01" : " ID: `VIDEO_CD'\n version: 0x02"));
    std::string palFlags = " pal flags: ";
    for (const MpegAnalysis& row : disc.tracks.rows) palFlags += row.standard == 1 ? "1" : "0";
    EXPECT_TRUE(Contains(out, palFlags)) << palFlags;

    // ENTRIES: one entry per track at its start; LOT and PSD: a play list per track and the end list.
    EXPECT_TRUE(Contains(out, Field(" entries: %ld", long(starts.size()))));
    for (size_t k = 0; k < starts.size(); ++k) {
        EXPECT_TRUE(Contains(out, Field(" ENTRY[%02ld]: track#  %ld (SEQUENCE[%ld]), ", long(k), long(k + 1), long(k)) +
                                      Field("LSN %6ld", long(starts[k]))))
            << k;
        EXPECT_TRUE(Contains(out, Field("  play-item[0]: SEQUENCE[%ld] (0x%04lx)", long(k), long(k + 2)))) << k;
        EXPECT_TRUE(Contains(out, Field(" LID[%ld]: offset = %ld", long(k + 1), long(16 * k))));
    }
    EXPECT_TRUE(Contains(out, "end list descriptor"));

    // The file system: control files at their fixed addresses, the AVSEQ entries
    // as Form 2 files numbered from 1 at the track starts claiming N + 53 sectors.
    const char* control = master ? "SVCD" : "VCD";
    const char* ext = master ? "SVD" : "VCD";
    struct Listed {
        std::string name;
        long lsn;
    };
    std::vector<Listed> listed = {{std::string("INFO.") + ext, 150}, {std::string("ENTRIES.") + ext, 151},
                                  {std::string("LOT.") + ext, 152}, {std::string("PSD.") + ext, 184}};
    if (master) listed.insert(listed.end(), {{"SCANDATA.DAT", 185}, {"SEARCH.DAT", 186}, {"TRACKS.SVD", 187}});
    else listed.insert(listed.end(), {{"LOT_X.VCD", 152}, {"PSD_X.VCD", 184}});
    EXPECT_TRUE(Contains(out, std::string(" /") + control + "/:"));
    for (const Listed& file : listed)
        EXPECT_TRUE(Contains(out, Field("  - ----1xrxrxr 0 0 [fn 00] [LSN %6ld] ", file.lsn))) << file.name;
    for (const Listed& file : listed) EXPECT_TRUE(Contains(out, file.name + ";1")) << file.name;
    for (size_t k = 0; k < starts.size(); ++k) {
        const int64_t n = disc.tracks.rows[k].sectors;
        EXPECT_TRUE(Contains(out, Field("  - ---2-xrxrxr 0 0 [fn %02ld] [LSN %6ld] ", long(k + 1), long(starts[k])) +
                                      Field("%9ld (%9ld)  AVSEQ%02ld.", long((n + 53) * 2324), long((n + 53) * 2048),
                                            long(k + 1))))
            << k;
    }
    for (const char* folder : {"EXT", "SEGMENT", c.mpeg2Folder ? "MPEG2" : "MPEGAV"})
        EXPECT_TRUE(Contains(out, std::string("  d d---1xrxrxr 0 0 [fn 00] [LSN ")) &&
                    Contains(out, std::string("  ") + folder + "\n"))
            << folder;

    // cd-info agrees on the table of contents.
    const isocheck::CommandResult toc =
        reeltest::Run("cd-info --no-header --no-device-info --cue-file " + Quote(disc.cue.string()) + " 2>&1");
    ASSERT_EQ(toc.status, 0) << toc.output;
    EXPECT_TRUE(Contains(toc.output, "  1: 00:02:00  000000 XA")) << toc.output;
    for (size_t k = 0; k < starts.size(); ++k) {
        const int64_t at = starts[k] + 150;
        EXPECT_TRUE(Contains(toc.output, Field("  %ld: %02ld:", long(k + 2), at / 4500) +
                                             Field("%02ld:%02ld  ", at / 75 % 60, at % 75) +
                                             Field("%06ld XA", long(starts[k]))))
            << toc.output;
    }
    EXPECT_TRUE(Contains(toc.output, Field("%06ld leadout", long(discEnd)))) << toc.output;
    EXPECT_TRUE(Contains(toc.output, "CD-ROM with CD-RTOS and ISO 9660 filesystem"));

    // vcdxrip gives back every MPEG file byte for byte.
    const fs::path rip = disc.cue.parent_path() / "rip";
    fs::create_directories(rip);
    const isocheck::CommandResult ripped = reeltest::Run("cd " + Quote(rip.string()) + " && vcdxrip -q --nofiles -c " +
                                                         Quote(disc.cue.string()) + " 2>&1");
    ASSERT_EQ(ripped.status, 0) << ripped.output;
    for (size_t k = 0; k < disc.tracks.rows.size(); ++k)
        EXPECT_EQ(ReadFile(rip / Field("avseq%02ld.mpg", long(k + 1))), ReadFile(disc.tracks.rows[k].path)) << k;
}

TEST_P(VcdDiscTest, SubheadersOfTheTracks) {
    const DiscCase& c = GetParam();
    Disc disc;
    AssembleDisc(c, disc);
    if (HasFatalFailure()) return;
    // Data track: Form 1 data; the last sector of each control file marked as
    // the end of its record and of its file.
    const std::vector<uint8_t> data = SubheaderBytes(disc, 0, 2);
    std::vector<int> marked = {150, 151, 183, 184};
    if (c.program == VideoDiscProgram::Reelmaster) marked.insert(marked.end(), {185, 186, 187});
    for (size_t i = 0; i < data.size(); ++i) {
        const bool end = std::find(marked.begin(), marked.end(), int(i)) != marked.end();
        EXPECT_EQ(data[i], end ? 0x89 : 0x08) << i;
    }
    // MPEG tracks: 30 margin, N packs (the last with end of record), 40 margin, one 0xE1, two 0x20.
    for (size_t track = 1; track < disc.lengths.size(); ++track) {
        const std::vector<uint8_t> submodes = SubheaderBytes(disc, track, 2);
        const std::vector<uint8_t> files = SubheaderBytes(disc, track, 0);
        const std::vector<uint8_t> channels = SubheaderBytes(disc, track, 1);
        const int64_t n = disc.tracks.rows[track - 1].sectors;
        ASSERT_EQ(int64_t(submodes.size()), n + 73);
        for (size_t i = 0; i < submodes.size(); ++i) {
            EXPECT_EQ(files[i], track) << i;
            const int64_t u = int64_t(i);
            if (u < 30 || (u >= 30 + n && u < n + 70)) {
                EXPECT_EQ(submodes[i], 0x60) << i;
                EXPECT_EQ(channels[i], 0) << i;
            } else if (u < 30 + n) {
                const uint8_t pack = submodes[i] & 0xFE;
                EXPECT_TRUE(pack == 0x62 || pack == 0x64) << i;
                EXPECT_EQ(submodes[i] & 1, u == n + 29 ? 1 : 0) << i;
                EXPECT_EQ(channels[i], 1) << i;
            } else {
                EXPECT_EQ(submodes[i], u == n + 70 ? 0xE1 : 0x20) << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, VcdDiscTest,
    ::testing::Values(DiscCase{"Reelmaster", VideoDiscProgram::Reelmaster, {"pal-svcd", "pal-svcd"}, true, {}},
                      // The "MPEGAV" choice for the Super Reelbasic's video folder.
                      DiscCase{"ReelmasterMpegav", VideoDiscProgram::Reelmaster, {"pal-svcd"}, false,
                               {"non compliant /MPEGAV folder detected!"}},
                      DiscCase{"Reelbasic", VideoDiscProgram::Reelbasic, {"pal-vcd", "ntsc-vcd"}, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
