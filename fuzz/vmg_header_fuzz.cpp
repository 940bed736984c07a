// The ".vmg" header check on arbitrary bytes: the first 424 bytes are the
// header and the next 8 (little-endian) the size of the file it claims to
// head (an input shorter than that is a file of its own length). A header
// that passes must describe exactly that many units, within the disc's times.
#include <cstdint>
#include <cstdlib>

#include "Reelmaster_vcdtrack.h"
#include "Reelmaster_vmg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t fileSize = size;
    if (size >= kVmgHeaderBytes + 8) {
        fileSize = 0;
        for (int k = 7; k >= 0; --k) fileSize = fileSize << 8 | data[kVmgHeaderBytes + size_t(k)];
    }
    VmgLayout layout;
    if (CheckVmgBytes(data, size, fileSize, &layout) != VmgFault::None) return 0;
    int64_t sum = 0;
    for (int64_t units : layout.units) sum += units;
    if (layout.trackCount < kVmgMinTracks || layout.trackCount > kVmgMaxTracks ||
        int(layout.units.size()) != layout.trackCount || sum != layout.totalUnits ||
        fileSize != kVmgHeaderBytes + uint64_t(sum) * uint64_t(kVmgUnitBytes) ||
        layout.discBlocks > kVcdLayoutSectorLimit)
        std::abort();
    return 0;
}
