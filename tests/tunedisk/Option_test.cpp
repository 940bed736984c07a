// The recording options form: its rules as tables on the real form, Start's
// question, the choices a job reads, the temporary folder, the speed list from
// emulated recorders, and the window as it is drawn.
// Before any Qt header: the cache ring has a member named "slots", a Qt keyword.
#include "Lib_recstate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QProgressBar>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../RowTestName.h"
#include "Bytes.h"
#include "FormTestSupport.h"
#include "Lib_aspi.h"
#include "Lib_devicescan.h"
#include "Lib_discpresence.h"
#include "Paths.h"
#include "TimeSeam.h"
#include "Tunedisk_option.h"
#include "Tunedisk_progress.h"
#include "VirtualBus.h"

namespace {

// Read the expected rows by position: the copies come first, then a 1 if a test pass is wanted,
// then a 1 if recording follows that test. The fourth value is 1 for track at once and 2 for the
// other two modes, and the fifth is 0 only for disc at once, which is what separates it from
// session at once. The last two repeat the flags handed in.
TEST(OptionRules, ChoicesAJobReads) {
    struct Case {
        PassChoice pass;
        ModeChoice mode;
        int copies;
        OptionChoices expected;
    } cases[] = {
        {PassChoice::Record, ModeChoice::TrackAtOnce, 3, {3, 0, 0, 1, 1, true, false}},
        // The copy count counts only for Record directly.
        {PassChoice::Test, ModeChoice::TrackAtOnce, 3, {1, 1, 0, 1, 1, true, false}},
        {PassChoice::TestRecord, ModeChoice::SessionAtOnce, 7, {1, 1, 1, 2, 1, true, false}},
        {PassChoice::Record, ModeChoice::DiscAtOnce, 2, {2, 0, 0, 2, 0, true, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChoicesOf(c.pass, c.mode, c.copies, true, false), c.expected) << int(c.pass) << int(c.mode);
}

// Backspace, return, tab and escape must pass, or the field could not be edited or left by
// keyboard. U+0663 is a digit in Unicode but not in ASCII; a general "is digit" test would let it
// through.
TEST(OptionRules, CopiesTakeDigitsOnly) {
    for (char32_t c : std::u32string(U"0123456789\b\r\t\x1b")) EXPECT_TRUE(CopiesCharacterAccepted(c)) << int(c);
    for (char32_t c : std::u32string(U"aZ -+.,/:\u00e9\u0663")) EXPECT_FALSE(CopiesCharacterAccepted(c)) << int(c);
}

// Each test gets its own real form, so no choice carries over from one test to the next.
class OptionForm : public formtest::TunediskForms {
protected:
    void SetUp() override { form_ = std::make_unique<TForm_Option>(); }
    void TearDown() override { form_.reset(); }
    // Owned here, but a test may replace it to begin again with the default choices.
    std::unique_ptr<TForm_Option> form_;
};

// What the user does, one step at a time.
enum class Step { Test, TestRecord, Record, TAO, SAO, DAO, CloseSessionOn, CloseSessionOff, CloseDiscOn, CloseDiscOff };

// The four values a rule can change, gathered so that one comparison covers them.
// closeBoxesEnabled is read from the Close Session box; the test checks separately that the Close
// Disc box agrees.
struct ControlState {
    bool copiesEnabled;
    bool closeBoxesEnabled;
    bool closeSession;
    bool closeDisc;
    bool operator==(const ControlState&) const = default;
};

// The steps run in order on a new form, so a row depends on the defaults as well as on its steps.
struct RuleCase {
    const char* name;
    std::vector<Step> steps;
    ControlState expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class OptionFormRules : public OptionForm, public ::testing::WithParamInterface<RuleCase> {};

// Radio buttons are clicked, which emits the clicked signal as a user's click does. The check
// boxes are set to a stated value instead, because a click would only flip them and its outcome
// would depend on the earlier steps.
TEST_P(OptionFormRules, ControlsFollowTheChoices) {
    const RuleCase& c = GetParam();
    for (Step step : c.steps) {
        switch (step) {
        case Step::Test: form_->Radio_Test->click(); break;
        case Step::TestRecord: form_->Radio_TestRecord->click(); break;
        case Step::Record: form_->Radio_Record->click(); break;
        case Step::TAO: form_->Radio_TAO->click(); break;
        case Step::SAO: form_->Radio_SAO->click(); break;
        case Step::DAO: form_->Radio_DAO->click(); break;
        case Step::CloseSessionOn: form_->CheckBox_CloseSession->setChecked(true); break;
        case Step::CloseSessionOff: form_->CheckBox_CloseSession->setChecked(false); break;
        case Step::CloseDiscOn: form_->CheckBox_CloseDisc->setChecked(true); break;
        case Step::CloseDiscOff: form_->CheckBox_CloseDisc->setChecked(false); break;
        }
    }
    // The order of the initialisers is the order of the members of ControlState; swapping two of
    // these bools would still compile.
    const ControlState state{form_->Edit_Copies->isEnabled(), form_->CheckBox_CloseSession->isEnabled(),
                             form_->CheckBox_CloseSession->isChecked(), form_->CheckBox_CloseDisc->isChecked()};
    EXPECT_EQ(state, c.expected);
    // The label has to grey out together with its field, and the second close box together with
    // the first.
    EXPECT_EQ(form_->Label_Copies->isEnabled(), state.copiesEnabled);
    EXPECT_EQ(form_->CheckBox_CloseDisc->isEnabled(), state.closeBoxesEnabled);
}

// The two close boxes exclude each other but may both be off. Close Session starts checked, so
// checking Close Disc clears it; unchecking Close Disc afterwards does not bring it back, which
// leaves both off. Session at once and disc at once disable the boxes without touching their
// checks. The last argument turns the free text of a row into a test name.
INSTANTIATE_TEST_SUITE_P(
    Steps, OptionFormRules,
    ::testing::Values(RuleCase{"as created", {}, {false, true, true, false}},
                      RuleCase{"record directly enables the copies", {Step::Record}, {true, true, true, false}},
                      RuleCase{"test only disables them again", {Step::Record, Step::Test}, {false, true, true, false}},
                      RuleCase{"test then record too", {Step::Record, Step::TestRecord}, {false, true, true, false}},
                      RuleCase{"session at once: no close boxes", {Step::SAO}, {false, false, true, false}},
                      RuleCase{"disc at once: no close boxes", {Step::DAO}, {false, false, true, false}},
                      RuleCase{"back to track at once", {Step::DAO, Step::TAO}, {false, true, true, false}},
                      RuleCase{"close disc unchecks close session", {Step::CloseDiscOn}, {false, true, false, true}},
                      RuleCase{"close session unchecks close disc",
                               {Step::CloseDiscOn, Step::CloseSessionOn},
                               {false, true, true, false}},
                      RuleCase{"neither", {Step::CloseSessionOff}, {false, true, false, false}},
                      RuleCase{"unchecking one leaves the other",
                               {Step::CloseDiscOn, Step::CloseDiscOff},
                               {false, true, false, false}}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return RowTestName(info.param.name); });

// The question is asked only when the mode is track at once and both close boxes are off. Rows
// that expect no question still script a No, so Start has to go through without using that answer.
TEST_F(OptionForm, StartAsksOnlyForTrackAtOnceWithoutClosing) {
    struct Case {
        Step mode;
        bool closeSession, closeDisc;
        int answer;
        bool asked;
        bool accepted;
    } cases[] = {
        {Step::TAO, false, false, IDNO, true, false},  // No keeps the dialog open
        {Step::TAO, false, false, IDYES, true, true},
        {Step::TAO, true, false, IDNO, false, true},
        {Step::TAO, false, true, IDNO, false, true},
        {Step::SAO, false, false, IDNO, false, true},
        {Step::DAO, false, false, IDNO, false, true},
    };
    for (const Case& c : cases) {
        // An accepted row leaves its form closed with a result set, so the next row needs a new
        // one.
        form_ = std::make_unique<TForm_Option>();
        (c.mode == Step::TAO ? form_->Radio_TAO : c.mode == Step::SAO ? form_->Radio_SAO : form_->Radio_DAO)->click();
        // Close Session is checked on a new form, so the rows with both boxes off depend on this
        // call clearing it. It comes before the Close Disc call, and since no row asks for both,
        // neither call undoes the other.
        form_->CheckBox_CloseSession->setChecked(c.closeSession);
        form_->CheckBox_CloseDisc->setChecked(c.closeDisc);
        // Lives for one row only, so the boxes counted below belong to this row's click on Start.
        ScopedMessageBoxRecorder boxes;
        boxes->script({c.answer});
        form_->show();
        form_->BTN_Start->click();
        const auto shown = boxes->shown();
        ASSERT_EQ(shown.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            // Searching backwards from position 0 can match only at the start, so this checks the
            // prefix and leaves the rest of the text open.
            EXPECT_EQ(shown[0].text.rfind("Note !!!\n\nYou didn't select the option [Close Session] or [Close Disc] !", 0),
                      0u);
            EXPECT_EQ(shown[0].title, "Information");
            // The second button is the default, so pressing Enter by reflex answers No and keeps
            // the dialog open.
            EXPECT_EQ(shown[0].flags, unsigned(MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2));
        }
        EXPECT_EQ(form_->isVisible(), !c.accepted);
        EXPECT_EQ(form_->result() == QDialog::Accepted, c.accepted);
        // Needed for the row answered with No, whose form is still on screen.
        form_->hide();
    }
}

// Rejected is also the result of a dialog that was never answered, so it is the closed window that
// shows the click took effect.
TEST_F(OptionForm, CancelClosesWithCancel) {
    form_->show();
    form_->BTN_Cancel->click();
    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(form_->result(), QDialog::Rejected);
}

// The text is selected first so that the first digit replaces the old value. Of the six keys only
// 7 and 2 get through, giving 72.
TEST_F(OptionForm, CopiesDiscardEveryOtherCharacter) {
    form_->Radio_Record->click();
    form_->Edit_Copies->selectAll();
    for (const char* key : {"x", "-", " ", "7", "q", "2"}) {
        // The key code is 0, so only the text of the event tells which character was typed.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromLatin1(key));
        QApplication::sendEvent(form_->Edit_Copies, &press);
    }
    EXPECT_EQ(form_->Edit_Copies->value(), 72);
    EXPECT_EQ(form_->Choices().copies, 72);
    // With Test only, Choices reports one copy whatever was typed before.
    form_->Radio_Test->click();
    EXPECT_EQ(form_->Choices().copies, 1);
    EXPECT_EQ(form_->Edit_Copies->minimum(), 1);
    EXPECT_EQ(form_->Edit_Copies->maximum(), 999);
}

// Follows the folder through a choice, a cancel, the file system root and a folder that no longer
// exists, checking the path and the free space label as it goes.
TEST_F(OptionForm, TemporaryFolderAndItsFreeSpace) {
    EXPECT_EQ(form_->TempFolderText(), TempFolder());
    const std::string free = form_->Label_FreeSpace->text().toStdString();
    // The suffix " Bytes Free" has 11 characters. The guard keeps substr in range and demands at
    // least one character of number in front of it.
    ASSERT_GT(free.size(), 11u);
    EXPECT_EQ(free.substr(free.size() - 11), " Bytes Free");
    EXPECT_NE(free[0], ' ');

    const std::string folder = (std::filesystem::temp_directory_path() / "vandrel-option-XXXXXX").string();
    std::string made = folder;
    // mkdtemp replaces the six X in place, so it needs a writable string of its own.
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    std::string title;
    // Takes the place of the folder dialog: it receives the title, writes the path through the
    // reference and returns nonzero for a choice or 0 for a cancel.
    form_->SetFolderBrowser([&](QWidget*, const std::string& t, std::string& path) {
        title = t;
        path = made;
        return 1;
    });
    // The free bytes of the chosen folder's file system, grouped in thousands:
    // between what statvfs says before and after the choice (others write to
    // the same file system meanwhile, so a megabyte either way is allowed).
    auto freeBytes = [&] {
        // f_bavail counts the blocks open to ordinary users, in units of f_frsize. Both are
        // widened before the multiplication so that the product cannot overflow a narrower type.
        struct statvfs st {};
        EXPECT_EQ(::statvfs(made.c_str(), &st), 0);
        return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
    };
    const uint64_t before = freeBytes();
    form_->BTN_Location->click();
    const uint64_t after = freeBytes();
    EXPECT_EQ(title, "Temp File Location");
    // The browser returned the path without a trailing slash and the form adds one.
    EXPECT_EQ(form_->TempFolderText(), made + "/");
    EXPECT_FALSE(form_->Label_FreeSpace->text().isEmpty());
    const std::string shown = form_->Label_FreeSpace->text().toStdString();
    std::smatch grouped;
    // Accepts 999 or 12,345,678 but not 1234, so the grouping is checked along with the number.
    // The first group holds the number without the words.
    ASSERT_TRUE(std::regex_match(shown, grouped, std::regex("([0-9]{1,3}(,[0-9]{3})*) Bytes Free"))) << shown;
    std::string digits = grouped[1].str();
    std::erase(digits, ',');
    const uint64_t value = std::stoull(digits);
    // The megabyte is added on the left instead of being subtracted on the right, because an
    // unsigned difference would wrap around on a nearly full disk.
    EXPECT_GE(value + (1u << 20), std::min(before, after)) << shown;
    EXPECT_LE(value, std::max(before, after) + (1u << 20)) << shown;

    // Cancelled: nothing changes.
    form_->SetFolderBrowser([](QWidget*, const std::string&, std::string&) { return 0; });
    form_->BTN_Location->click();
    // A cancelled browser returns 0 and the earlier choice stays.
    EXPECT_EQ(form_->TempFolderText(), made + "/");

    // The root keeps a single separator; a folder gone shows no number.
    form_->SetFolderBrowser([](QWidget*, const std::string&, std::string& path) {
        path = "/";
        return 1;
    });
    form_->BTN_Location->click();
    EXPECT_EQ(form_->TempFolderText(), "/");
    // Removes the temporary folder and at the same time sets up the last case, in which the
    // browser returns a path that is gone.
    std::filesystem::remove(made);
    form_->SetFolderBrowser([&](QWidget*, const std::string&, std::string& path) {
        path = made;
        return 1;
    });
    form_->BTN_Location->click();
    EXPECT_TRUE(form_->Label_FreeSpace->text().isEmpty());
}

TEST_F(OptionForm, WindowShowsItsControlsWithTheCatalogueTexts) {
    struct Caption {
        QAbstractButton* control;
        const char* text;
    } buttons[] = {
        {form_->Radio_Test, "Test only"},
        {form_->Radio_TestRecord, "Test first and then record"},
        {form_->Radio_Record, "Record directly"},
        {form_->CheckBox_CloseSession, "Close Session"},
        {form_->CheckBox_CloseDisc, "Close Disc - (No more data can be written to the disc.)"},
        {form_->Radio_TAO, "Use TAO Mode (Track at once)"},
        {form_->Radio_SAO, "Use SAO Mode (Session at once)"},
        {form_->Radio_DAO, "Use DAO Mode (Disc at once. No more data can be written to the disc.)"},
        {form_->BTN_Location, "Select &Location"},
        {form_->BTN_Start, "&Start !"},
        {form_->BTN_Cancel, "&Cancel"},
    };
    // The layout gives the controls their final sizes only once the window is shown and its events
    // are handled; the width checks below need them.
    form_->show();
    QApplication::processEvents();
    EXPECT_EQ(form_->windowTitle().toStdString(), "Option");
    // text() returns the caption with its ampersand, the mark for the keyboard shortcut, so the
    // expected texts carry it too.
    for (const Caption& c : buttons) {
        EXPECT_EQ(c.control->text().toStdString(), c.text);
        EXPECT_TRUE(c.control->isVisible()) << c.text;
        // Every caption fits its control.
        EXPECT_GE(c.control->width(), c.control->fontMetrics().horizontalAdvance(c.control->text()) - 10) << c.text;
    }
    EXPECT_EQ(form_->Label_WriteSpeed->text().toStdString(), "Write Speed :");
    EXPECT_EQ(form_->Label_Copies->text().toStdString(), "Number of copies :");
    EXPECT_TRUE(form_->Combo_WriteSpeed->isVisible());
    // This second list holds the raw speed values alongside the visible one and is never meant to
    // be seen.
    EXPECT_FALSE(form_->Combo_WriteSpeedID->isVisible());
    EXPECT_TRUE(form_->Radio_TestRecord->isChecked());
    EXPECT_TRUE(form_->Radio_TAO->isChecked());
    EXPECT_TRUE(formtest::PaintsItsControls(*form_));
    // Draws the same radio button with and without its caption. Equal pictures would mean that the
    // text never reaches the screen.
    const QImage with = form_->Radio_DAO->grab().toImage();
    form_->Radio_DAO->setText(QString());
    EXPECT_NE(with, form_->Radio_DAO->grab().toImage());
    form_->hide();
}

// ---- the writer's table entry and the speed list, against emulated recorders ----

// The main window's side of the device scan as far as it reaches this form.
class OptionScanView : public DeviceScanView {
public:
    // Keeps only a reference, so the form must outlive the view.
    explicit OptionScanView(TForm_Option& form) : form_(form) {}
    void AddDestination(const std::string&) override {}
    void SelectDestination(int) override {}
    void SetVendorTypeText(const std::string&) override {}
    void SetEnabled(ScanControl control, bool enabled) override {
        // RadioOf gives null for a control that is not a radio button of this form, such as
        // BTN_Start, and such a request is then ignored.
        if (QRadioButton* radio = form_.RadioOf(control)) radio->setEnabled(enabled);
    }
    void Hide(ScanControl) override {}
    bool IsChecked(ScanControl radio) const override {
        // A control this form does not have counts as unchecked.
        return form_.RadioOf(radio) && form_.RadioOf(radio)->isChecked();
    }
    void Check(ScanControl radio) override {
        if (QRadioButton* r = form_.RadioOf(radio)) r->setChecked(true);
    }

private:
    TForm_Option& form_;
};

// Adds four emulated recorders and a device table that describes them. Table index and target
// differ by one: writer 0 is target 1 and writer 3 is target 4. A test selects by index but reads
// the command log by target.
class OptionWriter : public OptionForm {
protected:
    // The form comes first because the view refers to it, and the bus must exist before its entry
    // points can be bound to the ASPI layer.
    void SetUp() override {
        OptionForm::SetUp();
        std::string pattern = (std::filesystem::temp_directory_path() / "option-writer-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
        useVirtualTime();
        std::string error;
        // Target 1 reports six speeds, target 2 only 100 KB/s, which is less than 1x (about 176
        // KB/s), target 3 has no disc and target 4 cannot do a test write.
        bus_ = vbus::Bus::fromJson(R"({"adapters": [{"name": "Recorders", "devices": [
            {"target": 1, "kind": "cd-recorder", "speeds": [706, 1411, 2822, 4234, 5645, 7056], "medium": {"type": "cd-r"}},
            {"target": 2, "kind": "cd-recorder", "speeds": [100], "medium": {"type": "cd-r"}},
            {"target": 3, "kind": "cd-recorder", "speeds": [100], "medium": {"type": "none"}},
            {"target": 4, "kind": "cd-recorder", "testWrite": false, "medium": {"type": "cd-r"}}]}]})",
                                   scratch_, &error);
        ASSERT_TRUE(bus_) << error;
        const vbus::EntryPoints entry = vbus::bindEntryPoints(*bus_);
        ASSERT_EQ(BindAspiProvider(entry.getSupportInfo, entry.sendCommand), 1);
        DeviceTable = DeviceTableRecord{};
        // Filled by hand in place of a device scan. The entry at index 3 has testWrite 0, in step
        // with the emulated recorder at target 4.
        for (int i = 0; i < 4; ++i) {
            DeviceEntry& e = DeviceTable.entries[i];
            e.adapter = 0;
            e.target = i + 1;
            e.lun = 0;
            e.writerKind = WRITER_KIND_CDRW;
            e.testWrite = i == 3 ? 0 : 1;
        }
        DeviceTable.count = 4;
        view_ = std::make_unique<OptionScanView>(*form_);
        // From here on SelectWriter reaches the form's radio buttons through the view.
        SetDeviceScanView(view_.get());
    }
    void TearDown() override {
        // The scan code holds a plain pointer to the view, so it is detached before the view is
        // destroyed.
        SetDeviceScanView(nullptr);
        view_.reset();
        DeviceTable = DeviceTableRecord{};
        // An index of -1 means that no writer is chosen; this and the cleared table keep one
        // test's selection out of the next.
        CurrentWriter.index.store(-1);
        OptionForm::TearDown();
        // The ASPI layer lets go of the entry points before they are unbound, and the bus behind
        // them goes last.
        FreeAspiLibrary();
        vbus::unbindEntryPoints();
        bus_.reset();
        useRealTime();
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(scratch_, ec);
    }
    // Collects the write speeds one drive was sent, oldest first. Command 0xBB is SET CD SPEED,
    // which carries the write speed as a big-endian number in bytes 4 and 5. The log grows until
    // clearLog, so a test that counts commands must clear it or allow for earlier ones.
    std::vector<int> SpeedsSent(int target) {
        std::vector<int> speeds;
        for (const vbus::LogEntry& e : bus_->logOf(0xBB))
            if (e.target == target) speeds.push_back(bytes::getBe16(e.cdb.data() + 4));
        return speeds;
    }
    // The user picks an entry of the speed list.
    void Pick(int index) {
        // Changing the index in code does not emit activated, which Qt keeps for a user's choice,
        // so the signal is emitted by hand as well.
        form_->Combo_WriteSpeed->setCurrentIndex(index);
        emit form_->Combo_WriteSpeed->activated(index);
    }
    std::vector<std::string> Items(QComboBox* combo) {
        std::vector<std::string> items;
        for (int i = 0; i < combo->count(); ++i) items.push_back(combo->itemText(i).toStdString());
        return items;
    }

    std::string scratch_;
    std::unique_ptr<vbus::Bus> bus_;
    std::unique_ptr<OptionScanView> view_;
};

// A writer without test write forces Record directly and disables both test choices. A writer with
// it turns Record directly into Test then record and leaves the other two choices alone.
TEST_F(OptionWriter, TestChoicesFollowTheWritersTestWrite) {
    struct Case {
        int writer;
        Step before;
        bool testEnabled;
        const char* checked;
        bool copiesEnabled;
    } cases[] = {
        // A writer without test write: Record directly is the only choice.
        {3, Step::TestRecord, false, "Radio_Record", true},
        {3, Step::Test, false, "Radio_Record", true},
        // Back to one with test write: Record directly becomes Test then record.
        {0, Step::Record, true, "Radio_TestRecord", false},
        {0, Step::Test, true, "Radio_Test", false},
        {0, Step::TestRecord, true, "Radio_TestRecord", false},
    };
    for (const Case& c : cases) {
        // Going to writer 3 and back to 0 gives each row the same start, with the test choices
        // enabled. The rows for writer 0 then select it a second time, so the rule has to run on
        // every selection and not only on a change.
        SelectWriter(3);
        SelectWriter(0);
        (c.before == Step::Test ? form_->Radio_Test
                                : c.before == Step::Record ? form_->Radio_Record : form_->Radio_TestRecord)
            ->setChecked(true);
        // In the first row this moves the check from Radio_TestRecord to Radio_Record, and the
        // copies field must become enabled although nobody clicked.
        SelectWriter(c.writer);
        EXPECT_EQ(form_->Radio_Test->isEnabled(), c.testEnabled) << c.writer;
        EXPECT_EQ(form_->Radio_TestRecord->isEnabled(), c.testEnabled) << c.writer;
        QRadioButton* checked = form_->Radio_Test->isChecked()         ? form_->Radio_Test
                                : form_->Radio_TestRecord->isChecked() ? form_->Radio_TestRecord
                                                                       : form_->Radio_Record;
        // Comparing object names makes a failure show which button was checked instead of an
        // address.
        EXPECT_EQ(checked->objectName().toStdString(), c.checked) << c.writer << " " << int(c.before);
        EXPECT_EQ(form_->Edit_Copies->isEnabled(), c.copiesEnabled) << c.writer;
    }
}

// A label divides the drive's value by about 176.4 KB/s for 1x and then shows 150 KB/s for each
// step: 1411 gives 8x and 1200 KB/Sec. The hidden list keeps the drive's own value at the same
// index, so the two must stay in step.
TEST_F(OptionWriter, ListChoiceAndApplyOnTheCurrentWriter) {
    SelectWriter(0);
    form_->FillWriteSpeeds();
    EXPECT_EQ(Items(form_->Combo_WriteSpeed),
              (std::vector<std::string>{"4x (600 KB/Sec)", "8x (1200 KB/Sec)", "16x (2400 KB/Sec)", "24x (3600 KB/Sec)",
                                        "32x (4800 KB/Sec)", "40x (6000 KB/Sec)"}));
    EXPECT_EQ(Items(form_->Combo_WriteSpeedID),
              (std::vector<std::string>{"706", "1411", "2822", "4234", "5645", "7056"}));
    // The fastest speed, the last of the six, is chosen after filling.
    EXPECT_EQ(form_->Combo_WriteSpeed->currentIndex(), 5);
    EXPECT_EQ(form_->Combo_WriteSpeedID->currentIndex(), 5);

    // The user picks 8x: the drive gets its KB/s value at once.
    bus_->clearLog();
    Pick(1);
    EXPECT_EQ(form_->Combo_WriteSpeed->currentText().toStdString(), "8x (1200 KB/Sec)");
    EXPECT_EQ(form_->Combo_WriteSpeedID->currentIndex(), 1);
    // The drive is sent 1411, its own value from the hidden list, and not the rounded 1200 of the
    // label.
    EXPECT_EQ(SpeedsSent(1), std::vector<int>{1411});
    // And again at the start of a pass, to whichever recorder the pass uses.
    form_->ApplyWriteSpeed(0, 1, 0);
    // The command is sent again although the speed has not changed; the first 1411 is the one from
    // the pick.
    EXPECT_EQ(SpeedsSent(1), (std::vector<int>{1411, 1411}));
}

// Covers the drive that reports only 100 KB/s and the one without a disc. Both must end with empty
// lists, since an entry of 0 could later be sent to the drive as a speed.
TEST_F(OptionWriter, ARecorderReportingNoSpeedGetsNoZeroEntryAndNoZeroSpeed) {
    for (int writer : {1, 2}) {
        SelectWriter(writer);
        const int target = writer + 1;
        form_->FillWriteSpeeds();
        EXPECT_EQ(form_->Combo_WriteSpeed->count(), 0) << target;
        EXPECT_EQ(form_->Combo_WriteSpeedID->count(), 0) << target;
        EXPECT_EQ(form_->Combo_WriteSpeed->currentIndex(), -1);
        form_->ApplyWriteSpeed(0, target, 0);
        // Filling sends 0xFFFF, the request for the highest speed, and applying with an empty list
        // must add nothing. The two writers have different targets, so the log need not be cleared
        // between them.
        const std::vector<int> sent = SpeedsSent(target);
        EXPECT_EQ(sent, std::vector<int>{0xFFFF}) << target;  // only the probe for the fastest speed
    }
}

// The list is filled first, so finding it empty later proves that old entries are removed. Without
// a writer no speed command may go out either.
TEST_F(OptionWriter, WithoutAWriterTheListIsEmpty) {
    SelectWriter(0);
    form_->FillWriteSpeeds();
    ASSERT_GT(form_->Combo_WriteSpeed->count(), 0);
    CurrentWriter.index.store(-1);
    bus_->clearLog();
    form_->FillWriteSpeeds();
    EXPECT_EQ(form_->Combo_WriteSpeed->count(), 0);
    EXPECT_TRUE(bus_->logOf(0xBB).empty());
}

// Reading the disc state calls the registered filler, so the list fills without a direct call from
// the form.
TEST_F(OptionWriter, TheDiscStateReadFillsTheList) {
    SelectWriter(0);
    SetWriteSpeedFiller([this] { form_->FillWriteSpeeds(); });
    ReadDestinationDiscState();
    // The filler captures this test object and has to be taken out before the object is gone.
    SetWriteSpeedFiller({});
    EXPECT_EQ(form_->Combo_WriteSpeed->count(), 6);
    EXPECT_EQ(form_->Combo_WriteSpeed->currentText().toStdString(), "40x (6000 KB/Sec)");
}

// Plays the calls of a recording pass from set-up to end and checks that each reaches its window,
// timer or drive.
TEST_F(OptionWriter, APassDriverReachesTheProgressWindowTimersAndSpeed) {
    // The timers refer to the progress window, and the pass display to both and to the form;
    // declared in this order, they are destroyed in the reverse one.
    TForm_Progress progress;
    RecordingTimers timers(progress);
    RecordPassDisplay pass(progress, timers, *form_);
    SelectWriter(0);
    form_->FillWriteSpeeds();
    Pick(2);  // 16x
    bus_->clearLog();

    // Set-up of a track-at-once pass as the driver does it.
    pass.ApplyWriteSpeed(0, 1, 0);
    EXPECT_EQ(SpeedsSent(1), std::vector<int>{2822});
    // The pass message goes to the first panel of the phase bar and the phase message to the
    // second, so 160 must read "Test phase" and 164 "Copying ...".
    pass.SetPassMessage(160);
    pass.SetFileNameText(pass.ChosenWriteSpeedText());
    pass.SetPhaseMessage(164);
    // Lowest value, highest value and position. Blocks 11400 to 12399 are 1000 blocks, both ends
    // included, as the read/write text says.
    pass.SetProgressRange(11400, 12399, 11400);
    pass.SetCacheVisible(true);
    pass.SetReadWriteText("1000" + GetMessageText(119));
    pass.SetReadTimer(true);
    // The first argument picks the session-at-once timer and the second says whether to run. With
    // false and true only the track-at-once timer may start.
    pass.SetWriteTimer(false, true);
    pass.SetProgressVisible(true);
    auto text = [&](ProgressStatusBar bar, int panel) { return progress.Panel(bar, panel)->text().toStdString(); };
    EXPECT_EQ(text(ProgressStatusBar::Phase, 0), "Test phase");
    EXPECT_EQ(text(ProgressStatusBar::Phase, 1), "Copying ...");
    EXPECT_EQ(text(ProgressStatusBar::FileName, 1), "16x (2400 KB/Sec)");
    EXPECT_EQ(text(ProgressStatusBar::RdWr, 0), "1000 Blocks");
    EXPECT_EQ(progress.PercentBar_Progress->minimum(), 11400);
    EXPECT_EQ(progress.PercentBar_Progress->maximum(), 12399);
    EXPECT_EQ(progress.PercentBar_Progress->value(), 11400);
    EXPECT_TRUE(progress.GaugeVisible());
    EXPECT_TRUE(progress.CacheVisible());
    EXPECT_TRUE(timers.Timer_Read->isActive());
    EXPECT_TRUE(timers.Timer_Write_TAO->isActive());
    EXPECT_FALSE(timers.Timer_Write_SAO->isActive());

    // The end of the pass.
    progress.SetStatusText(ProgressStatusBar::Time, 0, "Elapse:00:00:09");
    // These texts and the file number are set so that the clearing below has something to remove.
    progress.SetStatusText(ProgressStatusBar::Track, 1, "Finished files: 4");
    RecordingState.currentFileNumber.store(4);
    pass.SetReadTimer(false);
    pass.SetWriteTimer(false, false);
    pass.SetProgressVisible(false);
    pass.SetCacheVisible(false);
    pass.ClearRunTexts();
    // Message number 0 stands for no text and empties the panel.
    pass.SetPhaseMessage(0);
    EXPECT_FALSE(timers.Timer_Read->isActive());
    EXPECT_FALSE(timers.Timer_Write_TAO->isActive());
    EXPECT_EQ(text(ProgressStatusBar::Time, 0), "");
    EXPECT_EQ(text(ProgressStatusBar::Track, 1), "");
    EXPECT_EQ(text(ProgressStatusBar::RdWr, 0), "");
    EXPECT_EQ(text(ProgressStatusBar::Phase, 1), "");
    // The end of the pass must also reset the shared file counter, or the next pass would start
    // from 4.
    EXPECT_EQ(RecordingState.currentFileNumber.load(), 0);
    EXPECT_FALSE(progress.GaugeVisible());
}

// The form answers for two sets of control names, one from the disc check and one from the device
// scan. Callers have to expect null for a control that is not a radio button.
TEST_F(OptionWriter, PresenceControlsAreTheModeRadios) {
    EXPECT_EQ(form_->RadioOf(PresenceControl::Radio_SAO), form_->Radio_SAO);
    EXPECT_EQ(form_->RadioOf(PresenceControl::Radio_DAO), form_->Radio_DAO);
    EXPECT_EQ(form_->RadioOf(PresenceControl::BTN_Start), nullptr);
    EXPECT_EQ(form_->RadioOf(ScanControl::BTN_Start), nullptr);
}

}  // namespace
