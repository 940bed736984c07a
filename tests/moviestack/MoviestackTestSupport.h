// Helpers shared by the Moviestack tests: the catalogue, and a real VIDEO_TS
// made by ffmpeg and dvdauthor.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "IsoCheckSupport.h"
#include "Moviestack_msg.h"

namespace moviestack_test {

namespace fs = std::filesystem;

// Makes Moviestack's catalogue the running one, prepared once from the built
// English language file.
inline void UseMoviestackMessages() {
    static const bool installed = [] {
        InitMoviestackMessages();
        LanguageFileSearch search;  // English (United States)
        search.workingFolder = "/nonexistent-working-folder";
        search.executableFolder = std::string(VANDREL_BIN_DIR) + "/";
        PrepareMessageCatalogue(MoviestackMessageCatalogue(), search);
        return true;
    }();
    (void)installed;
}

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

}  // namespace moviestack_test
