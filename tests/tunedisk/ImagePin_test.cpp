// Pinned output: the images of fixed trees and the 8.3 names of a large folder
// must stay byte for byte what they are, whatever the building costs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "IsoCheckSupport.h"
#include "Lib_global.h"
#include "TunediskTestSupport.h"
#include "Tunedisk_imagefile.h"
#include "Tunedisk_shortname.h"

namespace fs = std::filesystem;
using namespace isocheck;

// ---- a fixed wall clock for the builds of this file -----------------------------
// The images carry the build time; while a PinnedClock lives, the wall clock of
// the process reads its instant. Every other clock read goes to the kernel.
namespace {
// Atomic because the replaced clock functions below may be called from threads other than the
// test's own.
std::atomic<bool> g_clockPinned{false};
std::atomic<long> g_pinnedSeconds{0};

// The destructor clears the flag outright instead of restoring an earlier state, so two of these
// must not overlap: the end of the inner one would unpin the outer one.
struct PinnedClock {
    explicit PinnedClock(long seconds) {
        // The seconds are stored before the flag goes up, so a thread that sees the flag set also
        // reads the new instant.
        g_pinnedSeconds = seconds;
        g_clockPinned = true;
    }
    ~PinnedClock() { g_clockPinned = false; }
    PinnedClock(const PinnedClock&) = delete;
    PinnedClock& operator=(const PinnedClock&) = delete;
};
}  // namespace

// Defined in the test program itself, this is found ahead of the C library's function of the same
// name. A null tp or a different clock, such as a monotonic one, goes on to the kernel even while
// the clock is pinned.
extern "C" int clock_gettime(clockid_t clock, struct timespec* tp) noexcept {
    if (g_clockPinned && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE) && tp) {
        tp->tv_sec = g_pinnedSeconds;
        // A fixed quarter second, 25 hundredths, keeps fractions of a second constant too.
        tp->tv_nsec = 250000000;
        return 0;
    }
    // The raw system call is needed because calling clock_gettime here would come straight back to
    // this function. On failure it returns -1 with errno set, as callers of clock_gettime expect.
    return int(::syscall(SYS_clock_gettime, clock, tp));
}

// Replaced as well because the library's time() need not pass through clock_gettime; routed this
// way, both give the same second.
extern "C" time_t time(time_t* out) noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (out) *out = now.tv_sec;
    return now.tv_sec;
}

namespace {

class NoWindow : public MakeImageWindow {
public:
    int EditPlaylist(std::vector<std::string>&) override { return 1; }
    std::string RunSaveDialog(const std::string&, const std::string&) override { return ""; }
    bool Mode1Checked() const override { return true; }
    std::string TempFolderText() const override { return ""; }
};

// FNV-1a over the names, each ended by a newline.
uint64_t NamesDigest(const std::vector<std::string>& names) {
    uint64_t h = 1469598103934665603ull;
    for (const std::string& name : names) {
        // Without the newline the lists {AB, C} and {A, BC} would give the same digest.
        for (char c : name + "\n") {
            // Where char is signed, the cast keeps a byte above 127 from being sign-extended over
            // the upper 56 bits.
            h ^= uint8_t(c);
            h *= 1099511628211ull;
        }
    }
    return h;
}

// sha256sum prints 64 hex digits and then the file name, so the first 64 characters are the
// digest. A failed command is reported by the EXPECT and whatever it printed is compared.
std::string Sha256Of(const fs::path& file) {
    CommandResult r = isocheck::Run("sha256sum " + Quote(file.string()));
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output.substr(0, 64);
}

// Every file and folder below dir gets one last-write time.
void StampTree(const fs::path& dir, std::time_t when) {
    const timeval times[2] = {{when, 0}, {when, 0}};
    // The iterator does not yield dir itself, hence the separate call after the loop. Access and
    // modification time get the same value.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) ::utimes(entry.path().c_str(), times);
    ::utimes(dir.c_str(), times);
}

enum class Tree { Fixture, OneStem };

struct PinCase {
    const char* what;
    Tree tree;
    NameMode mode;
    // Picks the compilation's profile and the writer's form together, so the two cannot disagree
    // within a case.
    bool dvd;
    bool udf;
    const char* sha256;
};

const PinCase kPinCases[] = {
    {"fixture, CD, Joliet", Tree::Fixture, NameModeJoliet, false, false,
     "2c07b891f1571a636c9cf1cd3baaab59f3e7adbd0c9595b2a9293c87ed6bff69"},
    {"fixture, CD, ISO 9660", Tree::Fixture, NameModeIso9660, false, false,
     "e76534eb1974f68ecf9661a2ae44327efeb9d34207aeca9cc2583c1450324c0b"},
    {"fixture, DVD, Joliet + UDF", Tree::Fixture, NameModeJoliet, true, true,
     "55c5a83c94e85b4cf22b38f18defb6f39f11ae05a2e07cd946f1d0ff3cfb899d"},
    {"fixture, DVD, ISO 9660 + UDF", Tree::Fixture, NameModeIso9660, true, true,
     "e1c1995160cc764a0ceb207c63f79a1021fb54858d705830b0099f4c5214ccad"},
    {"fixture, DVD, Joliet", Tree::Fixture, NameModeJoliet, true, false,
     "cd50dd489725014a9ba637e3f014c78949e9cb2ee5c9818106d049040edc6cbf"},
    {"one stem, CD, Joliet", Tree::OneStem, NameModeJoliet, false, false,
     "747e040133a1697f640538be39fd87103d166390279d7fcd79d754c4b163a908"},
    {"one stem, CD, ISO 9660", Tree::OneStem, NameModeIso9660, false, false,
     "9bf32943173cda573bc6ede72c96fa9edb88fdc1417296b3c96f2a6236fe2f34"},
    {"one stem, DVD, Joliet + UDF", Tree::OneStem, NameModeJoliet, true, true,
     "0ee9d6c54c5f87a8718502c924113a0a863cfdf1d0c05b0467f34ce824d7ca52"},
};

class ImagePinTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTunediskMessages();
        MarkUiThread();
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/imagepin-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "temp");
        JobRunFlag = 1;
    }
    void TearDown() override {
        SetMessagePump(nullptr);
        JobRunFlag = 1;
        fs::remove_all(dir_);
    }
    // The source trees, written once with fixed times.
    void MakeTrees() {
        // Only the files written to disk matter here; the images get their entries later from
        // AddTree, through a compilation of their own.
        Compilation scratch;
        scratch.NewCompilation();
        AddFixture(scratch, dir_ / "fixture", true);
        // A folder of names sharing one stem, with 8.3 names among them that the
        // generated ones must pass over, and subfolders of the same stem.
        for (int i = 0; i < 300; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "track name number %03d.mp3", i);
            WriteFixtureFile(dir_ / "onestem" / name, size_t(i % 7) * 1000 + 3, unsigned(500 + i));
        }
        for (const char* name : {"TRACKN~7.MP3", "trackn~12.mp3", "TRACK~100.MP3", "track.mp3"})
            WriteFixtureFile(dir_ / "onestem" / name, 11, 900);
        for (int i = 0; i < 12; ++i)
            WriteFixtureFile(dir_ / "onestem" / ("track name folder " + std::to_string(i)) / "inside track.mp3", 5,
                             unsigned(950 + i));
        // Stamping comes after all the writing, because creating an entry renews the modification
        // time of the folder that holds it.
        StampTree(dir_ / "fixture", Utc(2021, 6, 14, 9, 30, 12));
        StampTree(dir_ / "onestem", Utc(2023, 1, 2, 23, 59, 58));
    }
    void AddTree(Compilation& c, Tree tree) {
        const fs::path root = dir_ / (tree == Tree::Fixture ? "fixture" : "onestem");
        std::vector<std::string> entries;
        for (const auto& entry : fs::directory_iterator(root)) entries.push_back(entry.path().filename().string());
        // A directory iterator returns entries in no promised order. Sorting makes the order of
        // insertion the same on each file system, so it cannot shift the digests.
        std::sort(entries.begin(), entries.end());
        for (const std::string& name : entries) c.AddSourceItem(c.Root(), (root / name).string(), false);
    }

    fs::path dir_;
    ScopedMessageBoxRecorder boxes_;
};

TEST_F(ImagePinTest, ImagesOfFixedTreesAreUnchanged) {
    ScopedZone zone("UTC0");
    MakeTrees();
    for (const PinCase& k : kPinCases) {
        SCOPED_TRACE(k.what);
        // Pinned before the compilation is created, so times read during its setup are fixed as
        // well as those read by the build.
        PinnedClock clock(long(Utc(2024, 3, 5, 17, 4, 33)));
        Compilation c(k.dvd ? TunestackProfile() : TunediskProfile());
        c.NewCompilation();
        c.SetFolderText(c.Root(), "PINNED_LABEL");
        c.SetNameMode(k.mode);
        AddTree(c, k.tree);
        ProgressDisplay progress;
        ImageBuilder builder(c, progress);
        ImageBuildSettings settings;
        settings.tempFolder = (dir_ / "temp").string() + "/";
        settings.udf = k.udf;
        builder.SetSettings(settings);
        NoWindow window;
        ImageFileWriter writer(c, builder, progress, window);
        writer.SetDvdForm(k.dvd);
        const fs::path image = dir_ / "pinned.iso";
        int handle = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(handle, 0);
        writer.WriteImageFile(handle, SectorForm2048);
        ::close(handle);
        // A cleared run flag or a message box would mean that the build stopped or complained.
        // Checking both first tells such a failure apart from a plain change of bytes.
        EXPECT_EQ(JobRunFlag, 1);
        EXPECT_TRUE(boxes_->shown().empty());
        EXPECT_EQ(Sha256Of(image), k.sha256);
        fs::remove(image);
    }
}

// The 8.3 generator over 20,000 names of one stem given in a scrambled order,
// with 8.3 names among them that the numbering has to pass over.
TEST(ShortNamesAtScale, TwentyThousandNamesOfOneStem) {
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i) {
        // 7919 shares no factor with 20000, so each number from 0 to 19999 comes up exactly once:
        // 0, 7919, 15838, then 23757 - 20000 = 3757.
        int n = int((uint64_t(i) * 7919) % 20000);
        char name[64];
        std::snprintf(name, sizeof name, "track name number %04d.mp3", n);
        names.push_back(name);
    }
    // TRACKN~3, TRACK~77, TRAC~500, TRA~4321 and TR~12345 all fill eight characters: each further
    // digit costs the stem a letter. The list thus covers numbers of one to five digits.
    for (const char* taken : {"TRACKN~3.MP3", "trackn~9.mp3", "TRACK~77.MP3", "TRAC~500.MP3", "TRA~4321.MP3",
                              "TR~12345.MP3", "track.mp3", "TRACKN~1"})
        names.push_back(taken);
    const std::vector<std::string> shorts = MakeShortNames(names);
    ASSERT_EQ(shorts.size(), names.size());
    std::vector<std::string> sorted = shorts;
    std::sort(sorted.begin(), sorted.end());
    // Sorting a copy puts equal names side by side, so one pass finds a duplicate, while shorts
    // keeps the order of the input.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    // The space becomes an underscore and six characters of the stem stay in front of "~1".
    EXPECT_EQ(shorts[0], "TRACK_~1.MP3");  // "... 0000.mp3"
    // Index 20000 is the first of the appended names. It comes back unchanged although 20,000
    // generated names stand before it in the list.
    EXPECT_EQ(shorts[20000], "TRACKN~3.MP3");
    EXPECT_EQ(NamesDigest(shorts), 17516702774559686764ull);
}

}  // namespace
