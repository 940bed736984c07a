// Reelmaster_vcdimage: the first track of a video disc, 598 Mode 2 Form 1
// sectors: an ISO 9660 file system with CD-XA marks in sectors 0 to 149, the
// control files at their fixed addresses from sector 150 and zero sectors to
// the end. The track is staged as header files in the run's private folder and
// a write list that the sector feeder reads back to back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Reelmaster_mpeg.h"
#include "Reelmaster_vcdfiles.h"
#include "Tunedisk_iso9660.h"

// Fixed addresses of the first track.
inline constexpr uint32_t kVcdInfoLba = 150;
inline constexpr uint32_t kVcdEntriesLba = 151;
inline constexpr uint32_t kVcdLotLba = 152;
inline constexpr uint32_t kVcdPsdLba = 184;
inline constexpr uint32_t kVcdScanDataLba = 185;
inline constexpr uint32_t kVcdSearchLba = 186;
inline constexpr uint32_t kVcdTracksLba = 187;
// Bytes of the CD-XA field every directory record carries after its name.
inline constexpr size_t kVcdXaFieldSize = 14;
// CD-XA attributes of the directory records.
inline constexpr uint16_t kXaAttrDirectory = 0x8D55;
inline constexpr uint16_t kXaAttrForm1File = 0x0D55;
inline constexpr uint16_t kXaAttrMpegFile = 0x1555;

// Fills the 2048-byte primary volume descriptor of a video disc: the ISO 9660
// fields with the CD-XA system and application identifiers and mark.
void BuildVcdPrimaryDescriptor(uint8_t* buffer, uint32_t lPathTableLba, const std::string& label,
                               uint32_t volumeSpaceSize, uint32_t pathTableBytes, const uint8_t* rootRecord,
                               const RecordingTime& time);

// The extent and data length of a file record by its type: the control files
// at their fixed addresses, an AVSEQ entry at `avseqExtent` claiming (N + 53)
// sectors; a row with a DiscPos keeps it.
struct VcdExtent {
    uint32_t extent = 0;
    uint32_t length = 0;
};
VcdExtent VcdFileExtent(const CompilationFile& file, uint32_t avseqExtent);

// The staged first track of one run.
struct VcdImageHeaders {
    // ListView_WriteFile: the files the feeder reads, in order.
    std::vector<std::string> writeList;
    // The header files made (counted for the clean-up).
    int headerCount = 0;
    // Sectors the listed files fill (598 for a complete track).
    int64_t listedSectors = 0;
};

// Stages the first track of the compilation made by BuildVcdFileSet in the
// temporary files' folder. `start` is the track's first LBA (0: the fixed
// addresses are absolute). False when the job was cancelled or a header could
// not be written; the write list then still names every file made.
bool BuildVcdImageHeaders(VideoDiscProgram program, const Compilation& compilation, const MpegTrackList& tracks,
                          const VcdTempFiles& temp, uint32_t start, VcdImageHeaders& headers);

// Deletes every file of the write list (header files, control files and pads)
// and clears the lists.
void CleanupVcdImageHeaders(VcdImageHeaders& headers);
