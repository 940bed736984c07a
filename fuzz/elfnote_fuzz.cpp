// The version record of a program or library (an ELF note named "Vandrel"):
// any bytes as the file whose version is asked.
#include "FuzzSupport.h"
#include "Lib_getfilever.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::PutFile("program", data, size);
    int major = 0, minor = 0, release = 0, build = 0;
    bool debug = false;
    GetFileVersionParts(path, major, minor, release, build, &debug);
    std::string text;
    GetFileVersionText(path, text);
    return 0;
}
