// Test tool: turns the 2332-byte Mode 2 units of a video disc's tracks into a
// raw image of 2352-byte sectors (sync, header of LBA + 150, sub-header,
// payload, EDC, and ECC on Form 1) with the 152 gap sectors before every MPEG
// track, and writes a cue sheet of MODE2/2352 tracks for it.
//   vcd_units_to_bin UNITS BIN CUE LENGTH1 [LENGTH2 ...]
//   vcd_units_to_bin --vmg IMAGE.vmg BIN CUE
// LENGTHk is the unit count of track k, in the order the units file holds them;
// a .vmg image gives them in its header (word 6 the track count, words 7 on
// the units of each track, little-endian) and its units follow the 424 bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CdSector.h"

namespace {

constexpr int kUnit = 2332;
constexpr int kTrackGap = 152;

std::string Msf(int32_t lba) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", lba / 4500, lba / 75 % 60, lba % 75);
    return text;
}

void Encode(uint8_t* sector, const uint8_t* unit, int32_t lba) {
    std::memset(sector, 0, vbus::cd::kRawSize);
    std::memcpy(sector + 16, unit, kUnit);
    if (unit[2] & 0x20) vbus::cd::encodeMode2Form2(sector, lba);
    else vbus::cd::encodeMode2Form1(sector, lba);
}

}  // namespace

int main(int argc, char** argv) {
    const bool vmg = argc == 5 && std::strcmp(argv[1], "--vmg") == 0;
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s UNITS BIN CUE LENGTH... | --vmg IMAGE BIN CUE\n", argv[0]);
        return 2;
    }
    if (vmg) ++argv;
    std::ifstream units(argv[1], std::ios::binary);
    std::ofstream bin(argv[2], std::ios::binary | std::ios::trunc);
    std::ofstream cue(argv[3], std::ios::trunc);
    if (!units || !bin || !cue) {
        std::fprintf(stderr, "cannot open the files\n");
        return 1;
    }
    std::vector<long> lengths;
    if (vmg) {
        unsigned char header[424];
        if (!units.read(reinterpret_cast<char*>(header), sizeof header)) {
            std::fprintf(stderr, "no image header\n");
            return 1;
        }
        auto word = [&](int w) {
            const unsigned char* p = header + 4 * w;
            return long(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
        };
        const long tracks = word(6);
        if (tracks < 1 || tracks > 99) {
            std::fprintf(stderr, "bad track count %ld\n", tracks);
            return 1;
        }
        for (int t = 0; t < tracks; ++t) lengths.push_back(word(7 + t));
    } else {
        for (int i = 4; i < argc; ++i) lengths.push_back(std::strtol(argv[i], nullptr, 10));
    }
    cue << "FILE \"" << std::filesystem::path(argv[2]).filename().string() << "\" BINARY\n";
    std::vector<uint8_t> unit(kUnit), sector(vbus::cd::kRawSize);
    int32_t lba = 0;
    for (int track = 1; track <= int(lengths.size()); ++track) {
        const long length = lengths[size_t(track - 1)];
        char number[8];
        std::snprintf(number, sizeof number, "%02d", track);
        cue << "  TRACK " << number << " MODE2/2352\n";
        if (track > 1) {
            cue << "    INDEX 00 " << Msf(lba) << "\n";
            std::vector<uint8_t> gap(kUnit, 0);
            gap[2] = gap[6] = 0x20;
            for (int g = 0; g < kTrackGap; ++g, ++lba) {
                Encode(sector.data(), gap.data(), lba);
                bin.write(reinterpret_cast<const char*>(sector.data()), std::streamsize(sector.size()));
            }
        }
        cue << "    INDEX 01 " << Msf(lba) << "\n";
        for (long u = 0; u < length; ++u, ++lba) {
            if (!units.read(reinterpret_cast<char*>(unit.data()), kUnit)) {
                std::fprintf(stderr, "units file ends in track %d\n", track);
                return 1;
            }
            Encode(sector.data(), unit.data(), lba);
            bin.write(reinterpret_cast<const char*>(sector.data()), std::streamsize(sector.size()));
        }
    }
    bin.close();
    cue.close();
    return bin && cue ? 0 : 1;
}
