// The ID3 tag reader on arbitrary bytes: it must end with an answer and keep
// every value within what one frame or ID3v1 field can hold once decoded.
#include "FuzzInputFile.h"
#include "Lib_mp3tag.h"

#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzinput::MakeInputFile("soundpress-id3-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzinput::WriteInput(data, size)) return 0;
    std::string fields[5];
    ReadId3Tag(fuzzinput::Path(), fields[0], fields[1], fields[2], fields[3], fields[4]);
    // 128 bytes of UTF-16 decode to at most 64 characters of 3 bytes.
    for (const std::string& f : fields)
        if (f.size() > 192) __builtin_trap();
    return 0;
}
