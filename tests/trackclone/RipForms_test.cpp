// The WAV and MP3 file forms on the offscreen platform, ripping from an
// emulated reader holding a pressed audio disc: the texts they show, the
// files they leave (none after a failure or a cancel), the boxes, and the ID3
// defaults they keep.
#include <gtest/gtest.h>

// Before Qt, whose "slots" keyword is a macro.
#include "Lib_recstate.h"

#include <QApplication>
#include <QGroupBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <unistd.h>

#include "AppSeams.h"
#include "BusTestSupport.h"
#include "Bytes.h"
#include "CopyProgramSupport.h"
#include "Lib_aspi_read.h"
#include "Lib_copysource.h"
#include "Lib_id3v1.h"
#include "Lib_mp3encode.h"
#include "Lib_wavrip.h"
#include "Paths.h"
#include "Registry.h"
#include "Stringtable.h"
#include "RipTestSupport.h"
#include "Trackclone_mp3file.h"
#include "Trackclone_msg.h"
#include "Trackclone_wavfile.h"

namespace {

using namespace riptest;
using vbustest::readWholeFile;
namespace fs = std::filesystem;

// Made once for the whole suite and shared by its tests; each test puts it on a bus of its own.
AudioDisc* gDisc = nullptr;

// Track 1 and 2 as the source's layout record holds them.
DiscLayoutRecord TwoTracks() {
    DiscLayoutRecord r;
    InitLayoutRecord(r, kCpmImageName);
    r.sessionCount = 1;
    r.trackCount = 2;
    r.sessionFirstTrack[0] = 1;
    r.sessionLastTrack[0] = 2;
    r.sessionLeadOut[0] = kTrack2Start + kTrack2Sectors;
    // The arrays count from 0, so track n is at index n - 1. Last readable sectors are inclusive,
    // hence the - 1.
    r.trackStart[0] = 0;
    r.trackLastReadable[0] = kTrack1Sectors - 1;
    r.trackStart[1] = kTrack2Start;
    r.trackLastReadable[1] = kTrack2Start + kTrack2Sectors - 1;
    // One entry past the last track holds the lead-out position, so the end of track 2 can be
    // found in the same way as the start of a following track.
    r.trackStart[2] = kTrack2Start + kTrack2Sectors;
    return r;
}

// Drives the real forms against an emulated bus, with the registry, message boxes, encoder folder
// and message pump replaced for the length of each test. The application and the disc live for the
// whole suite, while the source record and the registry start afresh, so a test may change them
// freely.
class RipForms : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A null result leaves app_ null, and the delete at the end then does nothing.
        if (QApplication* made = copyprogram::StartTestApplication("trackclone_tests")) app_ = made;
        InitTrackcloneMessages();
        LanguageFileSearch search;  // English (United States), as the build makes it
        search.workingFolder = "/nonexistent-working-folder";
        search.executableFolder = std::string(VANDREL_BIN_DIR) + "/";
        PrepareMessageCatalogue(TrackcloneMessageCatalogue, search);
        gDisc = new AudioDisc;
    }
    static void TearDownTestSuite() {
        delete gDisc;
        gDisc = nullptr;
        delete app_;
        app_ = nullptr;
    }
    static inline QApplication* app_ = nullptr;

    void SetUp() override {
        // A fatal failure here skips the test body, but TearDown still runs, so it has to cope
        // with a bus that was not made.
        ASSERT_TRUE(gDisc->ok) << "sox makes the fixture";
        bus_ = std::make_unique<bustest::BoundBus>(AudioDiscBus(*gDisc));
        for (int target : {1, 2}) {
            // The first answer is not checked, as a SCSI unit may use it to report a pending unit
            // attention. The second has to be 1 before a rip may start.
            TestUnitReady(0, target, 0, 0);
            ASSERT_EQ(TestUnitReady(0, target, 0, 0), 1);
        }
        ASSERT_EQ(AllocateCache(3), 0);
        CopySource.drive = DiscRecorder{0, 1, 0, 0, 0};
        CopySource.record = TwoTracks();
        SetRegistry(&registry_);
        SetEncoderFolderForTests(VANDREL_BIN_DIR);
        // The rip runs inside the click on Start, so events such as a press on Cancel are handled
        // just when the rip calls this pump.
        SetMessagePump([] { QCoreApplication::processEvents(); });
    }
    // The hooks are global and outlive the fixture. The registry in particular must be unset here,
    // because registry_ is destroyed with the test and the global pointer would be left dangling.
    void TearDown() override {
        SetRipFileCloseForTests(nullptr);
        SetMessagePump(nullptr);
        SetEncoderFolderForTests("");
        SetRegistry(nullptr);
        FreeCache();
        bus_.reset();
    }
    std::string Out(const std::string& name) const { return out_.file(name); }
    std::string RegistryKey() const { return "Software\\Tallowin\\Vandrel Vurizi\\" + ExecutableFileName(); }

    std::unique_ptr<bustest::BoundBus> bus_;
    ScopedMessageBoxRecorder boxes_;
    MemoryRegistryStore registry_;
    vbustest::ScratchDir out_;
};

TEST_F(RipForms, WavFormShowsTheTrackAndRipsIt) {
    TForm_WavFile form(nullptr, [] { return std::string("2"); });
    std::string proposed;
    // Stands in for the save dialog: it receives the proposed name and returns the path to write.
    form.SetSaveFileChooser([&](const std::string& name) {
        proposed = name;
        return Out("two.wav");
    });
    form.show();
    EXPECT_EQ(form.windowTitle().toStdString(), "Make Wave File ...");
    EXPECT_EQ(form.BTN_Start->text().toStdString(), "&Start !");
    // F counts frames, 75 to the second, so 00:01:23 is 75 + 23 = 98 sectors. At 2352 bytes each
    // that makes 230496 bytes, or 0.2198 of a megabyte, and the text expected on the next line is
    // 0.21, not 0.22.
    EXPECT_EQ(form.StatusBar_Info[0]->text().toStdString(), "Track 2 (00:01:23 M:S:F)");
    EXPECT_EQ(form.StatusBar_Info[1]->text().toStdString(), "0.21 MB");
    // The bar runs over absolute sector numbers of the disc, not over percentages or an offset
    // within the track.
    EXPECT_EQ(form.PercentBar_WavFile->minimum(), kTrack2Start);
    EXPECT_EQ(form.PercentBar_WavFile->maximum(), kTrack2Start + kTrack2Sectors - 1);

    // The whole rip finishes before the click returns, so its results can be checked at once. The
    // form is hidden by then but still exists, and its labels can be read.
    QTest::mouseClick(form.BTN_Start, Qt::LeftButton);
    EXPECT_EQ(proposed, "Track02.wav");
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.StatusBar_FileName->text().toStdString(), Out("two.wav"));
    const std::vector<uint8_t> file = readWholeFile(Out("two.wav"));
    // A 44-byte header followed by the samples and nothing else. The assertion also guards the
    // comparison below, which would read past the end of track2 if the file were longer.
    ASSERT_EQ(file.size(), 44u + gDisc->track2.size());
    EXPECT_TRUE(std::equal(file.begin() + 44, file.end(), gDisc->track2.begin()));
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].text, "Congratulations !\n\nWav file has been successfully finished !");
    EXPECT_EQ(boxes_->shown()[0].title, "Information");
}

// Each way a WAV rip can fail leaves no file, and only a read error or an
// unopenable file says so.
TEST_F(RipForms, WavFormFailuresLeaveNoFile) {
    struct Case {
        const char* name;
        int target;
        bool cancel;
        std::string path;
        std::vector<std::string> boxes;
        // A read error and a confirmed cancel hide the form, while a file that cannot be opened
        // leaves it on screen.
        bool windowCloses;
    };
    const std::string missingFolder = Out("no/such/folder/x.wav");
    const Case cases[] = {
        {"read error", 2, false, Out("damaged.wav"), {"Read source disc data error !"}, true},
        {"cancel confirmed", 1, true, Out("cancelled.wav"),
         {"You are now making 'WAV' file.\n\nDo you want to cancel the job ?"}, true},
        {"cannot open", 1, false, missingFolder, {"'" + missingFolder + "'\n\nOpen destination file error !"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder belongs to the fixture, so boxes of the previous case would otherwise be
        // counted again.
        boxes_->clear();
        // Target 2 is the drive on which reading track 1 fails; target 1 reads it without error.
        CopySource.drive.target = c.target;
        TForm_WavFile form(nullptr, [] { return std::string("1"); });
        form.SetSaveFileChooser([&](const std::string&) { return c.path; });
        form.show();
        if (c.cancel) {
            // The answer has to be queued before Start is clicked, because the question comes up,
            // and is answered, inside that click.
            boxes_->script({IDYES});
            // The user presses Cancel once the rip is under way.
            SetMessagePump([&form] {
                // Track 1 starts at sector 0, so a value above 100 means that over a hundred
                // sectors are done. The state check limits the click to a running rip; on an idle
                // form Cancel closes without asking.
                if (form.PercentBar_WavFile->value() > 100 && form.RipState() == 1) form.BTN_Cancel->click();
            });
        }
        form.BTN_Start->click();
        // The pump refers to this case's form and must be gone before the form is destroyed at the
        // end of the iteration. This also drops the fixture's pump, so a later case runs without
        // one.
        SetMessagePump(nullptr);
        std::vector<std::string> texts;
        for (const auto& box : boxes_->shown()) texts.push_back(box.text);
        EXPECT_EQ(texts, c.boxes);
        EXPECT_FALSE(fs::exists(c.path));
        EXPECT_EQ(form.isVisible(), !c.windowCloses);
    }
}

TEST_F(RipForms, WavFormCancelWhenIdleClosesAndWithoutSelectionKeepsDefaults) {
    TForm_WavFile form(nullptr, [] { return std::string(); });
    form.show();
    // 100 is the default maximum of a QProgressBar: with an empty selection the form has no track
    // to take a range from.
    EXPECT_EQ(form.PercentBar_WavFile->maximum(), 100);
    EXPECT_TRUE(form.StatusBar_Info[0]->text().isEmpty());
    form.BTN_Cancel->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(boxes_->shown().empty());
}

TEST_F(RipForms, Mp3FormFirstUseAndStoredDefaults) {
    {
        // The registry is still empty here, so these are the values for a first use. The block
        // ends the form's life before defaults are stored for the next ones.
        TForm_MP3File form(nullptr, [] { return std::string("1"); });
        form.show();
        EXPECT_EQ(form.windowTitle().toStdString(), "Make MP3 File ...");
        EXPECT_EQ(form.GroupBox_ID3->title().toStdString(), "MP3 Tag Information");
        EXPECT_EQ(form.Edit_Title->text().toStdString(), "Track01");
        EXPECT_TRUE(form.Edit_Artist->text().isEmpty());
        EXPECT_EQ(form.ComboBox_SampleRate->currentText().toStdString(), "44100 Hz");
        EXPECT_EQ(form.ComboBox_Channels->currentText().toStdString(), "Stereo");
        EXPECT_EQ(form.ComboBox_Bitrate->currentText().toStdString(), "128 kBit/s");
        EXPECT_EQ(form.ComboBox_Bitrate->count(), 13);
        EXPECT_EQ(form.Edit_Year->maxLength(), 4);
        EXPECT_FALSE(form.PercentBar_MP3File->isVisible());
        form.BTN_Cancel->click();
    }
    // Stored fields come back (the title excepted); a bit rate not in the list
    // selects 128.
    Id3Defaults stored;
    // The stored title is there to be ignored: the forms below have to show "Track02", not "Old
    // title", while the artist and year come from this tag.
    stored.tag = BuildId3v1Tag({"Old title", "Stored Artist", "Album", "1998", "note"});
    stored.sampleRate = 44100;
    for (auto [bitRate, shown] : {std::pair{48u, "128 kBit/s"}, std::pair{192u, "192 kBit/s"}}) {
        stored.bitRate = bitRate;
        // Stored before the form is made, so that the form finds the values when it opens. 48 is
        // not offered and falls back to 128; 192 is offered and is selected.
        SaveId3Defaults(ExecutableFileName(), stored);
        TForm_MP3File form(nullptr, [] { return std::string("2"); });
        form.show();
        EXPECT_EQ(form.Edit_Title->text().toStdString(), "Track02");
        EXPECT_EQ(form.Edit_Artist->text().toStdString(), "Stored Artist");
        EXPECT_EQ(form.Edit_Year->text().toStdString(), "1998");
        EXPECT_EQ(form.ComboBox_Bitrate->currentText().toStdString(), shown);
        form.BTN_Cancel->click();
    }
}

TEST_F(RipForms, Mp3FormRipsWithItsTagAndKeepsTheDefaults) {
    TForm_MP3File form(nullptr, [] { return std::string("1"); });
    std::string proposed;
    form.SetSaveFileChooser([&](const std::string& name) {
        proposed = name;
        return Out("one.mp3");
    });
    form.show();
    // The non-ASCII letter has to survive the way from the edit field into the tag bytes and back
    // through FieldText.
    form.Edit_Artist->setText("Ümlaut Band");
    form.Edit_Year->setText("2026");
    form.ComboBox_Bitrate->setCurrentText("96 kBit/s");
    form.BTN_Start->click();
    EXPECT_EQ(proposed, "Track01.mp3");
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].text, "Congratulations !\n\nMP3 file has been successfully finished !");
    const std::vector<uint8_t> file = readWholeFile(Out("one.mp3"));
    // Keeps the subtraction of 128 below from wrapping round on an empty or very short file.
    ASSERT_GT(file.size(), 1000u);
    // An ID3v1 tag is the last 128 bytes of the file. After the 3 letters come title, artist and
    // album of 30 bytes each, which puts the four digits of the year at 3 + 90 = 93.
    const uint8_t* tag = &file[file.size() - 128];
    EXPECT_EQ(std::string(tag, tag + 3), "TAG");
    EXPECT_EQ(FieldText(tag + kId3Title.offset, 30), "Track01");
    EXPECT_EQ(FieldText(tag + kId3Artist.offset, 30), "Ümlaut Band");
    EXPECT_EQ(std::string(tag + 93, tag + 97), "2026");
    // The finished file's size, tag included, in megabytes of whole kilobytes.
    char size[32];
    // The inner division is of whole numbers and drops the odd bytes. A file of 50000 bytes counts
    // as 48 kilobytes, 48 / 1024 is 0.046875, and the text is "0.05 MB".
    std::snprintf(size, sizeof size, "%.2f MB", double(file.size() / 1024) / 1024);
    EXPECT_EQ(form.StatusBar_Info[1]->text().toStdString(), size);
    EXPECT_EQ(form.StatusBar_Info[0]->text().toStdString(), "Track 1 (00:04:03 M:S:F)");
    EXPECT_EQ(form.StatusBar_FileName->text().toStdString(), Out("one.mp3"));

    Id3Defaults kept;
    // Read back under the same executable name that the form stores under. The rate of 96 and the
    // artist are what was set in this form; the sample rate and mode are those it opened with.
    LoadId3Defaults(ExecutableFileName(), kept);
    EXPECT_EQ(kept.bitRate, 96u);
    EXPECT_EQ(kept.sampleRate, 44100u);
    EXPECT_EQ(kept.mode, 0u);
    EXPECT_EQ(FieldText(&kept.tag[kId3Artist.offset], 30), "Ümlaut Band");
}

// A file the system reports an error on when it is closed (data written late
// that could not be stored) is a failed rip, as a short write is: no success
// box, and no file left to pass for a good one.
TEST_F(RipForms, AFileThatDoesNotCloseIsAFailedRip) {
    // The handle is really closed, so nothing leaks and the file can be removed. errno is set
    // after that, because close() may change it itself.
    SetRipFileCloseForTests([](int handle) {
        ::close(handle);
        errno = EIO;
        return -1;
    });
    const struct {
        const char* form;
        // Building through a function lets both form types run through the same steps by way of
        // their common base, with a new form for each case.
        std::function<std::unique_ptr<TRipForm>()> make;
    } cases[] = {
        {"WAV", [] { return std::make_unique<TForm_WavFile>(nullptr, [] { return std::string("2"); }); }},
        {"MP3", [] { return std::make_unique<TForm_MP3File>(nullptr, [] { return std::string("2"); }); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        boxes_->clear();
        const std::string path = Out(std::string("unclosed-") + c.form);
        std::unique_ptr<TRipForm> form = c.make();
        form->SetSaveFileChooser([&](const std::string&) { return path; });
        form->show();
        form->BTN_Start->click();
        // -1 is the state of a failed rip. The form closes as it does after a success, so the
        // state, the missing file and the absence of a box are what tell the two apart.
        EXPECT_EQ(form->RipState(), -1);
        EXPECT_FALSE(form->isVisible());
        EXPECT_FALSE(fs::exists(path));
        EXPECT_TRUE(boxes_->shown().empty());
    }
}

TEST_F(RipForms, Mp3FormWithoutAnEncoderLeavesNoFileAndNoBoxButKeepsTheDefaults) {
    // Replaces the folder set by SetUp with one that does not exist, so no encoder can be found
    // there. TearDown clears the setting again.
    SetEncoderFolderForTests(Out("no-encoders"));
    TForm_MP3File form(nullptr, [] { return std::string("1"); });
    form.SetSaveFileChooser([&](const std::string&) { return Out("none.mp3"); });
    form.show();
    form.Edit_Album->setText("Kept anyway");
    form.BTN_Start->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(boxes_->shown().empty());
    EXPECT_FALSE(fs::exists(Out("none.mp3")));
    // The defaults are stored even though the rip came to nothing, so the typed album has to be
    // there next time. The bit rate is the 128 that the form selects on first use.
    Id3Defaults kept;
    LoadId3Defaults(ExecutableFileName(), kept);
    EXPECT_EQ(FieldText(&kept.tag[kId3Album.offset], 30), "Kept anyway");
    EXPECT_EQ(kept.bitRate, 128u);
}

}  // namespace
