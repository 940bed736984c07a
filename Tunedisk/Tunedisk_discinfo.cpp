/*
 * Shows a disc's contents in a modal dialog and starts the close and erase operations on the
 * destination recorder. ShowTree fills the widgets, notes whether a session is open, lets FormShow
 * set the controls and then blocks in exec. Each operation gets the form itself as its
 * DiscOpsView, and a result of 1 closes the form. When an operation gives the controls back,
 * FormShow works out their states again from incompleteSession_ and the current recorder.
 */
#include "Tunedisk_discinfo.h"

#include <QApplication>
#include <QCheckBox>
#include <QStatusBar>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Lib_aspi_read.h"
#include "Lib_discpresence.h"
#include "Lib_discpresence_info.h"
#include "Lib_font.h"
#include "Stringtable.h"

namespace {
QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }
}  // namespace

TForm_DiscInfo::TForm_DiscInfo(QWidget* mainForm) : QDialog(mainForm) {
    setObjectName(QStringLiteral("Form_DiscInfo"));
    // The title bar has no close button, which leaves BTN_Close and Escape as the user's ways out;
    // reject() ties Escape to the state of BTN_Close.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    TreeView_Info = new QTreeWidget(this);
    TreeView_Info->setObjectName(QStringLiteral("TreeView_Info"));
    TreeView_Info->setHeaderHidden(true);
    Label_TotalSessions = new QLabel(this);
    Label_TotalTracks = new QLabel(this);
    Label_ErasableDisc = new QLabel(this);
    Label_FreeBlocks = new QLabel(this);
    BTN_CloseSession = new QPushButton(this);
    BTN_CloseDisc = new QPushButton(this);
    BTN_Erase = new QPushButton(this);
    CheckBox_Overburn = new QCheckBox(this);
    CheckBox_Overburn->setObjectName(QStringLiteral("CheckBox_Overburn"));
    BTN_Close = new QPushButton(this);
    StatusBar_DiscInfo = new QStatusBar(this);
    StatusBar_DiscInfo->setSizeGripEnabled(false);
    BTN_CloseSession->setObjectName(QStringLiteral("BTN_CloseSession"));
    BTN_CloseDisc->setObjectName(QStringLiteral("BTN_CloseDisc"));
    BTN_Erase->setObjectName(QStringLiteral("BTN_Erase"));
    BTN_Close->setObjectName(QStringLiteral("BTN_Close"));
    // The operation buttons start disabled and are released only once FormShow knows the disc and
    // recorder.
    for (QPushButton* b : {BTN_CloseSession, BTN_CloseDisc, BTN_Erase}) b->setEnabled(false);
    connect(BTN_Close, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_CloseSession, &QPushButton::clicked, this, [this] { BTN_CloseSessionClick(); });
    connect(BTN_CloseDisc, &QPushButton::clicked, this, [this] { BTN_CloseDiscClick(); });
    connect(BTN_Erase, &QPushButton::clicked, this, [this] { BTN_EraseClick(); });
    connect(CheckBox_Overburn, &QCheckBox::clicked, this, [this] { CheckBox_OverburnClick(); });

    auto* labels = new QVBoxLayout;
    for (QLabel* l : {Label_TotalSessions, Label_TotalTracks, Label_ErasableDisc, Label_FreeBlocks})
        labels->addWidget(l);
    labels->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(TreeView_Info, 1);
    top->addLayout(labels);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {BTN_CloseSession, BTN_CloseDisc, BTN_Erase}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(BTN_Close);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top, 1);
    all->addWidget(CheckBox_Overburn);
    all->addLayout(buttons);
    all->addWidget(StatusBar_DiscInfo);
    resize(446, 317);
    // Runs last because it writes captions into the widgets created above.
    FormCreate();
}

void TForm_DiscInfo::FormCreate() {
    // Only the font family is replaced; the point size in use is kept.
    setFont(QFont(QString::fromStdString(GetUiFontName()), font().pointSize()));
    setWindowTitle(QStringLiteral("Disc Information"));
    BTN_CloseSession->setText(Text(1001));
    BTN_CloseDisc->setText(Text(1004));
    BTN_Erase->setText(Text(1002));
    CheckBox_Overburn->setText(Text(2101));
    BTN_Close->setText(Text(1003));
}

void TForm_DiscInfo::ShowTree(const DiscInfoTree& tree, const std::string& caption) {
    ShowDiscInfoTree(tree, Label_TotalSessions, Label_TotalTracks, Label_ErasableDisc, Label_FreeBlocks,
                     TreeView_Info);
    setWindowTitle(QString::fromStdString(caption));
    // Has to be set before FormShow, which reads it to enable the two close buttons. Any nonzero
    // openSession counts as open.
    incompleteSession_ = tree.openSession != 0;
    FormShow();
    exec();
}

// Places the form and sets the controls for the current disc. It runs before the form is shown and
// again after an operation hands the controls back, so it must stay repeatable.
void TForm_DiscInfo::FormShow() {
    // Centres the form on its parent: with a parent at x 100 and 800 wide, and this form 446 wide,
    // x becomes 100 + 354 / 2 = 277. Without a parent the position is left alone.
    if (QWidget* main = parentWidget())
        move(main->x() + (main->width() - width()) / 2, main->y() + (main->height() - height()) / 2);
    const bool destination = DiscInfoSide == 2;
    for (QWidget* w : std::initializer_list<QWidget*>{BTN_Erase, CheckBox_Overburn, BTN_CloseSession, BTN_CloseDisc,
                                                      Label_ErasableDisc, Label_FreeBlocks})
        w->setVisible(destination);
    if (destination) {
        const DestinationRecorder d = CurrentDestination();
        // The conditions are tested from left to right, so the drive is asked about its disc only
        // when the recorder is valid and of kind 2. Only an answer of 1 enables the button.
        BTN_Erase->setEnabled(d.valid && d.writerKind == 2 &&
                              IsDiscErasable(d.recorder.adapter, d.recorder.target, d.recorder.lun) == 1);
        BTN_CloseSession->setEnabled(incompleteSession_);
        BTN_CloseDisc->setEnabled(incompleteSession_);
        CheckBox_Overburn->setEnabled(true);
    }
    BTN_Close->setEnabled(true);
}

void TForm_DiscInfo::BTN_CloseSessionClick() {
    SetHourglass(true);
    // Flag 1 closes the session. The cursor is restored before the result is looked at, so success
    // and failure both leave it as it was.
    const int done = CloseSessionOrDisc(CurrentDestination().recorder, 1, *this);
    SetHourglass(false);
    if (done == 1) accept();
}

void TForm_DiscInfo::BTN_CloseDiscClick() {
    SetHourglass(true);
    // Flag 0 closes the disc instead of the session; the rest follows the same path.
    const int done = CloseSessionOrDisc(CurrentDestination().recorder, 0, *this);
    SetHourglass(false);
    if (done == 1) accept();
}

void TForm_DiscInfo::BTN_EraseClick() {
    // A result other than 1 leaves the form open, with the status text still readable.
    if (EraseDisc(CurrentDestination().recorder, *this) == 1) accept();
}

void TForm_DiscInfo::CheckBox_OverburnClick() {
    // Only ticking the box asks; clearing it needs no consent. setChecked does not emit clicked,
    // so taking the tick back does not run this handler again.
    if (CheckBox_Overburn->isChecked() && !ConfirmOverburn()) CheckBox_Overburn->setChecked(false);
}

void TForm_DiscInfo::SetStatusText(const std::string& text) {
    StatusBar_DiscInfo->showMessage(QString::fromStdString(text));
}

void TForm_DiscInfo::SetOperationControlsEnabled(bool enabled) {
    // Giving back control is not the reverse of the loop below: enabling everything would offer
    // Close Session and Close Disc for a disc with no open session.
    if (enabled) {  // after a failure the form stays open as it was shown
        FormShow();
        return;
    }
    // Including BTN_Close also blocks Escape for the length of the operation, through reject().
    for (QWidget* w : std::initializer_list<QWidget*>{BTN_CloseSession, BTN_CloseDisc, BTN_Erase, CheckBox_Overburn,
                                                      BTN_Close})
        w->setEnabled(enabled);
}

// Enables both controls directly, without the recorder and disc tests that FormShow makes.
void TForm_DiscInfo::EnableEraseControls() {
    BTN_Erase->setEnabled(true);
    CheckBox_Overburn->setEnabled(true);
}

// Qt keeps override cursors on a stack, so each call with true needs exactly one with false, or
// the wait cursor remains.
void TForm_DiscInfo::SetHourglass(bool on) {
    if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
}

void TForm_DiscInfo::reject() {
    // accept() does not pass through here, so a finished operation can still close the form while
    // BTN_Close is disabled.
    if (BTN_Close->isEnabled()) QDialog::reject();
}
