/*
 * Issues the reading, table-of-contents, disc-information and drive-control commands of a CD or
 * DVD drive and turns the replies into plain numbers. Commands without data pass through
 * SendNoData, small replies through ReadInto, and ReadCD and ReadSectors through SendRead, which
 * writes straight into the caller's buffer. An asynchronous read is started by one call and
 * followed by further calls of the same function with judge set, using a request kept per
 * function. Finished reads leave their outcome in a per-thread record for LastReadOutcome. The
 * waiting functions poll and run window messages between tries, so callers can be re-entered.
 */
#include "Lib_aspi_read.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "AppSeams.h"
#include "Bytes.h"
#include "Lib_aspi.h"
#include "Lib_aspi_mode.h"
#include "Lib_sense.h"
#include "TimeSeam.h"

// Rows: minute 97 throughout; most span one second and ten frames.
const AtipManufacturerRow AtipManufacturerTable[ATIP_MANUFACTURER_ROWS + 1] = {
    {97, 10, 0, 97, 10, 0, "Ritek Co."},
    {97, 15, 0, 97, 15, 9, "TDK Corporation"},
    {97, 15, 10, 97, 15, 19, "Ritek Co."},
    {97, 15, 20, 97, 15, 29, "Mitsubishi Corp."},
    {97, 15, 30, 97, 15, 39, "NAN-YA Plastics Corporation"},
    {97, 16, 30, 97, 16, 39, "Grand Advance Technology Ltd."},
    {97, 18, 10, 97, 18, 19, "Wealth Fair Investment Limited"},
    {97, 18, 60, 97, 18, 69, "Taroko International Co. Ltd."},
    {97, 21, 30, 97, 21, 39, "Bestdisc Technology Corporation"},
    {97, 21, 40, 97, 21, 49, "Optical Disc Manufacturing Equipment"},
    {97, 21, 50, 97, 21, 59, "Sound Sound Multi-Media Development Limited"},
    {97, 22, 0, 97, 22, 9, "Woongjin Media corp."},
    {97, 22, 20, 97, 22, 29, "Advanced Digital Media"},
    {97, 22, 30, 97, 22, 39, "Eximpo"},
    {97, 22, 40, 97, 22, 49, "CIS Technology Inc."},
    {97, 22, 50, 97, 22, 59, "Hong Kong Digital Technology Co., Ltd."},
    {97, 22, 60, 97, 22, 69, "Daxon Technology, Inc."},
    {97, 23, 0, 97, 23, 9, "Matsushita Electric Industrial Co., Ltd."},
    {97, 23, 10, 97, 23, 19, "Doremi Media Co.,Ltd."},
    {97, 23, 20, 97, 23, 29, "Nacar Media s.r.l."},
    {97, 23, 30, 97, 23, 39, "Audio Distributors Co., Ltd."},
    {97, 23, 50, 97, 23, 59, "Optrom Inc.,"},
    {97, 23, 60, 97, 23, 69, "Customer Pressing Oosterhout,"},
    {97, 24, 0, 97, 24, 9, "Taiyo Yuden Company Limited"},
    {97, 24, 10, 97, 24, 19, "SONY Corporation"},
    {97, 24, 20, 97, 24, 29, "Computer Support Italy s.r.l."},
    {97, 24, 30, 97, 24, 39, "Unitech Japan Inc."},
    {97, 24, 40, 97, 24, 49, "kdg medtatech AG"},
    {97, 24, 50, 97, 24, 59, "Guann Yinn Co., Ltd."},
    {97, 24, 60, 97, 24, 69, "Harmonic Hall Optical Disc, Ltd."},
    {97, 25, 1, 97, 25, 9, "MPO"},
    {97, 25, 20, 97, 25, 29, "Hitachi Maxell, Ltd."},
    {97, 25, 30, 97, 25, 39, "Infodisc Technology Co., Ltd."},
    {97, 25, 40, 97, 25, 49, "Vivastar AG"},
    {97, 25, 50, 97, 25, 59, "AMS Technology Inc."},
    {97, 25, 60, 97, 25, 69, "Xcitek Inc."},
    {97, 26, 0, 97, 26, 9, "Fornet International Pte Ltd."},
    {97, 26, 10, 97, 26, 19, "Postech Corporation"},
    {97, 26, 20, 97, 26, 29, "SKC Co., Ltd."},
    {97, 26, 30, 97, 26, 39, "Optical Disc Corporation"},
    {97, 26, 40, 97, 26, 49, "FUJI Photo Film Co., Ltd."},
    {97, 26, 50, 97, 26, 59, "Lead Data Inc."},
    {97, 26, 60, 97, 26, 69, "CMC Magnetics Corporation"},
    {97, 27, 1, 97, 27, 9, "Digital Storage Technology Co., Ltd."},
    {97, 27, 10, 97, 27, 19, "Plasmon Data systems Ltd."},
    {97, 27, 20, 97, 27, 29, "Princo Corporation"},
    {97, 27, 30, 97, 27, 39, "Pioneer Video Corporation"},
    {97, 27, 40, 97, 27, 49, "Kodak Japan Limited"},
    {97, 27, 50, 97, 27, 59, "Mitsui Chemicals, Inc."},
    {97, 27, 60, 97, 27, 69, "Ricoh Company Limited"},
    {97, 28, 0, 97, 28, 9, "Opti. Me. S. SpA,"},
    {97, 28, 10, 97, 28, 19, "Gigastorage Corporation"},
    {97, 28, 20, 97, 28, 29, "Multi Media Masters & Machinary SA"},
    {97, 28, 30, 97, 28, 39, "Auvistar Industry Co., Ltd."},
    {97, 28, 40, 97, 28, 49, "King Pro Mediatek Inc."},
    {97, 28, 50, 97, 28, 59, "Delphi Technology Inc."},
    {97, 28, 60, 97, 28, 69, "Friendly CD-Tek Co."},
    {97, 29, 0, 97, 29, 9, "Taeil Media Co.,Ltd."},
    {97, 29, 10, 97, 29, 19, "Vanguard Disc Inc."},
    {97, 29, 20, 97, 29, 29, "Unidisc Technology Co. Ltd."},
    {97, 29, 30, 97, 29, 39, "Hile Optical Disc Technology Corp."},
    {97, 29, 40, 97, 29, 49, "Viva Magnetisc Limited"},
    {97, 29, 50, 97, 29, 59, "General Magnetisc Ltd."},
    {97, 30, 10, 97, 30, 19, "CDA Datentrager Albrechts GmbH"},
    {97, 31, 0, 97, 31, 9, "Ritek Co."},
    {97, 31, 30, 97, 31, 39, "Grand Advance Technology Ltd."},
    {97, 32, 0, 97, 32, 9, "TDK Corporation"},
    {97, 32, 10, 97, 32, 19, "Prodisc Technology Inc."},
    {97, 34, 20, 97, 34, 29, "Mitsubishi Chemical Corporation"},
    {97, 42, 20, 97, 42, 29, "Advanced Digital Media"},
    {97, 45, 0, 97, 45, 9, "Fornet International Pte Ltd."},
    {97, 45, 10, 97, 45, 19, "Unitech Japan Inc."},
    {97, 45, 20, 97, 45, 29, "Daxon Technology, Inc."},
    {97, 45, 40, 97, 45, 49, "CIS Technology Inc."},
    {97, 45, 50, 97, 45, 59, "Guann Yinn Co., Ltd."},
    {97, 45, 60, 97, 45, 69, "Xcitek Inc."},
    {97, 46, 0, 97, 46, 9, "Taiyo Yuden Company Limited"},
    {97, 46, 10, 97, 46, 19, "Hong Kong Digital Technology Co., Ltd."},
    {97, 46, 20, 97, 46, 29, "Multi Media Masters & Machinary SA"},
    {97, 46, 30, 97, 46, 39, "Computer Support Italy s.r.l."},
    {97, 46, 40, 97, 46, 49, "FUJI Photo Film Co., Ltd."},
    {97, 46, 50, 97, 46, 59, "Auvistar Industry Co., Ltd."},
    {97, 46, 60, 97, 46, 69, "CMC Magnetics Corporation"},
    {97, 47, 10, 97, 47, 19, "Hitachi Maxell, Ltd."},
    {97, 47, 20, 97, 47, 29, "Princo Corporation"},
    {97, 47, 40, 97, 47, 49, "Postech Corporation"},
    {97, 47, 50, 97, 47, 59, "Ritek Co."},
    {97, 47, 60, 97, 47, 69, "Prodisc Technology Inc."},
    {97, 48, 0, 97, 48, 9, "Ricoh Company Limited"},
    {97, 48, 10, 97, 48, 19, "Kodak Japan Limited"},
    {97, 48, 20, 97, 48, 29, "Plasmon Data systems Ltd."},
    {97, 48, 30, 97, 48, 39, "Pioneer Video Corporation"},
    {97, 48, 40, 97, 48, 49, "Digital Storage Technology Co., Ltd."},
    {97, 48, 50, 97, 48, 59, "Mitsui Chemicals, Inc."},
    {97, 48, 60, 97, 48, 69, "Lead Data Inc."},
    {97, 49, 0, 97, 49, 9, "TDK Corporation"},
    {97, 49, 10, 97, 49, 19, "Gigastorage Corporation"},
    {97, 49, 20, 97, 49, 29, "King Pro Mediatek Inc."},
    {97, 49, 30, 97, 49, 39, "Opti. Me. S. SpA,"},
    {97, 49, 60, 97, 49, 69, "Matsushita Electric Industrial Co., Ltd."},
    {97, 50, 10, 97, 50, 19, "Vanguard Disc Inc."},
    {97, 50, 20, 97, 50, 29, "Mitsubishi Chemical Corporation"},
    {97, 50, 30, 97, 50, 39, "CDA Datentrager Albrechts GmbH"},
    {97, 51, 10, 97, 51, 19, "Grand Advance Technology Ltd."},
    {97, 51, 20, 97, 51, 29, "Infodisc Technology Co., Ltd."},
    {97, 51, 50, 97, 51, 59, "Hile Optical Disc Technology Corp."},
    {0, 0, 0, 0, 0, 0, nullptr},
};

namespace {

// Callers or this into CDB byte 1 beside their own flag bits; LUN 1 gives 0x20.
uint8_t LunBits(int lun) { return uint8_t((lun & 0x07) << 5); }

// SCSI operation codes, placed in CDB byte 0. The value of kRead10 is also compared with the
// caller's opcode in ReadSectors to choose the CDB layout.
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kPreventAllow = 0x1E;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kReadCapacity = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kReadToc = 0x43;
constexpr uint8_t kPauseResume = 0x4B;
constexpr uint8_t kStopPlayScan = 0x4E;
constexpr uint8_t kReadDiscInformation = 0x51;
constexpr uint8_t kReadTrackInformation = 0x52;
constexpr uint8_t kReadBufferCapacity = 0x5C;
constexpr uint8_t kSetCdSpeed = 0xBB;
constexpr uint8_t kReadCd = 0xBE;

// Allocation lengths of the fixed replies. Each must reach the last byte its parser reads: 19 for
// disc information, 19 for track information and 11 for buffer capacity.
constexpr int kDiscInfoLength = 34;
constexpr int kTrackInfoLength = 128;
constexpr int kBufferCapacityLength = 12;
// The first track of a disc cannot start this late; a drive reporting it means 0.
constexpr int32_t kLatestFirstTrackStart = 450000;
// Every address a CD's table of contents can hold: 00:00:00 to 99:59:74, as a
// block address (from -150) or as the full TOC's plain MSF count.
constexpr int64_t kTocLowestAddress = -150;
// 99:59:74 at 75 frames a second: 99 * 4500 + 59 * 75 + 74 = 449999.
constexpr int64_t kTocHighestAddress = 449999;

// Both ends belong to the range. The 64-bit parameter takes any 32-bit address without changing
// its value.
bool InCdRange(int64_t address) { return address >= kTocLowestAddress && address <= kTocHighestAddress; }

// A command without data, sent once; its final status.
uint8_t SendNoData(int adapter, int target, int lun, const uint8_t* cdb, uint8_t cdbLength,
                   ScsiRequestBlock* failed = nullptr) {
    ScsiCommand command(adapter, target, lun, 0, 0, cdbLength);
    std::memcpy(command.Cdb(), cdb, cdbLength);
    // Or-ed in, so that flags the caller put in byte 1, such as the immediate bit, survive.
    command.Cdb()[1] |= LunBits(lun);
    const uint8_t status = command.Execute(0);
    // Copied out because the command object dies with this function, and the sense data is needed
    // by the caller. It is filled on success too.
    if (failed) *failed = command.Srb();
    return status;
}

// Repeats a command until the drive accepts it, until `stop` says so for a
// refusal, or until the limit has passed; window messages run between tries.
template <typename Stop>
bool RepeatUntilAccepted(int adapter, int target, int lun, const uint8_t* cdb, uint8_t cdbLength, uint32_t limitMs,
                         Stop stop) {
    // The limit is tested after a refusal, so the command is sent at least once even with a limit
    // of 0. The total time can exceed the limit by the length of the last command.
    const uint64_t startMs = nowMs();
    for (;;) {
        ScsiRequestBlock last{};
        if (SendNoData(adapter, target, lun, cdb, cdbLength, &last) == REQUEST_DONE) return true;
        if (stop(last) || nowMs() - startMs >= limitMs) return false;
        ProcessMessages();
        sleepMs(kRetryPauseMs);
    }
}

// A data-in command into a buffer of its own; on status 1 the reply is copied
// to `reply` (which is zeroed first either way).
uint8_t ReadInto(int adapter, int target, int lun, const uint8_t* cdb, uint8_t cdbLength, uint8_t* reply,
                 int length) {
    std::memset(reply, 0, size_t(length));
    // The command owns its data buffer, so a failed transfer leaves only zeros in the caller's
    // reply.
    ScsiCommand command(adapter, target, lun, ASPI_FLAG_DATA_IN, uint32_t(length), cdbLength);
    std::memcpy(command.Cdb(), cdb, cdbLength);
    command.Cdb()[1] |= LunBits(lun);
    const uint8_t status = command.Execute(0);
    if (status == REQUEST_DONE) std::memcpy(reply, command.Data(), size_t(length));
    return status;
}

// The bytes a reply with a 2-byte length field at its start holds, bounded by
// the buffer.
int ReceivedLength(const uint8_t* reply, int bufferLength) {
    // The field does not count its own two bytes: a value of 34 means that 36 bytes were received.
    return std::min(bytes::getBe16(reply) + 2, bufferLength);
}

// Data length of a transfer of `count` blocks; 0 when it does not fit.
uint32_t TransferLength(int blockSize, int count) {
    if (blockSize <= 0 || count <= 0) return 0;
    // Multiplied in 64 bits so that the overflow can be seen: 2352 * 2000000 is 4704000000, more
    // than 32 bits hold, and gives 0. Callers treat 0 as a bad request.
    const uint64_t n = uint64_t(blockSize) * uint64_t(count);
    return n > UINT32_MAX ? 0 : uint32_t(n);
}

// A function-local static, built on first use, so the hook can be set during the start of the
// program regardless of the order in which globals are initialised.
std::function<void(bool)>& WaitCursorHook() {
    static std::function<void(bool)> hook;
    return hook;
}

// The requests kept by the asynchronous forms, one per operation; written by
// the thread that uses the operation (the reader thread), the status by the
// provider (release) and read by the judge (acquire).
AsyncScsiRequest g_readCdRequest;
// Separate from the ReadCD request, so a read pending in one function is not disturbed by starting
// one in the other. Each function can track only one asynchronous read at a time.
AsyncScsiRequest g_readSectorsRequest;

// The calling thread's last finished read (LastReadOutcome).
thread_local ReadOutcome t_lastRead;

// Records a finished read for the calling thread and passes the status through, so that it can
// stand in a return statement.
uint8_t KeepOutcome(const ScsiRequestBlock& srb, uint8_t status) {
    // A pending read has no outcome yet; the record of the previous read stays in place.
    if (status == REQUEST_PENDING) return status;
    t_lastRead = ReadOutcome{status, srb.hostStatus, uint8_t(SenseKey(srb)), uint8_t(SenseAsc(srb)),
                             uint8_t(SenseAscq(srb))};
    // On success only the status is kept, so that leftover sense bytes are not taken for an error.
    if (status == REQUEST_DONE) t_lastRead = ReadOutcome{status};
    return status;
}

// Sends a read in its asynchronous or synchronous form; `kept` is the
// operation's own request for the asynchronous one.
uint8_t SendRead(AsyncScsiRequest& kept, int adapter, int target, int lun, const uint8_t* cdb, uint8_t cdbLength,
                 uint8_t* buffer, uint32_t length, uint8_t async) {
    // The request points at the caller's buffer, which must stay alive until the read has finished
    // or been given up. No outcome is recorded on this path; that happens in the later call with
    // judge set.
    if (async) {
        ScsiRequestBlock& srb = kept.Fresh();
        PrepareScsiRequest(srb, adapter, target, lun, ASPI_FLAG_DATA_IN, buffer, length, cdbLength);
        std::memcpy(srb.cdb, cdb, cdbLength);
        return SendScsiRequest(&srb);
    }
    // Created with length 0 and then pointed at the caller's buffer, so the data arrives there
    // without a second copy.
    ScsiCommand command(adapter, target, lun, ASPI_FLAG_DATA_IN, 0, cdbLength);
    command.Srb().data = buffer;
    command.Srb().dataLength = length;
    std::memcpy(command.Cdb(), cdb, cdbLength);
    command.Execute(0);
    sleepMs(5);
    return KeepOutcome(command.Srb(), command.Status());
}

// Counts rounds in which the drive is ready and its disc information can be read. A failed round
// does not reset the counter, so the passes need not be consecutive. Returns -1 on the time limit
// or when stop asks for it.
int WaitReadyPasses(int adapter, int target, int lun, int passes, const std::function<bool()>& stop = {}) {
    const uint64_t startMs = nowMs();
    int counter = 0;
    while (counter < passes) {
        // Checked once a round, before the drive is asked. An empty stop function is never called.
        // Since TestUnitReady pauses and retries by itself, a request to stop can take a few
        // commands to be noticed.
        if (nowMs() - startMs >= kReadyWaitLimitMs || (stop && stop())) return -1;
        sleepMs(50);
        if (TestUnitReady(adapter, target, lun, 0) == 1) {
            sleepMs(50);
            if (ReadDiscInfo(adapter, target, lun, nullptr, nullptr, nullptr) == 0) {
                sleepMs(50);
                ++counter;
            }
        }
        ProcessMessages();
    }
    return 0;
}

// ---- full table of contents ----

constexpr int kFullTocDescriptor = 11;
// Byte offsets in one 11-byte descriptor. For points A0 and A1 the byte at 8 is the first or last
// track number; for A2 the bytes 8-10 are the lead-out time.
enum : int { kFtSession = 0, kFtPoint = 3, kFtMin = 4, kFtSec = 5, kFtFrame = 6, kFtPmin = 8, kFtPsec = 9, kFtPframe = 10 };

// READ TOC full table of contents; try 0 puts the format in CDB[2], try 1 in
// bits 7-6 of CDB[9] (the form older drives read).
uint8_t ReadFullTocReply(int adapter, int target, int lun, int attempt, uint8_t* reply) {
    uint8_t cdb[10] = {kReadToc, 0x02};  // MSF
    // Both forms ask for format 2: the value 0x80 is binary 10 in bits 7-6.
    if (attempt == 0) cdb[2] = 0x02;
    else cdb[9] = 0x80;
    // Starts the report at session 1.
    cdb[6] = 1;
    bytes::putBe16(cdb + 7, kTocReplySize);
    return ReadInto(adapter, target, lun, cdb, sizeof cdb, reply, kTocReplySize);
}

// The descriptors of a full table of contents that lie wholly within the reply.
std::vector<const uint8_t*> FullTocDescriptors(const uint8_t* reply) {
    // The pointers lead into the reply, so they are valid only until that buffer is refilled or
    // freed. A reply of 48 bytes gives four descriptors, at 4, 15, 26 and 37; an incomplete one at
    // the end is dropped.
    std::vector<const uint8_t*> out;
    const int received = ReceivedLength(reply, kTocReplySize);
    for (int at = 4; at + kFullTocDescriptor <= received; at += kFullTocDescriptor) out.push_back(reply + at);
    return out;
}

// Both point and session must match, since each session has its own A0, A1 and A2. The first match
// wins; null when there is none.
const uint8_t* FindPoint(const std::vector<const uint8_t*>& descriptors, uint8_t point, int session) {
    for (const uint8_t* d : descriptors)
        if (d[kFtPoint] == point && d[kFtSession] == session) return d;
    return nullptr;
}

}  // namespace

// ---- drive control ----

int TestUnitReady(int adapter, int target, int lun, uint8_t showBox) {
    // Up to three tries with 50 ms after each refusal. Only the last refusal is shown, and the
    // result is 1 for ready, unlike the 0 for success of most functions here.
    const uint8_t cdb[6] = {kTestUnitReady};
    ScsiRequestBlock last{};
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (SendNoData(adapter, target, lun, cdb, sizeof cdb, &last) == REQUEST_DONE) return 1;
        sleepMs(50);
    }
    if (showBox != 0) ShowScsiError(last, "TestUnitReady");
    return 0;
}

// Flips the lowest LUN bit, which pairs 0 with 1 and 2 with 3, and never shows a box.
int TestPartnerLun(int adapter, int target, int lun) { return TestUnitReady(adapter, target, lun ^ 1, 0); }

int PreventAllowRemoval(int adapter, int target, int lun, uint8_t mode) {
    uint8_t cdb[6] = {kPreventAllow};
    // Bit 7 of mode is an instruction to this function and must not reach the drive: 0x81 sends 1
    // and repeats until the time limit, while 0x01 sends 1 and tries at most twice.
    cdb[4] = uint8_t(mode & 0x7F);
    bool accepted;
    if (mode & 0x80) {
        accepted = RepeatUntilAccepted(adapter, target, lun, cdb, sizeof cdb, kTrayWaitLimitMs,
                                       [](const ScsiRequestBlock&) { return false; });
    } else {
        // The second command is sent only if the first is refused.
        accepted = SendNoData(adapter, target, lun, cdb, sizeof cdb) == REQUEST_DONE ||
                   SendNoData(adapter, target, lun, cdb, sizeof cdb) == REQUEST_DONE;
    }
    sleepMs(100);
    return accepted ? 0 : -1;
}

int LoadDisc(int adapter, int target, int lun, uint8_t immediate) {
    uint8_t cdb[6] = {kStartStopUnit};
    // With the immediate bit the drive answers before the movement is finished, so a result of 0
    // then does not mean that the disc is loaded.
    cdb[1] = immediate == 1 ? 0x01 : 0x00;
    cdb[4] = 0x03;  // load, start
    // This sense code, invalid field in the command, will not change with time, so it ends the
    // retries at once. Other refusals are repeated up to the tray limit.
    const bool accepted =
        RepeatUntilAccepted(adapter, target, lun, cdb, sizeof cdb, kTrayWaitLimitMs, [](const ScsiRequestBlock& r) {
            // The drive cannot load its tray itself.
            return SenseKey(r) == 0x05 && SenseAsc(r) == 0x24 && SenseAscq(r) == 0x00;
        });
    sleepMs(50);
    return accepted ? 0 : -1;
}

int EjectDisc(int adapter, int target, int lun, uint8_t immediate) {
    uint8_t cdb[6] = {kStartStopUnit};
    cdb[1] = immediate == 1 ? 0x01 : 0x00;
    cdb[4] = 0x02;  // eject
    // No refusal ends this early: a drive that keeps the tray locked is asked again until the
    // limit has passed.
    const bool accepted = RepeatUntilAccepted(adapter, target, lun, cdb, sizeof cdb, kTrayWaitLimitMs,
                                              [](const ScsiRequestBlock&) { return false; });
    sleepMs(50);
    return accepted ? 0 : -1;
}

int PauseResume(int adapter, int target, int lun) {
    const uint8_t cdb[10] = {kPauseResume};  // CDB[8] 0: pause
    // Sent once without retry, as in StopPlayScan: a refusal is returned to the caller at once.
    return SendNoData(adapter, target, lun, cdb, sizeof cdb) == REQUEST_DONE ? 0 : -1;
}

int StopPlayScan(int adapter, int target, int lun) {
    const uint8_t cdb[10] = {kStopPlayScan};
    return SendNoData(adapter, target, lun, cdb, sizeof cdb) == REQUEST_DONE ? 0 : -1;
}

int SetCdSpeed(int adapter, int target, int lun, int writeSpeedKbps) {
    uint8_t cdb[12] = {kSetCdSpeed};
    bytes::putBe16(cdb + 2, 0xFFFF);  // the highest read speed
    // Only the low 16 bits are sent. The value is in KB/s, so single CD speed is about 176.
    bytes::putBe16(cdb + 4, uint16_t(writeSpeedKbps));
    return SendNoData(adapter, target, lun, cdb, sizeof cdb) == REQUEST_DONE ? 0 : -1;
}

// Three good rounds, without wait cursor and without a way to stop before the time limit.
int WaitDiscReady(int adapter, int target, int lun) { return WaitReadyPasses(adapter, target, lun, 3); }

// Forwards with an empty stop function, which WaitReadyPasses skips.
int WaitDiscReadyLong(int adapter, int target, int lun) { return WaitDiscReadyLong(adapter, target, lun, {}); }

int WaitDiscReadyLong(int adapter, int target, int lun, const std::function<bool()>& stop) {
    // The cursor belongs to the windows: a worker thread waits without it.
    std::function<void(bool)> hook;
    // Takes a copy, so the call that ends the wait goes to the same hook as the one that began it,
    // even if the hook is replaced while window messages run.
    if (IsUiThread()) hook = WaitCursorHook();
    if (hook) hook(true);
    const int result = WaitReadyPasses(adapter, target, lun, 5, stop);
    if (hook) hook(false);
    return result;
}

int IsDiscBlank(int adapter, int target, int lun) {
    uint8_t blank = 0;
    // The result has to be checked first: ReadDiscInfo presets blank to 1, so a failed read would
    // otherwise look like an empty disc.
    if (ReadDiscInfo(adapter, target, lun, nullptr, &blank, nullptr) != 0) return -1;
    return blank;
}

// Answers 0 both for a disc that cannot be erased and for a drive that is not ready or does not
// reply; the caller cannot tell these apart.
int IsDiscErasable(int adapter, int target, int lun) {
    if (TestUnitReady(adapter, target, lun, 0) != 1) return 0;
    uint8_t erasable = 0;
    if (ReadDiscInfo(adapter, target, lun, &erasable, nullptr, nullptr) != 0) return 0;
    return erasable;
}

// An empty function switches the cursor calls off, as WaitDiscReadyLong tests the hook before use.
void SetWaitCursorHook(std::function<void(bool)> hook) { WaitCursorHook() = std::move(hook); }

// ---- reading ----

int ReadDiskSector(int adapter, int target, int lun, int blockSize, uint32_t address, int count, uint8_t* buffer) {
    const uint32_t length = TransferLength(blockSize, count);
    // READ(10) has a 16-bit block count, hence the limit. A call refused here leaves the buffer
    // untouched and shows no box.
    if (!buffer || length == 0 || count > 0xFFFF) return -1;
    std::memset(buffer, 0, length);
    ScsiCommand command(adapter, target, lun, ASPI_FLAG_DATA_IN, 0, 10);
    // The drive's data goes directly into the caller's buffer, which must hold blockSize * count
    // bytes. The block size is not sent to the drive, so it has to equal the logical block length
    // in force there.
    command.Srb().data = buffer;
    command.Srb().dataLength = length;
    uint8_t* cdb = command.Cdb();
    cdb[0] = kRead10;
    cdb[1] = LunBits(lun);
    bytes::putBe32(cdb + 2, address);
    bytes::putBe16(cdb + 7, uint16_t(count));
    if (command.Execute(0) != REQUEST_DONE) {
        ShowScsiError(command.Srb(), "ReadDiskSector");
        return -1;
    }
    return 0;
}

uint8_t ReadCD(int adapter, int target, int lun, int blockSize, uint32_t address, int count, uint8_t* buffer,
               uint8_t sectorType, uint8_t fieldSelection, uint8_t judge, uint8_t async, uint8_t subChannel) {
    // With judge set the other arguments are ignored and the state of the last asynchronous ReadCD
    // is returned. Once it is finished, the outcome is recorded for the thread that asks.
    if (judge) return KeepOutcome(g_readCdRequest.Current(), GetRequestStatus(g_readCdRequest.Current()));
    const uint32_t length = TransferLength(blockSize, count);
    if (!buffer || length == 0 || count > 0xFFFF) return ASPI_STATUS_BAD_REQUEST;
    uint8_t cdb[12] = {kReadCd};
    // The expected sector type goes into bits 4-2, so type 1, CD-DA, gives 0x04.
    cdb[1] = uint8_t(LunBits(lun) | (sectorType & 0x07) << 2);
    bytes::putBe32(cdb + 2, address);
    // The block count field is three bytes long, 6 to 8. With at most 65535 blocks the high byte
    // is not needed.
    bytes::putBe16(cdb + 7, uint16_t(count));  // CDB[6] stays 0
    cdb[9] = fieldSelection;
    cdb[10] = uint8_t(subChannel & 0x07);
    return SendRead(g_readCdRequest, adapter, target, lun, cdb, sizeof cdb, buffer, length, async);
}

uint8_t ReadSectors(int adapter, int target, int lun, uint8_t opcode, int blockSize, uint32_t address, int count,
                    uint8_t* buffer, uint8_t judge, uint8_t async) {
    // Same protocol as ReadCD, with a request of its own: judge must be asked through the function
    // that started the read.
    if (judge) return KeepOutcome(g_readSectorsRequest.Current(), GetRequestStatus(g_readSectorsRequest.Current()));
    const uint32_t length = TransferLength(blockSize, count);
    if (!buffer || length == 0) return ASPI_STATUS_BAD_REQUEST;
    // The opcode is checked below, before anything is sent: values other than the three known ones
    // return a bad request.
    uint8_t cdb[12] = {opcode, LunBits(lun)};
    bytes::putBe32(cdb + 2, address);
    uint8_t cdbLength;
    if (opcode == kRead10) {
        if (count > 0xFFFF) return ASPI_STATUS_BAD_REQUEST;
        bytes::putBe16(cdb + 7, uint16_t(count));
        cdbLength = 10;
    } else if (opcode == 0xD4 || opcode == 0xD8) {  // the drives' own CD-DA reads
        // These opcodes take a 32-bit block count in bytes 6-9, so the 65535 limit of READ(10)
        // does not apply.
        bytes::putBe32(cdb + 6, uint32_t(count));
        cdbLength = 12;
    } else {
        return ASPI_STATUS_BAD_REQUEST;
    }
    return SendRead(g_readSectorsRequest, adapter, target, lun, cdb, cdbLength, buffer, length, async);
}

// Gives up the request kept by ReadSectors only; one started by ReadCD is not affected.
void AbandonReadSectors() { g_readSectorsRequest.Abandon(); }

// Must be called on the thread that made or judged the read, as the record is per thread. A call
// rejected for bad arguments does not update it.
ReadOutcome LastReadOutcome() { return t_lastRead; }

int ReadToc(int adapter, int target, int lun, int blockLengthFlag, int fallbackFlag, int* count, int* start,
            int* kind, int capacity, uint8_t* control) {
    // The capacity includes the slot for the lead-out, so an array of 100 entries takes at most 99
    // tracks.
    if (!count || !start || capacity < 1) return -1;
    std::vector<uint8_t> reply(kTocReplySize);
    bool answered = false;
    for (int attempt = 0; attempt < 2 && !answered; ++attempt) {
        uint8_t cdb[10] = {kReadToc};
        cdb[6] = uint8_t(attempt);  // starting track 0, then 1
        bytes::putBe16(cdb + 7, kTocReplySize);
        // A reply whose length field is zero counts as no answer and leads to the second try.
        answered = ReadInto(adapter, target, lun, cdb, sizeof cdb, reply.data(), kTocReplySize) == REQUEST_DONE &&
                   (reply[0] != 0 || reply[1] != 0);
    }
    if (!answered) return -1;

    // 8-byte descriptors: control in byte 1 bits 3-0, track number in byte 2,
    // start in bytes 4-7. Room is kept for the lead-out after the last track.
    const int received = ReceivedLength(reply.data(), kTocReplySize);
    int tracks = 0;
    bool leadOutSeen = false;
    for (int j = 0; j < capacity; ++j) {
        const int at = 4 + 8 * j;
        if (at + 8 > received) break;
        const uint8_t* d = reply.data() + at;
        int32_t address = int32_t(bytes::getBe32(d + 4));
        // Applied to the first track alone and before the range check, which would otherwise
        // refuse the whole table.
        if (j == 0 && address > kLatestFirstTrackStart) address = 0;
        // A start no CD can have is a reply to refuse, not an address to compute with.
        if (!InCdRange(address)) return -1;
        // Stored before the kind of descriptor is known, so the lead-out lands in start[tracks].
        // With three tracks the count is 3 and start[3] is the lead-out.
        start[j] = address;
        if (d[2] == 0xAA || d[2] == 0) {
            leadOutSeen = true;
            break;
        }
        // The last slot is not counted as a track. If the table goes on past it, the slot is set
        // to 0 below to show that no lead-out was found.
        if (j == capacity - 1) break;
        // Asking for kinds makes the drive read sectors in every data track; pass null when only
        // the addresses are needed, as ReadFullToc does.
        if (kind)
            kind[j] = (d[1] & 0x04) ? GetTrackDataMode(adapter, target, lun, blockLengthFlag, fallbackFlag, address)
                                    : TRACK_MODE_AUDIO;
        if (control) control[j] = d[1] & 0x0F;
        tracks = j + 1;
    }
    // Stays inside the array because tracks never exceeds capacity - 1.
    if (!leadOutSeen) start[tracks] = 0;
    *count = tracks;
    return 0;
}

int ReadFullToc(int adapter, int target, int lun, int blockLengthFlag, int* discType, int* sessionCount,
                int* firstTrack, int* lastTrack, int* leadOut, uint8_t* appendable, int capacity) {
    // Only these two outputs are preset. The others are written when a table has been read, and
    // the arrays only up to the session count.
    if (appendable) *appendable = 0;
    if (sessionCount) *sessionCount = 0;
    std::vector<uint8_t> reply(kTocReplySize);
    uint8_t status = 0;
    int sessions = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The second form of the command is used only if the first failed or gave no usable
        // session. The returned status is that of the last command sent.
        if (attempt == 1 && sessions > 0) break;
        status = ReadFullTocReply(adapter, target, lun, attempt, reply.data());
        if (status != REQUEST_DONE) continue;

        int type = -1;
        int nextTrack = 1;
        sessions = 0;
        uint8_t canAppend = 0;
        // Fetched anew in each try, since the pointers refer to the reply that has just been
        // refilled.
        const std::vector<const uint8_t*> descriptors = FullTocDescriptors(reply.data());

        // The first session's disc type, and the lead-out READ TOC format 0 gives.
        int plainLeadOut = 0;
        // Stops at the first A0. The nested ReadToc has its own reply buffer, so the descriptors
        // stay valid during the call.
        for (const uint8_t* d : descriptors) {
            if (d[kFtPoint] != 0xA0) continue;
            type = d[kFtPsec];
            std::vector<int> starts(kMaxTocEntries);
            int tracks = 0;
            if (ReadToc(adapter, target, lun, blockLengthFlag, type, &tracks, starts.data(), nullptr,
                        kMaxTocEntries) == 0)
                plainLeadOut = starts[size_t(tracks)];
            break;
        }
        // A drive that reports the full table in binary-coded decimal gives a last
        // lead-out that differs from the plain one.
        bool haveFullLeadOut = false;
        int fullLeadOut = 0;
        for (const uint8_t* d : descriptors) {
            if (d[kFtPoint] != 0xA2) continue;
            // Two seconds are 150 frames; taking them off turns the disc time into a block address
            // that can be compared with ReadToc. There is no break, so the last A2 counts.
            fullLeadOut = MsfToLba(d[kFtPmin], d[kFtPsec] - 2, d[kFtPframe]);
            haveFullLeadOut = true;
        }
        // For a lead-out at 45:30:20, BCD bytes read as binary give 69:48:32. That is 313982
        // instead of 204620, so the bytes are taken as BCD and 0x45 becomes 45. Without a plain
        // lead-out to compare with, they are taken as binary.
        const bool bcd = plainLeadOut != 0 && haveFullLeadOut && plainLeadOut != fullLeadOut;
        const auto value = [bcd](uint8_t byte) { return bcd ? BcdToBin(byte) : int(byte); };

        // Only the last session's lead-in says whether another may follow: each
        // earlier session's B0 names the program area of the session after it.
        int lastSession = -1;
        for (const uint8_t* d : descriptors)
            if (d[kFtPoint] == 0xA0) lastSession = std::max(lastSession, int(d[kFtSession]));
        // One session per A0 point; its A1 and A2 points are those of the same
        // session. Sessions that are incomplete, hold no or too many tracks, or do
        // not fit the caller's arrays are skipped.
        for (const uint8_t* d : descriptors) {
            // FF:FF:FF as the next program area means that the disc is closed. B0 points of
            // earlier sessions are ignored.
            if (d[kFtPoint] == 0xB0 && d[kFtSession] == lastSession &&
                !(d[kFtMin] == 0xFF && d[kFtSec] == 0xFF && d[kFtFrame] == 0xFF))
                canAppend = 1;
            if (d[kFtPoint] != 0xA0) continue;
            const uint8_t* a1 = FindPoint(descriptors, 0xA1, d[kFtSession]);
            const uint8_t* a2 = FindPoint(descriptors, 0xA2, d[kFtSession]);
            if (!a1 || !a2 || sessions >= capacity) continue;
            // A1 holds the last track and A0 the first, both included: 1 and 12 make 12 tracks.
            const int tracks = value(a1[kFtPmin]) - value(d[kFtPmin]) + 1;
            if (tracks < 1 || nextTrack + tracks - 1 > 99) continue;
            // Here the two seconds are not taken off, so this lead-out is 150 higher than the
            // block address ReadToc gives for the same place.
            const int sessionLeadOut = MsfToLba(value(a2[kFtPmin]), value(a2[kFtPsec]), value(a2[kFtPframe]));
            if (!InCdRange(sessionLeadOut)) continue;
            // Tracks are numbered through from 1 over the accepted sessions: with 12 tracks and
            // then 1, the second session is 13 to 13. A skipped session does not advance the
            // number.
            if (firstTrack) firstTrack[sessions] = nextTrack;
            if (lastTrack) lastTrack[sessions] = nextTrack + tracks - 1;
            if (leadOut) leadOut[sessions] = sessionLeadOut;
            nextTrack += tracks;
            ++sessions;
        }
        if (appendable) *appendable = canAppend;
        if (sessionCount) *sessionCount = sessions;
        if (discType) *discType = type;
    }
    return status == REQUEST_DONE ? 0 : -1;
}

int ReadSessionTrackList(int adapter, int target, int lun, uint8_t* types, int capacity) {
    std::vector<uint8_t> reply(kTocReplySize);
    uint8_t status = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = ReadFullTocReply(adapter, target, lun, attempt, reply.data());
        if (status != REQUEST_DONE) continue;
        int found = 0;
        for (const uint8_t* d : FullTocDescriptors(reply.data())) {
            if (d[kFtPoint] != 0xA0) continue;
            // Stores the disc type byte of each session's A0 in table order. Sessions beyond
            // capacity are passed over without an error, and the number found is not reported, so
            // callers should preset the array.
            if (types && found < capacity) types[found] = d[kFtPsec];
            ++found;
        }
        if (found > 0) break;
    }
    return status == REQUEST_DONE ? 0 : -1;
}

std::string ReadAtip(int adapter, int target, int lun) {
    std::vector<uint8_t> reply(kTocReplySize);
    uint8_t cdb[10] = {kReadToc, 0x02, 0x04};  // MSF, ATIP
    bytes::putBe16(cdb + 7, kTocReplySize);
    // The lead-in start is in bytes 8-10; a reply that does not reach them is no ATIP.
    if (ReadInto(adapter, target, lun, cdb, sizeof cdb, reply.data(), kTocReplySize) != REQUEST_DONE ||
        ReceivedLength(reply.data(), kTocReplySize) < 11)
        return "0";
    char text[32];
    std::snprintf(text, sizeof text, "ATIP:[%02dm%02ds%02df]", reply[8], reply[9], reply[10]);
    std::string result = text;
    // Converted in the same way as the table limits, so the comparison works on plain frame
    // counts.
    const int leadIn = MsfToLba(reply[8], reply[9], reply[10]);
    for (const AtipManufacturerRow& row : AtipManufacturerTable) {
        const int low = MsfToLba(row.lowMinute, row.lowSecond, row.lowFrame);
        // Ends at the closing row of zeros, whose name is null. This must come before the name is
        // used.
        if (low == 0 || !row.name) break;
        const int high = MsfToLba(row.highMinute, row.highSecond, row.highFrame);
        // Both limits belong to the row, and the first match wins: 97:24:05 falls into the row
        // from 97:24:00 to 97:24:09. Without a match the text ends after the time.
        if (low <= leadIn && leadIn <= high) {
            result += " -- (" + std::string(row.name) + ")";
            break;
        }
    }
    return result;
}

int ReadDiscInfo(int adapter, int target, int lun, uint8_t* erasable, uint8_t* blank, int* leadIn) {
    // Outputs are preset before the command, so after a failure blank reads 1. With all three
    // pointers null the call serves WaitReadyPasses as a mere readiness test.
    if (erasable) *erasable = 0;
    if (blank) *blank = 1;
    if (leadIn) *leadIn = 0;
    uint8_t reply[kDiscInfoLength];
    uint8_t cdb[10] = {kReadDiscInformation};
    bytes::putBe16(cdb + 7, kDiscInfoLength);
    if (ReadInto(adapter, target, lun, cdb, sizeof cdb, reply, kDiscInfoLength) != REQUEST_DONE) return -1;
    // Byte 2 carries the erasable flag in bit 4 and the disc status in bits 1-0, where 0 is an
    // empty disc. A value of 0x10 is therefore an empty rewritable disc.
    if (erasable) *erasable = (reply[2] >> 4) & 1;
    if (blank) *blank = (reply[2] & 0x03) == 0 ? 1 : 0;
    if (leadIn) *leadIn = MsfToLba(reply[17], reply[18], reply[19]);
    return 0;
}

int ReadTrackInfo(int adapter, int target, int lun, int track, int* start, int* nextWritable, int* freeBlocks,
                  int* trackMode) {
    uint8_t reply[kTrackInfoLength];
    uint8_t cdb[10] = {kReadTrackInformation, 0x01};  // the address is a track number
    bytes::putBe32(cdb + 2, uint32_t(track));
    bytes::putBe16(cdb + 7, kTrackInfoLength);
    // A reply with no length or with session number 0 in byte 3 counts as a failure even if the
    // command succeeded; all outputs are then 0.
    const bool ok = ReadInto(adapter, target, lun, cdb, sizeof cdb, reply, kTrackInfoLength) == REQUEST_DONE &&
                    (reply[0] != 0 || reply[1] != 0) && reply[3] != 0;
    // Gives 0 for a failed read and for addresses that are zero or negative as signed numbers, so
    // 0 can also mean that the field holds no usable address.
    const auto address = [&](int at) {
        const int32_t value = int32_t(bytes::getBe32(reply + at));
        return ok && value > 0 ? value : 0;
    };
    if (trackMode) *trackMode = ok ? reply[5] & 0x0F : 0;
    if (start) *start = address(8);
    if (nextWritable) *nextWritable = address(12);
    // Clamped while still unsigned, since a count above INT_MAX would otherwise turn negative.
    if (freeBlocks) *freeBlocks = ok ? int(std::min<uint32_t>(bytes::getBe32(reply + 16), INT_MAX)) : 0;
    return ok ? 0 : -1;
}

int ReadTrackInfoRetry(int adapter, int target, int lun, int track, int* start, int* nextWritable,
                       int* freeBlocks, int* trackMode) {
    int result = -1;
    // Waits 300 ms after each failure, the last included, so a call that never succeeds spends at
    // least 1.5 seconds in pauses. The outputs are those of the last try.
    for (int attempt = 0; attempt < 5; ++attempt) {
        result = ReadTrackInfo(adapter, target, lun, track, start, nextWritable, freeBlocks, trackMode);
        if (result == 0) break;
        sleepMs(300);
    }
    return result;
}

void ReadCapacity(int adapter, int target, int lun, uint32_t* blocks, uint32_t* blockLength) {
    uint8_t reply[8];
    uint8_t cdb[10] = {kReadCapacity};
    const bool ok = ReadInto(adapter, target, lun, cdb, sizeof cdb, reply, sizeof reply) == REQUEST_DONE;
    // The drive reports the address of the last block, so one is added: 359999 means 360000
    // blocks. Both 0 and 0xFFFFFFFF give a count of 0, the latter because adding one would wrap.
    const uint32_t last = ok ? bytes::getBe32(reply) : 0;
    if (blocks) *blocks = last > 0 && last < UINT32_MAX ? last + 1 : 0;
    if (blockLength) *blockLength = ok ? bytes::getBe32(reply + 4) : 0;
}

int ReadBufferCapacity(int adapter, int target, int lun, uint32_t* bufferLength, uint32_t* freeBytes) {
    uint8_t reply[kBufferCapacityLength];
    uint8_t cdb[10] = {kReadBufferCapacity};
    bytes::putBe16(cdb + 7, kBufferCapacityLength);
    // On failure the outputs are not written, unlike those of ReadCapacity, so the result must be
    // checked before they are used.
    if (ReadInto(adapter, target, lun, cdb, sizeof cdb, reply, kBufferCapacityLength) != REQUEST_DONE) return -1;
    if (bufferLength) *bufferLength = bytes::getBe32(reply + 4);
    if (freeBytes) *freeBytes = bytes::getBe32(reply + 8);
    return 0;
}

// ---- conversions ----

void GetTrackReadFormat(int mode, int* sectorSize, uint8_t* sectorType, uint8_t* fieldSelection) {
    // Values for ReadCD: bytes per sector, expected sector type and field selection, which must
    // agree with each other. An unknown mode returns without writing, so callers need their own
    // starting values.
    int size;
    uint8_t type, fields;
    switch (mode) {
    case TRACK_MODE_AUDIO: size = 2352, type = 1, fields = 0x10; break;  // CD-DA, user data
    case TRACK_MODE_1: size = 2048, type = 0, fields = 0x10; break;
    // 2336 is 8 sub-header bytes, 2048 of user data and 280 of EDC/ECC, or a raw sector of 2352
    // without its 16 bytes of sync and header.
    case TRACK_MODE_2: size = 2336, type = 0, fields = 0x58; break;  // sub-header, user data, EDC/ECC
    default: return;
    }
    if (sectorSize) *sectorSize = size;
    if (sectorType) *sectorType = type;
    if (fieldSelection) *fieldSelection = fields;
}

void GetDataBlockType(int mode, int* dataBlockType) {
    // Like GetTrackReadFormat, this leaves the output unchanged for an unknown mode.
    if (!dataBlockType) return;
    switch (mode) {
    case TRACK_MODE_AUDIO: *dataBlockType = DATA_BLOCK_RAW; break;
    case TRACK_MODE_1: *dataBlockType = DATA_BLOCK_MODE1; break;
    case TRACK_MODE_2: *dataBlockType = DATA_BLOCK_MODE2_XA; break;
    default: break;
    }
}

int GetTrackDataMode(int adapter, int target, int lun, int blockLengthFlag, int fallbackFlag, int trackStart) {
    // Block 16 of the track lies inside its first data.
    const uint32_t address = uint32_t(trackStart + 16);
    std::vector<uint8_t> sector(2352);
    // Neither status nor data of this read is used: the mode comes from the raw read below, which
    // fills the same buffer.
    ReadSectors(adapter, target, lun, kRead10, 2048, address, 1, sector.data(), 0, 0);
    uint8_t status;
    if (blockLengthFlag == 0) {
        // 0xF8 selects sync, headers, user data and EDC/ECC, so the complete 2352-byte sector
        // arrives and byte 15 is where the check below expects it.
        status = ReadCD(adapter, target, lun, 2352, address, 1, sector.data(), 0, 0xF8, 0, 0);
    } else {
        int oldLength = 0;
        // READ(10) returns blocks of the drive's logical length, so that is switched to 2352 for
        // one read. If the switch fails, no raw read is tried and the fallback decides.
        if (GetSetBlockLength(adapter, target, lun, 2352, &oldLength) != 0) {
            status = ASPI_STATUS_ERROR;
        } else {
            status = ReadSectors(adapter, target, lun, kRead10, 2352, address, 1, sector.data(), 0, 0);
            // Puts back the length found before, whether or not the read succeeded; later
            // 2048-byte reads depend on it.
            GetSetBlockLength(adapter, target, lun, oldLength, nullptr);
        }
    }
    // A raw sector starts with 12 sync bytes and 3 address bytes, so byte 15 is the mode. It is
    // returned as read, without a check against the known track modes.
    if (status == REQUEST_DONE) return sector[15];
    // Without a raw sector the caller's flag decides. ReadToc passes its own fallbackFlag through
    // to here.
    return fallbackFlag != 0 ? TRACK_MODE_2 : TRACK_MODE_1;
}
