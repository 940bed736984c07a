// The ID3 tag reader on byte-built tags and on files tagged by id3v2 and ffmpeg.
#include "Lib_mp3tag.h"
#include "SoundFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace soundtest;

namespace {

// Checks which tag wins and what text comes out when an MP3 carries an ID3v2 tag, an ID3v1 tag,
// both or neither. Text and Frame build the pieces, Tag wraps them in an ID3v2 header, V1 makes
// the 128-byte trailer, and Concat lays them out in file order before Read passes the result to
// ReadId3Tag through a scratch file. A readable version 3 tag is preferred; an abandoned one or
// another version gives way to ID3v1. The last test repeats the check on files tagged by outside
// programs.
const ::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new CatalogueEnvironment);

using Fields = std::array<std::string, 5>;  // title, artist, album, year, comment

// A version 3 frame: four-letter id, size, two zero flag bytes, body. The size leaves out the
// 10-byte head and is plain big-endian with 8 bits a byte, so 300 is 00 00 01 2C, unlike the tag's
// own size in Tag.
Bytes Frame(const std::string& id, const Bytes& body) {
    Bytes b;
    Append(b, id);
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(body.size() >> (8 * i)));
    b.push_back(0);
    b.push_back(0);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The leading byte names the encoding; 0 is Latin-1. UTF-16 bodies are written out by hand in the
// test.
Bytes Text(const std::string& text, uint8_t encoding = 0) {
    Bytes b{encoding};
    Append(b, text);
    return b;
}

// An ID3v2 tag of the given version around the frames, `padding` zero bytes after them.
Bytes Tag(uint8_t version, const std::vector<Bytes>& frames, size_t padding = 0) {
    Bytes body;
    for (const Bytes& f : frames) body.insert(body.end(), f.begin(), f.end());
    // The padding belongs to the tag and is counted in its size.
    body.resize(body.size() + padding, 0);
    Bytes b;
    Append(b, "ID3");
    b.insert(b.end(), {version, 0, 0});
    size_t n = body.size();
    // The tag size carries 7 bits a byte so that it cannot look like an MPEG sync: 300 is 2 * 128
    // + 44, stored as 00 00 02 2C. It leaves out the 10-byte header.
    b.insert(b.end(), {uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)});
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// ID3v1 has fixed places: title at 3, artist at 33, album at 63, year at 93, comment at 97. Artist
// and album stay zero and must read back empty. A title over 30 bytes would run into the artist
// field.
Bytes V1(const std::string& magic, const std::string& title, const std::string& year = "1999") {
    Bytes b(128, 0);
    std::copy(magic.begin(), magic.end(), b.begin());
    std::copy(title.begin(), title.end(), b.begin() + 3);
    std::copy(year.begin(), year.end(), b.begin() + 93);
    std::string comment = "v1 comment";
    std::copy(comment.begin(), comment.end(), b.begin() + 97);
    return b;
}

// Order matters to the callers: an ID3v2 tag has to come first in the file, an ID3v1 tag has to be
// its last 128 bytes.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

Fields Read(const Bytes& bytes, bool& found) {
    const std::string path = Scratch("tag.mp3");
    WriteBytes(path, bytes);
    Fields f;
    found = ReadId3Tag(path, f[0], f[1], f[2], f[3], f[4]);
    return f;
}

TEST(Id3Tag, ByteBuiltTags) {
    // Longer than an ID3v1 trailer, so without one the file's last 128 bytes are this filler and
    // hold no "TAG".
    const Bytes audio(600, 0x55);
    const std::string title128(128, 'T');
    // Encoding 1, then a little-endian byte order mark. D83D DCB5 is a surrogate pair that must
    // become the single four-byte UTF-8 character F0 9F 92 B5, and the two closing zeros must not
    // end up in the text.
    Bytes utf16Title{1, 0xFF, 0xFE, 'C', 0, 'a', 0, 'f', 0, 0xE9, 0, ' ', 0, 0x3D, 0xD8, 0xB5, 0xDC, 0, 0};
    // A comment frame has a three-letter language and a zero-terminated description before its
    // text. Only the text is expected back, without its trailing spaces.
    Bytes comm{0, 'e', 'n', 'g'};
    Append(comm, "desc");
    comm.push_back(0);
    Append(comm, "the comment  ");
    // In UTF-16 the description, empty here, and the text each have their own byte order mark, and
    // the terminator is two zero bytes.
    Bytes comm16{1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'o', 0, 'k', 0};
    struct Case {
        const char* name;
        Bytes bytes;
        // False does not mean empty fields. An oversized title or a frame of 4096 bytes in a
        // smaller tag abandons the walk, and what was stored before it stays unless an ID3v1 tag
        // is found, which replaces all five. Padding or a size with its top bit set merely ends
        // the walk: the tag counts as found and ID3v1 is not consulted.
        bool found;
        Fields fields;
    } cases[] = {
        {"all five frames and an unknown one",
         Concat({Tag(3, {Frame("TIT2", Text("Title   ")), Frame("TXXX", Text("skip me")), Frame("TPE1", Text("Artist")),
                         Frame("TALB", Text("Album")), Frame("TYER", Text("2004")), Frame("COMM", comm)}),
                 audio}),
         true,
         {"Title", "Artist", "Album", "2004", "the comment"}},
        {"padding after the last frame ends the walk, tag valid",
         Concat({Tag(3, {Frame("TIT2", Text("Padded"))}, 300), audio, V1("TAG", "v1")}), true, {"Padded", "", "", "", ""}},
        {"tag of 257 bytes (00 00 02 01)",
         Concat({Tag(3, {Frame("TPE1", Text("A")), Frame("PRIV", Bytes(257 - 22, 7)), Frame("TIT2", Text(""))}), audio}),
         true,
         {"", "A", "", "", ""}},
        {"title of exactly 128 bytes is taken whole",
         Concat({Tag(3, {Frame("TIT2", Text(title128))}), audio}), true, {title128, "", "", "", ""}},
        {"title of 129 bytes abandons the tag for ID3v1",
         Concat({Tag(3, {Frame("TPE1", Text("kept")), Frame("TIT2", Text(title128 + "x"))}), audio, V1("TAG", "From v1")}),
         true,
         {"From v1", "", "", "1999", "v1 comment"}},
        {"abandoned tag without ID3v1 keeps what the walk stored",
         Concat({Tag(3, {Frame("TPE1", Text("kept")), Frame("TIT2", Text(title128 + "x"))}), audio}), false,
         {"", "kept", "", "", ""}},
        {"ID3v2.4 is ignored for ID3v1", Concat({Tag(4, {Frame("TIT2", Text("v24"))}), audio, V1("TAG", "v1 title")}),
         true,
         {"v1 title", "", "", "1999", "v1 comment"}},
        {"ID3v1 magic in lower case", Concat({audio, V1("tag", "lower")}), true, {"lower", "", "", "1999", "v1 comment"}},
        {"ID3v1 field cut in a two-byte character",
         Concat({audio, V1("TAG", std::string(29, 'a') + "\xC3")}), true,
         {std::string(29, 'a'), "", "", "1999", "v1 comment"}},
        {"a frame reaching past the tag is damage",
         Concat({Tag(3, {Frame("TIT2", Text("ok")), Bytes{'T', 'A', 'L', 'B', 0, 0, 0x10, 0, 0, 0, 0}}), audio}), false,
         {"ok", "", "", "", ""}},
        {"UTF-16 title and comment are decoded",
         Concat({Tag(3, {Frame("TIT2", utf16Title), Frame("COMM", comm16)}), audio}), true,
         {"Caf\xC3\xA9 \xF0\x9F\x92\xB5", "", "", "", "ok"}},
        {"a frame size with its top bit set ends the walk, tag valid",
         Concat({Tag(3, {Frame("TALB", Text("Al")), Bytes{'T', 'I', 'T', '2', 0x80, 0, 0, 5, 0, 0, 0}}, 20), audio,
                 V1("TAG", "v1")}),
         true,
         {"", "", "Al", "", ""}},
        {"no tag at all", audio, false, {"", "", "", "", ""}},
        {"empty file", {}, false, {"", "", "", "", ""}},
        {"header cut short", Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 1}, false, {"", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected answer, so only a value written by Read can
        // match.
        bool found = !c.found;
        Fields f = Read(c.bytes, found);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(f, c.fields);
    }
}

// Besides trailing spaces, a UTF-8 character cut off at the end is dropped: E2 82 lacks its third
// byte and goes, while the complete C3 A9 stays.
TEST(Id3Tag, TrimTagTextAndBigEndian) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Name   ", "Name"}, {"   ", ""}, {"", ""}, {"a b", "a b"},
        {"ab\xC3", "ab"}, {"ab\xC3\xA9", "ab\xC3\xA9"}, {"ab\xE2\x82", "ab"}, {"ab\xF0\x9F\x92\xB5", "ab\xF0\x9F\x92\xB5"},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        TrimTagText(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
    const unsigned char b[4] = {0x00, 0x00, 0x02, 0x01};
    // 2 * 256 + 1, a plain 32-bit number; read with 7 bits a byte the same bytes would give 257.
    EXPECT_EQ(ReadBigEndian32(b), 513);
}

TEST(Id3Tag, SummaryListsEveryLabel) {
    WriteBytes(Scratch("title-only.mp3"), Concat({Tag(3, {Frame("TIT2", Text("Only"))}), Bytes(300, 0)}));
    // Old text must be replaced, not appended to. A file with one field still lists every label,
    // while an untagged or absent file leaves the summary empty.
    std::string text = "stale";
    FormatId3Summary(Scratch("title-only.mp3"), text);
    EXPECT_EQ(text, "Title: Only\nArtist: \nAlbum: \nYear: \nComment: ");
    WriteBytes(Scratch("untagged.mp3"), Bytes(300, 0));
    FormatId3Summary(Scratch("untagged.mp3"), text);
    EXPECT_EQ(text, "");
    FormatId3Summary(Scratch("absent.mp3"), text);
    EXPECT_EQ(text, "");
}

TEST(Id3Tag, FilesTaggedByOutsideTools) {
    MakeWith({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", Scratch("s.wav"), "synth", "0.5", "sine", "440"});
    MakeWith({"lame", "--quiet", "-b", "128", Scratch("s.wav"), Scratch("plain.mp3")});
    // id3v2 changes files in place, so it works on copies; plain.mp3 must stay untagged for the
    // last check.
    RunTool({"cp", Scratch("plain.mp3"), Scratch("v23.mp3")});
    MakeWith({"id3v2", "-2", "-t", "Song Title", "-a", "The Artist", "-A", "An Album", "-y", "2001", "-c", "A comment",
              Scratch("v23.mp3")});
    RunTool({"cp", Scratch("plain.mp3"), Scratch("v1.mp3")});
    MakeWith({"id3v2", "-1", "-t", "V1 Title", "-a", "V1 Artist", "-A", "V1 Album", "-y", "1987", "-c", "V1 note",
              Scratch("v1.mp3")});
    // The file gets a version 4 tag and an ID3v1 tag. The first is ignored, so "Four" can only
    // come from the second.
    MakeWith({"ffmpeg", "-v", "error", "-y", "-i", Scratch("v1.mp3"), "-c", "copy", "-id3v2_version", "4",
              "-write_id3v1", "1", "-metadata", "title=Four", Scratch("v24.mp3")});
    // No ID3v1 tag is asked for here, so the accented title has to come out of the version 3
    // frames.
    MakeWith({"ffmpeg", "-v", "error", "-y", "-i", Scratch("plain.mp3"), "-c", "copy", "-id3v2_version", "3",
              "-metadata", "title=Caf\xC3\xA9 \xC3\x9Cn\xC3\xAF", "-metadata", "artist=Plain", Scratch("utf16.mp3")});
    struct Case {
        const char* file;
        Fields fields;
    } cases[] = {
        {"v23.mp3", {"Song Title", "The Artist", "An Album", "2001", "A comment"}},
        {"v1.mp3", {"V1 Title", "V1 Artist", "V1 Album", "1987", "V1 note"}},
        {"v24.mp3", {"Four", "V1 Artist", "V1 Album", "1987", "V1 note"}},  // ffmpeg's ID3v1 from the metadata
        {"utf16.mp3", {"Caf\xC3\xA9 \xC3\x9Cn\xC3\xAF", "Plain", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Fields f;
        ASSERT_TRUE(ReadId3Tag(Scratch(c.file), f[0], f[1], f[2], f[3], f[4]));
        EXPECT_EQ(f, c.fields);
    }
    Fields f;
    EXPECT_FALSE(ReadId3Tag(Scratch("plain.mp3"), f[0], f[1], f[2], f[3], f[4]));
}

}  // namespace
