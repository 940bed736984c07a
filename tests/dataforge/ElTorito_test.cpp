// Bootable data discs: the boot catalog and record bytes, the floppy read and
// its sizes, the boot files' questions and reuse, and a bootable image checked
// by isoinfo, xorriso and geteltorito against a floppy image mkfs.fat makes.
#include "Lib_eltorito.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "Bytes.h"
#include "DataforgeTestSupport.h"
#include "IsoCheckSupport.h"
#include "Lib_writetable.h"
#include "Tunedisk_imagefile.h"

namespace {

namespace fs = std::filesystem;
using isocheck::Quote;
using isocheck::ReadBytes;


// The buffer is built once for each of the three floppy media types. The test walks the 32-byte
// validation entry first, then the default entry that starts at byte 32.
TEST(BootCatalog, ValidationEntrySumsToZeroAndTheDefaultEntryBoots) {
    for (int media : {1, 2, 3}) {
        uint8_t c[kBootCatalogSize];
        // Filling with 0xEE first makes a byte that BuildBootCatalog leaves unwritten show up; on
        // a zeroed buffer the check of the tail would pass without proving anything.
        std::memset(c, 0xEE, sizeof c);
        BuildBootCatalog(c, media);
        uint16_t sum = 0;
        // El Torito wants the sixteen little-endian words of the validation entry to add up to
        // zero modulo 65536. The sum is computed as int, so the cast back to 16 bits is what drops
        // the carry.
        for (int i = 0; i < 16; ++i) sum = uint16_t(sum + bytes::getLe16(c + 2 * i));
        EXPECT_EQ(sum, 0) << media;
        EXPECT_EQ(c[0], 1);
        EXPECT_EQ(c[1], 0);
        EXPECT_EQ(c[30], 0x55);
        EXPECT_EQ(c[31], 0xAA);
        // 0x88 marks the default entry as bootable; the byte after it carries the media type that
        // was passed in.
        EXPECT_EQ(c[32], 0x88);
        EXPECT_EQ(c[33], media);
        EXPECT_EQ(bytes::getLe16(c + 34), 0x07C0);
        EXPECT_EQ(bytes::getLe16(c + 38), 1);
        // The image address is still zero at this point, because the sector is known only once a
        // disc layout exists. The bootable image test finds the real sector in this same field.
        EXPECT_EQ(bytes::getLe32(c + 40), 0u);
        // The fields checked above end at byte 43, so everything from 44 to the end of the catalog
        // must be zero, which also means that no further boot entries follow.
        for (size_t i = 44; i < sizeof c; ++i) ASSERT_EQ(c[i], 0) << i;
    }
}

TEST(DataforgeCatalogue, TunediskRowsWithoutThePlayerAndWithTheBootRows) {
    UseDataforgeMessages();
    MessageCatalogue& catalogue = DataforgeMessageCatalogue();
    std::vector<int> ids;
    for (int i = 0; i < catalogue.count(); ++i) ids.push_back(catalogue.rows()[i].id);
    // The closing row with id -1 is included in count(), so it is the last id collected here.
    ASSERT_EQ(ids.back(), -1);
    // The bound i + 1 leaves out the closing -1, which would break the rising order. With ids 5,
    // 6, 9, -1 only the pairs 5-6 and 6-9 are compared. The comparison is strict, so a duplicate
    // id fails too.
    for (size_t i = 1; i + 1 < ids.size(); ++i) ASSERT_LT(ids[i - 1], ids[i]);
    EXPECT_EQ(GetMessageText(247), "Please insert a bootable floppy diskette in drive A:");
    EXPECT_EQ(GetMessageText(248),
              "There is a bootable floppy image file on your disk.\n\nDo you want to create a new one ?");
    EXPECT_EQ(GetMessageText(249), "Diskette read error !");
    EXPECT_EQ(GetMessageText(252), "Bootable CD");
    EXPECT_EQ(GetMessageText(225), "Preparing data. Please wait .....");
    for (int removed : {429, 4004, 4005, 6331, 6332, 6333, 6334})
        EXPECT_EQ(GetMessageText(removed), "?????") << removed;
}

// Each test gets its own scratch folder, an ISO 9660 compilation, scripted message boxes and a
// plain file that plays the diskette drive through VANDREL_FLOPPY. No diskette file exists until a
// test makes one.
class ElTorito : public ::testing::Test {
protected:
    void SetUp() override {
        UseDataforgeMessages();
        MarkUiThread();
        char pattern[] = "/tmp/eltorito-test-XXXXXX";
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a string literal.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "temp");
        floppy_ = dir_ / "floppy.img";
        ::setenv("VANDREL_FLOPPY", floppy_.c_str(), 1);
        // The flag and the two paths are globals that outlive a test, so they are reset here and
        // again in TearDown; otherwise one test's boot files would be seen by the next.
        BootableFlag = 0;
        BootCatalogPath.clear();
        BootImagePath.clear();
        c_.NewCompilation();
        c_.SetNameMode(NameModeIso9660);
        // Both callbacks append to the same list, so a test can check the order as well as the
        // calls: the text shown first, then "closed".
        wait_.show = [this](const std::string& text) { waits_.push_back(text); };
        wait_.close = [this] { waits_.push_back("closed"); };
    }
    void TearDown() override {
        ::unsetenv("VANDREL_FLOPPY");
        BootableFlag = 0;
        BootCatalogPath.clear();
        BootImagePath.clear();
        fs::remove_all(dir_);
    }

    // A formatted 1.44 MB diskette.
    void MakeFatFloppy() {
        // mkfs.fat -C creates the file itself and refuses one that already exists.
        fs::remove(floppy_);
        // The last argument counts blocks of 1024 bytes: 1440 of them are 2880 sectors of 512
        // bytes, or 1474560 bytes.
        const isocheck::CommandResult r = isocheck::Run("mkfs.fat -C -n BOOTDISK " + Quote(floppy_.string()) + " 1440");
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_EQ(fs::file_size(floppy_), 2880u * 512);
    }
    // A diskette of `bytes` bytes of a pattern.
    void MakeFloppyOfSize(uint64_t bytes) { isocheck::WriteFixtureFile(floppy_, size_t(bytes), 7); }

    std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (const auto& box : boxes_->shown()) texts.push_back(box.text);
        return texts;
    }
    // Boot files are recognised by their key of 0. The pointers are borrowed from the compilation,
    // so they must not be used once the rows have been removed.
    std::vector<const CompilationFile*> BootRows() const {
        std::vector<const CompilationFile*> rows;
        for (const auto& f : c_.Files())
            if (f->key == 0) rows.push_back(f.get());
        return rows;
    }

    fs::path dir_, floppy_;
    Compilation c_{DataforgeProfile()};
    ScopedMessageBoxRecorder boxes_;
    BootWaitDisplay wait_;
    std::vector<std::string> waits_;
};

// Only the three diskette sizes make an image; anything else (a short or
// empty medium, a drive that does not open) is message 249 and no file.
TEST_F(ElTorito, FloppySizesGiveTheMediaTypeOrMessage249) {
    // The media type follows from the number of whole 512-byte sectors: 2400 gives 1, 2880 gives 2
    // and 5760 gives 3. A surplus of 100 bytes after 2880 sectors still counts as 2880, while 2879
    // sectors are refused.
    struct Case {
        int64_t bytes;  // -1: no drive
        int media;
    } cases[] = {{2400 * 512, 1}, {2880 * 512, 2}, {5760 * 512, 3}, {2880 * 512 + 100, 2},
                 {2879 * 512, -1}, {0, -1},        {-1, -1}};
    const std::string image = (dir_ / "temp" / kBootImageName).string();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bytes);
        boxes_->clear();
        waits_.clear();
        // The previous case's diskette has to go, or the case of -1 would still find a drive that
        // opens.
        fs::remove(floppy_);
        if (k.bytes >= 0) MakeFloppyOfSize(uint64_t(k.bytes));
        // Starting from 0 shows that a failed read stores -1 itself and does not just leave the
        // variable alone.
        int media = 0;
        const bool ok = ReadBootFloppy(image, media, wait_);
        EXPECT_EQ(ok, k.media > 0);
        EXPECT_EQ(media, k.media);
        // The wait display is opened and closed once in every case, including those where the read
        // fails.
        EXPECT_EQ(waits_, (std::vector<std::string>{GetMessageText(225), "closed"}));
        if (ok) {
            EXPECT_TRUE(Texts().empty());
            const std::string floppy = ReadBytes(floppy_);
            // The division rounds down to whole sectors: of 1474660 bytes, 2880 sectors or 1474560
            // bytes are expected in the image.
            EXPECT_EQ(ReadBytes(image), floppy.substr(0, floppy.size() / 512 * 512));
        } else {
            EXPECT_EQ(Texts(), std::vector<std::string>{"Diskette read error !"});
            EXPECT_FALSE(fs::exists(image)) << "a partial image stays behind";
        }
    }
    // An image file that cannot be made: no read, no message.
    int media = 0;
    // The folder "missing" was never created, so the image file cannot be opened for writing;
    // media must still come back as -1.
    EXPECT_FALSE(ReadBootFloppy((dir_ / "missing" / kBootImageName).string(), media, wait_));
    EXPECT_EQ(media, -1);
}

// 247 Cancel, 247 OK, then 248 No (reuse), Cancel and Yes with a bad diskette;
// the files live in a private folder of the run that goes with the object.
TEST_F(ElTorito, BootFilesAreAskedForReadAndReused) {
    // An ordinary file sits beside the boot files, so that the later checks can tell removing the
    // boot rows from emptying the compilation.
    isocheck::WriteFixtureFile(dir_ / "src" / "readme.txt", 100, 1);
    c_.AddDataSourceItem(c_.Root(), (dir_ / "src" / "readme.txt").string(), false);
    MakeFatFloppy();
    std::string folder;
    {
        // The inner block ends the life of this object before the last check, which expects its
        // folder to be gone.
        BootFiles boot;
        const std::string temp = (dir_ / "temp").string() + "/";
        boxes_->script({IDCANCEL});
        EXPECT_FALSE(boot.CreateBootFiles(c_, temp, wait_));
        EXPECT_EQ(Texts(), std::vector<std::string>{GetMessageText(247)});
        // MB_DEFBUTTON2 makes Cancel the default button of the question.
        EXPECT_EQ(boxes_->shown()[0].flags, unsigned(MB_OKCANCEL | MB_ICONINFORMATION | MB_DEFBUTTON2));
        EXPECT_TRUE(BootRows().empty());

        boxes_->clear();
        boxes_->script({IDOK});
        ASSERT_TRUE(boot.CreateBootFiles(c_, temp, wait_));
        // The path is copied out because it is needed after the object is destroyed.
        folder = boot.Folder();
        EXPECT_EQ(fs::path(folder).parent_path(), dir_ / "temp");
        // Only the owner may read, write or enter the folder; any group or other bit fails the
        // comparison.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(BootCatalogPath, folder + "/#BOOTCAT.BIN");
        EXPECT_EQ(BootImagePath, folder + "/#BOOTIMG.BIN");
        const auto rows = BootRows();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(c_.Files()[0].get(), rows[0]) << "boot files sort first";
        EXPECT_EQ(rows[0]->caption, "#BOOTCAT.BIN");
        EXPECT_EQ(rows[1]->caption, "#BOOTIMG.BIN");
        for (const CompilationFile* row : rows) EXPECT_EQ(row->attribute, 2);
        EXPECT_EQ(rows[1]->size, 2880u * 512);
        const std::string catalog = ReadBytes(BootCatalogPath);
        ASSERT_EQ(catalog.size(), 2048u);
        // Byte 33 is the media type of the default entry, and 2 matches the 1.44 MB diskette that
        // was read.
        EXPECT_EQ(catalog[33], 2);
        EXPECT_EQ(ReadBytes(BootImagePath), ReadBytes(floppy_));

        // Unchecking removes the two boot files and nothing else.
        RemoveBootFiles(c_);
        EXPECT_TRUE(BootRows().empty());
        // The row left over is readme.txt.
        EXPECT_EQ(c_.Files().size(), 1u);

        // No: the files are used as they are, no diskette is read.
        MakeFloppyOfSize(100);
        // The diskette now holds 100 bytes, less than one sector, so reading it would fail.
        // Success after No therefore proves that the files already in the folder were used. It
        // also shows that RemoveBootFiles drops the rows and leaves those files on disk.
        boxes_->clear();
        boxes_->script({IDNO});
        waits_.clear();
        EXPECT_TRUE(boot.CreateBootFiles(c_, temp, wait_));
        EXPECT_EQ(Texts(), std::vector<std::string>{GetMessageText(248)});
        EXPECT_EQ(boxes_->shown()[0].flags, unsigned(MB_YESNOCANCEL | MB_ICONQUESTION));
        EXPECT_TRUE(waits_.empty());
        EXPECT_EQ(BootRows().size(), 2u);
        EXPECT_EQ(fs::file_size(BootImagePath), 2880u * 512);
        RemoveBootFiles(c_);

        boxes_->clear();
        boxes_->script({IDCANCEL});
        EXPECT_FALSE(boot.CreateBootFiles(c_, temp, wait_));
        EXPECT_TRUE(BootRows().empty());

        // Yes: a new diskette is asked for; a bad one leaves no image.
        boxes_->clear();
        // The answers are used in order: Yes to message 248, then OK to message 247.
        boxes_->script({IDYES, IDOK});
        EXPECT_FALSE(boot.CreateBootFiles(c_, temp, wait_));
        EXPECT_EQ(Texts(), (std::vector<std::string>{GetMessageText(248), GetMessageText(247), GetMessageText(249)}));
        // The good image from the earlier read is gone as well, so a failed replacement does not
        // fall back to the old diskette.
        EXPECT_FALSE(fs::exists(folder + "/#BOOTIMG.BIN"));
        EXPECT_TRUE(BootRows().empty());
    }
    EXPECT_FALSE(fs::exists(folder)) << "the run's boot folder stays";
}

// Adds the image builder and writer to the fixture. The members are declared in the order in which
// they need each other: the builder is constructed from the progress display, and the writer from
// the builder, the display and the window.
class BootableImage : public ElTorito {
protected:
    // A data tree and the boot files of a FAT diskette in an ISO 9660 compilation.
    void MakeBootableCompilation() {
        isocheck::WriteFixtureFile(dir_ / "src" / "readme.txt", 100, 1);
        isocheck::WriteFixtureFile(dir_ / "src" / "Tools" / "tool.bin", 70000, 2);
        fs::create_directories(dir_ / "src" / "Empty");
        for (const char* name : {"readme.txt", "Tools", "Empty"})
            c_.AddDataSourceItem(c_.Root(), (dir_ / "src" / name).string(), false);
        MakeFatFloppy();
        // One answer is enough, since a fresh BootFiles object has no image yet and asks only
        // message 247.
        boxes_->script({IDOK});
        ASSERT_TRUE(boot_.CreateBootFiles(c_, (dir_ / "temp").string(), wait_));
        BootableFlag = 1;
    }
    // Make ISO Image at session start 0, 2048-byte sectors.
    std::string WriteImage(const std::string& name) {
        const std::string path = (dir_ / name).string();
        const int handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The function returns a string, so a fatal ASSERT cannot be used here. The write reports
        // nothing to the caller either; tests look at JobRunFlag afterwards, where 1 means
        // success.
        EXPECT_GT(handle, 0);
        writer_.WriteImageFile(handle, SectorForm2048);
        ::close(handle);
        return path;
    }

    BootFiles boot_;
    ProgressDisplay progress_;
    ImageBuilder builder_{c_, progress_};
    // Stands in for the window with fixed answers, so that no dialog opens during the write.
    struct Window : MakeImageWindow {
        int EditPlaylist(std::vector<std::string>&) override { return 1; }
        std::string RunSaveDialog(const std::string&, const std::string&) override { return {}; }
        bool Mode1Checked() const override { return true; }
        std::string TempFolderText() const override { return {}; }
    } window_;
    ImageFileWriter writer_{c_, builder_, progress_, window_};
};

TEST_F(BootableImage, OutsideToolsFindTheBootImageBehindTheCatalog) {
    MakeBootableCompilation();
    ImageBuildSettings settings;
    settings.tempFolder = (dir_ / "temp").string();
    builder_.SetSettings(settings);
    const std::string image = WriteImage("boot.iso");
    ASSERT_EQ(JobRunFlag, 1) << ::testing::PrintToString(Texts());
    const std::string bytes = ReadBytes(image);
    // Reading through unsigned bytes keeps values of 0x80 and above from turning negative. The
    // pointer, and the sectors taken from it, stay valid only while the string is unchanged.
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto sector = [&](uint32_t n) { return b + size_t(n) * 2048; };

    // Sector 16 primary, 17 boot record, 18 terminator, path tables from 19.
    EXPECT_EQ(sector(16)[0], 1);
    EXPECT_EQ(bytes::getLe32(sector(16) + 140), 19u);
    EXPECT_EQ(sector(17)[0], 0);
    EXPECT_EQ(bytes.substr(17 * 2048 + 1, 5), "CD001");
    // The identifier has 23 characters; the closing zero byte makes up the 24 that are compared.
    EXPECT_EQ(bytes.substr(17 * 2048 + 7, 24), std::string("EL TORITO SPECIFICATION") + '\0');
    EXPECT_EQ(sector(18)[0], 255);
    // Byte 71 of the boot record holds the catalog's sector, little-endian.
    const uint32_t f = bytes::getLe32(sector(17) + 71);
    EXPECT_EQ(f, builder_.Layout().FirstFile());
    // The catalog at F points at F + 1, where the diskette lies.
    EXPECT_EQ(bytes.substr(size_t(f) * 2048, 32), ReadBytes(BootCatalogPath).substr(0, 32));
    // The comparison before this covers only the 32 bytes of the validation entry; the image
    // address at byte 40 lies outside it and is checked on its own.
    EXPECT_EQ(bytes::getLe32(sector(f) + 40), f + 1);
    const std::string floppy = ReadBytes(floppy_);
    EXPECT_EQ(bytes.substr(size_t(f + 1) * 2048, floppy.size()), floppy);
    // The sum is taken again from the finished image, because writing the image address must leave
    // the validation entry intact.
    uint16_t sum = 0;
    for (int i = 0; i < 16; ++i) sum = uint16_t(sum + bytes::getLe16(sector(f) + 2 * i));
    EXPECT_EQ(sum, 0);

    // isoinfo: the catalog sector and the boot entry.
    const isocheck::CommandResult d = isocheck::Run("isoinfo -d -i " + Quote(image));
    ASSERT_EQ(d.status, 0) << d.output;
    EXPECT_NE(d.output.find("El Torito VD version 1 found, boot catalog is in sector " + std::to_string(f)),
              std::string::npos)
        << d.output;
    EXPECT_NE(d.output.find("Bootid 88 (bootable)"), std::string::npos) << d.output;
    EXPECT_NE(d.output.find("Boot media 2 (1.44MB Floppy)"), std::string::npos) << d.output;
    EXPECT_NE(d.output.find("Load segment 7C0"), std::string::npos) << d.output;
    char bootoff[40];
    // isoinfo prints the boot offset in hexadecimal and then in decimal, so sector 26 reads "1A
    // 26".
    std::snprintf(bootoff, sizeof bootoff, "Bootoff %X %u", f + 1, f + 1);
    EXPECT_NE(d.output.find(bootoff), std::string::npos) << d.output;
    // isoinfo -l: the hidden boot files first in the root, at F and F + 1.
    const isocheck::CommandResult l = isocheck::Run("isoinfo -l -i " + Quote(image));
    ASSERT_EQ(l.status, 0) << l.output;
    const auto entries = isocheck::ParseIsoinfoListing(l.output);
    std::vector<std::pair<std::string, uint32_t>> boot;
    for (const auto& e : entries)
        if (e.path.rfind("/#", 0) == 0) boot.push_back({e.path, e.extent});
    // The vectors are compared in order, so the catalog has to be listed before the image as well
    // as lie one sector ahead of it.
    EXPECT_EQ(boot,
              (std::vector<std::pair<std::string, uint32_t>>{{"/#BOOTCAT.BIN;1", f}, {"/#BOOTIMG.BIN;1", f + 1}}));

    // xorriso: catalog, floppy emulation, load segment and the image's LBA.
    const isocheck::CommandResult x =
        isocheck::Run("xorriso -abort_on NEVER -indev " + Quote(image) + " -report_el_torito plain 2>&1");
    // The space after the number keeps a catalog at sector 25 from matching a report of 250.
    EXPECT_NE(x.output.find("El Torito catalog  : " + std::to_string(f) + " "), std::string::npos) << x.output;
    EXPECT_NE(x.output.find("fd1.4  0x07c0"), std::string::npos) << x.output;
    EXPECT_NE(x.output.find(" " + std::to_string(f + 1) + "\n"), std::string::npos) << x.output;
    // geteltorito: the diskette, byte for byte.
    const std::string extracted = (dir_ / "extracted.img").string();
    const isocheck::CommandResult g =
        isocheck::Run("geteltorito -o " + Quote(extracted) + " " + Quote(image) + " 2>&1");
    ASSERT_EQ(g.status, 0) << g.output;
    // geteltorito finds the diskette by following the boot record to the catalog and the catalog
    // to the image, so equal bytes confirm both pointers together.
    EXPECT_EQ(ReadBytes(extracted), floppy);
    // And the whole tree, empty folder included, for the ISO readers.
    isocheck::Expectation e = isocheck::ExpectationOf(c_, {}, bytes.size() / 2048);
    isocheck::CheckIsoinfoDescriptors(image, e);
    isocheck::CheckIsoinfoListing(image, e, false);
    EXPECT_TRUE(e.isoFolders.count("/EMPTY"));
}

// The boot pointer is never written wrong: a catalog that cannot be patched,
// or one that is not the first file, fails the build.
TEST_F(BootableImage, ACatalogThatCannotBePatchedFailsTheBuild) {
    // The two breaks run in sequence on one compilation, and the second relies on the first: the
    // deleted catalog is put back as a 2048-byte pattern file, then the boot rows are removed, so
    // the file exists but is no longer first on the disc.
    MakeBootableCompilation();
    ImageBuildSettings settings;
    settings.tempFolder = (dir_ / "temp").string();
    builder_.SetSettings(settings);
    // A copy of the path, so the steps below do not depend on what happens to the global.
    const std::string catalog = BootCatalogPath;
    const std::vector<std::function<void()>> breaks{
        [&] { fs::remove(catalog); },
        [&] {
            isocheck::WriteFixtureFile(catalog, 2048, 3);
            RemoveBootFiles(c_);
        },
    };
    for (size_t i = 0; i < breaks.size(); ++i) {
        SCOPED_TRACE(i);
        breaks[i]();
        // Set back to 1 for each round, so that a stop left by the previous failure cannot be what
        // ends this build.
        JobRunFlag = 1;
        EXPECT_EQ(builder_.BuildImageHeaders(0), 0);
        EXPECT_EQ(builder_.LastError(), ImageBuildError::BootCatalog);
        // A failed build is cleaned up too, before the same builder is used for the next round.
        builder_.CleanupImageHeaders();
    }
}

// Joliet naming: no boot record even with the box checked; the boot files are
// ordinary hidden root files.
TEST_F(BootableImage, JolietNamingWritesNoBootRecord) {
    MakeBootableCompilation();
    // The naming is switched only after the boot files were made under ISO 9660 naming, so the
    // boot rows and the flag are both present when the image is written.
    c_.SetNameMode(NameModeJoliet);
    const std::string image = WriteImage("joliet.iso");
    ASSERT_EQ(JobRunFlag, 1);
    const std::string bytes = ReadBytes(image);
    EXPECT_EQ(bytes[16 * 2048], 1);
    // Type 2 is the supplementary descriptor that carries the Joliet names; it takes sector 17,
    // where the ISO 9660 image has its boot record.
    EXPECT_EQ(bytes[17 * 2048], 2);
    // Plain char may be signed, in which case the byte 255 would compare as -1 without the cast.
    EXPECT_EQ(uint8_t(bytes[18 * 2048]), 255);
    const isocheck::CommandResult d = isocheck::Run("isoinfo -d -i " + Quote(image));
    EXPECT_EQ(d.output.find("El Torito"), std::string::npos) << d.output;
}

}  // namespace
