// Tunedisk_sessionimport: rebuilds the compilation from the last session of an
// appendable disc. The session's ISO 9660 or Joliet tree is read through a
// sector reader; folders are rebuilt as they are and the MP3 files are listed
// with their old extents (DiscPos), so that the next session points at the old
// data. The disc is outside input: every count and size taken from it is
// checked and bounded, and the first sector that cannot be read ends the import.
// Qt-free.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Tunedisk_compilation.h"

inline constexpr uint32_t kImportSectorSize = 2048;
// The import stopped at a sector that cannot be read, or at a damaged tree.
constexpr int kMsgImportUnreadable = 30108;
constexpr int kMsgImportDamaged = 30109;

// Reads one 2048-byte sector; false when it cannot be read.
using SectorReader = std::function<bool(uint32_t lba, uint8_t* sector)>;

// Two consecutive sectors of one structure (a path table or a directory),
// loaded when a read falls outside them.
class SectorWindow {
public:
    SectorWindow(const SectorReader& reader, uint32_t base) : reader_(reader), base_(base) {}
    // Copies count bytes at offset of the structure; false when a sector could
    // not be read (failedSector tells which) or the offset lies beyond 32-bit sectors.
    bool Read(uint64_t offset, size_t count, uint8_t* destination);
    uint32_t FailedSector() const { return failed_; }

private:
    bool Load(uint64_t first, uint64_t last);
    const SectorReader& reader_;
    uint32_t base_;
    int64_t first_ = -1, last_ = -1;
    uint32_t failed_ = 0;
    uint8_t bytes_[2 * kImportSectorSize] = {};
};

// Bounds of what an import accepts.
inline constexpr uint32_t kImportMaxPathTableBytes = 4u << 20;
inline constexpr uint32_t kImportMaxDirectoryBytes = 16u << 20;
inline constexpr uint64_t kImportMaxTreeBytes = 256u << 20;  // all directories of one import
inline constexpr uint32_t kImportMaxFolders = 65535;
inline constexpr int kImportMaxDescriptors = 32;

enum class ImportError {
    None,
    Unreadable,     // a sector could not be read
    NoDescriptor,   // no primary or Joliet descriptor before the terminator
    BadPathTable,   // a size, a parent number or a record length out of bounds
    BadDirectory,   // a directory size or record out of bounds
};

// One folder of the path table: its name (cleaned), its parent's record
// number (1-based) and its directory's extent.
struct ImportedFolder {
    std::string name;
    uint32_t parent = 1;
    uint32_t extent = 0;
};
// One file record of a directory.
struct ImportedFile {
    std::string name;  // cleaned, without the version suffix
    uint32_t extent = 0;
    uint32_t size = 0;
    uint8_t date[6] = {};  // years since 1900, month, day, hour, minute, second
    bool hidden = false;
};

// The disc's name made safe like a dropped name (JolietNameOf); "" when the
// name cannot be used ("", "." or "..").
std::string CleanDiscName(std::string_view name);
// A record name in the tree's kind (1 bytes as they are, 2 UCS-2 big-endian) as UTF-8.
std::string DiscNameText(const uint8_t* bytes, size_t count, int kind);

// The parts of the import, each on its own sector reader.
class SessionTreeReader {
public:
    explicit SessionTreeReader(SectorReader reader) : reader_(std::move(reader)) {}
    // The path table of the session at S in the tree of `kind` (1 ISO 9660, 2 Joliet).
    ImportError ReadDescriptor(uint32_t sessionStart, int kind, uint32_t& pathTable, uint32_t& pathTableSize);
    // Every folder of the path table in order; the first is the root (name "").
    ImportError ReadPathTable(uint32_t location, uint32_t size, int kind, std::vector<ImportedFolder>& folders);
    // The file records of the directory at extent (folders left out).
    ImportError ReadDirectory(uint32_t extent, int kind, std::vector<ImportedFile>& files);
    uint32_t FailedSector() const { return failed_; }

private:
    SectorReader reader_;
    uint32_t failed_ = 0;
    uint64_t directoryBytes_ = 0;
};

// Clears nothing: adds the session's folders below the compilation's root and
// its ".MP3" files with their old extents (a file whose name clashes with one
// already in its folder is left out). Each file name is shown as it is read
// (ShowSourcePath). failedSector gets the sector that could not be read.
ImportError ImportSessionTree(const SectorReader& reader, uint32_t sessionStart, int kind, Compilation& compilation,
                              uint32_t* failedSector = nullptr);

// The same from the recorder's disc: READ(10) of 2048-byte blocks, the drive's
// block length set to 2048 for the import and put back after.
ImportError ImportSessionFromRecorder(int adapter, int target, int lun, uint32_t sessionStart, int kind,
                                      Compilation& compilation, uint32_t* failedSector = nullptr);

// The data-disc programs' import: the same, taking over every file of the
// session, whatever its type.
ImportError ImportDataSessionTree(const SectorReader& reader, uint32_t sessionStart, int kind,
                                  Compilation& compilation, uint32_t* failedSector = nullptr);
ImportError ImportDataSession(int adapter, int target, int lun, uint32_t sessionStart, int kind,
                              Compilation& compilation, uint32_t* failedSector = nullptr);
