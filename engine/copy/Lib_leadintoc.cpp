/*
 * Prepares a recorder for one session of a raw CD copy and works out the Q sub-channel of that
 * session's blocks. BuildRawCueSheet asks the destination for its addresses, passes them to
 * BuildRawSessionTables, then sets the write parameters, fills the staging buffer and sends the
 * cue sheet to the classes that take one. The tables are globals: session 0 makes the B0 and C0
 * entries that later sessions reuse, so it is built first, and BuildLeadInToc lays each further
 * stretch behind the previous one. MakeSessionBlockQ takes lead-in entries from the ring and
 * computes the other blocks from the layout.
 */
#include "Lib_leadintoc.h"

#include <algorithm>
#include <cstring>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_devicescan.h"
#include "Lib_global.h"
#include "Lib_record.h"
#include "Lib_recstate.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Stringtable.h"
#include "TimeSeam.h"

SubQEntry LeadInQRing[kLeadInQRingSize];
QRingSpanRecord QRingSpan[kQRingSessions];
SubQEntry B0Entries[kQRingSessions];
SubQEntry C0Entry;
int CopyAddressShift = 0;
uint8_t RawCueSheet[kRawCueSheetBytes];
int RawCueSheetLength = 0;
DiscLayoutRecord RawSourceLayout{};

namespace {

constexpr int kCueEntryBytes = 8;
constexpr int kAudioPause = 150;
// Readiness polls after SEND CUE SHEET: 10 ms apart, at most two minutes.
constexpr int kCueReadyPolls = 12000;
constexpr int kCueReadyPauseMs = 10;

// The last table build ran past the ring's end.
bool gRingOverflowed = false;

// Kinds other than 1 and 2 count as 0, so the code below meets only three values.
int ClampKind(int kind) { return kind == 1 || kind == 2 ? kind : 0; }

// Appends entries to one session's stretch; refuses to run past the ring,
// and remembers that it had to.
class RingWriter {
public:
    explicit RingWriter(QRingSpanRecord& span) : span_(span) {}
    // The count rises with each stored entry, so after an overflow it still covers exactly what
    // lies in the ring, even a triple cut short. A session with B0 and a pointer after A1 takes 6
    // x 3 entries for the disc pointers and 6 for each track: 99 tracks need 18 + 594 = 612 of the
    // 3000.
    void Three(const SubQEntry& entry) {
        for (int i = 0; i < 3; ++i) {
            const int at = span_.first + span_.count;
            if (at >= kLeadInQRingSize) {
                overflowed_ = true;
                return;
            }
            LeadInQRing[at] = entry;
            ++span_.count;
        }
    }
    bool Overflowed() const { return overflowed_; }

private:
    // A reference, so QRingSpan itself grows with the entries and BuildLeadInToc can find the end
    // of the stretch there.
    QRingSpanRecord& span_;
    bool overflowed_ = false;
};

// Appends 8-byte entries at RawCueSheetLength, which BuildRawSessionTables first sets to 0. The
// 2048 bytes hold 256 entries and a further one is dropped; 99 tracks with a pause each need 2 x
// 99 + 2 = 200.
class CueWriter {
public:
    void Add(uint8_t controlAddress, uint8_t track, uint8_t index, uint8_t dataForm, int frames) {
        if (RawCueSheetLength + kCueEntryBytes > kRawCueSheetBytes) return;
        int m = 0, s = 0, f = 0;
        LbaToMsf(frames, m, s, f);
        uint8_t* e = RawCueSheet + RawCueSheetLength;
        e[0] = controlAddress;
        e[1] = track;
        e[2] = index;
        e[3] = dataForm;
        e[4] = 0;
        e[5] = uint8_t(m);
        e[6] = uint8_t(s);
        e[7] = uint8_t(f);
        RawCueSheetLength += kCueEntryBytes;
    }
};

// A layout that carries the mark supplies the session's own disc type; without it the type follows
// from the kind passed in.
uint8_t A0DiscType(const DiscLayoutRecord& source, int session, int kind) {
    return LayoutTocMark(source) == kLayoutTocMark ? LayoutSessionDiscType(source, session) : RawDiscType(kind);
}

// A track number outside the layout gives kind 0 instead of a read past trackMode.
int TrackKind(const DiscLayoutRecord& source, int track) {
    return track >= 1 && track <= LayoutTrackCount(source) ? ClampKind(source.trackMode[track - 1]) : 0;
}

bool Present(const SubQEntry& entry) { return entry.bytes[0] != 0; }

// A0, B0, A1, the entry after A1 (C0 in the disc's first session, else B0),
// A2, B0: each three times; B0 only when the session has one.
void AppendDiscPointers(RingWriter& ring, const DiscLayoutRecord& source, int session, int firstTrack,
                        int lastTrack, int leadOut, const SubQEntry* afterA1) {
    // Track 1 of the disc decides the control bits even for a later session, whose own first track
    // may be of another kind.
    const int discKind = TrackKind(source, 1);
    const uint8_t discControl = SubQControlAddress(discKind);
    const bool b0 = Present(B0Entries[session]);
    SubQEntry e{};
    MakeA0Entry(e, discControl, firstTrack, A0DiscType(source, session, discKind));
    ring.Three(e);
    if (b0) ring.Three(B0Entries[session]);
    e = {};
    MakeA1Entry(e, discControl, lastTrack);
    ring.Three(e);
    if (afterA1) ring.Three(*afterA1);
    e = {};
    MakeA2Entry(e, discControl, leadOut);
    ring.Three(e);
    if (b0) ring.Three(B0Entries[session]);
}

}  // namespace

bool DestinationAnswersInRange(int nextWritable, int freeBlocks) {
    return nextWritable >= 0 && nextWritable < kCdFrameLimit && freeBlocks >= 0 && freeBlocks < kCdFrameLimit;
}

uint8_t RawDiscType(int kind) { return ClampKind(kind) == 2 ? 0x20 : 0x00; }

int RawDataBlockType(int kind) {
    switch (ClampKind(kind)) {
    case 1: return 136;
    case 2: return 141;
    default: return 128;
    }
}

int RawStagingBlockBytes(int vendorType) {
    switch (vendorType) {
    case 2:
    case 7: return 2368;
    case 5:
    case 6: return 2448;
    default: return 2352;
    }
}

bool IsRawSubChannelClass(int vendorType) {
    return vendorType == 2 || vendorType == 5 || vendorType == 6 || vendorType == 7;
}

uint8_t RawCopyMultisession(const DiscLayoutRecord& source, int session, int vendorType) {
    // A following source session outweighs the class; vendorType and the appendable flag matter
    // only for the last one.
    if (session + 1 < LayoutSessionCount(source)) return 1;
    return IsRawSubChannelClass(vendorType) && source.appendable != 0 ? 1 : 0;
}

bool IsLeadInTimeClass(int vendorType) {
    return vendorType == 3 || vendorType == 4 || vendorType == 8 || vendorType == 9;
}

// Tests for the lead-in, then the lead-out, so the track loop sees only the addresses between.
// With one track at 0 and a lead-out field of 10150, blocks below -150 are lead-in, -150 to -1
// pause, 0 to 9999 track and 10000 onward lead-out. q stays zeroed for a session the layout lacks
// and for an empty ring stretch.
void MakeSessionBlockQ(const DiscLayoutRecord& layout, int session, int lba, SubQEntry& q) {
    q = {};
    int first = 0, last = 0;
    if (session < 0 || session >= kQRingSessions || !LayoutSessionTracks(layout, session, &first, &last)) return;
    const int firstStart = layout.trackStart[first - 1];
    if (lba < firstStart - 150) {
        QRingSpanRecord& span = QRingSpan[session];
        if (span.count <= 0) return;
        // Brings a position outside the stretch back to its first entry, so the read below stays
        // within this session's entries.
        if (span.next < span.first || span.next >= span.first + span.count) span.next = span.first;
        q = LeadInQRing[span.next];
        // With first 612 and count 24 the positions run from 612 to 635 and then start over,
        // repeating the table of contents for as long as lead-in blocks are asked for.
        span.next = span.next + 1 >= span.first + span.count ? span.first : span.next + 1;
        // The lead-in's running time ends at 449999 (99:59:74): its last block, firstStart - 151,
        // gives -151 + 450150.
        FixSubQ(q, lba - firstStart + 450150);
        return;
    }
    // The lead-out field is a time with 150 frames included; without them it is a block address
    // like trackStart.
    const int leadOut = layout.sessionLeadOut[session] - 150;
    if (lba >= leadOut) {
        MakeTrackQ(q, TrackKind(layout, last), kPointLeadOut, lba - leadOut, lba + 150, kSubQPOn);
        return;
    }
    // A block behind the end of one track counts as the pause of the next: with track 2 starting
    // at 10150, block 10000 gets 149 and block 10149 gets 0.
    for (int t = first; t <= last; ++t) {
        const int kind = TrackKind(layout, t);
        const int start = layout.trackStart[t - 1], end = layout.trackLastReadable[t - 1];
        if (lba < start) {
            // The pause counts down to 0 at its last block.
            MakePregapQ(q, kind, t, start - 1 - lba, lba + 150);
            return;
        }
        // The last track also takes the blocks between its last readable one and the lead-out, so
        // no address below leadOut goes without a Q.
        if (lba <= end || t == last) {
            // P is on in the first block and the last 150: for a track from 0 to 9999, in block 0
            // and from block 9850.
            const uint8_t p = lba == start || lba > end - 150 ? kSubQPOn : 0;
            MakeTrackQ(q, kind, t, lba - start, lba + 150, p);
            return;
        }
    }
}

void PrepareRawStaging(uint8_t* staging, int blockBytes) {
    // The buffer must hold kCacheSlotBytes, as all of it is zeroed whatever the block size.
    // Scrambling covers bytes 12 to 2351 of a block, so the 12 sync bytes stay zero, as do the
    // sub-channel bytes behind the sector in blocks of 2368 or 2448.
    std::memset(staging, 0, kCacheSlotBytes);
    for (int i = 0; i < kRawStagingBlocks && (i + 1) * blockBytes <= kCacheSlotBytes; ++i)
        ScrambleSector(staging + i * blockBytes + 12, 2340);
}

bool BuildRawSessionTables(const DiscLayoutRecord& source, const RawSessionInputs& in) {
    // Cleared before any refusal, because the caller tells an overflow from the other failures by
    // this flag. Those others return before a table is touched.
    gRingOverflowed = false;
    const int session = in.session;
    if (session < 0 || session >= std::min(LayoutSessionCount(source), kQRingSessions)) return false;
    int firstTrack = 0, lastTrack = 0;
    if (!LayoutSessionTracks(source, session, &firstTrack, &lastTrack)) return false;
    if (!DestinationAnswersInRange(in.nextWritable, in.freeBlocks)) return false;

    // 1. The disc's kind is that of its track 1.
    std::memset(LeadInQRing, 0, sizeof LeadInQRing);
    const int discKind = TrackKind(source, 1);
    const uint8_t discControl = SubQControlAddress(discKind);
    std::memset(RawCueSheet, 0, sizeof RawCueSheet);
    RawCueSheetLength = 0;
    CueWriter cue;

    // 2. The lead-in entry: the ATIP lead-in start for the classes that want it.
    if (IsLeadInTimeClass(in.vendorType)) {
        // Values from 404850 to 449999 come out unchanged, smaller ones 150 higher: 438525
        // (97:27:00) goes to -11625, then -11475 and back to 438525, while 1000 gives 1150.
        int t = in.atipLeadIn;
        if (t > 404849) t -= 450150;
        t += 150;
        if (t < 0) t += 450000;
        cue.Add(discControl, 0, 0, 0x41, t);
    } else {
        cue.Add(discControl, 0, 0, 0x01, 0);
    }

    // 4. Session limits; a test pass moves the session to the destination's next track.
    const int sourceStart = source.trackStart[firstTrack - 1];
    const int writtenFirst = in.testPass ? 1 : firstTrack;
    // A session at 20000 on the source and 0 on the destination gets a shift of 20000, which is
    // taken off its track addresses and its lead-out alike.
    CopyAddressShift = in.testPass ? sourceStart - in.nextWritable : 0;
    const int shift = CopyAddressShift;
    // A time, thus 150 above the block address. This start value puts the first pause at 0 for
    // written track 1, else 150 frames before index 1: a session starting at 20000 gets its pause
    // at 20000 and index 1 at 20150.
    int previousEnd = writtenFirst == 1 ? -1 : sourceStart - 1 - shift;
    const int leadOut = source.sessionLeadOut[session] - shift;

    // 5. The disc's B0 and C0 pointers, made with its first session.
    if (session == 0) {
        std::memset(B0Entries, 0, sizeof B0Entries);
        std::memset(&C0Entry, 0, sizeof C0Entry);
        MakeC0Entry(C0Entry, in.leadInStart);
        const int sessions = std::min(LayoutSessionCount(source), kQRingSessions);
        for (int i = 0; i < sessions; ++i) {
            // Stays -1 when nothing can follow, and is otherwise a block address like trackStart.
            // The 150 frames inside the lead-out field stand for the pause before the next track:
            // an open first session with the field at 300000 gives 300000 + 6750 + 4500 = 311250.
            int next = -1;
            int nextFirst = 0, nextLast = 0;
            if (i + 1 < sessions && LayoutSessionTracks(source, i + 1, &nextFirst, &nextLast))
                next = source.trackStart[nextFirst - 1];
            else if (source.appendable)
                // A disc left open names where a next session may start: behind
                // this lead-out (6750 frames in the first session, 2250 later)
                // and the next lead-in (4500 frames).
                next = source.sessionLeadOut[i] + (i == 0 ? 6750 : 2250) + 4500;
            MakeB0Entry(B0Entries[i], next, i == 0 ? 2 : 1, in.freeBlocks + 152);
        }
    }

    // 6./7. The session's stretch starts at entry 0: the disc pointers first.
    const bool b0 = Present(B0Entries[session]);
    const bool c0 = Present(C0Entry);
    QRingSpanRecord& span = QRingSpan[session];
    // Only this span is reset although the whole ring was cleared, so the stretches of later
    // sessions must be laid again by BuildLeadInToc.
    span = {0, 0, 0};
    RingWriter ring(span);
    AppendDiscPointers(ring, source, session, firstTrack, lastTrack, leadOut, c0 ? &C0Entry : nullptr);
    SubQEntry e{};

    // 8. Tracks: a pause entry where a gap precedes the track, the index entry,
    // and in the ring the track pointer followed by C0 or B0 in turn.
    for (int track = firstTrack; track <= lastTrack; ++track) {
        // In a test pass the numbers start at 1: source tracks 5 to 7 are entered as 1 to 3.
        const int n = writtenFirst + (track - firstTrack);
        const int kind = TrackKind(source, track);
        const uint8_t control = SubQControlAddress(kind);
        int start = source.trackStart[track - 1] - shift;
        int end = source.trackLastReadable[track - 1] - shift;
        // A track that follows directly gets no pause: an end at 9999 leaves previousEnd at 10149,
        // and a start at 10000 makes both sides 10150.
        if (previousEnd + 1 < start + 150) cue.Add(control, uint8_t(n), 0, 0x00, previousEnd + 1);
        start += 150;
        end += 150;
        cue.Add(control, uint8_t(n), 1, 0x00, start);
        e = {};
        MakeTrackPointEntry(e, control, n, start);
        ring.Three(e);
        const bool evenNumbered = (track - firstTrack) % 2 == 0;  // first, third, ... of the session
        // Without C0 the first, third and further odd tracks take B0 as well.
        if (evenNumbered && c0) ring.Three(C0Entry);
        else if (b0) ring.Three(B0Entries[session]);
        previousEnd = end;
    }

    // 9. The lead-out.
    cue.Add(SubQControlAddress(TrackKind(source, lastTrack)), kPointLeadOut, 1, 0x01, leadOut);
    gRingOverflowed = ring.Overflowed();
    return !gRingOverflowed;
}

bool LeadInTablesOverflowed() { return gRingOverflowed; }

// Needs the previous session's span and the B0 entries made with session 0, so sessions are
// appended in order; session 0 has no predecessor and is refused. Addresses go in unshifted, and
// the cue sheet stays as it is.
bool BuildLeadInToc(const DiscLayoutRecord& source, int session) {
    gRingOverflowed = false;
    if (session <= 0 || session >= std::min(LayoutSessionCount(source), kQRingSessions)) return false;
    int firstTrack = 0, lastTrack = 0;
    if (!LayoutSessionTracks(source, session, &firstTrack, &lastTrack)) return false;
    const QRingSpanRecord& previous = QRingSpan[session - 1];
    QRingSpanRecord& span = QRingSpan[session];
    span.first = previous.first + previous.count;
    span.count = 0;
    span.next = span.first;
    RingWriter ring(span);

    const bool b0 = Present(B0Entries[session]);
    AppendDiscPointers(ring, source, session, firstTrack, lastTrack, source.sessionLeadOut[session],
                       b0 ? &B0Entries[session] : nullptr);
    SubQEntry e{};
    for (int track = firstTrack; track <= lastTrack; ++track) {
        e = {};
        MakeTrackPointEntry(e, SubQControlAddress(TrackKind(source, track)), track,
                            source.trackStart[track - 1] + 150);
        ring.Three(e);
        if (b0) ring.Three(B0Entries[session]);
    }
    gRingOverflowed = ring.Overflowed();
    return !gRingOverflowed;
}

namespace {

void ShowSetupError(int messageId) {
    MessageBoxToFront(GetMessageText(messageId), GetMessageText(1), MB_OK | MB_ICONSTOP);
}

}  // namespace

void BuildRawCueSheet(int adapter, int target, int lun, uint8_t testPass, int session) {
    const DiscLayoutRecord& source = RawSourceLayout;
    RawSessionInputs in;
    const int writer = CurrentWriter.index.load();
    // A writer outside the device table becomes -1, which takes the default cases below: 2352-byte
    // blocks and a cue sheet.
    in.vendorType = writer >= 0 && writer < DeviceTable.count ? DeviceTable.entries[writer].vendorType : -1;
    in.testPass = testPass == 1;
    in.session = session;

    ReadDiscInfo(adapter, target, lun, nullptr, nullptr, &in.atipLeadIn);
    WaitDestinationReady(adapter, target, lun);
    WaitDestinationReady(adapter, target, lun);
    ReadDiscInfo(adapter, target, lun, nullptr, nullptr, &in.leadInStart);
    // After a first failure the table of contents is read five times and both queries are
    // repeated; only a second failure ends the job.
    if (ReadTrackInfoRetry(adapter, target, lun, 0xFF, &in.nextWritable, nullptr, &in.freeBlocks, nullptr) != 0) {
        for (int i = 0; i < 5; ++i) {
            int count = 0, start[4] = {}, kind[4] = {};
            ReadToc(adapter, target, lun, 0, 0, &count, start, kind, 4);
        }
        ReadDiscInfo(adapter, target, lun, nullptr, nullptr, &in.leadInStart);
        if (ReadTrackInfoRetry(adapter, target, lun, 0xFF, &in.nextWritable, nullptr, &in.freeBlocks, nullptr) !=
            0) {
            // Without it the session would be placed at address 0.
            ShowSetupError(kMsgStartUnreadable);
            JobRunFlag.store(0);
            return;
        }
    }
    if (!DestinationAnswersInRange(in.nextWritable, in.freeBlocks)) {
        // A recorder answering addresses no CD has: nothing is placed by them.
        ShowSetupError(kMsgStartUnreadable);
        JobRunFlag.store(0);
        return;
    }
    if (!BuildRawSessionTables(source, in)) {
        if (gRingOverflowed) ShowSetupError(kMsgLeadInTooLarge);
        JobRunFlag.store(0);
        return;
    }

    // 10. Write parameters and staging by the destination's class.
    const int kind = TrackKind(source, 1);
    const int blockType = RawDataBlockType(kind);
    const uint8_t multi = RawCopyMultisession(source, session, in.vendorType);
    const uint8_t bufe = RecordingState.underrunProtection.load();
    int result = 0;
    // Class 6 gets the session-at-once write type, yet like 2, 5 and 7 no cue sheet. blockType
    // follows the disc's track 1 whatever this session holds.
    switch (in.vendorType) {
    case 2:
    case 7:
        result = SetWriteParamsRaw16(adapter, target, lun, WRITE_TYPE_RAW, testPass, blockType, multi, bufe, kAudioPause);
        break;
    case 5:
        result = SetWriteParamsRawCopy(adapter, target, lun, WRITE_TYPE_RAW, testPass, blockType, multi, bufe, kAudioPause);
        break;
    case 6:
        result = SetWriteParamsRaw96(adapter, target, lun, WRITE_TYPE_SAO, testPass, blockType, multi, bufe, kAudioPause);
        break;
    default:
        result = SetWriteParams(adapter, target, lun, WRITE_TYPE_SAO, testPass, blockType, multi, bufe, kAudioPause);
        break;
    }
    if (CacheRing.stagingBuffer) PrepareRawStaging(CacheRing.stagingBuffer, RawStagingBlockBytes(in.vendorType));
    if (result != 0) {
        JobRunFlag.store(0);
        return;
    }

    // 11. Recorders written with a cue sheet get it now.
    if (JobRunFlag.load() == 0 || IsRawSubChannelClass(in.vendorType)) return;
    // Sent only while the job still runs; the length covers the entries in use, not the whole
    // buffer.
    if (SendCueSheet(adapter, target, lun, RawCueSheet, uint32_t(RawCueSheetLength)) != 0) {
        JobRunFlag.store(0);
        return;
    }
    for (int i = 0; i < kCueReadyPolls; ++i) {
        if (TestUnitReady(adapter, target, lun, 0) == 1) return;
        sleepMs(kCueReadyPauseMs);
    }
    ShowSetupError(kMsgNotReadyAfterCueSheet);
    JobRunFlag.store(0);
}
