/*
 * Fills caller-supplied buffers with the descriptors of a UDF 1.02 volume, from the anchor and the
 * volume sequence down to file entries and directory records; it does no input or output and keeps
 * no state between calls. Each descriptor builder clears its buffer, sets the fields in
 * little-endian order and calls MakeUdfTag last, because the tag holds a CRC of the body. A byte
 * changed afterwards needs a new tag. Names pass through UdfCharacters, which chooses 8-bit or
 * 16-bit characters. The caller plans the layout: the location given to a builder must be the
 * block where that descriptor is written.
 */
#include "Lib_udf.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "Bytes.h"
#include "Tunedisk_iso9660.h"

namespace {

// The character bytes a file identifier may hold: its length field is one
// byte and counts the compression ID.
constexpr size_t kMaxIdentifierBytes = 254;

constexpr const char* kImplementationId = "*Tallowin Vandrel";
constexpr const char* kDomainId = "*OSTA UDF Compliant";
// The revision in binary-coded decimal: 0x0102 is UDF 1.02.
constexpr uint16_t kUdfRevision = 0x0102;
// Domain flags: hard and soft write protection.
constexpr uint8_t kDomainFlags = 3;

void PutImplementationId(uint8_t* field) { MakeRegid(field, 0, kImplementationId, 0, 0); }

// An implementation-use extended attribute: type 2048, subtype 1, its length,
// the length of its implementation use, the identifier and the header checksum.
void PutImplementationAttribute(uint8_t* p, uint32_t length, uint32_t useLength, const char* identifier) {
    bytes::putLe32(p, 2048);
    p[4] = 1;
    bytes::putLe32(p + 8, length);
    bytes::putLe32(p + 12, useLength);
    MakeRegid(p + 16, 0, identifier, kUdfRevision, 0);
    // Computed last, since it sums the 48 bytes before it, including both lengths and the
    // identifier.
    bytes::putLe16(p + 48, EaHeaderChecksum(p));
}

// The seven volume descriptors of a sequence carry these sequence numbers.
void PutSequenceNumber(uint8_t* buffer, uint32_t number) { bytes::putLe32(buffer + 16, number); }

}  // namespace

// ---- tags -------------------------------------------------------------------------

uint16_t UdfCrc16(const uint8_t* data, size_t count) {
    // CRC with polynomial 0x1021, start value 0, highest bit first. The single byte 0x01 becomes
    // 0x0100, reaches 0x8000 after seven shifts, and the eighth shifts that bit out and leaves
    // 0x1021.
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc ^= uint16_t(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

namespace {
// Adds up the 16 tag bytes except byte 4, which holds the result; leaving it out lets the same sum
// serve both for writing and for verifying.
uint8_t TagChecksumOf(const uint8_t* descriptor) {
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum += descriptor[i];
    return uint8_t(sum);
}
}  // namespace

void UdfTagChecksum(uint8_t* descriptor) { descriptor[4] = TagChecksumOf(descriptor); }

// The body from byte 16 on must be complete before this call, and the buffer must hold at least 16
// + crcLength bytes.
void MakeUdfTag(uint8_t* descriptor, uint16_t identifier, uint16_t crcLength, uint32_t location) {
    bytes::putLe16(descriptor, identifier);
    // Descriptor version 2, the one that belongs with the NSR02 partition named in
    // BuildUdfPartition.
    bytes::putLe16(descriptor + 2, 2);
    descriptor[5] = 0;
    bytes::putLe16(descriptor + 6, 1);
    bytes::putLe16(descriptor + 8, UdfCrc16(descriptor + 16, crcLength));
    bytes::putLe16(descriptor + 10, crcLength);
    bytes::putLe32(descriptor + 12, location);
    // Has to come last: the checksum covers the CRC, its length and the location written above.
    UdfTagChecksum(descriptor);
}

// Checks the 16 tag bytes only. Damage in the body goes unnoticed here, since the CRC is not
// computed again.
bool VerifyUdfTagChecksum(const uint8_t* descriptor) { return descriptor[4] == TagChecksumOf(descriptor); }

uint16_t EaHeaderChecksum(const uint8_t* attribute) {
    uint16_t sum = 0;
    for (int i = 0; i < 48; ++i) sum = uint16_t(sum + attribute[i]);
    return sum;
}

// ---- fields -----------------------------------------------------------------------

bool NeedsUnicode(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast a signed char of 0x80 or more would be negative and be taken for a
        // control character.
        auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b >= 0x80;
    });
}

// maxBytes counts the character bytes alone; callers reserve the byte for the compression ID
// themselves. Text that is too long is cut without a report.
std::string UdfCharacters(std::string_view text, size_t maxBytes, uint8_t& compressionId) {
    if (!NeedsUnicode(text)) {
        compressionId = UdfCompression8;
        return std::string(text.substr(0, maxBytes));
    }
    compressionId = UdfCompression16;
    const std::string utf16 = ToUtf16Be(text);
    // A UTF-16 unit takes two bytes, so the byte limit is halved: 254 bytes leave room for 127
    // units.
    return std::string(CutUtf16Be(utf16, maxBytes / 2));
}

void MakeDString(uint8_t* field, size_t width, std::string_view text) {
    std::memset(field, 0, width);
    // Also keeps width - 2 below from wrapping round to a huge size.
    if (width < 2) return;
    uint8_t compression = 0;
    const std::string characters = UdfCharacters(text, width - 2, compression);
    field[0] = compression;
    std::memcpy(field + 1, characters.data(), characters.size());
    // The last byte of the field holds the used length, counting the compression ID: "NewVCD" in a
    // 32-byte field fills bytes 1 to 6 and puts 7 in byte 31.
    field[width - 1] = uint8_t(characters.size() + 1);
}

void MakeCs0Charspec(uint8_t* field) {
    // The zero left in byte 0 is the character set type, CS0.
    std::memset(field, 0, 64);
    std::memcpy(field + 1, "OSTA Compressed Unicode", 23);
}

void MakeUdfTimestamp(uint8_t* field, std::time_t time) {
    std::memset(field, 0, 12);
    std::tm local{};
    // A time that cannot be converted leaves the field all zero.
    if (!localtime_r(&time, &local)) return;
    // The offset the local clock had at that instant, daylight saving included.
    long minutes = std::clamp(local.tm_gmtoff / 60, -1440L, 1440L);
    // The top four bits are type 1, local time; the lower twelve are the offset in minutes as a
    // two's complement number. UTC+2 is 120 and gives 0x1078, UTC-5 is -300 and gives 0x1ED4.
    bytes::putLe16(field, uint16_t(0x1000 | (uint16_t(int16_t(minutes)) & 0x0FFF)));
    bytes::putLe16(field + 2, uint16_t(std::clamp(local.tm_year + 1900, 1, 9999)));
    field[4] = uint8_t(local.tm_mon + 1);
    field[5] = uint8_t(local.tm_mday);
    field[6] = uint8_t(local.tm_hour);
    field[7] = uint8_t(local.tm_min);
    // tm_sec may be 60 in a leap second, which the field does not allow.
    field[8] = uint8_t(std::min(local.tm_sec, 59));
}

void MakeRegid(uint8_t* field, uint8_t flags, std::string_view identifier, uint16_t suffixValue, uint8_t suffixByte) {
    std::memset(field, 0, 32);
    field[0] = flags;
    // The identifier field is 23 bytes wide; a longer name is cut so that it cannot run into the
    // suffix at byte 24.
    std::memcpy(field + 1, identifier.data(), std::min<size_t>(identifier.size(), 23));
    bytes::putLe16(field + 24, suffixValue);
    field[26] = suffixByte;
}

// Serves both as the extent of the volume structures, whose location is an absolute sector, and as
// a file's short allocation descriptor, whose location counts from the start of the partition. In
// the latter the top two bits of the length are the extent type, and 0 there means recorded data.
void MakeShortExtent(uint8_t* field, uint32_t length, uint32_t location) {
    bytes::putLe32(field, length);
    bytes::putLe32(field + 4, location);
}

void MakeLongAd(uint8_t* field, uint32_t length, uint32_t block) {
    // Clearing first leaves the partition reference at 0, the single partition map of the logical
    // volume.
    std::memset(field, 0, 16);
    bytes::putLe32(field, length);
    bytes::putLe32(field + 4, block);
}

void MakeType1PartitionMap(uint8_t* field) {
    field[0] = 1;
    field[1] = 6;
    bytes::putLe16(field + 2, 1);
    // Partition number 0 must agree with the number BuildUdfPartition writes at byte 22.
    bytes::putLe16(field + 4, 0);
}

// ---- volume structure -------------------------------------------------------

void BuildUdfPvd(uint8_t* buffer, uint32_t location, std::string_view volumeIdentifier,
                 std::string_view volumeSetIdentifier, std::time_t time) {
    std::memset(buffer, 0, kUdfDescriptorBytes);
    PutSequenceNumber(buffer, 0);
    MakeDString(buffer + 24, 32, volumeIdentifier);
    bytes::putLe16(buffer + 56, 1);
    bytes::putLe16(buffer + 58, 1);
    bytes::putLe16(buffer + 60, 2);
    bytes::putLe16(buffer + 62, 2);
    bytes::putLe32(buffer + 64, 1);
    bytes::putLe32(buffer + 68, 1);
    MakeDString(buffer + 72, 128, volumeSetIdentifier);
    MakeCs0Charspec(buffer + 200);
    MakeCs0Charspec(buffer + 264);
    MakeUdfTimestamp(buffer + 376, time);
    PutImplementationId(buffer + 388);
    // 496 is a 512-byte descriptor less its 16-byte tag, so the CRC covers the whole body.
    MakeUdfTag(buffer, UdfTagPrimaryVolume, 496, location);
}

void BuildUdfAnchor(uint8_t* buffer, uint32_t location, uint32_t mainSequence, uint32_t reserveSequence) {
    std::memset(buffer, 0, kUdfDescriptorBytes);
    // 32768 bytes are 16 sectors of 2048; the main and the reserve sequence each get that much
    // room.
    MakeShortExtent(buffer + 16, 32768, mainSequence);
    MakeShortExtent(buffer + 24, 32768, reserveSequence);
    MakeUdfTag(buffer, UdfTagAnchor, 496, location);
}

void BuildUdfIuvd(uint8_t* buffer, uint32_t location, std::string_view logicalVolumeIdentifier) {
    std::memset(buffer, 0, kUdfDescriptorBytes);
    PutSequenceNumber(buffer, 1);
    MakeRegid(buffer + 20, 0, "*UDF LV Info", kUdfRevision, 0);
    MakeCs0Charspec(buffer + 52);
    MakeDString(buffer + 116, 128, logicalVolumeIdentifier);
    PutImplementationId(buffer + 352);
    MakeUdfTag(buffer, UdfTagImplementationUse, 496, location);
}

void BuildUdfPartition(uint8_t* buffer, uint32_t location, uint32_t partitionStart, uint32_t partitionLength) {
    std::memset(buffer, 0, kUdfDescriptorBytes);
    PutSequenceNumber(buffer, 2);
    bytes::putLe16(buffer + 20, 1);  // allocated
    bytes::putLe16(buffer + 22, 0);
    MakeRegid(buffer + 24, 2, "+NSR02", 0, 0);
    bytes::putLe32(buffer + 184, 1);  // read only
    // An absolute sector. Block numbers in the file set, file entries and directory records count
    // from here.
    bytes::putLe32(buffer + 188, partitionStart);
    bytes::putLe32(buffer + 192, partitionLength);
    PutImplementationId(buffer + 196);
    MakeUdfTag(buffer, UdfTagPartition, 496, location);
}

void BuildUdfLvd(uint8_t* buffer, uint32_t location, std::string_view logicalVolumeIdentifier) {
    std::memset(buffer, 0, kUdfDescriptorBytes);
    PutSequenceNumber(buffer, 3);
    MakeCs0Charspec(buffer + 20);
    MakeDString(buffer + 84, 128, logicalVolumeIdentifier);
    bytes::putLe32(buffer + 212, uint32_t(kUdfBlockSize));
    MakeRegid(buffer + 216, 0, kDomainId, kUdfRevision, kDomainFlags);
    MakeLongAd(buffer + 248, 4096, 0);  // the File Set Descriptor
    // The partition map table is 6 bytes long and holds one map, the one written at byte 440.
    bytes::putLe32(buffer + 264, 6);
    bytes::putLe32(buffer + 268, 1);
    PutImplementationId(buffer + 272);
    // Sector 64 is fixed here and not passed in, so the layout must put the integrity descriptor
    // there.
    MakeShortExtent(buffer + 432, 4096, 64);  // the integrity sequence
    MakeType1PartitionMap(buffer + 440);
    // The descriptor ends with its map: 440 + 6 = 446 bytes, less the 16-byte tag gives 430.
    MakeUdfTag(buffer, UdfTagLogicalVolume, 430, location);
}

void BuildUdfUsd(uint8_t* buffer, uint32_t location) {
    std::memset(buffer, 0, kUdfDescriptorBytes);
    PutSequenceNumber(buffer, 4);
    // The descriptor lists no free extents, so it ends after the zero count at byte 20: 24 bytes
    // less the tag gives 8.
    MakeUdfTag(buffer, UdfTagUnallocatedSpace, 8, location);
}

void BuildUdfTerminator(uint8_t* buffer, uint32_t location) {
    std::memset(buffer, 0, kUdfDescriptorBytes);
    MakeUdfTag(buffer, UdfTagTerminating, 496, location);
}

void BuildUdfLvid(uint8_t* buffer, uint32_t location, std::time_t time, uint32_t partitionLength,
                  uint32_t directoryCount, uint32_t fileCount) {
    std::memset(buffer, 0, kUdfDescriptorBytes);
    MakeUdfTimestamp(buffer + 16, time);
    bytes::putLe32(buffer + 28, 1);  // close
    bytes::putLe64(buffer + 40, 0x7FFFFFFF);  // next unique ID
    bytes::putLe32(buffer + 72, 1);
    // The implementation use holds the 32-byte identifier, two 4-byte counts and three 2-byte
    // revisions, 46 bytes in all. It runs from byte 88 to 134, which less the tag gives the CRC
    // length of 118; a field added here changes both numbers.
    bytes::putLe32(buffer + 76, 46);
    bytes::putLe32(buffer + 80, 0);  // free space
    bytes::putLe32(buffer + 84, partitionLength);
    PutImplementationId(buffer + 88);
    bytes::putLe32(buffer + 120, fileCount);
    bytes::putLe32(buffer + 124, directoryCount);
    bytes::putLe16(buffer + 128, kUdfRevision);
    bytes::putLe16(buffer + 130, kUdfRevision);
    bytes::putLe16(buffer + 132, kUdfRevision);
    MakeUdfTag(buffer, UdfTagIntegrity, 118, location);
}

void BuildUdfFileSet(uint8_t* buffer, uint32_t location, std::string_view identifier, std::time_t time,
                     uint32_t rootDirectoryBlock) {
    std::memset(buffer, 0, kUdfDescriptorBytes);
    MakeUdfTimestamp(buffer + 16, time);
    bytes::putLe16(buffer + 28, 3);
    bytes::putLe16(buffer + 30, 3);
    bytes::putLe32(buffer + 32, 1);
    bytes::putLe32(buffer + 36, 1);
    MakeCs0Charspec(buffer + 48);
    MakeDString(buffer + 112, 128, identifier);
    MakeCs0Charspec(buffer + 240);
    MakeDString(buffer + 304, 32, identifier);
    MakeLongAd(buffer + 400, uint32_t(kUdfBlockSize), rootDirectoryBlock);
    MakeRegid(buffer + 416, 0, kDomainId, kUdfRevision, kDomainFlags);
    MakeUdfTag(buffer, UdfTagFileSet, 496, location);
}

// ---- file structure ---------------------------------------------------------------

size_t UdfExtentCount(uint64_t byteLength) {
    // Rounds up, so one byte over the maximum gives two extents. An empty file still gets one, of
    // length 0.
    return byteLength <= kUdfMaxExtentBytes ? 1 : size_t((byteLength + kUdfMaxExtentBytes - 1) / kUdfMaxExtentBytes);
}

size_t BuildUdfFileEntry(uint8_t* buffer, uint32_t location, bool isDirectory, std::time_t time,
                         uint32_t subdirectoryCount, uint32_t uniqueId, uint32_t dataBlock, uint64_t byteLength,
                         uint64_t blocksRecorded) {
    const size_t extents = UdfExtentCount(byteLength);
    // The base size already includes one allocation descriptor, so only further ones add 8 bytes:
    // three extents add 16.
    const size_t length = kUdfFileEntryBytes + 8 * (extents - 1);
    std::memset(buffer, 0, kUdfFileEntryMaxBytes);
    // Returns 0 with the buffer cleared and untagged when the file needs more extents than the
    // entry can hold; the caller must not write such an entry.
    if (length > kUdfFileEntryMaxBytes) return 0;
    bytes::putLe16(buffer + 20, 4);  // strategy 4
    bytes::putLe16(buffer + 24, 1);
    buffer[27] = isDirectory ? 4 : 5;
    bytes::putLe16(buffer + 34, 0x0230);  // short_ad, non-relocatable, archive, contiguous
    // All ones in the owner and group fields mean that neither is specified.
    bytes::putLe32(buffer + 36, 0xFFFFFFFF);
    bytes::putLe32(buffer + 40, 0xFFFFFFFF);
    bytes::putLe32(buffer + 44, 0x14A5);  // read and execute for everyone
    // A directory is linked once from its parent and once by the parent entry of each
    // subdirectory: three subdirectories give 4. With a count of 0 the result is 1.
    bytes::putLe16(buffer + 48, uint16_t(subdirectoryCount + 1));
    bytes::putLe64(buffer + 56, byteLength);
    bytes::putLe64(buffer + 64, blocksRecorded);
    MakeUdfTimestamp(buffer + 72, time);
    MakeUdfTimestamp(buffer + 84, time);
    MakeUdfTimestamp(buffer + 96, time);
    bytes::putLe32(buffer + 108, 1);
    PutImplementationId(buffer + 128);
    bytes::putLe64(buffer + 160, uniqueId);
    bytes::putLe32(buffer + 168, 132);
    bytes::putLe32(buffer + 172, uint32_t(8 * extents));

    // The extended attributes: their header is tagged on its own 8 bytes
    // before the attributes follow it.
    uint8_t* header = buffer + 176;
    // The implementation attributes start at 24, right behind this header. The application
    // attributes start at 132, the end of the space, so there are none.
    bytes::putLe32(header + 16, 24);
    bytes::putLe32(header + 20, 132);
    MakeUdfTag(header, UdfTagExtendedAttributeHeader, 8, location);
    // The two attributes follow each other without a gap: 200 + 52 = 252 and 252 + 56 = 308, where
    // the allocation descriptors begin. With the 24-byte header they make up the 132 bytes
    // declared at byte 168.
    PutImplementationAttribute(buffer + 200, 52, 4, "*UDF FreeEASpace");
    PutImplementationAttribute(buffer + 252, 56, 8, "*UDF DVD CGMS Info");

    uint8_t* ad = buffer + 308;
    uint64_t remaining = byteLength;
    uint32_t block = dataBlock;
    for (size_t i = 0; i < extents; ++i, ad += 8) {
        uint64_t piece = std::min(remaining, kUdfMaxExtentBytes);
        MakeShortExtent(ad, uint32_t(piece), block);
        remaining -= piece;
        // The step is that of a full extent, which is right because only the last piece can be
        // shorter. The file's data must therefore lie in one unbroken run of blocks from dataBlock
        // on.
        block += uint32_t(kUdfMaxExtentBytes / kUdfBlockSize);
    }
    // Tagged last, as its CRC also covers the attribute header's own tag and the allocation
    // descriptors.
    MakeUdfTag(buffer, UdfTagFileEntry, uint16_t(length - 16), location);
    return length;
}

size_t UdfFileIdentifierLength(std::string_view name) {
    if (name.empty()) return kUdfParentEntryBytes;
    uint8_t compression = 0;
    size_t nameBytes = UdfCharacters(name, kMaxIdentifierBytes, compression).size() + 1;
    // 38 fixed bytes plus the compression ID and the name, rounded up to a multiple of 4:
    // "README.TXT" needs 38 + 11 = 49 and takes 52.
    return 4 * ((nameBytes + 38 + 3) / 4);
}

size_t BuildUdfFileIdentifier(uint8_t* buffer, size_t bufferSize, uint32_t location, std::string_view name,
                              bool isDirectory, bool isHidden, uint32_t icbBlock) {
    // Clears the whole of bufferSize, not just this record, so a caller packing records into one
    // block must pass only the space that is left.
    std::memset(buffer, 0, bufferSize);
    const size_t length = UdfFileIdentifierLength(name);
    if (length > bufferSize) return 0;
    bytes::putLe16(buffer + 16, 1);
    uint8_t characteristics = uint8_t((isDirectory ? UdfFidDirectory : 0) | (isHidden ? UdfFidHidden : 0));
    // An empty name stands for the entry that leads back to the parent directory; its identifier
    // length stays 0 and icbBlock must then be the parent's file entry.
    if (name.empty()) {
        characteristics |= UdfFidParent | UdfFidDirectory;
    } else {
        uint8_t compression = 0;
        // The same limit as in UdfFileIdentifierLength, so that the name fits the length computed
        // there. At 254 bytes the length field below reaches 255, the most one byte can hold.
        const std::string characters = UdfCharacters(name, kMaxIdentifierBytes, compression);
        buffer[19] = uint8_t(characters.size() + 1);
        buffer[38] = compression;
        std::memcpy(buffer + 39, characters.data(), characters.size());
    }
    buffer[18] = characteristics;
    MakeLongAd(buffer + 20, uint32_t(kUdfBlockSize), icbBlock);
    MakeUdfTag(buffer, UdfTagFileIdentifier, uint16_t(length - 16), location);
    return length;
}
