/*
 * Checks that a scoped recorder answers message boxes from a script in order and keeps their text,
 * title and flags, and that the message pump runs on the thread marked as the UI thread but not on
 * another.
 */
#include "AppSeams.h"

#include <gtest/gtest.h>

#include <thread>

TEST(AppSeams, RecorderKeepsBoxesAndAnswersFromScript) {
    MarkUiThread();
    ScopedMessageBoxRecorder boxes;
    boxes->script({IDYES, IDNO});
    EXPECT_EQ(ShowMessageBox("one", "Question", MB_YESNO | MB_ICONQUESTION), IDYES);
    EXPECT_EQ(ShowMessageBox("two", "Question", MB_YESNO | MB_ICONQUESTION), IDNO);
    // Both scripted answers are used up by now, and this box still gets IDOK.
    EXPECT_EQ(ShowMessageBox("three", "Error", MB_OK | MB_ICONSTOP), IDOK);
    auto shown = boxes->shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].text, "three");
    EXPECT_EQ(shown[2].title, "Error");
    EXPECT_EQ(shown[2].flags, unsigned(MB_OK | MB_ICONSTOP));
}

TEST(AppSeams, PumpRunsOnlyOnTheUiThread) {
    MarkUiThread();
    int pumped = 0;
    SetMessagePump([&] { ++pumped; });
    ProcessMessages();
    std::thread([] { ProcessMessages(); }).join();
    SetMessagePump(nullptr);
    EXPECT_EQ(pumped, 1);
}
