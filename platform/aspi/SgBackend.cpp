#include "SgBackend.h"

#include <dirent.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

namespace aspi {

namespace {

constexpr int kTypeRom = 5;

// ASPI host adapter status values.
constexpr uint8_t kHostTimeout = 0x09;
constexpr uint8_t kHostSelectionTimeout = 0x11;
constexpr uint8_t kHostPhaseError = 0x14;

// Linux host and driver status codes of sg_io_hdr.
constexpr uint16_t kDidNoConnect = 0x01;
constexpr uint16_t kDidTimeOut = 0x03;
constexpr uint16_t kDriverTimeout = 0x06;

void publish(uint8_t* status, uint8_t value) {
    std::atomic_ref<uint8_t>(*status).store(value, std::memory_order_release);
}

}  // namespace

SgBackend::~SgBackend() {
    for (Adapter& a : adapters_)
        for (Drive& d : a.drives)
            if (d.fd >= 0) ::close(d.fd);
}

uint32_t SgBackend::timeoutMsFor(uint8_t opcode) {
    switch (opcode) {
    case 0x04:  // FORMAT UNIT
    case 0x35:  // SYNCHRONIZE CACHE
    case 0x5B:  // CLOSE TRACK/SESSION
    case 0xA1:  // BLANK
        return 3600 * 1000;
    default:
        return 120 * 1000;
    }
}

void SgBackend::scan(const std::string& devDir) {
    DIR* dir = ::opendir(devDir.c_str());
    if (!dir) return;
    std::vector<std::pair<int, std::string>> nodes;
    while (dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (std::strncmp(name, "sg", 2) != 0 || !name[2]) continue;
        bool digits = std::all_of(name + 2, name + std::strlen(name), [](char ch) { return ch >= '0' && ch <= '9'; });
        if (!digits || std::strlen(name) > 6) continue;
        nodes.emplace_back(std::atoi(name + 2), devDir + "/" + name);
    }
    ::closedir(dir);
    std::sort(nodes.begin(), nodes.end());

    std::map<int, Adapter> hosts;
    for (const auto& [number, path] : nodes) {
        (void)number;
        int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        sg_scsi_id id{};
        int version = 0;
        // SG_GET_VERSION_NUM tells an sg node from any other character device.
        if (::ioctl(fd, SG_GET_VERSION_NUM, &version) < 0 || ::ioctl(fd, SG_GET_SCSI_ID, &id) < 0 ||
            id.scsi_type != kTypeRom || id.scsi_id < 0 || id.scsi_id > 15 || id.lun < 0 || id.lun > 7) {
            ::close(fd);
            continue;
        }
        // SG_IO waits for the command; only the open had to avoid blocking.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        Adapter& a = hosts[id.host_no];
        a.host = id.host_no;
        const bool taken = std::any_of(a.drives.begin(), a.drives.end(),
                                       [&](const Drive& d) { return d.target == id.scsi_id && d.lun == id.lun; });
        if (taken) {  // the same id on another channel of the host: ASPI cannot address it
            ::close(fd);
            continue;
        }
        a.drives.push_back({fd, id.scsi_id, id.lun});
    }
    for (auto& [host, adapter] : hosts) {
        (void)host;
        adapters_.push_back(std::move(adapter));
    }
}

std::string SgBackend::adapterName(int adapter) const {
    if (adapter < 0 || adapter >= adapterCount()) return {};
    return "Linux SCSI " + std::to_string(adapters_[adapter].host);
}

uint32_t SgBackend::execute(AspiExecRequest* r, int adapter) {
    if (adapter < 0 || adapter >= adapterCount()) {
        publish(&r->status, ASPI_STATUS_BAD_ADAPTER);
        return ASPI_STATUS_BAD_ADAPTER;
    }
    const uint8_t direction = r->flags & (ASPI_FLAG_DATA_IN | ASPI_FLAG_DATA_OUT);
    if (direction == (ASPI_FLAG_DATA_IN | ASPI_FLAG_DATA_OUT) ||
        (r->cdbLength != 6 && r->cdbLength != 10 && r->cdbLength != 12 && r->cdbLength != 16) ||
        (direction && r->dataLength && !r->data)) {
        publish(&r->status, ASPI_STATUS_BAD_REQUEST);
        return ASPI_STATUS_BAD_REQUEST;
    }
    const Drive* drive = nullptr;
    for (const Drive& d : adapters_[adapter].drives)
        if (d.target == r->target && d.lun == r->lun) drive = &d;
    if (!drive) {
        publish(&r->status, ASPI_STATUS_NO_DEVICE);
        return ASPI_STATUS_NO_DEVICE;
    }

    uint8_t cdb[16];
    std::memcpy(cdb, r->cdb, sizeof cdb);
    uint8_t sense[32] = {};
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.cmd_len = r->cdbLength;
    h.cmdp = cdb;
    h.sbp = sense;
    h.mx_sb_len = sizeof sense;
    h.timeout = timeoutMsFor(cdb[0]);
    if (direction && r->dataLength) {
        h.dxfer_direction = direction == ASPI_FLAG_DATA_IN ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
        h.dxferp = r->data;
        h.dxfer_len = r->dataLength;
    } else {
        h.dxfer_direction = SG_DXFER_NONE;
    }

    const size_t senseLength = std::min<size_t>(r->senseLength, sizeof r->sense);
    std::memset(r->sense, 0, senseLength);
    r->hostStatus = 0;
    r->targetStatus = 0;
    uint8_t status = ASPI_STATUS_DONE;
    if (::ioctl(drive->fd, SG_IO, &h) < 0) {
        r->hostStatus = kHostSelectionTimeout;
        status = ASPI_STATUS_ERROR;
    } else {
        if (h.host_status == kDidTimeOut || (h.driver_status & 0x0F) == kDriverTimeout)
            r->hostStatus = kHostTimeout;
        else if (h.host_status == kDidNoConnect)
            r->hostStatus = kHostSelectionTimeout;
        else if (h.host_status != 0)
            r->hostStatus = kHostPhaseError;
        r->targetStatus = h.status & 0xFE;
        if (r->targetStatus == 0x02 && h.sb_len_wr > 0)
            std::memcpy(r->sense, sense, std::min<size_t>(senseLength, h.sb_len_wr));
        if (r->hostStatus != 0 || r->targetStatus != 0) status = ASPI_STATUS_ERROR;
    }
    publish(&r->status, status);
    return status;
}

}  // namespace aspi
