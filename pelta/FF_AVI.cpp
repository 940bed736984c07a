// Unit FF_AVI.
#include "FF_AVI.h"

#include "Errors.h"
#include "FFBasic.h"
#include "FFSave.h"
#include "Vfw.h"
#include "avi.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <new>

namespace pelta {

namespace {

// Group 10 codes of the AVI layer's failures.
enum : int32_t {
    kLayerRead = 1,
    // The codes from here to kLayerFinish go with group kMonGroupAviSystem and tell which step of
    // writing failed: creating the file, a picture, a block of sound, an INFO tag or the closing.
    kLayerCreate = 2,
    kLayerVideo = 3,
    kLayerSound = 4,
    kLayerInfo = 5,
    kLayerFinish = 6,
};

constexpr uint32_t kFccCvid = mmioFOURCC('c', 'v', 'i', 'd');
constexpr uint32_t kFccDib = mmioFOURCC('D', 'I', 'B', ' ');
constexpr uint32_t kFccVids = mmioFOURCC('v', 'i', 'd', 's');
// Upper bound in bytes for one sound read, 4 * 1048576 = 4194304; AviSndLoad clamps its buffer
// size to it.
constexpr int32_t kMaxReadPortion = 4 << 20;

// Uppercases the four bytes one by one, so that 'cvid' and 'CVID' compare equal. The mask with
// 0xFF keeps the argument of toupper within 0 to 255, the range it is defined for besides EOF.
uint32_t UpperFcc(uint32_t fourcc) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) out |= uint32_t(std::toupper(int((fourcc >> (8 * i)) & 0xFF))) << (8 * i);
    return out;
}

std::string Cut(const std::string& text, size_t n) { return text.size() > n ? text.substr(0, n) : text; }

// The compressor table, the current codec and the compression options.
AviCodecRec gTable[kAviCodecTableSize];
int32_t gCount = 0;
// Tells whether gTable is filled. While it is false AviCodecIndexOf finds nothing, also during
// AviCodecsInit itself.
bool gBuilt = false;
// The codec AviSetVC_ tests and AviMakeCmpsOptions_ reads. It is a copy, so a later change to a
// table entry reaches it through the next AviUseVC.
AviCodecRec gCurrent;
// Follows gCurrent.fourcc and is set in AviUseVC; code that assigned gCurrent directly would leave
// it stale.
bool gFullFrames = false;
bool gCurrentSet = false;
AviCompressOptions gOptions;
int32_t gOpenRecords = 0;

// Makes the codec of a FOURCC current at a chosen depth. The depth AviCodecDescribe finds is
// replaced before AviUseVC, which takes over any depth other than 0.
void DescribeCurrent(uint32_t fourcc, int32_t bits) {
    AviCodecRec rec;
    AviCodecDescribe(rec, fourcc);
    rec.bits = bits;
    AviUseVC(rec);
}

// At first use the current codec is Cinepak at 24 bits.
void EnsureCurrent() {
    if (gCurrentSet) return;
    gCurrentSet = true;
    DescribeCurrent(kFccCvid, 24);
}

// Turns a non-zero result of _memalloc_ into MonAbort, so callers use the buffer without a test of
// their own.
void Alloc(MemOwner& owner, int64_t size, int line, const char* tag) {
    if (_memalloc_(owner, size, line, tag, MemKind::Common) != 0) MonAbort();
}

// Ends the record's life and builds a new one at the same address. The destructor closes a reader
// and abandons a writer still held, then every field has its default again. References to the
// record itself stay usable.
void ResetRecord(AviFile& af) {
    af.~AviFile();
    new (&af) AviFile();
}

}  // namespace

// A writer still present here was not finished, so its output is abandoned; AviClose takes the
// writer out of the record first to keep a finished file from this path.
AviFile::~AviFile() {
    if (reader) avi::avi_close_DD(reader);
    if (writer) avi::avi_abandon(writer);
    reader = nullptr;
    writer = nullptr;
}

// ---------------------------------------------------------------- FOURCC classes

bool AVIChk4FullFrames_(uint32_t fourcc) {
    const uint32_t u = UpperFcc(fourcc);
    return fourcc == 0 || u == kFccDib || u == mmioFOURCC('R', 'A', 'W', ' ') || u == mmioFOURCC('R', 'G', 'B', ' ');
}

bool AVIChk4RLE_(uint32_t fourcc) { return UpperFcc(fourcc) == mmioFOURCC('M', 'R', 'L', 'E'); }

// Three identifiers stand for one codec; AVIGetVideoName looks all of them up as 'CRAM'.
bool AVIChk4Video1_(uint32_t fourcc) {
    const uint32_t u = UpperFcc(fourcc);
    return u == mmioFOURCC('M', 'S', 'V', 'C') || u == mmioFOURCC('C', 'R', 'A', 'M') ||
           u == mmioFOURCC('W', 'H', 'A', 'M');
}

// The two functions translate between a 15-bit depth and the 16 under which the same format is
// passed around here. BppToWin(15) gives 16 and BppFromWin(16) gives 15; other depths pass
// unchanged. BppFromWin(BppToWin(x)) thus maps both 15 and 16 to 15.
int32_t BppToWin(int32_t bits) { return bits == 15 ? 16 : bits; }
int32_t BppFromWin(int32_t bits) { return bits == 16 ? 15 : bits; }

// ---------------------------------------------------------------- codec table

void AviCodecsRecFree() {
    for (AviCodecRec& rec : gTable) rec = AviCodecRec{};
    gCount = 0;
    gBuilt = false;
}

namespace {

// What a compressor's settings are, and which of them it takes.
void Capabilities(AviCodecRec& rec, const VfwCompressor& row) {
    rec.canQuality = (row.flags & kVidcfQuality) ? -1 : 0;
    rec.canKeyFrames = (row.flags & kVidcfTemporal) ? -1 : 0;
    // The || binds before the ?:, so a codec takes a data rate when it has the crunch flag or can
    // be given a quality.
    rec.canDataRate = (row.flags & kVidcfCrunch) || rec.canQuality ? -1 : 0;
    rec.keyFrameRate = row.defaultKeyFrameRate;
    // Compressor qualities run in hundredths of the unit used in the records: 7500 becomes 75.
    // AviMakeCmpsOptions_ multiplies by 100 again.
    rec.quality = row.defaultQuality / 100;
}

}  // namespace

// Probes the codec with a 320 x 240 picture and stops at the first depth it can encode. The result
// is -1 for yes and 0 for no, as with the other flags of the records.
void AviCodecIsEncoder_(uint32_t fourcc, int32_t& flag) {
    flag = 0;
    for (int32_t bits : {24, 16, 8})
        if (AviCodecCanEncodeEx_(fourcc, 320, 240, bits)) {
            flag = -1;
            return;
        }
}

void AviCodecsInit() {
    MonProc("FF_AVI.AviCodecsInit", [] {
        // Starting from an empty table lets a repeated call rebuild it instead of appending the
        // same compressors again.
        AviCodecsRecFree();
        // The count is limited to kAviMaxCompressors, and two more entries follow the loop, so
        // gTable needs room for at least kAviMaxCompressors + 2. The rows end at the first null
        // from VfwInfo.
        for (int32_t i = 0; gCount < kAviMaxCompressors; ++i) {
            const VfwCompressor* row = VfwInfo(i);
            if (!row) break;
            if (TraceIsOn()) TraceWriteLine("AVI Codec Info: " + FourCCToStr(row->fourcc));
            AviCodecRec& rec = gTable[gCount];
            rec.index = gCount + 1;
            rec.fourcc = row->fourcc;
            rec.handle = 1;
            rec.name = Cut(row->name, 16);
            rec.description = Cut(row->description, 128);
            rec.hasAbout = 0;
            rec.hasConfigure = 0;
            Capabilities(rec, *row);
            AviCodecIsEncoder_(row->fourcc, rec.isEncoder);
            rec.state = VfwDefaultState(row->fourcc);
            rec.stateSize = int32_t(rec.state.size());
            gCount++;
        }
        // The uncompressed choice comes after the compressors, so it is present even when there
        // are none. Its capability flags stay at their defaults, and every frame is a key frame.
        AviCodecRec& full = gTable[gCount];
        full.index = gCount;
        full.fourcc = kFccDib;
        full.handle = 1;
        full.name = "Uncompressed";
        full.description = "Full Frames, Uncompressed";
        full.keyFrameRate = 1;
        full.isEncoder = -1;
        gCount++;
        // A blank entry follows the last one and is not part of gCount.
        gTable[gCount] = AviCodecRec{};
        gBuilt = true;
    });
}

// Hands out the shared table itself, not a copy, so a later rebuild changes what the caller sees.
// With a positive size and depth each entry is tested against them first; otherwise the results of
// the previous test stay in the entries.
int32_t AviCodecsGet(const AviCodecRec*& table, int32_t width, int32_t height, int32_t bits) {
    if (!gBuilt) AviCodecsInit();
    table = gTable;
    if (width > 0 && height > 0 && bits > 0)
        for (int32_t i = 0; i < gCount; ++i) {
            AviCodecRec& rec = gTable[i];
            int32_t w = 0, h = 0, b = 0;
            // The outputs come in the order depth, height, width, unlike the inputs. A refused
            // format leaves zeros in the entry.
            const bool accepted = AviCodecCheck_(rec.fourcc, width, height, b, h, w, bits);
            rec.width = accepted ? w : 0;
            rec.height = accepted ? h : 0;
            rec.bits = accepted ? b : 0;
            // An entry is usable when the codec both accepts the format and has passed the encoder
            // probe.
            rec.usable = accepted && rec.isEncoder ? -1 : 0;
        }
    return gCount;
}

// Position of the first entry with that FOURCC, letter case ignored, or -1. It does not build the
// table, so before AviCodecsInit every FOURCC is unknown and callers fall back to asking the
// compressor directly.
int32_t AviCodecIndexOf(uint32_t fourcc) {
    if (!gBuilt) return -1;
    for (int32_t i = 0; i < gCount; ++i)
        if (UpperFcc(gTable[i].fourcc) == UpperFcc(fourcc)) return i;
    return -1;
}

// A codec in the table comes with the settings last stored there. Any other gets its FOURCC and,
// when installed, its capabilities and defaults, while name, description and state stay blank.
void AviCodecDescribe(AviCodecRec& rec, uint32_t fourcc) {
    rec = AviCodecRec{};
    const int32_t i = AviCodecIndexOf(fourcc);
    if (i >= 0) {
        rec = gTable[i];
    } else {
        rec.fourcc = fourcc;
        const VfwCompressor* row = VfwFind(fourcc);
        rec.handle = row && VfwInstalled(*row) ? 1 : 0;
        // What the compressor can be told, so that its settings reach it.
        if (rec.handle) Capabilities(rec, *row);
    }
    // The depth becomes the greatest one the codec can encode at 320 x 240. A codec that takes 24
    // but not 32 gets 24; one whose best is 16 gets 15. If none fits, the depth stays as it was.
    for (int32_t bits : {32, 24, 16, 8})
        if (AviCodecCanEncodeEx_(fourcc, 320, 240, bits)) {
            rec.bits = BppFromWin(bits);
            break;
        }
}

void AviGetVC(AviCodecRec& rec) {
    EnsureCurrent();
    rec = gCurrent;
}

// Makes a codec current. For a codec in the table, quality, key-frame interval and data rate are
// taken from the entry and those in rec are ignored, so they have to be changed through the
// AviVCSet functions beforehand. A codec not in the table is copied from rec whole.
void AviUseVC(const AviCodecRec& rec) {
    gCurrentSet = true;
    const int32_t i = AviCodecIndexOf(rec.fourcc);
    gCurrent = i >= 0 ? gTable[i] : rec;
    if (i >= 0) {
        // The table's entry carries the settings last given for its FOURCC;
        // the record's size and depth stay.
        gCurrent.width = rec.width;
        gCurrent.height = rec.height;
        // A depth of 0 means not specified and leaves the entry's own depth in place.
        if (rec.bits) gCurrent.bits = rec.bits;
    }
    gFullFrames = AVIChk4FullFrames_(gCurrent.fourcc);
}

namespace {

template <int32_t AviCodecRec::*Field>
void SetField(AviCodecRec& rec, int32_t value) {
    rec.*Field = value;
    const int32_t i = AviCodecIndexOf(rec.fourcc);
    if (i >= 0) gTable[i].*Field = value;
}

}  // namespace

void AviVCSetKeyFrameRate(AviCodecRec& rec, int32_t value) { SetField<&AviCodecRec::keyFrameRate>(rec, value); }
void AviVCSetQuality(AviCodecRec& rec, int32_t value) { SetField<&AviCodecRec::quality>(rec, value); }
void AviVCSetByteRate(AviCodecRec& rec, int32_t value) { SetField<&AviCodecRec::byteRate>(rec, value); }

// Gives the compressor's own default, not a value stored in the table, and 0 for an unknown
// FOURCC; AviCodecQuality works the same way.
void AviCodecKeyFrameRate(uint32_t fourcc, int32_t& value) {
    const VfwCompressor* row = VfwFind(fourcc);
    value = row ? row->defaultKeyFrameRate : 0;
}

void AviCodecQuality(uint32_t fourcc, int32_t& value) {
    const VfwCompressor* row = VfwFind(fourcc);
    value = row ? row->defaultQuality / 100 : 0;
}

void AviCodecAbout(uint32_t) {}

bool AviCodecConfigure(AviCodecRec&) { return false; }

// Asks whether a codec accepts a format and which size and depth it would really use. The outputs
// are written on success and left alone on failure. For a compressor the depth returned is in the
// form of BppToWin, so 15 comes back as 16; for full frames it is the depth passed in.
bool AviCodecCheck_(uint32_t fourcc, int32_t width, int32_t height, int32_t& outBits, int32_t& outHeight,
                    int32_t& outWidth, int32_t bits) {
    if (AVIChk4FullFrames_(fourcc)) {
        outWidth = width;
        outHeight = height;
        outBits = bits;
        return true;
    }
    int32_t w = 0, h = 0, b = 0;
    // The nested conversion brings 15 and 16 to the same value, 15, before the query. A success
    // that yields no positive size or depth counts as a refusal.
    if (!VfwQueryFormat(fourcc, width, height, BppFromWin(BppToWin(bits)), w, h, b) || w <= 0 || h <= 0 ||
        BppFromWin(b) <= 0)
        return false;
    if (UpperFcc(fourcc) == mmioFOURCC('D', 'I', 'V', 'X')) {
        // Rounds to the nearest multiple of 4, halves upward: 318 gives 320 / 4 * 4 = 320, and 321
        // gives 323 / 4 * 4 = 320. The accepted size can therefore differ from the requested one,
        // and AviImgSave resizes pictures to it.
        w = (w + 2) / 4 * 4;
        h = (h + 2) / 4 * 4;
    }
    outWidth = w;
    outHeight = h;
    outBits = BppToWin(b);
    return true;
}

bool AviCodecCanEncodeEx_(uint32_t fourcc, int32_t width, int32_t height, int32_t bits) {
    if (AVIChk4FullFrames_(fourcc)) return true;
    return VfwCanEncode(fourcc, width, height, BppFromWin(bits));
}

// Rebuilds the options from the current codec, starting from defaults so that nothing of an
// earlier codec remains. AviSetVC_ calls it after each success; a later change of the codec shows
// in the options once it has run again.
void AviMakeCmpsOptions_() {
    EnsureCurrent();
    gOptions = AviCompressOptions{};
    gOptions.type = kFccVids;
    gOptions.handler = gCurrent.fourcc;
    gOptions.keyFrameEvery = gCurrent.keyFrameRate;
    gOptions.quality = gCurrent.quality * 100;
    // Kilobytes become bytes in 64 bits and stop at INT32_MAX: 100 gives 102400, while 2097152
    // would give 2147483648 and is held at 2147483647.
    gOptions.bytesPerSecond = int32_t(std::min<int64_t>(int64_t(gCurrent.byteRate) * 1024, INT32_MAX));
    gOptions.flags = kAviCompressKeyFrames | kAviCompressValid;
    // Full frames have no compressor and so no parameters. Other codecs use the state kept in
    // their record, or the default state when that is empty.
    if (!gFullFrames)
        gOptions.parameters = gCurrent.stateSize > 0 ? gCurrent.state : VfwDefaultState(gCurrent.fourcc);
    // A rate of 0 means no limit, so the flag stays off; AviImgSave passes a bit rate on when it
    // is set. RLE gets no data rate even when one was given.
    if (gOptions.bytesPerSecond > 0 && !AVIChk4RLE_(gCurrent.fourcc)) gOptions.flags |= kAviCompressDataRate;
}

const AviCompressOptions& AviCmpsOptions() { return gOptions; }

// Fits the current codec to a picture format and rebuilds the options. A refusal raises
// kAviCodecFault before anything is stored, so the codec's size and depth and the options keep
// their earlier values.
void AviSetVC_(int32_t width, int32_t height, int32_t bits) {
    MonProc("FF_AVI.AviSetVC_", [&] {
        EnsureCurrent();
        if (gFullFrames) {
            gCurrent.width = width;
            gCurrent.height = height;
            gCurrent.bits = BppFromWin(bits);
        } else {
            int32_t b = 0, h = 0, w = 0;
            // The second test uses the size and depth returned by the first, because the codec may
            // have altered them and that altered format is the one to be encoded.
            if (!AviCodecCheck_(gCurrent.fourcc, width, height, b, h, w, BppToWin(bits)) ||
                !AviCodecCanEncodeEx_(gCurrent.fourcc, w, h, BppToWin(b)))
                MonFail(kMonGroupAvi, kAviCodecFault, __LINE__);
            gCurrent.width = w;
            gCurrent.height = h;
            gCurrent.bits = BppFromWin(b);
        }
        AviMakeCmpsOptions_();
    });
}

AviSelectVCProc AviSelectVCHook = nullptr;

bool AviSelectVC(int32_t width, int32_t height, int32_t bits, void* owner) {
    return AviSelectVCHook && AviSelectVCHook(width, height, bits, owner);
}

// Finds a codec that works for the format, in order: the current one, one chosen in the dialog if
// allowed, Cinepak at 24 bits, and uncompressed frames at the requested depth. A fallback stays
// current afterwards, so callers read the result back with AviGetVC.
void AviSetVC(int32_t width, int32_t height, int32_t bits, bool dialogAllowed, void* owner) {
    MonProc("FF_AVI.AviSetVC", [&] {
        int32_t group = 0, code = 0;
        // One quiet try; what it recorded is kept for the end.
        const auto attempt = [&](auto&& body) {
            MonProcQuiet("FF_AVI.AviSetVC.try", body);
            const bool ok = MonNoError();
            if (!ok) {
                // The error is saved and then cleared, so that the next try is judged by its own
                // outcome. A later failure overwrites an earlier one.
                group = MonGetErrorGroup();
                code = MonGetErrorCode();
                MonClearError();
            }
            return ok;
        };
        bool set = attempt([&] { AviSetVC_(width, height, bits); });
        if (!set && dialogAllowed && AviSelectVCHook) {
            bool chosen = false;
            // A dialog that is declined counts as a failed try without an error. When it is
            // accepted, AviSetVC_ is not run again here: the hook's true is taken to mean that the
            // codec is set.
            set = attempt([&] { chosen = AviSelectVC(width, height, bits, owner); }) && chosen;
        }
        if (!set) {
            DescribeCurrent(kFccCvid, 24);
            set = attempt([&] { AviSetVC_(width, height, 24); });
        }
        if (!set) {
            // The full-frames branch of AviSetVC_ makes no format query, so a compressor's refusal
            // cannot end this last try.
            DescribeCurrent(kFccDib, BppFromWin(bits));
            set = attempt([&] { AviSetVC_(width, height, bits); });
        }
        // Raised when all tries have failed, with the group and code of the last failure recorded.
        if (!set && group != 0) MonFail(group, code, __LINE__);
    });
}

// The depth of the current codec, with 16-bit formats given as 15 after AviSetVC_. Before any
// codec was chosen it is the 24 of the default.
int32_t AviLastSetVC() {
    EnsureCurrent();
    return gCurrent.bits;
}

// ---------------------------------------------------------------- names

std::string AVIGetVideoName(uint32_t fourcc) {
    std::string text;
    if (fourcc != 0) text = "(" + FourCCToStr(fourcc) + ") ";
    if (AVIChk4FullFrames_(fourcc)) return text + "Full frames, uncompressed";
    const VfwCompressor* row = VfwFind(AVIChk4Video1_(fourcc) ? mmioFOURCC('C', 'R', 'A', 'M') : fourcc);
    if (row && VfwInstalled(*row)) return text + row->description;
    return text + "Unknown codec";
}

std::string AVIGetAudioName(uint16_t tag) { return AcmAudioName(tag); }

// ---------------------------------------------------------------- INFO tags

bool AviFindInfoTag(const uint8_t* list, size_t size, uint32_t tag, std::string& text) {
    text.clear();
    if (!list || size < 4) return false;
    size_t pos = 4;
    // pos never exceeds size, so the subtraction cannot wrap, and 8 remaining bytes cover a whole
    // entry header.
    while (size - pos >= 8) {
        const uint32_t id = uint32_t(list[pos]) | uint32_t(list[pos + 1]) << 8 | uint32_t(list[pos + 2]) << 16 |
                            uint32_t(list[pos + 3]) << 24;
        const uint64_t length = uint64_t(list[pos + 4]) | uint64_t(list[pos + 5]) << 8 |
                                uint64_t(list[pos + 6]) << 16 | uint64_t(list[pos + 7]) << 24;
        const size_t left = size - pos - 8;
        // An entry never reaches beyond the list.
        if (length > left) return false;
        if (id == tag) {
            const uint8_t* value = list + pos + 8;
            // The text ends at its first zero byte, at the entry's length or after 256 bytes,
            // whichever comes first, so an unterminated value is fine.
            const size_t n = std::min<size_t>(size_t(length), 256);
            size_t end = 0;
            while (end < n && value[end] != 0) ++end;
            text.assign(reinterpret_cast<const char*>(value), end);
            return true;
        }
        // Entries are padded to an even length: 5 bytes of text take 8 + 5 + 1 = 14. If the
        // padding byte of the last entry is absent, the step would pass the end and the search
        // stops.
        const uint64_t step = 8 + length + (length & 1);
        if (step > size - pos) break;
        pos += size_t(step);
    }
    return false;
}

// Queues a tag for AviWriteCustomInfo. The value must not be empty, the identifier needs four
// non-zero bytes, and the fixed array must have room. The same identifier given twice is stored
// twice. Tags have to be added before the first picture or sound is saved.
void AviSetCustomInfo(AviFile& af, uint32_t tag, const std::string& value) {
    MonProc("FF_AVI.AviSetCustomInfo", [&] {
        if (value.empty()) MonAbort();
        for (int i = 0; i < 4; ++i)
            if (((tag >> (8 * i)) & 0xFF) == 0) MonAbort();
        if (af.infoCount >= int32_t(sizeof af.info / sizeof af.info[0])) MonAbort();
        af.info[af.infoCount].id = tag;
        af.info[af.infoCount].value = Cut(value, 255);
        af.infoCount++;
    });
}

void AviWriteCustomInfo(AviFile& af) {
    MonProc("FF_AVI.AviWriteCustomInfo", [&] {
        if (af.infoWritten || !af.writer) return;
        // Set before the loop, so the tags go out at most once per file although the first
        // picture, the first sound and AviClose all call this. A failed write is not repeated by a
        // later call.
        af.infoWritten = -1;
        for (int32_t i = 0; i < af.infoCount; ++i) {
            const std::string id = FourCCToStr(af.info[i].id);
            if (!avi::avi_set_info(af.writer, id.c_str(), af.info[i].value.c_str()))
                MonFail(kMonGroupAviSystem, kLayerInfo, __LINE__);
        }
    });
}

void AviGetCustomInfo(AviFile& af, uint32_t tag, std::string& text) {
    MonProc("FF_AVI.AviGetCustomInfo", [&] {
        text.clear();
        if (!af.reader) MonAbort();
        std::vector<uint8_t> body;
        // The list is read from the file by name, up to 1048576 bytes, apart from the open reader.
        // If there is none, text stays empty and no error is raised.
        if (!avi::avi_read_info_list(af.name.c_str(), body, size_t(1) << 20)) return;
        AviFindInfoTag(body.data(), body.size(), tag, text);
    });
}

// ---------------------------------------------------------------- reading

void AviOpen(AviFile& af, const std::string& name) {
    MonProc("FF_AVI.AviOpen", [&] {
        ResetRecord(af);
        // From here a failure resets the record, which also closes the reader. The cleanup is
        // removed at the end, once the open record is to be kept.
        MonSetCleanup([&af] { ResetRecord(af); });
        af.name = name;
        af.fileSize = FileSizeEx(name);
        int32_t work = 0;
        af.reader = avi::avi_open_DD(name.c_str(), &work);
        if (!af.reader) MonFail(kMonGroupAvi, kAviOpenFault, __LINE__);
        gOpenRecords++;
        int32_t w = 0, h = 0, bits = 0, frames = 0;
        double fps = 0;
        uint8_t wave[kWaveFormatSize];
        avi::avi_get_info_DD(af.reader, &w, &h, &bits, &frames, &fps, wave);
        avi::StreamFacts facts;
        avi::avi_get_facts_DD(af.reader, &facts);
        af.maxDataRate = facts.maxBytesPerSec;
        af.videoHandler = facts.videoHandler;
        af.videoCompression = facts.videoCompression;
        // All four values must be positive; otherwise the record has no video, and AviImgLoad
        // refuses to load from it.
        if (w > 0 && h > 0 && bits > 0 && frames > 0) {
            af.hasVideo = -1;
            af.width = w;
            af.height = h;
            af.bitsPerPixel = BppFromWin(bits);
            // Rounds up to whole bytes: 15 bits give 22 / 8 = 2, and 24 bits give 31 / 8 = 3.
            af.bytesPerPixel = (af.bitsPerPixel + 7) / 8;
            af.frameCount = frames;
            af.frameRate = fps;
        }
        const WaveFormat decoded = WaveFormatFromBytes(wave, kWaveFormatSize);
        if (decoded.channels && decoded.samplesPerSec && decoded.bitsPerSample) {
            // The reader delivers decoded sound, so source and decoded format are the same. That
            // makes one block equal to one sample frame and the ratio 1.0.
            SndStreamState& st = af.sound;
            Alloc(st.sourceFormat, kWaveFormatSize, __LINE__, "FF_AVI.AviOpen.SrcFmt");
            std::memcpy(st.sourceFormat.get(), wave, kWaveFormatSize);
            st.sourceFormatSize = kWaveFormatSize;
            st.decoded = decoded;
            const int64_t total = std::clamp<int64_t>(facts.audioFrames, 0, INT32_MAX);
            st.totalBlocks = st.totalFrames = int32_t(total);
            st.ratio = 1.0;
            if (SndCheckFormat(st.decoded) && total > 0) {
                af.hasSound = -1;
                af.openConverter = -1;
            } else {
                // Sound in an unsupported format or without frames gives a warning, and the file
                // opens without sound.
                MonWarning(kMonGroupAvi, kAviAudioDropped, __LINE__);
            }
        }
        MonSetCleanup(nullptr);
    });
}

// counter is the zero-based index of the next frame to read, while n counts from 1: position 5
// stores 4.
void AviImgSetPos(AviFile& af, int32_t n) {
    MonProc("FF_AVI.AviImgSetPos", [&] { af.counter = n - 1; });
}

// Loads frame n, counted from 1, or the next one when n is 0. With counter at 2 and n = 5, counter
// becomes 4, the frame at index 4 is read and counter ends at 5, the number of the frame just
// loaded.
void AviImgLoad(AviFile& af, Qimg& image, int32_t n, int32_t flags) {
    MonProc("FF_AVI.AviImgLoad", [&] {
        if (n < 0 || n > af.frameCount || !af.hasVideo) MonFail(kMonGroupAvi, kAviReadFault, __LINE__);
        // After a load counter equals that frame's number, so a sequential request for the same
        // frame leaves here without touching the image.
        if ((flags & kAviSequential) && n == af.counter) MonAbort();
        if (n != 0 && n != af.counter + 1) af.counter = n - 1;
        af.paletteChanged = 0;
        // A negative size marks dimensions that cannot be allocated; this is tested before the
        // allocation is tried.
        if (ImgByteSize(af.width, af.height, af.bitsPerPixel) < 0) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
        _imgalloc_(image, af.width, af.height, af.bitsPerPixel, __LINE__, "FF_AVI.AviImgLoad.ih");
        if (!MemIsTracked(image.pixels)) MonAbort();
        if (!avi::avi_get_frame_DD(af.reader, image.Data(), af.counter))
            MonFail(kMonGroupAvi, kAviReadFault, __LINE__);
        if (af.bitsPerPixel == 8) {
            avi::avi_get_palette_DD(af.reader, image.palette);
            if (af.counter == 1) af.paletteChanged = -1;
        }
        af.counter++;
    });
}

// Moves the sound to a sample frame. A position at or past the end is ignored and leaves
// everything as it was; a negative one becomes 0.
void AviSndSeek(AviFile& af, int32_t position) {
    MonProc("FF_AVI.AviSndSeek", [&] {
        SndStreamState& st = af.sound;
        if (position >= st.totalFrames) return;
        position = std::max(position, 0);
        // One block is one decoded sample frame.
        st.blocksConsumed = position;
        st.position = position;
        // Sound left over from the old position is dropped and the converter closed, or it would
        // be heard after the jump. The next AviSndLoad opens a new converter.
        st.carryLength = st.carryPosition = 0;
        st.endFlag = 0;
        if (af.converter.stream) WaveConvertDone(af.converter);
        af.openConverter = -1;
    });
}

// Delivers sound from position on. A sequential call at the current position keeps the converter
// and leftover sound, so consecutive blocks join without a break; any other call seeks first.
void AviSndLoad(AviFile& af, SndRec& sound, int32_t position, int32_t flags, int32_t count) {
    MonProc("FF_AVI.AviSndLoad", [&] {
        SndStreamState& st = af.sound;
        if (!((flags & kAviSequential) && position == st.position)) AviSndSeek(af, position);
        // The end of the source alone is no failure: sound still waiting in the carry buffer is
        // delivered first.
        if (!af.hasSound || (st.endFlag && st.carryPosition >= st.carryLength))
            MonFail(kMonGroupAvi, kAviAudioFault, __LINE__);
        if (af.openConverter) {
            WaveConvertInit(af.converter, st.sourceFormat.get(), st.sourceFormatSize, st.decoded);
            af.openConverter = 0;
        }
        avi::Reader* reader = af.reader;
        // Four seconds of decoded sound, but at least one block and at most kMaxReadPortion. For
        // 44100 Hz, 16-bit stereo this is 176400 * 4 = 705600 bytes.
        const int64_t portion =
            std::clamp<int64_t>(int64_t(st.decoded.avgBytesPerSec) * 4, st.decoded.blockAlign, kMaxReadPortion);
        // Supplies SndLoad with source data. Zero blocks mean that nothing more came, at the end
        // or after a failed read. It reads from blocksConsumed without advancing it.
        const SndReadProc read = [reader, &st, portion](MemPtr<uint8_t>& buffer, int64_t, int32_t& blocks,
                                                         int64_t& bytes) {
            blocks = 0;
            bytes = 0;
            if (st.blocksConsumed >= st.totalBlocks) return;
            Alloc(buffer, portion, __LINE__, "FF_AVI.AviSndLoad_.buf");
            int32_t samples = 0, got = 0;
            if (!avi::avi_get_sample_DD(reader, st.blocksConsumed, buffer.get(), int32_t(portion), &samples, &got))
                return;
            // No more than the stream's stated length is delivered.
            const int64_t room = int64_t(st.totalBlocks) - st.blocksConsumed;
            // With 44100 samples read but 1000 left in the stream, 1000 blocks are reported, and
            // the byte count follows from that number.
            blocks = int32_t(std::min<int64_t>(samples, room));
            bytes = int64_t(blocks) * st.decoded.blockAlign;
        };
        SndLoad(af.converter, st, read, count, sound);
        // Advances by the frames really delivered, so that the next sequential call is recognised
        // by its position.
        st.position += sound.frames;
    });
}

// ---------------------------------------------------------------- writing

void AviCreate(AviFile& af, const std::string& name, int32_t interleave, double frameRate) {
    // Starts a new file, deleting one of the same name first. No stream is added yet: the first
    // picture and the first sound do that, since their formats are known only then.
    MonProc("FF_AVI.AviCreate", [&] {
        ResetRecord(af);
        FDelete(name);
        af.name = name;
        af.writer = avi::avi_create(name.c_str(), frameRate, interleave > 0);
        if (!af.writer) MonFail(kMonGroupAviSystem, kLayerCreate, __LINE__);
        gOpenRecords++;
        af.frameRate = frameRate;
        af.writing = -1;
        // Keeps the codec chosen at creation with the file; AviImgSave makes it current again at
        // the first picture.
        AviGetVC(af.codec);
    });
}

// Writes one picture. The first one settles codec, size and depth of the video stream, and all
// later ones are converted to them.
void AviImgSave(AviFile& af, Qimg& image) {
    MonProc("FF_AVI.AviImgSave", [&] {
        if (!af.writer) MonFail(kMonGroupAviSystem, kLayerVideo, __LINE__);
        FFWriteRec prepared;
        FFInit(kFmtAvi, prepared, &image, 1);
        MonSetCleanup([&prepared] { FFDone(prepared); });
        Qimg* picture = prepared.image;
        Qimg work;
        if (af.counter == 0) {
            // The INFO tags go to the writer before the video stream is added.
            AviWriteCustomInfo(af);
            AviUseVC(af.codec);
            AviSetVC(picture->width, picture->height, picture->bitsPerPixel, false, nullptr);
            // AviSetVC may have fallen back to another codec or altered the size, so the record
            // takes over what was really set before the stream is described.
            AviGetVC(af.codec);
            const VfwCompressor* row = VfwFind(af.codec.fourcc);
            if (!row) MonFail(kMonGroupAvi, kAviCodecFault, __LINE__);
            af.width = af.codec.width > 0 ? af.codec.width : picture->width;
            af.height = af.codec.height > 0 ? af.codec.height : picture->height;
            af.bitsPerPixel = VfwInputBits(*row, af.codec.bits ? af.codec.bits : picture->bitsPerPixel);
            af.bytesPerPixel = (af.bitsPerPixel + 7) / 8;
            const AviCompressOptions& options = AviCmpsOptions();
            avi::VideoSetup setup;
            setup.fourcc = af.codec.fourcc;
            setup.encoder = row->encoder;
            setup.pixelFormat = VfwPixelFormat(*row, af.bitsPerPixel);
            setup.width = af.width;
            setup.height = af.height;
            setup.bits = af.bitsPerPixel;
            // A quality of -1 tells the writer that none is given, for codecs that do not take
            // one; others are held within 0 to 100.
            setup.quality = af.codec.canQuality ? std::clamp(af.codec.quality, 0, 100) : -1;
            // Bytes per second become bits in 64 bits: 102400 gives 819200.
            if (options.flags & kAviCompressDataRate) setup.bitRate = int64_t(options.bytesPerSecond) * 8;
            setup.keyFrameEvery = af.codec.canKeyFrames ? std::max(options.keyFrameEvery, 0) : 0;
            setup.options = options.parameters;
            if (!avi::avi_add_video(af.writer, setup)) MonFail(kMonGroupAviSystem, kLayerVideo, __LINE__);
        }
        if (picture->width != af.width || picture->height != af.height) {
            ImgResize(picture, &work, af.width, af.height);
            picture = &work;
        }
        if (picture->bitsPerPixel != af.bitsPerPixel) {
            // If the picture was resized just before, source and destination are both work here.
            ImgConvBpp(picture, &work, af.bitsPerPixel);
            picture = &work;
        }
        if (!avi::avi_write_video(af.writer, picture->Data(), picture->palette))
            MonFail(kMonGroupAviSystem, kLayerVideo, __LINE__);
        af.counter++;
        af.frameCount = af.counter;
        ImgFree(work);
        // The cleanup is removed before FFDone is called directly, so that prepared is not
        // released twice.
        MonSetCleanup(nullptr);
        FFDone(prepared);
    });
}

// Appends a block of sound. The first block fixes the stream's format, and later blocks in another
// format are converted to it. An empty block leaves through MonAbort before any stream is added.
void AviSndSave(AviFile& af, const SndRec& sound) {
    MonProc("FF_AVI.AviSndSave", [&] {
        if (sound.frames <= 0 || !sound.samples) MonAbort();
        if (!af.writer) MonFail(kMonGroupAviSystem, kLayerSound, __LINE__);
        SndStreamState& st = af.sound;
        if (!af.hasSound) {
            // Without a picture so far the tags are still waiting and must go out before the
            // stream is added; with one, AviImgSave has already handled them.
            if (af.counter == 0) AviWriteCustomInfo(af);
            WaveFormat format = sound.format;
            // The stream is written with 8 bits per sample if the sound has 8, otherwise with 16.
            SndMakeFormat(format, int32_t(format.samplesPerSec), format.channels, format.bitsPerSample == 8 ? 8 : 16);
            uint8_t wave[kWaveFormatSize];
            WaveFormatToBytes(format, wave);
            if (!avi::avi_add_audio(af.writer, wave)) MonFail(kMonGroupAviSystem, kLayerSound, __LINE__);
            st.decoded = format;
            af.hasSound = -1;
        }
        SndRec converted;
        const SndRec* out = &sound;
        if (SndFormatDiffers(sound.format, st.decoded)) {
            SndConvert(sound, converted, st.decoded);
            out = &converted;
        }
        if (!avi::avi_write_audio(af.writer, out->samples.get(), int64_t(out->frames) * st.decoded.blockAlign))
            MonFail(kMonGroupAviSystem, kLayerSound, __LINE__);
        // The running total stops at INT32_MAX instead of overflowing.
        af.soundFrames = int32_t(std::min<int64_t>(int64_t(af.soundFrames) + out->frames, INT32_MAX));
        SndFree(converted);
    });
}

// Finishes and empties the record. It works for reading and writing, and on a record that is not
// open it just resets the fields.
void AviClose(AviFile& af) {
    MonProc("FF_AVI.AviClose", [&] {
        if (af.reader || af.writer) gOpenRecords = std::max(gOpenRecords - 1, 0);
        bool finished = true;
        if (af.writer) {
            AviWriteCustomInfo(af);
            avi::Writer* writer = af.writer;
            // Taken out of the record before closing, because ResetRecord would otherwise abandon
            // a writer that is already closed.
            af.writer = nullptr;
            finished = avi::avi_close(writer) != 0;
        }
        ResetRecord(af);
        // Reported after the reset, so the record is empty and reusable even when finishing the
        // file failed.
        if (!finished) MonFail(kMonGroupAviSystem, kLayerFinish, __LINE__);
    });
}

// Opens the file, copies its facts and closes it again. Fields for a missing stream are not
// written, and hasVideo is derived from info.frames, so info should arrive cleared.
void AviInfo(const std::string& name, MediaInfo& info) {
    MonProc("FF_AVI.AviInfo", [&] {
        AviFile af;
        AviOpen(af, name);
        info.fileSize = af.fileSize;
        info.dataRate = af.maxDataRate;
        if (af.bitsPerPixel) {
            info.width = af.width;
            info.height = af.height;
            info.bitsPerPixel = af.bitsPerPixel;
            info.bytesPerPixel = af.bytesPerPixel;
            info.frames = af.frameCount;
            info.fps = af.frameRate;
        }
        // The handler of the stream header names the codec; the compression field of the format
        // stands in when it is 0.
        const uint32_t code = af.videoHandler ? af.videoHandler : af.videoCompression;
        if (af.hasVideo) info.videoCodec = AVIGetVideoName(code);
        info.hasVideo = info.frames > 0 ? -1 : 0;
        info.videoReadable = info.hasVideo && af.hasVideo ? -1 : 0;
        if (af.hasSound) {
            avi::StreamFacts facts;
            avi::avi_get_facts_DD(af.reader, &facts);
            // This is the sound format as stored in the file, while pcmWaveFormat is the one
            // AviSndLoad decodes from.
            info.fileWaveFormat = WaveFormatFromBytes(facts.audioFormat.data(), int64_t(facts.audioFormat.size()));
            info.pcmWaveFormat = af.sound.decoded;
            info.sampleFrames = af.sound.totalFrames;
            info.audioCodec = AVIGetAudioName(facts.audioTag);
            info.hasAudio = info.sampleFrames > 0 ? -1 : 0;
            info.audioReadable = info.hasAudio;
        }
        AviClose(af);
    });
}

// ---------------------------------------------------------------- save options

namespace {

// A codec's own settings, never those last given to it or to another codec.
void HookDescribe(FFAviCodec& codec, uint32_t fourcc) {
    codec.fourcc = fourcc;
    // Read from the compressor's defaults and not from the table, whose entries may hold settings
    // given earlier. The data rate of 0 means no limit.
    AviCodecQuality(fourcc, codec.quality);
    AviCodecKeyFrameRate(fourcc, codec.keyFrameRate);
    codec.byteRate = 0;
}

// Makes the options' codec current with its settings; K_AUTO leaves a setting as described. The
// setters must run before AviUseVC, which reads a known codec's settings from the table they write
// to.
void HookUse(const FFAviCodec& codec) {
    AviCodecRec rec;
    AviCodecDescribe(rec, codec.fourcc);
    if (codec.quality != K_AUTO) AviVCSetQuality(rec, codec.quality);
    if (codec.keyFrameRate != K_AUTO) AviVCSetKeyFrameRate(rec, codec.keyFrameRate);
    if (codec.byteRate != K_AUTO) AviVCSetByteRate(rec, codec.byteRate);
    AviUseVC(rec);
}

// Lets the codec accept the format and returns what was accepted. The INFO fields are not used
// here.
bool HookPrepare(FFAviCodec& codec, std::string (&)[kSaveInfoFields], int32_t& width, int32_t& height,
                 int32_t& bpp) {
    HookUse(codec);
    MonProcQuiet("FF_AVI.AviPrepare", [&] { AviSetVC(width, height, bpp, false, nullptr); });
    if (!MonNoError()) return false;
    AviCodecRec rec;
    AviGetVC(rec);
    // After a fallback this is another codec than the one asked for, and the save options have to
    // name the one in use.
    codec.fourcc = rec.fourcc;
    bpp = AviLastSetVC();
    // A size of 0 means the codec stated none, and the caller's value stays.
    if (rec.width > 0) width = rec.width;
    if (rec.height > 0) height = rec.height;
    return true;
}

std::string HookName(const FFAviCodec& codec) { return AVIGetVideoName(codec.fourcc); }

struct InstallHooks {
    // Runs during static initialization, so linking this unit is enough to give the save options
    // their AVI layer.
    InstallHooks() {
        FFAviLayer.describe = HookDescribe;
        FFAviLayer.prepare = HookPrepare;
        FFAviLayer.name = HookName;
        FFAviLayer.use = HookUse;
    }
} gInstallHooks;

}  // namespace

}  // namespace pelta
