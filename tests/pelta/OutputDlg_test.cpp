// The output settings dialog driven with QTest offscreen, on pictures made by
// ImageMagick.
#include "DialogTestUtil.h"

#include "Common.h"
#include "CtlDisplay.h"
#include "CtlEx.h"
#include "FFDlg.h"
#include "Translator.h"
#include "wsettings.h"
#include "ConForm.h"
#include "PeltaMain.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

using namespace pelta;
using namespace dialogtest;

namespace {

// Each test follows one pattern. OnModal is given a handler first, because DlgSettings does not
// return until the dialog is closed. The handler then drives the form from inside that call and
// must close it, by a button or by done. done(1) counts as OK and makes DlgSettings return true,
// while done(2) makes it return false.
class OutputDlgTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        FFDlgInstall();
        job_ = PeltaAlloc();
    }
    // The job is freed and the translation cleared before the base class tears down, the reverse
    // of the order in SetUp.
    void TearDown() override {
        PeltaFree(job_);
        TranClear();
        DialogTest::TearDown();
    }
    // count pictures of 64 x 48 in colours that differ, as BMP files.
    std::vector<std::string> Pictures(int count) {
        static const char* colours[] = {"red", "green", "blue", "yellow", "cyan", "magenta", "white", "gray", "orange",
                                        "purple"};
        std::vector<std::string> names;
        // The names run from frame0.bmp upwards, and the colour index wraps at ten, so frame3.bmp
        // is yellow. Tests that check pixels rely on this order. The rectangle's corners are
        // inclusive, so 0,0 to 31,23 paints 32 x 24 pixels, the top left quarter of the picture.
        for (int i = 0; i < count; ++i) {
            names.push_back(Path("frame" + std::to_string(i) + ".bmp"));
            const std::string command = std::string("convert -size 64x48 xc:") + colours[i % 10] +
                                        " -fill black -draw 'rectangle 0,0 31,23' BMP3:" + names.back();
            // A failed convert is reported here but does not stop the loop, so the returned names
            // may include a file that was not made.
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
        return names;
    }
    // The extension of the name is what matters to the tests: it decides which depths the dialog
    // offers.
    void Output(const char* name) { PeltaSetOutputFile(job_, Path(name).c_str(), nullptr); }

    PeltaJob* job_ = nullptr;
};

// Keeps the order of the list, so a comparison checks the positions as well as the texts. The
// tests select depths by index and depend on those positions.
QStringList Items(QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

// The option is filled by hand because QSlider's own initStyleOption is protected. The result
// depends on the current slider position, so it must be asked for again after the bar has moved.
QPoint HandleCentre(QSlider* bar) {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.tickPosition = bar->tickPosition();
    option.subControls = QStyle::SC_All;
    return bar->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, bar).center();
}

// Answers the next question box with the button.
void Answer(QMessageBox::StandardButton button) {
    // Must be called before the click that opens the box, since that click does not return until
    // the box is answered. The cast to a reference throws if some other dialog turns up.
    OnModal([button](QDialog& dialog) {
        auto& box = dynamic_cast<QMessageBox&>(dialog);
        box.button(button)->click();
    });
}

TEST_F(OutputDlgTest, DepthListFollowsTheFormatAndDitheringOnlyAt8Bits) {
    // start is the job's depth before the dialog opens and stored the depth after OK. A depth the
    // format does not offer is replaced: 24 becomes 8 for out.flc, and 16, which is not in the
    // list for out.bmp, becomes 32.
    const struct {
        const char* output;
        QStringList depths;
        int32_t start;
        const char* selected;
        int32_t stored;
    } cases[] = {
        {"out.jpg", {"24-bit  (16M colors)"}, 24, "24-bit  (16M colors)", 24},
        {"out.flc", {"8-bit  (256 colors)"}, 24, "8-bit  (256 colors)", 8},
        {"out.bmp",
         {"32-bit  (16M + alpha)", "24-bit  (16M colors)", "15-bit  (32k colors)", "8-bit  (256 colors)"},
         16, "32-bit  (16M + alpha)", 32},
    };
    for (const auto& c : cases) {
        Output(c.output);
        job_->bpp = c.start;
        OnModal([&](QDialog& dialog) {
            auto& form = dynamic_cast<TfrmSet&>(dialog);
            EXPECT_EQ(Items(form.lstBPP), c.depths) << c.output;
            EXPECT_EQ(form.lstBPP->currentText(), c.selected);
            // Enabled needs both an 8-bit selection and a job that started at 8. No row starts at
            // 8, so the dithering buttons are expected to be off on opening in all three, even for
            // out.flc, where 8-bit is the only choice.
            EXPECT_EQ(form.radDitherLite->isEnabled(), std::string(c.selected).rfind("8-bit", 0) == 0 && c.start == 8);
            if (std::string(c.output) == "out.bmp") {
                // Choosing 8 bits enables dithering; back at 24 it is off again.
                form.lstBPP->setCurrentIndex(3);
                // The change handler is called directly, so the check does not depend on which
                // signals a selection made by code sends.
                form.lstBPPChange();
                EXPECT_TRUE(form.radDitherHeavy->isEnabled());
                form.radDitherHeavy->click();
                form.lstBPP->setCurrentIndex(1);
                form.lstBPPChange();
                EXPECT_FALSE(form.radDitherHeavy->isEnabled());
                // Index 0 is the 32-bit entry, so the OK below stores the 32 that the table
                // expects.
                form.lstBPP->setCurrentIndex(0);
                form.lstBPPChange();
            }
            QTest::mouseClick(form.btnOK, Qt::LeftButton);
        });
        EXPECT_TRUE(DlgSettings(*job_, {}, "Output", true));
        EXPECT_EQ(job_->bpp, c.stored) << c.output;
    }
    // 8 bits with heavy dithering is kept on OK.
    Output("out.bmp");
    job_->bpp = 8;
    // Type 0 opens with the "none" button checked, and choosing heavy stores 2.
    job_->ditheringType = 0;
    OnModal([&](QDialog& dialog) {
        auto& form = dynamic_cast<TfrmSet&>(dialog);
        EXPECT_TRUE(form.radDitherNone->isChecked());
        EXPECT_TRUE(form.radDitherLite->isEnabled());
        form.radDitherHeavy->click();
        form.done(1);
    });
    EXPECT_TRUE(DlgSettings(*job_, {}, "Output", true));
    EXPECT_EQ(job_->ditheringType, 2);
}

TEST_F(OutputDlgTest, SizeFieldsOkCancelAndKeepSourceSize) {
    Output("out.bmp");
    job_->resX = 320;
    job_->resY = 240;
    job_->keepSourceSize = -1;
    // The rows share one job and run in order, each starting from what the row before left. The
    // third leaves 640 x 16000, so "abc" in the fourth falls back to 640 while the height becomes
    // 480, and keepSourceSize stays 0 from then on.
    const struct {
        const char* width;
        const char* height;
        bool ok;
        int32_t resX, resY;
        int32_t keep;
    } cases[] = {
        {"320", "240", true, 320, 240, -1},      // unchanged: keepSourceSize stays
        {"-640", "20000", false, 320, 240, -1},  // Cancel changes nothing
        {"-640", "20000", true, 640, 16000, 0},  // sign dropped, limited; keepSourceSize cleared
        {"abc", "480", true, 640, 480, 0},       // no number: the previous width
    };
    for (const auto& c : cases) {
        OnModal([&](QDialog& dialog) {
            auto& form = dynamic_cast<TfrmSet&>(dialog);
            form.edResX->setText(c.width);
            form.edResY->setText(c.height);
            form.EvResChanged();
            QTest::mouseClick(c.ok ? form.btnOK : form.btnCancel, Qt::LeftButton);
        });
        EXPECT_EQ(DlgSettings(*job_, {}, "Output", true), c.ok);
        EXPECT_EQ(job_->resX, c.resX) << c.width;
        EXPECT_EQ(job_->resY, c.resY) << c.height;
        EXPECT_EQ(job_->keepSourceSize, c.keep) << c.width;
    }
}

// With compatibility forced, 350 x 238 already shows as 352 x 240 when the dialog opens, both
// multiples of 16. Undo goes back to that corrected size, not to the numbers in the job, and
// restores the depth too.
TEST_F(OutputDlgTest, UndoReturnsToTheCompatibleSize) {
    Output("out.bmp");
    PeltaForceCompatibility(job_, 1);
    job_->resX = 350;
    job_->resY = 238;
    OnModal([&](QDialog& dialog) {
        auto& form = dynamic_cast<TfrmSet&>(dialog);
        EXPECT_EQ(form.edResX->text(), "352");
        EXPECT_EQ(form.edResY->text(), "240");
        form.edResX->setText("500");
        form.EvResChanged();
        form.lstBPP->setCurrentIndex(3);
        form.lstBPPChange();
        // No: nothing changes. Yes: back to the state the dialog opened with.
        Answer(QMessageBox::No);
        // Answering No must leave the typed 500 in place.
        QTest::mouseClick(form.btnUndo, Qt::LeftButton);
        EXPECT_EQ(form.edResX->text(), "500");
        Answer(QMessageBox::Yes);
        QTest::mouseClick(form.btnUndo, Qt::LeftButton);
        EXPECT_EQ(form.edResX->text(), "352");
        EXPECT_EQ(form.lstBPP->currentText(), "24-bit  (16M colors)");
        form.done(1);
    });
    EXPECT_TRUE(DlgSettings(*job_, {}, "Output", true));
    EXPECT_EQ(job_->resX, 352);
    EXPECT_EQ(job_->resY, 240);
}

// The last argument of DlgSettings, false here, locks the controls. OK still works and returns
// true, with the job's width left at 100.
TEST_F(OutputDlgTest, WithoutChangesAllowedTheControlsAreOff) {
    Output("out.jpg");
    job_->resX = 100;
    OnModal([&](QDialog& dialog) {
        auto& form = dynamic_cast<TfrmSet&>(dialog);
        for (QWidget* w : std::initializer_list<QWidget*>{form.edResX, form.edResY, form.lstBPP, form.radDitherNone,
                                                          form.btnCodec, form.btnUndo})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        EXPECT_TRUE(form.btnOK->isEnabled());
        // Empty list: no bar, no frame, an empty preview.
        EXPECT_FALSE(form.barFrame->isEnabled());
        EXPECT_EQ(form.framesLoaded, 0);
        EXPECT_FALSE(IsImgValid(form.preview.display->image));
        Inspect(dialog, "output-settings-locked");
        form.done(1);
    });
    EXPECT_TRUE(DlgSettings(*job_, {}, "Locked", false));
    EXPECT_EQ(job_->resX, 100);
}

// The bar counts from 0 and the label from 1, so ten pictures give a maximum of 9 and "1 / 10".
// The preview's offset of 96 on both axes comes from centring 128 x 48 in 320 x 240, inside an
// edge of one pixel.
TEST_F(OutputDlgTest, FrameBarLoadsOnReleaseOnlyAndPreviewShowsTheOutputShape) {
    const std::vector<std::string> names = Pictures(10);
    Output("out.jpg");
    job_->resX = 128;  // twice as wide as the pictures: the preview is stretched
    job_->resY = 48;
    OnModal([&](QDialog& dialog) {
        auto& form = dynamic_cast<TfrmSet&>(dialog);
        auto* bar = dynamic_cast<QTrackBar2*>(form.barFrame);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->maximum(), 9);
        EXPECT_EQ(form.framesLoaded, 1);
        EXPECT_EQ(form.edFrame->text(), "1 / 10");
        // 128 x 48 fits the panel: shown at its size, centred (never enlarged).
        EXPECT_EQ(form.preview.display->geometry(), QRect(1 + 96, 1 + 96, 128, 48));
        Inspect(dialog, "output-settings");
        QPoint thumb = HandleCentre(bar);
        QTest::mousePress(bar, Qt::LeftButton, {}, thumb);
        // While the mouse button is held, a move updates the number and the file name only. The
        // load counter stays at 1 until the release.
        bar->setValue(2);
        EXPECT_EQ(form.edFrame->text(), "3 / 10");
        EXPECT_EQ(form.edFilename->text().toStdString(), names[2]);
        EXPECT_EQ(form.framesLoaded, 1);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, thumb);
        EXPECT_EQ(form.framesLoaded, 2);
        EXPECT_EQ(form.lastLoaded, 2);
        // Releasing on the position already loaded loads nothing.
        thumb = HandleCentre(bar);
        // The handle now stands at value 2, so its centre had to be computed anew; the old point
        // belongs to value 0.
        QTest::mousePress(bar, Qt::LeftButton, {}, thumb);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, thumb);
        EXPECT_EQ(form.framesLoaded, 2);
        // The keyboard loads at once.
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        EXPECT_EQ(form.framesLoaded, 3);
        // The fourth picture (yellow, its black quarter 32 x 24) stretched to 128 x 48.
        const QImage shown = form.preview.display->grab().toImage();
        // Stretching doubles the width only, so the black quarter covers x 0 to 63 and y 0 to 23.
        // The point (60, 10) is black only if the picture was stretched, and (70, 10) lies just
        // past the edge.
        EXPECT_EQ(shown.pixelColor(100, 40), QColor(255, 255, 0));
        EXPECT_EQ(shown.pixelColor(60, 10), QColor(0, 0, 0));
        EXPECT_EQ(shown.pixelColor(70, 10), QColor(255, 255, 0));
        form.done(2);
    });
    EXPECT_FALSE(DlgSettings(*job_, names, "Preview", true));
}

TEST_F(OutputDlgTest, CodecSettingsReachTheJobOnlyOnOk) {
    Output("out.jpg");
    job_->videoSave.jpegQuality = 85;
    // The form shows 37% in both passes, because the codec dialog was accepted each time. Only
    // closing the outer dialog with OK carries the value into the job; otherwise it stays at 85.
    for (bool ok : {false, true}) {
        OnModal([&](QDialog& dialog) {
            auto& form = dynamic_cast<TfrmSet&>(dialog);
            EXPECT_EQ(form.edCodec->text(), "JPEG quality: 85%");
            // This inner handler is set from within the outer one, before the click that opens the
            // second dialog.
            OnModal([](QDialog& jpeg) {
                Child<QScrollbar2>(jpeg, "ScrollBar1")->setValue(37);
                jpeg.done(1);
            });
            QTest::mouseClick(form.btnCodec, Qt::LeftButton);
            EXPECT_EQ(form.edCodec->text(), "JPEG quality: 37%");
            form.done(ok ? 1 : 2);
        });
        EXPECT_EQ(DlgSettings(*job_, {}, "Codec", true), ok);
        EXPECT_EQ(job_->videoSave.jpegQuality, ok ? 37 : 85);
        // Puts back the starting quality, so the second pass also opens at 85%.
        job_->videoSave.jpegQuality = 85;
    }
}

}  // namespace

namespace {

// The dialog exports and the error check, as a host calls them.
TEST_F(OutputDlgTest, DialogExportsAndTheErrorCheck) {
    // Options of a sound format go to the audio save options, with no size.
    OnModal([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Ogg Vorbis Audio");
        dialog.done(1);
    });
    EXPECT_EQ(PeltaCodecDlg(job_, kFmtOgg, 320, 240, 24), -1);
    OnModal([](QDialog& dialog) {
        Child<QScrollbar2>(dialog, "ScrollBar1")->setValue(40);
        dialog.done(1);
    });
    EXPECT_EQ(PeltaCodecDlg(job_, kFmtJpeg, 320, 240, 24), -1);
    EXPECT_EQ(job_->videoSave.jpegQuality, 40);
    EXPECT_EQ(PeltaCodecDlg(nullptr, kFmtJpeg, 1, 1, 24), 0);
    EXPECT_EQ(PeltaLastError.code, PELTA_ERR_UNEXPECTED);
    // This platform's compressors have no configuration dialog of their own.
    EXPECT_EQ(PeltaAviCodecConfigureDlg(job_), 0);

    // The output settings of a list's files; OK writes back.
    const std::vector<std::string> names = Pictures(2);
    // The pictures exist before the wildcard is added, and the list is freed by the test once the
    // dialog has closed.
    PeltaList* list = PeltaListAlloc();
    PeltaListAdd(list, Path("frame*.bmp").c_str(), 8, nullptr, nullptr);
    Output("out.bmp");
    OnModal([](QDialog& dialog) {
        auto& form = dynamic_cast<TfrmSet&>(dialog);
        EXPECT_EQ(dialog.windowTitle(), "Video output");
        EXPECT_EQ(form.edFrame->text(), "1 / 2");
        // EvResChanged is not called here, yet the typed width still reaches the job on OK.
        form.edResX->setText("160");
        form.done(1);
    });
    EXPECT_EQ(PeltaOutputDlg(job_, list, "Video output", 1), -1);
    EXPECT_EQ(job_->resX, 160);
    PeltaListFree(list);

    // The check keeps the record; only a library error shows a box.
    std::vector<std::string> shown;
    RecordBoxes(shown);
    // Three records are tried in turn. An abort returns -1 without a box, a library error returns
    // -1 with one box, and no error returns 0, so the count of boxes stays at 1.
    PeltaLastError = {PELTA_ERR_ABORTED, 0, 0};
    EXPECT_EQ(PeltaCheckError(), -1);
    EXPECT_TRUE(shown.empty());
    PeltaLastError = {PELTA_ERR_LIBRARY, kMonGroupFile, 1};
    EXPECT_EQ(PeltaCheckError(), -1);
    // An assertion that ends the test, because the next line reads shown[0].
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], MonErrorText(kMonGroupFile, 1));
    EXPECT_EQ(PeltaLastError.code, PELTA_ERR_LIBRARY);
    PeltaLastError = {PELTA_ERR_OK, 0, 0};
    EXPECT_EQ(PeltaCheckError(), 0);
    EXPECT_EQ(shown.size(), 1u);
}

}  // namespace
