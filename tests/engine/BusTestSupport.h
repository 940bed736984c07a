// An in-process virtual bus bound as the ASPI provider, in virtual time, with
// its media kept in a private scratch folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "TimeSeam.h"
#include "VirtualBus.h"

namespace bustest {

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vandrel-bus-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Binds a bus made from `json` (media relative to the scratch folder, or to
// `folder` when one is given: a folder that outlives the bus, whose media
// files the disc tool reads once the bus is gone).
class BoundBus {
public:
    explicit BoundBus(const std::string& json, const std::string& folder = "")
        : folder_(folder.empty() ? scratch_.path() : folder) {
        useVirtualTime();
        MarkUiThread();
        std::string error;
        bus_ = vbus::Bus::fromJson(json, folder_, &error);
        if (!bus_) {
            ADD_FAILURE() << error;
            return;
        }
        const vbus::EntryPoints entry = vbus::bindEntryPoints(*bus_);
        EXPECT_EQ(BindAspiProvider(entry.getSupportInfo, entry.sendCommand), int(bus_->adapterCount()));
    }
    ~BoundBus() {
        FreeAspiLibrary();
        vbus::unbindEntryPoints();
        bus_.reset();
        useRealTime();
    }
    vbus::Bus& operator*() { return *bus_; }
    vbus::Bus* operator->() { return bus_.get(); }
    const std::string& folder() const { return folder_; }

private:
    ScratchFolder scratch_;
    std::string folder_;
    std::unique_ptr<vbus::Bus> bus_;
};

// The CDBs of the logged commands of one opcode.
inline std::vector<std::vector<uint8_t>> CdbsOf(const vbus::Bus& bus, uint8_t opcode) {
    std::vector<std::vector<uint8_t>> out;
    for (const vbus::LogEntry& e : bus.logOf(opcode)) out.push_back(e.cdb);
    return out;
}

}  // namespace bustest
