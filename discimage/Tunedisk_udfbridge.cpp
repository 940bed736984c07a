/*
 * Writes the UDF description of a compilation, its file set, File Entries and folder streams, into
 * two work files. CountUdfTree sizes everything first, and the resulting layout fixes all block
 * numbers. WriteUdfFileSetAndEntries then writes the file set and the files' entries, noting in
 * each file the block its entry got. WriteUdfDirectories comes last, because the folder streams
 * refer to those blocks. Writes go to computed positions, so the order of writing need not match
 * the order of blocks.
 */
#include "Tunedisk_udfbridge.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AppSeams.h"
#include "Lib_global.h"
#include "Lib_udf.h"
#include "Lib_writetable.h"
#include "Tunedisk_imagebuild.h"

namespace {

// Any value other than 1 counts as a stop, not just 0.
bool Aborted() { return JobRunFlag.load(std::memory_order_acquire) != 1; }

// Appends a File Identifier Descriptor to a stream that starts at block
// streamBlock; it is tagged with the block that holds its first byte.
void AppendIdentifier(std::vector<uint8_t>& stream, uint32_t streamBlock, const std::string& name, bool isDirectory,
                      bool isHidden, uint32_t icbBlock) {
    // The tag location follows from where the entry starts: at byte 4100 of the stream it is
    // streamBlock + 2, even if the entry runs on into the next block.
    size_t at = stream.size();
    size_t length = UdfFileIdentifierLength(name);
    stream.resize(at + length);
    uint32_t location = streamBlock + uint32_t(at / kUdfBlockSize);
    BuildUdfFileIdentifier(stream.data() + at, length, location, name, isDirectory, isHidden, icbBlock);
}

}  // namespace

std::time_t ListedFileTime(const CompilationFile& file, std::time_t fallback) {
    std::tm local{};
    if (std::sscanf(file.date.c_str(), "%d/%d/%d", &local.tm_year, &local.tm_mon, &local.tm_mday) != 3 ||
        std::sscanf(file.time.c_str(), "%d:%d:%d", &local.tm_hour, &local.tm_min, &local.tm_sec) != 3)
        return fallback;
    // The tm fields count years from 1900 and months from 0, so "2024/03/09" becomes 124 and 2.
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    local.tm_isdst = -1;  // the zone rules say whether daylight saving applied
    errno = 0;
    std::time_t t = std::mktime(&local);
    // -1 is also the valid time one second before the epoch. Clearing errno beforehand tells that
    // apart from a failure.
    return (t == std::time_t(-1) && errno != 0) ? fallback : t;
}

UdfBridge::UdfBridge(const Compilation& compilation, const FolderSequence& sequence)
    : compilation_(compilation), sequence_(sequence) {}

// Covers this one folder and does not descend. The lengths summed here must match what
// AppendIdentifier adds later, as the space for the streams is laid out from them.
UdfStreamSize UdfBridge::UdfTreeWalk(const CompilationFolder* folder) const {
    UdfStreamSize size;
    size.bytes = kUdfParentEntryBytes;
    for (const auto& child : folder->children) size.bytes += UdfFileIdentifierLength(child->text);
    for (const CompilationFile* file : FilesOfFolder(compilation_, folder))
        size.bytes += UdfFileIdentifierLength(file->caption);
    size.sectors = SectorsOfSize(size.bytes);
    return size;
}

bool UdfBridge::CountUdfTree(UdfBridgeLayout& layout) const {
    uint64_t folders = sequence_.size(), files = 0, sectors = 0;
    for (const FolderSequenceEntry& entry : sequence_) {
        files += FilesOfFolder(compilation_, entry.folder).size();
        sectors += UdfTreeWalk(entry.folder).sectors;
    }
    // The two extra blocks are the File Set Descriptor and its terminator: 3 folders and 10 files
    // give 15, blocks 0 to 14. The sums are 64-bit so that the limit is tested before narrowing,
    // and a refused layout stays unchanged.
    uint64_t entries = folders + files + 2;
    if (entries + sectors > UINT32_MAX) return false;
    layout.folders = uint32_t(folders);
    layout.files = uint32_t(files);
    layout.entrySectors = uint32_t(entries);
    layout.identifierSectors = uint32_t(sectors);
    return true;
}

bool UdfBridge::WriteUdfFileSetAndEntries(int entryFile, int identifierFile, const std::string& label,
                                          std::time_t time, const UdfBridgeLayout& layout) {
    // Kept for WriteUdfDirectories, which needs it to turn block numbers into offsets in the
    // identifier file.
    entrySectors_ = layout.entrySectors;
    static_assert(kUdfDescriptorBytes >= kUdfFileEntryMaxBytes);
    uint8_t descriptor[kUdfDescriptorBytes];
    BuildUdfFileSet(descriptor, 0, label, time, 2);
    if (!WriteFullAt(entryFile, descriptor, kUdfDescriptorBytes, 0)) return false;
    BuildUdfTerminator(descriptor, 1);
    if (!WriteFullAt(entryFile, descriptor, kUdfDescriptorBytes, kUdfBlockSize)) return false;

    // Folders take blocks 2 to D + 1; the files follow in their extent order.
    uint32_t block = 2 + layout.folders;
    // Files outside the leading group start behind it: with the data area at block 40 and 100
    // leading sectors, the first goes to 140, and if it takes 3 sectors the next goes to 143.
    uint32_t dataBlock = layout.FirstDataBlock() + (leading_ ? uint32_t(leading_->sectors) : 0);
    for (const FolderSequenceEntry& entry : sequence_) {
        const bool leads = leading_ && entry.folder == leading_->folder;
        const std::vector<CompilationFile*> files = leads ? leading_->files : FilesOfFolder(compilation_, entry.folder);
        for (size_t f = 0; f < files.size(); ++f) {
            CompilationFile* file = files[f];
            const uint32_t sectors = SectorsOfSize(file->size);
            const uint32_t at = leads ? layout.FirstDataBlock() + uint32_t(leading_->offsets[f]) : dataBlock;
            size_t length = BuildUdfFileEntry(descriptor, block, false, ListedFileTime(*file, time), 0,
                                              block + kUdfUniqueIdOffset, at, file->size, sectors);
            if (length == 0 || !WriteFullAt(entryFile, descriptor, length, uint64_t(block) * kUdfBlockSize))
                return false;
            // WriteUdfDirectories reads this number back when it lists the file in its folder's
            // stream.
            file->udfFileIcbPos = std::to_string(block);
            ++block;
            // Leading files get their place from their own offsets, and their sectors are already
            // counted in the starting value, so they must not advance the running block.
            if (!leads) dataBlock += sectors;
        }
        ProcessMessages();
        if (Aborted()) return false;
    }
    Used used;
    // The root's entry is at block 2, and the root is its own parent, hence the same number twice.
    return WriteUdfDirectories(entryFile, identifierFile, compilation_.Root(), true, 2, 2, layout.entrySectors, time,
                               used);
}

bool UdfBridge::WriteUdfDirectories(int entryFile, int identifierFile, const CompilationFolder* folder, bool isRoot,
                                    uint32_t parentBlock, uint32_t ownBlock, uint32_t streamBlock, std::time_t time,
                                    Used& used) {
    const UdfStreamSize own = UdfTreeWalk(folder);
    const bool hidden = (folder->stateIndex & 2) != 0;
    std::vector<uint8_t> stream;
    stream.reserve(size_t(own.bytes));
    AppendIdentifier(stream, streamBlock, std::string(), true, hidden, parentBlock);

    // The count starts at 1 for the folder's own entry, and that gives the pre-order numbering. If
    // the root is at 2 and its first child has one subfolder, these take 3 and 4, and the second
    // child gets 2 + 3 = 5.
    used.entries = 1;
    used.sectors = own.sectors;
    for (const auto& child : folder->children) {
        Used below;
        uint32_t childBlock = ownBlock + used.entries;
        if (!WriteUdfDirectories(entryFile, identifierFile, child.get(), false, ownBlock, childBlock,
                                 streamBlock + used.sectors, time, below))
            return false;
        AppendIdentifier(stream, streamBlock, child->text, true, (child->stateIndex & 2) != 0, childBlock);
        used.entries += below.entries;
        used.sectors += below.sectors;
    }
    // The files are listed in the order of FilesOfFolder even in the leading folder; the entry
    // block stored earlier links a name to its data, so the order of the data does not matter
    // here.
    for (const CompilationFile* file : FilesOfFolder(compilation_, folder))
        AppendIdentifier(stream, streamBlock, file->caption, false, (file->attribute & 2) != 0,
                         uint32_t(std::strtoul(file->udfFileIcbPos.c_str(), nullptr, 10)));

    // A stream of another length than planned would not fit the sectors set aside for it, and the
    // streams after it were placed by that plan.
    if (stream.size() != own.bytes) return false;
    // Zeros fill the last sector, while the File Entry below records the unpadded byte count.
    stream.resize(size_t(own.sectors) * kUdfBlockSize, 0);
    // The identifier file begins at block E, so E is subtracted: with E = 15, a stream at block 18
    // is written at byte 6144.
    const uint64_t streamOffset = uint64_t(streamBlock - entrySectors_) * kUdfBlockSize;
    if (!WriteFullAt(identifierFile, stream.data(), stream.size(), streamOffset)) return false;

    uint8_t entry[kUdfFileEntryMaxBytes];
    // The root has the unique ID 0; other folders use their block plus the offset, like the files.
    size_t length = BuildUdfFileEntry(entry, ownBlock, true, time, uint32_t(folder->children.size()),
                                      isRoot ? 0 : ownBlock + kUdfUniqueIdOffset, streamBlock, own.bytes, own.sectors);
    if (!WriteFullAt(entryFile, entry, length, uint64_t(ownBlock) * kUdfBlockSize)) return false;
    ProcessMessages();
    // A stop request returns false, which also ends the calls for the folders above.
    return !Aborted();
}
