/*
 * Tests the functions that write UDF descriptors into raw byte buffers. Each test runs a table of
 * cases or fixed inputs through a builder and then reads fields back at fixed offsets with the
 * little-endian readers and tag checks of udfcheck. Most buffers start filled with 0xEE, so a byte
 * that a builder left alone can be told from one it cleared. Expected lengths, checksums and
 * extents are written out as numbers or computed here, so an error in a builder cannot hide by
 * being repeated in the expectation.
 */
#include "Lib_udf.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TunediskTestSupport.h"
#include "UdfCheckSupport.h"

using namespace udfcheck;

TEST(UdfDescriptors, CrcIsXmodem) {
    const char* digits = "123456789";
    // 0x31C3 is the published check value of the XMODEM variant of CRC-16 for these nine digits.
    EXPECT_EQ(UdfCrc16(reinterpret_cast<const uint8_t*>(digits), 9), 0x31C3);
    // With a start value of 0 and no final inversion, zeros of any length give 0; a variant
    // starting at 0xFFFF would fail here. 496 is a 512-byte descriptor without its 16-byte tag.
    std::vector<uint8_t> zeros(496, 0);
    EXPECT_EQ(UdfCrc16(zeros.data(), zeros.size()), 0);
    // Against the bit-by-bit reference over a descriptor-sized pattern.
    std::vector<uint8_t> pattern(496);
    // The cast keeps the value modulo 256. As 37 is odd, 256 steps go through every byte value
    // once, so 496 bytes cover all of them.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 37 + 11);
    EXPECT_EQ(UdfCrc16(pattern.data(), pattern.size()), Crc16(pattern.data(), pattern.size()));
}

TEST(UdfDescriptors, DStringForms) {
    struct Case {
        const char* what;
        std::string text;
        size_t width;
        // 8 or 16, the bits per stored character, kept in the first byte of the field.
        uint8_t compression;
        std::string characters;
    };
    const std::string snowman16("\x26\x03", 2);
    // The first byte holds the compression and the last the used length, so a 32-byte field has
    // room for 30 bytes: 30 characters of 8 bits or 15 of 16 bits. One control byte or one byte
    // above 0x7F switches the whole text to 16 bits, so "a\tb" takes 6 bytes.
    const Case cases[] = {
        {"printable ASCII", "LABEL 1", 32, 8, "LABEL 1"},
        {"empty", "", 32, 8, ""},
        {"one byte above 0x7F", "Gr\xC3\xBC" "n", 32, 16, std::string("\0G\0r\0\xFC\0n", 8)},
        {"a control byte", "a\tb", 32, 16, std::string("\0a\0\t\0b", 6)},
        {"30 ASCII bytes fit", std::string(30, 'x'), 32, 8, std::string(30, 'x')},
        {"cut to 30 bytes", std::string(40, 'y'), 32, 8, std::string(30, 'y')},
        {"cut to 15 units", std::string(20, '\x01'), 32, 16, [] {
             std::string s;
             // The explicit count of 2 is needed because the literal begins with a zero byte,
             // where a plain C string would end.
             for (int i = 0; i < 15; ++i) s += std::string("\0\x01", 2);
             return s;
         }()},
        {"a surrogate pair is not split", std::string(14, 'a') + "\xF0\x9F\x98\x80", 32, 16, [] {
             std::string s;
             for (int i = 0; i < 14; ++i) s += std::string("\0a", 2);
             return s;  // 14 units; the pair would need units 15 and 16
         }()},
        {"128-byte field", "Tunestack_2026", 128, 8, "Tunestack_2026"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> field(k.width, 0xEE);
        MakeDString(field.data(), k.width, k.text);
        EXPECT_EQ(field[0], k.compression);
        // The used length includes the compression byte: "LABEL 1" has 7 characters and stores 8,
        // and the empty text stores 1.
        EXPECT_EQ(field[k.width - 1], k.characters.size() + 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(field.data()) + 1, k.characters.size()), k.characters);
        // The gap between the text and the length byte must have been cleared by the builder,
        // since the field started as 0xEE.
        for (size_t i = 1 + k.characters.size(); i < k.width - 1; ++i) ASSERT_EQ(field[i], 0) << i;
        EXPECT_EQ(NeedsUnicode(k.text), k.compression == 16);
    }
}

TEST(UdfDescriptors, FileIdentifierLengthsAndCharacteristics) {
    struct Case {
        const char* what;
        std::string name;
        bool directory, hidden;
        // 38 fixed bytes plus the name, rounded up to a multiple of 4: "abc" gives 38 + 4 = 42,
        // hence 44.
        size_t length;
        // The name length counts the compression byte, so "abc" gives 4, and the parent entry has
        // no name bytes at all. The characteristics add up 1 for hidden, 2 for a directory and 8
        // for the parent entry: 11 is all three.
        uint8_t nameLength, characteristics;
    };
    // The name length is a single byte, so 255 is the limit: one compression byte plus 254
    // characters of 8 bits, or 127 units of 16 bits. Both come to 38 + 255 = 293, padded to 296.
    const Case cases[] = {
        {"one ASCII letter", "A", false, false, 40, 2, 0},
        {"three ASCII letters", "abc", false, false, 44, 4, 0},
        {"two 16-bit characters", "\xC3\xBC\xE2\x82\xAC", false, false, 44, 5, 0},
        {"parent entry", "", true, false, 40, 0, 10},
        {"parent entry of a hidden folder", "", true, true, 40, 0, 11},
        {"hidden directory", "Dir", true, true, 44, 4, 3},
        {"hidden file", "f.txt", false, true, 44, 6, 1},
        {"a name cut to 254 bytes", std::string(300, 'n'), false, false, 296, 255, 0},
        {"a 16-bit name cut to 127 units", std::string(200, '\x02'), false, false, 296, 255, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        uint8_t buffer[400];
        std::memset(buffer, 0xEE, sizeof buffer);
        size_t length = BuildUdfFileIdentifier(buffer, sizeof buffer, 77, k.name, k.directory, k.hidden, 9);
        EXPECT_EQ(length, k.length);
        // The length computed from the name alone must agree with the length really built.
        EXPECT_EQ(UdfFileIdentifierLength(k.name), k.length);
        EXPECT_EQ(buffer[19], k.nameLength);
        EXPECT_EQ(buffer[18], k.characteristics);
        CheckTag(buffer, 257, 77, length, "identifier");
        // The CRC covers what follows the 16-byte tag, padding included: 24 bytes for a 40-byte
        // identifier.
        EXPECT_EQ(Le16(buffer + 10), length - 16);
        EXPECT_EQ(Le32(buffer + 20), 2048u);
        EXPECT_EQ(Le32(buffer + 24), 9u);
        // The check runs to the end of the buffer, so the builder has to clear all the space it
        // was given, not just the padding of its record.
        for (size_t i = 38 + k.nameLength; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0) << i;
    }
    uint8_t small[40];
    // 40 bytes would hold a one-letter name, but "abc" needs 44; a buffer too small gives length
    // 0.
    EXPECT_EQ(BuildUdfFileIdentifier(small, sizeof small, 0, "abc", false, false, 2), 0u);
}

TEST(UdfDescriptors, TimestampCarriesTheLocalOffset) {
    struct Case {
        const char* zone;
        std::time_t time;
        int offsetMinutes;
        int year, month, day, hour, minute;
    };
    // POSIX zone strings count hours west of Greenwich, so "XST-5:45" lies 345 minutes east: 20:00
    // UTC on 31 December becomes 01:45 on 1 January of the next year. The two EST5EDT rows differ
    // only by daylight saving, -240 against -300 minutes.
    const Case cases[] = {
        {"UTC0", Utc(2026, 12, 17, 9, 30), 0, 2026, 12, 17, 9, 30},
        {"XST-5:45", Utc(2026, 12, 31, 20, 0), 345, 2027, 1, 1, 1, 45},
        {"YST3:30", Utc(2026, 1, 1, 1, 0), -210, 2025, 12, 31, 21, 30},
        {"EST5EDT,M3.2.0,M11.1.0", Utc(2026, 7, 4, 16, 0), -240, 2026, 7, 4, 12, 0},
        {"EST5EDT,M3.2.0,M11.1.0", Utc(2026, 12, 4, 17, 0), -300, 2026, 12, 4, 12, 0},
        {"CST-8", Utc(2026, 3, 1, 0, 0), 480, 2026, 3, 1, 8, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.zone);
        ScopedZone zone(k.zone);
        uint8_t t[12];
        std::memset(t, 0xEE, sizeof t);
        MakeUdfTimestamp(t, k.time);
        // The top four bits hold type 1, local time, and the low twelve the offset in two's
        // complement: -210 becomes 0xF2E, so the field reads 0x1F2E.
        EXPECT_EQ(Le16(t), uint16_t(0x1000 | (k.offsetMinutes & 0x0FFF)));
        EXPECT_EQ(Le16(t + 2), k.year);
        EXPECT_EQ(t[4], k.month);
        EXPECT_EQ(t[5], k.day);
        EXPECT_EQ(t[6], k.hour);
        EXPECT_EQ(t[7], k.minute);
        EXPECT_EQ(t[8], 0);
        EXPECT_EQ(t[9] | t[10] | t[11], 0);
        CheckTimestamp(t, "timestamp");
    }
}

TEST(UdfDescriptors, VolumeDescriptorsTagged) {
    struct Case {
        const char* what;
        std::function<void(uint8_t*)> build;
        // The CRC length counts from byte 16. 496 reaches the end of the 512 bytes, while 8 covers
        // only bytes 16 to 23.
        uint16_t id, crcLength;
    };
    const std::time_t now = Utc(2026, 12, 17, 8, 0);
    const Case cases[] = {
        {"primary", [&](uint8_t* b) { BuildUdfPvd(b, 32, "LABEL", "1797494400", now); }, 1, 496},
        {"anchor", [](uint8_t* b) { BuildUdfAnchor(b, 32, 32, 48); }, 2, 496},
        {"implementation use", [](uint8_t* b) { BuildUdfIuvd(b, 32, "LABEL"); }, 4, 496},
        {"partition", [](uint8_t* b) { BuildUdfPartition(b, 32, 300, 999); }, 5, 496},
        {"logical volume", [](uint8_t* b) { BuildUdfLvd(b, 32, "LABEL"); }, 6, 430},
        {"unallocated space", [](uint8_t* b) { BuildUdfUsd(b, 32); }, 7, 8},
        {"terminating", [](uint8_t* b) { BuildUdfTerminator(b, 32); }, 8, 496},
        {"integrity", [&](uint8_t* b) { BuildUdfLvid(b, 32, now, 999, 3, 7); }, 9, 118},
        {"file set", [&](uint8_t* b) { BuildUdfFileSet(b, 32, "LABEL", now, 2); }, 256, 496},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> buffer(2048, 0xEE);
        k.build(buffer.data());
        CheckTag(buffer.data(), k.id, 32, 512, k.what);
        EXPECT_EQ(Le16(buffer.data() + 10), k.crcLength);
        EXPECT_TRUE(VerifyUdfTagChecksum(buffer.data()));
        // The tag checksum is a sum over the tag's bytes, so flipping one bit in byte 7 has to
        // break it.
        buffer[7] ^= 1;
        EXPECT_FALSE(VerifyUdfTagChecksum(buffer.data()));
        for (size_t i = 512; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << "wrote beyond 512 bytes";
    }
}

TEST(UdfDescriptors, FileEntryExtentsAndLength) {
    // An extent length has 30 usable bits, and an extent that is followed by another must be whole
    // 2048-byte blocks. The largest multiple of 2048 below 2^30 is therefore the limit.
    const uint64_t kMax = (uint64_t(1) << 30) - 2048;
    struct Case {
        const char* what;
        uint64_t size;
        std::vector<uint32_t> extentLengths;
    };
    // Each full extent falls 2048 bytes short of 1 GiB, and the shortfall collects in the last
    // one: 3 GiB and 5 bytes leave 3 * 2048 + 5 = 6149. An empty file still has one extent, of
    // length 0.
    const Case cases[] = {
        {"empty", 0, {0}},
        {"one byte", 1, {1}},
        {"largest single extent", kMax, {uint32_t(kMax)}},
        {"one byte more", kMax + 1, {uint32_t(kMax), 1}},
        {"1 GiB", uint64_t(1) << 30, {uint32_t(kMax), 2048}},
        {"3 GiB and 5 bytes", (uint64_t(3) << 30) + 5, {uint32_t(kMax), uint32_t(kMax), uint32_t(kMax), 6149}},
        {"4 GiB less one", (uint64_t(4) << 30) - 1,
         {uint32_t(kMax), uint32_t(kMax), uint32_t(kMax), uint32_t(kMax), 8191}},
    };
    const std::time_t now = Utc(2026, 6, 1, 12, 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        uint8_t fe[kUdfFileEntryMaxBytes + 16];
        std::memset(fe, 0xEE, sizeof fe);
        uint64_t blocks = (k.size + 2047) / 2048;
        size_t length = BuildUdfFileEntry(fe, 40, false, now, 0, 53, 1000, k.size, blocks);
        // 316 bytes already include the first 8-byte extent at offset 308; five extents give 316 +
        // 32 = 348.
        ASSERT_EQ(length, 316 + 8 * (k.extentLengths.size() - 1));
        CheckTag(fe, 261, 40, length, "File Entry");
        EXPECT_EQ(Le16(fe + 10), length - 16);
        EXPECT_EQ(Le64(fe + 56), k.size) << "the full 64-bit length";
        EXPECT_EQ(Le64(fe + 64), blocks);
        EXPECT_EQ(Le32(fe + 172), 8 * k.extentLengths.size());
        EXPECT_EQ(fe[27], 5);
        EXPECT_EQ(Le16(fe + 48), 1);
        EXPECT_EQ(Le64(fe + 160), 53u);
        uint32_t position = 1000;
        for (size_t i = 0; i < k.extentLengths.size(); ++i) {
            EXPECT_EQ(Le32(fe + 308 + 8 * i), k.extentLengths[i]) << i;
            EXPECT_EQ(Le32(fe + 312 + 8 * i), position) << i;
            // All extents but the last are whole blocks, so the division loses nothing that
            // matters: after a full extent at 1000 the next begins at 1000 + 524287 = 525287.
            position += k.extentLengths[i] / 2048;
        }
        for (size_t i = length; i < kUdfFileEntryMaxBytes; ++i) ASSERT_EQ(fe[i], 0) << i;
        EXPECT_EQ(UdfExtentCount(k.size), k.extentLengths.size());
    }
    // A directory: file type 4 and its subfolders in the link count.
    uint8_t fe[kUdfFileEntryMaxBytes];
    EXPECT_EQ(BuildUdfFileEntry(fe, 2, true, now, 3, 0, 20, 120, 1), 316u);
    EXPECT_EQ(fe[27], 4);
    // Three subfolders plus one link for the directory itself.
    EXPECT_EQ(Le16(fe + 48), 4);
    // The extended attributes as a reader checks them.
    CheckTag(fe + 176, 262, 2, 24, "attribute header");
    EXPECT_EQ(Le16(fe + 176 + 10), 8);
    // The two attributes start at 200 and 252, and each keeps its checksum 48 bytes in and its
    // identifier 16 bytes in, hence 248 and 216, then 300 and 268.
    EXPECT_EQ(Le16(fe + 248), EaHeaderChecksum(fe + 200));
    EXPECT_EQ(Le16(fe + 300), EaHeaderChecksum(fe + 252));
    EXPECT_EQ(Regid(fe + 216), "*UDF FreeEASpace");
    EXPECT_EQ(Regid(fe + 268), "*UDF DVD CGMS Info");
}
