// Shared part of the engine's fuzz targets: message boxes answered at once and
// kept nowhere, and every wait in virtual time.
#pragma once

#include "AppSeams.h"
#include "TimeSeam.h"

namespace enginefuzz {

class QuietBoxes : public MessageBoxService {
public:
    int show(const MessageBoxRequest&) override { return IDOK; }
};

inline void Prepare() {
    static const bool done = [] {
        static QuietBoxes boxes;
        SetMessageBoxService(&boxes);
        useVirtualTime();
        return true;
    }();
    (void)done;
}

}  // namespace enginefuzz
