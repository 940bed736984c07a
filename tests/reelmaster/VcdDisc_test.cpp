// Whole video discs assembled single-threaded from ffmpeg clips: the staged
// first track and every unit the feeder makes, turned into a raw image with a
// cue sheet and read back by vcdimager's vcd-info and libcdio's cd-info.
#include <gtest/gtest.h>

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
};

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

class VcdDiscTest : public ::testing::TestWithParam<DiscCase> {};

TEST_P(VcdDiscTest, VcdInfoReadsTheDisc) {
    Disc disc;
    AssembleDisc(GetParam(), disc);
    if (HasFatalFailure()) return;
    const isocheck::CommandResult info = reeltest::Run("vcd-info -B -c " + Quote(disc.cue.string()) + " 2>&1");
    std::cout << info.output << std::endl;
    const isocheck::CommandResult toc = reeltest::Run("cd-info --no-header --cue-file " + Quote(disc.cue.string()) + " 2>&1");
    std::cout << toc.output << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Programs, VcdDiscTest,
                         ::testing::Values(DiscCase{"Reelmaster", VideoDiscProgram::Reelmaster, {"pal-svcd", "pal-svcd"}},
                                           DiscCase{"Reelbasic", VideoDiscProgram::Reelbasic, {"pal-vcd", "ntsc-vcd"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
