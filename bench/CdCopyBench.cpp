// A full audio CD (74 minutes, 333000 sectors, in 20 tracks of noise) in an
// emulated reader copied session at once onto an emulated CD-R by the disc
// copy engine as Vazovipress runs it (cue sheet, a reader thread per track,
// the writer over the cache ring, the end of the session), then the same
// bytes copied with dd from one file to another on the same disk. Prints the
// seconds and MB/s of each and their ratio.
//
//   cdcopy_bench [minutes=74] [folder=.]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "AppSeams.h"
#include "BenchCopy.h"
#include "Lib_aspi.h"
#include "Lib_aspi_read.h"
#include "Lib_audiocopy.h"
#include "Lib_cdcopy.h"
#include "Lib_copysource.h"
#include "Lib_recstate.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "TimeSeam.h"
#include "VirtualBus.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTracks = 20;

}  // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 74;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path();
    if (minutes < 1 || minutes > 80) {
        std::fprintf(stderr, "usage: cdcopy_bench [minutes 1-80] [folder]\n");
        return 2;
    }
    std::string dir = (base / "cdcopy-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const int sectors = minutes * 60 * 75;
    const int perTrack = sectors / kTracks;
    const std::string bin = dir + "/disc.bin";
    const std::string make = "head -c " + std::to_string(uint64_t(perTrack) * kTracks * 2352) + " /dev/urandom > '" +
                             bin + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "could not make the disc\n");
        return 1;
    }
    {
        std::ofstream cue(dir + "/disc.cue");
        cue << "FILE \"disc.bin\" BINARY\n";
        for (int t = 0; t < kTracks; ++t) {
            const int at = t * perTrack;
            char index[64];
            std::snprintf(index, sizeof index, "    INDEX 01 %02d:%02d:%02d\n", at / 4500, at / 75 % 60, at % 75);
            cue << "  TRACK " << (t < 9 ? "0" : "") << t + 1 << " AUDIO\n" << index;
        }
    }

    useVirtualTime();
    MarkUiThread();
    std::string error;
    auto bus = vbus::Bus::fromJson(R"({"adapters": [{"name": "Bench", "devices": [
        {"target": 1, "kind": "cd-reader", "spinUpMs": 0, "medium": {"type": "cd-rom", "image": "disc.cue"}},
        {"target": 2, "kind": "cd-recorder", "vendor": "VANDREL", "product": "CD-RW VR-4816", "spinUpMs": 0,
         "medium": {"type": "cd-r", "file": "copy.cdr"}}]}]})",
                                   dir, &error);
    if (!bus) {
        std::fprintf(stderr, "bus: %s\n", error.c_str());
        return 1;
    }
    const vbus::EntryPoints entry = vbus::bindEntryPoints(*bus);
    BindAspiProvider(entry.getSupportInfo, entry.sendCommand);
    for (int target : {1, 2}) {
        TestUnitReady(0, target, 0, 0);
        TestUnitReady(0, target, 0, 0);
    }
    AllocateCache(CacheSlotCount());
    CopySource.kind = SOURCE_KIND_DRIVE;
    CopySource.drive = DiscRecorder{0, 1, 0, 0, 0};
    LoadSourceToc();
    SetAudioCopySourceImage(-1, false);
    SetWriterTarget(0, 2, 0, 0, "VANDREL", "CD-RW VR-4816");
    RecordingState.underrunProtection.store(0);

    const auto t0 = std::chrono::steady_clock::now();
    JobRunFlag.store(1);
    CdCopyRun.session.store(0);
    if (BuildCopyCueSheet(0, 2, 0, 0, 0) == 1) CopySessionSao(0);
    const double ours = bench::seconds(t0);
    const bool copied = JobRunFlag.load() == 1;
    FreeCache();
    FreeAspiLibrary();
    vbus::unbindEntryPoints();
    bus.reset();
    useRealTime();

    const double dd = bench::bestRunSeconds({"dd", "if=" + bin, "of=" + dir + "/dd.bin", "bs=1M", "status=none"}, 1);
    const double mb = double(uint64_t(perTrack) * kTracks * 2352) / 1e6;
    std::printf("audio CD of %d minutes (%d tracks, %.1f MB)\n", minutes, kTracks, mb);
    std::printf("disc copy, session at once: %s %.2f s  %.1f MB/s\n", copied ? "done" : "FAILED", ours, mb / ours);
    std::printf("dd of the same bytes:       %.2f s  %.1f MB/s\n", dd, dd > 0 ? mb / dd : 0.0);
    if (dd > 0) std::printf("copy time / dd time: %.2f\n", ours / dd);
    fs::remove_all(dir);
    return copied ? 0 : 1;
}
