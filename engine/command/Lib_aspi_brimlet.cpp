/*
 * Drives a bridge that passes one command on to several recorders, and works out from its replies
 * which recorders still take part. Inquiry and mode page replies are parsed by functions that
 * touch no device, so sending and decoding stay apart. QueueLunList and the failed mask are the
 * shared state: the list must be filled before status, write judgement or buffer waits can say
 * anything about single recorders. A write is sent with judge 0 and then asked about with judge
 * set until its status is final. A failed write is settled by reading each recorder's sense, which
 * may mark some as failed and still let the run go on.
 */
#include "Lib_aspi_brimlet.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "AppSeams.h"
#include "Bytes.h"
#include "Lib_aspi_read.h"
#include "TimeSeam.h"

// A recorder's position in this list is also its bit in the failed mask and its index in the key,
// asc and ascq arrays. slotMask is different: its bits are slot numbers.
QueueLunListRecord QueueLunList;

namespace {

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kQueueStatus = 0x38;
constexpr uint8_t kQueueSelect = 0x3A;
constexpr uint8_t kQueueLoadEject = 0xD3;
constexpr uint8_t kQueueLock = 0xD4;
constexpr uint8_t kQueueSyncCache = 0xDD;
constexpr uint8_t kQueueClose = 0xDE;
constexpr uint8_t kQueueWrite10 = 0xF0;
constexpr uint8_t kQueueWrite12 = 0xF1;
constexpr uint8_t kQueueWriteContinue = 0xF2;

constexpr uint8_t kStatusCheckCondition = 0x02;

// Bytes of a reply, with those past its length read as 0.
uint8_t At(const uint8_t* reply, size_t length, size_t offset) { return offset < length ? reply[offset] : 0; }

// Compares without regard to case. Bytes past the end of the reply read as 0 and match no letter
// or digit, so a reply that is too short simply fails to match.
bool CodeIs(const uint8_t* reply, size_t length, size_t offset, const char* code, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(At(reply, length, offset + i)) != std::toupper(static_cast<unsigned char>(code[i])))
            return false;
    return true;
}

// out needs room for n + 1 bytes. Where the reply is too short the rest is filled with zeros, so
// the text ends early.
void CopyText(char* out, const uint8_t* reply, size_t length, size_t offset, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = char(At(reply, length, offset + i));
    out[n] = '\0';
}

// variantLength is kept per row because a variant may have three letters instead of four.
// identifierLength is how many characters from offset 44 make up the identifier.
struct BridgeModelRow {
    const char* model;
    const char* variant;
    size_t variantLength;
    int bridgeModel;
    size_t identifierLength;
};
// Rows with the same model code must carry the same identifier length: ParseBridgeVpd takes the
// length from a row whose model matches even when its variant does not.
const BridgeModelRow kBridgeModels[] = {
    {"K214", "TRUV", 4, BRIDGE_K214_TRUV, 12}, {"K214", "PLOX", 4, BRIDGE_K214_PLOX, 12},
    {"K214", "DWEN", 4, BRIDGE_K214_DWEN, 12}, {"K238", "ZAL", 3, BRIDGE_MULTI_DRIVE, 12},
    {"K291", "TRUV", 4, BRIDGE_K291, 14},      {"K291", "Y7RK", 4, BRIDGE_K291, 14},
    {"K293", "TRUV", 4, BRIDGE_K293, 14},
};

// A command of the bridge itself: LUN 0 of the target, no LUN bits.
uint8_t SendBridge(int adapter, int target, const uint8_t* cdb, uint8_t cdbLength, int pump,
                   ScsiRequestBlock* last = nullptr) {
    ScsiCommand command(adapter, target, 0, 0, 0, cdbLength);
    std::memcpy(command.Cdb(), cdb, cdbLength);
    const uint8_t status = command.Execute(pump);
    if (last) *last = command.Srb();
    return status;
}

// Repeats a bridge command until accepted, until `stop` says so after a
// refusal, or until the tray limit has passed; window messages run between tries.
template <typename Stop>
bool RepeatBridgeUntilAccepted(int adapter, int target, const uint8_t* cdb, uint8_t cdbLength, Stop stop) {
    // The time is looked at only after a refused try, so at least one command goes out however
    // short the limit is, and the last try may end past it.
    const uint64_t startMs = nowMs();
    for (;;) {
        if (SendBridge(adapter, target, cdb, cdbLength, 0) == REQUEST_DONE) return true;
        if (stop() || nowMs() - startMs >= kTrayWaitLimitMs) return false;
        ProcessMessages();
        sleepMs(kRetryPauseMs);
    }
}

// A bridge write's own request, kept between the send and its judgement; used
// by one writer thread at a time. Once judged final, later judge calls return
// the judged status without reading the recorders' status again.
struct QueueWriteOperation {
    AsyncScsiRequest request;  // a block of its own for every send
    bool judged = false;
};
// Each write form has its own operation, so a judge call answers for the last request sent through
// the same function and not for the latest of all three.
QueueWriteOperation gQueueWriteDisc;
QueueWriteOperation gQueueWriteDisc12;
QueueWriteOperation gQueueWriteContinue;

// Written by QueueMarkFailed (writer threads) and the list functions (user-
// interface thread between runs); read by anyone.
std::atomic<uint8_t> gFailedMask{0};

std::mutex gSinkMutex;
std::function<void(int)> gMarkSink;  // guarded by gSinkMutex; called on the user-interface thread

// WaitQueueBuffers' last run (time seam ms); touched by one writer at a time.
std::atomic<uint64_t> gLastBufferRun{0};
// Tells "no run yet" from a run at time 0. Without it a small clock value would make the first
// call look too recent and skip its readings.
std::atomic<bool> gBufferRunDone{false};
std::atomic<uint32_t> gBufferWaitLimitMs{kQueueBufferWaitLimitMs};  // set by tests

// A zero length gets neither a direction flag nor a buffer pointer. The request goes to LUN 0, the
// bridge, and not to a single recorder.
void PrepareBridgeWrite(ScsiRequestBlock& srb, int adapter, int target, uint8_t* buffer, uint32_t length) {
    PrepareScsiRequest(srb, adapter, target, 0, length ? ASPI_FLAG_DATA_OUT : 0, length ? buffer : nullptr, length,
                       12);
}

// A block size or count of zero or less gives 0, which PrepareBridgeWrite turns into a request
// without data. The factors are widened to unsigned first: 2048 x 31 gives 63488.
uint32_t ByteCount(int blockSize, int count) {
    if (blockSize <= 0 || count <= 0) return 0;
    return uint32_t(blockSize) * uint32_t(count);
}

uint8_t JudgeFailedBridgeWrite(ScsiRequestBlock& srb, bool longWriteCase);

// Judges the operation's request and writes the judged status back.
uint8_t JudgeBridgeWrite(QueueWriteOperation& op, bool longWriteCase) {
    // The block of the last send stays current until the next Fresh(), so repeated calls look at
    // the same request.
    ScsiRequestBlock& srb = op.request.Current();
    if (op.judged) return GetRequestStatus(srb);
    const uint8_t status = GetRequestStatus(srb);
    // judged stays false here, so the caller can ask again until the provider has published a
    // status.
    if (status == REQUEST_PENDING) return status;
    // Set before the failure is looked into: a second call would otherwise read the recorders
    // again and judge a status that has already been rewritten.
    op.judged = true;
    if (status == REQUEST_DONE) return status;
    return JudgeFailedBridgeWrite(srb, longWriteCase);
}

// The flag must be cleared before the send, or the judgement of the previous request would be
// taken for the new one's.
void SendBridgeWrite(QueueWriteOperation& op) {
    op.judged = false;
    SendScsiRequest(&op.request.Current());
}

// Turns one failed status for the whole bridge into a verdict from each recorder's sense: it reads
// them all, lets JudgeQueueWrite decide, marks the recorders that dropped out and returns the
// status the run should go on with.
uint8_t JudgeFailedBridgeWrite(ScsiRequestBlock& srb, bool longWriteCase) {
    const uint8_t status = GetRequestStatus(srb);
    // Only a CHECK CONDITION from the bridge says the recorders were reached and
    // have something to report; a lost request wrote nothing anywhere.
    if (srb.hostStatus != 0 || srb.targetStatus != kStatusCheckCondition) return status;
    const int count = QueueLunList.count.load(std::memory_order_acquire);
    // With no recorders listed there is nobody to ask, so the bridge's own failure stands.
    if (count <= 0) return status;
    uint8_t key[kQueueLunMax], asc[kQueueLunMax], ascq[kQueueLunMax];
    // A status reply that cannot be read is never taken for "all done".
    if (ReadQueueStatus(srb.adapter, srb.target, nullptr, key, asc, ascq) != 0) return status;
    uint8_t newlyFailed = 0;
    const uint8_t judged =
        JudgeQueueWrite(status, longWriteCase, count, key, asc, ascq, QueueFailedMask(), &newlyFailed);
    for (int i = 0; i < count; ++i)
        if (newlyFailed & (1u << i)) QueueMarkFailed(i);
    // The verdict is stored in the request because later judge calls return the status byte from
    // there without coming through this function.
    if (judged != status) SetRequestStatus(srb, judged);
    return judged;
}

}  // namespace

// Works on the bytes alone and accepts a reply of any length. Missing bytes read as 0, so a short
// reply leaves family at its initial value and the missing texts empty.
BridgeInquiryInfo ParseBridgeInquiry(const uint8_t* reply, size_t length) {
    BridgeInquiryInfo info;
    info.peripheralType = At(reply, length, 0) & 0x1F;
    info.removable = (At(reply, length, 1) & 0x80) ? 1 : 0;
    if (CodeIs(reply, length, 44, "K214", 4)) {
        if (CodeIs(reply, length, 49, "TRUV", 4)) info.family = 1;
        else if (CodeIs(reply, length, 49, "PLOX", 4)) info.family = 2;
        else if (CodeIs(reply, length, 49, "DWEN", 4)) info.family = 3;
    }
    if (info.family != 0) {
        // The drive behind the bridge names itself further on.
        CopyText(info.identifier, reply, length, 44, 12);
        // These fields lie 48 bytes further on than in a plain reply: vendor moves from 8 to 56,
        // product from 16 to 64 and revision from 32 to 80.
        CopyText(info.vendor, reply, length, 56, 8);
        CopyText(info.product, reply, length, 64, 16);
        CopyText(info.revision, reply, length, 80, 4);
    } else {
        CopyText(info.vendor, reply, length, 8, 8);
        CopyText(info.product, reply, length, 16, 16);
        CopyText(info.revision, reply, length, 32, 4);
    }
    return info;
}

// Only the high four bits count, so 0x45 is treated as 0x40 and gives 5. A code that is not in the
// table gives -1, which callers must keep apart from the valid rate 0.
int BridgeRateFromCode(uint8_t code) {
    switch (code & 0xF0) {
    case 0x00: return 0;
    case 0x20: return 10;
    case 0x40: return 5;
    case 0xA0: return 20;
    case 0xB0: return 40;
    case 0xC0: return 80;
    default: return -1;
    }
}

// Finds the model by code and variant, then reads flag and rate only for a model it knows. For
// example, K214 with an unlisted variant yields a 12-character identifier but leaves the model
// unset.
BridgeVpdInfo ParseBridgeVpd(const uint8_t* reply, size_t length) {
    BridgeVpdInfo info;
    size_t identifierLength = 0;
    for (const BridgeModelRow& row : kBridgeModels) {
        if (!CodeIs(reply, length, 44, row.model, 4)) continue;
        // A known model code gives its identifier even with an unknown variant.
        identifierLength = row.identifierLength;
        if (CodeIs(reply, length, 49, row.variant, row.variantLength)) {
            info.model = row.bridgeModel;
            break;
        }
    }
    if (identifierLength) CopyText(info.identifier, reply, length, 44, identifierLength);
    // Bytes 33 and 34 are used only when byte 32 holds this marker; otherwise flag and rate keep
    // their initial values.
    if (info.model != BRIDGE_NONE && At(reply, length, 32) == 0x5A) {
        info.doubleFlag = At(reply, length, 33) & 0x01;
        info.rate = BridgeRateFromCode(At(reply, length, 34));
        // The unknown rate must not be doubled, since -2 would no longer be recognised as unknown.
        // With the flag set, code 0xB0 gives 40 x 2 = 80.
        if (info.rate != -1 && info.doubleFlag) info.rate *= 2;
    }
    return info;
}

// Walks entries made of a tag byte, a length byte and that many data bytes, and returns the slot
// for the LUN or -1. In a 0xFC entry each data byte holds the LUN in its high half and the slot in
// its low half: 0x35 means LUN 3 in slot 5. The first match wins.
int FindQueueLunSlot(const uint8_t* block, size_t length, int lun) {
    size_t pos = kBridgeEntriesOffset;
    // Both the tag and the length byte must lie inside the block before either is read.
    while (pos + 1 < length) {
        const uint8_t tag = block[pos];
        const int n = int8_t(block[pos + 1]);
        // A tag outside this set ends the list, so whatever follows it is not taken for entries.
        if (tag != 0xFA && tag != 0xFB && tag != 0xFC && tag != 0xFD && tag != 0xFE) break;
        // A negative length or an entry running past the block ends the walk.
        if (n < 0 || pos + 2 + size_t(n) > length) break;
        if (tag == 0xFC) {
            for (int i = 0; i < n; ++i) {
                const uint8_t entry = block[pos + 2 + size_t(i)];
                if ((entry >> 4) == lun) return entry & 0x0F;
            }
        }
        // The two header bytes are always skipped, so even an entry of length 0 moves the walk
        // forward and the loop ends.
        pos += 2 + size_t(n);
    }
    return -1;
}

// Every output pointer may be null. Text buffers must be as large as the matching arrays in
// BridgeInquiryInfo, because whole arrays are copied, ending zero included.
void InquiryBridge(int adapter, int target, int lun, int* peripheralType, int* removable, int* family,
                   char* identifier, char* vendor, char* product, char* revision) {
    ScsiCommand command(adapter, target, lun, ASPI_FLAG_DATA_IN, kBridgeInquiryLength, 6);
    uint8_t* cdb = command.Cdb();
    cdb[0] = kInquiry;
    // The LUN goes into the top three bits of the byte: LUN 3 becomes 0x60.
    cdb[1] = uint8_t(lun << 5);
    cdb[4] = uint8_t(kBridgeInquiryLength);
    if (command.Execute(0) != REQUEST_DONE) {
        // -1 cannot come from a reply, whose type is masked to 0 to 31, so it marks a command that
        // failed.
        if (peripheralType) *peripheralType = -1;
        if (removable) *removable = 0;
        if (family) *family = 0;
        if (vendor) vendor[0] = '\0';
        return;
    }
    const BridgeInquiryInfo info = ParseBridgeInquiry(command.Data(), command.DataLength());
    if (peripheralType) *peripheralType = info.peripheralType;
    if (removable) *removable = info.removable;
    if (family) *family = info.family;
    if (identifier) std::memcpy(identifier, info.identifier, sizeof info.identifier);
    if (vendor) std::memcpy(vendor, info.vendor, sizeof info.vendor);
    if (product) std::memcpy(product, info.product, sizeof info.product);
    if (revision) std::memcpy(revision, info.revision, sizeof info.revision);
}

int IsBridgeDevice(int adapter, int target, int lun) {
    // A failed inquiry also leaves 0 here, so a device that does not answer counts as no bridge.
    int family = 0;
    InquiryBridge(adapter, target, lun, nullptr, nullptr, &family, nullptr, nullptr, nullptr, nullptr);
    return family != 0 ? 1 : 0;
}

int InquiryBridgeVpd(int adapter, int target, int lun, char* identifier, int* doubleFlag, int* rate) {
    ScsiCommand command(adapter, target, lun, ASPI_FLAG_DATA_IN, kBridgeInquiryLength, 6);
    uint8_t* cdb = command.Cdb();
    cdb[0] = kInquiry;
    cdb[1] = uint8_t(lun << 5) | 0x01;  // vital product data
    cdb[2] = 0x83;
    cdb[4] = uint8_t(kBridgeInquiryLength);
    // Keeps its initial values when the command fails, so each requested output is still written
    // and the returned model is the initial one.
    BridgeVpdInfo info;
    if (command.Execute(0) == REQUEST_DONE) info = ParseBridgeVpd(command.Data(), command.DataLength());
    if (identifier) std::memcpy(identifier, info.identifier, sizeof info.identifier);
    if (doubleFlag) *doubleFlag = info.doubleFlag;
    if (rate) *rate = info.rate;
    return info.model;
}

int ModeSenseBridgePage(int adapter, int target, int lun, uint8_t* buffer, int length) {
    // Zero is allowed and makes the call a plain test of whether the page can be read; the buffer
    // is not touched then.
    if (length < 0 || length > kBridgePageLength) return -1;
    ScsiCommand command(adapter, target, lun, ASPI_FLAG_DATA_IN, kBridgePageLength, 6);
    uint8_t* cdb = command.Cdb();
    cdb[0] = kModeSense6;
    cdb[1] = uint8_t(lun << 5) | 0x08;  // no block descriptors
    cdb[2] = 0x00;
    cdb[3] = 0x78;
    // The full page is requested whatever length the caller wants; only the copy below is
    // shortened.
    cdb[4] = uint8_t(kBridgePageLength);
    if (command.Execute(0) != REQUEST_DONE) return -1;
    if (length) std::memcpy(buffer, command.Data(), size_t(length));
    return 0;
}

// The page is read from LUN 0, since the bridge holds the table; lun is only what is searched for.
// -1 stands both for an unreadable page and for a LUN that is not listed.
int GetQueueLunSlot(int adapter, int target, int lun) {
    uint8_t block[kBridgePageLength] = {};
    if (ModeSenseBridgePage(adapter, target, 0, block, kBridgePageLength) != 0) return -1;
    return FindQueueLunSlot(block, sizeof block, lun);
}

void ClearQueueLunList() {
    // The count goes to 0 first, so a reader that starts from the count finds no entries while the
    // rest is being wiped.
    QueueLunList.count.store(0, std::memory_order_release);
    QueueLunList.slotMask.store(0, std::memory_order_release);
    std::memset(QueueLunList.lun, 0, sizeof QueueLunList.lun);
    // Failed bits belong to list positions. Left over from an earlier list, they would exclude
    // whichever recorder is added at the same position next.
    gFailedMask.store(0, std::memory_order_release);
}

// Adds are meant to come from one thread at a time, as the count is read and written in separate
// steps. The same LUN added twice takes two positions.
bool AddQueueLun(int lun, int slot) {
    const int count = QueueLunList.count.load(std::memory_order_acquire);
    // LUNs must fit the three bits of a CDB and slots the sixteen bits of slotMask.
    if (count >= kQueueLunMax || lun < 0 || lun > 7 || slot < 0 || slot > 15) return false;
    QueueLunList.lun[count] = uint8_t(lun);
    QueueLunList.slotMask.fetch_or(uint16_t(1u << slot), std::memory_order_acq_rel);
    // Stored last with release ordering: whoever loads the new count with acquire also sees the
    // entry written above.
    QueueLunList.count.store(count + 1, std::memory_order_release);
    return true;
}

uint8_t QueueFailedMask() { return gFailedMask.load(std::memory_order_acquire); }

int QueueSelectDrives(int adapter, int target, uint16_t slotMask) {
    uint8_t cdb[10] = {kQueueSelect};
    cdb[1] = 0x04;
    // The mask is sent low byte first, unlike the big-endian fields of the write commands: 0x0105
    // becomes 0x05 and then 0x01.
    cdb[7] = uint8_t(slotMask);
    cdb[8] = uint8_t(slotMask >> 8);
    return SendBridge(adapter, target, cdb, sizeof cdb, 0) == REQUEST_DONE ? 0 : -1;
}

// Sorts the bridge's three-byte entries into list order. The first byte holds LUN and sense key,
// so 0x25 0x24 0x00 gives LUN 2, key 5, asc 0x24 and ascq 0. A recorder without an entry gets
// zeros in all outputs, lun included.
void MatchQueueStatus(const uint8_t* reply, size_t length, int count, const uint8_t* luns, uint8_t* lun,
                      uint8_t* key, uint8_t* asc, uint8_t* ascq) {
    for (int i = 0; i < count; ++i) {
        uint8_t found[3] = {0, 0, 0};
        // The first entry naming this LUN; an all-zero entry reports nothing
        // (it cannot be told from an empty one, and for LUN 0 means done).
        for (size_t at = 2; at + 3 <= length; at += 3) {
            const uint8_t* e = reply + at;
            if (e[0] == 0 && e[1] == 0 && e[2] == 0) continue;
            if ((e[0] >> 4) != luns[i]) continue;
            std::memcpy(found, e, 3);
            break;
        }
        if (lun) lun[i] = found[0] >> 4;
        if (key) key[i] = found[0] & 0x0F;
        if (asc) asc[i] = found[1];
        if (ascq) ascq[i] = found[2];
    }
}

int ReadQueueStatus(int adapter, int target, uint8_t* lun, uint8_t* key, uint8_t* asc, uint8_t* ascq) {
    const int count = std::min(QueueLunList.count.load(std::memory_order_acquire), kQueueLunMax);
    uint8_t luns[kQueueLunMax];
    // Copied before the command goes out, so the reply is matched against the list as it stood at
    // the call.
    std::memcpy(luns, QueueLunList.lun, sizeof luns);
    ScsiCommand command(adapter, target, 0, ASPI_FLAG_DATA_IN, kQueueStatusLength, 10);
    command.Cdb()[0] = kQueueStatus;
    if (command.Execute(0) != REQUEST_DONE) {
        // Zeros alone would read as "nothing to report", so callers must check for -1 before they
        // trust the arrays.
        for (int i = 0; i < count; ++i) {
            if (lun) lun[i] = 0;
            if (key) key[i] = 0;
            if (asc) asc[i] = 0;
            if (ascq) ascq[i] = 0;
        }
        return -1;
    }
    MatchQueueStatus(command.Data(), command.DataLength(), count, luns, lun, key, asc, ascq);
    return 0;
}

// Bit 7 of mode is for this function and is removed before sending: 0x81 sends 1 and repeats until
// accepted or the tray limit has passed, while 0x01 sends 1 at most twice.
int QueuePreventAllowRemoval(int adapter, int target, uint8_t mode) {
    uint8_t cdb[12] = {kQueueLock};
    cdb[4] = uint8_t(mode & 0x7F);
    bool accepted;
    if (mode & 0x80) {
        accepted = RepeatBridgeUntilAccepted(adapter, target, cdb, sizeof cdb, [] { return false; });
    } else {
        accepted = SendBridge(adapter, target, cdb, sizeof cdb, 0) == REQUEST_DONE ||
                   SendBridge(adapter, target, cdb, sizeof cdb, 0) == REQUEST_DONE;
    }
    sleepMs(100);
    return accepted ? 0 : -1;
}

int QueueLoadDisc(int adapter, int target, uint8_t immediate) {
    uint8_t cdb[12] = {kQueueLoadEject};
    cdb[1] = immediate == 1 ? 0x01 : 0x00;
    cdb[4] = 0x03;  // load, start
    const bool accepted = RepeatBridgeUntilAccepted(adapter, target, cdb, sizeof cdb, [adapter, target] {
        // Stop when no recorder can load its tray itself.
        const int count = QueueLunList.count.load(std::memory_order_acquire);
        uint8_t key[kQueueLunMax], asc[kQueueLunMax], ascq[kQueueLunMax];
        // An empty list or an unreadable status proves nothing about the trays, so the command is
        // repeated until the limit.
        if (count <= 0 || ReadQueueStatus(adapter, target, nullptr, key, asc, ascq) != 0) return false;
        for (int i = 0; i < count; ++i) {
            const bool nothing = key[i] == 0 && asc[i] == 0 && ascq[i] == 0;
            // Illegal request, invalid field in CDB: the recorder does not know the load function,
            // so repeating is no use for it.
            const bool cannotLoad = key[i] == 0x05 && asc[i] == 0x24 && ascq[i] == 0x00;
            // One recorder reporting anything else, such as not ready, is enough to go on trying.
            if (!nothing && !cannotLoad) return false;
        }
        return true;
    });
    sleepMs(50);
    return accepted ? 0 : -1;
}

int QueueEjectDisc(int adapter, int target, uint8_t immediate) {
    uint8_t cdb[12] = {kQueueLoadEject};
    cdb[1] = immediate == 1 ? 0x01 : 0x00;
    cdb[4] = 0x02;  // eject
    // No refusal ends this early; only acceptance or the tray limit does.
    const bool accepted = RepeatBridgeUntilAccepted(adapter, target, cdb, sizeof cdb, [] { return false; });
    sleepMs(50);
    return accepted ? 0 : -1;
}

uint8_t QueueSyncCache(int adapter, int target) {
    uint8_t status = REQUEST_PENDING;
    // The second try drops the immediate bit, for a bridge that refuses the command with it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint8_t cdb[12] = {kQueueSyncCache};
        if (attempt == 0) cdb[1] = 0x02;  // immediate
        // Pumped, because a flush may take far longer than the plain wait limit; window messages
        // run meanwhile.
        status = SendBridge(adapter, target, cdb, sizeof cdb, 1);
        sleepMs(kQueueTryPauseMs);
        if (status == REQUEST_DONE) {
            // With the immediate bit the command can be accepted before the flush is over, so the
            // first listed recorder is waited for. An empty list leaves only the pauses.
            if (QueueLunList.count.load(std::memory_order_acquire) > 0)
                WaitDiscReady(adapter, target, QueueLunList.lun[0]);
            sleepMs(kQueueTryPauseMs);
            break;
        }
    }
    return status;
}

// Tries the close with the track number and with 0xFF, in the order trackFirst gives, and stops at
// the first one accepted. Track 3 with trackFirst 0 sends 0xFF, then 3. If both are refused, the
// status of the second is returned.
uint8_t QueueCloseTrack(int adapter, int target, int track, uint8_t immediate, uint8_t trackFirst) {
    const uint8_t numbered = uint8_t(track);
    const uint8_t fields[2] = {trackFirst ? numbered : uint8_t(0xFF), trackFirst ? uint8_t(0xFF) : numbered};
    uint8_t status = REQUEST_PENDING;
    for (uint8_t field : fields) {
        uint8_t cdb[12] = {kQueueClose};
        cdb[1] = immediate == 1 ? 0x01 : 0x00;
        cdb[2] = 0x01;  // close track
        cdb[5] = field;
        status = SendBridge(adapter, target, cdb, sizeof cdb, 1);
        sleepMs(kQueueTryPauseMs);
        if (status == REQUEST_DONE) break;
    }
    return status;
}

namespace {

// 0xDE with a close function, one try, then the bridge's pause.
uint8_t SendQueueClose(int adapter, int target, uint8_t immediate, uint8_t function) {
    uint8_t cdb[12] = {kQueueClose};
    cdb[1] = immediate == 1 ? 0x01 : 0x00;
    cdb[2] = function;
    const uint8_t status = SendBridge(adapter, target, cdb, sizeof cdb, 1);
    sleepMs(kQueueTryPauseMs);
    return status;
}

}  // namespace

uint8_t QueueCloseSession(int adapter, int target, uint8_t immediate) {
    return SendQueueClose(adapter, target, immediate, 0x02);  // close session
}

// For media 102 and 103 this sends the same command as QueueCloseSession.
uint8_t BridgeCloseSession(int adapter, int target, uint8_t immediate, int media) {
    // DVD-R and DVD-RW: close the session; DVD+RW: compatible close; every
    // other medium: close and finalize.
    const uint8_t function = media == 102 || media == 103 ? 0x02 : media == 105 ? 0x03 : 0x06;
    return SendQueueClose(adapter, target, immediate, function);
}

// Decides from the sense of all recorders and changes no shared state. Say recorder 0 reports
// nothing, 1 reports 02/04/08 and 2 reports 03/0C/00 in the long write case: live is 011,
// longWrite 010 and failed 100 in binary. They are not all busy, so recorder 1 joins the failed
// ones, newlyFailed is 110 and the result is REQUEST_DONE.
uint8_t JudgeQueueWrite(uint8_t failedStatus, bool longWriteCase, int count, const uint8_t* key,
                        const uint8_t* asc, const uint8_t* ascq, uint8_t alreadyFailed, uint8_t* newlyFailed) {
    uint8_t failed = 0, longWrite = 0, live = 0;
    for (int i = 0; i < count && i < kQueueLunMax; ++i) {
        const uint8_t bit = uint8_t(1u << i);
        // A recorder that has already dropped out has no say, so its old sense cannot fail or
        // delay the others.
        if (alreadyFailed & bit) continue;
        if (key[i] == 0 && asc[i] == 0 && ascq[i] == 0) {
            live |= bit;
        } else if (longWriteCase && key[i] == 0x02 && asc[i] == 0x04 && ascq[i] == 0x08) {
            live |= bit;
            longWrite |= bit;
        } else {
            // Outside the long write case a busy recorder lands here too and counts as failed.
            failed |= bit;
        }
    }
    // Stands when no recorder is left alive, so the write then fails with the bridge's own status.
    uint8_t status = failedStatus;
    if (live != 0 && longWrite == live) {
        status = REQUEST_LONG_WRITE;  // nobody wrote: the same command goes again
    } else if (live != 0) {
        // Some wrote and some were busy: sending again would write twice on the
        // first, so the busy ones have missed these blocks for good.
        failed |= longWrite;
        status = REQUEST_DONE;
    }
    if (newlyFailed) *newlyFailed = failed;
    return status;
}

// With judge 0 the command is sent and looked at once, which normally returns REQUEST_PENDING;
// otherwise the other arguments are ignored and the last send is judged. The buffer is not copied
// here, so it must stay valid and unchanged until the status is final.
uint8_t QueueWriteDisc(int adapter, int target, int blockSize, int address, int count, uint8_t* buffer,
                       uint8_t judge) {
    if (!judge) {
        // Fresh() gives up and parks a request that is still pending, so a late completion cannot
        // write into the new one.
        ScsiRequestBlock& srb = gQueueWriteDisc.request.Fresh();
        const uint32_t length = ByteCount(blockSize, count);
        PrepareBridgeWrite(srb, adapter, target, buffer, length);
        srb.cdb[0] = kQueueWrite10;
        bytes::putBe32(srb.cdb + 2, uint32_t(address));
        bytes::putBe16(srb.cdb + 7, uint16_t(count));
        bytes::putBe16(srb.cdb + 10, uint16_t(length));
        SendBridgeWrite(gQueueWriteDisc);
    }
    return JudgeBridgeWrite(gQueueWriteDisc, true);
}

uint8_t QueueWriteDisc12(int adapter, int target, int blockSize, int address, int count, uint8_t* buffer,
                         uint8_t judge) {
    if (!judge) {
        ScsiRequestBlock& srb = gQueueWriteDisc12.request.Fresh();
        const uint32_t length = ByteCount(blockSize, count);
        PrepareBridgeWrite(srb, adapter, target, buffer, length);
        srb.cdb[0] = kQueueWrite12;
        bytes::putBe32(srb.cdb + 2, uint32_t(address));
        // The count sits one byte further on than in QueueWriteDisc, at bytes 8 and 9.
        bytes::putBe16(srb.cdb + 8, uint16_t(count));
        bytes::putBe16(srb.cdb + 10, uint16_t(length));
        SendBridgeWrite(gQueueWriteDisc12);
    }
    return JudgeBridgeWrite(gQueueWriteDisc12, true);
}

// Carries no disc address, only a byte count. It is judged without the long write case, so it
// never yields REQUEST_LONG_WRITE, and a busy recorder is marked as failed.
uint8_t QueueWriteContinue(int adapter, int target, uint32_t byteCount, uint8_t* buffer, uint8_t judge) {
    if (!judge) {
        ScsiRequestBlock& srb = gQueueWriteContinue.request.Fresh();
        PrepareBridgeWrite(srb, adapter, target, buffer, byteCount);
        srb.cdb[0] = kQueueWriteContinue;
        bytes::putBe32(srb.cdb + 6, byteCount);
        bytes::putBe16(srb.cdb + 10, uint16_t(byteCount));
        SendBridgeWrite(gQueueWriteContinue);
    }
    return JudgeBridgeWrite(gQueueWriteContinue, false);
}

// Pending requests become REQUEST_TIMED_OUT, so a following judge call reports failure instead of
// waiting on. Finished ones are left as they are.
void AbandonPendingQueueWrites() {
    for (QueueWriteOperation* op : {&gQueueWriteDisc, &gQueueWriteDisc12, &gQueueWriteContinue}) op->request.Abandon();
}

void QueueMarkFailed(int index) {
    if (index < 0 || index >= kQueueLunMax) return;
    // The bit is set at once on the calling thread, so the next judgement already leaves this
    // recorder out; the visible mark follows later.
    gFailedMask.fetch_or(uint8_t(1u << index), std::memory_order_acq_rel);
    // The form belongs to the user-interface thread: the mark is carried there.
    PostToUiThread([index] {
        std::function<void(int)> sink;
        {
            // The sink is copied under the lock and called outside it, so it may itself call
            // SetQueueMarkSink without a deadlock.
            std::lock_guard<std::mutex> lock(gSinkMutex);
            sink = gMarkSink;
        }
        if (sink) sink(index);
    });
}

// An empty function turns the marks off. A mark that is already posted uses the sink in place when
// it runs, not the one in place when it was posted.
void SetQueueMarkSink(std::function<void(int)> sink) {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    gMarkSink = std::move(sink);
}

// Reads the recorders' buffers at most once per interval. If one is nearly empty, it holds the
// writer back until each buffer has drained or stopped changing, so that the recorders start level
// again.
void WaitQueueBuffers(int adapter, int target) {
    const uint64_t now = nowMs();
    if (gBufferRunDone.load(std::memory_order_acquire) &&
        now - gLastBufferRun.load(std::memory_order_acquire) < kQueueBufferIntervalMs)
        return;
    const int count = std::min(QueueLunList.count.load(std::memory_order_acquire), kQueueLunMax);
    struct Reading {
        bool valid = false;
        uint32_t length = 0;
        uint32_t free = 0;
    };
    Reading last[kQueueLunMax];
    bool runningShort = false;
    // Stops at the first recorder running short, so later entries may have no reading yet; the
    // drain loop fetches those itself.
    for (int i = 0; i < count && !runningShort; ++i) {
        Reading& r = last[i];
        r.valid = ReadBufferCapacity(adapter, target, QueueLunList.lun[i], &r.length, &r.free) == 0;
        // length minus free is the number of bytes still waiting. The comparison before it keeps
        // the unsigned subtraction from wrapping when a drive reports more free than it has.
        if (r.valid && r.length >= r.free && r.length - r.free <= kQueueBufferLowBytes) runningShort = true;
    }
    if (runningShort) {
        // Let every recorder drain: wait until its buffer is empty or stops
        // changing between two readings.
        for (int i = 0; i < count; ++i) {
            const int lun = QueueLunList.lun[i];
            Reading& r = last[i];
            if (!r.valid) r.valid = ReadBufferCapacity(adapter, target, lun, &r.length, &r.free) == 0;
            if (!r.valid) continue;
            // Starting from the full length means a buffer that is already empty ends the wait at
            // the first reading. With length 1000 and free at 400, 700, 1000 and 1000, the fourth
            // reading equals the third and ends it.
            uint32_t compare = r.length;
            // The limit runs anew for each recorder, so the whole wait can last as long as the
            // limit times their number.
            const uint64_t startMs = nowMs();
            for (;;) {
                uint32_t length = 0, free = 0;
                if (ReadBufferCapacity(adapter, target, lun, &length, &free) != 0) break;
                if (free == compare) break;
                compare = free;
                if (nowMs() - startMs >= gBufferWaitLimitMs.load(std::memory_order_acquire)) break;
                sleepMs(1);
            }
        }
    }
    // Taken after the wait, so the interval counts from the end of a run. It is stored before the
    // flag, so whoever sees the flag set also sees this time.
    gLastBufferRun.store(nowMs(), std::memory_order_release);
    gBufferRunDone.store(true, std::memory_order_release);
}

// Makes the next WaitQueueBuffers call take its readings whatever the interval says.
void ResetQueueBufferWait() {
    gBufferRunDone.store(false, std::memory_order_release);
    gLastBufferRun.store(0, std::memory_order_release);
}

void SetQueueBufferWaitLimit(uint32_t ms) {
    // 0 restores the default limit.
    gBufferWaitLimitMs.store(ms ? ms : kQueueBufferWaitLimitMs, std::memory_order_release);
}
