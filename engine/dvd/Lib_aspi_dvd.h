// Lib_aspi_dvd: the DVD command set. Classifies a drive and the medium in it,
// reports the writable capacity and the space already used, reads the copy
// protection and region bytes, lists and sets DVD speeds, reserves a track,
// formats DVD+RW, closes a session and blanks DVD-RW. READ CAPACITY lives with
// the reading operations (Lib_aspi_read) and the bridge's DVD close with the
// bridge commands (Lib_aspi_brimlet).
//
// Every operation runs on the calling thread, sends one command at a time and
// shows no box: failures come back as -1 or a neutral value (media -1, 0
// blocks, class -1, protection unchanged). Every offset taken from a reply is
// checked against the bytes the reply holds and the reply area.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Bytes.h"
#include "Lib_aspi.h"

// DvdMediaType.
enum : int {
    DVD_MEDIA_NONE = -1,
    DVD_MEDIA_ROM = 100,
    DVD_MEDIA_RAM = 101,
    DVD_MEDIA_R = 102,
    DVD_MEDIA_RW = 103,
    DVD_MEDIA_PLUS_R = 104,
    DVD_MEDIA_PLUS_RW = 105,
};

// DvdDriveClass.
enum : int { DVD_CLASS_NONE = -1, DVD_CLASS_READER = 100, DVD_CLASS_WRITER = 102 };

// The SET STREAMING performance descriptor (big-endian fields).
constexpr size_t kStreamingDescriptorSize = 28;
struct StreamingDescriptor {
    uint8_t bytes[kStreamingDescriptorSize] = {};
};
// Restore-drive-defaults only, or read and write size `kbps` with read time
// 1 ms and write time 1000 ms over LBA 0 to 0.
StreamingDescriptor MakeStreamingDescriptor(int kbps, bool restoreDefaults);

// SessionMarkerSector: byte 0 = 12, "!!MS" at 1-4 (any letter case), the next
// session's start at 36-39 (little-endian, 0 none). True with *next for a
// marker sector of 2048 bytes.
bool ParseSessionMarker(const uint8_t* sector, uint32_t* next);

// Byte order of replies, command blocks and descriptors.
inline uint32_t ReadBe32(const uint8_t* p) { return bytes::getBe32(p); }
inline uint16_t ReadBe16(const uint8_t* p) { return bytes::getBe16(p); }
inline void WriteBe32(uint8_t* p, uint32_t v) { bytes::putBe32(p, v); }
inline void WriteBe16(uint8_t* p, uint16_t v) { bytes::putBe16(p, v); }

// Reply areas. The speed list's is sized for the 32 descriptors it asks for
// (8-byte header and 16 bytes each).
constexpr int kConfigurationReplySize = 248;
constexpr int kDvdStructureReplySize = 2052;
constexpr int kCopyrightReplySize = 36;
constexpr int kFormatCapacitiesReplySize = 248;
constexpr int kPerformanceReplySize = 248;
constexpr int kMaxDvdWriteSpeeds = 32;
constexpr int kSpeedListReplySize = 8 + 16 * kMaxDvdWriteSpeeds;
// Bound on the session markers followed by GetUsedDvdSize.
constexpr int kMaxSessionMarkers = 256;
constexpr uint32_t kDvdCloseSettleMs = 500;
constexpr uint32_t kDvdBlankSettleMs = 1000;

// Class from the capabilities page (DVD reading bits) and the profile list;
// bufferKb from the page. -1 with class -1 and 0 KB when the page cannot be read.
int GetDvdDriveClass(int adapter, int target, int lun, int* driveClass, int* bufferKb);
// The first profile the drive lists (in its order) that maps to another medium
// than 100; 100 when none does or the command fails.
void GetProfileMediaType(int adapter, int target, int lun, int* media);
int ProfileToMediaType(int profile);
// The medium from the book type of READ DVD STRUCTURE format 0; when that read
// fails, from the format capacities. 0 (media maybe -1), or -1 when both fail.
int GetDvdMediaType(int adapter, int target, int lun, int* media);
// Media 105 for a first formattable type 0x26, 104 for more than 500000 blocks,
// else -1; blocks from the current capacity descriptor. Either output may be null.
void MediaTypeFromFormatCapacities(int adapter, int target, int lun, int* media, uint32_t* blocks);
// Copy protection (0 none, 1 CSS/CPPM; another system leaves it) and region byte.
int GetDvdCopyright(int adapter, int target, int lun, uint8_t* protection, uint8_t* region);
// Writable blocks of the medium (0 when none, or when a write-once disc holds data).
uint32_t GetDvdCapacity(int adapter, int target, int lun);
// Blocks in use: the session-marker chain, else the ISO 9660 and UDF sizes
// found in sectors 16 to 34, bounded by READ CAPACITY. blockLength: READ CAPACITY's.
void GetUsedDvdSize(int adapter, int target, int lun, uint32_t* used, uint32_t* blockLength);
// Read and write speed in KB/s: the capabilities page for media 103, else the
// first write speed descriptor.
int GetDvdSpeed(int adapter, int target, int lun, int media, int* readKbps, int* writeKbps);
// The write speeds of the descriptors, from the first up to the first 0, into
// speeds (kMaxDvdWriteSpeeds entries).
int ListDvdWriteSpeeds(int adapter, int target, int lun, int* speeds, int* count);
// KB/s as a DVD speed factor with one decimal (1380 KB/s is 1x).
float KbpsToDvdX(int kbps);
int SetStreaming(int adapter, int target, int lun, const uint8_t* descriptor, int length);
int RestoreDefaultSpeed(int adapter, int target, int lun);
int SetDvdWriteSpeed(int adapter, int target, int lun, int kbps);
// Reserves `blocks` rounded up to whole ECC blocks of 16.
int ReserveDvdTrack(int adapter, int target, int lun, uint32_t blocks);
// FORMAT UNIT type 0x26 over `blocks`, returning when formatting ends. A
// refused command leaves its request (with the drive's sense) in *refusal when
// one is given, for a caller that reports it.
int FormatDvdPlusRw(int adapter, int target, int lun, uint32_t blocks, ScsiRequestBlock* refusal = nullptr);
// The CLOSE TRACK/SESSION function that ends the session on a medium: 2 (close
// the session) on DVD-R and DVD-RW, 3 (stop background formatting) on DVD+RW,
// 6 (finalize) on DVD+R and every other medium.
uint8_t DvdSessionCloseFunction(int media);
// CLOSE TRACK/SESSION with DvdSessionCloseFunction of the medium; 500 ms pause
// after. A refusal as FormatDvdPlusRw's.
int CloseDvdSession(int adapter, int target, int lun, uint8_t immediate, int media,
                    ScsiRequestBlock* refusal = nullptr);
// READ DISC INFORMATION: the disc status (0 blank, 1 appendable, 2 complete,
// 3 other), or -1 when the command fails.
int ReadDvdDiscStatus(int adapter, int target, int lun);
constexpr int kDvdDiscComplete = 2;
// The current profile of GET CONFIGURATION (0 none), or -1 when the command fails.
int GetCurrentProfile(int adapter, int target, int lun);
// The profile of a DVD-RW in restricted overwrite mode.
constexpr int kProfileDvdRwRestricted = 0x13;
// The block count of the first format descriptor of `formatType` that READ
// FORMAT CAPACITIES offers (0 when none is offered or the command fails).
uint32_t OfferedFormatBlocks(int adapter, int target, int lun, uint8_t formatType);
constexpr uint8_t kFormatTypePlusRw = 0x26;
// BLANK with the immediate bit (0 full, 1 minimal); once accepted, waits until
// the disc is ready again (WaitEraseReady). 0 blanked and ready; -1 refused (a
// refusal as FormatDvdPlusRw's); kBlankNotReady when the drive took the command
// but did not become ready within kEraseReadyLimitMs.
int BlankDvd(int adapter, int target, int lun, int blankType, ScsiRequestBlock* refusal = nullptr);
// 1 when the write parameters page lets BUFE change, else 0.
int HasBufferUnderrunFreeDvd(int adapter, int target, int lun);
