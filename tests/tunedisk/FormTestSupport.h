// An offscreen application with Tunedisk's catalogue for the forms' tests, and
// the check that a form really paints something.
#pragma once

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

#include <set>

#include "AppSeams.h"
#include "TunediskTestSupport.h"

namespace formtest {

class TunediskForms : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "tunedisk_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) app_ = new QApplication(argc, argv);
        MarkUiThread();
        UseTunediskMessages();
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }

    static inline QApplication* app_ = nullptr;
};

// The widget as it is drawn: a picture of its size with more than a handful of
// colours (controls, texts and frames, not one flat fill).
inline ::testing::AssertionResult PaintsItsControls(QWidget& widget) {
    const QImage picture = widget.grab().toImage();
    if (picture.isNull() || picture.width() < 50 || picture.height() < 50)
        return ::testing::AssertionFailure() << "no picture of the window";
    std::set<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2) colours.insert(picture.pixel(x, y));
    if (colours.size() < 4) return ::testing::AssertionFailure() << colours.size() << " colours only";
    return ::testing::AssertionSuccess();
}

}  // namespace formtest
