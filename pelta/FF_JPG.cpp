/*
 * Reads, writes and describes JPEG pictures through C-style codec calls whose nonzero result is
 * turned into an error by FFCodecFail. Loading asks JPGInfo for the size first and allocates from
 * it, while saving lets FFInit prepare the picture and encodes the prepared one. The quality lives
 * in FmtSettings, where JPGSave reads it at each call.
 */
#include "FF_JPG.h"

#include "Errors.h"
#include "FFBasic.h"
#include "img.h"

namespace pelta {

int32_t JPGQuality(int32_t quality) {
    if (quality != K_AUTO) FmtSettings.jpegQuality = ClampInt(quality, 0, 100);
    return FmtSettings.jpegQuality;
}

void JPGInfo(const std::string& name, MediaInfo& info) {
    MonProc("FF_JPG.JPGInfo", [&] {
        FFCodecHooks();
        int width = 0, height = 0, bytes = 0;
        if (info_JPEG_file(name.c_str(), &width, &height, &bytes) != 0) FFCodecFail(kMonGroupImage, 8, __LINE__);
        info.fileSize = FileSizeEx(name);
        info.width = width;
        info.height = height;
        info.bytesPerPixel = bytes;
        info.bitsPerPixel = bytes * 8;
        info.frames = 1;
        info.videoCodec = "JFIF 1.02";
        info.hasVideo = width > 0 ? -1 : 0;
        info.videoReadable = info.hasVideo;
    });
}

void JPGLoad(const std::string& name, Qimg& image) {
    MonProc("FF_JPG.JPGLoad", [&] {
        MediaInfo info;
        // The decoder fills a buffer that must already exist, so this first pass supplies its
        // size; it also installs the codec hooks for the read below.
        JPGInfo(name, info);
        const int32_t bits = info.bitsPerPixel;
        if (bits != 8 && bits != 24) MonFail(kMonGroupImage, 1, __LINE__);
        _imgalloc_(image, info.width, info.height, bits, __LINE__, "FF_JPG.JPGLoad.img");
        int width = 0, height = 0, components = 0;
        if (read_JPEG_file(name.c_str(), image.Data(), image.size, &width, &height, &components) != 0)
            FFCodecFail(kMonGroupImage, 8, __LINE__);
        ImgSetDims(image, width, height, components * 8);
        if (components == 1) MakeGreyPal(image.palette);
    });
}

void JPGSave(const std::string& name, Qimg& source) {
    MonProc("FF_JPG.JPGSave", [&] {
        if (!ImgIsAllocated(source)) MonFail(kMonGroupImage, 9, __LINE__);
        // The old file goes before encoding, so a later failure cannot leave the previous picture
        // under this name.
        if (FDelete(name) != 0) MonAbort();
        FFWriteRec rec;
        FFInit(kFmtJpeg, rec, &source, 1);
        // From here on the picture to encode is rec.image, which need not be source itself.
        const Qimg& image = *rec.image;
        FFCodecHooks();
        if (write_JPEG_file(name.c_str(), image.Data(), image.width, image.height, FmtSettings.jpegQuality) != 0)
            FFCodecFail(kMonGroupImage, 11, __LINE__);
        FFDone(rec);
    });
}

}  // namespace pelta
