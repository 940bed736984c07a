// Helpers shared by the Moviestack tests: the catalogue, and a real VIDEO_TS
// made by ffmpeg and dvdauthor.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "IsoCheckSupport.h"
#include "Moviestack_msg.h"
#include "TunediskTestSupport.h"

namespace moviestack_test {

namespace fs = std::filesystem;

inline void UseMoviestackMessages() { UseProgramMessages(InitMoviestackMessages, MoviestackMessageCatalogue()); }

// A one-title PAL DVD-Video (about 220 KB) authored into dir/VIDEO_TS:
// VIDEO_TS.IFO/.BUP, VTS_01_0.IFO/.BUP and VTS_01_1.VOB.
inline void MakeVideoTs(const fs::path& dir) {
    using isocheck::Quote;
    fs::create_directories(dir);
    const fs::path movie = dir / "movie.mpg";
    isocheck::CommandResult encode = isocheck::Run(
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -target pal-dvd -b:v 1200k " +
        Quote(movie.string()));
    ASSERT_EQ(encode.status, 0) << encode.output;
    const std::string author = "VIDEO_FORMAT=PAL dvdauthor -o " + Quote(dir.string());
    isocheck::CommandResult title = isocheck::Run(author + " -t " + Quote(movie.string()));
    ASSERT_EQ(title.status, 0) << title.output;
    isocheck::CommandResult toc = isocheck::Run(author + " -T");
    ASSERT_EQ(toc.status, 0) << toc.output;
    fs::remove(movie);
    ASSERT_TRUE(fs::exists(dir / "VIDEO_TS" / "VTS_01_1.VOB"));
}

inline uint32_t Be32(const std::string& bytes, uint64_t at) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// isoinfo -l: the extent of every file by its ISO path.
inline std::map<std::string, uint32_t> IsoExtents(const std::string& image) {
    isocheck::CommandResult l = isocheck::Run("isoinfo -l -i " + isocheck::Quote(image));
    EXPECT_EQ(l.status, 0) << l.output;
    std::map<std::string, uint32_t> extents;
    for (const isocheck::IsoinfoEntry& entry : isocheck::ParseIsoinfoListing(l.output))
        if (!entry.directory) extents[entry.path] = entry.extent;
    return extents;
}

// Reads VIDEO_TS.IFO and each VTS_nn_0.IFO where the image's directories put
// them and checks every start sector they declare against the extent of the
// file that should be there (`at`: a file's extent by its name in VIDEO_TS).
// Returns how many declared sectors were compared.
inline int CheckDeclaredSectors(const std::string& image, const std::map<std::string, uint32_t>& at) {
    int compared = 0;
    auto expectAt = [&](const std::string& name, uint64_t sector, const std::string& why) {
        auto it = at.find(name);
        if (it == at.end()) {
            ADD_FAILURE() << name << " missing, " << why << " declares it at " << sector;
            return;
        }
        EXPECT_EQ(it->second, sector) << name << ": " << why;
        ++compared;
    };
    const uint64_t vmg = at.at("VIDEO_TS.IFO");
    const uint64_t vmgBytes = vmg * 2048;
    EXPECT_EQ(image.compare(vmgBytes, 12, "DVDVIDEO-VMG"), 0);
    const uint32_t lastSet = Be32(image, vmgBytes + 0x0C), lastIfo = Be32(image, vmgBytes + 0x1C);
    expectAt("VIDEO_TS.BUP", vmg + lastSet - lastIfo, "VIDEO_TS.IFO");
    if (uint32_t menu = Be32(image, vmgBytes + 0xC0)) expectAt("VIDEO_TS.VOB", vmg + menu, "VIDEO_TS.IFO");
    const uint64_t table = vmgBytes + uint64_t(Be32(image, vmgBytes + 0xC4)) * 2048;
    const int titles = uint8_t(image[table]) << 8 | uint8_t(image[table + 1]);
    EXPECT_GT(titles, 0);
    for (int t = 0; t < titles; ++t) {
        const uint64_t entry = table + 8 + 12 * uint64_t(t);
        const int set = uint8_t(image[entry + 6]);
        const std::string p = std::string("VTS_") + char('0' + set / 10) + char('0' + set % 10) + "_";
        const uint64_t vts = vmg + Be32(image, entry + 8);
        expectAt(p + "0.IFO", vts, "the title table of VIDEO_TS.IFO");
        const uint64_t vtsBytes = vts * 2048;
        if (image.compare(vtsBytes, 12, "DVDVIDEO-VTS") != 0) {
            ADD_FAILURE() << p << "0.IFO is not at its declared sector";
            continue;
        }
        const uint32_t setLast = Be32(image, vtsBytes + 0x0C), ifoLast = Be32(image, vtsBytes + 0x1C);
        expectAt(p + "0.BUP", vts + setLast - ifoLast, p + "0.IFO");
        if (uint32_t menu = Be32(image, vtsBytes + 0xC0)) expectAt(p + "0.VOB", vts + menu, p + "0.IFO");
        if (uint32_t title = Be32(image, vtsBytes + 0xC4)) expectAt(p + "1.VOB", vts + title, p + "0.IFO");
    }
    return compared;
}

// The ISO extent of each VIDEO_TS file by its name in upper case.
inline std::map<std::string, uint32_t> VideoTsExtents(const std::string& image) {
    std::map<std::string, uint32_t> out;
    for (const auto& [path, extent] : IsoExtents(image))
        if (path.rfind("/VIDEO_TS/", 0) == 0) out[path.substr(10, path.size() - 12)] = extent;
    return out;
}

}  // namespace moviestack_test
