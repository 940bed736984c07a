/*
 * Drives a DVD copy from a wizard window: the drive page records a source and a destination, the
 * options page tunes the write, and Start packs it all into one job. The drive choice lives in the
 * shared dupestack::Selection, which reaches the widgets through an adapter the window registers
 * on construction and withdraws on destruction. The source check must come before the destination
 * check, because it leaves the sector count the capacity is compared with. During a run the job
 * calls back into the window, while timers poll the shared recording and ring state to refresh the
 * status panels.
 */
#include "Dupestack_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_dvd.h"
#include "Lib_aspi_read.h"
#include "Lib_discpresence_info.h"
#include "Lib_dvddiscinfo_qt.h"
#include "Lib_dvdinfo.h"
#include "Lib_getwnver.h"
#include "Lib_global.h"
#include "Lib_recordjob.h"
#include "Lib_recstate.h"
#include "Lib_showx.h"
#include "Lib_writetable.h"
#include "QtAppSeams.h"
#include "Stringtable.h"
#include "TimeSeam.h"
#include "Dupestack_msg.h"
#include "Vazovipress_selectdevice.h"
#include "Vazovipress_wait.h"

const char* const kDupestackTitle = "Tallowin - Vandrel Vurizi (+DVD) - Dupestack";

namespace {

using dupestack::Control;
using dupestack::Selection;

QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }
// Returns the button the user chose, so the same helper serves plain notices and yes/no questions.
int Box(int id, int captionId, unsigned flags) {
    return MessageBoxToFront(GetMessageText(id), GetMessageText(captionId), flags);
}

// The drive selection's view: the window's lists, controls and radio groups.
class SelectionAdapter : public dupestack::SelectionView {
public:
    explicit SelectionAdapter(TForm_Main& form) : form_(form) {}
    void AddSource(const std::string& line) override { form_.Combo_Source->addItem(QString::fromStdString(line)); }
    void AddObject(const std::string& line) override { form_.Combo_Object->addItem(QString::fromStdString(line)); }
    void ShowSource(int index) override { form_.Combo_Source->setCurrentIndex(index); }
    void ShowObject(int index) override { form_.Combo_Object->setCurrentIndex(index); }
    // A control without a widget in this window is skipped, since ControlWidget may return null.
    void SetEnabled(Control control, bool enabled) override {
        if (QWidget* w = form_.ControlWidget(control)) w->setEnabled(enabled);
    }
    bool IsChecked(Control radio) const override {
        auto* r = qobject_cast<QRadioButton*>(form_.ControlWidget(radio));
        return r && r->isChecked();
    }
    // Setting a radio button from code does not emit clicked(), so the matching click handler is
    // called by hand to keep the dependent controls in step. The two test choices share one
    // handler.
    void Check(Control radio) override {
        auto* r = qobject_cast<QRadioButton*>(form_.ControlWidget(radio));
        if (!r) return;
        r->setChecked(true);
        if (radio == Control::Radio_Test || radio == Control::Radio_TestRecord) form_.Radio_TestClick();
        if (radio == Control::Radio_Record) form_.Radio_RecordClick();
    }

private:
    TForm_Main& form_;
};

// Splits seconds into hours, minutes and seconds: 3725 gives 1, 2 and 5. The format comes from the
// message catalogue and must take exactly three int values in that order. Hours are not wrapped at
// 24, and text beyond 47 characters is cut off.
std::string Clock(const char* format, int64_t seconds) {
    char text[48];
    std::snprintf(text, sizeof text, format, int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
    return text;
}

}  // namespace

int WinMain(int argc, char** argv) {
    GetWindowsVersion();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kDupestackTitle));
    InstallQtAppSeams();
    // The catalogue has to be in place before the window is constructed, because captions and
    // messages are looked up through it. The window is declared after the application object and
    // so is destroyed before it.
    InitDupestackMessages();
    TForm_Main main;
    main.show();
    return app.exec();
}

// Static because it runs while the base class is still waiting for its constructor argument, when
// no member of the window exists yet.
CopyWizardBuild TForm_Main::DupestackBuild() {
    CopyWizardBuild build{kDupestackTitle};
    build.imageName = kDvmMagic;
    build.imageSuffix = ".dvm";
    return build;
}

TForm_Main::TForm_Main(QWidget* parent) : TForm_CopyWizard(DupestackBuild(), parent) {
    // The adapter keeps a reference to this window and the selection code keeps a plain pointer to
    // the adapter, so the window owns the adapter through selectionView_.
    selectionView_ = std::make_unique<SelectionAdapter>(*this);
    dupestack::SetSelectionView(selectionView_.get());
    // A DVD copy is one session written at once, of one data track.
    CheckBox_DAO->hide();
    Group_Track->hide();
    Label_VendorType->hide();
    Label_CSS = new QLabel(TabSheet_Source);
    Label_CSS->setObjectName(QStringLiteral("Label_CSS"));
    Label_RegionCode = new QLabel(TabSheet_Source);
    Label_RegionCode->setObjectName(QStringLiteral("Label_RegionCode"));
    // Plain text format keeps Qt from interpreting markup-like characters in the label text as
    // rich text.
    for (QLabel* l : {Label_CSS, Label_RegionCode}) l->setTextFormat(Qt::PlainText);
    if (auto* v = qobject_cast<QVBoxLayout*>(TabSheet_Source->layout())) {
        auto* row = new QHBoxLayout;
        row->addWidget(Label_CSS);
        row->addWidget(Label_RegionCode);
        row->addStretch(1);
        v->insertLayout(2, row);
    }
    // The activated signal comes from a user's choice, not from setCurrentIndex, so this keeps the
    // list of speed numbers on the same row as the visible one. FillWriteSpeeds sets both rows
    // itself.
    connect(Combo_WriteSpeed, qOverload<int>(&QComboBox::activated), this,
            [this](int i) { Combo_WriteSpeedID->setCurrentIndex(i); });
}

// The destructor body runs before the members are destroyed, so the shared pointer is cleared
// while the adapter still exists and is never left dangling.
TForm_Main::~TForm_Main() { dupestack::SetSelectionView(nullptr); }

// The switch maps each drive selection control to its widget; a value outside the listed cases
// gives null, which callers must test for.
QWidget* TForm_Main::ControlWidget(Control control) const {
    switch (control) {
    case Control::Combo_Source: return Combo_Source;
    case Control::BTN_Source_DriveInfo: return BTN_Source_DriveInfo;
    case Control::BTN_Source_Eject: return BTN_Source_Eject;
    case Control::BTN_Source_Load: return BTN_Source_Load;
    case Control::BTN_Source_DiscInfo: return BTN_Source_DiscInfo;
    case Control::Label_Source_File: return Label_Source_File;
    case Control::BTN_Source_Browse: return BTN_Source_Browse;
    case Control::Radio_Source_Drive: return Radio_Source_Drive;
    case Control::Radio_Source_File: return Radio_Source_File;
    case Control::Combo_Object: return Combo_Object;
    case Control::BTN_Object_DriveInfo: return BTN_Object_DriveInfo;
    case Control::BTN_Object_Eject: return BTN_Object_Eject;
    case Control::BTN_Object_Load: return BTN_Object_Load;
    case Control::BTN_Object_DiscInfo: return BTN_Object_DiscInfo;
    case Control::Label_Object_File: return Label_Object_File;
    case Control::BTN_Object_Browse: return BTN_Object_Browse;
    case Control::Radio_Object_Drive: return Radio_Object_Drive;
    case Control::Radio_Object_File: return Radio_Object_File;
    case Control::Radio_Test: return Radio_Test;
    case Control::Radio_TestRecord: return Radio_TestRecord;
    case Control::Radio_Record: return Radio_Record;
    }
    return nullptr;
}

// ---- start-up and the drive page ----

int TForm_Main::AllocateJobCache() { return AllocateCache(CacheSlotCount(), kDvdCacheSlotBytes); }

int TForm_Main::ScanDrives() { return dupestack::ScanDvdDevices(GetHostAdapterCount()); }

int TForm_Main::RecorderCount() const { return dupestack::ObjectTable.count; }
bool TForm_Main::SameDrive() const { return Selection.sameDrive != 0; }

void TForm_Main::ApplyObjectKind() { dupestack::ApplyObjectKind(); }

void TForm_Main::Combo_SourceChange(int index) { dupestack::SelectSourceDrive(index); }
void TForm_Main::Combo_ObjectChange(int index) { dupestack::SelectObjectDrive(index); }

// The source side is applied first, and the destination side is worked out again afterwards
// because it depends on the choice just made.
void TForm_Main::Radio_Source_DriveClick() {
    dupestack::ApplySourceKind();
    // An image source makes the destination a recorder again.
    if (Radio_Source_File->isChecked()) dupestack::ApplyObjectKind();
}

// Mirrors the source handler: the destination's own state first, then the source side again when
// an image file is the destination.
void TForm_Main::Radio_Object_DriveClick() {
    dupestack::ApplyObjectKind();
    if (Radio_Object_File->isChecked()) dupestack::ApplySourceKind();
}

void TForm_Main::BTN_Source_EjectClick() {
    const DvdDeviceEntry& s = Selection.source;
    SetHourglass(true);
    // A drive refuses to eject while medium removal is prevented, so the lock is released before
    // the eject command is sent.
    PreventAllowRemoval(s.adapter, s.target, s.lun, 0);
    EjectDisc(s.adapter, s.target, s.lun, 0);
    SetHourglass(false);
}

void TForm_Main::BTN_Object_EjectClick() {
    const DvdDeviceEntry& d = Selection.object;
    SetHourglass(true);
    // Same order as for the source: unlock, then eject.
    PreventAllowRemoval(d.adapter, d.target, d.lun, 0);
    EjectDisc(d.adapter, d.target, d.lun, 0);
    SetHourglass(false);
}

void TForm_Main::BTN_Source_LoadClick() {
    SetHourglass(true);
    LoadDisc(Selection.source.adapter, Selection.source.target, Selection.source.lun, 0);
    SetHourglass(false);
}

void TForm_Main::BTN_Object_LoadClick() {
    SetHourglass(true);
    LoadDisc(Selection.object.adapter, Selection.object.target, Selection.object.lun, 0);
    SetHourglass(false);
}

void TForm_Main::BTN_Source_DriveInfoClick() {
    const DvdDeviceEntry& s = Selection.source;
    MessageBoxToFront(BuildDvdDriveInfoText(s.adapter, s.target, s.lun, s.driveClass, s.mediaCode, s.description),
                      GetMessageText(307), MB_OK | MB_ICONINFORMATION);
}

void TForm_Main::BTN_Object_DriveInfoClick() {
    const DvdDeviceEntry& d = Selection.object;
    MessageBoxToFront(BuildDvdDriveInfoText(d.adapter, d.target, d.lun, d.driveClass, d.mediaCode, d.description),
                      GetMessageText(307), MB_OK | MB_ICONINFORMATION);
}

// A single poll of both drives. The timer is stopped first, so slow drive commands cannot be
// overtaken by the next tick, and is started again at the end only while the wizard is still on
// the drive page or before it. A side that is an image file, or has no drive selected, keeps its
// button as it was.
void TForm_Main::Timer_DeviceReadyTimer() {
    Timer_DeviceReady->stop();
    if (!Radio_Source_File->isChecked() && Selection.sourceIndex >= 0) {
        const DvdDeviceEntry& s = Selection.source;
        BTN_Source_DiscInfo->setEnabled(TestUnitReady(s.adapter, s.target, s.lun, 0) == 1);
    }
    if (!Radio_Object_File->isChecked() && Selection.objectIndex >= 0) {
        const DvdDeviceEntry& d = Selection.object;
        uint8_t erasable = 0, blank = 1;
        int leadIn = 0;
        // The disc information command is sent only when the drive reports ready, as && stops at
        // the first failure. Its output values are ignored; a result of 0 alone means the button
        // can be enabled.
        BTN_Object_DiscInfo->setEnabled(TestUnitReady(d.adapter, d.target, d.lun, 0) == 1 &&
                                        ReadDiscInfo(d.adapter, d.target, d.lun, &erasable, &blank, &leadIn) == 0);
    }
    if (CurrentPage() <= PAGE_DRIVE) Timer_DeviceReady->start();
}

// Returns true when the wizard may go on, having stored the source's size in sourceSectors_. For
// an image it also fills sourceHeader_, which the summary and the job use later. Each refusal
// shows its message and then yields false through the comma operator.
bool TForm_Main::CheckSourceOnLeave() {
    if (Radio_Source_File->isChecked()) {
        const std::string name = Label_Source_File->text().toStdString();
        if (name.empty()) return Box(182, 1, MB_OK | MB_ICONSTOP), false;
        switch (CheckDvmImage(name, sourceHeader_)) {
        case DvmCheck::CannotOpen: return Box(183, 1, MB_OK | MB_ICONSTOP), false;
        case DvmCheck::Rejected: return Box(184, 1, MB_OK | MB_ICONSTOP), false;
        case DvmCheck::Ok: break;
        }
        sourceSectors_ = sourceHeader_.SectorCount();
        return true;
    }
    const DvdDeviceEntry& s = Selection.source;
    // The index is tested first, so no command goes to a drive when none is selected.
    if (Selection.sourceIndex < 0 || TestUnitReady(s.adapter, s.target, s.lun, 0) != 1)
        return Box(132, 1, MB_OK | MB_ICONSTOP), false;
    int medium = DVD_MEDIA_NONE;
    GetDvdMediaType(s.adapter, s.target, s.lun, &medium);
    // Stays 0 when there is no medium, so a missing disc and a disc with nothing on it both end at
    // message 133.
    uint32_t used = 0;
    if (medium != DVD_MEDIA_NONE) GetUsedDvdSize(s.adapter, s.target, s.lun, &used, nullptr);
    sourceSectors_ = used;
    if (used == 0) return Box(133, 1, MB_OK | MB_ICONSTOP), false;
    return true;
}

// Relies on sourceSectors_ from CheckSourceOnLeave. An image destination needs a name and, if the
// file exists, the user's consent to go on; it returns before the write speeds are filled. A drive
// must be ready, and then either the user accepts copying within one drive or the disc must be
// large enough.
bool TForm_Main::CheckDestinationOnLeave() {
    if (Radio_Object_File->isChecked()) {
        const std::string name = Label_Object_File->text().toStdString();
        if (name.empty()) return Box(182, 1, MB_OK | MB_ICONSTOP), false;
        if (std::filesystem::exists(name) && Box(186, 4, MB_YESNO | MB_ICONQUESTION) != IDYES) return false;
        return true;
    }
    const DvdDeviceEntry& d = Selection.object;
    if (Selection.objectIndex < 0 || TestUnitReady(d.adapter, d.target, d.lun, 0) != 1)
        return Box(134, 1, MB_OK | MB_ICONSTOP), false;
    // With one drive for both roles the disc now inside is the source, so its capacity says
    // nothing about the destination and a question replaces the size check.
    if (Selection.sameDrive) {
        if (Box(135, 4, MB_YESNO | MB_ICONQUESTION) != IDYES) return false;
    } else {
        int medium = DVD_MEDIA_NONE;
        GetDvdMediaType(d.adapter, d.target, d.lun, &medium);
        // No medium counts as capacity 0. A source of 2000000 sectors against a capacity of
        // 1900000 is refused with message 137, while an equal size passes.
        const uint32_t capacity = medium == DVD_MEDIA_NONE ? 0 : GetDvdCapacity(d.adapter, d.target, d.lun);
        if (capacity < sourceSectors_) return Box(137, 1, MB_OK | MB_ICONSTOP), false;
    }
    FillWriteSpeeds();
    return true;
}

// Fills two parallel lists: row i of the visible one holds the text and row i of the other the
// number sent to the drive. Both must be filled and selected together. They are emptied before the
// drive test, so nothing of an earlier drive remains when no destination is selected.
void TForm_Main::FillWriteSpeeds() {
    const DvdDeviceEntry& d = Selection.object;
    Combo_WriteSpeed->clear();
    Combo_WriteSpeedID->clear();
    dvdSpeeds_ = WriteSpeedList{};
    if (Selection.objectIndex < 0) return;
    FillDvdWriteSpeeds(d.adapter, d.target, d.lun, d.mediaCode, dvdSpeeds_);
    for (size_t i = 0; i < dvdSpeeds_.texts.size(); ++i) {
        Combo_WriteSpeed->addItem(QString::fromStdString(dvdSpeeds_.texts[i]));
        Combo_WriteSpeedID->addItem(QString::number(dvdSpeeds_.speeds[i]));
    }
    Combo_WriteSpeed->setCurrentIndex(dvdSpeeds_.selected);
    Combo_WriteSpeedID->setCurrentIndex(dvdSpeeds_.selected);
}

// Takes the number from the parallel list at the visible row. The drive is the caller's argument,
// not necessarily the selected one. An empty list gives index -1, and the drive's speed is then
// left as it is.
void TForm_Main::ApplyWriteSpeed(int adapter, int target, int lun) {
    const int index = Combo_WriteSpeed->currentIndex();
    if (index < 0 || index >= Combo_WriteSpeedID->count()) return;
    SetDvdWriteSpeed(adapter, target, lun, Combo_WriteSpeedID->itemText(index).toInt());
}

// An image destination leaves the radio buttons untouched. For a drive, both test choices follow
// the medium now in it.
void TForm_Main::PrepareOptionPage() {
    if (Radio_Object_File->isChecked()) return;
    const DvdDeviceEntry& d = Selection.object;
    int medium = DVD_MEDIA_NONE;
    GetDvdMediaType(d.adapter, d.target, d.lun, &medium);
    // DVD-RAM, DVD+R and DVD+RW know no test write.
    const bool testable = medium != DVD_MEDIA_RAM && medium != DVD_MEDIA_PLUS_R && medium != DVD_MEDIA_PLUS_RW;
    Radio_Test->setEnabled(testable);
    Radio_TestRecord->setEnabled(testable);
    // A test choice made earlier could still be checked after being disabled, so plain recording
    // is forced. The handler is called explicitly because setChecked does not emit clicked().
    if (!testable) {
        Radio_Record->setChecked(true);
        Radio_RecordClick();
    }
}

// ---- the Information page and the disc information ----

void TForm_Main::ShowDvdSide(int side, QLabel* discType, QLabel* emptyDisc, QLabel* freeBlocks, QLabel* css,
                             QLabel* region, QTreeWidget* tree) {
    // Side 1 is the source and any other value the destination. Callers may pass null for labels
    // they do not have; those are skipped.
    if (side == 1 && Radio_Source_File->isChecked()) {
        // An image: one data track of the header's sector count; no drive is asked.
        DiscInfoTree info;
        // One root with a single child line: track 1, starting at sector 0, as long as the header
        // says. A header of 1000 sectors gives start 000000 and length 001000 in this format.
        info.roots.push_back(
            {GetMessageText(109),
             {{FormatMessageText(110, "Track %02d : Start = %06ld  Length = %06ld  ", 1, 0L,
                                 long(sourceHeader_.SectorCount())) +
                   GetMessageText(112),
               {}}}});
        // Points at the root just added, which is the only one and so has index 0.
        info.sessionsRoot = 0;
        ShowDiscInfoTree(info, nullptr, nullptr, nullptr, nullptr, tree);
        for (QLabel* l : {discType, emptyDisc, freeBlocks, css, region})
            if (l) l->clear();
        return;
    }
    const DvdDeviceEntry& e = side == 1 ? Selection.source : Selection.object;
    const DvdDiscInfo info = BuildDvdDiscInfoTree(e.adapter, e.target, e.lun);
    ShowDiscInfoTree(info.tree, nullptr, nullptr, nullptr, nullptr, tree);
    // Pairs each label with its text, so one loop can fill them and pass over the null ones.
    const std::pair<QLabel*, const std::string*> labels[] = {{discType, &info.discTypeLabel},
                                                             {emptyDisc, &info.emptyDiscLabel},
                                                             {freeBlocks, &info.freeBlocksLabel},
                                                             {css, &info.protectionLabel},
                                                             {region, &info.regionLabel}};
    for (const auto& [label, text] : labels)
        if (label) label->setText(QString::fromStdString(*text));
}

// Rebuilds the page from the current choices each time. The disc is read again through ShowDvdSide
// for a source drive, and for a destination drive only if it differs from the source.
void TForm_Main::ShowCopySummary() {
    const bool sourceImage = Radio_Source_File->isChecked();
    const bool objectImage = Radio_Object_File->isChecked();
    Label_Source_Name->setText(sourceImage ? Text(181) + Label_Source_File->text() : Combo_Source->currentText());
    ShowDvdSide(1, Label_Source_Sessions, Label_Source_Tracks, nullptr, Label_CSS, Label_RegionCode, TreeView_Source);
    // The destination's labels and tree are emptied before the choice below; otherwise an image or
    // same-drive destination would still show the details of an earlier disc.
    for (QLabel* l : {Label_Object_Sessions, Label_Object_Tracks, Label_Object_Erasable, Label_Object_FreeBlocks})
        l->clear();
    TreeView_Object->hide();
    Label_Object_Name->setText(objectImage ? Text(181) + Label_Object_File->text() : Combo_Object->currentText());
    if (!objectImage && !Selection.sameDrive) {
        ShowDvdSide(2, Label_Object_Sessions, Label_Object_Tracks, Label_Object_FreeBlocks, nullptr, nullptr,
                    TreeView_Object);
        TreeView_Object->show();
    }
    PageControl_Information->setTabVisible(2, !objectImage);
    std::string option = GetMessageText(122) + Combo_WriteSpeed->currentText().toStdString() + "\n";
    const int plan = PassPlan();
    // The pass plan picks one of three texts: 124 for a test, 423 for recording, and 125 for
    // whatever else PassPlan returns.
    option += GetMessageText(123) +
              GetMessageText(plan == PASS_PLAN_TEST ? 124 : plan == PASS_PLAN_RECORD ? 423 : 125) + "\n";
    // isEnabledTo(this) ignores whether the window itself is disabled, so the count is left blank
    // only if the field or a parent below the window is disabled.
    option += GetMessageText(127) + (Edit_Copies->isEnabledTo(this) ? std::to_string(Edit_Copies->value()) : "") + "\n";
    // An image is already on disk, so the choice between copying to disk first and reading
    // directly is reported for a source drive alone.
    if (!sourceImage) {
        if (CopyToDiskFirst()) option += GetMessageText(130) + TempFolder();
        else option += GetMessageText(128) + GetMessageText(104);
    }
    Label_Option_Summary->setText(QString::fromStdString(option));
}

// Ends silently when the side has no selected drive or the drive is not ready.
void TForm_Main::ShowDiscInfo(int side) {
    const DvdDeviceEntry& e = side == 1 ? Selection.source : Selection.object;
    if ((side == 1 ? Selection.sourceIndex : Selection.objectIndex) < 0) return;
    if (TestUnitReady(e.adapter, e.target, e.lun, 1) != 1) return;
    TForm_DvdDiscInfo form(this);
    // The disc is locked in only while its information is read; the lock is released before the
    // form is filled, so viewing the result does not hold the disc.
    PreventAllowRemoval(e.adapter, e.target, e.lun, 1);
    const DvdDiscInfo info = BuildDvdDiscInfoTree(e.adapter, e.target, e.lun);
    PreventAllowRemoval(e.adapter, e.target, e.lun, 0);
    // Erase Disc serves the destination's rewritable disc.
    const bool erase = side == 2 && DvdEraseOfferedFor(e.adapter, e.target, e.lun);
    form.ShowDvdInfo(e.adapter, e.target, e.lun, info,
                     (side == 1 ? Combo_Source : Combo_Object)->currentText().toStdString(), erase);
}

// ---- the run ----

void TForm_Main::BTN_StartClick() {
    if (Busy()) return;
    DvdCopyJob job;
    job.sourceImage = Radio_Source_File->isChecked();
    job.sourceImagePath = Label_Source_File->text().toStdString();
    job.sourceHeader = sourceHeader_;
    job.source = {Selection.source.adapter, Selection.source.target, Selection.source.lun};
    job.destinationImage = Radio_Object_File->isChecked();
    job.destinationImagePath = Label_Object_File->text().toStdString();
    job.destination = Selection.object;
    job.sameDrive = Selection.sameDrive != 0;
    job.copyToDiskFirst = CopyToDiskFirst();
    job.tempFolder = TempFolder();
    job.copies = Copies();
    job.passPlan = PassPlan();
    job.errorSkip = CheckBox_ErrorSkip->isChecked();
    lastResult_ = RunDvdCopyJob(*this, job);
}

void TForm_Main::SetStartEnabled(bool enabled) { BTN_Start->setEnabled(enabled); }
void TForm_Main::ShowWaitText(const std::string& text) { Form_Wait->ShowWaitText(text); }
void TForm_Main::CloseWait() { Form_Wait->close(); }

// Hands the wizard a callback, so the recorder choice is made from the DVD drive table and the
// index of the selected destination while the wizard supplies the view.
int TForm_Main::SelectBridge() {
    return SelectBridgeRecorders([this](RecordJobView& view) {
        return SelectDvdCopyBridgeWriters(view, dupestack::ObjectTable, Selection.objectIndex);
    });
}

void TForm_Main::ShowBridgeReport(bool success) { ShowBridgeResult(success); }

// The busy state is set before the base class updates its controls.
void TForm_Main::SetJobRunning(bool running) {
    SetBusy(running);
    TForm_CopyWizard::SetJobRunning(running);
}

void TForm_Main::JobEnded() { UpdateWizardPage(PAGE_DRIVE); }

// Begins the display of a run over positions 0 to last. The start time comes from the caller and
// is stored before the timer starts, since each tick measures elapsed time from it.
void TForm_Main::Started(const std::string& blocksText, const std::string& phaseText, int last, int64_t runStartMs) {
    StatusBar_Time[3]->setText(QString::fromStdString(blocksText));
    SetStatusPanel(2, phaseText);
    // Calls the base version on purpose: this class's own SetProgressRange would replace the
    // blocks text just shown and write the track panel.
    TForm_CopyWizard::SetProgressRange(0, last, 0);
    PercentBar_Progress->show();
    runStartMs_ = runStartMs;
    ShowStartTime(StartTimeText());
    Timer_Write_SAO->start();
}

void TForm_Main::Progress(const std::string& positionText, int position) {
    SetStatusPanel(4, positionText);
    PercentBar_Progress->setValue(position);
}

// The timer is stopped first, so no later tick can refill the panels cleared here.
void TForm_Main::Finished() {
    Timer_Write_SAO->stop();
    for (QLabel* l : StatusBar_Time) l->clear();
    for (int p : {2, 4}) StatusBar[p]->clear();
    PercentBar_Progress->hide();
}

void TForm_Main::SetProgressRange(int minimum, int maximum, int position) {
    TForm_CopyWizard::SetProgressRange(minimum, maximum, position);
    PercentBar_Progress->show();
    // Both ends are inclusive, hence the added 1: a range of 0 to 999 shows 1000. Widening to 64
    // bits before the subtraction keeps it from overflowing.
    StatusBar_Time[3]->setText(QString::number(int64_t(maximum) - minimum + 1) + Text(119));
    SetStatusPanel(1, GetMessageText(163) + "1");
}

// Restarts the clock for each write pass, so elapsed and remaining time do not include earlier
// work. Calls made while no write pass is open change nothing.
void TForm_Main::WriterStarted(bool) {
    if (!WritePassOpen()) return;
    runStartMs_ = int64_t(nowMs());
    ShowStartTime(StartTimeText());
    Timer_Write_SAO->start();
}

void TForm_Main::Timer_ReadTimer() {
    const RecordingStateRecord& rs = RecordingState;
    // The cache gauge is updated here only while the writer gate is 0; the write timer updates it
    // on its own ticks.
    if (rs.writerGate.load() == 0) SetCachePosition(rs.filledSlots.load());
    const bool all = CopyRingState.allRead.load() == 1;
    const int read = CopyRingState.nextLba.load();
    SetStatusPanel(3, GetMessageText(151) + (all ? GetMessageText(152) : std::to_string(read) + "]"));
    // The tick that sees reading complete, or the job no longer running, still updates the panel
    // above before it stops the timer.
    if (all || JobRunFlag.load() != 1) Timer_Read->stop();
}

void TForm_Main::Timer_Write_SAOTimer() {
    const RecordingStateRecord& rs = RecordingState;
    SetCachePosition(rs.filledSlots.load());
    SetStatusPanel(4, GetMessageText(153) + std::to_string(rs.writeCounter.load()) + "]");
    // Held at 0 or more, so a clock set back during the run cannot show negative time.
    const int64_t elapsed = std::max<int64_t>(0, (int64_t(nowMs()) - runStartMs_) / 1000);
    StatusBar_Time[1]->setText(QString::fromStdString(Clock(GetMessageText(154).c_str(), elapsed)));
    const int minimum = PercentBar_Progress->minimum(), maximum = PercentBar_Progress->maximum();
    const int position = PercentBar_Progress->value();
    // Until the position has moved past the minimum there is no rate to measure, and the division
    // below would be by zero.
    if (position > minimum) {
        // Scales the elapsed time from the part done to the full range. With a range of 0 to 999,
        // position 250 and 60 seconds gone, the total is 60 * 1000 / 250 = 240, so 180 seconds
        // remain and the clock gets 0, 3 and 0. Using double avoids integer overflow and early
        // rounding.
        const double total = double(elapsed) * double(maximum - minimum + 1) / double(position - minimum);
        StatusBar_Time[2]->setText(QString::fromStdString(Clock(GetMessageText(155).c_str(), int64_t(total) - elapsed)));
    }
}

void TForm_Main::Timer_ShowXTimer() {
    ShowDvdReadSpeed(Label_CurrReadSpeed);
    ShowDvdWriteSpeed(Label_CurrWriteSpeed);
}
