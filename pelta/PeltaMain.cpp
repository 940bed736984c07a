// Unit PeltaMain: the exported functions of the C interface, and what the
// library does when it is loaded into and unloaded from a host.
#include "PeltaMain.h"

#include "Basic.h"
#include "Errors.h"
#include "FF_GIF.h"
#include "Preferences.h"
#include "Translator.h"
#include "winutils.h"

#include <cstddef>

static_assert(PELTA_K_AUTO == pelta::K_AUTO);
static_assert(PELTA_K_AUTO_FLOAT == pelta::K_AUTO_FLOAT);

static_assert(sizeof(PeltaErrorRec) == 12);
static_assert(offsetof(PeltaErrorRec, detail1) == 4 && offsetof(PeltaErrorRec, detail2) == 8);

static_assert(sizeof(PeltaFileInfoRec) == 756);
static_assert(offsetof(PeltaFileInfoRec, formatName) == 264);
static_assert(offsetof(PeltaFileInfoRec, fileSize) == 392);
static_assert(offsetof(PeltaFileInfoRec, videoCodec) == 408);
static_assert(offsetof(PeltaFileInfoRec, frames) == 536);
static_assert(offsetof(PeltaFileInfoRec, videoSeconds) == 540);
static_assert(offsetof(PeltaFileInfoRec, framesPerSecond) == 556);
static_assert(offsetof(PeltaFileInfoRec, width) == 564);
static_assert(offsetof(PeltaFileInfoRec, bitsPerPixel) == 576);
static_assert(offsetof(PeltaFileInfoRec, audioCodec) == 588);
static_assert(offsetof(PeltaFileInfoRec, sampleFrames) == 716);
static_assert(offsetof(PeltaFileInfoRec, audioSeconds) == 720);
static_assert(offsetof(PeltaFileInfoRec, samplesPerSecond) == 736);
static_assert(offsetof(PeltaFileInfoRec, blockAlign) == 752);

static_assert(sizeof(PeltaCodecInfo) == 212);
static_assert(offsetof(PeltaCodecInfo, codecName) == 20);
static_assert(offsetof(PeltaCodecInfo, qualityApplies) == 148);
static_assert(offsetof(PeltaCodecInfo, byteRateHighest) == 192);
static_assert(offsetof(PeltaCodecInfo, keyFrameHighest) == 208);

namespace pelta {

namespace {

// Unload, in the order the units finish: frames still open are reported, the
// translation table, the preference texts and the GIF scan cache go, the unload report lists and
// releases every block and file still registered while the trace can still take
// it, and last the units' own state is released (a host may unload the library
// and load it again).
void PeltaUnload() {
    MonFinalize();
    TranRelease();
    PrefsRelease();
    GIFFreeCache();
    MemReport();
    UiHooksRelease();
    ErrorsRelease();
    BasicRelease();
}

struct LibraryLifetime {
    ~LibraryLifetime() { PeltaUnload(); }
} gLifetime;

}  // namespace

}  // namespace pelta
