// The copy set-up from an image header and the destination's answers: the raw
// copy's lead-in tables and cue sheet (every class), the session-at-once
// copy's cue sheet, the track ends of a track-at-once copy and the track
// list's rows. Only a header the image check passes goes on, as in a copy.
//
// Input: byte 0 options (bit 0: the image name is written into the header;
// bit 1: an RMG image; bit 2: a test pass; bits 3-5: the destination's vendor
// type; bit 6: raw tables for every session, else the first only; bit 7: no
// raw tables); bytes 1-16 the destination's answers (ATIP lead-in and lead-in
// start as minute, second, frame and a spare byte; next writable address and
// free blocks as 32-bit little-endian); then the 2,456-byte header (missing
// bytes are zero).
#include <cstring>

#include "Bytes.h"
#include "EngineFuzz.h"
#include "Lib_aspi.h"
#include "Lib_cdcopy.h"
#include "Lib_copysource.h"
#include "Lib_cpmimage.h"
#include "Lib_leadintoc.h"

namespace {

constexpr size_t kAnswersEnd = 17;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kAnswersEnd) return 0;
    enginefuzz::Prepare();
    const uint8_t options = data[0];
    const char* imageName = (options & 0x02) ? kRmgImageName : kCpmImageName;
    DiscLayoutRecord record{};
    std::memcpy(&record, data + kAnswersEnd, std::min(size - kAnswersEnd, sizeof record));
    if (options & 0x01) std::memcpy(&record, imageName, std::strlen(imageName));
    if (CheckImageHeader(record, -1, imageName) != IMAGE_HEADER_OK) return 0;

    RawSessionInputs in;
    in.vendorType = (options >> 3) & 0x07;
    in.testPass = (options & 0x04) != 0;
    in.atipLeadIn = MsfToLba(data[1], data[2], data[3]);
    in.leadInStart = MsfToLba(data[5], data[6], data[7]);
    in.nextWritable = int32_t(bytes::getLe32(data + 9));
    in.freeBlocks = int32_t(bytes::getLe32(data + 13));

    for (const SourceTrackRow& row : SourceTrackRows(record))
        if (row.caption.empty()) __builtin_trap();
    if (CheckCopyLayout(record) == 0) return 0;
    DiscLayoutRecord tao = record;
    AdjustTaoTrackEnds(tao);

    RawSourceLayout = record;
    const int sessions = (options & 0x40) ? LayoutSessionCount(record) : 1;
    for (int session = 0; session < sessions; ++session) {
        if (!(options & 0x80)) {
            in.session = session;
            if (BuildRawSessionTables(record, in)) {
                if (RawCueSheetLength < 0 || RawCueSheetLength > kRawCueSheetBytes) __builtin_trap();
                const QRingSpanRecord& span = QRingSpan[session];
                if (span.first < 0 || span.count < 0 || span.first + span.count > kLeadInQRingSize) __builtin_trap();
                int first = 0, last = 0;
                if (LayoutSessionTracks(record, session, &first, &last)) {
                    SubQEntry q{};
                    for (int lba : {record.trackStart[first - 1], record.trackLastReadable[last - 1],
                                    record.sessionLeadOut[session] - 150})
                        MakeSessionBlockQ(record, session, lba, q);
                }
            }
            if (session > 0) BuildLeadInToc(record, session);
        }
        uint8_t cue[kCopyCueBufferBytes];
        int offset = 0, firstNumber = 0;
        const int entries = LayoutCopyCueSheet(record, session, in.testPass, in.nextWritable, cue, &offset, &firstNumber);
        if (entries > kCopyCueMaxEntries) __builtin_trap();
    }
    return 0;
}
