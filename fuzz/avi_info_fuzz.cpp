// The AVI INFO list on arbitrary bytes: the input as a whole file (the list
// found among the top-level chunks) and as the body of a list itself.
#include "FF_AVI.h"
#include "FFBasic.h"
#include "avi.h"

#include "PeltaFuzz.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& file = peltafuzz::InputFile(".avi");
    if (!peltafuzz::PutInput(file, data, size)) return 0;
    peltafuzz::RunQuiet([&] {
        std::string text;
        for (uint32_t tag : {pelta::MakeFourCC('I', 'N', 'A', 'M'), pelta::MakeFourCC('I', 'C', 'M', 'T')}) {
            pelta::AviFindInfoTag(data, size, tag, text);
            if (text.size() > 256) __builtin_trap();
            std::vector<uint8_t> body;
            if (avi::avi_read_info_list(file.c_str(), body, size_t(1) << 16)) {
                if (body.size() > (size_t(1) << 16)) __builtin_trap();
                pelta::AviFindInfoTag(body.data(), body.size(), tag, text);
                if (text.size() > 256) __builtin_trap();
            }
        }
    });
    if (pelta::FileCount() != 0 || pelta::MemHandleCount() != 0) __builtin_trap();
    return 0;
}
