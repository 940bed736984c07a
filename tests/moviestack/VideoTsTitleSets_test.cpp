// The DVD-Video placement of a disc with a menu, two title sets and several
// titles in each, authored by dvdauthor from small MPEG-2 files that ffmpeg
// makes: every title set must land where the title table of VIDEO_TS.IFO puts
// it, each title must play from the image as lsdvd reads it, and every file
// must come back whole through 7-Zip's UDF reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "IsoCheckSupport.h"
#include "Lib_global.h"
#include "Lib_videots.h"
#include "MoviestackTestSupport.h"
#include "Tunedisk_imagefile.h"
#include "UdfCheckSupport.h"

namespace fs = std::filesystem;
using isocheck::CommandResult;
using isocheck::Quote;
using isocheck::ReadBytes;
using isocheck::WriteFixtureFile;

namespace {

// The authored disc: a first-play menu in VIDEO_TS.VOB; title set 1 with a
// root menu (VTS_01_0.VOB) and titles 1 and 2; title set 2 without a menu and
// titles 3 and 4, the last of two cells.
constexpr const char* kTitleSetsXml = R"(<dvdauthor dest="DEST">
  <vmgm><menus><pgc entry="title"><vob file="MOVIE1"/><post>jump title 3;</post></pgc></menus></vmgm>
  <titleset>
    <menus><pgc entry="root"><vob file="MOVIE2"/><post>jump title 1;</post></pgc></menus>
    <titles>
      <pgc><vob file="MOVIE1"/></pgc>
      <pgc><vob file="MOVIE2"/></pgc>
    </titles>
  </titleset>
  <titleset>
    <titles>
      <pgc><vob file="MOVIE3"/></pgc>
      <pgc><vob file="MOVIE1"/><vob file="MOVIE2"/></pgc>
    </titles>
  </titleset>
</dvdauthor>
)";

// Title by title: the title set and the title within it that the disc must
// show (what the XML above authors).
struct AuthoredTitle {
    int set;
    int titleInSet;
};
const AuthoredTitle kAuthoredTitles[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};

// The files in the order a player expects them on the disc.
const std::vector<std::string> kDiscOrder = {
    "VIDEO_TS.IFO", "VIDEO_TS.VOB", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_0.VOB",
    "VTS_01_1.VOB", "VTS_01_0.BUP", "VTS_02_0.IFO", "VTS_02_1.VOB", "VTS_02_0.BUP"};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Authors the disc into dir/VIDEO_TS; half-second PAL clips with three tones.
void AuthorTwoTitleSets(const fs::path& dir) {
    fs::create_directories(dir);
    std::string xml = Replace(kTitleSetsXml, "DEST", dir.string());
    for (int i = 1; i <= 3; ++i) {
        const fs::path movie = dir / ("movie" + std::to_string(i) + ".mpg");
        CommandResult encode = isocheck::Run(
            "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
            "sine=frequency=" + std::to_string(300 * i) + ":sample_rate=48000 -t 0.5 -target pal-dvd -b:v 800k " +
            Quote(movie.string()));
        ASSERT_EQ(encode.status, 0) << encode.output;
        xml = Replace(xml, "MOVIE" + std::to_string(i), movie.string());
    }
    std::ofstream(dir / "disc.xml") << xml;
    CommandResult author = isocheck::Run("VIDEO_FORMAT=PAL dvdauthor -x " + Quote((dir / "disc.xml").string()));
    ASSERT_EQ(author.status, 0) << author.output;
    for (int i = 1; i <= 3; ++i) fs::remove(dir / ("movie" + std::to_string(i) + ".mpg"));
    fs::remove(dir / "disc.xml");
    for (const std::string& name : kDiscOrder)
        ASSERT_TRUE(fs::is_regular_file(dir / "VIDEO_TS" / name)) << name << " not authored";
}

// lsdvd -x's lines about the titles (the disc title and the library's banner
// left out): what a player finds through the image's file system.
std::vector<std::string> LsdvdTitles(const fs::path& disc) {
    CommandResult r = isocheck::Run("lsdvd -x " + Quote(disc.string()));
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Title: ", 0) == 0 || line.rfind("\t", 0) == 0 || line.rfind("Longest track", 0) == 0)
            lines.push_back(line);
    return lines;
}

uint32_t Be32At(const std::string& bytes, size_t at) { return moviestack_test::Be32(bytes, at); }

class TitleSetPlacementTest : public ::testing::Test {
protected:
    class NoWindow : public MakeImageWindow {
    public:
        int EditPlaylist(std::vector<std::string>&) override { return 1; }
        std::string RunSaveDialog(const std::string&, const std::string&) override { return ""; }
        bool Mode1Checked() const override { return true; }
        std::string TempFolderText() const override { return ""; }
    };

    // The authored disc is made once for the tests of this file.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/titlesets-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        authored_ = pattern;
        AuthorTwoTitleSets(authored_);
    }
    static void TearDownTestSuite() {
        if (!authored_.empty()) fs::remove_all(authored_);
    }

    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(authored_ / "VIDEO_TS" / "VIDEO_TS.IFO")) << "the disc was not authored";
        moviestack_test::UseMoviestackMessages();
        MarkUiThread();
        JobRunFlag = 1;
        char pattern[] = "/tmp/titlesets-image-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "temp");
        ImageBuildSettings settings;
        settings.tempFolder = (dir_ / "temp").string() + "/";
        settings.udf = true;
        settings.dvdVideo = true;
        builder_.SetSettings(settings);
        writer_.SetDvdForm(true);
    }
    void TearDown() override {
        JobRunFlag = 1;
        fs::remove_all(dir_);
    }

    // The image of the authored VIDEO_TS (in an order unlike the disc's) and a
    // file beside it; its bytes, "" when the build was refused.
    std::string BuildImage(NameMode mode, const fs::path& image) {
        c_.NewCompilation();
        c_.SetNameMode(mode);
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(authored_ / "VIDEO_TS")) files.push_back(entry.path());
        std::sort(files.rbegin(), files.rend());
        CompilationFolder* videoTs = Compilation::FindFolder(c_.Root(), kVideoTsFolder);
        for (const fs::path& file : files) c_.AddDvdDataSourceItem(videoTs, file.string(), false);
        WriteFixtureFile(dir_ / "README.TXT", 5000, 3);
        c_.AddDvdDataSourceItem(c_.Root(), (dir_ / "README.TXT").string(), false);
        boxes_->clear();
        JobRunFlag = 1;
        int handle = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GT(handle, 0);
        writer_.WriteImageFile(handle, SectorForm2048);
        ::close(handle);
        EXPECT_TRUE(fs::is_empty(dir_ / "temp")) << "staging left behind";
        return JobRunFlag == 1 ? ReadBytes(image) : std::string();
    }

    std::string FirstBox() { return boxes_->shown().empty() ? "" : boxes_->shown()[0].text; }

    static inline fs::path authored_;
    fs::path dir_;
    Compilation c_{MoviestackProfile()};
    ProgressDisplay progress_;
    ImageBuilder builder_{c_, progress_};
    NoWindow window_;
    ImageFileWriter writer_{c_, builder_, progress_, window_};
    ScopedMessageBoxRecorder boxes_;
};

// The fixture itself: lsdvd reads the authored folder as the XML says, so the
// checks below compare the image against a disc that holds what it should.
TEST_F(TitleSetPlacementTest, TheAuthoredDiscHasTwoTitleSetsOfTwoTitlesAndMenus) {
    const std::vector<std::string> titles = LsdvdTitles(authored_);
    std::vector<std::string> sets;
    for (const std::string& line : titles)
        if (line.rfind("\tVTS: ", 0) == 0) sets.push_back(line.substr(1, 16));
    EXPECT_EQ(sets, (std::vector<std::string>{"VTS: 01, TTN: 01", "VTS: 01, TTN: 02", "VTS: 02, TTN: 01",
                                              "VTS: 02, TTN: 02"}));
    // The title set and title-in-set numbers differ for titles 2 and 3: a
    // reader taking one for the other places title set 2 wrongly.
    const std::string vmg = ReadBytes(authored_ / "VIDEO_TS" / "VIDEO_TS.IFO");
    ASSERT_EQ(vmg.compare(0, 12, "DVDVIDEO-VMG"), 0);
    EXPECT_NE(Be32At(vmg, 0xC0), 0u) << "VIDEO_TS.IFO declares no menu";
    const size_t table = size_t(Be32At(vmg, 0xC4)) * 2048;
    ASSERT_EQ(uint8_t(vmg[table]) << 8 | uint8_t(vmg[table + 1]), 4);
    for (int t = 0; t < 4; ++t) {
        const size_t entry = table + 8 + 12 * size_t(t);
        EXPECT_EQ(uint8_t(vmg[entry + 6]), kAuthoredTitles[t].set) << "title " << t + 1;
        EXPECT_EQ(uint8_t(vmg[entry + 7]), kAuthoredTitles[t].titleInSet) << "title " << t + 1;
    }
    const std::string vts1 = ReadBytes(authored_ / "VIDEO_TS" / "VTS_01_0.IFO");
    EXPECT_NE(Be32At(vts1, 0xC0), 0u) << "title set 1 declares no menu";
}

TEST_F(TitleSetPlacementTest, EachTitleSetLiesWhereTheTitleTableDeclaresIt) {
    // The start of each title set, relative to VIDEO_TS.IFO, by the title set
    // number lsdvd names for each title (not by a byte of our own choosing).
    const std::string vmg = ReadBytes(authored_ / "VIDEO_TS" / "VIDEO_TS.IFO");
    const size_t table = size_t(Be32At(vmg, 0xC4)) * 2048;
    std::map<int, uint32_t> setStart;
    for (int t = 0; t < 4; ++t) setStart[kAuthoredTitles[t].set] = Be32At(vmg, table + 8 + 12 * size_t(t) + 8);
    ASSERT_EQ(setStart.size(), 2u);
    ASSERT_GT(setStart[2], setStart[1]);
    const std::vector<std::string> authoredTitles = LsdvdTitles(authored_);

    for (NameMode mode : {NameModeJoliet, NameModeIso9660}) {
        SCOPED_TRACE(mode == NameModeJoliet ? "Joliet" : "ISO 9660");
        const fs::path image = dir_ / "titlesets.iso";
        const std::string bytes = BuildImage(mode, image);
        ASSERT_FALSE(bytes.empty()) << "the build was refused: " << FirstBox();
        EXPECT_TRUE(boxes_->shown().empty()) << FirstBox();

        // Disc order, VIDEO_TS.IFO first in the data area, each title set's IFO
        // at the sector the title table gives it.
        const std::map<std::string, uint32_t> extents = moviestack_test::VideoTsExtents(image.string());
        ASSERT_EQ(extents.size(), kDiscOrder.size());
        std::vector<std::pair<uint32_t, std::string>> byExtent;
        for (const auto& [name, extent] : extents) byExtent.emplace_back(extent, name);
        std::sort(byExtent.begin(), byExtent.end());
        std::vector<std::string> order;
        for (const auto& entry : byExtent) order.push_back(entry.second);
        EXPECT_EQ(order, kDiscOrder);
        const uint32_t vmgAt = extents.at("VIDEO_TS.IFO");
        EXPECT_EQ(vmgAt, builder_.Layout().FirstFile());
        EXPECT_EQ(extents.at("VTS_01_0.IFO") - vmgAt, setStart[1]) << "title set 1";
        EXPECT_EQ(extents.at("VTS_02_0.IFO") - vmgAt, setStart[2]) << "title set 2";
        // Every sector an IFO declares: the manager's backup and menu, and per
        // title its set's IFO, backup, menu (set 1 only) and title VOB.
        EXPECT_EQ(moviestack_test::CheckDeclaredSectors(bytes, extents), 2 + 2 * 4 + 2 * 3);

        // Between the files only zero sectors; the other file after the last set.
        for (size_t i = 0; i + 1 < byExtent.size(); ++i) {
            const uint64_t end =
                uint64_t(byExtent[i].first) * 2048 + fs::file_size(authored_ / "VIDEO_TS" / byExtent[i].second);
            const uint64_t next = uint64_t(byExtent[i + 1].first) * 2048;
            ASSERT_LE(end, next) << byExtent[i].second << " overlaps " << byExtent[i + 1].second;
            EXPECT_GE(bytes.find_first_not_of('\0', end), next) << "data after " << byExtent[i].second;
        }
        EXPECT_GT(moviestack_test::IsoExtents(image.string()).at("/README.TXT;1"), extents.at("VTS_02_0.BUP"));

        // The UDF view agrees with the ISO 9660 one.
        udfcheck::Walker walker(bytes, mode == NameModeJoliet);
        walker.SetFreeDataOrder();
        const udfcheck::Report r = walker.Walk();
        std::map<std::string, uint32_t> udfExtents;
        for (const udfcheck::Node& n : r.nodes)
            if (!n.directory && n.path.rfind("/VIDEO_TS/", 0) == 0)
                udfExtents[UpperCaseName(n.path.substr(10))] = r.partitionStart + n.firstBlock;
        EXPECT_EQ(udfExtents, extents);

        // lsdvd plays every title of the image as it plays the authored folder.
        EXPECT_EQ(LsdvdTitles(image), authoredTitles);

        // 7-Zip's UDF reader gives back every file whole.
        const fs::path out = dir_ / "7z";
        fs::remove_all(out);
        CommandResult x = isocheck::Run("7zz x -y -tudf -o" + Quote(out.string()) + " " + Quote(image.string()));
        ASSERT_EQ(x.status, 0) << x.output;
        for (const std::string& name : kDiscOrder)
            EXPECT_TRUE(ReadBytes(out / "VIDEO_TS" / name) == ReadBytes(authored_ / "VIDEO_TS" / name)) << name;
        fs::remove_all(out);
        fs::remove(image);
    }
}

// A title VOB one sector longer than title set 1 declares runs into title set
// 2's room: refused, whichever set it is.
TEST_F(TitleSetPlacementTest, AGrownFileOfTheFirstTitleSetIsRefused) {
    const struct {
        const char* grow;
        const char* refusal;
    } cases[] = {
        {"VTS_01_1.VOB", "VTS_01_1.VOB is larger than the room VTS_01_0.IFO declares for it."},
        {"VTS_01_0.VOB", "VTS_01_0.VOB is larger than the room VTS_01_0.IFO declares for it."},
        {"VTS_02_1.VOB", "VTS_02_1.VOB is larger than the room VTS_02_0.IFO declares for it."},
    };
    const fs::path original = authored_;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.grow);
        const fs::path copy = dir_ / "grown";
        fs::remove_all(copy);
        fs::create_directories(copy);
        fs::copy(original / "VIDEO_TS", copy / "VIDEO_TS");
        std::ofstream(copy / "VIDEO_TS" / k.grow, std::ios::binary | std::ios::app) << std::string(2048, 'x');
        authored_ = copy;
        const std::string bytes = BuildImage(NameModeIso9660, dir_ / "grown.iso");
        authored_ = original;
        EXPECT_TRUE(bytes.empty()) << "a grown " << k.grow << " was placed";
        EXPECT_EQ(builder_.LastError(), ImageBuildError::VideoTsRoom);
        ASSERT_EQ(boxes_->shown().size(), 1u);
        EXPECT_EQ(boxes_->shown()[0].text, k.refusal);
    }
}

}  // namespace
