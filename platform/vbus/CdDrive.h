// The emulated MMC drive of the virtual bus (readers and recorders): tray,
// readiness, lock and the command set, answered as the MMC and SPC standards
// describe a drive's behaviour.
#pragma once

#include <cstdint>
#include <optional>

#include "Device.h"

namespace vbus {

class CdDrive : public Device {
public:
    explicit CdDrive(DeviceConfig config);
    ~CdDrive() override;

    ScsiResult execute(const ScsiCommand& command) override;

    // State a test or the disc tool may look at or change directly.
    bool trayOpen() const { return trayOpen_; }
    bool hasDisc() const { return discType_ != MediumType::None; }
    MediumType discType() const { return discType_; }
    bool removalPrevented() const { return prevented_; }
    // Puts a disc on the tray (or takes it away with None) as a person would:
    // the drive sees a medium change the next time the tray closes.
    void setDisc(MediumType type);

private:
    ScsiResult inquiry(const ScsiCommand& c);
    ScsiResult testUnitReady(const ScsiCommand& c);
    ScsiResult requestSense(const ScsiCommand& c);
    ScsiResult startStopUnit(const ScsiCommand& c);
    ScsiResult preventAllow(const ScsiCommand& c);

    // The condition that keeps medium access from going ahead, if any.
    std::optional<Sense> notReadySense() const;
    ScsiResult fail(Sense s);
    void closeTray(bool immediate);

    MediumType discType_ = MediumType::None;
    bool trayOpen_ = false;
    bool prevented_ = false;
    bool unitAttention_ = false;
    uint64_t readyAtMs_ = 0;
    // The sense of the last CHECK CONDITION, until REQUEST SENSE reads it.
    std::optional<Sense> deferred_;
};

}  // namespace vbus
