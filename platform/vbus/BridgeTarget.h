// The multi-drive bridge board of the virtual bus: one SCSI target whose LUNs
// are full emulated recorders. The board answers its identification page (model
// "K238", variant "ZAL"), its parameter block with the slot map, and the vendor
// commands sent to LUN 0 that act on every selected recorder at once (lock,
// load and eject, synchronize, close, the three writes); the per-recorder status
// command reports each selected recorder's last result. Every other command
// goes to the recorder of the LUN it is addressed to.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CdDrive.h"
#include "Device.h"
#include "ScsiTypes.h"
#include "VirtualBus.h"

namespace vbus {

class BridgeTarget {
public:
    // The board's fixed identity.
    static constexpr const char* kModel = "K238";
    static constexpr const char* kVariant = "ZAL";
    static constexpr uint8_t kRateCode = 0xA0;  // the identification page's rate field

    BridgeTarget() = default;
    BridgeTarget(const BridgeTarget&) = delete;
    BridgeTarget& operator=(const BridgeTarget&) = delete;

    // A recorder on lun in bridge slot `slot` (0 to 15). False when the LUN or
    // the slot is taken.
    bool addRecorder(int lun, int slot, std::unique_ptr<Device> drive);
    ScsiResult execute(int lun, const ScsiCommand& command);

    // The CD recorder of a LUN (a DVD recorder's CD side), and the LUN's drive as it is.
    CdDrive* recorder(int lun);
    Device* unitDevice(int lun);
    int slotOf(int lun) const;
    // The slot mask of the recorders chosen by the select command.
    uint16_t selectedSlots() const { return selected_; }

    // Faults of the recorders behind the board: a rule names the recorder's own
    // command (0x2A for what 0xF0 passes on) and its LUN; Sense and ZeroSense
    // rules apply, counted like the bus's. Tests only.
    void addRecorderFault(const FaultRule& rule);
    void clearRecorderFaults();

private:
    struct Unit {
        int lun = 0;
        int slot = 0;
        std::unique_ptr<Device> drive;
        Sense last{};  // the result of the last command the board passed on
    };
    struct ActiveRule {
        FaultRule rule;
        uint32_t seen = 0;
    };

    Unit* unit(int lun);
    ScsiResult identificationPage(const ScsiCommand& c);
    ScsiResult parameterBlock(const ScsiCommand& c);
    ScsiResult selectRecorders(const ScsiCommand& c);
    ScsiResult queueStatus(const ScsiCommand& c);
    ScsiResult cddaRead(Unit& u, const ScsiCommand& c);
    // Passes one recorder command to every selected recorder, in ascending LUN
    // order, and sums up their results.
    ScsiResult fanOut(const uint8_t* cdb, uint8_t cdbLength, const ScsiCommand& c);
    ScsiResult passOn(Unit& u, const uint8_t* cdb, uint8_t cdbLength, const ScsiCommand& c);

    std::vector<Unit> units_;  // ascending LUN
    uint16_t selected_ = 0;
    std::mutex faultMutex_;
    std::vector<ActiveRule> faults_;  // guarded by faultMutex_
};

// What the bus registers for each LUN of a bridge target: the LUN's door to the
// board it shares with the target's other LUNs.
class BridgeLun : public Device {
public:
    BridgeLun(DeviceConfig config, std::shared_ptr<BridgeTarget> board)
        : Device(std::move(config)), board_(std::move(board)) {}
    ScsiResult execute(const ScsiCommand& command) override { return board_->execute(config_.lun, command); }
    BridgeTarget& board() { return *board_; }
    CdDrive* recorder() { return board_->recorder(config_.lun); }
    std::shared_ptr<BridgeTarget> shared() const { return board_; }

private:
    std::shared_ptr<BridgeTarget> board_;
};

// True for a device the bus file lists among a bridge's "luns".
bool isBridgeLunConfig(const DeviceConfig& config);
// The device for one bridge LUN: its recorder joins the board of the same
// target among `siblings` (the adapter's devices so far), or a new board. The
// LUN's "slot" key gives its bridge slot (default: the LUN). Null with a message
// for a bad description; `warning` gets a medium that could not be used.
std::unique_ptr<Device> makeBridgeLun(const std::vector<std::unique_ptr<Device>>& siblings,
                                      const DeviceConfig& config, std::string* warning, std::string* error);
// The board at a bus address, or null.
BridgeTarget* bridgeAt(Bus& bus, int adapter, int target);

}  // namespace vbus
