/*
 * Writes sessions to image files, both through WriteImageFile on an open handle and through the
 * whole make-image command, and opens image files for recording. The command asks FakeWindow for
 * the playlist and the file name, adds the MP3 extras for the time of the run and puts the result
 * under the chosen name only if it succeeded. WriteImageFile has ImageBuilder stage the session,
 * copies the write list in 2048- or 2352-byte sectors and clears the staging; its outcome is read
 * from the global JobRunFlag. The finished images go to outside ISO tools, and the messages,
 * window calls and folders are compared after each run.
 */
#include "Tunedisk_imagefile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "IsoCheckSupport.h"
#include "Lib_writetable.h"
#include "TimeSeam.h"
#include "Tunedisk_iso9660.h"
#include "Tunedisk_extras.h"
#include "TunediskTestSupport.h"

namespace fs = std::filesystem;
using namespace isocheck;

namespace {

// The main window as the make-image command sees it, with scripted answers.
class FakeWindow : public MakeImageWindow {
public:
    // 0 stands for a cancelled playlist editor, anything else for going on.
    int playlistAnswer = 1;
    // An empty name stands for a cancelled save dialog.
    std::string saveAnswer;
    bool mode1 = true;
    std::string tempFolder;
    std::string filter, defaultSuffix;
    int dialogs = 0;
    // Calls are logged in the order they come, so the tests can check that the window is locked
    // before the work and released in reverse order after it.
    std::vector<std::string> events;

    void SetHourglass(bool on) override { events.push_back(on ? "hourglass" : "normal cursor"); }
    void SetObjectReadyTimer(bool running) override { events.push_back(running ? "poll on" : "poll off"); }
    void SetAcceptDrops(bool accept) override { events.push_back(accept ? "drops on" : "drops off"); }
    // Replaces whatever list it is given, even when the answer is to cancel.
    int EditPlaylist(std::vector<std::string>& entries) override {
        entries = {"\\one.bin"};
        return playlistAnswer;
    }
    std::string RunSaveDialog(const std::string& f, const std::string& suffix) override {
        ++dialogs;
        filter = f;
        defaultSuffix = suffix;
        return saveAnswer;
    }
    bool Mode1Checked() const override { return mode1; }
    std::string TempFolderText() const override { return tempFolder; }
    void SetIsoTimer(bool enabled) override { events.push_back(enabled ? "timer on" : "timer off"); }
};

class ImageFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTunediskMessages();
        MarkUiThread();
        char pattern[] = "/tmp/imagefile-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "temp");
        fs::create_directories(dir_ / "out");
        c_.NewCompilation();
        ImageBuildSettings settings;
        settings.tempFolder = (dir_ / "temp").string() + "/";
        builder_.SetSettings(settings);
        // The window and the builder name the same folder, so the checks for an empty temp folder
        // hold for direct calls and for the button alike.
        window_.tempFolder = settings.tempFolder;
    }
    void TearDown() override {
        SetMessagePump(nullptr);
        // Undoes the virtual clock of the timer test even if that test ended early.
        useRealTime();
        fs::remove_all(dir_);
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (const auto& box : boxes_->shown()) texts.push_back(box.text);
        return texts;
    }
    std::vector<std::string> FilesIn(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        // A directory is listed in no particular order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    Compilation c_;
    ProgressDisplay progress_;
    ImageBuilder builder_{c_, progress_};
    FakeWindow window_;
    // Takes all the objects above it, which therefore have to be declared, and so built, first.
    ImageFileWriter writer_{c_, builder_, progress_, window_};
    ScopedMessageBoxRecorder boxes_;
};

TEST_F(ImageFileTest, BothSectorFormsReadByIndependentTools) {
    struct Case {
        NameMode mode;
        int form;
        bool hidden;
    };
    // Each name mode meets both sector forms, and hidden items appear once in each form.
    for (Case k : {Case{NameModeIso9660, SectorForm2048, true}, Case{NameModeJoliet, SectorForm2048, false},
                   Case{NameModeIso9660, SectorForm2352, false}, Case{NameModeJoliet, SectorForm2352, true}}) {
        SCOPED_TRACE(std::to_string(int(k.mode)) + " " + std::to_string(k.form));
        fs::remove_all(dir_ / "src");
        c_.NewCompilation();
        c_.SetNameMode(k.mode);
        AddFixture(c_, dir_ / "src", k.hidden);
        fs::path image = dir_ / "out" / "image.iso";
        // The same name serves all four rounds. Truncating keeps the tail of a longer image from
        // staying behind a shorter one.
        int handle = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GT(handle, 0);
        // The handle stays the caller's, who closes it before the file is read back. Nothing is
        // returned here: JobRunFlag is still 1 after success and 0 after a failure.
        writer_.WriteImageFile(handle, k.form);
        ::close(handle);
        ASSERT_EQ(JobRunFlag, 1) << testing::PrintToString(Texts());
        EXPECT_TRUE(boxes_->shown().empty());
        EXPECT_TRUE(fs::is_empty(dir_ / "temp")) << "staging left behind";
        EXPECT_FALSE(progress_.Shown());
        EXPECT_FALSE(progress_.GaugeVisible());

        // The builder still knows the session size and the short names after the run, although its
        // staged files are gone.
        uint64_t sessionSize = builder_.SessionSize();
        std::string bytes = ReadBytes(image);
        if (k.form == SectorForm2352) {
            ASSERT_EQ(bytes.size(), sessionSize * 2352);
            // The tools read 2048-byte sectors, so the raw image is checked for its length first
            // and then reduced to its user data in a second file.
            bytes = StripRawSectors(bytes);
            image = dir_ / "out" / "stripped.iso";
            std::ofstream(image, std::ios::binary) << bytes;
        }
        ASSERT_EQ(bytes.size(), sessionSize * 2048);
        Expectation e = ExpectationOf(c_, FolderIsoNames(c_, builder_), sessionSize);
        CheckIsoinfoDescriptors(image, e);
        CheckIsoinfoListing(image, e, false);
        if (e.joliet) CheckIsoinfoListing(image, e, true);
        if (!k.hidden) CheckIsovfy(image);
        CheckPycdlib(image, e);
        CheckXorrisoExtraction(image, e, dir_ / "extracted");
    }
}

TEST_F(ImageFileTest, MakeImageAsksNamesWritesAndReports) {
    fs::path src = dir_ / "src";
    WriteFixtureFile(src / "one.bin", 1, 1);
    c_.AddSourceItem(c_.Root(), (src / "one.bin").string(), false);
    struct Case {
        const char* what;
        int playlist;
        std::string chosen;  // relative to out/, "" = cancelled
        std::string written;
        std::vector<std::string> boxes;
    };
    // The first two cases end without a message, since cancelling is not an error. A name that
    // doesn't end in .iso gets the extension added, even if it has another one, and an existing
    // extension keeps its case.
    const Case cases[] = {
        {"playlist editor cancelled", 0, "x", "", {}},
        {"save dialog cancelled", 1, "", "", {}},
        {"no extension", 1, "plain", "plain.iso", {"Write ISO image file successfully !"}},
        {"upper-case extension kept", 1, "UPPER.ISO", "UPPER.ISO", {"Write ISO image file successfully !"}},
        {"another extension", 1, "notes.txt", "notes.txt.iso", {"Write ISO image file successfully !"}},
        {"a folder that is not there", 1, "missing/x.iso", "", {"Can't write ISO image file !"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        boxes_->clear();
        // The log and the dialog counter are emptied for each case, because the checks below look
        // at the first and last entries and at exact counts.
        window_.events.clear();
        window_.dialogs = 0;
        window_.playlistAnswer = k.playlist;
        window_.saveAnswer = k.chosen.empty() ? "" : (dir_ / "out" / k.chosen).string();
        writer_.BTN_MakeISOClick();

        EXPECT_EQ(Texts(), k.boxes);
        // Cancelling the playlist ends the command before a file name is asked for.
        EXPECT_EQ(window_.dialogs, k.playlist ? 1 : 0);
        // The next two checks take three events from the front and three from the back, which
        // needs at least six.
        ASSERT_GE(window_.events.size(), 6u);
        EXPECT_EQ(std::vector<std::string>(window_.events.begin(), window_.events.begin() + 3),
                  (std::vector<std::string>{"hourglass", "poll off", "drops off"}));
        EXPECT_EQ(std::vector<std::string>(window_.events.end() - 3, window_.events.end()),
                  (std::vector<std::string>{"drops on", "poll on", "normal cursor"}));
        std::vector<std::string> expected;
        if (!k.written.empty()) expected.push_back(k.written);
        EXPECT_EQ(FilesIn(dir_ / "out"), expected) << "only the chosen file, no temporary one";
        if (!k.written.empty()) {
            // The listing shows that the three extras reached the image beside the one source
            // file, though they are gone from the compilation by now.
            CommandResult f = isocheck::Run("isoinfo -J -f -i " + Quote((dir_ / "out" / k.written).string()));
            EXPECT_EQ(f.output, "/Autokick.exe;1\n/autorun.inf;1\n/one.bin;1\n/playmp3.m3u;1\n");
            EXPECT_EQ(ReadBytes(dir_ / "out" / k.written).size() % 2048, 0u);
            // The following case expects nothing but its own file in the folder.
            fs::remove(dir_ / "out" / k.written);
        }
        // The extras leave the compilation and the temporary folder again.
        ASSERT_EQ(c_.Files().size(), 1u);
        EXPECT_TRUE(fs::is_empty(dir_ / "temp"));
    }
    EXPECT_EQ(window_.filter, "iso File (*.iso)|*.iso");
    EXPECT_EQ(window_.defaultSuffix, "iso");

    // Radio_Mode2 writes 2352-byte sectors.
    boxes_->clear();
    window_.mode1 = false;
    window_.saveAnswer = (dir_ / "out" / "raw.iso").string();
    writer_.BTN_MakeISOClick();
    ASSERT_EQ(Texts(), std::vector<std::string>{"Write ISO image file successfully !"});
    // The session has the same number of sectors in both forms; only the bytes written for a
    // sector differ.
    EXPECT_EQ(ReadBytes(dir_ / "out" / "raw.iso").size(), size_t(builder_.SessionSize()) * 2352);
}

// File data copied in the kernel and through the read-and-write copy give the
// same image byte for byte, files of every tail length among them; a file that
// shrank after it was added is refused either way.
TEST_F(ImageFileTest, KernelCopyAndReadWriteCopyGiveTheSameImage) {
    // One build time for both images.
    struct PinnedClock {
        // The image holds time stamps, so two builds in different seconds would differ even with
        // equal file data. Setting the clock in an object lets the destructor undo it when an
        // ASSERT leaves the test early.
        PinnedClock() { SetRecordingClockForTests(1767225600); }
        ~PinnedClock() { SetRecordingClockForTests(0); }
    } pinned;
    fs::path src = dir_ / "src";
    // Covers the empty file, one byte, a length just below, at and just above a sector, and an
    // exact multiple. The 70001 bytes and the megabyte are too large for the pack and are read
    // from their own paths.
    const size_t sizes[] = {0, 1, 2047, 2048, 2049, 70001, (size_t(1) << 20) + 5, 3 * 2048};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        fs::path file = src / ("f" + std::to_string(i) + ".bin");
        WriteFixtureFile(file, sizes[i], unsigned(i + 1));
        c_.AddSourceItem(c_.Root(), file.string(), false);
    }
    // Runs one build and returns the image. Failures don't stop it, since an ASSERT can't be used
    // in a function that returns a value; the callers therefore check JobRunFlag right afterwards.
    auto build = [&](bool kernel, const char* name) {
        writer_.SetKernelCopy(kernel);
        fs::path image = dir_ / "out" / name;
        int handle = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GT(handle, 0);
        writer_.WriteImageFile(handle, SectorForm2048);
        ::close(handle);
        return ReadBytes(image);
    };
    const std::string inKernel = build(true, "kernel.iso");
    ASSERT_EQ(JobRunFlag, 1) << testing::PrintToString(Texts());
    // The largest file is 5 bytes over this bound and the rest of the session is well below it, so
    // the bound is passed only if that file was copied in the kernel.
    EXPECT_GT(writer_.KernelCopiedBytes(), uint64_t(1) << 20) << "the kernel copy was not taken";
    const std::string readWrite = build(false, "readwrite.iso");
    ASSERT_EQ(JobRunFlag, 1) << testing::PrintToString(Texts());
    // The counter belongs to the last run: it is back at 0 although the run before copied over a
    // megabyte.
    EXPECT_EQ(writer_.KernelCopiedBytes(), 0u);
    ASSERT_EQ(inKernel.size(), size_t(builder_.SessionSize()) * 2048);
    // Compared as a truth value, so a difference doesn't print two images of more than a megabyte.
    EXPECT_TRUE(inKernel == readWrite) << "the two copies differ";
    CheckIsovfy(dir_ / "out" / "kernel.iso");

    // Headers staged on another file system than the image (tmpfs here) are
    // read and written; the files after them are still copied in the kernel.
    struct statfs staging {}, images {};
    char shm[] = "/dev/shm/imagefile-staging-XXXXXX";
    // Skipped where there is no /dev/shm or where both folders have the same type of file system.
    // mkdtemp comes last, so the folder is made only if the block is entered and can remove it.
    if (::statfs("/dev/shm", &staging) == 0 && ::statfs(dir_.c_str(), &images) == 0 &&
        staging.f_type != images.f_type && ::mkdtemp(shm) != nullptr) {
        ImageBuildSettings settings;
        settings.tempFolder = std::string(shm) + "/";
        builder_.SetSettings(settings);
        const std::string acrossFileSystems = build(true, "across.iso");
        ASSERT_EQ(JobRunFlag, 1) << testing::PrintToString(Texts());
        EXPECT_GT(writer_.KernelCopiedBytes(), uint64_t(1) << 20) << "one refused file stopped the kernel copy";
        EXPECT_TRUE(acrossFileSystems == readWrite) << "the two copies differ";
        fs::remove_all(shm);
        settings.tempFolder = (dir_ / "temp").string() + "/";
        builder_.SetSettings(settings);
    }

    // One byte less than the size recorded when the file was added. It is too large for the pack,
    // so the shortfall is met while the image is being copied.
    WriteFixtureFile(src / "f6.bin", (size_t(1) << 20) + 4, 7);
    for (bool kernel : {true, false}) {
        SCOPED_TRACE(kernel ? "in the kernel" : "read and write");
        boxes_->clear();
        build(kernel, "short.iso");
        EXPECT_EQ(JobRunFlag, 0);
        EXPECT_EQ(Texts(), std::vector<std::string>{"Read file error !"});
    }
}

TEST_F(ImageFileTest, AFailedRunLeavesTheOlderImageAsItWas) {
    fs::path src = dir_ / "src";
    WriteFixtureFile(src / "keep.bin", 70000, 1);
    WriteFixtureFile(src / "gone.bin", 70000, 2);
    c_.AddSourceItem(c_.Root(), (src / "keep.bin").string(), false);
    c_.AddSourceItem(c_.Root(), (src / "gone.bin").string(), false);
    fs::path old = dir_ / "out" / "old.iso";
    std::ofstream(old, std::ios::binary) << "an older image";
    // The chosen name is that of the existing image, so a successful run would replace it.
    window_.saveAnswer = old.string();

    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::string> boxes;
    };
    // The cases share one compilation and run in this order. The third puts back the file that the
    // first two spoiled, and the fourth removes the pump that the third installed.
    const Case cases[] = {
        {"a source file that went away",
         [&] { fs::remove(src / "gone.bin"); },
         {"Read file error !", "Fail to write ISO image file !"}},
        {"a source file that became shorter",
         [&] { WriteFixtureFile(src / "gone.bin", 69999, 2); },
         {"Read file error !", "Fail to write ISO image file !"}},
        {"Abort during the copy",
         [&] {
             WriteFixtureFile(src / "gone.bin", 70000, 2);
             SetMessagePump([&] {
                 // Waits for the first written sector, so the abort falls into the copying and not
                 // into the building of the headers. It brings the final message without a read
                 // error.
                 if (writer_.SectorsWritten() > 0) JobRunFlag = 0;
             });
         },
         {"Fail to write ISO image file !"}},
        {"a file of an earlier session",
         [&] {
             SetMessagePump(nullptr);
             auto earlier = std::make_unique<CompilationFile>();
             earlier->key = c_.Root()->key;
             earlier->caption = "earlier.bin";
             earlier->iso = "EARLIER.BIN";
             earlier->size = 10;
             earlier->sectors = 1;
             // The position marks the data as lying in an earlier session. All sources are in
             // order again by now, so this entry alone makes the run fail.
             earlier->discPos = 500;
             c_.InsertFile(std::move(earlier));
         },
         {"Fail to write ISO image file !"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        boxes_->clear();
        k.arrange();
        writer_.BTN_MakeISOClick();
        EXPECT_EQ(Texts(), k.boxes);
        // A run that wrote straight into the chosen file would have damaged it by the time it
        // failed.
        EXPECT_EQ(ReadBytes(old), "an older image");
        EXPECT_EQ(FilesIn(dir_ / "out"), std::vector<std::string>{"old.iso"});
        EXPECT_TRUE(fs::is_empty(dir_ / "temp"));
        EXPECT_FALSE(progress_.Shown());
    }
    // The messages are cleared before each case, so these checks look at the last one.
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].title, "Error");
    EXPECT_EQ(boxes_->shown()[0].flags, MB_OK | MB_ICONSTOP);
}

TEST_F(ImageFileTest, TimerShowsFilesSectorsAndTimes) {
    fs::path src = dir_ / "src";
    // At 300000 bytes each file is too large for the pack and is copied from its own path, which
    // lets the file number advance during the run.
    for (int i = 0; i < 6; ++i) WriteFixtureFile(src / ("f" + std::to_string(i) + ".bin"), 300000, unsigned(i));
    c_.AddSourceItem(c_.Root(), src.string(), false);
    useVirtualTime();
    struct Tick {
        std::string finished, written, elapsed, remain;
        int64_t position, maximum;
        size_t file;
    };
    std::vector<Tick> ticks;
    SetMessagePump([&] {
        // Takes a single reading, once the second file is reached. By then sectors have been
        // written, so the division by the position below is sound.
        if (writer_.CurrentFileNumber() < 2 || !ticks.empty()) return;
        // Virtual time stands still unless it is moved, so these 10000 milliseconds are the whole
        // of the elapsed time.
        advanceVirtualTime(10000);
        // Called by hand because FakeWindow only logs the timer being switched on and starts none.
        writer_.Timer_ISOTimer();
        ticks.push_back({progress_.StatusText(ProgressStatusBar::Track, 1), progress_.StatusText(ProgressStatusBar::RdWr, 2),
                         progress_.StatusText(ProgressStatusBar::Time, 0), progress_.StatusText(ProgressStatusBar::Time, 1),
                         progress_.GaugePosition(), progress_.GaugeMaximum(), writer_.CurrentFileNumber()});
    });
    int handle = ::open((dir_ / "out" / "t.iso").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    writer_.WriteImageFile(handle, SectorForm2048);
    ::close(handle);
    ASSERT_EQ(JobRunFlag, 1);
    ASSERT_EQ(ticks.size(), 1u);
    const Tick& t = ticks[0];
    EXPECT_EQ(t.written, "Wr:[" + std::to_string(t.position) + "]");
    EXPECT_EQ(t.elapsed, "Elapse:00:00:10");
    EXPECT_EQ(t.maximum, int64_t(builder_.SessionSize()) - 1);
    // The whole time is estimated from the share done, and the elapsed time is taken off. With 250
    // of 1000 sectors after 10 seconds it would be 10 * 1000 / 250 - 10 = 30. The gauge ends one
    // below the sector count, hence the + 1.
    long long remain = (long long)(10.0 * double(t.maximum + 1) / double(t.position) - 10.0);
    EXPECT_EQ(t.remain, FormatNumbers("Remain:%02d:%02d:%02d", {remain / 3600, remain / 60 % 60, remain % 60}));
    EXPECT_EQ(t.finished, "Finished files: " + std::to_string(t.file));
    // The window is left as it was found.
    EXPECT_EQ(progress_.StatusText(ProgressStatusBar::Time, 0), "");
    EXPECT_EQ(progress_.StatusText(ProgressStatusBar::RdWr, 2), "");
    EXPECT_EQ(progress_.StatusText(ProgressStatusBar::Track, 0), "Total files: 6");
    EXPECT_EQ(progress_.StatusText(ProgressStatusBar::Track, 1), "");
    // The timer may be switched on anywhere in the run, but switching it off has to be the last
    // thing the window is told.
    EXPECT_NE(std::find(window_.events.begin(), window_.events.end(), "timer on"), window_.events.end());
    EXPECT_EQ(window_.events.back(), "timer off");
}

TEST_F(ImageFileTest, OpenImageFileFindsTheSectorForm) {
    fs::path src = dir_ / "src";
    WriteFixtureFile(src / "a.bin", 5000, 1);
    c_.AddSourceItem(c_.Root(), (src / "a.bin").string(), false);
    std::string cooked, raw;
    for (int form : {SectorForm2048, SectorForm2352}) {
        fs::path path = dir_ / "out" / "made.iso";
        int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        writer_.WriteImageFile(handle, form);
        ::close(handle);
        (form == SectorForm2048 ? cooked : raw) = ReadBytes(path);
    }
    // The first descriptor is in sector 16, which is byte 16 * 2048 = 32768 in the plain form. Its
    // type byte and identifier are planted there in a raw image, which then looks valid in both
    // forms.
    std::string rawLookingCooked = raw;
    rawLookingCooked.replace(32768, 6, std::string("\1CD001", 6));

    struct Case {
        const char* what;
        std::string bytes;  // "" = no such file
        int result;
        uint64_t total;
        int form;
        const char* box;
    };
    // The expected total is the length divided by the sector size, rounded down, so 1000 bytes
    // after the last sector don't count. The 40000 bytes that are no image reach past byte 37632,
    // where sector 16 starts in the raw form, so they are refused for their content and not for
    // being short.
    const Case cases[] = {
        {"2048-byte sectors", cooked, 1, cooked.size() / 2048, SectorForm2048, nullptr},
        {"a partial sector is dropped", cooked + std::string(1000, 'x'), 1, cooked.size() / 2048, SectorForm2048, nullptr},
        {"2352-byte sectors", raw, 1, raw.size() / 2352, SectorForm2352, nullptr},
        {"a descriptor where the 2048 form has one wins", rawLookingCooked, 1, raw.size() / 2048, SectorForm2048, nullptr},
        {"not an image", FixtureBytes(40000, 7), 0, 0, 0, "This is not a valid ISO image file !"},
        {"too short for a descriptor", std::string(100, '\0'), 0, 0, 0, "This is not a valid ISO image file !"},
        {"no such file", "", 0, 0, 0, "Can't open this ISO image file !"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        boxes_->clear();
        fs::path path = dir_ / "out" / "candidate.iso";
        // The candidate of the case before would otherwise still be there when the missing file is
        // tried.
        fs::remove(path);
        if (!k.bytes.empty()) std::ofstream(path, std::ios::binary) << k.bytes;
        ImageFileInfo info;
        EXPECT_EQ(OpenImageFile(builder_, path.string(), &info), k.result);
        if (k.result) {
            EXPECT_EQ(info.totalSectors, k.total);
            EXPECT_EQ(info.form, k.form);
            // An opened image becomes a write list of one entry that is read from its own path,
            // with no headers staged before it.
            ASSERT_EQ(builder_.WriteList().size(), 1u);
            EXPECT_EQ(builder_.WriteList()[0].pathName, path.string());
            EXPECT_EQ(builder_.WriteList()[0].use2KTemp, 0);
            EXPECT_EQ(builder_.HeaderCount(), 0);
            // Cleaning up after recording an image never deletes the image.
            builder_.CleanupImageHeaders();
            EXPECT_TRUE(fs::exists(path));
            EXPECT_TRUE(boxes_->shown().empty());
        } else {
            ASSERT_EQ(Texts(), std::vector<std::string>{k.box});
            EXPECT_EQ(boxes_->shown()[0].flags, MB_OK | MB_ICONSTOP);
        }
    }
}

TEST(ImageFileNames, IsoExtensionAndCatalogueFormats) {
    struct NameCase {
        const char* chosen;
        const char* written;
    };
    // Only the end of the file name counts, in upper or lower case. An .iso in a folder's name or
    // before another extension doesn't stop the extension from being added.
    for (NameCase k : {NameCase{"/a/b", "/a/b.iso"}, NameCase{"/a/b.iso", "/a/b.iso"}, NameCase{"/a/b.IsO", "/a/b.IsO"},
                       NameCase{"/a/b.txt", "/a/b.txt.iso"}, NameCase{"/a.iso/b", "/a.iso/b.iso"},
                       NameCase{"/a/b.iso.bak", "/a/b.iso.bak.iso"}})
        EXPECT_EQ(WithIsoExtension(k.chosen), k.written) << k.chosen;

    struct FormatCase {
        const char* format;
        std::vector<long long> numbers;
        const char* text;
    };
    // The formatter fills in whole numbers only and leaves %s and %n as text without using up a
    // number. Where the numbers run out it puts 0. A width is a minimum, so 100 hours stay 100
    // under %02d, and a sign counts towards it, so -7 under %03d gives -07.
    for (const FormatCase& k : std::vector<FormatCase>{
             {"Elapse:%02d:%02d:%02d", {1, 2, 3}, "Elapse:01:02:03"},
             {"Remain:%02d:%02d:%02d", {100, 59, 0}, "Remain:100:59:00"},
             {"%d%%", {5}, "5%"},
             {"%s and %n stay text: %d", {7}, "%s and %n stay text: 7"},
             {"more %d %d than numbers", {1}, "more 1 0 than numbers"},
             {"%3d|%-3d|%ld|%03d", {4, 5, -6, -7}, "  4|5  |-6|-07"},
         })
        EXPECT_EQ(FormatNumbers(k.format, k.numbers), k.text) << k.format;
}

}  // namespace
