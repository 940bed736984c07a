// The replies and sense data a recorder gives while it writes, from a
// provider that answers what the input says (ScriptedFuzz.h): the three writes
// in their waiting and asynchronous forms, the cue sheet, synchronizing,
// closing, the tray preparations and reloads of every class, the waits for
// the recorder and the judgement of unfinished writes. The same sense is also
// judged straight from a request block.
//
// Input: byte 0 picks the long-write case (bit 0) and the vendor type (bits
// 1-3); then replies. Opcode indexes: 0 WRITE(10), 1 WRITE(12), 2 the drives'
// continued write, 3 SEND CUE SHEET, 4 SYNCHRONIZE CACHE, 5 CLOSE TRACK/SESSION,
// 6 TEST UNIT READY, 7 READ DISC INFORMATION, 8 PREVENT/ALLOW MEDIUM REMOVAL,
// 9 INQUIRY, 10 START STOP UNIT, 11 READ BUFFER CAPACITY, 12 READ TRACK
// INFORMATION, 13 BLANK, 14 MODE SENSE(10), 15 MODE SELECT(10).
#include <cstring>
#include <vector>

#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_writemachine.h"
#include "ScriptedFuzz.h"

namespace {

constexpr uint8_t kOpcodes[] = {0x2A, 0xAA, 0xE1, 0x5D, 0x35, 0x5B, 0x00, 0x51,
                                0x1E, 0x12, 0x1B, 0x5C, 0x52, 0xA1, 0x5A, 0x55};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool longWrite = data[0] & 0x01;
    const int vendorType = (data[0] >> 1) & 0x07;
    scriptedfuzz::Script(data + 1, size - 1, kOpcodes);

    // The sense of each reply as the writers' judgement sees it.
    for (size_t at = 1; at + 16 <= size; at += 16) {
        ScsiRequestBlock srb{};
        srb.command = ASPI_CMD_EXEC_SCSI;
        srb.hostStatus = data[at] & 0x80 ? data[at + 1] : 0;
        srb.targetStatus = data[at + 2];
        std::memcpy(srb.sense, data + at, std::min<size_t>(sizeof srb.sense, 16));
        SetRequestStatus(srb, data[at + 3] & 0x01 ? ASPI_STATUS_ERROR : ASPI_STATUS_DONE);
        // A judged request is done, a long write, or failed as it was; only a
        // failure is told.
        const WriteJudgement j = JudgeWriteRequest(srb, longWrite);
        if (j.showBox && (j.status == REQUEST_DONE || j.status == REQUEST_LONG_WRITE)) __builtin_trap();
    }

    std::vector<uint8_t> blocks(2352 * 4);
    WriteDisc(0, 1, 0, 2352, -150, 4, blocks.data(), 0, 0);
    WriteDisc12(0, 1, 0, 2048, 0, 4, blocks.data(), 0, 0);
    WriteContinue(0, 1, 0, uint32_t(blocks.size()), blocks.data(), 0, 0);
    // Sent at once, then judged.
    for (int round = 0; round < 3; ++round) {
        uint8_t status = WriteDisc(0, 1, 0, 2048, 16 * round, 4, blocks.data(), 0, 1);
        uint64_t pendingSince = 0, longWriteSince = 0;
        if (TakeWriteSendAnswer(status, pendingSince)) {
            status = WriteDisc(0, 1, 0, 2048, 16 * round, 4, blocks.data(), 1, 0);
            if (status != ASPI_STATUS_DONE)
                JudgeUnfinishedWriteOf(status, 0, 1, 0, 16 * round, pendingSince, longWriteSince);
        }
    }
    AbandonPendingWrites();
    const uint8_t cue[16] = {0x41, 0, 0, 0x01, 0, 0, 0, 0, 0x41, 1, 0, 0x01, 0, 0, 0, 0};
    SendCueSheet(0, 1, 0, cue, sizeof cue);
    SynchronizeCache(0, 1, 0);
    CloseTrack(0, 1, 0, 1, 1, TeacCloseOrder("TEAC", "CD-W24E") ? 1 : 0);
    CloseSession(0, 1, 0, 1);
    PrepareDiscForWrite(0, 1, 0);
    ReloadDisc(0, 1, 0, vendorType);
    WaitDestinationReady(0, 1, 0, 3);
    uint32_t bufferLength = 0, freeBytes = 0;
    ReadBufferCapacity(0, 1, 0, &bufferLength, &freeBytes);
    BlankCDRW(0, 1, 0, 1);
    return 0;
}
