// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"
#include "Tunestack_main.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_read.h"
#include "Lib_dvddevicescan.h"
#include "Lib_dvdinfo.h"
#include "Lib_dvdrecordjob.h"
#include "Lib_getwnver.h"
#include "Lib_global.h"
#include "QtAppSeams.h"
#include "Stringtable.h"
#include "Tunedisk_progress.h"
#include "Tunestack_discinfo.h"
#include "Tunestack_msg.h"
#include "Tunestack_option.h"

namespace tunestack {

const char* const kTunestackTitle = "Tallowin - Vandrel Vurizi (+DVD) - Tunestack";

int WinMain(int argc, char** argv) {
    return RunProgram<TForm_Main>(argc, argv, kTunestackTitle, InitTunestackMessages);
}

namespace {

::TForm_Option* MakeOption(QWidget* parent) { return new TForm_Option(parent); }
::TForm_DiscInfo* MakeDiscInfo(QWidget* parent) { return new TForm_DiscInfo(parent); }

// Takes the build by value and fills only the empty factories, so a derived window that names its
// own forms keeps them and the caller's build is unchanged.
MainWindowBuild WithDvdForms(MainWindowBuild build) {
    if (!build.makeOption) build.makeOption = MakeOption;
    if (!build.makeDiscInfo) build.makeDiscInfo = MakeDiscInfo;
    return build;
}

// A tool-bar button is hidden through its action.
void HideToolButton(QToolButton* button) {
    // A QToolBar manages each added widget through an action, so the action that belongs to this
    // button has to be found first.
    if (auto* bar = qobject_cast<QToolBar*>(button->parentWidget()))
        for (QAction* action : bar->actions())
            if (bar->widgetForAction(action) == button) action->setVisible(false);
    button->setVisible(false);
}

// The selected writer's address as read at one call. The entry points into DvdDeviceTable instead
// of holding a copy, so it should not be kept beyond the handler that asked for it.
struct DvdWriter {
    bool valid = false;
    int adapter = 0, target = 0, lun = 0;
    const DvdDeviceEntry* entry = nullptr;
};

DvdWriter CurrentDvd() {
    DvdWriter w;
    const int index = CurrentDvdWriter.index.load();
    // The range check comes before the table access: an index of -1, or one equal to the count,
    // returns the default with valid false and a null entry.
    if (index < 0 || index >= DvdDeviceTable.count) return w;
    w.entry = &DvdDeviceTable.entries[index];
    w.adapter = CurrentDvdWriter.adapter.load();
    w.target = CurrentDvdWriter.target.load();
    w.lun = CurrentDvdWriter.lun.load();
    // A single negative part of the address makes the writer invalid, and the handlers then send
    // nothing to the drive.
    w.valid = w.adapter >= 0 && w.target >= 0 && w.lun >= 0;
    return w;
}

}  // namespace

// The DVD poll's view: the window's own presence view, with the disc state
// into the status panel and the options form's speed lists.
class TForm_Main::Presence : public DvdPresenceView {
public:
    // Stores the reference without using the window, which matters because the object is created
    // while the window's constructor is still running.
    explicit Presence(TForm_Main& main) : main_(main) {}
    void StopPollTimer() override { main_.StopPollTimer(); }
    void StartPollTimer() override { main_.StartPollTimer(); }
    void UpdateStatusBar() override { main_.UpdateStatusBar(); }
    void SetBusyCursor(bool busy) override { main_.SetBusyCursor(busy); }
    bool CompilationHasFiles() const override { return main_.CompilationHasFiles(); }
    bool SessionImported() const override { return main_.SessionImported(); }
    void ShowHints(bool show) override { main_.ShowHints(show); }
    void SetEnabled(PresenceControl control, bool enabled) override { main_.SetEnabled(control, enabled); }
    void CheckTrackAtOnce() override {}
    void ShowDiscInfo(const DiscInfoTree& tree, const std::string& caption) override {
        main_.ShowDiscInfo(tree, caption);
    }
    std::string DestinationText(int index) const override { return main_.DestinationText(index); }
    void ShowDvdDiscState(const DvdDiscState& state) override {
        main_.SetDiscSpaceText(state.panelText);
        // The options form keeps its own copy of this list and uses it later when a speed is
        // chosen or applied.
        main_.Option().ShowDvdSpeeds(state.speeds);
        main_.SetSessionButton(true, false);
    }

private:
    TForm_Main& main_;
};

// Delegates to the protected constructor, which does the real building. Derived windows call that
// one directly, so they do not get the application id set here.
TForm_Main::TForm_Main(QWidget* parent) : TForm_Main({&TunestackProfile(), kTunestackTitle, true}, parent) {
    SetApplicationId("VANDREL TUNESTACK");
}

TForm_Main::TForm_Main(const MainWindowBuild& build, QWidget* parent)
    : ::TForm_Main(WithDvdForms(build), parent), presence_(std::make_unique<Presence>(*this)) {
    CheckBox_UDF->setChecked(false);
    CheckBox_UDF->setVisible(true);
    Panel_Mode->hide();
    Label_VendorType->hide();
    HideToolButton(SpeedButton_Session);
    SpeedButton_Session->setEnabled(false);
    Image_DVD = new QLabel(Group_Object);
    Image_DVD->setObjectName(QStringLiteral("Image_DVD"));
    Image_DVD->setPixmap(style()->standardIcon(QStyle::SP_DriveDVDIcon).pixmap(32, 32));
    // Adds the image to the first row of the destination group; if the layout is not made of box
    // layouts, the label remains a child without a place in it.
    if (auto* rows = qobject_cast<QBoxLayout*>(Group_Object->layout()))
        if (auto* objectRow = qobject_cast<QBoxLayout*>(rows->itemAt(0)->layout())) objectRow->addWidget(Image_DVD);
    Form_Progress->SetDvdSpeeds(true);
    connect(CheckBox_UDF, &QCheckBox::clicked, this, &TForm_Main::CheckBox_UDFClick);
    // setChecked does not emit clicked, so the handler is called once by hand to bring the
    // builder's UDF setting in line with the unchecked box.
    CheckBox_UDFClick();
}

// Defined here, where Presence is a complete type, because the unique_ptr needs that to delete it.
TForm_Main::~TForm_Main() = default;

// The cast is unchecked: a build that supplies its own makeOption must return a form derived from
// Tunestack's TForm_Option. The same holds for makeDiscInfo and DiscInfo below.
TForm_Option& TForm_Main::Option() const { return static_cast<TForm_Option&>(*Form_Option); }

TForm_DiscInfo& TForm_Main::DiscInfo() const { return static_cast<TForm_DiscInfo&>(*Form_DiscInfo); }

void TForm_Main::CheckBox_UDFClick() {
    // Reads the current settings, changes one field and writes them back, so the builder's other
    // settings survive.
    ImageBuildSettings settings = Builder().Settings();
    settings.udf = CheckBox_UDF->isChecked();
    Builder().SetSettings(settings);
}

void TForm_Main::Timer_ObjectReadyTimer() { DvdObjectReadyTick(*presence_); }

int TForm_Main::AllocateJobCache() { return AllocateCache(CacheSlotCount(), kDvdCacheSlotBytes); }

int TForm_Main::ScanWriters() { return ScanDvdDevices(GetHostAdapterCount()); }

void TForm_Main::RunRecording(RecordJobSource& source) { RunDvdRecordJob(*this, source); }

void TForm_Main::BTN_Object_EjectClick() {
    const DvdWriter w = CurrentDvd();
    if (!w.valid) return;
    SetBusyCursor(true);
    // Removal is allowed again before the eject, since a drive refuses to eject a disc while
    // removal is prevented.
    PreventAllowRemoval(w.adapter, w.target, w.lun, 0);
    EjectDisc(w.adapter, w.target, w.lun, 0);
    SetBusyCursor(false);
}

void TForm_Main::BTN_Object_LoadClick() {
    const DvdWriter w = CurrentDvd();
    if (!w.valid) return;
    SetBusyCursor(true);
    LoadDisc(w.adapter, w.target, w.lun, 0);
    SetBusyCursor(false);
}

void TForm_Main::BTN_Object_DriveInfoClick() {
    const DvdWriter w = CurrentDvd();
    SetBusyCursor(true);
    // The poll is stopped so that its commands do not mix with the ones sent here; both branches
    // lead to the restart at the end.
    StopPollTimer();
    if (w.valid) {
        const std::string text = BuildDvdDriveInfoText(w.adapter, w.target, w.lun, w.entry->driveClass,
                                                       w.entry->mediaCode, w.entry->description);
        // The busy cursor is cleared before the message box opens, as the box waits for the user.
        SetBusyCursor(false);
        MessageBoxToFront(text, GetMessageText(307), MB_OK | MB_ICONINFORMATION);
    } else {
        SetBusyCursor(false);
    }
    StartPollTimer();
}

void TForm_Main::BTN_Object_DiscInfoClick() {
    const DvdWriter w = CurrentDvd();
    SetBusyCursor(true);
    StopPollTimer();
    // The validity test comes first, so no command goes to an address of -1; without a ready disc
    // the handler only restores the cursor and the poll.
    if (w.valid && TestUnitReady(w.adapter, w.target, w.lun, 1) == 1) {
        // The disc is locked in only while its structure is read, and released before the form
        // opens, so the user can eject it with the drive's button while reading the information.
        PreventAllowRemoval(w.adapter, w.target, w.lun, 1);
        const DvdDiscInfo info = BuildDvdDiscInfoTree(w.adapter, w.target, w.lun);
        PreventAllowRemoval(w.adapter, w.target, w.lun, 0);
        SetBusyCursor(false);
        // Side 2 is the destination. It has to be set before ShowDvdInfo, whose FormShow uses it
        // to decide on the erase button, the free blocks and the image.
        DiscInfo().DiscInfoSide = 2;
        // Returns only when the modal form is closed, so the poll stays stopped for as long as the
        // form is open.
        DiscInfo().ShowDvdInfo(info, DestinationText(CurrentDvdWriter.index.load()));
    } else {
        SetBusyCursor(false);
    }
    StartPollTimer();
}

void TForm_Main::Combo_ObjectChange(int index) {
    // The selection is made before the forced read is requested, so whatever reacts to
    // kForceDiscRead meets the new writer.
    SelectDvdWriter(index);
    DiscReadyState.store(kForceDiscRead);
}

}  // namespace tunestack
