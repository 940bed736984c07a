/*
 * Reads, writes and checks the fixed header of a disc image, addressing it as little-endian words
 * at four times their index. A new header gets its signature and track count, and its unit words
 * stay zero until PutVmgWord fills them. The check goes from signature to track count to units to
 * file size, because the later steps rely on the earlier ones.
 */
#include "Reelmaster_vmg.h"

#include <cstring>

#include "Bytes.h"
#include "Reelmaster_vcdfiles.h"
#include "Reelmaster_vcdtrack.h"

uint32_t VmgWord(const VmgHeader& header, int word) { return bytes::getLe32(header.data() + size_t(word) * 4); }

void PutVmgWord(VmgHeader& header, int word, uint32_t value) {
    bytes::putLe32(header.data() + size_t(word) * 4, value);
}

VmgHeader NewVmgHeader(int trackCount) {
    VmgHeader header{};
    std::memcpy(header.data(), kVmgSignature, kVmgSignatureBytes);
    PutVmgWord(header, kVmgTrackCountWord, uint32_t(trackCount));
    return header;
}

VmgFault CheckVmgHeader(const VmgHeader& header, uint64_t fileSize, VmgLayout* layout) {
    if (std::memcmp(header.data(), kVmgSignature, kVmgSignatureBytes) != 0) return VmgFault::Signature;
    const uint32_t tracks = VmgWord(header, kVmgTrackCountWord);
    // This bound keeps the word index below inside the header: 99 tracks end at word 7 + 98 = 105.
    if (tracks < uint32_t(kVmgMinTracks) || tracks > uint32_t(kVmgMaxTracks)) return VmgFault::TrackCount;
    VmgLayout found;
    found.trackCount = int(tracks);
    for (int t = 0; t < int(tracks); ++t) {
        const uint32_t units = VmgWord(header, kVmgDataUnitsWord + t);
        // The control files sit at fixed addresses of a 598-unit data track and
        // every MPEG track carries its 73 margin units around its sectors.
        const bool fits = t == 0 ? units == uint32_t(kVcdDataTrackSectors)
                                 : units > uint32_t(kFrontMarginSectors + kRearMarginSectors) &&
                                       int64_t(units) <= kVcdLayoutSectorLimit;
        if (!fits) return VmgFault::TrackUnits;
        found.units.push_back(units);
        found.totalUnits += units;
        found.discBlocks += units + (t > 0 ? kVcdTrackGap : 0);
    }
    if (found.discBlocks > kVcdLayoutSectorLimit) return VmgFault::TrackUnits;
    for (int w = kVmgDataUnitsWord + int(tracks); w < kVmgHeaderWords; ++w)
        if (VmgWord(header, w) != 0) return VmgFault::TrackUnits;
    // Tracks of 598 and 1073 units make 1671 units, so the file must hold 424 + 1671 * 2332 =
    // 3897196 bytes.
    if (fileSize != uint64_t(kVmgHeaderBytes) + uint64_t(found.totalUnits) * uint64_t(kVmgUnitBytes))
        return VmgFault::FileSize;
    // The caller's layout is written only when every check has passed, and it may be null.
    if (layout) *layout = std::move(found);
    return VmgFault::None;
}

VmgFault CheckVmgBytes(const uint8_t* bytes, size_t size, uint64_t fileSize, VmgLayout* layout) {
    // The buffer need hold only the header, as fileSize gives the length of the whole file
    // separately.
    if (size < kVmgHeaderBytes) return VmgFault::FileSize;
    VmgHeader header;
    std::memcpy(header.data(), bytes, kVmgHeaderBytes);
    return CheckVmgHeader(header, fileSize, layout);
}
