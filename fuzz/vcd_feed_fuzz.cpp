// The video disc feeder: the Mode 2 units of a track made from its write
// table, here a track whose source file is the input (the data track, or an
// MPEG track between its two margins, in each sector size the table allows),
// and the three formatters on the input's bytes directly. A slot never holds
// more units than it has room for, a track never more than its length, and a
// formatter never uses more bytes than were staged.
//
// Input: byte 0 options (bits 0-1: 2048, 2324 or 2352-byte MPEG sectors, or
// the data track; bit 2: the second program; bit 3: the source ends with the
// staged bytes); bytes 1-2 the track's length, bytes 3-4 the file's sectors,
// byte 5 the front and byte 6 the rear margin (little-endian, bounded); the
// rest is the source file.
#include <vector>

#include "FuzzSupport.h"
#include "Reelmaster_vcdfeed.h"

namespace {

constexpr size_t kFixedBytes = 7;
constexpr int kSectorSizes[] = {2048, 2324, 2352};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kFixedBytes) return 0;
    const int choice = data[0] & 0x03;
    const VideoDiscProgram program = (data[0] & 0x04) ? VideoDiscProgram::Reelbasic : VideoDiscProgram::Reelmaster;
    const bool sourceEnds = data[0] & 0x08;
    const std::span<const uint8_t> source(data + kFixedBytes, size - kFixedBytes);
    const int64_t trackLength = (data[1] | data[2] << 8) % 2048;
    const int64_t fileSectors = (data[3] | data[4] << 8) % 1024;

    // The formatters on the bytes as staged.
    std::vector<uint8_t> slot(size_t(kVcdUnitsPerSlot) * kVcdUnitSize);
    const int maxUnits = 1 + data[5] % kVcdUnitsPerSlot;
    const std::span<const uint8_t> staged = source.first(std::min(source.size(), kVcdStagingBytes));
    if (FormatVcdDataUnits(slot.data(), maxUnits, staged, data[6], 1, program) > maxUnits) __builtin_trap();
    for (int kind : {VcdPieceFrontMargin, VcdPieceRearMargin})
        if (FormatVcdMarginUnits(slot.data(), maxUnits, staged, kind, data[6], trackLength, 2) > maxUnits)
            __builtin_trap();
    for (int sectorSize : kSectorSizes) {
        const VcdMpegFormat made =
            FormatVcdMpegUnits(slot.data(), maxUnits, staged, sectorSize, data[6], trackLength, 2, sourceEnds);
        if (made.units < 0 || made.units > maxUnits || made.consumed > staged.size()) __builtin_trap();
    }

    // A whole track through the feeder.
    fuzzsupport::ClearFolder();
    const std::string file = fuzzsupport::PutFile("source.mpg", source.data(), source.size());
    static const std::vector<uint8_t> none(size_t(64) * kRawSectorSize);
    const std::string zeros = fuzzsupport::PutFile("margin.bin", none.data(), none.size());
    VcdWriteTable table;
    int pieces = 0;
    auto add = [&](int kind, const std::string& path, int sectorSize, int64_t sectors) {
        VcdWritePiece& p = table.pieces[size_t(pieces++)];
        p.path = path;
        p.kind = kind;
        p.sectorSize = sectorSize;
        p.sectorCount = sectors;
    };
    int trackNumber = 2;
    if (choice == 3) {
        trackNumber = 1;
        for (int i = 0; i < 3; ++i) add(VcdPieceFile, file, 0, std::min<int64_t>(fileSectors, kVcdDataPieceSectors));
    } else {
        add(VcdPieceFrontMargin, zeros, 0, data[5] % 64);
        add(VcdPieceFile, file, kSectorSizes[choice], fileSectors);
        add(VcdPieceRearMargin, zeros, 0, data[6] % 64);
    }
    table.pieceCount.store(pieces);
    table.trackLength.store(trackLength);
    int64_t fed = 0;
    FeedVcdTrack(table, trackNumber, program, [&](const uint8_t*, int count) {
        if (count <= 0 || count > kVcdUnitsPerSlot) __builtin_trap();
        fed += count;
        return true;
    });
    if (fed > trackLength) __builtin_trap();
    return 0;
}
