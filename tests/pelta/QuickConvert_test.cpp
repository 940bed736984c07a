// The quick conversion run by a host written in C, its outputs read by sox,
// soxi and ffprobe.
#include "PeltaTestUtil.h"
#include "SoundTestUtil.h"

#include <cstdlib>
#include <string>

namespace {

class QuickConvertTest : public PeltaTest {
protected:
    // The paths and patterns go out in single quotes, so a pattern such as tone*.wav reaches the
    // host unexpanded, while extra stays unquoted and splits into separate arguments. The host
    // must exit with 0 even when its line reports another code, as the last test relies on.
    std::string Quick(const std::string& out, const std::string& pictures, const std::string& sounds,
                      const std::string& extra = "") {
        const ToolResult r = RunTool(std::string(PELTA_QUICK_HOST) + " '" + out + "' '" + pictures + "' '" + sounds +
                                     "' " + extra);
        EXPECT_EQ(r.status, 0) << r.output;
        // The host's own line (FFmpeg may have spoken on stderr before it).
        const size_t at = r.output.rfind("code=");
        // Without the marker the whole output comes back, so the failed comparison shows what was
        // printed.
        return at == std::string::npos ? r.output : r.output.substr(at);
    }
    // Numbers are padded to three digits so that names sort in frame order. Red grows by 40 a
    // frame, which stays within 255 for up to seven pictures.
    void Pictures(int count) {
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "frame%03d.bmp", i);
            ASSERT_EQ(RunTool("convert -size 64x48 xc:'rgb(" + std::to_string(i * 40) + ",90,200)' BMP3:'" +
                              Path(name) + "'")
                          .status,
                      0);
        }
    }
    // Gives one line per stream. The option -count_frames makes ffprobe decode the streams,
    // without which nb_read_frames has no value.
    std::string Probe(const std::string& file, const std::string& entries) {
        return RunTool("ffprobe -v error -count_frames -show_entries " + entries + " -of csv=p=0 '" + file + "'")
            .output;
    }
};

TEST_F(QuickConvertTest, SoundsOneAfterAnotherIntoAWav) {
    ASSERT_EQ(RunTool("sox -n -r 22050 -c 1 -b 16 '" + Path("tone1.wav") + "' synth 1 sine 440").status, 0);
    ASSERT_EQ(RunTool("sox -n -r 22050 -c 1 -b 16 '" + Path("tone2.wav") + "' synth 0.5 sine 660").status, 0);
    const std::string out = Path("out.wav");
    // Both tones match the pattern: 1 s and 0.5 s give the 1.5 s expected below.
    EXPECT_EQ(Quick(out, "", Path("tone*.wav")), "code=0 last=0 text=Finished successfully.\n");
    EXPECT_EQ(RunTool("soxi -D '" + out + "'").output, "1.500000\n");
    EXPECT_EQ(RunTool("soxi -r '" + out + "'").output, "22050\n");
    EXPECT_EQ(RunTool("soxi -c '" + out + "'").output, "1\n");
}

TEST_F(QuickConvertTest, PictureSequenceIntoAMovieAndWithSound) {
    Pictures(6);
    const std::string movie = Path("pictures.mpg");
    EXPECT_EQ(Quick(movie, Path("frame*.bmp"), "", "auto auto auto"), "code=0 last=0 text=Finished successfully.\n");
    // The pictures' size and, with none given by them, 30 frames a second.
    EXPECT_EQ(Probe(movie, "stream=codec_type,width,height,r_frame_rate,nb_read_frames"), "video,64,48,30/1,6\n");

    // Pictures and a sound in one file, at a size and rate of the host's choice.
    ASSERT_EQ(RunTool("sox -n -r 44100 -c 2 -b 16 '" + Path("tone.wav") + "' synth 1 sine 440").status, 0);
    const std::string both = Path("both.avi");
    EXPECT_EQ(Quick(both, Path("frame*.bmp"), Path("tone.wav"), "32 32 6"),
              "code=0 last=0 text=Finished successfully.\n");
    const std::string streams = Probe(both, "stream=codec_type,width,height");
    EXPECT_NE(streams.find("video,32,32"), std::string::npos) << streams;
    EXPECT_NE(streams.find("audio"), std::string::npos) << streams;
    // Four characters are just "6/1" and its newline, so only the first stream's rate is compared
    // and the sound's line is cut off.
    EXPECT_EQ(Probe(both, "stream=r_frame_rate").substr(0, 4), "6/1\n");
}

TEST_F(QuickConvertTest, NothingToConvertIsCode3) {
    const std::string out = Path("none.wav");
    // The pattern matches no file and no sound is named, so the output must not even be created.
    EXPECT_EQ(Quick(out, Path("missing*.bmp"), ""), "code=3 last=3 text=Unknown error.\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
