// ImportSessionTree: any bytes as a disc (2048-byte sectors from sector 0, the
// session at sector 0) whose ISO 9660 or Joliet tree is re-loaded. The first
// byte chooses the tree. Every imported file keeps an old extent and a name
// that stays inside its folder.
#include <cstring>

#include "EngineFuzz.h"
#include "Tunedisk_sessionimport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    enginefuzz::Prepare();
    static Compilation compilation;
    const int kind = data[0] % 2 ? 2 : 1;
    const uint8_t* disc = data + 1;
    const size_t bytes = size - 1;
    const SectorReader reader = [&](uint32_t lba, uint8_t* sector) {
        const uint64_t at = uint64_t(lba) * kImportSectorSize;
        if (at + kImportSectorSize > bytes) return false;
        std::memcpy(sector, disc + at, kImportSectorSize);
        return true;
    };
    compilation.NewCompilation();
    ImportSessionTree(reader, 0, kind, compilation);
    for (const auto& file : compilation.Files()) {
        const std::string& name = file->caption;
        if (file->discPos == 0 || name.empty() || name == "." || name == ".." ||
            name.find('/') != std::string::npos || !compilation.FindFolderNode(file->key))
            __builtin_trap();
        for (char c : name)
            if (uint8_t(c) < 0x20) __builtin_trap();
    }
    return 0;
}
