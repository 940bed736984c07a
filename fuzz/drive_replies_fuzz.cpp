// Drive replies the engine reads as addresses, counts and offsets, from a
// provider that answers what the input says: READ TOC (track list and full
// table), disc and track information, mode pages and sector reads. The engine
// builds the disc layout, probes the track ends, reads labels, the disc state
// and the drive's capabilities from them.
//
// Input: replies of [opcode index][length, 2 bytes][bytes]; index 0 to 7 picks
// READ TOC, READ DISC INFORMATION, READ TRACK INFORMATION, MODE SENSE(10),
// MODE SENSE(6), READ CD, READ(10), READ BUFFER CAPACITY; bit 7 answers with
// CHECK CONDITION instead. Replies of one opcode are given in order, the last
// repeating.
#include <map>
#include <string>
#include <vector>

#include "EngineFuzz.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_disclayout.h"
#include "ScriptedProvider.h"

namespace {

constexpr uint8_t kOpcodes[] = {0x43, 0x51, 0x52, 0x5A, 0x1A, 0xBE, 0x28, 0x5C};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enginefuzz::Prepare();
    scripted::Provider& provider = scripted::Provider::Get();
    provider.Bind();
    std::map<uint8_t, std::vector<scripted::Answer>> answers;
    for (size_t at = 0; at + 3 <= size;) {
        const uint8_t pick = data[at];
        const size_t length = std::min<size_t>(size_t(data[at + 1]) << 8 | data[at + 2], size - at - 3);
        const std::vector<uint8_t> bytes(data + at + 3, data + at + 3 + length);
        at += 3 + length;
        auto& list = answers[kOpcodes[(pick & 0x7F) % sizeof kOpcodes]];
        if (pick & 0x80) list.push_back(scripted::Answer::Check(bytes.empty() ? 3 : bytes[0] & 0x0F, 0x11, 0));
        else list.push_back(scripted::Answer::Done(bytes));
    }
    for (auto& [opcode, list] : answers) provider.Script(opcode, -1, list);

    for (int method = 0; method < 3; method += 2) {
        const DiscRecorder recorder{0, 1, 0, method, uint8_t(method == 0)};
        DiscLayoutRecord record;
        if (ReadTocRecord(recorder, record) == 0) TrimTrackEnds(recorder, method == 0 ? 1 : 0, record);
        std::string label;
        int kind = 0;
        ReadSessionVolumeLabel(recorder, record.trackStart[0], label, kind);
    }
    uint8_t erasable = 0, blank = 0;
    int leadIn = 0, start = 0, next = 0, free = 0, mode = 0;
    ReadDiscInfo(0, 1, 0, &erasable, &blank, &leadIn);
    for (int track : {1, 2, 0xFF}) ReadTrackInfo(0, 1, 0, track, &start, &next, &free, &mode);
    ReadAtip(0, 1, 0);
    int writerKind = 0, readSpeed = 0, writeSpeed = 0, bufferKb = 0, blockLength = 0;
    uint8_t testWrite = 0, accurate = 0, cdda = 0, barCode = 0, upc = 0, isrc = 0;
    GetDriveCapabilities(0, 1, 0, &writerKind, &testWrite, &accurate, &cdda, &readSpeed, &writeSpeed, &bufferKb,
                         &barCode, &upc, &isrc);
    GetCurrentSpeeds(0, 1, 0, &readSpeed, &writeSpeed);
    GetSetBlockLength(0, 1, 0, 0, &blockLength);
    HasBufferUnderrunFree(0, 1, 0, 0);
    HasJustLink(0, 1, 0);
    // The write parameters page is read, changed at offsets the reply gives, and sent back.
    for (auto form : {SetWriteParams, SetWriteParamsRaw16, SetWriteParamsRaw96, SetWriteParamsRawCopy})
        form(0, 1, 0, WRITE_TYPE_RAW, 0, 128, 1, 1, 150);
    uint32_t bufferLength = 0, freeBytes = 0;
    ReadBufferCapacity(0, 1, 0, &bufferLength, &freeBytes);
    provider.Reset();
    return 0;
}
