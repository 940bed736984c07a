// Moviestack as a user runs it: the real main window on the virtual bus with
// an emulated DVD writer. A VIDEO_TS authored here by ffmpeg and dvdauthor is
// dropped onto the fixed VIDEO_TS folder and recorded onto a DVD-R; lsdvd and
// 7-Zip read the exported disc, and every sector the IFO files declare is
// checked against where the files lie. A name outside the DVD-Video rule
// refuses Start before anything is written.
#include "DvdProgramTest.h"

#include <QCheckBox>

#include "Lib_recordjob.h"
#include "Lib_videots.h"
#include "MoviestackTestSupport.h"
#include "Moviestack_main.h"
#include "Moviestack_msg.h"

namespace {

namespace fs = std::filesystem;
using isocheck::Quote;
using isocheck::ReadBytes;

class MoviestackProgram : public e2etest::DvdProgramTest<moviestack::TForm_Main> {
protected:
    static void SetUpTestSuite() {
        DvdProgramTest::SetUpTestSuite();
        moviestack_test::UseMoviestackMessages();
    }
    CompilationFolder* Fixed(const char* name) {
        return Compilation::FindFolder(form_->GetCompilation().Root(), name);
    }
    // The authored VIDEO_TS dropped onto the fixed folder.
    void DropVideoTs(const std::vector<std::string>& extra = {}) {
        moviestack_test::MakeVideoTs(dir_ / "dvd");
        ASSERT_FALSE(HasFatalFailure());
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(dir_ / "dvd" / "VIDEO_TS")) files.push_back(entry.path());
        for (const std::string& name : extra) {
            std::ofstream(dir_ / name) << "not a DVD-Video file";
            files.push_back(dir_ / name);
        }
        DropOnFolder(files, Fixed(kVideoTsFolder)->key);
        ASSERT_EQ(form_->GetCompilation().Files().size(), files.size());
    }
};

TEST_F(MoviestackProgram, StartsWithTheFixedDvdVideoLayout) {
    Start(e2etest::DvdWriterBus("dvd-r"));
    EXPECT_EQ(form_->windowTitle().toStdString(), "Tallowin - Vandrel Vurizi (+DVD) - Moviestack");
    EXPECT_EQ(formcheck::ClippedTexts(*form_), std::vector<std::string>{});
    EXPECT_EQ(form_->GetCompilation().Root()->text, "Moviestack_New");
    // The UDF bridge is always on.
    EXPECT_TRUE(form_->CheckBox_UDF->isChecked());
    EXPECT_FALSE(form_->CheckBox_UDF->isEnabled());
    EXPECT_FALSE(form_->MediaPlayer_Play->isVisibleTo(form_.get()));
    EXPECT_FALSE(form_->SpeedButton_Session->isVisibleTo(form_.get()));
    EXPECT_EQ(form_->Form_M3UEditor, nullptr);
    // No control shows a text the catalogue lacks.
    for (QToolButton* b : form_->findChildren<QToolButton*>())
        EXPECT_NE(b->toolTip().toStdString(), "?????") << b->objectName().toStdString();
    // The fixed folders stand in the tree and cannot be renamed or deleted.
    for (const char* name : {kVideoTsFolder, kAudioTsFolder}) {
        CompilationFolder* folder = Fixed(name);
        ASSERT_NE(folder, nullptr) << name;
        QTreeWidgetItem* item = form_->FolderItem(folder->key);
        ASSERT_NE(item, nullptr) << name;
        EXPECT_FALSE(item->flags() & Qt::ItemIsEditable) << name;
        form_->TreeView_Folder->editItem(item, 0);
        EXPECT_EQ(form_->TreeView_FolderEdited(item, "RENAMED").toStdString(), name);
        EXPECT_EQ(folder->text, name);
    }
    boxes_.answer = [](const MessageBoxRequest&) { return IDYES; };
    form_->TreeView_Folder->setCurrentItem(form_->FolderItem(Fixed(kVideoTsFolder)->key));
    form_->TreeView_Folder->setFocus();
    form_->SpeedButton_DeleteClick();
    EXPECT_NE(Fixed(kVideoTsFolder), nullptr);
    EXPECT_EQ(form_->GetCompilation().Root()->children.size(), 2u);
}

TEST_F(MoviestackProgram, RecordsAVideoTsThatLsdvdReads) {
    Start(e2etest::DvdWriterBus("dvd-r"));
    DropVideoTs();
    form_->resize(820, 600);
    QApplication::processEvents();
    fs::create_directories(VANDREL_ARTIFACT_DIR);
    EXPECT_TRUE(form_->grab().save(QString::fromStdString(std::string(VANDREL_ARTIFACT_DIR) + "/moviestack-main.png")));
    RunStart();
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{GetMessageText(kMsgJobDone)});
    const std::string disc = ExportIso("movie.iso");
    ASSERT_FALSE(disc.empty());
    EXPECT_EQ(isocheck::ApplicationIdOf(disc), "VANDREL MOVIESTACK");

    const isocheck::CommandResult lsdvd = isocheck::Run("lsdvd " + Quote(disc));
    EXPECT_EQ(lsdvd.status, 0) << lsdvd.output;
    EXPECT_NE(lsdvd.output.find("Title: 01, Length: "), std::string::npos) << lsdvd.output;
    EXPECT_NE(lsdvd.output.find("Disc Title: Moviestack_New"), std::string::npos) << lsdvd.output;

    const fs::path out = dir_ / "7z";
    const isocheck::CommandResult x = isocheck::Run("7zz x -y -tudf -o" + Quote(out.string()) + " " + Quote(disc));
    ASSERT_EQ(x.status, 0) << x.output;
    for (const auto& entry : fs::directory_iterator(dir_ / "dvd" / "VIDEO_TS"))
        EXPECT_TRUE(ReadBytes(out / "VIDEO_TS" / entry.path().filename()) == ReadBytes(entry.path()))
            << entry.path().filename();
    EXPECT_TRUE(fs::is_directory(out / "AUDIO_TS"));

    const std::string bytes = ReadBytes(disc);
    EXPECT_EQ(moviestack_test::CheckDeclaredSectors(bytes, moviestack_test::VideoTsExtents(disc)), 4);
    EXPECT_TRUE(fs::is_empty(dir_ / "temp"));
}

TEST_F(MoviestackProgram, NameOutsideTheRuleRefusesStart) {
    Start(e2etest::DvdWriterBus("dvd-r"));
    DropVideoTs({"notes.txt"});
    RunStart();
    const std::vector<std::string> texts = boxes_.Texts();
    ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
    EXPECT_EQ(texts[0], VideoTsNamesMessage());
    EXPECT_EQ(texts[1], GetMessageText(kMsgJobFailed));
    // Nothing reached the disc.
    std::lock_guard<std::mutex> lock((**bus_).mutex());
    ASSERT_NE(Drive()->medium(), nullptr);
    std::string error;
    EXPECT_FALSE(Drive()->medium()->exportIso((dir_ / "none.iso").string(), &error));
}

// A title set without its IFO would not play: Start is refused with a box
// before anything is written.
TEST_F(MoviestackProgram, TitleSetWithoutItsIfoRefusesStart) {
    Start(e2etest::DvdWriterBus("dvd-r"));
    moviestack_test::MakeVideoTs(dir_ / "dvd");
    ASSERT_FALSE(HasFatalFailure());
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir_ / "dvd" / "VIDEO_TS"))
        if (entry.path().filename() != "VTS_01_0.IFO") files.push_back(entry.path());
    DropOnFolder(files, Fixed(kVideoTsFolder)->key);
    ASSERT_EQ(form_->GetCompilation().Files().size(), files.size());
    RunStart();
    const std::vector<std::string> texts = boxes_.Texts();
    ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
    EXPECT_EQ(texts[0], "VTS_01_1.VOB has no VTS_01_0.IFO in the VIDEO_TS directory: a player cannot play this disc.");
    EXPECT_EQ(texts[1], GetMessageText(kMsgJobFailed));
    std::lock_guard<std::mutex> lock((**bus_).mutex());
    ASSERT_NE(Drive()->medium(), nullptr);
    std::string error;
    EXPECT_FALSE(Drive()->medium()->exportIso((dir_ / "none.iso").string(), &error)) << "nothing reached the disc";
}

}  // namespace
