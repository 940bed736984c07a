/*
 * Builds the header files and the write list of an ISO 9660 or Joliet session and checks them by
 * layout arithmetic, by entry and with outside tools. BuildImageHeaders stages descriptors, path
 * tables, directories and the closing pause, collects small sources in one pack file and lists
 * everything in disc order; AssembleSession then turns that list into the image a recorder would
 * see. BuildWriteTable passes the list on to global tables, and CleanupImageHeaders removes the
 * staging, so whatever needs the staged files must come before it. Builds watch the global
 * JobRunFlag and call the message pump, which is how the tests abort a build or observe it.
 */
#include "Tunedisk_imagebuild.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "Bytes.h"
#include "IsoCheckSupport.h"
#include "Lib_writetable.h"
#include "TunediskTestSupport.h"

namespace fs = std::filesystem;
using namespace isocheck;

namespace {

// The session as the reader takes it from the write list: each entry's bytes
// (from the pack at its offset, or the file's recorded size), zero-filled to
// whole sectors.
std::string AssembleSession(const ImageBuilder& builder) {
    std::string image;
    for (const WriteListEntry& entry : builder.WriteList()) {
        std::string bytes;
        if (entry.use2KTemp) {
            // The length is set first because pread fills the buffer in place. It reads at an
            // explicit offset and leaves the handle's own position alone.
            bytes.resize(entry.length);
            EXPECT_EQ(::pread(builder.PackHandle(), bytes.data(), bytes.size(), off_t(entry.offset)),
                      ssize_t(bytes.size()));
        } else {
            // A source may have grown since it was added, so the bytes past its recorded size are
            // cut off. One that has shrunk shows up in the size check.
            bytes = ReadBytes(entry.pathName).substr(0, entry.size);
            EXPECT_EQ(bytes.size(), entry.size) << entry.pathName;
        }
        // Rounds up to whole sectors: 1 byte becomes 2048, 2049 become 4096, and an empty file
        // stays at 0 and adds nothing.
        bytes.resize((bytes.size() + 2047) / 2048 * 2048, '\0');
        image += bytes;
    }
    return image;
}

// The staged file's suffix: its name less the leading time.
std::string Suffix(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    // The first underscore is the one to cut at, since suffixes such as "_l_svd" hold a second
    // one. A name without any is returned whole.
    size_t underscore = name.find('_');
    return underscore == std::string::npos ? name : name.substr(underscore);
}

class ImageBuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTunediskMessages();
        MarkUiThread();
        char pattern[] = "/tmp/imagebuild-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "temp");
        fs::create_directories(dir_ / "src");
        c_.NewCompilation();
        ImageBuildSettings settings;
        settings.tempFolder = (dir_ / "temp").string() + "/";
        builder_.SetSettings(settings);
        // The flag is global and 0 means aborted, so a value left by an earlier test would stop
        // the next build.
        JobRunFlag = 1;
    }
    void TearDown() override {
        builder_.CleanupImageHeaders();
        // The pumps set by the tests refer to locals of the test body, so none may stay installed
        // for the next test.
        SetMessagePump(nullptr);
        fs::remove_all(dir_);
    }
    bool TempFolderEmpty() const { return fs::is_empty(dir_ / "temp"); }
    void WriteImage(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    fs::path dir_;
    Compilation c_;
    ProgressDisplay progress_;
    // Built from the compilation and the progress display, which therefore have to be declared
    // above it.
    ImageBuilder builder_{c_, progress_};
    ScopedMessageBoxRecorder boxes_;
};

// The pad is at least 150 sectors and larger where the session would otherwise stay under 300. A
// total of 21 gets 279 and one of 149 gets 151; from 150 on the pad stays at 150, as with 5021.
// The 129 and 128 file sectors in the cases lie on the two sides of that turning point.
TEST(ImageLayoutTest, PadMakesEverySessionAtLeast300Sectors) {
    struct Case {
        bool joliet;
        uint64_t files;
        uint32_t total, pad;
    };
    // An empty compilation: 16 + nd + 2 + (2) + 1 + (1).
    for (Case c : {Case{false, 0, 21, 279}, Case{true, 0, 25, 275}, Case{false, 129, 150, 150},
                   Case{false, 128, 149, 151}, Case{false, 5000, 5021, 150}}) {
        ImageLayout layout;
        // The pairs hold the ISO value first and the Joliet value second: path table sizes in
        // bytes, then directory sizes in sectors. The first argument is the session's start
        // sector.
        ASSERT_TRUE(ComputeImageLayout(0, c.joliet, {10, 10}, {1, 1}, c.files, layout));
        EXPECT_EQ(layout.total, c.total);
        EXPECT_EQ(layout.pad, c.pad);
        EXPECT_GE(layout.SessionSize(), 300u);
    }
    ImageLayout layout;
    // A path table of 2049 bytes needs two sectors and one of 30 bytes needs one. The areas follow
    // each other without gaps: tables at 1019, 1021, 1023 and 1024, three ISO directory sectors
    // from 1025, four Joliet ones from 1028 and the files from 1032.
    ASSERT_TRUE(ComputeImageLayout(1000, true, {2049, 30}, {3, 4}, 7, layout));
    EXPECT_EQ(layout.LPathTable(), 1019u);  // S + 16 + 3
    EXPECT_EQ(layout.MPathTable(), 1021u);  // + 2 sectors of ISO path table
    EXPECT_EQ(layout.JolietLPathTable(), 1023u);
    EXPECT_EQ(layout.JolietMPathTable(), 1024u);
    EXPECT_EQ(layout.FirstIsoDir(), 1025u);
    EXPECT_EQ(layout.FirstJolietDir(), 1028u);
    EXPECT_EQ(layout.FirstFile(), 1032u);
    // The 21 sectors of tables and directories would still end below the 32-bit limit, but a
    // session of 300 would not, so the pad counts in the check as well.
    EXPECT_FALSE(ComputeImageLayout(UINT32_MAX - 100, false, {10, 0}, {1, 0}, 0, layout));
}

TEST_F(ImageBuildTest, WriteListOrderHeaderFilesAndPack) {
    AddFixture(c_, dir_ / "src", false);
    struct Case {
        NameMode mode;
        std::vector<std::string> headers;
    };
    // The suffixes stand in the order of the list, which is the order on the disc. Joliet adds a
    // second pair of path tables after the ISO pair and its own directories after the ISO ones.
    for (const Case& mode : {Case{NameModeIso9660, {"_vol", "_l", "_m", "_dir"}},
                             Case{NameModeJoliet, {"_vol", "_l", "_m", "_l_svd", "_m_svd", "_dir", "_dir_svd"}}}) {
        SCOPED_TRACE(mode.mode);
        c_.SetNameMode(mode.mode);
        ASSERT_EQ(builder_.BuildImageHeaders(0), 1) << int(builder_.LastError());
        const auto& list = builder_.WriteList();
        ASSERT_EQ(builder_.HeaderCount(), int(mode.headers.size()));
        for (size_t i = 0; i < mode.headers.size(); ++i)
            EXPECT_EQ(Suffix(list[i].pathName), mode.headers[i] + ".$Header$");
        EXPECT_EQ(Suffix(list.back().pathName), "_pause.$Header$");
        EXPECT_EQ(list.back().size, uint64_t(builder_.Layout().pad) * 2048);
        // Each file of the compilation has an entry of its own, packed or not; the one added at
        // the end is the pause.
        EXPECT_EQ(list.size(), mode.headers.size() + c_.Files().size() + 1);

        // Headers are staged in a private folder below the temporary folder.
        fs::path staging = builder_.StagingFolder();
        EXPECT_EQ(staging.parent_path(), dir_ / "temp");
        EXPECT_EQ(fs::status(staging).permissions() & fs::perms::all, fs::perms::owner_all);

        // Small files are packed, back to back; larger ones are read from their paths.
        uint64_t packed = 0;
        // Runs over the source files alone: it starts after the headers and stops before the
        // pause.
        for (size_t i = size_t(builder_.HeaderCount()); i + 1 < list.size(); ++i) {
            SCOPED_TRACE(list[i].pathName);
            // The limit is inclusive: a file of 61200 bytes is packed and one of 61201 is read
            // from its path.
            EXPECT_EQ(list[i].use2KTemp, list[i].size <= 61200 ? 1 : 0);
            if (list[i].use2KTemp) {
                EXPECT_EQ(list[i].offset, packed);
                EXPECT_EQ(list[i].length, list[i].size);
                packed += list[i].length;
            }
        }
        // The pack ends where the last packed file ends. Files are not padded in it; filling up to
        // whole sectors is left to whoever reads the list.
        EXPECT_EQ(uint64_t(::lseek(builder_.PackHandle(), 0, SEEK_END)), packed);

        // Copies the list into the globals compared below. An entry that is not packed gets 0
        // packed bytes there, while its expected size is still set.
        builder_.BuildWriteTable();
        ASSERT_EQ(WriteTable.size(), list.size());
        EXPECT_EQ(WriteTableHeaderCount, builder_.HeaderCount());
        EXPECT_EQ(PackFileHandle, builder_.PackHandle());
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(WriteTable[i].path, list[i].pathName);
            EXPECT_EQ(WriteTable[i].packFlag, list[i].use2KTemp);
            EXPECT_EQ(WriteTable[i].packedBytes, list[i].use2KTemp ? list[i].length : 0u);
            EXPECT_EQ(WriteTable[i].expectedSize, list[i].size);
        }

        builder_.CleanupImageHeaders();
        EXPECT_FALSE(fs::exists(staging));
        EXPECT_TRUE(TempFolderEmpty());
        EXPECT_EQ(PackFileHandle, -1);
        // The write list names the sources beside the staged headers, so cleaning up has to tell
        // the two apart.
        for (const auto& f : c_.Files()) EXPECT_TRUE(fs::exists(f->pathName)) << "a source was deleted";
    }
}

// The session the write list describes, read by independent tools.
TEST_F(ImageBuildTest, SessionsReadByIndependentTools) {
    for (NameMode mode : {NameModeIso9660, NameModeJoliet}) {
        for (bool hidden : {false, true}) {
            SCOPED_TRACE(std::string(mode == NameModeJoliet ? "Joliet" : "ISO") + (hidden ? " with hidden items" : ""));
            // Each round starts from an empty source folder and a new compilation, so that no file
            // of the round before can slip into the image.
            fs::remove_all(dir_ / "src");
            c_.NewCompilation();
            c_.SetNameMode(mode);
            AddFixture(c_, dir_ / "src", hidden);
            ASSERT_EQ(builder_.BuildImageHeaders(0), 1) << int(builder_.LastError());
            std::string session = AssembleSession(builder_);
            ASSERT_EQ(session.size(), size_t(builder_.SessionSize()) * 2048);
            fs::path image = dir_ / "session.iso";
            WriteImage(image, session);
            // Taken while the build is still in place, since the short names and the session size
            // come from the builder.
            Expectation e = ExpectationOf(c_, FolderIsoNames(c_, builder_), builder_.SessionSize());

            CheckIsoinfoDescriptors(image, e);
            CheckIsoinfoListing(image, e, false);
            if (e.joliet) CheckIsoinfoListing(image, e, true);
            if (!hidden) CheckIsovfy(image);
            CheckPycdlib(image, e);
            CheckXorrisoExtraction(image, e, dir_ / "out");
            builder_.CleanupImageHeaders();
        }
    }
}

TEST_F(ImageBuildTest, ALaterSessionLiesAtItsStartSector) {
    AddFixture(c_, dir_ / "src", false);
    const uint32_t start = 1000;
    ASSERT_EQ(builder_.BuildImageHeaders(start), 1);
    // The assembled bytes begin with the session itself, so offsets into them count from its
    // start, while the sector numbers stored inside count from the start of the disc.
    std::string session = AssembleSession(builder_);
    // The primary descriptor at S + 16, its tables and root at absolute sectors.
    const uint8_t* pvd = reinterpret_cast<const uint8_t*>(session.data()) + 16 * 2048;
    EXPECT_EQ(pvd[0], 1);
    // Offset 140 holds the sector of the little-endian path table. Three descriptors come before
    // it (primary, Joliet and terminator), which gives 1000 + 16 + 3 = 1019.
    EXPECT_EQ(bytes::getLe32(pvd + 140), start + 16 + 3);
    // The root's directory record lies at offset 156 of the descriptor, with its start sector 2
    // bytes in.
    EXPECT_EQ(bytes::getLe32(pvd + 156 + 2), builder_.Layout().FirstIsoDir());
    EXPECT_EQ(bytes::getLe32(pvd + 80), builder_.SessionSize());  // this session's sectors only

    fs::path image = dir_ / "session.iso";
    WriteImage(image, session);
    Expectation e = ExpectationOf(c_, FolderIsoNames(c_, builder_), builder_.SessionSize());
    CheckIsoinfoDescriptors(image, e, start);
    CheckIsoinfoListing(image, e, false, start);
    CheckIsoinfoListing(image, e, true, start);
    // The same session behind an earlier one, as on the disc.
    fs::path disc = dir_ / "disc.iso";
    WriteFixtureFile(dir_ / "first" / "first.txt", 100, 99);
    CommandResult first = isocheck::Run("genisoimage -quiet -o " + Quote(disc.string()) + " " + Quote((dir_ / "first").string()));
    ASSERT_EQ(first.status, 0) << first.output;
    std::string earlier = ReadBytes(disc);
    // The resize below would cut off the end of a larger first image, so it has to fit into the
    // 1000 sectors.
    ASSERT_LE(earlier.size(), size_t(start) * 2048);
    // The later session holds absolute sector numbers. They are right only if exactly 1000
    // sectors, or 2048000 bytes, lie before it.
    earlier.resize(size_t(start) * 2048, '\0');
    WriteImage(disc, earlier + session);
    CheckXorrisoExtraction(disc, e, dir_ / "out", start);
}

TEST_F(ImageBuildTest, FilesOfAnEarlierSessionKeepTheirPlace) {
    WriteFixtureFile(dir_ / "src" / "new.bin", 3000, 1);
    c_.AddSourceItem(c_.Root(), (dir_ / "src" / "new.bin").string(), false);
    auto old = std::make_unique<CompilationFile>();
    old->key = c_.Root()->key;
    old->caption = "old.bin";
    old->iso = "OLD.BIN";
    old->size = 5000;
    old->sectors = SectorsOfSize(5000);
    // A position other than 0 means that the data is already on the disc. The entry gets a
    // directory record but no place in the write list, and there is no source path to read.
    old->discPos = 40;
    old->date = "2020/01/01";
    old->time = "00:00:00";
    c_.InsertFile(std::move(old));
    ASSERT_EQ(builder_.BuildImageHeaders(600), 1);
    // The 3000 bytes of new.bin take two sectors; the three sectors of old.bin are not counted.
    EXPECT_EQ(builder_.Layout().fileSectors, 2u);  // only the new file
    // After the headers come the new file and the pause.
    EXPECT_EQ(builder_.WriteList().size(), size_t(builder_.HeaderCount()) + 1 + 1);
}

TEST_F(ImageBuildTest, FilesAreTakenForExactlyTheirRecordedSize) {
    // The sizes lie on both sides of the packing limit: small.bin goes into the pack and large.bin
    // is read from its path. The cases below change small.bin, which the build reads itself.
    fs::path small = dir_ / "src" / "small.bin", large = dir_ / "src" / "large.bin";
    WriteFixtureFile(small, 1000, 1);
    WriteFixtureFile(large, 70000, 2);
    c_.AddSourceItem(c_.Root(), small.string(), false);
    c_.AddSourceItem(c_.Root(), large.string(), false);

    // A file that grew: only the bytes it had when it was added.
    WriteFixtureFile(small, 1500, 1);
    ASSERT_EQ(builder_.BuildImageHeaders(0), 1);
    EXPECT_EQ(::lseek(builder_.PackHandle(), 0, SEEK_END), 1000);
    EXPECT_TRUE(boxes_->shown().empty());
    builder_.CleanupImageHeaders();

    // A file that shrank fails the build with "Read file error !", and the staging goes.
    WriteFixtureFile(small, 999, 1);
    // One byte less than recorded is already too few, as the directory record and the layout are
    // based on 1000.
    EXPECT_EQ(builder_.BuildImageHeaders(0), 0);
    EXPECT_EQ(builder_.LastError(), ImageBuildError::ReadFile);
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].text, "Read file error !");
    EXPECT_EQ(boxes_->shown()[0].title, "Error");
    EXPECT_EQ(boxes_->shown()[0].flags, MB_OK | MB_ICONSTOP);
    builder_.CleanupImageHeaders();
    EXPECT_TRUE(TempFolderEmpty());

    // A source that has become a pipe is refused, never waited on.
    fs::remove(small);
    // Opening a pipe for reading normally waits until someone writes to it. Nobody does here, so a
    // build that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo(small.c_str(), 0600), 0);
    EXPECT_EQ(builder_.BuildImageHeaders(0), 0);
    EXPECT_EQ(builder_.LastError(), ImageBuildError::ReadFile);
}

TEST_F(ImageBuildTest, AbortAndRefusalsLeaveNoStaging) {
    AddFixture(c_, dir_ / "src", false);
    // Abort pressed while the directories are written.
    int calls = 0;
    SetMessagePump([&] {
        // Counting the calls puts the abort at a fixed point inside the build instead of before it
        // starts.
        if (++calls == 30) JobRunFlag = 0;
    });
    EXPECT_EQ(builder_.BuildImageHeaders(0), 0);
    EXPECT_EQ(builder_.LastError(), ImageBuildError::Aborted);
    EXPECT_FALSE(progress_.GaugeVisible());
    builder_.CleanupImageHeaders();
    EXPECT_TRUE(TempFolderEmpty());
    SetMessagePump(nullptr);

    // A name whose record would pass 255 bytes: no image.
    JobRunFlag = 1;
    CompilationFile* file = c_.Files().front().get();
    // A Joliet name takes two bytes a character, so 120 characters need 240. With the 33 bytes in
    // front of the name the record is longer than its one-byte length field can state.
    c_.SetFileCaption(file, std::string(120, 'n'));
    EXPECT_EQ(builder_.BuildImageHeaders(0), 0);
    EXPECT_EQ(builder_.LastError(), ImageBuildError::BadRecord);
    builder_.CleanupImageHeaders();
    EXPECT_TRUE(TempFolderEmpty());

    // A temporary folder that cannot take the staging folder.
    ImageBuildSettings settings = builder_.Settings();
    // The empty last part adds the closing slash that the setting also has in SetUp. The folder
    // itself is never created.
    settings.tempFolder = (dir_ / "missing" / "").string();
    builder_.SetSettings(settings);
    EXPECT_EQ(builder_.BuildImageHeaders(0), 0);
    EXPECT_EQ(builder_.LastError(), ImageBuildError::Staging);
}

TEST_F(ImageBuildTest, ProgressGaugeGetsItsColourAndRangeBack) {
    AddFixture(c_, dir_ / "src", false);
    progress_.SetGaugeColor(0x123456);
    progress_.SetGaugeRange(5, 77);
    std::vector<uint32_t> colours;
    SetMessagePump([&] {
        // Notes a colour only when it differs from the last one, so the result doesn't depend on
        // how often the build calls the pump.
        if (colours.empty() || colours.back() != progress_.GaugeColor()) colours.push_back(progress_.GaugeColor());
    });
    ASSERT_EQ(builder_.BuildImageHeaders(0), 1);
    // Yellow while the 8.3 names are made, then blue.
    EXPECT_EQ(colours, (std::vector<uint32_t>{kGaugeYellow, kGaugeBlue}));
    EXPECT_EQ(progress_.GaugeColor(), 0x123456u);
    EXPECT_EQ(progress_.GaugeMinimum(), 5);
    EXPECT_EQ(progress_.GaugeMaximum(), 77);
    EXPECT_FALSE(progress_.GaugeVisible());
}

TEST_F(ImageBuildTest, CapacityCheck) {
    struct Case {
        uint64_t size, free;
        bool overburn;
        int result;
    };
    // Exactly full still fits. One sector more is refused with a message, unless overburning is
    // allowed, in which case no message appears either.
    for (Case c : {Case{300, 300, false, 1}, Case{301, 300, false, 0}, Case{301, 300, true, 1}}) {
        boxes_->clear();
        EXPECT_EQ(CheckDiscCapacity(c.size, c.free, c.overburn), c.result);
        ASSERT_EQ(boxes_->shown().size(), c.result ? 0u : 1u);
        if (!c.result) {
            EXPECT_EQ(boxes_->shown()[0].text, "The total space you need is over the disc free space !");
            EXPECT_EQ(boxes_->shown()[0].flags, MB_OK | MB_ICONSTOP);
        }
    }
}

}  // namespace
