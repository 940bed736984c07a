/*
 * Checks the version reader against ELF files that carry a "Vandrel" note record. Built programs
 * and libraries are read as they are and compared with what readelf prints for the same note. The
 * fixture loads one built program, finds its note once, and each test then alters bytes in a
 * numbered copy in a temporary folder, so the built file is never written. Failing input has to
 * give 0 and an emptied text.
 */
#include "Lib_getfilever.h"

#include <elf.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kBuiltProgram = std::string(VANDREL_BIN_DIR) + "/VandrelBusView";

// A file that can't be opened gives an empty vector rather than an error; noteOffset then finds
// nothing and the ASSERT in SetUp ends the test.
std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Offset of the record's note header in the file (its name follows the 12-byte header).
size_t noteOffset(const std::vector<unsigned char>& bytes) {
    // Three little-endian words (name size 8, description size 12, type 1), then the name with its
    // closing zero. That makes 20 bytes, so the description starts at the returned offset + 20.
    static const unsigned char header[] = {8, 0, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0, 'V', 'a', 'n', 'd', 'r', 'e', 'l', 0};
    auto it = std::search(bytes.begin(), bytes.end(), std::begin(header), std::end(header));
    return it == bytes.end() ? std::string::npos : size_t(it - bytes.begin());
}

// The description bytes of the note as binutils' readelf shows them.
std::vector<unsigned> readelfDescription(const std::string& path) {
    // Error output is dropped, so a missing readelf just yields no bytes and shows up as a failed
    // size check in the caller.
    std::string command = "readelf -n --wide '" + path + "' 2>/dev/null";
    std::vector<unsigned> bytes;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return bytes;
    char line[1024];
    bool inRecord = false;
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text = line;
        // Stays set once the owner is seen, so notes listed earlier are skipped and the first
        // description line from here on is taken.
        if (text.find("Vandrel") != std::string::npos) inRecord = true;
        auto at = text.find("description data:");
        if (inRecord && at != std::string::npos) {
            // 17 is the length of "description data:"; what follows is read as hex bytes up to the
            // end of the line.
            std::istringstream hex(text.substr(at + 17));
            unsigned b;
            while (hex >> std::hex >> b) bytes.push_back(b);
            break;
        }
    }
    ::pclose(pipe);
    return bytes;
}

TEST(GetFileVersion, BuiltProgramsAndLibrariesCarryTheirVersion) {
    const std::string project = std::string(VANDREL_PROJECT_VERSION) + ".0";
    const struct {
        const char* file;
        std::string version;
    } built[] = {
        {"VandrelBusView", project},
        {"libVandrelSupp.so", project},
        {"libVandrelASPI.so", project},
        {"libpelta-2.8.0.so", "2.8.0.0"},  // the library's own version
    };
    for (const auto& b : built) {
        const std::string path = std::string(VANDREL_BIN_DIR) + "/" + b.file;
        std::string text;
        // Starts as true so that a call which never writes the flag fails the check below.
        bool debug = true;
        ASSERT_EQ(GetFileVersionText(path, text, &debug), 1) << b.file;
        EXPECT_EQ(text, b.version) << b.file;
        EXPECT_FALSE(debug) << b.file;

        // binutils reads the same record.
        std::vector<unsigned> d = readelfDescription(path);
        ASSERT_EQ(d.size(), 12u) << b.file;
        // Each 32-bit word holds its low part first, so the 16-bit halves come as minor, major,
        // build, release. Bytes 0 0 4 0 2 0 5 0 read as 4.0.5.2.
        std::string fromReadelf = std::to_string(d[2] | d[3] << 8) + "." + std::to_string(d[0] | d[1] << 8) + "." +
                                  std::to_string(d[6] | d[7] << 8) + "." + std::to_string(d[4] | d[5] << 8);
        EXPECT_EQ(fromReadelf, text) << b.file;
    }
}

TEST(GetFileVersion, FilesWithoutRecordGiveNothing) {
    // The running test program is an ELF file without the record; the others are a folder, a
    // missing path and a plain text file.
    for (std::string path : {std::string("/proc/self/exe"), std::string(VANDREL_BIN_DIR), std::string("/no/such/file"),
                             std::string(VANDREL_SOURCE_DIR) + "/CMakeLists.txt"}) {
        std::string text = "untouched";
        EXPECT_EQ(GetFileVersionText(path, text), 0) << path;
        EXPECT_EQ(text, "") << path;
        // The -1 shows that a failed call leaves the caller's number alone, while the text above
        // is cleared.
        int major = -1, minor = -1, release = -1, build = -1;
        EXPECT_EQ(GetFileVersionParts(path, major, minor, release, build), 0) << path;
        EXPECT_EQ(major, -1);
    }
}

class VersionRecordCopy : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be a writable array: mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/vandrel-filever-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        original_ = readFile(kBuiltProgram);
        note_ = noteOffset(original_);
        ASSERT_NE(note_, std::string::npos);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Starts from the unaltered bytes each time, so changes don't add up, and the counter keeps an
    // earlier copy from being overwritten.
    std::string copyWith(const std::function<void(std::vector<unsigned char>&)>& change) {
        std::vector<unsigned char> bytes = original_;
        change(bytes);
        std::string path = dir_ + "/copy" + std::to_string(++copies_);
        writeFile(path, bytes);
        return path;
    }

    std::string dir_;
    std::vector<unsigned char> original_;
    size_t note_ = 0;
    int copies_ = 0;
};

TEST_F(VersionRecordCopy, ReadsEachPartAndTheDebugFlag) {
    std::string path = copyWith([this](std::vector<unsigned char>& b) {
        const unsigned char desc[12] = {0, 0, 4, 0, 2, 0, 5, 0, 1, 0, 0, 0};  // 4.0 | 5.2 | debug
        // Overwrites exactly the 12 description bytes; note header, name and file length stay as
        // they were.
        std::memcpy(b.data() + note_ + 20, desc, sizeof desc);
    });
    int major, minor, release, build;
    bool debug = false;
    ASSERT_EQ(GetFileVersionParts(path, major, minor, release, build, &debug), 1);
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(release, 5);
    EXPECT_EQ(build, 2);
    EXPECT_TRUE(debug);
    std::string text;
    EXPECT_EQ(GetFileVersionText(path, text, nullptr), 1);
    EXPECT_EQ(text, "4.0.5.2");
}

TEST_F(VersionRecordCopy, DamagedFilesGiveNoVersionAndNoCrash) {
    const auto putLe32 = [](std::vector<unsigned char>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    const auto putLe64 = [](std::vector<unsigned char>& b, size_t at, uint64_t v) {
        for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    struct Damage {
        const char* what;
        std::function<void(std::vector<unsigned char>&)> change;
    };
    // A local copy, because a lambda can't capture the member note_ by value on its own.
    const size_t note = note_;
    // Each entry breaks one thing. Offset ~0ull - 8 plus a 56-byte program header wraps round to
    // 47, which an unchecked sum would take as inside the file. The cut at note + 16 leaves only 4
    // of the 8 name bytes.
    const Damage damages[] = {
        {"empty", [](auto& b) { b.clear(); }},
        {"cut inside the ELF header", [](auto& b) { b.resize(30); }},
        {"cut inside the note", [note](auto& b) { b.resize(note + 16); }},
        {"32-bit class", [](auto& b) { b[EI_CLASS] = ELFCLASS32; }},
        {"big-endian", [](auto& b) { b[EI_DATA] = ELFDATA2MSB; }},
        {"program headers far past the end", [&](auto& b) { putLe64(b, offsetof(Elf64_Ehdr, e_phoff), ~0ull - 8); }},
        {"too many program headers", [](auto& b) { b[offsetof(Elf64_Ehdr, e_phnum)] = 0xFF, b[offsetof(Elf64_Ehdr, e_phnum) + 1] = 0xFF; }},
        {"odd program header size", [](auto& b) { b[offsetof(Elf64_Ehdr, e_phentsize)] = 0x20; }},
        {"huge name size", [&, note](auto& b) { putLe32(b, note, 0xFFFFFFF0u); }},
        {"huge description size", [&, note](auto& b) { putLe32(b, note + 4, 0xFFFFFFF0u); }},
        {"short description", [&, note](auto& b) { putLe32(b, note + 4, 8); }},
        {"other owner", [note](auto& b) { b[note + 12] = 'W'; }},
    };
    for (const Damage& d : damages) {
        std::string path = copyWith(d.change);
        std::string text = "untouched";
        EXPECT_EQ(GetFileVersionText(path, text), 0) << d.what;
        EXPECT_EQ(text, "") << d.what;
    }
}

}  // namespace
