/*
 * Takes filled cache slots to the recorder one step per call, and closes what was written. A step
 * sends a slot and then polls the same command in its judge form until the drive is done, wants
 * the slot again, fails or passes a time bound; a finished write is what frees the slot and moves
 * the address on. The track-at-once machine continues through closing the track and, if asked, the
 * session, while the session-at-once machine ends by setting writeFinished after the run-out.
 * Failures and aborts travel through JobRunFlag. Machine state outlives a run, so
 * ResetWriteMachines has to restore it before the next.
 */
#include "Lib_writemachine.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>

#include "AppSeams.h"
#include "Bytes.h"
#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_recstate.h"
#include "Lib_global.h"
#include "Lib_sense.h"
#include "Lib_thread.h"
#include "Lib_vandrel_dll.h"
#include "Lib_writetable.h"
#include "Stringtable.h"
#include "TimeSeam.h"

WriterTargetRecord WriterTarget;
// Drops to 0 at the first send, and also where the session step gives up before sending anything.
std::atomic<uint8_t> WriterNothingIssued{1};

namespace {

constexpr int kTaoMode2Block = 2332;
constexpr int kAudioDataBlockType = 0;
constexpr int kAudioBlockBytes = 2352;
constexpr int kSaoMode2Block = 2336;
constexpr int kMode2DataBlockType = 13;

// Kept outside the machine function because each call is one short step, and closing a track
// stretches over many calls.
std::atomic<int> gTaoState{TAO_STATE_WRITING};
// When the track-at-once machine sent CLOSE TRACK (time seam ms).
std::atomic<uint64_t> gCloseSentMs{0};
// 0 leaves the normal bounds in force; another value replaces each bound that goes through Limit.
std::atomic<uint32_t> gTestLimitMs{0};
std::atomic<WriterProgressView*> gView{nullptr};

uint32_t Limit(uint32_t normal) {
    const uint32_t test = gTestLimitMs.load();
    return test ? test : normal;
}

// Runs fn on the installed view, on the user-interface thread; the view is
// looked up when the call runs, so one removed meanwhile is not called.
void PostToView(std::function<void(WriterProgressView&)> fn) {
    // The call runs later on another thread, so fn is moved into the closure, and callers must
    // capture by value, not by reference to their own locals.
    PostToUiThread([fn = std::move(fn)] {
        if (WriterProgressView* view = gView.load()) fn(*view);
    });
}

// The job is over for the writer: aborted (or failed elsewhere), or the
// thread is being stopped.
bool RunStopped() { return JobRunFlag.load() != 1 || ThreadStopRequested(); }

struct Address {
    int adapter, target, lun;
};
// The three parts are loaded one after another, so the target must not change while a step is
// running.
Address Writer() { return {WriterTarget.adapter.load(), WriterTarget.target.load(), WriterTarget.lun.load()}; }

// The box of a write the drive kept answering "long write in progress" past
// the bound: the write's own box, with that sense.
void ShowLongWriteGivenUp(const Address& w, int address) {
    ScsiRequestBlock srb{};
    srb.status = ASPI_STATUS_ERROR;
    srb.adapter = uint8_t(w.adapter);
    srb.target = uint8_t(w.target);
    srb.lun = uint8_t(w.lun);
    // Filled in as a drive would report it: CHECK CONDITION, fixed-format sense, key NOT READY,
    // and additional sense 04/08, long write in progress.
    srb.targetStatus = 0x02;
    srb.sense[0] = 0x70;
    srb.sense[2] = 0x02;
    srb.sense[7] = 10;
    srb.sense[12] = 0x04;
    srb.sense[13] = 0x08;
    ShowScsiError(srb, ("WriteDisc - (" + std::to_string(address) + ")").c_str());
}

// READ TRACK INFORMATION of the track holding `lba`: its number, or -1.
int TrackNumberAt(const Address& w, int lba) {
    constexpr uint32_t kReplyLength = 36;
    ScsiCommand command(w.adapter, w.target, w.lun, ASPI_FLAG_DATA_IN, kReplyLength, 10);
    uint8_t* cdb = command.Cdb();
    cdb[0] = 0x52;
    cdb[1] = uint8_t(w.lun << 5);  // address type 0: an LBA
    bytes::putBe32(cdb + 2, uint32_t(lba));
    bytes::putBe16(cdb + 7, uint16_t(kReplyLength));
    if (command.Execute(0) != REQUEST_DONE) return -1;
    const uint8_t* reply = command.Data();
    // The length field does not count its own two bytes. Byte 2 therefore needs a length of at
    // least 1, and byte 32, the high part of the track number, needs 32 - 2 + 1 = 31; a shorter
    // reply from an older drive leaves the low part alone.
    const int length = bytes::getBe16(reply);
    if (length < 2) return -1;
    int number = reply[2];
    if (length >= 31) number |= reply[32] << 8;
    // CD track numbers run from 1 to 99, so any other value counts as unknown.
    return number >= 1 && number <= 99 ? number : -1;
}

// Every recorder of the run: the writer, or each LUN of the bridge list.
template <typename Fn>
void ForEachRecorder(Fn fn) {
    const Address w = Writer();
    if (!WritingToBridge()) {
        fn(w);
        return;
    }
    const int count = std::min(QueueLunList.count.load(), kQueueLunMax);
    // The recorders of a bridge share adapter and target and differ by LUN.
    for (int i = 0; i < count; ++i) fn(Address{w.adapter, w.target, QueueLunList.lun[i]});
}

bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        if (!*text) return false;
        // The casts matter: toupper is undefined for a negative char, which a byte above 127 can
        // be.
        if (std::toupper(static_cast<unsigned char>(*text)) != std::toupper(static_cast<unsigned char>(*prefix)))
            return false;
    }
    return true;
}

// The box of a bound that ended the run; the writer's command showed none.
void ShowWriterLimit(int messageId) {
    ShowMessageBox(GetMessageText(messageId), GetMessageText(1), MB_OK | MB_ICONSTOP);
}

// The failure of a pass: the machine stops its run.
void WriterFails(bool sessionAtOnce) {
    PostToView([sessionAtOnce](WriterProgressView& v) { v.WriterFailed(sessionAtOnce); });
    // Clearing the flag also makes RunStopped true, so the waits that check it end as well.
    JobRunFlag.store(0);
}

// Takes the answer of an asynchronous send: true when the write is in flight,
// false when it failed at once (its status kept).
bool TakeSendAnswer(uint8_t status, uint64_t& pendingSince) {
    // A long-write answer to the send is kept as pending too, so the caller's next move is a judge
    // call and not a second send. The pending clock restarts with each accepted send.
    if (status == REQUEST_DONE || status == REQUEST_PENDING || status == REQUEST_LONG_WRITE) {
        RecordingState.writeStatus.store(REQUEST_PENDING);
        pendingSince = nowMs();
        return true;
    }
    RecordingState.writeStatus.store(status);
    return false;
}

// Judges an answer of the judge form other than done: a write pending or busy
// with a long write goes on until its bound, anything else fails the step.
int JudgeUnfinishedWrite(uint8_t status, const Address& w, int address, uint64_t pendingSince,
                         uint64_t& longWriteSince) {
    RecordingStateRecord& rs = RecordingState;
    if (status == REQUEST_PENDING) {
        if (nowMs() - pendingSince <= Limit(kWritePendingLimitMs)) return WRITE_STEP_PROGRESS;
        // This function is not told which form sent the write, so the outstanding writes of both
        // the single and the bridge form are given up.
        AbandonPendingWrites();
        AbandonPendingQueueWrites();
        ShowWriterLimit(kMsgWriteNeverFinished);
        rs.writeStatus.store(REQUEST_TIMED_OUT);
        return WRITE_STEP_FAILED;
    }
    if (status == REQUEST_LONG_WRITE) {
        // 0 means no long-write answer yet. The time is set once and kept across resends, so the
        // bound covers the whole series of busy answers and not each one separately.
        if (longWriteSince == 0) longWriteSince = nowMs();
        if (nowMs() - longWriteSince <= Limit(kLongWriteLimitMs)) {
            // This status makes the caller's loop send the same blocks again, at the same address.
            rs.writeStatus.store(REQUEST_LONG_WRITE);
            return WRITE_STEP_PROGRESS;
        }
        ShowLongWriteGivenUp(w, address);
        rs.writeStatus.store(ASPI_STATUS_ERROR);
        return WRITE_STEP_FAILED;
    }
    // Any status other than pending or long write ends the caller's loop, and it stays readable
    // there as the reason of the failure.
    rs.writeStatus.store(status);
    return WRITE_STEP_FAILED;
}

}  // namespace

void ReleaseWriterSlot() {
    RecordingStateRecord& rs = RecordingState;
    const int index = rs.writerIndex.load();
    // This store hands the slot to the reader, which may overwrite it immediately, so nothing may
    // read the slot's bytes afterwards.
    CacheRing.counts[index].store(0, std::memory_order_release);
    // With 150 slots, index 149 is followed by 0. The reader has to walk the ring in the same
    // order.
    rs.writerIndex.store(index + 1 >= CacheRing.slotCount ? 0 : index + 1);
    rs.filledSlots.fetch_sub(1, std::memory_order_relaxed);
}

void SetWriterTarget(int adapter, int target, int lun, int vendorType, const char* vendor, const char* product,
                     int interfaceClass) {
    WriterTarget.interfaceClass.store(interfaceClass);
    WriterTarget.adapter.store(adapter);
    WriterTarget.target.store(target);
    WriterTarget.lun.store(lun);
    WriterTarget.vendorType.store(vendorType);
    // Zeroing first and copying one byte less than the size leaves a terminator even after a name
    // that was cut. The names are plain arrays, not atomics, so this must not run while the writer
    // thread reads them.
    std::memset(WriterTarget.vendor, 0, sizeof WriterTarget.vendor);
    std::memset(WriterTarget.product, 0, sizeof WriterTarget.product);
    if (vendor) std::strncpy(WriterTarget.vendor, vendor, sizeof WriterTarget.vendor - 1);
    if (product) std::strncpy(WriterTarget.product, product, sizeof WriterTarget.product - 1);
}

// A list with a single LUN is written as an ordinary single recorder, through WriterTarget's own
// LUN.
bool WritingToBridge() { return QueueLunList.count.load() >= 2; }

void SetWriterWaitLimitForTests(uint32_t ms) { gTestLimitMs.store(ms); }

void SetWriterProgressView(WriterProgressView* view) { gView.store(view); }

bool TeacCloseOrder(const char* vendor, const char* product) {
    // Prefixes are compared, so padding or a suffix after the model name does not matter; a
    // missing name gives false.
    if (!vendor || !product || !StartsWithNoCase(vendor, "TEAC")) return false;
    return StartsWithNoCase(product, "CD-W24E") || StartsWithNoCase(product, "CD-W216");
}

bool IsRawSessionClass(int vendorType) {
    return vendorType == VENDOR_TYPE_TAO_ONLY || vendorType == VENDOR_TYPE_TAO_ONLY_7;
}

void ShowRawSessionRefused() {
    MessageBoxToFront(GetMessageText(kMsgRawSessionRefused), GetMessageText(1), MB_OK | MB_ICONSTOP);
}

int TaoMachineState() { return gTaoState.load(); }

void ResetWriteMachines() {
    gTaoState.store(TAO_STATE_WRITING);
    gCloseSentMs.store(0);
    // A known free space of 0 forces the first continued write of a run to ask the drive.
    RecordingState.driveFreeBytes.store(0);
    WriterNothingIssued.store(1);
}

// A positive rounds bounds the wait to that many probes with 50 ms between them, so 3 rounds sleep
// at most twice; 0 or less takes the long wait instead. Returns 0 when ready, and the phase
// message is cleared on either outcome.
int WaitDestinationReady(int adapter, int target, int lun, int rounds) {
    PostToView([](WriterProgressView& v) { v.SetPhaseMessage(kMsgWaitingDestination); });
    int result = -1;
    if (rounds <= 0) {
        result = WaitDiscReadyLong(adapter, target, lun);
    } else {
        for (int round = 0; round < rounds && result != 0; ++round) {
            if (round > 0) sleepMs(50);
            if (TestUnitReady(adapter, target, lun, 0) == 1 &&
                ReadDiscInfo(adapter, target, lun, nullptr, nullptr, nullptr) == 0)
                result = 0;
        }
    }
    PostToView([](WriterProgressView& v) { v.SetPhaseMessage(0); });
    return result;
}

int WaitDestinationReadyUnlessAborted(int adapter, int target, int lun) {
    PostToView([](WriterProgressView& v) { v.SetPhaseMessage(kMsgWaitingDestination); });
    // The long wait gets the abort test as a callback, so clearing JobRunFlag can end it early.
    const int result = WaitDiscReadyLong(adapter, target, lun, [] { return JobRunFlag.load() != 1; });
    PostToView([](WriterProgressView& v) { v.SetPhaseMessage(0); });
    return result;
}

// Returns only when the slot is settled: written, failed, or kept because the job stopped during a
// long write. An empty slot is progress, not an error, and the next call looks at it again.
int WriteStepTAO() {
    RecordingStateRecord& rs = RecordingState;
    const Address w = Writer();
    const bool bridge = WritingToBridge();
    const int blockType = rs.dataBlockType.load();
    // Must match the block length the reader used to fill the slot. The largest case, 25 * 2352 =
    // 58800 bytes, still fits a slot of 61200.
    const int blockLength = blockType == kMode2DataBlockType ? kTaoMode2Block
                            : blockType == kAudioDataBlockType ? kAudioBlockBytes
                                                               : kUserBlockBytes;
    const int index = rs.writerIndex.load();
    // The acquire pairs with the reader's release, so a count above 0 guarantees that the slot's
    // bytes are visible here.
    const int b = CacheRing.counts[index].load(std::memory_order_acquire);
    if (b == 0) return WRITE_STEP_PROGRESS;
    if (b > kSectorsPerSlot) {  // no slot of this program's reader holds more
        ShowWriterLimit(kMsgSlotCountInvalid);
        return WRITE_STEP_FAILED;
    }
    uint8_t* slot = CacheRing.slots[index];
    // Read once before the loop, so each resend goes to the same address; nextAddress moves only
    // after the drive is done.
    const int address = rs.nextAddress.load();
    int result = WRITE_STEP_PROGRESS;
    uint64_t longWriteSince = 0;
    uint64_t pendingSince = 0;
    for (;;) {
        if (rs.writeStatus.load() != REQUEST_PENDING) {
            // Nothing in flight: send the slot (again, after a long-write answer)
            // unless the job was stopped meanwhile.
            if (rs.writeStatus.load() == REQUEST_LONG_WRITE && RunStopped()) {
                // Nothing is in flight here, so leaving is possible. The status goes back to done
                // so that no later step mistakes it for a resend, while slot and address stay as
                // they were.
                rs.writeStatus.store(REQUEST_DONE);
                return WRITE_STEP_PROGRESS;
            }
            WriterNothingIssued.store(0);
            uint8_t status;
            if (bridge) {
                WaitQueueBuffers(w.adapter, w.target);
                status = QueueWriteDisc(w.adapter, w.target, blockLength, address, b, slot, 0);
            } else {
                status = WriteDisc(w.adapter, w.target, w.lun, blockLength, address, b, slot, 0, 1);
            }
            if (!TakeSendAnswer(status, pendingSince)) result = WRITE_STEP_FAILED;
        } else {
            // The judge form carries no data: count 0 and a null buffer ask only about the write
            // sent before. A stop is not checked on this branch, so a pending write keeps its slot
            // until it is judged or times out.
            const uint8_t status = bridge ? QueueWriteDisc(w.adapter, w.target, blockLength, address, 0, nullptr, 1)
                                          : WriteDisc(w.adapter, w.target, w.lun, blockLength, address, 0, nullptr, 1, 0);
            if (status == REQUEST_DONE) {
                // b and address were copied earlier, because the slot's count is 0 from here on.
                ReleaseWriterSlot();
                rs.nextAddress.store(address + b);
                rs.writeCounter.store(address + b, std::memory_order_relaxed);
                // With dataLast 299, a slot of 25 at address 275 ends at 300, which is past the
                // last block, so the track is complete.
                if (address + b > rs.dataLast.load()) result = WRITE_STEP_TRACK_END;
                rs.writeStatus.store(REQUEST_DONE);
            } else {
                result = JudgeUnfinishedWrite(status, w, address, pendingSince, longWriteSince);
            }
        }
        const int now = rs.writeStatus.load();
        // Pending and long write stay in the loop; done and every failure leave it with the result
        // set above.
        if (now != REQUEST_PENDING && now != REQUEST_LONG_WRITE) return result;
        sleepMs(1);
    }
}

namespace {

// The session-at-once send of b blocks of `blockLength` bytes from `source` at
// `address` in the form of the writer's class; judge sends nothing and returns
// the status of the send before.
uint8_t SaoWrite(const Address& w, bool bridge, int vendorType, int blockLength, int address, int b,
                 uint8_t* source, uint8_t judge) {
    const uint32_t bytesCount = judge ? 0 : uint32_t(blockLength) * uint32_t(b);
    // Only a send needs a free queue buffer. Waiting before a judge call would hold up the very
    // poll that finds out whether the write has finished.
    if (bridge && !judge) WaitQueueBuffers(w.adapter, w.target);
    switch (vendorType) {
    case VENDOR_TYPE_RELOAD_WRITE12:
        return bridge ? QueueWriteDisc12(w.adapter, w.target, blockLength, address, b, source, judge)
                      : WriteDisc12(w.adapter, w.target, w.lun, blockLength, address, b, source, judge, judge ? 0 : 1);
    case VENDOR_TYPE_RAW96:
        // The continued write takes a byte count and no address, so the blocks must be sent
        // strictly in order, without a gap.
        return bridge ? QueueWriteContinue(w.adapter, w.target, bytesCount, source, judge)
                      : WriteContinue(w.adapter, w.target, w.lun, bytesCount, source, judge, judge ? 0 : 1);
    default:
        return bridge ? QueueWriteDisc(w.adapter, w.target, blockLength, address, b, source, judge)
                      : WriteDisc(w.adapter, w.target, w.lun, blockLength, address, b, source, judge, judge ? 0 : 1);
    }
}

// The empty continued write that precedes the first one of a run; true when
// the drive took it. A refusal is reported once: by the single recorder's
// command, or here for the bridge form and for a write never finished.
bool SendEmptyVendorWrite(const Address& w, bool bridge) {
    // The single recorder's answer is final at once; the bridge form below can answer pending and
    // has to be polled.
    if (!bridge) return WriteContinue(w.adapter, w.target, w.lun, 0, nullptr, 0, 0) == REQUEST_DONE;
    uint8_t status = QueueWriteContinue(w.adapter, w.target, 0, nullptr, 0);
    const uint64_t since = nowMs();
    while (status == REQUEST_PENDING) {
        if (nowMs() - since > Limit(kWritePendingLimitMs)) {
            AbandonPendingQueueWrites();
            ShowWriterLimit(kMsgWriteNeverFinished);
            return false;
        }
        sleepMs(1);
        status = QueueWriteContinue(w.adapter, w.target, 0, nullptr, 1);
    }
    if (status == REQUEST_DONE) return true;
    ShowWriterLimit(kMsgFirstWriteRefused);
    return false;
}

}  // namespace

// Sends one run of blocks and stays until the write is settled, so source must remain valid and
// unchanged until the return. The caller advances the address and frees the slot, and does so only
// after SAO_WRITE_DONE.
int SendSaoWrite(int blockLength, int address, int count, uint8_t* source) {
    RecordingStateRecord& rs = RecordingState;
    const Address w = Writer();
    const bool bridge = WritingToBridge();
    const int vendorType = WriterTarget.vendorType.load();
    uint64_t pendingSince = 0, longWriteSince = 0, bufferWaitSince = 0;
    const uint32_t bytesCount = uint32_t(blockLength) * uint32_t(count);
    for (;;) {
        if (rs.writeStatus.load() != REQUEST_PENDING) {
            if (rs.writeStatus.load() == REQUEST_LONG_WRITE && RunStopped()) {
                rs.writeStatus.store(REQUEST_DONE);
                return SAO_WRITE_STOPPED;
            }
            WriterNothingIssued.store(0);
            if (rs.firstWrite.load() == 1) {
                // The poll flag is raised before firstWrite is dropped and stays up through the
                // buffer wait below. Each way out from here to the end of the send has to lower it
                // again.
                rs.partnerPoll.store(1);
                rs.firstWrite.store(0);
            }
            if (vendorType == VENDOR_TYPE_RAW96) {
                if (rs.vendorWriteArmed.load() == 1) {
                    // Disarmed before the send, so the empty write goes out once per arming and is
                    // not repeated by a resend.
                    rs.vendorWriteArmed.store(0);
                    if (!SendEmptyVendorWrite(w, bridge)) {
                        rs.partnerPoll.store(0);
                        rs.writeStatus.store(ASPI_STATUS_ERROR);
                        return SAO_WRITE_FAILED;
                    }
                }
                // driveFreeBytes is a running estimate, and the drive is asked only when it is too
                // small. With 120000 bytes free and writes of 51200, two go out unasked (68800,
                // then 17600 left) and the third asks first. The max keeps a negative estimate
                // from turning into a huge unsigned number.
                if (uint32_t(std::max(rs.driveFreeBytes.load(), 0)) < bytesCount) {
                    uint32_t length = 0, freeBytes = 0;
                    // A failed query leaves the old estimate, so the loop waits and asks again
                    // until its bound.
                    if (ReadBufferCapacity(w.adapter, w.target, w.lun, &length, &freeBytes) == 0)
                        rs.driveFreeBytes.store(int(std::min<uint32_t>(freeBytes, 0x7FFFFFFF)));
                    if (uint32_t(std::max(rs.driveFreeBytes.load(), 0)) < bytesCount) {
                        // The drive buffer has no room yet: wait, but not past an abort
                        // or the bound.
                        if (RunStopped()) {
                            rs.partnerPoll.store(0);
                            return SAO_WRITE_STOPPED;
                        }
                        // Started at the first shortage and kept for the rest of this call, so the
                        // bound covers the whole wait for room.
                        if (bufferWaitSince == 0) bufferWaitSince = nowMs();
                        if (nowMs() - bufferWaitSince > Limit(kFreeBufferLimitMs)) {
                            rs.partnerPoll.store(0);
                            ShowWriterLimit(kMsgBufferNeverFreed);
                            return SAO_WRITE_FAILED;
                        }
                        sleepMs(1);
                        continue;
                    }
                }
            }
            const uint8_t status = SaoWrite(w, bridge, vendorType, blockLength, address, count, source, 0);
            // Booked whatever the send answered; an estimate that ends up too low leads to a new
            // capacity query before the next send.
            if (vendorType == VENDOR_TYPE_RAW96) rs.driveFreeBytes.fetch_sub(int(bytesCount));
            const bool sent = TakeSendAnswer(status, pendingSince);
            rs.partnerPoll.store(0);
            if (!sent) return SAO_WRITE_FAILED;
            continue;  // judged at once
        }
        const uint8_t status = SaoWrite(w, bridge, vendorType, blockLength, address, 0, nullptr, 1);
        if (status == REQUEST_DONE) {
            rs.writeStatus.store(REQUEST_DONE);
            return SAO_WRITE_DONE;
        }
        // Progress covers two cases: still pending, which judges again, and long write, which has
        // changed writeStatus so that the next turn resends.
        if (JudgeUnfinishedWrite(status, w, address, pendingSince, longWriteSince) == WRITE_STEP_FAILED)
            return SAO_WRITE_FAILED;
        sleepMs(1);
    }
}

// The address selects the source. Blocks before dataStart and after dataLast are zeros from the
// shared buffer; those between come from the writer's slot. One call sends at most one slot's
// worth.
int WriteStepSAO() {
    RecordingStateRecord& rs = RecordingState;
    const int vendorType = WriterTarget.vendorType.load();
    const int a = rs.dataBlockType.load() == kMode2DataBlockType ? kSaoMode2Block : kUserBlockBytes;
    const int next = rs.nextAddress.load();
    const int dataStart = rs.dataStart.load(), dataLast = rs.dataLast.load(), runOutEnd = rs.runOutEnd.load();

    const bool fromSlot = next >= dataStart && next <= dataLast;
    int b;
    uint8_t* source;
    if (fromSlot) {
        b = CacheRing.counts[rs.writerIndex.load()].load(std::memory_order_acquire);
        source = CacheRing.slots[rs.writerIndex.load()];
        if (b > kSectorsPerSlot) {
            WriterNothingIssued.store(0);
            ShowWriterLimit(kMsgSlotCountInvalid);
            return WRITE_STEP_FAILED;
        }
    } else {
        // The pregap is cut so that it ends exactly at dataStart: from -150 to 0 takes six steps
        // of 25. After the data, next 300 with runOutEnd 301 sends 301 - 300 + 1 = 2 blocks.
        b = next < dataStart ? std::min(dataStart - next, kSectorsPerSlot)
                             : std::min(runOutEnd - next + 1, kSectorsPerSlot);
        source = CacheRing.zeroBuffer;
    }
    // Covers a slot the reader has not filled yet, and also an address already past the run-out,
    // where the count comes out as 0 or less.
    if (b < 1) return WRITE_STEP_PROGRESS;
    if (IsRawSessionClass(vendorType)) {
        WriterNothingIssued.store(0);
        ShowRawSessionRefused();
        return WRITE_STEP_FAILED;
    }

    const int sent = SendSaoWrite(a, next, b, source);
    if (sent == SAO_WRITE_FAILED) return WRITE_STEP_FAILED;
    // Neither address nor slot was changed, so the stop leaves the ring consistent and is not
    // reported as a failure.
    if (sent == SAO_WRITE_STOPPED) return WRITE_STEP_PROGRESS;
    const int now = next + b;
    rs.nextAddress.store(now);
    rs.writeCounter.store(now, std::memory_order_relaxed);
    // Pregap and run-out came from the zero buffer; releasing a slot for them would throw away
    // data the reader has prepared.
    if (fromSlot) ReleaseWriterSlot();
    // The gauge moves only inside the data: nothing is posted during the pregap, and the run-out
    // holds it at dataLast.
    if (now > dataStart && now <= dataLast) {
        PostToView([now](WriterProgressView& v) { v.SetProgressPosition(now); });
    } else if (now > dataLast) {
        PostToView([dataLast](WriterProgressView& v) { v.SetProgressPosition(dataLast); });
    }
    if (now > runOutEnd) {
        rs.writeFinished.store(1);
        PostToView([](WriterProgressView& v) { v.HideProgressGauge(); });
    }
    return WRITE_STEP_PROGRESS;
}

namespace {
std::atomic<SessionWriteStep> gSessionStep{nullptr};
}  // namespace

void SetSessionWriteStep(SessionWriteStep step) { gSessionStep.store(step); }

void SaoWriteMachine() {
    // Loaded once, so the test and the call below use the same step even if another is installed
    // meanwhile.
    const SessionWriteStep step = gSessionStep.load();
    if ((step ? step() : WriteStepSAO()) != WRITE_STEP_FAILED) return;
    WriterFails(true);
    // The gate is shut after a failure so that nothing waiting on it starts another step.
    RecordingState.writerGate.store(0);
}

namespace {

// The recorders are not ready yet after CLOSE TRACK or CLOSE SESSION: true to
// wait on; false when the job stopped (the machine idles) or the bound ran
// out (box, the pass failed, the machine back at writing).
bool KeepWaitingAfterClose() {
    if (RunStopped()) return false;
    // Both closes store their time in gCloseSentMs, so the track and the session each get the full
    // bound.
    if (nowMs() - gCloseSentMs.load() <= Limit(kCloseTrackReadyLimitMs)) return true;
    ShowWriterLimit(kMsgNotReadyAfterClose);
    // Back at writing, so that the next pass does not begin in a waiting state left by this one.
    gTaoState.store(TAO_STATE_WRITING);
    WriterFails(false);
    PostToView([](WriterProgressView& v) { v.TrackClosed(); });
    return false;
}

}  // namespace

void TaoWriteMachine() { RunTaoWriteMachine({}); }

// Does one step per call and keeps its place in gTaoState. The state tests are separate ifs in
// order, so a state set by one block can be served by the next in the same call: the last slot,
// CLOSE TRACK and the first ready test may all happen at once.
void RunTaoWriteMachine(const TaoMachineSteps& steps) {
    RecordingStateRecord& rs = RecordingState;
    if (rs.writerGate.load() == 0) {
        sleepMs(1);
        return;
    }
    // Taken for the length of the step and given back at the end only while there is more to do; a
    // gate left shut makes later calls just sleep.
    rs.writerGate.store(0);
    bool reopen = true;

    if (gTaoState.load() == TAO_STATE_WRITING) {
        const int result = steps.writeStep();
        // An image file has nothing to close, so the track is finished here and the state stays at
        // writing for the next one.
        if (result == WRITE_STEP_TRACK_END && steps.endWithoutClose) {
            rs.writeFinished.store(1);
            reopen = false;
        } else if (result == WRITE_STEP_TRACK_END) {
            gTaoState.store(TAO_STATE_CLOSING);
        } else if (result == WRITE_STEP_FAILED) {
            WriterFails(false);
            reopen = false;
        }
    }

    if (gTaoState.load() == TAO_STATE_CLOSING) {
        PostToView([](WriterProgressView& v) {
            v.TrackClosing();
            v.SetPhaseMessage(kMsgSyncCache);
        });
        const Address w = Writer();
        const bool bridge = WritingToBridge();
        // The cache is flushed before the close, so the drive has written the track's last blocks
        // before it is asked to end the track.
        if (bridge) QueueSyncCache(w.adapter, w.target);
        else SynchronizeCache(w.adapter, w.target, w.lun);
        PostToView([](WriterProgressView& v) { v.SetPhaseMessage(kMsgCloseTrack); });
        const uint8_t trackFirst = TeacCloseOrder(WriterTarget.vendor, WriterTarget.product) ? 1 : 0;
        // The track just written, named by number; 0xFF alone when the drive
        // cannot tell.
        Address asked = w;
        // One recorder answers for all of them: the number found on the first LUN is used in the
        // close for the whole bridge.
        if (bridge && QueueLunList.count.load() > 0) asked.lun = QueueLunList.lun[0];
        // A number given by the caller saves the query; otherwise the drive is asked which track
        // holds dataStart.
        int track = steps.closeTrack > 0 ? steps.closeTrack : TrackNumberAt(asked, rs.dataStart.load());
        if (track < 0) track = 0xFF;
        if (bridge) QueueCloseTrack(w.adapter, w.target, track, 1, trackFirst);
        else CloseTrack(w.adapter, w.target, w.lun, track, 1, trackFirst);
        // Taken after the close command has returned, so the time spent in the flush and the
        // command does not count against the ready bound.
        gCloseSentMs.store(nowMs());
        gTaoState.store(TAO_STATE_WAITING);
    }

    if (gTaoState.load() == TAO_STATE_WAITING) {
        bool ready = true;
        ForEachRecorder([&ready](const Address& r) {
            // One recorder that is not ready holds back all, and the rest are not asked in this
            // round.
            if (ready && TestUnitReady(r.adapter, r.target, r.lun, 0) != 1) ready = false;
        });
        if (ready) {
            ForEachRecorder([](const Address& r) {
                PrepareDiscForWrite(r.adapter, r.target, r.lun);
                WaitDestinationReady(r.adapter, r.target, r.lun);
            });
            PostToView([](WriterProgressView& v) { v.TrackClosed(); });
            if (steps.closeSession) {
                // The session block below picks this up in the same call, and writeFinished stays
                // 0 until the session is closed too.
                gTaoState.store(TAO_STATE_CLOSING_SESSION);
            } else {
                rs.writeFinished.store(1);
                gTaoState.store(TAO_STATE_WRITING);
                reopen = false;
            }
        } else if (!KeepWaitingAfterClose()) {
            return;  // stopped or given up: the gate stays shut
        }
    }

    if (gTaoState.load() == TAO_STATE_CLOSING_SESSION) {
        PostToView([](WriterProgressView& v) {
            v.TrackClosing();
            v.SetPhaseMessage(kMsgCloseSession);
        });
        ForEachRecorder([&steps](const Address& r) {
            // A test pass resets the write parameters and sends no close, but still goes through
            // the waiting state, so both kinds of pass finish the same way.
            if (steps.testPass)
                SetWriteParams(r.adapter, r.target, r.lun, WRITE_TYPE_TAO, 0, 0, 0, 0, 150);
            else
                SetWriteParams(r.adapter, r.target, r.lun, WRITE_TYPE_TAO, 0, steps.blockType, steps.multisession,
                               steps.underrun, 150);
        });
        if (!steps.testPass) {
            const Address w = Writer();
            if (WritingToBridge()) QueueCloseSession(w.adapter, w.target, 1);
            else CloseSession(w.adapter, w.target, w.lun, 1);
        }
        gCloseSentMs.store(nowMs());
        gTaoState.store(TAO_STATE_SESSION_WAITING);
    }

    if (gTaoState.load() == TAO_STATE_SESSION_WAITING) {
        bool ready = true;
        ForEachRecorder([&ready](const Address& r) {
            // Stricter than after the track: the disc information must be readable too, since a
            // drive can report ready before that.
            if (ready && (TestUnitReady(r.adapter, r.target, r.lun, 0) != 1 ||
                          ReadDiscInfo(r.adapter, r.target, r.lun, nullptr, nullptr, nullptr) != 0))
                ready = false;
        });
        if (ready) {
            if (!steps.testPass)
                ForEachRecorder([](const Address& r) { PrepareDiscForWrite(r.adapter, r.target, r.lun); });
            rs.writeFinished.store(1);
            gTaoState.store(TAO_STATE_WRITING);
            reopen = false;
            PostToView([](WriterProgressView& v) {
                v.SetPhaseMessage(0);
                v.TrackClosed();
            });
        } else if (!KeepWaitingAfterClose()) {
            return;  // stopped or given up: the gate stays shut
        }
    }

    // Reached after a written or empty slot and while a close is still being waited for, so the
    // next call continues from the stored state.
    if (reopen) rs.writerGate.store(1);
}

// From here to the end, the internal helpers are lent out under public names, so a write step
// defined elsewhere keeps the same rules for slots, answers and bounds.
void ReleaseWrittenSlot() { ReleaseWriterSlot(); }

void PostToWriterView(std::function<void(WriterProgressView&)> fn) { PostToView(std::move(fn)); }

bool TakeWriteSendAnswer(uint8_t status, uint64_t& pendingSince) { return TakeSendAnswer(status, pendingSince); }

// pendingSince is the time TakeWriteSendAnswer set. longWriteSince must start at 0 for each write
// and be passed back unchanged on later calls, or the long-write bound starts over.
int JudgeUnfinishedWriteOf(uint8_t status, int adapter, int target, int lun, int address, uint64_t pendingSince,
                           uint64_t& longWriteSince) {
    return JudgeUnfinishedWrite(status, Address{adapter, target, lun}, address, pendingSince, longWriteSince);
}

uint32_t WriterWaitLimit(uint32_t normal) { return Limit(normal); }

void ShowWriterLimitBox(int messageId) { ShowWriterLimit(messageId); }
