// Unit FFSave.
#include "FFSave.h"

#include "ConForm.h"
#include "Errors.h"
#include "FFBasic.h"
#include "FF_MPG.h"
#include "FF_OGG.h"

#include <algorithm>
#include <climits>

namespace pelta {

// The position of an identifier is also the index of its text in infoFields, so INAM belongs to
// infoFields[4]. Reordering the list would move texts to other tags.
const char* const kSaveInfoIds[kSaveInfoFields] = {"IART", "ICMT", "ICOP", "IENG", "INAM", "IPRD", "ISBJ"};

// Its hooks may be unset, so each call tests its hook first and has a fallback or is skipped.
FFAviHooks FFAviLayer;
FFSaveDlgProc FFSaveDlgHook = nullptr;

namespace {

// Counts bytes, not characters of a multi-byte encoding.
std::string Cut(const std::string& text, size_t n) { return text.size() > n ? text.substr(0, n) : text; }

// Rounds to the nearest multiple of 16, halves upward: 359 gives 352 and 360 gives 368. A size
// from 0 to 7 becomes 0.
int32_t RoundTo16(int32_t v) { return int32_t((int64_t(v) + 8) / 16 * 16); }

}  // namespace

void FFSaveInit(FFSaveRec& rec, int32_t kind) {
    // Replaces the whole record, so tags, prepared fields and the format chosen earlier are lost;
    // the kind has to be set after this.
    rec = FFSaveRec{};
    rec.kind = kind;
    rec.aviCodec.fourcc = MakeFourCC('c', 'v', 'i', 'd');
    if (FFAviLayer.describe) FFAviLayer.describe(rec.aviCodec, rec.aviCodec.fourcc);
}

// The ranges depend on the numeric order of the identifiers: AVI to MPEG is 6 to 11 and SGI to PNM
// is 13 to 15. A picture save as PCX, BMP or FLIC therefore has no options, and FFSaveDlg skips
// the dialog for it.
void FFSaveSetFormat(FFSaveRec& rec, int32_t id) {
    rec.formatID = id;
    bool options;
    if (rec.kind == kSaveAudio)
        options = id == kFmtMpeg || id == kFmtMpegAudio || id == kFmtOgg;
    else
        options = id == kFmtTga || (id >= kFmtAvi && id <= kFmtMpeg) || (id >= kFmtSgi && id <= kFmtPnm);
    rec.hasOptions = options ? -1 : 0;
}

// The meaning of the value follows the format, so FFSaveSetFormat has to come first. For a format
// without a case, such as JPEG, the value is ignored.
void FFSaveSetCodec(FFSaveRec& rec, int32_t value) {
    switch (rec.formatID) {
    case kFmtTga: rec.tgaCodec = value; break;
    case kFmtAvi:
        // A new codec starts from its own key-frame interval, quality and data
        // rate (noted in the prepared fields as well, the rate in kbit/s).
        rec.aviCodec = FFAviCodec{};
        // Set before the layer is asked, so the codec is kept even when no describe hook is
        // installed.
        rec.aviCodec.fourcc = uint32_t(value);
        if (FFAviLayer.describe) FFAviLayer.describe(rec.aviCodec, uint32_t(value));
        rec.keyFrameRate = rec.aviCodec.keyFrameRate;
        rec.quality = rec.aviCodec.quality;
        // K_AUTO is passed on unscaled, since eight times its value would no longer mean
        // automatic. Otherwise 200 kbyte/s becomes 1600 kbit/s, and the 64-bit product is capped
        // at INT32_MAX.
        rec.bitRate = rec.aviCodec.byteRate == K_AUTO
                          ? K_AUTO
                          : int32_t(std::min<int64_t>(int64_t(rec.aviCodec.byteRate) * 8, INT32_MAX));
        break;
    case kFmtHav: rec.havCodec = value; break;
    case kFmtPng: rec.pngLevel = value; break;
    case kFmtTiff: rec.tifCompression = value; break;
    case kFmtMpeg: rec.mpgCodec = value; break;
    case kFmtSgi: rec.sgiCodec = value; break;
    case kFmtSunRaster: rec.rasCodec = value; break;
    case kFmtPnm: rec.pnmCodec = value; break;
    default: break;
    }
}

// Stores the value as given, without a range check. The PNG level is not a quality in this sense
// and is set through FFSaveSetCodec.
void FFSaveSetQuality(FFSaveRec& rec, int32_t value) {
    switch (rec.formatID) {
    case kFmtAvi: rec.aviCodec.quality = value; break;
    case kFmtJpeg: rec.jpegQuality = value; break;
    case kFmtOgg: rec.oggQualitySetting = value; break;
    default: break;
    }
}

void FFSaveSetKeyFrameRate(FFSaveRec& rec, int32_t value) {
    if (rec.formatID == kFmtAvi) rec.aviCodec.keyFrameRate = value;
    if (rec.formatID == kFmtHav) rec.havKeyFrames = value;
}

void FFSaveSetBitRate(FFSaveRec& rec, int32_t kbps) {
    switch (rec.formatID) {
    // The division drops the remainder: 100 kbit/s is stored as 12 kbyte/s and reads back as 96.
    case kFmtAvi: rec.aviCodec.byteRate = kbps / 8; break;
    case kFmtMpeg:
    case kFmtMpegAudio:
        // Both identifiers can stand for sound, so the kind of save selects the field.
        if (rec.kind == kSaveAudio)
            rec.mpaBitRate = kbps;
        else
            rec.mpgBitRate = kbps;
        break;
    default: break;
    }
}

void FFSaveSetByteRate(FFSaveRec& rec, int32_t kbytes) {
    // The product is formed in 64 bits and clamped, so a large rate saturates instead of wrapping.
    // For AVI, 300 becomes 2400 here and is divided back to 300.
    FFSaveSetBitRate(rec, int32_t(std::clamp<int64_t>(int64_t(kbytes) * 8, INT32_MIN, INT32_MAX)));
}

void FFSaveAddTag(FFSaveRec& rec, const std::string& id, const std::string& value) {
    // Once the list is full, further tags are dropped without an error.
    if (rec.tagCount >= kSaveMaxTags) return;
    // Only four characters of the identifier are kept, so a later search with a longer one does
    // not find the tag. Duplicates are not checked: adding an identifier twice makes two entries.
    rec.tags[rec.tagCount].id = Cut(id, 4);
    rec.tags[rec.tagCount].value = Cut(value, 255);
    rec.tagCount++;
}

void FFSaveClearTags(FFSaveRec& rec) {
    for (auto& t : rec.tags) t = SaveTag{};
    rec.tagCount = 0;
    // The fields have to go as well, or the next FFSaveFieldsToTags would create tags again from
    // the old texts.
    for (auto& f : rec.infoFields) f.clear();
}

int32_t FFSaveFindTag(const FFSaveRec& rec, const std::string& id) {
    // Searches from the end, so among duplicates the tag added last is found.
    for (int32_t i = rec.tagCount - 1; i >= 0; --i)
        if (rec.tags[i].id == id) return i;
    return -1;
}

void FFSaveTagsToFields(FFSaveRec& rec) {
    // Clearing first makes a field without a tag empty instead of leaving an earlier text in it.
    // In the loop below a later duplicate overwrites an earlier one, which matches the choice of
    // FFSaveFindTag.
    for (auto& f : rec.infoFields) f.clear();
    for (int32_t i = 0; i < rec.tagCount; ++i)
        for (int f = 0; f < kSaveInfoFields; ++f)
            if (rec.tags[i].id == kSaveInfoIds[f]) rec.infoFields[f] = rec.tags[i].value;
}

// Expects fields filled by FFSaveTagsToFields beforehand, because a tag that exists takes over its
// field even when that is empty. A missing tag is added only for a text that is not empty, and
// tags with other identifiers stay as they are.
void FFSaveFieldsToTags(FFSaveRec& rec) {
    for (int f = 0; f < kSaveInfoFields; ++f) {
        const int32_t i = FFSaveFindTag(rec, kSaveInfoIds[f]);
        if (i >= 0)
            rec.tags[i].value = rec.infoFields[f];
        else if (!rec.infoFields[f].empty())
            FFSaveAddTag(rec, kSaveInfoIds[f], rec.infoFields[f]);
    }
}

bool FFSaveDlg(FFSaveRec& rec, int32_t resX, int32_t resY, int32_t bpp) {
    // True means go on with the save, the same answer as OK in a dialog.
    if (!rec.hasOptions || !FFSaveDlgHook) return true;
    return FFSaveDlgHook(rec, resX, resY, bpp);
}

std::string FFSaveCodecName(const FFSaveRec& rec) {
    const bool audio = rec.kind == kSaveAudio;
    // This default is what remains for formats without a case and for a codec setting of 0 in TGA,
    // SGI and Sun raster.
    std::string name = audio ? "Uncompressed, PCM" : "Uncompressed, full frames";
    const auto num = [](int32_t v) { return std::to_string(v); };
    switch (rec.formatID) {
    case kFmtTga:
        if (rec.tgaCodec) name = "Run Length Encoding (RLE)";
        break;
    case kFmtSgi:
        if (rec.sgiCodec) name = "Run Length Encoding (RLE)";
        break;
    case kFmtSunRaster:
        if (rec.rasCodec) name = "Run Length Encoding (RLE)";
        break;
    case kFmtPcx: name = "Run Length Encoding (RLE)"; break;
    case kFmtFlic: name = "RLE + pixel difference from previous frame"; break;
    case kFmtAvi:
        // Without the name hook the four characters of the code serve as the name; a sound save
        // keeps the PCM text.
        if (!audio) name = FFAviLayer.name ? FFAviLayer.name(rec.aviCodec) : FourCCToStr(rec.aviCodec.fourcc);
        break;
    case kFmtHav:
        if (!audio) name = rec.havCodec == 0 ? "HAV-BEST compression" : rec.havCodec == 1 ? "HAV-FAST compression" : "N/A";
        break;
    case kFmtJpeg: name = "JPEG quality: " + num(rec.jpegQuality) + "%"; break;
    case kFmtPng: name = "PNG compression level: " + num(rec.pngLevel) + " of 9"; break;
    case kFmtTiff:
        switch (rec.tifCompression) {
        case 2: name = "CCITT modified Huffman RLE"; break;
        case 3: name = "CCITT Group 3 fax encoding"; break;
        case 4: name = "CCITT Group 4 fax encoding"; break;
        case 5: name = "Variable-Length-Code LZW"; break;
        case 7: name = "JPEG DCT compression"; break;
        case 32773: name = "PackBits (Macintosh RLE)"; break;
        case 32946: name = "Deflate compression (ZIP)"; break;
        default: break;
        }
        break;
    case kFmtMpeg:
    case kFmtMpegAudio:
        if (audio) {
            name = "MPEG Layer-II, bitrate: " + num(rec.mpaBitRate) + " kilobit/s";
        } else {
            static const char* const kNames[] = {"MPEG-1 format", "MPEG-VCD format", "MPEG-2 format",
                                                 "MPEG-SVCD format", "MPEG-DVD format"};
            // The test guards the array index. A value outside 0..4 gives "N/A", and the bit rate
            // is still appended.
            name = rec.mpgCodec >= 0 && rec.mpgCodec <= 4 ? kNames[rec.mpgCodec] : "N/A";
            name += ", bitrate: " + num(rec.mpgBitRate) + " kilobit/s";
        }
        break;
    case kFmtPnm: name = rec.pnmCodec ? "ASCII encoded" : "Binary encoded"; break;
    case kFmtOgg: name = "Ogg Vorbis, quality: " + num(rec.oggQualitySetting) + " of 10"; break;
    default: break;
    }
    return name;
}

void FFSavePrepare(FFSaveRec& rec, int32_t resX, int32_t resY, const WaveFormat& waveIn, WaveFormat& waveOut,
                   const FFSaveRec& audioRec, int32_t bpp) {
    MonProc("ConForm.FFSavePrepare", [&] {
        // A record without a format of its own takes the one of the audio record, so the steps
        // below have an identifier to work with.
        if (rec.formatID == K_AUTO) rec.formatID = audioRec.formatID;
        rec.preparedWidth = resX;
        rec.preparedHeight = resY;
        // A general answer from the depth table; the AVI case below replaces it with the depth its
        // codec reports, or with K_AUTO.
        rec.preparedBpp = FFGetSaveBpp(rec.formatID, bpp);
        // The sound passes through unchanged unless one of the legal-format calls below adjusts
        // it.
        waveOut = waveIn;
        switch (rec.formatID) {
        case kFmtTga: rec.codec = rec.tgaCodec; break;
        case kFmtAvi: {
            FFSaveTagsToFields(rec);
            // The hook gets copies, so a size or depth it changed before failing does not reach
            // the prepared fields.
            int32_t w = resX, h = resY, b = bpp;
            // A missing hook counts as a failure, just like a hook that returns false.
            const bool ok = FFAviLayer.prepare && FFAviLayer.prepare(rec.aviCodec, rec.infoFields, w, h, b);
            FFSaveFieldsToTags(rec);
            // The settings the writer gives the codec, so that a host reading
            // them back and setting them again keeps them.
            rec.quality = rec.aviCodec.quality;
            rec.bitRate = rec.aviCodec.byteRate == K_AUTO
                              ? K_AUTO
                              : int32_t(std::clamp<int64_t>(int64_t(rec.aviCodec.byteRate) * 8, INT32_MIN, INT32_MAX));
            rec.keyFrameRate = rec.aviCodec.keyFrameRate;
            if (ok) {
                rec.preparedBpp = b;
                // Keeps the bits of the code in a signed field; FFSaveSetCodec casts them back to
                // unsigned.
                rec.codec = int32_t(rec.aviCodec.fourcc);
                rec.preparedWidth = w;
                rec.preparedHeight = h;
            } else {
                // The prepared width and height keep the source size and codec keeps its earlier
                // value, so this K_AUTO is the mark of the failure.
                rec.preparedBpp = K_AUTO;
            }
            break;
        }
        case kFmtHav:
            rec.codec = rec.havCodec;
            rec.keyFrameRate = rec.havKeyFrames;
            break;
        case kFmtJpeg: rec.quality = rec.jpegQuality; break;
        case kFmtPng: rec.codec = rec.pngLevel; break;
        case kFmtTiff: rec.codec = rec.tifCompression; break;
        case kFmtMpeg:
            rec.codec = rec.mpgCodec;
            rec.bitRate = rec.mpgBitRate;
            MpaLegalFormat(waveIn, waveOut, true);
            rec.audioBitRate = audioRec.mpaBitRate;
            // MPEG sizes go to the nearest multiple of 16, so 1920 x 1080 is prepared as 1920 x
            // 1088.
            rec.preparedWidth = RoundTo16(resX);
            rec.preparedHeight = RoundTo16(resY);
            break;
        case kFmtSgi: rec.codec = rec.sgiCodec; break;
        case kFmtSunRaster: rec.codec = rec.rasCodec; break;
        case kFmtPnm: rec.codec = rec.pnmCodec; break;
        default: break;
        }
        // Comes after the switch, so the audio record has the last word on waveOut and the audio
        // rate. MPEG audio and Ogg have no case above, so their settings are filled in here.
        if (audioRec.formatID == kFmtMpegAudio) {
            MpaLegalFormat(waveIn, waveOut, false);
            rec.audioBitRate = audioRec.mpaBitRate;
        } else if (audioRec.formatID == kFmtOgg) {
            OggLegalFormat(waveIn, waveOut);
            rec.oggQuality = audioRec.oggQualitySetting;
        }
    });
}

}  // namespace pelta
