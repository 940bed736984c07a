#include <gtest/gtest.h>

#include <QFont>
#include <QLabel>
#include <QApplication>

#include "Lib_font.h"
#include "Lib_showx.h"

namespace {

TEST(CdSpeedText, IsTheChangeSinceTheLastCallAtSingleSpeed) {
    struct Step {
        int64_t counter;
        const char* text;
    };
    // Starts from 0 like the labels do at program start.
    const Step steps[] = {
        {600, "8x"},      // 600 sectors in a second: 8x
        {674, " "},       // 74 more: below 1x, a blank
        {674, " "},       // nothing moved
        {75674, "1000x"}, // a jump shows once
        {75000, " "},     // a counter that went back shows a blank
        {75150, "2x"},
    };
    int64_t previous = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(CdSpeedText(s.counter, previous), s.text) << s.counter;
        EXPECT_EQ(previous, s.counter);
    }
}

TEST(ShowSpeed, ReadAndWriteLabelsFollowTheirOwnCounters) {
    QLabel read, write;
    ShowReadSpeed(&read);  // takes up whatever earlier tests left
    ShowWriteSpeed(&write);
    ReadSpeedCounter += 600;
    WriteSpeedCounter += 74;
    ShowReadSpeed(&read);
    ShowWriteSpeed(&write);
    EXPECT_EQ(read.text(), "8x");
    EXPECT_EQ(write.text(), " ");
    WriteSpeedCounter += 16 * 75;
    ShowReadSpeed(&read);
    ShowWriteSpeed(&write);
    EXPECT_EQ(read.text(), " ");
    EXPECT_EQ(write.text(), "16x");
}

TEST(GetUiFontName, IsReadOnceAndKept) {
    std::string first = GetUiFontName();
    EXPECT_FALSE(first.empty());
    const QFont saved = QApplication::font();
    QApplication::setFont(QFont("Courier"));
    EXPECT_EQ(GetUiFontName(), first);
    QApplication::setFont(saved);
}

}  // namespace
