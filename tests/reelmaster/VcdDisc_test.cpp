// Whole video discs assembled single-threaded from ffmpeg clips: the staged
// first track and every unit the feeder makes, turned into a raw image with a
// cue sheet and read back by vcdimager's vcd-info and libcdio's cd-info.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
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
void AssembleDiscFrom(const DiscCase& c, const std::vector<fs::path>& clips, Disc& disc) {
    JobRunFlag = 1;
    MpegImportMonitor monitor;
    for (const fs::path& clip : clips) ASSERT_TRUE(AddMpegTrack(c.program, disc.tracks, clip.string(), monitor)) << clip;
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
void AssembleDisc(const DiscCase& c, Disc& disc) {
    std::vector<fs::path> clips;
    for (const char* target : c.targets) clips.push_back(MakeTargetClip(target));
    AssembleDiscFrom(c, clips, disc);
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

// The disc's layout worked out from the clips alone: each ffmpeg clip is whole
// 2,324-byte packs, one a sector; the first MPEG track starts at LSN 750 (the
// 600-sector data track and its 150-sector pause), a track is its packs and
// 30 + 43 margin sectors, and 152 sectors part one track from the next.
struct ClipLayout {
    std::vector<int64_t> packs;   // N per track
    std::vector<int64_t> starts;  // first LSN per track
    int64_t end = 0;              // the LSN after the last track
};

ClipLayout LayoutOfClips(const Disc& disc) {
    ClipLayout layout;
    int64_t lsn = 750;
    for (const MpegAnalysis& row : disc.tracks.rows) {
        const auto bytes = int64_t(fs::file_size(row.path));
        EXPECT_EQ(bytes % 2324, 0) << row.path << " is not whole packs";
        layout.packs.push_back(bytes / 2324);
        layout.starts.push_back(lsn);
        layout.end = lsn + bytes / 2324 + 30 + 43;
        lsn = layout.end + 152;
    }
    return layout;
}

class VcdDiscTest : public ::testing::TestWithParam<DiscCase> {};

TEST_P(VcdDiscTest, VcdInfoAndCdInfoReadTheDisc) {
    const DiscCase& c = GetParam();
    const bool master = c.program == VideoDiscProgram::Reelmaster;
    Disc disc;
    AssembleDisc(c, disc);
    if (HasFatalFailure()) return;
    const ClipLayout layout = LayoutOfClips(disc);
    const std::vector<int64_t>& starts = layout.starts;
    const int64_t discEnd = layout.end;
    // The analysis counts the packs of each clip, and the feeder writes the
    // track lengths that follow from them.
    for (size_t k = 0; k < starts.size(); ++k) {
        EXPECT_EQ(disc.tracks.rows[k].sectors, layout.packs[k]) << "track " << k + 2 << ": packs counted";
        EXPECT_EQ(disc.lengths[k + 1], layout.packs[k] + 73) << "track " << k + 2 << ": sectors fed";
    }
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
        const int64_t n = layout.packs[k];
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
    const ClipLayout layout = LayoutOfClips(disc);
    ASSERT_EQ(disc.lengths.size(), layout.packs.size() + 1);
    for (size_t track = 1; track < disc.lengths.size(); ++track) {
        const std::vector<uint8_t> submodes = SubheaderBytes(disc, track, 2);
        const std::vector<uint8_t> files = SubheaderBytes(disc, track, 0);
        const std::vector<uint8_t> channels = SubheaderBytes(disc, track, 1);
        const int64_t n = layout.packs[track - 1];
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

// ---- packs shorter than a Form 2 payload ---------------------------------------------

// The decoded frames of a file's first video and audio streams, one checksum
// line each (ffmpeg's framemd5 without its comment lines).
std::string DecodedFrames(const fs::path& path) {
    const isocheck::CommandResult result = reeltest::Run("ffmpeg -nostdin -v error -i " + Quote(path.string()) +
                                                         " -map 0:v:0 -map 0:a:0 -f framemd5 - 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    std::string frames;
    for (const std::string& line : Lines(result.output))
        if (!line.empty() && line[0] != '#') frames += line + "\n";
    return frames;
}

// Where the packets of the pack at the start of `bytes` end, read as an MPEG
// system-layer parser reads them (pack header, then start code, stream id and
// 16-bit length per packet); 0 when no pack starts there or a packet runs past
// the end.
size_t PacketsEnd(const uint8_t* p, size_t size) {
    if (size < 14 || !(p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA)) return 0;
    size_t at = (p[4] >> 6) == 1 ? 14 + size_t(p[13] & 7) : 12;
    while (at + 6 <= size && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1 && p[at + 3] != 0xBA) {
        at += 6 + size_t(p[at + 4] << 8 | p[at + 5]);
        if (at > size) return 0;
    }
    return at;
}

// A clip whose last pack is short: its pack header and first packet only.
fs::path WithShortLastPack(const fs::path& clip, size_t packSize, const std::string& name) {
    std::vector<uint8_t> bytes = ReadFile(clip);
    EXPECT_EQ(bytes.size() % packSize, 0u);
    const size_t last = bytes.size() - packSize;
    const size_t header = (bytes[last + 4] >> 6) == 1 ? 14 + size_t(bytes[last + 13] & 7) : 12;
    const size_t firstPacket = header + 6 + size_t(bytes[last + header + 4] << 8 | bytes[last + header + 5]);
    EXPECT_LT(firstPacket, packSize);
    bytes.resize(last + firstPacket);
    const fs::path path = WorkFolder() / (name + ".mpg");
    WriteFile(path, bytes);
    return path;
}

struct ShortPackCase {
    const char* name;
    VideoDiscProgram program;
    std::function<fs::path()> clip;
    int sectorSize;  // the layout the analysis finds
};
void PrintTo(const ShortPackCase& c, std::ostream* os) { *os << c.name; }

class VcdShortPackTest : public ::testing::TestWithParam<ShortPackCase> {};

// Every pack starts the payload of its own Form 2 sector and the rest of the
// payload is zero: vcd-info reads the disc, vcdxrip gives back each pack at
// the start of a 2,324-byte sector, no packet runs past its sector, ffprobe
// finds the source's video in what was ripped, and ffmpeg decodes it to the
// frames of the source.
TEST_P(VcdShortPackTest, EachPackStartsItsSectorAndDecodesAsItsSource) {
    const ShortPackCase& c = GetParam();
    const fs::path clip = c.clip();
    Disc disc;
    AssembleDiscFrom(DiscCase{c.name, c.program, {}, c.program == VideoDiscProgram::Reelmaster, {}}, {clip}, disc);
    if (HasFatalFailure()) return;
    ASSERT_EQ(disc.tracks.rows.size(), 1u);
    const MpegAnalysis& row = disc.tracks.rows[0];
    EXPECT_EQ(row.sectorSize, c.sectorSize);
    const std::vector<uint8_t> source = ReadFile(clip);
    const size_t size = size_t(c.sectorSize);
    EXPECT_EQ(row.sectors, int64_t((source.size() + size - 1) / size));

    const isocheck::CommandResult info = reeltest::Run("vcd-info -B -c " + Quote(disc.cue.string()) + " 2>&1");
    ASSERT_EQ(info.status, 0) << info.output;
    EXPECT_FALSE(Contains(info.output, "** ERROR")) << info.output;
    const fs::path rip = disc.cue.parent_path() / "rip";
    fs::create_directories(rip);
    const isocheck::CommandResult ripped = reeltest::Run("cd " + Quote(rip.string()) + " && vcdxrip -q --nofiles -c " +
                                                         Quote(disc.cue.string()) + " 2>&1");
    ASSERT_EQ(ripped.status, 0) << ripped.output;
    const std::vector<uint8_t> back = ReadFile(rip / "avseq01.mpg");
    ASSERT_EQ(int64_t(back.size()), row.sectors * kForm2SectorSize);
    for (int64_t k = 0; k < row.sectors; ++k) {
        const uint8_t* sector = back.data() + size_t(k) * kForm2SectorSize;
        const size_t from = size_t(k) * size, bytes = std::min(size, source.size() - from);
        EXPECT_TRUE(std::equal(sector, sector + bytes, source.data() + from)) << "pack " << k;
        EXPECT_TRUE(std::all_of(sector + bytes, sector + kForm2SectorSize, [](uint8_t b) { return b == 0; }))
            << "pack " << k;
        EXPECT_GT(PacketsEnd(sector, kForm2SectorSize), 0u) << "pack " << k;
    }
    std::map<std::string, std::string> probed = Probe(rip / "avseq01.mpg"), expected = Probe(clip);
    EXPECT_FALSE(expected["width"].empty());
    for (const char* key : {"codec_name", "width", "height", "r_frame_rate"})
        EXPECT_EQ(probed[key], expected[key]) << key;
    EXPECT_EQ(DecodedFrames(rip / "avseq01.mpg"), DecodedFrames(clip));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, VcdShortPackTest,
    ::testing::Values(
        // MPEG-1 in packs of 2,048 bytes, the audio packs ending in 20 zero bytes.
        ShortPackCase{"VcdFrom2048", VideoDiscProgram::Reelbasic,
                      [] { return MakeClip("vcd-2048", "-target pal-vcd -packetsize 2048"); }, 2048},
        // MPEG-2 in packs of 2,048 bytes.
        ShortPackCase{"SvcdFrom2048", VideoDiscProgram::Reelmaster,
                      [] { return MakeClip("svcd-2048", "-target pal-svcd -f dvd -packetsize 2048"); }, 2048},
        // A Video CD stream whose last pack holds only a pack header and an audio packet.
        ShortPackCase{"VcdShortLastPack", VideoDiscProgram::Reelbasic,
                      [] { return WithShortLastPack(MakeTargetClip("pal-vcd"), 2324, "vcd-short-last"); }, 2324},
        ShortPackCase{"Vcd2048ShortLastPack", VideoDiscProgram::Reelbasic,
                      [] {
                          return WithShortLastPack(MakeClip("vcd-2048", "-target pal-vcd -packetsize 2048"), 2048,
                                                   "vcd-2048-short-last");
                      },
                      2048}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
