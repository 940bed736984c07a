// A device on the virtual bus: an object that answers a CDB with data and a
// SCSI status with sense, plus the settings the bus file gives it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ScsiTypes.h"

namespace vbus {

enum class DeviceKind { CdReader, CdRecorder, DvdReader, DvdRecorder, Bridge };
enum class MediumType { None, CdRom, CdR, CdRw, DvdRom, DvdR, DvdRw, DvdPlusR, DvdPlusRw, DvdRam };

// Bus file names ("cd-recorder", "cd-r"); false for a name that is not one.
bool parseDeviceKind(const std::string& name, DeviceKind* out);
bool parseMediumType(const std::string& name, MediumType* out);
const char* deviceKindName(DeviceKind kind);
const char* mediumTypeName(MediumType type);
bool isCdMedium(MediumType type);

// The "medium" object of a device in the bus file.
struct MediumConfig {
    MediumType type = MediumType::None;
    std::string file;   // the disc's own state and sectors (absolute once loaded)
    std::string image;  // a pressed disc: .iso, or .cue with its .bin (absolute once loaded)
    nlohmann::json extra = nlohmann::json::object();  // further keys, kept as written
};

struct DeviceConfig {
    int target = 0;
    int lun = 0;
    DeviceKind kind = DeviceKind::CdRecorder;
    std::string vendor;
    std::string product;
    std::string revision;
    uint8_t version = 0;       // INQUIRY byte 2 (ANSI version)
    uint32_t spinUpMs = 800;   // from a load to ready
    MediumConfig medium;
    nlohmann::json extra = nlohmann::json::object();  // per-drive settings
};

class Device {
public:
    explicit Device(DeviceConfig config) : config_(std::move(config)) {}
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const DeviceConfig& config() const { return config_; }
    virtual ScsiResult execute(const ScsiCommand& command) = 0;

protected:
    DeviceConfig config_;
};

}  // namespace vbus
