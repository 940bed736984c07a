// What the kernel answers to SG_IO, as the real-drive backend turns it into an
// ASPI request's status, host status, target status and fixed-format sense,
// and sense data of either format converted on its own; the engine then names
// the sense as its error box would. The judgement writes nothing but its three
// fields, and a check condition it passes on carries fixed-format sense.
//
// Input: bytes 0-3 the ioctl's error (0, or a small errno), SCSI status, host
// status and driver status; bytes 4-7 resid (little-endian); byte 8 the sense
// bytes written (signed); byte 9 the request's sense length; byte 10 its
// opcode; bytes 11-14 its data length; the next 32 bytes the sense; the rest is
// sense data converted on its own.
#include <cstring>

#include "Bytes.h"
#include "Lib_aspi.h"
#include "Lib_sense.h"
#include "SgBackend.h"

namespace {

constexpr size_t kFixedBytes = 15 + 32;

bool FixedFormat(const uint8_t* sense) { return (sense[0] & 0x7F) == 0x70 || (sense[0] & 0x7F) == 0x71; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kFixedBytes) return 0;
    aspi::SgAnswer answer;
    answer.error = -int(data[0] % 40);
    answer.status = data[1];
    answer.hostStatus = data[2];
    answer.driverStatus = data[3];
    answer.resid = int32_t(bytes::getLe32(data + 4));
    answer.senseWritten = int8_t(data[8]);
    std::memcpy(answer.sense, data + 15, sizeof answer.sense);

    AspiExecRequest request{};
    request.command = ASPI_CMD_EXEC_SCSI;
    request.status = ASPI_STATUS_PENDING;
    request.senseLength = data[9];
    request.cdbLength = 10;
    request.cdb[0] = data[10];
    request.dataLength = bytes::getLe32(data + 11);
    std::memset(request.sense, 0xA5, sizeof request.sense);
    const AspiExecRequest before = request;

    const uint8_t status = aspi::JudgeSgAnswer(answer, &request);
    if (status != ASPI_STATUS_DONE && status != ASPI_STATUS_ERROR) __builtin_trap();
    // Only host status, target status and the sense room change.
    AspiExecRequest others = request;
    others.hostStatus = before.hostStatus;
    others.targetStatus = before.targetStatus;
    const size_t room = std::min<size_t>(before.senseLength, sizeof before.sense);
    std::memcpy(others.sense, before.sense, room);
    if (std::memcmp(&others, &before, sizeof before) != 0) __builtin_trap();
    if (status == ASPI_STATUS_DONE && (request.hostStatus != ASPI_HOST_OK || request.targetStatus != 0))
        __builtin_trap();
    if (request.hostStatus == ASPI_HOST_OK && request.targetStatus == 2 && room > 0 && !FixedFormat(request.sense))
        __builtin_trap();
    if (request.targetStatus == 2) {
        SenseText(SenseKey(request), SenseAsc(request), SenseAscq(request));
        ScsiErrorMessage(request, "fuzz");
    }

    // Sense data of either format on its own.
    uint8_t fixed[32];
    const int length = int(std::min<size_t>(size - kFixedBytes, 252));
    if (aspi::ToFixedSense(data + kFixedBytes, length, fixed, sizeof fixed)) {
        if (!FixedFormat(fixed)) __builtin_trap();
        if (SenseText(fixed[2] & 0x0F, fixed[12], fixed[13]) == nullptr) __builtin_trap();
    }
    return 0;
}
