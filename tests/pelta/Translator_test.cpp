/*
 * Checks the translation table, its use on a Qt form, the message boxes and the enabling of
 * controls. The table is shared by the whole process, so the fixture clears it after each test.
 * Box hooks are shared as well: tests that show boxes install the hooks they need, or empty ones,
 * before the first box. Tests with widgets call App() first, because Qt needs an application
 * object before any widget, and that object then stays for the tests that follow.
 */
#include "PeltaTestUtil.h"
#include "Translator.h"
#include "TranslatorUi.h"
#include "VCLUtils.h"
#include "winutils.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace pelta;

// Fontconfig keeps its configuration for the life of the process once Qt has
// laid out text in a message box; that is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Qt allows one application object per process, so it is made on the first call and never deleted.
// QApplication keeps a reference to argc and uses argv for its whole life, which is why they are
// static.
QApplication& App() {
    static int argc = 1;
    static char name[] = "pelta_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    return *qobject_cast<QApplication*>(QApplication::instance());
}

class TranslatorTest : public PeltaTest {
protected:
    void TearDown() override {
        // Entries left in the table would change the counts and indices that the next test
        // expects.
        TranClear();
        PeltaTest::TearDown();
    }
};

TEST_F(TranslatorTest, FindGivesPositionOrInsertionIndex) {
    int index = -1;
    // In an empty table the place to insert is 0, and index is set although nothing was found.
    EXPECT_FALSE(TranFind("a", index));
    EXPECT_EQ(index, 0);
    // The entries go in out of order, so the positions below show that the table sorts them.
    TranSet("b", "B");
    TranSet("a", "A");
    TranSet("c", "C");
    struct {
        const char* text;
        bool found;
        int index;
    } const cases[] = {
        {"a", true, 0}, {"b", true, 1}, {"c", true, 2}, {"bb", false, 2},
        {"0", false, 0}, {"d", false, 3}, {"B", false, 0},  // upper case sorts first
    };
    // For a text that is missing, index is where it would go: "bb" sorts after "b" at 1 and before
    // "c", hence 2, and "d" goes to the end at 3.
    for (const auto& c : cases) {
        EXPECT_EQ(TranFind(c.text, index), c.found) << c.text;
        EXPECT_EQ(index, c.index) << c.text;
    }
}

TEST_F(TranslatorTest, FindOnLongerTablesMatchesALinearSearch) {
    std::vector<std::string> keys;
    // 7 and 50 share no factor, so i * 7 % 50 yields every number from 0 to 49 once, in mixed
    // order: 0, 7, 14, up to 49, then 6.
    for (int i = 0; i < 50; ++i) keys.push_back(std::string("k").append(std::to_string(i * 7 % 50)));
    for (const std::string& k : keys) TranSet(k, std::string("t").append(k));
    // This is plain byte order, with "k10" before "k2", and the table has to use the same order
    // for the positions to match.
    std::sort(keys.begin(), keys.end());
    for (int i = 0; i < 50; ++i) {
        int index;
        EXPECT_TRUE(TranFind(keys[size_t(i)], index));
        EXPECT_EQ(index, i);
        // The byte 1 is lower than any digit, so "k1" followed by it still comes before "k10" and
        // the insertion index is exactly i + 1.
        std::string between = keys[size_t(i)] + '\x01';  // sorts just after it
        EXPECT_FALSE(TranFind(between, index));
        EXPECT_EQ(index, i + 1);
    }
}

TEST_F(TranslatorTest, SetGetReplaceRemove) {
    // A text without an entry comes back unchanged.
    EXPECT_EQ(TranGet("Cancel"), "Cancel");
    TranSet("Cancel", "Abbrechen");
    TranSet("cancel", "abbrechen");
    EXPECT_EQ(TranCount(), 2);  // case makes a different entry
    EXPECT_EQ(TranGet("Cancel"), "Abbrechen");
    TranSet("Cancel", "Annuler");
    EXPECT_EQ(TranGet("Cancel"), "Annuler");
    // An empty translation removes the entry, after which the lookup falls back to the text
    // itself.
    TranSet("Cancel", "");
    EXPECT_EQ(TranGet("Cancel"), "Cancel");
    TranSet("Missing", "");  // nothing to remove
    // The lower-case entry is the one that remains.
    EXPECT_EQ(TranCount(), 1);
    TranClear();
    EXPECT_EQ(TranCount(), 0);
}

TEST_F(TranslatorTest, TranControlsTranslatesAFormAndKeepsSelections) {
    App();
    // "Quit" and "Medium" have no entry, so the form also shows that unknown texts are left alone.
    for (auto [from, to] : std::initializer_list<std::pair<const char*, const char*>>{
             {"Options", "Optionen"}, {"Name", "Name:"}, {"OK", "Gut"}, {"Loop", "Schleife"},
             {"Mode", "Modus"}, {"Fast", "Schnell"}, {"Best", "Beste"}, {"Low", "Niedrig"},
             {"High", "Hoch"}, {"First", "Erste"}, {"Second", "Zweite"}, {"General", "Allgemein"},
             {"Audio", "Ton"}, {"File", "Datei"}, {"Open", "Öffnen"}})
        TranSet(from, to);

    QDialog form;
    form.setWindowTitle("Options");
    auto* layout = new QVBoxLayout(&form);
    auto* menuBar = new QMenuBar(&form);
    QMenu* menu = menuBar->addMenu("File");
    QAction* open = menu->addAction("Open");
    menu->addSeparator();
    QAction* untranslated = menu->addAction("Quit");
    auto* label = new QLabel("Name");
    auto* ok = new QPushButton("OK");
    auto* loop = new QCheckBox("Loop");
    auto* group = new QGroupBox("Mode");
    auto* fast = new QRadioButton("Fast", group);
    auto* best = new QRadioButton("Best", group);
    new QVBoxLayout(group);
    group->layout()->addWidget(fast);
    group->layout()->addWidget(best);
    best->setChecked(true);
    auto* combo = new QComboBox;
    combo->addItems({"Low", "Medium", "High"});
    // Replacing the item texts of a combo box or list can lose the selection, so a row other than
    // the first is chosen in both.
    combo->setCurrentIndex(2);
    auto* list = new QListWidget;
    list->addItems({"First", "Second"});
    list->setCurrentRow(1);
    auto* tabs = new QTabWidget;
    tabs->addTab(new QLabel("Fast"), "General");
    tabs->addTab(new QWidget, "Audio");
    // The layout makes the form the parent of these widgets, so they are destroyed with it. The
    // tab pages belong to the tab widget in the same way.
    for (QWidget* w : std::initializer_list<QWidget*>{label, ok, loop, group, combo, list, tabs}) layout->addWidget(w);

    TranControls(&form);

    EXPECT_EQ(form.windowTitle(), "Optionen");
    EXPECT_EQ(menu->title(), "Datei");
    EXPECT_EQ(open->text(), "Öffnen");
    EXPECT_EQ(untranslated->text(), "Quit");
    EXPECT_EQ(label->text(), "Name:");
    EXPECT_EQ(ok->text(), "Gut");
    EXPECT_EQ(loop->text(), "Schleife");
    EXPECT_EQ(group->title(), "Modus");
    EXPECT_EQ(fast->text(), "Schnell");
    EXPECT_EQ(best->text(), "Beste");
    EXPECT_TRUE(best->isChecked());
    EXPECT_EQ(combo->itemText(0), "Niedrig");
    EXPECT_EQ(combo->itemText(1), "Medium");
    EXPECT_EQ(combo->itemText(2), "Hoch");
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_EQ(list->item(1)->text(), "Zweite");
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(tabs->tabText(0), "Allgemein");
    EXPECT_EQ(tabs->tabText(1), "Ton");
    EXPECT_EQ(static_cast<QLabel*>(tabs->widget(0))->text(), "Schnell");  // inside a tab page
}

// ------------------------------------------------------------------ boxes

TEST_F(TranslatorTest, BoxesWithoutWindowsGoToTheTraceWithTheirDefaultAnswer) {
    // Empty hooks send the boxes to the trace even if an earlier test has already created an
    // application.
    SetUiHooks({});
    std::string trace = StartTrace();
    ErrorBox("Something failed.");
    EXPECT_EQ(YesNo("Reload?", 1), 'Y');
    EXPECT_EQ(YesNo("Undo?", 0), 'N');
    DvlShowError("Broken.");
    auto lines = Lines(trace);
    // Looks for a trace line with the box prefix at its start and the given tail at its end,
    // leaving the title between them open. The size check comes first because the subtraction
    // would wrap around on a shorter line.
    auto has = [&](const std::string& tail) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0 &&
                   l.rfind("#Message box \"", 0) == 0;
        });
    };
    EXPECT_TRUE(has("\": Something failed."));
    EXPECT_TRUE(has("\": Undo?"));
    // This tail is the whole line, so the title is compared here too.
    EXPECT_TRUE(has("#Message box \"Error\": Broken."));
}

TEST_F(TranslatorTest, YesNoSetsTheDefaultButton) {
    std::vector<BoxRequest> shown;
    UiHooks hooks;
    // Records the request and answers No. It refers to the local list shown, so it must not stay
    // installed after this test.
    hooks.showBox = [&](const BoxRequest& r) {
        shown.push_back(r);
        return int(kBoxIdNo);
    };
    SetUiHooks(hooks);
    // The default here is Yes, so the answer N shows that the hook's reply counts and not the
    // default.
    EXPECT_EQ(YesNo("q1", 1), 'N');
    EXPECT_EQ(YesNo("q0", 0), 'N');
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].flags, unsigned(kBoxYesNo | kBoxIconQuestion));
    EXPECT_EQ(shown[1].flags, unsigned(kBoxYesNo | kBoxIconQuestion | kBoxDefaultButton2));
    SetUiHooks({});
}

// With a QApplication the box is a real modal QMessageBox; pressing its default
// button answers.
TEST_F(TranslatorTest, QtBoxesAreModalMessageBoxes) {
    App();
    VCLUtilsInit();
    QString seenTitle;
    auto pressDefault = [&] {
        // The box blocks its caller until it is answered, so the click is queued beforehand. The
        // event loop of the box then runs the timer once the box is active.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seenTitle = box->windowTitle();
            // A box that has no default button is closed with accept instead.
            box->defaultButton() ? box->defaultButton()->click() : box->accept();
        });
    };
    pressDefault();
    EXPECT_EQ(YesNo("Reload defaults?", 1), 'Y');
    pressDefault();
    EXPECT_EQ(YesNo("Undo all changes?", 0), 'N');
    pressDefault();
    DvlShowError("Broken.");
    // Every box overwrites the title, so this is the title of the last one.
    EXPECT_EQ(seenTitle, "Error");
    SetUiHooks({});
}

TEST_F(TranslatorTest, EnablingColoursEditsAndWalksChildren) {
    App();
    QWidget panel;
    auto* edit = new QLineEdit(&panel);
    auto* combo = new QComboBox(&panel);
    auto* inner = new QWidget(&panel);
    auto* deep = new QLineEdit(inner);
    TEdit_SetInt(edit, 42);
    // The second argument is the fallback value. It differs from 42, so a failed read could not
    // pass, and "4x" below does return it.
    EXPECT_EQ(TEdit_GetInt(edit, -1), 42);
    edit->setText("4x");
    EXPECT_EQ(TEdit_GetInt(edit, -1), -1);

    TWinControl_Enable(&panel, false);
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(deep->isEnabled());
    // Qt reports a child of a disabled parent as disabled anyway. The changed palette is what
    // proves that the walk reached the nested edit.
    EXPECT_EQ(deep->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Button));
    EXPECT_EQ(combo->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Button));
    TWinControl_Enable(&panel, true);
    EXPECT_TRUE(deep->isEnabled());
    // Enabling has to bring back the normal edit background, not just the enabled state.
    EXPECT_EQ(deep->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
}

}  // namespace
