/*
 * Turns the folder tree of a recorded session into folders and file rows of a Compilation.
 * ImportTree drives the work on one SessionTreeReader: the descriptor gives the path table's place
 * and size, the path table gives the folders with parents first, and the directory of a folder
 * that was taken over gives its files. The order is fixed, because a step needs the locations
 * found by the one before it. Path tables and directories are read through a SectorWindow, which
 * lets a record straddle two sectors. The public functions at the end differ in where sectors come
 * from, a caller's reader or the recorder, and in whether files other than MP3 are left out.
 */
#include "Tunedisk_sessionimport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Lib_aspi.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_disclayout.h"
#include "Lib_global.h"

namespace {

// Assembling the value byte by byte works at any alignment and on any host byte order. The casts
// come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Expects a code point that is not a surrogate; DiscNameText replaces those first. U+00E9 takes
// the two-byte branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The size test asks for at least one character before the extension, so "a.mp3" passes and a bare
// ".mp3" does not.
bool IsMp3Name(const std::string& name) {
    return name.size() > 4 && UpperCaseName(std::string_view(name).substr(name.size() - 4)) == ".MP3";
}

// Directory records: fixed part and the fields read.
constexpr size_t kRecordHead = 33;

}  // namespace

bool SectorWindow::Load(uint64_t first, uint64_t last) {
    // The window is marked empty before its buffer is overwritten, so a load that fails halfway
    // cannot leave old bounds over new bytes.
    first_ = last_ = -1;
    std::memset(bytes_, 0, sizeof bytes_);
    for (uint64_t s = first; s <= last; ++s) {
        if (s > UINT32_MAX || !reader_(uint32_t(s), bytes_ + (s - first) * kImportSectorSize)) {
            // A sector number beyond 32 bits cannot be passed to the reader, so it is reported as
            // the highest one that can.
            failed_ = s > UINT32_MAX ? UINT32_MAX : uint32_t(s);
            return false;
        }
    }
    first_ = int64_t(first);
    last_ = int64_t(first) + 1;
    return true;
}

// With count limited to one sector, a read touches two sectors at most, which is what the buffer
// holds. With base 100, 34 bytes at offset 2040 end at offset 2073, so sectors 100 and 101 are
// loaded; a later read at offset 2074 is then served from memory.
bool SectorWindow::Read(uint64_t offset, size_t count, uint8_t* destination) {
    if (count == 0) return true;
    if (count > kImportSectorSize) return false;
    const uint64_t first = base_ + offset / kImportSectorSize;
    const uint64_t last = base_ + (offset + count - 1) / kImportSectorSize;
    if (first_ < 0 || int64_t(first) < first_ || int64_t(last) > last_) {
        // Only the sectors needed are read: the one after a structure's end may not exist.
        if (!Load(first, last)) return false;
        // Narrows the window to what was really loaded. After a one-sector load the second half of
        // the buffer is zeros, and without this line a later read there would take them for disc
        // data.
        last_ = int64_t(last);
    }
    // The offset counts from the structure's start but the buffer starts at sector first_, so the
    // bytes of the sectors before the window are subtracted.
    std::memcpy(destination, bytes_ + (offset - uint64_t(first_ - int64_t(base_)) * kImportSectorSize), count);
    return true;
}

std::string DiscNameText(const uint8_t* bytes, size_t count, int kind) {
    if (kind != 2) return std::string(reinterpret_cast<const char*>(bytes), count);
    std::string text;
    // An odd last byte is dropped, since half a UCS-2 unit has no meaning.
    for (size_t i = 0; i + 1 < count; i += 2) {
        uint32_t c = uint32_t(bytes[i]) << 8 | bytes[i + 1];
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < count) {
            const uint32_t low = uint32_t(bytes[i + 2]) << 8 | bytes[i + 3];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D <<
                // 10) + 0x200 = 0x1F600. The extra step of i skips the low half, which the loop
                // would otherwise see as a lone surrogate.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // What is still a surrogate here has no partner, and UTF-8 has no valid form for it.
        if (c >= 0xD800 && c <= 0xDFFF) c = '_';
        AppendUtf8(text, c);
    }
    return text;
}

std::string CleanDiscName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return {};
    std::string clean = JolietNameOf(name);
    // The test is repeated because cleaning may change the name, and its result must not be empty
    // or refer to the folder itself or its parent either.
    if (clean.empty() || clean == "." || clean == "..") return {};
    return clean;
}

ImportError SessionTreeReader::ReadDescriptor(uint32_t sessionStart, int kind, uint32_t& pathTable,
                                              uint32_t& pathTableSize) {
    uint8_t sector[kImportSectorSize];
    const auto read = [&](uint64_t lba) {
        if (lba > UINT32_MAX || !reader_(uint32_t(lba), sector)) {
            failed_ = uint32_t(std::min<uint64_t>(lba, UINT32_MAX));
            return false;
        }
        return true;
    };
    bool found = false;
    if (kind == 2) {
        // The Joliet search starts one sector after the primary descriptor, at session start + 17,
        // and ends at the terminator (type 255) or after kImportMaxDescriptors sectors, so a disc
        // without a terminator cannot keep it running.
        for (int n = 1; n <= kImportMaxDescriptors && !found; ++n) {
            if (!read(uint64_t(sessionStart) + 16 + uint64_t(n))) return ImportError::Unreadable;
            if (IsJolietDescriptor(sector)) found = true;
            else if (sector[0] == 255) return ImportError::NoDescriptor;
        }
    } else {
        if (!read(uint64_t(sessionStart) + 16)) return ImportError::Unreadable;
        found = sector[0] == 1 && std::memcmp(sector + 1, "CD001", 5) == 0;
    }
    if (!found) return ImportError::NoDescriptor;
    // ISO 9660 stores the size in both byte orders, and the little-endian half comes first. Offset
    // 140 holds the location of the little-endian path table, which is why ReadPathTable uses Le32
    // and Le16 throughout.
    pathTableSize = Le32(sector + 132);
    pathTable = Le32(sector + 140);
    // The smallest table holds just the root: 8 fixed bytes, a one-byte name and a pad byte make
    // 10.
    if (pathTableSize < 10 || pathTableSize > kImportMaxPathTableBytes) return ImportError::BadPathTable;
    return ImportError::None;
}

ImportError SessionTreeReader::ReadPathTable(uint32_t location, uint32_t size, int kind,
                                             std::vector<ImportedFolder>& folders) {
    folders.clear();
    if (size > kImportMaxPathTableBytes) return ImportError::BadPathTable;
    SectorWindow window(reader_, location);
    uint64_t offset = 0;
    uint8_t head[8];
    uint8_t name[256];
    while (offset < size) {
        if (size - offset < 8) break;  // padding at the end of the table
        if (!window.Read(offset, 8, head)) {
            failed_ = window.FailedSector();
            return ImportError::Unreadable;
        }
        const size_t n = head[0];
        if (n == 0) return ImportError::BadPathTable;
        // Records are padded to an even length: a 5-byte name takes 8 + 5 + 1 = 14 bytes, a 6-byte
        // name also 14.
        const uint64_t length = 8 + n + (n & 1);
        if (offset + length > size) return ImportError::BadPathTable;
        if (folders.size() >= kImportMaxFolders) return ImportError::BadPathTable;
        ImportedFolder folder;
        folder.extent = Le32(head + 2);
        folder.parent = Le16(head + 6);
        const uint32_t number = uint32_t(folders.size()) + 1;
        if (number == 1) {
            // The root is its own parent whatever the disc says, and its name stays empty without
            // being read.
            folder.parent = 1;
        } else {
            if (!window.Read(offset + 8, n, name)) {
                failed_ = window.FailedSector();
                return ImportError::Unreadable;
            }
            // A parent comes before its children: this keeps the tree free of loops.
            if (folder.parent == 0 || folder.parent >= number) return ImportError::BadPathTable;
            // A name that cannot be used becomes empty, but the record is still added. Dropping it
            // would shift the numbers by which later records name their parents.
            folder.name = CleanDiscName(DiscNameText(name, n, kind));
        }
        folders.push_back(std::move(folder));
        offset += length;
    }
    if (folders.empty()) return ImportError::BadPathTable;
    return ImportError::None;
}

ImportError SessionTreeReader::ReadDirectory(uint32_t extent, int kind, std::vector<ImportedFile>& files) {
    files.clear();
    SectorWindow window(reader_, extent);
    uint8_t record[256];
    const auto fail = [&] {
        failed_ = window.FailedSector();
        return ImportError::Unreadable;
    };
    // ".": the directory's size.
    if (!window.Read(0, 1, record)) return fail();
    const size_t dotLength = record[0];
    if (dotLength < kRecordHead + 1) return ImportError::BadDirectory;
    if (!window.Read(0, dotLength, record)) return fail();
    const uint32_t size = Le32(record + 10);
    if (size < dotLength || size > kImportMaxDirectoryBytes) return ImportError::BadDirectory;
    // The sum runs over all calls on this reader. It bounds the work even when many path table
    // records point at the same large directory, where the limit per directory would not help.
    directoryBytes_ += size;
    if (directoryBytes_ > kImportMaxTreeBytes) return ImportError::BadDirectory;
    uint64_t offset = dotLength;
    bool dotDot = true;
    while (offset < size) {
        if (!window.Read(offset, 1, record)) return fail();
        const size_t length = record[0];
        if (length == 0) {
            // A zero length means the rest of the sector is unused, as records do not cross sector
            // ends. From offset 2000 the scan goes on at 2048, and from exactly 2048 at 4096, so
            // it moves forward in either case.
            offset = (offset / kImportSectorSize + 1) * kImportSectorSize;
            continue;
        }
        if (length < kRecordHead + 1 || offset % kImportSectorSize + length > kImportSectorSize ||
            offset + length > size)
            return ImportError::BadDirectory;
        if (!window.Read(offset, length, record)) return fail();
        offset += length;
        const size_t n = record[32];
        // The name has to lie inside its own record; otherwise the bytes taken as name would be
        // left over from an earlier, longer record in the buffer.
        if (kRecordHead + n > length) return ImportError::BadDirectory;
        if (dotDot) {  // ".." follows "."
            dotDot = false;
            continue;
        }
        const uint8_t flags = record[25];
        // Subfolders (flag 2) are skipped because the path table already lists them.
        if (flags & 2) continue;
        size_t nameLength = n;
        const uint8_t* id = record + kRecordHead;
        if (kind == 2) {
            // In UCS-2 the suffix ";1" is the four bytes 00 3B 00 31; in the other tree it is two,
            // so "SONG.MP3;1" shrinks from 10 to 8. Versions other than 1 and 2 stay part of the
            // name.
            if (nameLength >= 4 && id[nameLength - 4] == 0 && id[nameLength - 3] == ';' && id[nameLength - 2] == 0 &&
                (id[nameLength - 1] == '1' || id[nameLength - 1] == '2'))
                nameLength -= 4;
        } else if (nameLength >= 2 && id[nameLength - 2] == ';' && (id[nameLength - 1] == '1' || id[nameLength - 1] == '2')) {
            nameLength -= 2;
        }
        ImportedFile file;
        file.name = CleanDiscName(DiscNameText(id, nameLength, kind));
        if (file.name.empty()) continue;
        file.extent = Le32(record + 2);
        file.size = Le32(record + 10);
        std::memcpy(file.date, record + 18, 6);
        file.hidden = flags & 1;
        files.push_back(std::move(file));
    }
    return ImportError::None;
}

namespace {

ImportError ImportTree(const SectorReader& reader, uint32_t sessionStart, int kind, Compilation& compilation,
                       uint32_t* failedSector, bool mp3Only) {
    SessionTreeReader tree(reader);
    // Passes on the failed sector with the return code. The number has a meaning just for
    // Unreadable; otherwise it is normally 0. Folders and rows added before an error stay in the
    // compilation.
    const auto result = [&](ImportError error) {
        if (failedSector) *failedSector = tree.FailedSector();
        return error;
    };
    uint32_t location = 0, size = 0;
    std::vector<ImportedFolder> folders;
    ImportError error = tree.ReadDescriptor(sessionStart, kind, location, size);
    if (error == ImportError::None) error = tree.ReadPathTable(location, size, kind, folders);
    if (error != ImportError::None) return result(error);

    // The compilation's folder of each path table record (null: left out with everything below it).
    std::vector<CompilationFolder*> nodes(folders.size(), nullptr);
    std::vector<ImportedFile> files;
    for (size_t i = 0; i < folders.size(); ++i) {
        const ImportedFolder& f = folders[i];
        CompilationFolder* node = nullptr;
        if (i == 0) {
            node = compilation.Root();
        } else if (CompilationFolder* parent = nodes[f.parent - 1]; parent && !f.name.empty()) {
            // A folder of the same name is reused, so the session's content merges into what the
            // compilation already holds.
            node = Compilation::FindFolder(parent, f.name);
            if (!node) node = compilation.AddFolderNode(parent, f.name);
        }
        nodes[i] = node;
        if (!node) continue;
        error = tree.ReadDirectory(f.extent, kind, files);
        if (error != ImportError::None) return result(error);
        for (const ImportedFile& file : files) {
            compilation.ShowSourcePath(file.name);
            // Extent 0 would make the row a file still to be written.
            if ((mp3Only && !IsMp3Name(file.name)) || file.extent == 0 || compilation.FindFile(node->key, file.name))
                continue;
            auto row = std::make_unique<CompilationFile>();
            row->caption = file.name;
            row->key = node->key;
            row->pathName = "0";
            row->iso = "0";
            row->joliet = "0";
            row->size = file.size;
            row->sectors = 0;
            char text[32];
            // The date bytes 124, 3, 9 become "2024/03/09", the form that ListedFileTime reads
            // back. Even bytes of 255 give just 12 characters, well within the buffer.
            std::snprintf(text, sizeof text, "%04d/%02d/%02d", 1900 + file.date[0], file.date[1], file.date[2]);
            row->date = text;
            std::snprintf(text, sizeof text, "%02d:%02d:%02d", file.date[3], file.date[4], file.date[5]);
            row->time = text;
            row->type = compilation.TypeTextOf(file.name);
            // The old extent is what lets the next session point at data already on the disc.
            row->discPos = file.extent;
            row->attribute = file.hidden ? 2 : 0;
            compilation.InsertFile(std::move(row));
        }
    }
    compilation.ShowSourcePath("");
    return result(ImportError::None);
}

ImportError ImportFromRecorder(int adapter, int target, int lun, uint32_t sessionStart, int kind,
                               Compilation& compilation, uint32_t* failedSector, bool mp3Only) {
    int savedLength = 0;
    // The current block length is fetched before it is changed; the result decides whether there
    // is anything to put back.
    const bool haveLength = GetSetBlockLength(adapter, target, lun, 0, &savedLength) == 0;
    GetSetBlockLength(adapter, target, lun, int(kImportSectorSize), nullptr);
    // The lambda holds references to this call's parameters, so it must not outlive the call.
    // ImportTree uses it and returns before that.
    const SectorReader reader = [&](uint32_t lba, uint8_t* sector) {
        return ReadSectors(adapter, target, lun, 0x28, int(kImportSectorSize), lba, 1, sector, 0, 0) == REQUEST_DONE;
    };
    const ImportError error = ImportTree(reader, sessionStart, kind, compilation, failedSector, mp3Only);
    // Reached after failed imports too, since ImportTree reports its errors as return values. A
    // length that could not be fetched, or was 0, is not sent to the drive.
    if (haveLength && savedLength > 0) GetSetBlockLength(adapter, target, lun, savedLength, nullptr);
    return error;
}

}  // namespace

ImportError ImportSessionTree(const SectorReader& reader, uint32_t sessionStart, int kind, Compilation& compilation,
                              uint32_t* failedSector) {
    return ImportTree(reader, sessionStart, kind, compilation, failedSector, true);
}

ImportError ImportDataSessionTree(const SectorReader& reader, uint32_t sessionStart, int kind,
                                  Compilation& compilation, uint32_t* failedSector) {
    return ImportTree(reader, sessionStart, kind, compilation, failedSector, false);
}

ImportError ImportSessionFromRecorder(int adapter, int target, int lun, uint32_t sessionStart, int kind,
                                      Compilation& compilation, uint32_t* failedSector) {
    return ImportFromRecorder(adapter, target, lun, sessionStart, kind, compilation, failedSector, true);
}

ImportError ImportDataSession(int adapter, int target, int lun, uint32_t sessionStart, int kind,
                              Compilation& compilation, uint32_t* failedSector) {
    return ImportFromRecorder(adapter, target, lun, sessionStart, kind, compilation, failedSector, false);
}
