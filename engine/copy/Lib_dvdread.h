// Lib_dvdread: Dupestack's source reads. ReadDvdToImage copies a DVD's first
// sectors into a ".dvm" image on the user-interface thread, in runs of 31
// sectors, deleting every part it made when the run fails. With error skipping
// a run that cannot be read is zero-filled and read once more sector by sector,
// whatever those reads give. FillDvdReadRing is the reader step of a DVD write:
// the copy ring's session-at-once reader over a ring of 63488-byte DVD slots,
// data slots only, from a DVD drive or a ".dvm" image.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Lib_audiocopy.h"  // kMsgCopyDiscToFile, kMsgWriteImageError
#include "Lib_copyring.h"
#include "Lib_dvmimage.h"

constexpr int kMsgBlocks = 119;               // " Blocks"
constexpr int kMsgWrPosition = 153;           // "Wr:["

// Sector counts of a DVD: 1 .. 2^31 - 1. A READ CAPACITY of 2^31 sectors or
// more (or a header announcing them) describes no DVD: an invalid answer.
constexpr uint64_t kDvdSectorLimit = uint64_t(1) << 31;
inline bool DvdSectorCountValid(uint64_t sectors) { return sectors > 0 && sectors < kDvdSectorLimit; }

struct DvdAddress {
    int adapter = 0;
    int target = 0;
    int lun = 0;
};

// Reads n sectors at lba into buffer with one attempt; on failure with
// errorSkip each sector is zeroed and read alone once, and the run counts as
// read; a sector that stays unreadable is counted in `replaced` when given.
// true when the run counts as read.
bool ReadDvdRun(const DvdAddress& source, int lba, int n, uint8_t* buffer, bool errorSkip,
                std::atomic<int>* replaced = nullptr);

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
// 0 otherwise, every part made deleted and extraParts 0. A count that is no
// DVD's (DvdSectorCountValid) reads nothing and gives 0, no file made. JobRunFlag cleared
// ends the run at the next run of sectors. Sectors error skipping replaced by
// zeros are counted in `replaced` when given.
int ReadDvdToImage(const std::string& imageName, const DvmHeader& header, int& extraParts, const DvdAddress& source,
                   bool errorSkip, bool temporary, DvdImageReadView* view = nullptr,
                   std::atomic<int>* replaced = nullptr);

// A DVD drive as the ring's source: ReadDvdRun with one attempt; while the
// ring stays full, a one-sector read into the staging buffer now and then.
class DvdDriveRingSource : public RingSource {
public:
    DvdDriveRingSource(const DvdAddress& source, bool errorSkip, std::atomic<int>* replaced = nullptr)
        : source_(source), errorSkip_(errorSkip), replaced_(replaced) {}
    int SectorBytes() const override { return kDvdSectorBytes; }
    bool ReadRun(int lba, int n, uint8_t* dest) override {
        return ReadDvdRun(source_, lba, n, dest, errorSkip_, replaced_);
    }
    bool WantsKeepAlive() const override { return true; }
    void KeepAlive(int lba) override;

private:
    DvdAddress source_;
    bool errorSkip_;
    std::atomic<int>* replaced_;
};

// An open ".dvm" image as the ring's source, read on in order across its
// parts; the copy run opens the reader for each pass and closes it after.
class DvmRingSource : public RingSource {
public:
    explicit DvmRingSource(DvmReader& reader) : reader_(reader) {}
    int SectorBytes() const override { return kDvdSectorBytes; }
    bool ReadRun(int lba, int n, uint8_t* dest) override {
        (void)lba;
        return reader_.ReadRun(dest, n);
    }

private:
    DvmReader& reader_;
};

// The write's source range (before the reader thread starts): sectors
// firstLba .. lastLba, the all-read flag cleared, the reader gate opened.
void PublishDvdReadRange(int firstLba, int lastLba);

// The reader step run by ReadThread_SAO (RingReadSaoLoop(FillDvdReadRing)) over
// a ring allocated with kDvdCacheSlotBytes and CopyRingState.source set: a
// slot's count byte is the number of sectors in it (1 to 31); a read failure
// posts message 172 and clears JobRunFlag.
void FillDvdReadRing();
