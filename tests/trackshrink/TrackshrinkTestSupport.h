// The pressed audio disc of the Trackshrink tests, made with sox as one BIN
// file with its cue sheet (so that bchunk splits it as a reference), in an
// emulated reader whose medium has two unreadable sectors in track 1; the
// outside tools the tests read the files with.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../vbus/VbusTestUtil.h"
#include "AppSeams.h"
#include "Stringtable.h"
#include "Trackshrink_msg.h"

namespace tstest {

// Track 1: 900 sectors of two tones; track 2: 700 sectors of noise; no gaps.
constexpr int kTrack1Sectors = 900;
constexpr int kTrack2Sectors = 700;
constexpr int kTrack2Start = kTrack1Sectors;
constexpr std::array<int, 2> kUnreadable = {410, 637};

struct PressedDisc {
    // Track 1 (left 440 Hz, right 660 Hz) and track 2 of these lengths in sectors.
    explicit PressedDisc(int track1Sectors = kTrack1Sectors, int track2Sectors = kTrack2Sectors) {
        const std::string make =
            "cd '" + dir.path() + "' && sox -r 44100 -c 2 -n -b 16 -e signed-integer -L t1.raw synth " +
            std::to_string(track1Sectors * 588) + "s sine 440 sine 660 gain -3" +
            " && sox -r 44100 -c 2 -n -b 16 -e signed-integer -L t2.raw synth " +
            std::to_string(track2Sectors * 588) + "s whitenoise gain -6 && cat t1.raw t2.raw > disc.bin" +
            " && mkdir ref && bchunk -w disc.bin disc.cue ref/track > /dev/null";
        char index[32];
        std::snprintf(index, sizeof index, "%02d:%02d:%02d", track1Sectors / 4500, track1Sectors / 75 % 60,
                      track1Sectors % 75);
        std::ofstream(dir.file("disc.cue")) << "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                               "  TRACK 02 AUDIO\n    INDEX 01 " << index << "\n";
        ok = std::system(make.c_str()) == 0;
        bin = vbustest::readWholeFile(dir.file("disc.bin"));
        ok = ok && bin.size() == size_t(track1Sectors + track2Sectors) * 2352;
    }
    // bchunk's WAV of a track (numbered from 1).
    std::string Reference(int track) const {
        char name[32];
        std::snprintf(name, sizeof name, "ref/track%02d.wav", track);
        return dir.file(name);
    }
    vbustest::ScratchDir dir;
    bool ok = false;
    std::vector<uint8_t> bin;
};

// One reader (target 1) holding the disc with these unreadable sectors.
inline std::string PressedDiscBus(const PressedDisc& disc,
                                  const std::vector<int>& unreadable = {kUnreadable.begin(), kUnreadable.end()}) {
    std::string list;
    for (int lba : unreadable) list += (list.empty() ? "" : ", ") + std::to_string(lba);
    return R"({"adapters": [{"name": "Rip", "devices": [
        {"target": 1, "kind": "cd-reader", "spinUpMs": 0, "medium": {"type": "cd-rom", "image": ")" +
           disc.dir.file("disc.cue") + R"(", "defects": {"unreadable": [)" + list + R"(]}}}]}]})";
}

// A command's exit status and what it printed (stdout and stderr).
struct Output {
    int status = -1;
    std::string text;
};
inline Output Shell(const std::string& command) {
    Output out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.text.append(buffer, n);
    const int status = ::pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}
inline std::string Quote(const std::string& path) { return "'" + path + "'"; }

// Ends the test program's application after the last test.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void TearDown() override { delete QApplication::instance(); }
};

// One application for the test program, with Trackshrink's catalogue.
inline void StartApplication() {
    static int argc = 1;
    static char name[] = "trackshrink_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
        new QApplication(argc, argv);
        ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);
    }
    MarkUiThread();
    InitTrackshrinkMessages();
    LanguageFileSearch search;  // English (United States), as the build makes it
    search.workingFolder = "/nonexistent-working-folder";
    search.executableFolder = std::string(VANDREL_BIN_DIR) + "/";
    PrepareMessageCatalogue(TrackshrinkMessageCatalogue, search);
}

}  // namespace tstest
