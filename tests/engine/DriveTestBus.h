// A virtual bus for the tests of the command operations: emulated drives on
// adapter 0, bound in process, in virtual time, with the message-box recorder
// in place. A reply hook can bend what a drive answers, to play a drive that
// answers nonsense.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "CdDrive.h"
#include "Lib_aspi.h"
#include "TimeSeam.h"
#include "VirtualBus.h"

namespace drivetest {

// Called after the drive answered a request and before the caller sees it.
using ReplyHook = std::function<void(AspiExecRequest& request)>;

inline ReplyHook& CurrentReplyHook() {
    static ReplyHook hook;
    return hook;
}
inline SendASPI32CommandFn& BusSend() {
    static SendASPI32CommandFn send = nullptr;
    return send;
}
// The bus answers synchronously, so the hook runs before the caller starts
// polling the status.
inline uint32_t HookedSend(void* request) {
    const uint32_t status = BusSend()(request);
    auto* r = static_cast<AspiExecRequest*>(request);
    if (CurrentReplyHook() && r->command == ASPI_CMD_EXEC_SCSI) CurrentReplyHook()(*r);
    return status;
}

class DriveTestBus : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "drive-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
        useVirtualTime();
        MarkUiThread();
    }
    void TearDown() override {
        CurrentReplyHook() = nullptr;
        FreeAspiLibrary();
        vbus::unbindEntryPoints();
        bus_.reset();
        useRealTime();
        std::error_code ec;
        std::filesystem::remove_all(scratch_, ec);
    }

    // devices: the "devices" list of adapter 0; medium files relative to the scratch folder.
    void StartBus(const std::string& devices) {
        const std::string json = R"({"adapters": [{"name": "Drive Tests", "devices": )" + devices + "}]}";
        std::string error;
        bus_ = vbus::Bus::fromJson(json, scratch_, &error);
        ASSERT_TRUE(bus_) << error;
        const vbus::EntryPoints entry = vbus::bindEntryPoints(*bus_);
        BusSend() = entry.sendCommand;
        ASSERT_EQ(BindAspiProvider(entry.getSupportInfo, HookedSend), 1);
    }
    void SetReplyHook(ReplyHook hook) { CurrentReplyHook() = std::move(hook); }

    vbus::Bus& bus() { return *bus_; }
    std::vector<vbus::LogEntry> Log(uint8_t opcode) const { return bus_->logOf(opcode); }
    void Fail(uint8_t opcode, uint32_t nth, vbus::Sense sense, uint32_t count = 1) {
        vbus::FaultRule rule = vbus::FaultRule::failNth(opcode, nth, sense);
        rule.count = count;
        bus_->addFault(rule);
    }
    std::string Scratch(const std::string& name) const { return scratch_ + "/" + name; }

    ScopedMessageBoxRecorder boxes_;
    std::string scratch_;
    std::unique_ptr<vbus::Bus> bus_;
};

}  // namespace drivetest
