#include "SgBackend.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "TimeSeam.h"

namespace aspi {

namespace {

constexpr int kTypeWriteOnce = 4;
constexpr int kTypeRom = 5;

// The kernel's host codes (DID_*) and driver codes (DRIVER_*).
constexpr uint16_t kDidOk = 0x00, kDidNoConnect = 0x01, kDidBusBusy = 0x02, kDidTimeOut = 0x03,
                   kDidBadTarget = 0x04, kDidParity = 0x06, kDidReset = 0x08;
constexpr uint16_t kDriverOk = 0x00, kDriverTimeout = 0x06, kDriverSense = 0x08;

constexpr uint8_t kCheckCondition = 0x02;

// Commands that move sector data: a short transfer with GOOD status is a failure.
bool MovesSectors(uint8_t opcode) {
    switch (opcode) {
    case 0x08: case 0x0A:  // READ(6), WRITE(6)
    case 0x28: case 0x2A:  // READ(10), WRITE(10)
    case 0x2E:             // WRITE AND VERIFY(10)
    case 0xA8: case 0xAA:  // READ(12), WRITE(12)
    case 0xB9: case 0xBE:  // READ CD MSF, READ CD
    case 0xD4: case 0xD8:  // vendor CD-DA reads
    case 0xE1:             // vendor write
    case 0xF0: case 0xF1: case 0xF2:  // bridge queue writes
        return true;
    default:
        return false;
    }
}

// Commands of a recording: while they run, the drive is claimed exclusively.
bool RecordingCommand(uint8_t opcode) {
    switch (opcode) {
    case 0x04:             // FORMAT UNIT
    case 0x2A: case 0xAA:  // WRITE(10), WRITE(12)
    case 0x35:             // SYNCHRONIZE CACHE
    case 0x53:             // RESERVE TRACK
    case 0x5B:             // CLOSE TRACK/SESSION
    case 0x5D:             // SEND CUE SHEET
    case 0xA1:             // BLANK
    case 0xE1:             // vendor write
    case 0xF0: case 0xF1: case 0xF2:  // bridge queue writes
    case 0xDD: case 0xDE:  // bridge queue synchronize and close
        return true;
    default:
        return false;
    }
}

uint8_t HostStatusOfError(int error) {
    switch (-error) {
    case EACCES:
    case EPERM:
        return ASPI_HOST_ACCESS_DENIED;
    case ENODEV:
    case ENXIO:
    case ENOENT:
        return ASPI_HOST_SELECTION_TIMEOUT;
    default:
        return ASPI_HOST_SYSTEM_ERROR;
    }
}

uint8_t HostStatusOfKernel(uint16_t host, uint16_t driver) {
    switch (host) {
    case kDidOk:
        break;
    case kDidNoConnect:
    case kDidBadTarget:
        return ASPI_HOST_SELECTION_TIMEOUT;
    case kDidBusBusy:
        return ASPI_HOST_BUS_FREE;
    case kDidTimeOut:
        return ASPI_HOST_COMMAND_TIMEOUT;
    case kDidParity:
        return ASPI_HOST_PARITY_ERROR;
    case kDidReset:
        return ASPI_HOST_BUS_RESET;
    default:
        return ASPI_HOST_PHASE_ERROR;
    }
    switch (driver & 0x0F) {
    case kDriverOk:
    case kDriverSense:  // only says that sense data came back
        return ASPI_HOST_OK;
    case kDriverTimeout:
        return ASPI_HOST_COMMAND_TIMEOUT;
    default:
        return ASPI_HOST_PHASE_ERROR;
    }
}

uint8_t LoadStatus(const uint8_t& status) {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(status)).load(std::memory_order_acquire);
}

// Publishes the final status unless the waiting side gave the request up.
void PublishFinal(AspiExecRequest* r, uint8_t value) {
    uint8_t expected = ASPI_STATUS_PENDING;
    std::atomic_ref<uint8_t>(r->status).compare_exchange_strong(expected, value, std::memory_order_acq_rel);
}

void PublishNow(AspiExecRequest* r, uint8_t value) {
    std::atomic_ref<uint8_t>(r->status).store(value, std::memory_order_release);
}

// "H:C:T:L" at the end of a sysfs device link.
bool ParseHctl(const std::string& link, int* hctl) {
    const std::string name = link.substr(link.find_last_of('/') + 1);
    return std::sscanf(name.c_str(), "%d:%d:%d:%d", &hctl[0], &hctl[1], &hctl[2], &hctl[3]) == 4 && hctl[0] >= 0 &&
           hctl[1] >= 0 && hctl[2] >= 0 && hctl[3] >= 0;
}

bool NodeName(const std::string& name, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return name.size() > n && name.size() <= n + 4 && name.compare(0, n, prefix) == 0 &&
           std::all_of(name.begin() + long(n), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int ReadInt(SgSystem& system, const std::string& path, int fallback) {
    std::string text;
    if (!system.readText(path, &text)) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end == text.c_str() ? fallback : int(value);
}

}  // namespace

bool ToFixedSense(const uint8_t* sense, int length, uint8_t* fixed, int fixedLength) {
    if (length < 1 || fixedLength < 18) return false;
    std::memset(fixed, 0, size_t(fixedLength));
    const uint8_t code = sense[0] & 0x7F;
    if (code == 0x70 || code == 0x71) {
        std::memcpy(fixed, sense, size_t(std::min(length, fixedLength)));
        return true;
    }
    if ((code != 0x72 && code != 0x73) || length < 4) return false;
    fixed[0] = code == 0x72 ? 0x70 : 0x71;
    fixed[2] = sense[1] & 0x0F;
    fixed[7] = 10;
    fixed[12] = sense[2];
    fixed[13] = sense[3];
    const int end = length >= 8 ? std::min(length, 8 + int(sense[7])) : 0;
    for (int at = 8; at + 2 <= end;) {
        const uint8_t type = sense[at];
        const int size = 2 + sense[at + 1];
        if (at + size > end) break;
        const uint8_t* d = sense + at;
        if (type == 0x00 && size >= 12) {  // information
            if (d[4] == 0 && d[5] == 0 && d[6] == 0 && d[7] == 0) {
                std::memcpy(fixed + 3, d + 8, 4);
                if (d[2] & 0x80) fixed[0] |= 0x80;
            }
        } else if (type == 0x01 && size >= 12) {  // command-specific information
            std::memcpy(fixed + 8, d + 8, 4);
        } else if (type == 0x02 && size >= 7) {  // sense-key specific
            std::memcpy(fixed + 15, d + 4, 3);
        } else if (type == 0x05 && size >= 4) {  // block commands: ILI
            fixed[2] |= d[3] & 0x20;
        }
        at += size;
    }
    return true;
}

uint8_t JudgeSgAnswer(const SgAnswer& a, AspiExecRequest* r) {
    const size_t senseRoom = std::min<size_t>(r->senseLength, sizeof r->sense);
    std::memset(r->sense, 0, senseRoom);
    r->hostStatus = ASPI_HOST_OK;
    r->targetStatus = 0;
    if (a.error != 0) {
        r->hostStatus = HostStatusOfError(a.error);
        return ASPI_STATUS_ERROR;
    }
    r->hostStatus = HostStatusOfKernel(a.hostStatus, a.driverStatus);
    r->targetStatus = a.status & 0xFE;
    if (r->hostStatus != ASPI_HOST_OK) return ASPI_STATUS_ERROR;
    if (r->targetStatus == kCheckCondition) {
        uint8_t fixed[32];
        const int written = std::clamp(a.senseWritten, 0, int(sizeof a.sense));
        if (written == 0 || !ToFixedSense(a.sense, written, fixed, sizeof fixed)) {
            // A check condition whose sense never arrived says nothing about
            // what failed; it must not read as "no sense".
            r->hostStatus = ASPI_HOST_SENSE_FAILED;
        } else {
            std::memcpy(r->sense, fixed, senseRoom);
        }
        return ASPI_STATUS_ERROR;
    }
    if (r->targetStatus != 0) return ASPI_STATUS_ERROR;
    if (a.resid > 0 && r->dataLength > 0 && MovesSectors(r->cdb[0])) {
        r->hostStatus = ASPI_HOST_DATA_OVERRUN_UNDERRUN;
        return ASPI_STATUS_ERROR;
    }
    return ASPI_STATUS_DONE;
}

// A request as it was queued: what run() sends comes from here, never again
// from the caller's block.
struct SgBackend::Job {
    AspiExecRequest* request = nullptr;
    uint8_t cdb[16] = {};
    uint8_t cdbLength = 0;
    uint8_t flags = 0;
    uint8_t senseLength = 0;
    uint32_t dataLength = 0;
    std::vector<uint8_t> out;  // a write's data, copied when queued
};

struct SgBackend::Shared {
    // Requests queued or running, and the completion of each: the pending
    // check and the writes into a request happen under this lock, as does
    // abandon().
    std::mutex mutex;
    std::set<AspiExecRequest*> inFlight;
    std::set<AspiExecRequest*> abandoned;

    mutable std::mutex logMutex;
    std::deque<SgLogEntry> log;

    void record(const SgLogEntry& entry) {
        std::lock_guard<std::mutex> lock(logMutex);
        if (log.size() == kLogRoom) log.pop_front();
        log.push_back(entry);
    }
};

struct SgBackend::Drive {
    int adapter = 0, target = 0, lun = 0;
    std::string path;       // the node commands go through
    std::string claimPath;  // the block node claimed with O_EXCL while recording
    int fd = -1;
    int openError = 0;
    bool oldTarget = false;  // SCSI-2 or older: the LUN also travels in CDB byte 1
    SgSystem* system = nullptr;
    std::shared_ptr<Shared> shared;

    // The queue is written by callers of execute and read by the worker.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    bool stop = false;
    bool exited = false;    // the worker has returned
    bool orphaned = false;  // left by the closed backend: the worker frees the drive
    std::thread worker;

    // The claim of the block node: taken by a job's caller or by the worker.
    std::mutex claimMutex;
    int claimFd = -1;
    uint64_t lastRecordingMs = 0;
    bool jobClaim = false;  // held for a job: no idle end
    int jobRefusal = 0;     // errno of the job's refused claim: recording commands are not sent

    // Worker only.
    std::vector<uint8_t> bounce;

    void workerLoop();
    void run(Job& job);
    // With claimMutex held: opens the block node exclusively; 0 or -errno.
    int claimLocked();
    void releaseClaim();
    // Before a recording command: false when it must not be sent, the disc
    // being mounted or the drive in use elsewhere.
    bool claimForRecording();
};

SgBackend::SgBackend(SgSystem& system) : system_(system), shared_(std::make_shared<Shared>()) {}

SgBackend::~SgBackend() {
    for (Adapter& a : adapters_)
        for (auto& d : a.drives) {
            {
                std::lock_guard<std::mutex> lock(d->mutex);
                d->stop = true;
            }
            d->wake.notify_all();
        }
    for (Adapter& a : adapters_)
        for (auto& d : a.drives) {
            if (!d->worker.joinable()) {
                if (d->claimFd >= 0) system_.close(d->claimFd);  // a job's claim taken before any command
                if (d->fd >= 0) system_.close(d->fd);
                continue;
            }
            // A command stuck in the kernel (a close or blank may take an
            // hour) does not hold the program: its worker is left to finish.
            const uint64_t since = nowMs();
            bool exited = false;
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(d->mutex);
                    exited = d->exited;
                }
                if (exited || nowMs() - since >= kCloseWaitMs) break;
                sleepMs(5);
            }
            if (exited) {
                d->worker.join();
                if (d->claimFd >= 0) system_.close(d->claimFd);
                if (d->fd >= 0) system_.close(d->fd);
            } else {
                std::fprintf(stderr, "VandrelASPI: %s: a command is still running in the kernel; not waited for\n",
                             d->path.c_str());
                {
                    // Whatever it answers is written into no request: their
                    // owners are going away with the program.
                    std::lock_guard<std::mutex> lock(shared_->mutex);
                    for (AspiExecRequest* r : shared_->inFlight) shared_->abandoned.insert(r);
                }
                std::lock_guard<std::mutex> lock(d->mutex);
                if (d->exited) {
                    d->worker.join();
                    if (d->claimFd >= 0) system_.close(d->claimFd);
                    if (d->fd >= 0) system_.close(d->fd);
                } else {
                    // The worker owns its drive from now on and frees it when it returns.
                    d->orphaned = true;
                    d->worker.detach();
                    (void)d.release();
                }
            }
        }
}

uint32_t SgBackend::timeoutMsFor(uint8_t opcode, uint32_t dataLength) {
    switch (opcode) {
    case 0x04:  // FORMAT UNIT
    case 0x35:  // SYNCHRONIZE CACHE
    case 0x5B:  // CLOSE TRACK/SESSION
    case 0xA1:  // BLANK
    case 0xDD:  // bridge queue synchronize
    case 0xDE:  // bridge queue close
        return 3600 * 1000;
    default:
        return uint32_t(std::min<uint64_t>(120 * 1000 + uint64_t(dataLength) * 1000 / kSlowestBytesPerSecond,
                                           3600 * 1000));
    }
}

void SgBackend::scan(const std::string& root) {
    struct Found {
        int hctl[4];
        std::string sgPath, srPath;
        int level = 0;
    };
    std::map<std::tuple<int, int, int, int>, Found> found;
    auto key = [](const int* h) { return std::make_tuple(h[0], h[1], h[2], h[3]); };

    const std::string sgClass = root + "/sys/class/scsi_generic";
    for (const std::string& name : system_.listDir(sgClass)) {
        if (!NodeName(name, "sg")) continue;
        const std::string device = sgClass + "/" + name + "/device";
        const int type = ReadInt(system_, device + "/type", -1);
        Found f{};
        if ((type != kTypeRom && type != kTypeWriteOnce) || !ParseHctl(system_.readLink(device), f.hctl)) continue;
        f.sgPath = root + "/dev/" + name;
        f.level = ReadInt(system_, device + "/scsi_level", 0);
        for (const std::string& block : system_.listDir(device + "/block"))
            if (NodeName(block, "sr")) f.srPath = root + "/dev/" + block;
        found[key(f.hctl)] = f;
    }
    // Drives whose sg node is missing (no sg module) are still reached through sr.
    const std::string blockClass = root + "/sys/block";
    for (const std::string& name : system_.listDir(blockClass)) {
        if (!NodeName(name, "sr")) continue;
        const std::string device = blockClass + "/" + name + "/device";
        int hctl[4];
        if (!ParseHctl(system_.readLink(device), hctl)) continue;
        Found& f = found[key(hctl)];
        std::copy(hctl, hctl + 4, f.hctl);
        f.srPath = root + "/dev/" + name;
        if (f.level == 0) f.level = ReadInt(system_, device + "/scsi_level", 0);
    }

    std::map<std::pair<int, int>, Adapter> hosts;
    for (auto& [address, f] : found) {
        (void)address;
        if (f.hctl[2] > 15 || f.hctl[3] > 7) {
            std::fprintf(stderr, "VandrelASPI: %s: SCSI id %d, LUN %d cannot be addressed\n",
                         (f.sgPath.empty() ? f.srPath : f.sgPath).c_str(), f.hctl[2], f.hctl[3]);
            continue;
        }
        auto drive = std::make_unique<Drive>();
        drive->target = f.hctl[2];
        drive->lun = f.hctl[3];
        drive->claimPath = f.srPath;
        drive->system = &system_;
        // sysfs counts SCSI-2 as level 3.
        drive->oldTarget = f.level > 0 && f.level <= 3;
        int denied = 0;
        for (const std::string& path : {f.sgPath, f.srPath}) {
            if (path.empty()) continue;
            const int fd = system_.open(path, true, false);
            if (fd >= 0) {
                drive->fd = fd;
                drive->path = path;
                break;
            }
            if (fd == -EACCES || fd == -EPERM) {
                if (!denied) drive->path = path;
                denied = -fd;
            }
        }
        if (drive->fd >= 0 && drive->path == f.srPath)
            std::fprintf(stderr,
                         "VandrelASPI: %s: no SCSI generic node can be used; through this block node the kernel "
                         "refuses vendor commands (raw and bridge writes, vendor reads) without raw-I/O rights\n",
                         drive->path.c_str());
        if (drive->fd < 0) {
            // Listed, so that the scan can say why it cannot be used.
            if (!denied) continue;
            drive->openError = denied;
            std::fprintf(stderr, "VandrelASPI: %s: %s\n", drive->path.c_str(), std::strerror(denied));
        }
        Adapter& a = hosts[{f.hctl[0], f.hctl[1]}];
        a.host = f.hctl[0];
        a.channel = f.hctl[1];
        a.drives.push_back(std::move(drive));
    }
    for (auto& [host, adapter] : hosts) {
        (void)host;
        for (auto& d : adapter.drives) d->adapter = int(adapters_.size());
        adapters_.push_back(std::move(adapter));
    }
}

std::string SgBackend::adapterName(int adapter) const {
    if (adapter < 0 || adapter >= adapterCount()) return {};
    const Adapter& a = adapters_[size_t(adapter)];
    std::string name = "Linux SCSI " + std::to_string(a.host);
    if (a.channel != 0) name += ":" + std::to_string(a.channel);
    return name;
}

std::vector<SgDeviceInfo> SgBackend::devices() const {
    std::vector<SgDeviceInfo> list;
    for (const Adapter& a : adapters_)
        for (const auto& d : a.drives)
            list.push_back({d->adapter, d->target, d->lun, d->path, d->openError,
                            d->fd >= 0 && !d->claimPath.empty() && d->path == d->claimPath});
    return list;
}

uint32_t SgBackend::execute(AspiExecRequest* r, int adapter) {
    {
        // A request still queued or running is not taken a second time; its
        // first run, no longer pending, completes into nothing.
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->inFlight.count(r)) {
            PublishNow(r, ASPI_STATUS_BAD_REQUEST);
            return ASPI_STATUS_BAD_REQUEST;
        }
    }
    if (adapter < 0 || adapter >= adapterCount()) {
        PublishNow(r, ASPI_STATUS_BAD_ADAPTER);
        return ASPI_STATUS_BAD_ADAPTER;
    }
    const uint8_t direction = r->flags & (ASPI_FLAG_DATA_IN | ASPI_FLAG_DATA_OUT);
    if (direction == (ASPI_FLAG_DATA_IN | ASPI_FLAG_DATA_OUT) ||
        (r->cdbLength != 6 && r->cdbLength != 10 && r->cdbLength != 12 && r->cdbLength != 16) ||
        (direction && r->dataLength && !r->data)) {
        PublishNow(r, ASPI_STATUS_BAD_REQUEST);
        return ASPI_STATUS_BAD_REQUEST;
    }
    Drive* drive = nullptr;
    for (auto& d : adapters_[size_t(adapter)].drives)
        if (d->target == r->target && d->lun == r->lun) drive = d.get();
    if (!drive) {
        PublishNow(r, ASPI_STATUS_NO_DEVICE);
        return ASPI_STATUS_NO_DEVICE;
    }
    if (drive->fd < 0) {
        std::memset(r->sense, 0, std::min<size_t>(r->senseLength, sizeof r->sense));
        r->hostStatus = ASPI_HOST_ACCESS_DENIED;
        r->targetStatus = 0;
        PublishNow(r, ASPI_STATUS_ERROR);
        return ASPI_STATUS_ERROR;
    }
    Job job;
    job.request = r;
    std::memcpy(job.cdb, r->cdb, sizeof job.cdb);
    job.cdbLength = r->cdbLength;
    job.flags = direction;
    job.senseLength = r->senseLength;
    job.dataLength = direction ? r->dataLength : 0;
    if (direction == ASPI_FLAG_DATA_OUT && job.dataLength)
        job.out.assign(static_cast<const uint8_t*>(r->data), static_cast<const uint8_t*>(r->data) + job.dataLength);
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->inFlight.count(r)) {  // sent again meanwhile by another thread
            PublishNow(r, ASPI_STATUS_BAD_REQUEST);
            return ASPI_STATUS_BAD_REQUEST;
        }
        shared_->inFlight.insert(r);
        shared_->abandoned.erase(r);
        PublishNow(r, ASPI_STATUS_PENDING);
    }
    {
        std::lock_guard<std::mutex> lock(drive->mutex);
        if (!drive->worker.joinable()) startWorker(*drive);
        drive->queue.push_back(std::move(job));
    }
    drive->wake.notify_one();
    return ASPI_STATUS_PENDING;
}

uint32_t SgBackend::abandon(AspiExecRequest* r) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!shared_->inFlight.count(r) || LoadStatus(r->status) != ASPI_STATUS_PENDING) return ASPI_STATUS_BAD_REQUEST;
    shared_->abandoned.insert(r);
    PublishNow(r, ASPI_STATUS_ABORTED);
    return ASPI_STATUS_DONE;
}

void SgBackend::startWorker(Drive& drive) {
    drive.shared = shared_;
    drive.worker = std::thread([&drive] { drive.workerLoop(); });
}

void SgBackend::Drive::workerLoop() {
    for (;;) {
        Job job;
        bool orphan = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return stop || !queue.empty(); });
            if (stop) {
                // Requests not yet sent complete as aborted.
                std::lock_guard<std::mutex> requests(shared->mutex);
                for (const Job& left : queue) {
                    if (!shared->abandoned.count(left.request) &&
                        LoadStatus(left.request->status) == ASPI_STATUS_PENDING)
                        PublishNow(left.request, ASPI_STATUS_ABORTED);
                    shared->abandoned.erase(left.request);
                    shared->inFlight.erase(left.request);
                }
                queue.clear();
                exited = true;
                orphan = orphaned;
            } else {
                job = std::move(queue.front());
                queue.pop_front();
            }
        }
        if (!job.request) {
            if (orphan) {
                // The backend is gone and left this drive to its worker.
                releaseClaim();
                if (fd >= 0) system->close(fd);
                delete this;
            }
            return;
        }
        run(job);
    }
}

int SgBackend::Drive::claimLocked() {
    if (claimFd >= 0 || claimPath.empty()) return 0;
    // Mounting and the desktop's media polling open the block node with O_EXCL:
    // a mounted disc refuses the claim (EBUSY), and while it is held nobody
    // mounts the disc. Commands still go through fd.
    const int opened = system->open(claimPath, false, true);
    if (opened >= 0) {
        claimFd = opened;
        return 0;
    }
    std::fprintf(stderr, "VandrelASPI: %s: not claimed for recording: %s\n", claimPath.c_str(),
                 std::strerror(-opened));
    return opened;
}

void SgBackend::Drive::releaseClaim() {
    std::lock_guard<std::mutex> lock(claimMutex);
    jobClaim = false;
    if (claimFd < 0) return;
    system->close(claimFd);
    claimFd = -1;
}

bool SgBackend::Drive::claimForRecording() {
    std::lock_guard<std::mutex> lock(claimMutex);
    lastRecordingMs = nowMs();
    if (jobRefusal) return false;
    // Other refusals (no rights on the block node, no node) leave the drive as
    // usable as it was; only a disc in use elsewhere is never written.
    return claimLocked() != -EBUSY;
}

uint32_t SgBackend::claimForJob(int adapter, int target, int lun, bool claim, int* error, std::string* device) {
    if (error) *error = 0;
    if (adapter < 0 || adapter >= adapterCount()) return ASPI_STATUS_BAD_ADAPTER;
    Drive* drive = nullptr;
    for (auto& d : adapters_[size_t(adapter)].drives)
        if (d->target == target && d->lun == lun) drive = d.get();
    if (!drive) return ASPI_STATUS_NO_DEVICE;
    if (!claim) {
        {
            std::lock_guard<std::mutex> lock(drive->claimMutex);
            drive->jobRefusal = 0;
        }
        drive->releaseClaim();
        return ASPI_STATUS_DONE;
    }
    if (drive->fd < 0) return ASPI_STATUS_DONE;  // its commands fail anyway
    std::lock_guard<std::mutex> lock(drive->claimMutex);
    const int opened = drive->claimLocked();
    if (opened == -EBUSY) {
        drive->jobRefusal = EBUSY;
        if (error) *error = EBUSY;
        if (device) *device = drive->claimPath;
        return ASPI_STATUS_ERROR;
    }
    drive->jobRefusal = 0;
    drive->jobClaim = drive->claimFd >= 0;
    drive->lastRecordingMs = nowMs();
    return ASPI_STATUS_DONE;
}

void SgBackend::Drive::run(Job& job) {
    AspiExecRequest* const r = job.request;
    {
        // Given up before it was sent: nothing goes to the drive.
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->abandoned.count(r)) {
            shared->abandoned.erase(r);
            shared->inFlight.erase(r);
            return;
        }
    }
    uint8_t cdb[16];
    std::memcpy(cdb, job.cdb, sizeof cdb);
    const uint8_t opcode = cdb[0];
    bool inUse = false;
    if (RecordingCommand(opcode)) {
        inUse = !claimForRecording();
    } else {
        bool idle = false;
        {
            std::lock_guard<std::mutex> lock(claimMutex);
            idle = claimFd >= 0 && !jobClaim && nowMs() - lastRecordingMs >= kClaimIdleMs;
        }
        if (idle) releaseClaim();
    }
    // Bits 7-5 of byte 1 held the LUN before SCSI-3; newer drives reserve them.
    if (!oldTarget && lun != 0 && (cdb[1] >> 5) == lun) cdb[1] &= 0x1F;

    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.cmd_len = job.cdbLength;
    h.cmdp = cdb;
    SgAnswer answer;
    h.sbp = answer.sense;
    h.mx_sb_len = sizeof answer.sense;
    h.timeout = timeoutMsFor(opcode, job.dataLength);
    h.dxfer_direction = SG_DXFER_NONE;
    if (job.flags && job.dataLength) {
        h.dxfer_len = job.dataLength;
        if (job.flags == ASPI_FLAG_DATA_IN) {
            // Data comes into a buffer of ours first: only a request still
            // pending at completion gets it.
            bounce.assign(job.dataLength, 0);
            h.dxfer_direction = SG_DXFER_FROM_DEV;
            h.dxferp = bounce.data();
        } else {
            h.dxfer_direction = SG_DXFER_TO_DEV;
            h.dxferp = job.out.data();
        }
    }

    answer.error = inUse ? -EBUSY : system->sgIo(fd, &h);
    if (answer.error == 0) {
        answer.status = h.status;
        answer.hostStatus = h.host_status;
        answer.driverStatus = h.driver_status;
        answer.resid = h.resid;
        answer.senseWritten = h.sb_len_wr;
    }

    SgLogEntry entry;
    entry.adapter = adapter;
    entry.target = target;
    entry.lun = lun;
    std::memcpy(entry.cdb, job.cdb, sizeof entry.cdb);
    entry.cdbLength = job.cdbLength;
    entry.error = -answer.error;
    entry.resid = answer.resid;
    if (inUse)
        std::fprintf(stderr, "VandrelASPI: %s: command %02Xh not sent: the disc is mounted or the drive is in use\n",
                     path.c_str(), opcode);
    else if (answer.error != 0)
        std::fprintf(stderr, "VandrelASPI: %s: SG_IO of command %02Xh failed: %s\n", path.c_str(), opcode,
                     std::strerror(-answer.error));

    // After an eject the desktop may look at the drive again; let go first, so
    // that whoever sees the request done sees the claim gone too.
    if (opcode == 0x1B && (cdb[4] & 0x02) && !(cdb[4] & 0x01)) releaseClaim();

    // The verdict from the copy taken at queueing, into a scratch request.
    AspiExecRequest verdict{};
    std::memcpy(verdict.cdb, job.cdb, sizeof verdict.cdb);
    verdict.cdbLength = job.cdbLength;
    verdict.flags = job.flags;
    verdict.dataLength = job.dataLength;
    verdict.senseLength = job.senseLength;
    const uint8_t status = JudgeSgAnswer(answer, &verdict);
    if (inUse) verdict.hostStatus = ASPI_HOST_DEVICE_IN_USE;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        const bool pending = !shared->abandoned.count(r) && LoadStatus(r->status) == ASPI_STATUS_PENDING;
        if (pending) {
            if (h.dxfer_direction == SG_DXFER_FROM_DEV) std::memcpy(r->data, bounce.data(), job.dataLength);
            std::memcpy(r->sense, verdict.sense, std::min<size_t>(job.senseLength, sizeof r->sense));
            r->hostStatus = verdict.hostStatus;
            r->targetStatus = verdict.targetStatus;
            entry.aspiStatus = status;
            entry.hostStatus = verdict.hostStatus;
            entry.targetStatus = verdict.targetStatus;
            // In the log before the caller can see the request done.
            shared->record(entry);
            PublishFinal(r, status);
        } else {
            entry.aspiStatus = shared->abandoned.count(r) ? uint8_t(ASPI_STATUS_ABORTED) : LoadStatus(r->status);
            shared->record(entry);
        }
        shared->abandoned.erase(r);
        shared->inFlight.erase(r);
    }
}

std::vector<SgLogEntry> SgBackend::log() const {
    std::lock_guard<std::mutex> lock(shared_->logMutex);
    return {shared_->log.begin(), shared_->log.end()};
}

}  // namespace aspi
