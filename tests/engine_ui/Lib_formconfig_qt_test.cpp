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
        QApplication::processEvents();
        SaveFormPlacement("Tunedisk", &form);
    }
    auto stored = ReadFormPlacement("Tunedisk");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, (FormPlacement{120, 90, 500, 300, 2}));

    QWidget form;
    form.setGeometry(0, 0, 200, 100);
    LoadFormPlacement("Tunedisk", &form);
    EXPECT_TRUE(form.windowState() & Qt::WindowMaximized);
    form.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(form.geometry(), QRect(120, 90, 500, 300));
}

TEST_F(QtPlacement, FixedSizeFormKeepsItsSizeAndIsClampedOnTheScreen) {
    QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    WriteFormPlacement("Tunedisk", {-30, screen.height() - 10, 400, 250, 0});
    QWidget form;
    form.setFixedSize(300, 200);
    LoadFormPlacement("Tunedisk", &form);
    // Clamped by the stored size: moved up until the stored height fits.
    EXPECT_EQ(form.geometry(), QRect(0, screen.height() - 250, 300, 200));
    EXPECT_EQ(form.windowState(), Qt::WindowNoState);
}
