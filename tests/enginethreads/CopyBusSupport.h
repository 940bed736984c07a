// The emulated bus of the copy tests: a source reader at 0:1 and recorders,
// bound as the ASPI provider, and what each test leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>

#include "AppSeams.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_read.h"
#include "Lib_copysource.h"
#include "Lib_recstate.h"
#include "Lib_vandrel_dll.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "TimeSeam.h"
#include "VirtualBus.h"

namespace copytest {

// What a tool printed on standard output.
inline std::string RunTool(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> chunk;
        size_t n;
        while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
        ::pclose(pipe);
    }
    return out;
}

// Binds the bus, takes each drive's new-disc unit attention at LUN 0 of
// `targets`, and reads the source disc of the reader at 0:1.
inline void BindCopyBus(vbus::Bus& bus, std::initializer_list<int> targets) {
    const vbus::EntryPoints entry = vbus::bindEntryPoints(bus);
    ASSERT_EQ(BindAspiProvider(entry.getSupportInfo, entry.sendCommand), 1);
    for (int target : targets) {
        TestUnitReady(0, target, 0, 0);
        ASSERT_EQ(TestUnitReady(0, target, 0, 0), 1);
    }
    CopySource.kind = SOURCE_KIND_DRIVE;
    CopySource.drive = DiscRecorder{0, 1, 0, 0, 0};
    LoadSourceToc();
}

// The bus file's recorders: one at 0:2, and two behind a bridge at 0:3
// (LUN 0 in slot 5, LUN 1 in slot 2), after the source reader at 0:1.
inline const char* kCopyRecorderDevices = R"(
            {"target": 2, "lun": 0, "kind": "cd-recorder", "vendor": "VANDREL", "product": "CD-RW VR-4816",
             "spinUpMs": 0, "medium": {"type": "cd-r", "file": "copy.cdr"}},
            {"target": 3, "kind": "bridge", "luns": [
             {"lun": 0, "slot": 5, "spinUpMs": 0, "medium": {"type": "cd-r", "file": "lun0.cdr"}},
             {"lun": 1, "slot": 2, "spinUpMs": 0, "medium": {"type": "cd-r", "file": "lun1.cdr"}}]}]}]})";

// The recorders the copy writes to: both behind the bridge (their unit
// attention taken, the queue list and selection set), or the one at 0:2.
inline void UseCopyRecorders(bool bridge, int vendorType) {
    for (int lun : {0, 1}) {
        TestUnitReady(0, 3, lun, 0);
        ASSERT_EQ(TestUnitReady(0, 3, lun, 0), 1);
    }
    if (bridge) {
        for (int lun : {0, 1}) ASSERT_TRUE(AddQueueLun(lun, GetQueueLunSlot(0, 3, lun)));
        ASSERT_EQ(QueueSelectDrives(0, 3, QueueLunList.slotMask.load()), 0);
        SetWriterTarget(0, 3, 0, vendorType, "VANDREL", "CD-RW VR-4816");
    } else {
        SetWriterTarget(0, 2, 0, vendorType, "VANDREL", "CD-RW VR-4816");
    }
}

// The end of a copy test: the job stopped, no bridge list, no source, the
// bus unbound, the cache freed, the real clock back.
inline void ReleaseCopyBus(std::unique_ptr<vbus::Bus>& bus) {
    JobRunFlag.store(0);
    ClearQueueLunList();
    CopySource = CopySourceRecord{};
    FreeAspiLibrary();
    vbus::unbindEntryPoints();
    bus.reset();
    FreeCache();
    useRealTime();
}

}  // namespace copytest
