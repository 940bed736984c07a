// The raw copier's source read from drive answers of the input: Sectorclone's
// job reading a source drive into a chosen ".rmg" image (the table of
// contents, the track-end probes, the layout check, the raw reads with their
// made-up sectors). An image the job keeps is one its own recording accepts;
// a job that fails keeps none.
//
// Input: as SectorScriptFuzz.h reads it. Options: bits 0-1 the read method
// (3 reads as 2), bit 2 the raw flag, bit 4 sectors that do not read answer
// NOT READY (else a medium error); bit 3 is not used (the job probes the
// track ends raw). Opcode indexes: 0 READ TOC (every format), 1 READ DISC INFORMATION,
// 2 READ TRACK INFORMATION, 3 MODE SENSE(10), 4 MODE SENSE(6), 5 MODE
// SELECT(6), 6 MODE SELECT(10), 7 READ BUFFER CAPACITY.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Lib_copysource.h"
#include "Lib_rawcopy.h"
#include "Lib_rmgimage.h"
#include "QuietCopyViews.h"
#include "SectorScriptFuzz.h"
#include "Sectorclone_copyrun.h"
#include "Sectorclone_msg.h"

namespace {

constexpr uint8_t kOpcodes[] = {0x43, 0x51, 0x52, 0x5A, 0x1A, 0x15, 0x55, 0x5C};
// Sectors the job may read (about 9 MB of image).
constexpr size_t kJobSectors = 4000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool catalogue = (InitSectorcloneMessages(), true);
    (void)catalogue;
    if (!sectorfuzz::Bind(data, size, kOpcodes)) return 0;
    sectorfuzz::SectorScript& script = sectorfuzz::Script();
    const uint8_t options = script.options;
    if (options & 0x10) script.key = 2, script.asc = 0x04, script.ascq = 0;
    script.budget = kJobSectors;
    if (AllocateCache(kFixedCacheSlots) != 0) return 0;

    const int method = std::min(options & 0x03, 2);
    CopySource = CopySourceRecord{};
    CopySource.index = 0;
    CopySource.drive = DiscRecorder{0, 1, 0, method, uint8_t((options >> 2) & 1)};
    SectorcloneJob job;
    job.destinationImage = true;
    job.destinationImagePath = sectorfuzz::ScratchFolder() + "/copy.rmg";
    job.tempFolder = sectorfuzz::ScratchFolder();
    ::unlink(job.destinationImagePath.c_str());
    quietviews::DiscCopy view;
    const int done = RunSectorcloneJob(view, job);

    struct stat st {};
    const bool kept = ::stat(job.destinationImagePath.c_str(), &st) == 0;
    if (done == 1) {
        // The image the job finished is one a copy from it accepts.
        if (!kept) __builtin_trap();
        const int handle = ::open(job.destinationImagePath.c_str(), O_RDONLY | O_CLOEXEC);
        DiscLayoutRecord header{};
        if (handle < 0 || ReadRmgHeader(handle, header) != IMAGE_HEADER_OK) __builtin_trap();
        ::close(handle);
    } else if (kept) {
        __builtin_trap();  // a failed job left its image
    }
    ::unlink(job.destinationImagePath.c_str());
    FreeCache();
    return 0;
}
