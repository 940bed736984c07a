// Real CD/DVD drives through Linux SG_IO on /dev/sg*: one host adapter per
// Linux SCSI host, each drive at its SCSI id and LUN.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "aspi_provider.h"

namespace aspi {

class SgBackend {
public:
    SgBackend() = default;
    ~SgBackend();
    SgBackend(const SgBackend&) = delete;
    SgBackend& operator=(const SgBackend&) = delete;

    // Finds the CD/DVD devices (peripheral type 5) among /dev/sg* in devDir.
    void scan(const std::string& devDir = "/dev");
    int adapterCount() const { return int(adapters_.size()); }
    std::string adapterName(int adapter) const;
    // Runs an execute request on a device of adapter; writes sense, then status.
    uint32_t execute(AspiExecRequest* request, int adapter);

    // How long a command may take before the kernel aborts it.
    static uint32_t timeoutMsFor(uint8_t opcode);

private:
    struct Drive {
        int fd = -1;
        int target = 0;
        int lun = 0;
    };
    struct Adapter {
        int host = 0;
        std::vector<Drive> drives;
    };
    std::vector<Adapter> adapters_;
};

}  // namespace aspi
