// Tunedisk_imagebuild: the layout of a data session and its staging. Before a
// compilation is recorded or written to an image file, everything of the
// session that is not a source file's content (system area, volume
// descriptors, path tables, directories, pad) is staged as header files in a
// private folder of the run, small files are packed into one staging file, and
// the WriteList names, in disc order, every file whose bytes form the session.
// BuildWriteTable hands it to the recording engine's WriteTable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Lib_global.h"
#include "Tunedisk_compilation.h"
#include "Tunedisk_iso9660.h"
#include "Tunedisk_udfbridge.h"

// ---- the progress window as the builders use it -------------------------------

enum class ProgressStatusBar : int { Phase = 0, Track, Time, RdWr, FileName };
// Gauge colours (0x00BBGGRR).
inline constexpr uint32_t kGaugeBlue = 0xFF0000;
inline constexpr uint32_t kGaugeYellow = 0x00FFFF;

// The progress window (TForm_Progress): its status panels, the progress gauge
// PercentBar_Progress, the Abort button, showing and closing. This base keeps
// the state (and is what runs without a window); the window overrides the
// setters to show it, calling the base.
class ProgressDisplay {
public:
    virtual ~ProgressDisplay() = default;

    virtual void SetStatusText(ProgressStatusBar bar, int panel, const std::string& text);
    const std::string& StatusText(ProgressStatusBar bar, int panel) const;

    virtual void SetGaugeColor(uint32_t color) { gaugeColor_ = color; }
    virtual void SetGaugeRange(int64_t minimum, int64_t maximum);
    virtual void SetGaugePosition(int64_t position) { gaugePosition_ = position; }
    virtual void SetGaugeVisible(bool visible) { gaugeVisible_ = visible; }
    uint32_t GaugeColor() const { return gaugeColor_; }
    int64_t GaugeMinimum() const { return gaugeMinimum_; }
    int64_t GaugeMaximum() const { return gaugeMaximum_; }
    int64_t GaugePosition() const { return gaugePosition_; }
    bool GaugeVisible() const { return gaugeVisible_; }

    virtual void SetAbortEnabled(bool enabled) { abortEnabled_ = enabled; }
    bool AbortEnabled() const { return abortEnabled_; }

    // Shows the window; CloseWindow restores the application window, focuses the
    // progress window and closes it.
    virtual void ShowWindow() { shown_ = true; }
    virtual void CloseWindow() { shown_ = false; }
    bool Shown() const { return shown_; }

private:
    static constexpr int kBars = 5, kPanels = 3;
    std::string texts_[kBars][kPanels];
    uint32_t gaugeColor_ = kGaugeBlue;
    int64_t gaugeMinimum_ = 0, gaugeMaximum_ = 100, gaugePosition_ = 0;
    bool gaugeVisible_ = false;
    bool abortEnabled_ = false;
    bool shown_ = false;
};

// ---- the write list ---------------------------------------------------------------

// One file of the session in disc order.
struct WriteListEntry {
    std::string pathName;  // the file to read
    int use2KTemp = 0;     // 1: the bytes lie in the small-files pack
    uint64_t offset = 0;   // where in the pack
    uint64_t length = 0;   // how many bytes in the pack
    uint64_t size = 0;     // bytes of the file: for a source file its size when it was added
    size_t position = 0;   // the entry's index
};

// Where everything of a session lies (sector numbers are absolute; the session
// starts at `start`).
struct ImageLayout {
    uint32_t start = 0;              // S
    uint32_t descriptorSectors = 0;  // nd: 2, or 3 with Joliet
    uint32_t pathTableSectors = 0;   // P
    uint32_t jolietPathSectors = 0;  // J
    uint32_t isoDirSectors = 0;      // DI
    uint32_t jolietDirSectors = 0;   // DJ
    uint32_t udfSectors = 0;         // E + I: UDF File Entries and identifier streams (DVD bridge image)
    uint32_t fileSectors = 0;        // F
    uint32_t total = 0;              // T
    uint32_t pad = 0;

    uint32_t SessionSize() const { return total + pad; }
    uint32_t LPathTable() const { return start + 16 + descriptorSectors; }
    uint32_t MPathTable() const { return LPathTable() + pathTableSectors; }
    uint32_t JolietLPathTable() const { return MPathTable() + pathTableSectors; }
    uint32_t JolietMPathTable() const { return JolietLPathTable() + jolietPathSectors; }
    uint32_t FirstIsoDir() const { return JolietMPathTable() + jolietPathSectors; }  // D0
    uint32_t FirstJolietDir() const { return FirstIsoDir() + isoDirSectors; }
    uint32_t UdfPartitionStart() const { return FirstJolietDir() + jolietDirSectors; }  // U
    uint32_t FirstFile() const { return UdfPartitionStart() + udfSectors; }
};

// The layout of a session at `start` from the sizing passes: T = 16 + nd + 2P +
// 2J + DI + DJ + F; the pad is 150 sectors, or 300 - T when T is below 150.
// false when a sector address would not fit 32 bits. A boot record (ISO 9660
// naming only) takes the Joliet descriptor's place: nd = 3.
bool ComputeImageLayout(uint32_t start, bool joliet, TreeSizes pathTableBytes, TreeSizes directorySectors,
                        uint64_t fileSectors, ImageLayout& layout, bool bootRecord = false);
// The layout of a DVD image: with UDF the volume header is 257 sectors (nd =
// 241) and E + I UDF sectors come before the files; the pad is one sector when
// T is at least 299, else 300 - T.
bool ComputeDvdImageLayout(uint32_t start, bool joliet, bool udf, TreeSizes pathTableBytes,
                           TreeSizes directorySectors, uint64_t udfSectors, uint64_t fileSectors,
                           ImageLayout& layout, bool bootRecord = false);

// The staged header files, by their suffix.
inline constexpr const char* kHeaderVol = "_vol.$Header$";
inline constexpr const char* kHeaderL = "_l.$Header$";
inline constexpr const char* kHeaderM = "_m.$Header$";
inline constexpr const char* kHeaderDir = "_dir.$Header$";
inline constexpr const char* kHeaderLSvd = "_l_svd.$Header$";
inline constexpr const char* kHeaderMSvd = "_m_svd.$Header$";
inline constexpr const char* kHeaderDirSvd = "_dir_svd.$Header$";
inline constexpr const char* kHeaderPause = "_pause.$Header$";
inline constexpr const char* kHeaderSFiles = "_SFiles.$Header$";
inline constexpr const char* kHeaderUdfFileSet = "_udf_file_set.$Header$";
inline constexpr const char* kHeaderUdfFileEntry = "_udf_file_entry.$Header$";

// Files of at most this many bytes go into the pack (one CD cache slot); the
// DVD programs use one DVD slot, 63488.
inline constexpr uint64_t kSmallFilesPackLimit = 61200;
inline constexpr uint64_t kDvdSmallFilesPackLimit = 63488;

struct ImageBuildSettings {
    std::string tempFolder;  // Label_TempFile: the staging folder is made below it
    uint64_t smallFileLimit = kSmallFilesPackLimit;
    std::string applicationId = "VANDREL TUNEDISK";
    bool udf = false;  // CheckBox_UDF: the DVD build bridges the image with UDF 1.02
    // Moviestack: the DVD build is BuildVideoImageHeaders (with udf on).
    bool dvdVideo = false;
};

enum class ImageBuildError {
    None,
    Aborted,          // JobRunFlag cleared
    Staging,          // the private folder or a staged file could not be made or written
    ReadFile,         // a small file could not be read for its recorded size (message 195 shown)
    BadRecord,        // a name gives a directory record over 255 bytes
    TooManyFolders,   // more than 65,535 folders
    FileTooLarge,     // a file of 4 GiB or more
    SessionTooLarge,  // sector addresses beyond 32 bits
    BootCatalog,      // the boot catalog could not be patched with the boot image's sector
    VideoTsName,      // a VIDEO_TS file name outside the DVD-Video rule (box shown, JobRunFlag cleared)
    VideoTsRoom,      // a VIDEO_TS file larger than the room its IFO declares (box shown, JobRunFlag cleared)
    VideoTsIncomplete,  // no VIDEO_TS.IFO, or a title set without its IFO (box shown, JobRunFlag cleared)
};

// One build at a time: BuildImageHeaders, then BuildWriteTable, the copy or
// recording, and CleanupImageHeaders (also run by the destructor), after
// success or failure alike. Runs on the user-interface thread.
class ImageBuilder {
public:
    ImageBuilder(Compilation& compilation, ProgressDisplay& progress);
    ~ImageBuilder();
    ImageBuilder(const ImageBuilder&) = delete;
    ImageBuilder& operator=(const ImageBuilder&) = delete;

    void SetSettings(const ImageBuildSettings& settings) { settings_ = settings; }
    const ImageBuildSettings& Settings() const { return settings_; }

    // Stages the session for start sector S: 1 on success, 0 on failure
    // (LastError says why; staged files stay until CleanupImageHeaders).
    int BuildImageHeaders(uint32_t startSector);
    // The DVD build: packs files of up to 63488 bytes, uses the DVD pad rule
    // and, with settings.udf, adds the UDF bridge. Same results.
    int BuildDvdImageHeaders(uint32_t startAddress);
    // Moviestack's build (what BuildDvdImageHeaders runs with settings.dvdVideo):
    // the DVD build whose VIDEO_TS files are checked by name, ordered and
    // placed first in the data area at the sectors their IFO files declare,
    // never packed. A bad name or a file larger than its room shows a box,
    // clears JobRunFlag and fails.
    int BuildVideoImageHeaders(uint32_t startAddress);
    // The 8.3 names of the ISO tree in Joliet mode, from the names of each
    // folder's files and subfolders: into each file's ISO column and the
    // folder tree of 8.3 names (ShortFolderNames). false when aborted.
    bool BuildShortNames();
    // Copies the WriteList into the engine's WriteTable with the header count and the pack.
    void BuildWriteTable();
    // Closes and deletes every staged file and the staging folder and empties
    // the build's lists. Source files are never touched.
    void CleanupImageHeaders();
    // The write list of a record-from-image job: the image as its only entry, no headers.
    void UseImageFile(const std::string& path, uint64_t size);

    ImageBuildError LastError() const { return error_; }
    const std::vector<WriteListEntry>& WriteList() const { return writeList_; }
    int HeaderCount() const { return headerCount_; }
    const ImageLayout& Layout() const { return layout_; }
    // The UDF part of the last DVD build with UDF.
    const UdfBridgeLayout& UdfLayout() const { return udfLayout_; }
    // The VIDEO_TS files of the last video build, as placed.
    const LeadingFiles& VideoTsPlacement() const { return leading_; }
    uint32_t SessionSize() const { return layout_.SessionSize(); }
    const RecordingTime& BuildTime() const { return time_; }
    const std::unordered_map<FolderKey, std::string>& ShortFolderNames() const { return shortFolderNames_; }
    // The private staging folder of the current build ("" when none).
    const std::string& StagingFolder() const { return staging_; }
    // Handle of the small-files pack (-1 when none is open).
    int PackHandle() const { return packHandle_; }

private:
    int BuildHeaders(uint32_t startSector, bool dvd, bool video);
    bool PlaceVideoTs();
    bool AddLeadingFiles(const std::string& stem);
    int Fail(ImageBuildError error);
    bool CreateStaged(const char* suffix, int& handle, std::string& path);
    bool AddNewFile(const CompilationFile& file);
    bool FlushPack();
    void Step(uint64_t bytes);

    Compilation& compilation_;
    ProgressDisplay& progress_;
    ImageBuildSettings settings_;
    ImageBuildError error_ = ImageBuildError::None;
    std::vector<WriteListEntry> writeList_;
    int headerCount_ = 0;
    ImageLayout layout_;
    UdfBridgeLayout udfLayout_;
    LeadingFiles leading_;
    uint64_t packLimit_ = kSmallFilesPackLimit;
    RecordingTime time_;
    std::unordered_map<FolderKey, std::string> shortFolderNames_;
    std::unique_ptr<IsoVolume> volume_;
    std::string staging_;
    std::vector<std::string> stagedPaths_;  // files this build created, to delete at clean-up
    std::string packPath_;
    int packHandle_ = -1;
    uint64_t packSize_ = 0;
    std::vector<uint8_t> packBuffer_;
    uint64_t gaugeBytes_ = 0;
};

// The capacity check of a recording run: 1 when a session of `sessionSize`
// sectors fits the disc's free blocks or overburning is allowed; else message
// 244 ("Error", stop icon) and 0.
int CheckDiscCapacity(uint64_t sessionSize, uint64_t freeBlocks, bool overburnChecked);

// Opens a source file for reading: regular files only, so that a path that
// has become a pipe or a device since it was added can never block the job.
// A handle above 0, or -1.
int OpenSourceFile(const std::string& path);
