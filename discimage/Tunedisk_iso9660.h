// Tunedisk_iso9660: the ISO 9660 and Joliet structures of a data session: the
// dates, the volume descriptors, the path tables and the directories of a
// compilation, with the sizing passes the layout needs before a byte is
// written. Sectors are 2048 bytes; numbers go through platform/common/Bytes.h.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Tunedisk_compilation.h"

inline constexpr uint32_t kIsoSectorSize = 2048;
inline constexpr size_t kVolumeDescriptorSize = 2048;
inline constexpr size_t kRootRecordSize = 34;
inline constexpr size_t kMaxDirectoryRecordSize = 255;
// Path table records name their parent with 16 bits.
inline constexpr size_t kMaxFolders = 65535;

// ---- dates ------------------------------------------------------------------------

// The time one image build carries in every descriptor and folder record.
struct RecordingTime {
    int year = 1900;  // 1900 to 2155, the years both date forms can hold
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int hundredths = 0;
    int zone = 0;  // offset from UTC at that time in quarter hours, east positive, daylight saving included
};

// The local clock now.
RecordingTime GetRecordingTime();
// The wall clock's seconds for what an image records as its build time (the
// UDF descriptors); follows the test seam below.
std::time_t ImageBuildTimeSeconds();
// Test seam: every later GetRecordingTime gives this instant (0 restores the clock).
void SetRecordingClockForTests(std::time_t seconds, long nanoseconds = 0);
// The local time of an instant.
RecordingTime RecordingTimeAt(std::time_t seconds, long nanoseconds = 0);
// The offset from UTC, in quarter hours, that the local clock had at this
// local date and time (daylight saving included); `fallback` when the system
// cannot tell.
int LocalZoneOf(int year, int month, int day, int hour, int minute, int second, int fallback);

// The time of a file row's Date and Time texts, in the zone the local clock
// had then (`fallbackZone` when the system cannot tell).
RecordingTime FileRecordingTime(const CompilationFile& file, int fallbackZone);

// Descriptor date: 16 digits "YYYYMMDDhhmmsscc" and the zone byte (17 bytes).
void PutDescriptorDate(uint8_t* p, const RecordingTime& time);
// Record date: years since 1900, month, day, hour, minute, second, zone (7 bytes).
void PutRecordDate(uint8_t* p, const RecordingTime& time);

// ---- text -------------------------------------------------------------------------

// UTF-16 big-endian bytes of a UTF-8 text (two bytes per unit, no terminator);
// a byte that is not UTF-8 becomes "_".
std::string ToUtf16Be(std::string_view text);
// The longest head of a UTF-8 text of at most maxBytes bytes that ends on a
// character boundary.
std::string_view CutUtf8(std::string_view text, size_t maxBytes);
// The longest head of a UTF-16 big-endian text of at most maxUnits units that
// does not split a surrogate pair.
std::string_view CutUtf16Be(std::string_view utf16be, size_t maxUnits);

// ---- records ----------------------------------------------------------------------

enum : uint8_t { IsoFlagHidden = 0x01, IsoFlagDirectory = 0x02 };

// Length of a directory record whose name has n bytes: 33 + n, plus a pad byte when n is even.
inline size_t DirectoryRecordLength(size_t n) { return 33 + n + (n % 2 == 0 ? 1 : 0); }
// Length of a path table record whose identifier has n bytes: 8 + n, plus a pad byte when n is odd.
inline size_t PathTableRecordLength(size_t n) { return 8 + n + (n % 2); }

// Writes DirectoryRecordLength(name.size()) bytes at p (the caller checks the
// length fits its 255 bytes); every byte that is not a field is zero.
void PutDirectoryRecord(uint8_t* p, uint32_t extent, uint32_t dataLength, const uint8_t date[7], uint8_t flags,
                        std::string_view name);
// The 34-byte "." record (name byte 0) that a volume descriptor carries for the root.
void BuildRootRecord(uint8_t* p, uint32_t extent, uint32_t dataLength, const RecordingTime& time);
// Writes PathTableRecordLength(id.size()) bytes at p, numbers little-endian (L
// table) or big-endian (M table).
void PutPathTableRecord(uint8_t* p, bool bigEndian, std::string_view id, uint32_t extent, uint16_t parentNumber);

// ---- volume descriptors -------------------------------------------------------

// What both volume descriptors carry.
struct VolumeFields {
    std::string label;          // the root folder's name
    uint32_t volumeSpaceSize;   // sectors of the session, pad included
    uint32_t lPathTable;        // first sector of the L path table
    uint32_t pathTableSize;     // bytes; the M table follows the L table's sectors
    const uint8_t* rootRecord;  // kRootRecordSize bytes
    RecordingTime time;
    std::string applicationId;  // ASCII, at most 128 bytes (64 characters in the Joliet descriptor)
};
// Fill a 2048-byte buffer (zero where no field is).
void BuildPrimaryDescriptor(uint8_t* buffer, const VolumeFields& fields);
void BuildJolietDescriptor(uint8_t* buffer, const VolumeFields& fields);
void BuildTerminator(uint8_t* buffer);

// ---- the trees of a compilation ---------------------------------------------------

// One folder in the order of the path tables and of the directories.
struct FolderSequenceEntry {
    uint32_t subCounter = 0;     // ordinal among its parent's children, from 0
    FolderKey mapData = 0;       // the folder's key
    FolderKey mapParentData = 0; // the parent's key (the root's own for the root)
    int level = 1;               // the root is 1
    std::string name;
    const CompilationFolder* folder = nullptr;
};
using FolderSequence = std::vector<FolderSequenceEntry>;

// All folders by level; within a level in depth-first order of the tree (so by
// parent number, then by name).
FolderSequence BuildFolderSequence(const CompilationFolder* root);

// The files a folder's directory lists, in list order; the root lists the
// files of folder key 0 first.
std::vector<CompilationFile*> FilesOfFolder(const Compilation& compilation, const CompilationFolder* folder);

// Files that take the first sectors of the data area, in an order and at
// offsets of their own (Moviestack's VIDEO_TS files): their folder's
// directories list them in this order, and every other new file follows them.
struct LeadingFiles {
    const CompilationFolder* folder = nullptr;
    std::vector<CompilationFile*> files;
    std::vector<uint64_t> offsets;  // each file's first sector, counted from the first file sector
    uint64_t sectors = 0;           // sectors they take, zero sectors between them included
};

// One folder's place on the disc (a row of ListView_WriteDir).
struct WriteDirRow {
    uint32_t parentNumber = 0;
    uint32_t startDir = 0;        // first sector of the ISO directory
    uint32_t data = 0;            // the folder's number (1-based position in FolderSequence)
    uint32_t dirSectorLen = 0;    // sectors of the ISO directory
    uint32_t startDirSvd = 0;     // the same for the Joliet directory
    uint32_t dirSectorLenSvd = 0;
};

// Byte or sector counts of the two trees.
struct TreeSizes {
    uint64_t iso = 0;
    uint64_t joliet = 0;
};

enum class IsoBuildError {
    None,
    Aborted,          // JobRunFlag cleared
    BadRecord,        // a name gives a directory record over 255 bytes, or is empty
    TooManyFolders,   // more than 65,535 folders
    FileTooLarge,     // a file of 4 GiB or more (the data length field has 32 bits)
    SessionTooLarge,  // a sector address beyond 32 bits
};

// The ISO 9660 (and in Joliet mode the Joliet) tree of a compilation. The
// passes run in the builder's order: Prepare (folder sequence, names, record
// sizes, limits), the sizing functions, SetCounters, WritePathTables,
// WriteDirectories. Every loop lets pending window messages run and stops when
// JobRunFlag is cleared.
class IsoVolume {
public:
    // folderShortNames: the ISO names of Joliet mode's folders by key (the 8.3
    // tree); files take theirs from their ISO column. Ignored in ISO mode,
    // where the names on the disc are the ISO names.
    IsoVolume(const Compilation& compilation, bool joliet,
              std::unordered_map<FolderKey, std::string> folderShortNames = {});

    IsoBuildError Prepare();

    const FolderSequence& Sequence() const { return sequence_; }
    bool Joliet() const { return joliet_; }

    // Bytes of the ISO and the Joliet path table.
    TreeSizes SizePathTables() const;
    // Sectors of a folder's ISO and Joliet directory; with recurse, summed over
    // the folder and every folder below it.
    TreeSizes SizeDirectories(const CompilationFolder* folder, bool recurse) const;
    // Sectors of the files the session writes (those not taken over from an earlier session).
    uint64_t SizeFiles() const;

    // The running sector counters: next ISO directory, next Joliet directory, next file.
    void SetCounters(uint32_t nextIsoDir, uint32_t nextJolietDir, uint32_t nextFile);
    void SetRecordingTime(const RecordingTime& time) { time_ = time; }
    // Bytes every directory record carries after its name: 0, or 14 for the
    // CD-XA field of the video discs, whose "." and ".." records are then 48
    // bytes each. Set before Prepare; it changes the sizing only.
    void SetSystemUseBytes(size_t bytes) { systemUseBytes_ = bytes; }
    // Files placed first in the data area (kept by the caller until the
    // directories are written); set before Prepare. SizeFiles then counts
    // their sectors, and WriteDirectories gives them their offsets from the
    // first file sector without calling onNewFile for them.
    void SetLeadingFiles(const LeadingFiles* leading) { leading_ = leading; }

    // Writes every path table record, gives each directory its extent and fills
    // the rows. The Joliet outputs stay empty in ISO mode.
    void WritePathTables(std::vector<uint8_t>& l, std::vector<uint8_t>& m, std::vector<uint8_t>& jolietL,
                         std::vector<uint8_t>& jolietM);
    // A new file met by WriteDirectories, with the extent it got; false stops the pass.
    using NewFileHandler = std::function<bool(const CompilationFile& file, uint32_t extent)>;
    // Writes every directory, each padded to whole sectors, and calls onNewFile
    // for each file the session writes, in extent order. false when a handler
    // refused or JobRunFlag was cleared.
    bool WriteDirectories(std::vector<uint8_t>& iso, std::vector<uint8_t>& joliet, const NewFileHandler& onNewFile);

    // Row of a folder key (after WritePathTables), or nullptr.
    const WriteDirRow* FindRow(FolderKey key) const;
    const std::vector<WriteDirRow>& Rows() const { return rows_; }

    // Called with the bytes each folder's directories added (the build's gauge).
    void SetProgress(std::function<void(uint64_t)> progress) { progress_ = std::move(progress); }

private:
    // The names and sizes of one folder's directory, made by Prepare.
    struct Plan {
        std::vector<const CompilationFile*> files;  // the root: folder key 0, then its own
        std::vector<std::string> childIso, childJoliet;
        std::vector<std::string> fileIso, fileJoliet;
        uint32_t isoSectors = 0;
        uint32_t jolietSectors = 0;
    };
    std::string IsoFolderName(const CompilationFolder* folder) const;
    void PlaceRecord(std::vector<uint8_t>& out, size_t& position, uint32_t extent, uint32_t length,
                     const uint8_t* date, uint8_t flags, std::string_view name);

    const Compilation& compilation_;
    bool joliet_;
    std::unordered_map<FolderKey, std::string> folderShortNames_;
    FolderSequence sequence_;
    std::vector<Plan> plans_;  // index for index with sequence_
    std::unordered_map<const CompilationFolder*, size_t> indexOf_;
    std::vector<WriteDirRow> rows_;
    std::unordered_map<FolderKey, size_t> rowOfKey_;
    uint64_t fileSectors_ = 0;
    uint32_t nextIsoDir_ = 0, nextJolietDir_ = 0, nextFile_ = 0;
    RecordingTime time_;
    std::function<void(uint64_t)> progress_;
    size_t systemUseBytes_ = 0;
    const LeadingFiles* leading_ = nullptr;
    std::unordered_map<const CompilationFile*, uint64_t> leadingOffsets_;
};

// The directory sizing rule: bytes of a directory whose records (after "."
// and "..", dotBytes together) have these lengths, when no record may straddle
// a sector.
uint64_t DirectoryBytes(const std::vector<size_t>& recordLengths, uint64_t dotBytes = 68);
