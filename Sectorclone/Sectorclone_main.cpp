/*
 * Puts the raw copy program's window on top of the shared copy wizard. Leaving the source page
 * checks the drive or image and fills CopySource, and leaving the destination page tests the
 * chosen recorder against that layout, so the source has to be checked first. Start gathers the
 * choices into a job and hands it to RunSectorcloneJob together with the window itself, which then
 * shows the progress through the view methods at the end.
 */
#include "Sectorclone_main.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

#include <filesystem>

#include "AppSeams.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_getwnver.h"
#include "Lib_global.h"
#include "Lib_rmgimage.h"
#include "QtAppSeams.h"
#include "Sectorclone_msg.h"
#include "Stringtable.h"
#include "Vazovipress_wait.h"

const char* const kSectorcloneTitle = "Tallowin - Vandrel Vurizi (+DVD) - Sectorclone";

namespace {

// What the raw copy writes after the source's last block: the first lead-out.
constexpr int kLeadOutBlocks = 6750;

// Returns false so that a page check can show its message and refuse in one statement.
bool Refuse(int id) {
    MessageBoxToFront(GetMessageText(id), GetMessageText(1), MB_OK | MB_ICONSTOP);
    return false;
}

}  // namespace

int WinMain(int argc, char** argv) {
    GetWindowsVersion();
    // Qt needs the application object before any widget. The window is declared after it and is
    // therefore destroyed first.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kSectorcloneTitle));
    InstallQtAppSeams();
    InitSectorcloneMessages();
    TForm_Main main;
    main.show();
    return app.exec();
}

TForm_Main::TForm_Main(QWidget* parent) : TForm_CopyWizard(SectorcloneBuild(), parent) { SetRawCopyView(this); }

// Called to make the argument of the base constructor, before the members of TForm_Main exist, so
// it must not use them.
CopyWizardBuild TForm_Main::SectorcloneBuild() {
    CopyWizardBuild build{kSectorcloneTitle};
    build.imageName = kRmgImageName;
    build.readMePage = false;
    build.copyCheckBoxes = false;
    return build;
}

// Takes the pointer set by the constructor back, so that the view does not outlive the window.
TForm_Main::~TForm_Main() { SetRawCopyView(nullptr); }

bool TForm_Main::CheckSourceOnLeave() {
    if (!SourceIsImage()) {
        const DiscRecorder& d = CopySource.drive;
        DiscLayoutRecord& record = CopySource.record;
        // The index is tested first, so no command goes to a drive when none is chosen.
        if (CopySource.index < 0 || TestUnitReady(d.adapter, d.target, d.lun, 0) != 1) return Refuse(132);
        SetCdReadSpeed(d.adapter, d.target, d.lun, 0xFFFF);
        if (ReadTocRecord(d, record, kRmgImageName) == 0) TrimRawTrackEnds(d, 0, record);
        else record = DiscLayoutRecord{};
        const int tracks = LayoutTrackCount(record);
        // The entry after the last track's start holds the end of the layout.
        // CheckDestinationOnLeave takes the same entry as the size of the copy.
        if (tracks == 0 || record.trackStart[tracks] <= 1) return Refuse(133);
        CopySource.kind = SOURCE_KIND_DRIVE;
        return true;
    }
    const std::string name = Label_Source_File->text().toStdString();
    if (name.empty()) return Refuse(182);
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Refuse(183);
    // The whole header is checked against the file before anything is taken from it.
    const ImageHeaderCheck check = ReadRmgHeader(fd, CopySource.record);
    ::close(fd);
    if (check != IMAGE_HEADER_OK) {
        // A refused header may have left values in the shared record, so it is emptied. The kind
        // and image name are set only after a good check.
        CopySource.record = DiscLayoutRecord{};
        return Refuse(kMsgImageNotUsable);
    }
    CopySource.kind = SOURCE_KIND_IMAGE;
    CopySource.imageName = name;
    return true;
}

bool TForm_Main::CheckDestinationOnLeave() {
    // An image file needs none of the recorder tests, so the wizard's own check decides.
    if (DestinationIsImage()) return TForm_CopyWizard::CheckDestinationOnLeave();
    const DeviceEntry* entry = DestinationEntry();
    if (!entry || TestUnitReady(entry->adapter, entry->target, entry->lun, 0) != 1) return Refuse(134);
    // Refused here, before a disc is asked for, rather than at the first write.
    if (RawCopyClassRefused(entry->vendorType)) return Refuse(kMsgRawClassRefused);
    if (CopyDestinationHoldsDvd({entry->adapter, entry->target, entry->lun})) return Refuse(kMsgDestinationHoldsDvd);
    // With one drive for both, the disc in it now is the source, so its blankness and free space
    // say nothing about the copy. The user is asked to confirm instead.
    if (CopySource.sameDrive) {
        if (MessageBoxToFront(GetMessageText(135), GetMessageText(4), MB_YESNO | MB_ICONQUESTION) != IDYES)
            return false;
    } else {
        if (IsDiscBlank(entry->adapter, entry->target, entry->lun) != 1) return Refuse(136);
        // A recorder written with a cue sheet must take the data tracks in the
        // CD-DA form the raw copy sends them in; asked now, before a disc is used.
        if (!RawCopyDataTracksTaken(entry->adapter, entry->target, entry->lun, entry->vendorType,
                                    CopySource.record))
            return Refuse(kMsgRawDataFormRefused);
        SetWriteParams(entry->adapter, entry->target, entry->lun, 1, 0, 8, 0, 0, 150);
        // Starting from zero means that a read which delivers no value counts as no free space and
        // is refused, unless overburning is on.
        int start = 0, next = 0, freeBlocks = 0, mode = 0;
        ReadTrackInfoRetry(entry->adapter, entry->target, entry->lun, 1, &start, &next, &freeBlocks, &mode);
        destinationFreeBlocks_ = freeBlocks;
        const DiscLayoutRecord& record = CopySource.record;
        const int size = record.trackStart[LayoutTrackCount(record)];
        // The lead-out must fit as well: a layout of 300000 blocks needs 306750 free, and one
        // block less is refused unless overburn_ is set.
        if (freeBlocks < size + kLeadOutBlocks && !overburn_) return Refuse(137);
    }
    FillWriteSpeeds();
    return true;
}

void TForm_Main::ShowCopySummary() {
    TForm_CopyWizard::ShowCopySummary();
    std::string option;
    option += GetMessageText(122) + Combo_WriteSpeed->currentText().toStdString() + "\n";
    // The text names a test pass, a recording pass or, for any other plan, both.
    const int plan = PassPlan();
    option += GetMessageText(123) + GetMessageText(plan == PASS_PLAN_TEST ? 124 : plan == PASS_PLAN_RECORD ? 423 : 125) +
              "\n";
    option += (Edit_Copies->isEnabled() ? GetMessageText(127) + std::to_string(Edit_Copies->value()) : "") + "\n";
    // The temporary folder is shown only for a source drive, because a source image is used as it
    // is and needs no image made first.
    option += SourceIsImage() ? "" : GetMessageText(130) + TempFolder();
    Label_Option_Summary->setText(QString::fromStdString(option));
}

void TForm_Main::BTN_StartClick() {
    // A click while a job is running must not start a second one on the same shared source and
    // recorders.
    if (Busy()) return;
    // The job is a snapshot of the controls, so later changes in the window do not reach the
    // strings and numbers it carries.
    SectorcloneJob job;
    job.sourceImage = SourceIsImage();
    job.sourceImagePath = Label_Source_File->text().toStdString();
    job.destinationImage = DestinationIsImage();
    job.destinationImagePath = Label_Object_File->text().toStdString();
    job.destinationIndex = objectIndex_;
    job.tempFolder = TempFolder();
    job.copies = Copies();
    job.passPlan = PassPlan();
    // The call returns only when the job is over, so lastResult_ keeps the previous job's result
    // until then.
    lastResult_ = RunSectorcloneJob(*this, job);
}

void TForm_Main::SetStartEnabled(bool enabled) { BTN_Start->setEnabled(enabled); }
void TForm_Main::ShowWaitText(const std::string& text) { Form_Wait->ShowWaitText(text); }
void TForm_Main::CloseWait() { Form_Wait->close(); }

int TForm_Main::SelectBridge() { return SelectBridgeRecorders(); }

void TForm_Main::ShowBridgeReport(bool success) { ShowBridgeResult(success); }

void TForm_Main::SetJobRunning(bool running) {
    // The window is marked busy before the wizard changes its own state, and the same order holds
    // when the job ends.
    SetBusy(running);
    TForm_CopyWizard::SetJobRunning(running);
}

void TForm_Main::JobEnded() { UpdateWizardPage(PAGE_DRIVE); }

void TForm_Main::SetTimeText(int panel, const std::string& text) {
    // The status bar has four time panels, 0 to 3, and text for another number is dropped.
    if (panel >= 0 && panel < 4) StatusBar_Time[panel]->setText(QString::fromStdString(text));
}

void TForm_Main::WriterTrack(int track) {
    // The total comes from the bar's maximum, so the gauge range has to be set before the first
    // call.
    const int tracks = PercentBar_Track->maximum();
    // The track given is still being written, so one less is finished: track 3 of 12 sets the bar
    // to 2 and shows 2/12.
    PercentBar_Track->setValue(track - 1);
    Group_Track->setTitle(QString("%1/%2 ").arg(track - 1).arg(tracks) + QString::fromStdString(GetMessageText(542)));
}
