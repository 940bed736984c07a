// Unit FileExports.
#include "FileExports.h"

#include "Common.h"
#include "ConForm.h"
#include "Errors.h"
#include "PeltaMain.h"
#include "SndBasic.h"

#include <cmath>
#include <memory>

namespace pelta {

// A null or already open handle returns at once, so the call can be repeated without creating the
// writer twice. The prepared sizes, depth and wave format replace the requested ones in the
// record, and later code must work from these.
void _PeltaFileCheckCreate(UniFile* file) {
    ExportLogLine("  _PeltaFileCheckCreate");
    if (!file || file->open) return;
    // The legal format is collected in a copy, so the requested one stays unchanged as an input
    // while FFSavePrepare works.
    WaveFormat legal = file->waveFormat;
    FFSavePrepare(file->videoSave, file->resX, file->resY, file->waveFormat, legal, file->audioSave, file->bpp);
    file->waveFormat = legal;
    file->resX = file->videoSave.preparedWidth;
    file->resY = file->videoSave.preparedHeight;
    file->bpp = file->videoSave.preparedBpp;
    UniCreate(file->uni, file->name);
    // Set directly after UniCreate. If creation raises, the record still counts as unwritten; if
    // setting the rate or the options raises, PeltaFileClose still finds an open stream to close.
    file->open = -1;
    UniSetRate(file->uni, file->fps);
    UniSetSaveOptions(file->uni, file->videoSave);
}

}  // namespace pelta

using namespace pelta;

extern "C" {

PeltaFile* PeltaFileOpen(const char* filename, int32_t seqDetect, PeltaFileInfoRec* info, PeltaScanFunc scanCallback,
                         void* scanData) {
    return PeltaExport<UniFile*>(
        "PeltaMain.PeltaFileOpen", nullptr, {{"filename", LogName(filename)}}, [&]() -> UniFile* {
            const std::string name = ShortName(filename);
            UniInfoRec probe;
            HostFileProbe(name, seqDetect, scanCallback, scanData, probe);
            // The probe keeps its failures to itself: an unreadable file is no error.
            MonClearError();
            if (info) FillFileInfo(probe, *info);
            // One readable stream is enough: a file with sound but undecodable pictures still
            // opens. Only when neither kind can be read does the caller get a null handle.
            if (!(probe.hasVideo && probe.videoReadable) && !(probe.hasAudio && probe.audioReadable)) {
                ExportLogLine("  file format not supported");
                return nullptr;
            }
            // The pointer owns the record until release, so it is freed if UniOpen raises.
            auto file = std::make_unique<UniFile>();
            UniOpen(file->uni, probe);
            file->open = -1;
            ExportLogLine("  resX=" + LogInt(file->uni.width));
            ExportLogLine("  resY=" + LogInt(file->uni.height));
            ExportLogLine("  bpp=" + LogInt(file->uni.bitsPerPixel));
            ExportLogLine("  frames=" + LogInt(file->uni.frames));
            ExportLogLine("  result=" + LogFunc(file.get()));
            return file.release();
        });
}

PeltaFile* PeltaFileCreate(const char* filename) {
    return PeltaExport<UniFile*>(
        "PeltaMain.PeltaFileCreate", nullptr, {{"filename", LogName(filename)}},
        [&]() -> UniFile* {
            // Only the record is made here; open stays 0 and the writer is not created until
            // _PeltaFileCheckCreate runs. Until then the parameters are plain fields that the two
            // setters may change.
            auto file = std::make_unique<UniFile>();
            file->name = filename ? filename : "";
            const int32_t id = _PeltaGetFileSaveID(file->name);
            // FmtCaps gives K_AUTO for an unknown identifier, whose bits pass both
            // tests: such a file gets both sets of defaults and fails at its first write.
            const int32_t caps = FmtCaps(id, kFmtWrite);
            FFSaveInit(file->videoSave, kSaveVideo);
            if (caps & kCapPictures) {
                file->videoFmtID = id;
                FFSaveSetFormat(file->videoSave, id);
                file->resX = 320;
                file->resY = 240;
                file->bpp = 24;
                file->fps = 30.0;
            }
            FFSaveInit(file->audioSave, kSaveAudio);
            if (caps & kCapAudio) {
                file->audioFmtID = id;
                FFSaveSetFormat(file->audioSave, id);
                SndMakeFormat(file->waveFormat, 44100, 2, 16);
            }
            return file.release();
        },
        +[](UniFile* f) { return LogFunc(f); });
}

// K_AUTO leaves a parameter as it is, so a call may change one value alone. The call is refused
// once the file is open, because the writer has by then been created from these fields.
void PeltaFileSetVideoParams(PeltaFile* mFile, int32_t resX, int32_t resY, int32_t bpp, double frameRate, int32_t codec,
                             int32_t quality, int32_t byteRate) {
    PlainExport("PeltaMain.PeltaFileSetVideoParams",
                {{"mFile", LogFunc(mFile)},
                 {"resX", LogInt(resX)},
                 {"resY", LogInt(resY)},
                 {"bpp", LogInt(bpp)},
                 {"frameRate", LogFloat(frameRate)},
                 {"codec", LogInt(codec)},
                 {"quality", LogInt(quality)},
                 {"byteRate", LogInt(byteRate)}},
                [&] {
                    if (!mFile || mFile->open) {
                        ExportLogLine(mFile ? "  ERROR: file is already open" : "  ERROR: file not created");
                        return;
                    }
                    // The format goes in first, so that codec, quality and byte rate are applied
                    // on top of it.
                    FFSaveSetFormat(mFile->videoSave, mFile->videoFmtID);
                    if (resX != K_AUTO) mFile->resX = resX;
                    if (resY != K_AUTO) mFile->resY = resY;
                    if (bpp != K_AUTO) mFile->bpp = bpp;
                    // The automatic value is a floating-point number and is matched within 0.0001
                    // instead of exactly.
                    if (std::fabs(frameRate - K_AUTO_FLOAT) >= 0.0001) mFile->fps = frameRate;
                    if (codec != K_AUTO) FFSaveSetCodec(mFile->videoSave, codec);
                    if (quality != K_AUTO) FFSaveSetQuality(mFile->videoSave, quality);
                    if (byteRate != K_AUTO) FFSaveSetByteRate(mFile->videoSave, byteRate);
                });
}

void PeltaFileSetAudioParams(PeltaFile* mFile, int32_t sampleRate, int32_t channels, int32_t bits, int32_t byteRate) {
    PlainExport("PeltaMain.PeltaFileSetAudioParams",
                {{"mFile", LogFunc(mFile)},
                 {"sampleRate", LogInt(sampleRate)},
                 {"channels", LogInt(channels)},
                 {"bits", LogInt(bits)}},
                [&] {
                    // Like its video twin, a missing handle changes nothing.
                    if (!mFile) {
                        ExportLogLine("  ERROR: file not created");
                        return;
                    }
                    FFSaveSetFormat(mFile->audioSave, mFile->audioFmtID);
                    // The old format is copied first because SndMakeFormat rewrites the record
                    // that supplies the defaults. With 44100 Hz, 2 channels and 16 bits in place,
                    // passing only sampleRate 22050 gives 22050 Hz, still 2 channels and 16 bits.
                    const WaveFormat now = mFile->waveFormat;
                    SndMakeFormat(mFile->waveFormat, sampleRate != K_AUTO ? sampleRate : int32_t(now.samplesPerSec),
                                  channels != K_AUTO ? channels : now.channels,
                                  bits != K_AUTO ? bits : now.bitsPerSample);
                    if (byteRate != K_AUTO) FFSaveSetByteRate(mFile->audioSave, byteRate);
                });
}

// Takes ownership of the handle and destroys it, so the caller must not use it afterwards. Null is
// accepted and does nothing.
void PeltaFileClose(PeltaFile* mFile) {
    PlainExport("PeltaMain.PeltaFileClose", {{"mFile", LogFunc(mFile)}}, [&] {
        if (!mFile) return;
        // The record goes also when finishing the file fails.
        std::unique_ptr<UniFile> file(mFile);
        // A created file that was not written has no stream to close; only its record goes.
        if (file->open) {
            ImgFree(file->frameImg);
            UniClose(file->uni);
        }
    });
}

}  // extern "C"
