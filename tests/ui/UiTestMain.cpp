// The tests' own main: the application object must exist before any widget.
#include <gtest/gtest.h>

#include <QApplication>

#include "AppSeams.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    MarkUiThread();
    return RUN_ALL_TESTS();
}
