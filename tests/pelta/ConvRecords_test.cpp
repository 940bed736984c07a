// The job record, the export protocol and its log, the save options, the
// remaining-time predictor and the value list.
#include "Common.h"
#include "ConForm.h"
#include "FFBasic.h"
#include "FFSave.h"
#include "UniIO.h"
#include "ValueList.h"
#include "predict.h"

#include "PeltaTestUtil.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

using namespace pelta;

namespace {

using ConvRecordsTest = PeltaTest;

// Two fields are made dirty before the reset, so a reset that merely relied on a new record's own
// defaults would fail here.
TEST_F(ConvRecordsTest, FreshJobHasItsResetValues) {
    PeltaRec job;
    job.resX = 1;
    job.videoFunc = [](PeltaRec*, Qimg*, int32_t) {};
    ResetPeltaRec(job);
    EXPECT_EQ(job.resX, 320);
    EXPECT_EQ(job.resY, 240);
    EXPECT_EQ(job.bpp, 24);
    EXPECT_EQ(job.fps, 30.0);
    EXPECT_EQ(job.waveFormat.samplesPerSec, 44100u);
    EXPECT_EQ(job.waveFormat.channels, 2);
    EXPECT_EQ(job.waveFormat.bitsPerSample, 16);
    EXPECT_EQ(job.videoFmtID, K_AUTO);
    EXPECT_EQ(job.audioFmtID, K_AUTO);
    EXPECT_EQ(job.videoFunc, nullptr);
    EXPECT_EQ(job.audioFunc, nullptr);
    EXPECT_EQ(job.videoSave.kind, kSaveVideo);
    EXPECT_EQ(job.audioSave.kind, kSaveAudio);
    EXPECT_EQ(job.expectedFrames, 1);
}

TEST(MakeCompatibleResTest, NearestMultipleOf16) {
    // Each row holds x, y and the expected pair. 7 is nearer to 0 yet gives 16, the smallest size
    // allowed; 1000 lies halfway between 992 and 1008 and goes up; INT32_MAX goes down to
    // 2147483632, the largest multiple of 16 an int32_t can hold.
    const int32_t cases[][4] = {{352, 238, 352, 240}, {7, 7, 16, 16}, {1000, 1000, 1008, 1008}, {INT32_MAX, 0, 2147483632, 16}};
    for (const auto& c : cases) {
        int32_t x = c[0], y = c[1];
        MakeCompatibleRes(x, y);
        EXPECT_EQ(x, c[2]);
        EXPECT_EQ(y, c[3]);
    }
}

TEST_F(ConvRecordsTest, FileInfoTextsAreCutToTheirFields) {
    UniInfoRec info;
    info.name = std::string(300, 'n');
    info.description = "WAV, Windows Wave Sound";
    info.frames = 7;
    info.blockAlign = 4;
    PeltaFileInfoRec out;
    // The 0x55 fill exposes bytes that FillFileInfo leaves unwritten; on zeroed memory a missing
    // terminator would go unnoticed.
    std::memset(&out, 0x55, sizeof out);
    FillFileInfo(info, out);
    EXPECT_EQ(std::strlen(out.fileName), 263u);
    EXPECT_STREQ(out.formatName, "WAV, Windows Wave Sound");
    EXPECT_EQ(out.frames, 7);
    EXPECT_EQ(out.blockAlign, 4);
    // No codec was given. A lone terminator at index 0 would leave 0x55 here, so the rest of the
    // field has to be cleared too.
    EXPECT_EQ(out.videoCodec[5], 0);
}

TEST_F(ConvRecordsTest, ExportProtocolLogsAndReports) {
    const std::string trace = StartTrace();
    // The switch is global, so it is turned off again below, before the trace is read.
    PeltaLogCalls = true;
    // A plain call: its name, its arguments and its result.
    int32_t r = PeltaExport(
        "PeltaMain.PeltaSetFrameRate", 0,
        {{"mData", LogInt(12)}, {"fps", LogFloat(25)}, {"keepDuration", LogBool(-1)}, {"vid", LogInt(K_AUTO)},
         {"funcPtr", LogFunc(nullptr)}},
        [] { return 7; }, +[](int32_t v) { return LogInt(v); });
    EXPECT_EQ(r, 7);
    EXPECT_EQ(PeltaLastError.code, 0);
    // A library error: 1000 with its group and code.
    r = PeltaExport("PeltaMain.PeltaImgLoad", 5, {}, [] {
        MonFail(kMonGroupMovie, 5, __LINE__);
        return 1;
    });
    // The lambda's 1 is discarded: a failed call returns the fallback given as the second
    // argument. That it equals the error code 5 in detail2 is a coincidence of this case.
    EXPECT_EQ(r, 5);
    EXPECT_EQ(PeltaLastError.code, 1000);
    EXPECT_EQ(PeltaLastError.detail1, kMonGroupMovie);
    EXPECT_EQ(PeltaLastError.detail2, 5);
    // Any other failure: 999 and the message in the log.
    r = PeltaExport("PeltaMain.PeltaConvert", -1, {}, []() -> int32_t { throw std::runtime_error("boom"); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(PeltaLastError.code, 999);
    PeltaLogCalls = false;
    const std::vector<std::string> lines = Lines(trace);
    // Whole lines are compared, so the two leading spaces of arguments and results count as part
    // of the format.
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    for (const char* l : {"PeltaMain.PeltaSetFrameRate", "  mData=12", "  fps=25.00", "  keepDuration=TRUE",
                          "  vid=K_AUTO", "  funcPtr=NULL", "  result=7", "MESSAGE: boom"})
        EXPECT_TRUE(has(l)) << l;
    // Two of the three calls failed, and the depth must still be back at 0.
    EXPECT_EQ(MonDepth(), 0);
}

TEST(LogFormatTest, Values) {
    // Red is the lowest byte: 0x0A00FF splits into blue 0x0A = 10, green 0 and red 0xFF = 255.
    EXPECT_EQ(LogColor(0x0A00FF), "R(255) G(0) B(10)");
    // K_AUTO_FLOAT is recognised within a tolerance, so a value 0.00001 away still logs as
    // automatic.
    EXPECT_EQ(LogFloat(K_AUTO_FLOAT + 0.00001), "K_AUTO");
    EXPECT_EQ(LogFloat(2.5), "2.50");
    EXPECT_EQ(LogImg(nullptr), "not allocated");
    EXPECT_EQ(LogSnd(nullptr), "not allocated");
}

TEST_F(ConvRecordsTest, SaveOptions) {
    FFSaveRec v, a;
    FFSaveInit(v, kSaveVideo);
    FFSaveInit(a, kSaveAudio);
    // MPEG rounds the frame size to multiples of 16.
    FFSaveSetFormat(v, kFmtMpeg);
    WaveFormat in, out;
    SndMakeFormat(in, 44100, 2, 16);
    FFSavePrepare(v, 350, 238, in, out, a, 24);
    EXPECT_EQ(v.preparedWidth, 352);
    EXPECT_EQ(v.preparedHeight, 240);
    EXPECT_EQ(v.bitRate, 1700);
    // An audio-only job prepares for the audio format.
    FFSaveRec v2;
    // v2 gets no format of its own, which leaves the audio record to supply it.
    FFSaveInit(v2, kSaveVideo);
    FFSaveSetFormat(a, kFmtOgg);
    FFSavePrepare(v2, 320, 240, in, out, a, 24);
    EXPECT_EQ(v2.formatID, kFmtOgg);
    EXPECT_EQ(v2.oggQuality, 4);

    struct NameCase {
        int32_t kind, id, codec;
        const char* name;
    };
    const NameCase names[] = {
        {kSaveVideo, kFmtTga, 1, "Run Length Encoding (RLE)"},
        {kSaveVideo, kFmtTga, 0, "Uncompressed, full frames"},
        {kSaveVideo, kFmtHav, 0, "HAV-BEST compression"},
        {kSaveVideo, kFmtTiff, 32946, "Deflate compression (ZIP)"},
        {kSaveVideo, kFmtMpeg, 3, "MPEG-SVCD format, bitrate: 1700 kilobit/s"},
        {kSaveAudio, kFmtMpegAudio, 0, "MPEG Layer-II, bitrate: 224 kilobit/s"},
        {kSaveVideo, kFmtPnm, 1, "ASCII encoded"},
        {kSaveAudio, kFmtWav, 0, "Uncompressed, PCM"},
        {kSaveVideo, kFmtPng, 9, "PNG compression level: 9 of 9"},
    };
    // A new record per row keeps one row's codec out of the next. The format is set before the
    // codec because it decides what the number means: 1 is RLE for TGA but ASCII for PNM.
    for (const NameCase& c : names) {
        FFSaveRec r;
        FFSaveInit(r, c.kind);
        FFSaveSetFormat(r, c.id);
        FFSaveSetCodec(r, c.codec);
        EXPECT_EQ(FFSaveCodecName(r), c.name);
    }
    // A new AVI codec starts from its own interval, quality and data rate,
    // never the old codec's; what is given after it stays.
    FFSaveSetFormat(v, kFmtAvi);
    FFSaveSetQuality(v, 70);
    FFSaveSetKeyFrameRate(v, 10);
    FFSaveSetBitRate(v, 800);
    FFSaveSetCodec(v, int32_t(MakeFourCC('M', 'J', 'P', 'G')));
    // Quality, key frame interval and data rate exist both in aviCodec and in the record itself,
    // and a codec change has to reset both copies.
    EXPECT_EQ(FourCCToStr(v.aviCodec.fourcc), "MJPG");
    EXPECT_EQ(v.aviCodec.quality, 75);
    EXPECT_EQ(v.aviCodec.keyFrameRate, 1);
    EXPECT_EQ(v.aviCodec.byteRate, 0);
    EXPECT_EQ(v.quality, 75);
    EXPECT_EQ(v.keyFrameRate, 1);
    EXPECT_EQ(v.bitRate, 0);
    FFSaveSetQuality(v, 30);
    FFSaveSetBitRate(v, 800);
    FFSaveSetCodec(v, int32_t(MakeFourCC('F', 'M', 'P', '4')));
    EXPECT_EQ(v.aviCodec.quality, 75);
    EXPECT_EQ(v.aviCodec.keyFrameRate, 12);
    EXPECT_EQ(v.aviCodec.byteRate, 0);
    FFSaveSetQuality(v, 30);
    FFSaveSetBitRate(v, 800);
    EXPECT_EQ(v.aviCodec.quality, 30);
    // byteRate is the bit rate divided by 8: 800 / 8 = 100.
    EXPECT_EQ(v.aviCodec.byteRate, 100);
    // hasOptions follows the current format in both directions: WAV clears it, and going back to
    // Ogg sets it again.
    FFSaveSetFormat(v, kFmtWav);
    EXPECT_FALSE(v.hasOptions);
    FFSaveSetFormat(a, kFmtWav);
    EXPECT_FALSE(a.hasOptions);
    FFSaveSetFormat(a, kFmtOgg);
    EXPECT_TRUE(a.hasOptions);
}

TEST(SaveTagsTest, InfoTags) {
    FFSaveRec r;
    FFSaveInit(r, kSaveVideo);
    FFSaveAddTag(r, "IART", "first");
    FFSaveAddTag(r, "IARTX", "second");  // the identifier is cut to 4 characters
    FFSaveAddTag(r, "ZZZZ", "other");
    FFSaveTagsToFields(r);
    // After the cut there are two IART tags, and the later one wins the field.
    EXPECT_EQ(r.infoFields[0], "second");
    r.infoFields[0] = "changed";
    r.infoFields[4] = "title";
    FFSaveFieldsToTags(r);
    // Writing back also targets the last duplicate, so the first IART keeps its old value.
    EXPECT_EQ(r.tags[0].value, "first");
    EXPECT_EQ(r.tags[1].value, "changed");
    // Three tags were added; the title had no INAM tag yet, so one is appended at index 3. ZZZZ
    // stays in place.
    EXPECT_EQ(r.tagCount, 4);
    EXPECT_EQ(r.tags[3].id, "INAM");
    // 4 + 20 would be 24 tags; those past the limit of 16 are dropped without an error.
    for (int i = 0; i < 20; ++i) FFSaveAddTag(r, "ICMT", "x");
    EXPECT_EQ(r.tagCount, 16);
    EXPECT_EQ(FFSaveFindTag(r, "NONE"), -1);
    FFSaveClearTags(r);
    EXPECT_EQ(r.tagCount, 0);
    EXPECT_TRUE(r.infoFields[0].empty());
}

TEST(PredictTest, AverageOfTheLastFiftyCalls) {
    PredictRec p;
    Predict_Init(p);
    EXPECT_EQ(Predict_GetRemainingEx(p, 0, 100, 0), 0.0);
    // 10 units in 1 second is 0.1 seconds per unit, and 90 units remain: 9 seconds.
    EXPECT_DOUBLE_EQ(Predict_GetRemainingEx(p, 10, 100, 1), 9.0);
    EXPECT_DOUBLE_EQ(Predict_GetRemainingEx(p, 20, 100, 2), 8.0);
    // 50 more calls at a slower pace: the first deltas are forgotten.
    Predict_Init(p);
    Predict_GetRemainingEx(p, 100, 10000, 1);  // 100 units in 1 second
    double t = 1;
    int32_t done = 100;
    // Both done and t advance inside the call's arguments, giving 10 units per second, a tenth of
    // the first pace.
    for (int i = 0; i < 50; ++i) Predict_GetRemainingEx(p, done += 10, 10000, t += 1);
    done += 10;
    // done is 610 here, so 9390 units at 0.1 seconds give 939. The fast first delta, if still
    // counted, would lower the result.
    EXPECT_DOUBLE_EQ(Predict_GetRemainingEx(p, done, 10000, t + 1), 0.1 * (10000 - done));
    EXPECT_EQ(Predict_GetRemainingEx(p, 5, 0, 9), 0.0);
    // Input and expected seconds: values go to the nearest step, results do not fall below 1, and
    // long times use coarser steps, as 7300 becoming 7200 shows.
    const double cases[][2] = {{61, 60}, {3599, 3600}, {0.2, 1}, {0, 1}, {7200, 7200}, {7300, 7200}};
    for (const auto& c : cases) EXPECT_EQ(Predict_TimeGranulate(c[0]), c[1]) << c[0];
}

TEST_F(ConvRecordsTest, ValueList) {
    std::unique_ptr<VList> list;
    VList_Prepare2(list);
    VList_Add2(*list, "MPEG-1", 0);
    VList_Add2(*list, "VCD", 1);
    EXPECT_EQ(VList_GetCount(*list), 2);
    // The arguments are field, value and the result when nothing matches; a hit returns the row.
    EXPECT_EQ(VList_FindInt(*list, 1, 1, -1), 1);
    EXPECT_EQ(VList_FindInt(*list, 1, 7, -1), -1);
    // Row 3 does not exist, so the given default comes back instead of an error.
    EXPECT_EQ(VList_GetInt(*list, 3, 1, 99), 99);
    std::string text;
    VList_GetStr(*list, 1, 0, text, "");
    EXPECT_EQ(text, "VCD");
    MonProcQuiet("test", [&] { VList_AddField(*list, 5, kVListDouble); });
    EXPECT_TRUE(MonNoError());
    // Field 5 already exists as a double; asking for it again with another type is an error,
    // recorded as group 4, code 3.
    MonProcQuiet("test", [&] { VList_AddField(*list, 5, kVListInt); });
    EXPECT_EQ(MonGetErrorGroup(), 4);
    EXPECT_EQ(MonGetErrorCode(), 3);
    MonProcQuiet("test", [&] { VList_GetInt(*list, 0, 0, 0); });  // a text field read as an integer
    EXPECT_EQ(MonGetErrorCode(), 3);
    const int32_t row = VList_Append(*list);
    // An appended row's integer field starts as K_AUTO; the default 0 is not used because the row
    // exists.
    EXPECT_EQ(VList_GetInt(*list, row, 1, 0), K_AUTO);
    VList_Free(list);
    // The recorded error outlives the list, so it is cleared to keep it from later tests.
    MonClearError();
}

}  // namespace
