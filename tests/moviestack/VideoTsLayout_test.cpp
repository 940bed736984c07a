// The DVD-Video layout of Moviestack's images: the fixed VIDEO_TS and AUDIO_TS
// folders, the name rule, the disc order of VIDEO_TS and the placement of its
// files at the sectors their IFO files declare. Real VIDEO_TS folders made by
// ffmpeg and dvdauthor are read back by lsdvd, 7-Zip, isoinfo and our own walk
// of the UDF structures and of the IFO files on the image.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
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
using namespace isocheck;
using namespace moviestack_test;

namespace {

// Stands in for the window that ImageFileWriter takes. Its answers are fixed, so a build runs to
// its end with no dialog and nobody to answer it.
class NoWindow : public MakeImageWindow {
public:
    int EditPlaylist(std::vector<std::string>&) override { return 1; }
    std::string RunSaveDialog(const std::string&, const std::string&) override { return ""; }
    bool Mode1Checked() const override { return true; }
    std::string TempFolderText() const override { return ""; }
};

// Gives a test a temporary folder and the whole chain from compilation through builder to image
// writer, set for a DVD-Video image with UDF. Tests fill c_, then either call builder_ directly to
// look at the write list or go through WriteImage to get the finished bytes. The outcome of a
// build is read from JobRunFlag, builder_.LastError() and the boxes recorded in boxes_.
class VideoTsLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseMoviestackMessages();
        MarkUiThread();
        // JobRunFlag is global and a refused build leaves it at 0, so it has to be 1 again before
        // another build is judged by it.
        JobRunFlag = 1;
        // mkdtemp writes the chosen name over the six X characters, so the pattern must be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/videots-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "temp");
        c_.NewCompilation();
        ImageBuildSettings settings;
        settings.tempFolder = (dir_ / "temp").string() + "/";
        settings.udf = true;
        settings.dvdVideo = true;
        builder_.SetSettings(settings);
        writer_.SetDvdForm(true);
    }
    void TearDown() override {
        // A test that ends on a refusal leaves the flag at 0; setting it back keeps that from
        // reaching later tests in the same process.
        JobRunFlag = 1;
        MakeRemovable(dir_);
        fs::remove_all(dir_);
    }
    // Looks the folder up by name at each call instead of keeping a pointer, because the tests
    // start new compilations between cases. Gives null when the root has no such folder.
    CompilationFolder* Fixed(const char* name) { return Compilation::FindFolder(c_.Root(), name); }
    // Files of these sizes, named as given, in `folder` of the compilation.
    void AddFiles(CompilationFolder* folder, const std::vector<std::pair<std::string, size_t>>& files) {
        // The folder's key gives each compilation folder its own source directory, so files of the
        // same name in two folders do not overwrite each other. The sources must stay on disk
        // until the image is written, since the write list refers to them by path.
        const fs::path src = dir_ / "src" / std::to_string(folder->key);
        fs::create_directories(src);
        unsigned seed = 1;
        for (const auto& [name, size] : files) {
            WriteFixtureFile(src / name, size, seed++);
            c_.AddDvdDataSourceItem(folder, (src / name).string(), false);
        }
    }
    // Adds every file of a VIDEO_TS folder on disk to the fixed VIDEO_TS.
    void AddVideoTs(const fs::path& videoTs) {
        // directory_iterator promises no order, so the disc order found on the image has to come
        // from the builder and not from the order of adding.
        for (const auto& entry : fs::directory_iterator(videoTs))
            c_.AddDvdDataSourceItem(Fixed(kVideoTsFolder), entry.path().string(), false);
    }
    // Writes the image file; its bytes ("" when the build was refused).
    std::string WriteImage(const fs::path& image) {
        // Tests write the same image path once per name mode; O_TRUNC keeps the tail of a longer
        // earlier image out of the new one.
        int handle = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // EXPECT and not ASSERT: the fatal form returns without a value and so cannot be used in a
        // function that returns a string.
        EXPECT_GT(handle, 0);
        writer_.WriteImageFile(handle, SectorForm2048);
        ::close(handle);
        // Checked before the result is looked at, so a refused build too must have removed its
        // staging files.
        EXPECT_TRUE(fs::is_empty(dir_ / "temp")) << "staging left behind";
        // The flag is the sole sign of success here. A caller that has had a refusal must set it
        // to 1 first, or a good image would also come back as "".
        return JobRunFlag == 1 ? ReadBytes(image) : std::string();
    }
    fs::path dir_;
    // Members are constructed in this order and destroyed in reverse. builder_ and writer_ receive
    // references to the members above them, so they must stay below those.
    Compilation c_{MoviestackProfile()};
    ProgressDisplay progress_;
    ImageBuilder builder_{c_, progress_};
    NoWindow window_;
    ImageFileWriter writer_{c_, builder_, progress_, window_};
    ScopedMessageBoxRecorder boxes_;
};

// Tries the edges of the rule: sets run from 01 to 99, so 00 fails; IFO and BUP take only the
// digit 0, while VOB takes 0 to 9; case does not matter. VTS_1_01.VOB has the right 12 characters
// but its second underscore in the wrong place, and VTS_01_1.VOBX is right up to one character too
// many.
TEST(VideoTsNames, TheDvdVideoNameRule) {
    const struct {
        const char* name;
        bool allowed;
    } cases[] = {
        {"VIDEO_TS.IFO", true},  {"VIDEO_TS.VOB", true},  {"VIDEO_TS.BUP", true},  {"video_ts.ifo", true},
        {"VTS_01_0.IFO", true},  {"VTS_99_0.BUP", true},  {"VTS_01_0.VOB", true},  {"VTS_42_9.VOB", true},
        {"vts_07_3.vob", true},  {"VTS_00_1.VOB", false}, {"VTS_01_1.IFO", false}, {"VTS_01_1.BUP", false},
        {"VTS_1_01.VOB", false}, {"VTS_01_A.VOB", false}, {"VTS_A1_1.VOB", false}, {"VIDEO_TS.DAT", false},
        {"VTS_01_1.VOBX", false}, {"VTS_01-1.VOB", false}, {"VTS_01_1_VOB", false}, {"VIDEO_TS", false},
        {"", false},             {"XTS_01_1.VOB", false}, {"VTS_01_0.DAT", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsVideoTsFileName(c.name), c.allowed) << '"' << c.name << '"';
}

TEST_F(VideoTsLayoutTest, FixedFoldersCannotBeDeletedRenamedOrMoved) {
    EXPECT_EQ(c_.Root()->text, "Moviestack_New");
    CompilationFolder* video = Fixed(kVideoTsFolder);
    CompilationFolder* audio = Fixed(kAudioTsFolder);
    // Stops here when a folder is missing, since the loop below dereferences both pointers.
    ASSERT_TRUE(video && audio);
    for (CompilationFolder* fixed : {video, audio}) {
        EXPECT_TRUE(fixed->fixed);
        EXPECT_EQ(fixed->stateIndex, 48);
        // 48 is 32 + 16, so the bit of value 2 is clear whenever the check above holds; this line
        // states the property that matters by itself.
        EXPECT_EQ(fixed->stateIndex & 2, 0) << "not hidden";
    }
    CompilationFolder* other = c_.AddFolderNode(c_.Root(), "extra");
    CompilationFolder* inner = c_.AddFolderNode(other, "inner");
    c_.DeleteFolderNode(video);
    c_.SetFolderText(audio, "MUSIC");
    c_.MoveFolderNode(video, other);
    // Comparing node pointers, not just finding the name, shows that the folder was neither
    // renamed nor deleted and made again. The refused calls give no result to check, so the tree
    // is the evidence.
    EXPECT_EQ(Fixed(kVideoTsFolder), video);
    EXPECT_EQ(Fixed(kAudioTsFolder), audio);
    EXPECT_EQ(video->parent, c_.Root());
    // Other folders are renamed, moved and deleted; the fixed ones stay.
    c_.SetFolderText(inner, "renamed");
    // The move comes before other is deleted, so that inner is no longer below it and can then be
    // deleted by its own pointer.
    c_.MoveFolderNode(inner, c_.Root());
    EXPECT_EQ(inner->parent, c_.Root());
    c_.DeleteFolderNode(other);
    c_.DeleteFolderNode(inner);
    EXPECT_EQ(c_.Root()->children.size(), 2u);
    // Deleting the root gives a new layout with both folders again.
    c_.DeleteFolderNode(c_.Root());
    // The folders are looked up again because video and audio point to nodes of the deleted layout
    // and must not be used from here on.
    ASSERT_NE(Fixed(kVideoTsFolder), nullptr);
    ASSERT_NE(Fixed(kAudioTsFolder), nullptr);
    EXPECT_EQ(c_.Root()->text, "Moviestack_New");
}

// Files that are not IFO files declare nothing: each group's files follow one
// another in disc order from the first file sector, in both namings.
TEST_F(VideoTsLayoutTest, DiscOrderAndConsecutivePlacementBeforeEveryOtherFile) {
    // The files are listed in an order unlike the disc's, so a builder that kept the order of
    // adding would fail. The expected order is the IFO, the menu VOB, the title VOBs by number,
    // then the backup. Expected names are in upper case, since the second case also adds
    // lower-case sources.
    const struct {
        const char* what;
        std::vector<std::pair<std::string, size_t>> files;
        std::vector<std::string> order;
    } cases[] = {
        {"manager and one title set",
         {{"VIDEO_TS.BUP", 4096}, {"VIDEO_TS.IFO", 4096}, {"VIDEO_TS.VOB", 10000}, {"VTS_01_0.BUP", 6000},
          {"VTS_01_0.IFO", 6000}, {"VTS_01_1.VOB", 70000}},
         {"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_1.VOB", "VTS_01_0.BUP"}},
        {"menus and two title sets, one without a backup",
         {{"video_ts.bup", 2048}, {"video_ts.ifo", 2048}, {"VTS_01_0.BUP", 100}, {"VTS_01_0.IFO", 100},
          {"VTS_01_0.VOB", 3000}, {"VTS_01_1.VOB", 5000}, {"VTS_01_2.VOB", 5000}, {"VTS_02_0.IFO", 100},
          {"VTS_02_1.VOB", 9000}},
         {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_0.VOB", "VTS_01_1.VOB", "VTS_01_2.VOB",
          "VTS_01_0.BUP", "VTS_02_0.IFO", "VTS_02_1.VOB"}},
        // (An empty VIDEO_TS is refused: AVideoTsThatWouldNotPlayIsRefused.)
    };
    for (NameMode mode : {NameModeJoliet, NameModeIso9660})
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(k.what) + (mode == NameModeJoliet ? ", Joliet" : ", ISO 9660"));
            fs::remove_all(dir_ / "src");
            c_.NewCompilation();
            c_.SetNameMode(mode);
            AddFiles(Fixed(kVideoTsFolder), k.files);
            AddFiles(Fixed(kAudioTsFolder), {{"AUDIO.TXT", 3000}});
            // A_FIRST.TXT sorts before VIDEO_TS by name, so it would come first on the disc if the
            // data simply followed the alphabet.
            AddFiles(c_.Root(), {{"A_FIRST.TXT", 5000}, {"SMALL.TXT", 10}});

            // The write list: the VIDEO_TS files right after the headers, none packed.
            JobRunFlag = 1;
            // This first build serves to inspect the write list; WriteImage below makes the image
            // in a separate run.
            ASSERT_EQ(builder_.BuildVideoImageHeaders(0), 1);
            const std::vector<WriteListEntry>& list = builder_.WriteList();
            // Fatal, because the loop below indexes the list at HeaderCount() + i and needs that
            // many entries to exist.
            ASSERT_EQ(size_t(builder_.HeaderCount()) + k.order.size() + 4, list.size());
            for (size_t i = 0; i < k.order.size(); ++i) {
                const WriteListEntry& entry = list[size_t(builder_.HeaderCount()) + i];
                EXPECT_EQ(UpperCaseName(fs::path(entry.pathName).filename().string()), k.order[i]);
                EXPECT_EQ(entry.use2KTemp, 0) << k.order[i] << " is read from its own file";
            }
            // Must come before WriteImage, which expects the temp folder to be empty afterwards.
            // The reference list should not be read past this point.
            builder_.CleanupImageHeaders();

            const fs::path image = dir_ / "image.iso";
            const std::string bytes = WriteImage(image);
            ASSERT_FALSE(bytes.empty());
            EXPECT_TRUE(boxes_->shown().empty());
            std::map<std::string, uint32_t> extents = IsoExtents(image.string());
            const uint32_t first = builder_.Layout().FirstFile();
            uint32_t next = first;
            for (const std::string& name : k.order) {
                // A name missing from the image makes operator[] insert 0, which differs from
                // next, so the check fails with that name instead of throwing.
                EXPECT_EQ(extents["/VIDEO_TS/" + name + ";1"], next) << name;
                // Finds the size of the file just checked and moves next past it in whole sectors,
                // rounding up: 10000 bytes give (10000 + 2047) / 2048 = 5 sectors, 4096 give
                // exactly 2 and 100 give 1.
                for (const auto& [file, size] : k.files)
                    if (UpperCaseName(file) == name) next += uint32_t((size + 2047) / 2048);
            }
            // Every other file after all VIDEO_TS data.
            for (const char* other : {"/AUDIO_TS/AUDIO.TXT;1", "/A_FIRST.TXT;1", "/SMALL.TXT;1"})
                EXPECT_GE(extents[other], next) << other;
            // The directory of VIDEO_TS lists its files in disc order.
            CommandResult listing = isocheck::Run("isoinfo -l -i " + Quote(image.string()));
            // Each search starts where the last name was found, so a name that stands earlier in
            // the listing counts as missing. Once one is missing, at is npos and the names after
            // it fail as well.
            size_t at = listing.output.find("Directory listing of /VIDEO_TS/");
            for (const std::string& name : k.order) {
                size_t found = listing.output.find(" " + name + ";1", at);
                EXPECT_NE(found, std::string::npos) << name << " out of order\n" << listing.output;
                at = found;
            }
            // The UDF view agrees with the ISO 9660 extents.
            udfcheck::Walker walker(bytes, mode == NameModeJoliet);
            walker.SetFreeDataOrder();
            udfcheck::Report r = walker.Walk();
            for (const auto& [path, extent] : extents) {
                // Drops the two characters of the version suffix, which UDF names do not carry:
                // "/A_FIRST.TXT;1" becomes "/A_FIRST.TXT".
                std::string udfPath = path.substr(0, path.size() - 2);
                const udfcheck::Node* node = nullptr;
                for (const udfcheck::Node& n : r.nodes)
                    if (UpperCaseName(n.path) == udfPath) node = &n;
                ASSERT_NE(node, nullptr) << udfPath;
                // UDF counts a file's blocks from the start of its partition, while ISO 9660
                // extents count from the start of the image, so the partition start is added
                // before comparing.
                EXPECT_EQ(r.partitionStart + node->firstBlock, extent) << udfPath;
            }
        }
}

// A VIDEO_TS a player could not open is refused at build time: without
// VIDEO_TS.IFO (an empty one too), or with a title set's files but not its IFO.
TEST_F(VideoTsLayoutTest, AVideoTsThatWouldNotPlayIsRefused) {
    // In the second case two files lack their IFO, yet one box is expected, naming the VOB, which
    // comes before the backup in disc order. The third case shows that a complete set 1 does not
    // excuse set 2, and the fourth that backups are not required.
    const struct {
        std::vector<std::pair<std::string, size_t>> files;
        const char* message;  // "" when the build goes on
    } cases[] = {
        {{{"VIDEO_TS.VOB", 4096}, {"VTS_01_0.IFO", 2048}, {"VTS_01_1.VOB", 8192}},
         "VIDEO_TS.IFO is missing in the VIDEO_TS directory: a player cannot play this disc."},
        {{{"VIDEO_TS.IFO", 2048}, {"VTS_01_1.VOB", 8192}, {"VTS_01_0.BUP", 2048}},
         "VTS_01_1.VOB has no VTS_01_0.IFO in the VIDEO_TS directory: a player cannot play this disc."},
        {{{"VIDEO_TS.IFO", 2048}, {"VTS_01_0.IFO", 2048}, {"VTS_01_1.VOB", 8192}, {"VTS_02_1.VOB", 8192}},
         "VTS_02_1.VOB has no VTS_02_0.IFO in the VIDEO_TS directory: a player cannot play this disc."},
        {{{"VIDEO_TS.IFO", 2048}, {"VTS_01_0.IFO", 2048}, {"VTS_01_1.VOB", 8192}}, ""},
        {{}, "VIDEO_TS.IFO is missing in the VIDEO_TS directory: a player cannot play this disc."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.message);
        fs::remove_all(dir_ / "src");
        c_.NewCompilation();
        c_.SetNameMode(NameModeIso9660);
        AddFiles(Fixed(kVideoTsFolder), k.files);
        // Boxes pile up over the cases; clearing them lets the count of one below refer to this
        // case alone.
        boxes_->clear();
        JobRunFlag = 1;
        // The first character of "" is the terminating zero, so an empty message marks the case
        // that must build.
        const bool refused = *k.message != 0;
        EXPECT_EQ(builder_.BuildVideoImageHeaders(0), refused ? 0 : 1);
        EXPECT_EQ(JobRunFlag, refused ? 0 : 1);
        if (refused) {
            EXPECT_EQ(builder_.LastError(), ImageBuildError::VideoTsIncomplete);
            ASSERT_EQ(boxes_->shown().size(), 1u);
            EXPECT_EQ(boxes_->shown()[0].title, "Error");
            EXPECT_EQ(boxes_->shown()[0].flags, 16u);
            EXPECT_EQ(boxes_->shown()[0].text, k.message);
        } else {
            EXPECT_TRUE(boxes_->shown().empty());
        }
        // Runs after a refusal as well, so that nothing staged by this case is carried into the
        // next.
        builder_.CleanupImageHeaders();
    }
}

// VIDEO_TS.IFO is added beside the bad name so that a missing manager file cannot be the cause of
// the refusal. VTS_00_1.VOB must be reported as a bad name, not as a title set without its IFO.
TEST_F(VideoTsLayoutTest, NamesOutsideTheRuleAreRefusedAtBuildTime) {
    for (const char* bad : {"notes.txt", "VTS_00_1.VOB", "VTS_01_1.IFO", "VIDEO_TS.DAT"}) {
        SCOPED_TRACE(bad);
        fs::remove_all(dir_ / "src");
        c_.NewCompilation();
        c_.SetNameMode(NameModeIso9660);
        // Adding takes any name.
        AddFiles(Fixed(kVideoTsFolder), {{"VIDEO_TS.IFO", 2048}, {bad, 100}});
        // Both files are in the compilation, so the refusal below comes from the build and not
        // from the adding.
        EXPECT_EQ(c_.Files().size(), 2u);
        boxes_->clear();
        JobRunFlag = 1;
        EXPECT_EQ(builder_.BuildVideoImageHeaders(0), 0);
        EXPECT_EQ(builder_.LastError(), ImageBuildError::VideoTsName);
        EXPECT_EQ(JobRunFlag, 0);
        ASSERT_EQ(boxes_->shown().size(), 1u);
        EXPECT_EQ(boxes_->shown()[0].title, "Error");
        EXPECT_EQ(boxes_->shown()[0].flags, 16u);
        EXPECT_EQ(boxes_->shown()[0].text,
                  "Allowed files in the VIDEO_TS directory are :\n\n    VIDEO_TS.IFO\n    VIDEO_TS.VOB\n"
                  "    VIDEO_TS.BUP\n    VTS_nn_0.IFO\n    VTS_nn_0.VOB\n    VTS_nn_0.BUP\n    VTS_nn_m.VOB\n\n"
                  "*) nn: 01 - 99     m: 0 - 9");
        builder_.CleanupImageHeaders();
    }
}

TEST_F(VideoTsLayoutTest, RealVideoTsAtTheSectorsItsIfoFilesDeclare) {
    MakeVideoTs(dir_ / "dvd");
    // An ASSERT that fails inside MakeVideoTs returns from that helper only; without this check
    // the test would go on with no VIDEO_TS to read.
    ASSERT_FALSE(HasFatalFailure());
    const fs::path source = dir_ / "dvd" / "VIDEO_TS";
    for (NameMode mode : {NameModeJoliet, NameModeIso9660}) {
        SCOPED_TRACE(mode == NameModeJoliet ? "Joliet" : "ISO 9660");
        fs::remove_all(dir_ / "src");
        c_.NewCompilation();
        c_.SetNameMode(mode);
        AddVideoTs(source);
        AddFiles(c_.Root(), {{"README.TXT", 300}});
        const fs::path image = dir_ / "dvd.iso";
        const std::string bytes = WriteImage(image);
        ASSERT_FALSE(bytes.empty()) << (boxes_->shown().empty() ? "" : boxes_->shown()[0].text);

        // lsdvd finds the title.
        CommandResult lsdvd = isocheck::Run("lsdvd " + Quote(image.string()));
        EXPECT_EQ(lsdvd.status, 0) << lsdvd.output;
        EXPECT_NE(lsdvd.output.find("Title: 01, Length: "), std::string::npos) << lsdvd.output;
        // The disc title is the text of the root folder, which a new compilation sets to
        // Moviestack_New.
        EXPECT_NE(lsdvd.output.find("Disc Title: Moviestack_New"), std::string::npos) << lsdvd.output;

        // 7-Zip's UDF reader extracts exactly the sources.
        const fs::path out = dir_ / "7z";
        // The second name mode extracts to the same folder, and files left from the first would be
        // counted and could hide a missing one.
        fs::remove_all(out);
        CommandResult x = isocheck::Run("7zz x -y -tudf -o" + Quote(out.string()) + " " + Quote(image.string()));
        ASSERT_EQ(x.status, 0) << x.output;
        size_t extracted = 0;
        for (const auto& entry : fs::recursive_directory_iterator(out)) extracted += entry.is_regular_file();
        // Five files of VIDEO_TS and README.TXT make six. Comparing the count catches extra files,
        // which the loop over the sources below would not notice.
        EXPECT_EQ(extracted, c_.Files().size());
        for (const auto& entry : fs::directory_iterator(source))
            EXPECT_TRUE(ReadBytes(out / "VIDEO_TS" / entry.path().filename()) == ReadBytes(entry.path()))
                << entry.path().filename();
        // Nothing was added to AUDIO_TS, so the folder has to reach the image even when empty.
        EXPECT_TRUE(fs::is_directory(out / "AUDIO_TS"));

        // Every start sector the IFO files declare is where the file lies, in
        // the ISO 9660 directories and in the UDF File Entries.
        const std::map<std::string, uint32_t> extents = VideoTsExtents(image.string());
        EXPECT_EQ(extents.at("VIDEO_TS.IFO"), builder_.Layout().FirstFile());
        // The four are VIDEO_TS.BUP, VTS_01_0.IFO, VTS_01_0.BUP and VTS_01_1.VOB; this disc has no
        // menus, so no menu VOB is declared. Fixing the count keeps the check from passing with
        // sectors left uncompared.
        EXPECT_EQ(CheckDeclaredSectors(bytes, extents), 4);
        udfcheck::Walker walker(bytes, mode == NameModeJoliet);
        walker.SetFreeDataOrder();
        udfcheck::Report r = walker.Walk();
        // "/VIDEO_TS/" is 10 characters long, so substr(10) leaves the bare name. Whole maps are
        // compared, which also catches a file present in one view and absent from the other.
        std::map<std::string, uint32_t> udfExtents;
        for (const udfcheck::Node& n : r.nodes)
            if (!n.directory && n.path.rfind("/VIDEO_TS/", 0) == 0)
                udfExtents[UpperCaseName(n.path.substr(10))] = r.partitionStart + n.firstBlock;
        EXPECT_EQ(udfExtents, extents);
        // dvdauthor leaves room between VIDEO_TS.IFO and its backup: zero sectors.
        const uint32_t ifoEnd = extents.at("VIDEO_TS.IFO") + 3, bup = extents.at("VIDEO_TS.BUP");
        EXPECT_GT(bup, ifoEnd);
        // The first byte that is not zero after the IFO must be the first byte of the backup, the
        // D of its DVDVIDEO-VMG mark. That proves the gap is zero throughout and that the backup
        // starts exactly at its extent.
        EXPECT_EQ(bytes.find_first_not_of('\0', size_t(ifoEnd) * 2048), size_t(bup) * 2048);
        // The other files follow the last title set.
        EXPECT_GT(IsoExtents(image.string()).at("/README.TXT;1"), extents.at("VTS_01_0.BUP"));
    }
}

// A file larger than the room its IFO declares refuses the build; growing
// into room the IFO leaves free does not.
TEST_F(VideoTsLayoutTest, FilesLargerThanTheirDeclaredRoomAreRefused) {
    MakeVideoTs(dir_ / "dvd");
    ASSERT_FALSE(HasFatalFailure());
    // One extra sector is enough to refuse the first four, which have no slack. VTS_01_0.BUP has
    // no title set after it, so its limit has to come from the size its IFO declares. VIDEO_TS.IFO
    // may grow by two sectors because dvdauthor leaves free room before its backup.
    const struct {
        const char* grow;
        size_t sectors;
        const char* refusal;  // nullptr: builds
    } cases[] = {
        {"VTS_01_1.VOB", 1, "VTS_01_1.VOB is larger than the room VTS_01_0.IFO declares for it."},
        {"VTS_01_0.IFO", 1, "VTS_01_0.IFO is larger than the room VTS_01_0.IFO declares for it."},
        {"VIDEO_TS.BUP", 1, "VIDEO_TS.BUP is larger than the room VIDEO_TS.IFO declares for it."},
        {"VTS_01_0.BUP", 1, "VTS_01_0.BUP is larger than the room VTS_01_0.IFO declares for it."},
        {"VIDEO_TS.IFO", 2, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.grow);
        const fs::path copy = dir_ / "grown";
        // Starts each case from an ungrown copy, so that growth does not add up. fs::copy would
        // also fail on files that already exist.
        fs::remove_all(copy);
        fs::copy(dir_ / "dvd" / "VIDEO_TS", copy);
        // The bytes go on the end, so the sectors declared inside an IFO stay as they were while
        // the file outgrows them. The temporary stream closes at the end of the statement, so the
        // new size is on disk before the file is added.
        std::ofstream(copy / k.grow, std::ios::binary | std::ios::app) << std::string(k.sectors * 2048, 'x');
        c_.NewCompilation();
        AddVideoTs(copy);
        boxes_->clear();
        // Needed for the last case above all: the refusals before it leave the flag at 0, and
        // WriteImage would then return "" for an image that was built.
        JobRunFlag = 1;
        const std::string bytes = WriteImage(dir_ / "grown.iso");
        if (!k.refusal) {
            ASSERT_FALSE(bytes.empty());
            // Growing into the gap must not shift anything: the same four declared sectors still
            // have to match.
            EXPECT_EQ(CheckDeclaredSectors(bytes, VideoTsExtents((dir_ / "grown.iso").string())), 4);
            continue;
        }
        EXPECT_TRUE(bytes.empty());
        EXPECT_EQ(builder_.LastError(), ImageBuildError::VideoTsRoom);
        ASSERT_EQ(boxes_->shown().size(), 1u);
        EXPECT_EQ(boxes_->shown()[0].text, k.refusal);
        EXPECT_EQ(boxes_->shown()[0].title, "Error");
    }
}

}  // namespace
