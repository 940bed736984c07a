#include "VirtualBus.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "Bytes.h"
#include "BridgeTarget.h"
#include "BusKeys.h"
#include "CdDrive.h"
#include "DvdDrive.h"
#include "TimeSeam.h"

namespace vbus {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct KindName {
    DeviceKind kind;
    const char* name;
};
constexpr KindName kKinds[] = {
    {DeviceKind::CdReader, "cd-reader"},     {DeviceKind::CdRecorder, "cd-recorder"},
    {DeviceKind::DvdReader, "dvd-reader"},   {DeviceKind::DvdRecorder, "dvd-recorder"},
    {DeviceKind::Bridge, "bridge"},
};

struct MediumName {
    MediumType type;
    const char* name;
};
constexpr MediumName kMedia[] = {
    {MediumType::None, "none"},       {MediumType::CdRom, "cd-rom"},     {MediumType::CdR, "cd-r"},
    {MediumType::CdRw, "cd-rw"},      {MediumType::DvdRom, "dvd-rom"},   {MediumType::DvdR, "dvd-r"},
    {MediumType::DvdRw, "dvd-rw"},    {MediumType::DvdPlusR, "dvd+r"},   {MediumType::DvdPlusRw, "dvd+rw"},
    {MediumType::DvdRam, "dvd-ram"},
};

// Default identification per kind, used when the bus file leaves it out.
struct KindDefaults {
    const char* vendor;
    const char* product;
};
KindDefaults defaultsFor(DeviceKind kind) {
    switch (kind) {
    case DeviceKind::CdReader: return {"VANDREL", "CD-ROM VC-5200"};
    case DeviceKind::CdRecorder: return {"VANDREL", "CD-RW VR-4816"};
    case DeviceKind::DvdReader: return {"VANDREL", "DVD-ROM VD-1648"};
    case DeviceKind::DvdRecorder: return {"VANDREL", "DVD-RW VD-1640"};
    case DeviceKind::Bridge: return {"VANDREL", "BRIDGE VB-238"};
    }
    return {"VANDREL", "DRIVE"};
}

std::string resolvePath(const std::string& path, const std::string& baseDir) {
    if (path.empty()) return path;
    fs::path p(path);
    if (p.is_absolute() || baseDir.empty()) return p.lexically_normal().string();
    return (fs::path(baseDir) / p).lexically_normal().string();
}

using keys::readNumber;
using keys::readRanged;
using keys::readText;

bool parseMedium(const json& j, const std::string& baseDir, MediumConfig* out, std::string* error) {
    if (!j.is_object()) {
        *error = "\"medium\" must be an object";
        return false;
    }
    std::string type = "none";
    if (!readText(j, "type", &type, error)) return false;
    if (!parseMediumType(type, &out->type)) {
        *error = "unknown medium type \"" + type + "\"";
        return false;
    }
    if (!readText(j, "file", &out->file, error) || !readText(j, "image", &out->image, error)) return false;
    out->file = resolvePath(out->file, baseDir);
    out->image = resolvePath(out->image, baseDir);
    out->extra = j;
    return true;
}

bool parseDevice(const json& j, const std::string& baseDir, DeviceConfig* out, std::string* error) {
    if (!j.is_object()) {
        *error = "a device must be an object";
        return false;
    }
    if (!j.contains("target")) {
        *error = "a device needs \"target\"";
        return false;
    }
    int64_t target = 0, lun = 0, version = 0, spinUp = out->spinUpMs;
    if (!readRanged(j, "target", 0, 15, &target, error) || !readRanged(j, "lun", 0, 7, &lun, error) ||
        !readRanged(j, "version", 0, 7, &version, error) ||
        !readRanged(j, "spinUpMs", 0, 600000, &spinUp, error))
        return false;
    std::string kind;
    if (!readText(j, "kind", &kind, error)) return false;
    // Read later by the drive (unit serial number page); checked here with the rest.
    std::string serial;
    if (!readText(j, "serial", &serial, error)) return false;
    if (!parseDeviceKind(kind, &out->kind)) {
        *error = "unknown device kind \"" + kind + "\"";
        return false;
    }
    KindDefaults d = defaultsFor(out->kind);
    out->vendor = d.vendor;
    out->product = d.product;
    out->revision = "1.00";
    if (!readText(j, "vendor", &out->vendor, error) || !readText(j, "product", &out->product, error) ||
        !readText(j, "revision", &out->revision, error))
        return false;
    out->target = int(target);
    out->lun = int(lun);
    out->version = uint8_t(version);
    out->spinUpMs = uint32_t(spinUp);
    if (j.contains("medium") && !parseMedium(j.at("medium"), baseDir, &out->medium, error)) return false;
    out->extra = j;
    return true;
}

bool parseSenseText(const json& j, Sense* out) {
    if (j.is_array() && j.size() == 3) {
        int64_t v[3];
        for (int i = 0; i < 3; ++i)
            if (!readNumber(j[i], &v[i]) || v[i] < 0 || v[i] > 255) return false;
        *out = Sense{uint8_t(v[0] & 0x0F), uint8_t(v[1]), uint8_t(v[2])};
        return true;
    }
    if (j.is_string()) {  // "5/24/00", hexadecimal fields
        unsigned k = 0, a = 0, q = 0;
        char tail = 0;
        if (std::sscanf(j.get<std::string>().c_str(), "%x/%x/%x%c", &k, &a, &q, &tail) != 3) return false;
        if (k > 15 || a > 255 || q > 255) return false;
        *out = Sense{uint8_t(k), uint8_t(a), uint8_t(q)};
        return true;
    }
    return false;
}

// The block range a read or write command covers, for LBA-limited fault rules.
bool blockRange(const uint8_t* cdb, int64_t* first, int64_t* last) {
    int64_t lba = int32_t(bytes::getBe32(cdb + 2));
    int64_t count = 0;
    switch (cdb[0]) {
    case 0x28: case 0x2A: count = bytes::getBe16(cdb + 7); break;      // READ(10), WRITE(10)
    case 0xA8: case 0xAA: count = bytes::getBe32(cdb + 6); break;      // READ(12), WRITE(12)
    case 0xBE: count = bytes::getBe24(cdb + 6); break;                 // READ CD
    case 0xD4: case 0xD8: count = bytes::getBe32(cdb + 6); break;      // vendor CD-DA reads
    default: return false;
    }
    *first = lba;
    *last = lba + std::max<int64_t>(count, 1) - 1;
    return true;
}

std::atomic<Bus*> gBoundBus{nullptr};

uint32_t boundSupportInfo() {
    Bus* bus = gBoundBus.load(std::memory_order_acquire);
    return bus ? bus->supportInfo() : 0;
}

uint32_t boundSendCommand(void* request) {
    Bus* bus = gBoundBus.load(std::memory_order_acquire);
    if (bus) return bus->send(request);
    if (request) publishStatus(static_cast<uint8_t*>(request) + 1, ASPI_STATUS_BAD_ADAPTER);
    return ASPI_STATUS_BAD_ADAPTER;
}

}  // namespace

bool parseDeviceKind(const std::string& name, DeviceKind* out) {
    for (const auto& k : kKinds)
        if (name == k.name) {
            *out = k.kind;
            return true;
        }
    return false;
}

bool parseMediumType(const std::string& name, MediumType* out) {
    for (const auto& m : kMedia)
        if (name == m.name) {
            *out = m.type;
            return true;
        }
    return false;
}

const char* deviceKindName(DeviceKind kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind) return k.name;
    return "?";
}

const char* mediumTypeName(MediumType type) {
    for (const auto& m : kMedia)
        if (m.type == type) return m.name;
    return "?";
}

bool isCdMedium(MediumType type) {
    return type == MediumType::CdRom || type == MediumType::CdR || type == MediumType::CdRw;
}

bool parseFaultRule(const json& j, FaultRule* out, std::string* error) {
    if (!j.is_object()) {
        *error = "a fault rule must be an object";
        return false;
    }
    FaultRule r;
    int64_t v = 0;
    if (j.contains("opcode")) {
        if (!readRanged(j, "opcode", 0, 255, &v, error)) return false;
        r.opcode = int(v);
    }
    v = -1;
    if (!readRanged(j, "adapter", 0, 255, &v, error)) return false;
    r.adapter = int(v);
    v = -1;
    if (!readRanged(j, "target", 0, 15, &v, error)) return false;
    r.target = int(v);
    v = -1;
    if (!readRanged(j, "lun", 0, 7, &v, error)) return false;
    r.lun = int(v);
    v = 1;
    if (!readRanged(j, "nth", 1, std::numeric_limits<uint32_t>::max(), &v, error)) return false;
    r.nth = uint32_t(v);
    v = 1;
    if (!readRanged(j, "count", 0, std::numeric_limits<uint32_t>::max(), &v, error)) return false;
    r.count = uint32_t(v);
    if (j.contains("lba")) {
        const json& range = j.at("lba");
        int64_t a = 0, b = 0;
        if (!range.is_array() || range.size() != 2 || !readNumber(range[0], &a) || !readNumber(range[1], &b) || a > b) {
            *error = "\"lba\" must be [first, last]";
            return false;
        }
        r.lbaFirst = a;
        r.lbaLast = b;
    }
    int actions = 0;
    if (j.contains("sense")) {
        ++actions;
        r.action = FaultRule::Action::Sense;
        if (!parseSenseText(j.at("sense"), &r.sense)) {
            *error = "\"sense\" must be \"K/AA/QQ\" or [key, asc, ascq]";
            return false;
        }
    }
    bool zeroSense = false, never = false;
    if (!keys::readBool(j, "zeroSense", &zeroSense, error) || !keys::readBool(j, "never", &never, error)) return false;
    if (zeroSense) {
        ++actions;
        r.action = FaultRule::Action::ZeroSense;
    }
    if (j.contains("pendingPolls")) {
        ++actions;
        r.action = FaultRule::Action::Pending;
        if (!readRanged(j, "pendingPolls", 0, 100000000, &v, error)) return false;
        r.polls = uint32_t(v);
    }
    if (never) {
        ++actions;
        r.action = FaultRule::Action::Never;
    }
    if (j.contains("delayMs")) {
        ++actions;
        r.action = FaultRule::Action::Delay;
        if (!readRanged(j, "delayMs", 1, 600000, &v, error)) return false;
        r.delayMs = uint32_t(v);
    }
    if (actions != 1) {
        *error = "a fault rule needs exactly one of \"sense\", \"zeroSense\", \"pendingPolls\", \"never\", \"delayMs\"";
        return false;
    }
    *out = r;
    return true;
}

std::unique_ptr<Bus> Bus::fromJson(const std::string& text, const std::string& baseDir, std::string* error) {
    std::string scratch;
    if (!error) error = &scratch;
    json root;
    try {
        root = json::parse(text);
    } catch (const json::exception& e) {
        *error = std::string("not valid JSON: ") + e.what();
        return nullptr;
    }
    if (!root.is_object() || !root.contains("adapters") || !root.at("adapters").is_array()) {
        *error = "the bus needs an \"adapters\" list";
        return nullptr;
    }
    std::unique_ptr<Bus> bus(new Bus);
    bus->baseDir_ = baseDir;
    int index = 0;
    for (const json& a : root.at("adapters")) {
        const std::string where = "adapter " + std::to_string(index++) + ": ";
        if (!a.is_object()) {
            *error = where + "must be an object";
            return nullptr;
        }
        AdapterConfig cfg;
        cfg.name = "Vandrel Virtual";
        if (!readText(a, "name", &cfg.name, error)) {
            *error = where + *error;
            return nullptr;
        }
        if (a.contains("devices") && !a.at("devices").is_array()) {
            *error = where + "\"devices\" must be a list";
            return nullptr;
        }
        for (const json& d : a.value("devices", json::array())) {
            DeviceConfig dev;
            if (!parseDevice(d, baseDir, &dev, error)) {
                *error = where + *error;
                return nullptr;
            }
            if (dev.kind == DeviceKind::Bridge) {
                // A bridge target answers on its LUNs with recorders of its own.
                if (!d.contains("luns") || !d.at("luns").is_array()) {
                    *error = where + "a bridge needs a \"luns\" list";
                    return nullptr;
                }
                for (const json& l : d.at("luns")) {
                    if (!l.is_object()) {
                        *error = where + "bridge LUN: must be an object";
                        return nullptr;
                    }
                    json merged = l;
                    merged["target"] = dev.target;
                    if (!merged.contains("kind")) merged["kind"] = "cd-recorder";
                    DeviceConfig unit;
                    if (!parseDevice(merged, baseDir, &unit, error)) {
                        *error = where + "bridge LUN: " + *error;
                        return nullptr;
                    }
                    unit.extra["bridgeTarget"] = true;
                    cfg.devices.push_back(unit);
                }
            } else {
                cfg.devices.push_back(dev);
            }
        }
        for (size_t i = 0; i < cfg.devices.size(); ++i)
            for (size_t k = i + 1; k < cfg.devices.size(); ++k)
                if (cfg.devices[i].target == cfg.devices[k].target && cfg.devices[i].lun == cfg.devices[k].lun) {
                    *error = where + "two devices at target " + std::to_string(cfg.devices[i].target) + " LUN " +
                             std::to_string(cfg.devices[i].lun);
                    return nullptr;
                }
        bus->config_.push_back(cfg);
    }
    if (root.contains("faults")) {
        if (!root.at("faults").is_array()) {
            *error = "\"faults\" must be a list";
            return nullptr;
        }
        for (const json& f : root.at("faults")) {
            FaultRule rule;
            if (!parseFaultRule(f, &rule, error)) {
                *error = "fault " + std::to_string(bus->faults_.size()) + ": " + *error;
                return nullptr;
            }
            bus->faults_.push_back({rule, 0});
        }
    }
    for (const AdapterConfig& cfg : bus->config_) {
        Adapter adapter;
        adapter.name = cfg.name;
        for (const DeviceConfig& dev : cfg.devices) {
            if (isBridgeLunConfig(dev)) {
                std::string warning;
                auto unit = makeBridgeLun(adapter.devices, dev, &warning, error);
                const std::string where = "target " + std::to_string(dev.target) + " LUN " + std::to_string(dev.lun);
                if (!unit) {
                    *error = where + ": " + *error;
                    return nullptr;
                }
                if (!warning.empty()) bus->warnings_.push_back(where + ": " + warning);
                adapter.devices.push_back(std::move(unit));
                continue;
            }
            DriveSettings settings;
            if (!DriveSettings::parse(dev, &settings, error)) {
                *error = "target " + std::to_string(dev.target) + " LUN " + std::to_string(dev.lun) + ": " + *error;
                return nullptr;
            }
            std::string mediumError;
            auto drive = makeDrive(dev, settings, &mediumError, error);
            const std::string where = "target " + std::to_string(dev.target) + " LUN " + std::to_string(dev.lun);
            if (!drive) {
                *error = where + ": " + *error;
                return nullptr;
            }
            if (!mediumError.empty()) bus->warnings_.push_back(where + ": " + mediumError);
            adapter.devices.push_back(std::move(drive));
        }
        bus->adapters_.push_back(std::move(adapter));
    }
    return bus;
}

std::unique_ptr<Bus> Bus::fromFile(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = path + ": cannot be read";
        return nullptr;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto bus = fromJson(text.str(), fs::path(path).parent_path().string(), error);
    if (!bus && error) *error = path + ": " + *error;
    return bus;
}

Bus::~Bus() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    completerWake_.notify_all();
    if (completer_.joinable()) completer_.join();
    for (const auto& held : writing_) ::close(held.second);
}

namespace {

// What identifies one version of a file: device, inode, size and modification
// time (the disc tool replaces the bus file by a rename); empty when missing.
std::vector<int64_t> fileStamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {int64_t(st.st_dev), int64_t(st.st_ino), int64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
            int64_t(st.st_mtim.tv_nsec)};
}

bool sameMedium(const MediumConfig& a, const MediumConfig& b) {
    return a.type == b.type && a.file == b.file && a.image == b.image && a.extra == b.extra;
}

// Commands that ask about the medium: a program polling for a disc sends one
// of these, so a changed bus file is looked at then and not on every write.
bool asksAboutMedium(uint8_t opcode) {
    switch (opcode) {
    case 0x00:  // TEST UNIT READY
    case 0x03:  // REQUEST SENSE
    case 0x1B:  // START STOP UNIT
    case 0x23:  // READ FORMAT CAPACITIES
    case 0x25:  // READ CAPACITY
    case 0x43:  // READ TOC
    case 0x46:  // GET CONFIGURATION
    case 0x4A:  // GET EVENT STATUS NOTIFICATION
    case 0x51:  // READ DISC INFORMATION
    case 0x52:  // READ TRACK INFORMATION
    case 0xAD:  // READ DVD STRUCTURE
    case 0xBD:  // MECHANISM STATUS
        return true;
    default:
        return false;
    }
}

// Commands that change what a medium holds.
bool writesMedium(uint8_t opcode) {
    switch (opcode) {
    case 0x04:  // FORMAT UNIT
    case 0x2A:  // WRITE(10)
    case 0x2E:  // WRITE AND VERIFY(10)
    case 0x53:  // RESERVE TRACK
    case 0x5B:  // CLOSE TRACK/SESSION
    case 0x5D:  // SEND CUE SHEET
    case 0xA1:  // BLANK
    case 0xAA:  // WRITE(12)
    case 0xE1:  // the vendor write of some CD recorders
        return true;
    default:
        return false;
    }
}

}  // namespace

void Bus::followFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    followed_ = path;
    followedStamp_ = fileStamp(path);
}

bool Bus::mediumFileInUse(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool inUse = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return inUse;
}

void Bus::followMedia() {
    if (followed_.empty()) return;
    std::vector<int64_t> stamp = fileStamp(followed_);
    if (stamp.empty() || stamp == followedStamp_) return;
    followedStamp_ = std::move(stamp);
    std::ifstream in(followed_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    // A file that no longer describes a bus changes nothing.
    std::unique_ptr<Bus> now;
    try {
        now = fromJson(text.str(), baseDir_, &error);
    } catch (const std::exception&) {
        now.reset();
    }
    if (!now) return;
    const size_t adapters = std::min(config_.size(), now->config_.size());
    for (size_t a = 0; a < adapters; ++a)
        for (const DeviceConfig& changed : now->config_[a].devices)
            for (DeviceConfig& current : config_[a].devices)
                if (current.target == changed.target && current.lun == changed.lun &&
                    !sameMedium(current.medium, changed.medium)) {
                    current.medium = changed.medium;
                    insertMedium(int(a), current);
                }
}

void Bus::insertMedium(int adapter, const DeviceConfig& device) {
    releaseWriting(adapter, uint8_t(device.target), uint8_t(device.lun));
    std::string error;
    CdDrive* cd = drive(adapter, device.target, device.lun);
    if (DvdDrive* dvd = dvdDrive(adapter, device.target, device.lun)) {
        dvd->insert(device.medium, &error);
    } else if (cd) {
        cd->insert(device.medium, &error);
    }
    // A disc put in by hand closes the tray a program's eject left open.
    if (cd) cd->pushTrayIn();
}

std::string Bus::mediumPath(int adapter, int target, int lun) {
    if (DvdDrive* dvd = dvdDrive(adapter, target, lun); dvd && dvd->medium()) return dvd->medium()->filePath();
    if (CdDrive* cd = drive(adapter, target, lun); cd && cd->disc()) return cd->disc()->filePath();
    return {};
}

Bus::Writing Bus::holdWriting(int adapter, uint8_t target, uint8_t lun) {
    const std::array<int, 3> address{adapter, target, lun};
    for (const auto& held : writing_)
        if (held.first == address) return Writing::Held;
    const std::string path = mediumPath(adapter, target, lun);
    if (path.empty()) return Writing::NoFile;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Writing::NoFile;  // a blank disc whose file the first write makes
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool elsewhere = errno == EWOULDBLOCK;
        ::close(fd);
        return elsewhere ? Writing::Elsewhere : Writing::NoFile;
    }
    writing_.push_back({address, fd});
    return Writing::Taken;
}

void Bus::trackWriting(int adapter, const uint8_t* cdb, bool succeeded, uint8_t target, uint8_t lun) {
    if (!succeeded) return;
    const uint8_t opcode = cdb[0];
    const bool eject = opcode == 0x1B && (cdb[4] & 0x03) == 0x02;
    if (eject || (opcode == 0x1E && !(cdb[4] & 0x01))) {
        releaseWriting(adapter, target, lun);
        return;
    }
    if (writesMedium(opcode) || opcode == 0x1E) holdWriting(adapter, target, lun);
}

void Bus::releaseWriting(int adapter, uint8_t target, uint8_t lun) {
    const std::array<int, 3> address{adapter, target, lun};
    for (auto it = writing_.begin(); it != writing_.end(); ++it)
        if (it->first == address) {
            ::close(it->second);
            writing_.erase(it);
            return;
        }
}

std::string Bus::adapterName(int adapter) const {
    if (adapter < 0 || adapter >= adapterCount()) return {};
    return adapters_[adapter].name;
}

Device* Bus::device(int adapter, int target, int lun) {
    if (adapter < 0 || adapter >= adapterCount()) return nullptr;
    for (auto& d : adapters_[adapter].devices)
        if (d->config().target == target && d->config().lun == lun) return d.get();
    return nullptr;
}

CdDrive* Bus::drive(int adapter, int target, int lun) {
    Device* d = device(adapter, target, lun);
    if (auto* unit = dynamic_cast<BridgeLun*>(d)) return unit->recorder();
    if (auto* dvd = dynamic_cast<DvdDrive*>(d)) return &dvd->cdSide();
    return dynamic_cast<CdDrive*>(d);
}

DvdDrive* Bus::dvdDrive(int adapter, int target, int lun) {
    Device* d = device(adapter, target, lun);
    if (auto* unit = dynamic_cast<BridgeLun*>(d)) return dynamic_cast<DvdDrive*>(unit->board().unitDevice(lun));
    return dynamic_cast<DvdDrive*>(d);
}

uint32_t Bus::supportInfo() const { return (1u << 8) | uint32_t(std::min(adapterCount(), 255)); }

uint32_t Bus::send(void* request) {
    if (!request) return ASPI_STATUS_BAD_REQUEST;
    auto* bytes = static_cast<uint8_t*>(request);
    if (bytes[0] == ASPI_CMD_HA_INQUIRY) {
        auto* inquiry = static_cast<AspiAdapterInquiry*>(request);
        if (inquiry->adapter >= adapterCount()) {
            publishStatus(&inquiry->status, ASPI_STATUS_BAD_ADAPTER);
            return ASPI_STATUS_BAD_ADAPTER;
        }
        inquiry->adapterCount = uint8_t(std::min(adapterCount(), 255));
        std::memset(inquiry->identifier, 0, sizeof inquiry->identifier);
        const std::string name = adapterName(inquiry->adapter);
        std::memcpy(inquiry->identifier, name.data(), std::min(name.size(), sizeof inquiry->identifier));
        publishStatus(&inquiry->status, ASPI_STATUS_DONE);
        return ASPI_STATUS_DONE;
    }
    if (bytes[0] != ASPI_CMD_EXEC_SCSI) {
        publishStatus(bytes + 1, ASPI_STATUS_BAD_REQUEST);
        return ASPI_STATUS_BAD_REQUEST;
    }
    auto* exec = static_cast<AspiExecRequest*>(request);
    return execute(exec, exec->adapter);
}

uint32_t Bus::execute(AspiExecRequest* r, int busAdapter) {
    auto finish = [](AspiExecRequest* req, uint8_t status) {
        publishStatus(&req->status, status);
        return uint32_t(status);
    };
    if (busAdapter < 0 || busAdapter >= adapterCount()) return finish(r, ASPI_STATUS_BAD_ADAPTER);
    const uint8_t direction = r->flags & (ASPI_FLAG_DATA_IN | ASPI_FLAG_DATA_OUT);
    if (direction == (ASPI_FLAG_DATA_IN | ASPI_FLAG_DATA_OUT)) return finish(r, ASPI_STATUS_BAD_REQUEST);
    if (r->cdbLength != 6 && r->cdbLength != 10 && r->cdbLength != 12 && r->cdbLength != 16)
        return finish(r, ASPI_STATUS_BAD_REQUEST);
    if (r->dataLength && !r->data && direction) return finish(r, ASPI_STATUS_BAD_REQUEST);
    if (r->target > 15 || r->lun > 7) return finish(r, ASPI_STATUS_NO_DEVICE);

    std::unique_lock<std::mutex> lock(mutex_);
    if (asksAboutMedium(r->cdb[0])) followMedia();
    Device* dev = device(busAdapter, r->target, r->lun);
    if (!dev) {
        lock.unlock();
        return finish(r, ASPI_STATUS_NO_DEVICE);
    }
    uint8_t cdb[16];
    std::memcpy(cdb, r->cdb, 16);
    ScsiCommand c;
    c.cdb = cdb;
    c.cdbLength = r->cdbLength;
    c.lun = r->lun;
    c.direction = direction == ASPI_FLAG_DATA_IN ? Direction::In
                  : direction == ASPI_FLAG_DATA_OUT ? Direction::Out
                                                    : Direction::None;
    c.data = c.direction == Direction::None ? nullptr : static_cast<uint8_t*>(r->data);
    c.dataLength = c.direction == Direction::None ? 0 : r->dataLength;

    LogEntry entry;
    entry.adapter = uint8_t(busAdapter);
    entry.target = r->target;
    entry.lun = r->lun;
    entry.opcode = cdb[0];
    entry.cdb.assign(cdb, cdb + r->cdbLength);
    entry.flags = r->flags;
    entry.dataLength = r->dataLength;
    entry.timeMs = nowMs();
    if (logEntries_ > 0) {
        const size_t capture = std::min<size_t>(c.dataLength, logDataBytes_);
        if (c.direction == Direction::Out) entry.dataOut.assign(c.data, c.data + capture);
        if (c.direction == Direction::In) entry.dataInSent.assign(c.data, c.data + capture);
    }

    const FaultRule* fault = nullptr;
    {
        int64_t first = 0, last = 0;
        const bool ranged = blockRange(cdb, &first, &last);
        for (ActiveRule& active : faults_) {
            const FaultRule& rule = active.rule;
            if (rule.opcode >= 0 && rule.opcode != cdb[0]) continue;
            if (rule.adapter >= 0 && rule.adapter != busAdapter) continue;
            if (rule.target >= 0 && rule.target != r->target) continue;
            if (rule.lun >= 0 && rule.lun != r->lun) continue;
            if ((rule.lbaFirst != INT64_MIN || rule.lbaLast != INT64_MAX) &&
                (!ranged || last < rule.lbaFirst || first > rule.lbaLast))
                continue;
            ++active.seen;
            if (active.seen < rule.nth) continue;
            if (rule.count != 0 && active.seen >= uint64_t(rule.nth) + rule.count) continue;
            fault = &rule;
            break;
        }
    }

    ScsiResult result;
    if (fault && fault->action == FaultRule::Action::Never) {
        entry.faulted = true;
        record(std::move(entry));
        return ASPI_STATUS_PENDING;
    }
    if (fault && fault->action == FaultRule::Action::Sense) {
        result = ScsiResult::check(fault->sense);
    } else if (fault && fault->action == FaultRule::Action::ZeroSense) {
        result = ScsiResult::check(Sense{});
    } else {
        if (fault && fault->action == FaultRule::Action::Delay) sleepMs(fault->delayMs);
        const Writing writing = writesMedium(cdb[0]) ? holdWriting(busAdapter, r->target, r->lun) : Writing::Held;
        if (writing == Writing::Elsewhere) {
            // Another program is writing this disc: what this one wrote would land on the other's.
            result = ScsiResult::check(sense::kCommandSequenceError);
        } else {
            result = dev->execute(c);
            if (writing == Writing::Taken && !result.ok()) releaseWriting(busAdapter, r->target, r->lun);
            trackWriting(busAdapter, cdb, result.ok(), r->target, r->lun);
        }
    }

    uint8_t senseBytes[18];
    buildFixedSense(result, senseBytes);
    const size_t senseLength = std::min<size_t>(r->senseLength, sizeof r->sense);
    if (result.status == kStatusCheckCondition && !(fault && fault->action == FaultRule::Action::ZeroSense))
        std::memcpy(r->sense, senseBytes, senseLength);
    else
        std::memset(r->sense, 0, senseLength);
    r->hostStatus = result.hostStatus;
    r->targetStatus = result.hostStatus ? 0 : result.status;
    const uint8_t status = result.ok() ? ASPI_STATUS_DONE : ASPI_STATUS_ERROR;

    entry.status = status;
    entry.hostStatus = r->hostStatus;
    entry.targetStatus = r->targetStatus;
    entry.sense = result.status == kStatusCheckCondition ? result.sense : Sense{};
    entry.faulted = fault != nullptr;
    record(std::move(entry));

    if (fault && fault->action == FaultRule::Action::Pending && fault->polls > 0) {
        pending_.push_back({r, nowMs() + fault->polls, status});
        startCompleter();
        lock.unlock();
        completerWake_.notify_all();
        return ASPI_STATUS_PENDING;
    }
    lock.unlock();
    return finish(r, status);
}

void Bus::record(LogEntry entry) {
    if (logEntries_ == 0) return;
    while (log_.size() >= logEntries_) log_.pop_front();
    log_.push_back(std::move(entry));
}

std::vector<LogEntry> Bus::log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {log_.begin(), log_.end()};
}

std::vector<LogEntry> Bus::logOf(uint8_t opcode) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LogEntry> out;
    for (const LogEntry& e : log_)
        if (e.opcode == opcode) out.push_back(e);
    return out;
}

void Bus::clearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

void Bus::setLogLimits(size_t dataBytes, size_t entries) {
    std::lock_guard<std::mutex> lock(mutex_);
    logDataBytes_ = dataBytes;
    logEntries_ = entries;
    while (log_.size() > logEntries_) log_.pop_front();
}

void Bus::addFault(const FaultRule& rule) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back({rule, 0});
}

void Bus::clearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

void Bus::startCompleter() {
    if (!completer_.joinable()) completer_ = std::thread([this] { completerLoop(); });
}

void Bus::completerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        const uint64_t now = nowMs();
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (now >= it->dueMs) {
                publishStatus(&it->request->status, it->status);
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
        // The seam's clock may be virtual and moved by other threads, so a held
        // request is looked at again after a short real pause rather than at a
        // computed deadline.
        if (pending_.empty())
            completerWake_.wait(lock);
        else
            completerWake_.wait_for(lock, std::chrono::microseconds(200));
    }
}

void publishStatus(uint8_t* status, uint8_t value) {
    std::atomic_ref<uint8_t>(*status).store(value, std::memory_order_release);
}

EntryPoints bindEntryPoints(Bus& bus) {
    gBoundBus.store(&bus, std::memory_order_release);
    return {boundSupportInfo, boundSendCommand};
}

void unbindEntryPoints() { gBoundBus.store(nullptr, std::memory_order_release); }

std::string defaultBusPath() {
    if (const char* bus = std::getenv("VANDREL_BUS"); bus && *bus) return bus;
    fs::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        std::string h = home && *home ? home : "";
        if (h.empty()) {
            if (const passwd* pw = getpwuid(getuid())) h = pw->pw_dir;
        }
        base = fs::path(h) / ".local" / "share";
    }
    return (base / "vandrel" / "bus.json").string();
}

std::string defaultBusJson() {
    json bus = {
        {"adapters",
         {{{"name", "Vandrel Virtual"},
           {"devices",
            // The default recorder takes a raw copy's data tracks in the CD-DA
            // form, as recorders that write raw do, so the default set-up copies
            // every disc.
            {{{"target", 0}, {"lun", 0}, {"kind", "cd-recorder"}, {"vendor", "VANDREL"},
              {"product", "CD-RW VR-4816"}, {"revision", "1.00"}, {"dataInAudioForm", true},
              {"medium", {{"type", "cd-r"}, {"file", "media/cd-recorder-0.disc"}}}},
             {{"target", 1}, {"lun", 0}, {"kind", "dvd-recorder"}, {"vendor", "VANDREL"},
              {"product", "DVD-RW VD-1640"}, {"revision", "1.00"},
              {"medium", {{"type", "dvd-r"}, {"file", "media/dvd-recorder-1.disc"}}}},
             {{"target", 2}, {"lun", 0}, {"kind", "dvd-reader"}, {"vendor", "VANDREL"},
              {"product", "DVD-ROM VD-1648"}, {"revision", "1.00"}, {"medium", {{"type", "none"}}}}}}}}}};
    return bus.dump(2) + "\n";
}

bool ensureBusFile(const std::string& path, std::string* error) {
    std::error_code ec;
    if (fs::exists(path, ec)) return true;
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (ec) {
        if (error) *error = parent.string() + ": " + ec.message();
        return false;
    }
    // Written beside and renamed into place, so a reader never sees half a file.
    const std::string temp = path + ".new" + std::to_string(getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = temp + ": " + std::strerror(errno);
        return false;
    }
    const std::string text = defaultBusJson();
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace vbus
