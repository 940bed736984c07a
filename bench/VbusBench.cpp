// Writes an image track at once and session at once to an emulated CD-R
// through the ASPI provider (as a program would, in 32-block commands), and
// copies the same bytes with cp to the same disk; prints MB/s of each (best
// of three rounds) and the CPU time each took.
//
//   vbus_bench [megabytes=650] [folder=.]
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchCopy.h"
#include "Bytes.h"
#include "aspi_provider.h"

namespace fs = std::filesystem;

namespace {

using bench::runCp;
using bench::seconds;

// A command moves 32 x 2048 = 65536 bytes. plainCopy uses the same piece size, so its figure can
// be set beside the two recordings.
constexpr uint32_t kChunk = 32;  // blocks per WRITE

// Looked up again in each round, because dlclose at the end of a round ends the use of the old
// address.
SendASPI32CommandFn gSend = nullptr;

// Sends one SCSI command and waits for it, so callers can chain commands with && and stop at the
// first failure. The request lives on this stack frame, and the function must not return while it
// is pending. The CDB has to fit r.cdb; the callers here pass 10 bytes.
bool command(int target, std::vector<uint8_t> cdb, uint8_t flags, void* data, uint32_t length) {
    AspiExecRequest r{};
    r.command = ASPI_CMD_EXEC_SCSI;
    r.target = uint8_t(target);
    r.senseLength = 14;
    r.cdbLength = uint8_t(cdb.size());
    std::memcpy(r.cdb, cdb.data(), cdb.size());
    r.flags = flags;
    r.data = data;
    r.dataLength = length;
    gSend(&r);
    // Polls without sleeping, so the wait itself adds to the CPU seconds of both recordings. The
    // acquire load makes what was written before the status change visible before the sense bytes
    // are read.
    while (std::atomic_ref<uint8_t>(r.status).load(std::memory_order_acquire) == ASPI_STATUS_PENDING) {
    }
    if (r.status != ASPI_STATUS_DONE) {
        std::fprintf(stderr, "command %02X failed: status %d, sense %X/%02X/%02X\n", cdb[0], r.status,
                     r.sense[2] & 0x0F, r.sense[12], r.sense[13]);
        return false;
    }
    return true;
}

// Reads mode page 5, changes a few fields and sends the page back, so the other settings keep the
// drive's values. The page starts after the 8-byte header and any block descriptors: with page[7]
// = 0 and a page length of 50, p is 8 and length is 8 + 2 + 50 = 60.
bool setWriteParameters(int target, int writeType, int multiSession) {
    std::vector<uint8_t> page(256, 0);
    if (!command(target, {0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 248, 0}, ASPI_FLAG_DATA_IN, page.data(), 248)) return false;
    const size_t p = 8 + page[7];
    const size_t length = p + 2 + page[p + 1];
    page[0] = page[1] = page[2] = 0;
    // Clears the low five bits, which include the test-write bit, before setting the write type: 1
    // is track at once, 2 session at once.
    page[p + 2] = uint8_t((page[p + 2] & 0xE0) | writeType);
    // The multi-session field takes the top two bits, so 3 gives 0xC4 and 0 gives 0x04; the 4
    // marks a data track.
    page[p + 3] = uint8_t(multiSession << 6 | 4);
    page[p + 4] = 8;
    page[p + 8] = 0;
    return command(target, {0x55, 0x10, 0, 0, 0, 0, 0, 0, uint8_t(length), 0}, ASPI_FLAG_DATA_OUT, page.data(),
                   uint32_t(length));
}

// The address may be negative: -150 goes out as FFFFFF6A, which is how the pregap is addressed.
// The data must hold count x 2048 bytes.
bool write10(int target, int32_t lba, uint32_t count, uint8_t* data) {
    std::vector<uint8_t> cdb(10, 0);
    cdb[0] = 0x2A;
    bytes::putBe32(&cdb[2], uint32_t(lba));
    bytes::putBe16(&cdb[7], uint16_t(count));
    return command(target, cdb, ASPI_FLAG_DATA_OUT, data, count * 2048);
}

// Streams the source file's blocks to the drive from lba on, read into one
// buffer a command at a time as a program's reader would.
bool streamFile(int target, const std::string& source, int32_t lba, uint32_t blocks) {
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<uint8_t> buffer(kChunk * 2048);
    bool ok = true;
    for (uint32_t done = 0; ok && done < blocks; done += kChunk) {
        // The last command carries only what is left: 317382 blocks make 9918 full commands and
        // one of 6.
        const uint32_t n = std::min(kChunk, blocks - done);
        // A short read ends the loop before the write, so a partly filled buffer is not sent.
        ok = ::pread(fd, buffer.data(), n * 2048, off_t(done) * 2048) == ssize_t(n * 2048) &&
             write10(target, lba + int32_t(done), n, buffer.data());
    }
    ::close(fd);
    return ok;
}

bool zeros(int target, int32_t lba, uint32_t blocks) {
    std::vector<uint8_t> buffer(25 * 2048, 0);
    for (uint32_t done = 0; done < blocks; done += 25)
        if (!write10(target, lba + int32_t(done), std::min(25u, blocks - done), buffer.data())) return false;
    return true;
}

// Flushes the drive's cache before closing track 1 and then the session; closing is part of the
// measured time.
bool trackAtOnce(const std::string& source, uint32_t blocks) {
    return setWriteParameters(1, 1, 3) && streamFile(1, source, 0, blocks) &&
           command(1, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, nullptr, 0) &&
           command(1, {0x5B, 0, 1, 0, 0, 1, 0, 0, 0, 0}, 0, nullptr, 0) &&
           command(1, {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}, 0, nullptr, 0);
}

// The cue sheet fixes the whole layout before any data, so the blocks sent must match it without
// gaps: 150 of pregap from -150, the image from 0, then 2 of zeros up to the lead-out.
bool sessionAtOnce(const std::string& source, uint32_t blocks) {
    if (!setWriteParameters(2, 2, 0)) return false;
    std::vector<uint8_t> cue;
    auto entry = [&](int track, int index, int form, int32_t lba) {
        // Disc time runs 150 frames ahead of the block address. For 317382 blocks the lead-out
        // lies at 317384, so t is 317534 and the entry says 70:33:59, in binary and not BCD.
        const int32_t t = lba + 150;
        cue.insert(cue.end(), {0x41, uint8_t(track), uint8_t(index), uint8_t(form), 0, uint8_t(t / 4500),
                               uint8_t(t / 75 % 60), uint8_t(t % 75)});
    };
    entry(0, 0, 0x14, -150);
    entry(1, 0, 0x10, -150);
    entry(1, 1, 0x10, 0);
    entry(0xAA, 1, 0x14, int32_t(blocks) + 2);
    return command(2, {0x5D, 0, 0, 0, 0, 0, 0, 0, uint8_t(cue.size()), 0}, ASPI_FLAG_DATA_OUT, cue.data(),
                   uint32_t(cue.size())) &&
           zeros(2, -150, 150) && streamFile(2, source, 0, blocks) && zeros(2, int32_t(blocks), 2) &&
           command(2, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, nullptr, 0);
}

// CPU seconds of this process (who = RUSAGE_SELF) or its waited-for children.
double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The same bytes through a user buffer in commands' pieces, without the
// provider: what a plain read-and-write copy costs here.
bool plainCopy(const std::string& from, const std::string& to, uint32_t blocks) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<uint8_t> buffer(kChunk * 2048);
    bool ok = in >= 0 && out >= 0;
    for (uint32_t done = 0; ok && done < blocks; done += kChunk) {
        const size_t n = size_t(std::min(kChunk, blocks - done)) * 2048;
        ok = ::pread(in, buffer.data(), n, off_t(done) * 2048) == ssize_t(n) &&
             ::pwrite(out, buffer.data(), n, off_t(done) * 2048) == ssize_t(n);
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 650;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path();
    // Text that is not a number becomes 0 in atol and is refused here too.
    if (megabytes < 1 || megabytes > 700) {
        std::fprintf(stderr, "usage: vbus_bench [megabytes 1-700] [folder]\n");
        return 2;
    }
    std::string dir = (base / "vbus-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    // Rounds down to whole blocks: 650 MB gives 317382. The rates use mb, worked out from these
    // blocks, so they count the bytes really copied.
    const uint32_t blocks = uint32_t(megabytes * 1000 * 1000 / 2048);
    const double mb = double(blocks) * 2048 / 1e6;
    const std::string source = dir + "/source.img";
    {
        std::vector<uint8_t> chunk(1 << 20);
        // The enclosing braces close the stream, so the file is complete before the first round
        // reads it.
        std::ofstream out(source, std::ios::binary);
        uint64_t x = 88172645463325252ull;
        for (uint64_t written = 0; written < uint64_t(blocks) * 2048; written += chunk.size()) {
            for (size_t i = 0; i < chunk.size(); i += 8) {
                // A xorshift step; the state must start nonzero, or it would stay zero. The fixed
                // seed gives the same image on each run.
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                std::memcpy(&chunk[i], &x, 8);
            }
            out.write(reinterpret_cast<const char*>(chunk.data()),
                      std::streamsize(std::min<uint64_t>(chunk.size(), uint64_t(blocks) * 2048 - written)));
        }
    }
    setenv("VANDREL_BUS", (dir + "/bus.json").c_str(), 1);
    setenv("VANDREL_REAL_DRIVES", "0", 1);
    const fs::path self = fs::read_symlink("/proc/self/exe").parent_path();

    // Three rounds, each on fresh files and a freshly loaded provider; the best
    // of each figure counts, since the page cache left by one run slows the next.
    struct Figure {
        double mbps = 0, cpu = 0;
        void keep(double m, double c) {
            // The CPU time kept is that of the fastest round, not the lowest one seen.
            if (m > mbps) mbps = m, cpu = c;
        }
    } cp, plain, tao, sao;
    for (int round = 0; round < 3; ++round) {
        // The temporary stream closes at the end of this statement, before the provider is loaded.
        std::ofstream(dir + "/bus.json") << R"({"adapters": [{"name": "Bench", "devices": [
            {"target": 1, "kind": "cd-recorder", "spinUpMs": 0, "medium": {"type": "cd-r", "file": "tao.disc"}},
            {"target": 2, "kind": "cd-recorder", "spinUpMs": 0, "medium": {"type": "cd-r", "file": "sao.disc"}}]}]})";
        void* provider = dlopen((self / "libVandrelASPI.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!provider) {
            std::fprintf(stderr, "%s\n", dlerror());
            return 1;
        }
        auto support = reinterpret_cast<GetASPI32SupportInfoFn>(dlsym(provider, "GetASPI32SupportInfo"));
        gSend = reinterpret_cast<SendASPI32CommandFn>(dlsym(provider, "SendASPI32Command"));
        if (!support || !gSend || (support() & 0xFF) < 1) {
            std::fprintf(stderr, "the provider has no virtual adapter\n");
            return 1;
        }
        // Wall-clock MB/s, and CPU seconds, which a busy machine disturbs less.
        ::sync();
        auto t0 = std::chrono::steady_clock::now();
        // cp runs as a child process, so its CPU time is read from the children's usage; the other
        // three run in this process.
        double c0 = cpuSeconds(RUSAGE_CHILDREN);
        if (!runCp(source, dir + "/copy.img")) return 1;
        cp.keep(mb / seconds(t0), cpuSeconds(RUSAGE_CHILDREN) - c0);
        fs::remove(dir + "/copy.img");
        ::sync();
        t0 = std::chrono::steady_clock::now();
        c0 = cpuSeconds(RUSAGE_SELF);
        if (!plainCopy(source, dir + "/copy.img", blocks)) return 1;
        plain.keep(mb / seconds(t0), cpuSeconds(RUSAGE_SELF) - c0);
        ::sync();
        t0 = std::chrono::steady_clock::now();
        // RUSAGE_SELF covers all threads of the process, so any the provider starts are counted.
        c0 = cpuSeconds(RUSAGE_SELF);
        if (!trackAtOnce(source, blocks)) return 1;
        tao.keep(mb / seconds(t0), cpuSeconds(RUSAGE_SELF) - c0);
        ::sync();
        t0 = std::chrono::steady_clock::now();
        c0 = cpuSeconds(RUSAGE_SELF);
        if (!sessionAtOnce(source, blocks)) return 1;
        sao.keep(mb / seconds(t0), cpuSeconds(RUSAGE_SELF) - c0);
        dlclose(provider);
        // The source image stays for the next round; only the written files go.
        for (const char* name : {"copy.img", "tao.disc", "sao.disc"}) fs::remove(dir + "/" + name);
    }

    std::printf("%.0f MB image, folder %s, best of 3\n", mb, base.c_str());
    std::printf("cp                 %8.1f MB/s  cpu %.2f s\n", cp.mbps, cp.cpu);
    std::printf("read/write copy    %8.1f MB/s  cpu %.2f s  (%.2f of cp)\n", plain.mbps, plain.cpu, plain.mbps / cp.mbps);
    std::printf("track at once      %8.1f MB/s  cpu %.2f s  (%.2f of cp)\n", tao.mbps, tao.cpu, tao.mbps / cp.mbps);
    std::printf("session at once    %8.1f MB/s  cpu %.2f s  (%.2f of cp)\n", sao.mbps, sao.cpu, sao.mbps / cp.mbps);
    fs::remove_all(dir);
    return 0;
}
