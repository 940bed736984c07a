// Multiplexed MPEG files: every picture carries a presentation time, pictures
// are shown one frame apart from the first on, never before they are decoded,
// and the first picture is shown when the sound starts (ffprobe's packet list,
// with the times a stream leaves implicit derived from the ones it carries).
#include "FF_MPG.h"

#include "SoundTestUtil.h"

#include <algorithm>
#include <map>

namespace {

struct Timing {
    std::vector<double> pts, dts;
    int untimed = 0;
};

// The packets of one stream as ffprobe lists them.
Timing Packets(const std::string& file, const char* stream) {
    ToolResult r = RunTool(std::string("ffprobe -v error -fflags +genpts -select_streams ") + stream +
                           " -show_entries packet=pts_time,dts_time -of csv=p=0 '" + file + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    Timing t;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        const std::string pts = line.substr(0, comma), dts = line.substr(comma + 1);
        if (pts == "N/A") {
            ++t.untimed;
            continue;
        }
        t.pts.push_back(std::stod(pts));
        t.dts.push_back(dts == "N/A" ? t.pts.back() : std::stod(dts));
    }
    return t;
}

class MuxTimingTest : public PeltaTest {};

TEST_F(MuxTimingTest, EveryPictureIsTimedWithTheReorderDelay) {
    struct Case {
        const char* label;
        const char* video;  // ffmpeg's encoder arguments
        int codec;          // the multiplexer's profile
    } const cases[] = {
        {"mpeg1_b_frames", "-c:v mpeg1video -bf 2 -g 12 -q:v 3", 0},
        {"mpeg2_b_frames_dvd", "-c:v mpeg2video -bf 2 -g 15 -q:v 3", 4},
        {"mpeg1_no_b_frames", "-c:v mpeg1video -bf 0 -g 12 -q:v 3", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string video = Path(std::string(c.label) + ".m1v"), audio = Path("sound.mp2"),
                          out = Path(std::string(c.label) + ".mpg");
        ToolResult r = RunTool("ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=2 " +
                               std::string(c.video) + " -f mpeg1video '" + video +
                               "' -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -map 1:a -c:a mp2 "
                               "-b:a 192k '" + audio + "'");
        ASSERT_EQ(r.status, 0) << r.output;
        bool packed = false;
        ASSERT_EQ(CatchAtExport([&] { packed = pelta::MpgMultiPlex(out, video, audio, c.codec, false); }), "none");
        ASSERT_TRUE(packed);

        const Timing v = Packets(out, "v");
        const Timing a = Packets(out, "a");
        EXPECT_EQ(v.untimed, 0);
        ASSERT_EQ(v.pts.size(), 50u);
        ASSERT_FALSE(a.pts.empty());
        for (size_t i = 0; i < v.pts.size(); ++i) EXPECT_GE(v.pts[i] + 1e-6, v.dts[i]) << "picture " << i;
        std::vector<double> shown = v.pts;
        std::sort(shown.begin(), shown.end());
        for (size_t i = 1; i < shown.size(); ++i) EXPECT_NEAR(shown[i] - shown[i - 1], 0.04, 1e-3) << i;
        // The first picture is shown with the first sound.
        EXPECT_NEAR(shown.front(), a.pts.front(), 1e-3);
    }
}

}  // namespace
