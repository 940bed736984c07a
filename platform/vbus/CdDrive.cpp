#include "CdDrive.h"

#include <algorithm>
#include <cstring>

#include "Bytes.h"
#include "TimeSeam.h"

namespace vbus {

namespace {

// Copies reply bytes into the host's buffer, never more than it asked for or holds.
uint32_t deliver(const ScsiCommand& c, const uint8_t* reply, uint32_t replyLength, uint32_t allocation) {
    uint32_t n = std::min({replyLength, allocation, c.dataLength});
    if (n && c.data && c.direction == Direction::In) std::memcpy(c.data, reply, n);
    else n = 0;
    return n;
}

void putPadded(uint8_t* out, size_t width, const std::string& text) {
    std::memset(out, ' ', width);
    std::memcpy(out, text.data(), std::min(width, text.size()));
}

}  // namespace

CdDrive::CdDrive(DeviceConfig config) : Device(std::move(config)) {
    discType_ = config_.medium.type;
}

CdDrive::~CdDrive() = default;

void CdDrive::setDisc(MediumType type) {
    discType_ = type;
    // With the tray closed this is a disc swapped behind the drive's back (the
    // disc tool): the drive notices it like any other medium change.
    if (!trayOpen_ && type != MediumType::None) {
        unitAttention_ = true;
        readyAtMs_ = nowMs() + config_.spinUpMs;
    }
}

std::optional<Sense> CdDrive::notReadySense() const {
    if (trayOpen_ || discType_ == MediumType::None) return sense::kNoMedium;
    if (nowMs() < readyAtMs_) return sense::kBecomingReady;
    return std::nullopt;
}

ScsiResult CdDrive::fail(Sense s) {
    deferred_ = s;
    return ScsiResult::check(s);
}

ScsiResult CdDrive::execute(const ScsiCommand& c) {
    const uint8_t op = c.cdb[0];
    // A unit attention reaches the first command after the medium became
    // ready, except those that only ask about the drive or its sense.
    if (op != 0x12 && op != 0x03 && unitAttention_ && !notReadySense()) {
        unitAttention_ = false;
        return fail(sense::kMediumChanged);
    }
    switch (op) {
    case 0x00: return testUnitReady(c);
    case 0x03: return requestSense(c);
    case 0x12: return inquiry(c);
    case 0x1B: return startStopUnit(c);
    case 0x1E: return preventAllow(c);
    default: return fail(sense::kInvalidOpcode);
    }
}

ScsiResult CdDrive::inquiry(const ScsiCommand& c) {
    const bool evpd = c.cdb[1] & 0x01;
    const uint8_t page = c.cdb[2];
    const uint32_t allocation = bytes::getBe16(c.cdb + 3);
    if (c.cdb[1] & 0x02) return fail(sense::kInvalidFieldInCdb);  // CmdDt is obsolete
    if (evpd) {
        uint8_t reply[64] = {};
        reply[0] = 0x05;
        reply[1] = page;
        if (page == 0x00) {
            reply[3] = 2;
            reply[4] = 0x00;
            reply[5] = 0x80;
            return ScsiResult::good(deliver(c, reply, 6, allocation));
        }
        if (page == 0x80) {
            std::string serial = config_.extra.value("serial", std::string("VB") + std::to_string(config_.target) +
                                                                  std::to_string(config_.lun) + "0000");
            serial.resize(std::min<size_t>(serial.size(), 32));
            reply[3] = uint8_t(serial.size());
            std::memcpy(reply + 4, serial.data(), serial.size());
            return ScsiResult::good(deliver(c, reply, 4 + uint32_t(serial.size()), allocation));
        }
        return fail(sense::kInvalidFieldInCdb);
    }
    if (page != 0) return fail(sense::kInvalidFieldInCdb);
    uint8_t reply[96] = {};
    reply[0] = 0x05;  // peripheral qualifier 0, CD/DVD device
    reply[1] = 0x80;  // removable medium
    reply[2] = config_.version;
    reply[3] = 0x02;  // response data format
    reply[4] = sizeof reply - 5;
    putPadded(reply + 8, 8, config_.vendor);
    putPadded(reply + 16, 16, config_.product);
    putPadded(reply + 32, 4, config_.revision);
    return ScsiResult::good(deliver(c, reply, sizeof reply, allocation));
}

ScsiResult CdDrive::testUnitReady(const ScsiCommand&) {
    if (auto s = notReadySense()) return fail(*s);
    return ScsiResult::good();
}

ScsiResult CdDrive::requestSense(const ScsiCommand& c) {
    ScsiResult current;
    if (deferred_) {
        current.sense = *deferred_;
        deferred_.reset();
    } else if (auto s = notReadySense()) {
        current.sense = *s;
    }
    uint8_t reply[18];
    buildFixedSense(current, reply);
    return ScsiResult::good(deliver(c, reply, sizeof reply, c.cdb[4]));
}

void CdDrive::closeTray(bool immediate) {
    trayOpen_ = false;
    if (discType_ == MediumType::None) return;
    unitAttention_ = true;
    // Without IMMED the command itself lasts until the disc has spun up.
    readyAtMs_ = immediate ? nowMs() + config_.spinUpMs : nowMs();
}

ScsiResult CdDrive::startStopUnit(const ScsiCommand& c) {
    const bool immediate = c.cdb[1] & 0x01;
    const bool loej = c.cdb[4] & 0x02;
    const bool start = c.cdb[4] & 0x01;
    // A power condition makes the drive ignore START and LOEJ.
    if (c.cdb[4] >> 4) return ScsiResult::good();
    if (!loej) return ScsiResult::good();  // spin up or down only
    if (start) {
        if (trayOpen_) closeTray(immediate);
        return ScsiResult::good();
    }
    if (prevented_) return fail(sense::kRemovalPrevented);
    trayOpen_ = true;
    unitAttention_ = false;
    return ScsiResult::good();
}

ScsiResult CdDrive::preventAllow(const ScsiCommand& c) {
    prevented_ = c.cdb[4] & 0x01;
    return ScsiResult::good();
}

}  // namespace vbus
