// The pressed audio disc of the ripping tests, made with sox, in an emulated
// reader (target 1) and a damaged copy of it with one unreadable sector
// (target 2).
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../vbus/VbusTestUtil.h"

namespace riptest {

// Track 1: 301 sectors of a tone (12 blocks of 25 and one of 1); track 2: 96
// sectors of noise (a whole number of encoder chunks). No gaps.
constexpr int kTrack1Sectors = 301;
constexpr int kTrack2Sectors = 96;
constexpr int kTrack2Start = kTrack1Sectors;
constexpr int kUnreadable = 160;  // inside track 1 on the damaged copy

struct AudioDisc {
    AudioDisc() {
        const std::string make = "cd '" + dir.path() +
                                 "' && sox -r 44100 -c 2 -n -b 16 -e signed-integer -L t1.raw synth " +
                                 std::to_string(kTrack1Sectors * 588) + "s sine 440 sine 660 gain -3" +
                                 " && sox -r 44100 -c 2 -n -b 16 -e signed-integer -L t2.raw synth " +
                                 std::to_string(kTrack2Sectors * 588) + "s whitenoise gain -6";
        ok = std::system(make.c_str()) == 0;
        track1 = vbustest::readWholeFile(dir.file("t1.raw"));
        track2 = vbustest::readWholeFile(dir.file("t2.raw"));
        ok = ok && track1.size() == size_t(kTrack1Sectors) * 2352 && track2.size() == size_t(kTrack2Sectors) * 2352;
        std::ofstream(dir.file("disc.cue")) << "FILE \"t1.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                               "FILE \"t2.raw\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    }
    vbustest::ScratchDir dir;
    bool ok = false;
    std::vector<uint8_t> track1, track2;
};

inline std::string AudioDiscBus(const AudioDisc& disc) {
    const std::string cue = disc.dir.file("disc.cue");
    return R"({"adapters": [{"name": "Rip", "devices": [
        {"target": 1, "kind": "cd-reader", "spinUpMs": 0, "medium": {"type": "cd-rom", "image": ")" + cue + R"("}},
        {"target": 2, "kind": "cd-reader", "spinUpMs": 0, "medium": {"type": "cd-rom", "image": ")" + cue +
           R"(", "defects": {"unreadable": [)" + std::to_string(kUnreadable) + R"(]}}}]}]})";
}

}  // namespace riptest
