// Writes the English language file (English -> English) from every program's
// message catalogue: StringTableGen <output file>.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "SuiteCatalogues.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    std::string text, error;
    if (!MakeEnglishLanguageFile(SuiteMessageCatalogues(), text, &error)) {
        std::fprintf(stderr, "StringTableGen: %s\n", error.c_str());
        return 1;
    }
    std::filesystem::path out = argv[1];
    std::filesystem::path temp = out;
    // The text goes to a neighbour of the output, so 0901.txt is first 0901.txt.tmp, and a failed
    // write leaves an earlier output as it was.
    temp += ".tmp";
    std::error_code ec;
    // The result is not checked here, since a folder that could not be made shows up as a failed
    // write below.
    std::filesystem::create_directories(out.parent_path(), ec);
    {
        // The inner block closes the stream before the rename moves the file.
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file.flush()) {
            std::fprintf(stderr, "StringTableGen: cannot write %s\n", temp.c_str());
            return 1;
        }
    }
    std::filesystem::rename(temp, out, ec);
    if (ec) {
        std::fprintf(stderr, "StringTableGen: cannot write %s: %s\n", out.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}
