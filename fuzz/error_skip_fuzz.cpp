// The error-skipping reads of the copy and rip programs on a drive whose
// unreadable sectors the input names: the rip loops' block read (Trackshrink,
// Trackclone; with its tries), the CD copy ring's drive source (Vazovipress)
// and the DVD run read (Dupestack). With error skipping a run always counts
// as read: every sector that reads holds the drive's bytes, every one that
// does not is zeros and counted, once.
//
// Input: byte 0 options (bits 0-1 the tries of the rip read, less 1; bit 2
// sectors that do not read answer NOT READY, else a medium error), byte 1 a
// count n, n bytes of the unreadable pattern (SectorScriptFuzz.h), then the
// first LBA (4 bytes, little-endian) and the sector count (1 byte, 1 to 25
// for the CD reads, to 31 for the DVD read). Every other command is answered
// with no data.
#include <atomic>
#include <cstring>
#include <vector>

#include "Bytes.h"
#include "Lib_copyring.h"
#include "Lib_dvdread.h"
#include "Lib_wavrip.h"
#include "SectorScriptFuzz.h"

namespace {

constexpr uint8_t kOpcodes[] = {0x00};
constexpr int kCdSectorBytes = 2352;
constexpr int kDvdSectorBytesHere = 2048;

// Every sector of the run as the drive has it or, unreadable, zeros; the
// replaced count is the unreadable sectors'.
void Check(const std::vector<uint8_t>& got, int lba, int count, int sectorBytes, int replaced) {
    int unreadable = 0;
    std::vector<uint8_t> want(static_cast<size_t>(sectorBytes));
    for (int i = 0; i < count; ++i) {
        const uint8_t* sector = got.data() + size_t(i) * size_t(sectorBytes);
        if (sectorfuzz::Unreadable(int64_t(lba) + i)) {
            ++unreadable;
            for (int k = 0; k < sectorBytes; ++k)
                if (sector[k] != 0) __builtin_trap();
        } else {
            sectorfuzz::FillSector(int64_t(lba) + i, want.data(), want.size());
            if (std::memcmp(sector, want.data(), want.size()) != 0) __builtin_trap();
        }
    }
    if (replaced != unreadable) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t n = std::min<size_t>(data[1], size - 2);
    if (size < 2 + n + 5) return 0;
    const uint8_t* range = data + 2 + n;
    // Addresses whose run stays within what a read command can name.
    const int lba = int(bytes::getLe32(range) % 400000);
    const int count = 1 + range[4] % 31;
    if (!sectorfuzz::Bind(data, 2 + n, kOpcodes)) return 0;
    sectorfuzz::SectorScript& script = sectorfuzz::Script();
    if (script.options & 0x04) script.key = 2, script.asc = 0x04, script.ascq = 0;
    const int tries = 1 + (script.options & 0x03);
    const int cdCount = std::min(count, 25);
    const DiscRecorder drive{0, 1, 0, 0, 1};
    const SectorReadFormat audio = TrackReadFormat(0);

    // The rip loops' block read.
    std::vector<uint8_t> cd(size_t(cdCount) * kCdSectorBytes, 0xA5);
    int ripReplaced = 0;
    if (!ReadRipBlock(drive, audio, lba, cdCount, cd.data(), RipReadOptions{tries, true, &ripReplaced}))
        __builtin_trap();
    Check(cd, lba, cdCount, kCdSectorBytes, ripReplaced);

    // The CD copy ring's drive source with error skipping.
    std::atomic<int> ringReplaced{0};
    SkippingDriveRingSource ring(drive, audio, ringReplaced);
    std::fill(cd.begin(), cd.end(), 0xA5);
    if (!ring.ReadRun(lba, cdCount, cd.data())) __builtin_trap();
    Check(cd, lba, cdCount, kCdSectorBytes, ringReplaced.load());

    // The DVD run.
    std::vector<uint8_t> dvd(size_t(count) * kDvdSectorBytesHere, 0xA5);
    std::atomic<int> dvdReplaced{0};
    if (!ReadDvdRun(DvdAddress{0, 1, 0}, lba, count, dvd.data(), true, &dvdReplaced)) __builtin_trap();
    Check(dvd, lba, count, kDvdSectorBytesHere, dvdReplaced.load());
    return 0;
}
