// Dataloom as a user runs it: the real main window on the virtual bus with an
// emulated DVD writer. A data tree of any file types with an empty folder is
// dropped, bridged with UDF, made bootable from a FAT diskette image and
// recorded onto a DVD+R; the exported disc is read by isoinfo, pycdlib,
// xorriso, geteltorito, udfinfo and 7-Zip.
#include "DvdProgramTest.h"

#include <QCheckBox>

#include "Dataloom_main.h"
#include "Dataloom_msg.h"
#include "Lib_recordjob.h"

namespace {

namespace fs = std::filesystem;
using isocheck::Quote;
using isocheck::ReadBytes;

class DataloomProgram : public e2etest::DvdProgramTest<dataloom::TForm_Main> {
protected:
    static void SetUpTestSuite() {
        DvdProgramTest::SetUpTestSuite();
        UseProgramMessages(InitDataloomMessages, DataloomMessageCatalogue());
    }
    void TearDown() override {
        ::unsetenv("VANDREL_FLOPPY");
        DvdProgramTest::TearDown();
    }
};

TEST_F(DataloomProgram, StartsAsTheDataDvdProgram) {
    Start(e2etest::DvdWriterBus("dvd+r"));
    EXPECT_EQ(form_->windowTitle().toStdString(), "Tallowin - Vandrel Vurizi (+DVD) - Dataloom");
    EXPECT_EQ(formcheck::ClippedTexts(*form_), std::vector<std::string>{});
    const std::string root = form_->GetCompilation().Root()->text;
    EXPECT_TRUE(root.size() == 15 && root[8] == '_' &&
                std::all_of(root.begin(), root.end(), [](char c) { return c == '_' || (c >= '0' && c <= '9'); }))
        << root;
    EXPECT_TRUE(form_->CheckBox_UDF->isVisibleTo(form_.get()));
    EXPECT_TRUE(form_->CheckBox_UDF->isEnabled());
    EXPECT_FALSE(form_->CheckBox_UDF->isChecked());
    EXPECT_EQ(form_->CheckBox_Bootable->text().toStdString(), "Bootable CD");
    EXPECT_FALSE(form_->MediaPlayer_Play->isVisibleTo(form_.get()));
    EXPECT_EQ(form_->Form_M3UEditor, nullptr);
    // Bootable follows the naming.
    EXPECT_FALSE(form_->CheckBox_Bootable->isEnabled());
    form_->Radio_ISO9660->click();
    EXPECT_TRUE(form_->CheckBox_Bootable->isEnabled());
    form_->Radio_JOLIET->click();
    EXPECT_FALSE(form_->CheckBox_Bootable->isEnabled());
    EXPECT_TRUE(boxes_.shown.empty()) << ::testing::PrintToString(boxes_.Texts());
}

TEST_F(DataloomProgram, RecordsABootableBridgedDataTreeOntoDvdPlusR) {
    Start(e2etest::DvdWriterBus("dvd+r"));
    ::setenv("VANDREL_FLOPPY", (dir_ / "floppy.img").c_str(), 1);
    form_->Radio_ISO9660->click();
    const fs::path d = dir_ / "data";
    isocheck::WriteFixtureFile(d / "README.TXT", 1000, 1);
    isocheck::WriteFixtureFile(d / "SETUP.EXE", 70000, 2);
    isocheck::WriteFixtureFile(d / "DOCS" / "MANUAL.PDF", 5000, 3);
    isocheck::WriteFixtureFile(d / "DOCS" / "SONG.MP3", 300, 4);
    fs::create_directories(d / "EMPTY");
    DropOnFolder({d / "README.TXT", d / "SETUP.EXE", d / "DOCS", d / "EMPTY"}, form_->GetCompilation().Root()->key);
    ASSERT_EQ(form_->GetCompilation().Files().size(), 4u);
    for (const auto& file : form_->GetCompilation().Files()) EXPECT_EQ(file->udfFileIcbPos, "0") << file->caption;
    form_->CheckBox_UDF->click();
    ASSERT_TRUE(form_->Builder().Settings().udf);

    // A 1.44 MB FAT diskette in the drive.
    const isocheck::CommandResult fat =
        isocheck::Run("mkfs.fat -C -n BOOTDISK " + Quote((dir_ / "floppy.img").string()) + " 1440");
    ASSERT_EQ(fat.status, 0) << fat.output;
    Tick();
    ASSERT_TRUE(form_->CheckBox_Bootable->isEnabled());
    form_->CheckBox_Bootable->click();
    ASSERT_TRUE(form_->CheckBox_Bootable->isChecked());
    EXPECT_EQ(BootableFlag, 1);
    boxes_.shown.clear();

    RunStart();
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{GetMessageText(kMsgJobDone)});
    const std::string disc = ExportIso("data.iso");
    ASSERT_FALSE(disc.empty());
    EXPECT_EQ(isocheck::ApplicationIdOf(disc), "VANDREL DATALOOM");
    const std::string bytes = ReadBytes(disc);

    // The ISO 9660 side: every file, the boot files and the empty folder.
    isocheck::Expectation e = isocheck::ExpectationOf(form_->GetCompilation(), {}, fs::file_size(disc) / 2048);
    EXPECT_TRUE(e.isoFolders.count("/EMPTY"));
    isocheck::CheckIsoinfoListing(disc, e, false);
    isocheck::CheckPycdlib(disc, e);
    isocheck::CheckXorrisoExtraction(disc, e, dir_ / "xorriso");
    // PVD, boot record, terminator, then the UDF recognition sequence.
    EXPECT_EQ(bytes[16 * 2048], 1);
    EXPECT_EQ(bytes.compare(17 * 2048 + 7, 23, "EL TORITO SPECIFICATION"), 0);
    EXPECT_EQ(uint8_t(bytes[18 * 2048]), 255);
    EXPECT_EQ(bytes.compare(19 * 2048 + 1, 5, "BEA01"), 0);
    EXPECT_EQ(bytes.compare(20 * 2048 + 1, 5, "NSR02"), 0);
    EXPECT_EQ(bytes.compare(21 * 2048 + 1, 5, "TEA01"), 0);
    // geteltorito gives the diskette back byte for byte.
    const std::string boot = (dir_ / "eltorito.img").string();
    const isocheck::CommandResult g = isocheck::Run("geteltorito -o " + Quote(boot) + " " + Quote(disc) + " 2>&1");
    ASSERT_EQ(g.status, 0) << g.output;
    EXPECT_EQ(ReadBytes(boot), ReadBytes(dir_ / "floppy.img"));

    // The UDF side: udfinfo, and 7-Zip's UDF reader gives the sources back.
    const isocheck::CommandResult udf = isocheck::Run("udfinfo " + Quote(disc));
    EXPECT_EQ(udf.status, 0) << udf.output;
    EXPECT_NE(udf.output.find("udfrev=1.02"), std::string::npos) << udf.output;
    const fs::path out = dir_ / "7z";
    const isocheck::CommandResult x = isocheck::Run("7zz x -y -tudf -o" + Quote(out.string()) + " " + Quote(disc));
    ASSERT_EQ(x.status, 0) << x.output;
    for (const char* path : {"README.TXT", "SETUP.EXE", "DOCS/MANUAL.PDF", "DOCS/SONG.MP3"})
        EXPECT_TRUE(ReadBytes(out / path) == ReadBytes(d / path)) << path;
    EXPECT_TRUE(fs::is_directory(out / "EMPTY"));
    EXPECT_TRUE(ReadBytes(out / "#BOOTIMG.BIN") == ReadBytes(dir_ / "floppy.img"));
}

}  // namespace
