/*
 * Moves 24-bit pictures between XPM files and images in memory, leaving the file format itself to
 * ReadXpm and WriteXpm. XpmDescriptor carries the sizes and the pixel pointer both ways: with a
 * null pointer ReadXpm serves to get the sizes, with a buffer it delivers the pixels. A nonzero
 * result from either becomes an image group failure.
 */
#include "FF_XPM.h"

#include "Errors.h"
#include "FFBasic.h"
#include "img.h"

namespace pelta {

void XPMInfo(const std::string& name, MediaInfo& info) {
    MonProc("FF_XPM.XPMInfo", [&] {
        XpmDescriptor d{0, 0, 0, nullptr};
        if (ReadXpm(name, d) != 0) MonFail(kMonGroupImage, 8, __LINE__);
        info.fileSize = FileSizeEx(name);
        info.width = d.width;
        info.height = d.height;
        info.bytesPerPixel = 3;
        info.bitsPerPixel = 24;
        info.frames = 1;
        info.hasVideo = d.width > 0 ? -1 : 0;
        info.videoReadable = info.hasVideo;
    });
}

void XPMLoad(const std::string& name, Qimg& image) {
    MonProc("FF_XPM.XPMLoad", [&] {
        // The file is read twice, because the image can be allocated only once the first pass has
        // given its width and height.
        XpmDescriptor d{0, 0, 0, nullptr};
        if (ReadXpm(name, d) != 0) MonFail(kMonGroupImage, 8, __LINE__);
        _imgalloc_(image, d.width, d.height, 24, __LINE__, "FF_XPM.XPMLoad.img");
        d.pixels = image.Data();
        if (ReadXpm(name, d) != 0) MonFail(kMonGroupImage, 8, __LINE__);
    });
}

void XPMSave(const std::string& name, Qimg& source) {
    MonProc("FF_XPM.XPMSave", [&] {
        if (!ImgIsAllocated(source)) MonFail(kMonGroupImage, 9, __LINE__);
        if (FDelete(name) != 0) MonAbort();
        FFWriteRec rec;
        FFInit(kFmtXpm, rec, &source, 1);
        const Qimg& image = *rec.image;
        const XpmDescriptor d{image.width, image.height, 0, image.Data()};
        if (WriteXpm(name, d) != 0) MonFail(kMonGroupImage, 11, __LINE__);
        FFDone(rec);
    });
}

}  // namespace pelta
