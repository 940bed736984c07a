// Dupestack's copy set-up from drive answers of the input: the job of a DVD
// copy into a chosen ".dvm" image (the source checked: ready, copy
// protection, the medium, the used size from READ CAPACITY and the file
// system; then the disc read into the image, with error skipping when asked).
// A used size no DVD has ends the job before anything is read; an image the
// job keeps is one a copy from it accepts, holding the sectors it announces;
// a job that fails keeps none.
//
// Input: as SectorScriptFuzz.h reads it. Options: bit 0 "Ignore read errors",
// bit 1 sectors that do not read answer NOT READY (else a medium error).
// Opcode indexes: 0 READ DVD STRUCTURE, 1 GET CONFIGURATION, 2 READ CAPACITY,
// 3 READ FORMAT CAPACITIES, 4 READ TRACK INFORMATION, 5 READ DISC
// INFORMATION, 6 MODE SENSE(10), 7 TEST UNIT READY, 8 READ(10) (its sectors
// come from the pattern).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Dupestack_msg.h"
#include "Lib_aspi_dvd.h"
#include "Lib_dvdcopy.h"
#include "Lib_dvmimage.h"
#include "QuietCopyViews.h"
#include "SectorScriptFuzz.h"

namespace {

constexpr uint8_t kOpcodes[] = {0xAD, 0x46, 0x25, 0x23, 0x52, 0x51, 0x5A, 0x00, 0x28};
// Sectors the job may read (8 MB of image).
constexpr size_t kJobSectors = 4000;
constexpr int kCacheSlots = 150;

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool catalogue = (InitDupestackMessages(), true);
    (void)catalogue;
    if (!sectorfuzz::Bind(data, size, kOpcodes)) return 0;
    sectorfuzz::SectorScript& script = sectorfuzz::Script();
    if (script.options & 0x02) script.key = 2, script.asc = 0x04, script.ascq = 0;
    script.budget = kJobSectors;
    if (AllocateCache(kCacheSlots, kDvdCacheSlotBytes) != 0) return 0;

    DvdCopyJob job;
    job.source = DvdAddress{0, 1, 0};
    job.destinationImage = true;
    job.destinationImagePath = sectorfuzz::ScratchFolder() + "/copy.dvm";
    job.tempFolder = sectorfuzz::ScratchFolder() + "/";
    job.errorSkip = (script.options & 0x01) != 0;
    const std::string name = job.destinationImagePath;
    for (int part = 0; part < 8; ++part) ::unlink(DvmPartName(name, part).c_str());
    quietviews::DvdCopy view;
    const int done = RunDvdCopyJob(view, job);

    if (done == 1) {
        // The whole disc is in the image, and a copy from it accepts it.
        DvmHeader header;
        if (CheckDvmImage(name, header) != DvmCheck::Ok || !DvdSectorCountValid(header.SectorCount())) __builtin_trap();
        uint64_t held = 0;
        for (int part = 0; Exists(DvmPartName(name, part)); ++part)
            held += std::filesystem::file_size(DvmPartName(name, part)) - (part == 0 ? kDvmHeaderBytes : 0);
        if (held != uint64_t(header.SectorCount()) * kDvdSectorBytes) __builtin_trap();
    } else if (Exists(name)) {
        __builtin_trap();  // a failed job left its image
    }
    for (int part = 0; part < 8; ++part) ::unlink(DvmPartName(name, part).c_str());
    FreeCache();
    return 0;
}
