/*
 * Asks a DVD drive about itself and its disc, and sends the commands that set speed, reserve,
 * format, close and blank. Commands built here go through SendDvdCommand, replies by way of
 * ReadReply, and the parsers then take big-endian fields at fixed offsets, limited by the lengths
 * the drive reports. Larger answers are put together from smaller ones: GetDvdCapacity needs the
 * media type first and then, for write-once discs, the used size. Nothing is remembered between
 * calls, so each answer costs fresh commands to the drive.
 */
#include "Lib_aspi_dvd.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Lib_aspi.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "TimeSeam.h"

namespace {

constexpr uint8_t kFormatUnit = 0x04;
constexpr uint8_t kReadFormatCapacities = 0x23;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kGetConfiguration = 0x46;
constexpr uint8_t kReadDiscInformation = 0x51;
constexpr uint8_t kReserveTrack = 0x53;
constexpr uint8_t kCloseTrackSession = 0x5B;
constexpr uint8_t kBlank = 0xA1;
constexpr uint8_t kGetPerformance = 0xAC;
constexpr uint8_t kReadDvdStructure = 0xAD;
constexpr uint8_t kSetStreaming = 0xB6;

// The LUN goes in bits 5-7 of CDB byte 1: LUN 1 gives 0x20.
uint8_t LunBits(int lun) { return uint8_t((lun & 0x07) << 5); }

// One command with its own request; a data-in reply lands in `data` (zeroed
// first), a data-out parameter list is taken from it. The final status; a
// failed request is copied to *refusal when one is given.
uint8_t SendDvdCommand(int adapter, int target, int lun, uint8_t* cdb, uint8_t cdbLength, uint8_t flags,
                       uint8_t* data, int length, int pump, ScsiRequestBlock* refusal = nullptr) {
    // After a failed command the caller's buffer holds zeros rather than old bytes, because the
    // copy back happens only on REQUEST_DONE.
    if (data && flags == ASPI_FLAG_DATA_IN) std::memset(data, 0, size_t(length));
    ScsiCommand command(adapter, target, lun, flags, data ? uint32_t(length) : 0, cdbLength);
    // ORed in, so flags a caller has put in the low bits of byte 1 survive. This changes the
    // caller's own array.
    cdb[1] |= LunBits(lun);
    std::memcpy(command.Cdb(), cdb, cdbLength);
    if (data && flags == ASPI_FLAG_DATA_OUT) std::memcpy(command.Data(), data, size_t(length));
    // Replies and SetStreaming pass pump 0; reserve, format, close and blank pass 1.
    const uint8_t status = command.Execute(pump);
    if (data && flags == ASPI_FLAG_DATA_IN && status == REQUEST_DONE) std::memcpy(data, command.Data(), size_t(length));
    // On success *refusal is not touched, so its content means something only after a failure.
    if (refusal && status != REQUEST_DONE) {
        *refusal = command.Srb();
        refusal->data = nullptr;  // the command's buffer ends with it
    }
    return status;
}

// True says that the command finished, not how much arrived; callers still check the reply's own
// length fields.
bool ReadReply(int adapter, int target, int lun, uint8_t* cdb, uint8_t cdbLength, uint8_t* reply, int length) {
    return SendDvdCommand(adapter, target, lun, cdb, cdbLength, ASPI_FLAG_DATA_IN, reply, length, 0) == REQUEST_DONE;
}

// Bytes a reply holds by its 4-byte length field (which counts what follows
// it), bounded by the reply area.
int Received32(const uint8_t* reply, int area) {
    // Added in 64 bits, so a length field of 0xFFFFFFFF can't wrap round to 3. A field of 28 means
    // 32 bytes.
    return int(std::min<uint64_t>(uint64_t(ReadBe32(reply)) + 4, uint64_t(area)));
}

// A byte of a mode page, 0 past the page as its length byte gives it.
uint8_t PageAt(const uint8_t* reply, const ModePageSpan& span, int at) {
    // The length byte doesn't count the page's first two bytes: with length 20, offsets 0 to 21
    // are valid.
    return at < span.pageLength + 2 ? reply[span.page + at] : 0;
}

bool EqualNoCase(const uint8_t* bytes, const char* text) {
    // The text's end sets the count, so the sector bytes need no terminator.
    for (size_t i = 0; text[i]; ++i)
        if (std::toupper(bytes[i]) != std::toupper(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// The descriptor tag's checksum: byte 4 is the sum of bytes 0-3 and 5-15.
bool UdfTagChecksumPasses(const uint8_t* tag) {
    // The sum wraps at 256. A tag of sixteen zeros passes too, so the caller must also check the
    // tag's identifier.
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum = uint8_t(sum + tag[i]);
    return sum == tag[4];
}

// Reads one 2048-byte block; sector must have room for it.
bool ReadSector(int adapter, int target, int lun, uint32_t address, uint8_t* sector) {
    return ReadSectors(adapter, target, lun, kRead10, 2048, address, 1, sector, 0, 0) == REQUEST_DONE;
}

}  // namespace

StreamingDescriptor MakeStreamingDescriptor(int kbps, bool restoreDefaults) {
    StreamingDescriptor d;
    if (restoreDefaults) {
        // Bit 2 of byte 0 asks the drive to return to its default performance, so no rate is
        // filled in.
        d.bytes[0] = 0x04;
        return d;
    }
    WriteBe32(d.bytes + 12, uint32_t(kbps));
    WriteBe32(d.bytes + 16, 1);
    WriteBe32(d.bytes + 20, uint32_t(kbps));
    // The write rate is a size in kilobytes over a time in milliseconds: kbps 11080 with 1000 asks
    // for 11080 KB a second.
    WriteBe32(d.bytes + 24, 1000);
    return d;
}

// A marker has 12 in byte 0 and "!!MS" in any letter case after it. *next is written only on a
// match and must not be null.
bool ParseSessionMarker(const uint8_t* sector, uint32_t* next) {
    if (sector[0] != 12 || !EqualNoCase(sector + 1, "!!MS")) return false;
    *next = bytes::getLe32(sector + 36);
    return true;
}

// DVD_MEDIA_ROM doubles as "no writable type known here", which GetProfileMediaType relies on to
// keep searching.
int ProfileToMediaType(int profile) {
    switch (profile) {
    case 0x11: return DVD_MEDIA_R;
    case 0x12: return DVD_MEDIA_RAM;
    case 0x13:
    case 0x14: return DVD_MEDIA_RW;
    case 0x1A: return DVD_MEDIA_PLUS_RW;
    default: return DVD_MEDIA_ROM;  // DVD-ROM, DVD+R and every CD profile
    }
}

// Takes the first writable type in the drive's profile list, so it tells what the drive can
// handle, not which disc is loaded. A failed command looks the same as a read-only drive.
void GetProfileMediaType(int adapter, int target, int lun, int* media) {
    int result = DVD_MEDIA_ROM;
    uint8_t reply[kConfigurationReplySize];
    uint8_t cdb[10] = {kGetConfiguration};
    WriteBe16(cdb + 7, kConfigurationReplySize);
    if (ReadReply(adapter, target, lun, cdb, sizeof cdb, reply, sizeof reply)) {
        // The profile list feature's descriptors, as many as its length and the reply hold.
        const int received = Received32(reply, sizeof reply);
        // Each descriptor takes 4 bytes: a length of 16 gives four, at offsets 12, 16, 20 and 24.
        const int count = int(int8_t(reply[11])) / 4;
        for (int i = 0; i < count; ++i) {
            const int at = 12 + 4 * i;
            if (at + 4 > received) break;
            const int m = ProfileToMediaType(ReadBe16(reply + at));
            if (m != DVD_MEDIA_ROM) {
                result = m;
                break;
            }
        }
    }
    if (media) *media = result;
}

// Without the capabilities page the answer is -1, class none and buffer 0. A drive that reads no
// DVD kind in the mask also gets class none, but with return 0 and its real buffer size.
int GetDvdDriveClass(int adapter, int target, int lun, int* driveClass, int* bufferKb) {
    uint8_t buffer[kModePageBufferSize];
    ModePageSpan span;
    if (!ReadCapabilitiesPage(adapter, target, lun, buffer, span)) {
        if (driveClass) *driveClass = DVD_CLASS_NONE;
        if (bufferKb) *bufferKb = 0;
        return -1;
    }
    int cls = DVD_CLASS_NONE;
    if (PageAt(buffer, span, 2) & 0x38) {  // DVD-ROM, DVD-R and DVD-RAM reading
        int media = DVD_MEDIA_ROM;
        // Sent only when the drive reads DVDs; a writable profile then separates writer from
        // reader.
        GetProfileMediaType(adapter, target, lun, &media);
        cls = media == DVD_MEDIA_ROM ? DVD_CLASS_READER : DVD_CLASS_WRITER;
    }
    if (driveClass) *driveClass = cls;
    // Two bytes, high first: 08 00 is 2048 KB.
    if (bufferKb) *bufferKb = PageAt(buffer, span, 12) << 8 | PageAt(buffer, span, 13);
    return 0;
}

// Can recognise only DVD+RW and DVD+R; whatever else the list describes stays DVD_MEDIA_NONE,
// though its block count is still returned.
void MediaTypeFromFormatCapacities(int adapter, int target, int lun, int* media, uint32_t* blocks) {
    int m = DVD_MEDIA_NONE;
    uint32_t count = 0;
    uint8_t reply[kFormatCapacitiesReplySize];
    uint8_t cdb[10] = {kReadFormatCapacities};
    WriteBe16(cdb + 7, kFormatCapacitiesReplySize);
    if (ReadReply(adapter, target, lun, cdb, sizeof cdb, reply, sizeof reply)) {
        const int listLength = int(int8_t(reply[3]));
        // One descriptor is 8 bytes. The current one is at 4-11 and the next at 12-19, with its
        // format type in the top six bits of byte 16.
        if (listLength >= 8) {
            count = ReadBe32(reply + 4);
            // The first formattable descriptor follows the current one when the list holds it.
            const int formatType = listLength >= 16 ? reply[16] >> 2 : 0;
            // The format type is tested first, because a DVD+RW can also exceed the block limit.
            // 500000 blocks of 2048 bytes are about 1 GB, more than a CD holds.
            if (formatType == 0x26) m = DVD_MEDIA_PLUS_RW;
            else if (count > 500000) m = DVD_MEDIA_PLUS_R;
        }
    }
    if (media) *media = m;
    if (blocks) *blocks = count;
}

// Returns -1 only if the structure can't be read and the format capacities name no type either. A
// readable structure with an unlisted book type returns 0 with DVD_MEDIA_NONE, so callers must
// look at *media too.
int GetDvdMediaType(int adapter, int target, int lun, int* media) {
    int m = DVD_MEDIA_NONE;
    std::vector<uint8_t> reply(kDvdStructureReplySize);
    uint8_t cdb[12] = {kReadDvdStructure};
    WriteBe16(cdb + 8, kDvdStructureReplySize);
    int result = 0;
    if (ReadReply(adapter, target, lun, cdb, sizeof cdb, reply.data(), kDvdStructureReplySize)) {
        // The book type is the high half of the first byte after the 4-byte header: 0xA1 gives 10,
        // DVD+R.
        switch (reply[4] >> 4) {
        case 0: m = DVD_MEDIA_ROM; break;
        case 1: m = DVD_MEDIA_RAM; break;
        case 2: m = DVD_MEDIA_R; break;
        case 3: m = DVD_MEDIA_RW; break;
        case 9: m = DVD_MEDIA_PLUS_RW; break;
        case 10: m = DVD_MEDIA_PLUS_R; break;
        default: m = DVD_MEDIA_NONE; break;
        }
    } else {
        MediaTypeFromFormatCapacities(adapter, target, lun, &m, nullptr);
        if (m == DVD_MEDIA_NONE) result = -1;
    }
    if (media) *media = m;
    return result;
}

int GetDvdCopyright(int adapter, int target, int lun, uint8_t* protection, uint8_t* region) {
    uint8_t reply[kCopyrightReplySize];
    uint8_t cdb[12] = {kReadDvdStructure};
    cdb[7] = 0x01;
    WriteBe16(cdb + 8, kCopyrightReplySize);
    // On failure neither output is written.
    if (!ReadReply(adapter, target, lun, cdb, sizeof cdb, reply, sizeof reply)) return -1;
    if (protection) {
        // Values other than 0, 1 and 2 leave *protection as it was, so the caller should set it
        // before the call.
        if (reply[4] == 0 || reply[4] == 2) *protection = 0;
        else if (reply[4] == 1) *protection = 1;
    }
    if (region) *region = reply[5];
    return 0;
}

// Counts blocks, not bytes. Read-only and unknown media give 0, the same as a full write-once
// disc.
uint32_t GetDvdCapacity(int adapter, int target, int lun) {
    int media = DVD_MEDIA_NONE;
    GetDvdMediaType(adapter, target, lun, &media);
    uint32_t capacity = 0;
    switch (media) {
    case DVD_MEDIA_RAM:
    case DVD_MEDIA_PLUS_R:
    case DVD_MEDIA_PLUS_RW:
        ReadCapacity(adapter, target, lun, &capacity, nullptr);
        // The format capacities can still give a size when READ CAPACITY reports none.
        if (capacity == 0) MediaTypeFromFormatCapacities(adapter, target, lun, nullptr, &capacity);
        break;
    case DVD_MEDIA_R:
    case DVD_MEDIA_RW: {
        int freeBlocks = 0;
        ReadTrackInfo(adapter, target, lun, 1, nullptr, nullptr, &freeBlocks, nullptr);
        // A negative count would turn into a huge unsigned capacity.
        capacity = uint32_t(std::max(freeBlocks, 0));
        break;
    }
    default: return 0;
    }
    // Rewritable media skip this test, because their old content can be overwritten.
    if (media == DVD_MEDIA_R || media == DVD_MEDIA_PLUS_R) {
        // A write-once disc that holds anything takes nothing more.
        uint32_t used = 0;
        GetUsedDvdSize(adapter, target, lun, &used, nullptr);
        if (used > 0) capacity = 0;
    }
    return capacity;
}

// Estimates the blocks in use from what is on the disc. It follows the session markers first and,
// if there are none, looks for ISO 9660 and UDF volume sizes. Both outputs are set even if nothing
// can be read.
void GetUsedDvdSize(int adapter, int target, int lun, uint32_t* used, uint32_t* blockLength) {
    uint32_t capacity = 0, length = 0;
    ReadCapacity(adapter, target, lun, &capacity, &length);
    if (blockLength) *blockLength = length;
    if (used) *used = 0;
    // Without a reported capacity there is nothing to search, and used stays 0.
    if (capacity == 0) return;

    std::vector<uint8_t> sector(2048);
    bool found = false;
    uint64_t isoSize = 0, udfSize = 0;
    // The marker chain; a next address that does not move forward, or more
    // markers than a disc has sessions, ends it.
    uint32_t address = 0;
    for (int markers = 0; markers < kMaxSessionMarkers; ++markers) {
        uint32_t next = 0;
        // Each marker sits 15 sectors after its session's start. If sector 15 names 20000, sector
        // 20015 is read next; if no marker is there, the used size is 20000. The 64-bit sum keeps
        // the address from wrapping.
        if (uint64_t(address) + 15 > UINT32_MAX || !ReadSector(adapter, target, lun, address + 15, sector.data()) ||
            !ParseSessionMarker(sector.data(), &next) || next == 0)
            break;
        // Set before the direction test, so even a marker pointing backwards proves the disc isn't
        // empty and skips the volume scan.
        found = true;
        if (next <= address) break;
        isoSize = next;
        address = next;
    }
    if (!found) {
        // Covers the ISO descriptor at 16 and a UDF partition descriptor at 34. The first
        // unreadable sector ends the scan; any nonzero byte on the way counts as content.
        for (uint32_t s = 16; s <= 34; ++s) {
            if (!ReadSector(adapter, target, lun, s, sector.data())) break;
            if (std::any_of(sector.begin(), sector.end(), [](uint8_t b) { return b != 0; })) found = true;
            // The volume size in blocks is at offset 80 of the primary descriptor, low byte first.
            if (s == 16 && sector[0] == 1 && EqualNoCase(&sector[1], "CD001")) isoSize = bytes::getLe32(&sector[80]);
            // Identifier 5 is the partition descriptor; its start plus its length gives the block
            // where the partition ends.
            if (s == 34 && UdfTagChecksumPasses(sector.data()) && sector[0] == 5 &&
                EqualNoCase(&sector[25], "+NSR0"))
                udfSize = uint64_t(bytes::getLe32(&sector[188])) + bytes::getLe32(&sector[192]);
        }
    }
    if (!found || !used) return;
    // Content without a size that can be read counts as a full disc. Otherwise the larger size
    // wins, up to the capacity: ISO 100000 and UDF 100300 give 100300.
    if (isoSize == 0 && udfSize == 0) *used = capacity;
    else *used = uint32_t(std::min<uint64_t>(capacity, std::max(isoSize, udfSize)));
}

int GetDvdSpeed(int adapter, int target, int lun, int media, int* readKbps, int* writeKbps) {
    // DVD-RW takes its speeds from GetCurrentSpeeds; other media use the first write speed
    // descriptor.
    if (media == DVD_MEDIA_RW) return GetCurrentSpeeds(adapter, target, lun, readKbps, writeKbps);
    uint8_t reply[kPerformanceReplySize];
    uint8_t cdb[12] = {kGetPerformance};
    WriteBe16(cdb + 8, 1);
    cdb[10] = 0x03;  // write speed descriptors
    // 24 bytes are the 8-byte header and one 16-byte descriptor, whose last two fields are the
    // read and write speeds.
    const bool ok = ReadReply(adapter, target, lun, cdb, sizeof cdb, reply, sizeof reply) &&
                    Received32(reply, sizeof reply) >= 24;
    if (readKbps) *readKbps = ok ? int(std::min<uint32_t>(ReadBe32(reply + 16), INT32_MAX)) : 0;
    if (writeKbps) *writeKbps = ok ? int(std::min<uint32_t>(ReadBe32(reply + 20), INT32_MAX)) : 0;
    return ok ? 0 : -1;
}

// Lists speeds in the drive's order, unsorted and with any repeats. speeds may be null to get only
// the count; otherwise it needs room for kMaxDvdWriteSpeeds values.
int ListDvdWriteSpeeds(int adapter, int target, int lun, int* speeds, int* count) {
    if (count) *count = 0;
    std::vector<uint8_t> reply(kSpeedListReplySize);
    uint8_t cdb[12] = {kGetPerformance};
    WriteBe16(cdb + 8, kMaxDvdWriteSpeeds);
    cdb[10] = 0x03;
    if (!ReadReply(adapter, target, lun, cdb, sizeof cdb, reply.data(), kSpeedListReplySize)) return -1;
    const int received = Received32(reply.data(), kSpeedListReplySize);
    int n = 0;
    for (int i = 0; i < kMaxDvdWriteSpeeds; ++i) {
        // The write speed is the last field of each 16-byte descriptor: 20 for the first, 36 for
        // the second.
        const int at = 20 + 16 * i;
        if (at + 4 > received) break;
        const uint32_t speed = ReadBe32(&reply[size_t(at)]);
        // The reply was zeroed beforehand, so an unfilled entry reads 0 and ends the list.
        if (speed == 0) break;
        if (speeds) speeds[n] = int(std::min<uint32_t>(speed, INT32_MAX));
        ++n;
    }
    if (count) *count = n;
    return 0;
}

float KbpsToDvdX(int kbps) {
    const float factor = float(kbps) * (1.0f / 1380.0f);
    char text[32];
    // Going through text rounds to one decimal: 11080 / 1380 is 8.03 and comes back as 8.0, which
    // compares equal to a plain 8.0f.
    std::snprintf(text, sizeof text, "%.1f", double(factor));
    return std::strtof(text, nullptr);
}

int SetStreaming(int adapter, int target, int lun, const uint8_t* descriptor, int length) {
    // The CDB has only 16 bits for the list length.
    if (!descriptor || length <= 0 || length > 0xFFFF) return -1;
    uint8_t cdb[12] = {kSetStreaming};
    WriteBe16(cdb + 9, uint16_t(length));
    // SendDvdCommand takes a writable pointer, so the const descriptor is copied.
    std::vector<uint8_t> data(descriptor, descriptor + length);
    return SendDvdCommand(adapter, target, lun, cdb, sizeof cdb, ASPI_FLAG_DATA_OUT, data.data(), length, 0) ==
                   REQUEST_DONE
               ? 0
               : -1;
}

int RestoreDefaultSpeed(int adapter, int target, int lun) {
    const StreamingDescriptor d = MakeStreamingDescriptor(0, true);
    return SetStreaming(adapter, target, lun, d.bytes, kStreamingDescriptorSize);
}

int SetDvdWriteSpeed(int adapter, int target, int lun, int kbps) {
    const StreamingDescriptor d = MakeStreamingDescriptor(kbps, false);
    return SetStreaming(adapter, target, lun, d.bytes, kStreamingDescriptorSize);
}

int ReserveDvdTrack(int adapter, int target, int lun, uint32_t blocks) {
    uint8_t cdb[10] = {kReserveTrack};
    // Rounds up to whole groups of 16 blocks, the DVD error correction unit: 100 becomes 112, and
    // 112 stays.
    WriteBe32(cdb + 5, uint32_t((uint64_t(blocks) + 15) & ~uint64_t(15)));
    return SendDvdCommand(adapter, target, lun, cdb, sizeof cdb, 0, nullptr, 0, 1) == REQUEST_DONE ? 0 : -1;
}

int FormatDvdPlusRw(int adapter, int target, int lun, uint32_t blocks, ScsiRequestBlock* refusal) {
    uint8_t cdb[10] = {kFormatUnit, 0x11};  // format data, format code 1
    uint8_t list[12] = {};
    // The list is a 4-byte header and one 8-byte descriptor; this field gives the descriptor's
    // length.
    WriteBe16(list + 2, 8);
    WriteBe32(list + 4, blocks);
    // The type fills the top six bits, so 0x26 is sent as 0x98. MediaTypeFromFormatCapacities
    // looks for the same type in the drive's list.
    list[8] = 0x26 << 2;
    return SendDvdCommand(adapter, target, lun, cdb, sizeof cdb, ASPI_FLAG_DATA_OUT, list, sizeof list, 1,
                          refusal) == REQUEST_DONE
               ? 0
               : -1;
}

uint8_t DvdSessionCloseFunction(int media) {
    switch (media) {
    case DVD_MEDIA_R:
    case DVD_MEDIA_RW: return 2;
    case DVD_MEDIA_PLUS_RW: return 3;
    // DVD+R lands here, together with each type that has no case of its own.
    default: return 6;
    }
}

int CloseDvdSession(int adapter, int target, int lun, uint8_t immediate, int media, ScsiRequestBlock* refusal) {
    uint8_t cdb[10] = {kCloseTrackSession};
    // Only the value 1 sets the immediate bit; other nonzero values count as off.
    cdb[1] = immediate == 1 ? 0x01 : 0x00;
    cdb[2] = DvdSessionCloseFunction(media);
    const uint8_t status = SendDvdCommand(adapter, target, lun, cdb, sizeof cdb, 0, nullptr, 0, 1, refusal);
    // The pause comes after a refused close too, so every call takes at least this long.
    sleepMs(kDvdCloseSettleMs);
    return status == REQUEST_DONE ? 0 : -1;
}

int ReadDvdDiscStatus(int adapter, int target, int lun) {
    uint8_t reply[34];
    uint8_t cdb[10] = {kReadDiscInformation};
    WriteBe16(cdb + 7, sizeof reply);
    if (!ReadReply(adapter, target, lun, cdb, sizeof cdb, reply, sizeof reply)) return -1;
    // The length doesn't count its own two bytes, so a smaller value can't be relied on to cover
    // byte 2.
    if (ReadBe16(reply) < 2) return -1;  // no status byte
    // 0 is an empty disc, 1 an incomplete one, 2 a complete one and 3 another state.
    return reply[2] & 0x03;
}

int GetCurrentProfile(int adapter, int target, int lun) {
    uint8_t reply[8];
    uint8_t cdb[10] = {kGetConfiguration};
    cdb[1] = 0x01;  // the current features only; the header carries the profile
    WriteBe16(cdb + 7, sizeof reply);
    // The 8-byte reply is just the header; the current profile is in its last two bytes.
    if (!ReadReply(adapter, target, lun, cdb, sizeof cdb, reply, sizeof reply)) return -1;
    return ReadBe16(reply + 6);
}

// 0 means either that the command failed or that the type isn't offered; the two can't be told
// apart.
uint32_t OfferedFormatBlocks(int adapter, int target, int lun, uint8_t formatType) {
    uint8_t reply[kFormatCapacitiesReplySize];
    uint8_t cdb[10] = {kReadFormatCapacities};
    WriteBe16(cdb + 7, kFormatCapacitiesReplySize);
    if (!ReadReply(adapter, target, lun, cdb, sizeof cdb, reply, sizeof reply)) return 0;
    // The capacity list: the current descriptor, then the formattable ones.
    const int end = std::min<int>(4 + reply[3], kFormatCapacitiesReplySize);
    // Starts at 12 to skip the 4-byte header and the current descriptor. A list length of 24 ends
    // at 28, so the descriptors at 12 and 20 are examined and a cut-off one never is.
    for (int at = 12; at + 8 <= end; at += 8)
        if ((reply[at + 4] >> 2) == formatType) return ReadBe32(reply + at);
    return 0;
}

int BlankDvd(int adapter, int target, int lun, int blankType, ScsiRequestBlock* refusal) {
    uint8_t cdb[12] = {kBlank};
    // 0x10 is the immediate bit: the drive answers before blanking is done, which is why the wait
    // below is needed. The blank type has three bits.
    cdb[1] = uint8_t(0x10 | (blankType & 0x07));
    if (SendDvdCommand(adapter, target, lun, cdb, sizeof cdb, 0, nullptr, 0, 1, refusal) != REQUEST_DONE) return -1;
    // Accepted: the disc is blank when the drive answers ready again.
    const bool ready = WaitEraseReady(adapter, target, lun);
    sleepMs(kDvdBlankSettleMs);
    // kBlankNotReady means the command was accepted but the wait failed; refusal is then left
    // unwritten, unlike with -1.
    return ready ? 0 : kBlankNotReady;
}

int HasBufferUnderrunFreeDvd(int adapter, int target, int lun) {
    uint8_t buffer[kModePageBufferSize];
    ModePageSpan span;
    // Asks for the mask of changeable bits, not the current values: a set bit means the drive lets
    // the setting be changed, not that it is on.
    if (ModeSense10(adapter, target, lun, MODE_PAGE_CHANGEABLE | MODE_PAGE_WRITE_PARAMETERS, buffer,
                    kModePageBufferSize) != 0 ||
        !LocateModePage10(buffer, kModePageBufferSize, MODE_PAGE_WRITE_PARAMETERS, span))
        return 0;
    // Bit 6 of byte 2 is the buffer underrun protection switch. A page too short to hold it reads
    // as 0, not supported.
    return (PageAt(buffer, span, 2) & 0x40) ? 1 : 0;
}
