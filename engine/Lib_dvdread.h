// Lib_dvdread: Dupestack's source reads. ReadDvdToImage copies a DVD's first
// sectors into a ".dvm" image on the user-interface thread, in runs of 31
// sectors, deleting every part it made when the run fails. With error skipping
// a run that cannot be read is zero-filled and read once more sector by sector,
// whatever those reads give.
#pragma once

#include <cstdint>
#include <string>

#include "Lib_dvmimage.h"

constexpr int kMsgReadSourceErrorDvd = 172;  // "Read source disc data error !"
constexpr int kMsgOpenTempFileErrorDvd = 185; // "Open temp file error !"
constexpr int kMsgWriteImageError = 158;      // "Write image file error !"
constexpr int kMsgBlocks = 119;               // " Blocks"
constexpr int kMsgCopyDiscToFile = 156;       // "Copy disc to file ..."
constexpr int kMsgWrPosition = 153;           // "Wr:["

struct DvdAddress {
    int adapter = 0;
    int target = 0;
    int lun = 0;
};

// Reads n sectors at lba into buffer with one attempt; on failure with
// errorSkip each sector is zeroed and read alone once, and the run counts as
// read. true when the run counts as read.
bool ReadDvdRun(const DvdAddress& source, int lba, int n, uint8_t* buffer, bool errorSkip);

// What ReadDvdToImage shows; every call comes on the user-interface thread.
class DvdImageReadView {
public:
    virtual ~DvdImageReadView() = default;
    // Panel 3 of StatusBar_Time, panel 2 of StatusBar, PercentBar_Progress 0 ..
    // last shown; panel 0 of StatusBar_Time "Start:" with the date and time,
    // and Timer_Write_SAO enabled, counting from runStartMs (time seam).
    virtual void Started(const std::string& blocksText, const std::string& phaseText, int last, int64_t runStartMs) {
        (void)blocksText, (void)phaseText, (void)last, (void)runStartMs;
    }
    // Panel 4 of StatusBar and PercentBar_Progress after each run.
    virtual void Progress(const std::string& positionText, int position) { (void)positionText, (void)position; }
    // Timer stopped, panels cleared, gauge hidden.
    virtual void Finished() {}
};

// Copies header.SectorCount() sectors from LBA 0 of `source` into the image
// `imageName` (part 0 created exclusively when `temporary`). 1 when the whole
// disc is in the image, with the number of parts beyond part 0 in extraParts;
// 0 otherwise, every part made deleted and extraParts 0. JobRunFlag cleared
// ends the run at the next run of sectors.
int ReadDvdToImage(const std::string& imageName, const DvmHeader& header, int& extraParts, const DvdAddress& source,
                   bool errorSkip, bool temporary, DvdImageReadView* view = nullptr);
