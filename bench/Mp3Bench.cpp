// Encodes an audio track of an emulated pressed disc to MP3 as the rippers do
// (sectors read from the drive, the encoder library of the build through its
// binding) and the same sound with the lame command at the same settings
// (128 kbit/s, stereo, constant bit rate). Prints seconds of each, the speed
// as a multiple of real time, and their ratio (target: at most 1.1). Then the
// same through Trackshrink's batch loop (three tries a read, error skip on),
// in stereo and in mono (mixed down), each beside lame at the same mode
// (target: at most 1.0).
//
//   mp3_bench [minutes=10]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchCopy.h"
#include "Lib_aspi.h"
#include "Lib_aspi_read.h"
#include "Lib_global.h"
#include "Lib_mp3encode.h"
#include "Lib_recstate.h"
#include "Lib_wavrip.h"
#include "Paths.h"
#include "TimeSeam.h"
#include "VirtualBus.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 10;
    const int sectors = minutes * 60 * 75;
    const fs::path dir = fs::temp_directory_path() / ("vandrel-mp3-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string track = (dir / "track.raw").string();
    const std::string make = "sox -r 44100 -c 2 -n -b 16 -e signed-integer -L '" + track + "' synth " +
                             std::to_string(sectors * 588) + "s pinknoise tremolo 3 60 gain -12";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "sox could not make the track\n");
        return 1;
    }
    std::ofstream((dir / "disc.cue").string()) << "FILE \"track.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";

    useVirtualTime();
    std::string error;
    auto bus = vbus::Bus::fromJson(R"({"adapters": [{"name": "Bench", "devices": [
        {"target": 1, "kind": "cd-reader", "spinUpMs": 0, "medium": {"type": "cd-rom", "image": "disc.cue"}}]}]})",
                                   dir.string(), &error);
    if (!bus) {
        std::fprintf(stderr, "bus: %s\n", error.c_str());
        return 1;
    }
    const vbus::EntryPoints entry = vbus::bindEntryPoints(*bus);
    BindAspiProvider(entry.getSupportInfo, entry.sendCommand);
    TestUnitReady(0, 1, 0, 0);
    AllocateCache(3);

    const std::string ours = (dir / "ours.mp3").string();
    const int handle = OpenFileHandle(ours, fmOpenWrite);
    std::atomic<int32_t> state{1};
    auto start = std::chrono::steady_clock::now();
    EncodeTrackToMp3(DiscRecorder{0, 1, 0, 0, 0}, handle, 0, sectors - 1, 44100, 0, 128, state);
    const double oursSeconds = bench::seconds(start);
    ::close(handle);
    if (state.load() != 1) {
        std::fprintf(stderr, "the rip failed (is BladeEnc.so beside mp3_bench?)\n");
        return 1;
    }

    const std::string wav = (dir / "track.wav").string();
    std::system(("sox -r 44100 -c 2 -b 16 -e signed-integer -L '" + track + "' '" + wav + "'").c_str());
    start = std::chrono::steady_clock::now();
    const int lame = std::system(("lame --quiet --cbr -b 128 -m s '" + wav + "' '" + (dir / "lame.mp3").string() + "'").c_str());
    const double lameSeconds = bench::seconds(start);

    const double audio = sectors / 75.0;
    std::printf("track: %d min, %d sectors\n", minutes, sectors);
    std::printf("rip through the binding: %.2f s (%.1fx real time), %lld bytes\n", oursSeconds, audio / oursSeconds,
                static_cast<long long>(fs::file_size(ours)));
    if (lame == 0)
        std::printf("lame command:            %.2f s (%.1fx real time)\nratio: %.2f (target <= 1.1)\n", lameSeconds,
                    audio / lameSeconds, oursSeconds / lameSeconds);

    // Trackshrink's loop: three tries a read and error skip, stereo and mono.
    for (auto [mode, lameMode, name] : {std::tuple{uint8_t(0), "s", "stereo"}, std::tuple{uint8_t(3), "m", "mono"}}) {
        const std::string batch = (dir / (std::string("batch-") + name + ".mp3")).string();
        const int out = OpenFileHandle(batch, fmOpenWrite);
        std::atomic<int32_t> rip{1};
        int replaced = 0;
        start = std::chrono::steady_clock::now();
        EncodeTrackToMp3(DiscRecorder{0, 1, 0, 0, 0}, out, 0, sectors - 1, 44100, mode, 128, rip, {},
                         RipReadOptions{3, true, &replaced});
        const double batchSeconds = bench::seconds(start);
        ::close(out);
        if (rip.load() != 1) {
            std::fprintf(stderr, "the %s batch rip failed\n", name);
            return 1;
        }
        start = std::chrono::steady_clock::now();
        const int lamed = std::system(("lame --quiet --cbr -b 128 -m " + std::string(lameMode) + " '" + wav + "' '" +
                                       (dir / (std::string("lame-") + name + ".mp3")).string() + "'")
                                          .c_str());
        const double lamedSeconds = bench::seconds(start);
        std::printf("batch loop, %s:%*s%.2f s (%.1fx real time), %lld bytes, %d sectors replaced\n", name,
                    int(8 - std::strlen(name)), "", batchSeconds, audio / batchSeconds,
                    static_cast<long long>(fs::file_size(batch)), replaced);
        if (lamed == 0)
            std::printf("lame -m %s:             %.2f s\nratio: %.2f (target <= 1.0)\n", lameMode, lamedSeconds,
                        batchSeconds / lamedSeconds);
    }
    FreeCache();
    FreeAspiLibrary();
    vbus::unbindEntryPoints();
    fs::remove_all(dir);
    return 0;
}
