// PlaceVideoTsFiles: any bytes as VIDEO_TS.IFO (first byte even) or as
// VTS_01_0.IFO (odd) of a one-title VIDEO_TS whose other files keep their
// sizes. A layout it accepts never lets two files overlap.
#include <string>

#include "EngineFuzz.h"
#include "FuzzSupport.h"
#include "Lib_videots.h"

// Each run rebuilds the five files on disk and in the compilation, because the layout depends on
// their sizes as well as on the bytes under test.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    enginefuzz::Prepare();
    const std::string folder = fuzzsupport::Folder();
    const std::string ifo = data[0] % 2 ? "VTS_01_0.IFO" : "VIDEO_TS.IFO";
    const struct {
        const char* name;
        size_t size;
    } others[] = {{"VIDEO_TS.IFO", 6144}, {"VIDEO_TS.BUP", 6144}, {"VTS_01_0.IFO", 12288},
                  {"VTS_01_1.VOB", 81920}, {"VTS_01_0.BUP", 12288}};
    // The object outlives the call, so NewCompilation has to run before the folder is looked up
    // and filled; the checks for exactly five files count on it.
    static Compilation compilation(MoviestackProfile());
    compilation.NewCompilation();
    CompilationFolder* videoTs = Compilation::FindFolder(compilation.Root(), kVideoTsFolder);
    for (const auto& other : others) {
        const std::string path = folder + "/" + other.name;
        const std::string zeros(other.size, '\0');
        // A one-byte input gives an empty file here, while its siblings are zeros of the listed
        // size.
        const bool written = other.name == ifo ? fuzzsupport::WriteFile(path, data + 1, size - 1)
                                               : fuzzsupport::WriteFile(path, reinterpret_cast<const uint8_t*>(
                                                                                  zeros.data()), zeros.size());
        if (!written) std::abort();
        compilation.AddDvdDataSourceItem(videoTs, path, false);
    }
    VideoTsFileList list;
    size_t count = 0;
    uint64_t sectors = 0;
    if (!OrderVideoTsFiles(compilation, videoTs, list, count, sectors) || count != 5) __builtin_trap();
    LeadingFiles placed;
    std::string message;
    // A refusal is a valid outcome for damaged bytes, but it has to come with a message.
    if (!PlaceVideoTsFiles(videoTs, list, placed, message)) {
        if (message.empty()) __builtin_trap();
        return 0;
    }
    uint64_t end = 0;
    // Offsets count sectors and must ascend: a file at 0 taking 3 sectors moves end to 3, so the
    // next may start at 3 but not at 2.
    for (size_t i = 0; i < placed.files.size(); ++i) {
        if (placed.offsets[i] < end) __builtin_trap();  // overlaps the file before it
        end = placed.offsets[i] + SectorsOfSize(placed.files[i]->size);
    }
    if (placed.files.size() != 5 || placed.sectors < end) __builtin_trap();
    return 0;
}
