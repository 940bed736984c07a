// The CD programs' disc state and disc information on drive answers from the
// input: the disc state of the status bar and the session menu (each way the
// programs read it), the disc information tree in both modes and the Drive
// Info text. The layouts read stay within the disc's limits.
//
// Input: replies as ScriptedFuzz.h reads them. Opcode indexes (the first eight
// as drive_replies_fuzz has them): 0 READ TOC, 1 READ DISC INFORMATION, 2 READ
// TRACK INFORMATION, 3 MODE SENSE(10), 4 MODE SENSE(6), 5 READ CD, 6 READ(10),
// 7 READ BUFFER CAPACITY, 8 TEST UNIT READY, 9 READ CAPACITY, 10 GET
// CONFIGURATION.
#include "Lib_disclayout.h"
#include "Lib_discpresence.h"
#include "Lib_discpresence_info.h"
#include "ScriptedFuzz.h"

#include <utility>

namespace {

constexpr uint8_t kOpcodes[] = {0x43, 0x51, 0x52, 0x5A, 0x1A, 0xBE, 0x28, 0x5C, 0x00, 0x25, 0x46};

void CheckLayout(const DiscLayoutRecord& layout) {
    const int sessions = LayoutSessionCount(layout), tracks = LayoutTrackCount(layout);
    if (sessions < 0 || sessions > kLayoutMaxSessions || tracks < 0 || tracks > kLayoutMaxTracks) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int method = 0; method < 3; method += 2) {
        const DiscRecorder recorder{0, 1, 0, method, uint8_t(method == 0)};
        scriptedfuzz::Script(data, size, kOpcodes);
        ReadDiscState(recorder);
        CheckLayout(DiscState.layout);
        BuildSessionMenu(recorder, DiscState.layout);
        FreeSpaceText(DiscState.freeBlocks);
        MsfSpaceText(DiscState.freeBlocks);
    }
    const DiscRecorder recorder{0, 1, 0, 0, 1};
    scriptedfuzz::Script(data, size, kOpcodes);
    ReadDiscState(recorder, DiscStateReading{false, false, false});
    CheckLayout(DiscState.layout);
    for (const auto [writerKind, mode] : {std::pair{2, int(DISC_INFO_FULL)}, std::pair{1, int(DISC_INFO_BRIEF)}}) {
        scriptedfuzz::Script(data, size, kOpcodes);
        const DiscInfoTree tree = BuildDiscInfoTree(recorder, writerKind, mode);
        if (tree.sessionsRoot >= int(tree.roots.size())) __builtin_trap();
        CheckLayout(tree.layout);
    }
    scriptedfuzz::Script(data, size, kOpcodes);
    BuildDriveInfoText(recorder, 2, "fuzz");
    return 0;
}
