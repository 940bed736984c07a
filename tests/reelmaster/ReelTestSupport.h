// Helpers shared by the video disc tests: a private folder per test program
// and the MPEG files made there with ffmpeg.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../tunedisk/IsoCheckSupport.h"
#include "Stringtable.h"

namespace reeltest {

namespace fs = std::filesystem;
using isocheck::Quote;
using isocheck::Run;

// A folder made with mkdtemp for the whole test program, removed at exit.
inline const fs::path& WorkFolder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "reelmaster-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        static struct Remover {
            fs::path path;
            ~Remover() {
                std::error_code ignored;
                fs::remove_all(path, ignored);
            }
        } remover{pattern};
        return fs::path(pattern);
    }();
    return folder;
}

// Prepares a catalogue from the build's English language file.
inline void PrepareCatalogue(MessageCatalogue& catalogue) {
    LanguageFileSearch search;
    search.workingFolder = "/nonexistent-working-folder";
    search.executableFolder = std::string(VANDREL_BIN_DIR) + "/";
    PrepareMessageCatalogue(catalogue, search);
}
// Makes a catalogue the running one, prepared from the build's language file.
inline void UseCatalogue(MessageCatalogue& catalogue) {
    InitMessageCatalogue(catalogue);
    PrepareCatalogue(catalogue);
}

// A half-second clip of ffmpeg's test picture and a tone for an ffmpeg
// target ("pal-vcd", "ntsc-vcd", "pal-svcd"), or with extra options; made once.
inline fs::path MakeClip(const std::string& name, const std::string& options) {
    static std::map<std::string, fs::path> made;
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    fs::path path = WorkFolder() / (name + ".mpg");
    isocheck::CommandResult result =
        Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration=0.5 -f lavfi -i sine=duration=0.5 " + options +
            " " + Quote(path.string()));
    EXPECT_EQ(result.status, 0) << result.output;
    made[name] = path;
    return path;
}
inline fs::path MakeTargetClip(const std::string& target) { return MakeClip(target, "-target " + target); }

// A recorder writes no track shorter than 300 sectors, so a clip of some
// seconds of noise for an ffmpeg target: its N + 73 units fill a track of the
// layout's own length (the lower rates of a VCD need more seconds). Made once.
inline fs::path LongClip(const std::string& target, int seconds = 2) {
    static std::map<std::string, fs::path> made;
    const std::string key = target + "-" + std::to_string(seconds);
    auto it = made.find(key);
    if (it != made.end()) return it->second;
    const fs::path path = WorkFolder() / (key + "s.mpg");
    const std::string length = std::to_string(seconds);
    const isocheck::CommandResult result =
        Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration=" + length + ",noise=alls=60:allf=t -f lavfi -i sine=duration=" +
            length + " -target " + target + " " + Quote(path.string()));
    EXPECT_EQ(result.status, 0) << result.output;
    return made[key] = path;
}

inline std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
inline void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// One "key=value" of ffprobe's flat output for the first video stream and the format.
inline std::map<std::string, std::string> Probe(const fs::path& path) {
    isocheck::CommandResult result =
        Run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,r_frame_rate"
            ":format=size,duration -of default=noprint_wrappers=1 " +
            Quote(path.string()));
    std::map<std::string, std::string> values;
    size_t start = 0;
    while (start < result.output.size()) {
        size_t end = result.output.find('\n', start);
        if (end == std::string::npos) end = result.output.size();
        std::string line = result.output.substr(start, end - start);
        size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
    return values;
}

}  // namespace reeltest
