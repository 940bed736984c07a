// A structural reader of ISO 9660 / UDF 1.02 bridge images, written from
// ECMA-167 and OSTA UDF 1.02 and independent of the writer: it walks anchor ->
// volume descriptor sequences -> integrity descriptor -> file set -> File
// Entries and File Identifiers, and reports every fault as a test failure
// (checksums, CRCs, locations, lengths, link counts, unique IDs, the sector
// map). What it found comes back for comparison with the compilation.
#pragma once

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace udfcheck {

// Every address in the walk is counted in units of this size, whether as a sector of the image or
// as a block of the partition. Rounding up to it turns 2049 bytes into 2 blocks and 0 bytes into
// none.
constexpr size_t kBlock = 2048;

// Low byte first, so 02 01 reads as 0x0102. None of the three readers checks bounds; the caller
// must know that the bytes exist.
inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) { return uint32_t(Le16(p)) | uint32_t(Le16(p + 2)) << 16; }
inline uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

// CRC-16/XMODEM, bit by bit (ECMA-167 7.2.6).
inline uint16_t Crc16(const uint8_t* p, size_t n) {
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i)
        for (int bit = 7; bit >= 0; --bit) {
            bool top = (crc & 0x8000) != 0;
            // The next message bit enters at the bottom, so the bit about to fall out at the top
            // has to be sampled before this shift.
            crc = (crc << 1 | ((p[i] >> bit) & 1)) & 0xFFFF;
            if (top) crc ^= 0x1021;
        }
    // Augment with 16 zero bits.
    for (int bit = 0; bit < 16; ++bit) {
        // Message bits enter at the low end of the register, so the last 16 would not be fully
        // divided without these extra shifts. Empty input leaves 0.
        bool top = (crc & 0x8000) != 0;
        crc = (crc << 1) & 0xFFFF;
        if (top) crc ^= 0x1021;
    }
    return uint16_t(crc);
}

// A descriptor tag: identifier, version 2, checksum, serial 1, CRC over the
// CRC length, location. `available` bytes follow the tag's start.
inline bool CheckTag(const uint8_t* d, uint16_t id, uint32_t location, size_t available, const std::string& what) {
    // A fault does not end the check, so one bad tag can report several. The result matters to a
    // caller such as ReadEntry, which goes no further with a bad descriptor.
    bool ok = true;
    auto fail = [&](const std::string& why) {
        ADD_FAILURE() << what << ": " << why;
        ok = false;
    };
    if (Le16(d) != id) fail("identifier " + std::to_string(Le16(d)) + " instead of " + std::to_string(id));
    if (Le16(d + 2) != 2) fail("descriptor version " + std::to_string(Le16(d + 2)));
    unsigned sum = 0;
    // Byte 4 holds the checksum itself and is left out. The sum is compared modulo 256.
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum += d[i];
    if (d[4] != uint8_t(sum)) fail("tag checksum");
    if (d[5] != 0) fail("reserved tag byte");
    if (Le16(d + 6) != 1) fail("serial number");
    size_t crcLength = Le16(d + 10);
    // This bound comes before the CRC so that a corrupt length cannot make it read past the
    // descriptor. The 16 is the tag, which the CRC does not cover but `available` does.
    if (crcLength + 16 > available) fail("CRC length beyond the descriptor");
    else if (Crc16(d + 16, crcLength) != Le16(d + 8)) fail("descriptor CRC");
    // Descriptors in the volume area carry their absolute sector here and those inside the
    // partition carry their block within it, so the caller passes whichever applies.
    if (Le32(d + 12) != location)
        fail("tag location " + std::to_string(Le32(d + 12)) + " instead of " + std::to_string(location));
    return ok;
}

// The zone of a timestamp is type 1 with the offset the local clock had at
// that local time.
inline void CheckTimestamp(const uint8_t* t, const std::string& what) {
    uint16_t typeZone = Le16(t);
    EXPECT_EQ(typeZone >> 12, 1) << what;
    // The low 12 bits are a signed count of minutes. For two hours west the field is 0x1F88: 0xF88
    // is 3976, and 3976 - 4096 gives -120.
    int offset = typeZone & 0x0FFF;
    if (offset & 0x800) offset -= 0x1000;
    std::tm local{};
    local.tm_year = Le16(t + 2) - 1900;
    local.tm_mon = t[4] - 1;
    local.tm_mday = t[5];
    local.tm_hour = t[6];
    local.tm_min = t[7];
    local.tm_sec = t[8];
    // A negative value lets mktime decide whether daylight saving applied at that local time. The
    // check therefore depends on the zone of the running process, which must be the zone the image
    // was built in.
    local.tm_isdst = -1;
    EXPECT_TRUE(t[4] >= 1 && t[4] <= 12 && t[5] >= 1 && t[5] <= 31 && t[6] < 24 && t[7] < 60 && t[8] < 60) << what;
    // Called for its side effect: it fills in tm_gmtoff, in seconds, which the next line divides
    // down to minutes.
    std::mktime(&local);
    EXPECT_EQ(offset, local.tm_gmtoff / 60) << what << ": time zone offset";
}

inline std::string Regid(const uint8_t* r) {
    // Byte 0 holds flags, so the text starts at byte 1. It takes up to 23 bytes and has no
    // terminator when it fills them all.
    size_t n = 0;
    while (n < 23 && r[1 + n]) ++n;
    return std::string(reinterpret_cast<const char*>(r + 1), n);
}

// UTF-8 of UDF characters (compression 8: the bytes as Latin-1; 16: UTF-16 big-endian).
inline std::string DecodeCharacters(const uint8_t* p, size_t n, const std::string& what) {
    // An empty name has no compression byte either, so p[0] must not be read.
    if (n == 0) return "";
    std::string out;
    // Appends one code point as one to four UTF-8 bytes. 0xE9, for example, becomes C3 A9.
    auto put = [&](uint32_t cp) {
        if (cp < 0x80) out += char(cp);
        else if (cp < 0x800) out += char(0xC0 | cp >> 6), out += char(0x80 | (cp & 0x3F));
        else if (cp < 0x10000)
            out += char(0xE0 | cp >> 12), out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
        else
            out += char(0xF0 | cp >> 18), out += char(0x80 | ((cp >> 12) & 0x3F)),
                out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
    };
    if (p[0] == 8) {
        for (size_t i = 1; i < n; ++i) put(p[i]);
    } else if (p[0] == 16) {
        EXPECT_EQ((n - 1) % 2, 0u) << what << ": odd 16-bit name";
        for (size_t i = 1; i + 1 < n; i += 2) {
            uint32_t u = uint32_t(p[i]) << 8 | p[i + 1];
            // A high surrogate is joined with the unit after it, if there is one. D83D DE00 gives
            // 0x10000 + 0xF400 + 0x200 = 0x1F600, and the extra step skips the second unit.
            if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
                uint32_t low = uint32_t(p[i + 2]) << 8 | p[i + 3];
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
            put(u);
        }
    } else {
        ADD_FAILURE() << what << ": compression ID " << int(p[0]);
    }
    return out;
}

// A d-string field of `width` bytes.
inline std::string DString(const uint8_t* field, size_t width, const std::string& what) {
    // The last byte of the field counts the bytes in use, including the compression byte. A text
    // of five 8-bit characters is stored with 6.
    size_t used = field[width - 1];
    if (used == 0) return "";
    EXPECT_LE(used, width - 1) << what;
    for (size_t i = used; i < width - 1; ++i) EXPECT_EQ(field[i], 0) << what << ": byte after the text";
    // The count is clamped so that a wrong one, reported above, still cannot take the decoder out
    // of the field.
    return DecodeCharacters(field, std::min(used, width - 1), what);
}

// One file or folder as the walk found it. Both block numbers are relative to the partition, so
// Report::partitionStart must be added to reach a sector of the image.
struct Node {
    std::string path;  // "/Nested/inner.txt"; the root is ""
    bool directory = false;
    // Taken from the identifier that names the node in its parent folder, not from its own File
    // Entry.
    bool hidden = false;
    uint32_t entryBlock = 0;
    uint32_t firstBlock = 0;  // of the data or the identifier stream
    // The information length the File Entry declares, which ReadEntry compares with the sum of its
    // extents.
    uint64_t size = 0;
    size_t extents = 0;
};

struct Report {
    uint32_t sectors = 0;         // N
    uint32_t partitionStart = 0;  // U
    uint32_t folders = 0, files = 0;
    // The first count includes the two blocks of the file set descriptor and its terminator, so it
    // is also the block where the identifier streams begin.
    uint32_t entrySectors = 0, identifierSectors = 0;  // E, I
    std::string label;
    std::vector<Node> nodes;  // in File Entry block order
    // Searches linearly for an exact path; the root answers to "". The pointer leads into `nodes`
    // and lasts as long as that vector is neither changed nor destroyed.
    const Node* Find(const std::string& path) const {
        for (const Node& n : nodes)
            if (n.path == path) return &n;
        return nullptr;
    }
};

// Runs the checks over one image. The visited blocks and unique IDs are not reset between walks,
// so each Walk needs a fresh Walker; a second one would report the root as reached twice.
class Walker {
public:
    // The image is held by reference and must outlive the Walker, so a temporary string must not
    // be passed.
    Walker(const std::string& image, bool joliet) : image_(image), joliet_(joliet) {}
    // The files' data may lie in another order than their File Entries (with
    // gaps between them), as in a DVD-Video image.
    void SetFreeDataOrder() { freeDataOrder_ = true; }

    Report Walk() {
        Report r;
        // The minimum size makes the fixed sectors up to 256 readable without further bounds
        // checks. A rejected image yields an empty report.
        if (image_.size() % kBlock != 0 || image_.size() < 300 * kBlock) {
            ADD_FAILURE() << "image of " << image_.size() << " bytes";
            return r;
        }
        n_ = uint32_t(image_.size() / kBlock);
        r.sectors = n_;
        CheckVolumeArea();
        // Anchors at 256 and N - 1.
        for (uint32_t at : {256u, n_ - 1}) {
            const uint8_t* a = Sector(at);
            CheckTag(a, 2, at, kBlock, "anchor at " + std::to_string(at));
            // Both anchors must give the same two extents: 32768 bytes, or 16 sectors, at sector
            // 32 for the main sequence, and as many at 48 for the reserve.
            EXPECT_EQ(Le32(a + 16), 32768u);
            EXPECT_EQ(Le32(a + 20), 32u);
            EXPECT_EQ(Le32(a + 24), 32768u);
            EXPECT_EQ(Le32(a + 28), 48u);
        }
        // This has to come first, since it reads the partition's start and length, on which Block
        // and the remaining checks depend.
        CheckSequences(r);
        CheckIntegrity();
        // An ASSERT in a helper leaves that helper alone, so the walk is stopped here. EXPECT and
        // ADD_FAILURE faults are not fatal and let it go on.
        if (::testing::Test::HasFatalFailure()) return r;
        WalkFileSet(r);
        // The integrity descriptor counts what the walk found.
        const uint8_t* lvid = Sector(64);
        EXPECT_EQ(Le32(lvid + 120), r.files) << "files in the integrity descriptor";
        EXPECT_EQ(Le32(lvid + 124), r.folders) << "folders in the integrity descriptor";
        // The recorded value is the next ID to hand out, so it must lie above the highest one
        // found or a new entry could repeat an ID.
        EXPECT_GT(Le64(lvid + 40), maxUniqueId_) << "next unique ID";
        return r;
    }

    // Does no bounds check, so `s` must be below n_.
    const uint8_t* Sector(uint32_t s) const {
        return reinterpret_cast<const uint8_t*>(image_.data()) + size_t(s) * kBlock;
    }
    // Meaningful once CheckSequences has set u_; until then u_ is 0 and this is the same as
    // Sector.
    const uint8_t* Block(uint32_t b) const { return Sector(u_ + b); }

private:
    bool ZeroSector(uint32_t s) const {
        const uint8_t* p = Sector(s);
        for (size_t i = 0; i < kBlock; ++i)
            if (p[i]) return false;
        return true;
    }

    // Sectors 0-256: the system area, ISO descriptors, recognition sequence and
    // UDF volume structure, every other sector zero.
    void CheckVolumeArea() {
        // Without Joliet the ISO descriptors are sector 16 and the terminator at 17, so
        // recognition starts at 18. The Joliet descriptor at 17 moves both along by one.
        uint32_t vrs = joliet_ ? 19 : 18;
        EXPECT_EQ(std::memcmp(Sector(16) + 1, "CD001", 5), 0);
        EXPECT_EQ(Sector(16)[0], 1);
        if (joliet_) {
            EXPECT_EQ(Sector(17)[0], 2);
        }
        EXPECT_EQ(Sector(vrs - 1)[0], 255) << "terminator";
        const char* ids[] = {"BEA01", "NSR02", "TEA01"};
        for (uint32_t i = 0; i < 3; ++i) {
            const uint8_t* p = Sector(vrs + i);
            EXPECT_EQ(p[0], 0);
            EXPECT_EQ(std::memcmp(p + 1, ids[i], 5), 0) << "recognition sector " << vrs + i;
            EXPECT_EQ(p[6], 1);
            // ASSERT rather than EXPECT, so that a sector full of stray bytes gives one failure
            // instead of some two thousand. It also skips the rest of this method.
            for (size_t k = 7; k < kBlock; ++k) ASSERT_EQ(p[k], 0) << "recognition sector " << vrs + i;
        }
        // The first anchor, the integrity descriptor and its terminator. The loops below add the
        // ISO and recognition sectors from 16 and the six descriptors of each sequence.
        std::set<uint32_t> used{256, 64, 65};
        for (uint32_t s = 16; s < vrs + 3; ++s) used.insert(s);
        for (uint32_t i = 0; i < 6; ++i) used.insert(32 + i), used.insert(48 + i);
        for (uint32_t s = 0; s <= 256; ++s)
            if (!used.count(s)) {
                EXPECT_TRUE(ZeroSector(s)) << "sector " << s << " should be zero";
            }
        // Volume-structure descriptors take 512 bytes of their sectors.
        for (uint32_t s : used) {
            // The ISO and recognition sectors are not 512-byte structures, so the tail check
            // leaves them out.
            if (s < 32) continue;
            const uint8_t* p = Sector(s);
            for (size_t k = 512; k < kBlock; ++k) ASSERT_EQ(p[k], 0) << "sector " << s << " byte " << k;
        }
    }

    void CheckSequences(Report& r) {
        // The order is part of the check: index i is also the offset from the start of the
        // sequence, and the code below reads sectors 32 to 36 on that assumption.
        const uint16_t ids[] = {1, 4, 5, 6, 7, 8};
        // A full 512-byte descriptor gives 512 - 16 = 496. The logical volume descriptor ends
        // after its one 6-byte partition map, (440 + 6) - 16 = 430, and the unallocated space
        // descriptor holds no extents, 24 - 16 = 8.
        const uint16_t crcLengths[] = {496, 496, 496, 430, 8, 496};
        for (uint32_t base : {32u, 48u})
            for (uint32_t i = 0; i < 6; ++i) {
                const uint8_t* d = Sector(base + i);
                CheckTag(d, ids[i], base + i, 512, "volume descriptor at " + std::to_string(base + i));
                EXPECT_EQ(Le16(d + 10), crcLengths[i]) << "CRC length at " << base + i;
                if (i < 5) {
                    EXPECT_EQ(Le32(d + 16), i) << "sequence number at " << base + i;
                }
                // The reserve sequence repeats the main one.
                if (base == 48) {
                    // The 16 tag bytes are left out because the location in them, and with it the
                    // checksum, differs between the two copies.
                    EXPECT_EQ(std::memcmp(d + 16, Sector(32 + i) + 16, 496), 0) << "reserve " << i;
                }
            }
        const uint8_t* pvd = Sector(32);
        r.label = DString(pvd + 24, 32, "volume identifier");
        std::string set = DString(pvd + 72, 128, "volume set identifier");
        EXPECT_FALSE(set.empty());
        for (char c : set) EXPECT_TRUE(c >= '0' && c <= '9') << set;
        EXPECT_EQ(Le16(pvd + 56), 1);
        EXPECT_EQ(Le16(pvd + 60), 2);
        EXPECT_EQ(Le32(pvd + 64), 1u);
        EXPECT_EQ(std::memcmp(pvd + 201, "OSTA Compressed Unicode", 23), 0);
        CheckTimestamp(pvd + 376, "volume recording time");
        EXPECT_EQ(Regid(pvd + 388), "*Tallowin Vandrel");

        const uint8_t* iuvd = Sector(33);
        EXPECT_EQ(Regid(iuvd + 20), "*UDF LV Info");
        EXPECT_EQ(Le16(iuvd + 44), 0x0102);
        EXPECT_EQ(DString(iuvd + 116, 128, "LV info identifier"), lvLabel());

        const uint8_t* pd = Sector(34);
        EXPECT_EQ(Le16(pd + 20), 1);
        EXPECT_EQ(Le16(pd + 22), 0);
        // The flags byte of the identifier, tested by itself because Regid skips it.
        EXPECT_EQ(pd[24], 2);
        EXPECT_EQ(Regid(pd + 24), "+NSR02");
        EXPECT_EQ(Le32(pd + 184), 1u) << "read-only access";
        u_ = Le32(pd + 188);
        r.partitionStart = u_;
        // With 1000 sectors and a start of 257 the length is 742, covering sectors 257 to 998 and
        // leaving 999 to the second anchor.
        EXPECT_EQ(Le32(pd + 192), n_ - u_ - 1) << "the partition ends before the last sector";
        partitionLength_ = Le32(pd + 192);

        const uint8_t* lvd = Sector(35);
        EXPECT_EQ(Le32(lvd + 212), 2048u);
        EXPECT_EQ(Regid(lvd + 216), "*OSTA UDF Compliant");
        EXPECT_EQ(Le16(lvd + 240), 0x0102);
        // The extent of the file set: two blocks from block 0 of partition 0, which WalkFileSet
        // reads as the descriptor and its terminator.
        EXPECT_EQ(Le32(lvd + 248), 4096u);
        EXPECT_EQ(Le32(lvd + 252), 0u);
        EXPECT_EQ(Le16(lvd + 256), 0);
        // The map table is 6 bytes long with one map in it. The checks from byte 440 on cover that
        // map: type 1, length 6, volume 1, partition number 0.
        EXPECT_EQ(Le32(lvd + 264), 6u);
        EXPECT_EQ(Le32(lvd + 268), 1u);
        // Two sectors from 64: the integrity descriptor and the terminator that CheckIntegrity
        // reads at 65.
        EXPECT_EQ(Le32(lvd + 432), 4096u);
        EXPECT_EQ(Le32(lvd + 436), 64u);
        EXPECT_EQ(lvd[440], 1);
        EXPECT_EQ(lvd[441], 6);
        EXPECT_EQ(Le16(lvd + 442), 1);
        EXPECT_EQ(Le16(lvd + 444), 0);
        EXPECT_EQ(DString(lvd + 84, 128, "logical volume identifier"), lvLabel());
        EXPECT_EQ(Le32(Sector(36) + 20), 0u) << "unallocated space";
    }

    // Read from sector 35 at each call instead of being stored, so it does not depend on
    // CheckSequences having run.
    std::string lvLabel() { return DString(Sector(35) + 84, 128, "logical volume identifier"); }

    void CheckIntegrity() {
        const uint8_t* lvid = Sector(64);
        CheckTag(lvid, 9, 64, 512, "integrity descriptor");
        CheckTimestamp(lvid + 16, "integrity time");
        EXPECT_EQ(Le32(lvid + 28), 1u) << "closed";
        EXPECT_EQ(Le32(lvid + 32), 0u);
        EXPECT_EQ(Le32(lvid + 72), 1u);
        // The implementation use runs from byte 88 to 133: a 32-byte identifier, the two 4-byte
        // counts that Walk compares, and three 2-byte revisions, 46 in all.
        EXPECT_EQ(Le32(lvid + 76), 46u);
        EXPECT_EQ(Le32(lvid + 80), 0u);
        // The size recorded for the partition must match its descriptor, while the free space
        // before it is 0.
        EXPECT_EQ(Le32(lvid + 84), partitionLength_);
        EXPECT_EQ(Regid(lvid + 88), "*Tallowin Vandrel");
        EXPECT_EQ(Le16(lvid + 128), 0x0102);
        EXPECT_EQ(Le16(lvid + 130), 0x0102);
        EXPECT_EQ(Le16(lvid + 132), 0x0102);
        CheckTag(Sector(65), 8, 65, 512, "integrity terminator");
    }

    void WalkFileSet(Report& r) {
        // Blocks 0 to 2 must exist before they are read: the descriptor, its terminator and the
        // root's File Entry.
        ASSERT_LT(u_ + 2, n_);
        const uint8_t* fsd = Block(0);
        CheckTag(fsd, 256, 0, 512, "file set descriptor");
        CheckTimestamp(fsd + 16, "file set time");
        EXPECT_EQ(Le16(fsd + 28), 3);
        EXPECT_EQ(DString(fsd + 304, 32, "file set identifier"), r.label);
        EXPECT_EQ(DString(fsd + 112, 128, "file set volume identifier"), lvLabel());
        EXPECT_EQ(Le32(fsd + 400), 2048u);
        EXPECT_EQ(Regid(fsd + 416), "*OSTA UDF Compliant");
        CheckTag(Block(1), 8, 1, 512, "file set terminator");

        // Folders in depth-first pre-order, then the files' entries.
        std::vector<Node> folders, files;
        // The root is its own parent, so block 2 is passed as the parent that its first identifier
        // has to name.
        Visit(Le32(fsd + 404), 2, "", false, folders, files);
        // When the walk failed before reaching the root there is no layout to compare, and the
        // checks below would just add noise.
        if (::testing::Test::HasFailure() && folders.empty()) return;
        r.folders = uint32_t(folders.size());
        r.files = uint32_t(files.size());
        // The 2 stands for the file set descriptor and its terminator. With 3 folders and 12 files
        // this is 17: entries in blocks 2 to 16, streams from 17.
        r.entrySectors = r.folders + r.files + 2;
        for (size_t i = 0; i < folders.size(); ++i)
            EXPECT_EQ(folders[i].entryBlock, 2 + i) << folders[i].path << ": folder entries in pre-order";
        // Streams follow one another from E in the same order; the data from E + I.
        uint32_t next = r.entrySectors;
        for (const Node& f : folders) {
            EXPECT_EQ(f.firstBlock, next) << f.path << ": identifier stream";
            next += uint32_t((f.size + kBlock - 1) / kBlock);
        }
        r.identifierSectors = next - r.entrySectors;
        // Visit collects files folder by folder as it meets them, which need not be the order of
        // their entries, so they are sorted before the check for consecutive blocks.
        std::sort(files.begin(), files.end(), [](const Node& a, const Node& b) { return a.entryBlock < b.entryBlock; });
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].entryBlock, r.folders + 2 + i) << files[i].path << ": file entries follow the folders'";
            // `next` then stays at the end of the identifier streams, where the overlap check
            // below starts.
            if (freeDataOrder_) continue;
            // An empty file is held to this too: it must name the block where the next data begin,
            // and it does not move `next`.
            EXPECT_EQ(files[i].firstBlock, next) << files[i].path << ": data in File Entry order";
            next += uint32_t((files[i].size + kBlock - 1) / kBlock);
        }
        if (freeDataOrder_) {
            // The data follow the streams in any order, no two files sharing a block.
            std::vector<const Node*> byData;
            for (const Node& f : files) byData.push_back(&f);
            std::sort(byData.begin(), byData.end(),
                      [](const Node* a, const Node* b) { return a->firstBlock < b->firstBlock; });
            for (const Node* f : byData) {
                // Greater or equal, so gaps pass and an overlap fails.
                EXPECT_GE(f->firstBlock, next) << f->path << ": data overlaps what comes before it";
                next = f->firstBlock + uint32_t((f->size + kBlock - 1) / kBlock);
            }
        }
        EXPECT_LE(next, partitionLength_) << "data beyond the partition";
        // Folder entries come before file entries and both lists are in block order by now, so
        // joining them keeps the order Report promises.
        r.nodes = folders;
        r.nodes.insert(r.nodes.end(), files.begin(), files.end());
    }

    // Reads the File Entry at `block`; fills node and returns its allocation
    // descriptors' (length, position) pairs.
    std::vector<std::pair<uint32_t, uint32_t>> ReadEntry(uint32_t block, Node& node, uint16_t& links,
                                                         const std::string& what) {
        std::vector<std::pair<uint32_t, uint32_t>> ads;
        // Tested before the block is touched. On this early return the node keeps its defaults, so
        // Visit treats it as a file with no links.
        if (block >= partitionLength_) {
            ADD_FAILURE() << what << ": File Entry block " << block << " outside the partition";
            return ads;
        }
        const uint8_t* fe = Block(block);
        uint32_t eaLength = Le32(fe + 168), adLength = Le32(fe + 172);
        // The two lengths come from the entry itself, so nothing is computed from them unless the
        // tag and CRC hold.
        if (!CheckTag(fe, 261, block, kBlock, what + " File Entry")) return ads;
        // The CRC must reach the end of the allocation descriptors. With 132 bytes of attributes
        // and one descriptor that is 176 + 132 + 8 - 16 = 300.
        EXPECT_EQ(size_t(Le16(fe + 10)), 176 + eaLength + adLength - 16) << what;
        EXPECT_EQ(Le16(fe + 20), 4) << what;
        EXPECT_EQ(Le16(fe + 24), 1) << what;
        EXPECT_EQ(Le16(fe + 34), 0x0230) << what;
        EXPECT_EQ(Le32(fe + 36), 0xFFFFFFFFu) << what;
        EXPECT_EQ(Le32(fe + 44), 0x14A5u) << what;
        EXPECT_EQ(Le32(fe + 108), 1u) << what;
        EXPECT_EQ(Regid(fe + 128), "*Tallowin Vandrel") << what;
        for (int t = 0; t < 3; ++t) CheckTimestamp(fe + 72 + 12 * t, what + " time");
        node.directory = fe[27] == 4;
        EXPECT_TRUE(fe[27] == 4 || fe[27] == 5) << what << ": file type " << int(fe[27]);
        links = Le16(fe + 48);
        uint64_t id = Le64(fe + 160);
        // The root has 0 and every other entry its block plus 13, so the entry in block 3 has 16.
        // Walk later compares the highest ID with the integrity descriptor.
        EXPECT_EQ(id, block == 2 ? 0u : block + 13u) << what << ": unique ID";
        EXPECT_TRUE(uniqueIds_.insert(id).second) << what << ": unique ID used twice";
        maxUniqueId_ = std::max(maxUniqueId_, id);

        // Extended attributes: header, free space, CGMS.
        EXPECT_EQ(eaLength, 132u) << what;
        const uint8_t* eah = fe + 176;
        CheckTag(eah, 262, block, 24, what + " attribute header");
        EXPECT_EQ(Le16(eah + 10), 8);
        EXPECT_EQ(Le32(eah + 16), 24u);
        // The application attributes would start at 132, the very end of the area, so there are
        // none.
        EXPECT_EQ(Le32(eah + 20), 132u);
        struct Attribute {
            size_t offset, length, useLength;
            const char* id;
        };
        for (Attribute a : {Attribute{200, 52, 4, "*UDF FreeEASpace"}, Attribute{252, 56, 8, "*UDF DVD CGMS Info"}}) {
            const uint8_t* p = fe + a.offset;
            EXPECT_EQ(Le32(p), 2048u) << what;
            EXPECT_EQ(p[4], 1) << what;
            EXPECT_EQ(Le32(p + 8), a.length) << what;
            EXPECT_EQ(Le32(p + 12), a.useLength) << what;
            EXPECT_EQ(Regid(p + 16), a.id) << what;
            EXPECT_EQ(Le16(p + 40), 0x0102) << what;
            uint16_t sum = 0;
            // A plain 16-bit sum of the 48 bytes in front of the checksum field.
            for (int i = 0; i < 48; ++i) sum = uint16_t(sum + p[i]);
            EXPECT_EQ(Le16(p + 48), sum) << what << ": " << a.id << " header checksum";
        }

        // Short allocation descriptors: whole blocks but the last, contiguous.
        EXPECT_EQ(adLength % 8, 0u) << what;
        // At least one descriptor is required, even for an empty file.
        EXPECT_GE(adLength, 8u) << what;
        uint64_t total = 0;
        // The second condition keeps a corrupt adLength from leading past the end of the block.
        // With 132 bytes of attributes 217 descriptors fit.
        for (uint32_t i = 0; i < adLength / 8 && 176 + eaLength + 8 * i + 8 <= kBlock; ++i) {
            const uint8_t* ad = fe + 176 + eaLength + 8 * i;
            // The top two bits hold the extent type and the other 30 the length in bytes.
            uint32_t length = Le32(ad) & 0x3FFFFFFF;
            EXPECT_EQ(Le32(ad) >> 30, 0u) << what << ": extent type";
            // The largest multiple of 2048 that 30 bits can hold, so a longer file has to be split
            // between whole blocks.
            EXPECT_LE(length, (1u << 30) - 2048) << what;
            if (!ads.empty()) {
                EXPECT_EQ(ads.back().first % kBlock, 0u) << what << ": a partial block before another extent";
                // An extent of 4096 bytes at block 100 must be followed by one at 102. Visit and
                // FileBytes rely on this when they read from firstBlock in one run.
                EXPECT_EQ(Le32(ad + 4), ads.back().second + ads.back().first / kBlock) << what << ": not contiguous";
            }
            ads.emplace_back(length, Le32(ad + 4));
            total += length;
        }
        node.size = Le64(fe + 56);
        EXPECT_EQ(node.size, total) << what << ": information length";
        EXPECT_EQ(Le64(fe + 64), (total + kBlock - 1) / kBlock) << what << ": blocks recorded";
        node.entryBlock = block;
        node.firstBlock = ads.empty() ? 0 : ads[0].second;
        node.extents = ads.size();
        // The sum is made in 64 bits so that a huge position cannot wrap round and pass.
        for (auto [length, position] : ads)
            EXPECT_LE(uint64_t(position) + (length + kBlock - 1) / kBlock, partitionLength_) << what;
        return ads;
    }

    void Visit(uint32_t block, uint32_t parentBlock, const std::string& path, bool hidden, std::vector<Node>& folders,
               std::vector<Node>& files) {
        // Besides reporting shared entries, this ends the recursion when a folder leads back to
        // one of its ancestors.
        if (!visited_.insert(block).second) {
            ADD_FAILURE() << path << ": File Entry " << block << " reached twice";
            return;
        }
        Node node;
        node.path = path;
        node.hidden = hidden;
        uint16_t links = 0;
        ReadEntry(block, node, links, path.empty() ? "/" : path);
        if (!node.directory) {
            EXPECT_EQ(links, 1) << path;
            files.push_back(node);
            return;
        }
        // Added before its children are visited, which is what gives the list its pre-order.
        folders.push_back(node);
        // The stream is not read when it would leave the partition. The folder stays in the
        // report, but its children are not visited.
        if (uint64_t(node.firstBlock) + (node.size + kBlock - 1) / kBlock > partitionLength_) return;
        std::string stream;
        for (uint64_t i = 0; i < node.size; i += kBlock)
            stream.append(reinterpret_cast<const char*>(Block(uint32_t(node.firstBlock + i / kBlock))), kBlock);
        // Cuts off the unused end of the last block, which would otherwise be parsed as more
        // identifiers.
        stream.resize(size_t(node.size));
        const uint8_t* s = reinterpret_cast<const uint8_t*>(stream.data());
        size_t pos = 0;
        uint16_t subfolders = 0;
        bool first = true;
        struct Child {
            uint32_t block;
            std::string path;
            bool hidden, directory;
        };
        std::vector<Child> children;
        while (pos < stream.size()) {
            const std::string what = (path.empty() ? "/" : path) + " identifier at byte " + std::to_string(pos);
            // 38 bytes is the fixed part of an identifier, including the length fields read next.
            if (pos + 38 > stream.size()) {
                ADD_FAILURE() << what << ": truncated";
                break;
            }
            const uint8_t* f = s + pos;
            size_t nameLength = f[19], useLength = Le16(f + 36);
            // Rounded up to a multiple of 4. A name field of 11 bytes gives 38 + 11 = 49, so the
            // identifier takes 52.
            size_t length = 4 * ((38 + useLength + nameLength + 3) / 4);
            if (pos + length > stream.size()) {
                ADD_FAILURE() << what << ": runs past the stream";
                break;
            }
            // The location is the block in which the identifier starts, even when it runs on into
            // the next one. One at byte 2040 still belongs to the stream's first block.
            CheckTag(f, 257, node.firstBlock + uint32_t(pos / kBlock), length, what);
            EXPECT_EQ(Le16(f + 10), length - 16) << what;
            EXPECT_EQ(Le16(f + 16), 1) << what;
            EXPECT_EQ(useLength, 0u) << what;
            EXPECT_EQ(Le32(f + 20), 2048u) << what;
            for (size_t k = 38 + nameLength; k < length; ++k) EXPECT_EQ(f[k], 0) << what << ": padding";
            uint8_t characteristics = f[18];
            uint32_t icb = Le32(f + 24);
            if (first) {
                // Bit 0, the hidden flag, is masked off and tested below. What remains is 8 for
                // the parent plus 2 for a directory.
                EXPECT_EQ(characteristics & ~1, 10) << what << ": parent entry first";
                EXPECT_EQ(nameLength, 0u) << what;
                EXPECT_EQ(icb, parentBlock) << what << ": parent";
                EXPECT_EQ((characteristics & 1) != 0, hidden) << what << ": hidden folder";
            } else {
                EXPECT_EQ(characteristics & 8, 0) << what;
                std::string name = DecodeCharacters(f + 38, nameLength, what);
                EXPECT_FALSE(name.empty()) << what;
                bool directory = (characteristics & 2) != 0;
                subfolders += directory;
                // Children are gathered first and visited once the whole stream has been read, so
                // a broken identifier further on does not lose those already found.
                children.push_back({icb, path + "/" + name, (characteristics & 1) != 0, directory});
            }
            first = false;
            pos += length;
        }
        // One link for the folder itself and one for the parent entry in each subfolder, so two
        // subfolders give 3. The count uses the directory bits, not the File Entries.
        EXPECT_EQ(links, subfolders + 1) << path << ": link count";
        for (const Child& c : children) Visit(c.block, block, c.path, c.hidden, folders, files);
        // The file type agrees with the identifier's directory bit.
        for (const Child& c : children) {
            bool found = false;
            // Visit sorts each node into a list by its file type, so a child whose bit says
            // otherwise is missing from the list searched here.
            for (const Node& n : c.directory ? folders : files) found = found || n.path == c.path;
            EXPECT_TRUE(found) << c.path << ": directory bit and file type disagree";
        }
    }

    const std::string& image_;
    bool joliet_;
    bool freeDataOrder_ = false;
    // Sectors in the image, first sector of the partition, and length of the partition in blocks.
    // Walk sets the first and CheckSequences the other two.
    uint32_t n_ = 0, u_ = 0, partitionLength_ = 0;
    std::set<uint32_t> visited_;
    std::set<uint64_t> uniqueIds_;
    uint64_t maxUniqueId_ = 0;
};

// The bytes of a file the walk found.
inline std::string FileBytes(const std::string& image, const Report& r, const Node& node) {
    // Adding the partition start turns the block into a sector of the image. The file is read as
    // one run, which holds because its extents are contiguous.
    size_t at = (size_t(r.partitionStart) + node.firstBlock) * kBlock;
    // A range beyond the image gives "", the same result as an empty file; compare node.size to
    // tell them apart.
    if (at + node.size > image.size()) return "";
    return image.substr(at, size_t(node.size));
}

}  // namespace udfcheck
