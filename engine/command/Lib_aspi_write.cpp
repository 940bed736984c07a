/*
 * Builds the command blocks for writing, closing, blanking and claiming a recorder, sends them,
 * and reduces the answers to a request status or a small result code. Each of the three write
 * commands has one static operation: a call with judge 0 fills and sends a fresh request, and
 * later calls with judge set read that same request until it is no longer pending. Commands
 * without data go through SendNoData, and cache and blank commands then also wait for the disc to
 * become ready. The job-level functions at the end combine claims, tray locks and the marker
 * around a recording.
 */
#include "Lib_aspi_write.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Bytes.h"
#include "Lib_aspi_read.h"
#include "Lib_sense.h"
#include "TimeSeam.h"

namespace {

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kSynchronizeCache = 0x35;
constexpr uint8_t kCloseTrackSession = 0x5B;
constexpr uint8_t kSendCueSheet = 0x5D;
constexpr uint8_t kBlank = 0xA1;
constexpr uint8_t kWrite12 = 0xAA;
constexpr uint8_t kWriteContinue = 0xE1;  // the drives' own continued write

constexpr uint8_t kStatusCheckCondition = 0x02;
// This bit and the next are ORed into the mode of PreventAllowRemoval: 0x80 alone unlocks the
// tray, 0x81 locks it.
constexpr uint8_t kPreventMode = 0x01;
constexpr uint8_t kRepeatUntilAccepted = 0x80;

// The LUN sits in the top three bits of CDB byte 1: LUN 1 gives 0x20, LUN 7 gives 0xE0. Higher
// numbers lose bits in the cast.
uint8_t LunBits(int lun) { return uint8_t(lun << 5); }

// The erase waits' bound in tests (0: the real bounds). Written by tests on the
// user-interface thread, read by the erase waits.
std::atomic<uint64_t> gEraseWaitLimitForTests{0};

// A write operation's own request, kept between an asynchronous send and its
// judgement; used by one writer thread at a time. Once judged final, later
// judge calls return the judged status without a second box.
struct WriteOperation {
    AsyncScsiRequest request;  // a block of its own for every send
    bool judged = false;
};
// One operation per write command, so a request must be judged through the function that sent it.
// AbandonPendingWrites names all three, and another operation would have to be added there.
WriteOperation gWriteDisc;
WriteOperation gWriteDisc12;
WriteOperation gWriteContinue;

// A size or count of zero or less gives 0, which PrepareWrite turns into a request without data.
// Otherwise 2352 bytes times 26 blocks gives 61152; the unsigned product wraps beyond 32 bits.
uint32_t ByteCount(int blockSize, int count) {
    if (blockSize <= 0 || count <= 0) return 0;
    return uint32_t(blockSize) * uint32_t(count);
}

void PrepareWrite(ScsiRequestBlock& srb, int adapter, int target, int lun, uint8_t* buffer, uint32_t length,
                  uint8_t cdbLength) {
    PrepareScsiRequest(srb, adapter, target, lun, length ? ASPI_FLAG_DATA_OUT : 0, length ? buffer : nullptr, length,
                       cdbLength);
    // Only byte 1 is filled here; the callers add the opcode, address and length before sending.
    srb.cdb[1] = LunBits(lun);
}

// Sends the prepared request in the asynchronous or the waiting form.
void SendWrite(WriteOperation& op, uint8_t async) {
    // Cleared before the send, or Judge would take the new request for one that already has its
    // verdict.
    op.judged = false;
    if (async) SendScsiRequest(&op.request.Current());
    else ExecScsiCommand(&op.request.Current(), 0);
}

std::string WriteDiscBoxName(const ScsiRequestBlock& srb);

// Judges the operation's request, writes the judged status back and shows the
// box for a refusal.
uint8_t Judge(WriteOperation& op, bool longWriteCase, bool writeDiscBox) {
    ScsiRequestBlock& srb = op.request.Current();
    // The stored status is already the verdict here. Judging it again would run a refusal through
    // the sense check a second time.
    if (op.judged) return GetRequestStatus(srb);
    const WriteJudgement verdict = JudgeWriteRequest(srb, longWriteCase);
    // A pending request leaves judged false, so the next call looks at it afresh.
    if (verdict.status == REQUEST_PENDING) return verdict.status;
    // The block must carry the verdict because later calls read only its status: a failed request
    // with all-zero sense is stored as done, for example.
    if (verdict.status != GetRequestStatus(srb)) SetRequestStatus(srb, verdict.status);
    op.judged = true;
    if (verdict.showBox) ShowScsiError(srb, writeDiscBox ? WriteDiscBoxName(srb).c_str() : "WriteContinue");
    return verdict.status;
}

std::string WriteDiscBoxName(const ScsiRequestBlock& srb) {
    // The address of the refused request, as it went out in its CDB.
    const int address = int32_t(bytes::getBe32(srb.cdb + 2));
    // Read back as a signed number, so CDB bytes FF FF FF 6A show as -150, not as a huge address.
    return "WriteDisc - (" + std::to_string(address) + ")";
}

uint8_t SendNoData(int adapter, int target, int lun, const uint8_t* cdb, uint8_t cdbLength, int pump,
                   ScsiRequestBlock* last = nullptr) {
    ScsiCommand command(adapter, target, lun, 0, 0, cdbLength);
    std::memcpy(command.Cdb(), cdb, cdbLength);
    // ORed in, because the caller may already have flags in byte 1: 0x02 with LUN 1 becomes 0x22.
    command.Cdb()[1] |= LunBits(lun);
    const uint8_t status = command.Execute(pump);
    // The command object ends with this function, so a caller that wants to show the sense data
    // needs its own copy.
    if (last) *last = command.Srb();
    return status;
}

}  // namespace

void AbandonPendingWrites() {
    for (WriteOperation* op : {&gWriteDisc, &gWriteDisc12, &gWriteContinue}) op->request.Abandon();
}

WriteJudgement JudgeWriteRequest(const ScsiRequestBlock& srb, bool longWriteCase) {
    const uint8_t status = GetRequestStatus(srb);
    if (status == REQUEST_PENDING || status == REQUEST_DONE) return {status, false};
    // Sense data means something only when the target itself answered CHECK
    // CONDITION; a request the transport lost, or one answered with BUSY or any
    // other status, has not written anything.
    if (srb.hostStatus != 0 || srb.targetStatus != kStatusCheckCondition) return {status, true};
    const int key = SenseKey(srb), asc = SenseAsc(srb), ascq = SenseAscq(srb);
    // CHECK CONDITION with nothing to report counts as a completed write, so the writer goes on
    // without a box.
    if (key == 0 && asc == 0 && ascq == 0) return {REQUEST_DONE, false};
    // Sense 2/04/08 means a long write is in progress. Without longWriteCase the same sense falls
    // through to the refusal below and shows the box.
    if (longWriteCase && key == 0x02 && asc == 0x04 && ascq == 0x08) return {REQUEST_LONG_WRITE, false};
    return {status, true};
}

uint8_t WriteDisc(int adapter, int target, int lun, int blockSize, int address, int count, uint8_t* buffer,
                  uint8_t judge, uint8_t async) {
    if (!judge) {
        ScsiRequestBlock& srb = gWriteDisc.request.Fresh();
        const uint32_t length = ByteCount(blockSize, count);
        PrepareWrite(srb, adapter, target, lun, buffer, length, 10);
        srb.cdb[0] = kWrite10;
        bytes::putBe32(srb.cdb + 2, uint32_t(address));
        // The CDB holds 16 bits of count, while the buffer length uses the whole int. Both agree
        // only for counts up to 65535.
        bytes::putBe16(srb.cdb + 7, uint16_t(count));
        SendWrite(gWriteDisc, async);
    }
    return Judge(gWriteDisc, true, true);
}

uint8_t WriteDisc12(int adapter, int target, int lun, int blockSize, int address, int count, uint8_t* buffer,
                    uint8_t judge, uint8_t async) {
    if (!judge) {
        ScsiRequestBlock& srb = gWriteDisc12.request.Fresh();
        const uint32_t length = ByteCount(blockSize, count);
        PrepareWrite(srb, adapter, target, lun, buffer, length, 12);
        srb.cdb[0] = kWrite12;
        bytes::putBe32(srb.cdb + 2, uint32_t(address));
        // These are the low two bytes of the four-byte length at bytes 6 to 9, so the count must
        // fit in 16 bits here too.
        bytes::putBe16(srb.cdb + 8, uint16_t(count));
        SendWrite(gWriteDisc12, async);
    }
    return Judge(gWriteDisc12, true, true);
}

uint8_t WriteContinue(int adapter, int target, int lun, uint32_t byteCount, uint8_t* buffer, uint8_t judge,
                      uint8_t async) {
    if (!judge) {
        ScsiRequestBlock& srb = gWriteContinue.request.Fresh();
        PrepareWrite(srb, adapter, target, lun, buffer, byteCount, 12);
        srb.cdb[0] = kWriteContinue;
        // This command carries no address, and its length is in bytes, not blocks.
        bytes::putBe32(srb.cdb + 6, byteCount);
        SendWrite(gWriteContinue, async);
    }
    return Judge(gWriteContinue, false, false);
}

namespace {
int SendCueSheetWithBox(int adapter, int target, int lun, const uint8_t* buffer, uint32_t length, bool box) {
    ScsiCommand command(adapter, target, lun, length ? ASPI_FLAG_DATA_OUT : 0, length, 10);
    // The sheet is copied into the command's own buffer, so the caller's buffer is only read
    // before the send.
    if (length) std::memcpy(command.Data(), buffer, length);
    uint8_t* cdb = command.Cdb();
    cdb[0] = kSendCueSheet;
    cdb[1] = LunBits(lun);
    // A 24-bit length in bytes 6 to 8: 2048 goes out as 00 08 00.
    bytes::putBe24(cdb + 6, length);
    if (command.Execute(0) == REQUEST_DONE) return 0;
    if (box) ShowScsiError(command.Srb(), "SendCueSheet");
    return -1;
}
}  // namespace

int SendCueSheet(int adapter, int target, int lun, const uint8_t* buffer, uint32_t length) {
    return SendCueSheetWithBox(adapter, target, lun, buffer, length, true);
}

int SendCueSheetQuiet(int adapter, int target, int lun, const uint8_t* buffer, uint32_t length) {
    return SendCueSheetWithBox(adapter, target, lun, buffer, length, false);
}

int SynchronizeCache(int adapter, int target, int lun) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint8_t cdb[10] = {kSynchronizeCache};
        // The second try leaves the bit clear, for a drive that refuses the immediate form.
        if (attempt == 0) cdb[1] = 0x02;  // immediate
        const uint8_t status = SendNoData(adapter, target, lun, cdb, sizeof cdb, 1);
        // The pause comes before the status is looked at, so it follows accepted and refused tries
        // alike.
        sleepMs(kCloseTryPauseMs);
        // Accepted: the cache is written when the drive answers ready again.
        if (status == REQUEST_DONE) return WaitDiscReady(adapter, target, lun) == 0 ? 0 : -1;
    }
    return -1;
}

int CloseTrack(int adapter, int target, int lun, int track, uint8_t immediate, uint8_t trackFirst) {
    const uint8_t numbered = uint8_t(track);
    // For track 5 the tries are 5 then 0xFF with trackFirst set, and 0xFF then 5 without it.
    const uint8_t fields[2] = {trackFirst ? numbered : uint8_t(0xFF), trackFirst ? uint8_t(0xFF) : numbered};
    for (uint8_t field : fields) {
        uint8_t cdb[10] = {kCloseTrackSession};
        // Only the value 1 asks for the immediate form. In that form 0 means the drive accepted
        // the close, as nothing here waits for it to finish.
        cdb[1] = immediate == 1 ? 0x01 : 0x00;
        cdb[2] = 0x01;  // close track
        cdb[5] = field;
        const uint8_t status = SendNoData(adapter, target, lun, cdb, sizeof cdb, 1);
        sleepMs(kCloseTryPauseMs);
        if (status == REQUEST_DONE) return 0;
    }
    return -1;
}

int CloseSession(int adapter, int target, int lun, uint8_t immediate) {
    uint8_t cdb[10] = {kCloseTrackSession};
    cdb[1] = immediate == 1 ? 0x01 : 0x00;
    cdb[2] = 0x02;  // close session
    const uint8_t status = SendNoData(adapter, target, lun, cdb, sizeof cdb, 1);
    sleepMs(kCloseTryPauseMs);
    return status == REQUEST_DONE ? 0 : -1;
}

int BlankCDRW(int adapter, int target, int lun, int blankingType) {
    // Overwritten by each try, so the box shows the sense of the second refusal.
    ScsiRequestBlock last{};
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint8_t cdb[12] = {kBlank};
        // Type 1 gives 0x11 on the first try and 0x01 on the second, before the LUN bits are
        // added.
        cdb[1] = uint8_t(blankingType & 0x07);
        if (attempt == 0) cdb[1] |= 0x10;  // immediate
        // Accepted: the disc is blank when the drive answers ready again.
        if (SendNoData(adapter, target, lun, cdb, sizeof cdb, 1, &last) == REQUEST_DONE)
            return WaitEraseReady(adapter, target, lun) ? 0 : kBlankNotReady;
    }
    ShowScsiError(last, "BlankCDRW");
    return -1;
}

bool WaitEraseReady(int adapter, int target, int lun) {
    const uint64_t since = nowMs();
    const uint64_t test = EraseWaitLimitForTests();
    // Read once at the start; changing the test bound during a wait does not affect that wait.
    const uint64_t limit = test ? test : kEraseReadyLimitMs;
    const auto late = [since, limit] { return nowMs() - since >= limit; };
    // Each wait ends after its own bound; the erase's bound is the longer one.
    while (!late())
        if (WaitDiscReadyLong(adapter, target, lun, late) == 0) return true;
    return false;
}

void SetEraseWaitLimitForTests(uint64_t ms) { gEraseWaitLimitForTests.store(ms); }

uint64_t EraseWaitLimitForTests() { return gEraseWaitLimitForTests.load(); }

void SendRecordingMarker(int adapter, int target, int lun, int n) {
    // The marker travels in the data-in buffer as the command is sent: the
    // maker's bridges and drives read it there; 56 of the 80 bytes are asked for.
    constexpr uint32_t kBufferLength = 80;
    constexpr uint8_t kAsked = 56;
    ScsiCommand command(adapter, target, lun, ASPI_FLAG_DATA_IN, kBufferLength, 6);
    // Lowered from 80 to match the length in CDB byte 4, while the buffer keeps its full size.
    command.Srb().dataLength = kAsked;
    std::snprintf(reinterpret_cast<char*>(command.Data()), kBufferLength, "VANDREL_%d", n);
    uint8_t* cdb = command.Cdb();
    cdb[0] = kInquiry;
    cdb[1] = LunBits(lun);
    cdb[4] = kAsked;
    // The status is dropped on purpose of the interface: the function has no result, so a refused
    // marker does not fail the preparation.
    command.Execute(0);
}

int ClaimRecorder(int adapter, int target, int lun, std::string* refusal) {
    AspiClaimRequest claim{};
    claim.command = ASPI_CMD_CLAIM;
    claim.adapter = uint8_t(adapter);
    claim.target = uint8_t(target);
    claim.lun = uint8_t(lun);
    claim.flags = ASPI_CLAIM_FOR_JOB;
    // Only an explicit error counts as a refusal; every other answer lets the job go on.
    if (SendClaimRequest(claim) != ASPI_STATUS_ERROR) return 0;
    if (refusal) {
        // The length is bounded because the name may fill the array without a terminating zero.
        std::string device(claim.device, strnlen(claim.device, sizeof claim.device));
        if (device.empty()) device = "The recorder";
        *refusal = device + " cannot be used for recording: ";
        if (claim.error == EBUSY)
            *refusal += "the disc in it is mounted, or another program is using the drive.\n\n"
                        "Unmount the disc or close that program, then start the recording again.";
        else
            *refusal += std::string(std::strerror(claim.error)) + ".";
    }
    return -1;
}

void ReleaseRecorder(int adapter, int target, int lun) {
    AspiClaimRequest release{};
    // The same command as the claim, but with the flags left at zero, which lets the drive go.
    release.command = ASPI_CMD_CLAIM;
    release.adapter = uint8_t(adapter);
    release.target = uint8_t(target);
    release.lun = uint8_t(lun);
    SendClaimRequest(release);
}

int PrepareDiscForWrite(int adapter, int target, int lun) {
    int result = PreventAllowRemoval(adapter, target, lun, kRepeatUntilAccepted);
    // The relock and the marker follow even when the unlock failed; either failure makes the
    // result -1.
    if (PreventAllowRemoval(adapter, target, lun, kRepeatUntilAccepted | kPreventMode) != 0) result = -1;
    SendRecordingMarker(adapter, target, lun, 1);
    return result;
}

int ReloadDisc(int adapter, int target, int lun, int vendorType) {
    if (vendorType != 3 && vendorType != 4) return PrepareDiscForWrite(adapter, target, lun);
    int result = 0;
    // Remembers a failure without stopping, so the disc is still reloaded and locked after an
    // earlier step was refused.
    auto step = [&result](int outcome) {
        if (outcome != 0) result = -1;
    };
    step(PreventAllowRemoval(adapter, target, lun, kRepeatUntilAccepted));
    step(EjectDisc(adapter, target, lun, 1));
    step(PreventAllowRemoval(adapter, target, lun, kRepeatUntilAccepted));
    step(LoadDisc(adapter, target, lun, 1));
    step(PreventAllowRemoval(adapter, target, lun, kRepeatUntilAccepted | kPreventMode));
    SendRecordingMarker(adapter, target, lun, 1);
    step(WaitDiscReadyLong(adapter, target, lun));
    return result;
}
