// Unit UniIO.
#include "UniIO.h"

#include "Errors.h"
#include "FFBasic.h"
#include "FF_AVI.h"
#include "FF_FLC.h"
#include "FF_GIF.h"
#include "FF_HAV.h"
#include "FF_OGG.h"
#include "FF_PNM.h"
#include "FF_RAS.h"
#include "FF_SGI.h"
#include "FF_WAV.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace pelta {

namespace {

// Fits MpgInfo to the table's signature. Unlike the plain rows it passes the scan callback on, so
// these formats can report progress and be cancelled.
void MpgInfoRow(const std::string& name, MediaInfo& info, MpgScanProc scan, void* data) {
    MpgInfo(name, info, scan, data);
}
template <void (*Info)(const std::string&, MediaInfo&)>
void PlainInfoRow(const std::string& name, MediaInfo& info, MpgScanProc, void*) {
    Info(name, info);
}
// Every frame is scanned: the frame count tells a still from an animation.
void GifInfoRow(const std::string& name, MediaInfo& info, MpgScanProc, void*) { GIFInfo(name, info, 1); }

// The video and audio parts, between records that name them alike.
template <class From, class To>
void CopyParts(const From& a, To& b) {
    // Copies by field name, from MediaInfo to UniInfoRec in UniInfo and from there to UniStream in
    // UniOpen. A field added to those records is lost on the way unless it is added here. File
    // size, description, data rate and audioSeconds are not among them and are handled by the
    // callers.
    b.width = a.width;
    b.height = a.height;
    b.bytesPerPixel = a.bytesPerPixel;
    b.bitsPerPixel = a.bitsPerPixel;
    b.frames = a.frames;
    b.videoSeconds = a.videoSeconds;
    b.videoBytes = a.videoBytes;
    b.fps = a.fps;
    b.videoCodec = a.videoCodec;
    b.hasVideo = a.hasVideo;
    b.videoReadable = a.videoReadable;
    b.fileWaveFormat = a.fileWaveFormat;
    b.pcmWaveFormat = a.pcmWaveFormat;
    b.sampleFrames = a.sampleFrames;
    b.audioBytes = a.audioBytes;
    b.sampleRate = a.sampleRate;
    b.channels = a.channels;
    b.bitsPerSample = a.bitsPerSample;
    b.blockAlign = a.blockAlign;
    b.audioCodec = a.audioCodec;
    b.hasAudio = a.hasAudio;
    b.audioReadable = a.audioReadable;
}

// 250 frames at 25 per second give 10 seconds. A count or rate that is zero or negative gives 0,
// which also avoids a division by zero.
double Seconds(double count, double rate) { return count > 0 && rate > 0 ? count / rate : 0; }

// FFInfo in a quiet frame: true when it raised nothing.
bool TryInfo(const std::string& name, int32_t id, MediaInfo& media, const UniInfoRec& info) {
    // A failure stays recorded in the monitor after the return, and UniInfo reads its group and
    // code from there.
    MonProcQuiet("ConForm.UniInfo.try", [&] { FFInfo(name, id, media, info.scanCallback, info.scanData); });
    return MonNoError();
}

// Reports one step of a sequence scan and brings back the callback's wish to stop. The caller must
// have checked that scanCallback is set. The name points into the caller's string, so it is valid
// only during the call.
void CallScan(const UniInfoRec& info, const std::string& file, int32_t count, bool finished, int32_t& cancel) {
    MpgScanRec rec{};
    rec.name = file.c_str();
    rec.count = count;
    rec.pass = -1;
    rec.percent = -1.0;
    rec.finished = finished ? -1 : 0;
    rec.kind = 1;
    rec.data = info.scanData;
    info.scanCallback(&rec);
    cancel = rec.abort;
}

// Counts how many numbered files follow each other, starting with the one already probed. With
// files 5, 6 and 7 present and seqFirst 5, the loop counts 5, then finds 6 and 7, fails on 8 and
// ends with seqCount 3.
void ScanSequence(UniInfoRec& info, int32_t seqLimit) {
    int64_t size = 0;
    int64_t total = int64_t(info.fileSize);
    for (;;) {
        if (info.scanCallback) {
            int32_t cancel = 0;
            const std::string file =
                SeqName(info.seqBase, info.seqSuffix, info.seqFirst, info.seqDigits, info.seqCount + 1);
            CallScan(info, file, info.seqCount, false, cancel);
            // Stopping here leaves out the file just announced; the files counted so far are kept
            // and the final report is still made.
            if (cancel) break;
        }
        info.seqCount += 1;
        // The size is 0 in the first round because total already holds the first file's size;
        // later it is that of the file found at the end of the previous round.
        total += size;
        if (info.seqCount >= seqLimit) break;
        if (!SeqFileSize(info.seqBase, info.seqSuffix, int64_t(info.seqFirst) + info.seqCount, info.seqDigits, size))
            break;
    }
    info.fileSize = double(total);
    if (info.scanCallback) {
        int32_t cancel = 0;
        CallScan(info, info.name, info.seqCount, true, cancel);
    }
    // A numbered picture without a successor remains a single still in mode 1.
    if (info.seqCount > 1) {
        info.mode = 2;
        info.frames = info.seqCount;
    }
}

}  // namespace

// Formats with a reader of their own, mostly movies and sound. Ids not listed here fall back to
// the still formats in FFInfo.
const FFInfoRow FFInfoTable[] = {
    {kFmtGif, GifInfoRow},
    {kFmtFlic, PlainInfoRow<FLCInfo>},
    {kFmtHav, PlainInfoRow<HAVInfo>},
    {kFmtMpeg, MpgInfoRow},
    {kFmtWav, PlainInfoRow<WAVInfo>},
    {kFmtMpegAudio, MpgInfoRow},
    {kFmtOgg, PlainInfoRow<OggInfo>},
    {kFmtAvi, PlainInfoRow<AviInfo>},
};
const int kFFInfoRows = int(sizeof FFInfoTable / sizeof FFInfoTable[0]);

void FFInfo(const std::string& name, int32_t formatID, MediaInfo& info, MpgScanProc scanCallback, void* scanData) {
    MonProc("ConForm.FFInfo", [&] {
        info = MediaInfo{};
        // The id is settled from the name before the lookup, and the id actually used is stored in
        // the record further down.
        if (formatID == K_AUTO) formatID = FmtIdOf(name, kFmtRead);
        FFInfoProc proc = nullptr;
        for (const FFInfoRow& row : FFInfoTable)
            if (row.id == formatID) proc = row.info;
        const StillFormatRow* still = StillFormatOf(formatID);
        // Fails with a code of its own, which UniInfo tells apart from a file that could not be
        // read.
        if (!proc && !(still && still->info)) MonFail(kMonGroupMovieAlt, kNoInfoProcedure, __LINE__);
        if (proc)
            proc(name, info, scanCallback, scanData);
        else
            still->info(name, info);
        // Set after the reader has run, so that whatever it does to the record cannot disturb the
        // id.
        info.formatID = formatID;
        for (const FmtRow& row : FmtReadTable)
            if (row.id == formatID) info.description = row.description;
        // Codec names are filled in only where the reader left them empty, even if the file lacks
        // that part.
        if (info.videoCodec.empty()) info.videoCodec = "Uncompressed, full frames";
        if (info.audioCodec.empty()) info.audioCodec = "PCM, uncompressed";
    });
}

bool UniInfo(const std::string& name, UniInfoRec& info, int32_t seqLimit, int32_t seqDash, MpgScanProc scanCallback,
             void* scanData) {
    bool cancelled = false;
    MonProcQuiet("ConForm.UniInfo", [&] {
        info = UniInfoRec{};
        // The callback must be stored before the first attempt, because TryInfo takes it from this
        // record.
        info.scanCallback = scanCallback;
        info.scanData = scanData;
        info.formatID = FmtIdOf(name, kFmtRead);
        // Only regular files are probed: opening a FIFO or a device could block.
        struct stat st;
        if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) MonFail(kMonGroupFile, kFileNotExist, __LINE__);
        MediaInfo media;
        bool ok = TryInfo(name, info.formatID, media, info);
        // Cancellation is looked at before errors, so that a scan the host stopped is not taken
        // for an unreadable file and tried again with other formats.
        if (media.scanCancelled) {
            info.scanCancelled = -1;
            cancelled = true;
            return;
        }
        // The format is known by name but has no info procedure. Raising the error again ends the
        // probe here instead of trying the file as every other format.
        if (!ok && MonGetErrorGroup() == kMonGroupMovieAlt && MonGetErrorCode() == kNoInfoProcedure)
            MonFail(kMonGroupMovieAlt, kNoInfoProcedure, __LINE__);
        if (!ok || (!media.hasVideo && !media.hasAudio)) {
            bool found = false;
            for (const FmtRow& row : FmtReadTable) {
                // The format suggested by the name has already been tried.
                if (row.id == info.formatID) continue;
                // Each attempt gets a fresh record, so nothing from a failed reader reaches the
                // result.
                MediaInfo probe;
                const bool probeOk = TryInfo(name, row.id, probe, info);
                if (probe.scanCancelled) {
                    info.scanCancelled = -1;
                    cancelled = true;
                    return;
                }
                // Raising no error is not enough: the reader must have found pictures or sound.
                // The first format in table order that does so wins.
                if (probeOk && (probe.hasVideo || probe.hasAudio)) {
                    info.formatID = row.id;
                    media = std::move(probe);
                    found = true;
                    break;
                }
            }
            // Nothing took the file: the probe fails.
            if (!found) MonFail(kMonGroupFile, kFileNotExist, __LINE__);
        }
        info.name = name;
        info.fileSize = media.fileSize;
        info.description = media.description;
        CopyParts(media, info);
        info.scanCancelled = media.scanCancelled;
        info.dataRate = media.dataRate;
        // Mode 1 is a single still, mode 2 a numbered sequence and mode 3 a movie file. Mode 2 is
        // set later, by the sequence scan.
        info.mode = UniMode(info.formatID, info.frames);
        // Only a single still can be the start of a sequence, and a limit of 1 or less switches
        // the search off.
        if (info.mode == 1 && seqLimit > 1) {
            int32_t number = 0;
            if (SeqSplit(name, seqDash != 0, info.seqBase, info.seqDigits, number, info.seqSuffix)) {
                info.seqFirst = number;
                ScanSequence(info, seqLimit);
            }
        }
        // In floating point: header sizes near 2^31 overflow a 64-bit product.
        info.videoBytes = double(info.width) * double(info.height) * double(info.bytesPerPixel) * double(info.frames);
        info.videoSeconds = Seconds(info.frames, info.fps);
        // These replace the values copied from the reader, so that they agree with the PCM format.
        // The sizes below rely on them: 44100 sample frames with a block of 4 bytes give 176400
        // bytes and, at 44100 per second, one second.
        info.sampleRate = info.pcmWaveFormat.samplesPerSec;
        info.channels = info.pcmWaveFormat.channels;
        info.bitsPerSample = info.pcmWaveFormat.bitsPerSample;
        info.blockAlign = info.pcmWaveFormat.blockAlign;
        info.audioBytes = double(int64_t(info.sampleFrames) * info.blockAlign);
        info.audioSeconds = Seconds(info.sampleFrames, info.sampleRate);
    });
    // A cancelled probe also returns true, so callers have to check scanCancelled before using the
    // record, which is then mostly unfilled.
    if (cancelled) return true;
    if (!MonNoError()) {
        // Whatever went wrong is cleared and replaced by one warning, so the caller sees false and
        // no error is left pending.
        MonClearError();
        MonWarning(kMonGroupFile, kFileNotExist, __LINE__);
        return false;
    }
    return true;
}

// Splits a name around its last group of digits. "/a/img007.png" gives base "/a/img", digits 3,
// number 7 and suffix ".png". With dash set, "img-007.png" gives base "img" and number -7; without
// it the dash belongs to the base.
bool SeqSplit(const std::string& name, bool dash, std::string& base, int32_t& digits, int32_t& number,
              std::string& suffix) {
    const size_t slash = name.rfind('/');
    const std::string path = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    // Stays just the folder when the digits reach back to the start of the file name, as in
    // "007.png".
    base = path;
    suffix.clear();
    std::string digitText;
    bool negative = false, dashTaken = false;
    // The name is read backwards: characters before any digit go to the suffix, then the digits
    // are gathered, and the first other character ends the base.
    for (size_t i = file.size(); i-- > 0;) {
        const char c = file[i];
        if (c >= '0' && c <= '9') {
            digitText.insert(digitText.begin(), c);
        } else if (dash && !dashTaken && c == '-') {
            negative = true;
            dashTaken = true;
        } else if (!digitText.empty()) {
            base = path + file.substr(0, i + 1);
            break;
        } else {
            suffix.insert(suffix.begin(), c);
        }
    }
    digits = int32_t(digitText.size());
    number = 0;
    // Without digits the parts are still set, split at the last dot, because UniCreateCheck_
    // builds numbered names from them even after a false result.
    if (digitText.empty()) {
        const size_t dot = file.rfind('.');
        suffix = dot == std::string::npos ? "" : file.substr(dot);
        base = path + (dot == std::string::npos ? file : file.substr(0, dot));
        return false;
    }
    // Numbers beyond the int32 range are no sequence numbers.
    const size_t first = digitText.find_first_not_of('0');
    // INT32_MAX has 10 digits, so a longer number cannot fit. Leading zeros are not counted, and
    // the limit keeps strtoll within its range.
    if (first != std::string::npos && digitText.size() - first > 10) return false;
    const int64_t value = first == std::string::npos ? 0 : std::strtoll(digitText.c_str() + first, nullptr, 10);
    if (value > INT32_MAX) return false;
    number = negative ? -int32_t(value) : int32_t(value);
    return true;
}

// The counterpart of SeqSplit, with n counted from 1: first 7 and digits 3 give "007" for n 1 and
// "010" for n 4. The sign is not part of the width, so -7 becomes "-007", and a number that
// outgrows the width is not cut.
std::string SeqName(const std::string& base, const std::string& suffix, int32_t first, int32_t digits, int32_t n) {
    const int64_t number = int64_t(first) + n - 1;
    std::string text = std::to_string(number < 0 ? -number : number);
    if (int64_t(text.size()) < digits) text.insert(0, size_t(digits) - text.size(), '0');
    return base + (number < 0 ? "-" : "") + text + suffix;
}

bool SeqFileSize(const std::string& base, const std::string& suffix, int64_t number, int32_t digits, int64_t& size) {
    size = 0;
    // Checked before the cast to int32_t below, which would otherwise name a different file.
    if (number < INT32_MIN || number > INT32_MAX) return false;
    const std::string name = SeqName(base, suffix, int32_t(number), digits, 1);
    struct stat st{};
    if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) size = st.st_size;
    // An empty file counts as missing and so ends a sequence.
    return size > 0;
}

// ---------------------------------------------------------------- reader

void UniOpen(UniStream& reader, const UniInfoRec& info) {
    MonProc("ConForm.UniOpen", [&] {
        // Starts from a blank reader, so nothing remains from a stream used before.
        reader = UniStream{};
        reader.formatID = info.formatID;
        reader.mode = info.mode;
        reader.name = info.name;
        CopyParts(info, reader);
        reader.audioSecondsInfo = info.audioSeconds;
        reader.scanCallback = info.scanCallback;
        reader.scanData = info.scanData;
        // Only a movie is opened now. Stills and sequences are read by name at each load, so a
        // missing file shows up there and not here.
        switch (info.mode) {
        case 1: break;
        case 2:
            reader.seqBase = info.seqBase;
            reader.seqSuffix = info.seqSuffix;
            reader.seqFirst = info.seqFirst;
            reader.seqCount = info.seqCount;
            reader.seqDigits = info.seqDigits;
            break;
        case 3: MviOpen(reader.movie, info.name, info.formatID, info.scanData, info.scanCallback); break;
        default: MonFail(kMonGroupUni, kUniProtocolFault, __LINE__);
        }
    });
}

void UniImgSetPos(UniStream& reader, int32_t n) {
    MonProc("ConForm.UniImgSetPos", [&] {
        if (!reader.videoReadable) MonFail(kMonGroupMovie, kMovieNotSupported, __LINE__);
        switch (reader.mode) {
        case 1: break;
        // A sequence has no open file, so moving means just remembering the number.
        case 2: reader.curFrame = n; break;
        case 3: MviImgSetPos(reader.movie, n); break;
        default: MonFail(kMonGroupUni, kUniProtocolFault, __LINE__);
        }
    });
}

void UniImgLoad_(UniStream& reader, Qimg& img, int32_t n, Qimg* alpha, int32_t flags) {
    MonProc("ConForm.UniImgLoad_", [&] {
        // Cleared first, so that a load that fails does not leave the mark of the previous frame.
        reader.keyFrame = 0;
        if (!reader.videoReadable) MonFail(kMonGroupMovie, kMovieNotSupported, __LINE__);
        switch (reader.mode) {
        case 1:
            ImgLoad(reader.name, img, reader.formatID, alpha);
            // A picture from a file of its own depends on no other frame, so stills and sequence
            // members count as key frames.
            reader.keyFrame = -1;
            reader.curFrame = 1;
            break;
        case 2:
            ImgLoad(SeqName(reader.seqBase, reader.seqSuffix, reader.seqFirst, reader.seqDigits, n), img,
                    reader.formatID, alpha);
            reader.curFrame = n;
            reader.keyFrame = -1;
            break;
        case 3:
            MviImgLoad(reader.movie, img, n, alpha, flags);
            // The movie's own counter is preferred where the format keeps one; otherwise the
            // requested number is taken.
            reader.curFrame = reader.movie.currentFrame ? *reader.movie.currentFrame : n;
            reader.keyFrame = reader.movie.keyFrame && *reader.movie.keyFrame ? -1 : 0;
            break;
        default: MonFail(kMonGroupUni, kUniProtocolFault, __LINE__);
        }
        // Frames count from 1, so frame 1 is at 0 seconds and frame 26 at 25 frames per second is
        // at 1 second.
        reader.position = Seconds(reader.curFrame - 1, reader.fps);
    });
}

void UniImgLoad(UniStream& reader, Qimg& img, int32_t n, int32_t flags) { UniImgLoad_(reader, img, n, nullptr, flags); }

void UniImgLoadAlpha(UniStream& reader, Qimg& alpha, int32_t n) {
    MonProc("ConForm.UniImgLoadAlpha", [&] {
        Qimg temp;
        // The loader delivers picture and mask together, so the picture goes into a temporary
        // image that is thrown away.
        _imgalloc_(temp, reader.width, reader.height, reader.bitsPerPixel, __LINE__, "ConForm.UniImgLoadAlpha.tmp");
        // Must be read before the load, which changes curFrame; it is then used to set the
        // position back.
        const int32_t remembered = reader.curFrame;
        UniImgLoad_(reader, temp, n, &alpha, 0);
        UniImgSetPos(reader, remembered);
        ImgFree(temp);
    });
}

void UniSndLoad(UniStream& reader, SndRec& snd, int32_t start, int32_t count, int32_t flags) {
    MonProc("ConForm.UniSndLoad", [&] {
        if (!reader.audioReadable) MonFail(kMonGroupMovie, kMovieNotSupported, __LINE__);
        // Sound is read only through the movie layer; stills and sequences have none.
        if (reader.mode != 3) MonFail(kMonGroupUni, kUniProtocolFault, __LINE__);
        MviSndLoad(reader.movie, snd, start, count, flags);
        // Without a counter in the movie, the frames actually delivered are used, which matters
        // when fewer than count were left.
        reader.curSample = reader.movie.currentSample ? *reader.movie.currentSample : start + snd.frames;
        reader.audioPosition = Seconds(reader.curSample, reader.sampleRate);
    });
}

// ---------------------------------------------------------------- writer

namespace {

// The library-wide codec settings of a format, from prepared save options.
struct CodecSettingsRow {
    // The settings reached through these rows belong to the library, not to one writer, so a
    // second writer of the same format with other options changes them for both.
    int32_t id;
    void (*apply)(const FFSaveRec& s);
};

void Store(int32_t& setting, int32_t value, int32_t lo, int32_t hi) {
    // An automatic value leaves the current setting alone; others are passed on with their allowed
    // limits.
    if (value != K_AUTO) FmtSettingInt(setting, value, lo, hi);
}

const CodecSettingsRow kCodecSettings[] = {
    {kFmtTga, [](const FFSaveRec& s) { TGASetCodec(s.codec); }},
    {kFmtAvi,
     [](const FFSaveRec& s) {
         // The hook is tested because it may not be installed.
         if (FFAviLayer.use) FFAviLayer.use(s.aviCodec);
     }},
    {kFmtHav,
     [](const FFSaveRec& s) {
         HAVCodec(s.codec);
         HAVKeyFrameRate(s.keyFrameRate);
     }},
    {kFmtJpeg, [](const FFSaveRec& s) { Store(FmtSettings.jpegQuality, s.quality, 0, 100); }},
    {kFmtPng, [](const FFSaveRec& s) { Store(FmtSettings.pngLevel, s.codec, 0, 9); }},
    {kFmtTiff, [](const FFSaveRec& s) { Store(FmtSettings.tiffCompression, s.codec, 1, 65535); }},
    {kFmtMpeg,
     [](const FFSaveRec& s) {
         if (s.codec != K_AUTO) MpgSetCodec(s.codec);
         MpgBitRate(s.bitRate);
         MpaBitRate(s.audioBitRate);
     }},
    {kFmtSgi, [](const FFSaveRec& s) { SGISetCodec(s.codec); }},
    {kFmtSunRaster, [](const FFSaveRec& s) { RASSetCodec(s.codec); }},
    {kFmtPnm, [](const FFSaveRec& s) { PNMSetCodec(s.codec); }},
    {kFmtMpegAudio, [](const FFSaveRec& s) { MpaBitRate(s.audioBitRate); }},
    {kFmtOgg, [](const FFSaveRec& s) { OggQuality(s.oggQuality); }},
};

// The sign is not counted: 120 gives 3.
int32_t DecimalDigits(int64_t n) { return int32_t(std::to_string(n < 0 ? -n : n).size()); }

}  // namespace

// Sets up the record without touching the disk. The setters that follow must be called before the
// first save, since that is when UniCreateCheck_ fixes the mode and creates a movie file.
void UniCreate(UniStream& writer, const std::string& name) {
    writer = UniStream{};
    writer.formatID = FmtIdOf(name, kFmtWrite);
    writer.mode = UniMode(writer.formatID, 1);
    writer.name = name;
    writer.frames = 1;
}

void UniSetSaveOptions(UniStream& writer, const FFSaveRec& saveOptions) {
    // The format in the options replaces the one derived from the name.
    writer.formatID = saveOptions.formatID;
    writer.saveOptions = saveOptions;
}

void UniSetFrameCount(UniStream& writer, int32_t n) {
    writer.frames = n;
    writer.mode = UniMode(writer.formatID, n);
}

void UniSetRate(UniStream& writer, double fps) { writer.writeFps = fps; }

void UniSetInterleave(UniStream& writer, int32_t n) { writer.interleave = n; }

void UniAddInfoTag(UniStream& writer, const std::string& id, const std::string& value) {
    // Tags beyond the limit are dropped without an error.
    if (writer.infoCount >= kSaveMaxTags) return;
    writer.infoTags[writer.infoCount].id = id.substr(0, 4);
    writer.infoTags[writer.infoCount].value = value.substr(0, 255);
    writer.infoCount++;
}

void UniCreateCheck_(UniStream& writer) {
    // Runs its work once for each writer, at the first picture or sound saved; later calls return
    // here.
    if (writer.checked) return;
    MonProc("ConForm.UniCreateCheck_", [&] {
        // Worked out again because the save options may have changed the format after the frame
        // count was set.
        writer.mode = UniMode(writer.formatID, writer.frames);
        // A format that could not be determined gets no capabilities, so both flags become 0 and
        // the save that follows is refused.
        const int32_t caps = writer.formatID == K_AUTO ? 0 : FmtCaps(writer.formatID, kFmtWrite);
        const bool known = caps != K_AUTO;
        // On a writer these flags mean that the format can store pictures or sound.
        writer.videoReadable = known && (caps & kCapPictures) ? -1 : 0;
        writer.audioReadable = known && (caps & kCapAudio) ? -1 : 0;
        // The codec settings are applied before MviCreate below, so that they are in place when
        // the file is made.
        if (writer.saveOptions.apply)
            for (const CodecSettingsRow& row : kCodecSettings)
                if (row.id == writer.formatID) row.apply(writer.saveOptions);
        if (writer.mode == 1 || writer.mode == 2) {
            int32_t number = 0;
            const bool numbered =
                SeqSplit(writer.name, false, writer.seqBase, writer.seqDigits, number, writer.seqSuffix);
            // "img05.png" starts a sequence at 5 even for one frame. "out.png" with 120 frames
            // gets three digits and runs from "out000.png" to "out119.png".
            if (numbered || writer.frames > 1) {
                writer.mode = 2;
                writer.seqFirst = numbered ? number : 0;
                if (!numbered) writer.seqDigits = DecimalDigits(writer.frames);
                writer.seqCount = 0;
            } else {
                writer.mode = 1;
            }
        } else if (writer.mode == 3) {
            MviCreate(writer.movie, writer.name, writer.writeFps, writer.interleave, writer.frames);
            for (int32_t i = 0; i < writer.infoCount; ++i) {
                // Short ids are padded with blanks, because four characters are read from the
                // result.
                const std::string id = (writer.infoTags[i].id + "    ").substr(0, 4);
                MviSetAviCustomInfo(writer.movie, MakeFourCC(id[0], id[1], id[2], id[3]), writer.infoTags[i].value);
            }
        } else {
            MonFail(kMonGroupUni, kUniProtocolFault, __LINE__);
        }
        // Set last, so that after a failure the next save tries again.
        writer.checked = -1;
    });
}

void UniImgSave(UniStream& writer, Qimg& img) {
    MonProc("ConForm.UniImgSave", [&] {
        // The first picture fixes size and depth for the whole output; later ones are fitted to
        // it. This must precede UniCreateCheck_, which may create the file.
        if (!writer.imageParamsSet) {
            writer.width = img.width;
            writer.height = img.height;
            writer.bytesPerPixel = img.bytesPerPixel;
            writer.bitsPerPixel = img.bitsPerPixel;
            writer.imageParamsSet = -1;
        }
        UniCreateCheck_(writer);
        if (!writer.videoReadable) MonFail(kMonGroupMovie, kMovieNotSupported, __LINE__);
        Qimg copy;
        // Follows the picture to be written. Conversions go into copy, so the caller's image is
        // not changed.
        Qimg* out = &img;
        if (img.bitsPerPixel != writer.bitsPerPixel) {
            ImgConvBpp(out, &copy, writer.bitsPerPixel);
            out = &copy;
        }
        if (out->width != writer.width || out->height != writer.height) {
            ImgResize(out, &copy, writer.width, writer.height);
            out = &copy;
            // Resizing keeps 8 bits or works at 24: bring the copy back to the output's depth.
            if (copy.bitsPerPixel != writer.bitsPerPixel) ImgConvBpp(&copy, &copy, writer.bitsPerPixel);
        }
        switch (writer.mode) {
        case 1:
            ImgSave(writer.name, *out, writer.formatID);
            writer.framesWritten = 1;
            break;
        case 2:
            // From the first save on, the writer's name is that of the first file actually
            // written.
            if (writer.seqCount == 0)
                writer.name = SeqName(writer.seqBase, writer.seqSuffix, writer.seqFirst, writer.seqDigits, 1);
            ImgSave(SeqName(writer.seqBase, writer.seqSuffix, writer.seqFirst, writer.seqDigits, writer.seqCount + 1),
                    *out, writer.formatID);
            // Counted only after the file is saved, so a failed save does not use up a number.
            writer.seqCount += 1;
            writer.framesWritten = writer.seqCount;
            break;
        case 3: {
            MviImgSave(writer.movie, *out);
            // A format that keeps no count of what it wrote answers 0.
            const int32_t counted = MviFrameCount(writer.movie);
            writer.framesWritten = counted > 0 ? counted : writer.framesWritten + 1;
            break;
        }
        default: MonFail(kMonGroupUni, kUniProtocolFault, __LINE__);
        }
        ImgFree(copy);
    });
}

void UniSndSave(UniStream& writer, const SndRec& snd) {
    MonProc("ConForm.UniSndSave", [&] {
        // As with pictures, the first sound fixes the format, and later ones are converted to it
        // when they differ.
        if (!writer.soundParamsSet) {
            writer.pcmWaveFormat = snd.format;
            writer.sampleRate = snd.format.samplesPerSec;
            writer.channels = snd.format.channels;
            writer.bitsPerSample = snd.format.bitsPerSample;
            writer.soundParamsSet = -1;
        }
        UniCreateCheck_(writer);
        if (!writer.audioReadable) MonFail(kMonGroupMovie, kMovieNotSupported, __LINE__);
        SndRec temp;
        const SndRec* out = &snd;
        if (SndFormatDiffers(snd.format, writer.pcmWaveFormat)) {
            SndConvert(snd, temp, writer.pcmWaveFormat);
            out = &temp;
        }
        if (writer.mode != 3) MonFail(kMonGroupUni, kUniProtocolFault, __LINE__);
        MviSndSave(writer.movie, *out);
        // Added in 64 bits and held at INT32_MAX, so a very long recording stops counting instead
        // of turning negative.
        writer.samplesWritten = int32_t(std::min<int64_t>(int64_t(writer.samplesWritten) + out->frames, INT32_MAX));
        writer.audioSeconds = Seconds(writer.samplesWritten, writer.sampleRate);
        SndFree(temp);
    });
}

void UniClose(UniStream& stream) {
    MonProc("ConForm.UniClose", [&] {
        // Modes 1 and 2 have no open file, and mode 0 is accepted as a stream that was not in use;
        // other values are a protocol error.
        if (stream.mode == 3)
            MviClose(stream.movie);
        else if (stream.mode < 0 || stream.mode > 3)
            MonFail(kMonGroupUni, kUniProtocolFault, __LINE__);
        stream = UniStream{};
    });
}

}  // namespace pelta
