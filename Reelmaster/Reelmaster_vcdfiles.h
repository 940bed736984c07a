// Reelmaster_vcdfiles: the file tree of a video disc's first track (the
// standard's folders, one AVSEQ entry per MPEG track and the control files a
// player reads) and the two margin files that pad every MPEG track. Reelmaster
// writes the Super Reelbasic set, Reelbasic the Reelbasic 2.0 set. Numbers in
// the control files are big-endian and times packed BCD of LBA + 150.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Reelmaster_mpeg.h"
#include "Tunedisk_compilation.h"

// The type column of a data-track file item.
enum VCDFileType : int {
    VcdInfo = 0,
    VcdEntries = 1,
    VcdLot = 2,
    VcdPsd = 3,
    VcdLotX = 4,      // Reelbasic
    VcdPsdX = 5,      // Reelbasic
    VcdAvseq = 6,     // an MPEG track
    VcdScanData = 7,  // Reelmaster
    VcdSearch = 8,    // Reelmaster
    VcdTracks = 9,    // Reelmaster
};

// The state index of the standard's folders.
inline constexpr int kVcdFolderStateIndex = 48;
// The margins: units of 2324 zero bytes before and after every MPEG track.
inline constexpr int kFrontMarginSectors = 30;
inline constexpr int kRearMarginSectors = 43;

// Packed BCD of 0 to 99 (tens in the high nibble); values outside are clamped.
uint8_t ToBcd(int value);
// Minutes, seconds and frames of lba + 150 as three packed-BCD bytes.
void PutBcdMsf(uint8_t* p, int64_t lba);

// The temporary files of one run, each "" when not made. They live in a
// private folder made under the temporary location for the run; Remove
// deletes them and the folder.
struct VcdTempFiles {
    std::string folder;
    std::string info, entries, lot, psd;
    std::string scanData, search, tracks;  // Reelmaster
    std::string frontMargin, rearMargin;

    VcdTempFiles() = default;
    VcdTempFiles(const VcdTempFiles&) = delete;
    VcdTempFiles& operator=(const VcdTempFiles&) = delete;
    ~VcdTempFiles() { Remove(); }
    void Remove();
};

// What BuildVcdFileSet reads of the options window.
struct VcdFileSetOptions {
    std::string tempLocation;  // Label_TempFile
    bool mpeg2Folder = false;  // Reelmaster: Radio_MPEG2 ("MPEG2" instead of "MPEGAV")
    bool entryVcd = true;      // Reelmaster: Radio_ENTRYVCD ("ENTRYVCD", else "ENTRYSVD")
};

// Creates `path` in the run's private folder (never over an existing file or
// through a link), keeps it in `kept` as soon as it exists, and writes each of
// `writes` copies of `bytes` in full.
bool WriteVcdTempFile(const std::string& path, std::string& kept, const std::vector<uint8_t>& bytes, int writes = 1);

// The control files' bytes.
std::vector<uint8_t> BuildVcdInfoFile(VideoDiscProgram program, const MpegTrackList& tracks);
std::vector<uint8_t> BuildVcdEntriesFile(VideoDiscProgram program, const MpegTrackList& tracks, bool entryVcd);
std::vector<uint8_t> BuildVcdLotFile(int trackCount);
std::vector<uint8_t> BuildVcdPsdFile(int trackCount);
std::vector<uint8_t> BuildSvcdSearchFile(const MpegTrackList& tracks);
std::vector<uint8_t> BuildSvcdScanDataFile();
std::vector<uint8_t> BuildSvcdTracksFile(const MpegTrackList& tracks);

// Adds a CompilationFile item for an existing regular file under `folder`;
// the sector count is used for type 6 only. nullptr when nothing was added.
CompilationFile* AddVcdFileItem(Compilation& compilation, CompilationFolder* folder, const std::string& path,
                                const std::string& discName, int type, int64_t sectors);

// Builds the folders, AVSEQ entries, control files and margin files of the
// track list into a compilation that holds only its root. True when every
// file was written in full; on failure no temporary file is left. A list of
// more than 98 rows, or whose layout ends past 99:59:74, is refused.
bool BuildVcdFileSet(VideoDiscProgram program, Compilation& compilation, const MpegTrackList& tracks,
                     const VcdFileSetOptions& options, VcdTempFiles& temp);
