// The image, display and text exports of unit PeltaMain (PeltaMainImgOps,
// PeltaMainImg, PeltaMainText and, in the Qt part, PeltaMainDisplay): the
// export frame they share and the image holder of the memory sources.
#pragma once

#include "Common.h"
#include "ImgBasic.h"

#include <string>

namespace pelta {

// An export without a result: the protocol of Common (trace name, last-error
// reset, argument log, protected work).
template <class Body>
void ImgExport(const char* name, std::initializer_list<ExportArg> args, Body&& body) {
    PeltaExport<int>(name, 0, args, [&] {
        body();
        return 0;
    });
}

// An export whose result is the call's last-error code.
template <class Body>
int32_t ImgCodeExport(const char* name, std::initializer_list<ExportArg> args, Body&& body) {
    std::lock_guard<std::recursive_mutex> lock(PeltaExportLock);
    ImgExport(name, args, std::forward<Body>(body));
    return PeltaLastError.code;
}

// Logs one line of a result after the work ("  name=value").
void ImgLogAfter(const char* name, const std::string& value);

// The image of the last memory block a source callback described with
// PeltaSrcSetImg, PeltaSrcSetDIB or PeltaSrcSetPixels; a block's data points at
// it, so it stays valid until the next such call.
extern Qimg gImg;

}  // namespace pelta
