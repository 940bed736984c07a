/*
 * Turns a source disc's layout record into the recorder commands and ring headers that copy it.
 * For a session at once, BuildCopyCueSheet must run first: it finds where the disc can be written,
 * fills the cue buffer and stores an address offset in CdCopyRun, which CopySessionSao then
 * subtracts from the source addresses in its ring headers. CopyTrackTao and ReadTrackToImage take
 * the track to copy from CdCopyRun and pass the work on. A failed preparation clears the shared
 * JobRunFlag.
 */
#include "Lib_cdcopy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_audiocopy.h"
#include "Lib_copysource.h"
#include "Lib_cpmimage.h"
#include "Lib_cuesheet.h"
#include "Lib_global.h"
#include "Lib_leadintoc.h"
#include "Lib_record.h"
#include "Lib_recstate.h"
#include "Lib_vandrel_dll.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Stringtable.h"

CdCopyRunRecord CdCopyRun;

namespace {

// This table and the two form tables are indexed by CopyModeIndex, so the order is audio, Mode 1,
// Mode 2.
constexpr uint8_t kCtlAdr[3] = {0x01, 0x41, 0x41};
// Data forms: lead-in and lead-out (made by the recorder), pregap and track
// entries (sent by the host).
constexpr uint8_t kDriveForm[3] = {0x01, 0x14, 0x24};
constexpr uint8_t kHostForm[3] = {0x00, 0x10, 0x20};
constexpr uint8_t kLeadOutPoint = 0xAA;
constexpr int kPregap = 150;
constexpr int kMaxCopyTracks = 99;
constexpr int kTocRereads = 5;
constexpr int kRawPqBlockType = 128;

uint8_t gCue[kCopyCueBufferBytes];
int gCueEntries = 0;

void PutEntry(uint8_t* cue, int index, uint8_t ctlAdr, uint8_t track, uint8_t trackIndex, uint8_t form, int frames) {
    int m = 0, s = 0, f = 0;
    LbaToMsf(frames, m, s, f);
    const CueSheetEntry e{ctlAdr, track, trackIndex, form, 0, uint8_t(m), uint8_t(s), uint8_t(f)};
    std::memcpy(cue + size_t(index) * sizeof e, &e, sizeof e);
}

// Bytes of a zero sector written for a block type.
int SectorBytesOf(int blockType) {
    switch (blockType) {
    case 8: return 2048;
    case 13: return 2336;
    default: return 2352;
    }
}

// A session is written open when another one follows it on the source (its
// closing must leave room for the next), else as the source's disc is.
uint8_t SessionMultisession(const DiscLayoutRecord& record, int session) {
    // The comparison and the or are evaluated before the conditional. On a closed source of 2
    // sessions, session 0 gives 1 because 1 < 2, and session 1 gives 0.
    return record.appendable != 0 || session + 1 < LayoutSessionCount(record) ? 1 : 0;
}

}  // namespace

int CheckCopyLayout(const DiscLayoutRecord& record) {
    // The checks its image will have to pass, so that no copy reads a disc
    // into an image its own recording refuses.
    if (CheckLayoutFields(record) == IMAGE_HEADER_OK) return 1;
    MessageBoxToFront(GetMessageText(kMsgLayoutNotCopyable), GetMessageText(1), MB_OK | MB_ICONSTOP);
    return 0;
}

void AdjustTaoTrackEnds(DiscLayoutRecord& record) {
    const int sessions = LayoutSessionCount(record);
    for (int s = 0; s < sessions; ++s) {
        int first = 0, last = 0;
        if (!LayoutSessionTracks(record, s, &first, &last)) continue;
        for (int t = first; t <= last && t <= kMaxCopyTracks; ++t) {
            // The session's last track is measured from its lead-out field as it
            // stands (the lead-out's LBA + 150): trimmed to the sector before the
            // lead-out (limit - 151), it loses the 2 sectors of its run-out.
            const int limit = t == last ? record.sessionLeadOut[s] : record.trackStart[t];
            int32_t& end = record.trackLastReadable[t - 1];
            // With the next track at 10000, an end of 9999 and an end of 9849 both become 9847.
            // That value matches neither test, so a second call changes nothing.
            if (end == limit - 1 || end == limit - 151) end = limit - 153;
        }
    }
}

int SetReadRetryCount(int adapter, int target, int lun, int count) {
    constexpr int kBytes = 32;
    constexpr uint8_t kErrorRecoveryPage = 0x01;
    uint8_t buffer[kBytes] = {};
    bool ten = true;
    int received = 0, page = 0;
    if (ModeSense10(adapter, target, lun, kErrorRecoveryPage, buffer, kBytes) == 0) {
        // The length field does not count its own 2 bytes. The page follows the 8-byte header and
        // any block descriptors, so without descriptors it starts at byte 8.
        received = ((buffer[0] << 8) | buffer[1]) + 2;
        page = 8 + ((buffer[6] << 8) | buffer[7]);
    } else if (ModeSense6(adapter, target, lun, kErrorRecoveryPage, buffer, kBytes, 0) == 0) {
        ten = false;
        received = buffer[0] + 1;
        page = 4 + buffer[3];
    } else {
        return -1;
    }
    received = std::min(received, kBytes);
    // The page's header and its retry byte must lie in what the drive returned.
    if (page + 4 > received || (buffer[page] & 0x3F) != kErrorRecoveryPage) return -1;
    // The page's length byte leaves out the page's first 2 bytes: a page at byte 8 with length 10
    // makes 20 bytes to send. A page cut short by the 32-byte buffer is not sent.
    const int length = page + buffer[page + 1] + 2;
    if (length > received) return -1;
    // The data length filled in by MODE SENSE is reserved in MODE SELECT and goes back as zero. It
    // takes two bytes in the 10-byte header and one in the 6-byte header.
    buffer[0] = buffer[1] = buffer[2] = 0;
    buffer[page] &= 0x3F;  // the PS bit is reserved in MODE SELECT
    buffer[page + 3] = uint8_t(count);
    // A MODE SENSE(6) reply carries the 4-byte header of MODE SELECT(6).
    return (ten ? ModeSelect10(adapter, target, lun, buffer, length) : ModeSelect6(adapter, target, lun, buffer, length)) == 0
               ? 0
               : -1;
}

int CopyModeIndex(int trackMode) { return trackMode == 1 || trackMode == 2 ? trackMode : 0; }

int LayoutCopyCueSheet(const DiscLayoutRecord& source, int session, bool testPass, int nextWritable, uint8_t* cue,
                       int* offset, int* firstNumber) {
    std::memset(cue, 0, kCopyCueBufferBytes);
    int first = 0, last = 0;
    // The buffer holds two entries a track: a record of more tracks describes no CD.
    if (source.trackCount > kMaxCopyTracks || !LayoutSessionTracks(source, session, &first, &last)) return -1;
    if (!DestinationAnswersInRange(nextWritable, 0)) return -1;
    int m = CopyModeIndex(source.trackMode[first - 1]);
    int entries = 0;
    PutEntry(cue, entries++, LayoutTrackCtlAdr(source, first, kCtlAdr[m]), 0, 0, kDriveForm[m], 0);

    // The shift is subtracted from the source addresses below. In a test pass, a session starting
    // at 20000 with next writable address 0 has a shift of 20000, so its first track lands at 0.
    const int shift = testPass ? source.trackStart[first - 1] - nextWritable : 0;
    const int number0 = testPass ? 1 : first;
    // previousEnd counts frames with the 150 pregap frames added, as the cue entries do. The value
    // -1 puts the pregap of track 1 at frame 0. Another first number takes the session's own
    // start: for LBA 20000 the pregap lies at frame 20000 and index 1 at 20150.
    int previousEnd = number0 == 1 ? -1 : source.trackStart[first - 1] - shift - 1;
    for (int t = first; t <= last; ++t) {
        m = CopyModeIndex(source.trackMode[t - 1]);
        int start = 0, end = -1;
        GetTrackRange(source, t, &start, &end);
        start -= shift;
        end -= shift;
        const uint8_t number = uint8_t(number0 + (t - first));
        // The source track's copy permission and pre-emphasis go with it.
        const uint8_t ctlAdr = LayoutTrackCtlAdr(source, t, kCtlAdr[m]);
        // If the previous track ended at 9849 and this one starts at 10000, then 10000 < 10150 and
        // a pregap entry goes in at frame 10000. Had it ended at 9999, both sides would be 10150
        // and only index 1 would be written. The pregap takes the form of the track it precedes.
        if (previousEnd + 1 < start + kPregap)
            PutEntry(cue, entries++, ctlAdr, number, 0, kHostForm[m], previousEnd + 1);
        PutEntry(cue, entries++, ctlAdr, number, 1, kHostForm[m], start + kPregap);
        previousEnd = end + kPregap;
    }
    // Unlike the track starts, the lead-out field already contains the 150 frames, so none are
    // added.
    m = CopyModeIndex(source.trackMode[last - 1]);
    PutEntry(cue, entries++, LayoutTrackCtlAdr(source, last, kCtlAdr[m]), kLeadOutPoint, 1, kDriveForm[m],
             source.sessionLeadOut[session] - shift);
    if (offset) *offset = shift;
    if (firstNumber) *firstNumber = number0;
    return entries;
}

const uint8_t* CopyCueBuffer() { return gCue; }
int CopyCueEntries() { return gCueEntries; }

int BuildCopyCueSheet(int adapter, int target, int lun, uint8_t testFlag, int session) {
    RecordingStateRecord& rs = RecordingState;
    const DiscLayoutRecord& record = CopySource.record;
    const int vendorType = WriterTarget.vendorType.load();
    // Disarmed first and armed only after the cue sheet is accepted, so a failure on the way
    // leaves no vendor write armed.
    rs.vendorWriteArmed.store(0);
    gCueEntries = 0;
    std::memset(gCue, 0, sizeof gCue);
    const auto fail = [] {
        JobRunFlag.store(0);
        return 0;
    };
    int first = 0, last = 0;
    if (!CheckCopyLayout(record)) return fail();
    if (!LayoutSessionTracks(record, session, &first, &last)) {
        MessageBoxToFront(GetMessageText(kMsgLayoutNotCopyable), GetMessageText(1), MB_OK | MB_ICONSTOP);
        return fail();
    }
    // The write parameters take the block type of the session's first track; the form of each
    // later track is given by its cue sheet entries.
    const int blockType = TrackReadFormat(record.trackMode[first - 1]).dataBlockType;

    WaitDestinationReady(adapter, target, lun);
    WaitDestinationReady(adapter, target, lun);
    int nextWritable = 0;
    if (ReadTrackInfoRetry(adapter, target, lun, 0xFF, &nextWritable, nullptr, nullptr, nullptr) != 0) {
        // The scratch record is dropped and the results of these reads are not tested; what counts
        // is whether the address can be read afterwards.
        DiscLayoutRecord scratch;
        for (int i = 0; i < kTocRereads; ++i)
            ReadTocRecord(DiscRecorder{adapter, target, lun, 0, 0}, scratch);
        if (ReadTrackInfoRetry(adapter, target, lun, 0xFF, &nextWritable, nullptr, nullptr, nullptr) != 0) {
            // A cue sheet placed at a guessed address would describe another disc.
            MessageBoxToFront(GetMessageText(kMsgStartUnreadable), GetMessageText(1), MB_OK | MB_ICONSTOP);
            return fail();
        }
    }
    if (!DestinationAnswersInRange(nextWritable, 0)) {
        // An address no CD has would place the session nowhere on the disc.
        MessageBoxToFront(GetMessageText(kMsgStartUnreadable), GetMessageText(1), MB_OK | MB_ICONSTOP);
        return fail();
    }
    int offset = 0, firstNumber = 1;
    const int entries = LayoutCopyCueSheet(record, session, testFlag != 0, nextWritable, gCue, &offset, &firstNumber);
    if (entries < 0) return fail();
    gCueEntries = entries;
    CdCopyRun.sessionOffset.store(offset);
    CdCopyRun.firstTrackNumber.store(firstNumber);

    const uint8_t multisession = SessionMultisession(record, session);
    const uint8_t bufe = rs.underrunProtection.load();
    const bool raw16 = IsRawSessionClass(vendorType);
    int result;
    if (raw16)
        result = SetWriteParamsRaw16(adapter, target, lun, WRITE_TYPE_RAW, testFlag, kRawPqBlockType, multisession,
                                     bufe, kPregap);
    else if (vendorType == VENDOR_TYPE_RAW96)
        result = SetWriteParamsRaw96(adapter, target, lun, WRITE_TYPE_SAO, testFlag, blockType, multisession, bufe,
                                     kPregap);
    else
        result = SetWriteParams(adapter, target, lun, WRITE_TYPE_SAO, testFlag, blockType, multisession, bufe, kPregap);
    if (result != 0) return fail();
    if (!raw16 && (SendCueSheet(adapter, target, lun, gCue, uint32_t(entries * sizeof(CueSheetEntry))) != 0 ||
                   !WaitReadyAfterCueSheet(adapter, target, lun)))
        return fail();
    if (vendorType == VENDOR_TYPE_RAW96) rs.vendorWriteArmed.store(1);
    return 1;
}

void CopySessionSao(uint8_t testFlag) {
    const DiscLayoutRecord& record = CopySource.record;
    const int session = CdCopyRun.session.load();
    const int offset = CdCopyRun.sessionOffset.load();
    const int vendorType = WriterTarget.vendorType.load();
    int first = 0, last = 0;
    if (!LayoutSessionTracks(record, session, &first, &last)) {
        MessageBoxToFront(GetMessageText(kMsgLayoutNotCopyable), GetMessageText(1), MB_OK | MB_ICONSTOP);
        JobRunFlag.store(0);
        return;
    }
    SessionCopy how;
    for (int t = first; t <= last; ++t) how.tracks.push_back(t);
    how.firstHeaderTrack = first;
    how.tracksToWrite = last - first + 1;
    how.readSpeedAtFirst = true;
    how.replaced = CdCopyRun.errorSkip.load() ? &CdCopyRun.replacedSectors : nullptr;
    const uint8_t multisession = SessionMultisession(record, session);
    // The lambda refers to locals of this function, so it may be called only until this function
    // returns. Header addresses are those of the new disc, while the range handed to
    // PublishRingTrack stays in source addresses for the reader.
    how.publish = [&](int t, const SectorReadFormat& format, int firstLba, int lastLba) {
        CopyRingTrackHeader h;
        const int start = record.trackStart[t - 1];
        h.vendorType = vendorType;
        h.track = t;
        h.mode = record.trackMode[t - 1];
        // Only the session's first track has a gap written before its data. Session 0 starts at
        // -150; a later session with its first track at 20000 and no offset starts at 19850.
        if (t == first) h.writeStart = session == 0 ? -kPregap : start - offset - kPregap;
        else h.writeStart = start - offset;
        // The 150 in the lead-out field is taken off again: a field of 30150 with no offset makes
        // 29999 the last sector. For other tracks, trackStart[t] is the start of track t + 1.
        h.writeEnd = t == last ? record.sessionLeadOut[session] - offset - kPregap - 1 : record.trackStart[t] - offset - 1;
        h.dataStart = start - offset;
        h.dataEnd = lastLba - offset;
        h.blockType = format.dataBlockType;
        h.test = testFlag;
        h.multisession = multisession;
        h.pause = kPregap;
        // The zeros after a track's data lie in the next track's pregap, which the cue sheet lists
        // in that track's form, so they need its sector size.
        h.nextBlockType = t < last ? TrackReadFormat(record.trackMode[t]).dataBlockType : format.dataBlockType;
        PublishRingTrack(h, firstLba, lastLba);
    };
    // TakeHeader first sets the run-out size to the track's own and then calls this step, which
    // replaces it. The step is removed after the copy so that a later one does not run it.
    SetRingHeaderStep([](const uint8_t* bytes, size_t size) {
        if (size < sizeof(CopyRingTrackHeader)) return 0;
        const CopyRingTrackHeader h = SlotHeader<CopyRingTrackHeader>(bytes);
        CopyRingState.runOutSectorSize.store(SectorBytesOf(h.nextBlockType));
        return 0;
    });
    CopySessionThroughRing(testFlag, how);
    SetRingHeaderStep(nullptr);
}

void CopyTrackTao(uint8_t testFlag, bool toImage, int imageHandle) {
    const DiscLayoutRecord& record = CopySource.record;
    const int session = CdCopyRun.session.load();
    TrackAtOnceCopy how;
    how.sourceTrack = how.closeTrack = CdCopyRun.track.load();
    how.errorSkip = CdCopyRun.errorSkip.load() != 0;
    how.replaced = &CdCopyRun.replacedSectors;
    int first = 0, last = 0;
    how.closeSession = LayoutSessionTracks(record, session, &first, &last) && how.sourceTrack == last;
    how.multisession = SessionMultisession(record, session);
    CopyTrackAtOnce(testFlag, toImage, imageHandle, how);
}

int ReadTrackToImage(int handle) {
    return CopyTrackToImage(handle, CdCopyRun.track.load(), CdCopyRun.errorSkip.load() != 0,
                            &CdCopyRun.replacedSectors);
}
