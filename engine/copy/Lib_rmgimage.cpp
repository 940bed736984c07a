/*
 * Works out sizes and offsets in a raw disc image and decides whether its header can be used.
 * ReadRmgHeader loads the record and passes it with the file's size to CheckRmgHeader;
 * CheckRmgSourceImage wraps that with an error box for the user. The offsets rest on the tracks
 * lying back to back, so gaps between track addresses on the disc take no room in the file.
 */
#include "Lib_rmgimage.h"

#include <unistd.h>

#include <cstring>

#include "AppSeams.h"
#include "Lib_global.h"
#include "Lib_rawsector.h"
#include "Stringtable.h"

int64_t RmgDataBytes(const DiscLayoutRecord& record) {
    int64_t sectors = 0;
    const int tracks = LayoutTrackCount(record);
    // The last address is inclusive, hence + 1. The 64-bit sum matters: 1,000,000 sectors are
    // 2,352,000,000 bytes, more than an int holds.
    for (int i = 0; i < tracks; ++i) sectors += int64_t(record.trackLastReadable[i]) - record.trackStart[i] + 1;
    return sectors * kRmgSectorBytes;
}

int64_t RmgTrackOffset(const DiscLayoutRecord& record, int track) {
    int64_t offset = kDiscLayoutRecordBytes;
    // Track 1 starts right after the header. If track 1 spans 0..299, track 2 starts 705,600 bytes
    // later. A number past the last track gives the end of the data.
    for (int i = 0; i < track - 1 && i < LayoutTrackCount(record); ++i)
        offset += (int64_t(record.trackLastReadable[i]) - record.trackStart[i] + 1) * kRmgSectorBytes;
    return offset;
}

ImageHeaderCheck CheckRmgHeader(const DiscLayoutRecord& record, int64_t fileSize) {
    // The layout checks of a ".cpm" header; the sizes are the raw image's own.
    const ImageHeaderCheck check = CheckImageHeader(record, -1, kRmgImageName);
    if (check != IMAGE_HEADER_OK) return check;
    // Runs only after the layout checks, since the byte sum needs valid addresses. A longer file
    // passes.
    if (fileSize >= 0 && fileSize < kDiscLayoutRecordBytes + RmgDataBytes(record)) return IMAGE_HEADER_SHORT_FILE;
    return IMAGE_HEADER_OK;
}

ImageHeaderCheck ReadRmgHeader(int handle, DiscLayoutRecord& record) {
    std::memset(&record, 0, sizeof record);
    const int64_t size = FileSizeOf(handle);
    if (size < kDiscLayoutRecordBytes) return IMAGE_HEADER_SHORT_FILE;
    auto* into = reinterpret_cast<uint8_t*>(&record);
    size_t done = 0;
    while (done < sizeof record) {
        const ssize_t got = ::pread(handle, into + done, sizeof record - done, off_t(done));
        // End of file and a read error end alike, with the record cleared so that no half-read
        // header remains.
        if (got <= 0) {
            std::memset(&record, 0, sizeof record);
            return IMAGE_HEADER_SHORT_FILE;
        }
        done += size_t(got);
    }
    return CheckRmgHeader(record, size);
}

int CheckRmgSourceImage(int handle, DiscLayoutRecord& record) {
    if (ReadRmgHeader(handle, record) == IMAGE_HEADER_OK) return 1;
    MessageBoxToFront(GetMessageText(kMsgImageNotUsable), GetMessageText(1), MB_OK | MB_ICONSTOP);
    return 0;
}

void FillUnreadableDataSector(uint8_t* sector, int lba, int mode) {
    std::memset(sector, 0x55, kRmgSectorBytes);
    // Overwrites the first 16 filler bytes, so it must follow the fill. A mode other than 2 is
    // written as 1.
    BuildSectorHeader(lba, sector, uint8_t(mode == 2 ? 2 : 1));
}
