// The MP3 file names and the stored file-name order: BuildMp3FileName over a
// table of orders and texts (names that would leave the folder included), the
// "MP3 Filename Option" value as the registry keeps it, and the ID3 editor
// that shows, previews, reorders and stores it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include "Lib_formconfig.h"
#include "Lib_id3v1.h"
#include "Paths.h"
#include "Registry.h"
#include "TrackshrinkTestSupport.h"
#include "Trackshrink_filename.h"
#include "Trackshrink_id3editor.h"
#include "Trackshrink_wavfile.h"

namespace {

using namespace trackshrink;

// Builds an order in which each given id is enabled and keeps its place in the list. Ids are not
// checked, so the tests can slip in values such as 12 or 0 that name no component.
std::vector<NameComponent> On(std::initializer_list<int> ids) {
    std::vector<NameComponent> order;
    for (int id : ids) order.push_back({id, true});
    return order;
}

// Each test gets its own empty in-memory registry, so an order saved by one test can't show up in
// the next. The Qt application is started once for the suite because the editor test creates real
// widgets.
class FileNames : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tstest::StartApplication(); }
    void SetUp() override { SetRegistry(&registry_); }
    // The global registry pointer is cleared while registry_ still exists, so it never points at a
    // destroyed store.
    void TearDown() override { SetRegistry(nullptr); }
    // The key the order is stored under. It is derived from the same ExecutableFileName() that the
    // tests pass to the load and save functions, so values written here directly are the ones
    // those functions read.
    std::string Key() const { return FormPlacementKey(ExecutableFileName()); }
    MemoryRegistryStore registry_;
};

TEST_F(FileNames, BuildMp3FileNameFollowsTheEnabledComponentsInOrder) {
    // The fields are positional: track number, title, artist, album, year, comment, sample rate,
    // channels, bit rate. The title carries blanks and a tab to show the trimming, and album and
    // comment are empty to show that they are left out.
    Mp3NameParts parts{7, "  Intro \t", "Band", "", "1999", "", "44100 Hz", "Stereo", "192 kBit/s"};
    struct Case {
        const char* what;
        std::vector<NameComponent> order;
        const char* name;
    };
    // Enabled parts are joined with "_", and a part that adds nothing adds no underscore either:
    // album, track and title with an empty album give "07_Intro", not "_07_Intro". Encoder texts
    // lose their unit, so "192 kBit/s" becomes "192". When no part adds anything, the two-digit
    // track number stands in, so a name is never just the extension.
    const Case cases[] = {
        {"track only", On({NAME_TRACK}), "07.mp3"},
        {"track, trimmed title, bitrate", On({NAME_TRACK, NAME_TITLE, NAME_BITRATE}), "07_Intro_192.mp3"},
        {"disabled components never count",
         {{NAME_ARTIST, false}, {NAME_TRACK, true}, {NAME_YEAR, false}, {NAME_TITLE, true}},
         "07_Intro.mp3"},
        {"an empty album adds nothing", On({NAME_ALBUM, NAME_TRACK, NAME_TITLE}), "07_Intro.mp3"},
        {"numbers of the encoder items", On({NAME_TRACK, NAME_SAMPLE_RATE, NAME_BITRATE}), "07_44100_192.mp3"},
        {"channels and year texts", On({NAME_CHANNELS, NAME_YEAR, NAME_ARTIST}), "Stereo_1999_Band.mp3"},
        {"ids outside 1 to 9 add nothing", On({12, NAME_TRACK, 0}), "07.mp3"},
        {"nothing added: the track's number", On({NAME_ALBUM, NAME_COMMENT, 12}), "07.mp3"},
    };
    for (const Case& c : cases) EXPECT_EQ(BuildMp3FileName(parts, c.order), c.name) << c.what;

    // A second set with an album but no artist. The track number is padded wherever it stands in
    // the order, so 5 becomes "05" in the middle of the name.
    Mp3NameParts gold{5, "Track05", "", "Gold", "", "", "44100 Hz", "Stereo", "128 kBit/s"};
    EXPECT_EQ(BuildMp3FileName(gold, On({NAME_ALBUM, NAME_TRACK, NAME_TITLE})), "Gold_05_Track05.mp3");
    EXPECT_EQ(BuildMp3FileName(gold, On({NAME_ALBUM, NAME_TRACK, NAME_TITLE, NAME_SAMPLE_RATE, NAME_BITRATE})),
              "Gold_05_Track05_44100_128.mp3");
}

// Tag texts become one name inside the folder: no "/" and no NUL survive,
// and no name is "." or "..". Names are strings of any length.
TEST_F(FileNames, TagTextsNeverLeaveTheFolder) {
    // Only the title is enabled, so the tag text alone decides the whole name and no other part
    // can hide a bad one.
    const std::vector<NameComponent> title = On({NAME_TITLE});
    struct Case {
        std::string title;
        std::string name;
    };
    // Each "/" or NUL becomes one "_", while dots are kept: ".." is harmless once ".mp3" follows,
    // giving "...mp3". The length argument in the NUL row is needed, since a string built from the
    // plain literal would end at "a". A title of blanks trims to nothing and falls back to the
    // track number, "03".
    const Case cases[] = {
        {"../x/y", ".._x_y.mp3"},
        {"/etc/passwd", "_etc_passwd.mp3"},
        {"..", "...mp3"},
        {".", "..mp3"},
        {std::string("a\0b", 3), "a_b.mp3"},
        {"   ", "03.mp3"},
    };
    for (const Case& c : cases) {
        Mp3NameParts parts{3, c.title, "", "", "", "", "", "", ""};
        const std::string name = BuildMp3FileName(parts, title);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_EQ(name.find('\0'), std::string::npos);
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
    }
}

// A name never exceeds the 255 bytes a file system takes: it is cut before
// ".mp3", at the last whole UTF-8 character that fits.
TEST_F(FileNames, LongNamesAreCutBeforeTheExtensionAtACharacter) {
    std::string a30, a100;  // U+3042, three bytes in UTF-8, as the editors' 30 characters allow
    // Thirty characters make 90 bytes and a hundred make 300, so limits counted in bytes and in
    // characters give different results.
    for (int i = 0; i < 30; ++i) a30 += "\xE3\x81\x82";
    for (int i = 0; i < 100; ++i) a100 += "\xE3\x81\x82";
    const auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const std::string aChar = "\xE3\x81\x82";
    const std::string n300(300, 'n');
    struct Case {
        const char* what;
        Mp3NameParts parts;
        std::vector<NameComponent> order;
        std::string name;
    };
    // The extension takes 4 of the 255 bytes, which leaves 251. In the first row "01_" uses 3 and
    // 248 remain. In the second, 90 + 4 + 90 + 1 = 185 bytes come before the artist, and the 66
    // left hold 22 characters. In the third, "a" and 83 characters make 250, and the one spare
    // byte can't hold a three-byte character. The last row fills the limit exactly and must not be
    // cut.
    const Case cases[] = {
        {"nine long components", {1, n300, n300, n300, n300, n300, n300, n300, n300},
         On({1, 2, 3, 4, 5, 6, 7, 8, 9}), "01_" + n300.substr(0, 248) + ".mp3"},
        {"album, track, title and artist of 30 characters", {1, a30, a30, a30, "1999", "", "44100", "Stereo", "128"},
         On({NAME_ALBUM, NAME_TRACK, NAME_TITLE, NAME_ARTIST}), a30 + "_01_" + a30 + "_" + repeat(aChar, 22) + ".mp3"},
        {"the cut falls inside a character", {1, "a" + a100, "", "", "", "", "", "", ""}, On({NAME_TITLE}),
         "a" + repeat(aChar, 83) + ".mp3"},
        {"a name of exactly 255 bytes stays", {1, std::string(251, 'x'), "", "", "", "", "", "", ""},
         On({NAME_TITLE}), std::string(251, 'x') + ".mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = BuildMp3FileName(c.parts, c.order);
        EXPECT_EQ(name, c.name);
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(name.substr(name.size() - 4), ".mp3");
        // Whole characters: iconv reads the name as UTF-8.
        std::string checked;
        {
            const std::string path = ::testing::TempDir() + "/mp3name.txt";
            std::ofstream(path, std::ios::binary) << name;
            // iconv exits with an error on a broken or truncated sequence. Its output is thrown
            // away and the shell prints the exit status instead, which is what the pipe delivers.
            FILE* pipe = ::popen(("iconv -f UTF-8 -t UTF-32 '" + path + "' > /dev/null 2>&1; echo $?").c_str(), "r");
            ASSERT_NE(pipe, nullptr);
            char buffer[16] = {};
            // If nothing can be read, checked stays empty and the comparison with "0\n" below
            // fails, so a broken pipe is not taken for a good name.
            if (std::fgets(buffer, sizeof buffer, pipe)) checked = buffer;
            ::pclose(pipe);
        }
        EXPECT_EQ(checked, "0\n") << "not whole UTF-8 characters";
    }
}

TEST_F(FileNames, WavBatchNamesAndExpectedSizes) {
    EXPECT_EQ(WavBatchFileName(5), "Track05.wav");
    EXPECT_EQ(WavBatchFileName(12), "Track12.wav");
    // Sectors and the 44-byte header, whole KiB, then MB.
    const std::pair<int, const char*> sizes[] = {{75, "0.17 MB"}, {18000, "40.37 MB"}, {1, "0.00 MB"}};
    // The last sector is inclusive, hence the -1. For 75 sectors: 75 * 2352 + 44 = 176444 bytes,
    // cut to 172 KiB, and 172 / 1024 shows as 0.17. One sector is 2396 bytes, cut to 2 KiB, which
    // rounds to 0.00.
    for (const auto& [sectors, text] : sizes) EXPECT_EQ(ExpectedWavSizeText(1000, 1000 + sectors - 1), text) << sectors;
    EXPECT_EQ(PathInFolder("/music", "a.wav"), "/music/a.wav");
    // A folder that is just "/" must not gain a second separator.
    EXPECT_EQ(PathInFolder("/", "a.wav"), "/a.wav");
}

TEST_F(FileNames, OrderValueTable) {
    const Mp3FileNameOrder defaults = DefaultMp3FileNameOrder();
    // The value is a run of byte pairs, an id and then 1 for enabled or 0 for disabled. The nine
    // components take 18 bytes, here starting with album (4), track (1) and title (2) enabled.
    const std::vector<uint8_t> defaultBytes = {4, 1, 1, 1, 2, 1, 3, 0, 5, 0, 7, 0, 8, 0, 9, 0, 6, 0};
    EXPECT_TRUE(std::equal(defaultBytes.begin(), defaultBytes.end(), defaults.begin()));
    EXPECT_TRUE(std::all_of(defaults.begin() + 18, defaults.end(), [](uint8_t b) { return b == 0; }));

    struct Case {
        const char* what;
        std::vector<uint8_t> stored;  // empty: nothing stored
        bool read;
        std::vector<NameComponent> entries;
    };
    // An id of 0 ends the list, so in the second row the pair {5, 1} after it is ignored. With all
    // 32 bytes in use there is no end mark, and the reader has to stop at the sixteenth pair by
    // itself. One byte more and the load reports failure rather than using the first 32.
    const Case cases[] = {
        {"nothing stored", {}, false, Mp3FileNameOrderEntries(defaults)},
        {"the ninth entry ends the list",
         {1, 1, 2, 1, 3, 0, 4, 1, 5, 0, 6, 0, 7, 0, 8, 0, 0, 0, 5, 1},
         true,
         {{1, true}, {2, true}, {3, false}, {4, true}, {5, false}, {6, false}, {7, false}, {8, false}}},
        {"an unknown id is kept", {12, 1, 1, 0}, true, {{12, true}, {1, false}}},
        {"sixteen entries, no end mark",
         std::vector<uint8_t>(32, 1),
         true,
         std::vector<NameComponent>(16, NameComponent{1, true})},
        {"larger than 32 bytes: the default", std::vector<uint8_t>(33, 1), false, Mp3FileNameOrderEntries(defaults)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole tree is replaced for each row, as otherwise the "nothing stored" case would
        // depend on its place in the table.
        registry_.update([](RegistryTree& tree) {
            tree = RegistryTree{};
            return true;
        });
        if (!c.stored.empty())
            registry_.update([&](RegistryTree& tree) {
                tree.createKey(RegRoot::CurrentUser, Key());
                tree.setValue(RegRoot::CurrentUser, Key(), "MP3 Filename Option", RegValue::Binary(c.stored));
                return true;
            });
        Mp3FileNameOrder order{};
        const int read = LoadMp3FileNameOrder(ExecutableFileName(), order.data(), kMp3FileNameOrderBytes);
        EXPECT_EQ(read, c.read ? 1 : 0);
        // A failed load returns 0 and leaves the choice of a default to the caller, so the
        // fallback is made here before the entries are compared.
        if (!read) order = DefaultMp3FileNameOrder();
        EXPECT_EQ(Mp3FileNameOrderEntries(order), c.entries);
    }

    // Saved as 32 bytes of REG_BINARY and read back unchanged.
    const Mp3FileNameOrder packed = PackMp3FileNameOrder({{NAME_TRACK, true}, {12, false}});
    SaveMp3FileNameOrder(ExecutableFileName(), packed.data(), kMp3FileNameOrderBytes);
    const auto value = registry_.read().value(RegRoot::CurrentUser, Key(), "MP3 Filename Option");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, RegType::Binary);
    // All 32 bytes are compared, so the zero padding after the two packed entries must be stored
    // as well.
    EXPECT_EQ(value->binary, std::vector<uint8_t>(packed.begin(), packed.end()));
}

TEST_F(FileNames, Id3EditorShowsPreviewsMovesAndStores) {
    TForm_ID3Editor editor(nullptr);
    editor.show();
    QTreeWidget* list = editor.ListView_FileNameOption;
    std::vector<std::string> captions;
    for (int r = 0; r < list->topLevelItemCount(); ++r) captions.push_back(list->topLevelItem(r)->text(0).toStdString());
    EXPECT_EQ(captions, (std::vector<std::string>{"Album", "Track", "Title", "Artist", "Year", "Sample Rate",
                                                  "Channels", "Bitrate", "Comment"}));
    // The preview shows the checked rows only, each as its caption in brackets. With an empty
    // registry these are the three enabled by default.
    EXPECT_EQ(editor.Label_Sample->text().toStdString(), "[Album]_[Track]_[Title].mp3");
    EXPECT_EQ(editor.ComboBox_Bitrate->currentText().toStdString(), "128 kBit/s");
    EXPECT_EQ(editor.windowTitle().toStdString(), "MP3 Tag Information");

    // The up arrow on the first row changes nothing; Track moved to the top.
    list->setCurrentItem(list->topLevelItem(0));
    editor.BTN_MoveUp->click();
    EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), "Album");
    list->setCurrentItem(list->topLevelItem(1));
    editor.BTN_MoveUp->click();
    EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), "Track");
    // The selection moves with the row, so repeated presses of the arrow keep moving the same
    // component.
    EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
    EXPECT_EQ(editor.Label_Sample->text().toStdString(), "[Track]_[Album]_[Title].mp3");
    // Row 8 is the last of the nine, so the down arrow must leave it in place.
    list->setCurrentItem(list->topLevelItem(8));
    editor.BTN_MoveDown->click();
    EXPECT_EQ(list->topLevelItem(8)->text(0).toStdString(), "Comment");

    // The last checked row cannot be unchecked.
    list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    list->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    // With rows 1 and 2 already unchecked this is the only checked row, and the editor puts its
    // check mark back. The order therefore always keeps one enabled component in this window.
    list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(list->topLevelItem(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(editor.Label_Sample->text().toStdString(), "[Track].mp3");
    // Both rows are checked again so that the bytes stored by Next below differ from the default
    // only in the swapped first two pairs.
    list->topLevelItem(1)->setCheckState(0, Qt::Checked);
    list->topLevelItem(2)->setCheckState(0, Qt::Checked);

    editor.Edit_Artist->setText("Band");
    editor.ComboBox_Bitrate->setCurrentText("192 kBit/s");
    editor.BTN_Next->click();
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    Mp3FileNameOrder order{};
    ASSERT_EQ(LoadMp3FileNameOrder(ExecutableFileName(), order.data(), kMp3FileNameOrderBytes), 1);
    const std::vector<uint8_t> stored = {1, 1, 4, 1, 2, 1, 3, 0, 5, 0, 7, 0, 8, 0, 9, 0, 6, 0};
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), order.begin()));
    EXPECT_TRUE(std::all_of(order.begin() + 18, order.end(), [](uint8_t b) { return b == 0; }));
    Id3Defaults kept;
    LoadId3Defaults(ExecutableFileName(), kept);
    EXPECT_EQ(FieldText(&kept.tag[kId3Artist.offset], 30), "Band");
    // The title differs from track to track, so its 30 bytes in the stored defaults stay zero.
    EXPECT_TRUE(std::all_of(kept.tag.begin() + kId3Title.offset, kept.tag.begin() + kId3Title.offset + 30,
                            [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(kept.bitRate, 192u);

    // A stored id 12 shows with an empty caption, the preview skips it and a
    // save keeps it.
    const Mp3FileNameOrder odd = PackMp3FileNameOrder({{12, true}, {NAME_TRACK, true}});
    SaveMp3FileNameOrder(ExecutableFileName(), odd.data(), kMp3FileNameOrderBytes);
    // Showing the same window again reloads the order from the registry: the list goes from nine
    // rows to the two just saved. Items fetched from the list earlier must not be used after this.
    editor.show();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_TRUE(list->topLevelItem(0)->text(0).isEmpty());
    EXPECT_EQ(editor.Label_Sample->text().toStdString(), "[Track].mp3");
    editor.SaveId3EditorSettings();
    ASSERT_EQ(LoadMp3FileNameOrder(ExecutableFileName(), order.data(), kMp3FileNameOrderBytes), 1);
    // The id itself has to survive the trip through the list, since the caption of row 0 is empty
    // and could not be turned back into 12.
    EXPECT_EQ(order, odd);
}

}  // namespace
