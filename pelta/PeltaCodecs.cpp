// Unit PeltaCodecs.
#include "PeltaCodecs.h"

#include "Common.h"
#include "ConForm.h"
#include "Errors.h"
#include "PeltaMain.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace pelta {

// The exports here tell a host which codecs an output format offers and store its choices in a
// job's save options. PeltaCodecsInit counts the codecs of a format, and PeltaCodecsGetInfo
// describes one of them by a number that starts at 1. For AVI the count also refills the shared
// PeltaAviCodecList, which PeltaCodecsGetInfo then indexes, so the count must be asked first and
// again when size or depth changes. The setters for codec, quality and rates go through SaveSetter
// to the audio or video options that PeltaSaveOptionsFor picks. PeltaGetVideoFormat prepares the
// video options as a conversion does and reads the settled values back.
std::vector<AviCodecRec> PeltaAviCodecList;

// K_AUTO is ruled out before the bit test because it is a marker and not a set of capability bits;
// such a format goes to the video options. The format is set on each call, so a caller changes or
// reads options that already belong to that format. The reference points into the job and is good
// only as long as the job lives.
FFSaveRec& PeltaSaveOptionsFor(PeltaRec& job, int32_t fileFmtID) {
    const int32_t caps = FmtCaps(fileFmtID, kFmtWrite);
    FFSaveRec& rec = caps != K_AUTO && (caps & kCapSound) ? job.audioSave : job.videoSave;
    FFSaveSetFormat(rec, fileFmtID);
    return rec;
}

namespace {

// PeltaExport needs a body that returns a value, so exports without a result are run through it
// with a dummy 0.
template <class Body>
void CodecExport(const char* name, std::initializer_list<ExportArg> args, Body&& body) {
    PeltaExport<int>(name, 0, args, [&] {
        body();
        return 0;
    });
}

std::string JobText(const PeltaRec* job) { return LogFunc(job); }
// A std::string must not be built from a null pointer, so a null argument is logged as the word
// NULL.
std::string Text(const char* text) { return text ? text : "NULL"; }

// Values an export hands back through pointers are known only once its body has run, so they are
// traced from inside the body and not with the arguments.
void LogValue(const char* name, int32_t value) {
    if (PeltaLogCalls) TraceWriteLine(std::string("  ") + name + "=" + LogInt(value));
}

constexpr int32_t kIntMax = 2147483647;

// FillInfo may name the same record twice, first in general and then by format, so the field is
// cleared before the copy and no tail of a longer name remains. One byte is kept back for the
// closing zero; a longer name is cut.
void SetName(PeltaCodecInfo& info, const std::string& name) {
    std::memset(info.codecName, 0, sizeof info.codecName);
    std::memcpy(info.codecName, name.data(), std::min(name.size(), sizeof info.codecName - 1));
}

// Fills one group of limits and marks it as applying with -1. The values come as default, lowest,
// highest: JPEG quality passes 85, 0, 100.
void Range(int32_t& applies, int32_t& def, int32_t& lo, int32_t& hi, int32_t d, int32_t l, int32_t h) {
    applies = -1;
    def = d;
    lo = l;
    hi = h;
}

// Works in layers: all fields are zeroed, general values are set from n, the format's case
// overrides them, and the rate groups are completed last. A field that no layer touches therefore
// reads as 0, which for the "applies" fields means no. n counts from 1, while the general
// codecValue counts from 0.
void FillInfo(int32_t id, PeltaCodecInfo& info, int32_t n) {
    std::memset(&info, 0, sizeof info);
    info.fileFmtID = id;
    info.codecValue = n - 1;
    if (n == 1) SetName(info, "Uncompressed, full frames");
    if (n == 2) SetName(info, "Run length encoded (RLE)");
    switch (id) {
    case kFmtTga:
    case kFmtAvi:
    case kFmtHav:
    case kFmtPng:
    case kFmtSgi:
    case kFmtSunRaster:
    case kFmtPnm: info.codecFlag = -1; break;
    default: break;
    }
    // Names set here replace the general ones. Formats without a case, such as TGA, SGI and Sun
    // raster, keep them: number 1 is uncompressed with value 0, number 2 is RLE with value 1.
    switch (id) {
    case kFmtPcx: SetName(info, "Run length encoded (RLE)"); break;
    case kFmtGif: SetName(info, "Variable-Length-Code LZW (Lempel-Ziv & Welch)"); break;
    case kFmtFlic: SetName(info, "RLE + pixel difference from previous frame"); break;
    case kFmtAvi:
        // The list holds what the last AVI count found. With an empty list or a number past its
        // end the general values stay.
        if (n >= 1 && size_t(n - 1) < PeltaAviCodecList.size()) {
            const AviCodecRec& c = PeltaAviCodecList[size_t(n - 1)];
            // For AVI the value to hand to PeltaSetCodec is the FourCC and not the position in the
            // list, which changes with the size and depth asked.
            info.codecValue = int32_t(c.fourcc);
            SetName(info, c.name);
            info.qualityApplies = c.canQuality ? -1 : 0;
            info.qualityDefault = c.quality;
            info.qualityHighest = 100;
            // 268435455 is the largest byte rate whose eightfold still fits in 32 bits: it gives
            // 2147483640, one more would give 2147483648. The default of 300 becomes a bit rate of
            // 2400 below.
            Range(info.byteRateApplies, info.byteRateDefault, info.byteRateLowest, info.byteRateHighest, 300, 0,
                  268435455);
            info.keyFramesApply = c.canKeyFrames ? -1 : 0;
            info.keyFrameDefault = c.keyFrameRate;
            info.keyFrameHighest = kIntMax;
        }
        break;
    case kFmtHav:
        // The values run against the numbers here: number 1 has value 1 and number 2 has value 0,
        // so the general n - 1 must be replaced for both.
        if (n == 1) {
            info.codecValue = 1;
            SetName(info, "HAV-FAST compression");
        } else if (n == 2) {
            info.codecValue = 0;
            SetName(info, "HAV-BEST compression");
        }
        Range(info.keyFramesApply, info.keyFrameDefault, info.keyFrameLowest, info.keyFrameHighest, 25, 0, kIntMax);
        break;
    case kFmtJpeg:
        SetName(info, "ISO/IEC IS 10918-1, ITU-T T.81");
        Range(info.qualityApplies, info.qualityDefault, info.qualityLowest, info.qualityHighest, 85, 0, 100);
        break;
    case kFmtPng:
        // PNG counts as one codec, and the range tells which codec values it takes.
        info.codecLowest = 0;
        info.codecHighest = 9;
        SetName(info, "Deflate compression (modified LZ77)");
        break;
    case kFmtTiff: {
        struct TiffRow {
            int32_t value;
            const char* name;
        };
        // The values are the compression numbers of the TIFF format and do not rise with n: number
        // 8 is LZW with value 5. The null name in the first row leaves "Uncompressed, full frames"
        // in place. The row count must match what CodecCount returns for TIFF.
        static const TiffRow kTiff[8] = {{1, nullptr},
                                         {2, "CCITT modified Huffman RLE"},
                                         {3, "CCITT Group 3 fax encoding"},
                                         {4, "CCITT Group 4 fax encoding"},
                                         {7, "JPEG DCT compression"},
                                         {32773, "PackBits (Macintosh RLE)"},
                                         {32946, "Deflate compression (ZIP)"},
                                         {5, "Variable-Length-Code LZW"}};
        if (n >= 1 && n <= 8) {
            info.codecValue = kTiff[n - 1].value;
            if (kTiff[n - 1].name) SetName(info, kTiff[n - 1].name);
        }
        break;
    }
    case kFmtMpeg: {
        static const char* const kNames[5] = {"MPEG-1 format", "MPEG-VCD format", "MPEG-2 format", "MPEG-SVCD format",
                                              "MPEG-DVD format"};
        // The default rates run parallel to kNames, so both tables must be changed together. The
        // codec value stays n - 1, which makes MPEG-2 value 2, the one PeltaSetOutputFile chooses
        // for ".m2v".
        static const int32_t kRates[5] = {1700, 1150, 4200, 2376, 6000};
        info.bitRateApplies = -1;
        info.bitRateLowest = 1;
        info.bitRateHighest = 102400;
        if (n >= 1 && n <= 5) {
            SetName(info, kNames[n - 1]);
            info.bitRateDefault = kRates[n - 1];
        }
        break;
    }
    case kFmtWav: SetName(info, "PCM, uncompressed"); break;
    case kFmtPnm:
        if (n == 1) SetName(info, "Binary encoded");
        if (n == 2) SetName(info, "ASCII encoded");
        break;
    case kFmtMpegAudio:
        SetName(info, "MPEG audio compression");
        Range(info.bitRateApplies, info.bitRateDefault, info.bitRateLowest, info.bitRateHighest, 224, 32, 384);
        break;
    case kFmtOgg:
        SetName(info, "Ogg Vorbis audio compression");
        Range(info.qualityApplies, info.qualityDefault, info.qualityLowest, info.qualityHighest, 4, 0, 10);
        break;
    default: break;
    }
    // The two rate groups tell the same.
    if (info.bitRateApplies) {
        // The division drops fractions: the MPEG-VCD rate of 1150 becomes 143, and a lowest bit
        // rate of 1 becomes 0.
        info.byteRateApplies = -1;
        info.byteRateDefault = info.bitRateDefault / 8;
        info.byteRateLowest = info.bitRateLowest / 8;
        info.byteRateHighest = info.bitRateHighest / 8;
    } else if (info.byteRateApplies) {
        info.bitRateApplies = -1;
        // Multiplied in 64 bits and then capped, since a large byte rate times 8 would overflow
        // int32_t.
        info.bitRateDefault = int32_t(std::min<int64_t>(int64_t(info.byteRateDefault) * 8, kIntMax));
        info.bitRateLowest = int32_t(std::min<int64_t>(int64_t(info.byteRateLowest) * 8, kIntMax));
        info.bitRateHighest = int32_t(std::min<int64_t>(int64_t(info.byteRateHighest) * 8, kIntMax));
    }
}

// A setter of the save options for a format.
void SaveSetter(const char* name, PeltaRec* job, int32_t fileFmtID, const char* arg, int32_t value,
                void (*set)(FFSaveRec&, int32_t)) {
    // The format is set on the chosen options before the setter runs, and both happen inside the
    // export's body.
    CodecExport(name, {{"mData", JobText(job)}, {"fileFmtID", LogInt(fileFmtID)}, {arg, LogInt(value)}},
                [&] { set(PeltaSaveOptionsFor(*job, fileFmtID), value); });
}

// The result is the highest codec number FillInfo can be asked for, so the counts here and the
// cases there must be kept in step. A format that is not listed gives 0.
int32_t CodecCount(int32_t id, int32_t resX, int32_t resY, int32_t bpp) {
    switch (id) {
    case kFmtTga:
    case kFmtHav:
    case kFmtSgi:
    case kFmtSunRaster:
    case kFmtPnm: return 2;
    case kFmtPcx:
    case kFmtGif:
    case kFmtFlic:
    case kFmtJpeg:
    case kFmtPng:
    case kFmtWav:
    case kFmtXpm:
    case kFmtMpegAudio: return 1;
    case kFmtTiff: return 8;
    case kFmtMpeg: return 5;
    case kFmtAvi: {
        // Cleared first so that a repeated count replaces the earlier answer and does not append
        // to it.
        PeltaAviCodecList.clear();
        const AviCodecRec* table = nullptr;
        // Only usable rows are copied, so the result may be smaller than the table: of five rows
        // with three usable, numbers 1 to 3 remain, and they index the filtered list.
        const int32_t count = AviCodecsGet(table, resX, resY, bpp);
        for (int32_t i = 0; i < count; ++i)
            if (table[i].usable) PeltaAviCodecList.push_back(table[i]);
        return int32_t(PeltaAviCodecList.size());
    }
    default: return 0;
    }
}

}  // namespace

}  // namespace pelta

using namespace pelta;

extern "C" {

int32_t PeltaCodecsInit(int32_t fileFmtID, int32_t resX, int32_t resY, int32_t bpp) {
    // The unary plus turns the lambda without captures into a plain function pointer, which
    // PeltaExport takes to log the result.
    return PeltaExport<int32_t>(
        "PeltaMain.PeltaCodecsInit", 0,
        {{"fileFmtID", LogInt(fileFmtID)}, {"resX", LogInt(resX)}, {"resY", LogInt(resY)}, {"bpp", LogInt(bpp)}},
        [&] { return CodecCount(fileFmtID, resX, resY, bpp); }, +[](int32_t v) { return LogInt(v); });
}

void PeltaCodecsGetInfo(int32_t fileFmtID, PeltaCodecInfo* info, int32_t codecNum) {
    CodecExport("PeltaMain.PeltaCodecsGetInfo", {{"fileFmtID", LogInt(fileFmtID)}, {"codecNum", LogInt(codecNum)}},
                [&] {
                    // A null record is accepted and nothing is filled.
                    if (info) FillInfo(fileFmtID, *info, codecNum);
                });
}

void PeltaSetCodec(PeltaJob* mData, int32_t fileFmtID, int32_t codec) {
    SaveSetter("PeltaMain.PeltaSetCodec", mData, fileFmtID, "codec", codec, FFSaveSetCodec);
}

// The answer is -1 for yes and 0 for no. Asking is not free of effects: PeltaSaveOptionsFor sets
// the format on the job's save options.
int32_t PeltaHasCodecDlg(PeltaJob* mData, int32_t fileFmtID) {
    return PeltaExport<int32_t>(
        "PeltaMain.PeltaHasCodecDlg", 0, {{"mData", JobText(mData)}, {"fileFmtID", LogInt(fileFmtID)}},
        [&] { return PeltaSaveOptionsFor(*mData, fileFmtID).hasOptions ? int32_t(-1) : int32_t(0); },
        +[](int32_t v) { return LogBool(v); });
}

void PeltaSetQuality(PeltaJob* mData, int32_t fileFmtID, int32_t value) {
    SaveSetter("PeltaMain.PeltaSetQuality", mData, fileFmtID, "value", value, FFSaveSetQuality);
}

void PeltaSetBitRate(PeltaJob* mData, int32_t fileFmtID, int32_t kbps) {
    SaveSetter("PeltaMain.PeltaSetBitRate", mData, fileFmtID, "kbps", kbps, FFSaveSetBitRate);
}

void PeltaSetByteRate(PeltaJob* mData, int32_t fileFmtID, int32_t kbytes) {
    SaveSetter("PeltaMain.PeltaSetByteRate", mData, fileFmtID, "kbytes", kbytes, FFSaveSetByteRate);
}

// Key frames concern pictures, so this goes to the video options directly and does not choose
// between sound and video as SaveSetter does.
void PeltaSetKeyFrameRate(PeltaJob* mData, int32_t fileFmtID, int32_t keyFrameEvery) {
    CodecExport("PeltaMain.PeltaSetKeyFrameRate",
                {{"mData", JobText(mData)}, {"fileFmtID", LogInt(fileFmtID)}, {"keyFrameEvery", LogInt(keyFrameEvery)}},
                [&] {
                    FFSaveSetFormat(mData->videoSave, fileFmtID);
                    FFSaveSetKeyFrameRate(mData->videoSave, keyFrameEvery);
                });
}

void PeltaGetVideoFormat(PeltaJob* mData, int32_t fileFmtID, int32_t resX, int32_t resY, int32_t bpp, int32_t* codec,
                         int32_t* quality, int32_t* byteRate, int32_t* keyFrameRate) {
    CodecExport("PeltaMain.PeltaGetVideoFormat",
                {{"mData", JobText(mData)},
                 {"fileFmtID", LogInt(fileFmtID)},
                 {"resX", LogInt(resX)},
                 {"resY", LogInt(resY)},
                 {"bpp", LogInt(bpp)}},
                [&] {
                    PeltaRec& job = *mData;
                    FFSaveSetFormat(job.videoSave, fileFmtID);
                    // FFSavePrepare gets this copy as its output sound format, so the job's own
                    // format is not changed through that argument.
                    WaveFormat wave = job.waveFormat;
                    FFSavePrepare(job.videoSave, resX, resY, job.waveFormat, wave, job.audioSave, bpp);
                    const FFSaveRec& s = job.videoSave;
                    // K_AUTO must pass through unchanged; divided by 8 it would no longer be
                    // recognised. A real rate of 2400 is told as 300.
                    const int32_t bytes = s.bitRate == K_AUTO ? K_AUTO : s.bitRate / 8;
                    // Each output pointer may be null, and its value is still logged.
                    if (codec) *codec = s.codec;
                    if (quality) *quality = s.quality;
                    if (byteRate) *byteRate = bytes;
                    if (keyFrameRate) *keyFrameRate = s.keyFrameRate;
                    LogValue("codec", s.codec);
                    LogValue("quality", s.quality);
                    LogValue("byteRate", bytes);
                    LogValue("keyFrameRate", s.keyFrameRate);
                });
}

void PeltaAviClearCustomInfo(PeltaJob* mData) {
    CodecExport("PeltaMain.PeltaAviClearCustomInfo", {{"mData", JobText(mData)}},
                [&] { FFSaveClearTags(mData->videoSave); });
}

void PeltaAviAddCustomInfo(PeltaJob* mData, const char* tagID, const char* value) {
    // Null strings are stored as empty ones but logged as NULL, so the trace still shows what the
    // host passed.
    CodecExport("PeltaMain.PeltaAviAddCustomInfo",
                {{"mData", JobText(mData)}, {"tagID", Text(tagID)}, {"value", Text(value)}},
                [&] { FFSaveAddTag(mData->videoSave, tagID ? tagID : "", value ? value : ""); });
}

int32_t PeltaGetFileFmtID(const char* filename) {
    return PeltaExport<int32_t>(
        "PeltaMain.PeltaGetFileFmtID", K_AUTO, {{"filename", Text(filename)}},
        [&] { return filename ? FmtIdOf(filename, kFmtRead) : K_AUTO; }, +[](int32_t v) { return LogInt(v); });
}

}  // extern "C"
