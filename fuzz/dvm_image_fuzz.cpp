// The ".dvm" image across its parts: an image of up to four parts (the part
// limit lowered to 32 KiB) is checked, and one the check passes is read run by
// run from its first sector to its last; every such read must succeed.
//
// Input: byte 0 options (bit 0: bytes 5-28 replace the header's first 24
// bytes, else the header's magic stands; bits 1-2: extra parts 0-3); bytes 1-4
// the sector count (little-endian); bytes 5-28; per extra part two bytes of
// its size (little-endian); the rest is the data, the parts' sizes taken from
// its end and part 0 (after the header) holding what is left.
#include <cstring>
#include <vector>

#include "Bytes.h"
#include "FuzzSupport.h"
#include "Lib_dvmimage.h"

namespace {

constexpr size_t kFixedBytes = 29;
constexpr uint64_t kPartLimit = 32 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kFixedBytes) return 0;
    static const bool limited = (DvmWriter::SetPartLimitForTests(kPartLimit), true);
    (void)limited;
    const uint8_t options = data[0];
    const int extraParts = (options >> 1) & 0x03;
    if (size < kFixedBytes + 2 * size_t(extraParts)) return 0;
    DvmHeader header;
    InitDvmHeader(header);
    if (options & 0x01) std::memcpy(header.bytes.data(), data + 5, 24);
    header.SetSectorCount(bytes::getLe32(data + 1));

    const uint8_t* rest = data + kFixedBytes + 2 * extraParts;
    size_t left = size - kFixedBytes - 2 * size_t(extraParts);
    std::vector<std::vector<uint8_t>> parts(size_t(extraParts) + 1);
    for (int p = extraParts; p >= 1; --p) {
        const size_t want = std::min<size_t>(bytes::getLe16(data + kFixedBytes + 2 * (p - 1)), left);
        parts[size_t(p)].assign(rest + left - want, rest + left);
        left -= want;
    }
    parts[0].assign(header.bytes.begin(), header.bytes.end());
    parts[0].insert(parts[0].end(), rest, rest + left);

    fuzzsupport::ClearFolder();
    const std::string name = fuzzsupport::Folder() + "/image.dvm";
    for (int p = 0; p <= extraParts; ++p) {
        const std::vector<uint8_t>& bytes = parts[size_t(p)];
        fuzzsupport::PutFile(DvmPartName("image.dvm", p), bytes.data(), bytes.size());
    }
    DvmHeader read;
    if (CheckDvmImage(name, read) != DvmCheck::Ok) return 0;
    // An image the check passes reads whole.
    DvmReader reader;
    if (!reader.Open(name)) __builtin_trap();
    std::vector<uint8_t> run(size_t(kDvmRunSectors) * kDvdSectorBytes);
    for (uint32_t done = 0, count = read.SectorCount(); done < count;) {
        const int n = int(std::min<uint32_t>(kDvmRunSectors, count - done));
        if (!reader.ReadRun(run.data(), n)) __builtin_trap();
        done += uint32_t(n);
    }
    reader.Close();
    return 0;
}
