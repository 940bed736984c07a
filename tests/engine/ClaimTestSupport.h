// A provider in front of the emulated bus that answers the drive claims a job
// takes as the real-drive provider does (granted, or refused because the disc
// is mounted), or knows no claims, and logs claims, releases and commands in
// the order they came.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "BusTestSupport.h"
#include "Lib_aspi.h"

namespace claimtest {

enum class ClaimAnswer { Grant, RefuseBusy, Unknown };

// The events of ClaimProvider::Events: a claim, a release, else a command's opcode.
constexpr int kClaim = -1, kRelease = -2;

struct ClaimLog {
    std::mutex mutex;
    std::vector<int> events;
    ClaimAnswer answer = ClaimAnswer::Grant;
    SendASPI32CommandFn forward = nullptr;
};
inline ClaimLog* gClaims = nullptr;

inline uint32_t ClaimingSend(void* request) {
    auto* bytes = static_cast<uint8_t*>(request);
    if (bytes[0] == ASPI_CMD_CLAIM && gClaims->answer != ClaimAnswer::Unknown) {
        auto* c = static_cast<AspiClaimRequest*>(request);
        const bool claim = c->flags & ASPI_CLAIM_FOR_JOB;
        {
            std::lock_guard<std::mutex> lock(gClaims->mutex);
            gClaims->events.push_back(claim ? kClaim : kRelease);
        }
        uint8_t status = ASPI_STATUS_DONE;
        if (claim && gClaims->answer == ClaimAnswer::RefuseBusy) {
            c->error = EBUSY;
            std::strcpy(c->device, "/dev/sr1");
            status = ASPI_STATUS_ERROR;
        }
        std::atomic_ref<uint8_t>(c->status).store(status, std::memory_order_release);
        return status;
    }
    if (bytes[0] == ASPI_CMD_EXEC_SCSI) {
        std::lock_guard<std::mutex> lock(gClaims->mutex);
        gClaims->events.push_back(static_cast<AspiExecRequest*>(request)->cdb[0]);
    }
    return gClaims->forward(request);
}

// Binds itself in front of a bus that is bound already; one at a time.
class ClaimProvider {
public:
    explicit ClaimProvider(vbus::Bus& bus) {
        const vbus::EntryPoints entry = vbus::bindEntryPoints(bus);
        claims_.forward = entry.sendCommand;
        gClaims = &claims_;
        BindAspiProvider(entry.getSupportInfo, ClaimingSend);
    }
    ~ClaimProvider() { gClaims = nullptr; }
    ClaimProvider(const ClaimProvider&) = delete;
    ClaimProvider& operator=(const ClaimProvider&) = delete;

    void SetAnswer(ClaimAnswer answer) { claims_.answer = answer; }
    std::vector<int> Events() {
        std::lock_guard<std::mutex> lock(claims_.mutex);
        return claims_.events;
    }

private:
    ClaimLog claims_;
};

// The emulated bus with a ClaimProvider bound in front of it.
class ClaimBus {
public:
    explicit ClaimBus(const std::string& json) : bus_(json), provider_(*bus_) {}
    bustest::BoundBus& bus() { return bus_; }
    void SetAnswer(ClaimAnswer answer) { provider_.SetAnswer(answer); }
    std::vector<int> Events() { return provider_.Events(); }

private:
    bustest::BoundBus bus_;
    ClaimProvider provider_;
};

// Where claims, releases and one kind of command fall in a log of events.
struct ClaimOrder {
    int claims = 0;
    size_t firstClaim, lastRelease = 0, firstCommand, lastCommand = 0;
    ClaimOrder(const std::vector<int>& events, bool (*isCommand)(int opcode))
        : firstClaim(events.size()), firstCommand(events.size()) {
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i] == kClaim) {
                ++claims;
                if (firstClaim == events.size()) firstClaim = i;
            }
            if (events[i] == kRelease) lastRelease = i;
            if (isCommand(events[i])) {
                if (firstCommand == events.size()) firstCommand = i;
                lastCommand = i;
            }
        }
    }
};

}  // namespace claimtest
