// The partner-LUN keeper against a two-LUN recorder of the virtual bus: TEST
// UNIT READY to the partner LUN only while the poll flag is up, nothing for a
// writer without a partner, and a stop that joins at once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_devicescan.h"
#include "Lib_queuelun.h"
#include "Lib_recstate.h"
#include "Lib_writemachine.h"
#include "TimeSeam.h"
#include "VirtualBus.h"

namespace {

class PartnerLun : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "queuelun-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        useVirtualTime();
        const std::string json = R"({"adapters": [{"name": "A", "devices": [
            {"target": 2, "lun": 0, "kind": "cd-recorder"}, {"target": 2, "lun": 1, "kind": "cd-recorder"},
            {"target": 2, "lun": 2, "kind": "cd-recorder"}, {"target": 2, "lun": 3, "kind": "cd-recorder"}]}]})";
        std::string error;
        bus_ = vbus::Bus::fromJson(json, folder_, &error);
        ASSERT_TRUE(bus_) << error;
        const vbus::EntryPoints entry = vbus::bindEntryPoints(*bus_);
        ASSERT_EQ(BindAspiProvider(entry.getSupportInfo, entry.sendCommand), 1);
        RecordingState.partnerPoll.store(0);
    }
    void TearDown() override {
        StopAndDelete(thread_);
        RecordingState.partnerPoll.store(0);
        FreeAspiLibrary();
        vbus::unbindEntryPoints();
        bus_.reset();
        useRealTime();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    // The writer threads' recorder; the device table's current writer names
    // another drive, which the keeper must not follow.
    void Writer(int lun) {
        SetWriterTarget(0, 2, lun, 0, "VANDREL", "CD-R");
        CurrentWriter.adapter.store(0);
        CurrentWriter.target.store(5);
        CurrentWriter.lun.store(lun ^ 1);
    }
    // TEST UNIT READY commands per LUN of the recorder's target.
    std::vector<int> ReadyChecks() const {
        std::vector<int> perLun(8, 0);
        for (const vbus::LogEntry& e : bus_->logOf(0x00))
            if (e.target == 2) ++perLun[e.lun];
        return perLun;
    }
    void Pass(int ms) {
        for (int i = 0; i < ms; ++i) sleepMs(1);
    }

    std::string folder_;
    std::unique_ptr<vbus::Bus> bus_;
    std::unique_ptr<QueueLun> thread_;
};

TEST_F(PartnerLun, AsksThePartnerOnlyWhileThePollFlagIsUp) {
    struct Case {
        int writerLun;
        int partnerLun;  // -1: none
    } cases[] = {{0, 1}, {1, 0}, {2, -1}, {3, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("writer LUN " + std::to_string(c.writerLun));
        Writer(c.writerLun);
        thread_ = std::make_unique<QueueLun>(true);
        thread_->SetHigherPriority();
        thread_->Resume();
        Pass(50);
        EXPECT_EQ(ReadyChecks(), std::vector<int>(8, 0)) << "sent while the flag was down";
        RecordingState.partnerPoll.store(1);
        if (c.partnerLun >= 0) {
            for (int i = 0; i < 2'000'000 && ReadyChecks()[c.partnerLun] < 5; ++i) sleepMs(1);
            EXPECT_GE(ReadyChecks()[c.partnerLun], 5);
        } else {
            Pass(300);
        }
        RecordingState.partnerPoll.store(0);
        StopAndDelete(thread_);
        std::vector<int> checks = ReadyChecks();
        for (int lun = 0; lun < 8; ++lun)
            if (lun != c.partnerLun) {
                EXPECT_EQ(checks[lun], 0) << "LUN " << lun << " was asked";
            }
        bus_->clearLog();
    }
}

}  // namespace
