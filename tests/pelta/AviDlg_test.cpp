// The AVI codec dialog over the library's compressor table, driven with QTest
// offscreen.
#include "DialogTestUtil.h"

#include "ConForm.h"
#include "FFBasic.h"
#include "FFDlg.h"
#include "FF_AVI.h"
#include "Translator.h"
#include "wDlgAVI.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <cctype>

using namespace pelta;
using namespace dialogtest;

namespace {

// Takes the first four characters as they stand, with no change of case, so the text must hold at
// least four.
uint32_t Fcc(const char* text) { return MakeFourCC(text[0], text[1], text[2], text[3]); }

class AviDlgTest : public DialogTest {
protected:
    // The codec table and the codec in use belong to the library, not to the fixture. Both are set
    // again before each test, so that quality or codec changes made elsewhere cannot decide which
    // row a dialog opens on.
    void SetUp() override {
        DialogTest::SetUp();
        FFDlgInstall();
        AviCodecsInit();
        Use("cvid");
    }
    // Undoes what a test may have left in the library's shared state: table entries, the codec in
    // use and translations. The base class is torn down last, after the library calls are done.
    void TearDown() override {
        AviCodecsInit();
        Use("cvid");
        TranClear();
        DialogTest::TearDown();
    }
    // Fills a fresh record from the code and makes it the codec in use, the one Current() reads
    // back.
    static void Use(const char* fourcc) {
        AviCodecRec rec;
        AviCodecDescribe(rec, Fcc(fourcc));
        AviUseVC(rec);
    }
    // The result refers to the library's own table entry, so it is no snapshot: a setting to be
    // compared later must be copied out first. The index is applied to the table fetched with zero
    // size and depth, and the code must be listed there.
    static const AviCodecRec& Entry(const char* fourcc) {
        const AviCodecRec* table = nullptr;
        AviCodecsGet(table, 0, 0, 0);
        const int32_t i = AviCodecIndexOf(Fcc(fourcc));
        EXPECT_GE(i, 0) << fourcc;
        return table[i];
    }
    static AviCodecRec Current() {
        AviCodecRec rec;
        AviGetVC(rec);
        return rec;
    }
    // Does not return until the dialog is closed, so a test registers its OnModal handler first.
    // OK gives true; Cancel and done(2) give false.
    static bool Run(std::string (&texts)[kAviAuthorTexts]) { return DlgAVI(320, 240, 24, texts); }
};

TEST_F(AviDlgTest, OpensOnTheCurrentCodecWithItsInformationAndBothPages) {
    std::string texts[kAviAuthorTexts] = {"Ann", "A comment", "", "", "Clip", "", ""};
    OnModal([&](QDialog& dialog) {
        auto& form = dynamic_cast<TfrmDlgAVI&>(dialog);
        EXPECT_EQ(form.windowTitle(), "Select AVI Video Format");
        EXPECT_EQ(form.lstWhat->count(), 3);
        EXPECT_EQ(form.lstWhat->currentIndex(), 0);
        ASSERT_GE(form.lstCodecs->currentRow(), 0);
        EXPECT_EQ(form.lstCodecs->currentItem()->text().toStdString(), Entry("cvid").description);
        // Upper-casing is meant for the hex digits but hits the whole string, so the code and the
        // trailing "h" are put back to lower case afterwards.
        EXPECT_EQ(form.labFCC->text(), QString("cvid,  %1h").arg(Fcc("cvid"), 8, 16, QChar('0')).toUpper().replace("CVID", "cvid").replace("H", "h"));
        EXPECT_EQ(form.labEncode->text(), "Yes");
        EXPECT_EQ(form.labInRes->text(), "320x240, 24-bit");
        const AviCodecRec& cvid = Entry("cvid");
        EXPECT_EQ(form.labOutRes->text(), QString("%1x%2, %3-bit").arg(cvid.width).arg(cvid.height).arg(cvid.bits));
        // Bold marks an output format that differs from the 320x240, 24-bit input in width, height
        // or depth.
        EXPECT_EQ(form.labOutRes->font().bold(), cvid.width != 320 || cvid.height != 240 || cvid.bits != 24);
        EXPECT_EQ(Child<QLineEdit>(dialog, "edArtist")->text(), "Ann");
        Inspect(dialog, "avi-codec-settings");
        form.PageControl1->setCurrentIndex(1);
        Inspect(dialog, "avi-author-info");
        // Closes with a result other than QDialog's Accepted, which is 1, so DlgAVI reports false.
        form.done(2);
    });
    EXPECT_FALSE(Run(texts));
}

TEST_F(AviDlgTest, OkTakesTheCodecItsSettingsAndTheTextsCancelNone) {
    // A codec without quality support: the bar is off at 0 and OK reads 0.
    const AviCodecRec* table = nullptr;
    const int32_t count = AviCodecsGet(table, 320, 240, 24);
    std::string plain;
    for (int32_t i = 0; i < count; ++i)
        if (table[i].usable && !table[i].canQuality && table[i].canKeyFrames) plain = table[i].description;
    // The loop above runs to the end, so the last matching codec is used. Key frame support is
    // required as well because the test goes on to operate the key frame box.
    ASSERT_FALSE(plain.empty()) << "no usable codec without quality support";
    // Cancel goes first, while cvid is still in use. After the OK pass the codec in use has
    // changed, and the check for an untouched cvid would no longer hold.
    for (bool ok : {false, true}) {
        std::string texts[kAviAuthorTexts] = {"Ann"};
        OnModal([&](QDialog& dialog) {
            auto& form = dynamic_cast<TfrmDlgAVI&>(dialog);
            const auto found = form.lstCodecs->findItems(QString::fromStdString(plain), Qt::MatchExactly);
            // The codec is picked by its description, so exactly one row may carry that text.
            ASSERT_EQ(found.size(), 1);
            form.lstCodecs->setCurrentItem(found[0]);
            EXPECT_FALSE(form.barQuality->isEnabled());
            EXPECT_EQ(form.barQuality->value(), 0);
            EXPECT_EQ(form.labQuality->text(), "0%");
            // Unchecked key frames store 0 whatever the edit holds.
            form.chkKFM->setChecked(true);
            form.edKFM->setText("99");
            // A real click turns the box from checked to unchecked. The edit still holds 99 but is
            // disabled, and OK must store 0, not 99.
            form.chkKFM->click();
            EXPECT_FALSE(form.edKFM->isEnabled());
            Child<QLineEdit>(dialog, "edArtist")->setText("Bob");
            QTest::mouseClick(ok ? form.btnOK : form.btnCancel, Qt::LeftButton);
        });
        EXPECT_EQ(Run(texts), ok);
        const AviCodecRec now = Current();
        if (ok) {
            // The codec taken is recognised in either of two ways: its video name contains the
            // chosen description, or its own description equals it.
            EXPECT_EQ(AVIGetVideoName(now.fourcc).find(plain) != std::string::npos || now.description == plain, true);
            EXPECT_EQ(now.quality, 0);
            EXPECT_EQ(now.keyFrameRate, 0);
            EXPECT_EQ(texts[0], "Bob");
        } else {
            EXPECT_EQ(now.fourcc, Fcc("cvid"));
            EXPECT_EQ(texts[0], "Ann");
        }
    }
}

TEST_F(AviDlgTest, ShowListsAndTheCurrentCodecStaysHighlighted) {
    std::string texts[kAviAuthorTexts];
    OnModal([&](QDialog& dialog) {
        auto& form = dynamic_cast<TfrmDlgAVI&>(dialog);
        const int compatible = form.lstCodecs->count();
        const QString current = form.lstCodecs->currentItem()->text();
        // Changing the list choice refills lstCodecs, so the highlighted row has to be found again
        // in the longer list. The codec's text is compared because its row number may differ.
        form.lstWhat->setCurrentIndex(2);
        const AviCodecRec* table = nullptr;
        EXPECT_EQ(form.lstCodecs->count(), AviCodecsGet(table, 0, 0, 0));
        EXPECT_GE(form.lstCodecs->count(), compatible);
        EXPECT_EQ(form.lstCodecs->currentItem()->text(), current);
        form.done(2);
    });
    Run(texts);
}

TEST_F(AviDlgTest, SystemDefaultsPersistInTheTableButCancelKeepsTheCurrentCodec) {
    // A usable codec with quality support, current with a quality of its own
    // (the setter notes it in the table entry too).
    const AviCodecRec* table = nullptr;
    const int32_t count = AviCodecsGet(table, 320, 240, 24);
    std::string fourcc;
    for (int32_t i = 0; i < count && fourcc.empty(); ++i)
        if (table[i].usable && table[i].canQuality) fourcc = FourCCToStr(table[i].fourcc);
    ASSERT_FALSE(fourcc.empty());
    // Copied before AviVCSetQuality runs, since that call also writes to the table entry and the
    // default could not be read from there afterwards.
    const int32_t defaultQuality = Entry(fourcc.c_str()).quality;
    // With a default of 33, the No and Yes answers below would leave the same bar value and prove
    // nothing.
    ASSERT_NE(defaultQuality, 33);
    AviCodecRec chosen = Entry(fourcc.c_str());
    AviVCSetQuality(chosen, 33);
    AviUseVC(chosen);
    std::string texts[kAviAuthorTexts];
    OnModal([&](QDialog& dialog) {
        auto& form = dynamic_cast<TfrmDlgAVI&>(dialog);
        EXPECT_EQ(form.barQuality->value(), 33);
        // No keeps everything; Yes reloads the defaults.
        OnModal([](QDialog& box) { dynamic_cast<QMessageBox&>(box).button(QMessageBox::No)->click(); });
        // The click returns only when the question box is closed, so the handler that answers it
        // has to be registered beforehand.
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        EXPECT_EQ(form.barQuality->value(), 33);
        OnModal([](QDialog& box) { dynamic_cast<QMessageBox&>(box).button(QMessageBox::Yes)->click(); });
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        EXPECT_EQ(form.barQuality->value(), defaultQuality);
        form.done(2);
    });
    EXPECT_FALSE(Run(texts));
    EXPECT_EQ(Entry(fourcc.c_str()).quality, defaultQuality);
    // Reloading the defaults changed the table entry, but the dialog was not accepted, so the
    // codec in use keeps its 33.
    EXPECT_EQ(Current().quality, 33);
    EXPECT_EQ(FourCCToStr(Current().fourcc), fourcc);
}

TEST_F(AviDlgTest, FourccCaseDoesNotMatterAndNothingSelectedIsReported) {
    TfrmDlgAVI form;
    DlgAviRec data;
    // The form is used without being run, so the test supplies the table and count its methods
    // search.
    form.data = &data;
    data.count = AviCodecsGet(data.table, 320, 240, 24);
    const int32_t index = AviCodecIndexOf(Fcc("cvid"));
    std::string upper = FourCCToStr(Fcc("cvid"));
    // std::toupper is defined only for unsigned char values and EOF, hence the cast before the
    // call.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(form.TableIndexOf(Fcc(upper.c_str())), index);
    // An unknown code falls back to entry 0, so a result of 0 does not prove a match.
    EXPECT_EQ(form.TableIndexOf(Fcc("zzzz")), 0);
    // Selecting with no row highlighted shows the error box and changes nothing.
    std::vector<std::string> shown;
    RecordBoxes(shown);
    form.SelectCodec(true);
    EXPECT_EQ(shown, std::vector<std::string>{"No compatible codec can be found."});
}

TEST_F(AviDlgTest, SaveOptionsDialogEditsTheInfoTagsAndTheCodec) {
    FFSaveRec rec;
    FFSaveInit(rec, kSaveVideo);
    FFSaveSetFormat(rec, kFmtAvi);
    FFSaveAddTag(rec, "IART", "first");
    FFSaveAddTag(rec, "IART", "second");
    OnModal([&](QDialog& dialog) {
        auto* artist = Child<QLineEdit>(dialog, "edArtist");
        // With two IART tags the edit shows the last one. Accepting writes "third" back to that
        // tag and leaves "first" alone, while the new subject adds an ISBJ tag, which makes three.
        EXPECT_EQ(artist->text(), "second");
        artist->setText("third");
        Child<QLineEdit>(dialog, "edSubject")->setText("topic");
        dynamic_cast<QDialog&>(dialog).done(1);
    });
    EXPECT_TRUE(FFSaveDlg(rec, 320, 240, 24));
    ASSERT_EQ(rec.tagCount, 3);
    EXPECT_EQ(rec.tags[0].value, "first");
    EXPECT_EQ(rec.tags[1].value, "third");
    EXPECT_EQ(rec.tags[2].id, "ISBJ");
    EXPECT_EQ(rec.aviCodec.fourcc, Fcc("cvid"));
    // Sound save options have no AVI dialog.
    FFSaveRec audio;
    FFSaveInit(audio, kSaveAudio);
    FFSaveSetFormat(audio, kFmtAvi);
    // No OnModal handler is registered here: the call has to return true without opening a dialog.
    EXPECT_TRUE(FFSaveDlg(audio, 0, 0, 0));
}

}  // namespace
