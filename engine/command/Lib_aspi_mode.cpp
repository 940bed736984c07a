/*
 * Builds and sends the SCSI MODE SENSE and MODE SELECT commands and edits the pages they carry. A
 * page read goes through ModeSense10 or ModeSense6, then the matching LocateModePage function
 * checks the reply and fills a ModePageSpan, through which the getters pick their fields. A setter
 * reads the page first, changes only its own fields, zeroes the first header bytes and sends the
 * same buffer back. The block length is the exception: it sits in the descriptor before the pages,
 * so GetSetBlockLength works on the reply directly. No state is kept between calls.
 */
#include "Lib_aspi_mode.h"

#include <algorithm>
#include <cstring>

#include "Bytes.h"
#include "Lib_aspi.h"
#include "Lib_sense.h"
#include "TimeSeam.h"

namespace {

// The LUN goes into bits 7-5 of CDB byte 1, so LUN 2 gives 0x40. The mask keeps a larger number
// from spilling out of the three bits.
uint8_t LunBits(int lun) { return uint8_t((lun & 0x07) << 5); }

// A byte of the page at offset `at` from its start; 0 when it lies beyond the
// page as the drive declared it (a short page of an older drive).
uint8_t PageByte(const uint8_t* reply, const ModePageSpan& span, int at) {
    // The length byte does not count the page's first two bytes, hence the + 2: a page with length
    // byte 20 has offsets 0 to 21, and offset 22 reads as 0. The span must come from a
    // LocateModePage function, which has checked that the whole page lies within the reply.
    return at < span.pageLength + 2 ? reply[span.page + at] : 0;
}

// Big-endian field of the page. Each byte is bounded on its own, so a field wholly past the end of
// the page reads as 0.
uint16_t PageBe16(const uint8_t* reply, const ModePageSpan& span, int at) {
    return uint16_t(PageByte(reply, span, at) << 8 | PageByte(reply, span, at + 1));
}

// MODE SENSE(10) of `pageByte` and the page it holds; false when either fails.
bool ReadPage10(int adapter, int target, int lun, uint8_t pageByte, uint8_t* buffer, int length,
                ModePageSpan& span) {
    // The mask drops the page control bits for the comparison: a request for 0x45, the changeable
    // values, is answered with page code 0x05. The && order matters, since the buffer is only
    // worth searching after a successful read.
    return ModeSense10(adapter, target, lun, pageByte, buffer, length) == 0 &&
           LocateModePage10(buffer, length, uint8_t(pageByte & 0x3F), span);
}

// What one DataBlockType sets in the write parameters page, per form.
struct BlockTypeSetting {
    // The key of the row: the data block type the caller asks for, which need not be the one
    // written to the page. In the standard form 128 is written as block type 0.
    int dataBlockType;
    uint8_t blockType;
    uint8_t trackMode;
    uint8_t sessionFormat;
    // Used only when the reply carries a block descriptor; the page itself has no place for it in
    // this code. 2448 is 2352 + 96 and 2368 is 2352 + 16, the main channel plus the subchannel
    // bytes.
    uint16_t blockLength;
    bool multiSessionAsAsked;  // false: the multi-session bits are cleared
};

// Selects one of the four tables below and nothing else; the steps of SetWriteParamsForm are the
// same for every form.
enum class WriteParamsForm { Standard, Raw96, Raw16, RawCopy };

// Here the three raw types 128, 136 and 141 fall back to block type 0 with 2352 bytes, and the
// user-data types 8 and 13 carry track mode 4. Multi-session is honoured in every row.
constexpr BlockTypeSetting kStandardSettings[] = {
    {0, 0, 0, 0x00, 2352, true},    {8, 8, 4, 0x00, 2048, true},   {13, 13, 4, 0x20, 2332, true},
    {128, 0, 0, 0x00, 2352, true},  {136, 0, 0, 0x00, 2352, true}, {141, 0, 0, 0x20, 2352, true},
};
// Raw types become block type 3 with 2448 bytes. The track mode is 0 throughout, and only types 0
// and 128 let the caller's multi-session flag through.
constexpr BlockTypeSetting kRaw96Settings[] = {
    {0, 0, 0, 0x00, 2352, true},   {8, 8, 0, 0x00, 2352, false},   {13, 13, 0, 0x20, 2352, false},
    {128, 3, 0, 0x00, 2448, true}, {136, 3, 0, 0x00, 2448, false}, {141, 3, 0, 0x20, 2448, false},
};
// Same pattern with 16 subchannel bytes: raw types become block type 1 and 2368 bytes, while types
// 8 and 13 keep 2048 and 2332.
constexpr BlockTypeSetting kRaw16Settings[] = {
    {0, 0, 0, 0x00, 2352, true},   {8, 8, 0, 0x00, 2048, false},   {13, 13, 0, 0x20, 2332, false},
    {128, 1, 0, 0x00, 2368, true}, {136, 1, 0, 0x00, 2368, false}, {141, 1, 0, 0x20, 2368, false},
};
// Differs from the 96-byte table only in the block length of types 8 and 13. As that length goes
// into a block descriptor alone, both forms send the same page to a drive that returned no
// descriptor.
constexpr BlockTypeSetting kRawCopySettings[] = {
    {0, 0, 0, 0x00, 2352, true},   {8, 8, 0, 0x00, 2048, false},   {13, 13, 0, 0x20, 2332, false},
    {128, 3, 0, 0x00, 2448, true}, {136, 3, 0, 0x00, 2448, false}, {141, 3, 0, 0x20, 2448, false},
};

// Looks up the row for a data block type; null when the table has none. The pointer refers to a
// constant table, so it stays valid.
const BlockTypeSetting* FindSetting(WriteParamsForm form, int dataBlockType) {
    // The reference binds to an array, which works only while all four tables have the same number
    // of rows. A row added to one must be added to the others, or the loop below no longer
    // compiles.
    const auto& table = form == WriteParamsForm::Raw96   ? kRaw96Settings
                        : form == WriteParamsForm::Raw16   ? kRaw16Settings
                        : form == WriteParamsForm::RawCopy ? kRawCopySettings
                                                           : kStandardSettings;
    for (const BlockTypeSetting& s : table)
        if (s.dataBlockType == dataBlockType) return &s;
    return nullptr;
}

// Offsets in the write parameters page.
constexpr int kWpWriteType = 2;      // BUFE bit 6, test write bit 4, write type bits 3-0
constexpr int kWpMultiSession = 3;   // multi-session bits 7-6, track mode bits 3-0
constexpr int kWpDataBlockType = 4;
constexpr int kWpSessionFormat = 8;
constexpr int kWpPauseLength = 14;   // bytes 14-15
// The highest page offset that is written, 15. SetWriteParamsForm compares it with the page's last
// offset, pageLength + 1, so a page needs a length byte of at least 14.
constexpr int kWpLastField = kWpPauseLength + 1;

// Declared ahead because SetWriteParamsForm needs the variant with a switchable error box; the
// definition follows in the reopened unnamed namespace.
int ModeSelect10Send(int adapter, int target, int lun, const uint8_t* buffer, int length, bool showBox);

// Read, modify and write of the write parameters page, shared by all the SetWriteParams functions.
// The showBox flag concerns the final MODE SELECT alone; an unknown block type or an unreadable
// page returns -1 silently.
int SetWriteParamsForm(WriteParamsForm form, int adapter, int target, int lun, int writeType, uint8_t testWrite,
                       int dataBlockType, uint8_t multiSession, uint8_t bufe, int pauseLength,
                       bool showBox = true) {
    const BlockTypeSetting* setting = FindSetting(form, dataBlockType);
    // Checked before any command goes out, so an unknown block type leaves the drive untouched.
    if (!setting) return -1;
    uint8_t buffer[kModePageBufferSize] = {};
    ModePageSpan span;
    if (!ReadPage10(adapter, target, lun, MODE_PAGE_WRITE_PARAMETERS, buffer, kModePageBufferSize, span) ||
        span.pageLength + 1 < kWpLastField)
        return -1;

    uint8_t* page = buffer + span.page;
    // Reserved, BUFE and LS_V stay as the drive reported them (a BUFE that reads 1 stays 1).
    page[kWpWriteType] = uint8_t((page[kWpWriteType] & 0xE0) | (bufe == 1 ? 0x40 : 0) |
                                 (testWrite == 1 ? 0x10 : 0) | (writeType & 0x0F));
    // A row can veto multi-session: in the Raw96 form type 136 clears the bits even when the
    // caller passes 1.
    const bool multi = multiSession == 1 && setting->multiSessionAsAsked;
    // Replaces the whole byte, including bits 5-4, which end up 0. Multi-session with track mode 4
    // gives 0xC4.
    page[kWpMultiSession] = uint8_t((multi ? 0xC0 : 0x00) | setting->trackMode);
    page[kWpDataBlockType] = setting->blockType;
    page[kWpSessionFormat] = setting->sessionFormat;
    // Stored as 16 bits, high byte first: a pause of 150 becomes 0x00 0x96.
    bytes::putBe16(page + kWpPauseLength, uint16_t(pauseLength));

    // A block descriptor, when the drive sent one anyway, carries the block length
    // in its last two bytes.
    const int descriptorLength = bytes::getBe16(buffer + 6);
    // The descriptors end where the page starts. With one 8-byte descriptor the page is at 16 and
    // the length goes into bytes 14 and 15.
    if (descriptorLength >= 8) bytes::putBe16(buffer + span.page - 2, setting->blockLength);

    // Bytes 0-1 are the mode data length, which is reserved in a parameter list, and byte 2 is the
    // medium type. The descriptor length in bytes 6-7 must stay, as it tells the drive where the
    // page begins.
    buffer[0] = buffer[1] = buffer[2] = 0;
    // Sends up to the end of this page and no further: a page at 8 with length byte 50 makes 60
    // bytes.
    return ModeSelect10Send(adapter, target, lun, buffer, span.page + 2 + span.pageLength, showBox);
}

// A parameter list sent by MODE SELECT carries each page with its PS bit
// cleared: MODE SENSE sets it on savable pages, and SPC reserves it here.
void ClearPageSavable(uint8_t* list, int length, int header, int descriptorLength) {
    // Steps from page to page by each length byte plus 2, so the walk advances by at least 2 and
    // ends. The loop condition keeps the length byte inside the list; a list that holds only
    // header and descriptors is left as it is.
    for (int at = header + descriptorLength; at + 2 <= length; at += list[at + 1] + 2) list[at] &= 0x7F;
}

}  // namespace

// The fallback read zeroes and refills the same buffer, and its page follows a 4-byte header
// instead of an 8-byte one. Callers must therefore find fields through the span, not at fixed
// offsets.
bool ReadCapabilitiesPage(int adapter, int target, int lun, uint8_t* buffer, ModePageSpan& span) {
    if (ReadPage10(adapter, target, lun, MODE_PAGE_CAPABILITIES, buffer, kModePageBufferSize, span)) return true;
    return ModeSense6(adapter, target, lun, MODE_PAGE_CAPABILITIES, buffer, kModePageBufferSize, 0) == 0 &&
           LocateModePage6(buffer, kModePageBufferSize, MODE_PAGE_CAPABILITIES, span);
}

int ModeSense6(int adapter, int target, int lun, uint8_t page, uint8_t* buffer, int length, uint8_t showBox) {
    // The allocation length of the 6-byte command is a single byte, hence the limit of 255. A call
    // refused here leaves the buffer untouched; a command that fails later leaves it zeroed.
    if (!buffer || length <= 0 || length > 0xFF) return -1;
    std::memset(buffer, 0, size_t(length));
    ScsiCommand command(adapter, target, lun, ASPI_FLAG_DATA_IN, uint32_t(length), 6);
    uint8_t* cdb = command.Cdb();
    cdb[0] = 0x1A;
    // The bit that suppresses block descriptors stays clear, because GetSetBlockLength depends on
    // receiving them.
    cdb[1] = LunBits(lun);
    cdb[2] = page;
    cdb[4] = uint8_t(length);
    if (command.Execute(0) != REQUEST_DONE) {
        if (showBox == 1) ShowScsiError(command.Srb(), "ModeSense6");
        return -1;
    }
    std::memcpy(buffer, command.Data(), size_t(length));
    return 0;
}

// Callers get the reply after the header repair, so LocateModePage10 can read it with the 8-byte
// layout. As in the 6-byte form, a failed command leaves zeros.
int ModeSense10(int adapter, int target, int lun, uint8_t page, uint8_t* buffer, int length) {
    if (!buffer || length <= 0 || length > 0xFFFF) return -1;
    std::memset(buffer, 0, size_t(length));
    ScsiCommand command(adapter, target, lun, ASPI_FLAG_DATA_IN, uint32_t(length), 10);
    uint8_t* cdb = command.Cdb();
    cdb[0] = 0x5A;
    cdb[1] = uint8_t(LunBits(lun) | 0x08);  // no block descriptors
    cdb[2] = page;
    bytes::putBe16(cdb + 7, uint16_t(length));
    if (command.Execute(0) != REQUEST_DONE) return -1;
    std::memcpy(buffer, command.Data(), size_t(length));
    FixModeSense10Header(buffer, length);
    return 0;
}

int ModeSelect10(int adapter, int target, int lun, const uint8_t* buffer, int length) {
    return ModeSelect10Send(adapter, target, lun, buffer, length, true);
}

namespace {
int ModeSelect10Send(int adapter, int target, int lun, const uint8_t* buffer, int length, bool showBox) {
    if (!buffer || length <= 0 || length > 0xFFFF) return -1;
    ScsiCommand command(adapter, target, lun, ASPI_FLAG_DATA_OUT, uint32_t(length), 10);
    std::memcpy(command.Data(), buffer, size_t(length));
    // Works on the command's copy, so the caller's const buffer keeps its PS bits. A list shorter
    // than 8 bytes has no complete header from which to take the descriptor length.
    if (length >= 8) ClearPageSavable(command.Data(), length, 8, bytes::getBe16(buffer + 6));
    uint8_t* cdb = command.Cdb();
    cdb[0] = 0x55;
    cdb[1] = uint8_t(LunBits(lun) | 0x10);  // page format
    bytes::putBe16(cdb + 7, uint16_t(length));
    if (command.Execute(0) != REQUEST_DONE) {
        if (showBox) ShowScsiError(command.Srb(), "ModeSelect10");
        return -1;
    }
    return 0;
}
}  // namespace

int ModeSelect6(int adapter, int target, int lun, const uint8_t* buffer, int length) {
    if (!buffer || length <= 0 || length > 0xFF) return -1;
    ScsiCommand command(adapter, target, lun, ASPI_FLAG_DATA_OUT, uint32_t(length), 6);
    std::memcpy(command.Data(), buffer, size_t(length));
    // The 6-byte form has a 4-byte header with the descriptor length in byte 3. The 12-byte list
    // of GetSetBlockLength ends right after its descriptor, so nothing is changed in it.
    if (length >= 4) ClearPageSavable(command.Data(), length, 4, buffer[3]);
    uint8_t* cdb = command.Cdb();
    cdb[0] = 0x15;
    cdb[1] = uint8_t(LunBits(lun) | 0x10);
    cdb[4] = uint8_t(length);
    return command.Execute(0) == REQUEST_DONE ? 0 : -1;
}

void FixModeSense10Header(uint8_t* reply, int length) {
    if (!reply || length < 8) return;
    // Well formed: the mode data length counts the rest of the header, the block
    // descriptors and the page.
    const int modeDataLength = bytes::getBe16(reply);
    const int descriptors = reply[7];
    // The sum is 6 remaining header bytes, the descriptors, 2 page header bytes and the page
    // length. Without descriptors and with a page length of 24 the mode data length must be 32.
    // The first condition keeps the read of the page's length byte inside the buffer.
    if (descriptors + 9 < length && descriptors + reply[descriptors + 9] + 8 == modeDataLength) return;

    // Otherwise read it as a MODE SENSE(6)-style header with the page at byte 4,
    // whose byte 0 holds the mode data length the 8-byte form would have.
    const int a = reply[0];
    const int pageLength = reply[5];
    // What is left for descriptors once header and page are taken off: byte 0 of 40 with a page
    // length of 24 leaves 8, one descriptor; 32 leaves none.
    const int d = a - pageLength - 8;
    if (a == 0 || d < 0) return;
    // Block descriptors come in 8-byte units, and the rebuilt reply must fit.
    if (d % 8 != 0 || 8 + d + pageLength + 2 > length) return;

    // The page has to move first: shifting the header writes bytes 1 to 4, and byte 4 is still the
    // first byte of the page. Both areas can overlap their targets, so memmove is required.
    std::memmove(reply + 8 + d, reply + 4, size_t(pageLength + 2));
    // Puts the medium type and the device-specific byte at 2 and 3, their places in the 8-byte
    // header. Bytes 0 and 1 are then set to the mode data length.
    std::memmove(reply + 1, reply, 4);
    reply[0] = 0;
    reply[1] = uint8_t(a);
    std::memset(reply + 4, 0, size_t(4 + d));
    // The low byte of the descriptor length is enough, since d is at most 247. For d = 8 the 0x08
    // below lands in byte 14, the middle byte of the three-byte length, giving 0x000800.
    reply[7] = uint8_t(d);
    // The last descriptor's block length reads 2048.
    if (d > 0) reply[6 + d] = 0x08;
}

bool LocateModePage10(const uint8_t* reply, int length, uint8_t pageCode, ModePageSpan& span) {
    if (!reply || length < 8) return false;
    // The mode data length does not count its own two bytes. Taking the smaller value keeps a
    // drive's claim from reaching past the buffer.
    const int received = std::min(bytes::getBe16(reply) + 2, length);
    const int page = 8 + bytes::getBe16(reply + 6);
    // The tests run left to right: the first proves that the page's code and length byte are
    // inside the reply before the next ones read them. On failure the span is not written.
    if (page + 2 > received || page + 2 + reply[page + 1] > received || (reply[page] & 0x3F) != (pageCode & 0x3F))
        return false;
    span = {page, reply[page + 1], received};
    return true;
}

bool LocateModePage6(const uint8_t* reply, int length, uint8_t pageCode, ModePageSpan& span) {
    if (!reply || length < 4) return false;
    // Same checks as the 10-byte form, but the length field is one byte, so 1 is added, and the
    // descriptor length is in byte 3.
    const int received = std::min(reply[0] + 1, length);
    const int page = 4 + reply[3];
    if (page + 2 > received || page + 2 + reply[page + 1] > received || (reply[page] & 0x3F) != (pageCode & 0x3F))
        return false;
    span = {page, reply[page + 1], received};
    return true;
}

int GetSetBlockLength(int adapter, int target, int lun, int newLength, int* oldLength) {
    if (newLength < 0 || newLength > 0xFFFF) return -1;
    uint8_t buffer[kAllPagesBufferSize];
    int asked = kAllPagesBufferSize;
    int result = ModeSense6(adapter, target, lun, MODE_PAGE_ALL, buffer, asked, 0);
    // A reply whose first two bytes are both zero counts as empty. The second request is cut to
    // the 12 bytes that are really needed.
    if (result != 0 || (buffer[0] == 0 && buffer[1] == 0)) {
        asked = 12;  // the header and one block descriptor
        result = ModeSense6(adapter, target, lun, MODE_PAGE_ALL, buffer, asked, 0);
    }
    if (result != 0) return -1;
    // The length is read from the first block descriptor; a reply without one
    // has nothing to read or to send back.
    const int received = std::min(buffer[0] + 1, asked);
    // A usable reply needs the 4-byte header and 8 descriptor bytes, so buffer[0] must be at least
    // 11.
    if (buffer[3] < 8 || received < 12) return -1;
    // The descriptor starts at byte 4 and its length field is bytes 9-11; only the low two are
    // read. The old length is delivered before any change, so it is valid even if the set then
    // fails.
    if (oldLength) *oldLength = bytes::getBe16(buffer + 10);
    if (newLength == 0) return 0;

    uint8_t list[12];
    std::memcpy(list, buffer, sizeof list);
    list[0] = list[1] = 0;
    // Only the first descriptor goes back, however many the drive sent.
    list[3] = 8;
    bytes::putBe16(list + 10, uint16_t(newLength));
    if (newLength != 2048) {
        list[4] = 0;
        return ModeSelect6(adapter, target, lun, list, sizeof list);
    }
    list[4] = 1;  // density code 1 (Mode 1 data); some drives take only 0
    if (ModeSelect6(adapter, target, lun, list, sizeof list) == 0) return 0;
    list[4] = 0;
    return ModeSelect6(adapter, target, lun, list, sizeof list);
}

int GetDriveCapabilities(int adapter, int target, int lun, int* writerKind, uint8_t* testWrite,
                         uint8_t* cddaStreamAccurate, uint8_t* cddaCommands, int* maxReadSpeed, int* maxWriteSpeed,
                         int* bufferSizeKb, uint8_t* barCode, uint8_t* upc, uint8_t* isrc) {
    uint8_t buffer[kModePageBufferSize];
    ModePageSpan span;
    const bool ok = ReadCapabilitiesPage(adapter, target, lun, buffer, span);
    // Page byte 3 holds the writing abilities, byte 5 the audio ones. A value of 0x07 in the first
    // gives writer kind 2 and test write 1.
    const uint8_t writes = ok ? PageByte(buffer, span, 3) : 0;
    const uint8_t audio = ok ? PageByte(buffer, span, 5) : 0;
    // Bits 1-0: CD-RW and CD-R writing. A drive reporting CD-RW writing without
    // CD-R writing still writes both kinds of disc.
    static constexpr int kWriterKinds[4] = {0, 1, 2, 2};
    if (writerKind) *writerKind = kWriterKinds[writes & 0x03];
    if (testWrite) *testWrite = (writes >> 2) & 1;
    if (cddaCommands) *cddaCommands = audio & 1;
    if (cddaStreamAccurate) *cddaStreamAccurate = (audio >> 1) & 1;
    if (isrc) *isrc = (audio >> 5) & 1;
    if (upc) *upc = (audio >> 6) & 1;
    if (barCode) *barCode = (audio >> 7) & 1;
    // Each speed is bounded by the page's own length, so an old drive with a short page reports 0
    // for the missing fields while the call still succeeds.
    if (maxReadSpeed) *maxReadSpeed = ok ? PageBe16(buffer, span, 8) : 0;
    if (bufferSizeKb) *bufferSizeKb = ok ? PageBe16(buffer, span, 12) : 0;
    if (maxWriteSpeed) *maxWriteSpeed = ok ? PageBe16(buffer, span, 18) : 0;
    sleepMs(30);
    return ok ? 0 : -1;
}

// Uses the current-speed fields at 14 and 20, next to the maximum ones that GetDriveCapabilities
// reads. The write speed needs a page length of at least 20; a shorter page gives 0 with result 0.
int GetCurrentSpeeds(int adapter, int target, int lun, int* readSpeed, int* writeSpeed) {
    uint8_t buffer[kModePageBufferSize];
    ModePageSpan span;
    const bool ok = ReadCapabilitiesPage(adapter, target, lun, buffer, span);
    if (readSpeed) *readSpeed = ok ? PageBe16(buffer, span, 14) : 0;
    if (writeSpeed) *writeSpeed = ok ? PageBe16(buffer, span, 20) : 0;
    return ok ? 0 : -1;
}

int HasBufferUnderrunFree(int adapter, int target, int lun, int vendorType) {
    uint8_t buffer[kModePageBufferSize];
    ModePageSpan span;
    // Asks for the changeable values, where a 1 bit means that the host may alter that field. If
    // this read fails the answer is 0, whatever the vendor type.
    if (!ReadPage10(adapter, target, lun, MODE_PAGE_CHANGEABLE | MODE_PAGE_WRITE_PARAMETERS, buffer,
                    kModePageBufferSize, span))
        return 0;
    if (PageByte(buffer, span, kWpWriteType) & 0x40) return 1;
    if (vendorType == 9) return 1;
    // Reuses buffer and span for the current values, so nothing from the changeable page may be
    // used after this line.
    if (!ReadPage10(adapter, target, lun, MODE_PAGE_WRITE_PARAMETERS, buffer, kModePageBufferSize, span)) return 0;
    return (PageByte(buffer, span, kWpWriteType) & 0x40) ? 1 : 0;
}

int HasJustLink(int adapter, int target, int lun) {
    uint8_t buffer[kModePageBufferSize];
    ModePageSpan span;
    if (!ReadPage10(adapter, target, lun, MODE_PAGE_JUSTLINK, buffer, kModePageBufferSize, span)) return 0;
    // Byte 2 bit 0 answers whether the drive has the scheme; SetJustLink writes its switch one
    // byte further on.
    return (PageByte(buffer, span, 2) & 0x01) ? 1 : 0;
}

int SetJustLink(int adapter, int target, int lun, uint8_t switchOn) {
    uint8_t buffer[kModePageBufferSize];
    ModePageSpan span;
    // The switch is at page offset 3, which exists only when the length byte is at least 2.
    if (!ReadPage10(adapter, target, lun, MODE_PAGE_JUSTLINK, buffer, kModePageBufferSize, span) ||
        span.pageLength < 2)
        return -1;
    // Sets the bit and has no branch that clears it, so a bit already set in the page goes back
    // set.
    if (switchOn == 1) buffer[span.page + 3] |= 0x01;
    buffer[0] = buffer[1] = buffer[2] = 0;
    return ModeSelect10(adapter, target, lun, buffer, span.page + 2 + span.pageLength);
}

int SetWriteParams(int adapter, int target, int lun, int writeType, uint8_t testWrite, int dataBlockType,
                   uint8_t multiSession, uint8_t bufe, int pauseLength) {
    return SetWriteParamsForm(WriteParamsForm::Standard, adapter, target, lun, writeType, testWrite, dataBlockType,
                              multiSession, bufe, pauseLength);
}

// Same page as SetWriteParams; the last argument turns off the error box, and a refusal shows only
// in the result.
int SetWriteParamsSilent(int adapter, int target, int lun, int writeType, uint8_t testWrite, int dataBlockType,
                         uint8_t multiSession, uint8_t bufe, int pauseLength) {
    return SetWriteParamsForm(WriteParamsForm::Standard, adapter, target, lun, writeType, testWrite, dataBlockType,
                              multiSession, bufe, pauseLength, false);
}

// For type 128 this writes block type 3, where SetWriteParams would write 0.
int SetWriteParamsRaw96(int adapter, int target, int lun, int writeType, uint8_t testWrite, int dataBlockType,
                        uint8_t multiSession, uint8_t bufe, int pauseLength) {
    return SetWriteParamsForm(WriteParamsForm::Raw96, adapter, target, lun, writeType, testWrite, dataBlockType,
                              multiSession, bufe, pauseLength);
}

// For type 128 this writes block type 1, the 2368-byte form.
int SetWriteParamsRaw16(int adapter, int target, int lun, int writeType, uint8_t testWrite, int dataBlockType,
                        uint8_t multiSession, uint8_t bufe, int pauseLength) {
    return SetWriteParamsForm(WriteParamsForm::Raw16, adapter, target, lun, writeType, testWrite, dataBlockType,
                              multiSession, bufe, pauseLength);
}

int SetWriteParamsRawCopy(int adapter, int target, int lun, int writeType, uint8_t testWrite, int dataBlockType,
                          uint8_t multiSession, uint8_t bufe, int pauseLength) {
    return SetWriteParamsForm(WriteParamsForm::RawCopy, adapter, target, lun, writeType, testWrite, dataBlockType,
                              multiSession, bufe, pauseLength);
}
