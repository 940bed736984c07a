// The status, time, log, locale and utility exports called in-process.
#include "Common.h"
#include "PeltaMain.h"
#include "StatusExports.h"
#include "Translator.h"

#include "PeltaTestUtil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace pelta;

namespace {

// The tests call the exported functions directly and check what a caller sees: return values,
// bytes left in buffers, files on disk and the code in PeltaLastError. That record is shared by
// the whole process, so several tests plant an error first and then look at whether the next
// export kept or replaced it. The log's extra switch and the translation table outlive a call too,
// and TearDown resets both. Sample pictures, films and sound come from convert and ffmpeg run
// through the shell, so those programs must be installed.
class StatusExportsTest : public PeltaTest {
protected:
    // A failed ASSERT leaves the test body early, so the switch and the translations are reset
    // here and not at the end of the tests that change them.
    void TearDown() override {
        PeltaLogExtra(0);
        TranClear();
        PeltaTest::TearDown();
    }
    // A file that cannot be opened reads as empty text, the same as an empty file, so a caller who
    // cares about the difference must check for the file itself.
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(StatusExportsTest, TimeTextsAndTheirSizedForm) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "00:00:00"},          {3725.9, "01:02:05"},
        {360000, "100:00:00"},    {59.999, "00:00:59"},
        {3600, "01:00:00"},       {-5, "00:00:00"},
        {std::nan(""), "00:00:00"}, {1e300, "4294967295:00:00"},
    };
    // The fractions are dropped, not rounded: 3725.9 s is 3600 + 120 + 5.9, hence 01:02:05. Hours
    // may grow past two digits, and a huge value stops at 4294967295 hours, the largest 32-bit
    // number.
    for (const auto& c : cases) {
        char text[PELTA_TIME_BUFFER];
        // The filler makes a missing terminator show: without the zero byte the text would run on
        // into the x's and the comparison would fail.
        std::memset(text, 'x', sizeof text);
        PeltaMakeTimeStr(c.seconds, text);
        EXPECT_STREQ(text, c.text) << c.seconds;
    }
    // The size counts the terminator, so five bytes hold the four characters 01:0 and the zero.
    char small[5] = "zzzz";
    PeltaMakeTimeStrEx(3725.9, small, sizeof small);
    EXPECT_STREQ(small, "01:0");
    PeltaMakeTimeStrEx(1, nullptr, 9);
    EXPECT_EQ(PeltaLastError.code, PELTA_ERR_UNEXPECTED);
}

TEST_F(StatusExportsTest, ValueConversions) {
    const struct {
        const char* text;
        uint32_t fourcc;
    } codes[] = {
        {"ab", 'a' | 'b' << 8 | ' ' << 16 | uint32_t(' ') << 24},
        {"abcdef", 'a' | 'b' << 8 | 'c' << 16 | uint32_t('d') << 24},
        {"", 0x20202020},
        {nullptr, 0x20202020},
    };
    // The first character lands in the lowest byte. Short text is padded with spaces, longer text
    // is cut after four characters, and a null pointer gives four spaces.
    for (const auto& c : codes) EXPECT_EQ(PeltaMakeFourCC(c.text), c.fourcc) << (c.text ? c.text : "NULL");
    // A component keeps its low 8 bits: 300 - 256 = 44. Red is the lowest byte and blue the third,
    // so blue 255 is 255 * 65536 = 16711680.
    EXPECT_EQ(PeltaRGB(300, 0, 0), 44u);
    EXPECT_EQ(PeltaRGB(0, 0, 255), 16711680u);
    EXPECT_EQ(PeltaRGB(1, 2, 3), 0x030201u);

    const uint8_t in24[6] = {1, 2, 3, 4, 5, 6};
    uint8_t out[8] = {};
    // The count is in pixels, so 2 pixels of 24 bits are 6 bytes; the first and third byte of each
    // change places.
    PeltaPixelReorder(in24, 24, 0, out, 2);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
    uint8_t same[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Source and target are the same buffer here, so the swap must not read a byte it has already
    // overwritten. The fourth byte of each pixel stays where it is.
    PeltaPixelReorder(same, 32, 0, same, 2);
    EXPECT_EQ(std::vector<uint8_t>(same, same + 8), (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
    // Another depth, a nonzero third argument, and a zero or negative count must write nothing;
    // the negative one would be a huge size if taken as unsigned.
    for (auto [bpp, org, count] : {std::tuple{16, 0, 2}, {24, 1, 2}, {24, 0, 0}, {24, 0, -3}}) {
        uint8_t untouched[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        PeltaPixelReorder(in24, bpp, org, untouched, count);
        EXPECT_EQ(untouched[0], 9) << bpp << " " << org << " " << count;
    }
}

TEST_F(StatusExportsTest, JobFiguresAndWhoKeepsTheLastError) {
    PeltaJob* job = PeltaAlloc();
    job->videoSeconds = 2.5;
    job->audioSeconds = 1.25;
    job->status = kStatusWriting;
    EXPECT_DOUBLE_EQ(PeltaGetElapsedTime(job), 3.75);
    // Nothing to do: never 0.0, which only a failure gives.
    EXPECT_DOUBLE_EQ(PeltaGetRemainingTime(job, 0, 0), 1.0);
    // From 2.5 s (the call above) to 20 s: 20 frames in 17.5 s, 80 to go: 70 s.
    job->doneFrames = 10;
    job->videoSeconds = 10;
    // The result is not needed, but the call shows that a query in between does not move the
    // starting point. Measured from here, 10 frames in 10 s would leave 80 s, not the 70 s
    // expected below.
    PeltaGetRemainingTime(job, 100, 0);
    job->doneFrames = 20;
    job->videoSeconds = 20;
    EXPECT_DOUBLE_EQ(PeltaGetRemainingTime(job, 100, 0), 70.0);

    EXPECT_DOUBLE_EQ(PeltaGetElapsedTime(nullptr), 0.0);
    EXPECT_EQ(PeltaLastError.code, PELTA_ERR_UNEXPECTED);
    EXPECT_DOUBLE_EQ(PeltaGetRemainingTime(nullptr, 1, 1), 0.0);

    // After a failure the keeping exports leave the record; a full export resets it.
    PeltaLastError = {PELTA_ERR_ABORTED, 0, 0};
    EXPECT_EQ(PeltaGetStatus(job), kStatusWriting);
    PeltaMakeFourCC("MJPG");
    PeltaRGB(1, 2, 3);
    EXPECT_EQ(PeltaLastError.code, PELTA_ERR_ABORTED);
    // A null job is recorded as an error even by an export that otherwise leaves the record alone.
    EXPECT_EQ(PeltaGetStatus(nullptr), 0);
    EXPECT_EQ(PeltaLastError.code, PELTA_ERR_UNEXPECTED);
    PeltaPixelReorder(nullptr, 16, 0, nullptr, 0);
    EXPECT_EQ(PeltaLastError.code, PELTA_ERR_OK);
    job->status = kStatusIdle;
    PeltaFree(job);
}

TEST_F(StatusExportsTest, TiffTagAndRawTrailerOfFilesMadeByOthers) {
    const std::string tif = Path("seven.tif");
    ASSERT_EQ(std::system(("convert -size 7x5 xc:red -compress none " + tif).c_str()), 0);
    uint8_t value[4] = {};
    const int32_t n = PeltaTiffGetTag(tif.c_str(), 256, value, sizeof value);  // ImageWidth
    ASSERT_GT(n, 0);
    // The width 7 fits one byte and the value comes low byte first, so the first byte is enough to
    // compare.
    EXPECT_EQ(value[0], 7);
    EXPECT_EQ(PeltaTiffGetTag(Path("missing.tif").c_str(), 256, value, 4), 0);
    EXPECT_EQ(PeltaTiffGetTag(nullptr, 256, value, 4), 0);
    // A file of the wrong size is no raw camera file; no buffer copies nothing.
    const std::string raw = MakeFile("short.raw", std::string(100, 'x'));
    uint8_t trailer[16];
    EXPECT_EQ(PeltaBayerGetHdr(raw.c_str(), trailer, sizeof trailer), 0);
    EXPECT_EQ(PeltaLastError.code, PELTA_ERR_LIBRARY);
    EXPECT_EQ(PeltaBayerGetHdr(raw.c_str(), nullptr, 16), 0);
}

TEST_F(StatusExportsTest, LogGoesWhereTheUserMayWriteAndNeverThroughALink) {
    // A bare name: the host program's folder when writable, else the state folder.
    EXPECT_EQ(PeltaLogFilePath("trace.txt", dir_ + "/"), dir_ + "/trace.txt");
    // The variable points the fallback at the test's own folder, which keeps the test out of the
    // real user's state folder.
    setenv("XDG_STATE_HOME", dir_.c_str(), 1);
    EXPECT_EQ(PeltaLogFilePath("trace.txt", "/nonexistent-host-folder/"), dir_ + "/libpelta/trace.txt");
    struct stat st{};
    EXPECT_EQ(stat((dir_ + "/libpelta").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(PeltaLogFilePath("/somewhere/log.txt", "/x/"), "/somewhere/log.txt");

    // A symbolic link where the log goes is replaced, its target untouched.
    const std::string victim = MakeFile("victim", "precious");
    const std::string log = Path("log.txt");
    ASSERT_EQ(symlink(victim.c_str(), log.c_str()), 0);
    PeltaLogStart(log.c_str());
    EXPECT_EQ(Read(victim), "precious");
    // lstat looks at the name itself. stat would follow a surviving link and report its target as
    // a regular file, hiding the failure.
    ASSERT_EQ(lstat(log.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    std::string text = Read(log);
    EXPECT_EQ(text.rfind("Pelta 2.8.0\n", 0), 0u) << text;

    // Per-call lines only with the extra switch.
    PeltaJob* job = PeltaAlloc();
    PeltaGetRemainingTime(job, 5, 0);
    // The log is read while it is still open, so its lines must reach the file before
    // PeltaLogStop.
    EXPECT_EQ(Read(log).find("totalFrames="), std::string::npos);
    PeltaLogExtra(1);
    PeltaGetRemainingTime(job, 5, 0);
    PeltaLogExtra(0);
    text = Read(log);
    EXPECT_NE(text.find("  totalFrames=5"), std::string::npos);
    EXPECT_NE(text.find("  result=1"), std::string::npos);
    PeltaFree(job);
    PeltaLogStop();
    // The size after the stop is the mark: neither an export called later nor the next start may
    // make the old log grow.
    const size_t size = Read(log).size();
    PeltaRGB(1, 1, 1);
    PeltaLogStart("");
    EXPECT_EQ(Read(log).size(), size);
}

TEST_F(StatusExportsTest, AviInfoTagsOfAFileMadeByFfmpeg) {
    const std::string avi = Path("tagged.avi");
    ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i testsrc=size=32x24:rate=5 -t 1 -c:v mjpeg "
                           "-metadata artist='Ten chars!' -metadata title=Clip '" + avi + "'").c_str()),
              0);
    // Without a buffer the call still returns the length of the text, 10 characters here, so a
    // caller can ask for the size first.
    EXPECT_EQ(PeltaAviGetCustomInfo(avi.c_str(), "IART", nullptr, 0), 10);
    char text[8];
    std::memset(text, 'x', sizeof text);
    // The size leaves out the terminator: 4 characters are copied and the zero goes to the fifth
    // byte, so the buffer needs one byte more than the size passed. The return value remains the
    // full 10.
    EXPECT_EQ(PeltaAviGetCustomInfo(avi.c_str(), "IART", text, 4), 10);
    EXPECT_STREQ(text, "Ten ");
    EXPECT_EQ(text[5], 'x');
    EXPECT_EQ(PeltaAviGetCustomInfo(avi.c_str(), "INAMxx", text, 7), 4);
    EXPECT_STREQ(text, "Clip");
    // A tag that is absent gives 0 and an empty text with no error, which tells it apart from a
    // file that cannot be read.
    EXPECT_EQ(PeltaAviGetCustomInfo(avi.c_str(), "ICOP", text, 7), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(PeltaLastError.code, PELTA_ERR_OK);
    // Not an AVI file: 0 with the library's error.
    const std::string other = MakeFile("not.avi", "RIFF....WAVEfmt ");
    EXPECT_EQ(PeltaAviGetCustomInfo(other.c_str(), "IART", text, 7), 0);
    EXPECT_EQ(PeltaLastError.code, PELTA_ERR_LIBRARY);
}

TEST_F(StatusExportsTest, MpegMultiplexKeepsItsStreamsAndTheLastError) {
    const std::string video = Path("v.m1v"), audio = Path("a.mp2"), out = Path("out.mpg");
    ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 12 -c:v mpeg1video '" +
                           video + "'").c_str()),
              0);
    ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i sine=sample_rate=44100:duration=0.5 -ac 2 -c:a mp2 '" +
                           audio + "'").c_str()),
              0);
    PeltaLastError = {PELTA_ERR_ABORTED, 0, 0};
    EXPECT_NE(PeltaMpgMultiplex(out.c_str(), video.c_str(), audio.c_str(), 0), 0);
    EXPECT_EQ(PeltaLastError.code, PELTA_ERR_ABORTED);
    EXPECT_TRUE(std::filesystem::exists(video));
    EXPECT_TRUE(std::filesystem::exists(audio));
    // ffprobe finds both streams in the system stream.
    FILE* probe = popen(("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + out + "'").c_str(), "r");
    ASSERT_NE(probe, nullptr);
    std::string streams;
    char line[64];
    while (fgets(line, sizeof line, probe)) streams += line;
    pclose(probe);
    EXPECT_NE(streams.find("video"), std::string::npos);
    EXPECT_NE(streams.find("audio"), std::string::npos);
    // A missing stream: 0, no output, the record untouched.
    const std::string failed = Path("failed.mpg");
    EXPECT_EQ(PeltaMpgMultiplex(failed.c_str(), Path("missing.m1v").c_str(), audio.c_str(), 0), 0);
    EXPECT_FALSE(std::filesystem::exists(failed));
    EXPECT_EQ(PeltaLastError.code, PELTA_ERR_ABORTED);
    EXPECT_EQ(PeltaMpgMultiplex(nullptr, video.c_str(), audio.c_str(), 0), 0);
}

TEST_F(StatusExportsTest, LocaleSetReplaceRemoveAndClear) {
    PeltaLocaleSet("Cancel", "Abbrechen");
    // A text without a translation comes back as itself, which is how the checks below see that an
    // entry has gone.
    EXPECT_EQ(TranGet("Cancel"), "Abbrechen");
    PeltaLocaleSet("Cancel", "");
    EXPECT_EQ(TranGet("Cancel"), "Cancel");
    PeltaLocaleSet("OK", "Gut");
    PeltaLocaleSet(nullptr, "x");
    PeltaLocaleClear();
    EXPECT_EQ(TranGet("OK"), "OK");
}

}  // namespace
