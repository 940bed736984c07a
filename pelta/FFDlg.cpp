/*
 * Shows the options dialog of a save format and puts the accepted values into the FFSaveRec.
 * FFSaveDlgShow picks the routine by format and kind. Apart from AVI, a routine copies its options
 * into a dialog record, runs the dialog inside DlgFrame and copies them back only on OK; Choose
 * does this for a list and OneValue for a number. AVI instead passes its codec through the state
 * of the AVI layer, set before the dialog and read after it. FFDlgInstall connects all this to
 * FFSaveDlg.
 */
#include "FFDlg.h"

#include "ConForm.h"
#include "FF_AVI.h"
#include "wDlgAVI.h"
#include "Errors.h"
#include "winutils.h"
#include "wDlgBit.h"
#include "wDlgChoose.h"
#include "wDlgHAV.h"
#include "wDlgMPG.h"
#include "wDlgOne.h"

#include <cmath>
#include <initializer_list>
#include <utility>

namespace pelta {

namespace {

// The frame every routine shares: a quiet monitor frame around the dialog; an
// error recorded in it is shown in an error box and makes the result false.
template <class Body>
bool DlgFrame(const char* name, Body&& body) {
    // Stays false when an error leaves the body before it returns.
    bool ok = false;
    MonProcQuiet(name, [&] { ok = body(); });
    // A recorded error outranks the body's own result, so even a body that returned true is
    // reported as false here.
    if (!MonNoError()) {
        ErrorBox(MonLastErrorText());
        return false;
    }
    return ok;
}

// The field is a reference into the save options: it preselects the entry and is overwritten only
// on OK.
bool Choose(const char* name, const char* title, std::initializer_list<std::pair<const char*, int32_t>> items,
            int32_t& field) {
    return DlgFrame(name, [&] {
        DlgSelectRec rec;
        rec.title = title;
        for (const auto& [caption, value] : items) {
            // Caption and value share an index. The list has to fit the arrays of DlgSelectRec;
            // the longest one here is TIFF's with eight entries.
            rec.captions[rec.count] = caption;
            rec.values[rec.count] = value;
            ++rec.count;
        }
        rec.value = field;
        if (!DlgSelect(rec)) return false;
        field = rec.value;
        return true;
    });
}

// Works on a double although the options are integers, so the callers pass a local copy and round
// it themselves.
bool OneValue(const char* name, const char* title, const char* label, double lowest, double highest, double page,
              double& value) {
    return DlgFrame(name, [&] {
        DlgOneRec rec;
        rec.title = title;
        rec.label = label;
        rec.minimum = lowest;
        rec.maximum = highest;
        rec.step = 1;
        rec.page = page;
        rec.decimals = 0;
        rec.value = value;
        if (!DlgOne(rec)) return false;
        value = rec.value;
        return true;
    });
}

// The numbers go unchanged into tgaCodec, sgiCodec and rasCodec, where FFSaveCodecName reads any
// nonzero value as RLE.
const std::initializer_list<std::pair<const char*, int32_t>> kRleChoice = {{"RLE Compressed", 1}, {"Uncompressed", 0}};

}  // namespace

bool FFDlgTGA(FFSaveRec& rec) { return Choose("FFDlg.FFDlgTGA", "TGA Compression", kRleChoice, rec.tgaCodec); }

bool FFDlgTIF(FFSaveRec& rec) {
    // The values are the TIFF compression codes themselves. FFSaveCodecName has a name for each of
    // them except 1, which keeps its uncompressed default, so a new entry needs a name there too.
    return Choose("FFDlg.FFDlgTIF", "TIFF Compression",
                  {{"PackBits (Macintosh RLE)", 32773},
                   {"JPEG DCT", 7},
                   {"Deflate (ZIP)", 32946},
                   {"CCITT modified Huffman RLE", 2},
                   {"CCITT Group 3 fax encoding", 3},
                   {"CCITT Group 4 fax encoding", 4},
                   {"LZW Compressed", 5},
                   {"Uncompressed", 1}},
                  rec.tifCompression);
}

bool FFDlgSGI(FFSaveRec& rec) { return Choose("FFDlg.FFDlgSGI", "SGI Compression", kRleChoice, rec.sgiCodec); }

bool FFDlgRAS(FFSaveRec& rec) { return Choose("FFDlg.FFDlgRAS", "RAS Compression", kRleChoice, rec.rasCodec); }

bool FFDlgPNM(FFSaveRec& rec) {
    // Here 0 is the binary form; FFSaveCodecName calls any nonzero value ASCII.
    return Choose("FFDlg.FFDlgPNM", "PNM Format", {{"Binary Encoded", 0}, {"ASCII Encoded", 1}}, rec.pnmCodec);
}

bool FFDlgJPG(FFSaveRec& rec) {
    double value = rec.jpegQuality;
    if (!OneValue("FFDlg.FFDlgJPG", "JPEG Quality", "", 0, 100, 5, value)) return false;
    // Rounds to the nearest integer, as a plain cast would turn 84.6 into 84 instead of 85.
    rec.jpegQuality = int32_t(std::lround(value));
    return true;
}

bool FFDlgPNG(FFSaveRec& rec) {
    double value = rec.pngLevel;
    if (!OneValue("FFDlg.FFDlgPNG", "PNG Compression Level", "", 0, 9, 1, value)) return false;
    rec.pngLevel = int32_t(std::lround(value));
    return true;
}

bool FFDlgOGG(FFSaveRec& rec, int32_t lowest, int32_t highest) {
    double value = rec.oggQualitySetting;
    if (!OneValue("FFDlg.FFDlgOGG", "Ogg Vorbis Audio", "Quality", lowest, highest, 1, value)) return false;
    // Halves go up, so 4.5 becomes 5. For values that are not negative this agrees with the lround
    // used for JPEG and PNG.
    rec.oggQualitySetting = int32_t(std::floor(value + 0.5));
    return true;
}

bool FFDlgHAV(FFSaveRec& rec) {
    return DlgFrame("FFDlg.FFDlgHAV", [&] {
        DlgHavRec dlg;
        dlg.title = "HAV Settings";
        dlg.captions[0] = "FAST Codec";
        // The list position is not the codec number: the first entry stands for 1 and the second
        // for 0.
        dlg.values[0] = 1;
        dlg.captions[1] = "BEST Codec";
        dlg.values[1] = 0;
        dlg.codec = rec.havCodec;
        dlg.keyFrames = rec.havKeyFrames;
        // Both fields are written after this test, so a cancelled dialog changes neither.
        if (!DlgHAV(dlg)) return false;
        rec.havCodec = dlg.codec;
        rec.havKeyFrames = dlg.keyFrames;
        return true;
    });
}

bool FFDlgMPG(FFSaveRec& rec) {
    return DlgFrame("FFDlg.FFDlgMPG", [&] {
        DlgMpgRec dlg;
        dlg.title = "MPEG Compression";
        dlg.format = rec.mpgCodec;
        // The limits are in kilobit/s, the unit in which FFSaveCodecName prints mpgBitRate.
        dlg.lowest = 1;
        dlg.highest = 102400;
        dlg.rate = rec.mpgBitRate;
        if (!DlgMPG(dlg)) return false;
        rec.mpgCodec = dlg.format;
        rec.mpgBitRate = dlg.rate;
        return true;
    });
}

bool FFDlgMPA(FFSaveRec& rec, int32_t lowest, int32_t highest) {
    return DlgFrame("FFDlg.FFDlgMPA", [&] {
        DlgBitRec dlg;
        dlg.title = "MPEG Audio Bit Rate";
        dlg.lowest = lowest;
        dlg.highest = highest;
        dlg.rate = rec.mpaBitRate;
        if (!DlgBit(dlg)) return false;
        rec.mpaBitRate = dlg.rate;
        return true;
    });
}

bool FFDlgAVI(FFSaveRec& rec, int32_t resX, int32_t resY, int32_t bpp) {
    // Hands the record's codec to the AVI layer first, so that the selection starts from it;
    // without the hook this step is left out.
    if (FFAviLayer.use) FFAviLayer.use(rec.aviCodec);
    FFSaveTagsToFields(rec);
    const bool ok = AviSelectVC(resX, resY, bpp, &rec.infoFields);
    // Runs on cancel as well: whatever texts the dialog leaves in the fields go to the tags, and
    // only the codec below depends on OK.
    FFSaveFieldsToTags(rec);
    if (ok) {
        AviCodecRec chosen;
        AviGetVC(chosen);
        // Takes over these four values one by one and leaves the rest of the record alone.
        rec.aviCodec.fourcc = chosen.fourcc;
        rec.aviCodec.quality = chosen.quality;
        rec.aviCodec.keyFrameRate = chosen.keyFrameRate;
        rec.aviCodec.byteRate = chosen.byteRate;
    }
    return ok;
}

bool FFSaveDlgShow(FFSaveRec& rec, int32_t resX, int32_t resY, int32_t bpp) {
    const bool audio = rec.kind == kSaveAudio;
    switch (rec.formatID) {
    case kFmtTga: return FFDlgTGA(rec);
    // Sound in an AVI or HAV file has no dialog here and counts as accepted.
    case kFmtAvi: return audio || FFDlgAVI(rec, resX, resY, bpp);
    case kFmtHav: return audio || FFDlgHAV(rec);
    case kFmtJpeg: return FFDlgJPG(rec);
    case kFmtPng: return FFDlgPNG(rec);
    case kFmtTiff: return FFDlgTIF(rec);
    case kFmtMpeg:
    // The kind of save decides between the two dialogs, not which of the two MPEG identifiers is
    // set.
    case kFmtMpegAudio: return audio ? FFDlgMPA(rec, 32, 384) : FFDlgMPG(rec);
    case kFmtSgi: return FFDlgSGI(rec);
    case kFmtSunRaster: return FFDlgRAS(rec);
    case kFmtPnm: return FFDlgPNM(rec);
    case kFmtOgg: return FFDlgOGG(rec, 0, 10);
    // A format without a dialog answers as if OK had been pressed, so the caller can go on.
    default: return true;
    }
}

namespace {
// Loaded as part of the shared library: FFSaveDlg shows the dialogs from the start.
const bool gInstalled = (FFDlgInstall(), true);
}  // namespace

// Runs while the library's static objects are set up, through the initializer of gInstalled. Until
// then the hook is null and FFSaveDlg returns true without showing a window.
void FFDlgInstall() {
    (void)gInstalled;
    FFSaveDlgHook = FFSaveDlgShow;
    DlgAVIInstall();
}

}  // namespace pelta
