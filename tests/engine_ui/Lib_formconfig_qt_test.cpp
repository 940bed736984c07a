/*
 * Form placements are saved, loaded and fitted to the screen here with real Qt widgets. The
 * fixture puts an empty in-memory registry in place for each test, so what SaveFormPlacement or
 * WriteFormPlacement stores is what LoadFormPlacement finds under the same form name. A placement
 * is left, top, width, height and a window state. The last two tests neither save nor load: they
 * take their positions from the screen's available area, so they hold for whatever screen the
 * tests run on.
 */
#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

#include "Lib_formconfig.h"
#include "Registry.h"

namespace {

class QtPlacement : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "engine_ui_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) app_ = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    // The registry is reached through a global pointer to this member. TearDown takes the pointer
    // back before the fixture, and the store with it, is destroyed.
    void SetUp() override { SetRegistry(&store_); }
    void TearDown() override { SetRegistry(nullptr); }
    MemoryRegistryStore store_;
    static inline QApplication* app_ = nullptr;
};

}  // namespace

TEST_F(QtPlacement, MaximizedMainWindowComesBackMaximizedWithItsNormalBounds) {
    {
        QWidget form;
        form.setGeometry(120, 90, 500, 300);
        form.show();
        form.setWindowState(Qt::WindowMaximized);
        // The change to maximized may reach the widget only as an event, so the events are handled
        // before the placement is saved.
        QApplication::processEvents();
        SaveFormPlacement("Tunedisk", &form);
    }
    auto stored = ReadFormPlacement("Tunedisk");
    ASSERT_TRUE(stored.has_value());
    // The bounds are those from before maximizing, not the size of the screen; the last number is
    // the state, 2 for maximized and 0 for a normal window.
    EXPECT_EQ(*stored, (FormPlacement{120, 90, 500, 300, 2}));

    QWidget form;
    form.setGeometry(0, 0, 200, 100);
    LoadFormPlacement("Tunedisk", &form);
    EXPECT_TRUE(form.windowState() & Qt::WindowMaximized);
    // While the form is maximized its geometry is not the normal one, so it is set back to normal
    // before the restored bounds are compared.
    form.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(form.geometry(), QRect(120, 90, 500, 300));
}

TEST_F(QtPlacement, FixedSizeFormKeepsItsSizeAndIsClampedOnTheScreen) {
    QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // On a screen 600 high the stored top is 590, and 590 + 250 runs past the edge, so the top
    // becomes 350. The form's own height of 200 would have given 400. The left edge of -30 becomes
    // 0.
    WriteFormPlacement("Tunedisk", {-30, screen.height() - 10, 400, 250, 0});
    QWidget form;
    form.setFixedSize(300, 200);
    LoadFormPlacement("Tunedisk", &form);
    // Clamped by the stored size: moved up until the stored height fits.
    EXPECT_EQ(form.geometry(), QRect(0, screen.height() - 250, 300, 200));
    EXPECT_EQ(form.windowState(), Qt::WindowNoState);
}

// A shown window is brought inside its screen's available area, its frame
// included: moved in from an edge it runs past, made no larger than the area
// unless its minimum size is larger.
TEST_F(QtPlacement, ShownWindowIsKeptInsideTheAvailableArea) {
    // The available area leaves out panels and docks, so it can be smaller than the screen and
    // need not begin at 0,0.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        const char* name;
        QRect placed;
        QSize minimum;
        QSize kept;  // the client size afterwards (empty: what fits the area)
    } cases[] = {
        {"inside", QRect(area.left() + 10, area.top() + 20, 200, 100), QSize(), QSize(200, 100)},
        {"past the bottom right", QRect(area.right() - 50, area.bottom() - 40, 200, 100), QSize(), QSize(200, 100)},
        {"past the top left", QRect(area.left() - 80, area.top() - 30, 200, 100), QSize(), QSize(200, 100)},
        {"larger than the area", QRect(area.left() + 5, area.top() + 5, area.width() + 300, area.height() + 200),
         QSize(), QSize()},
        {"minimum wider than the area", QRect(area.left() + 40, area.top(), area.width() + 100, 100),
         QSize(area.width() + 100, 50), QSize(area.width() + 100, 100)},
    };
    // A default QSize is invalid, so the isValid tests below tell the cases without a minimum or
    // without an expected size from the others.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget form;
        if (c.minimum.isValid()) form.setMinimumSize(c.minimum);
        form.setGeometry(c.placed);
        form.show();
        QApplication::processEvents();
        // The window system may place a shown window elsewhere than asked, so the comparison
        // starts from where it really is, not from c.placed.
        const QRect before = form.geometry();
        KeepFormOnScreen(&form);
        const QRect frame = form.frameGeometry();
        if (c.kept.isValid()) EXPECT_EQ(form.size(), c.kept);
        // A window that must stay wider than the area cannot lie inside it. Its left edge has to
        // meet the area's, here moved in from 40 pixels to the right, and the containment check is
        // skipped.
        if (c.minimum.isValid()) {
            EXPECT_EQ(frame.left(), area.left());
            continue;
        }
        EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        if (area.contains(before)) EXPECT_EQ(form.geometry(), before) << "a window inside was moved";
    }
}

// A window without a stored placement opens in the middle of the available
// area; one placed already stays where it was put.
TEST_F(QtPlacement, UnplacedWindowIsCentred) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget form;
    form.resize(200, 100);
    CentreFormUnlessPlaced(&form);
    // Rectangles have whole pixels, so each axis may be off by one from rounding: 2 in all.
    EXPECT_LE((form.geometry().center() - area.center()).manhattanLength(), 2);

    QWidget placed;
    // setGeometry gives the window a position as well as a size, while resize above gives only a
    // size.
    placed.setGeometry(area.left() + 3, area.top() + 4, 200, 100);
    CentreFormUnlessPlaced(&placed);
    EXPECT_EQ(placed.pos(), QPoint(area.left() + 3, area.top() + 4));
}
