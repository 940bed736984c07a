// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"
#include "Tunedisk_mainparts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_autorun.h"
#include "Lib_disclayout.h"
#include "Lib_font.h"
#include "Lib_formconfig.h"
#include "Lib_global.h"
#include "Lib_record.h"
#include "Lib_vandrel_dll.h"
#include "Lib_writemachine.h"
#include "Paths.h"
#include "Stringtable.h"

namespace {

QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }

}  // namespace

// Stores the new widgets in the public members. Call it before ConnectDestinationGroup,
// SetDestinationTexts and the view methods, which use those pointers without a null test.
// Everything is a child of Group_Object, itself a child of `parent`, so Qt deletes the widgets
// with it.
QLabel* MainWindowDestination::BuildDestinationGroup(QWidget* parent) {
    Group_Object = new QGroupBox(parent);
    Group_Object->setObjectName(QStringLiteral("Group_Object"));
    auto* image = new QLabel(Group_Object);
    image->setPixmap(Group_Object->style()->standardIcon(QStyle::SP_DriveCDIcon).pixmap(32, 32));
    Combo_Object = new QComboBox(Group_Object);
    Combo_Object->setObjectName(QStringLiteral("Combo_Object"));
    // With the policy set below, the list's width follows this 40-character minimum instead of its
    // longest entry, so a long drive line added later does not widen the window.
    Combo_Object->setMinimumContentsLength(40);
    Combo_Object->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    BTN_Object_Eject = new QPushButton(Group_Object);
    BTN_Object_Load = new QPushButton(Group_Object);
    BTN_Object_DriveInfo = new QPushButton(Group_Object);
    BTN_Object_DiscInfo = new QPushButton(Group_Object);
    BTN_Object_Eject->setObjectName(QStringLiteral("BTN_Object_Eject"));
    BTN_Object_Load->setObjectName(QStringLiteral("BTN_Object_Load"));
    BTN_Object_DriveInfo->setObjectName(QStringLiteral("BTN_Object_DriveInfo"));
    BTN_Object_DiscInfo->setObjectName(QStringLiteral("BTN_Object_DiscInfo"));
    BTN_Object_DiscInfo->setEnabled(false);
    Label_VendorType = new QLabel(Group_Object);
    Label_VendorType->setObjectName(QStringLiteral("Label_VendorType"));
    Label_VendorType->setVisible(false);
    auto* objectRow = new QHBoxLayout;
    objectRow->addWidget(image);
    objectRow->addWidget(Combo_Object, 1);
    auto* objectButtons = new QHBoxLayout;
    for (QPushButton* b : {BTN_Object_Eject, BTN_Object_Load, BTN_Object_DriveInfo, BTN_Object_DiscInfo})
        objectButtons->addWidget(b);
    objectButtons->addWidget(Label_VendorType);
    objectButtons->addStretch(1);
    auto* objectLayout = new QVBoxLayout(Group_Object);
    objectLayout->addLayout(objectRow);
    objectLayout->addLayout(objectButtons);
    return image;
}

// Each lambda keeps its own copy of its handler, so `handlers` need not outlive the call. The
// connections end when `context` is destroyed. All five handlers must be set, because calling an
// empty std::function throws.
void MainWindowDestination::ConnectDestinationGroup(QObject* context, DestinationHandlers handlers) {
    QObject::connect(BTN_Object_Eject, &QPushButton::clicked, context, [f = handlers.eject] { f(); });
    QObject::connect(BTN_Object_Load, &QPushButton::clicked, context, [f = handlers.load] { f(); });
    QObject::connect(BTN_Object_DriveInfo, &QPushButton::clicked, context, [f = handlers.driveInfo] { f(); });
    QObject::connect(BTN_Object_DiscInfo, &QPushButton::clicked, context, [f = handlers.discInfo] { f(); });
    // `activated` reports a choice made by the user, so SelectDestination, which sets the index
    // from code, does not run the change handler.
    QObject::connect(Combo_Object, qOverload<int>(&QComboBox::activated), context,
                     [f = handlers.change](int index) { f(index); });
}

void MainWindowDestination::SetDestinationTexts() {
    Group_Object->setTitle(Text(302));
    BTN_Object_Eject->setText(Text(305));
    BTN_Object_Load->setText(Text(306));
    BTN_Object_DriveInfo->setText(Text(307));
    BTN_Object_DiscInfo->setText(Text(308));
}

QWidget* MainWindowDestination::DestinationControlOf(ScanControl control) const {
    switch (control) {
    case ScanControl::Combo_Object: return Combo_Object;
    case ScanControl::BTN_Object_DriveInfo: return BTN_Object_DriveInfo;
    case ScanControl::BTN_Object_Eject: return BTN_Object_Eject;
    case ScanControl::BTN_Object_Load: return BTN_Object_Load;
    case ScanControl::Group_Object: return Group_Object;
    default: return nullptr;
    }
}

// The views are passed as plain pointers, so they and this window have to stay alive until
// RemoveEngineViews has run.
void MainWindowDestination::InstallEngineViews(DiscStateView* state, WriterProgressView* writer,
                                               RecordPassView* pass, std::function<void()> fillWriteSpeeds,
                                               std::function<void(int)> queueMarkFailed) {
    SetDeviceScanView(this);
    SetDiscPresenceView(this);
    SetDiscStateView(state);
    SetWriterProgressView(writer);
    SetRecordPassView(pass);
    SetWriteSpeedFiller(std::move(fillWriteSpeeds));
    SetQueueMarkSink(std::move(queueMarkFailed));
}

void MainWindowDestination::RemoveEngineViews() {
    SetQueueMarkSink({});
    SetWriteSpeedFiller({});
    SetRecordPassView(nullptr);
    SetWriterProgressView(nullptr);
    SetDiscStateView(nullptr);
    SetDiscPresenceView(nullptr);
    SetDeviceScanView(nullptr);
}

void MainWindowDestination::RunStartup(QWidget* form, QWidget* logo, const StartupSteps& steps) {
    steps.hourglass(true);
    ProcessMessages();
    if (steps.allocateCache() != 0) {
        MessageBoxToFront("Cache memory allocation error!\n\nProgram aborted!", GetMessageText(1),
                          MB_OK | MB_ICONSTOP);
        steps.hourglass(false);
        form->close();
        return;
    }
    bool started = false;
    // The support library is loaded only after loadAspi has returned a value above 0, and
    // cacheReady and the scan run only when both loads succeeded. If loadAspi returns 0, for
    // example, `started` stays false and control goes straight to the failure message.
    if (steps.loadAspi() > 0 && LoadSupportLibrary() == 1) {
        steps.cacheReady();
        if (steps.scan() == 1) {
            steps.started();
            started = true;
        }
        logo->close();
    }
    // A failed load and a scan that did not return 1 both end here. The splash is closed before
    // the box opens; after a failed scan that has already happened above.
    if (!started) {
        logo->close();
        MessageBoxToFront(GetMessageText(6), GetMessageText(1), MB_OK | MB_ICONSTOP);
        form->close();
    }
    // Reached after success and after a reported failure; the cache failure above returns early
    // and so switches the hourglass off itself.
    steps.hourglass(false);
}

// A refused query leaves closed_ false, so the next attempt asks again. Once a close has been
// allowed, closed_ lets further close events pass without running FormClose a second time.
void MainWindowDestination::CloseWindow(QCloseEvent* event, std::initializer_list<QWidget*> others) {
    if (closed_) return event->accept();
    if (!FormCloseQuery()) return event->ignore();
    FormClose();
    closed_ = true;
    event->accept();
    // Hidden rather than closed, so these windows get no close event of their own.
    for (QWidget* w : others) w->hide();
}

void MainWindowDestination::AddDestination(const std::string& line) {
    Combo_Object->addItem(QString::fromStdString(line));
}
void MainWindowDestination::SelectDestination(int index) { Combo_Object->setCurrentIndex(index); }
void MainWindowDestination::SetVendorTypeText(const std::string& text) {
    Label_VendorType->setText(QString::fromStdString(text));
}
std::string MainWindowDestination::DestinationText(int index) const {
    return Combo_Object->itemText(index).toStdString();
}

bool CloseAllowed(bool busy, const std::string& title) {
    if (!busy) return true;
    MessageBoxToFront(title + GetMessageText(189), GetMessageText(1), MB_OK | MB_ICONSTOP);
    return false;
}

void SetWaitCursor(bool on) {
    // Qt stacks override cursors: two calls with true need two with false before the earlier
    // cursor returns. The test in the other branch makes a surplus call with false do nothing.
    if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

void OpenMainWindowSession(QWidget* form) {
    LoadFormPlacement(ExecutableFileName(), form);
    for (auto& cell : RecordingState.openAheadRing) cell.store(-1);
    DisableCdAutorun();
    QFont f = form->font();
    const std::string family = GetUiFontName();
    // Only the family is replaced, so the form keeps its font size; an empty family name leaves
    // the font as it was.
    if (!family.empty()) f.setFamily(QString::fromStdString(family));
    form->setFont(f);
}

// Counterpart of OpenMainWindowSession, with the same ExecutableFileName() key for the placement.
// Autorun is restored even after an incomplete start-up, because opening switched it off
// unconditionally. The placement stored earlier is then left as it was.
void CloseMainWindowSession(QWidget* form, bool startupComplete) {
    FreeAspiLibrary();
    FreeSupportLibrary();
    FreeCache();
    if (startupComplete) SaveFormPlacement(ExecutableFileName(), form);
    RestoreCdAutorun();
}
