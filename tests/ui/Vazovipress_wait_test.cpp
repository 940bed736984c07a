/*
 * Checks that a wait form disables its main window while shown and gives it back however the form
 * goes away: by close, hide, reject, destruction or an exception unwinding a guard. A fixture
 * shows a main window holding one button and puts the form on it, so each test starts from an
 * enabled window and reads the effect through isEnabled().
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <stdexcept>

#include "Vazovipress_wait.h"

namespace {

class WaitForm : public ::testing::Test {
protected:
    void SetUp() override {
        main_.setCentralWidget(button_ = new QPushButton("Start"));
        main_.show();
    }
    // Declared before wait_, so it is constructed first and destroyed last; wait_ holds its
    // address from construction.
    QMainWindow main_;
    QPushButton* button_ = nullptr;
    TForm_Wait wait_{&main_};
};

TEST_F(WaitForm, ShowsTheTextAndBlocksTheMainWindowUntilClosed) {
    wait_.ShowWaitText("Waiting destination ...");
    EXPECT_TRUE(wait_.isVisible());
    EXPECT_FALSE(wait_.isModal());
    EXPECT_EQ(wait_.Panel_Msg->text(), "Waiting destination ...");
    EXPECT_FALSE(main_.isEnabled());
    EXPECT_FALSE(button_->isEnabled());
    EXPECT_TRUE(wait_.isEnabled());  // the panel itself is not greyed out with the main window
    wait_.close();
    EXPECT_FALSE(wait_.isVisible());
    EXPECT_TRUE(main_.isEnabled());
    EXPECT_TRUE(button_->isEnabled());
}

TEST_F(WaitForm, EveryWayOfGoingAwayEnablesTheMainWindow) {
    wait_.ShowWaitText("a");
    wait_.hide();
    EXPECT_TRUE(main_.isEnabled());
    wait_.ShowWaitText("b");
    wait_.reject();
    EXPECT_TRUE(main_.isEnabled());
    {
        TForm_Wait other(&main_);
        other.ShowWaitText("c");
        EXPECT_FALSE(main_.isEnabled());
    }  // destroyed while shown
    EXPECT_TRUE(main_.isEnabled());
}

TEST_F(WaitForm, GuardClosesTheFormWhenAWaitEndsByException) {
    try {
        WaitFormGuard guard(&wait_);
        guard.Show("Waiting destination ...");
        guard.Show("not shown again");
        EXPECT_EQ(wait_.Panel_Msg->text(), "Waiting destination ...");
        EXPECT_FALSE(main_.isEnabled());
        // Leaving the block destroys guard before the handler runs, so the checks after the catch
        // see its cleanup.
        throw std::runtime_error("drive gone");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(wait_.isVisible());
    EXPECT_TRUE(main_.isEnabled());
}

TEST_F(WaitForm, LeavesAWindowThatWasAlreadyDisabledDisabled) {
    // Disabled before the form is shown, so closing has to bring back the earlier state, not
    // simply enable.
    main_.setEnabled(false);  // another step's doing
    wait_.ShowWaitText("a");
    wait_.close();
    EXPECT_FALSE(main_.isEnabled());
}

TEST_F(WaitForm, HasTheDesignedSizeAndIsCentredOnTheMainWindow) {
    main_.setGeometry(100, 120, 640, 480);
    wait_.ShowWaitText("a");
    EXPECT_EQ(wait_.size(), QSize(232, 61));
    QPoint offset = wait_.frameGeometry().center() - main_.frameGeometry().center();
    // manhattanLength() is |dx| + |dy|: an offset of (2, 2) passes, (3, 2) fails. The slack
    // absorbs whole-pixel rounding of the centres.
    EXPECT_LE(offset.manhattanLength(), 4);
    wait_.close();
}

}  // namespace
