/*
 * Drives the launcher's main window inside the test process and checks its opening page, captions
 * and layout, the programs its buttons and tray items start, and how it hides, returns and exits.
 * Expectations for the program buttons and menu items come largely from SuiteProgramList, which
 * ties the window to the same table the launcher uses. Starts are seen through the fixture's
 * marker files and error boxes through a recorder. Where a test reads a page or position after
 * show, it runs processEvents first, because the window settles only as events are handled.
 */
#include <QAction>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "Launchdeck_main.h"
#include "LaunchdeckTestSupport.h"

using namespace launchtest;
using launchdeck::TForm_Main;

namespace {

// Puts the program name in front, as Qt's own argument list has it, so that "/dvd" alone becomes
// {"Launchdeck", "/dvd"} and the switch stands at index 1.
QStringList commandLine(std::initializer_list<const char*> arguments) {
    QStringList list{"Launchdeck"};
    for (const char* a : arguments) list << a;
    return list;
}

}  // namespace

class WindowTest : public LaunchdeckTest {};

TEST_F(WindowTest, TheDvdSwitchIsTheFirstArgumentInAnyCase) {
    // The false cases set the limits: another prefix, a switch in second place, and a longer word
    // that merely begins with it. The last list lacks even the program name, so index 1 must not
    // be read without a look at the size.
    struct Case {
        QStringList arguments;
        bool dvd;
    } cases[] = {
        {commandLine({"/DVD"}), true},        {commandLine({"/dvd"}), true},
        {commandLine({"/DvD", "x"}), true},   {commandLine({}), false},
        {commandLine({"-dvd"}), false},       {commandLine({"x", "/dvd"}), false},
        {commandLine({"/dvdx"}), false},      {QStringList{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(launchdeck::OpensDvdPage(c.arguments), c.dvd);
        TForm_Main form(c.arguments);
        // Even with the switch the CD page is current after construction; the DVD page comes
        // forward only once the window is shown.
        EXPECT_EQ(form.PageControl->currentWidget(), form.Page_CD) << "before the show";
        form.show();
        QApplication::processEvents();
        EXPECT_EQ(form.PageControl->currentWidget(), c.dvd ? form.Page_DVD : form.Page_CD);
    }
}

TEST_F(WindowTest, PagesButtonsAndTrayMenuMirrorTheProgramList) {
    TForm_Main form;
    EXPECT_EQ(form.windowTitle(), "Vandrel Manager (+DVD)");
    EXPECT_EQ(form.BTN_About->text(), "About");
    EXPECT_EQ(form.BTN_Exit->text(), "Exit");
    EXPECT_EQ(form.BTN_Hide->text(), "Hide");
    EXPECT_EQ(form.TrayMenu_About->text(), "About");
    EXPECT_EQ(form.TrayMenu_Exit->text(), "Exit");
    EXPECT_EQ(form.TrayMenu_CD->title(), "CD");
    EXPECT_EQ(form.TrayMenu_DVD->title(), "DVD");
    EXPECT_EQ(form.TrayMenu_Tools->title(), "Tools");
    EXPECT_EQ(form.PageControl->count(), 3);

    // Both arrays are indexed by the page number of the table, so their order must stay CD, DVD,
    // Tools.
    QMenu* submenus[] = {form.TrayMenu_CD, form.TrayMenu_DVD, form.TrayMenu_Tools};
    QWidget* pages[] = {form.Page_CD, form.Page_DVD, form.Page_Tools};
    // The next item to compare in each submenu; separate counters keep the order check right even
    // if the table mixes its pages.
    int index[3] = {};
    for (const SuiteProgram& p : SuiteProgramList) {
        SCOPED_TRACE(p.name);
        QToolButton* button = form.programButton(p.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->parentWidget(), pages[int(p.page)]);
        EXPECT_EQ(button->size(), QSize(90, 60));
        EXPECT_EQ(button->text(), p.name);
        // Menu items in the order of the table, captioned as their buttons.
        QList<QAction*> items = submenus[int(p.page)]->actions();
        // Stops before a submenu shorter than the table is read past its end.
        ASSERT_LT(index[int(p.page)], items.size());
        QAction* item = items[index[int(p.page)]++];
        EXPECT_EQ(item, form.programItem(p.name));
        EXPECT_EQ(item->text(), button->text());
    }
    // Two per row, left then right.
    form.show();
    QApplication::processEvents();
    QToolButton* first = form.programButton("Vazovipress");
    QToolButton* second = form.programButton("Sectorclone");
    QToolButton* third = form.programButton("Soundpress");
    EXPECT_EQ(first->y(), second->y());
    EXPECT_LT(first->x(), second->x());
    EXPECT_EQ(first->x(), third->x());
    EXPECT_GT(third->y(), first->y());
}

TEST_F(WindowTest, EveryButtonAndTrayItemStartsItsProgram) {
    // Buttons and menu items write different markers, ".button" and ".item", so a start from the
    // first round cannot pass for one from the second.
    for (const SuiteProgram& p : SuiteProgramList) writeStandIn(root_ / "bin" / p.file, std::string(p.name) + ".button");
    ScopedMessageBoxRecorder boxes;
    TForm_Main form;
    form.show();
    for (const SuiteProgram& p : SuiteProgramList) {
        // The button's page is brought forward first, so that the click meets a visible button, as
        // a user's would.
        form.PageControl->setCurrentWidget(form.programButton(p.name)->parentWidget());
        QTest::mouseClick(form.programButton(p.name), Qt::LeftButton);
        EXPECT_TRUE(markerAppears(std::string(p.name) + ".button")) << p.name;
    }
    for (const SuiteProgram& p : SuiteProgramList) {
        // With the copy in bin gone, the item can only start the one in the sibling folder, so
        // this round also covers the second place searched.
        fs::remove(root_ / "bin" / p.file);
        writeStandIn(root_ / p.name / p.file, std::string(p.name) + ".item");
        form.programItem(p.name)->trigger();
        EXPECT_TRUE(markerAppears(std::string(p.name) + ".item")) << p.name;
    }
    EXPECT_TRUE(boxes->shown().empty());
}

TEST_F(WindowTest, AMissingProgramGivesMessage102AndTheWindowStays) {
    ScopedMessageBoxRecorder boxes;
    TForm_Main form;
    form.show();
    form.PageControl->setCurrentWidget(form.Page_Tools);
    QTest::mouseClick(form.programButton("Wipestack"), Qt::LeftButton);
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(boxes->shown()[0].text, "The specified file ('Wipestack') can't be executed.");
    EXPECT_EQ(boxes->shown()[0].title, "Error");
    EXPECT_TRUE(form.isVisible());
}

TEST_F(WindowTest, StandsAtTheTopRightAndHideNeverStrandsIt) {
    TForm_Main form;
    form.show();
    QApplication::processEvents();
    QRect screen = form.screen()->geometry();
    // right() is left plus width minus one on both sides, so a screen of 1024 from 0 gives 1023
    // for each. The frame is compared, not the inner area, so window borders count too.
    EXPECT_EQ(form.frameGeometry().right(), screen.right());
    EXPECT_EQ(form.frameGeometry().top(), screen.top());
    EXPECT_LT(form.width(), screen.width() / 2) << "a narrow window";

    QTest::mouseClick(form.BTN_Hide, Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_NE(form.TrayIcon, nullptr);
    // The tray icon is the way back to a hidden window, so the window may vanish only when the
    // icon is visible.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        EXPECT_FALSE(form.isVisible());
        EXPECT_TRUE(form.TrayIcon->isVisible());
    } else {
        // No tray here: minimised to the task bar instead of hidden.
        EXPECT_TRUE(form.isMinimized());
    }
    // Has to undo either state, hidden or minimised, so the checks after it are the same for both.
    form.RestoreToFront();
    QApplication::processEvents();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isMinimized());
}

TEST_F(WindowTest, TheToolsPageRightClickAndExit) {
    TForm_Main form;
    form.show();
    form.PageControl->setCurrentWidget(form.Page_Tools);
    QApplication::processEvents();
    // Emitting the signal tests the page's handler without a real right click. The handler must
    // open the menu and return; one that waited for a choice would hold the test here.
    emit form.Page_Tools->customContextMenuRequested(QPoint(5, 5));
    QApplication::processEvents();
    EXPECT_TRUE(form.Menu_TrayIcon->isVisible());
    form.Menu_TrayIcon->hide();

    // No application loop is running that Exit could end, so the window going away is what shows
    // that it worked.
    form.TrayMenu_Exit->trigger();
    EXPECT_FALSE(form.isVisible());
}

TEST_F(WindowTest, ScreenshotOfEachPage) {
    // Saving an image does not create missing folders, so the target must exist first.
    fs::create_directories(VANDREL_ARTIFACT_DIR);
    TForm_Main form;
    form.show();
    QApplication::processEvents();
    // Matched to the tab index by position: index 1 is saved as launchdeck-dvd.png.
    const char* names[] = {"cd", "dvd", "tools"};
    for (int page = 0; page < 3; ++page) {
        form.PageControl->setCurrentIndex(page);
        QApplication::processEvents();
        // grab renders the window itself instead of reading the screen, so it works on the
        // offscreen platform too.
        const QImage picture = form.grab().toImage();
        ASSERT_FALSE(picture.isNull());
        std::string shot = std::string(VANDREL_ARTIFACT_DIR) + "/launchdeck-" + names[page] + ".png";
        EXPECT_TRUE(picture.save(QString::fromStdString(shot)));
    }
}
