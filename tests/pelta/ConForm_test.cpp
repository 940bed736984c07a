/*
 * Checks the format tables by lookup alone: file names and identifiers go in, and identifiers,
 * capability bits and modes come out, with no file opened. A name is matched by its extension in
 * either the read or the write table, and the two can answer differently. Where a table has no
 * row, the identifier and capability lookups answer K_AUTO, while UniMode answers 0. The tests
 * share no state and can run in any order.
 */
#include "ConForm.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace pelta;

namespace {

struct NameCase {
    const char* name;
    int32_t which;
    int32_t id;
};

// The table matters as much as the name: "song.mp3" is MPEG audio for reading but K_AUTO for
// writing, where "song.mp2" is accepted.
TEST(ConFormTest, FileNamesGiveFormatIdentifiers) {
    const NameCase cases[] = {
        {"A.JPG", kFmtRead, kFmtJpeg},
        {"photo.jpeg", kFmtRead, kFmtJpeg},
        {"photo.peg", kFmtRead, K_AUTO},  // only a whole listed extension matches
        {"photo.J", kFmtRead, K_AUTO},    // the list's capital J never matches a lower-cased name
        {"clip.dat", kFmtRead, kFmtMpeg},
        {"clip.dat", kFmtWrite, kFmtMpeg},
        {"song.mp3", kFmtRead, kFmtMpegAudio},
        {"song.mp3", kFmtWrite, K_AUTO},
        {"song.mp2", kFmtWrite, kFmtMpegAudio},
        {"take.WAV", kFmtWrite, kFmtWav},
        {"tune.ogg", kFmtRead, kFmtOgg},
        {"scan.rgba", kFmtRead, kFmtSgi},
        {"scan.rgba", kFmtWrite, K_AUTO},
        {"raw.bay", kFmtRead, kFmtBayer},
        {"raw.bay", kFmtWrite, K_AUTO},
        {"anim.gif", kFmtWrite, K_AUTO},
        {"archive.tar.gz", kFmtRead, K_AUTO},
        {"noextension", kFmtRead, K_AUTO},
        {"endsinpoint.", kFmtRead, K_AUTO},
        {"folder.wav/file", kFmtRead, K_AUTO},  // the extension is the file name's own
        {"dir.x/picture.tga", 0, kFmtTga},      // any other value: the READ table
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " in table " << c.which);
        EXPECT_EQ(FmtIdOf(c.name, c.which), c.id);
    }

    FmtRow row;
    FmtTableRow("Movie.AVI", row, kFmtRead);
    EXPECT_EQ(row.id, kFmtAvi);
    EXPECT_EQ(row.caps, 26);
    EXPECT_STREQ(row.description, "AVI, Windows Audio Video Interleaved");
    // The row still holds the AVI entry here, so a failed lookup has to overwrite it with K_AUTO,
    // 0 and empty text.
    FmtTableRow("movie.ivf", row, kFmtWrite);
    EXPECT_EQ(row.id, K_AUTO);
    EXPECT_EQ(row.caps, 0);
    EXPECT_STREQ(row.extensions, "");
}

TEST(ConFormTest, TablesHoldEveryFormatOnce) {
    std::set<int32_t> read, write;
    // insert reports false for an identifier already present, which catches a repeated row.
    for (const FmtRow& r : FmtReadTable) EXPECT_TRUE(read.insert(r.id).second) << r.id;
    for (const FmtRow& r : FmtWriteTable) EXPECT_TRUE(write.insert(r.id).second) << r.id;
    EXPECT_EQ(read.size(), 19u);
    EXPECT_EQ(write.size(), 17u);
    // Nineteen different identifiers with 1 the smallest and 19 the largest leave no gaps.
    EXPECT_EQ(*read.begin(), 1);
    EXPECT_EQ(*read.rbegin(), 19);
    for (int32_t id = 1; id <= 19; ++id) EXPECT_EQ(IsWriteId(id), id != kFmtGif && id != kFmtBayer) << id;
    // The order of the rows is fixed too: inserting at either end of a table breaks these checks.
    EXPECT_EQ(FmtReadTable[0].id, kFmtHav);
    EXPECT_EQ(FmtReadTable[18].id, kFmtOgg);
    EXPECT_EQ(FmtWriteTable[0].id, kFmtAvi);
    EXPECT_EQ(FmtWriteTable[16].id, kFmtOgg);
}

struct CapsCase {
    int32_t id, which, caps;
};

TEST(ConFormTest, CapabilityBitsAndModes) {
    const CapsCase caps[] = {
        {kFmtBayer, kFmtWrite, K_AUTO}, {kFmtBayer, kFmtRead, 9}, {kFmtGif, kFmtRead, 11},
        {kFmtFlic, kFmtWrite, 10},      {kFmtHav, kFmtRead, 26},  {kFmtWav, kFmtWrite, 20},
        {kFmtOgg, kFmtRead, 20},        {K_AUTO, kFmtRead, K_AUTO}, {0, kFmtRead, K_AUTO},
        {42, kFmtWrite, K_AUTO},
    };
    for (const CapsCase& c : caps) EXPECT_EQ(FmtCaps(c.id, c.which), c.caps) << c.id << "/" << c.which;

    // The picture count can change the mode: GIF gives 1 for one picture and 3 for five, TGA 1 and
    // 2. WAV gives 3 even for none, and identifiers outside 1..19 give 0.
    struct ModeCase {
        int32_t id, frames, mode;
    } modes[] = {
        {kFmtGif, 1, 1},   {kFmtGif, 5, 3},   {kFmtTga, 5, 2},   {kFmtTga, 1, 1}, {kFmtWav, 0, 3},
        {kFmtOgg, 1, 3},   {kFmtAvi, 1, 3},   {kFmtBayer, 2, 2}, {K_AUTO, 1, 0},  {0, 5, 0},
        {20, 1, 0},        {-1, 1, 0},
    };
    for (const ModeCase& m : modes) EXPECT_EQ(UniMode(m.id, m.frames), m.mode) << m.id << "/" << m.frames;
}

}  // namespace
