// The dates of a DVD bridge image's UDF File Entries as 7-Zip reads them
// ("7zz l -tudf -slt", shown in UTC): each file carries its own last-write
// time and each folder the build time, whatever zone the image was built in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "IsoCheckSupport.h"
#include "Lib_global.h"
#include "TunediskTestSupport.h"
#include "Tunedisk_imagefile.h"

namespace fs = std::filesystem;
using isocheck::CommandResult;
using isocheck::Quote;

namespace {

// Answers the window's questions with fixed values, so that the writer can run without a dialog or
// a user.
class UdfDatesWindow : public MakeImageWindow {
public:
    int EditPlaylist(std::vector<std::string>&) override { return 1; }
    std::string RunSaveDialog(const std::string&, const std::string&) override { return ""; }
    bool Mode1Checked() const override { return false; }
    std::string TempFolderText() const override { return ""; }
};

// "YYYY-MM-DD hh:mm:ss" of an instant in UTC.
std::string UtcText(std::time_t t) {
    std::tm tm{};
    // gmtime_r ignores the process time zone, so the expected text is the same under each zone the
    // test sets.
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// One item of "7zz l -slt": its fields by name.
using SltItem = std::map<std::string, std::string>;

// The items of the image's UDF tree by path, 7-Zip showing times in UTC.
std::map<std::string, SltItem> UdfListing(const fs::path& image) {
    // The assignment applies to this one command, leaving the zone of the test process as it is.
    CommandResult r = isocheck::Run("TZ=UTC0 7zz l -tudf -slt " + Quote(image.string()));
    EXPECT_EQ(r.status, 0) << r.output;
    std::map<std::string, SltItem> items;
    // The items follow the dashed line. If it is missing, find returns npos and the minimum turns
    // that into an empty listing, where substr would otherwise throw.
    std::istringstream in(r.output.substr(std::min(r.output.size(), r.output.find("\n----------\n"))));
    SltItem item;
    // Stores the finished item under its path with a leading slash and starts another. A block
    // without a Path is dropped.
    auto flush = [&] {
        if (item.count("Path")) items["/" + item["Path"]] = item;
        item.clear();
    };
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) flush();
        else if (size_t eq = line.find(" = "); eq != std::string::npos) item[line.substr(0, eq)] = line.substr(eq + 3);
    }
    // The last item may not be followed by a blank line, so it is stored here.
    flush();
    return items;
}

// Holds the recording clock at one instant for a scope. The destructor sets it to 0 even when a
// failed ASSERT leaves the test early.
struct PinnedBuildClock {
    explicit PinnedBuildClock(std::time_t t) { SetRecordingClockForTests(t); }
    ~PinnedBuildClock() { SetRecordingClockForTests(0); }
    PinnedBuildClock(const PinnedBuildClock&) = delete;
    PinnedBuildClock& operator=(const PinnedBuildClock&) = delete;
};

class UdfDatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTunediskMessages();
        MarkUiThread();
        JobRunFlag = 1;
        // mkdtemp writes the final name into this buffer, so it has to be a modifiable array.
        char pattern[] = "/tmp/udfdates-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "temp");
        ImageBuildSettings settings;
        settings.tempFolder = (dir_ / "temp").string() + "/";
        settings.udf = true;
        builder_.SetSettings(settings);
        writer_.SetDvdForm(true);
    }
    void TearDown() override {
        SetMessagePump(nullptr);
        // Puts back the value SetUp starts from, so that a stopped job does not carry over into
        // another test.
        JobRunFlag = 1;
        fs::remove_all(dir_);
    }

    fs::path dir_;
    // The order of these members matters: the builder is constructed from the compilation and the
    // progress display, and the writer from those, the builder and the window.
    Compilation c_{TunestackProfile()};
    ProgressDisplay progress_;
    ImageBuilder builder_{c_, progress_};
    UdfDatesWindow window_;
    ImageFileWriter writer_{c_, builder_, progress_, window_};
    ScopedMessageBoxRecorder boxes_;
};

TEST_F(UdfDatesTest, EachFileCarriesItsOwnDateAndEachFolderTheBuildTime) {
    // Last-write times (UTC) chosen so that the local date, the offset or the
    // daylight-saving rule shows in every zone below; an odd second is kept
    // in steps of two as the file list shows it.
    const struct {
        const char* path;
        std::time_t modified;
    } files[] = {
        {"winter.txt", Utc(2021, 1, 14, 9, 30, 12)},
        {"summer.txt", Utc(2022, 7, 4, 16, 5, 40)},
        {"new year.bin", Utc(2023, 12, 31, 23, 30, 0)},
        {"leap day.bin", Utc(2024, 2, 29, 3, 15, 58)},
        {"odd second.txt", Utc(2019, 5, 6, 7, 8, 9)},
        {"before spring change.txt", Utc(2024, 3, 31, 0, 59, 58)},
        {"after spring change.txt", Utc(2024, 3, 31, 1, 0, 0)},
        {"sub/inner.dat", Utc(2010, 10, 10, 10, 10, 10)},
        {"sub/deeper/last.dat", Utc(2035, 6, 30, 22, 0, 2)},
    };
    const std::time_t built = Utc(2026, 11, 2, 6, 45, 20);
    unsigned seed = 1;
    for (const auto& f : files) {
        const fs::path path = dir_ / "src" / f.path;
        // The sizes run from 700 to 6300 bytes, so the nine files take between one and four blocks
        // of data.
        isocheck::WriteFixtureFile(path, 700 * seed, seed);
        ++seed;
        // Access and write time are set alike, so one expected value serves for both fields. This
        // happens once, before the loop, and leaves the zone as the one thing that varies.
        const timeval times[2] = {{f.modified, 0}, {f.modified, 0}};
        ASSERT_EQ(::utimes(path.c_str(), times), 0) << f.path;
    }

    // POSIX zone strings count westward: XST-5:45 is 5 h 45 min ahead of UTC and YST9:30 is 9 h 30
    // min behind. These two catch offsets that are not whole hours.
    for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "XST-5:45", "YST9:30"}) {
        SCOPED_TRACE(zone);
        ScopedZone scoped(zone);
        PinnedBuildClock clock(built);
        c_.NewCompilation();
        c_.SetNameMode(NameModeJoliet);
        // The iterator is not recursive: `sub` is added as one item, and the count below shows
        // whether the files inside it came along.
        for (const auto& entry : fs::directory_iterator(dir_ / "src"))
            c_.AddSourceItem(c_.Root(), entry.path().string(), false);
        ASSERT_EQ(c_.Files().size(), std::size(files));

        const fs::path image = dir_ / "dates.iso";
        // Messages from the previous zone are dropped, so that a failure below quotes one from
        // this build.
        boxes_->clear();
        int handle = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(handle, 0);
        writer_.WriteImageFile(handle, SectorForm2048);
        ::close(handle);
        ASSERT_EQ(JobRunFlag, 1) << (boxes_->shown().empty() ? "" : boxes_->shown()[0].text);

        const std::map<std::string, SltItem> items = UdfListing(image);
        for (const auto& f : files) {
            const std::string path = std::string("/") + f.path;
            auto it = items.find(path);
            if (it == items.end()) {
                ADD_FAILURE() << path << " not listed by 7-Zip";
                continue;
            }
            // Clearing the lowest bit rounds down to an even second: 07:08:09 is expected as
            // 07:08:08.
            const std::string expected = UtcText(f.modified & ~std::time_t(1));
            // The first 19 characters end at the seconds; whatever 7-Zip prints after them is not
            // compared.
            for (const char* field : {"Modified", "Accessed"})
                EXPECT_EQ(it->second.at(field).substr(0, 19), expected) << path << ": " << field;
        }
        for (const char* folder : {"/sub", "/sub/deeper"}) {
            auto it = items.find(folder);
            if (it == items.end()) {
                ADD_FAILURE() << folder << " not listed by 7-Zip";
                continue;
            }
            EXPECT_EQ(it->second.at("Folder"), "+") << folder;
            EXPECT_EQ(it->second.at("Modified").substr(0, 19), UtcText(built)) << folder << ": the build time";
        }
        // Nine files and the two folders make 11, so an extra entry fails here even though the
        // lookups above would miss it.
        EXPECT_EQ(items.size(), std::size(files) + 2) << "files and folders 7-Zip lists";
        fs::remove(image);
    }
}

}  // namespace
