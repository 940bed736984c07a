/*
 * Prepares the two files that make a data disc boot from a floppy image, and the descriptor that
 * leads to them. CreateBootFiles makes a private folder, has ReadBootFloppy copy the diskette and
 * derive the media type from its size, writes the catalog and adds both files to the compilation.
 * The catalog's load address stays 0 until BuildBootRecord, called once the catalog's sector is
 * known, patches it in the file on disk. That call finds the file through the global
 * BootCatalogPath, so CreateBootFiles must have succeeded before it and the BootFiles object must
 * still be alive, as its destructor removes the folder.
 */
#include "Lib_eltorito.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "AppSeams.h"
#include "Bytes.h"
#include "Lib_global.h"
#include "Lib_readfloppy.h"
#include "Paths.h"
#include "Stringtable.h"
#include "Tunedisk_imagebuild.h"

uint8_t BootableFlag = 0;
std::string BootCatalogPath;
std::string BootImagePath;

namespace {

constexpr FolderKey kBootFilesKey = 0;
constexpr uint64_t kFloppySectorSize = 512;
constexpr uint16_t kLoadSegment = 0x07C0;
constexpr char kElToritoId[] = "EL TORITO SPECIFICATION";

// lstat does not follow links, so a symbolic link under one of the names counts as absent, as a
// folder does.
bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int BootMediaTypeOfSectors(uint64_t sectors) {
    switch (sectors) {
    case 2400: return 1;
    case 2880: return 2;
    case 5760: return 3;
    default: return -1;
    }
}

void BuildBootCatalog(uint8_t* catalog, int mediaType) {
    std::memset(catalog, 0, kBootCatalogSize);
    // Validation entry: header ID 1, platform 0 (80x86), no ID string; with
    // these bytes the checksum word 0x55AA makes the sixteen words sum to 0.
    catalog[0] = 1;
    catalog[1] = 0;
    // With the header word 0x0001 and the key bytes read as 0xAA55, the sum is 0x0001 + 0x55AA +
    // 0xAA55 = 0x10000, which is 0 in sixteen bits. Changing any byte of this entry needs a new
    // checksum.
    bytes::putLe16(catalog + 28, 0x55AA);
    catalog[30] = 0x55;
    catalog[31] = 0xAA;
    // Default entry: bootable, floppy emulation, one sector at 0x07C0.
    catalog[32] = 0x88;
    catalog[33] = uint8_t(mediaType);
    // Segment 0x07C0 is address 0x7C00, where a PC BIOS loads a boot sector.
    bytes::putLe16(catalog + 34, kLoadSegment);
    catalog[36] = 0;
    bytes::putLe16(catalog + 38, 1);
    // A placeholder until BuildBootRecord writes the real sector.
    bytes::putLe32(catalog + kBootCatalogLoadRbaOffset, 0);
}

bool BuildBootRecord(uint8_t* descriptor, uint32_t catalogSector) {
    std::memset(descriptor, 0, kBootRecordSize);
    descriptor[0] = 0;
    std::memcpy(descriptor + 1, "CD001", 5);
    descriptor[6] = 1;
    std::memcpy(descriptor + 7, kElToritoId, sizeof kElToritoId);  // with its zero byte
    bytes::putLe32(descriptor + kBootRecordCatalogOffset, catalogSector);

    const int handle = OpenFileHandle(BootCatalogPath, fmOpenReadWrite);
    if (handle <= 0) return false;
    uint8_t rba[4];
    // Relies on the image lying directly behind the one-sector catalog: a catalog in sector 30
    // puts the image at 31.
    bytes::putLe32(rba, catalogSector + 1);
    // The size is tested first, so a file that is not exactly one catalog long is left unwritten.
    const bool patched = FileSizeOf(handle) == int64_t(kBootCatalogSize) &&
                         WriteFullAt(handle, rba, sizeof rba, kBootCatalogLoadRbaOffset);
    // close stands first in the condition so that the handle is released even when the patch
    // failed.
    return ::close(handle) == 0 && patched;
}

bool ReadBootFloppy(const std::string& imagePath, int& mediaType, const BootWaitDisplay& wait) {
    mediaType = -1;
    const int handle = OpenFileHandle(imagePath, fmOpenWrite);
    if (handle <= 0) return false;
    if (wait.show) wait.show(GetMessageText(225));
    const bool appended = ReadFloppyDevice(handle);
    if (wait.close) wait.close();
    const int64_t size = FileSizeOf(handle);
    const bool closed = ::close(handle) == 0;
    // A copy of 1,474,560 bytes is 2880 sectors and gives type 2. A failed write, a failed close
    // and an unknown size all end up as -1, so the one branch below cleans up after each of them.
    const int type = appended && closed && size >= 0 ? BootMediaTypeOfSectors(uint64_t(size) / kFloppySectorSize) : -1;
    if (type < 0) {
        ::unlink(imagePath.c_str());
        MessageBoxToFront(GetMessageText(249), GetMessageText(1), MB_OK | MB_ICONSTOP);
        return false;
    }
    mediaType = type;
    return true;
}

BootFiles::~BootFiles() { RemoveFolder(); }

bool BootFiles::MakeFolder(const std::string& tempFolder) {
    std::string base = tempFolder.empty() ? TempFolder() : tempFolder;
    if (base.back() != '/') base += '/';
    // With the same base the folder is kept, which is how a second CreateBootFiles can find the
    // earlier files and offer them for reuse. Another base drops the old folder first.
    if (!folder_.empty() && base == base_) return true;
    RemoveFolder();
    std::string pattern = base + "Vandrel-boot-XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern then holds the real name; the
    // members are set only after it succeeds.
    if (!::mkdtemp(pattern.data())) return false;
    folder_ = pattern;
    base_ = base;
    return true;
}

void BootFiles::RemoveFolder() {
    if (folder_.empty()) return;
    // Only the two known names are deleted, and rmdir removes an empty folder only, so a foreign
    // file in it would survive together with the folder.
    for (const char* name : {kBootCatalogName, kBootImageName}) ::unlink((folder_ + "/" + name).c_str());
    ::rmdir(folder_.c_str());
    folder_.clear();
    base_.clear();
}

bool BootFiles::CreateBootFiles(Compilation& compilation, const std::string& tempFolder,
                                const BootWaitDisplay& wait) {
    if (!MakeFolder(tempFolder)) return false;
    const std::string catalogPath = folder_ + "/" + kBootCatalogName;
    const std::string imagePath = folder_ + "/" + kBootImageName;
    // Yes leaves ask set and goes on to the diskette, No sets ok and skips the reading, and Cancel
    // clears ask with ok still false, which ends in failure.
    bool ask = true, ok = false;
    if (Exists(catalogPath) && Exists(imagePath)) {
        switch (MessageBoxToFront(GetMessageText(248), GetMessageText(4), MB_YESNOCANCEL | MB_ICONQUESTION)) {
        case IDYES: break;
        case IDNO:
            ask = false;
            ok = true;
            break;
        default: ask = false; break;
        }
    }
    if (ask &&
        MessageBoxToFront(GetMessageText(247), GetMessageText(3), MB_OKCANCEL | MB_ICONINFORMATION | MB_DEFBUTTON2) ==
            IDOK) {
        int mediaType = -1;
        ok = ReadBootFloppy(imagePath, mediaType, wait);
        if (ok) {
            const int handle = OpenFileHandle(catalogPath, fmOpenWrite);
            if (handle <= 0) {
                ok = false;
            } else {
                uint8_t catalog[kBootCatalogSize];
                BuildBootCatalog(catalog, mediaType);
                ok = WriteFull(handle, catalog, sizeof catalog);
                // A write error may show up only at closing, so a failed close counts as a failed
                // catalog.
                if (::close(handle) != 0) ok = false;
            }
        }
    }
    if (!ok) return false;
    CompilationFolder* root = compilation.Root();
    if (!root) return false;
    // BuildBootRecord expects the image right behind the catalog; the order of these calls and the
    // sort order of the two names both put the catalog first.
    compilation.AddDataSourceItem(root, catalogPath, true);
    compilation.AddDataSourceItem(root, imagePath, true);
    BootCatalogPath = catalogPath;
    BootImagePath = imagePath;
    return true;
}

void RemoveBootFiles(Compilation& compilation) {
    int i = FindFirstOfFolder(compilation.Files(), kBootFilesKey);
    while (i >= 0) {
        // The search starts afresh after each deletion, because an index found earlier need no
        // longer name the same row.
        compilation.DeleteFile(compilation.Files()[size_t(i)].get());
        i = FindFirstOfFolder(compilation.Files(), kBootFilesKey);
    }
}
