// Trackclone as a user runs it: the real main window (offscreen, boxes
// answered by a script, modal forms answered as they come up) on an
// in-process virtual bus in virtual time, with a reader at 0:1 holding a
// pressed disc, a recorder at 0:2 and two recorders behind a bridge at 0:3.
// The copies are exported as .bin/.cue, listed by cd-info and cut by bchunk;
// every cut track is compared with the source's samples by cmp.
#include <gtest/gtest.h>

// Before Qt, whose "slots" keyword is a macro.
#include "Lib_recstate.h"
#include "Lib_writetable.h"
#include "Trackclone_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "BridgeTarget.h"
#include "BusTestSupport.h"
#include "CdDrive.h"
#include "CopyBusSupport.h"
#include "CopyProgramSupport.h"
#include "CopyTestSupport.h"
#include "Disc.h"
#include "E2eTestSupport.h"
#include "Lib_aspi_read.h"
#include "Lib_audiocopy.h"
#include "Lib_cdplay.h"
#include "Lib_copysource.h"
#include "Registry.h"
#include "TimeSeam.h"
#include "Trackclone_mp3file.h"
#include "Trackclone_msg.h"
#include "Trackclone_option.h"
#include "Trackclone_play.h"
#include "Trackclone_wavfile.h"
#include "Vazovipress_selectdevice.h"

// The encoder libraries' folder (Lib_mp3encode, whose catalogue constants
// meet the copy ring's in one unit).
void SetEncoderFolderForTests(const std::string& folder);

namespace {

namespace fs = std::filesystem;

constexpr int kAudioSectors = 320;

enum class Source { Audio, Mixed, Short };

// The pressed discs, made once: tones (sox), a data track (genisoimage), and
// the cue sheets of an audio disc, a mixed-mode disc and a disc of short tracks.
class SourceDiscs : public copyprogram::SourceFolder {
public:
    SourceDiscs() {
        Make("mkdir -p tree && seq 1 30000 > tree/numbers.txt && genisoimage -quiet -R -V AUDIOMIX -o data.iso tree");
        const std::pair<const char*, int> tones[] = {
            {"a1", kAudioSectors}, {"a2", kAudioSectors}, {"s60", 60}, {"s75", 75}};
        int pitch = 400;
        for (const auto& [name, sectors] : tones) Tone(std::string(name) + ".raw", sectors, pitch += 150);
        AudioCue();
        MixedCue();
        std::ofstream(Path("short.cue")) << "FILE \"s60.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                            "FILE \"s75.raw\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
                                            "FILE \"a1.raw\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n";
    }
    std::string Of(Source s) const {
        switch (s) {
        case Source::Audio: return Path("audio.cue");
        case Source::Mixed: return Path("mixed.cue");
        case Source::Short: return Path("short.cue");
        }
        return {};
    }
};

// What the options form is answered with.
struct Choice {
    int mode = AUDIO_MODE_SAO;
    bool diskFirst = false;
    bool closeDisc = false;
    int pass = PASS_PLAN_RECORD;
    bool closeSession = false;
};

class Trackclone : public copyprogram::CopyProgramTest<TForm_Main, SourceDiscs> {
protected:
    static void SetUpTestSuite() { StartSuite("trackclone_tests", InitTrackcloneMessages); }

    static std::string ReaderWith(Source source, const std::string& unreadable = "") {
        const std::string defects = unreadable.empty() ? "" : R"(, "defects": {"unreadable": [)" + unreadable + "]}";
        return copyprogram::ReaderDevice(sources_->Of(source), defects);
    }

    // The bus with `source` in the reader and blank CD-Rs in every recorder;
    // the window started on it, its timers run until both ends are read.
    void Start(Source source, const std::string& recorders = copytest::kCopyRecorderDevices,
               const std::string& unreadable = "") {
        SetEncoderFolderForTests(VANDREL_BIN_DIR);
        boxes_.answer = [this](const MessageBoxRequest& r) { return Answer(r); };
        StartWindow(ReaderWith(source, unreadable) + recorders, InitTrackcloneMessages, [this] {
            modal_ = std::make_unique<e2etest::ModalAnswers>([this](QWidget* w) { OnModal(w); });
        });
        if (::testing::Test::HasFatalFailure()) return;
        Tick();
    }

    void TearDown() override {
        modal_.reset();
        CopyProgramTest::TearDown();
        SetEncoderFolderForTests("");
    }

    // The source and destination timers, run until both ends are read.
    void Tick() {
        for (int i = 0; i < 6; ++i) {
            form_->Timer_SourceReadyTimer();
            form_->Timer_ObjectReadyTimer();
            if (CopySource.state == SOURCE_STATE_READY && form_->DestinationState() == SOURCE_STATE_READY) return;
        }
    }

    int Answer(const MessageBoxRequest& r) {
        if (r.text == GetMessageText(172)) tempFilesAtReadError = TempFiles();
        if (r.text == GetMessageText(166)) {
            if (onDiscChange) onDiscChange();
            return answerDiscChange;
        }
        if (r.text == GetMessageText(168) && onNotBlank) onNotBlank();
        if ((r.flags & 0x0F) == MB_YESNO) return IDYES;
        return IDOK;
    }

    void OnModal(QWidget* w) {
        if (inModal_) return;
        inModal_ = true;
        if (auto* option = qobject_cast<trackclone::TForm_Option*>(w)) {
            if (onOptions) onOptions(*option);
            if (option->isVisible()) {
                QRadioButton* mode[] = {option->Radio_TAO, option->Radio_SAO, option->Radio_DAO};
                if (mode[choice.mode]->isEnabled()) mode[choice.mode]->setChecked(true);
                QRadioButton* pass[] = {form_->Radio_Test, form_->Radio_TestRecord, form_->Radio_Record};
                pass[choice.pass]->setChecked(true);
                option->CheckBox_CloseDisc->setChecked(choice.closeDisc);
                option->CheckBox_CloseSession->setChecked(choice.closeSession);
                if (form_->CheckBox_TempFile->isEnabled()) form_->CheckBox_TempFile->setChecked(choice.diskFirst);
                Grab(*option, "options-form");
                option->BTN_Start->click();
            }
        } else if (auto* select = qobject_cast<TForm_SelectDevice*>(w)) {
            if (select->BTN_Cancel->isVisible()) {
                select->BTN_Ok->click();
            } else {
                report.clear();
                for (const SelectDeviceRow& row : select->Rows()) report.push_back(row.result);
                select->accept();
            }
        } else if (w->objectName() == QStringLiteral("Form_DiscInfo")) {
            if (auto* tree = w->findChild<QTreeWidget*>(QStringLiteral("TreeView_Info")))
                discInfoLines = tree->topLevelItemCount();
            Grab(*w, "disc-info");
            qobject_cast<QDialog*>(w)->reject();
        } else if (w == form_->Form_WavFile || w == form_->Form_MP3File || w == form_->Form_Play) {
            if (onForm) onForm(w);
        }
        inModal_ = false;
    }

    void Grab(QWidget& w, const std::string& name) {
        if (screenshots) SaveGrab(w, "trackclone-" + name);
    }

    // The track list page with the rows of `tracks` checked (all audio rows by default).
    void CheckTracks(const std::vector<int>& tracks = {}) {
        if (form_->CurrentPage() != TForm_CopyWizard::PAGE_OPTION) form_->BTN_Next->click();
        ASSERT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_OPTION);
        if (tracks.empty()) {
            form_->BTN_SelectAll->click();
            return;
        }
        form_->BTN_UnSelectAll->click();
        for (int t : tracks) Row(t)->setCheckState(0, Qt::Checked);
    }

    QTreeWidgetItem* Row(int track) { return form_->ListView_Source->topLevelItem(track - 1); }

    // Source and recorder one drive: the recorder at 0:2 holds the pressed
    // audio disc and is chosen as the source.
    void StartOnOneDrive() {
        std::string recorders = copytest::kCopyRecorderDevices;
        const std::string blank = R"("medium": {"type": "cd-r", "file": "copy.cdr"})";
        recorders.replace(recorders.find(blank), blank.size(),
                          R"("medium": {"type": "cd-rom", "image": ")" + sources_->Of(Source::Audio) + "\"}");
        Start(Source::Mixed, recorders);
        ASSERT_FALSE(HasFatalFailure());
        for (int i = 0; i < form_->Combo_Source->count(); ++i)
            if (form_->Combo_Source->itemText(i).contains(QStringLiteral("[0,2,0]"))) {
                form_->Combo_Source->setCurrentIndex(i);
                emit form_->Combo_Source->activated(i);
            }
    }

    int PressStart(const Choice& c) {
        choice = c;
        Tick();
        EXPECT_TRUE(form_->BTN_Start->isEnabled()) << ::testing::PrintToString(boxes_.Texts());
        boxes_.shown.clear();
        form_->BTN_Start->click();
        return form_->LastResult();
    }

    const vbus::Disc& CopyDisc(int target = 2, int lun = 0) {
        if (target == 3) return *vbus::bridgeAt(**bus_, 0, 3)->recorder(lun)->disc();
        return *(**bus_).drive(0, target, lun)->disc();
    }

    // The copy exported as .bin/.cue: cd-info lists `wantTracks` audio tracks,
    // and each track bchunk cuts begins with the samples of the source's
    // track (cmp over the source's length).
    void ExpectAudioCopy(const vbus::Disc& disc, const std::vector<std::string>& sourceTracks) {
        static int exported = 0;
        const std::string base = "copy" + std::to_string(++exported);
        std::string error;
        ASSERT_TRUE(disc.exportBinCue(P(base + ".cue"), &error)) << error;
        std::string info;
        const std::string kinds = copyprogram::CdInfoTrackKinds(P(base + ".cue"), &info);
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 'a'), long(sourceTracks.size())) << info;
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 'd'), 0) << info;
        const std::string cut = copytest::RunTool("cd '" + dir_.string() + "' && bchunk " + base + ".bin " + base +
                                                  ".cue " + base + "- 2>&1");
        for (size_t i = 0; i < sourceTracks.size(); ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "%s-%02d.cdr", base.c_str(), int(i + 1));
            const std::string want = sources_->Path(sourceTracks[i] + ".raw");
            ASSERT_TRUE(fs::exists(P(name))) << cut;
            ASSERT_GE(fs::file_size(P(name)), fs::file_size(want)) << name;
            const std::string compare = "cmp -n " + std::to_string(fs::file_size(want)) + " '" + want + "' '" +
                                        P(name) + "'";
            EXPECT_EQ(std::system(compare.c_str()), 0) << compare;
        }
    }

    std::unique_ptr<e2etest::ModalAnswers> modal_;
    Choice choice;
    std::vector<std::string> report;
    std::function<void()> onDiscChange;
    std::function<void()> onNotBlank;
    std::function<void(trackclone::TForm_Option&)> onOptions;
    std::function<void(QWidget*)> onForm;
    int discInfoLines = -1;
    int answerDiscChange = IDYES;
    size_t tempFilesAtReadError = 0;
    bool inModal_ = false;
    bool screenshots = false;
};

// The copies of a pressed audio disc to one recorder: session at once and
// track at once, on the fly and through a temporary image, a test pass first.
struct CopyCase {
    const char* name;
    Choice choice;
};

class TrackcloneCopies : public Trackclone, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(TrackcloneCopies, CopiesThePressedDiscThroughTheWindow) {
    Start(Source::Audio);
    ASSERT_FALSE(HasFatalFailure());
    CheckTracks();
    ASSERT_EQ(form_->CheckedTracks(), (std::vector<int>{1, 2}));
    (**bus_).clearLog();
    const Choice& c = GetParam().choice;
    EXPECT_EQ(PressStart(c), 1) << ::testing::PrintToString(boxes_.Texts());
    // The recorder was driven in the chosen mode: a cue sheet a pass for a
    // session at once, a CLOSE TRACK a track and one CLOSE SESSION for track at once.
    const auto count = [this](uint8_t op, int function) {
        int n = 0;
        for (const vbus::LogEntry& e : (**bus_).logOf(op))
            if (e.target == 2 && (function < 0 || (e.cdb[2] & 0x07) == function)) ++n;
        return n;
    };
    const int passes = c.pass == PASS_PLAN_TEST_RECORD ? 2 : 1;
    if (c.mode == AUDIO_MODE_TAO) {
        EXPECT_EQ(count(0x5D, -1), 0);
        EXPECT_EQ(count(0x5B, 1), 2 * passes);
        EXPECT_EQ(count(0x5B, 2), c.closeDisc || c.closeSession ? 1 : 0);
    } else {
        EXPECT_EQ(count(0x5D, -1), passes);
        EXPECT_EQ(count(0x5B, -1), 0);
    }
    if (c.pass == PASS_PLAN_TEST) {
        EXPECT_TRUE(CopyDisc().tracks().empty()) << "a test pass writes nothing";
        return;
    }
    ASSERT_FALSE(boxes_.shown.empty());
    EXPECT_EQ(boxes_.shown.back().text, GetMessageText(169));
    EXPECT_FALSE(form_->Busy());
    EXPECT_EQ(TempFiles(), 0u) << "the temporary image is removed";
    ExpectAudioCopy(CopyDisc(), {"a1", "a2"});
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TrackcloneCopies,
    ::testing::Values(CopyCase{"SessionAtOnceOnTheFly", {AUDIO_MODE_SAO, false, false, PASS_PLAN_RECORD}},
                      CopyCase{"DiscAtOnceThroughImageAfterATest", {AUDIO_MODE_DAO, true, false, PASS_PLAN_TEST_RECORD}},
                      CopyCase{"TrackAtOnceClosingTheDisc", {AUDIO_MODE_TAO, false, true, PASS_PLAN_RECORD}},
                      CopyCase{"TrackAtOnceThroughImageClosingTheSession",
                               {AUDIO_MODE_TAO, true, false, PASS_PLAN_RECORD, true}},
                      CopyCase{"SessionAtOnceTestOnly", {AUDIO_MODE_SAO, false, false, PASS_PLAN_TEST}}),
    [](const auto& info) { return std::string(info.param.name); });

// A ".cpm" image chosen with Browse as the source: the list shows its
// header's tracks, and the checked track alone (the second, so the image is
// positioned past the first) is copied session at once and track at once.
class TrackcloneFromImage : public Trackclone, public ::testing::WithParamInterface<int> {};

TEST_P(TrackcloneFromImage, CopiesTheCheckedTrackOfAnImage) {
    Start(Source::Audio);
    ASSERT_FALSE(HasFatalFailure());
    // The image: the reader's layout as its header, then the two tracks' samples.
    const DiscLayoutRecord header = CopySource.record;
    ASSERT_EQ(LayoutTrackCount(header), 2);
    openPath_ = P("audio.cpm");
    {
        std::ofstream image(openPath_, std::ios::binary);
        DiscLayoutRecord named = header;
        std::memcpy(&named, "CPM Image", 9);
        image.write(reinterpret_cast<const char*>(&named), sizeof named);
        for (const char* track : {"a1", "a2"}) {
            const std::vector<uint8_t> samples = copytest::ReadWhole(sources_->Path(std::string(track) + ".raw"));
            image.write(reinterpret_cast<const char*>(samples.data()), long(samples.size()));
        }
    }
    form_->Radio_Source_File->click();
    EXPECT_TRUE(form_->BTN_Source_Browse->isEnabled());
    EXPECT_FALSE(form_->Combo_Source->isEnabled());
    form_->BTN_Source_Browse->click();
    EXPECT_EQ(form_->Label_Source_File->text().toStdString(), openPath_);
    Tick();
    ASSERT_EQ(form_->ListView_Source->topLevelItemCount(), 2);
    CheckTracks({2});
    form_->ListView_Source->setCurrentItem(Row(2));
    EXPECT_FALSE(form_->BTN_WavFile->isEnabled()) << "no drive to rip from";
    EXPECT_EQ(PressStart({GetParam(), false, true, PASS_PLAN_RECORD}), 1) << ::testing::PrintToString(boxes_.Texts());
    ExpectAudioCopy(CopyDisc(), {"a2"});
}

INSTANTIATE_TEST_SUITE_P(Modes, TrackcloneFromImage, ::testing::Values(AUDIO_MODE_SAO, AUDIO_MODE_TAO),
                         [](const auto& info) { return info.param == AUDIO_MODE_SAO ? "SessionAtOnce" : "TrackAtOnce"; });

// Two recorders behind the bridge, both chosen: each holds the copy and the
// report lists both as done.
TEST_F(Trackclone, BridgeCopiesOntoBothRecorders) {
    screenshots = true;
    Start(Source::Audio);
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < form_->Combo_Object->count(); ++i)
        if (form_->Combo_Object->itemText(i).contains(QStringLiteral("[0,3,0]"))) {
            form_->Combo_Object->setCurrentIndex(i);
            emit form_->Combo_Object->activated(i);
        }
    CheckTracks();
    EXPECT_EQ(PressStart({AUDIO_MODE_SAO, false, false, PASS_PLAN_RECORD}), 1)
        << ::testing::PrintToString(boxes_.Texts());
    EXPECT_EQ(report, (std::vector<std::string>{GetMessageText(2206), GetMessageText(2206)}));
    for (int lun : {0, 1}) {
        SCOPED_TRACE("LUN " + std::to_string(lun));
        ExpectAudioCopy(CopyDisc(3, lun), {"a1", "a2"});
    }
}

// Source and recorder one drive: the copy to a temporary image is forced,
// the pressed disc (which takes no further track) forces track at once, the
// disc is ejected and message 166 asks for a blank one; the temporary image
// is gone afterwards.
class TrackcloneSameDrive : public Trackclone, public ::testing::WithParamInterface<bool> {};

TEST_P(TrackcloneSameDrive, CopiesThroughATemporaryImage) {
    const bool blankInserted = GetParam();
    StartOnOneDrive();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(form_->CheckBox_TempFile->isChecked());
    EXPECT_FALSE(form_->CheckBox_TempFile->isEnabled());
    EXPECT_TRUE(form_->BTN_Location->isEnabled());
    Tick();
    EXPECT_TRUE(form_->Form_Option->Radio_TAO->isChecked());
    EXPECT_FALSE(form_->Form_Option->Radio_SAO->isEnabled());
    EXPECT_FALSE(form_->Form_Option->Radio_DAO->isEnabled());
    CheckTracks();
    ASSERT_EQ(form_->CheckedTracks(), (std::vector<int>{1, 2}));
    int changes = 0;
    onDiscChange = [&] {
        ++changes;
        EXPECT_TRUE(form_->Form_Progress->isVisible());
        screenshots = true;
        Grab(*form_->Form_Progress, "progress");
        screenshots = false;
        EXPECT_EQ(TempFiles(), 1u) << "the disc is in the temporary image";
        if (!blankInserted) return;
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        vbus::MediumConfig medium;
        medium.type = vbus::MediumType::CdR;
        medium.file = P("blank.cdr");
        std::string error;
        ASSERT_TRUE((**bus_).drive(0, 2, 0)->insert(medium, &error)) << error;
    };
    answerDiscChange = blankInserted ? IDYES : IDNO;
    EXPECT_EQ(PressStart({AUDIO_MODE_SAO, false, true, PASS_PLAN_RECORD}), blankInserted ? 1 : 0)
        << ::testing::PrintToString(boxes_.Texts());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(TempFiles(), 0u) << "the temporary image is removed";
    EXPECT_EQ(boxes_.shown.back().text, GetMessageText(blankInserted ? 169 : 170));
    if (blankInserted) ExpectAudioCopy(CopyDisc(), {"a1", "a2"});
}

INSTANTIATE_TEST_SUITE_P(BlankDiscOrNot, TrackcloneSameDrive, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "BlankDiscInserted" : "NoBlankDisc"; });

// Source and recorder one drive, and the disc put in after message 166 is not
// blank (the pressed disc left in): message 168, and the copy goes onto the
// blank disc put in then, never onto the other.
TEST_F(Trackclone, ADiscThatIsNotBlankAfter166GetsMessage168) {
    StartOnOneDrive();
    ASSERT_FALSE(HasFatalFailure());
    Tick();
    CheckTracks();
    onNotBlank = [this] { InsertBlankCdr("blank.cdr"); };
    EXPECT_EQ(PressStart({AUDIO_MODE_TAO, false, true, PASS_PLAN_RECORD}), 1) << ::testing::PrintToString(boxes_.Texts());
    const std::vector<std::string> texts = boxes_.Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), GetMessageText(168)), 1) << ::testing::PrintToString(texts);
    EXPECT_EQ(texts.back(), GetMessageText(169));
    ExpectAudioCopy(CopyDisc(), {"a1", "a2"});
}

// The job holds its recorder from its start to its end, claimed once for a
// test pass and a recording pass; a recorder whose disc the system has mounted
// ends the job before anything is written, with a box naming the device.
TEST_F(Trackclone, TheJobClaimsItsRecorderOnce) {
    for (const bool mounted : {false, true}) {
        SCOPED_TRACE(mounted ? "mounted" : "granted");
        Start(Source::Audio);
        ASSERT_FALSE(HasFatalFailure());
        {
            copyprogram::ClaimingProvider claims(*bus_);
            if (mounted) claims.answer = copyprogram::ClaimingProvider::Answer::RefuseMounted;
            CheckTracks();
            PressStart({AUDIO_MODE_SAO, false, false, PASS_PLAN_TEST_RECORD});
            ExpectClaimedOnce(claims, mounted);
            if (mounted) EXPECT_TRUE(CopyDisc().tracks().empty());
        }
        TearDown();
    }
}

// The options the form offers for each emulated recorder class: track at once
// only (session and disc at once disabled, track at once checked) for the
// classes written raw (2 and 7), all three for the others.
TEST_F(Trackclone, TheOptionsForceTrackAtOnceForClasses2And7) {
    struct Row {
        const char* product;
        bool forced;
    };
    const Row rows[] = {{"CD-RW VR-4816", false},  {"CD-RW VR-CLASS1", false}, {"CD-RW VR-CLASS2", true},
                        {"CD-RW VR-CLASS3", false}, {"CD-RW VR-CLASS4", false}, {"CD-RW VR-CLASS5", false},
                        {"CD-RW VR-CLASS6", false}, {"CD-RW VR-CLASS7", true},  {"CD-RW VR-CLASS9", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.product);
        std::string recorders = copytest::kCopyRecorderDevices;
        const std::string product = "CD-RW VR-4816";
        recorders.replace(recorders.find(product), product.size(), row.product);
        Start(Source::Audio, recorders);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(form_->Combo_Object->currentText().contains(QStringLiteral("[0,2,0]")));
        trackclone::TForm_Option& option = *form_->Form_Option;
        option.Radio_SAO->setChecked(true);
        Tick();
        EXPECT_EQ(option.Radio_SAO->isEnabled(), !row.forced);
        EXPECT_EQ(option.Radio_DAO->isEnabled(), !row.forced);
        EXPECT_TRUE(option.Radio_TAO->isEnabled());
        EXPECT_EQ(option.Radio_TAO->isChecked(), row.forced);
        TearDown();
    }
}

// The raw audio session of the recorders written raw (classes 2 and 7): a
// session at once leaves the disc open for another session (its lead-in names
// where the next may start); disc at once closes it.
struct RawSessionCase {
    const char* name;
    const char* product;
    int mode;
    vbus::DiscStatus status;
};
void PrintTo(const RawSessionCase& c, std::ostream* out) { *out << c.name; }

class TrackcloneRawSession : public Trackclone, public ::testing::WithParamInterface<RawSessionCase> {};

TEST_P(TrackcloneRawSession, TheDiscIsLeftAsAsked) {
    const RawSessionCase& c = GetParam();
    std::string recorders = copytest::kCopyRecorderDevices;
    const std::string product = "CD-RW VR-4816";
    recorders.replace(recorders.find(product), product.size(), c.product);
    Start(Source::Audio, recorders);
    ASSERT_FALSE(HasFatalFailure());
    CheckTracks();
    AudioCopyJob job;
    for (int i = 0; i < form_->Combo_Object->count(); ++i)
        if (form_->Combo_Object->itemText(i).contains(QStringLiteral("[0,2,0]"))) job.destinationIndex = i;
    job.mode = c.mode;
    job.passPlan = AUDIO_PASS_RECORD;
    job.checkedTracks = {1, 2};
    boxes_.shown.clear();
    EXPECT_EQ(RunAudioCopyJob(*form_, job), 1) << ::testing::PrintToString(boxes_.Texts());
    EXPECT_EQ(int(CopyDisc().status()), int(c.status)) << "0 blank, 1 appendable, 2 complete";
    ExpectAudioCopy(CopyDisc(), {"a1", "a2"});
}

INSTANTIATE_TEST_SUITE_P(
    Classes, TrackcloneRawSession,
    ::testing::Values(RawSessionCase{"Class2SessionAtOnce", "CD-RW VR-CLASS2", AUDIO_MODE_SAO, vbus::DiscStatus::Appendable},
                      RawSessionCase{"Class7SessionAtOnce", "CD-RW VR-CLASS7", AUDIO_MODE_SAO, vbus::DiscStatus::Appendable},
                      RawSessionCase{"Class2DiscAtOnce", "CD-RW VR-CLASS2", AUDIO_MODE_DAO, vbus::DiscStatus::Complete}),
    [](const auto& info) { return std::string(info.param.name); });

// An unreadable source sector while the disc goes into the temporary image:
// message 172, then 170; nothing recorded and the temporary image is gone.
TEST_F(Trackclone, ReadErrorDuringTheImageRemovesIt) {
    // Within the first 16 sectors, which the end trimming never probes.
    Start(Source::Audio, copytest::kCopyRecorderDevices, "5");
    ASSERT_FALSE(HasFatalFailure());
    CheckTracks();
    (**bus_).clearLog();
    EXPECT_EQ(PressStart({AUDIO_MODE_SAO, true, false, PASS_PLAN_RECORD}), 0);
    const std::vector<std::string> texts = boxes_.Texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], GetMessageText(172)) << ::testing::PrintToString(texts);
    EXPECT_EQ(texts.back(), GetMessageText(170));
    EXPECT_EQ(tempFilesAtReadError, 1u) << "the image was being written";
    EXPECT_EQ(TempFiles(), 0u);
    EXPECT_TRUE((**bus_).logOf(0x5D).empty());
    EXPECT_TRUE(CopyDisc().tracks().empty());
}

// A disc with a data track: its row cannot stay checked (one by one, Select
// All, Invert), and a job that names it anyway is refused before anything
// reaches the recorder, by the run and by the cue-sheet step itself.
TEST_F(Trackclone, DataTrackIsNeverCopied) {
    Start(Source::Mixed);
    ASSERT_FALSE(HasFatalFailure());
    CheckTracks({1});
    EXPECT_EQ(Row(1)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(form_->StatusBar_Selected[0]->text().toStdString(), "Tracks: 0");
    form_->BTN_SelectAll->click();
    EXPECT_EQ(form_->CheckedTracks(), (std::vector<int>{2, 3}));
    form_->BTN_InvertSelect->click();
    EXPECT_TRUE(form_->CheckedTracks().empty());
    form_->BTN_InvertSelect->click();
    EXPECT_EQ(form_->CheckedTracks(), (std::vector<int>{2, 3}));

    struct Attempt {
        const char* name;
        std::function<int()> run;
    };
    const Attempt attempts[] = {
        {"the copy run",
         [this] {
             AudioCopyJob job;
             job.destinationIndex = 0;
             job.mode = AUDIO_MODE_SAO;
             job.passPlan = AUDIO_PASS_RECORD;
             job.checkedTracks = {1, 2, 3};
             return RunAudioCopyJob(*form_, job);
         }},
        {"the cue sheet",
         [] {
             // The blank disc back in the recorder, which the run before ejected.
             LoadDisc(0, 2, 0, 0);
             for (int i = 0; i < 5 && TestUnitReady(0, 2, 0, 0) != 1; ++i) continue;
             SetWriterTarget(0, 2, 0, 0, "VANDREL", "CD-RW VR-4816");
             SetAudioCopyCheckedTracks({1, 2});
             JobRunFlag.store(1);
             BuildAudioCopyCueSheet(0, 2, 0, 0, 1);
             SetAudioCopyCheckedTracks({});
             return JobRunFlag.exchange(0);
         }},
    };
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(a.name);
        (**bus_).clearLog();
        boxes_.shown.clear();
        EXPECT_EQ(a.run(), 0);
        ASSERT_FALSE(boxes_.shown.empty());
        EXPECT_EQ(boxes_.shown.front().text, GetMessageText(188));
        // No cue sheet, no track reserved, written or closed (the end of a
        // job still resets the write parameters).
        for (uint8_t op : {uint8_t(0x5D), uint8_t(0x53), uint8_t(0x2A), uint8_t(0x5B)}) {
            for (const vbus::LogEntry& e : (**bus_).logOf(op))
                EXPECT_NE(e.target, 2) << "command " << int(op) << " reached the recorder";
        }
        EXPECT_TRUE(CopyDisc().sessions().empty() && CopyDisc().tracks().empty()) << "the recorder's disc is untouched";
    }
}

// Jobs refused before anything is recorded: a recorder that never becomes
// ready (50 tries, then ejected, message 134), and a bridge whose recorders
// hold discs with different tables of contents (message 2204, every row
// "Failed !").
struct RefusalCase {
    const char* name;
    std::string from, to;  // the change to the bus's recorders
    int target;            // the destination
    int box;
};

class TrackcloneRefusals : public Trackclone, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TrackcloneRefusals, NothingIsRecorded) {
    const RefusalCase& c = GetParam();
    std::string recorders = copytest::kCopyRecorderDevices;
    std::string to = c.to;
    if (const size_t at = to.find("@AUDIO@"); at != std::string::npos) to.replace(at, 7, sources_->Of(Source::Audio));
    recorders.replace(recorders.find(c.from), c.from.size(), to);
    Start(Source::Audio, recorders);
    ASSERT_FALSE(HasFatalFailure());
    AudioCopyJob job;
    for (int i = 0; i < form_->Combo_Object->count(); ++i)
        if (form_->Combo_Object->itemText(i).contains(QString("[0,%1,0]").arg(c.target))) {
            form_->Combo_Object->setCurrentIndex(i);
            emit form_->Combo_Object->activated(i);
            job.destinationIndex = i;
        }
    job.checkedTracks = {1, 2};
    (**bus_).clearLog();
    boxes_.shown.clear();
    report.clear();
    const int result = RunAudioCopyJob(*form_, job);
    EXPECT_LE(result, 0);
    const std::vector<std::string> texts = boxes_.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), GetMessageText(c.box)), texts.end())
        << ::testing::PrintToString(texts);
    for (uint8_t op : {uint8_t(0x5D), uint8_t(0x53), uint8_t(0x2A), uint8_t(0x5B)})
        for (const vbus::LogEntry& e : (**bus_).logOf(op)) EXPECT_NE(e.target, c.target) << int(op);
    if (c.box == 134) {
        int tries = 0, ejects = 0;
        for (const vbus::LogEntry& e : (**bus_).logOf(0x00)) tries += e.target == c.target;
        for (const vbus::LogEntry& e : (**bus_).logOf(0x1B)) ejects += e.target == c.target && (e.cdb[4] & 0x03) == 0x02;
        // 50 tries, each the engine's TestUnitReady of three commands.
        EXPECT_EQ(tries, 50 * 3);
        EXPECT_EQ(ejects, 1);
    } else {
        EXPECT_EQ(report, (std::vector<std::string>{GetMessageText(2207), GetMessageText(2207)}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    BeforeRecording, TrackcloneRefusals,
    ::testing::Values(RefusalCase{"RecorderWithoutDisc", R"(, "medium": {"type": "cd-r", "file": "copy.cdr"})", "", 2, 134},
                      RefusalCase{"BridgeWithDifferentDiscs", R"({"type": "cd-r", "file": "lun1.cdr"})",
                                  R"({"type": "cd-rom", "image": "@AUDIO@"})", 3, 2204}),
    [](const auto& info) { return std::string(info.param.name); });

// No checked track: message 188 and the track page, nothing recorded.
TEST_F(Trackclone, StartWithoutTracksAsksForThem) {
    Start(Source::Audio);
    ASSERT_FALSE(HasFatalFailure());
    AudioCopyJob job;
    job.destinationIndex = 0;
    boxes_.shown.clear();
    EXPECT_EQ(RunAudioCopyJob(*form_, job), -1);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, GetMessageText(188));
    EXPECT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_OPTION);
    EXPECT_TRUE(CopyDisc().sessions().empty() && CopyDisc().tracks().empty()) << "the recorder's disc is untouched";
}

// A track played on the drive, paused, sought and stopped against the
// emulated play state; the drive is left paused. Short tracks (75 sectors
// or fewer) are played whole.
TEST_F(Trackclone, PlaysPausesSeeksAndStopsATrack) {
    screenshots = true;
    Start(Source::Short);
    ASSERT_FALSE(HasFatalFailure());
    CheckTracks({3});
    const auto status = [] {
        PlayPosition p;
        ReadSubChannelPosition(0, 1, 0, p);
        return p;
    };
    struct Step {
        const char* name;
        int track;
        std::function<void(trackclone::TForm_Play&)> run;
    };
    const Step steps[] = {
        {"a track of 320 sectors", 3,
         [&](trackclone::TForm_Play& play) {
             EXPECT_EQ(play.StatusBar_Play[0]->text().toStdString(), GetMessageText(4006));
             EXPECT_EQ(play.StatusBar_Play[1]->text().toStdString(), "Total 00:04");
             advanceVirtualTime(2100);
             play.Timer_PlayTimer();
             EXPECT_EQ(play.Panel_Display->text().toStdString(), "[03] 00:02");
             Grab(play, "player");
             play.MediaPlayer_Pause->click();
             EXPECT_EQ(status().audioStatus, AUDIO_PAUSED);
             EXPECT_EQ(play.StatusBar_Play[0]->text().toStdString(), GetMessageText(4002));
             EXPECT_TRUE(play.MediaPlayer_Play->isVisibleTo(&play));
             EXPECT_FALSE(play.MediaPlayer_Pause->isVisibleTo(&play));
             play.ScrollBar_PlayScroll(false, 1);
             EXPECT_EQ(play.Panel_Display->text().toStdString(), "[03] 00:01");
             play.ScrollBar_PlayScroll(true, 1);
             play.Timer_PlayTimer();
             const PlayPosition at = status();
             EXPECT_EQ(at.audioStatus, AUDIO_PLAYING);
             EXPECT_EQ(at.seconds, 1);
             play.MediaPlayer_Stop->click();
         }},
        {"a track of 60 sectors", 1,
         [&](trackclone::TForm_Play& play) {
             EXPECT_EQ(status().audioStatus, AUDIO_PLAYING);
             EXPECT_EQ(play.StatusBar_Play[0]->text().toStdString(), GetMessageText(4006));
             advanceVirtualTime(600);  // 45 of the 60 sectors
             play.Timer_PlayTimer();
             EXPECT_TRUE(play.isVisible());
             advanceVirtualTime(400);  // past the track's end: the play completed
             play.Timer_PlayTimer();
             EXPECT_FALSE(play.isVisible());
         }},
        {"a track of 75 sectors", 2,
         [&](trackclone::TForm_Play& play) {
             EXPECT_EQ(status().audioStatus, AUDIO_PLAYING);
             advanceVirtualTime(900);
             play.Timer_PlayTimer();
             EXPECT_TRUE(play.isVisible()) << "the whole track plays";
             play.MediaPlayer_Stop->click();
         }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        form_->ListView_Source->setCurrentItem(Row(s.track));
        ASSERT_TRUE(form_->MediaPlayer_Play->isEnabled());
        bool shown = false;
        onForm = [&](QWidget* w) {
            if (w != form_->Form_Play || shown) return;
            shown = true;
            s.run(*form_->Form_Play);
        };
        // The Play button, or Enter on the row.
        if (s.track == 1) QTest::keyClick(form_->ListView_Source, Qt::Key_Return);
        else form_->MediaPlayer_Play->click();
        EXPECT_TRUE(shown);
        EXPECT_FALSE(form_->Form_Play->isVisible());
        EXPECT_EQ(PlayTarget.track, s.track);
        if (std::string(s.name) != "a track of 60 sectors") {
            EXPECT_EQ(status().audioStatus, AUDIO_PAUSED);
        }
    }
}

// One track ripped to WAV and one to MP3 from the window's buttons; the
// buttons follow the selected row and the source kind.
TEST_F(Trackclone, RipsTracksToWavAndMp3FromTheButtons) {
    Start(Source::Mixed);
    ASSERT_FALSE(HasFatalFailure());
    CheckTracks({2});
    form_->ListView_Source->setCurrentItem(Row(1));
    EXPECT_FALSE(form_->BTN_WavFile->isEnabled()) << "a data row";
    form_->ListView_Source->setCurrentItem(Row(2));
    ASSERT_TRUE(form_->BTN_WavFile->isEnabled());
    ASSERT_TRUE(form_->BTN_MP3File->isEnabled());
    form_->Form_WavFile->SetSaveFileChooser([this](const std::string&) { return P("track2.wav"); });
    form_->Form_MP3File->SetSaveFileChooser([this](const std::string&) { return P("track3.mp3"); });
    onForm = [this](QWidget* w) {
        if (auto* wav = qobject_cast<TForm_WavFile*>(w); wav && wav->BTN_Start->isEnabled()) wav->BTN_Start->click();
        if (auto* mp3 = qobject_cast<TForm_MP3File*>(w); mp3 && mp3->BTN_Start->isEnabled()) mp3->BTN_Start->click();
    };
    form_->BTN_WavFile->click();
    form_->ListView_Source->setCurrentItem(Row(3));
    form_->BTN_MP3File->click();

    ASSERT_TRUE(fs::exists(P("track2.wav"))) << ::testing::PrintToString(boxes_.Texts());
    EXPECT_EQ(fs::file_size(P("track2.wav")), 44 + fs::file_size(sources_->Path("a1.raw")));
    const std::string compare = "cmp -i 44:0 '" + P("track2.wav") + "' '" + sources_->Path("a1.raw") + "'";
    EXPECT_EQ(std::system(compare.c_str()), 0) << compare;
    const std::string soxi = copytest::RunTool("soxi '" + P("track2.wav") + "' 2>&1");
    EXPECT_NE(soxi.find("44100"), std::string::npos) << soxi;
    ASSERT_TRUE(fs::exists(P("track3.mp3"))) << ::testing::PrintToString(boxes_.Texts());
    const std::string probe = copytest::RunTool("ffprobe -v error -show_entries stream=codec_name,sample_rate -of csv=p=0 '" +
                                                P("track3.mp3") + "' 2>&1");
    EXPECT_NE(probe.find("mp3"), std::string::npos) << probe;
    const std::vector<std::string> texts = boxes_.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), GetMessageText(4107)), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), GetMessageText(4127)), texts.end());

    // An image source has no drive to play or rip from.
    form_->BTN_Next->click();
    form_->Radio_Source_File->click();
    EXPECT_FALSE(form_->BTN_WavFile->isVisibleTo(form_.get()));
    EXPECT_FALSE(form_->MediaPlayer_Play->isVisibleTo(form_.get()));
    EXPECT_FALSE(form_->CheckBox_TempFile->isEnabled());
}

// The two pages as a person sees them; Next alternates the page and its own
// caption; the hidden toggle shows the vendor type and the MP3 settings.
TEST_F(Trackclone, TwoPagesAndTheHiddenToggle) {
    screenshots = true;
    Start(Source::Mixed);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_DRIVE);
    EXPECT_FALSE(form_->BTN_Previous->isVisible());
    EXPECT_FALSE(form_->BTN_Start->isEnabled());
    Grab(*form_, "select-drive");
    const std::string next = GetMessageText(54), previous = GetMessageText(53);
    for (int i = 0; i < 3; ++i) {
        form_->BTN_Next->click();
        const bool option = i % 2 == 0;
        EXPECT_EQ(form_->CurrentPage(), option ? TForm_CopyWizard::PAGE_OPTION : TForm_CopyWizard::PAGE_DRIVE);
        for (int tab = 0; tab < 4; ++tab) EXPECT_EQ(form_->PageControl->isTabVisible(tab), tab == form_->CurrentPage());
        EXPECT_EQ(form_->BTN_Next->text().toStdString(), option ? previous : next);
    }
    form_->BTN_SelectAll->click();
    form_->ListView_Source->setCurrentItem(Row(2));
    Tick();
    EXPECT_TRUE(form_->BTN_Start->isEnabled());
    Grab(*form_, "option");

    form_->BTN_Next->click();
    // Drive Info of each end, and the source's Disc Info.
    boxes_.shown.clear();
    form_->BTN_Source_DriveInfo->click();
    form_->BTN_Object_DriveInfo->click();
    ASSERT_EQ(boxes_.shown.size(), 2u);
    for (const MessageBoxRequest& box : boxes_.shown) {
        EXPECT_EQ(box.title, GetMessageText(307));
        EXPECT_EQ(box.flags & 0xF0, unsigned(MB_ICONINFORMATION));
        EXPECT_NE(box.text.find(GetMessageText(146)), std::string::npos) << box.text;
    }
    EXPECT_NE(boxes_.shown[0].text.find("CD-ROM VC-5200"), std::string::npos) << boxes_.shown[0].text;
    EXPECT_NE(boxes_.shown[1].text.find("CD-RW VR-4816"), std::string::npos) << boxes_.shown[1].text;
    ASSERT_TRUE(form_->BTN_Source_DiscInfo->isEnabled());
    form_->BTN_Source_DiscInfo->click();
    EXPECT_GT(discInfoLines, 0);

    // "Copy source disc to disk first" enables "Select Location".
    for (bool on : {true, false}) {
        form_->CheckBox_TempFile->click();
        EXPECT_EQ(form_->CheckBox_TempFile->isChecked(), on);
        EXPECT_EQ(form_->BTN_Location->isEnabled(), on);
    }
    // Closing is refused while a job runs: the title and " is still running !".
    form_->SetJobRunning(true);
    boxes_.shown.clear();
    EXPECT_FALSE(form_->close());
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, std::string(kTrackcloneTitle) + GetMessageText(189));
    form_->SetJobRunning(false);
    EXPECT_FALSE(form_->Form_Progress->isVisible());

    ASSERT_FALSE(form_->Label_VendorType->isVisible());
    const auto press = [this](Qt::KeyboardModifiers modifiers) {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, modifiers);
        QApplication::sendEvent(form_->Image_Object, &e);
    };
    press(Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_FALSE(form_->Label_VendorType->isVisible());
    press(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(form_->Label_VendorType->isVisible());
    EXPECT_TRUE(form_->Form_MP3File->Panel_MP3_Setup->isVisibleTo(form_->Form_MP3File));
    press(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(form_->Label_VendorType->isVisible());
    EXPECT_FALSE(form_->Form_MP3File->Panel_MP3_Setup->isVisibleTo(form_->Form_MP3File));
}

// Readers alone are not enough: message 6 and the window closes.
TEST_F(Trackclone, StartUpWithoutARecorderEndsWithMessage6) {
    bus_ = std::make_unique<bustest::BoundBus>(ReaderWith(Source::Audio) + R"(
            {"target": 4, "lun": 0, "kind": "cd-reader", "spinUpMs": 0}]}]})");
    ASSERT_FALSE(HasFatalFailure());
    e2etest::InstallProgramSeams<TForm_Main>(*bus_, registry_, boxes_);
    form_ = std::make_unique<TForm_Main>();
    form_->show();
    for (int i = 0; i < 200 && form_->isVisible(); ++i) QApplication::processEvents();
    EXPECT_FALSE(form_->isVisible());
    EXPECT_FALSE(form_->StartupComplete());
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{GetMessageText(6)});
    EXPECT_EQ(form_->Combo_Source->count(), 2);
}

}  // namespace

