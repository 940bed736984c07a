// Lib_udf: the UDF 1.02 descriptors of a DVD image (ECMA-167 structures under
// the OSTA UDF 1.02 rules). Each builder clears the caller's buffer, fills one
// descriptor and tags it last. Numbers are little-endian; a logical block is a
// 2048-byte sector. Volume-structure locations are absolute sectors,
// file-structure locations are blocks inside partition 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

inline constexpr size_t kUdfBlockSize = 2048;
// Bytes a volume-structure builder fills.
inline constexpr size_t kUdfDescriptorBytes = 512;
// A File Entry with its two extended attributes and one short allocation descriptor.
inline constexpr size_t kUdfFileEntryBytes = 316;
// The largest extent one short allocation descriptor describes: its length
// field has 30 bits, and an extent that is not the last must end on a block.
inline constexpr uint64_t kUdfMaxExtentBytes = (uint64_t(1) << 30) - kUdfBlockSize;
// Room for the File Entry of any file below 4 GiB (five descriptors).
inline constexpr size_t kUdfFileEntryMaxBytes = kUdfFileEntryBytes + 4 * 8;
// The parent entry of a File Identifier stream.
inline constexpr size_t kUdfParentEntryBytes = 40;

enum : uint16_t {
    UdfTagPrimaryVolume = 1,
    UdfTagAnchor = 2,
    UdfTagImplementationUse = 4,
    UdfTagPartition = 5,
    UdfTagLogicalVolume = 6,
    UdfTagUnallocatedSpace = 7,
    UdfTagTerminating = 8,
    UdfTagIntegrity = 9,
    UdfTagFileSet = 256,
    UdfTagFileIdentifier = 257,
    UdfTagFileEntry = 261,
    UdfTagExtendedAttributeHeader = 262,
};

// File characteristics of a File Identifier Descriptor.
enum : uint8_t { UdfFidHidden = 1, UdfFidDirectory = 2, UdfFidParent = 8 };

// Compression IDs of d-strings and file identifiers.
enum : uint8_t { UdfCompression8 = 8, UdfCompression16 = 16 };

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no final inversion.
uint16_t UdfCrc16(const uint8_t* bytes, size_t count);
// Stores byte 4 of the tag: the low 8 bits of the sum of bytes 0-3 and 5-15.
void UdfTagChecksum(uint8_t* descriptor);
// Version 2, serial 1, the CRC over crcLength bytes from byte 16, then the checksum.
void MakeUdfTag(uint8_t* descriptor, uint16_t identifier, uint16_t crcLength, uint32_t location);
// True when byte 4 is the checksum of the other 15 tag bytes.
bool VerifyUdfTagChecksum(const uint8_t* descriptor);
// The header checksum of an implementation-use extended attribute: the 16-bit
// sum of its first 48 bytes.
uint16_t EaHeaderChecksum(const uint8_t* attribute);

// A text needs 16-bit characters when any byte is below 0x20 or at least 0x80.
bool NeedsUnicode(std::string_view text);
// The characters of a UDF text: for 8-bit texts the bytes, for 16-bit ones
// UTF-16 big-endian; cut on a character boundary to at most maxBytes.
std::string UdfCharacters(std::string_view text, size_t maxBytes, uint8_t& compressionId);
// A d-string of `width` bytes: compression ID, at most width - 2 character
// bytes, and in the last byte the bytes used including the compression ID.
void MakeDString(uint8_t* field, size_t width, std::string_view text);
void MakeCs0Charspec(uint8_t* field);
// 12 bytes: type 1 (local time) with the offset the local clock had then.
void MakeUdfTimestamp(uint8_t* field, std::time_t time);
void MakeRegid(uint8_t* field, uint8_t flags, std::string_view identifier, uint16_t suffixValue, uint8_t suffixByte);
// extent_ad and short_ad: length, then location.
void MakeShortExtent(uint8_t* field, uint32_t length, uint32_t location);
// long_ad in partition 0.
void MakeLongAd(uint8_t* field, uint32_t length, uint32_t block);
void MakeType1PartitionMap(uint8_t* field);

// Volume-structure builders: buffers of at least kUdfDescriptorBytes.
void BuildUdfPvd(uint8_t* buffer, uint32_t location, std::string_view volumeIdentifier,
                 std::string_view volumeSetIdentifier, std::time_t time);
void BuildUdfAnchor(uint8_t* buffer, uint32_t location, uint32_t mainSequence, uint32_t reserveSequence);
void BuildUdfIuvd(uint8_t* buffer, uint32_t location, std::string_view logicalVolumeIdentifier);
void BuildUdfPartition(uint8_t* buffer, uint32_t location, uint32_t partitionStart, uint32_t partitionLength);
void BuildUdfLvd(uint8_t* buffer, uint32_t location, std::string_view logicalVolumeIdentifier);
void BuildUdfUsd(uint8_t* buffer, uint32_t location);
void BuildUdfTerminator(uint8_t* buffer, uint32_t location);
void BuildUdfLvid(uint8_t* buffer, uint32_t location, std::time_t time, uint32_t partitionLength,
                  uint32_t directoryCount, uint32_t fileCount);
void BuildUdfFileSet(uint8_t* buffer, uint32_t location, std::string_view identifier, std::time_t time,
                     uint32_t rootDirectoryBlock);

// Short allocation descriptors a body of this many bytes needs (at least one).
size_t UdfExtentCount(uint64_t byteLength);
// A File Entry at block `location` into a buffer of at least
// kUdfFileEntryMaxBytes: one short allocation descriptor, or for a body of
// more than kUdfMaxExtentBytes one per such piece over consecutive blocks
// from dataBlock. Returns its length (316, plus 8 per further descriptor), 0
// for a body that would need more than five descriptors.
size_t BuildUdfFileEntry(uint8_t* buffer, uint32_t location, bool isDirectory, std::time_t time,
                         uint32_t subdirectoryCount, uint32_t uniqueId, uint32_t dataBlock, uint64_t byteLength,
                         uint64_t blocksRecorded);

// Length of the File Identifier Descriptor of a name (0 bytes: the parent entry).
size_t UdfFileIdentifierLength(std::string_view name);
// Clears bufferSize bytes and builds the File Identifier Descriptor of `name`
// (an empty name makes the parent entry) pointing at File Entry block icbBlock.
// Returns its length, 0 when it does not fit the buffer.
size_t BuildUdfFileIdentifier(uint8_t* buffer, size_t bufferSize, uint32_t location, std::string_view name,
                              bool isDirectory, bool isHidden, uint32_t icbBlock);
