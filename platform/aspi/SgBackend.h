// Real CD/DVD drives through Linux SG_IO: one host adapter per Linux SCSI host
// and channel, each drive at its SCSI id and LUN. Requests complete
// asynchronously, as ASPI requests do: a worker thread per drive issues SG_IO
// and publishes sense, host and target status, then the status byte.
//
// A request is copied when it is queued (command, flags, length, and the data
// of a write); the caller's block is written again only at completion, and
// only while it is still pending: the check and the writes happen under one
// lock that abandon() also takes, so a request the caller gave up is never
// written into. A request already queued or running here is refused.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SgSystem.h"
#include "aspi_provider.h"

namespace aspi {

// What the kernel said about one SG_IO call.
struct SgAnswer {
    int error = 0;              // -errno of the ioctl; 0 when the command ran
    uint8_t status = 0;         // SCSI status byte
    uint16_t hostStatus = 0;    // the kernel's DID_* value
    uint16_t driverStatus = 0;  // the kernel's DRIVER_* value (low nibble)
    int resid = 0;              // bytes asked for but not moved
    int senseWritten = 0;
    uint8_t sense[32] = {};
};

// Turns an answer into the request's host status, target status and sense
// (fixed format) and returns the ASPI status to publish. The request's data
// fields say what was asked; nothing but those three fields is written.
uint8_t JudgeSgAnswer(const SgAnswer& answer, AspiExecRequest* request);

// Fixed-format sense from fixed or descriptor-format sense of `length` bytes.
// False when the bytes are no sense data at all.
bool ToFixedSense(const uint8_t* sense, int length, uint8_t* fixed, int fixedLength);

// One command as the backend sent it, for the command log.
struct SgLogEntry {
    int adapter = 0, target = 0, lun = 0;
    uint8_t cdb[16] = {};
    uint8_t cdbLength = 0;
    uint8_t aspiStatus = 0, hostStatus = 0, targetStatus = 0;
    int error = 0;  // errno of the ioctl, 0 when it ran
    int resid = 0;
};

// A drive found by the scan, usable or not.
struct SgDeviceInfo {
    int adapter = 0, target = 0, lun = 0;
    std::string path;   // the node commands go through
    int openError = 0;  // errno when it could not be opened (EACCES: no permission)
    // Reached through its sr block node: without raw-I/O rights the kernel
    // refuses the commands it does not know (the drives' own writes and reads,
    // the bridge commands) there.
    bool blockNodeOnly = false;
};

class SgBackend {
public:
    explicit SgBackend(SgSystem& system = RealSgSystem());
    ~SgBackend();
    SgBackend(const SgBackend&) = delete;
    SgBackend& operator=(const SgBackend&) = delete;

    // Finds the CD/DVD devices through sysfs: their sg nodes, or their sr
    // nodes where no sg node can be used. root prefixes /sys and /dev.
    void scan(const std::string& root = "");
    int adapterCount() const { return int(adapters_.size()); }
    std::string adapterName(int adapter) const;
    std::vector<SgDeviceInfo> devices() const;

    // Queues an execute request for its drive and returns at once with the
    // request's status (pending, or a final status for a request refused here).
    // A request still queued or running is refused with ASPI_STATUS_BAD_REQUEST
    // (its first run then completes into nothing).
    uint32_t execute(AspiExecRequest* request, int adapter);
    // The caller gives a request up: a queued one is not sent, a running one is
    // not written into when the kernel answers; its status becomes
    // ASPI_STATUS_ABORTED. ASPI_STATUS_DONE when the request was pending here,
    // else ASPI_STATUS_BAD_REQUEST (nothing is changed).
    uint32_t abandon(AspiExecRequest* request);

    // The last commands sent, oldest first (at most kLogRoom).
    std::vector<SgLogEntry> log() const;
    static constexpr size_t kLogRoom = 256;

    // How long a command may take before the kernel aborts it: the long
    // operations an hour; a command that moves data its length at the slowest
    // speed (kSlowestBytesPerSecond) on top of the plain two minutes.
    static uint32_t timeoutMsFor(uint8_t opcode, uint32_t dataLength = 0);
    static constexpr uint32_t kSlowestBytesPerSecond = 150 * 1024;
    // Closing waits this long for a drive's worker; one stuck in the kernel is
    // left to finish on its own (it writes into nothing of the backend's).
    static constexpr uint32_t kCloseWaitMs = 3000;
    // While recording, the drive's block node is held with O_EXCL; the claim
    // ends after an eject or this long without a recording command.
    static constexpr uint64_t kClaimIdleMs = 30 * 1000;

private:
    struct Drive;
    struct Job;
    struct Shared;
    struct Adapter {
        int host = 0;
        int channel = 0;
        std::vector<std::unique_ptr<Drive>> drives;
    };

    void startWorker(Drive& drive);

    SgSystem& system_;
    std::vector<Adapter> adapters_;
    // What the workers share with the backend; a worker left running at close
    // keeps it alive.
    std::shared_ptr<Shared> shared_;
};

}  // namespace aspi
