// What a device of the virtual bus sees of one command and what it answers:
// the CDB, the data buffer with its direction, and a SCSI status with sense.
#pragma once

#include <cstdint>

namespace vbus {

enum class Direction : uint8_t { None, In, Out };

// Sense key, additional sense code and qualifier of a CHECK CONDITION.
struct Sense {
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    bool operator==(const Sense&) const = default;
};

namespace sense {
constexpr Sense kNone{0x00, 0x00, 0x00};
constexpr Sense kNoMedium{0x02, 0x3A, 0x00};
constexpr Sense kNotReady{0x02, 0x04, 0x00};  // cause not reportable
constexpr Sense kBecomingReady{0x02, 0x04, 0x01};
constexpr Sense kFormatInProgress{0x02, 0x04, 0x04};
constexpr Sense kOperationInProgress{0x02, 0x04, 0x07};
constexpr Sense kLongWriteInProgress{0x02, 0x04, 0x08};
constexpr Sense kUnrecoveredRead{0x03, 0x11, 0x00};
constexpr Sense kLecUncorrectable{0x03, 0x11, 0x05};
constexpr Sense kCircUnrecovered{0x03, 0x11, 0x06};
constexpr Sense kInvalidOpcode{0x05, 0x20, 0x00};
constexpr Sense kLbaOutOfRange{0x05, 0x21, 0x00};
constexpr Sense kInvalidAddressForWrite{0x05, 0x21, 0x02};
constexpr Sense kInvalidFieldInCdb{0x05, 0x24, 0x00};
constexpr Sense kInvalidFieldInParameters{0x05, 0x26, 0x00};
constexpr Sense kParameterLengthError{0x05, 0x1A, 0x00};
constexpr Sense kCannotWriteMedium{0x05, 0x30, 0x05};  // incompatible format
constexpr Sense kIncompatibleMedium{0x05, 0x30, 0x00};
constexpr Sense kCannotReadMedium{0x05, 0x30, 0x02};   // unknown format
constexpr Sense kIllegalModeForTrack{0x05, 0x64, 0x00};
constexpr Sense kRemovalPrevented{0x05, 0x53, 0x02};
constexpr Sense kCommandSequenceError{0x05, 0x2C, 0x00};
constexpr Sense kSessionFixationError{0x05, 0x72, 0x03};
constexpr Sense kMediumChanged{0x06, 0x28, 0x00};
}  // namespace sense

// SCSI status bytes.
constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheckCondition = 0x02;
constexpr uint8_t kStatusBusy = 0x08;

// ASPI host status for a transfer that did not match the buffer it was given.
constexpr uint8_t kHostDataOverrun = 0x12;

struct ScsiCommand {
    const uint8_t* cdb = nullptr;  // 16 bytes, cdbLength of them meaningful
    uint8_t cdbLength = 0;
    uint8_t lun = 0;
    Direction direction = Direction::None;
    uint8_t* data = nullptr;
    uint32_t dataLength = 0;
};

struct ScsiResult {
    uint8_t status = kStatusGood;
    Sense sense{};
    // Bytes 15..17 of fixed-format sense: sense-key specific (progress).
    bool progressValid = false;
    uint16_t progress = 0;
    // Bytes 3..6 with the VALID bit: the block a medium error was found at.
    bool informationValid = false;
    uint32_t information = 0;
    uint8_t hostStatus = 0;
    uint32_t transferred = 0;

    static ScsiResult good(uint32_t bytes = 0) {
        ScsiResult r;
        r.transferred = bytes;
        return r;
    }
    static ScsiResult check(Sense s) {
        ScsiResult r;
        r.status = kStatusCheckCondition;
        r.sense = s;
        return r;
    }
    static ScsiResult transportError(uint8_t host) {
        ScsiResult r;
        r.hostStatus = host;
        return r;
    }
    bool ok() const { return status == kStatusGood && hostStatus == 0; }
};

// Builds 18 bytes of fixed-format sense data (response code 0x70).
void buildFixedSense(const ScsiResult& r, uint8_t out[18]);

}  // namespace vbus
