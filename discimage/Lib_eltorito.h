// Lib_eltorito: bootable data discs in El Torito floppy emulation. The data-disc
// programs copy a boot diskette into "#BOOTIMG.BIN", write a one-sector boot
// catalog "#BOOTCAT.BIN" and add both as hidden files of folder key 0 (listed
// first in the root). While an ISO 9660 image is laid out the image builder
// puts a boot record behind the primary volume descriptor and patches the
// catalog with the sector of the boot image. Everything runs on the
// user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "Tunedisk_compilation.h"

inline constexpr const char* kBootCatalogName = "#BOOTCAT.BIN";
inline constexpr const char* kBootImageName = "#BOOTIMG.BIN";
inline constexpr size_t kBootCatalogSize = 2048;
inline constexpr size_t kBootRecordSize = 2048;
inline constexpr size_t kBootCatalogLoadRbaOffset = 40;
inline constexpr size_t kBootRecordCatalogOffset = 71;

// 1 while CheckBox_Bootable is checked; the image builder writes a boot record
// only then (and only under ISO 9660 naming).
extern uint8_t BootableFlag;
// Full paths of the two boot files once they are in the compilation; empty before.
extern std::string BootCatalogPath;
extern std::string BootImagePath;

// The boot media type of a diskette of `sectors` 512-byte sectors: 2400 -> 1
// (1.2 MB), 2880 -> 2 (1.44 MB), 5760 -> 3 (2.88 MB); -1 for any other size.
int BootMediaTypeOfSectors(uint64_t sectors);

// The 2048-byte BootCatalog: the validation entry (80x86, checksum 0x55AA, key
// bytes 0x55 0xAA) and the bootable default entry (media type, load segment
// 0x07C0, one sector, load RBA 0).
void BuildBootCatalog(uint8_t* catalog, int mediaType);

// Fills the 2048-byte BootRecordDescriptor naming catalog sector
// `catalogSector`, and patches the catalog file at BootCatalogPath with the
// image's sector (catalogSector + 1). false when the catalog cannot be patched:
// a build must then not go on with a boot pointer that points nowhere.
bool BuildBootRecord(uint8_t* descriptor, uint32_t catalogSector);

// The wait form of the floppy read (TForm_Wait with message 225).
struct BootWaitDisplay {
    std::function<void(const std::string&)> show;
    std::function<void()> close;
};

// Creates or empties the image file, copies the diskette into it
// (ReadFloppyDevice) under the wait form and gives the media type. An image
// file that cannot be created: false without a message. A diskette of any
// other size (also an empty one, a drive that does not open or a file that
// could not take every sector): message 249, the partial file removed, false.
bool ReadBootFloppy(const std::string& imagePath, int& mediaType, const BootWaitDisplay& wait);

// The boot files of one program run. They are made in a private folder of the
// run (mkdtemp under the chosen temporary folder), so a fixed name in a shared
// folder can never lead the program to write through somebody else's link; the
// folder goes when the object does (the program ends).
class BootFiles {
public:
    BootFiles() = default;
    ~BootFiles();
    BootFiles(const BootFiles&) = delete;
    BootFiles& operator=(const BootFiles&) = delete;

    // CreateBootFiles: with both files there, message 248 asks whether to make
    // new ones (No reuses them, Cancel gives up); message 247 asks for the
    // diskette; the floppy is read and the catalog written; then both files are
    // added to the compilation's root as boot files and BootCatalogPath and
    // BootImagePath name them. true on success; false leaves the compilation
    // without boot files.
    bool CreateBootFiles(Compilation& compilation, const std::string& tempFolder, const BootWaitDisplay& wait);
    // The private folder ("" before the first CreateBootFiles).
    const std::string& Folder() const { return folder_; }

private:
    bool MakeFolder(const std::string& tempFolder);
    void RemoveFolder();

    std::string base_;
    std::string folder_;
};

// Deletes every item of folder key 0 (the boot files) from the compilation.
void RemoveBootFiles(Compilation& compilation);
