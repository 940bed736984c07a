// Language files: any bytes as a translation of a small catalogue, read as a
// program reads its file at the first lookup.
#include <cstdio>

#include "EngineFuzz.h"
#include "Stringtable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enginefuzz::Prepare();
    MessageRow rows[] = {
        {1, "Error"}, {2, "Disc Free Space: "}, {3, "Elapse:%02d:%02d:%02d"}, {4, "Line one\nline two"},
        {5, ""},      {6, "\"quoted\""},        {-1, "?????"},
    };
    const int count = int(sizeof rows / sizeof rows[0]);
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file) return 0;  // an empty input has no stream
    ReadLanguageFile(file, rows, count);
    std::fclose(file);
    FillUndefinedMessages(rows, count);
    CheckDuplicateMessages(rows, count);
    return 0;
}
