/*
 * Runs the output settings dialog on a private copy of the job. DlgSettings fills the form's
 * state, then InitControls prepares the depth list, slider and backup, WriteControls shows the
 * copy and loads the first preview, and after OK ReadControls collects the values that go back
 * into the job. Between these, the Ev handlers keep copy, controls and preview in step. The
 * updating flag holds back the loading and size handlers while controls are being filled, and busy
 * stops a frame load from starting inside another.
 */
#include "wsettings.h"

#include "CtlEx.h"
#include "Errors.h"
#include "FFBasic.h"
#include "FFSave.h"
#include "MiscProcs.h"
#include "CtlDisplay.h"
#include "Translator.h"
#include "TranslatorUi.h"
#include "UniIO.h"
#include "VCLUtils.h"
#include "winutils.h"
#include "wFormDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace pelta {

namespace {

// Column numbers in the depths list: the caption comes first and the bit count second, in the
// order VList_Add2 receives them.
constexpr int32_t kDepthText = 0, kDepthBits = 1;

struct DepthRow {
    int32_t bits;
    const char* caption;
};
constexpr DepthRow kDepthRows[] = {
    {32, "32-bit  (16M + alpha)"}, {24, "24-bit  (16M colors)"}, {16, "16-bit  (65k colors)"},
    {15, "15-bit  (32k colors)"},  {8, "8-bit  (256 colors)"},
};

// A read-only field that cannot take the focus and has the button colour as background, so it
// reads as a status display.
QLineEdit* StatusField(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    edit->setFocusPolicy(Qt::NoFocus);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, QApplication::palette().color(QPalette::Button));
    edit->setPalette(palette);
    return edit;
}

template <class T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// |integer| of the edit limited to 1..16000, or the fallback when it is no number.
int32_t SizeFrom(QLineEdit* edit, int32_t fallback) {
    bool ok = false;
    const qlonglong value = edit->text().trimmed().toLongLong(&ok);
    if (!ok) return fallback;
    // The sign is dropped before the limits apply: "-640" gives 640, "0" gives 1 and "20000" gives
    // 16000.
    return int32_t(std::clamp<qlonglong>(value < 0 ? -value : value, 1, 16000));
}

}  // namespace

TfrmSet::TfrmSet() {
    // Done first, since the destructor frees the frame even if InitControls never runs.
    ImgInit(frame);
    panView = Named(new QFrame(this), "panView");
    panView->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panView->setFixedSize(322, 242);
    barFrame = Named(new QSlider(Qt::Horizontal, this), "barFrame");
    barFrame->setTickPosition(QSlider::NoTicks);
    SetChangeHandler(barFrame, [this] { barFrameChange(); });
    edFrame = StatusField(this, "edFrame");
    edFrame->setFixedWidth(90);
    edFilename = StatusField(this, "edFilename");

    boxFormat = Named(new QGroupBox("Output File", this), "boxFormat");
    edName = Named(new QLineEdit(boxFormat), "edName");
    edName->setReadOnly(true);
    edCodec = Named(new QLineEdit(boxFormat), "edCodec");
    edCodec->setReadOnly(true);
    btnCodec = Named(new QPushButton("&Codec Settings...", boxFormat), "btnCodec");
    auto* format = new QGridLayout(boxFormat);
    format->addWidget(new QLabel("Name:", boxFormat), 0, 0);
    format->addWidget(edName, 0, 1);
    format->addWidget(new QLabel("Codec:", boxFormat), 1, 0);
    format->addWidget(edCodec, 1, 1);
    format->addWidget(btnCodec, 2, 1, Qt::AlignRight);

    boxSize = Named(new QGroupBox("Resolution and Color Depth", this), "boxSize");
    edResX = Named(new QLineEdit(boxSize), "edResX");
    edResY = Named(new QLineEdit(boxSize), "edResY");
    for (QLineEdit* edit : {edResX, edResY}) {
        edit->setFixedWidth(64);
        edit->setAlignment(Qt::AlignRight);
    }
    lstBPP = Named(new QComboBox(boxSize), "lstBPP");
    radDitherNone = Named(new QRadioButton("No dithering", boxSize), "radDitherNone");
    radDitherLite = Named(new QRadioButton("Lite dithering", boxSize), "radDitherLite");
    radDitherHeavy = Named(new QRadioButton("Heavy dithering", boxSize), "radDitherHeavy");
    auto* size = new QGridLayout(boxSize);
    size->addWidget(new QLabel("Width", boxSize), 0, 0);
    size->addWidget(new QLabel("Height", boxSize), 0, 2);
    size->addWidget(edResX, 1, 0);
    size->addWidget(new QLabel("X", boxSize), 1, 1, Qt::AlignCenter);
    size->addWidget(edResY, 1, 2);
    size->addWidget(new QLabel("Bits per pixel", boxSize), 2, 0, 1, 3);
    size->addWidget(lstBPP, 3, 0, 1, 4);
    size->addWidget(radDitherNone, 4, 0, 1, 4);
    size->addWidget(radDitherLite, 5, 0, 1, 4);
    size->addWidget(radDitherHeavy, 6, 0, 1, 4);
    size->setColumnStretch(3, 1);

    btnOK = Named(new QPushButton("OK", this), "btnOK");
    btnOK->setDefault(true);
    btnCancel = Named(new QPushButton("Cancel", this), "btnCancel");
    btnUndo = Named(new QPushButton("Undo...", this), "btnUndo");

    auto* status = new QHBoxLayout;
    status->addWidget(edFrame);
    status->addWidget(edFilename, 1);
    auto* left = new QVBoxLayout;
    left->addWidget(panView);
    left->addWidget(barFrame);
    left->addLayout(status);
    left->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnUndo);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* right = new QVBoxLayout;
    right->addWidget(boxFormat);
    right->addWidget(boxSize);
    right->addStretch();
    right->addLayout(buttons);
    auto* form = new QHBoxLayout(this);
    form->addLayout(left);
    form->addLayout(right, 1);
    form->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnOK, &QPushButton::clicked, this, [this] { done(1); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(2); });
    connect(btnUndo, &QPushButton::clicked, this, [this] { EvUndoChanges(); });
    connect(btnCodec, &QPushButton::clicked, this, [this] { EvChangeCodec(); });
    // editingFinished comes on Enter or when the field loses the focus, so the preview is not
    // rebuilt for each typed digit.
    connect(edResX, &QLineEdit::editingFinished, this, [this] { EvResChanged(); });
    connect(edResY, &QLineEdit::editingFinished, this, [this] { EvResChanged(); });
    // activated is sent for a choice by the user only, so filling the list or setting its index in
    // code does not call lstBPPChange.
    connect(lstBPP, &QComboBox::activated, this, [this] { lstBPPChange(); });
}

// DoneControls has already freed the frame on the normal path; this covers an exception that skips
// it.
TfrmSet::~TfrmSet() { ImgFree(frame); }

void TfrmSet::InitControls() {
    // Stays set until WriteControls clears it, so slider signals raised during the setup load no
    // frame.
    updating = true;
    Preview_Init(preview, panView, 1);
    hasFiles = names && !names->empty();
    if (work->forceCompatibility) MakeCompatibleRes(work->resX, work->resY);
    *backup = *work;  // Undo returns to the compatible size
    FFSaveSetFormat(work->videoSave, work->videoFmtID);
    VList_Prepare2(depths);
    // A depth is offered only when FFGetSaveBpp returns it unchanged for the chosen format. The
    // list can therefore end up empty, which WriteBPP and ReadBPP allow for.
    for (const DepthRow& row : kDepthRows)
        if (FFGetSaveBpp(work->videoFmtID, row.bits) == row.bits) VList_Add2(*depths, TranGet(row.caption), row.bits);
    FillCombo();
    // The clone takes the place of the plain slider, so barFrame must be switched before the range
    // and steps are set. If no clone comes back, the plain slider stays in use.
    QTrackBar2* clone = CloneTrackBar2(barFrame, true);
    if (clone) barFrame = clone;
    // Positions are zero-based: five files give 0..4. Without files the range is 0..0 and the bar
    // is disabled.
    barFrame->setRange(0, std::max<int>(hasFiles ? int(names->size()) - 1 : 0, 0));
    barFrame->setSingleStep(1);
    barFrame->setPageStep(1);
    barFrame->setEnabled(hasFiles);
    TWinControl_Enable(boxFormat, allowChanges);
    TWinControl_Enable(boxSize, allowChanges);
    btnUndo->setEnabled(allowChanges);
}

// Combo row i must stay row i of depths, because ReadBPP uses the combo's index directly to look
// up the bit count.
void TfrmSet::FillCombo() {
    lstBPP->clear();
    for (int32_t i = 0; i < VList_GetCount(*depths); ++i) {
        std::string caption;
        VList_GetStr(*depths, i, kDepthText, caption, "");
        lstBPP->addItem(QString::fromStdString(caption));
    }
}

void TfrmSet::WriteControls() {
    updating = true;
    TEdit_SetInt(edResX, work->resX);
    TEdit_SetInt(edResY, work->resY);
    edName->setText(QString::fromStdString(work->videoName));
    edName->setCursorPosition(0);
    WriteCodecName();
    WriteBPP();
    // The flag has to be cleared before EvFrameChanged, which would otherwise return without
    // loading the first preview.
    updating = false;
    EvFrameChanged();
}

void TfrmSet::WriteCodecName() {
    btnCodec->setEnabled(allowChanges && work->videoSave.hasOptions);
    edCodec->setText(QString::fromStdString(FFSaveCodecName(work->videoSave)));
    edCodec->setCursorPosition(0);
}

void TfrmSet::WriteBPP() {
    const int32_t count = VList_GetCount(*depths);
    const int32_t row = VList_FindInt(*depths, kDepthBits, work->bpp, 0);
    // Index -1 leaves the combo without a selection when no depth is available.
    lstBPP->setCurrentIndex(count > 0 ? row : -1);
    WriteDithering();
}

void TfrmSet::WriteDithering() {
    // The dithering buttons can be used only at 8 bits per pixel, and only when changes are
    // allowed.
    const bool eight = work->bpp == 8;
    for (QRadioButton* button : {radDitherNone, radDitherLite, radDitherHeavy})
        button->setEnabled(allowChanges && eight);
    (work->ditheringType == 1   ? radDitherLite
     : work->ditheringType == 2 ? radDitherHeavy
                                : radDitherNone)
        ->setChecked(true);
}

void TfrmSet::ReadControls() {
    const int32_t width = SizeFrom(edResX, work->resX);
    const int32_t height = SizeFrom(edResY, work->resY);
    // A size that really differs ends keepSourceSize. The comparison needs the old values, so it
    // comes before they are overwritten; leaving a field unchanged keeps the setting.
    if (work->keepSourceSize && (width != work->resX || height != work->resY)) work->keepSourceSize = 0;
    work->resX = width;
    work->resY = height;
    ReadBPP();
    ReadDithering();
}

void TfrmSet::ReadBPP() {
    // With no depths to choose from, the copy keeps the depth the job came with.
    if (VList_GetCount(*depths) == 0) return;
    const int row = lstBPP->currentIndex();
    if (row >= 0) work->bpp = VList_GetInt(*depths, row, kDepthBits, work->bpp);
}

void TfrmSet::ReadDithering() {
    work->ditheringType = radDitherLite->isChecked() ? 1 : radDitherHeavy->isChecked() ? 2 : 0;
}

std::string TfrmSet::GetFileName(int32_t index) const {
    if (!names || index < 0 || index >= int32_t(names->size())) return {};
    // Direction 1 follows the list; any other value counts from its end. With five names, index 1
    // then gives names[3]. An index outside the list gives an empty name.
    return work->previewDirection == 1 ? (*names)[size_t(index)] : (*names)[names->size() - 1 - size_t(index)];
}

void TfrmSet::ShowCurPos(int32_t index) {
    const int32_t count = names ? int32_t(names->size()) : 0;
    edFrame->setText(QString("%1 / %2").arg(index + 1).arg(count));
    edFilename->setText(QString::fromStdString(GetFileName(index)));
    edFilename->setCursorPosition(0);
    // repaint draws at once, where a normal update would wait for the event loop and could lag
    // behind the work that follows.
    edFrame->repaint();
    edFilename->repaint();
}

void TfrmSet::LoadFirstFrame(const std::string& name, Qimg& image) {
    UniInfoRec info;
    // UniInfo reports an unusable file by returning false, and the load is given up before a
    // reader is opened.
    if (!UniInfo(name, info, 1, 0, nullptr, nullptr)) MonAbort();
    UniStream reader;
    UniOpen(reader, info);
    MonSetCleanup([&reader] { UniClose(reader); });
    UniImgLoad(reader, image, 1, 0);
    UniClose(reader);
    ++framesLoaded;
}

// The frame as the output size distorts it, fitted into the panel. It is
// resized straight to the fitted size: the output size itself may be up to
// 16000 x 16000, far more memory than a preview deserves.
void TfrmSet::MakePreview() {
    if (!hasFiles || !ImgIsAllocated(frame) || frame.width <= 0 || frame.height <= 0) return;
    int32_t left = 0, top = 0, w = 0, h = 0;
    // The output size sets the proportions and the panel less its margins sets the box: with a
    // margin of 1, 322 x 242 leaves 320 x 240.
    CalcBoxResize(work->resX, work->resY, panView->width() - 2 * preview.margin,
                  panView->height() - 2 * preview.margin, false, left, top, w, h);
    Qimg sized;
    ImgInit(sized);
    MonProcQuiet("wsettings.MakePreview", [&] {
        ImgResize(&frame, &sized, w, h);
        Preview_Show(preview, sized);
    });
    // Outside the guarded body, so the scaled image is released even when resizing or showing it
    // fails.
    ImgFree(sized);
}

void TfrmSet::EvFrameChanged() {
    if (updating || busy) return;
    busy = true;
    CursorWait();
    MonProcQuiet("wsettings.EvFrameChanged", [&] {
        // This return leaves only the lambda, so the cursor and the busy flag are still restored
        // below.
        if (!hasFiles) return;
        const int32_t p = barFrame->value();
        LoadFirstFrame(GetFileName(p), frame);
        // Set after the load, so that barFrameChange can tell which position the frame in memory
        // belongs to.
        lastLoaded = p;
        ShowCurPos(p);
        MakePreview();
    });
    // A source file that cannot be previewed is no failure of the dialog; left in place, the error
    // would make DlgSettings report PELTA_ERR_LIBRARY.
    MonClearError();
    CursorNormal();
    busy = false;
}

void TfrmSet::barFrameChange() {
    auto* bar = dynamic_cast<QTrackBar2*>(barFrame);
    const int32_t p = barFrame->value();
    // While the bar is not idle only the position and file name follow it, as decoding a frame for
    // each step would be slow. An idle bar, or a plain slider, loads the frame unless it is the
    // one already loaded.
    if (!bar || bar->idle) {
        if (p != lastLoaded) EvFrameChanged();
    } else {
        ShowCurPos(p);
    }
}

void TfrmSet::EvResChanged() {
    if (updating) return;
    ReadControls();
    MakePreview();
}

void TfrmSet::lstBPPChange() {
    ReadBPP();
    // Writing back also updates the dithering buttons, whose state depends on the new depth.
    WriteBPP();
}

void TfrmSet::EvChangeCodec() {
    if (FFSaveDlg(work->videoSave, work->resX, work->resY, work->bpp)) {
        AppProcessMessages();
        WriteCodecName();
    }
}

void TfrmSet::EvUndoChanges() {
    // Yes is the default button. The backup itself is not changed, so undoing can be repeated and
    // leads to the same state each time.
    if (YesNo(TranGet("Undo all changes made in this dialog?"), 1) != 'Y') return;
    *work = *backup;
    WriteControls();
}

void TfrmSet::DoneControls() {
    // Set for good: a late signal from the slider or the size fields then cannot touch the frame
    // and preview released here.
    updating = true;
    ImgFree(frame);
    Preview_Done(preview);
    VList_Free(depths);
}

bool DlgSettings(PeltaRec& job, const std::vector<std::string>& names, const std::string& caption, bool allowChanges) {
    // Old errors are cleared first, so the check at the end sees only what this call caused.
    SetLastErrorRec(0);
    MonClearError();
    bool ok = false;
    try {
        TfrmSet form;
        form.setWindowTitle(QString::fromStdString(caption));
        form.work = std::make_unique<PeltaRec>(job);
        form.backup = std::make_unique<PeltaRec>(job);
        // The form keeps a pointer to the caller's list, which is enough because the form does not
        // outlive this call.
        form.names = &names;
        form.allowChanges = allowChanges;
        form.lastLoaded = -1;
        form.InitControls();
        form.WriteControls();
        TranControls(&form);
        CenterOnScreen(&form);
        ok = form.exec() == 1;
        if (ok) {
            // Reads the controls once more, since the dithering buttons have no handler and reach
            // the copy only here or when a size field is finished.
            form.ReadControls();
            job = *form.work;
        }
        form.DoneControls();
    } catch (...) {
        ok = false;
        // Returns directly, so this code is not replaced by the PELTA_ERR_LIBRARY check below.
        PeltaLastError.code = PELTA_ERR_UNEXPECTED;
        return false;
    }
    // A library error is recorded but leaves ok alone: after OK the job already holds the new
    // settings, and the result still says so.
    if (!MonNoError()) SetLastErrorRec(PELTA_ERR_LIBRARY);
    return ok;
}

}  // namespace pelta
