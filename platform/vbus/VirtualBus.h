// The virtual bus: host adapters with emulated drives, described by a JSON bus
// file, answering ASPI requests; with a command log and a fault script that
// tests reach through the Bus object.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Device.h"
#include "ScsiTypes.h"
#include "aspi_provider.h"

namespace vbus {

class CdDrive;
class DvdDrive;

// One command as the bus received and answered it.
struct LogEntry {
    uint8_t adapter = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
    uint8_t opcode = 0;
    std::vector<uint8_t> cdb;         // cdbLength bytes
    uint8_t flags = 0;
    uint32_t dataLength = 0;
    std::vector<uint8_t> dataOut;     // what the host sent (up to the capture limit)
    std::vector<uint8_t> dataInSent;  // a data-in buffer as the host handed it over, before the reply
    uint8_t status = 0;               // ASPI status published (0: still pending or never)
    uint8_t hostStatus = 0;
    uint8_t targetStatus = 0;
    Sense sense{};
    bool faulted = false;             // answered by the fault script
    uint64_t timeMs = 0;              // time seam clock at arrival
};

// One rule of the fault script: the nth command matching it (counted from
// when the rule was added) and the count-1 matching ones after it are answered
// by the rule instead of the drive.
struct FaultRule {
    enum class Action {
        Sense,      // CHECK CONDITION with the given sense
        ZeroSense,  // a failed request whose sense is all zero
        Pending,    // answered normally, status published only after `polls` ms
        Never,      // never completes
        Delay,      // answered normally after the clock moved by `delayMs` (a slow sector)
    };
    int opcode = -1;  // -1: any command
    int adapter = -1;
    int target = -1;
    int lun = -1;
    // Only commands whose block range touches [lbaFirst, lbaLast] match (reads and writes).
    int64_t lbaFirst = INT64_MIN;
    int64_t lbaLast = INT64_MAX;
    uint32_t nth = 1;
    uint32_t count = 1;  // 0: every matching command from the nth on
    Action action = Action::Sense;
    Sense sense{};
    uint32_t polls = 0;
    uint32_t delayMs = 0;

    static FaultRule failNth(uint8_t opcode, uint32_t nth, Sense s) {
        FaultRule r;
        r.opcode = opcode;
        r.nth = nth;
        r.sense = s;
        return r;
    }
};

// Parses one rule of a bus file's "faults" list; false with a message on a bad rule.
bool parseFaultRule(const nlohmann::json& j, FaultRule* out, std::string* error);

class Bus {
public:
    struct AdapterConfig {
        std::string name;
        std::vector<DeviceConfig> devices;
    };

    // A bus from bus-file text; relative medium paths resolve against baseDir.
    // Null with a message for text that is not a valid bus description.
    static std::unique_ptr<Bus> fromJson(const std::string& text, const std::string& baseDir, std::string* error);
    static std::unique_ptr<Bus> fromFile(const std::string& path, std::string* error);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // The two entry points' meaning, for this bus alone.
    uint32_t supportInfo() const;
    uint32_t send(void* request);
    // An execute request addressed to this bus's adapter busAdapter (the
    // provider numbers real adapters ahead of the virtual ones).
    uint32_t execute(AspiExecRequest* request, int busAdapter);

    int adapterCount() const { return int(adapters_.size()); }
    std::string adapterName(int adapter) const;
    Device* device(int adapter, int target, int lun);
    // The CD drive at an address (a DVD drive's CD side included).
    CdDrive* drive(int adapter, int target, int lun);
    // The DVD drive at an address, or null.
    DvdDrive* dvdDrive(int adapter, int target, int lun);
    const std::vector<AdapterConfig>& configuration() const { return config_; }
    const std::string& baseDir() const { return baseDir_; }
    // Media named by the bus file that could not be used (the drive then reports a damaged disc).
    const std::vector<std::string>& warnings() const { return warnings_; }

    // Command log.
    std::vector<LogEntry> log() const;
    std::vector<LogEntry> logOf(uint8_t opcode) const;
    void clearLog();
    // Data bytes kept per entry and direction (default 4096), entries kept
    // (default 8192, the newest; 0 keeps no log at all).
    void setLogLimits(size_t dataBytes, size_t entries);

    // Fault script.
    void addFault(const FaultRule& rule);
    void clearFaults();

    // Serialises access for callers that use a drive directly (tests, the disc tool).
    std::mutex& mutex() const { return mutex_; }

    // Follows the bus file this bus was loaded from: when another program (the
    // disc tool) has changed it, the next command that asks about the medium
    // finds each changed medium put into its drive, as a person swapping discs
    // would (a unit attention, then the new disc's state). Devices added or
    // removed in the file are not followed.
    void followFile(const std::string& path);

    // While a drive holds a medium that a program is writing (from its first
    // write, or a prevented removal, until removal is allowed again or the disc
    // leaves), the bus holds the writing lock (an exclusive flock) on the
    // medium file. The disc tool changes no medium so locked, and a program
    // whose drive holds the same medium file has its writes refused (command
    // sequence error) until the other program lets the disc go.
    // Whether the medium file at path is locked so by some program.
    static bool mediumFileInUse(const std::string& path);

private:
    struct Adapter {
        std::string name;
        std::vector<std::unique_ptr<Device>> devices;
    };
    struct ActiveRule {
        FaultRule rule;
        uint32_t seen = 0;
    };
    struct Pending {
        AspiExecRequest* request;
        uint64_t dueMs;
        uint8_t status;
    };

    Bus() = default;
    void record(LogEntry entry);
    // Under mutex_: the changed media of the followed bus file.
    void followMedia();
    void insertMedium(int adapter, const DeviceConfig& device);
    // Under mutex_: the writing lock of the device at an address, taken when
    // no program holds it (Taken), already this bus's (Held), another's
    // (Elsewhere), or not to be had (NoFile: no medium file yet).
    enum class Writing { Held, Taken, Elsewhere, NoFile };
    Writing holdWriting(int adapter, uint8_t target, uint8_t lun);
    // Under mutex_: the writing lock of the device at an address after a command.
    void trackWriting(int adapter, const uint8_t* cdb, bool succeeded, uint8_t target, uint8_t lun);
    void releaseWriting(int adapter, uint8_t target, uint8_t lun);
    std::string mediumPath(int adapter, int target, int lun);
    void startCompleter();
    void completerLoop();

    std::string baseDir_;
    std::vector<AdapterConfig> config_;
    std::vector<std::string> warnings_;
    std::vector<Adapter> adapters_;

    mutable std::mutex mutex_;
    std::deque<LogEntry> log_;
    size_t logDataBytes_ = 4096;
    size_t logEntries_ = 8192;
    std::vector<ActiveRule> faults_;

    // The followed bus file and what it was when last read (device, inode,
    // size, modification time).
    std::string followed_;
    std::vector<int64_t> followedStamp_;
    // Medium files locked while written: (adapter, target, lun) to descriptor.
    std::vector<std::pair<std::array<int, 3>, int>> writing_;

    // Requests whose status is held back by a Pending rule; the completer thread
    // publishes each once the time seam's clock passes its due time.
    std::vector<Pending> pending_;
    std::thread completer_;
    std::condition_variable completerWake_;
    bool stopping_ = false;
};

// Publishes an ASPI request status after everything else the provider wrote
// (release), as the clients read it (acquire).
void publishStatus(uint8_t* status, uint8_t value);

// Functions with the entry points' signatures, bound to one bus of this process,
// so that an ASPI layer can be pointed at an in-process bus. One bus is bound at
// a time; binding another replaces it.
struct EntryPoints {
    GetASPI32SupportInfoFn getSupportInfo;
    SendASPI32CommandFn sendCommand;
};
EntryPoints bindEntryPoints(Bus& bus);
void unbindEntryPoints();

// The bus file: VANDREL_BUS, else $XDG_DATA_HOME/vandrel/bus.json (default
// ~/.local/share/vandrel/bus.json).
std::string defaultBusPath();
// The default set: a CD-RW recorder with a blank CD-R, a DVD writer with a
// blank DVD-R and a CD/DVD reader, media in files beside the bus file.
std::string defaultBusJson();
// Creates the bus file with the default set when it does not exist (and its folder).
bool ensureBusFile(const std::string& path, std::string* error);

}  // namespace vbus
