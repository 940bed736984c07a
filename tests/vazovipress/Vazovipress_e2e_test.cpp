// Vazovipress as a user runs it: the real main window (offscreen, boxes
// answered by a script) on an in-process virtual bus in virtual time, with a
// reader at 0:1 holding a pressed disc, a recorder at 0:2 and two recorders
// behind a bridge at 0:3. The wizard is walked page by page and Start
// pressed; the copies are exported and read by isoinfo, xorriso, bchunk and
// cd-info.
#include <gtest/gtest.h>

#include "Vazovipress_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Lib_writetable.h"
#include "BridgeTarget.h"
#include "BusTestSupport.h"
#include "CdDrive.h"
#include "CopyBusSupport.h"
#include "CopyTestSupport.h"
#include "Disc.h"
#include "CopyProgramSupport.h"
#include "E2eTestSupport.h"
#include "Lib_aspi_read.h"
#include "Lib_cdcopy.h"
#include "Lib_copyrun.h"
#include "TimeSeam.h"
#include "Lib_copysource.h"
#include "Registry.h"
#include "Vazovipress_msg.h"
#include "Vazovipress_selectdevice.h"

namespace {

namespace fs = std::filesystem;

constexpr int kAudioSectors = 320;

enum class Source { Data, Audio, Mixed, TwoSessions };

// The pressed discs, made once: a data CD (genisoimage), two tones (sox) and
// the cue sheets of an audio, a mixed-mode and a two-session disc.
class SourceDiscs : public copyprogram::SourceFolder {
public:
    SourceDiscs() {
        Make("mkdir -p tree/docs && seq 1 300000 > tree/numbers.txt && seq 7 3 90000 > tree/docs/more.txt && "
             "genisoimage -quiet -R -J -V COPYSRC -o data.iso tree");
        for (int i = 1; i <= 2; ++i) Tone("a" + std::to_string(i) + ".raw", kAudioSectors, 300 + 200 * i);
        AudioCue();
        MixedCue();
        std::ofstream(Path("two.cue")) << "REM SESSION 01\nFILE \"a1.raw\" BINARY\n  TRACK 01 AUDIO\n"
                                          "    INDEX 01 00:00:00\n"
                                          "REM SESSION 02\nFILE \"data.iso\" BINARY\n  TRACK 02 MODE1/2048\n"
                                          "    INDEX 01 00:00:00\n";
    }
    std::string Of(Source s) const {
        switch (s) {
        case Source::Data: return Path("data.iso");
        case Source::Audio: return Path("audio.cue");
        case Source::Mixed: return Path("mixed.cue");
        case Source::TwoSessions: return Path("two.cue");
        }
        return {};
    }
};

class Vazovipress : public copyprogram::CopyProgramTest<TForm_Main, SourceDiscs> {
protected:
    static void SetUpTestSuite() { StartSuite("vazovipress_tests", InitVazovipressMessages); }

    // The bus with `source` in the reader (unreadable sectors listed) and blank
    // CD-Rs in every recorder; the window started on it.
    void Start(Source source, const std::vector<int>& unreadable = {},
               const std::string& recorders = copytest::kCopyRecorderDevices) {
        boxes_.answer = [this](const MessageBoxRequest& r) { return Answer(r); };
        StartWindow(copyprogram::ReaderDevice(sources_->Of(source), copyprogram::UnreadableSectors(unreadable)) +
                        recorders,
                    InitVazovipressMessages);
    }

    // Questions answered Yes, unless a test says otherwise; a disc change
    // first puts a new blank disc into the recorder.
    int Answer(const MessageBoxRequest& r) {
        if (r.text == GetMessageText(167) || r.text == GetMessageText(166) || r.text == GetMessageText(168)) {
            if (onDiscChange) onDiscChange(r.text);
            return changeAnswer;
        }
        if ((r.flags & 0x0F) == MB_YESNO) return IDYES;
        return IDOK;
    }

    // A blank CD-R put into the recorder at 0:2 in place of its disc.
    void InsertBlank(const std::string& file) { InsertBlankCdr(file); }

    // Walks the wizard to the Information page with the choices a test makes
    // on the drive page and on the option page.
    void WalkTo(int page, const std::function<void()>& drivePage = {}, const std::function<void()>& optionPage = {}) {
        // A finished job leaves the wizard on the drive page.
        if (form_->CurrentPage() == TForm_CopyWizard::PAGE_README) form_->BTN_Next->click();
        ASSERT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_DRIVE);
        if (drivePage) drivePage();
        Grab("select-drive");
        if (page == TForm_CopyWizard::PAGE_DRIVE) return;
        form_->BTN_Next->click();
        if (form_->CurrentPage() == TForm_CopyWizard::PAGE_OPTION) {
            if (optionPage) optionPage();
            Grab("option");
            form_->BTN_Next->click();
        }
        ASSERT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_INFORMATION) << ::testing::PrintToString(boxes_.Texts());
        Grab("information");
    }

    // "Record directly", track at once or session at once, the copies.
    std::function<void()> Options(bool dao, int copies = 1, bool errorSkip = false, bool diskFirst = false) {
        return [=, this] {
            form_->Radio_Record->click();
            form_->CheckBox_DAO->setChecked(dao);
            form_->Edit_Copies->setValue(copies);
            form_->CheckBox_ErrorSkip->setChecked(errorSkip);
            if (form_->CheckBox_TempFile->isEnabled()) form_->CheckBox_TempFile->setChecked(diskFirst);
        };
    }

    void Grab(const std::string& page) {
        if (screenshots) SaveGrab(*form_, "vazovipress-" + page);
    }

    const vbus::Disc& CopyDisc(int target = 2, int lun = 0) {
        if (target == 3) return *vbus::bridgeAt(**bus_, 0, 3)->recorder(lun)->disc();
        return *(**bus_).drive(0, target, lun)->disc();
    }

    // The data track exported as .iso: the source image (unreadable sectors
    // zero), read by isoinfo and xorriso.
    void ExpectIso(const vbus::Disc& disc, bool tao, const std::vector<int>& unreadable = {}) {
        std::string error;
        ASSERT_TRUE(disc.exportIso(P("copy.iso"), &error)) << error;
        std::vector<uint8_t> want = copytest::ReadWhole(sources_->Path("data.iso"));
        for (int lba : unreadable) std::fill_n(want.begin() + long(lba) * 2048, 2048, 0);
        const std::vector<uint8_t> got = copytest::ReadWhole(P("copy.iso"));
        // Track at once a track ends 153 sectors before the next track or the
        // lead-out (the gap the recorder writes; the Read Me page says so):
        // up to 152 sectors of the source's end are not on the copy.
        const size_t n = std::min(got.size(), want.size());
        ASSERT_LE(want.size() - n, tao ? size_t(152) * 2048 : 0);
        EXPECT_TRUE(std::equal(want.begin(), want.begin() + long(n), got.begin())) << "the data track differs";
        const std::string info = copytest::RunTool("isoinfo -d -i '" + P("copy.iso") + "' 2>&1");
        EXPECT_NE(info.find("Volume id: COPYSRC"), std::string::npos) << info;
        const std::string files = copytest::RunTool("xorriso -indev '" + P("copy.iso") + "' -find / -type f 2>/dev/null");
        EXPECT_NE(files.find("/numbers.txt"), std::string::npos) << files;
        EXPECT_NE(files.find("/docs/more.txt"), std::string::npos) << files;
    }

    // The audio tracks cut by bchunk from the exported .bin/.cue: the source's
    // samples; track at once, every track but the session's last may lose up
    // to its last 152 sectors (the gap the recorder puts between tracks).
    void ExpectAudio(const vbus::Disc& disc, const std::vector<int>& tracks, bool tao) {
        std::string error;
        ASSERT_TRUE(disc.exportBinCue(P("copy.cue"), &error)) << error;
        const std::string cut = copytest::RunTool("cd '" + dir_.string() + "' && bchunk copy.bin copy.cue cut- 2>&1");
        for (size_t i = 0; i < tracks.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "cut-%02d.cdr", tracks[i]);
            const std::vector<uint8_t> got = copytest::ReadWhole(P(name));
            const std::vector<uint8_t> want = copytest::ReadWhole(sources_->Path("a" + std::to_string(i + 1) + ".raw"));
            const size_t cut152 = tao ? size_t(152) * 2352 : 0;
            const size_t compared = want.size() - std::min(want.size(), cut152);
            ASSERT_GE(got.size(), compared) << name << "\n" << cut;
            EXPECT_TRUE(std::equal(want.begin(), want.begin() + long(compared), got.begin())) << name;
        }
    }

    // cd-info lists the copy's tracks with the kinds (audio, data) of the
    // source's, in order.
    void ExpectSameTrackList(const DiscLayoutRecord& source, const vbus::Disc& disc) {
        std::string error;
        ASSERT_TRUE(disc.exportBinCue(P("listed.cue"), &error)) << error;
        std::string want, out;
        for (int t = 1; t <= LayoutTrackCount(source); ++t) want += source.trackMode[t - 1] == 0 ? 'a' : 'd';
        EXPECT_EQ(copyprogram::CdInfoTrackKinds(P("listed.cue"), &out), want) << out;
    }

    // The recorder's disc as a reader sees it once loaded again: its layout.
    DiscLayoutRecord ReadCopyLayout(int target = 2, int lun = 0) {
        int result = -1;
        const DiscLayoutRecord copy = copyprogram::ReadLayoutOf(target, lun, &result);
        EXPECT_EQ(result, 0);
        return copy;
    }

    // The copy's disc state: every session but the last left open for the next
    // one, the last closed as `want` says (Complete: no further session).
    void ExpectDiscState(const vbus::Disc& disc, vbus::DiscStatus want) {
        EXPECT_EQ(int(disc.status()), int(want)) << "0 blank, 1 appendable, 2 complete";
        ASSERT_FALSE(disc.sessions().empty());
        for (size_t s = 0; s + 1 < disc.sessions().size(); ++s)
            EXPECT_TRUE(disc.sessions()[s].nextAllowed) << "session " << s + 1 << " was closed to further sessions";
        EXPECT_EQ(disc.sessions().back().nextAllowed, want == vbus::DiscStatus::Appendable);
    }

    std::function<void(const std::string&)> onDiscChange;
    int changeAnswer = IDYES;
    bool screenshots = false;
};

// The copies of each kind of disc, on the fly or through a temporary image,
// track at once or session at once.
struct DiscCase {
    const char* name;
    Source source;
    bool dao;
    bool diskFirst;
};

class VazovipressDiscs : public Vazovipress, public ::testing::WithParamInterface<DiscCase> {};

TEST_P(VazovipressDiscs, CopiesTheDiscThroughTheWizard) {
    const DiscCase& c = GetParam();
    Start(c.source);
    ASSERT_FALSE(HasFatalFailure());
    WalkTo(TForm_CopyWizard::PAGE_INFORMATION, {}, Options(c.dao, 1, false, c.diskFirst));
    ASSERT_FALSE(HasFatalFailure());
    PressStart();
    ExpectSuccess();
    EXPECT_EQ(TempFiles(), 0u) << "the temporary image is removed";
    const vbus::Disc& disc = CopyDisc();
    switch (c.source) {
    case Source::Data: ExpectIso(disc, !c.dao); break;
    case Source::Audio: ExpectAudio(disc, {1, 2}, !c.dao); break;
    case Source::Mixed:
        ExpectIso(disc, !c.dao);
        ExpectAudio(disc, {2, 3}, !c.dao);
        break;
    case Source::TwoSessions: ExpectIso(disc, !c.dao); break;
    }
    // The copy's layout as a reader sees it: the sessions and tracks of the source.
    const DiscLayoutRecord copy = ReadCopyLayout();
    DiscLayoutRecord source{};
    ASSERT_EQ(ReadTocRecord(DiscRecorder{0, 1, 0, 0, 0}, source), 0);
    EXPECT_EQ(LayoutSessionCount(copy), LayoutSessionCount(source));
    EXPECT_EQ(LayoutTrackCount(copy), LayoutTrackCount(source));
    for (int t = 1; t <= LayoutTrackCount(source); ++t) EXPECT_EQ(copy.trackMode[t - 1], source.trackMode[t - 1]);
    ExpectSameTrackList(source, disc);
    // A pressed disc takes no further session, and neither does its copy: the
    // first session of a two-session disc names where the next one starts, but
    // only the last session says whether a further one may follow.
    const bool twoSessions = c.source == Source::TwoSessions;
    EXPECT_EQ(source.appendable, 0);
    ExpectDiscState(disc, vbus::DiscStatus::Complete);
    EXPECT_EQ(disc.sessions().size(), size_t(twoSessions ? 2 : 1));
}

INSTANTIATE_TEST_SUITE_P(
    Discs, VazovipressDiscs,
    ::testing::Values(DiscCase{"DataOnTheFlySao", Source::Data, true, false},
                      DiscCase{"DataThroughImageTao", Source::Data, false, true},
                      DiscCase{"AudioSao", Source::Audio, true, false},
                      DiscCase{"AudioTaoThroughImage", Source::Audio, false, true},
                      DiscCase{"MixedTao", Source::Mixed, false, false},
                      DiscCase{"MixedSaoThroughImage", Source::Mixed, true, true},
                      DiscCase{"TwoSessionsSao", Source::TwoSessions, true, false},
                      DiscCase{"TwoSessionsTaoThroughImage", Source::TwoSessions, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The source read into a chosen ".cpm" image, then that image recorded: the
// image stays, and the disc made from it is the source's.
TEST_F(Vazovipress, ImageThenDiscFromTheImage) {
    Start(Source::Mixed);
    ASSERT_FALSE(HasFatalFailure());
    saveAs_ = P("mixed.cpm");
    WalkTo(TForm_CopyWizard::PAGE_INFORMATION, [this] {
        form_->Radio_Object_File->click();
        form_->BTN_Object_Browse->click();
    });
    ASSERT_FALSE(HasFatalFailure());
    PressStart();
    ExpectSuccess();
    ASSERT_TRUE(fs::exists(saveAs_));
    EXPECT_GT(fs::file_size(saveAs_), size_t(kDiscLayoutRecordBytes));

    openPath_ = saveAs_;
    form_->Radio_Object_Drive->click();
    form_->Radio_Source_File->click();
    form_->BTN_Source_Browse->click();
    form_->BTN_Next->click();
    ASSERT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_OPTION) << ::testing::PrintToString(boxes_.Texts());
    Options(false)();
    form_->BTN_Next->click();
    PressStart();
    ExpectSuccess();
    ExpectIso(CopyDisc(), true);
    ExpectAudio(CopyDisc(), {2, 3}, true);
    ExpectDiscState(CopyDisc(), vbus::DiscStatus::Complete);
    EXPECT_TRUE(fs::exists(saveAs_)) << "the chosen image stays";
}

// An image of a disc left open for another session makes copies left open
// too, track at once and session at once; the data are the source's.
TEST_F(Vazovipress, AnOpenDiscsImageMakesAppendableCopies) {
    Start(Source::Data);
    ASSERT_FALSE(HasFatalFailure());
    saveAs_ = P("data.cpm");
    WalkTo(TForm_CopyWizard::PAGE_INFORMATION, [this] {
        form_->Radio_Object_File->click();
        form_->BTN_Object_Browse->click();
    });
    ASSERT_FALSE(HasFatalFailure());
    PressStart();
    ExpectSuccess();
    std::vector<uint8_t> bytes = copytest::ReadWhole(saveAs_);
    ASSERT_GT(bytes.size(), size_t(kDiscLayoutRecordBytes));
    DiscLayoutRecord header{};
    std::memcpy(&header, bytes.data(), sizeof header);
    ASSERT_EQ(header.appendable, 0);
    header.appendable = 1;  // the disc takes another session
    std::memcpy(bytes.data(), &header, sizeof header);
    openPath_ = P("open.cpm");
    std::ofstream(openPath_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));

    form_->Radio_Object_Drive->click();
    form_->Radio_Source_File->click();
    form_->BTN_Source_Browse->click();
    for (const bool dao : {false, true}) {
        SCOPED_TRACE(dao ? "session at once" : "track at once");
        InsertBlank(dao ? "open-sao.cdr" : "open-tao.cdr");
        form_->BTN_Object_LoadClick();
        form_->BTN_Next->click();
        ASSERT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_OPTION) << ::testing::PrintToString(boxes_.Texts());
        Options(dao)();
        form_->BTN_Next->click();
        PressStart();
        ExpectSuccess();
        ExpectIso(CopyDisc(), !dao);
        ExpectDiscState(CopyDisc(), vbus::DiscStatus::Appendable);
        if (HasFatalFailure()) return;
    }
}

// A damaged or truncated image is refused with message 184 on leaving the
// drive page; the page stays.
TEST_F(Vazovipress, DamagedImageIsRefused) {
    Start(Source::Data);
    ASSERT_FALSE(HasFatalFailure());
    saveAs_ = P("data.cpm");
    WalkTo(TForm_CopyWizard::PAGE_INFORMATION, [this] {
        form_->Radio_Object_File->click();
        form_->BTN_Object_Browse->click();
    });
    PressStart();
    ExpectSuccess();
    const std::vector<uint8_t> good = copytest::ReadWhole(saveAs_);
    struct Damage {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> apply;
    };
    const Damage damages[] = {
        {"name", [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
        {"track count", [](std::vector<uint8_t>& b) { b[24] = 200; }},
        {"truncated", [](std::vector<uint8_t>& b) { b.resize(b.size() - 4096); }},
        {"header only half", [](std::vector<uint8_t>& b) { b.resize(1000); }},
    };
    form_->Radio_Object_Drive->click();
    form_->Radio_Source_File->click();
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> bytes = good;
        d.apply(bytes);
        openPath_ = P(std::string("bad-") + d.name + ".cpm");
        std::ofstream(openPath_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        form_->BTN_Source_Browse->click();
        boxes_.shown.clear();
        form_->BTN_Next->click();
        EXPECT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_DRIVE);
        ASSERT_EQ(boxes_.shown.size(), 1u);
        EXPECT_EQ(boxes_.shown[0].text, GetMessageText(184));
    }
}

// Unreadable sectors: with "Ignore read errors" the copy goes on with zeros
// in their place, and the report says how many; without it the copy stops
// with message 172 and then 170, and nothing is left in the temporary folder.
TEST_F(Vazovipress, UnreadableSectorsWithAndWithoutErrorSkipping) {
    Start(Source::Data, {40, 41, 77});
    ASSERT_FALSE(HasFatalFailure());
    WalkTo(TForm_CopyWizard::PAGE_INFORMATION, {}, Options(true, 1, true, true));
    PressStart();
    EXPECT_EQ(form_->LastResult(), 1) << ::testing::PrintToString(boxes_.Texts());
    ASSERT_FALSE(boxes_.shown.empty());
    EXPECT_EQ(boxes_.shown.back().text, GetMessageText(169) + "\n\nUnreadable sectors replaced with zeros: 3");
    ExpectIso(CopyDisc(), false, {40, 41, 77});
    EXPECT_EQ(TempFiles(), 0u);

    InsertBlank("second.cdr");
    form_->BTN_Object_LoadClick();
    boxes_.shown.clear();
    WalkTo(TForm_CopyWizard::PAGE_INFORMATION, {}, Options(false, 1, false, true));
    PressStart();
    EXPECT_EQ(form_->LastResult(), 0);
    const std::vector<std::string> texts = boxes_.Texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], GetMessageText(172));
    EXPECT_EQ(texts.back(), GetMessageText(170));
    EXPECT_EQ(TempFiles(), 0u) << "the partial temporary image is removed";
}

// Three copies: after each disc the recorder ejects it and message 167 asks
// for the next; every disc holds the copy.
TEST_F(Vazovipress, ThreeCopiesWithDiscChanges) {
    Start(Source::Data);
    ASSERT_FALSE(HasFatalFailure());
    int changes = 0;
    onDiscChange = [&](const std::string& text) {
        EXPECT_EQ(text, GetMessageText(167));
        if (changes == 0) {
            // The progress panel between two copies, for a person to look at.
            fs::create_directories(VANDREL_ARTIFACT_DIR);
            form_->grab().save(QString::fromStdString(std::string(VANDREL_ARTIFACT_DIR) + "/vazovipress-progress.png"));
        }
        ExpectIso(CopyDisc(), false);
        InsertBlank("next" + std::to_string(++changes) + ".cdr");
    };
    WalkTo(TForm_CopyWizard::PAGE_INFORMATION, {}, Options(true, 3));
    PressStart();
    ExpectSuccess();
    EXPECT_EQ(changes, 2);
    ExpectIso(CopyDisc(), false);
}

// Source and destination are one recorder: the question 135, the disc read
// into a temporary image, ejected, message 166 asks for a blank disc; the copy
// is the source, and the temporary image is gone.
TEST_F(Vazovipress, SameDriveCopiesThroughATemporaryImage) {
    std::string recorders = copytest::kCopyRecorderDevices;
    const std::string blank = R"("medium": {"type": "cd-r", "file": "copy.cdr"})";
    recorders.replace(recorders.find(blank), blank.size(),
                      R"("medium": {"type": "cd-rom", "image": ")" + sources_->Path("data.iso") + "\"}");
    Start(Source::Audio, {}, recorders);
    ASSERT_FALSE(HasFatalFailure());
    int changes = 0;
    onDiscChange = [&](const std::string& text) {
        EXPECT_EQ(text, GetMessageText(166));
        ++changes;
        InsertBlank("blank.cdr");
    };
    WalkTo(TForm_CopyWizard::PAGE_INFORMATION,
           [this] {
               for (int i = 0; i < form_->Combo_Source->count(); ++i)
                   if (form_->Combo_Source->itemText(i).contains(QStringLiteral("[0,2,0]"))) {
                       form_->Combo_Source->setCurrentIndex(i);
                       form_->Combo_SourceChange(i);
                   }
           },
           [this] {
               EXPECT_TRUE(form_->CheckBox_TempFile->isChecked());
               EXPECT_FALSE(form_->CheckBox_TempFile->isEnabled());
               Options(true)();
           });
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> asked = boxes_.Texts();
    EXPECT_NE(std::find(asked.begin(), asked.end(), GetMessageText(135)), asked.end());
    PressStart();
    ExpectSuccess();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(TempFiles(), 0u);
    ExpectIso(CopyDisc(), false);
}

// Two recorders behind the bridge, both checked in the selection form: each
// holds the copy, and the report lists both as done.
TEST_F(Vazovipress, BridgeCopiesOntoBothRecorders) {
    Start(Source::Mixed);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> report;
    e2etest::ModalAnswers modal([&](QWidget* w) {
        auto* select = qobject_cast<TForm_SelectDevice*>(w);
        if (!select) return;
        if (select->BTN_Cancel->isVisible()) {
            select->BTN_Ok->click();
        } else {
            for (const SelectDeviceRow& row : select->Rows()) report.push_back(row.result);
            select->accept();
        }
    });
    WalkTo(TForm_CopyWizard::PAGE_INFORMATION,
           [this] {
               for (int i = 0; i < form_->Combo_Object->count(); ++i)
                   if (form_->Combo_Object->itemText(i).contains(QStringLiteral("[0,3,0]"))) {
                       form_->Combo_Object->setCurrentIndex(i);
                       form_->Combo_ObjectChange(i);
                   }
           },
           Options(false));
    ASSERT_FALSE(HasFatalFailure());
    PressStart();
    EXPECT_EQ(form_->LastResult(), 1) << ::testing::PrintToString(boxes_.Texts());
    EXPECT_EQ(report, (std::vector<std::string>{GetMessageText(2206), GetMessageText(2206)}));
    for (int lun : {0, 1}) {
        SCOPED_TRACE("LUN " + std::to_string(lun));
        ExpectIso(CopyDisc(3, lun), true);
        ExpectAudio(CopyDisc(3, lun), {2, 3}, true);
    }
}

// "Test first and then record" session at once, Abort confirmed while the
// recorder is waited for between the test pass and the recording pass: the
// recording pass never runs, the job ends with message 170 and the blank
// stays blank.
TEST_F(Vazovipress, AbortBetweenThePassesHolds) {
    Start(Source::Data);
    ASSERT_FALSE(HasFatalFailure());
    WalkTo(TForm_CopyWizard::PAGE_INFORMATION, {}, [this] {
        form_->Radio_TestRecord->click();
        form_->CheckBox_DAO->setChecked(true);
    });
    ASSERT_FALSE(HasFatalFailure());
    AbortBetweenPasses(2);
    PressStart();
    ExpectAbortedBetweenPasses(2);
    EXPECT_TRUE(CopyDisc().sessions().empty() && CopyDisc().tracks().empty()) << "the disc was written";
}

// A disc that is not blank offered for the next copy: message 168, the disc
// ejected untouched, and the copy goes onto the blank disc offered after it.
TEST_F(Vazovipress, ANextDiscThatIsNotBlankIsRefused) {
    Start(Source::Data);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> asked;
    onDiscChange = [&](const std::string& text) {
        asked.push_back(text);
        // The disc just written stays in the tray for the next copy; after
        // message 168 a blank one is put in.
        if (text == GetMessageText(168)) InsertBlank("next.cdr");
    };
    WalkTo(TForm_CopyWizard::PAGE_INFORMATION, {}, Options(true, 2));
    ASSERT_FALSE(HasFatalFailure());
    PressStart();
    ExpectSuccess();
    EXPECT_EQ(asked, (std::vector<std::string>{GetMessageText(167), GetMessageText(168)}));
    ExpectIso(CopyDisc(), false);
    // The first copy's disc keeps its one session: nothing went onto it twice.
    vbus::MediumConfig again;
    again.type = vbus::MediumType::CdR;
    again.file = P("copy.cdr");
    std::string error;
    {
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        ASSERT_TRUE((**bus_).drive(0, 2, 0)->insert(again, &error)) << error;
    }
    EXPECT_EQ(CopyDisc().sessions().size(), 1u);
    ExpectIso(CopyDisc(), false);
}

// A DVD in the recorder is refused on the drive page (a CD copy cannot go onto
// it), before Start and before anything reaches the disc.
TEST_F(Vazovipress, ADvdInTheRecorderIsRefusedOnTheDrivePage) {
    std::string recorders = copytest::kCopyRecorderDevices;
    const std::string cd = R"("kind": "cd-recorder", "vendor": "VANDREL", "product": "CD-RW VR-4816",
             "spinUpMs": 0, "medium": {"type": "cd-r", "file": "copy.cdr"})";
    const std::string dvd = R"("kind": "dvd-recorder", "vendor": "VANDREL", "product": "DVD-RW VD-1640",
             "spinUpMs": 0, "medium": {"type": "dvd-r", "file": "copy.dvd"})";
    ASSERT_NE(recorders.find(cd), std::string::npos);
    recorders.replace(recorders.find(cd), cd.size(), dvd);
    Start(Source::Data, {}, recorders);
    ASSERT_FALSE(HasFatalFailure());
    WalkTo(TForm_CopyWizard::PAGE_DRIVE);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(form_->Combo_Object->currentText().contains(QStringLiteral("[0,2,0]")))
        << form_->Combo_Object->currentText().toStdString();
    (**bus_).clearLog();
    boxes_.shown.clear();
    form_->BTN_Next->click();
    EXPECT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_DRIVE);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{GetMessageText(kMsgDestinationHoldsDvd)});
    EXPECT_EQ(CommandsTo(2, {0x2A, 0xAA, 0x5D, 0x53, 0x5B}), 0u);
}

// The job holds its recorder from its start to its end, claimed once for a
// test pass and a recording pass; a recorder whose disc the system has mounted
// ends the job before anything is written, with a box naming the device.
TEST_F(Vazovipress, TheJobClaimsItsRecorderOnce) {
    for (const bool mounted : {false, true}) {
        SCOPED_TRACE(mounted ? "mounted" : "granted");
        Start(Source::Data);
        ASSERT_FALSE(HasFatalFailure());
        {
            copyprogram::ClaimingProvider claims(*bus_);
            if (mounted) claims.answer = copyprogram::ClaimingProvider::Answer::RefuseMounted;
            WalkTo(TForm_CopyWizard::PAGE_INFORMATION, {}, [this] {
                form_->Radio_TestRecord->click();
                form_->CheckBox_DAO->setChecked(true);
            });
            ASSERT_FALSE(HasFatalFailure());
            boxes_.shown.clear();
            PressStart();
            ExpectClaimedOnce(claims, mounted);
            if (mounted) EXPECT_TRUE(CopyDisc().sessions().empty());
        }
        TearDown();
    }
}

QString Text127() { return QString::fromStdString(GetMessageText(127)); }

// The wizard's pages as a person sees them, saved for a look; the page rules
// of the window: tabs cannot be clicked, the Option page is skipped for an
// image destination, the copies field follows the pass plan.
TEST_F(Vazovipress, WizardPages) {
    screenshots = true;
    Start(Source::Mixed);
    ASSERT_FALSE(HasFatalFailure());
    Grab("read-me");
    EXPECT_FALSE(form_->BTN_Previous->isEnabled());
    EXPECT_FALSE(form_->BTN_Start->isEnabled());
    WalkTo(TForm_CopyWizard::PAGE_INFORMATION, {}, Options(true, 2));
    EXPECT_TRUE(form_->BTN_Start->isEnabled());
    // The summary names the copies chosen (the window is disabled while Next works).
    EXPECT_NE(form_->Label_Option_Summary->text().indexOf(Text127() + QStringLiteral("2")), -1)
        << form_->Label_Option_Summary->text().toStdString();
    EXPECT_FALSE(form_->BTN_Next->isEnabled());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(form_->PageControl->isTabVisible(i), i == 3);
    form_->Radio_Test->click();
    EXPECT_FALSE(form_->Edit_Copies->isEnabled());
    form_->Radio_Record->click();
    EXPECT_TRUE(form_->Edit_Copies->isEnabled());

    form_->BTN_Previous->click();
    form_->BTN_Previous->click();
    ASSERT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_DRIVE);
    saveAs_ = P("x.cpm");
    form_->Radio_Object_File->click();
    form_->BTN_Object_Browse->click();
    form_->BTN_Next->click();
    EXPECT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_INFORMATION);
    form_->BTN_Previous->click();
    EXPECT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_DRIVE);
    // Never an image at both ends.
    form_->Radio_Source_File->click();
    EXPECT_TRUE(form_->Radio_Object_Drive->isChecked());
}

}  // namespace
