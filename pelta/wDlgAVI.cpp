/*
 * Shows a modal dialog that picks a video compressor with its quality, key-frame interval and data
 * rate, and edits seven author texts. DlgAVI builds a form and a DlgAviRec, links them, and runs
 * the form; the first show event then loads the codec table, fills the list and selects the
 * current codec. While the dialog is open, choosing a row copies its table entry into
 * data->current and rewrites the controls from it. ReadControls brings the controls back after OK.
 * The ready flag holds back the list handlers while code, not the user, changes the lists.
 */
#include "wDlgAVI.h"

#include "Errors.h"
#include "FFBasic.h"
#include "Translator.h"
#include "VCLUtils.h"
#include "winutils.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

namespace pelta {

namespace {

// Index i means the same author text in kAuthorLabels, kAuthorEdits, edAuthor and data->texts, so
// index 4 is "Name", "edName" and the INAM text. Reordering one array alone would put texts under
// the wrong label.
const char* const kAuthorLabels[kAviAuthorTexts] = {"Artist", "Comment", "Copyright", "Engineer",
                                                    "Name",   "Product", "Subject"};
const char* const kAuthorEdits[kAviAuthorTexts] = {"edArtist", "edComment", "edCopyright", "edEngineer",
                                                   "edName",   "edProduct", "edSubject"};

template <class T>
T* Named(T* widget, const char* name) {
    // Hands back the pointer it was given, so a widget can be created, named and assigned in one
    // expression without losing its concrete type.
    widget->setObjectName(name);
    return widget;
}

std::string Lower(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a byte above 127 gives where char is signed.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

QString Resolution(int32_t width, int32_t height, int32_t bits) {
    // One zero among the three is enough for the "not supported" text; otherwise 640, 480 and 24
    // give "640x480, 24-bit".
    if (width == 0 || height == 0 || bits == 0) return QString::fromStdString(TranGet("not supported"));
    return QString("%1x%2, %3-bit").arg(width).arg(height).arg(bits);
}

}  // namespace

TfrmDlgAVI::TfrmDlgAVI() {
    PageControl1 = Named(new QTabWidget(this), "PageControl1");
    // The two pages start without a parent; addTab gives them to PageControl1, which then owns and
    // deletes them.
    TabSheet1 = Named(new QWidget, "TabSheet1");
    TabSheet2 = Named(new QWidget, "TabSheet2");
    PageControl1->addTab(TabSheet1, "Codec Settings");
    PageControl1->addTab(TabSheet2, "Author Info");

    // Codec page.
    lstWhat = Named(new QComboBox(TabSheet1), "lstWhat");
    lstCodecs = Named(new QListWidget(TabSheet1), "lstCodecs");
    lstWhat->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    lstCodecs->setMinimumSize(340, 150);
    auto* labShow = Named(new QLabel("&Show:", TabSheet1), "labShow");
    labShow->setBuddy(lstWhat);
    auto* labCompressor = Named(new QLabel("&Compressor:", TabSheet1), "labCompressor");
    labCompressor->setBuddy(lstCodecs);

    boxCodecInfo = Named(new QGroupBox("Codec Information", TabSheet1), "boxCodecInfo");
    labFCC = Named(new QLabel(boxCodecInfo), "labFCC");
    labEncode = Named(new QLabel(boxCodecInfo), "labEncode");
    labInRes = Named(new QLabel(boxCodecInfo), "labInRes");
    labOutRes = Named(new QLabel(boxCodecInfo), "labOutRes");
    auto* info = new QGridLayout(boxCodecInfo);
    info->addWidget(new QLabel("FourCC:", boxCodecInfo), 0, 0);
    info->addWidget(labFCC, 0, 1, 1, 2);
    info->addWidget(new QLabel("Encoder:", boxCodecInfo), 1, 0);
    info->addWidget(labEncode, 1, 1, 1, 2);
    info->addWidget(new QLabel("Image Resolution:", boxCodecInfo), 2, 0);
    info->addWidget(new QLabel("Before:", boxCodecInfo), 2, 1);
    info->addWidget(labInRes, 2, 2);
    info->addWidget(new QLabel("After:", boxCodecInfo), 3, 1);
    info->addWidget(labOutRes, 3, 2);
    info->setColumnStretch(2, 1);
    for (QLabel* label : {labFCC, labEncode, labInRes, labOutRes}) label->setMinimumWidth(150);

    labQualTitle = Named(new QLabel("Compression &Quality:", TabSheet1), "labQualTitle");
    labQuality = Named(new QLabel(TabSheet1), "labQuality");
    labQuality->setMinimumWidth(40);
    barQuality = Named(new QScrollBar(Qt::Horizontal, TabSheet1), "barQuality");
    labQualTitle->setBuddy(barQuality);
    chkKFM = Named(new QCheckBox("&Key Frame Every", TabSheet1), "chkKFM");
    edKFM = Named(new QLineEdit(TabSheet1), "edKFM");
    labKFM = Named(new QLabel("frames", TabSheet1), "labKFM");
    chkDataRate = Named(new QCheckBox("&Data Rate", TabSheet1), "chkDataRate");
    edDataRate = Named(new QLineEdit(TabSheet1), "edDataRate");
    labDataRate = Named(new QLabel("kilobytes/s", TabSheet1), "labDataRate");
    for (QLineEdit* edit : {edKFM, edDataRate}) {
        edit->setFixedWidth(70);
        edit->setAlignment(Qt::AlignRight);
    }
    btnConfig = Named(new QPushButton("Con&figure...", TabSheet1), "btnConfig");
    btnAbout = Named(new QPushButton("&About...", TabSheet1), "btnAbout");
    Button1 = Named(new QPushButton("System Defaults...", TabSheet1), "Button1");

    auto* quality = new QHBoxLayout;
    quality->addWidget(labQualTitle);
    quality->addWidget(barQuality, 1);
    quality->addWidget(labQuality);
    auto* rates = new QGridLayout;
    rates->addWidget(chkKFM, 0, 0);
    rates->addWidget(edKFM, 0, 1);
    rates->addWidget(labKFM, 0, 2);
    rates->addWidget(chkDataRate, 1, 0);
    rates->addWidget(edDataRate, 1, 1);
    rates->addWidget(labDataRate, 1, 2);
    rates->setColumnStretch(3, 1);
    auto* codecButtons = new QHBoxLayout;
    codecButtons->addWidget(btnConfig);
    codecButtons->addWidget(btnAbout);
    codecButtons->addStretch();
    codecButtons->addWidget(Button1);
    auto* left = new QVBoxLayout;
    left->addWidget(labShow);
    left->addWidget(lstWhat);
    left->addWidget(labCompressor);
    left->addWidget(lstCodecs, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(boxCodecInfo);
    right->addLayout(quality);
    right->addLayout(rates);
    right->addStretch();
    auto* top = new QHBoxLayout;
    top->addLayout(left, 1);
    top->addLayout(right);
    auto* page1 = new QVBoxLayout(TabSheet1);
    page1->addLayout(top, 1);
    page1->addLayout(codecButtons);

    // Author page.
    auto* page2 = new QGridLayout(TabSheet2);
    for (int i = 0; i < kAviAuthorTexts; ++i) {
        edAuthor[i] = Named(new QLineEdit(TabSheet2), kAuthorEdits[i]);
        // Counts characters, whereas ReadControls cuts the UTF-8 text at 255 bytes, so a text with
        // non-ASCII letters can reach the second limit first.
        edAuthor[i]->setMaxLength(255);
        page2->addWidget(new QLabel(kAuthorLabels[i], TabSheet2), i, 0);
        page2->addWidget(edAuthor[i], i, 1);
    }
    // The texts fill rows 0 to 6; the empty row 7 takes the spare height, which keeps the edits
    // together at the top.
    page2->setRowStretch(kAviAuthorTexts, 1);

    // Sets btnOK and btnCancel, so it has to come before they are put into the button row.
    MakeOkCancel(this, btnOK, btnCancel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* form = new QVBoxLayout(this);
    form->addWidget(PageControl1, 1);
    form->addLayout(buttons);

    // The signals are connected once all widgets exist. Both list handlers return at once while
    // ready is false, which it still is here.
    connect(lstWhat, &QComboBox::currentIndexChanged, this, [this] { lstWhatChange(); });
    connect(lstCodecs, &QListWidget::itemClicked, this, [this] { lstCodecsClick(); });
    // A click on another row raises both list signals and runs SelectCodec twice with the same
    // outcome; itemClicked alone also catches a click on the row that is already current.
    connect(lstCodecs, &QListWidget::currentRowChanged, this, [this] { lstCodecsClick(); });
    connect(barQuality, &QScrollBar::valueChanged, this, [this] { barQualityChange(); });
    // The clicked signal comes from the user and not from setChecked, so WriteOptional can tick
    // the boxes without running these handlers and sets the edits' state itself.
    connect(chkKFM, &QCheckBox::clicked, this, [this] { chkKFMClick(); });
    connect(chkDataRate, &QCheckBox::clicked, this, [this] { chkDataRateClick(); });
    connect(btnConfig, &QPushButton::clicked, this, [this] { btnConfigClick(); });
    connect(btnAbout, &QPushButton::clicked, this, [this] { btnAboutClick(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void TfrmDlgAVI::showEvent(QShowEvent* event) {
    TFormDialog::showEvent(event);
    // Loading waits for the first show because DlgAVI assigns data after the constructor has run.
    // The flag is set before FormActivate since InitControls processes events, and another show
    // event arriving there must not start the loading again.
    if (!activated_) {
        activated_ = true;
        FormActivate();
    }
}

int32_t TfrmDlgAVI::TableIndexOf(uint32_t fourcc) const {
    const std::string wanted = Lower(FourCCToStr(fourcc));
    // The table ends at the first entry whose index is not positive, or at kAviCodecTableSize. A
    // null table also gives 0, so a caller has to know that the table has entries before using the
    // result.
    for (int32_t i = 0; data->table && i < kAviCodecTableSize && data->table[i].index > 0; ++i)
        if (Lower(FourCCToStr(data->table[i].fourcc)) == wanted) return i;
    return 0;
}

// The order matters: InitControls obtains the table and the current codec, and FillCodecList needs
// both to build the rows and find the one to select. SelectCodec(false) then shows that row
// without copying its entry, which keeps the values InitControls has just restored in
// data->current.
void TfrmDlgAVI::FormActivate() {
    ready = false;
    InitControls();
    FillCodecList();
    WriteAuthor();
    lstCodecs->setFocus();
    ready = true;
    SelectCodec(false);
}

void TfrmDlgAVI::InitControls() {
    MonProc("wDlgAVI.InitControls", [&] {
        lstCodecs->clear();
        lstCodecs->addItem("");
        lstCodecs->addItem(QString::fromStdString(TranGet("   Retrieving codec info, please wait...")));
        lstWhat->blockSignals(true);
        lstWhat->clear();
        for (const char* item : {"Codecs compatible with current settings", "All compression capable codecs",
                                 "All installed codecs"})
            lstWhat->addItem(QString::fromStdString(TranGet(item)));
        lstWhat->setCurrentIndex(0);
        lstWhat->blockSignals(false);
        for (QLabel* label : {labFCC, labEncode, labInRes, labOutRes}) label->clear();
        CursorWait();
        // Lets the waiting text appear before the codec query holds up the thread. User input is
        // left out so that no click reaches a handler while the table and current codec are not
        // yet set.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        data->count = AviCodecsGet(data->table, data->width, data->height, data->bpp);
        AviGetVC(data->current);
        // The current codec takes its table entry, keeping its own interval,
        // quality and data rate (which the setters store in the entry too).
        const AviCodecRec own = data->current;
        const int32_t index = TableIndexOf(own.fourcc);
        // A codec missing from the table gets index 0, so the first entry becomes current. With an
        // empty table the codec from AviGetVC stays as it is.
        if (data->count > 0) data->current = data->table[index];
        // The setters have to follow the copy, which would otherwise overwrite the user's values:
        // a saved quality of 75 would give way to the one in the table entry.
        AviVCSetKeyFrameRate(data->current, own.keyFrameRate);
        AviVCSetQuality(data->current, own.quality);
        AviVCSetByteRate(data->current, own.byteRate);
        CursorNormal();
    });
}

void TfrmDlgAVI::FillCodecList() {
    // Clearing the list and selecting a row both raise currentRowChanged, which would enter
    // SelectCodec with a half-built rowMap. The old flag is restored at the end, so a caller that
    // had already cleared ready finds it still cleared.
    const bool wasReady = ready;
    ready = false;
    lstCodecs->clear();
    data->rowMap.clear();
    const int what = lstWhat->currentIndex();
    int selected = 0;
    for (int32_t i = 0; data->table && i < kAviCodecTableSize && data->table[i].index > 0; ++i) {
        const AviCodecRec& codec = data->table[i];
        // The position in lstWhat is the filter: 0 lists usable codecs, 1 encoders, 2 the whole
        // table. The items added in InitControls have to keep this order.
        const bool shown = (what == 0 && codec.usable) || (what == 1 && codec.isEncoder) || what == 2;
        if (!shown) continue;
        // The size is read before push_back, so it is the row about to be added. If table entries
        // 0, 2 and 5 are shown, rowMap becomes {0, 2, 5}, and a current codec at entry 5 selects
        // row 2. When the filter hides the current codec, row 0 is selected.
        if (Lower(FourCCToStr(codec.fourcc)) == Lower(FourCCToStr(data->current.fourcc)))
            selected = int(data->rowMap.size());
        data->rowMap.push_back(i);
        lstCodecs->addItem(QString::fromStdString(codec.description));
    }
    if (lstCodecs->count() > 0) lstCodecs->setCurrentRow(selected);
    WriteQuality();
    WriteKeyFrames();
    WriteDataRate();
    ready = wasReady;
}

void TfrmDlgAVI::WriteQuality() {
    const bool on = data->current.canQuality != 0;
    for (QWidget* w : std::initializer_list<QWidget*>{labQualTitle, labQuality, barQuality}) w->setEnabled(on);
    barQuality->blockSignals(true);
    // The range goes first because setValue limits its argument to it; after a codec without
    // quality the range is 0 to 0, and a value of 75 would be cut to 0.
    barQuality->setRange(0, on ? 100 : 0);
    barQuality->setValue(on ? std::clamp(data->current.quality, 0, 100) : 0);
    barQuality->blockSignals(false);
    // Called directly because the scroll bar's signals were blocked and the percentage label would
    // otherwise keep its old text.
    barQualityChange();
}

namespace {

// A check box, its edit and its unit label for one optional value of a codec.
void WriteOptional(QCheckBox* check, QLineEdit* edit, QLabel* unit, bool can, int32_t value) {
    check->setEnabled(can);
    // A value of 0 means the option is off. A codec that lacks the option but holds a positive
    // value shows a ticked, disabled box with a disabled edit.
    check->setChecked(value > 0);
    TEdit_SetInt(edit, value);
    TEdit_Enable(edit, value > 0 && can);
    unit->setEnabled(can);
}

}  // namespace

void TfrmDlgAVI::WriteKeyFrames() {
    WriteOptional(chkKFM, edKFM, labKFM, data->current.canKeyFrames != 0, data->current.keyFrameRate);
}

void TfrmDlgAVI::WriteDataRate() {
    WriteOptional(chkDataRate, edDataRate, labDataRate, data->current.canDataRate != 0, data->current.byteRate);
}

void TfrmDlgAVI::WriteAuthor() {
    for (int i = 0; i < kAviAuthorTexts; ++i) edAuthor[i]->setText(QString::fromStdString(data->texts[i]));
}

void TfrmDlgAVI::WriteCodecInfo(const AviCodecRec& codec) {
    char hex[16];
    // Eight digits with leading zeros, so a code of 1 prints as 00000001; with the terminator this
    // takes nine of the sixteen bytes.
    std::snprintf(hex, sizeof hex, "%08X", unsigned(codec.fourcc));
    labFCC->setText(QString::fromStdString(FourCCToStr(codec.fourcc)) + ",  " + hex + "h");
    labEncode->setText(QString::fromStdString(TranGet(codec.isEncoder ? "Yes" : "No")));
    labInRes->setText(Resolution(data->width, data->height, data->bpp));
    labOutRes->setText(Resolution(codec.width, codec.height, codec.bits));
    QFont font = labOutRes->font();
    // Bold marks a codec whose output differs from the source in size or depth, such as 704x576
    // for a 720x576 picture. The flag is set either way because the label keeps its font from the
    // codec shown before.
    font.setBold(codec.width != data->width || codec.height != data->height || codec.bits != data->bpp);
    labOutRes->setFont(font);
}

// Shows the selected row's codec. With takeOver the table entry also replaces data->current, and
// settings made on the controls for the previous codec are overwritten by those of the new one.
void TfrmDlgAVI::SelectCodec(bool takeOver) {
    const int row = lstCodecs->currentRow();
    // currentRow is -1 when the filter leaves the list empty. The check also keeps the rowMap
    // lookup below within its bounds.
    if (row < 0 || row >= int(data->rowMap.size())) {
        ErrorBox(TranGet("No compatible codec can be found."));
        return;
    }
    const AviCodecRec& codec = data->table[data->rowMap[size_t(row)]];
    btnConfig->setEnabled(codec.hasConfigure != 0);
    btnAbout->setEnabled(codec.hasAbout != 0);
    WriteCodecInfo(codec);
    // Has to precede the three Write calls, which read data->current and not the local codec.
    if (takeOver) data->current = codec;
    WriteQuality();
    WriteKeyFrames();
    WriteDataRate();
}

// Runs after the dialog has closed with OK, while the form still exists. The values go into
// data->current first, and AviUseVC then gets the finished record.
void TfrmDlgAVI::ReadControls() {
    MonProc("wDlgAVI.ReadControls", [&] {
        // An unticked box yields 0 whatever number its disabled edit still shows, which matches
        // WriteOptional, where 0 leaves the box unticked.
        const int32_t every = chkKFM->isChecked() ? TEdit_GetInt(edKFM, 0) : 0;
        const int32_t rate = chkDataRate->isChecked() ? TEdit_GetInt(edDataRate, 0) : 0;
        AviVCSetQuality(data->current, barQuality->value());
        AviVCSetKeyFrameRate(data->current, every);
        AviVCSetByteRate(data->current, rate);
        AviUseVC(data->current);
        for (int i = 0; i < kAviAuthorTexts; ++i) data->texts[i] = edAuthor[i]->text().toStdString().substr(0, 255);
    });
}

void TfrmDlgAVI::lstWhatChange() {
    if (!ready) return;
    // The list is rebuilt with the handlers held back, then SelectCodec is called once by hand. If
    // the new filter hides the former codec, the first listed one becomes current.
    ready = false;
    FillCodecList();
    ready = true;
    SelectCodec(true);
}

void TfrmDlgAVI::lstCodecsClick() {
    if (ready) SelectCodec(true);
}

void TfrmDlgAVI::barQualityChange() { labQuality->setText(QString::number(barQuality->value()) + "%"); }

void TfrmDlgAVI::chkKFMClick() { TEdit_Enable(edKFM, chkKFM->isChecked()); }

void TfrmDlgAVI::chkDataRateClick() { TEdit_Enable(edDataRate, chkDataRate->isChecked()); }

// Works on data->current, which follows the list through SelectCodec(true), so the row needs no
// lookup here.
void TfrmDlgAVI::btnConfigClick() { AviCodecConfigure(data->current); }

void TfrmDlgAVI::btnAboutClick() { AviCodecAbout(data->current.fourcc); }

void TfrmDlgAVI::Button1Click() {
    if (YesNo(TranGet("Do you want to reload system default settings? This will affect all AVI codecs."), 0) != 'Y')
        return;
    MonProc("wDlgAVI.Button1Click", [&] {
        AviCodecsInit();
        // The table is fetched again after the reset, so the list and the controls below are
        // filled from the reloaded entries.
        data->count = AviCodecsGet(data->table, data->width, data->height, data->bpp);
    });
    ready = false;
    FillCodecList();
    ready = true;
    // Taking the entry over replaces the quality, interval and data rate held in data->current,
    // which still date from before the reset.
    SelectCodec(true);
}

bool DlgAVI(int32_t width, int32_t height, int32_t bpp, std::string (&texts)[kAviAuthorTexts]) {
    bool ok = false;
    MonProcQuiet("wDlgAVI.DlgAVI", [&] {
        auto form = std::make_unique<TfrmDlgAVI>();
        form->setWindowTitle(QString::fromStdString(TranGet("Select AVI Video Format")));
        form->PageControl1->setCurrentIndex(0);
        auto data = std::make_unique<DlgAviRec>();
        data->width = width;
        data->height = height;
        data->bpp = bpp;
        for (int i = 0; i < kAviAuthorTexts; ++i) data->texts[i] = texts[i];
        // Has to be set before RunDialog, since the first show event reads the sizes, texts and
        // table through this pointer.
        form->data = data.get();
        ok = RunDialog(form.get());
        if (ok) {
            // Fills data->texts from the edits, so it comes before the copy to the caller's array.
            // After Cancel both steps are skipped and the array keeps its contents.
            form->ReadControls();
            for (int i = 0; i < kAviAuthorTexts; ++i) texts[i] = data->texts[i];
        }
    });
    return ok && MonNoError();
}

namespace {

// The owner pointer must be null or the address of an array of exactly seven std::string, as the
// cast cannot check it. Without an owner the texts start empty in scratch, and what the user types
// there is dropped on return.
bool SelectHook(int32_t width, int32_t height, int32_t bits, void* owner) {
    std::string scratch[kAviAuthorTexts];
    auto* texts = owner ? static_cast<std::string(*)[kAviAuthorTexts]>(owner) : &scratch;
    return DlgAVI(width, height, bits, *texts);
}

// Loaded as part of the shared library: AviSelectVC shows the dialog from the start.
const bool gInstalled = (DlgAVIInstall(), true);

}  // namespace

void DlgAVIInstall() {
    (void)gInstalled;
    // Runs from gInstalled's initializer and may be called again, as it just stores the same
    // function pointer.
    AviSelectVCHook = SelectHook;
}

}  // namespace pelta
