// The sector counter and the whole file analysis on arbitrary files: the
// input becomes a file of its own; the count with each starting sector size,
// then the analysis (first pack, layout, count, sequence header) must end and
// give a layout the rows can hold.
#include "Lib_global.h"
#include "Reelmaster_mpeg.h"

#include "FuzzInputFile.h"

#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzinput::MakeInputFile("mpeg-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzinput::WriteInput(data, size)) return 0;
    MpegImportMonitor monitor;
    int handle = OpenFileHandle(fuzzinput::Path(), fmOpenRead | fmShareDenyNone);
    if (handle <= 0) return 0;
    for (int start : {kPlainSectorSize, kForm2SectorSize}) {
        int sectorSize = start;
        int64_t count = -1;
        if (!MpegCountSectors(handle, 0, sectorSize, count, monitor)) __builtin_trap();
        if (count < 0 || (sectorSize != kPlainSectorSize && sectorSize != kForm2SectorSize)) __builtin_trap();
        if (start == kForm2SectorSize && sectorSize != kForm2SectorSize) __builtin_trap();
    }
    const int detected = MpegDetectSectorSize(handle, 0);
    if (detected != -1 && detected != 2048 && detected != 2324 && detected != 2352) __builtin_trap();
    ::close(handle);

    MpegFileFacts facts;
    if (MpegAnalyseFile(fuzzinput::Path(), facts, monitor)) {
        if (facts.sectors <= 0 || facts.offset < 0 || facts.offset >= int64_t(size)) __builtin_trap();
        if (facts.width <= 0 || facts.height <= 0) __builtin_trap();
    }
    return 0;
}
