// Shared part of the fuzz targets that read a disc's sectors from a drive the
// input scripts: the drive answers its other commands as ScriptedFuzz.h reads
// them, and its sector reads from a pattern of unreadable sectors.
//
// Input: byte 0 options (the target's), byte 1 a count n, n bytes of the
// unreadable pattern (one bit a sector address, bit k of byte k / 8 for the
// address's remainder modulo 8n; no bytes: every sector reads), then the
// replies of ScriptedFuzz.h. A sector read (READ CD, READ(10), the CD-DA
// reads 0xD4 and 0xD8) delivers its sectors up to the first unreadable one and
// fails there with the failure's sense; a sector that reads is non-zero bytes
// derived from its address. While a job runs (JobRunFlag), the sectors it
// reads are bounded: past `budget` the job is stopped as an Abort would.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Lib_writetable.h"
#include "ScriptedFuzz.h"

namespace sectorfuzz {

struct SectorScript {
    uint8_t options = 0;
    std::vector<uint8_t> pattern;
    // The sense of a sector that does not read.
    uint8_t key = 3, asc = 0x11, ascq = 0;
    // Sector read commands answered, and sectors delivered.
    size_t reads = 0;
    size_t sectors = 0;
    // Sectors a running job may read before it is stopped (0: no bound).
    size_t budget = 0;
    size_t jobSectors = 0;
};

inline SectorScript& Script() {
    static SectorScript script;
    return script;
}

inline bool Unreadable(int64_t lba) {
    const SectorScript& s = Script();
    if (s.pattern.empty()) return false;
    const int64_t bits = int64_t(s.pattern.size()) * 8;
    const int64_t bit = ((lba % bits) + bits) % bits;
    return (s.pattern[size_t(bit / 8)] >> (bit % 8)) & 1;
}

// The bytes a readable sector delivers: never 0.
inline uint8_t SectorByte(int64_t lba, size_t at) { return uint8_t(((uint64_t(lba) * 131 + at * 7) % 255) + 1); }

inline void FillSector(int64_t lba, uint8_t* block, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) block[i] = SectorByte(lba, i);
}

inline uint32_t Send(void* request) {
    auto* r = static_cast<AspiExecRequest*>(request);
    if (r->command != ASPI_CMD_EXEC_SCSI) return scriptedfuzz::Send(request);
    const uint8_t op = r->cdb[0];
    uint32_t count = 0;
    if (op == 0xBE) count = bytes::getBe24(r->cdb + 6);
    else if (op == 0x28) count = bytes::getBe16(r->cdb + 7);
    else if (op == 0xD4 || op == 0xD8) count = bytes::getBe32(r->cdb + 6);
    else return scriptedfuzz::Send(request);
    SectorScript& s = Script();
    ++s.reads;
    const int64_t lba = int32_t(bytes::getBe32(r->cdb + 2));
    const uint32_t block = count ? r->dataLength / count : 0;
    std::memset(r->sense, 0, sizeof r->sense);
    r->hostStatus = 0;
    r->targetStatus = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (Unreadable(lba + i)) {
            r->targetStatus = 2;
            r->sense[0] = 0x70;
            r->sense[2] = s.key;
            r->sense[7] = 10;
            r->sense[12] = s.asc;
            r->sense[13] = s.ascq;
            scriptedfuzz::Publish(&r->status, ASPI_STATUS_ERROR);
            return ASPI_STATUS_ERROR;
        }
        if (r->data && block) FillSector(lba + i, static_cast<uint8_t*>(r->data) + size_t(i) * block, block);
        ++s.sectors;
    }
    if (s.budget && JobRunFlag.load() == 1 && (s.jobSectors += count) > s.budget) JobRunFlag.store(0);
    scriptedfuzz::Publish(&r->status, ASPI_STATUS_DONE);
    return ASPI_STATUS_DONE;
}

// A folder of the process's own for the files a target's job writes.
inline const std::string& ScratchFolder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "sector-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) __builtin_trap();
        return pattern;
    }();
    return folder;
}

// Reads the options and the pattern, scripts the other replies with
// `opcodes` and binds the provider. false when the input is too short.
inline bool Bind(const uint8_t* data, size_t size, std::span<const uint8_t> opcodes) {
    if (size < 2) return false;
    SectorScript& s = Script();
    s = SectorScript{};
    s.options = data[0];
    const size_t n = std::min<size_t>(data[1], size - 2);
    s.pattern.assign(data + 2, data + 2 + n);
    scriptedfuzz::Script(data + 2 + n, size - 2 - n, opcodes);
    BindAspiProvider(&scriptedfuzz::SupportInfo, &Send);
    return true;
}

}  // namespace sectorfuzz
