// The dialog kit and the codec option dialogs, driven with QTest offscreen.
#include "DialogTestUtil.h"

#include "CtlDisplay.h"
#include "CtlEx.h"
#include "CtlPopup.h"
#include "CtlSlider.h"
#include "FFDlg.h"
#include "ConForm.h"
#include "Translator.h"
#include "ctlPreview.h"
#include "wDlgBit.h"
#include "wDlgChoose.h"
#include "wDlgMPG.h"
#include "wDlgOne.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>

using namespace pelta;
using namespace dialogtest;

namespace {

// Builds the kit's sliders, previews, displays and pop-up menus on small host widgets and checks
// them directly, then runs the codec option dialogs through FFSaveDlg. PopupDisplay and FFSaveDlg
// come back only once their menu or dialog has closed, so OnPopup or OnModal is armed before the
// call. The armed step then runs inside that nested event loop, works the controls and closes the
// dialog. The choice travels back in the FFSaveRec given to FFSaveDlg, which is checked after the
// call returns.
class KitTest : public DialogTest {};

// The first four fields go into Slider_Prepare, the rest are what the bar must show. Positions
// count the steps in the range and the page is measured in steps: 0 to 10 by 0.5 gives 20
// positions, and a page of 2 gives 4.
struct PrepareCase {
    double minimum, maximum, step, page;
    int positions;
    int pageStep;
    bool enabled;
};

TEST_F(KitTest, SliderPrepareSetsPositionsPageAndEnabling) {
    const PrepareCase cases[] = {
        {0, 100, 1, 5, 100, 5, true},
        {0, 100, 0, 5, 0, 0, true},     // step 0: no positions
        {10, 5, 1, 1, 0, 1, false},     // maximum below minimum: empty range, disabled
        {0, 10, 0.5, 2, 20, 4, true},
    };
    for (const PrepareCase& c : cases) {
        QWidget host;
        auto* bar = new QScrollBar(Qt::Horizontal, &host);
        auto* edit = new QLineEdit(&host);
        SliderRec slider;
        Slider_Init(slider, bar, edit);
        // Slider_Init puts a clone in slider.bar, so the checks go through slider.bar and not
        // through the bar passed in.
        ASSERT_NE(slider.bar, nullptr);
        EXPECT_TRUE(edit->isReadOnly());
        Slider_Prepare(slider, 0, c.minimum, c.maximum, c.step, c.page);
        EXPECT_EQ(slider.positions, c.positions) << c.maximum << " " << c.step;
        EXPECT_EQ(slider.bar->maximum(), c.positions);
        EXPECT_EQ(slider.bar->isEnabled(), c.enabled);
        // The page step is compared only where the bar is enabled and has positions to page
        // through.
        if (c.enabled && c.positions) EXPECT_EQ(slider.bar->pageStep(), c.pageStep);
        // For the reversed range 10 to 5 the slider must not keep a maximum below its minimum.
        EXPECT_GE(slider.maximum, slider.minimum);
        Slider_Done(slider);
    }
}

TEST_F(KitTest, SliderCutsToItsDecimalsAndReportsTheReleaseOnce) {
    QWidget host;
    host.resize(300, 60);
    auto* bar = new QScrollBar(Qt::Horizontal, &host);
    bar->setGeometry(10, 10, 200, 20);
    auto* edit = new QLineEdit(&host);
    edit->setGeometry(220, 10, 60, 20);
    SliderRec slider;
    int calls = 0;
    std::vector<bool> finals;
    // Set before Slider_Init, since the clone takes its handler from the original bar.
    // Slider_OnChange runs first in the handler so that slider.final already describes this change
    // when it is recorded.
    SetChangeHandler(bar, [&] {
        ++calls;
        Slider_OnChange(slider);
        finals.push_back(slider.final);
    });
    Slider_Init(slider, bar, edit);  // the clone carries the handler
    EXPECT_EQ(slider.bar->geometry(), QRect(10, 10, 200, 20));
    // No decimals, 0 to 10 in steps of 0.1: 100 positions, finer than the whole numbers the edit
    // can show.
    Slider_Prepare(slider, 0, 0, 10, 0.1, 1);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    // A drag to position 37 of 100 over 0..10 gives 3.7, cut to 3 with no decimals.
    QTest::mousePress(slider.bar, Qt::LeftButton, {}, QPoint(100, 10));
    EXPECT_FALSE(slider.bar->idle);
    calls = 0;
    // The press alone may already have moved the bar and reported it; only reports from the drag
    // count from here on.
    finals.clear();
    slider.bar->setValue(37);
    EXPECT_EQ(Slider_GetFloat(slider), 3.0);
    EXPECT_EQ(edit->text(), "3");
    // With the button still held, the move is reported exactly once and not as final.
    ASSERT_EQ(finals, std::vector<bool>{false});
    QTest::mouseRelease(slider.bar, Qt::LeftButton, {}, QPoint(100, 10));
    EXPECT_TRUE(slider.bar->idle);
    // One more change with the flag set follows the release.
    EXPECT_EQ(finals.back(), true);
    // A keyboard step reports the flag set at once.
    finals.clear();
    // No mouse button is down, so there is no release to wait for and the step counts as final
    // straight away.
    slider.bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    ASSERT_FALSE(finals.empty());
    EXPECT_TRUE(finals.back());

    // With one decimal the same position keeps 3.7; the slider's own moves are silent.
    Slider_Prepare(slider, 1, 0, 10, 0.1, 1);
    calls = 0;
    // 3.7 in steps of 0.1 lands on position 37, and one decimal is enough to show it uncut.
    Slider_SetValue(slider, 3.7);
    EXPECT_EQ(edit->text(), "3.7");
    EXPECT_EQ(slider.bar->value(), 37);
    EXPECT_EQ(Slider_GetFloat(slider), 3.7);
    // A value above the range is held at the maximum, 10.
    Slider_SetValue(slider, 99);
    EXPECT_EQ(Slider_GetFloat(slider), 10.0);
    Slider_Done(slider);
}

TEST_F(KitTest, TrackBarCloneKeepsTicksAndTakesTheLayoutSlot) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* bar = new QSlider(Qt::Horizontal);
    bar->setTickPosition(QSlider::NoTicks);
    bar->setRange(0, 9);
    bar->setValue(4);
    layout->addWidget(bar);
    int calls = 0;
    // The handler is installed before cloning and calls stays at 0 until setValue, so the single
    // call expected below also shows that copying range and value to the clone reports nothing.
    SetChangeHandler(bar, [&] { ++calls; });
    QTrackBar2* clone = CloneTrackBar2(bar, true);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(layout->indexOf(clone), 0);
    EXPECT_EQ(clone->maximum(), 9);
    EXPECT_EQ(clone->value(), 4);
    EXPECT_EQ(clone->tickPosition(), QSlider::NoTicks);
    // Differs from the copied value 4; Qt signals a change only when the value really changes.
    clone->setValue(5);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(CloneTrackBar2(nullptr, true), nullptr);
}

// The panel is 322 by 242 with a border of 1, which leaves 320 by 240. A 640 by 480 image is
// halved to fill that. A 100 by 50 image keeps scale 1 and is centred at 1 + (320 - 100) / 2 = 111
// and 1 + (240 - 50) / 2 = 96.
struct PreviewCase {
    int width, height;
    QRect shown;
    double scale;
};

TEST_F(KitTest, PreviewFitsIntoThePanelOnlyShrinkingAndCentres) {
    const PreviewCase cases[] = {
        {640, 480, QRect(1, 1, 320, 240), 0.5},
        {100, 50, QRect(111, 96, 100, 50), 1.0},
        {320, 240, QRect(1, 1, 320, 240), 1.0},
    };
    for (const PreviewCase& c : cases) {
        QFrame panel;
        panel.resize(322, 242);
        PreviewRec preview;
        Preview_Init(preview, &panel, 1);
        Qimg image;
        ImgInit(image);
        _imgalloc_(image, c.width, c.height, 24, __LINE__, "test");
        Preview_Show(preview, image);
        EXPECT_EQ(preview.display->geometry(), c.shown) << c.width;
        EXPECT_DOUBLE_EQ(preview.scale, c.scale);
        EXPECT_TRUE(IsImgValid(preview.display->image));
        // The display holds an image of the shown size, 320 wide for the 640 wide source, so the
        // source can be freed before Preview_Done.
        EXPECT_EQ(preview.display->image.width, c.shown.width());
        ImgFree(image);
        Preview_Done(preview);
        EXPECT_EQ(preview.display, nullptr);
    }
    // An empty image shows nothing; a null display ignores everything.
    QFrame panel;
    panel.resize(322, 242);
    PreviewRec preview;
    Preview_Init(preview, &panel, 1);
    Qimg empty;
    ImgInit(empty);
    Preview_Show(preview, empty);
    EXPECT_FALSE(IsImgValid(preview.display->image));
    Preview_Done(preview);
    TDisplayControl* none = nullptr;
    Display_SetBounds(none, 0, 0, 1, 1);
    Display_ShowImg(none, empty);
    Display_Free(none);
}

TEST_F(KitTest, DisplayPaintsItsImageOnBlack) {
    QWidget panel;
    panel.resize(40, 40);
    TDisplayControl* display = Display_Create_VCL(&panel, 0, 0, 40, 40);
    // Grabbed before any image is set: the control paints its whole area black by itself.
    QImage blank = display->grab().toImage();
    EXPECT_EQ(blank.pixelColor(20, 20), QColor(Qt::black));
    Qimg image;
    ImgInit(image);
    _imgalloc_(image, 10, 10, 24, __LINE__, "test");
    // Only the red byte of each pixel is written, so the pure red expected at (5, 5) also needs
    // the other two bytes to be zero after allocation. The 10 by 10 image covers (5, 5) but not
    // (20, 20).
    for (int i = 0; i < 100; ++i) image.Data()[i * 3 + 2] = 255;  // red, stored blue-green-red
    Display_ShowImg(display, image);
    QImage drawn = display->grab().toImage();
    EXPECT_EQ(drawn.pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(drawn.pixelColor(20, 20), QColor(Qt::black));
    ImgFree(image);
    Display_Free(display);
}

TEST_F(KitTest, PopupItemsAndChoices) {
    std::string list;
    // The bar separates captions and numbers in the list, so it is dropped from the caption. The
    // number is stored with 100 added, 3 as 103, and PopupDisplay returns it without the 100.
    PopupAddItem(list, "a|b", 3);
    EXPECT_EQ(list, "ab|103|");
    PopupAddItem(list, "-", 0);
    PopupAddItem(list, "Last", 7);
    OnPopup("Last");
    EXPECT_EQ(PopupDisplay(10, 10, list), 7);
    OnPopup("");
    EXPECT_EQ(PopupDisplay(10, 10, list), K_AUTO);
    // No OnPopup is armed here, so an empty list has to return without putting up a menu; nothing
    // would close one.
    EXPECT_EQ(PopupDisplay(-1, -1, ""), K_AUTO);
}

// ---------------------------------------------------------------- codec dialogs

class CodecDlgTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // Comes after the base SetUp, which creates the application and initialises the VCL
        // utilities.
        FFDlgInstall();
    }
    // Translations outlive a test, so they are dropped here; otherwise a later test would look for
    // English captions and find translated ones.
    void TearDown() override {
        TranClear();
        DialogTest::TearDown();
    }
    // Initialises the record for its kind and then sets the format. Tests overwrite single fields
    // afterwards, so their start values replace whatever was set here.
    FFSaveRec Rec(int32_t format, int32_t kind = kSaveVideo) {
        FFSaveRec rec;
        FFSaveInit(rec, kind);
        FFSaveSetFormat(rec, format);
        return rec;
    }
};

// Gives null when no item is checked, so a caller has to test the result before using it.
QRadioButton* CheckedItem(QDialog& dialog) {
    for (QRadioButton* item : dialog.findChildren<QRadioButton*>())
        if (item->isChecked()) return item;
    return nullptr;
}

// Compares the caption as shown, after translation, and gives null when no item carries it.
QRadioButton* ItemCaptioned(QDialog& dialog, const QString& caption) {
    for (QRadioButton* item : dialog.findChildren<QRadioButton*>())
        if (item->text() == caption) return item;
    return nullptr;
}

// One dialog with its record field before and after. The field is a member pointer, so a single
// loop can set and check a different field for each format. A null pick accepts the item the
// dialog checked by itself.
struct ChoiceCase {
    int32_t format;
    const char* title;
    int items;
    int32_t start;
    const char* shownChecked;
    const char* pick;
    int32_t FFSaveRec::*field;
    int32_t stored;
};

TEST_F(CodecDlgTest, ChoiceDialogsWriteBackOnlyOnOk) {
    // TGA starts at 7, which matches neither of its two items: the dialog shows RLE and OK stores
    // 1. For TIFF the stored numbers begin at 1 for Uncompressed, and LZW is 5.
    const ChoiceCase cases[] = {
        {kFmtTga, "TGA Compression", 2, 7, "RLE Compressed", nullptr, &FFSaveRec::tgaCodec, 1},
        {kFmtTiff, "TIFF Compression", 8, 1, "Uncompressed", "LZW Compressed", &FFSaveRec::tifCompression, 5},
        {kFmtSgi, "SGI Compression", 2, 1, "RLE Compressed", "Uncompressed", &FFSaveRec::sgiCodec, 0},
        {kFmtSunRaster, "RAS Compression", 2, 0, "Uncompressed", "RLE Compressed", &FFSaveRec::rasCodec, 1},
        {kFmtPnm, "PNM Format", 2, 0, "Binary Encoded", "ASCII Encoded", &FFSaveRec::pnmCodec, 1},
    };
    for (const ChoiceCase& c : cases) {
        for (bool ok : {true, false}) {
            FFSaveRec rec = Rec(c.format);
            rec.*c.field = c.start;
            OnModal([&](QDialog& dialog) {
                EXPECT_EQ(dialog.windowTitle(), c.title);
                EXPECT_EQ(dialog.findChildren<QRadioButton*>().size(), c.items);
                // A failed assertion leaves only this step; OnModal then rejects the dialog, so
                // FFSaveDlg still returns.
                ASSERT_NE(CheckedItem(dialog), nullptr);
                EXPECT_EQ(CheckedItem(dialog)->text(), c.shownChecked);
                auto* group = Child<QGroupBox>(dialog, "radOpt");
                // Longer lists grow the group by 20 pixels an item plus 26 for its frame and
                // title: eight TIFF items make 186.
                if (c.items > 2) EXPECT_EQ(group->height(), c.items * 20 + 26);
                if (ok) Inspect(dialog, std::string("codec-") + c.title);
                if (c.pick) ItemCaptioned(dialog, c.pick)->click();
                QTest::mouseClick(Child<QPushButton>(dialog, ok ? "btnOK" : "btnCancel"), Qt::LeftButton);
            });
            EXPECT_EQ(FFSaveDlg(rec, 320, 240, 24), ok) << c.title;
            // Cancel must keep even a start value the dialog could not show, such as the 7 for
            // TGA.
            EXPECT_EQ(rec.*c.field, ok ? c.stored : c.start) << c.title << " ok=" << ok;
        }
    }
}

TEST_F(CodecDlgTest, ChoiceDialogIsTranslatedAndWidensForItsCaptions) {
    TranSet("Uncompressed", "Ohne Kompression, jedes Byte so wie es ist");
    FFSaveRec rec = Rec(kFmtTga);
    OnModal([&](QDialog& dialog) {
        EXPECT_NE(ItemCaptioned(dialog, "Ohne Kompression, jedes Byte so wie es ist"), nullptr);
        // The long caption has to fit: Inspect fails if a radio button is narrower than its text
        // needs or leaves its parent.
        Inspect(dialog, "codec-TGA-translated");
        dialog.done(1);
    });
    EXPECT_TRUE(FFSaveDlg(rec, 320, 240, 24));
}

TEST_F(CodecDlgTest, JpegQualitySliderDragOkAndCancel) {
    for (bool ok : {true, false}) {
        FFSaveRec rec = Rec(kFmtJpeg);
        rec.jpegQuality = 85;
        OnModal([&](QDialog& dialog) {
            auto* value = Child<QLineEdit>(dialog, "edValue");
            EXPECT_EQ(value->text(), "85");
            EXPECT_TRUE(value->isReadOnly());
            auto* bar = Child<QScrollbar2>(dialog, "ScrollBar1");
            EXPECT_EQ(bar->maximum(), 100);
            EXPECT_EQ(bar->pageStep(), 5);
            if (ok) Inspect(dialog, "codec-JPEG-Quality");
            QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() / 2));
            bar->setValue(37);
            QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() / 2));
            // Sets 37 again after the release, so the text and the stored quality do not depend on
            // where the mouse press and release left the bar.
            bar->setValue(37);
            EXPECT_EQ(value->text(), "37");
            QTest::mouseClick(Child<QPushButton>(dialog, ok ? "btnOK" : "btnCancel"), Qt::LeftButton);
        });
        EXPECT_EQ(FFSaveDlg(rec, 320, 240, 24), ok);
        EXPECT_EQ(rec.jpegQuality, ok ? 37 : 85);
    }
}

TEST_F(CodecDlgTest, OneValueDialogsShowTheirRangesWithoutDecimals) {
    // Start is the value in the record when the dialog opens, maximum the end of the bar, and
    // moveTo the position set by the step and expected back in the record.
    struct Case {
        int32_t format, kind;
        int32_t FFSaveRec::*field;
        int32_t start, maximum, moveTo;
        const char* title;
        const char* label;
    } cases[] = {
        {kFmtPng, kSaveVideo, &FFSaveRec::pngLevel, 7, 9, 3, "PNG Compression Level", ""},
        {kFmtOgg, kSaveAudio, &FFSaveRec::oggQualitySetting, 4, 10, 8, "Ogg Vorbis Audio", "Quality"},
    };
    for (const Case& c : cases) {
        FFSaveRec rec = Rec(c.format, c.kind);
        rec.*c.field = c.start;
        OnModal([&](QDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle(), c.title);
            EXPECT_EQ(Child<QGroupBox>(dialog, "GroupBox1")->title(), c.label);
            auto* value = Child<QLineEdit>(dialog, "edValue");
            EXPECT_EQ(value->text(), QString::number(c.start));
            auto* bar = Child<QScrollbar2>(dialog, "ScrollBar1");
            EXPECT_EQ(bar->maximum(), c.maximum);
            Inspect(dialog, std::string("codec-") + c.title);
            bar->setValue(c.moveTo);
            // The bar moves in whole steps here, so the text must stay a whole number.
            EXPECT_FALSE(value->text().contains('.'));
            dialog.done(1);
        });
        EXPECT_TRUE(FFSaveDlg(rec, 320, 240, 24));
        EXPECT_EQ(rec.*c.field, c.moveTo);
    }
}

TEST_F(CodecDlgTest, HavDialogKeepsKeyFramesWhenTheTextIsNoNumber) {
    FFSaveRec rec = Rec(kFmtHav);
    rec.havCodec = 0;
    rec.havKeyFrames = 25;
    OnModal([&](QDialog& dialog) {
        EXPECT_EQ(CheckedItem(dialog)->text(), "BEST Codec");
        Inspect(dialog, "codec-HAV");
        ItemCaptioned(dialog, "FAST Codec")->click();
        // Text that is no number does not stop OK: the codec choice is still stored and only the
        // key frame count keeps its old 25.
        Child<QLineEdit>(dialog, "edKFM")->setText("abc");
        dialog.done(1);
    });
    EXPECT_TRUE(FFSaveDlg(rec, 320, 240, 24));
    EXPECT_EQ(rec.havCodec, 1);
    EXPECT_EQ(rec.havKeyFrames, 25);
    OnModal([&](QDialog& dialog) {
        Child<QLineEdit>(dialog, "edKFM")->setText("12");
        dialog.done(1);
    });
    EXPECT_TRUE(FFSaveDlg(rec, 320, 240, 24));
    EXPECT_EQ(rec.havKeyFrames, 12);
}

TEST_F(CodecDlgTest, MpegDialogFormatsRatesAndPresets) {
    FFSaveRec rec = Rec(kFmtMpeg);
    rec.mpgCodec = 3;
    rec.mpgBitRate = 2376;
    OnModal([&](QDialog& dialog) {
        auto& form = static_cast<TfrmDlgMPG&>(dialog);
        EXPECT_EQ(form.lstFormat->currentText(), "SVCD");
        Inspect(dialog, "codec-MPEG");
        // Choosing a format fills in its rate. The bytes box shows kilobytes for the kilobits in
        // the other box, 6000 / 8 = 750.
        form.lstFormat->setCurrentIndex(4);  // DVD
        EXPECT_EQ(form.edBits->text(), "6000");
        EXPECT_EQ(form.edBytes->text(), "750");
        form.edBytes->setText("20");
        // setText moves no focus, so the exit handler is called by hand. It carries the typed
        // value to the other box, 20 * 8 = 160.
        form.edBytesExit();
        EXPECT_EQ(form.edBits->text(), "160");
        form.edBits->setText("200000");
        // A rate above the limit is cut to 102400 and the bytes box follows with 12800.
        form.edBitsExit();
        EXPECT_EQ(form.edBits->text(), "102400");
        EXPECT_EQ(form.edBytes->text(), "12800");
        // Armed before the click, because the click does not return until the menu has closed. 300
        // kilobytes a second become 2400 kilobits.
        OnPopup("CDROM-2x (300 kbytes/s)");
        QTest::mouseClick(form.btnDataRates, Qt::LeftButton);
        EXPECT_EQ(form.edBits->text(), "2400");
        QTest::mouseClick(form.btnOK, Qt::LeftButton);
    });
    EXPECT_TRUE(FFSaveDlg(rec, 320, 240, 24));
    EXPECT_EQ(rec.mpgCodec, 4);
    EXPECT_EQ(rec.mpgBitRate, 2400);
    // Cancel after a format change keeps both.
    OnModal([&](QDialog& dialog) {
        // The record holds 4 and 2400 from the first run; a new format selected and then cancelled
        // must touch neither.
        static_cast<TfrmDlgMPG&>(dialog).lstFormat->setCurrentIndex(1);
        QTest::mouseClick(Child<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
    });
    EXPECT_FALSE(FFSaveDlg(rec, 320, 240, 24));
    EXPECT_EQ(rec.mpgCodec, 4);
    EXPECT_EQ(rec.mpgBitRate, 2400);
}

TEST_F(CodecDlgTest, MpegAudioDialogOffersThePresetsOfItsRange) {
    DlgBitRec narrow;
    narrow.lowest = 100;
    narrow.highest = 200;
    TfrmDlgBit form;
    form.rec = &narrow;
    // Only presets within 100 to 200 are offered, and they are numbered from 1 in the order
    // offered, not by their place in the full list.
    EXPECT_EQ(form.PresetItems(), "128 kbps|101|160 kbps|102|192 kbps|103|");
    DlgBitRec wide;
    form.rec = &wide;
    int items = 0;
    for (char ch : form.PresetItems()) items += ch == '|';
    // Each item ends its caption and its number with a bar, so 16 bars mean eight presets.
    EXPECT_EQ(items, 16);

    FFSaveRec rec = Rec(kFmtMpegAudio, kSaveAudio);
    rec.mpaBitRate = 224;
    OnModal([&](QDialog& dialog) {
        auto& bit = static_cast<TfrmDlgBit&>(dialog);
        EXPECT_EQ(bit.edBits->text(), "224");
        EXPECT_TRUE(bit.edBits->hasFocus());
        Inspect(dialog, "codec-MPEG-audio");
        OnPopup("320 kbps");
        QTest::mouseClick(bit.btnDataRates, Qt::LeftButton);
        EXPECT_EQ(bit.edBits->text(), "320");
        bit.done(1);
    });
    EXPECT_TRUE(FFSaveDlg(rec, 320, 240, 24));
    EXPECT_EQ(rec.mpaBitRate, 320);
    OnModal([&](QDialog& dialog) {
        // Typed rates are limited on OK: 9999 comes back as 384.
        static_cast<TfrmDlgBit&>(dialog).edBits->setText("9999");
        dialog.done(1);
    });
    EXPECT_TRUE(FFSaveDlg(rec, 320, 240, 24));
    EXPECT_EQ(rec.mpaBitRate, 384);
}

// No step is armed, so a dialog that did come up would stay open and block the test. Returning
// true at once is the proof that none was shown.
TEST_F(CodecDlgTest, FormatsWithoutADialogAcceptAtOnce) {
    for (int32_t format : {kFmtPcx, kFmtBmp, kFmtFlic, kFmtWav}) {
        FFSaveRec rec = Rec(format);
        EXPECT_TRUE(FFSaveDlg(rec, 320, 240, 24)) << format;
    }
}

}  // namespace
