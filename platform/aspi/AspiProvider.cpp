// The ASPI provider (libVandrelASPI.so, also built as libwnaspi32.so): real
// drives through SG_IO on their own host adapters first, then the adapters of
// the virtual bus. Only the two entry points leave the library.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "SgBackend.h"
#include "VirtualBus.h"
#include "aspi_provider.h"

#define ASPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class Provider {
public:
    Provider() {
        const char* real = std::getenv("VANDREL_REAL_DRIVES");
        if (!(real && std::strcmp(real, "0") == 0)) sg_.scan();
        const std::string path = vbus::defaultBusPath();
        std::string error;
        // Whatever the bus file holds, the real drives stay available.
        try {
            if (vbus::ensureBusFile(path, &error)) bus_ = vbus::Bus::fromFile(path, &error);
        } catch (const std::exception& e) {
            bus_.reset();
            error = path + ": " + e.what();
        }
        // Nothing outside the library can read this bus's command log: keep none.
        if (bus_) bus_->setLogLimits(0, 0);
        // Discs changed in the bus file (by the disc tool) while the program runs.
        if (bus_) bus_->followFile(path);
        if (!bus_) std::fprintf(stderr, "VandrelASPI: virtual bus not available: %s\n", error.c_str());
        if (bus_)
            for (const std::string& warning : bus_->warnings())
                std::fprintf(stderr, "VandrelASPI: %s: %s\n", path.c_str(), warning.c_str());
    }

    int adapterCount() const { return sg_.adapterCount() + (bus_ ? bus_->adapterCount() : 0); }

    uint32_t send(void* request) {
        auto* bytes = static_cast<uint8_t*>(request);
        if (bytes[0] == ASPI_CMD_HA_INQUIRY) return adapterInquiry(static_cast<AspiAdapterInquiry*>(request));
        if (bytes[0] == ASPI_CMD_ABORT) return abort(static_cast<AspiAbortRequest*>(request));
        if (bytes[0] != ASPI_CMD_EXEC_SCSI) {
            vbus::publishStatus(bytes + 1, ASPI_STATUS_BAD_REQUEST);
            return ASPI_STATUS_BAD_REQUEST;
        }
        auto* exec = static_cast<AspiExecRequest*>(request);
        const int adapter = exec->adapter;
        if (adapter < sg_.adapterCount()) return sg_.execute(exec, adapter);
        if (bus_) return bus_->execute(exec, adapter - sg_.adapterCount());
        vbus::publishStatus(&exec->status, ASPI_STATUS_BAD_ADAPTER);
        return ASPI_STATUS_BAD_ADAPTER;
    }

private:
    // The virtual bus writes a request's data and sense when it takes it; only
    // its status comes later, so a request given up there needs nothing more.
    uint32_t abort(AspiAbortRequest* a) {
        auto* target = static_cast<AspiExecRequest*>(a->request);
        uint32_t result = ASPI_STATUS_BAD_REQUEST;
        if (target && a->adapter < sg_.adapterCount()) result = sg_.abandon(target);
        else if (target && bus_ && a->adapter < adapterCount()) result = ASPI_STATUS_DONE;
        vbus::publishStatus(&a->status, uint8_t(result));
        return result;
    }

    uint32_t adapterInquiry(AspiAdapterInquiry* q) {
        const int adapter = q->adapter;
        if (adapter >= adapterCount()) {
            vbus::publishStatus(&q->status, ASPI_STATUS_BAD_ADAPTER);
            return ASPI_STATUS_BAD_ADAPTER;
        }
        const std::string name = adapter < sg_.adapterCount() ? sg_.adapterName(adapter)
                                                              : bus_->adapterName(adapter - sg_.adapterCount());
        q->adapterCount = uint8_t(std::min(adapterCount(), 255));
        std::memset(q->identifier, 0, sizeof q->identifier);
        std::memcpy(q->identifier, name.data(), std::min(name.size(), sizeof q->identifier));
        vbus::publishStatus(&q->status, ASPI_STATUS_DONE);
        return ASPI_STATUS_DONE;
    }

    aspi::SgBackend sg_;
    std::unique_ptr<vbus::Bus> bus_;
};

Provider& provider() {
    static Provider instance;
    return instance;
}

}  // namespace

ASPI_EXPORT uint32_t GetASPI32SupportInfo(void) {
    try {
        const int count = provider().adapterCount();
        return (uint32_t(ASPI_STATUS_DONE) << 8) | uint32_t(count > 255 ? 255 : count);
    } catch (...) {
        return 0;
    }
}

ASPI_EXPORT uint32_t SendASPI32Command(void* request) {
    if (!request) return ASPI_STATUS_BAD_REQUEST;
    try {
        return provider().send(request);
    } catch (...) {
        vbus::publishStatus(static_cast<uint8_t*>(request) + 1, ASPI_STATUS_ERROR);
        return ASPI_STATUS_ERROR;
    }
}
