// Reelmaster_mpeg: the analysis of MPEG program-stream files into the rows of
// the video disc programs' track list (Reelmaster and Reelbasic share it):
// the first pack, MPEG-1 or MPEG-2, the sector layout (2048, 2324 or raw 2352
// bytes), the sector count, the first sequence header and the playing time.
// Qt-free: the window's gauge, message pump and cancel button reach the
// analysis through MpegImportMonitor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The two programs that share the video disc code.
enum class VideoDiscProgram { Reelmaster, Reelbasic };

// The import gauge, the message pump and the cancel flag of the add-file
// handler. The defaults do nothing and never cancel.
class MpegImportMonitor {
public:
    virtual ~MpegImportMonitor() = default;
    virtual void GaugeRange(int64_t /*maximum*/) {}
    virtual void GaugePosition(int64_t /*position*/) {}
    virtual void GaugeAdvance(int64_t /*bytes*/) {}
    // Lets pending window messages run; true once the import was cancelled.
    virtual bool Cancelled() { return false; }
};

inline constexpr int kRawSectorSize = 2352;
inline constexpr int kForm2SectorSize = 2324;
inline constexpr int kPlainSectorSize = 2048;
// Sync (12), header (4) and sub-header (8) before the pack of a raw sector.
inline constexpr int kRawPackOffset = 24;
// Pack search, layout detection and sector counting read two raw sectors at a time.
inline constexpr size_t kMpegBlockSize = 2 * kRawSectorSize;
// The track list holds at most this many rows (with the data track, 99 tracks).
inline constexpr int kMaxMpegTracks = 98;

// MPEG version from the byte after a pack start code.
enum : int { MpegUnknown = 0, Mpeg1 = 1, Mpeg2 = 2 };
int MpegVersionOf(uint8_t packByte);

// Frames of a playing time are 1/75 s; times end at 99:59:74.
struct PlayingTime {
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
};
// The packed form of the Reelmaster row's Data: minutes << 16 | seconds << 8 | frames.
uint32_t PackPlayingTime(const PlayingTime& time);
PlayingTime UnpackPlayingTime(uint32_t packed);
// A playing time from milliseconds, clamped at 99:59:74.
PlayingTime PlayingTimeOfMs(int64_t milliseconds);

// One row of ListView_Mpeg (its sub-items in MpegAnalysisTexts order).
struct MpegAnalysis {
    std::string caption;       // "Track": the row count right after the row was added
    bool checked = true;
    int imageIndex = -1;
    uint32_t data = 0;         // Reelmaster: PackPlayingTime, 0 when the time came from the sectors
    std::string path;          // sub-item 0
    std::string duration;      // 1: "%02d:%02d"
    std::string fileSize;      // 2: "%.2fMB" of sectors x 2048
    std::string frameSize;     // 3: "%d x %d" [" MPEG-1"|" MPEG-2"] [" (NTSC)"|" (PAL)"]
    std::string pictureRate;   // 4: "%.2fHz", empty for an unknown rate code
    int standard = 2;          // 5: 0 NTSC size, 1 PAL size, 2 anything else
    int64_t sectors = 0;       // 6: N
    int64_t offset = 0;        // 7: the first pack, or for raw sectors the start of its sector
    int sectorSize = 0;        // 8: 2048, 2324 or 2352
};
// Sub-items 0 to 8 in their fixed order, numbers as decimal text.
std::vector<std::string> MpegAnalysisTexts(const MpegAnalysis& row);

// The rows in recording order (the first row becomes track 2) and the two
// totals that every added row updates.
struct MpegTrackList {
    std::vector<MpegAnalysis> rows;
    int64_t sectorTotal = 0;
    int fileCount = 0;
};

// What one file's analysis found.
struct MpegFileFacts {
    int64_t offset = 0;
    int sectorSize = 0;
    int64_t sectors = 0;
    int width = 0;
    int height = 0;
    int rateCode = 0;
    int version = MpegUnknown;
};

// The first complete pack of `data`: positions up to `length` are walked; a
// byte at or beyond data.size() reads as zero, so no read leaves the data.
// offset/packLength/audio may be nullptr. With only zero bytes before the
// first pack: offset = that pack, packLength = walk end - pack (it may pass
// `length`); otherwise offset 0 and packLength = min(walk end, length).
void MpegPackWalk(std::span<const uint8_t> data, size_t length, size_t* offset, size_t* packLength, int* audio);

// Scans start codes from `start` while the position is below `end` and gives
// the position where the scan stopped (the next pack, the first picture-level
// start code, the end of a sequence header, or `end` or beyond). A packet's
// payload is searched for nested start codes too, iteratively and each place
// once; the first sequence header met gives width, height and rate code
// (each may be nullptr; untouched when none is met). Bytes at or beyond
// data.size() read as zero.
size_t MpegScanHeaders(std::span<const uint8_t> data, size_t start, size_t end, int* width, int* height,
                       int* rateCode);

// The file-handle steps of the analysis (handles of OpenFileHandle).
int MpegDetectSectorSize(int handle, int64_t offset);
bool MpegCountSectors(int handle, int64_t start, int& sectorSize, int64_t& count, MpegImportMonitor& monitor);
bool MpegFindSequenceInfo(int handle, int64_t start, int64_t blocks, int sectorSize, int& width, int& height,
                          int& rateCode, MpegImportMonitor& monitor);

// Analyses one file; true when it is usable (and the import not cancelled).
bool MpegAnalyseFile(const std::string& path, MpegFileFacts& facts, MpegImportMonitor& monitor);

// Playing time of a media file in milliseconds (libavformat), or -1.
int64_t MediaLength(const std::string& path);

// The row of an analysed file (caption and totals not yet set). lengthMs < 0
// takes the time from the sector count at 75 sectors a second.
MpegAnalysis MakeMpegAnalysis(VideoDiscProgram program, const std::string& path, const MpegFileFacts& facts,
                              int64_t lengthMs);

// Analyses a file and appends its row, or shows the path and message 196
// "Invalid MPEG file !" (nothing when the import was cancelled). True when a
// row was added.
bool AddMpegTrack(VideoDiscProgram program, MpegTrackList& list, const std::string& path,
                  MpegImportMonitor& monitor);
