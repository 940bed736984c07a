// Tunedisk_udfbridge: the UDF half of a DVD bridge image. The same file data
// that the ISO 9660 and Joliet directories describe is described a second time
// by a UDF 1.02 file system whose partition starts at U, the sector after the
// last directory sector. Inside the partition (block b is sector U + b):
//   0            File Set Descriptor, 1 its Terminating Descriptor
//   2 .. D+1     a File Entry per folder, depth-first pre-order from the root
//   D+2 .. E-1   a File Entry per file, in the files' ISO extent order
//   E .. E+I-1   the folders' File Identifier streams, in the folders' order
//   E+I on       the file data: every file's ISO extent minus U
// with E = D + F + 2. The volume structures (recognition sequence, the two
// descriptor sequences, integrity sequence, anchors) are placed by the image
// builder.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "Tunedisk_compilation.h"
#include "Tunedisk_iso9660.h"

// Fixed sectors of the volume structure.
inline constexpr uint32_t kUdfMainSequence = 32;
inline constexpr uint32_t kUdfReserveSequence = 48;
inline constexpr uint32_t kUdfIntegritySequence = 64;
inline constexpr uint32_t kUdfFirstAnchor = 256;
// The system area, ISO descriptors, recognition sequence and UDF volume
// structure take the first 257 sectors of a bridge image.
inline constexpr uint32_t kUdfVolumeHeaderSectors = 257;
// A unique ID of a File Entry other than the root's is its block + 13: the
// first folder after the root, at block 3, gets 16, the first one UDF leaves free.
inline constexpr uint32_t kUdfUniqueIdOffset = 13;

struct UdfBridgeLayout {
    uint32_t partitionStart = 0;     // U
    uint32_t folders = 0;            // D, the root included
    uint32_t files = 0;              // F
    uint32_t entrySectors = 0;       // E = D + F + 2
    uint32_t identifierSectors = 0;  // I
    uint32_t imageSectors = 0;       // N; the last sector holds the closing anchor

    uint32_t PartitionLength() const { return imageSectors - partitionStart - 1; }
    uint32_t FirstDataBlock() const { return entrySectors + identifierSectors; }
};

struct UdfStreamSize {
    uint64_t bytes = 0;
    uint32_t sectors = 0;
};

// The UDF description of a compilation whose ISO tree has been prepared:
// `sequence` is the folder sequence of the ISO path tables, whose order the
// files' File Entries follow.
class UdfBridge {
public:
    UdfBridge(const Compilation& compilation, const FolderSequence& sequence);

    // Bytes of a folder's File Identifier stream (the parent entry, one entry
    // per child folder and per file) and the sectors it takes.
    UdfStreamSize UdfTreeWalk(const CompilationFolder* folder) const;
    // D, F, E and I. false when the counts would not fit 32 bits.
    bool CountUdfTree(UdfBridgeLayout& layout) const;

    // Writes the File Set and Terminating Descriptors and every File Entry into
    // entryFile (block b at byte b x 2048) and the identifier streams into
    // identifierFile (block E + k at byte k x 2048); each file's File Entry
    // block goes into its UDF_FileICBPos. Both files must already hold E and I
    // zero sectors. false when a write failed or JobRunFlag was cleared.
    bool WriteUdfFileSetAndEntries(int entryFile, int identifierFile, const std::string& label, std::time_t time,
                                   const UdfBridgeLayout& layout);
    // Files placed first in the data area: their folder's File Entries come in
    // their order and point at their offsets from E + I; every other file's
    // data follows them. The identifier streams keep name order.
    void SetLeadingFiles(const LeadingFiles* leading) { leading_ = leading; }

private:
    // File Entries and stream sectors a subtree used.
    struct Used {
        uint32_t entries = 0;
        uint32_t sectors = 0;
    };
    bool WriteUdfDirectories(int entryFile, int identifierFile, const CompilationFolder* folder, bool isRoot,
                             uint32_t parentBlock, uint32_t ownBlock, uint32_t streamBlock, std::time_t time,
                             Used& used);

    const Compilation& compilation_;
    const FolderSequence& sequence_;
    uint32_t entrySectors_ = 0;  // E of the layout being written
    const LeadingFiles* leading_ = nullptr;
};

// The calendar time of a file's listed date ("YYYY/MM/DD") and time
// ("hh:mm:ss") on the local clock; `fallback` when they do not read as one.
std::time_t ListedFileTime(const CompilationFile& file, std::time_t fallback);
