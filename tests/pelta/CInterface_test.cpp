// The C interface from the outside: a host written in C, linked against the
// shared library only, lists sound files, probes them and converts them to
// 44100 Hz / 2 / 16-bit WAV; sox reads what it wrote.
#include "Errors.h"
#include "PeltaMain.h"

#include "PeltaTestUtil.h"
#include "SoundTestUtil.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class CInterfaceTest : public PeltaTest {
protected:
    ToolResult Host(const std::string& source, const std::string& output, int abortAt = 0) {
        return RunTool(std::string(PELTA_C_HOST) + " '" + source + "' '" + output + "' " + std::to_string(abortAt) +
                       " 2>&1");
    }
    static std::string Trimmed(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }
    // A figure of "sox file -n stats" (its first column).
    static double Stat(const std::string& file, const std::string& label) {
        const ToolResult r = RunTool("sox '" + file + "' -n stats 2>&1");
        const size_t at = r.output.find(label);
        if (at == std::string::npos) return -1e9;
        return std::atof(r.output.c_str() + at + label.size());
    }
};

// Sine tones of one second in three formats, at rates and channel counts that
// all need converting.
TEST_F(CInterfaceTest, HostInCConvertsSoundFilesToCdWav) {
    struct Case {
        const char* file;
        const char* make;  // the command that makes it; %s: the path
        double seconds;
        double slack;        // seconds of padding a coded format may add
        const char* format;  // the list's audio format: the rate within 8000..44100
    } const cases[] = {
        {"tone.wav", "sox -n -r 22050 -c 1 -b 8 '%s' synth 1 sine 440 vol 0.5", 1.0, 0.0, "22050/1/8"},
        {"tone.mp3",
         "ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 -c:a libmp3lame "
         "-b:a 128k '%s'",
         1.0, 0.1, "44100/2/16"},
        {"tone.ogg", "sox -n -r 32000 -c 2 '%s' synth 1 sine 440 vol 0.5", 1.0, 0.1, "32000/2/16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string source = Path(c.file);
        char command[512];
        std::snprintf(command, sizeof command, c.make, source.c_str());
        ASSERT_EQ(RunTool(command).status, 0) << command;
        const std::string out = Path(std::string(c.file) + ".out.wav");
        const ToolResult r = Host(source, out);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.rfind("code=0 ", 0), 0u) << r.output;
        EXPECT_NE(r.output.find("lastStatus=0 errors=0"), std::string::npos) << r.output;
        // Progress: the start, every second of sound, the end.
        EXPECT_GE(std::atoi(r.output.c_str() + r.output.find("progress=") + 9), 3) << r.output;

        // The list and the file probe: one file, its sample frames and format.
        const double rate = std::atof(RunTool("soxi -r '" + source + "'").output.c_str());
        const long frames = std::atol(RunTool("soxi -s '" + source + "'").output.c_str());
        EXPECT_NE(r.output.find(std::string(" format=") + c.format + " "), std::string::npos) << r.output;
        const long listed = std::atol(r.output.c_str() + r.output.find("files=1 samples=") + 16);
        EXPECT_NEAR(double(listed), double(frames), c.slack * rate) << r.output;
        const long probed = std::atol(r.output.c_str() + r.output.find("fileFrames=") + 11);
        EXPECT_EQ(probed, listed);
        EXPECT_NE(r.output.find("fileFormat=" + std::to_string(long(rate)) + "/"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("errorText=Finished successfully."), std::string::npos) << r.output;

        EXPECT_EQ(Trimmed(RunTool("soxi -r '" + out + "'").output), "44100");
        EXPECT_EQ(Trimmed(RunTool("soxi -c '" + out + "'").output), "2");
        EXPECT_EQ(Trimmed(RunTool("soxi -b '" + out + "'").output), "16");
        EXPECT_EQ(Trimmed(RunTool("soxi -e '" + out + "'").output), "Signed Integer PCM");
        const double seconds = std::atof(RunTool("soxi -D '" + out + "'").output.c_str());
        EXPECT_GE(seconds, c.seconds - 0.01);
        EXPECT_LE(seconds, c.seconds + c.slack + 0.01);
        // The tone itself arrives: the source's level and frequency.
        EXPECT_NEAR(Stat(out, "RMS lev dB"), Stat(source, "RMS lev dB"), 0.5);
        const ToolResult rough = RunTool("sox '" + out + "' -n remix 1 stat 2>&1");
        const size_t at = rough.output.find("Rough   frequency:");
        ASSERT_NE(at, std::string::npos) << rough.output;
        EXPECT_NEAR(std::atof(rough.output.c_str() + at + 18), 440, 20);
    }
}

// Sounds of a few sample frames that need resampling: the conversion ends at
// once (the host is given a minute) with as many sample frames as sox makes of
// them.
TEST_F(CInterfaceTest, ShortSoundsNeedingResamplingConvertAtOnce) {
    struct Case {
        int rate, frames;
    } const cases[] = {{192000, 80}, {8000, 10}, {8000, 20}, {22050, 20}, {48000, 5},
                       {96000, 40},  {8000, 40}, {48000, 40}, {192000, 500}};
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.rate) + "-" + std::to_string(c.frames);
        SCOPED_TRACE(name);
        const std::string source = Path(name + ".wav"), out = Path(name + ".out.wav"), theirs = Path(name + ".sox.wav");
        ASSERT_EQ(RunTool("sox -r " + std::to_string(c.rate) + " -c 1 -n -b 16 '" + source + "' synth " +
                          std::to_string(c.frames) + "s sine 1000 vol 0.5")
                      .status,
                  0);
        ASSERT_EQ(Trimmed(RunTool("soxi -s '" + source + "'").output), std::to_string(c.frames));
        ASSERT_EQ(RunTool("sox '" + source + "' -r 44100 -c 2 '" + theirs + "'").status, 0);
        const ToolResult r = RunTool("timeout 60 " + std::string(PELTA_C_HOST) + " '" + source + "' '" + out + "'");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.rfind("code=0 ", 0), 0u) << r.output;
        EXPECT_EQ(Trimmed(RunTool("soxi -s '" + out + "'").output), Trimmed(RunTool("soxi -s '" + theirs + "'").output));
        EXPECT_EQ(Trimmed(RunTool("soxi -r '" + out + "'").output), "44100");
        EXPECT_EQ(Trimmed(RunTool("soxi -c '" + out + "'").output), "2");
    }
}

// A source that is missing, or a FIFO nobody writes to, reaches the error
// callback, ends the run with a library error and produces no file; the run
// does not block on the FIFO.
TEST_F(CInterfaceTest, UnusableSourcesWriteNothing) {
    const std::string fifo = Path("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& source : {Path("missing.wav"), fifo}) {
        SCOPED_TRACE(source);
        const std::string out = Path("out.wav");
        const ToolResult r = Host(source, out);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.rfind("code=1000 ", 0), 0u) << r.output;
        EXPECT_NE(r.output.find("errors=1 errorPath=" + source), std::string::npos) << r.output;
        // Nothing listed, nothing opened, and the error's own text.
        EXPECT_NE(r.output.find("files=0 samples=0 "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("fileFrames=0 fileFormat=0/0/0"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("errorText=" + pelta::MonErrorText(pelta::kMonGroupFile, pelta::kFileNotExist) + "\n"),
                  std::string::npos)
            << r.output;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// Abort from the first progress call: code 2 and no file.
TEST_F(CInterfaceTest, AbortFromTheFirstProgressCall) {
    const std::string source = Path("t.wav");
    ASSERT_EQ(RunTool("sox -n -r 44100 -c 2 -b 16 '" + source + "' synth 1 sine 440").status, 0);
    const ToolResult r = Host(source, Path("out.wav"), 1);
    EXPECT_EQ(r.output.rfind("code=2 ", 0), 0u) << r.output;
    EXPECT_FALSE(std::filesystem::exists(Path("out.wav")));
}

}  // namespace
