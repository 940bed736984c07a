// The job exports called in-process: setters and their clamps, output names,
// the file probe, and what a running job refuses.
#include "Common.h"
#include "ConForm.h"
#include "FF_MPG.h"
#include "PeltaMain.h"

#include "PeltaTestUtil.h"
#include "SoundTestUtil.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

using namespace pelta;

static_assert(sizeof(PeltaScanRec) == sizeof(MpgScanRec) && offsetof(PeltaScanRec, percent) == 16 &&
              offsetof(PeltaScanRec, abort) == 28 && offsetof(PeltaScanRec, data) == 40);

namespace {

class JobExportsTest : public PeltaTest {};

TEST_F(JobExportsTest, SettersClampAndOutputNamesChooseFormats) {
    PeltaJob* job = PeltaAlloc();
    ASSERT_NE(job, nullptr);
    PeltaSetResolution(job, 0, 20000);
    EXPECT_EQ(job->resX, 1);
    EXPECT_EQ(job->resY, 16000);
    EXPECT_EQ(job->keepSourceSize, 0);
    PeltaSetBpp(job, 12);
    EXPECT_EQ(job->bpp, 24);
    PeltaSetBpp(job, 8);
    EXPECT_EQ(job->bpp, 8);
    // A running job keeps its size and depth.
    job->status = kStatusWriting;
    PeltaSetResolution(job, 640, 480);
    PeltaSetBpp(job, 16);
    EXPECT_EQ(job->resX, 1);
    EXPECT_EQ(job->bpp, 8);
    PeltaFree(job);  // refused while it runs
    job->status = kStatusIdle;

    PeltaSetOutputFile(job, "/tmp/clip.M2V", "/tmp/sound.wav");
    EXPECT_EQ(job->videoFmtID, kFmtMpeg);
    EXPECT_EQ(job->videoSave.mpgCodec, 2);
    EXPECT_EQ(job->audioFmtID, kFmtWav);
    PeltaJob* fresh = PeltaAlloc();
    PeltaSetOutputFile(fresh, "/tmp/clip.mpg", nullptr);
    EXPECT_EQ(fresh->videoFmtID, kFmtMpeg);
    EXPECT_NE(fresh->videoSave.mpgCodec, 2);
    PeltaFree(fresh);
    PeltaSetOutputFile(job, "/tmp/clip.mpg", nullptr);
    EXPECT_EQ(job->audioFmtID, K_AUTO);
    EXPECT_EQ(job->audioName, "");
    PeltaSetAudioFormat(job, 22050, 1, 8);
    EXPECT_EQ(job->waveFormat.samplesPerSec, 22050u);
    EXPECT_EQ(job->waveFormat.blockAlign, 1);

    // No output name a format writes: code 1, with no details.
    PeltaSetOutputFile(job, nullptr, "/tmp/sound.xyz");
    EXPECT_EQ(PeltaConvert(job), PELTA_ERR_INVALID_OUTPUT);
    EXPECT_EQ(PeltaLastError.detail1, 0);
    EXPECT_EQ(PeltaLastError.detail2, 0);
    EXPECT_EQ(job->status, kStatusIdle);
    PeltaFree(job);
}

TEST_F(JobExportsTest, FileInfoOfSoundsSequencesAndFifos) {
    const std::string tone = Path("t.wav");
    ASSERT_EQ(RunTool("sox -n -r 8000 -c 1 -b 16 " + tone + " synth 0.5 sine 300").status, 0);
    PeltaFileInfoRec info;
    std::memset(&info, 0x55, sizeof info);
    PeltaGetFileInfo(tone.c_str(), 0, &info, nullptr, nullptr);
    EXPECT_EQ(std::string(info.fileName), tone);
    EXPECT_NE(info.hasAudio, 0);
    EXPECT_EQ(info.sampleFrames, 4000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(PeltaLastError.code, 0);

    ASSERT_EQ(mkfifo(Path("f.wav").c_str(), 0600), 0);
    PeltaGetFileInfo(Path("f.wav").c_str(), 0, &info, nullptr, nullptr);
    EXPECT_EQ(info.hasAudio, 0);
    EXPECT_EQ(info.hasVideo, 0);
    EXPECT_EQ(info.audioReadable, 0);
    EXPECT_EQ(info.videoReadable, 0);

    // A sequence: the scan callback sees it through the host's record.
    for (const char* n : {"s001.pgm", "s002.pgm", "s003.pgm"}) MakeFile(n, "P5\n2 2\n255\nabcd");
    struct Seen {
        int calls = 0, finished = 0;
    } seen;
    PeltaGetFileInfo(
        Path("s001.pgm").c_str(), 1, &info,
        [](PeltaScanRec* scan) {
            Seen& s = *static_cast<Seen*>(scan->data);
            s.calls += 1;
            if (scan->finished) s.finished += 1;
        },
        &seen);
    EXPECT_EQ(info.frames, 3);
    EXPECT_EQ(seen.calls, 4);
    EXPECT_EQ(seen.finished, 1);
    PeltaGetFileInfo(Path("s001.pgm").c_str(), 0, &info, nullptr, nullptr);
    EXPECT_EQ(info.frames, 1);
}

// A source callback places its block with the PeltaSrc* setters; sox counts
// what was written.
struct SourceScript {
    std::string file;
    int32_t start = K_AUTO, len = K_AUTO;
    double startTime = -1, lenTime = -1;
    bool skipFirst = false;
    int calls = 0;
} gScript;

TEST_F(JobExportsTest, SourceSettersPlaceTheBlock) {
    const std::string tone = Path("t.wav");
    ASSERT_EQ(RunTool("sox -n -r 8000 -c 1 -b 16 " + tone + " synth 1 sine 300").status, 0);
    struct Case {
        const char* what;
        int32_t start, len;
        double startTime, lenTime;
        bool skipFirst;
        const char* samples;
    } const cases[] = {
        {"whole file", K_AUTO, K_AUTO, -1, -1, false, "8000"},
        {"start and length in sample frames", 999, 2000, -1, -1, false, "2000"},
        {"start and length in seconds", K_AUTO, K_AUTO, 0.25, 0.5, false, "4000"},
        {"a skip first", K_AUTO, 3000, -1, -1, true, "3000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gScript = SourceScript{tone, c.start, c.len, c.startTime, c.lenTime, c.skipFirst, 0};
        PeltaJob* job = PeltaAlloc();
        const std::string out = Path("out.wav");
        PeltaSetOutputFile(job, nullptr, out.c_str());
        PeltaSetAudioFormat(job, 8000, 1, 16);
        PeltaAssignAudioSource(job, [](PeltaJob* j, int32_t blockNum) {
            gScript.calls += 1;
            if (gScript.skipFirst && gScript.calls == 1) return PeltaSrcSkip(j);
            if (blockNum > 0) return PeltaSrcFinished(j);
            PeltaSrcSetFile(j, gScript.file.c_str());
            if (gScript.start != K_AUTO) PeltaSrcSetStart(j, gScript.start);
            if (gScript.len != K_AUTO) PeltaSrcSetLen(j, gScript.len);
            if (gScript.startTime >= 0) PeltaSrcSetStartTime(j, gScript.startTime);
            if (gScript.lenTime >= 0) PeltaSrcSetLenTime(j, gScript.lenTime);
        });
        EXPECT_EQ(PeltaConvert(job), 0);
        PeltaFree(job);
        ToolResult r = RunTool("soxi -s " + out);
        while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
        EXPECT_EQ(r.output, c.samples);
        std::remove(out.c_str());
    }
    // Outside a source callback the setters change nothing and do not fail.
    PeltaJob* job = PeltaAlloc();
    PeltaSrcSetStart(job, 5);
    PeltaSrcSkip(job);
    EXPECT_EQ(PeltaLastError.code, 0);
    PeltaFree(job);
}

}  // namespace
