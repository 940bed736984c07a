/*
 * Turns a list of MPEG tracks into the folder tree and control files of a video disc's data track.
 * BuildVcdFileSet drives the rest: it checks the list, enters folders and MPEG tracks into the
 * compilation, makes a private temporary folder, then writes each control file there from bytes
 * composed in memory and enters it as an item. The info, lot and PSD builders encode one shared
 * layout of play lists, so a change to list size or order in one has to be carried into the
 * others. VcdTempFiles keeps the path of each file made, which is how a failed run is undone.
 */
#include "Reelmaster_vcdfiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Bytes.h"
#include "Lib_aspi.h"
#include "Lib_global.h"
#include "Paths.h"
#include "Reelmaster_vcdtrack.h"

namespace {

constexpr size_t kControlFileSize = 2048;
constexpr size_t kLotFileSize = 65536;
// List offsets are stored in units of 8 bytes, so each 16-byte play list advances an offset by 2.
// The terms 2 * i and 2 * n in the builders below rest on this.
constexpr size_t kPsdListSize = 16;
constexpr size_t kPsdEndListSize = 8;

bool IsReelmaster(VideoDiscProgram program) { return program == VideoDiscProgram::Reelmaster; }
uint16_t VersionOf(VideoDiscProgram program) { return IsReelmaster(program) ? 0x0100 : 0x0200; }

void PutText(uint8_t* p, const char* text) { std::memcpy(p, text, std::strlen(text)); }

}  // namespace

bool WriteVcdTempFile(const std::string& path, std::string& kept, const std::vector<uint8_t>& bytes, int writes) {
    int handle = CreateFileExclusive(path);
    if (handle < 0) return false;
    // Recorded before the first write, so that a file left half written by a full disk is still
    // found and unlinked by VcdTempFiles::Remove.
    kept = path;
    bool written = true;
    for (int i = 0; i < writes && written; ++i) written = WriteFull(handle, bytes.data(), bytes.size());
    // The close stands first in the condition, so the handle is released even after a failed
    // write, and an error reported only at close counts as a failure too.
    return ::close(handle) == 0 && written;
}

uint8_t ToBcd(int value) {
    // The clamp keeps both nibbles decimal: 74 gives 7 * 16 + 4 = 0x74, while an unclamped 100
    // would give 0xA0.
    value = std::clamp(value, 0, 99);
    return uint8_t(value / 10 * 16 + value % 10);
}

void PutBcdMsf(uint8_t* p, int64_t lba) {
    int minutes = 0, seconds = 0, frames = 0;
    // LBA 0 becomes frame 150, written as 00:02:00 at 75 frames a second. The limit is applied in
    // 64 bits, before the narrowing to int.
    LbaToMsf(int(std::clamp<int64_t>(lba + 150, 0, INT32_MAX)), minutes, seconds, frames);
    p[0] = ToBcd(minutes);
    p[1] = ToBcd(seconds);
    p[2] = ToBcd(frames);
}

// The files go before the folder because rmdir refuses a folder that still has entries; header
// files that BuildVcdImageHeaders put there must therefore be unlinked before this runs. Each path
// is cleared, so a second call, such as the destructor's, does nothing.
void VcdTempFiles::Remove() {
    for (std::string* path : {&info, &entries, &lot, &psd, &scanData, &search, &tracks, &frontMargin, &rearMargin}) {
        if (!path->empty()) ::unlink(path->c_str());
        path->clear();
    }
    if (!folder.empty()) ::rmdir(folder.c_str());
    folder.clear();
}

std::vector<uint8_t> BuildVcdInfoFile(VideoDiscProgram program, const MpegTrackList& tracks) {
    std::vector<uint8_t> file(kControlFileSize, 0);
    const size_t n = tracks.rows.size();
    PutText(&file[0], IsReelmaster(program) ? "SUPERVCD" : "VIDEO_CD");
    bytes::putBe16(&file[8], VersionOf(program));
    std::fill_n(&file[10], 16, uint8_t(' '));  // album description
    bytes::putBe16(&file[26], 1);               // volume count
    bytes::putBe16(&file[28], 1);               // volume number
    // One bit per track, lowest bit first, in the 13 bytes from 30 to 42: the ninth track (i = 8)
    // is bit 0 of byte 31. The bound of 104 keeps the bits out of byte 43.
    for (size_t i = 0; i < n && i < 13 * 8; ++i)
        if (tracks.rows[i].standard == 1) file[30 + i / 8] |= uint8_t(1u << (i % 8));
    file[43] = IsReelmaster(program) ? 0x00 : 0x80;
    // Must equal the length of what BuildVcdPsdFile returns: 3 tracks give 2 * 8 * 3 + 8 = 56
    // bytes.
    bytes::putBe32(&file[44], uint32_t(2 * 8 * n + 8));  // PSD size
    file[48] = 0x00;
    file[49] = 0x02;
    file[50] = 0x00;
    file[51] = 8;  // offset multiplier
    bytes::putBe16(&file[52], uint16_t(2 * n));
    return file;
}

std::vector<uint8_t> BuildVcdEntriesFile(VideoDiscProgram program, const MpegTrackList& tracks, bool entryVcd) {
    std::vector<uint8_t> file(kControlFileSize, 0);
    // The || binds tighter than the ?:, so entryVcd matters for Reelmaster only; Reelbasic gets
    // ENTRYVCD whatever its value.
    PutText(&file[0], !IsReelmaster(program) || entryVcd ? "ENTRYVCD" : "ENTRYSVD");
    bytes::putBe16(&file[8], VersionOf(program));
    bytes::putBe16(&file[10], uint16_t(tracks.rows.size()));
    const std::vector<int64_t> starts = VcdTrackStarts(tracks);
    for (size_t i = 0; i < starts.size() && 12 + 4 * i + 4 <= file.size(); ++i) {
        // Track 1 is the data track, so the first MPEG track is number 2. The number is BCD as
        // well: i = 8 is track 10, stored as 0x10.
        file[12 + 4 * i] = ToBcd(int(i) + 2);
        PutBcdMsf(&file[13 + 4 * i], starts[i]);
    }
    return file;
}

// Maps list numbers to PSD offsets in 8-byte units. Three tracks give 0, 2, 4 and 6, the last
// being the end list at byte 48; entries past it keep the 0xFF fill, which marks them unused.
std::vector<uint8_t> BuildVcdLotFile(int trackCount) {
    std::vector<uint8_t> file(kLotFileSize, 0xFF);
    bytes::putBe16(&file[0], 0);
    for (int i = 0; i <= trackCount; ++i) bytes::putBe16(&file[2 + 2 * size_t(i)], uint16_t(2 * i));
    return file;
}

// Chains one play list per track in track order and closes with the end list. A count of zero or
// less yields just the 8-byte end list.
std::vector<uint8_t> BuildVcdPsdFile(int trackCount) {
    const size_t n = size_t(std::max(trackCount, 0));
    std::vector<uint8_t> file(kPsdListSize * n + kPsdEndListSize, 0);
    for (size_t i = 0; i < n; ++i) {
        uint8_t* list = &file[kPsdListSize * i];
        list[0] = 0x10;  // play list
        list[1] = 1;     // items
        bytes::putBe16(list + 2, uint16_t(i + 1));
        // The links are 8-byte offsets. With 3 tracks the second list (i = 1) has previous 0, next
        // 4 and return 6. The last list's next is also 6, so stepping past the last track reaches
        // the end list. 0xFFFF says that the first list has no predecessor.
        bytes::putBe16(list + 4, i == 0 ? 0xFFFF : uint16_t(2 * i - 2));  // previous list
        bytes::putBe16(list + 6, uint16_t(2 * i + 2));                    // next list
        bytes::putBe16(list + 8, uint16_t(2 * n));                        // return: the end list
        bytes::putBe16(list + 10, 0);                                     // playing time
        list[12] = 5;                                                     // wait time
        list[13] = 0;                                                     // auto-pause wait time
        bytes::putBe16(list + 14, uint16_t(i + 2));                       // play item: the track
    }
    file[kPsdListSize * n] = 0x1F;  // end list
    return file;
}

std::vector<uint8_t> BuildSvcdSearchFile(const MpegTrackList& tracks) {
    std::vector<uint8_t> file(kControlFileSize, 0);
    PutText(&file[0], "SEARCHSV");
    bytes::putBe16(&file[8], 0x0100);
    bytes::putBe16(&file[10], uint16_t(tracks.rows.size()));
    file[12] = 1;  // time interval
    const std::vector<int64_t> starts = VcdTrackStarts(tracks);
    // Holds one point per track, its start, in the same BCD form as the entries file but without a
    // track number.
    for (size_t i = 0; i < starts.size() && 13 + 3 * i + 3 <= file.size(); ++i) PutBcdMsf(&file[13 + 3 * i], starts[i]);
    return file;
}

std::vector<uint8_t> BuildSvcdScanDataFile() { return {'S', 'C', 'A', 'N', '_', 'V', 'C', 'D'}; }

std::vector<uint8_t> BuildSvcdTracksFile(const MpegTrackList& tracks) {
    std::vector<uint8_t> file(kControlFileSize, 0);
    PutText(&file[0], "TRACKSVD");
    bytes::putBe16(&file[8], 0x0100);
    // A single byte is enough because BuildVcdFileSet refuses lists of more than 98 rows.
    file[10] = uint8_t(tracks.rows.size());
    for (size_t i = 0; i < tracks.rows.size() && 11 + 3 * i + 3 <= file.size(); ++i) {
        const PlayingTime time = UnpackPlayingTime(tracks.rows[i].data);
        file[11 + 3 * i] = ToBcd(time.minutes);
        file[12 + 3 * i] = ToBcd(time.seconds);
        file[13 + 3 * i] = ToBcd(time.frames);
    }
    return file;
}

// Size, date and time are read from the file on disk, so a control file must be completely written
// before it is entered here.
CompilationFile* AddVcdFileItem(Compilation& compilation, CompilationFolder* folder, const std::string& path,
                                const std::string& discName, int type, int64_t sectors) {
    compilation.ShowSourcePath(path);
    SourceFacts facts;
    if (!folder || !ReadSourceFacts(path, facts)) return nullptr;
    auto file = std::make_unique<CompilationFile>();
    file->caption = discName;
    file->key = folder->key;
    file->pathName = path;
    file->sectors = type == VcdAvseq ? uint32_t(std::clamp<int64_t>(sectors, 0, UINT32_MAX)) : SectorsOfSize(facts.size);
    file->iso = discName;
    file->joliet = "0";
    file->size = facts.size;
    file->date = facts.date;
    file->time = facts.time;
    file->type = compilation.TypeTextOf(path);
    // Zero means that no extent is fixed yet: VcdFileExtent then chooses one by type, and
    // WriteVcdDirectories puts control files on the write list.
    file->discPos = 0;
    const size_t slash = path.rfind('/');
    // A leading dot marks a hidden file, which WriteVcdDirectories turns into the hidden flag.
    // Without a slash, npos + 1 wraps to 0 and the test looks at the path's first character.
    file->attribute = path.size() > slash + 1 && path[slash + 1] == '.' ? 2 : 0;
    file->vcdFileType = type;
    return compilation.InsertFile(std::move(file));
}

bool BuildVcdFileSet(VideoDiscProgram program, Compilation& compilation, const MpegTrackList& tracks,
                     const VcdFileSetOptions& options, VcdTempFiles& temp) {
    temp.Remove();
    CompilationFolder* root = compilation.Root();
    const bool master = IsReelmaster(program);
    // Checked before the first folder is added, so a refused list leaves the compilation
    // untouched. With the data track as track 1, 98 MPEG tracks end at 99, the largest number two
    // BCD digits hold.
    if (!root || tracks.rows.size() > size_t(kMaxMpegTracks) || !VcdLayoutFits(tracks)) return false;

    auto addFolder = [&](const char* name) {
        CompilationFolder* folder = compilation.AddFolderNode(root, name);
        folder->stateIndex = kVcdFolderStateIndex;
        return folder;
    };
    CompilationFolder *video = nullptr, *control = nullptr, *ext = nullptr;
    // Folders whose pointer is not kept, such as SEGMENT, get no files here and exist only as
    // empty directories.
    if (master) {
        addFolder("SEGMENT");
        control = addFolder("SVCD");
        ext = addFolder("EXT");
        video = addFolder(options.mpeg2Folder ? "MPEG2" : "MPEGAV");
    } else {
        addFolder("SEGMENT");
        addFolder("CDI");
        addFolder("CDDA");
        addFolder("KARAOKE");
        control = addFolder("VCD");
        ext = addFolder("EXT");
        video = addFolder("MPEGAV");
    }

    for (size_t k = 0; k < tracks.rows.size(); ++k) {
        char name[32];
        std::snprintf(name, sizeof name, master ? "AVSEQ%02d.MPG" : "AVSEQ%02d.DAT", int(k + 1));
        AddVcdFileItem(compilation, video, tracks.rows[k].path, name, VcdAvseq, tracks.rows[k].sectors);
    }

    // The run's private folder under the temporary location.
    std::string base = options.tempLocation.empty() ? TempFolder() : options.tempLocation;
    if (base.back() != '/') base += '/';
    std::string pattern = base + (master ? "Reelmaster-vcd-XXXXXX" : "Reelbasic-vcd-XXXXXX");
    // mkdtemp replaces the X characters inside pattern itself and makes the folder accessible to
    // its owner only. The name is stored after success, so a failure leaves temp.folder empty.
    if (!::mkdtemp(pattern.data())) return false;
    temp.folder = pattern;
    const std::string stem = temp.folder + "/" + std::to_string(long(std::time(nullptr)));

    const int n = int(tracks.rows.size());
    struct ControlFile {
        const char* suffix;
        std::string* kept;
        std::vector<uint8_t> bytes;
        CompilationFolder* folder;
        const char* discName;
        int type;
        const char* alias;  // Reelbasic: the EXT entry that names the same file
        int aliasType;
    };
    std::vector<ControlFile> files;
    files.push_back({"_info_vcd.$$$", &temp.info, BuildVcdInfoFile(program, tracks), control,
                     master ? "INFO.SVD" : "INFO.VCD", VcdInfo, nullptr, 0});
    files.push_back({"_entries_vcd.$$$", &temp.entries, BuildVcdEntriesFile(program, tracks, options.entryVcd),
                     control, master ? "ENTRIES.SVD" : "ENTRIES.VCD", VcdEntries, nullptr, 0});
    // The EXT alias becomes a second item with the same path, so the file is written once and both
    // directory entries lead to the same sectors.
    files.push_back({"_lot_vcd.$$$", &temp.lot, BuildVcdLotFile(n), control, master ? "LOT.SVD" : "LOT.VCD", VcdLot,
                     master ? nullptr : "LOT_X.VCD", VcdLotX});
    files.push_back({"_psd_vcd.$$$", &temp.psd, BuildVcdPsdFile(n), control, master ? "PSD.SVD" : "PSD.VCD", VcdPsd,
                     master ? nullptr : "PSD_X.VCD", VcdPsdX});
    if (master) {
        files.push_back({"_scandata_dat.$$$", &temp.scanData, BuildSvcdScanDataFile(), ext, "SCANDATA.DAT",
                         VcdScanData, nullptr, 0});
        files.push_back({"_search_dat.$$$", &temp.search, BuildSvcdSearchFile(tracks), control, "SEARCH.DAT",
                         VcdSearch, nullptr, 0});
        files.push_back({"_tracks_svd.$$$", &temp.tracks, BuildSvcdTracksFile(tracks), control, "TRACKS.SVD",
                         VcdTracks, nullptr, 0});
    }

    bool ok = true;
    // Stops at the first failed write; a file becomes an item only once it is complete.
    for (const ControlFile& file : files) {
        ok = WriteVcdTempFile(stem + file.suffix, *file.kept, file.bytes);
        if (!ok) break;
        AddVcdFileItem(compilation, file.folder, *file.kept, file.discName, file.type, 0);
        if (file.alias) AddVcdFileItem(compilation, ext, *file.kept, file.alias, file.aliasType, 0);
    }
    // The margins are repeated writes of one zero unit: 30 * 2324 = 69720 bytes in front and 43 *
    // 2324 = 99932 behind.
    const std::vector<uint8_t> zeroUnit(kForm2SectorSize, 0);
    ok = ok && WriteVcdTempFile(stem + "_front_margin.$$$", temp.frontMargin, zeroUnit, kFrontMarginSectors) &&
         WriteVcdTempFile(stem + "_rear_margin.$$$", temp.rearMargin, zeroUnit, kRearMarginSectors);
    if (!ok) temp.Remove();
    return ok;
}
