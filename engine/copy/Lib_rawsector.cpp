/*
 * Builds in memory the blocks a raw recorder is sent: scrambled data sectors, 16-byte Q records
 * and their packed P-W form. The Q makers lay down bytes 0-9 first and take the CRC over them
 * last; the A0, A1, A2 and track pointers stop before the CRC and need FixSubQ, which can run
 * again on the same entry for the next lead-in block. MakeEmptyDataSector chains header, EDC,
 * parity and scrambling in that fixed order, because each step reads what the one before wrote.
 */
#include "Lib_rawsector.h"

#include <array>
#include <cstring>

#include "Lib_aspi.h"
#include "Lib_disclayout.h"

namespace {

// Holds for 0 to 99 only: 47 gives 0x47, while 100 would give 0xA0, which is a pointer code.
uint8_t Bcd(int value) { return uint8_t((value / 10) << 4 | (value % 10)); }

// Minutes, seconds and frames of a frame count as three BCD bytes.
void PutBcdTime(uint8_t* at, int frames) {
    int m = 0, s = 0, f = 0;
    LbaToMsf(frames, m, s, f);
    at[0] = Bcd(m);
    at[1] = Bcd(s);
    at[2] = Bcd(f);
}

// The scrambler restarts at every call, so its output is one fixed sequence:
// x^15 + x + 1, preset 0x0001, bits leaving least significant first.
constexpr std::array<uint8_t, kScrambleRoom> MakeScrambleSequence() {
    std::array<uint8_t, kScrambleRoom> out{};
    unsigned reg = 0x0001;
    // The first 16 bits out are a 1, fourteen 0s and a 1, so the sequence begins 0x01, 0x80.
    for (int i = 0; i < kScrambleRoom; ++i) {
        unsigned byte = 0;
        for (int bit = 0; bit < 8; ++bit) {
            byte |= (reg & 1u) << bit;
            const unsigned feedback = (reg ^ (reg >> 1)) & 1u;
            reg = (reg >> 1) | (feedback << 14);
        }
        out[size_t(i)] = uint8_t(byte);
    }
    return out;
}
constexpr std::array<uint8_t, kScrambleRoom> kScrambleSequence = MakeScrambleSequence();

// Must follow the last change to bytes 0-9. The P flag in byte 15 is outside the CRC, so it can be
// set before or after.
void PutCrc(SubQEntry& entry) {
    const uint16_t crc = QChannelCrc(entry.bytes, 10);
    entry.bytes[kSubQCrcHigh] = uint8_t(crc >> 8);
    entry.bytes[kSubQCrcHigh + 1] = uint8_t(crc);
}

// Byte 0, the point (byte 2) and byte 6 of a pointer entry; TNO 0.
void PointerHead(SubQEntry& entry, uint8_t controlAddress, uint8_t point) {
    entry.bytes[0] = controlAddress;
    entry.bytes[1] = 0;
    entry.bytes[2] = point;
    entry.bytes[6] = 0;
}

}  // namespace

uint8_t SubQControlAddress(int kind) { return kind == 0 ? 0x01 : 0x41; }

void ScrambleSector(uint8_t* bytes, int length) {
    // Bytes beyond the sequence's length stay unscrambled.
    if (length > kScrambleRoom) length = kScrambleRoom;
    for (int i = 0; i < length; ++i) bytes[i] ^= kScrambleSequence[size_t(i)];
}

void BuildSectorHeader(int lba, uint8_t* sector, uint8_t modeByte) {
    static constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(sector, kSync, sizeof kSync);
    // LBA -150 is time 0. LBA -151 gives -1, which becomes 449999 and reads 99:59:74.
    int t = lba + 150;
    if (t < 0) t = lba + 450150;
    // 45000 frames are ten minutes and 4500 are one, so the two BCD minute digits come out
    // directly.
    sector[12] = uint8_t((t / 45000) << 4 | (t / 4500) % 10);
    sector[13] = Bcd((t / 75) % 60);
    sector[14] = Bcd(t % 75);
    sector[15] = modeByte;
}

void MakeEmptyDataSector(int lba, uint8_t modeByte, uint8_t* sector) {
    struct Tables {
        uint32_t edc[256];
        uint8_t forward[256], backward[256];  // GF(2^8) over x^8 + x^4 + x^3 + x^2 + 1: times alpha, and its inverse
    };
    // Built once, on the first call, and only read afterwards.
    static const Tables kTables = [] {
        Tables t{};
        for (unsigned i = 0; i < 256; ++i) {
            uint32_t edc = i;
            for (int bit = 0; bit < 8; ++bit) edc = (edc >> 1) ^ (edc & 1u ? 0xD8018001u : 0u);
            t.edc[i] = edc;
            const unsigned doubled = (i << 1) ^ (i & 0x80u ? 0x11Du : 0u);
            t.forward[i] = uint8_t(doubled);
            // i ^ doubled is i times (alpha + 1), so backward divides by alpha + 1, the division
            // that solves for the parity bytes.
            t.backward[i ^ doubled] = uint8_t(i);
        }
        return t;
    }();
    auto putEdc = [&](size_t from, size_t at) {
        uint32_t edc = 0;
        for (size_t i = from; i < at; ++i) edc = (edc >> 8) ^ kTables.edc[(edc ^ sector[i]) & 0xFFu];
        for (int i = 0; i < 4; ++i) sector[at + size_t(i)] = uint8_t(edc >> (8 * i));
    };
    // One parity pass of the product code over bytes 12-2075 (words in two byte planes).
    auto parity = [&](unsigned majorCount, unsigned minorCount, unsigned majorStep, unsigned minorStep, size_t to) {
        const uint8_t* body = sector + 12;
        const unsigned size = majorCount * minorCount;
        for (unsigned major = 0; major < majorCount; ++major) {
            // Majors go in pairs, even ones on the low byte plane and odd ones on the high. P
            // steps 86 bytes down a column; Q steps 88 along a diagonal and wraps at 2236.
            unsigned index = (major >> 1) * majorStep + (major & 1u);
            uint8_t a = 0, b = 0;
            for (unsigned minor = 0; minor < minorCount; ++minor) {
                const uint8_t byte = body[index];
                index += minorStep;
                if (index >= size) index -= size;
                a = kTables.forward[a ^ byte];
                b ^= byte;
            }
            // a holds the alpha-weighted sum and b the plain XOR. The two parity bytes a and a ^ b
            // bring the XOR of the whole word to 0.
            a = kTables.backward[kTables.forward[a] ^ b];
            sector[to + major] = a;
            sector[to + major + majorCount] = uint8_t(a ^ b);
        }
    };
    // Besides the user data, this clears the eight bytes between the Mode 1 EDC and the P parity,
    // which the parity passes read.
    std::memset(sector, 0, 2352);
    BuildSectorHeader(lba, sector, modeByte);
    if (modeByte == 2) {
        sector[18] = sector[22] = 0x20;  // Form 2 sub-header
        putEdc(16, 2348);
    } else {
        // The order matters: P covers bytes 12-2075 with the EDC at 2064-2067 inside, and Q covers
        // 12-2247 with the P bytes inside.
        putEdc(0, 2064);
        parity(86, 24, 2, 86, 2076);   // P
        parity(52, 43, 86, 88, 2248);  // Q
    }
    // The sync stays plain so that a drive can find the sector start.
    ScrambleSector(sector + 12, 2340);
}

void MakePregapQ(SubQEntry& entry, int kind, int track, int relativeFrames, int absoluteFrames) {
    // Index byte 2 stays 0 from this clearing, which is what marks the block as pause.
    std::memset(entry.bytes, 0, sizeof entry.bytes);
    entry.bytes[0] = SubQControlAddress(kind);
    entry.bytes[1] = Bcd(track);
    PutBcdTime(entry.bytes + 3, relativeFrames);
    PutBcdTime(entry.bytes + 7, absoluteFrames);
    PutCrc(entry);
    entry.bytes[kSubQPFlag] = kSubQPOn;
}

void MakeTrackQ(SubQEntry& entry, int kind, int trackOrPoint, int relativeFrames, int absoluteFrames, uint8_t pFlag) {
    std::memset(entry.bytes, 0, sizeof entry.bytes);
    entry.bytes[0] = SubQControlAddress(kind);
    // The lead-out's 0xAA is a code, not a number.
    entry.bytes[1] = trackOrPoint <= 99 ? Bcd(trackOrPoint) : uint8_t(trackOrPoint);
    entry.bytes[2] = 1;
    PutBcdTime(entry.bytes + 3, relativeFrames);
    PutBcdTime(entry.bytes + 7, absoluteFrames);
    PutCrc(entry);
    entry.bytes[kSubQPFlag] = pFlag;
}

void FixSubQ(SubQEntry& entry, int leadInFrames) {
    const uint8_t point = entry.bytes[2];
    // B0 and C0 carry their own values in bytes 3-5, so a running time would destroy them.
    if (point != kPointB0 && point != kPointC0) {
        int t = leadInFrames;
        // Minutes have two digits, so the time wraps at 100 minutes: 450010 is written as
        // 00:00:10.
        if (t >= 450000) t -= 450000;
        PutBcdTime(entry.bytes + 3, t);
    }
    entry.bytes[kSubQPFlag] = 0;
    PutCrc(entry);
}

// Leaves bytes 3-5, the CRC and the P flag to FixSubQ. discType is stored as given, not as BCD.
void MakeA0Entry(SubQEntry& entry, uint8_t controlAddress, int firstTrack, uint8_t discType) {
    PointerHead(entry, controlAddress, kPointA0);
    entry.bytes[7] = Bcd(firstTrack);
    entry.bytes[8] = discType;
    entry.bytes[9] = 0;
}

void MakeA1Entry(SubQEntry& entry, uint8_t controlAddress, int lastTrack) {
    PointerHead(entry, controlAddress, kPointA1);
    entry.bytes[7] = Bcd(lastTrack);
    entry.bytes[8] = 0;
    entry.bytes[9] = 0;
}

void MakeA2Entry(SubQEntry& entry, uint8_t controlAddress, int leadOutFrames) {
    PointerHead(entry, controlAddress, kPointA2);
    PutBcdTime(entry.bytes + 7, leadOutFrames);
}

void MakeTrackPointEntry(SubQEntry& entry, uint8_t controlAddress, int track, int startFrames) {
    // A BCD track number ends at 0x99, so it can't collide with the pointer codes from 0xA0 up.
    PointerHead(entry, controlAddress, Bcd(track));
    PutBcdTime(entry.bytes + 7, startFrames);
}

void MakeB0Entry(SubQEntry& entry, int nextAreaFrames, int pointerCount, int maxLeadOutFrames) {
    PointerHead(entry, kControlAddressMode5, kPointB0);
    if (nextAreaFrames == -1) {
        entry.bytes[3] = entry.bytes[4] = entry.bytes[5] = 0xFF;
    } else {
        PutBcdTime(entry.bytes + 3, nextAreaFrames);
    }
    // Replaces the 0 from PointerHead, so it must come after it. The count is plain binary, not
    // BCD.
    entry.bytes[6] = uint8_t(pointerCount);
    PutBcdTime(entry.bytes + 7, maxLeadOutFrames);
    PutCrc(entry);
}

void MakeC0Entry(SubQEntry& entry, int leadInStartFrames) {
    PointerHead(entry, kControlAddressMode5, kPointC0);
    entry.bytes[3] = 0x80;
    entry.bytes[4] = 0;
    entry.bytes[5] = 0;
    PutBcdTime(entry.bytes + 7, leadInStartFrames);
    PutCrc(entry);
}

void PackSubChannelPW(const SubQEntry& entry, uint8_t* out) {
    const uint8_t p = entry.bytes[kSubQPFlag] ? 0x80 : 0x00;
    for (int i = 0; i < 12; ++i) {
        const uint8_t q = entry.bytes[i];
        // With P on, Q byte 0x41 gives 80 C0 80 80 80 80 80 C0.
        for (int k = 0; k < 8; ++k) out[8 * i + k] = uint8_t(p | (((q >> (7 - k)) & 1) ? 0x40 : 0));
    }
}
