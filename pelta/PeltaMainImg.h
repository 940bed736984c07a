// The image, display and text exports of unit PeltaMain (PeltaMainImgOps,
// PeltaMainImg, PeltaMainText and, in the Qt part, PeltaMainDisplay).
#pragma once

#include "Common.h"

#include <mutex>
#include <string>

namespace pelta {

// An export whose result is the call's last-error code.
template <class Body>
int32_t ImgCodeExport(const char* name, std::initializer_list<ExportArg> args, Body&& body) {
    std::lock_guard<std::recursive_mutex> lock(PeltaExportLock);
    PlainExport(name, args, std::forward<Body>(body));
    return PeltaLastError.code;
}

// One line of a result after the work ("  name=value").
inline void ImgLogAfter(const char* name, const std::string& value) {
    ExportLogLine(std::string("  ") + name + "=" + value);
}

}  // namespace pelta
