#include "Lib_aspi.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include "AppSeams.h"
#include "Paths.h"
#include "SystemInfo.h"
#include "TimeSeam.h"

namespace {

// The bound provider. Written by LoadAspiLibrary/BindAspiProvider/FreeAspiLibrary
// on the user-interface thread at start and close; read by every thread that
// sends a request in between.
std::atomic<GetASPI32SupportInfoFn> gSupportInfo{nullptr};
std::atomic<SendASPI32CommandFn> gSendCommand{nullptr};
void* gLibrary = nullptr;  // user-interface thread only

// PumpedCommands alive: written by the user-interface thread; read by every
// thread that waits for a request (only the user-interface thread acts on it).
std::atomic<int> gPumpedScopes{0};

std::mutex gSeamMutex;
std::string gLibraryFolder;  // guarded by gSeamMutex

constexpr uint32_t kWin9xFamilyBit = 0x80000000u;

std::string LibraryFolder() {
    {
        std::lock_guard<std::mutex> lock(gSeamMutex);
        if (!gLibraryFolder.empty()) return gLibraryFolder;
    }
    return ExecutableFolder();
}

// Status byte access: the provider writes sense data and then the status with
// release ordering, so an acquire load that sees a status also sees the sense.
uint8_t LoadStatus(const uint8_t& status) {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(status)).load(std::memory_order_acquire);
}

// Requests the provider never finished. Never freed: a late completion must find
// live memory, and the list stays reachable so leak checkers do not count it.
std::mutex gParkedMutex;
std::vector<std::shared_ptr<void>>* gParked = new std::vector<std::shared_ptr<void>>;

void Park(std::shared_ptr<void> request) {
    std::lock_guard<std::mutex> lock(gParkedMutex);
    gParked->push_back(std::move(request));
}

// Sends a host adapter inquiry and waits for its status, yielding between polls
// and bounded by kAdapterInquiryLimitMs. The request is parked when unanswered.
std::shared_ptr<AspiAdapterInquiry> AdapterInquiry(int adapter) {
    auto inquiry = std::make_shared<AspiAdapterInquiry>();
    std::memset(inquiry.get(), 0, sizeof *inquiry);
    inquiry->command = ASPI_CMD_HA_INQUIRY;
    inquiry->adapter = uint8_t(adapter);
    SendASPI32CommandFn send = gSendCommand.load(std::memory_order_acquire);
    if (!send) {
        inquiry->status = ASPI_STATUS_BAD_ADAPTER;
        return inquiry;
    }
    send(inquiry.get());
    const uint64_t start = nowMs();
    while (LoadStatus(inquiry->status) == REQUEST_PENDING) {
        if (nowMs() - start >= kAdapterInquiryLimitMs) {
            Park(inquiry);
            auto failed = std::make_shared<AspiAdapterInquiry>();
            std::memset(failed.get(), 0, sizeof *failed);
            failed->status = REQUEST_TIMED_OUT;
            return failed;
        }
        sleepMs(1);
    }
    return inquiry;
}

}  // namespace

uint8_t SendClaimRequest(AspiClaimRequest& request) {
    SendASPI32CommandFn send = gSendCommand.load(std::memory_order_acquire);
    if (!send) return ASPI_STATUS_BAD_ADAPTER;
    // A provider that answers late writes into a request of its own.
    auto sent = std::make_shared<AspiClaimRequest>(request);
    sent->status = REQUEST_PENDING;
    send(sent.get());
    const uint64_t start = nowMs();
    while (LoadStatus(sent->status) == REQUEST_PENDING) {
        if (nowMs() - start >= kAdapterInquiryLimitMs) {
            Park(sent);
            return REQUEST_TIMED_OUT;
        }
        sleepMs(1);
    }
    request = *sent;
    return request.status;
}

int BindAspiProvider(GetASPI32SupportInfoFn supportInfo, SendASPI32CommandFn sendCommand) {
    gSupportInfo.store(supportInfo, std::memory_order_release);
    gSendCommand.store(sendCommand, std::memory_order_release);
    if (!supportInfo || !sendCommand) return -1;
    const uint32_t info = supportInfo();
    const uint32_t status = (info >> 8) & 0xFF;
    const int count = int(info & 0xFF);
    return status == ASPI_STATUS_DONE ? count : -1;
}

int LoadAspiLibrary() {
    FreeAspiLibrary();
    const std::string folder = LibraryFolder();
    // Never a bare name or the current folder: only an absolute path is loaded.
    if (folder.empty() || folder[0] != '/') return -1;
    const std::string prefix = folder.back() == '/' ? folder + "lib" : folder + "/lib";

    static const char* const kNtFamily[] = {"VandrelASPI", "wnaspi32"};
    static const char* const kWin9xFamily[] = {"wnaspi32"};
    const bool win9x = (SystemVersionWord() & kWin9xFamilyBit) != 0;
    const char* const* names = win9x ? kWin9xFamily : kNtFamily;
    const size_t count = win9x ? std::size(kWin9xFamily) : std::size(kNtFamily);

    void* handle = nullptr;
    for (size_t i = 0; i < count && !handle; ++i) {
        const std::string path = prefix + names[i] + ".so";
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!handle) return -1;

    auto send = reinterpret_cast<SendASPI32CommandFn>(dlsym(handle, "SendASPI32Command"));
    auto info = reinterpret_cast<GetASPI32SupportInfoFn>(dlsym(handle, "GetASPI32SupportInfo"));
    if (!send || !info) {
        dlclose(handle);
        return -1;
    }
    gLibrary = handle;
    return BindAspiProvider(info, send);
}

void FreeAspiLibrary() {
    gSendCommand.store(nullptr, std::memory_order_release);
    gSupportInfo.store(nullptr, std::memory_order_release);
    if (gLibrary) {
        dlclose(gLibrary);
        gLibrary = nullptr;
    }
}

uint8_t GetRequestStatus(const ScsiRequestBlock& srb) { return LoadStatus(srb.status); }

void SetRequestStatus(ScsiRequestBlock& srb, uint8_t status) {
    std::atomic_ref<uint8_t>(srb.status).store(status, std::memory_order_release);
}

uint8_t SendScsiRequest(ScsiRequestBlock* srb) {
    SendASPI32CommandFn send = gSendCommand.load(std::memory_order_acquire);
    if (!send) {
        // No provider: the request fails as one to a host adapter that does not exist.
        SetRequestStatus(*srb, ASPI_STATUS_BAD_ADAPTER);
        return ASPI_STATUS_BAD_ADAPTER;
    }
    send(srb);
    return GetRequestStatus(*srb);
}

void AbandonScsiRequest(ScsiRequestBlock* srb) {
    if (GetRequestStatus(*srb) != REQUEST_PENDING) return;
    SendASPI32CommandFn send = gSendCommand.load(std::memory_order_acquire);
    if (send) {
        AspiAbortRequest abort{};
        abort.command = ASPI_CMD_ABORT;
        abort.adapter = srb->adapter;
        abort.request = srb;
        send(&abort);
    }
    // Pending, or aborted by the provider: either way it timed out here.
    for (uint8_t from : {uint8_t(REQUEST_PENDING), uint8_t(ASPI_STATUS_ABORTED)}) {
        uint8_t expected = from;
        if (std::atomic_ref<uint8_t>(srb->status)
                .compare_exchange_strong(expected, REQUEST_TIMED_OUT, std::memory_order_acq_rel))
            break;
    }
}

void ParkScsiRequest(std::shared_ptr<void> request) { Park(std::move(request)); }

AsyncScsiRequest::AsyncScsiRequest() : block_(std::make_shared<ScsiRequestBlock>()) {
    std::memset(block_.get(), 0, sizeof *block_);
    block_->status = REQUEST_DONE;
}

ScsiRequestBlock& AsyncScsiRequest::Fresh() {
    const uint8_t status = GetRequestStatus(*block_);
    if (status == REQUEST_PENDING || status == REQUEST_TIMED_OUT) {
        AbandonScsiRequest(block_.get());
        Park(block_);
    }
    block_ = std::make_shared<ScsiRequestBlock>();
    std::memset(block_.get(), 0, sizeof *block_);
    return *block_;
}

void AsyncScsiRequest::Abandon() { AbandonScsiRequest(block_.get()); }

void ExecScsiCommand(ScsiRequestBlock* srb, int pump) {
    SendScsiRequest(srb);
    // Only the status ends the wait: sense data is written before it, so a sense
    // byte alone says nothing about whether the request is finished.
    const uint64_t start = nowMs();
    const uint64_t limit = pump ? kScsiPumpedWaitLimitMs : kScsiWaitLimitMs;
    while (GetRequestStatus(*srb) == REQUEST_PENDING) {
        const uint64_t waited = nowMs() - start;
        if (waited >= limit) {
            AbandonScsiRequest(srb);
            break;
        }
        if (pump || (gPumpedScopes.load() > 0 && IsUiThread())) ProcessMessages();
        sleepMs(waited < kScsiFastPollMs ? 1 : kScsiSlowPollMs);
    }
    sleepMs(1);
}

PumpedCommands::PumpedCommands() { gPumpedScopes.fetch_add(1); }
PumpedCommands::~PumpedCommands() { gPumpedScopes.fetch_sub(1); }

void PrepareScsiRequest(ScsiRequestBlock& srb, int adapter, int target, int lun, uint8_t flags, void* data,
                        uint32_t dataLength, uint8_t cdbLength) {
    std::memset(&srb, 0, sizeof srb);
    srb.command = ASPI_CMD_EXEC_SCSI;
    srb.adapter = uint8_t(adapter);
    srb.flags = flags;
    srb.target = uint8_t(target);
    srb.lun = uint8_t(lun);
    srb.senseLength = 14;
    srb.cdbLength = cdbLength;
    srb.dataLength = dataLength;
    srb.data = data;
}

struct ScsiCommand::Request {
    ScsiRequestBlock srb;
    std::vector<uint8_t> data;
};

ScsiCommand::ScsiCommand(int adapter, int target, int lun, uint8_t flags, uint32_t dataLength, uint8_t cdbLength)
    : request_(std::make_unique<Request>()) {
    request_->data.assign(dataLength, 0);
    PrepareScsiRequest(request_->srb, adapter, target, lun, flags, dataLength ? request_->data.data() : nullptr,
                       dataLength, cdbLength);
}

ScsiCommand::~ScsiCommand() {
    if (GetRequestStatus(request_->srb) == REQUEST_TIMED_OUT) Park(std::shared_ptr<Request>(std::move(request_)));
}

ScsiRequestBlock& ScsiCommand::Srb() { return request_->srb; }
const ScsiRequestBlock& ScsiCommand::Srb() const { return request_->srb; }
uint8_t* ScsiCommand::Cdb() { return request_->srb.cdb; }
uint8_t* ScsiCommand::Data() { return request_->data.empty() ? nullptr : request_->data.data(); }
uint32_t ScsiCommand::DataLength() const { return uint32_t(request_->data.size()); }

uint8_t ScsiCommand::Execute(int pump) {
    ExecScsiCommand(&request_->srb, pump);
    return Status();
}

uint8_t ScsiCommand::Status() const { return GetRequestStatus(request_->srb); }

int GetHostAdapterCount() {
    auto inquiry = AdapterInquiry(0);
    return LoadStatus(inquiry->status) == ASPI_STATUS_DONE ? inquiry->adapterCount : 0;
}

void GetHostAdapterName(int adapter, char* name) {
    auto inquiry = AdapterInquiry(adapter);
    std::memcpy(name, inquiry->identifier, 16);
    name[16] = '\0';
    for (int i = 0; i < 16; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c > 0x7F) {
            name[i] = '\0';
            break;
        }
    }
}

int MsfToLba(int minutes, int seconds, int frames) { return minutes * 4500 + seconds * 75 + frames; }

void LbaToMsf(int lba, int& minutes, int& seconds, int& frames) {
    minutes = lba / 4500;
    seconds = (lba / 75) % 60;
    frames = lba % 75;
}

int BcdToBin(uint8_t bcd) { return (bcd & 0x0F) + (bcd >> 4) * 10; }

int KbpsToSpeedFactor(int kbps) { return kbps / 176; }

void SetAspiLibraryFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(gSeamMutex);
    gLibraryFolder = folder;
}
