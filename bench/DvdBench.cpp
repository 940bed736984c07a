// Writes an image sequentially to an emulated DVD-R through the ASPI provider
// as the DVD programs do (write parameters for disc at once, a reserved track,
// WRITE(10) of 31 blocks kept in flight, synchronize cache), then records the
// same image onto a second DVD-R with the recording engine's pass
// (RecordDvdSession: open-ahead, reader and writer threads over the 63488-byte
// slot ring, closing included), and copies the same bytes with cp to the same
// disk. Then Dupestack's copy through an image: the same bytes as a pressed DVD
// in an emulated reader, read into a ".dvm" image (ReadDvdToImage) and written
// from the image onto a third DVD-R (WriteDvd over the DVD read ring, closing
// included, the drive's modelled close waits at their defaults), beside one cp
// of the disc's bytes and beside the shell's copy through an image (cp of the
// source to an image file, then cp of that file to the destination). Prints
// MB/s of each, their ratios, the copy through the image with and without the
// closing, and the medium file's allocated size beside the bytes written.
//
//   dvd_bench [megabytes=4300] [folder=.]
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchCopy.h"
#include "Lib_aspi.h"
#include "Lib_aspi_dvd.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "AppSeams.h"
#include "Lib_dvdcopy.h"
#include "Lib_dvdrecord.h"
#include "Lib_record.h"
#include "Lib_recstate.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"

namespace fs = std::filesystem;

namespace {

using bench::runCp;
using bench::seconds;

constexpr int kSlotBlocks = 31;  // one cache slot of the DVD recording engine

bool makeSource(const std::string& path, uint64_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<uint8_t> chunk(1 << 20);
    uint64_t x = 88172645463325252ull;
    bool ok = true;
    for (uint64_t written = 0; ok && written < bytes; written += chunk.size()) {
        for (size_t i = 0; i < chunk.size(); i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(&chunk[i], &x, 8);
        }
        const size_t n = size_t(std::min<uint64_t>(chunk.size(), bytes - written));
        ok = ::write(fd, chunk.data(), n) == ssize_t(n);
    }
    return ::close(fd) == 0 && ok;
}

// Disc at once onto the DVD-R at target 1: write parameters and the reservation.
bool prepareDvd(uint32_t blocks) {
    return SetWriteParams(0, 1, 0, WRITE_TYPE_SAO, 0, DATA_BLOCK_MODE1, 0, 0, 150) == 0 &&
           ReserveDvdTrack(0, 1, 0, blocks) == 0;
}

// The image from the source file onto the DVD-R, slot by slot.
bool streamDvd(const std::string& source, uint32_t blocks) {
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<uint8_t> slot(size_t(kSlotBlocks) * 2048);
    bool ok = true;
    for (uint32_t done = 0; ok && done < blocks; done += kSlotBlocks) {
        const int n = int(std::min<uint32_t>(kSlotBlocks, blocks - done));
        ok = ::pread(fd, slot.data(), size_t(n) * 2048, off_t(done) * 2048) == ssize_t(size_t(n) * 2048);
        // Sent in the asynchronous form and judged until final, as the DVD
        // writer step keeps its write in flight (the synchronous form adds a
        // settling pause after every command).
        uint8_t status = ok ? WriteDisc(0, 1, 0, 2048, int(done), n, slot.data(), 0, 1) : 0;
        while (ok && status == REQUEST_PENDING) status = WriteDisc(0, 1, 0, 2048, int(done), n, slot.data(), 1, 0);
        ok = ok && status == REQUEST_DONE;
    }
    ::close(fd);
    return ok;
}

// When the pass's write timer was started (the writer's first slot, after the
// ring's pre-fill) and stopped (every slot written, before closing).
class PassTimes : public RecordPassView {
public:
    void SetWriteTimer(bool, bool enabled) override {
        (enabled ? writeStart : writeEnd) = std::chrono::steady_clock::now();
    }
    std::chrono::steady_clock::time_point writeStart, writeEnd;
};

// The image as the write table's one file, recorded by the engine's DVD pass
// onto the DVD-R at target 2.
bool recordPass(const std::string& source, uint32_t blocks, PassTimes& times) {
    if (AllocateCache(kFixedCacheSlots, kDvdCacheSlotBytes) != 0) return false;
    WriteTable.clear();
    WriteTableHeaderCount = 0;
    WriteTableEntry entry;
    entry.path = source;
    entry.expectedSize = uint64_t(blocks) * 2048;
    WriteTable.push_back(entry);
    RecordingState.totalSectors.store(int(blocks));
    RecordingState.sourceKind.store(SOURCE_COMPILATION);
    SetWriterTarget(0, 2, 0, 0, "VANDREL", "DVD");
    JobRunFlag.store(1);
    SetRecordPassView(&times);
    RecordDvdSession(0);
    SetRecordPassView(nullptr);
    const bool ok = JobRunFlag.load() == 1;
    EndRecordingRun();
    FreeCache();
    return ok;
}

// Dupestack's copy through an image: the pressed DVD at target 3 into a
// temporary ".dvm" image, then the image onto the DVD-R at target 4. The
// seconds of each half.
// When the pass began closing the disc ("Sync Cache ...").
class CloseTime : public RecordPassView {
public:
    void SetPhaseMessage(int messageId) override {
        if (messageId == 165) closing = std::chrono::steady_clock::now();
    }
    std::chrono::steady_clock::time_point closing;
};

bool copyThroughImage(const std::string& dir, uint32_t blocks, double& readSeconds, double& writeSeconds,
                      double& dataSeconds, double& closeSeconds) {
    if (AllocateCache(CacheSlotCount(), kDvdCacheSlotBytes) != 0) return false;
    DvmHeader header;
    InitDvmHeader(header);
    header.SetSectorCount(blocks);
    const std::string image = dir + "/copy.dvm";
    int extraParts = 0;
    JobRunFlag.store(1);
    auto t0 = std::chrono::steady_clock::now();
    bool ok = ReadDvdToImage(image, header, extraParts, DvdAddress{0, 3, 0}, false, true) == 1;
    ::sync();
    readSeconds = seconds(t0);
    t0 = std::chrono::steady_clock::now();
    DvmReader reader;
    ok = ok && reader.Open(image);
    if (ok) {
        DvmRingSource source(reader);
        SetWriterTarget(0, 4, 0, 0, "VANDREL", "DVD");
        RecordingState.totalSectors.store(int(blocks));
        RecordingState.underrunProtection.store(0);
        JobRunFlag.store(1);
        CloseTime close;
        SetRecordPassView(&close);
        WriteDvd(0, source);
        SetRecordPassView(nullptr);
        ok = JobRunFlag.load() == 1;
        dataSeconds = std::chrono::duration<double>(close.closing - t0).count();
        closeSeconds = seconds(close.closing);
    }
    reader.Close();
    ::sync();
    writeSeconds = seconds(t0);
    DeleteDvmImage(image, extraParts);
    EndRecordingRun();
    FreeCache();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 4300;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path();
    if (megabytes < 1 || megabytes > 4700) {
        std::fprintf(stderr, "usage: dvd_bench [megabytes 1-4700] [folder]\n");
        return 2;
    }
    std::string dir = (base / "dvd-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const uint32_t blocks = uint32_t(uint64_t(megabytes) * 1000 * 1000 / 2048);
    const uint64_t bytes = uint64_t(blocks) * 2048;
    const double mb = double(bytes) / 1e6;
    const std::string source = dir + "/source.iso", copy = dir + "/copy.img", medium = dir + "/dvd-r.disc";
    int result = 1;
    do {
        if (!makeSource(source, bytes)) break;
        FILE* bus = std::fopen((dir + "/bus.json").c_str(), "w");
        if (!bus) break;
        const std::string devices = R"({"adapters": [{"name": "Bench", "devices": [{"target": 1, "kind": "dvd-recorder",
            "spinUpMs": 0, "medium": {"type": "dvd-r", "file": "dvd-r.disc"}},
            {"target": 2, "kind": "dvd-recorder", "spinUpMs": 0, "closeMs": 0,
            "medium": {"type": "dvd-r", "file": "dvd-r2.disc"}},
            {"target": 3, "kind": "dvd-reader", "spinUpMs": 0, "medium": {"type": "dvd-rom", "image": ")" +
                                    source + R"("}},
            {"target": 4, "kind": "dvd-recorder", "spinUpMs": 0,
            "medium": {"type": "dvd-r", "file": "dvd-r4.disc"}}]}]})";
        std::fputs(devices.c_str(), bus);
        std::fclose(bus);
        setenv("VANDREL_BUS", (dir + "/bus.json").c_str(), 1);
        setenv("VANDREL_REAL_DRIVES", "0", 1);
        SetAspiLibraryFolder(fs::read_symlink("/proc/self/exe").parent_path().string());
        if (LoadAspiLibrary() < 1) {
            std::fprintf(stderr, "the provider has no virtual adapter\n");
            break;
        }

        ::sync();
        auto t0 = std::chrono::steady_clock::now();
        if (!runCp(source, copy)) break;
        ::sync();
        const double cpMbps = mb / seconds(t0);
        fs::remove(copy);
        // The engine's pass (threads, ring and closing) right after cp, so
        // that both find the source in the same state of the page cache.
        MarkUiThread();
        ::sync();
        t0 = std::chrono::steady_clock::now();
        PassTimes times;
        if (!recordPass(source, blocks, times)) {
            std::fprintf(stderr, "the recording pass failed\n");
            break;
        }
        ::sync();
        const double passMbps = mb / seconds(t0);
        const double writeMbps =
            mb / std::chrono::duration<double>(times.writeEnd - times.writeStart).count();

        if (!prepareDvd(blocks)) break;
        ::sync();
        t0 = std::chrono::steady_clock::now();
        if (!streamDvd(source, blocks)) {
            std::fprintf(stderr, "recording failed\n");
            break;
        }
        ::sync();
        const double dvdMbps = mb / seconds(t0);
        // Closing: the drive's SYNCHRONIZE CACHE and the engine's wait for a ready disc.
        t0 = std::chrono::steady_clock::now();
        if (SynchronizeCache(0, 1, 0) != 0) break;
        const double closing = seconds(t0);
        // Dupestack's copy through an image, after cp again for the same page cache.
        fs::remove(dir + "/dvd-r2.disc");
        ::sync();
        // The shell's copy through an image: cp into an image file, then cp of
        // that file to the destination, each followed by sync like the rest.
        ::sync();
        t0 = std::chrono::steady_clock::now();
        if (!runCp(source, dir + "/shell.img")) break;
        ::sync();
        const double shellIn = seconds(t0);
        t0 = std::chrono::steady_clock::now();
        if (!runCp(dir + "/shell.img", dir + "/shell.out")) break;
        ::sync();
        const double shellOut = seconds(t0);
        fs::remove(dir + "/shell.img");
        fs::remove(dir + "/shell.out");
        ::sync();
        double readSeconds = 0, writeSeconds = 0, dataSeconds = 0, closeSeconds = 0;
        if (!copyThroughImage(dir, blocks, readSeconds, writeSeconds, dataSeconds, closeSeconds)) {
            std::fprintf(stderr, "the copy through the image failed\n");
            break;
        }
        FreeAspiLibrary();

        struct stat st{};
        if (::stat(medium.c_str(), &st) != 0) break;
        const double allocated = double(st.st_blocks) * 512;
        std::printf("%.0f MB image (%u blocks), folder %s, one round, each followed by sync\n", mb, blocks,
                    base.c_str());
        std::printf("cp                   %8.1f MB/s\n", cpMbps);
        std::printf("DVD-R via provider   %8.1f MB/s  (%.2f of cp, target 0.80)\n", dvdMbps, dvdMbps / cpMbps);
        std::printf("closing the disc     %8.2f s (synchronize cache and the wait for a ready disc)\n", closing);
        std::printf("RecordDvdSession     %8.1f MB/s  (%.2f of cp, target 0.80; the whole pass: pre-fill, writing, "
                    "closing)\n",
                    passMbps, passMbps / cpMbps);
        std::printf("  of which writing   %8.1f MB/s  (%.2f of cp; first write to last, threads and ring)\n", writeMbps,
                    writeMbps / cpMbps);
        std::printf("Dupestack: disc into the .dvm image   %8.1f MB/s  (%.2f of cp)\n", mb / readSeconds,
                    mb / readSeconds / cpMbps);
        std::printf("Dupestack: .dvm image onto a DVD-R    %8.1f MB/s  (%.2f of cp; WriteDvd: ring, threads, "
                    "closing)\n",
                    mb / writeSeconds, mb / writeSeconds / cpMbps);
        std::printf("  of which the data  %8.1f MB/s  (%.2f of cp, target 0.80; image read through the ring onto the "
                    "disc, before the closing)\n",
                    mb / dataSeconds, mb / dataSeconds / cpMbps);
        const double whole = readSeconds + writeSeconds, open = whole - closeSeconds, shell = shellIn + shellOut;
        std::printf("Dupestack: whole copy through image   %8.1f MB/s  (%.2f of cp; the bytes move twice)\n",
                    mb / whole, mb / whole / cpMbps);
        std::printf("\nThe copy through the image (disc into .dvm, .dvm onto the DVD-R), %.2f s, of which the closing "
                    "%.2f s\n(the drive's modelled close waits and the engine's waits for a ready disc):\n",
                    whole, closeSeconds);
        std::printf("  vs one cp of the disc's bytes                 %6.2f s   ratio %.2f with the closing, %.2f "
                    "without\n",
                    mb / cpMbps, mb / cpMbps / whole, mb / cpMbps / open);
        std::printf("  vs the shell's copy through an image          %6.2f s   ratio %.2f with the closing, %.2f "
                    "without\n     (cp source -> image %.2f s, cp image -> destination %.2f s)\n",
                    shell, shell / whole, shell / open, shellIn, shellOut);
        std::printf("  its halves: disc into .dvm %.2f s (%.2f of cp source -> image), .dvm onto the DVD-R %.2f s "
                    "(%.2f of cp image -> destination; %.2f without the closing)\n",
                    readSeconds, shellIn / readSeconds, writeSeconds, shellOut / writeSeconds,
                    shellOut / (writeSeconds - closeSeconds));
        std::printf("medium file          %.0f MB allocated for %.0f MB written (%.3f), apparent size %.0f MB\n",
                    allocated / 1e6, mb, allocated / double(bytes), double(st.st_size) / 1e6);
        result = 0;
    } while (false);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return result;
}
