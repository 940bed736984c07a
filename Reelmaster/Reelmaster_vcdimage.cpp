/*
 * Lays out the data track of a video disc image as an ordered list of files to be written one
 * after another. BuildVcdImageHeaders sizes the ISO structures, fixes their sector addresses,
 * composes descriptors, path tables and CD-XA directories in memory, and saves them in the
 * temporary folder that BuildVcdFileSet must already have made. Two zero-filled pads bring the
 * pieces to fixed positions, so the order of the write list has to agree with the extents recorded
 * in the directories. The job flag is polled along the way, and CleanupVcdImageHeaders deletes
 * what the list names.
 */
#include "Reelmaster_vcdimage.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "AppSeams.h"
#include "Bytes.h"
#include "Lib_writetable.h"
#include "Reelmaster_vcdtrack.h"

namespace {

constexpr int kSystemAreaSectors = 16;
constexpr int kDescriptorCount = 2;  // primary descriptor and terminator
constexpr int64_t kHeaderAreaSectors = 150;
// Units in an MPEG track beyond its N: front margin 30, rear margin 43, less the 20 sectors the entry does not claim.
constexpr int64_t kAvseqClaimExtra = 53;
// Distance from one MPEG extent to the next, less the track's own N. It counts all 73 margin units
// and the gap, while the directory entry claims only 53 units beyond N.
constexpr int64_t kAvseqStep = kFrontMarginSectors + kRearMarginSectors + kVcdTrackGap;

// Any value other than 1 stops the work at the next poll.
bool JobGoesOn() { return JobRunFlag.load(std::memory_order_acquire) == 1; }

// Rounds up: 2048 bytes are 1 sector, 2049 are 2, and 0 bytes need none.
uint32_t SectorsOf(uint64_t bytes) { return uint32_t((bytes + kIsoSectorSize - 1) / kIsoSectorSize); }

// Appends a directory record with its CD-XA field; a record that does not fit
// in the rest of the sector starts the next one.
void PlaceVcdRecord(std::vector<uint8_t>& out, uint32_t extent, uint32_t length, const uint8_t date[7], uint8_t flags,
                    std::string_view name, uint16_t attributes, uint8_t fileNumber) {
    const size_t isoLength = DirectoryRecordLength(name.size());
    const size_t recordLength = isoLength + kVcdXaFieldSize;
    // On a sector boundary this is a whole sector, so no padding is added. With 48 bytes left and
    // a 60-byte record, 48 zeros are appended first, since a directory record may not cross a
    // sector boundary.
    const size_t remaining = kIsoSectorSize - out.size() % kIsoSectorSize;
    if (recordLength > remaining) out.resize(out.size() + remaining, 0);
    const size_t at = out.size();
    out.resize(at + recordLength, 0);
    // Taken only after the resize, which may move the buffer.
    uint8_t* p = out.data() + at;
    PutDirectoryRecord(p, extent, length, date, flags, name);
    // PutDirectoryRecord knows nothing of the XA field, so the length byte is replaced by the full
    // length; otherwise a reader would look for the next record inside the field.
    p[0] = uint8_t(recordLength);
    uint8_t* xa = p + isoLength;
    bytes::putBe16(xa + 4, attributes);
    xa[6] = 'X';
    xa[7] = 'A';
    xa[8] = fileNumber;
}

void PadToSector(std::vector<uint8_t>& out) {
    out.resize(size_t(SectorsOf(out.size())) * kIsoSectorSize, 0);
}

bool WriteHeader(const std::string& path, std::string& kept, const std::vector<uint8_t>& bytes,
                 VcdImageHeaders& headers) {
    const bool ok = WriteVcdTempFile(path, kept, bytes);
    // Counted even when the write failed, as long as the file exists, because
    // CleanupVcdImageHeaders unlinks nothing while the count is 0.
    if (!kept.empty()) headers.headerCount++;
    return ok;
}

// The directories of every folder in path-table order; the control files met
// are kept by type for the write list.
bool WriteVcdDirectories(const Compilation& compilation, const IsoVolume& volume, const RecordingTime& now,
                         std::vector<uint8_t>& out, std::vector<std::pair<int, std::string>>& controlFiles) {
    uint8_t nowDate[7];
    PutRecordDate(nowDate, now);
    const std::string_view dot("\0", 1), dotDot("\1", 1);
    // Extent and XA file number run on across all folders, so each MPEG track gets its own; the
    // first has file number 1.
    uint32_t avseqExtent = uint32_t(kVcdFirstMpegLba);
    uint8_t avseqNumber = 0;
    const FolderSequence& sequence = volume.Sequence();
    const std::vector<WriteDirRow>& rows = volume.Rows();
    for (size_t i = 0; i < sequence.size() && i < rows.size(); ++i) {
        ProcessMessages();
        if (!JobGoesOn()) return false;
        const CompilationFolder* folder = sequence[i].folder;
        const WriteDirRow& row = rows[i];
        // Parent numbers count from 1 as in the path table, hence the subtraction.
        const WriteDirRow& parent = rows[row.parentNumber - 1];
        PlaceVcdRecord(out, row.startDir, row.dirSectorLen * kIsoSectorSize, nowDate, IsoFlagDirectory, dot,
                       kXaAttrDirectory, 0);
        PlaceVcdRecord(out, parent.startDir, parent.dirSectorLen * kIsoSectorSize, nowDate, IsoFlagDirectory, dotDot,
                       kXaAttrDirectory, 0);
        for (const auto& child : folder->children) {
            const WriteDirRow* childRow = volume.FindRow(child->key);
            if (!childRow) return false;
            // Bit 2 of the state index means hidden; the standard's folders have index 48, where
            // that bit is clear.
            const uint8_t flags = IsoFlagDirectory | ((child->stateIndex & 2) ? IsoFlagHidden : 0);
            PlaceVcdRecord(out, childRow->startDir, childRow->dirSectorLen * kIsoSectorSize, nowDate, flags,
                           child->text, kXaAttrDirectory, 0);
        }
        for (const CompilationFile* file : FilesOfFolder(compilation, folder)) {
            uint8_t date[7];
            PutRecordDate(date, FileRecordingTime(*file, now.zone));
            const VcdExtent extent = VcdFileExtent(*file, avseqExtent);
            const uint8_t flags = file->attribute == 2 ? IsoFlagHidden : 0;
            const std::string name = file->caption + ";1";
            if (file->vcdFileType == VcdAvseq) {
                PlaceVcdRecord(out, extent.extent, extent.length, date, flags, name, kXaAttrMpegFile, ++avseqNumber);
                // Has to match how the tracks are really laid out, since each later MPEG entry's
                // extent builds on this sum.
                avseqExtent += uint32_t(file->sectors + kAvseqStep);
            } else {
                PlaceVcdRecord(out, extent.extent, extent.length, date, flags, name, kXaAttrForm1File, 0);
                // LOT_X and PSD_X share their file with LOT and PSD, so listing them would write
                // the same bytes twice and shift what follows.
                if (file->discPos == 0 && file->vcdFileType != VcdLotX && file->vcdFileType != VcdPsdX)
                    controlFiles.emplace_back(file->vcdFileType, file->pathName);
            }
            ProcessMessages();
            if (!JobGoesOn()) return false;
        }
        // Each directory starts on its own sector, as the row extents assume.
        PadToSector(out);
    }
    return true;
}

// Write-list rank of a control file: INFO, ENTRIES, LOT, PSD, SCANDATA, SEARCH, TRACKS.
int ControlRank(int type) {
    // This order is the order on the disc. The extents in VcdFileExtent are constants, so a
    // changed rank would leave directory entries pointing at the wrong file.
    switch (type) {
        case VcdInfo: return 0;
        case VcdEntries: return 1;
        case VcdLot: return 2;
        case VcdPsd: return 3;
        case VcdScanData: return 4;
        case VcdSearch: return 5;
        case VcdTracks: return 6;
        default: return 7;
    }
}

}  // namespace

void BuildVcdPrimaryDescriptor(uint8_t* buffer, uint32_t lPathTableLba, const std::string& label,
                               uint32_t volumeSpaceSize, uint32_t pathTableBytes, const uint8_t* rootRecord,
                               const RecordingTime& time) {
    VolumeFields fields{label, volumeSpaceSize, lPathTableLba, pathTableBytes, rootRecord, time, "CDI/CDI_VCD.APP;1"};
    BuildPrimaryDescriptor(buffer, fields);
    // Written after BuildPrimaryDescriptor, which fills in the general fields first. The sizeof
    // less 1 leaves out the terminating zero.
    static constexpr char kSystemId[] = "CD-RTOS CD-BRIDGE";
    std::memcpy(buffer + 8, kSystemId, sizeof kSystemId - 1);
    std::memcpy(buffer + 1024, "CD-XA001", 8);
}

VcdExtent VcdFileExtent(const CompilationFile& file, uint32_t avseqExtent) {
    const uint32_t size = uint32_t(std::min<uint64_t>(file.size, UINT32_MAX));
    // A position already set wins over the choice by type.
    if (file.discPos != 0) return {file.discPos, size};
    switch (file.vcdFileType) {
        case VcdInfo: return {kVcdInfoLba, size};
        case VcdEntries: return {kVcdEntriesLba, size};
        case VcdLot:
        case VcdLotX: return {kVcdLotLba, size};
        case VcdPsd:
        case VcdPsdX: return {kVcdPsdLba, size};
        case VcdAvseq:
            // The length counts 2048 bytes per sector although the units carry 2324: N = 1000
            // gives 1053 * 2048 = 2156544. The 64-bit product is capped, so a very long track
            // cannot wrap to a small length.
            return {avseqExtent, uint32_t(std::min<uint64_t>((uint64_t(file.sectors) + kAvseqClaimExtra) * kIsoSectorSize,
                                                             UINT32_MAX))};
        case VcdScanData: return {kVcdScanDataLba, size};
        case VcdSearch: return {kVcdSearchLba, size};
        case VcdTracks: return {kVcdTracksLba, size};
        default: return {0, size};
    }
}

bool BuildVcdImageHeaders(VideoDiscProgram program, const Compilation& compilation, const MpegTrackList& tracks,
                          const VcdTempFiles& temp, uint32_t start, VcdImageHeaders& headers) {
    // Drops the result of an earlier run first, so its files are unlinked before their names are
    // forgotten.
    CleanupVcdImageHeaders(headers);
    const CompilationFolder* root = compilation.Root();
    if (!root || temp.folder.empty()) return false;
    const RecordingTime now = GetRecordingTime();
    const std::string stem = temp.folder + "/" + std::to_string(long(std::time(nullptr)));
    std::string vol, l, m, dir, pause1, pause2;

    IsoVolume volume(compilation, false);
    // Set before Prepare, so that the directory sizes worked out there include the XA field of
    // each record; the size check after WriteVcdDirectories depends on it.
    volume.SetSystemUseBytes(kVcdXaFieldSize);
    volume.SetRecordingTime(now);
    bool ok = JobGoesOn() && volume.Prepare() == IsoBuildError::None;

    std::vector<uint8_t> volBytes(size_t(kSystemAreaSectors + kDescriptorCount) * kIsoSectorSize, 0);
    std::vector<uint8_t> lBytes, mBytes, dirBytes, unusedL, unusedM;
    std::vector<std::pair<int, std::string>> controlFiles;
    int64_t headerSectors = 0;
    if (ok) {
        const uint32_t pathTableBytes = uint32_t(volume.SizePathTables().iso);
        const uint32_t lpt = SectorsOf(pathTableBytes);
        const uint32_t directorySectors = uint32_t(volume.SizeDirectories(root, true).iso);
        const uint32_t volumeSpace = uint32_t(SizeVcdTracks(tracks) + kVcdFirstMpegLba);
        // System area and descriptors take 18 sectors, then come both path tables and the
        // directories. With one-sector tables and 8 directory sectors this is 28, leaving 122 for
        // the first pad. More than 150 fails, as the control files have fixed places behind that
        // area.
        headerSectors = kSystemAreaSectors + kDescriptorCount + 2 * int64_t(lpt) + directorySectors;
        ok = headerSectors <= kHeaderAreaSectors;
        const uint32_t lPathLba = start + kSystemAreaSectors + kDescriptorCount;
        const uint32_t firstDirectory = lPathLba + 2 * lpt;
        uint8_t rootRecord[kRootRecordSize];
        // The root record holds the length of the root directory alone, whereas directorySectors
        // covers the whole tree.
        BuildRootRecord(rootRecord, firstDirectory, uint32_t(volume.SizeDirectories(root, false).iso) * kIsoSectorSize,
                        now);
        uint8_t* descriptors = volBytes.data() + kSystemAreaSectors * kIsoSectorSize;
        BuildVcdPrimaryDescriptor(descriptors, lPathLba, root->text, volumeSpace, pathTableBytes, rootRecord, now);
        BuildTerminator(descriptors + kIsoSectorSize);
        volume.SetCounters(firstDirectory, 0, 0);
        volume.WritePathTables(lBytes, mBytes, unusedL, unusedM);
        lBytes.resize(size_t(lpt) * kIsoSectorSize, 0);
        mBytes.resize(size_t(lpt) * kIsoSectorSize, 0);
        // The extents were derived from the computed sizes, so directories of any other length
        // would not lie where the path tables say.
        ok = ok && WriteVcdDirectories(compilation, volume, now, dirBytes, controlFiles) &&
             dirBytes.size() == size_t(directorySectors) * kIsoSectorSize;
    }

    // The five header files, then the control files, then the closing pad.
    const int64_t controlSectors = program == VideoDiscProgram::Reelmaster ? 38 : 35;
    const std::vector<uint8_t> zeroSector(kIsoSectorSize, 0);
    // The call stands before && ok, so this file is attempted even after an earlier failure.
    ok = WriteHeader(stem + "_vol.$Header$", vol, volBytes, headers) && ok;
    ok = ok && WriteHeader(stem + "_l.$Header$", l, lBytes, headers) &&
         WriteHeader(stem + "_m.$Header$", m, mBytes, headers) && WriteHeader(stem + "_dir.$Header$", dir, dirBytes, headers);
    // Files that exist are listed whether or not all writes succeeded, which lets the cleanup find
    // them.
    for (const std::string* path : {&vol, &l, &m, &dir})
        if (!path->empty()) headers.writeList.push_back(*path);
    ok = ok && JobGoesOn();
    if (ok) {
        ok = WriteVcdTempFile(stem + "_pause1.$Header$", pause1, zeroSector, int(kHeaderAreaSectors - headerSectors));
        if (!pause1.empty()) {
            headers.headerCount++;
            headers.writeList.push_back(pause1);
        }
    }
    // The directories yield the control files in folder order, so they are put into disc order
    // here.
    std::stable_sort(controlFiles.begin(), controlFiles.end(),
                     [](const auto& a, const auto& b) { return ControlRank(a.first) < ControlRank(b.first); });
    if (ok)
        for (const auto& [type, path] : controlFiles) headers.writeList.push_back(path);
    if (ok && JobGoesOn()) {
        // Fills the data track to its fixed length, so that the first MPEG track begins where its
        // extent says.
        const int64_t pad = kVcdDataTrackSectors - kHeaderAreaSectors - controlSectors;
        ok = WriteVcdTempFile(stem + "_pause2.$Header$", pause2, zeroSector, int(pad));
        if (!pause2.empty()) {
            headers.headerCount++;
            headers.writeList.push_back(pause2);
        }
    }
    // Counted from the files on disk rather than from the plan, so it reflects what was really
    // written.
    headers.listedSectors = 0;
    for (const std::string& path : headers.writeList) {
        SourceFacts facts;
        if (ReadSourceFacts(path, facts)) headers.listedSectors += SectorsOfSize(facts.size);
    }
    return ok && JobGoesOn();
}

// The list also holds the control files, so these are deleted here too; VcdTempFiles::Remove later
// ignores that they are gone. The reset makes a repeated call harmless.
void CleanupVcdImageHeaders(VcdImageHeaders& headers) {
    if (!headers.writeList.empty() && headers.headerCount != 0)
        for (const std::string& path : headers.writeList) ::unlink(path.c_str());
    headers.writeList.clear();
    headers.headerCount = 0;
    headers.listedSectors = 0;
}
