/*
 * Moves sectors from a source to the recorder through a ring of slots shared by a reader and a
 * writer. A slot's count is its state: 0 means free, a sector count means filled, and a marker
 * means it holds a track header. FillSaoReadRing or FillReadRing fills slots, and DrainWriteRing
 * empties them and adds zero sectors around the data. The ring is reset before a run, and
 * publishing a track opens the reader's gate. The loop functions wrap these steps, let the writer
 * start once the ring is prefilled, and idle when JobRunFlag is cleared.
 */
#include "Lib_copyring.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_mode.h"
#include "Lib_global.h"
#include "Lib_thread.h"
#include "Lib_vandrel_dll.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Stringtable.h"
#include "TimeSeam.h"

CopyRingStateRecord CopyRingState;

namespace {

constexpr int kRawBlockWithSubchannel = 2368;
constexpr int kRawSectorBytes = 2352;
constexpr int kMode2PackedBlockType = 13;
constexpr int kPackedTrim = 4;
constexpr int kKeepAliveSeconds = 2;

std::atomic<CopyRingView*> gView{nullptr};
// Set on the user-interface thread while no writer thread exists.
RingHeaderStep gHeaderStep;
RingRawSubChannel gRawSubChannel;
// The writer's 2368-byte blocks (its own: the staging buffer is the reader's).
std::vector<uint8_t> gRawBlocks;

void PostToView(std::function<void(CopyRingView&)> fn) {
    // The view is looked up when the posted call runs, not when it is posted, so a view taken away
    // in the meantime is skipped.
    PostToUiThread([fn = std::move(fn)] {
        if (CopyRingView* view = gView.load()) fn(*view);
    });
}

int NextIndex(int index) { return index + 1 >= CacheRing.slotCount ? 0 : index + 1; }

// Hands the slot at the reader index to the writer with `count`.
void PublishReaderSlot(uint8_t count) {
    RecordingStateRecord& rs = RecordingState;
    const int index = rs.readerIndex.load();
    // The slot's bytes must be in place before this release store; the writer's acquire load of
    // the count then sees them whole.
    CacheRing.counts[index].store(count, std::memory_order_release);
    rs.readerIndex.store(NextIndex(index));
    rs.filledSlots.fetch_add(1);
}

// Gives the slot at the writer index back to the reader.
void FreeWriterSlot() {
    RecordingStateRecord& rs = RecordingState;
    const int index = rs.writerIndex.load();
    // Once the count is 0 the reader may overwrite the slot, so the writer must be done with its
    // bytes by now.
    CacheRing.counts[index].store(0, std::memory_order_release);
    rs.writerIndex.store(NextIndex(index));
    rs.filledSlots.fetch_sub(1);
}

bool SlotFree(int index) { return CacheRing.counts[index].load(std::memory_order_acquire) == 0; }

void MarkPrefilled() {
    // The exchange succeeds only while the state is still filling, so calls made after the writer
    // has started change nothing.
    int filling = READER_FILLING;
    RecordingState.readerState.compare_exchange_strong(filling, READER_PREFILLED);
}

void ReportSourceReadError(int message) {
    JobRunFlag.store(0);
    PostToUiThread([message] {
        MessageBoxToFront(GetMessageText(message), GetMessageText(1), MB_OK | MB_ICONSTOP);
    });
}

int64_t NowSeconds() { return int64_t(nowMs() / 1000); }

// A reader step runs only on an open gate, which it takes; false (after a
// 1 ms sleep) when it is closed.
bool TakeReaderGate() {
    if (RecordingState.readerGate.load() == 0) {
        sleepMs(1);
        return false;
    }
    // The gate stays closed until the step opens it again. A failed read or a track read to its
    // end stops the reader simply by leaving it closed.
    RecordingState.readerGate.store(0);
    return true;
}

// Reads the next n sectors of the track into the slot at the reader index;
// false on a read failure (reported: JobRunFlag cleared, the box posted).
bool ReadIntoSlot(int n) {
    RingSource* source = CopyRingState.source.load();
    uint8_t* slot = CacheRing.slots[RecordingState.readerIndex.load()];
    if (source && int64_t(source->SectorBytes()) * n <= CacheRing.slotBytes &&
        source->ReadRun(CopyRingState.nextLba.load(), n, slot))
        return true;
    ReportSourceReadError(source ? source->ReadErrorMessage() : kMsgReadSourceError);
    return false;
}

}  // namespace

bool DriveRingSource::ReadRun(int lba, int n, uint8_t* dest) {
    return ReadSectorsRetry(recorder_, format_, uint32_t(lba), n, dest, 1) == REQUEST_DONE;
}

bool ReadRunSkippingErrors(int lba, int n, int sectorBytes, uint8_t* dest, bool errorSkip,
                           const std::function<bool(int, int, uint8_t*)>& read, std::atomic<int>* replaced) {
    if (read(lba, n, dest)) return true;
    if (!errorSkip) return false;
    // The whole run was tried first, and now each sector is read alone. A run of 10 with 1
    // unreadable sector takes 11 reads and raises the counter by 1. All sectors are read again,
    // because the failed run does not tell which of them arrived.
    for (int j = 0; j < n; ++j) {
        uint8_t* sector = dest + size_t(j) * size_t(sectorBytes);
        std::memset(sector, 0, size_t(sectorBytes));
        if (!read(lba + j, 1, sector)) {
            // The failed read may have left part of a sector behind, which must not pass for data.
            std::memset(sector, 0, size_t(sectorBytes));
            if (replaced) replaced->fetch_add(1);
        }
    }
    return true;
}

bool SkippingDriveRingSource::ReadRun(int lba, int n, uint8_t* dest) {
    // The qualified call in the lambda reaches the plain drive read; an unqualified one would come
    // back to this function without end. As skipping is fixed to true, this read never reports a
    // failure.
    return ReadRunSkippingErrors(
        lba, n, format_.sectorSize, dest, true,
        [this](int at, int count, uint8_t* to) { return DriveRingSource::ReadRun(at, count, to); }, &replaced_);
}

void DriveRingSource::KeepAlive(int lba) {
    // The sector goes to the staging buffer and the result is dropped, so the slots of the ring
    // are not disturbed.
    ReadSectorsRetry(recorder_, format_, uint32_t(lba), 1, CacheRing.stagingBuffer, 1);
}

bool ImageRingSource::ReadRun(int lba, int n, uint8_t* dest) {
    (void)lba;
    if (n < 1 || sectorBytes_ < 1 || int64_t(n) * sectorBytes_ > kCacheSlotBytes) return false;
    size_t want = size_t(n) * size_t(sectorBytes_);
    // A read may return fewer bytes than asked for, so it is repeated until the run is complete; a
    // file that ends earlier is a failure. Data comes from the file's current position, not from
    // the address, so runs must be asked for in order and once each.
    while (want > 0) {
        const ssize_t got = ::read(handle_, dest, want);
        if (got <= 0) return false;
        dest += got;
        want -= size_t(got);
    }
    return true;
}

void SetCopyRingView(CopyRingView* view) { gView.store(view); }

std::string StartTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char when[32] = "";
    if (localtime_r(&now, &local)) std::strftime(when, sizeof when, " %Y-%m-%d %H:%M:%S", &local);
    return GetMessageText(101) + when;
}

void SetRingHeaderStep(RingHeaderStep step) { gHeaderStep = std::move(step); }

void SetRingRawSubChannel(RingRawSubChannel fill) {
    gRawSubChannel = std::move(fill);
    gRawBlocks.assign(gRawSubChannel ? size_t(kSectorsPerSlot) * kRawBlockWithSubchannel : 0, 0);
}

void ResetCopyRingForRun(int writePosition) {
    RecordingStateRecord& rs = RecordingState;
    CopyRingStateRecord& cr = CopyRingState;
    ResetCacheForRun();
    rs.nextAddress.store(writePosition);
    rs.writerGate.store(0);
    rs.firstWrite.store(1);
    rs.partnerPoll.store(0);
    // A class-6 recorder's free buffer is read again in every run: what an
    // earlier run left counted says nothing of this disc.
    rs.driveFreeBytes.store(0);
    cr.headerPending.store(0);
    cr.allRead.store(0);
    cr.keepAliveStamp.store(0);
    cr.tracksWritten.store(0);
    cr.currentTrack.store(0);
    cr.writeEnd.store(0);
    cr.dataStart.store(0);
    // With dataStart 0 and dataEnd -1, no position counts as track data until a header has been
    // taken.
    cr.dataEnd.store(-1);
    cr.sectorSize.store(2352);
}

void StageRingHeaderBytes(const void* header, size_t size) {
    size = std::min(size, kRingHeaderRoom);
    // Clearing the whole room keeps the tail of a longer earlier header from remaining behind a
    // shorter one. The reader copies these bytes once headerPending is 1, so they must be staged
    // before that flag is set.
    std::memset(CopyRingState.headerBytes, 0, sizeof CopyRingState.headerBytes);
    std::memcpy(CopyRingState.headerBytes, header, size);
    CopyRingState.headerSize.store(size);
}

void PublishTaoTrack(int firstLba, int lastLba, int dataBlockType) {
    CopyRingState.firstLba.store(firstLba);
    CopyRingState.nextLba.store(firstLba);
    CopyRingState.lastLba.store(lastLba);
    CopyRingState.taoBlockType.store(dataBlockType);
    // Opened last, because the reader uses the range as soon as it finds the gate open.
    RecordingState.readerGate.store(1);
}

void FillSaoReadRing() {
    RecordingStateRecord& rs = RecordingState;
    CopyRingStateRecord& cr = CopyRingState;
    if (!TakeReaderGate()) return;
    RingSource* source = cr.source.load();

    bool mayFill = SlotFree(rs.readerIndex.load());
    if (mayFill) {
        cr.keepAliveStamp.store(0);
        // The header takes a slot of its own ahead of the track's data, so the writer meets it
        // before the first sector it describes. That uses up the slot just tested, and the next
        // one must be tested before data goes in.
        if (cr.headerPending.load(std::memory_order_acquire) == 1) {
            std::memcpy(CacheRing.slots[rs.readerIndex.load()], cr.headerBytes, cr.headerSize.load());
            PublishReaderSlot(kSlotTrackHeader);
            cr.headerPending.store(0);
            if (!SlotFree(rs.readerIndex.load())) {
                mayFill = false;
                MarkPrefilled();
            }
        }
    } else {
        MarkPrefilled();
        if (source && source->WantsKeepAlive()) {
            const int64_t stamp = cr.keepAliveStamp.load();
            if (stamp == 0) {
                // Zero means that no wait is being timed, so at least 1 is stored. In whole
                // seconds with a limit of 2, the drive is read once the difference reaches 3, at
                // the sector due next.
                cr.keepAliveStamp.store(std::max<int64_t>(NowSeconds(), 1));
            } else if (NowSeconds() - stamp > kKeepAliveSeconds) {
                source->KeepAlive(cr.nextLba.load());
                cr.keepAliveStamp.store(0);
            }
        }
    }

    const int next = cr.nextLba.load(), last = cr.lastLba.load();
    const int n = std::min(CacheRing.sectorsPerSlot, last - next + 1);
    if (mayFill && n > 0) {
        if (!ReadIntoSlot(n)) return;  // the gate stays closed
        PublishReaderSlot(uint8_t(n));
        cr.nextLba.store(next + n);
        if (next + n > last) {
            // A source shorter than the ring never fills it, so reading the last sector must also
            // count as prefilled, or the writer would not start.
            MarkPrefilled();
            cr.allRead.store(1);
        }
    } else {
        sleepMs(1);
    }
    if (cr.nextLba.load() <= last && JobRunFlag.load() == 1) rs.readerGate.store(1);
}

namespace {

// Takes the header out of the marker slot at the writer index; 4 when the
// header's write parameters or the program's step are refused, else 1.
int TakeHeader() {
    RecordingStateRecord& rs = RecordingState;
    CopyRingStateRecord& cr = CopyRingState;
    uint8_t bytes[kRingHeaderRoom];
    const size_t size = cr.headerSize.load();
    // The bytes are copied out because the slot is given back below, while the header step still
    // needs them.
    std::memcpy(bytes, CacheRing.slots[rs.writerIndex.load()], size);
    const RingTrackHeader h = SlotHeader<RingTrackHeader>(bytes);

    std::string modeText = "  ";
    switch (h.mode) {
    case 0:
        modeText += GetMessageText(kMsgModeAudio);
        cr.sectorSize.store(2352);
        break;
    case 1:
        modeText += GetMessageText(kMsgModeData);
        cr.sectorSize.store(2048);
        break;
    case 2:
        modeText += GetMessageText(kMsgModeCdxa);
        cr.sectorSize.store(2336);
        break;
    default: break;
    }
    // The track's own sector size is the default for the zeros before and after its data; the
    // header step called at the end may replace it.
    cr.gapSectorSize.store(cr.sectorSize.load());
    cr.runOutSectorSize.store(cr.sectorSize.load());
    const std::string blocks = std::to_string(int64_t(h.dataEnd) - h.dataStart + 1) + GetMessageText(119);
    const std::string trackText = GetMessageText(163) + std::to_string(h.track) + modeText;
    cr.currentTrack.store(h.track);
    cr.writeEnd.store(h.writeEnd);
    cr.dataStart.store(h.dataStart);
    cr.dataEnd.store(h.dataEnd);
    rs.nextAddress.store(h.writeStart);
    const bool advance = h.track != cr.firstCopiedTrack.load();
    PostToView([=, start = StartTimeText()](CopyRingView& v) {
        v.TrackStarted(blocks, trackText, h.dataStart, h.dataEnd, advance);
        v.WriterTrack(h.track);
        v.ShowStartTime(start);
    });

    FreeWriterSlot();
    cr.runStartMs.store(int64_t(nowMs()));

    if (h.vendorType == 1) {
        if (SetWriteParams(WriterTarget.adapter.load(), WriterTarget.target.load(), WriterTarget.lun.load(),
                           WRITE_TYPE_SAO, h.test, h.blockType, h.multisession, rs.underrunProtection.load(),
                           h.pause) != 0)
            return WRITE_STEP_FAILED;
    }
    if (gHeaderStep && gHeaderStep(bytes, size) != 0) return WRITE_STEP_FAILED;
    return WRITE_STEP_PROGRESS;
}

int BlockLengthFor(int vendorType, int sectorSize) {
    return vendorType == VENDOR_TYPE_TAO_ONLY || vendorType == VENDOR_TYPE_TAO_ONLY_7 ? kRawBlockWithSubchannel
                                                                                       : sectorSize;
}

}  // namespace

int DrainWriteRing() {
    RecordingStateRecord& rs = RecordingState;
    CopyRingStateRecord& cr = CopyRingState;
    if (CacheRing.counts[rs.writerIndex.load()].load(std::memory_order_acquire) == kSlotTrackHeader) {
        if (TakeHeader() != WRITE_STEP_PROGRESS) return WRITE_STEP_FAILED;
    }

    const int position = rs.nextAddress.load();
    const int dataStart = cr.dataStart.load(), dataEnd = cr.dataEnd.load(), writeEnd = cr.writeEnd.load();
    int n, sectorSize;
    uint8_t* buffer;
    // Only positions within the data take their sectors from a slot. Before and after it zeros are
    // written, in runs cut to end exactly at dataStart or writeEnd: with writing from -150 and
    // data at 0, the last gap run ends at -1.
    const bool inData = dataStart <= position && position <= dataEnd;
    if (inData) {
        const int index = rs.writerIndex.load();
        n = CacheRing.counts[index].load(std::memory_order_acquire);
        if (n > kSectorsPerSlot) return WRITE_STEP_FAILED;  // a marker inside a track's data
        buffer = CacheRing.slots[index];
        sectorSize = cr.sectorSize.load();
    } else {
        buffer = CacheRing.zeroBuffer;
        sectorSize = position < dataStart ? cr.gapSectorSize.load() : cr.runOutSectorSize.load();
        n = position < dataStart ? std::min(kSectorsPerSlot, dataStart - position)
                                 : std::min(kSectorsPerSlot, writeEnd - position + 1);
    }
    // A count of 0 means that the reader has not filled the slot yet; nothing is sent and the next
    // pass tries again.
    if (n <= 0) return WRITE_STEP_PROGRESS;

    const int blockLength = BlockLengthFor(WriterTarget.vendorType.load(), sectorSize);
    if (blockLength == kRawBlockWithSubchannel) {
        // Each sector with the P-Q block of its place on the new disc.
        if (!gRawSubChannel || sectorSize != kRawSectorBytes ||
            gRawBlocks.size() < size_t(n) * kRawBlockWithSubchannel) {
            ShowRawSessionRefused();
            return WRITE_STEP_FAILED;
        }
        for (int k = 0; k < n; ++k) {
            uint8_t* block = gRawBlocks.data() + size_t(k) * kRawBlockWithSubchannel;
            std::memcpy(block, buffer + size_t(k) * kRawSectorBytes, kRawSectorBytes);
            gRawSubChannel(position + k, block + kRawSectorBytes);
        }
        buffer = gRawBlocks.data();
    }
    const int sent = SendSaoWrite(blockLength, position, n, buffer);
    if (sent == SAO_WRITE_FAILED) return WRITE_STEP_FAILED;
    if (sent == SAO_WRITE_STOPPED) return WRITE_STEP_PROGRESS;

    const int now = position + n;
    rs.nextAddress.store(now);
    rs.writeCounter.store(now, std::memory_order_relaxed);
    bool freeSlot = false;
    if (now > dataStart) {
        if (now <= dataEnd) {
            PostToView([now](CopyRingView& v) { v.SetProgressPosition(now); });
            freeSlot = true;
        } else {
            PostToView([dataEnd](CopyRingView& v) { v.SetProgressPosition(dataEnd); });
        }
    }
    // The slot with the last data is kept through the run-out and freed only here. If it were
    // freed earlier, the next call could find the following track's header at the writer index and
    // take it, and the remaining zeros would be lost. With dataEnd 9849 and writeEnd 9999 the slot
    // is held until the address reaches 10000.
    if (now > writeEnd) {
        cr.tracksWritten.fetch_add(1);
        PostToView([](CopyRingView& v) { v.HideProgressGauge(); });
        freeSlot = true;
    }
    if (freeSlot) FreeWriterSlot();
    return WRITE_STEP_PROGRESS;
}

void FillReadRing() {
    RecordingStateRecord& rs = RecordingState;
    CopyRingStateRecord& cr = CopyRingState;
    if (!TakeReaderGate()) return;
    RingSource* source = cr.source.load();
    const int next = cr.nextLba.load(), last = cr.lastLba.load();
    const int n = std::min(kSectorsPerSlot, last - next + 1);
    const int index = rs.readerIndex.load();
    if (!SlotFree(index)) {
        MarkPrefilled();
        sleepMs(1);
    } else if (n <= 0) {
        sleepMs(1);
    } else {
        if (!ReadIntoSlot(n)) return;
        uint8_t* slot = CacheRing.slots[index];
        if (cr.taoBlockType.load() == kMode2PackedBlockType) {
            // The sectors are closed up by dropping the last 4 bytes of each. At 2340 bytes a
            // sector, sector 1 moves from 2340 to 2336 and sector 2 from 4680 to 4672. Source and
            // destination overlap, so this needs memmove and rising order.
            const size_t size = size_t(source->SectorBytes());
            if (size > kPackedTrim)
                for (int k = 1; k < n; ++k)
                    std::memmove(slot + size_t(k) * (size - kPackedTrim), slot + size_t(k) * size, size - kPackedTrim);
        }
        PublishReaderSlot(uint8_t(n));
        cr.nextLba.store(next + n);
        if (next + n > last) MarkPrefilled();
    }
    if (cr.nextLba.load() <= last && JobRunFlag.load() == 1) rs.readerGate.store(1);
}

std::function<void()> RingReadSaoLoop(std::function<void()> step) {
    return [step = std::move(step)] {
        RecordingStateRecord& rs = RecordingState;
        // Raised at the start of each pass, so the first pass after JobRunFlag is cleared shows
        // the loop as idle.
        rs.idleReadSao.store(1);
        if (JobRunFlag.load() == 1 && CopyRingState.allRead.load() == 0) {
            rs.idleReadSao.store(0);
            step();
            int prefilled = READER_PREFILLED;
            // The exchange succeeds once for each prefill, so the start is not repeated. The start
            // time is stored before the gate lets the writer go.
            if (rs.readerState.compare_exchange_strong(prefilled, READER_WRITER_STARTED)) {
                // The run's start, which the elapsed and remaining times count from.
                rs.startTime.store(int64_t(nowMs() / 1000));
                rs.writerGate.store(1);
                PostToView([](CopyRingView& v) { v.WriterStarted(true); });
            }
        } else {
            sleepMs(1);
        }
    };
}

std::function<void()> RingCopySaoLoop(std::function<int()> step) {
    return [step = std::move(step)] {
        RecordingStateRecord& rs = RecordingState;
        rs.idleCopySao.store(1);
        // Set before the step; unless the step has cleared it, the pass ends with a 1 ms sleep
        // instead of spinning.
        WriterNothingIssued.store(1);
        if (JobRunFlag.load() == 1 && rs.writerGate.load() == 1) {
            rs.idleCopySao.store(0);
            if (step() == WRITE_STEP_FAILED) {
                PostToView([](CopyRingView& v) { v.WriterFailed(); });
                JobRunFlag.store(0);
                rs.writerGate.store(0);
            }
            // Idle again before the sleep: the final waits poll for it, and a
            // writer that only ever cleared it would hold them for good.
            rs.idleCopySao.store(1);
        }
        if (WriterNothingIssued.load() == 1) sleepMs(1);
    };
}

std::function<void()> RingReadTaoLoop(std::function<void()> step) {
    return [step = std::move(step)] {
        RecordingStateRecord& rs = RecordingState;
        rs.idleReadTao.store(1);
        // FillReadRing does not set allRead, so this loop goes by writeFinished. Between tracks
        // the step finds the gate closed and sleeps until the next track is published.
        if (JobRunFlag.load() == 1 && rs.writeFinished.load() == 0) {
            rs.idleReadTao.store(0);
            step();
            int prefilled = READER_PREFILLED;
            if (rs.readerState.compare_exchange_strong(prefilled, READER_WRITER_STARTED)) {
                rs.startTime.store(int64_t(nowMs() / 1000));
                // In a session-at-once run TakeHeader posts the start time text. FillReadRing
                // queues no header, so the text is posted here.
                PostToView([start = StartTimeText()](CopyRingView& v) {
                    v.WriterStarted(false);
                    v.ShowStartTime(start);
                });
                rs.writerGate.store(1);
            }
        } else {
            sleepMs(1);
        }
    };
}
