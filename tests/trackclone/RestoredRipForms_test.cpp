// The WAV and MP3 file forms restored after a minimise: the window system
// shows them again (a spontaneous show), and their own start-up, which runs
// when they are opened, does not run again: typed tag texts stay, and the
// texts of a rip in progress stay as the rip left them.
#include <gtest/gtest.h>

// Before Qt, whose "slots" keyword is a macro.
#include "Lib_recstate.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QtTest/qtestspontaneevent.h>

#include <functional>
#include <memory>
#include <string>

#include "CopyProgramSupport.h"
#include "Lib_copysource.h"
#include "Registry.h"
#include "Trackclone_mp3file.h"
#include "Trackclone_msg.h"
#include "Trackclone_wavfile.h"

namespace {

void Restore(QWidget& form) {
    QShowEvent restore;
    QSpontaneKeyEvent::setSpontaneous(&restore);
    QApplication::instance()->notify(&form, &restore);
}

class RestoredRipForms : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QApplication* made = copyprogram::StartTestApplication("trackclone_tests")) app_.reset(made);
        InitTrackcloneMessages();
    }
    static void TearDownTestSuite() { app_.reset(); }
    void SetUp() override {
        SetRegistry(&registry_);
        saved_ = CopySource.record;
        DiscLayoutRecord r;
        InitLayoutRecord(r, kCpmImageName);
        r.sessionCount = 1;
        r.trackCount = 1;
        r.sessionFirstTrack[0] = r.sessionLastTrack[0] = 1;
        r.trackLastReadable[0] = 749;
        r.trackStart[1] = r.sessionLeadOut[0] = 750;
        CopySource.record = r;
    }
    void TearDown() override {
        CopySource.record = saved_;
        SetRegistry(nullptr);
    }

    static inline std::unique_ptr<QApplication> app_;
    MemoryRegistryStore registry_;
    DiscLayoutRecord saved_{};
};

TEST_F(RestoredRipForms, Mp3FormKeepsTheTypedTags) {
    TForm_MP3File form(nullptr, [] { return std::string("1"); });
    form.show();
    ASSERT_EQ(form.Edit_Title->text().toStdString(), "Track01");
    form.Edit_Title->setText("Overture");
    form.Edit_Artist->setText("The Band");
    Restore(form);
    EXPECT_EQ(form.Edit_Title->text().toStdString(), "Overture");
    EXPECT_EQ(form.Edit_Artist->text().toStdString(), "The Band");
    form.hide();
}

TEST_F(RestoredRipForms, WavFormKeepsTheRunsTexts) {
    TForm_WavFile form(nullptr, [] { return std::string("1"); });
    form.show();
    // What a rip in progress shows: its file.
    form.StatusBar_FileName->setText("/music/Track01.wav");
    Restore(form);
    EXPECT_EQ(form.StatusBar_FileName->text().toStdString(), "/music/Track01.wav");
    form.hide();
}

}  // namespace
