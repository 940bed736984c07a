// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"
#include "Tunedisk_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <QVBoxLayout>
#include <ctime>
#include <exception>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_autorun.h"
#include "Lib_aspi_read.h"
#include "Lib_discpresence_info.h"
#include "Lib_font.h"
#include "Lib_formconfig.h"
#include "Lib_getwnver.h"
#include "Lib_global.h"
#include "Lib_record.h"
#include "Lib_vandrel_dll.h"
#include "Lib_writemachine.h"
#include "QtAppSeams.h"
#include "ShellOpen.h"
#include "Stringtable.h"
#include "TimeSeam.h"
#include "Tunedisk_discinfo.h"
#include "Tunedisk_sessionimport.h"
#include "Tunedisk_extras.h"
#include "Tunedisk_jobsource.h"
#include "Tunedisk_m3ueditor.h"
#include "Tunedisk_msg.h"
#include "Tunedisk_names.h"
#include "Tunedisk_option.h"
#include "Tunedisk_play.h"
#include "Tunedisk_progress.h"
#include "Tunedisk_property_folder.h"
#include "Tunedisk_property_multifile.h"
#include "Tunedisk_queryreplace.h"
#include "Tunedisk_verify.h"
#include "Vazovipress_logo.h"
#include "Vazovipress_selectdevice.h"
#include "Vazovipress_wait.h"

// This title goes to RunProgram and into the default constructor's build record. From that record
// FormCreate takes the window title and FormCloseQuery the text it hands to CloseAllowed, so
// changing it here changes both.
const char* const kTunediskTitle = "Tallowin - Vandrel Vurizi (+DVD) - Tunedisk";

// Qt does not let exceptions pass through its event loop, so an exception from a handler is caught
// here, at the delivery that ran it, and handed to Fail. With nested loops the innermost delivery
// catches it. The false returned then tells Qt that the event was not handled.
bool TunediskApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        Fail(e.what());
    } catch (...) {
        Fail("");
    }
    return false;
}

// Reports the first failure and ends the program. The flag is set before the message box opens,
// because events delivered while the box is up may throw again and come back here through notify;
// such a second call returns at once instead of stacking another box. An empty or null text leaves
// just the general message.
void TunediskApplication::Fail(const char* what) {
    if (failed_) return;
    failed_ = true;
    std::string text = GetMessageText(30106);
    if (what && *what) text += std::string("\n\n") + what;
    MessageBoxToFront(text, GetMessageText(1), MB_OK | MB_ICONSTOP);
    // Every event loop ends, the innermost first.
    QCoreApplication::exit(1);
}

int WinMain(int argc, char** argv) {
    return RunProgram<TForm_Main>(argc, argv, kTunediskTitle, InitTunediskMessages);
}

namespace {

constexpr int kKeyRole = Qt::UserRole;       // a folder item's FolderKey; a file row's folder
// The presence of this role is what marks a folder row: the code asks isValid() on it, and file
// rows are built without it. Setting it on a file row would make double click, drag, delete and
// rename treat the file as a folder.
constexpr int kFolderRowRole = Qt::UserRole + 1;  // a folder row of the folder view: the child's key
// Set when ShowFolderContents creates a file row and cleared by ListView_FileGetImageIndex, which
// is called when the row is first painted. While it is set, the delegate reserves room for the
// icon.
constexpr int kIconPendingRole = Qt::UserRole + 2;  // a file row not drawn yet
constexpr int kCutRole = Qt::UserRole + 3;          // the cut mark
constexpr int kObjectReadyMs = 1000;
constexpr int kIsoTimerMs = 1000;
constexpr uint32_t kCloseSettleMs = 500;
constexpr int kSplitterMinimum = 90;

// The loader sits in a function-local static, so it exists from the first call on and
// SetAspiLoader can replace it before a window has been made. FormShow looks it up when its
// start-up step runs, so a replacement made up to then takes effect.
std::function<int()>& AspiLoader() {
    static std::function<int()> loader = [] { return LoadAspiLibrary(); };
    return loader;
}

QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }

QToolButton* NewToolButton(QToolBar* bar, const char* name, QStyle::StandardPixmap icon) {
    auto* button = new QToolButton(bar);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(bar->style()->standardIcon(icon));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->addWidget(button);
    return button;
}

QToolButton* NewSpeedButton(QToolBar* bar, const char* name, QStyle::StandardPixmap icon) {
    auto* button = new QToolButton(bar);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(bar->style()->standardIcon(icon));
    button->setAutoRaise(true);
    bar->addWidget(button);
    return button;
}

// Hides a control; a tool-bar button is hidden through its action.
void HideControl(QWidget* control) {
    if (!control) return;
    // A tool bar shows and hides its widgets through the actions that addWidget made for them, so
    // hiding just the button would not hold once the bar lays itself out again. The loop finds the
    // action whose widget is this control.
    if (auto* bar = qobject_cast<QToolBar*>(control->parentWidget())) {
        for (QAction* action : bar->actions())
            if (bar->widgetForAction(action) == control) action->setVisible(false);
    }
    // Done for tool-bar buttons too, so that isHidden() on the button answers true at once;
    // FormCreate reads that to decide whether the matching menu entry shows.
    control->setVisible(false);
}

// The folder tree and the folder view: their drags carry the editor's own
// format (with the cursor the window gives), and an edited name goes through
// `edited` before the item takes it.
template <class View>
class DragSource : public View {
public:
    using View::View;
    // The view's state() is protected, so this accessor is what lets the window ask whether a name
    // editor is open. TreeView_FolderChanging depends on it to refuse a change of folder during an
    // edit.
    bool Editing() const { return this->state() == View::EditingState; }
    // Gives the text the drag carries, asked when the drag starts, so the tree sends the key
    // selected at that moment. A view without a payload starts no drag.
    std::function<QString()> payload;
    std::function<QPixmap()> cursor;

protected:
    // Replaces the view's own drag, which would remove the dragged rows from the model after a
    // move. Here the drop handlers change the compilation and the views are then refilled from it,
    // so the items must stay until that happens. The drag object takes over the mime data, and
    // exec returns when the drag has ended.
    void startDrag(Qt::DropActions) override {
        if (!payload) return;
        auto* data = new QMimeData;
        data->setData(QString::fromLatin1(TForm_Main::kEditorDragFormat), payload().toUtf8());
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        if (cursor) {
            const QPixmap pixmap = cursor();
            drag->setPixmap(pixmap);
            drag->setHotSpot(QPoint(pixmap.width() / 2, pixmap.height() / 2));
        }
        drag->exec(Qt::MoveAction);
    }
};

// Makes itemFromIndex callable by the delegate, by RowAt and by the icon view's double click,
// which turn a model index back into its row. The casts of TreeView_Folder and ListView_File to
// this type hold because BuildControls creates both as EditorView; creating either as a plain
// QTreeWidget would break them.
class EditorView : public DragSource<QTreeWidget> {
public:
    using DragSource::DragSource;
    using QTreeWidget::itemFromIndex;
};

using EditorIconView = DragSource<QListView>;

// Edits of names in place; items are drawn through `drawn` first (the view's
// icons), and cut ones greyed.
class NameEditDelegate : public QStyledItemDelegate {
public:
    using Edited = std::function<QString(QTreeWidgetItem*, const QString&)>;
    using Drawn = std::function<void(QTreeWidgetItem*)>;
    // The view given here is the one that owns the items, which need not be the one that paints.
    // The icon view's delegate also gets the detail list, because the rows live there and the icon
    // view borrows its model.
    NameEditDelegate(EditorView* view, Edited edited, Drawn drawn = {})
        : QStyledItemDelegate(view), view_(view), edited_(std::move(edited)), drawn_(std::move(drawn)) {}
    // Writes back what `edited_` returns, not what was typed. A refused name therefore comes back
    // as the old one and the cell stays as it was, while an accepted name may come back trimmed.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        auto* line = qobject_cast<QLineEdit*>(editor);
        QTreeWidgetItem* item = view_->itemFromIndex(index);
        if (!line || !item) return;
        model->setData(index, edited_(item, line->text()));
    }

protected:
    // Asks for the row's icon just before the row is painted, so icons are fetched for rows that
    // come into sight instead of for the whole folder when it is opened. The tree's delegate has
    // no `drawn` function and skips this.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (drawn_)
            if (QTreeWidgetItem* item = view_->itemFromIndex(index)) drawn_(item);
        QStyledItemDelegate::paint(painter, option, index);
    }
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        QTreeWidgetItem* item = view_->itemFromIndex(index);
        // A row not drawn yet takes the room of the icon it will get.
        if (drawn_ && item && item->data(0, kIconPendingRole).toBool())
            option->features |= QStyleOptionViewItem::HasDecoration;
        // Clearing the enabled state changes the look alone: the item's flags stay, so a cut row
        // can still be selected, dragged or renamed.
        if (TForm_Main::IsCut(item)) option->state &= ~QStyle::State_Enabled;
    }

private:
    EditorView* view_;
    Edited edited_;
    Drawn drawn_;
};

}  // namespace

const char* const TForm_Main::kEditorDragFormat = "application/x-vandrel-compilation-items";

// Sets the busy flag for one long handler; a second long handler started while
// one runs (from the message loop of the first) does nothing.
class TForm_Main::BusyGuard {
public:
    // taken_ is read from the flag before the body sets it. The first guard finds busy_ false,
    // takes it and reports true; a guard made while that one lives finds it true and reports
    // false, and its handler is expected to return.
    explicit BusyGuard(TForm_Main& form) : form_(form), taken_(!form.busy_) {
        if (taken_) form_.busy_ = true;
    }
    // The guard that set the flag is the one that clears it. If an inner, refused guard cleared it
    // too, the outer job would go on running with the window open to further jobs.
    ~BusyGuard() {
        if (taken_) form_.busy_ = false;
    }
    bool Taken() const { return taken_; }

private:
    TForm_Main& form_;
    bool taken_;
};

// An empty function restores the normal loader. The loader is shared by the whole program, not
// kept per window, so a replacement stays until the next call.
void TForm_Main::SetAspiLoader(std::function<int()> loader) {
    AspiLoader() = loader ? std::move(loader) : [] { return LoadAspiLibrary(); };
}

TForm_Main::TForm_Main(QWidget* parent) : TForm_Main({&TunediskProfile(), kTunediskTitle, true}, parent) {}

// The order matters. The compilation comes before the controls and forms that work on it, and the
// controls before the forms that are told to lock them. The displays, the image builder and the
// image writer hold references to the progress form and to one another, so each follows what it
// refers to. FormCreate is last because it writes texts into finished controls.
TForm_Main::TForm_Main(const MainWindowBuild& build, QWidget* parent) : QMainWindow(parent), build_(build) {
    setObjectName(QStringLiteral("Form_Main"));
    compilation_ = std::make_unique<Compilation>(*build_.profile);
    BuildControls();

    // A build may bring its own disc information and option forms; without a maker function the
    // standard ones are used. Both get this window as their parent.
    Form_DiscInfo = build_.makeDiscInfo ? build_.makeDiscInfo(this) : new TForm_DiscInfo(this);
    Form_Progress = new TForm_Progress(this);
    Form_Option = build_.makeOption ? build_.makeOption(this) : new TForm_Option(this);
    Form_Logo = new TForm_Logo(this);
    Form_SelectDevice = new TForm_SelectDevice(this);
    Form_Wait = new TForm_Wait(this);
    Form_QueryReplace = new TForm_QueryReplace(this);
    // The playlist editor and the player are created just for builds with mp3Disc. EditPlaylist
    // and PlaySelectedFile use these pointers without a check, so a new route to either must ask
    // build_.mp3Disc first, as the double-click handler does.
    if (build_.mp3Disc) {
        Form_M3UEditor = new TForm_M3UEditor(this);
        Form_Play = new TForm_Play(this);
    }
    Form_Verify = new TForm_Verify(this);
    Form_Verify->SetLockedControls({Group_Object, Group_Source, ToolBar_Main});
    Form_Property_File = new TForm_Property_File(this);
    Form_Property_Folder = new TForm_Property_Folder(this);
    Form_Property_MultiFile = new TForm_Property_MultiFile(this);
    // The compilation asks its question about a name that already exists through this callback. It
    // captures the window, which is why the destructor replaces it with an empty one.
    compilation_->SetReplaceDialog([this](const ReplaceQuestion& question) { return Form_QueryReplace->Ask(question); });

    Form_Progress->SetJobControls({Group_Object, Group_Source, ToolBar_Main});
    timers_ = new RecordingTimers(*Form_Progress, this);
    writerDisplay_ = std::make_unique<WriterProgressDisplay>(*Form_Progress, *timers_);
    passDisplay_ = std::make_unique<RecordPassDisplay>(*Form_Progress, *timers_, *Form_Option);
    builder_ = std::make_unique<ImageBuilder>(*compilation_, *Form_Progress);
    imageWriter_ = std::make_unique<ImageFileWriter>(*compilation_, *builder_, *Form_Progress, *this);
    imageWriter_->SetMp3Extras(build_.mp3Disc);
    imageWriter_->SetDvdForm(build_.profile->dvd);

    SetJobWindows({Form_Option, Form_Progress, Form_SelectDevice, Form_Wait, Form_DiscInfo, passDisplay_.get()});
    // The engine receives plain pointers to this window and to the two displays, which the window
    // owns. They must be taken back with RemoveEngineViews before those objects go, and the
    // destructor does that first.
    InstallEngineViews(this, writerDisplay_.get(), passDisplay_.get(), [this] { Form_Option->FillWriteSpeeds(); },
                       [this](int index) { Form_SelectDevice->QueueMarkFailed(index); });

    FormCreate();
}

TForm_Main::~TForm_Main() {
    RemoveEngineViews();
    // The compilation is a member and is still alive here. Cutting its observer and its dialog
    // callback now keeps it from calling into a window whose members are already being destroyed.
    compilation_->SetObserver(nullptr);
    compilation_->SetReplaceDialog({});
    delete Form_Wait;  // a top-level window of its own, without a parent
}

// Creates the controls without most of their texts, which FormCreate adds from the string table,
// and connects them once they exist. Nothing is started here: both timers are created stopped and
// the job buttons disabled.
void TForm_Main::BuildControls() {
    ToolBar_Main = new QToolBar(this);
    ToolBar_Main->setObjectName(QStringLiteral("ToolBar_Main"));
    ToolBar_Main->setMovable(false);
    ToolBar_Main->setIconSize(QSize(32, 32));
    addToolBar(Qt::TopToolBarArea, ToolBar_Main);
    BTN_Exit = NewToolButton(ToolBar_Main, "BTN_Exit", QStyle::SP_DialogCloseButton);
    ToolBar_Main->addSeparator();
    BTN_Start = NewToolButton(ToolBar_Main, "BTN_Start", QStyle::SP_DriveCDIcon);
    BTN_MakeISO = NewToolButton(ToolBar_Main, "BTN_MakeISO", QStyle::SP_DialogSaveButton);
    BTN_FromISO = NewToolButton(ToolBar_Main, "BTN_FromISO", QStyle::SP_DialogOpenButton);
    ToolBar_Main->addSeparator();
    BTN_About = NewToolButton(ToolBar_Main, "BTN_About", QStyle::SP_MessageBoxInformation);
    // The job buttons start out disabled and are switched on later through SetEnabled and
    // SetStartEnabled, when the device scan and the disc polling report what is possible.
    for (QToolButton* b : {BTN_Start, BTN_MakeISO, BTN_FromISO}) b->setEnabled(false);

    auto* central = new QWidget(this);
    setCentralWidget(central);

    // Must come before the lines below, which use Label_VendorType, and before the layout that
    // takes in Group_Object. The event filter on the picture brings its mouse presses to
    // Image_ObjectMouseDown.
    Image_Object = BuildDestinationGroup(central);
    Image_Object->setObjectName(QStringLiteral("Image_Object"));
    Image_Object->installEventFilter(this);
    Label_VendorType->setTextFormat(Qt::PlainText);
    Label_VendorType->setStyleSheet(QStringLiteral("background: yellow; color: black;"));

    Group_Source = new QGroupBox(central);
    Group_Source->setObjectName(QStringLiteral("Group_Source"));
    Panel_Format = new QWidget(Group_Source);
    Panel_Format->setObjectName(QStringLiteral("Panel_Format"));
    Radio_JOLIET = new QRadioButton(QStringLiteral("Joliet"), Panel_Format);
    Radio_ISO9660 = new QRadioButton(QStringLiteral("ISO9660"), Panel_Format);
    CheckBox_UDF = new QCheckBox(QStringLiteral("UDF"), Panel_Format);
    Radio_JOLIET->setObjectName(QStringLiteral("Radio_JOLIET"));
    Radio_ISO9660->setObjectName(QStringLiteral("Radio_ISO9660"));
    CheckBox_UDF->setObjectName(QStringLiteral("CheckBox_UDF"));
    auto* formatLayout = new QHBoxLayout(Panel_Format);
    formatLayout->setContentsMargins(0, 0, 0, 0);
    formatLayout->addWidget(Radio_JOLIET);
    formatLayout->addWidget(Radio_ISO9660);
    formatLayout->addWidget(CheckBox_UDF);
    Panel_Mode = new QWidget(Group_Source);
    Panel_Mode->setObjectName(QStringLiteral("Panel_Mode"));
    Radio_Mode1 = new QRadioButton(QStringLiteral("Mode 1"), Panel_Mode);
    Radio_Mode2 = new QRadioButton(QStringLiteral("Mode 2"), Panel_Mode);
    Radio_Mode1->setObjectName(QStringLiteral("Radio_Mode1"));
    Radio_Mode2->setObjectName(QStringLiteral("Radio_Mode2"));
    Radio_Mode1->setChecked(true);
    auto* modeLayout = new QHBoxLayout(Panel_Mode);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    modeLayout->addWidget(Radio_Mode1);
    modeLayout->addWidget(Radio_Mode2);
    Panel_Explorer = new QWidget(Group_Source);
    Panel_Explorer->setObjectName(QStringLiteral("Panel_Explorer"));
    BTN_Explorer = new QPushButton(Panel_Explorer);
    BTN_Explorer->setObjectName(QStringLiteral("BTN_Explorer"));
    BTN_Explorer->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    auto* explorerLayout = new QHBoxLayout(Panel_Explorer);
    explorerLayout->setContentsMargins(0, 0, 0, 0);
    explorerLayout->addWidget(BTN_Explorer);
    // The panels side by side; the Explorer button keeps to the right edge.
    auto* panels = new QHBoxLayout;
    panels->addWidget(Panel_Format);
    panels->addSpacing(16);
    panels->addWidget(Panel_Mode);
    panels->addStretch(1);
    panels->addWidget(Panel_Explorer);

    ToolBar_Operation = new QToolBar(Group_Source);
    ToolBar_Operation->setObjectName(QStringLiteral("ToolBar_Operation"));
    ToolBar_Operation->setIconSize(QSize(16, 16));
    SpeedButton_New = NewSpeedButton(ToolBar_Operation, "SpeedButton_New", QStyle::SP_FileIcon);
    SpeedButton_FolderUp = NewSpeedButton(ToolBar_Operation, "SpeedButton_FolderUp", QStyle::SP_FileDialogToParent);
    SpeedButton_Property = NewSpeedButton(ToolBar_Operation, "SpeedButton_Property",
                                          QStyle::SP_FileDialogInfoView);
    SpeedButton_Delete = NewSpeedButton(ToolBar_Operation, "SpeedButton_Delete", QStyle::SP_TrashIcon);
    SpeedButton_Sep = NewSpeedButton(ToolBar_Operation, "SpeedButton_Sep", QStyle::SP_CustomBase);
    SpeedButton_Cut = NewSpeedButton(ToolBar_Operation, "SpeedButton_Cut", QStyle::SP_DialogDiscardButton);
    SpeedButton_Copy = NewSpeedButton(ToolBar_Operation, "SpeedButton_Copy", QStyle::SP_FileLinkIcon);
    SpeedButton_Paste = NewSpeedButton(ToolBar_Operation, "SpeedButton_Paste", QStyle::SP_DialogApplyButton);
    SpeedButton_NewFolder = NewSpeedButton(ToolBar_Operation, "SpeedButton_NewFolder",
                                           QStyle::SP_FileDialogNewFolder);
    SpeedButton_View = NewSpeedButton(ToolBar_Operation, "SpeedButton_View", QStyle::SP_FileDialogDetailedView);
    SpeedButton_Session = NewSpeedButton(ToolBar_Operation, "SpeedButton_Session", QStyle::SP_DriveCDIcon);
    SpeedButton_Verify = NewSpeedButton(ToolBar_Operation, "SpeedButton_Verify", QStyle::SP_DialogYesButton);
    MediaPlayer_Play = NewSpeedButton(ToolBar_Operation, "MediaPlayer_Play", QStyle::SP_MediaPlay);
    SpeedButton_Session->setCheckable(true);
    SpeedButton_Session->setEnabled(false);
    PopupMenu_Session = new QMenu(this);
    PopupMenu_Session->setObjectName(QStringLiteral("PopupMenu_Session"));
    // A fixed first entry without a caption or data. ClearSessionMenu starts removing at index 1
    // and so keeps it, and the handler below ignores it because its data is not valid.
    PopupMenu_Session->addAction(QString());
    SpeedButton_Session->setMenu(PopupMenu_Session);
    SpeedButton_Session->setPopupMode(QToolButton::InstantPopup);
    connect(PopupMenu_Session, &QMenu::triggered, this, [this](QAction* action) {
        if (action->data().isValid()) SelectSessionClick(action->data().toInt());
    });
    for (QToolButton* b : {SpeedButton_Sep, SpeedButton_Cut, SpeedButton_Copy, SpeedButton_Paste}) HideControl(b);

    Static_AllFolder = new QLabel(Group_Source);
    Static_AllFolder->setObjectName(QStringLiteral("Static_AllFolder"));
    auto* tree = new EditorView(Group_Source);
    TreeView_Folder = tree;
    TreeView_Folder->setObjectName(QStringLiteral("TreeView_Folder"));
    TreeView_Folder->setHeaderHidden(true);
    TreeView_Folder->setMinimumWidth(kSplitterMinimum + 1);
    Static_FilePath = new QLabel(Group_Source);
    Static_FilePath->setObjectName(QStringLiteral("Static_FilePath"));
    Static_FilePath->setTextFormat(Qt::PlainText);
    auto* view = new EditorView(Group_Source);
    ListView_File = view;
    ListView_File->setObjectName(QStringLiteral("ListView_File"));
    ListView_File->setRootIsDecorated(false);
    ListView_File->setColumnCount(6);
    ListView_File->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView_File->setMinimumWidth(kSplitterMinimum + 1);
    ListView_File->setSortingEnabled(false);
    auto* icons = new EditorIconView(Group_Source);
    ListView_FileIcons = icons;
    ListView_FileIcons->setObjectName(QStringLiteral("ListView_FileIcons"));
    // Both views work on one model and one selection, so names, cut marks and selected rows are
    // the same whichever is shown, and the rest of the code can ask ListView_File alone. The model
    // has to be set first: setModel gives the view a new selection model, which would replace the
    // shared one.
    ListView_FileIcons->setModel(ListView_File->model());
    ListView_FileIcons->setSelectionModel(ListView_File->selectionModel());
    ListView_FileIcons->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView_FileIcons->setResizeMode(QListView::Adjust);
    ListView_FileIcons->setMinimumWidth(kSplitterMinimum + 1);
    auto* fileViews = new QStackedWidget(Group_Source);
    fileViews->addWidget(ListView_File);
    fileViews->addWidget(ListView_FileIcons);
    fileViews_ = fileViews;
    // The drag text names its source. The tree sends its folder's key, so key 7 gives "tree:7",
    // and the drop side reads the number from the sixth character on with mid(5). The file views
    // send just "view", which means the rows selected at the time of the drop.
    tree->payload = [this] { return QStringLiteral("tree:%1").arg(selectedKey_); };
    view->payload = [] { return QStringLiteral("view"); };
    icons->payload = view->payload;
    view->cursor = [this] { return ListView_FileStartDrag(); };
    icons->cursor = view->cursor;
    tree->setItemDelegateForColumn(
        0, new NameEditDelegate(tree, [this](QTreeWidgetItem* item, const QString& text) {
            return TreeView_FolderEdited(item, text);
        }));
    const auto rowEdited = [this](QTreeWidgetItem* item, const QString& text) { return ListView_FileEdited(item, text); };
    const auto rowDrawn = [this](QTreeWidgetItem* row) { ListView_FileGetImageIndex(row); };
    // Set for column 0, the name, which is also the column the rename code opens an editor on. The
    // size, type, date and time columns keep the default delegate.
    view->setItemDelegateForColumn(0, new NameEditDelegate(view, rowEdited, rowDrawn));
    ListView_FileIcons->setItemDelegate(new NameEditDelegate(view, rowEdited, rowDrawn));
    for (QAbstractItemView* w : std::initializer_list<QAbstractItemView*>{TreeView_Folder, ListView_File, ListView_FileIcons}) {
        // No click or key opens an editor by itself. Editing starts from F2, the menu or a new
        // folder, through editItem or EditRow, so those paths decide which item is edited.
        w->setEditTriggers(QAbstractItemView::NoEditTriggers);
        w->setDragEnabled(true);
        w->setAcceptDrops(true);
        w->setDragDropMode(QAbstractItemView::DragDrop);
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        w->installEventFilter(this);
        // The view and its viewport are both watched because Qt sends them different events: key
        // presses and focus changes go to the view, while drags and drops arrive at the viewport.
        w->viewport()->installEventFilter(this);
    }

    PopupMenu_Operation = new QMenu(this);
    PopupMenu_Operation->setObjectName(QStringLiteral("PopupMenu_Operation"));
    PopupMenu_Operation_NewFolder = PopupMenu_Operation->addAction(QString());
    PopupMenu_Operation_Delete = PopupMenu_Operation->addAction(QString());
    Menu_Sep = PopupMenu_Operation->addSeparator();
    PopupMenu_Operation_Cut = PopupMenu_Operation->addAction(QString());
    PopupMenu_Operation_Copy = PopupMenu_Operation->addAction(QString());
    PopupMenu_Operation_Paste = PopupMenu_Operation->addAction(QString());
    PopupMenu_Operation->addSeparator();
    PopupMenu_Operation_Rename = PopupMenu_Operation->addAction(QString());
    PopupMenu_Operation_Property = PopupMenu_Operation->addAction(QString());
    PopupMenu_Operation->addSeparator();
    PopupMenu_Operation_SelectAll = PopupMenu_Operation->addAction(QString());
    PopupMenu_Operation_ReverseSelect = PopupMenu_Operation->addAction(QString());
    PopupMenu_Operation_View = PopupMenu_Operation->addMenu(QString());
    ViewMenu_BigIcon = PopupMenu_Operation_View->addAction(QString());
    ViewMenu_SmallIcon = PopupMenu_Operation_View->addAction(QString());
    ViewMenu_List = PopupMenu_Operation_View->addAction(QString());
    ViewMenu_Detail = PopupMenu_Operation_View->addAction(QString());
    for (QAction* a : {ViewMenu_BigIcon, ViewMenu_SmallIcon, ViewMenu_List, ViewMenu_Detail}) a->setCheckable(true);
    auto* treeSide = new QWidget(Group_Source);
    auto* treeLayout = new QVBoxLayout(treeSide);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->addWidget(Static_AllFolder);
    treeLayout->addWidget(TreeView_Folder, 1);
    auto* listSide = new QWidget(Group_Source);
    auto* listLayout = new QVBoxLayout(listSide);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addWidget(Static_FilePath);
    listLayout->addWidget(fileViews_, 1);
    Splitter = new QSplitter(Qt::Horizontal, Group_Source);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    Splitter->addWidget(treeSide);
    Splitter->addWidget(listSide);
    Splitter->setChildrenCollapsible(false);
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 3);

    auto* sourceLayout = new QVBoxLayout(Group_Source);
    sourceLayout->addLayout(panels);
    sourceLayout->addWidget(ToolBar_Operation);
    sourceLayout->addWidget(Splitter, 1);

    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->addWidget(Group_Object);
    centralLayout->addWidget(Group_Source, 1);

    StatusBar_Selected = new QStatusBar(this);
    StatusBar_Selected->setObjectName(QStringLiteral("StatusBar_Selected"));
    // The labels are later found by their position. The first three take the folder count, file
    // count and size from UpdateStatusBar, the fourth the text of SetDiscSpaceText. That last one
    // also stretches over the spare width. Adding or moving a label shifts these indexes.
    for (int width : {120, 120, 80, 150}) {
        auto* panel = new QLabel(StatusBar_Selected);
        panel->setTextFormat(Qt::PlainText);
        panel->setMinimumWidth(width);
        StatusBar_Selected->addWidget(panel, width == 150 ? 1 : 0);
    }
    setStatusBar(StatusBar_Selected);

    // Runs from the end of the start-up on and is stopped around work that must not meet a poll of
    // the drive. Timer_ISO below runs just while SetIsoTimer has switched it on.
    Timer_ObjectReady = new QTimer(this);
    Timer_ObjectReady->setInterval(kObjectReadyMs);
    Timer_ISO = new QTimer(this);
    Timer_ISO->setInterval(kIsoTimerMs);

    connect(BTN_Exit, &QToolButton::clicked, this, &TForm_Main::BTN_ExitClick);
    connect(BTN_Start, &QToolButton::clicked, this, &TForm_Main::BTN_StartClick);
    connect(BTN_MakeISO, &QToolButton::clicked, this, &TForm_Main::BTN_MakeISOClick);
    connect(BTN_FromISO, &QToolButton::clicked, this, &TForm_Main::BTN_FromISOClick);
    connect(BTN_About, &QToolButton::clicked, this, &TForm_Main::BTN_AboutClick);
    connect(BTN_Explorer, &QPushButton::clicked, this, &TForm_Main::BTN_ExplorerClick);
    ConnectDestinationGroup(this, {[this] { BTN_Object_EjectClick(); }, [this] { BTN_Object_LoadClick(); },
                                   [this] { BTN_Object_DriveInfoClick(); }, [this] { BTN_Object_DiscInfoClick(); },
                                   [this](int index) { Combo_ObjectChange(index); }});
    // The radios are connected by clicked, which setChecked does not emit. Code that checks one of
    // them itself must therefore also set the naming mode, as the start-up and SelectSessionClick
    // do.
    connect(Radio_JOLIET, &QRadioButton::clicked, this, &TForm_Main::Radio_JOLIETClick);
    connect(Radio_ISO9660, &QRadioButton::clicked, this, &TForm_Main::Radio_ISO9660Click);
    connect(TreeView_Folder, &QTreeWidget::itemSelectionChanged, this, &TForm_Main::TreeView_FolderChange);
    connect(ListView_File, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* row) { ListView_FileDblClick(row); });
    // The index comes from the icon view, but it belongs to the shared model, so the detail list
    // can turn it into the row.
    connect(ListView_FileIcons, &QListView::doubleClicked, this,
            [this](const QModelIndex& index) { ListView_FileDblClick(static_cast<EditorView*>(ListView_File)->itemFromIndex(index)); });
    connect(SpeedButton_Cut, &QToolButton::clicked, this, &TForm_Main::SpeedButton_CutClick);
    connect(SpeedButton_New, &QToolButton::clicked, this, &TForm_Main::SpeedButton_NewClick);
    connect(SpeedButton_FolderUp, &QToolButton::clicked, this, &TForm_Main::SpeedButton_FolderUpClick);
    connect(SpeedButton_NewFolder, &QToolButton::clicked, this, &TForm_Main::SpeedButton_NewFolderClick);
    connect(SpeedButton_Delete, &QToolButton::clicked, this, &TForm_Main::SpeedButton_DeleteClick);
    connect(SpeedButton_View, &QToolButton::clicked, this, &TForm_Main::SpeedButton_ViewClick);
    connect(PopupMenu_Operation_NewFolder, &QAction::triggered, this, &TForm_Main::PopupMenu_Operation_NewFolderClick);
    connect(PopupMenu_Operation_Delete, &QAction::triggered, this, &TForm_Main::PopupMenu_Operation_DeleteClick);
    connect(PopupMenu_Operation_Rename, &QAction::triggered, this, &TForm_Main::PopupMenu_Operation_RenameClick);
    connect(PopupMenu_Operation_SelectAll, &QAction::triggered, this, &TForm_Main::PopupMenu_Operation_SelectAllClick);
    connect(PopupMenu_Operation_ReverseSelect, &QAction::triggered, this,
            &TForm_Main::PopupMenu_Operation_ReverseSelectClick);
    connect(ViewMenu_BigIcon, &QAction::triggered, this, [this] { SetViewStyle(ViewStyle::BigIcon); });
    connect(ViewMenu_SmallIcon, &QAction::triggered, this, [this] { SetViewStyle(ViewStyle::SmallIcon); });
    connect(ViewMenu_List, &QAction::triggered, this, [this] { SetViewStyle(ViewStyle::List); });
    connect(ViewMenu_Detail, &QAction::triggered, this, [this] { SetViewStyle(ViewStyle::Detail); });
    for (QAbstractItemView* w : std::initializer_list<QAbstractItemView*>{TreeView_Folder, ListView_File, ListView_FileIcons}) {
        connect(w, &QWidget::customContextMenuRequested, this, [this, w](const QPoint& at) {
            // The tree selects on a right click.
            if (w == TreeView_Folder)
                if (QTreeWidgetItem* item = TreeView_Folder->itemAt(at)) TreeView_Folder->setCurrentItem(item);
            // Set before the menu is prepared, because PopupMenu_OperationPopup asks TreeHasFocus
            // which entries to enable. In the tree the line above has already made the clicked
            // folder the current one, so the key stored for the menu is the clicked folder's. A
            // click on either file view counts as ListView_File.
            focusedPane_ = w == TreeView_Folder ? static_cast<QObject*>(TreeView_Folder) : ListView_File;
            PopupMenu_OperationPopup();
            PopupMenu_Operation->popup(w->viewport()->mapToGlobal(at));
        });
    }
    connect(SpeedButton_Property, &QToolButton::clicked, this, &TForm_Main::SpeedButton_PropertyClick);
    connect(PopupMenu_Operation_Property, &QAction::triggered, this, &TForm_Main::PopupMenu_Operation_PropertyClick);
    connect(SpeedButton_Verify, &QToolButton::clicked, this, &TForm_Main::SpeedButton_VerifyClick);
    connect(MediaPlayer_Play, &QToolButton::clicked, this, &TForm_Main::MediaPlayer_PlayClick);
    connect(Timer_ObjectReady, &QTimer::timeout, this, &TForm_Main::Timer_ObjectReadyTimer);
    connect(Timer_ISO, &QTimer::timeout, this, [this] { imageWriter_->Timer_ISOTimer(); });
    resize(760, 560);
}

void TForm_Main::FormCreate() {
    OpenMainWindowSession(this);
    setWindowTitle(QString::fromLatin1(build_.title));

    BTN_About->setText(Text(51));
    BTN_Exit->setText(Text(52));
    BTN_Start->setText(Text(55));
    Group_Source->setTitle(Text(301));
    SetDestinationTexts();
    BTN_MakeISO->setText(Text(229));
    BTN_FromISO->setText(Text(230));
    BTN_Explorer->setText(Text(316));
    // The order of the headings is the order in which ShowFolderContents fills the columns: name,
    // size, type, date, time and the attribute mark. The count matches setColumnCount(6).
    ListView_File->setHeaderLabels({Text(220), Text(221), Text(241), Text(222), Text(223), Text(243)});
    ListView_File->header()->resizeSection(0, 200);
    Static_AllFolder->setText(Text(224));
    Static_FilePath->clear();

    const std::pair<QToolButton*, int> hints[] = {
        {SpeedButton_New, 5101},     {SpeedButton_FolderUp, 5102}, {SpeedButton_Property, 5103},
        {SpeedButton_Delete, 5104},  {SpeedButton_Cut, 5105},      {SpeedButton_Copy, 5106},
        {SpeedButton_Paste, 5107},   {SpeedButton_NewFolder, 5108}, {SpeedButton_View, 5109},
        {SpeedButton_Session, 5110}, {SpeedButton_Verify, 5111},   {MediaPlayer_Play, 429}};
    // The same table idea serves the buttons here and the menu entries below: a new button or
    // entry needs its text number in its table, or it stays without a hint or caption.
    for (const auto& [button, id] : hints) button->setToolTip(Text(id));
    if (!build_.mp3Disc) HideControl(MediaPlayer_Play);
    const std::pair<QAction*, int> items[] = {
        {PopupMenu_Operation_NewFolder, 5121}, {PopupMenu_Operation_Delete, 5122},
        {PopupMenu_Operation_Cut, 5123},       {PopupMenu_Operation_Copy, 5124},
        {PopupMenu_Operation_Paste, 5125},     {PopupMenu_Operation_Rename, 5126},
        {PopupMenu_Operation_Property, 5127},  {PopupMenu_Operation_SelectAll, 5128},
        {PopupMenu_Operation_ReverseSelect, 5129}, {PopupMenu_Operation_View->menuAction(), 5130},
        {ViewMenu_BigIcon, 5131},              {ViewMenu_SmallIcon, 5132},
        {ViewMenu_List, 5133},                 {ViewMenu_Detail, 5134}};
    for (const auto& [item, id] : items) item->setText(Text(id));
    // The separator and Cut, Copy and Paste show exactly when their buttons do.
    const std::pair<QAction*, QToolButton*> follows[] = {{Menu_Sep, SpeedButton_Sep},
                                                         {PopupMenu_Operation_Cut, SpeedButton_Cut},
                                                         {PopupMenu_Operation_Copy, SpeedButton_Copy},
                                                         {PopupMenu_Operation_Paste, SpeedButton_Paste}};
    // Cut, Copy, Paste and the extra separator were hidden on the tool bar by BuildControls, so
    // their menu entries disappear here too.
    for (const auto& [item, button] : follows) item->setVisible(!button->isHidden());
    // Has to come before ShowHints, which copies this button's hint onto the tree and both file
    // views.
    BTN_Explorer->setToolTip(Text(251));
    ShowHints(true);
    // Hints appear at once and stay up to 600000 ms.
    for (QWidget* w : {static_cast<QWidget*>(TreeView_Folder), static_cast<QWidget*>(ListView_File),
                       static_cast<QWidget*>(BTN_Explorer)})
        w->setToolTipDuration(600000);
    CheckBox_UDF->setVisible(false);
}

void TForm_Main::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A window gets a show event each time it is shown again, and DropFiles and
    // SpeedButton_VerifyClick call show() themselves. The flag keeps the start-up, with its cache,
    // device scan and new compilation, to a single run.
    if (shownOnce_) return;
    shownOnce_ = true;
    // After the window has appeared, as the visible start-up.
    QTimer::singleShot(0, this, &TForm_Main::FormShow);
}

// Hands the start-up to RunStartup as a set of steps: wait cursor, job cache, ASPI loader, cache
// range, device scan and a closing step. The cache range is read from CacheRing inside its step,
// not when the list is built, so it shows the value at that time.
void TForm_Main::FormShow() {
    RunStartup(this, Form_Logo,
               {[this](bool on) { SetHourglass(on); }, [this] { return AllocateJobCache(); }, [] { return AspiLoader()(); },
                [this] { Form_Progress->SetCacheRange(CacheRing.slotCount); }, [this] { return ScanWriters(); },
                [this] {
                    // The closing step opens the window for work. Checking the radio does not emit
                    // clicked, so its handler is called by hand to set the naming mode before the
                    // new compilation is made. Polling starts when the compilation exists, and
                    // startupComplete_ comes last, so that FormClose can tell
                    // CloseMainWindowSession whether the start-up got this far.
                    Form_Progress->SetStatusText(ProgressStatusBar::Phase, 1, "");
                    SetAcceptDrops(true);
                    Radio_JOLIET->setChecked(true);
                    Radio_JOLIETClick();
                    NewCompilation();
                    Timer_ObjectReady->start();
                    startupComplete_ = true;
                }});
}

bool TForm_Main::FormCloseQuery() {
    return CloseAllowed(busy_, build_.title);
}

// Shuts down in order: no more drops, no more polls, a pause of 500 ms, and then the closing marks
// on the window and the compilation before the session is closed. After closing_ is set,
// StartPollTimer no longer restarts the timer, even if a handler still asks for it.
void TForm_Main::FormClose() {
    SetHourglass(true);
    SetAcceptDrops(false);
    Timer_ObjectReady->stop();
    sleepMs(kCloseSettleMs);
    closing_ = true;
    compilation_->SetClosing(true);
    CloseMainWindowSession(this, startupComplete_);
    SetHourglass(false);
}

void TForm_Main::closeEvent(QCloseEvent* event) {
    // The program's other windows go with the main window.
    CloseWindow(event, {Form_Progress, Form_Wait, Form_Logo});
}

void TForm_Main::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Acts on two transitions. Becoming minimized hides the job windows, and leaving the minimized
    // state shows them again. Going from normal to maximized also arrives here but matches neither
    // branch.
    if (event->type() != QEvent::WindowStateChange) return;
    if (isMinimized()) HideJobWindows();
    else if (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) ShowJobWindows();
}

void TForm_Main::HideJobWindows() {
    // Hiding and showing again test the same two flags, Form_Progress->Shown() and VerifyShowing.
    // They have to mean that the window belongs on the screen, not that it is visible now;
    // otherwise hiding would clear them and ShowJobWindows would bring nothing back.
    if (Form_Progress->Shown()) Form_Progress->hide();
    if (VerifyShowing) Form_Verify->hide();
}

void TForm_Main::ShowJobWindows() {
    if (Form_Progress->Shown()) Form_Progress->show();
    if (VerifyShowing) Form_Verify->show();
}

// ---- the job handlers ----

void TForm_Main::RunJob(RecordJobSource& source) {
    // The guard lives until the recording has returned, so busy_ covers the whole job, including
    // messages handled during it. A second start in that time returns without touching the source.
    BusyGuard busy(*this);
    if (!busy.Taken()) return;
    RunRecording(source);
}

void TForm_Main::RunRecording(RecordJobSource& source) { RunRecordJob(*this, source); }

int TForm_Main::AllocateJobCache() { return AllocateCache(CacheSlotCount()); }

int TForm_Main::ScanWriters() { return ScanDevices(GetHostAdapterCount()); }

void TForm_Main::BTN_Object_EjectClick() { ObjectEject(); }
void TForm_Main::BTN_Object_LoadClick() { ObjectLoad(); }
void TForm_Main::BTN_Object_DriveInfoClick() { ObjectDriveInfo(); }
void TForm_Main::BTN_Object_DiscInfoClick() { ObjectDiscInfo(); }
void TForm_Main::Combo_ObjectChange(int index) { ObjectChange(index); }

void TForm_Main::BTN_StartClick() {
    // The job source lives on the stack, which holds because RunJob returns after the job has
    // ended. It keeps references to the compilation and the builder and reaches the playlist
    // editor through the callback.
    CompilationJobSource source(*compilation_, *builder_, TempFolderText(),
                                [this](std::vector<std::string>& entries) { return EditPlaylist(entries); });
    source.SetMp3Extras(build_.mp3Disc);
    // The file field shows the files read by this job, never an earlier job's path.
    Form_Progress->SetStatusText(ProgressStatusBar::FileName, 0, "");
    RunJob(source);
    Form_Progress->SetStatusText(ProgressStatusBar::FileName, 0, "");
}

void TForm_Main::BTN_FromISOClick() {
    // RunJob has its own guard, but by then this handler would have changed the cursor and the
    // drops and opened a dialog. The early test leaves a running job's settings as they are.
    if (busy_) return;
    SetHourglass(true);
    SetAcceptDrops(false);
    QString path;
    // A chooser function, when set, stands in for the dialog. Either way an empty path means that
    // nothing was chosen, and the handler just restores drops and cursor.
    if (openChooser_) {
        path = QString::fromStdString(openChooser_());
    } else {
        path = QFileDialog::getOpenFileName(this, {}, {}, NameFilterOf(GetMessageText(194)));
    }
    if (!path.isEmpty()) {
        imagePath_ = path;
        // The data discs show the image's path while it is recorded.
        if (!build_.mp3Disc) Form_Progress->SetStatusText(ProgressStatusBar::FileName, 0, path.toStdString());
        ImageFileJobSource source(*builder_, path.toStdString());
        RunJob(source);
        // The recording state is put back to the compilation as its source after an image job, so
        // later readers of sourceKind do not still see the image file.
        RecordingState.sourceKind.store(SOURCE_COMPILATION);
        if (!build_.mp3Disc) Form_Progress->SetStatusText(ProgressStatusBar::FileName, 0, "");
    }
    SetAcceptDrops(true);
    SetHourglass(false);
}

void TForm_Main::BTN_MakeISOClick() {
    // The busy flag is taken before the image writer asks for a file name and kept until it
    // returns, so the save dialog is covered as well as the writing.
    BusyGuard busy(*this);
    if (!busy.Taken()) return;
    imageWriter_->BTN_MakeISOClick();
    // The image's path was shown while it was written.
    Form_Progress->SetStatusText(ProgressStatusBar::FileName, 0, "");
}

namespace {

// How long Explorer waits for the desktop's opener to tell that it found no
// file manager.
constexpr int kOpenerWaitMs = 3000;

// A file dialog in which files and folders alike can be chosen.
class FilesAndFoldersDialog : public QFileDialog {
public:
    explicit FilesAndFoldersDialog(QWidget* parent) : QFileDialog(parent) {
        // Qt's own dialog is required, because accept() below replaces the way its Open button
        // works; a native dialog would not go through that. ExistingFiles allows several entries
        // to be chosen at once.
        setOption(QFileDialog::DontUseNativeDialog);
        setFileMode(QFileDialog::ExistingFiles);
        setDirectory(QDir::homePath());
    }
    void accept() override {
        // A chosen folder is taken as it is, not opened.
        if (!selectedFiles().isEmpty()) QDialog::accept();
    }
};

}  // namespace

void TForm_Main::BTN_ExplorerClick() {
    // The two tests share one return. When a job is running the opener is not even called;
    // otherwise the result 0 means that a file manager was started and nothing is left to do here.
    // The fallback below is for other results.
    if (busy_ || OpenWithDesktopWaiting(QDir::homePath().toStdString(), kOpenerWaitMs) == 0) return;
    // No file manager to drag from: the files and folders are chosen here and
    // added as a drop onto the selected folder would add them.
    MessageBoxToFront("No file manager could be started.\n\nChoose the files and folders to add in the next window.",
                      GetMessageText(3), MB_OK | MB_ICONINFORMATION);
    std::vector<std::string> paths;
    if (explorerChooser_) {
        paths = explorerChooser_();
    } else {
        FilesAndFoldersDialog dialog(this);
        if (dialog.exec() == QDialog::Accepted)
            for (const QString& path : dialog.selectedFiles()) paths.push_back(path.toStdString());
    }
    // The target is looked up after the dialog, so it is the folder selected now and not a pointer
    // kept from before. With no folder at hand the entries go to the root.
    CompilationFolder* target = SelectedFolder();
    if (!paths.empty()) AddDroppedPaths(paths, target ? target : compilation_->Root());
}

void TForm_Main::BTN_AboutClick() {
    SetHourglass(true);
    // The drive is not polled while the logo window is open, since exec runs an event loop in
    // which the timer would otherwise go on firing.
    Timer_ObjectReady->stop();
    Form_Logo->exec();
    Timer_ObjectReady->start();
    SetHourglass(false);
}

void TForm_Main::BTN_ExitClick() { close(); }

void TForm_Main::Timer_ObjectReadyTimer() { ObjectReadyTick(PollForm::Compilation); }

void TForm_Main::Radio_JOLIETClick() {
    if (!busy_) compilation_->SetNameMode(NameModeJoliet);
}

void TForm_Main::Radio_ISO9660Click() {
    if (!busy_) compilation_->SetNameMode(NameModeIso9660);
}

void TForm_Main::SelectSessionClick(int sessionStart) {
    // Kept as a local copy, so the recorder that is locked here is the same one that is unlocked
    // at the end, even if the choice of recorder changes in between. The lock, the stopped timer
    // and their undoing frame the whole body; an early return added between them would leave the
    // tray locked and the polling off.
    const DestinationRecorder d = CurrentDestination();
    if (!d.valid || busy_) return;
    const DiscRecorder& r = d.recorder;
    PreventAllowRemoval(r.adapter, r.target, r.lun, 1);
    Timer_ObjectReady->stop();
    std::string label;
    int kind = 0;
    // The three tests run from left to right: a negative start is refused, then the session's
    // label must be readable, and then the user is asked. The question therefore does not appear
    // for a session that cannot be imported, and refusing it leaves the present compilation as it
    // is.
    if (sessionStart >= 0 && ReadSessionVolumeLabel(r, sessionStart, label, kind) == 1 &&
        MessageBoxToFront(GetMessageText(240), GetMessageText(4), MB_OKCANCEL | MB_ICONQUESTION) == IDOK) {
        // The guard ends with this block, so busy_ is already clear when the timer is started
        // again below.
        BusyGuard busy(*this);
        SetHourglass(true);
        for (QWidget* w : std::initializer_list<QWidget*>{ToolBar_Main, Group_Object, Group_Source}) w->setEnabled(false);
        SetAcceptDrops(false);
        // The old contents go first, then the label becomes the root's name and the naming mode is
        // set to match the kind of label found. The import comes after that, so its folders and
        // files are added under the mode of the session.
        NewCompilation();
        compilation_->SetFolderText(compilation_->Root(), label);
        const bool joliet = kind == VOLUME_LABEL_JOLIET;
        (joliet ? Radio_JOLIET : Radio_ISO9660)->setChecked(true);
        compilation_->SetNameMode(joliet ? NameModeJoliet : NameModeIso9660);
        const ImportError error =
            build_.mp3Disc
                ? ImportSessionFromRecorder(r.adapter, r.target, r.lun, uint32_t(sessionStart), kind, *compilation_)
                : ImportDataSession(r.adapter, r.target, r.lun, uint32_t(sessionStart), kind, *compilation_);
        // Just these three results bring up a message. Unreadable has a text of its own, while a
        // bad path table and a bad directory share the one for damaged data. Other results pass
        // without a word.
        if (error == ImportError::Unreadable || error == ImportError::BadPathTable ||
            error == ImportError::BadDirectory)
            MessageBoxToFront(GetMessageText(error == ImportError::Unreadable ? kMsgImportUnreadable : kMsgImportDamaged),
                              GetMessageText(1), MB_OK | MB_ICONSTOP);
        compilation_->SetRebuilt(true);
        selectedKey_ = compilation_->Root()->key;
        RefreshFolderTree();
        for (QWidget* w : std::initializer_list<QWidget*>{ToolBar_Main, Group_Object, Group_Source}) w->setEnabled(true);
        SetAcceptDrops(true);
        SetHourglass(false);
    }
    Timer_ObjectReady->start();
    PreventAllowRemoval(r.adapter, r.target, r.lun, 0);
}

// ---- the compilation on the window ----

CompilationFolder* TForm_Main::SelectedFolder() const {
    // The selection is kept as a key and not as a pointer, so deleting or replacing folders cannot
    // leave it pointing at freed memory. A key that is no longer found falls back to the root.
    CompilationFolder* folder = compilation_->FindFolderNode(selectedKey_);
    return folder ? folder : compilation_->Root();
}

// Rebuilds the tree from the compilation and then refills the file list. Every item and row
// pointer obtained before this call is dead afterwards, so callers must look items up again by
// key, and the edit handlers put the call off until their editor has closed.
void TForm_Main::RefreshFolderTree() {
    // Without the blocker, clear() and setCurrentItem() would signal a change of selection and run
    // TreeView_FolderChange in the middle of the rebuild. That is why the last line calls
    // ShowFolderContents itself.
    QSignalBlocker block(TreeView_Folder);
    TreeView_Folder->clear();
    QTreeWidgetItem* selected = nullptr;
    std::function<void(const CompilationFolder&, QTreeWidgetItem*)> add = [&](const CompilationFolder& folder,
                                                                             QTreeWidgetItem* parent) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(TreeView_Folder);
        item->setText(0, QString::fromStdString(folder.text));
        item->setData(0, kKeyRole, folder.key);
        // A fixed folder (Moviestack's VIDEO_TS and AUDIO_TS) keeps its name.
        if (!folder.fixed) item->setFlags(item->flags() | Qt::ItemIsEditable);
        item->setIcon(0, style()->standardIcon(parent ? QStyle::SP_DirIcon : QStyle::SP_DriveCDIcon));
        if (folder.key == selectedKey_) selected = item;
        // New items know nothing of the old ones, so the cut mark is put back from the set of keys
        // kept by SpeedButton_CutClick.
        if (cutFolders_.count(folder.key)) item->setData(0, kCutRole, true);
        for (const auto& child : folder.children) add(*child, item);
    };
    if (compilation_->Root()) add(*compilation_->Root(), nullptr);
    TreeView_Folder->expandAll();
    if (selected) TreeView_Folder->setCurrentItem(selected);
    ShowFolderContents();
}

// Answers no while a name is being edited in the tree. Both ways of changing the folder ask here:
// a click, through TreeView_FolderChange, and a change made in code, through SelectFolder.
void TForm_Main::TreeView_FolderChanging(bool& allowChange) const {
    allowChange = !static_cast<EditorView*>(TreeView_Folder)->Editing();
}

void TForm_Main::TreeView_FolderChange() {
    QTreeWidgetItem* item = TreeView_Folder->currentItem();
    bool allow = true;
    TreeView_FolderChanging(allow);
    if (!allow) {
        // The change is taken back: the folder being edited stays selected.
        QSignalBlocker block(TreeView_Folder);
        if (QTreeWidgetItem* kept = FolderItem(selectedKey_)) TreeView_Folder->setCurrentItem(kept);
        return;
    }
    // Without a current item the old key stays and the same folder is shown again.
    if (item) selectedKey_ = item->data(0, kKeyRole).toUInt();
    // A long operation: busy, the toolbars and the destination off, no drops.
    const bool wasBusy = busy_;
    // The former states are stored and put back instead of simply switched on at the end, because
    // the selection can change while a longer operation has already set busy_ and disabled the
    // bars. Ending with fixed values would release that operation's locks early.
    busy_ = true;
    const bool mainEnabled = ToolBar_Main->isEnabled();
    const bool operationEnabled = ToolBar_Operation->isEnabled();
    const bool dropsAccepted = dropAccepted_;
    SetHourglass(true);
    for (QWidget* w : std::initializer_list<QWidget*>{ToolBar_Main, Group_Object, ToolBar_Operation}) w->setEnabled(false);
    SetAcceptDrops(false);
    ShowFolderContents();
    ToolBar_Main->setEnabled(mainEnabled);
    // Uses the state saved from ToolBar_Main, since the long handlers switch the main tool bar and
    // the destination group together.
    Group_Object->setEnabled(mainEnabled);
    ToolBar_Operation->setEnabled(operationEnabled);
    SetAcceptDrops(dropsAccepted);
    SetHourglass(false);
    busy_ = wasBusy;
}

void TForm_Main::ListView_FileGetImageIndex(QTreeWidgetItem* row) {
    if (!row || !row->data(0, kIconPendingRole).toBool()) return;
    // The row may outlive its file (removed while the view was painting): it is skipped.
    const CompilationFile* file = compilation_->FindFile(row->data(0, kKeyRole).toUInt(), row->text(0).toStdString());
    if (!file) return;
    // The mark is cleared before the icon is set. setIcon makes the view paint the row again, and
    // with the mark still there that painting would start the lookup anew.
    row->setData(0, kIconPendingRole, QVariant());
    QIcon icon;
    // A file with a position on the disc gets the disc icon, and its pathName is not consulted.
    // For the rest the small shell icon is preferred, then the large one, then a plain file icon,
    // so the row ends up with a picture in each case.
    if (file->discPos != 0) {
        icon = style()->standardIcon(QStyle::SP_DriveCDIcon);
    } else {
        QIcon large;
        GetShellIcons(file->pathName, &large, &icon);
        if (icon.isNull()) icon = large;
        if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_FileIcon);
    }
    row->setIcon(0, icon);
}

// The picture under the cursor. For 32 by 32 pixels the stack is 40 by 40, and the three copies
// are drawn at offsets 8, 4 and 0, the rear one first, so the top left copy lies over the others.
// The drag source sets its hot spot at the centre of whatever size comes back.
QPixmap TForm_Main::ListView_FileStartDrag() const {
    const QPixmap file = style()->standardIcon(QStyle::SP_FileIcon).pixmap(32, 32);
    if (ListView_File->selectedItems().size() <= 1) return file;
    // Several rows: a stack of three files.
    QPixmap several(file.width() + 8, file.height() + 8);
    several.fill(Qt::transparent);
    QPainter painter(&several);
    for (int i = 2; i >= 0; --i) painter.drawPixmap(i * 4, i * 4, file);
    return several;
}

bool TForm_Main::IsCut(const QTreeWidgetItem* item) { return item && item->data(0, kCutRole).toBool(); }

// An empty value removes the mark, so IsCut reads it as false just as on an item that was not cut
// before.
void TForm_Main::SetCut(QTreeWidgetItem* item, bool cut) { item->setData(0, kCutRole, cut ? QVariant(true) : QVariant()); }

void TForm_Main::SpeedButton_CutClick() {
    // A cut in the tree is remembered by key as well as on the item, because the item is replaced
    // whenever the tree is rebuilt. Starting a new cut first drops the folder marks of the one
    // before.
    cutFolders_.clear();
    for (QTreeWidgetItemIterator it(TreeView_Folder); *it; ++it) SetCut(*it, false);
    if (TreeHasFocus()) {
        if (QTreeWidgetItem* node = FolderItem(selectedKey_)) {
            SetCut(node, true);
            cutFolders_.insert(selectedKey_);
        }
        return;
    }
    for (QTreeWidgetItem* row : ListView_File->selectedItems()) SetCut(row, true);
}

// The detail style has its own widget and the other three styles share the icon view. Code that
// needs the visible view for focus, hit tests or editing must ask here, while code that needs rows
// or selection can use ListView_File directly.
QAbstractItemView* TForm_Main::FileView() const {
    return viewStyle_ == ViewStyle::Detail ? static_cast<QAbstractItemView*>(ListView_File) : ListView_FileIcons;
}

QWidget* TForm_Main::FileViewport() const { return FileView()->viewport(); }

QTreeWidgetItem* TForm_Main::RowAt(QPoint point) const {
    // The point must be in the viewport coordinates of the view now shown, because that is the
    // view asked. The index it gives belongs to the shared model, so the detail list can name the
    // row. Empty space gives null.
    const QModelIndex index = FileView()->indexAt(point);
    return index.isValid() ? static_cast<EditorView*>(ListView_File)->itemFromIndex(index) : nullptr;
}

bool TForm_Main::FileViewHasFocus() const { return ListView_File->hasFocus() || ListView_FileIcons->hasFocus(); }

void TForm_Main::EditRow(QTreeWidgetItem* row) {
    // The editor opens in the visible view although the index is made by the detail list; the
    // shared model makes the index valid in both.
    if (row) FileView()->edit(ListView_File->indexFromItem(row, 0));
}

// Refills the file list for the selected folder, subfolders first and then files. Clearing deletes
// the rows, so row pointers held by a caller are dead afterwards, and marks kept just on the rows
// go with them.
void TForm_Main::ShowFolderContents() {
    ListView_File->clear();
    CompilationFolder* folder = SelectedFolder();
    if (!folder) return;
    for (const auto& child : folder->children) {
        auto* row = new QTreeWidgetItem(ListView_File);
        row->setText(0, QString::fromStdString(child->text));
        row->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
        row->setData(0, kFolderRowRole, child->key);
        if (!child->fixed) row->setFlags(row->flags() | Qt::ItemIsEditable);
    }
    const CompilationFileList& files = compilation_->Files();
    // The files of the compilation are in one list, and the two search functions step from one
    // file of this folder to the next. A negative index ends the walk and also covers a folder
    // without files.
    for (int i = FindFirstOfFolder(files, folder->key); i >= 0; i = NextOfFolder(files, i, folder->key)) {
        const CompilationFile& file = *files[size_t(i)];
        std::string size = std::to_string(file.size);
        GroupThousands(size);
        auto* row = new QTreeWidgetItem(ListView_File);
        row->setText(0, QString::fromStdString(file.caption));
        row->setText(1, QString::fromStdString(size));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        row->setText(2, QString::fromStdString(file.type));
        row->setText(3, QString::fromStdString(file.date));
        row->setText(4, QString::fromStdString(file.time));
        row->setText(5, file.attribute ? QStringLiteral("H") : QString());
        // The file's icon is left for the first painting. Together with the name in column 0, the
        // folder key below is what FindFile needs to get back to the file, so the two must stay in
        // step with the compilation.
        row->setData(0, kIconPendingRole, true);
        row->setData(0, kKeyRole, file.key);
        row->setFlags(row->flags() | Qt::ItemIsEditable);
    }
    // Starts at column 1, so the name column keeps the width of 200 set in FormCreate or the one
    // the user has given it.
    for (int column = 1; column < ListView_File->columnCount(); ++column) ListView_File->resizeColumnToContents(column);
    Static_FilePath->setText(QString::fromStdString(compilation_->ShowFolderPath(folder)));
    UpdateStatusBar();
}

void TForm_Main::SpeedButton_PropertyClick() { ShowProperties(false); }

void TForm_Main::PopupMenu_Operation_PropertyClick() { ShowProperties(true); }

void TForm_Main::ShowProperties(bool fromMenu) {
    SetHourglass(true);
    ToolBar_Operation->setEnabled(false);
    CompilationFolder* folder = SelectedFolder();
    // The menu acts on the pane it was opened on.
    const bool view = fromMenu ? !TreeHasFocus() : FileViewHasFocus();
    // Turns the selected rows into compilation items. Rows whose file or folder is no longer found
    // are left out. Several items open the shared window, one file or one folder opens its own,
    // and with nothing selected the folder being shown is used.
    if (view && folder) {
        std::vector<SelectedItem> items;
        for (int i = 0; i < ListView_File->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = ListView_File->topLevelItem(i);
            if (!row->isSelected()) continue;
            SelectedItem item;
            if (row->data(0, kFolderRowRole).isValid())
                item.folder = compilation_->FindFolderNode(row->data(0, kFolderRowRole).toUInt());
            else
                item.file = compilation_->FindFile(folder->key, row->text(0).toStdString());
            if (item.file || item.folder) items.push_back(item);
        }
        if (items.size() > 1) ShowMultiProperties(*Form_Property_MultiFile, *compilation_, items);
        else if (items.size() == 1 && items[0].file) ShowFileProperties(*Form_Property_File, *items[0].file);
        else ShowFolderProperties(*Form_Property_Folder, *compilation_, items.empty() ? *folder : *items[0].folder);
        // The properties may have been changed in the window, so the rows are built anew from the
        // compilation.
        ShowFolderContents();
    } else if (fromMenu) {
        // The node the menu was opened on.
        if (CompilationFolder* node = compilation_->FindFolderNode(popupKey_))
            ShowFolderProperties(*Form_Property_Folder, *compilation_, *node);
    } else if (folder) {
        TreeView_Folder->setFocus();
        ShowFolderProperties(*Form_Property_Folder, *compilation_, *folder);
    }
    ToolBar_Operation->setEnabled(true);
    SetHourglass(false);
}

void TForm_Main::SpeedButton_VerifyClick() {
    SetHourglass(true);
    // A result above zero makes the tree and the list be rebuilt; otherwise they are left alone,
    // and the user's selection in the list with them.
    if (VerifySourceFiles(*compilation_, *Form_Verify) > 0) RefreshFolderTree();
    show();
    SetHourglass(false);
}

void TForm_Main::MediaPlayer_PlayClick() {
    SetHourglass(true);
    FileView()->setFocus();
    PlaySelectedFile();
    SetHourglass(false);
}

void TForm_Main::PlaySelectedFile() {
    QTreeWidgetItem* row = ListView_File->currentItem();
    CompilationFolder* folder = SelectedFolder();
    // The current row may be one that is not selected, for instance after the selection was
    // reversed, so both are required. Folder rows are passed over, and the next test also passes
    // over files with a position on the disc or without a path, as there is no source file to
    // play.
    if (!row || !row->isSelected() || !folder || row->data(0, kFolderRowRole).isValid()) return;
    CompilationFile* file = compilation_->FindFile(folder->key, row->text(0).toStdString());
    if (!file || file->discPos != 0 || file->pathName.empty()) return;
    PlaySourceFile(*Form_Play, file->pathName);
}

void TForm_Main::DropFiles(const std::vector<std::string>& paths, QPoint point) {
    SetHourglass(true);
    show();
    CompilationFolder* target = nullptr;
    // The drop point is in window coordinates and is converted for both panes. Empty space in the
    // tree means the root; in the list a folder row means that folder and other places mean the
    // folder shown. Outside both panes the target stays null and AddDroppedPaths adds nothing.
    const QPoint inTree = TreeView_Folder->viewport()->mapFrom(this, point);
    const QPoint inList = FileViewport()->mapFrom(this, point);
    if (TreeView_Folder->viewport()->rect().contains(inTree)) {
        QTreeWidgetItem* item = TreeView_Folder->itemAt(inTree);
        target = item ? compilation_->FindFolderNode(item->data(0, kKeyRole).toUInt()) : compilation_->Root();
    } else if (FileViewport()->rect().contains(inList)) {
        QTreeWidgetItem* row = RowAt(inList);
        if (row && row->data(0, kFolderRowRole).isValid())
            target = compilation_->FindFolderNode(row->data(0, kFolderRowRole).toUInt());
        if (!target) target = SelectedFolder();
    }
    const uint64_t startMs = nowMs();
    AddDroppedPaths(paths, target);
    const uint64_t endMs = nowMs();
    // The elapsed time is shown while the vendor label is visible, which is switched by the mouse
    // press handled in Image_ObjectMouseDown, and not for DVD profiles. The division drops the
    // fraction: 2999 ms reads as 2 seconds. Time spent in questions during the adding is counted
    // too.
    if (!compilation_->Profile().dvd && Label_VendorType->isVisible())
        MessageBoxToFront("Elapsed: " + std::to_string((endMs - startMs) / 1000) + " Seconds!", "Debug Info",
                          MB_OK | MB_ICONINFORMATION);
    SetHourglass(false);
}

void TForm_Main::AddDroppedPaths(const std::vector<std::string>& paths, CompilationFolder* target) {
    if (target) {
        SetHourglass(true);
        busy_ = true;
        for (QWidget* w : {static_cast<QWidget*>(ToolBar_Main), static_cast<QWidget*>(Group_Object),
                           static_cast<QWidget*>(Group_Source)})
            w->setEnabled(false);
        SetAcceptDrops(false);
        // The answer to the replace question is cleared before the loop and again after it. Within
        // one drop an answer can thus serve the following paths, but it does not carry over to the
        // next drop.
        compilation_->SetReplaceAnswer(ReplaceNone);
        for (const std::string& path : paths) {
            // Two settings choose among four ways of adding: mp3Disc selects the source item calls
            // with true as the last argument, the data calls get false, and the profile's dvd flag
            // picks the DVD variant of either.
            if (build_.mp3Disc && compilation_->Profile().dvd) compilation_->AddDvdSourceItem(target, path, true);
            else if (build_.mp3Disc) compilation_->AddSourceItem(target, path, true);
            else if (compilation_->Profile().dvd) compilation_->AddDvdDataSourceItem(target, path, false);
            else compilation_->AddDataSourceItem(target, path, false);
        }
        compilation_->SetReplaceAnswer(ReplaceNone);
        // The folder that received the entries becomes the selected one, so the rebuilt list shows
        // them straight away.
        selectedKey_ = target->key;
        RefreshFolderTree();
        for (QWidget* w : {static_cast<QWidget*>(ToolBar_Main), static_cast<QWidget*>(Group_Object),
                           static_cast<QWidget*>(Group_Source)})
            w->setEnabled(true);
        SetAcceptDrops(true);
        busy_ = false;
        TreeView_Folder->setFocus();
        SetHourglass(false);
    }
}

void TForm_Main::dragEnterEvent(QDragEnterEvent* event) {
    if (dropAccepted_ && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TForm_Main::dropEvent(QDropEvent* event) {
    if (!dropAccepted_) return;
    std::vector<std::string> paths;
    // Links that do not name a local file are skipped, so a drop from a web page may end with an
    // empty list.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    event->acceptProposedAction();
    // Added after the drag has ended, so that the shell never waits on a question.
    const QPoint point = event->position().toPoint();
    // The lambda copies the paths and the point, because the event is gone by the time it runs.
    QTimer::singleShot(0, this, [this, paths, point] { DropFiles(paths, point); });
}

void TForm_Main::Image_ObjectMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers all = Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier;
    // The masked comparison needs Shift, Alt and Ctrl together; two of them are not enough, while
    // further modifiers such as the keypad flag do not matter.
    if (button == Qt::RightButton && (modifiers & all) == all) Label_VendorType->setVisible(!Label_VendorType->isVisible());
}

bool TForm_Main::eventFilter(QObject* watched, QEvent* event) {
    // The press is noted but not consumed: the code falls through to the base class, so the
    // picture still gets its event.
    if (watched == Image_Object && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        Image_ObjectMouseDown(mouse->button(), mouse->modifiers());
    }
    if (watched == TreeView_Folder || watched == ListView_File || watched == ListView_FileIcons) {
        // The icon styles are the view too.
        QObject* pane = watched == TreeView_Folder ? static_cast<QObject*>(TreeView_Folder) : ListView_File;
        if (event->type() == QEvent::FocusIn) focusedPane_ = pane;
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // A handled key ends here and does not reach the view, which would otherwise act on it
            // as well. Unhandled keys, such as the arrows, go on to the view.
            if (EditorKeyPress(pane, key->key(), key->modifiers())) return true;
        }
    }
    // Of the two file viewports just the visible one is considered. Drags on it and on the tree
    // are judged by EditorDrag, and its false answer lets Qt deliver the event in the normal way.
    if ((watched == TreeView_Folder->viewport() || watched == FileViewport()) &&
        (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove || event->type() == QEvent::Drop))
        return EditorDrag(watched, event);
    return QMainWindow::eventFilter(watched, event);
}

// ---- the compilation editor ----

QTreeWidgetItem* TForm_Main::FolderItem(FolderKey key) const {
    for (QTreeWidgetItemIterator it(TreeView_Folder); *it; ++it)
        if ((*it)->data(0, kKeyRole).toUInt() == key) return *it;
    return nullptr;
}

QTreeWidgetItem* TForm_Main::RowNamed(const QString& name) const {
    for (int i = 0; i < ListView_File->topLevelItemCount(); ++i)
        if (ListView_File->topLevelItem(i)->text(0) == name) return ListView_File->topLevelItem(i);
    return nullptr;
}

// The way to change folder from code. It refuses while a tree name is being edited and for a key
// that no longer exists, so callers cannot take the change for granted. The rebuild that follows
// blocks the tree's signals and shows the contents itself.
void TForm_Main::SelectFolder(FolderKey key) {
    bool allow = true;
    TreeView_FolderChanging(allow);
    if (!allow || !compilation_->FindFolderNode(key)) return;
    selectedKey_ = key;
    RefreshFolderTree();
}

// Copies what identifies each selected row, so the result outlives a refill of the list. The key
// means two things: for a folder row it is the folder's own key, for a file row the key of the
// folder holding it, which is why the name is stored too.
std::vector<TForm_Main::RowRef> TForm_Main::SelectedRows() const {
    std::vector<RowRef> rows;
    for (int i = 0; i < ListView_File->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = ListView_File->topLevelItem(i);
        if (!row->isSelected()) continue;
        const QVariant child = row->data(0, kFolderRowRole);
        rows.push_back({child.isValid(), child.isValid() ? child.toUInt() : row->data(0, kKeyRole).toUInt(),
                        row->text(0).toStdString()});
    }
    return rows;
}

CompilationFolder* TForm_Main::FolderUnder(QPoint point) const {
    QTreeWidgetItem* item = TreeView_Folder->itemAt(point);
    return item ? compilation_->FindFolderNode(item->data(0, kKeyRole).toUInt()) : nullptr;
}

bool TForm_Main::TreeView_FolderDragOver(const QString& origin, QPoint point) const {
    CompilationFolder* target = FolderUnder(point);
    if (!target) return false;
    if (origin.startsWith(QLatin1String("tree:"))) {
        const CompilationFolder* dragged = compilation_->FindFolderNode(origin.mid(5).toUInt());
        // A folder dropped on its present parent would not move, so that is refused. The loop then
        // climbs from the target to the root and refuses when it meets the dragged folder. With B
        // inside A, dragging A onto B starts at B, reaches A and stops, since the move would cut
        // the branch off from the tree.
        if (!dragged || target == dragged->parent) return false;
        for (const CompilationFolder* p = target; p; p = p->parent)
            if (p == dragged) return false;
        return true;
    }
    return origin == QLatin1String("view") && target != SelectedFolder();
}

void TForm_Main::TreeView_FolderDragDrop(const QString& origin, QPoint point) {
    // The drop checks again: a drop may come without the drag-over before it.
    if (!TreeView_FolderDragOver(origin, point)) return;
    CompilationFolder* target = FolderUnder(point);
    if (origin == QLatin1String("view")) return MoveRowsInto(target);
    CompilationFolder* dragged = compilation_->FindFolderNode(origin.mid(5).toUInt());
    // A target that already holds an item of this name refuses the move without a message, and the
    // tree stays as it is.
    if (compilation_->FolderItemExists(target, dragged->text)) return;
    compilation_->MoveFolderNode(dragged, target);
    RefreshFolderTree();
}

bool TForm_Main::ListView_FileDragOver(const QString& origin, QPoint point) const {
    const QTreeWidgetItem* row = RowAt(point);
    // The row under the cursor must be a folder that is not itself selected, as the selected rows
    // are the ones being dragged.
    return origin == QLatin1String("view") && row && row->data(0, kFolderRowRole).isValid() && !row->isSelected();
}

void TForm_Main::ListView_FileDragDrop(const QString& origin, QPoint point) {
    // A tree folder cannot be dropped on the file list; the beep is the answer. EditorDrag calls
    // this function for a refused drop just to reach this line.
    if (origin.startsWith(QLatin1String("tree:"))) return QApplication::beep();
    if (!ListView_FileDragOver(origin, point)) return;
    MoveRowsInto(compilation_->FindFolderNode(RowAt(point)->data(0, kFolderRowRole).toUInt()));
}

// Moves the selected rows into `target`; a row whose name the target already
// holds stays, and a folder never moves into itself or below itself.
void TForm_Main::MoveRowsInto(CompilationFolder* target) {
    if (!target) return;
    // Works on a copy of the selection, and the views are rebuilt once after the loop, so the rows
    // do not change under it. File and folder are looked up by key for each entry, and one that is
    // no longer found is skipped.
    for (const RowRef& row : SelectedRows()) {
        if (compilation_->FolderItemExists(target, row.name)) continue;
        if (!row.folder) {
            CompilationFile* file = compilation_->FindFile(row.key, row.name);
            if (file && file->key != target->key) compilation_->SetFileKey(file, target->key);
            continue;
        }
        CompilationFolder* folder = compilation_->FindFolderNode(row.key);
        if (folder && folder != target && folder->parent != target && target->parent != folder)
            compilation_->MoveFolderNode(folder, target);
    }
    RefreshFolderTree();
}

bool TForm_Main::EditorDrag(QObject* watched, QEvent* event) {
    auto* drag = static_cast<QDropEvent*>(event);
    const QString format = QString::fromLatin1(kEditorDragFormat);
    // Files from a file manager lack the editor's format. Returning false leaves them to Qt, so
    // that they can reach the window's own dragEnterEvent.
    if (!drag->mimeData()->hasFormat(format)) return false;
    const QString origin = QString::fromUtf8(drag->mimeData()->data(format));
    const QPoint point = drag->position().toPoint();
    const bool tree = watched == TreeView_Folder->viewport();
    // Entering is accepted without looking at the position, because Qt sends the following moves
    // just to a widget that accepted the enter. Whether a place is allowed is decided on each move
    // and again on the drop.
    if (event->type() == QEvent::DragEnter) {
        drag->accept();
        return true;
    }
    if (!(tree ? TreeView_FolderDragOver(origin, point) : ListView_FileDragOver(origin, point))) {
        // The refusal still returns true, so the view's built-in drop handling does not get a
        // chance to move items on its own.
        drag->ignore();
        if (event->type() == QEvent::Drop && !tree) ListView_FileDragDrop(origin, point);  // the beep
        return true;
    }
    drag->setDropAction(Qt::MoveAction);
    drag->accept();
    if (event->type() == QEvent::Drop) {
        if (tree) TreeView_FolderDragDrop(origin, point);
        else ListView_FileDragDrop(origin, point);
    }
    return true;
}

bool TForm_Main::EditorKeyPress(QObject* watched, int key, Qt::KeyboardModifiers modifiers) {
    const bool view = watched == ListView_File;
    focusedPane_ = watched;  // the key reached this pane: it has the focus
    if (key == Qt::Key_Delete) {
        SpeedButton_DeleteClick();
        return true;
    }
    if (key == Qt::Key_F2) {
        QTreeWidgetItem* item = view ? ListView_File->currentItem() : TreeView_Folder->currentItem();
        // The current row may be unselected while others are selected. F2 then takes the first
        // selected row, so that the renamed entry is one the user sees marked.
        if (view && (!item || !item->isSelected()) && !ListView_File->selectedItems().isEmpty())
            item = ListView_File->selectedItems().front();
        if (item && view) EditRow(item);
        else if (item) TreeView_Folder->editItem(item, 0);
        return true;
    }
    if (!view) return false;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        QTreeWidgetItem* row = ListView_File->currentItem();
        if (row && row->data(0, kFolderRowRole).isValid()) SelectFolder(row->data(0, kFolderRowRole).toUInt());
        // The key is consumed on a file row as well, although just a folder row opens.
        return true;
    }
    if (key == Qt::Key_A && (modifiers & Qt::ControlModifier)) {
        ListView_File->selectAll();
        return true;
    }
    return false;
}

void TForm_Main::ListView_FileDblClick(QTreeWidgetItem* row) {
    if (!row) return;
    if (row->data(0, kFolderRowRole).isValid()) SelectFolder(row->data(0, kFolderRowRole).toUInt());
    else if (build_.mp3Disc) PlaySelectedFile();
}

void TForm_Main::SpeedButton_NewClick() {
    if (MessageBoxToFront(GetMessageText(228), GetMessageText(4), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    NewCompilation();
}

void TForm_Main::NewCompilation() {
    compilation_->NewCompilation();
    // The old key belongs to the compilation that was just replaced, so the selection moves to the
    // new root before the tree is rebuilt.
    selectedKey_ = compilation_->Root()->key;
    RefreshFolderTree();
}

void TForm_Main::SpeedButton_FolderUpClick() {
    if (const CompilationFolder* parent = SelectedFolder()->parent) SelectFolder(parent->key);
}

void TForm_Main::CreateNewFolder(CompilationFolder* parent) {
    if (!parent) return;
    const bool joliet = compilation_->GetNameMode() != NameModeIso9660;
    const std::string base = joliet ? GetMessageText(226) : "NEWDIR";
    std::string name = base;
    // Tries the plain name first and then numbers from 1. If NEWDIR and NEWDIR1 exist, the loop
    // ends with NEWDIR2; under Joliet the number follows in brackets after a space. Files count as
    // well as folders, as FolderItemExists looks at both.
    for (int n = 1; compilation_->FolderItemExists(parent, name); ++n)
        name = joliet ? base + " (" + std::to_string(n) + ")" : base + std::to_string(n);
    CompilationFolder* folder = compilation_->AddFolderNode(parent, name);
    folder->stateIndex = 0;
    // Selecting the new folder rebuilds the tree, so its item is looked up by key afterwards and
    // then opened for naming.
    SelectFolder(folder->key);
    focusedPane_ = TreeView_Folder;
    if (QTreeWidgetItem* item = FolderItem(folder->key)) TreeView_Folder->editItem(item, 0);
}

void TForm_Main::SpeedButton_NewFolderClick() {
    TreeView_Folder->setFocus();
    focusedPane_ = TreeView_Folder;
    CreateNewFolder(SelectedFolder());
}

void TForm_Main::PopupMenu_Operation_NewFolderClick() {
    CompilationFolder* node = compilation_->FindFolderNode(popupKey_);
    CreateNewFolder(node ? node : SelectedFolder());
}

// Before a pane has had the focus focusedPane_ is null, and that counts as the tree.
bool TForm_Main::TreeHasFocus() const { return focusedPane_ != ListView_File; }

bool TForm_Main::AskDelete(const std::string& text) {
    return MessageBoxToFront(text, GetMessageText(4), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void TForm_Main::DeleteFolder(FolderKey key) {
    CompilationFolder* folder = compilation_->FindFolderNode(key);
    if (!folder) return;
    // Taken before the deletion, because the folder pointer is not valid after it. If the selected
    // folder was the deleted one or lay below it, the selection moves to the parent, or to the
    // root when that is not found either.
    const FolderKey parent = folder->parent ? folder->parent->key : 0;
    compilation_->DeleteFolderNode(folder);
    if (!compilation_->FindFolderNode(selectedKey_))
        selectedKey_ = compilation_->FindFolderNode(parent) ? parent : compilation_->Root()->key;
    RefreshFolderTree();
}

void TForm_Main::DeleteRows(const std::vector<RowRef>& rows) {
    for (const RowRef& row : rows) {
        if (row.folder) {
            if (CompilationFolder* folder = compilation_->FindFolderNode(row.key)) compilation_->DeleteFolderNode(folder);
        } else if (CompilationFile* file = compilation_->FindFile(row.key, row.name)) {
            compilation_->DeleteFile(file);
        }
        // Keeps the window alive during a long deletion. Handlers may run here and change the
        // compilation, so each row is looked up again by key and name on its turn, and one that
        // has gone meanwhile is passed over.
        ProcessMessages();
    }
    if (!compilation_->FindFolderNode(selectedKey_)) selectedKey_ = compilation_->Root()->key;
    RefreshFolderTree();
}

void TForm_Main::DeleteSelectedItems() { DeleteRows(SelectedRows()); }

void TForm_Main::SpeedButton_DeleteClick() {
    if (!TreeView_Folder->hasFocus() && !FileViewHasFocus() && !focusedPane_) {
        TreeView_Folder->setFocus();
        focusedPane_ = TreeView_Folder;
    }
    const bool tree = TreeHasFocus();
    // What is deleted is taken before the question: the selection may change while it is open.
    const std::vector<RowRef> rows = tree ? std::vector<RowRef>() : SelectedRows();
    const FolderKey folder = selectedKey_;
    // With the file list in use and nothing selected there is nothing to delete, so no question
    // appears.
    if (!tree && rows.empty()) return;
    if (!AskDelete(GetMessageText(228))) return;
    if (tree) DeleteFolder(folder);
    else DeleteRows(rows);
}

void TForm_Main::PopupMenu_Operation_DeleteClick() {
    const std::vector<RowRef> rows = SelectedRows();
    // With no row selected, a menu opened on the list deletes the folder it shows, and the
    // question then names that folder. The key is copied first, because the node may be gone by
    // the time the question is answered; DeleteFolder looks it up again.
    if (TreeHasFocus() || rows.empty()) {
        const CompilationFolder* node = compilation_->FindFolderNode(popupKey_);
        if (!node) return;
        const FolderKey key = node->key;
        if (AskDelete(GetMessageText(228) + "\n\n" + node->text)) DeleteFolder(key);
        return;
    }
    if (AskDelete(GetMessageText(228))) DeleteRows(rows);
}

void TForm_Main::PopupMenu_OperationPopup() {
    // Remembers the folder for which the menu opens. New folder, delete, rename and properties use
    // this key, so a later change of selection does not redirect them.
    popupKey_ = selectedKey_;
    ViewMenu_BigIcon->setChecked(viewStyle_ == ViewStyle::BigIcon);
    ViewMenu_SmallIcon->setChecked(viewStyle_ == ViewStyle::SmallIcon);
    ViewMenu_List->setChecked(viewStyle_ == ViewStyle::List);
    ViewMenu_Detail->setChecked(viewStyle_ == ViewStyle::Detail);
    const bool view = !TreeHasFocus();
    const bool rows = ListView_File->topLevelItemCount() > 0;
    PopupMenu_Operation_Rename->setEnabled(!view || !ListView_File->selectedItems().isEmpty());
    PopupMenu_Operation_SelectAll->setEnabled(view && rows);
    PopupMenu_Operation_ReverseSelect->setEnabled(view && rows);
    PopupMenu_Operation_View->setEnabled(view);
}

void TForm_Main::PopupMenu_Operation_RenameClick() {
    if (TreeHasFocus()) {
        if (QTreeWidgetItem* item = FolderItem(popupKey_)) TreeView_Folder->editItem(item, 0);
    } else if (!ListView_File->selectedItems().isEmpty()) {
        EditRow(ListView_File->selectedItems().front());
    }
}

void TForm_Main::PopupMenu_Operation_SelectAllClick() { ListView_File->selectAll(); }

void TForm_Main::PopupMenu_Operation_ReverseSelectClick() {
    for (int i = 0; i < ListView_File->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = ListView_File->topLevelItem(i);
        row->setSelected(!row->isSelected());
    }
}

void TForm_Main::SpeedButton_ViewClick() {
    // Steps through the styles by number and goes from details back to large icons. This relies on
    // BigIcon being the first value of the enumeration, Detail the last and no gaps between them.
    SetViewStyle(viewStyle_ == ViewStyle::Detail ? ViewStyle::BigIcon : ViewStyle(int(viewStyle_) + 1));
}

// Details show the columns; large icons stand in rows with their names below,
// small icons in rows with their names beside, the list in columns.
void TForm_Main::SetViewStyle(ViewStyle style) {
    // Asked before the switch, because the view that had the focus may be hidden by it; the last
    // line passes the focus on to the new view.
    const bool focused = FileViewHasFocus();
    viewStyle_ = style;
    auto* views = static_cast<QStackedWidget*>(fileViews_);
    if (style == ViewStyle::Detail) {
        views->setCurrentWidget(ListView_File);
    } else {
        const bool big = style == ViewStyle::BigIcon;
        ListView_FileIcons->setViewMode(big ? QListView::IconMode : QListView::ListMode);
        // Icons stay in their places; drags and drops are the editor's own.
        ListView_FileIcons->setMovement(QListView::Static);
        // setMovement(Static) switches dragging and dropping off in a QListView, so both have to
        // be switched on again after it, each time the style changes.
        ListView_FileIcons->setDragEnabled(true);
        ListView_FileIcons->viewport()->setAcceptDrops(true);
        ListView_FileIcons->setFlow(style == ViewStyle::List ? QListView::TopToBottom : QListView::LeftToRight);
        ListView_FileIcons->setWrapping(true);
        ListView_FileIcons->setWordWrap(big);
        ListView_FileIcons->setIconSize(big ? QSize(32, 32) : QSize(16, 16));
        // The sizes are cells for icon and name together. An empty size, as for the list style,
        // means no grid, so items take the room they need.
        ListView_FileIcons->setGridSize(big ? QSize(96, 64) : style == ViewStyle::SmallIcon ? QSize(160, 20) : QSize());
        ListView_FileIcons->setSpacing(style == ViewStyle::List ? 1 : 0);
        views->setCurrentWidget(ListView_FileIcons);
    }
    if (focused) FileView()->setFocus();
}

// Checks a new name for a row and stores it. The return value is what the cell will show, so each
// refusal returns the old text. A fixed folder is refused without a message, and so is a name for
// which ValidateItemName gives no text.
QString TForm_Main::ListView_FileEdited(QTreeWidgetItem* row, const QString& text) {
    const QString old = row->text(0);
    if (const QVariant key = row->data(0, kFolderRowRole); key.isValid())
        if (const CompilationFolder* folder = compilation_->FindFolderNode(key.toUInt()); folder && folder->fixed)
            return old;
    std::string name = TrimEditedName(text.toStdString());
    std::string message;
    if (!ValidateItemName(name, compilation_->GetNameMode(), message)) {
        if (!message.empty()) MessageBoxToFront(message, GetMessageText(1), MB_OK | MB_ICONSTOP);
        return old;
    }
    std::vector<std::string> others;
    // The row itself is left out of the comparison, so confirming a name unchanged or altering
    // just its letter case does not clash with itself. The rows shown are the whole folder, files
    // and subfolders together.
    for (int i = 0; i < ListView_File->topLevelItemCount(); ++i)
        if (ListView_File->topLevelItem(i) != row) others.push_back(ListView_File->topLevelItem(i)->text(0).toStdString());
    if (NameClashes(others, name)) {
        MessageBoxToFront(GetMessageText(227), GetMessageText(1), MB_OK | MB_ICONSTOP);
        return old;
    }
    const QVariant child = row->data(0, kFolderRowRole);
    if (child.isValid()) {
        // The file is found by its old caption, so this lookup has to come before the caption is
        // changed. The type text follows from the new name and is stored in the file and shown in
        // the row.
        if (CompilationFolder* folder = compilation_->FindFolderNode(child.toUInt()))
            compilation_->SetFolderText(folder, name);
    } else if (CompilationFile* file = compilation_->FindFile(row->data(0, kKeyRole).toUInt(), old.toStdString())) {
        compilation_->SetFileCaption(file, name);
        file->type = compilation_->TypeTextOf(name);
        row->setText(2, QString::fromStdString(file->type));
    }
    // The view and the tree take the new order once the editor has closed.
    QMetaObject::invokeMethod(this, [this] { RefreshFolderTree(); }, Qt::QueuedConnection);
    return QString::fromStdString(name);
}

QString TForm_Main::TreeView_FolderEdited(QTreeWidgetItem* node, const QString& text) {
    const QString old = node->text(0);
    CompilationFolder* folder = compilation_->FindFolderNode(node->data(0, kKeyRole).toUInt());
    if (!folder || folder->fixed) return old;
    std::string name = TrimEditedName(text.toStdString());
    // The root's text is the volume label, which has its own rules: VolumeLabelOf shapes it for
    // the naming mode, and an empty result keeps the old label. The root has no siblings, so no
    // clash is looked for.
    if (!folder->parent) {
        name = VolumeLabelOf(name, compilation_->GetNameMode());
        if (name.empty()) return old;
    } else {
        std::string message;
        if (!ValidateItemName(name, compilation_->GetNameMode(), message)) {
            if (!message.empty()) MessageBoxToFront(message, GetMessageText(1), MB_OK | MB_ICONSTOP);
            return old;
        }
        CompilationFolder* sameFolder = nullptr;
        CompilationFile* sameFile = nullptr;
        compilation_->FolderItemExists(folder->parent, name, &sameFolder, &sameFile);
        // A file of the same name always clashes, a folder just when it is a different one. The
        // search may find the edited folder itself, for instance when its name was confirmed
        // unchanged.
        if (sameFile || (sameFolder && sameFolder != folder)) {
            MessageBoxToFront(GetMessageText(227), GetMessageText(1), MB_OK | MB_ICONSTOP);
            return old;
        }
    }
    compilation_->SetFolderText(folder, name);
    QMetaObject::invokeMethod(this, [this] { RefreshFolderTree(); }, Qt::QueuedConnection);
    return QString::fromStdString(name);
}

// ---- DeviceScanView ----

QWidget* TForm_Main::ControlOf(ScanControl control) const {
    // Asks the destination group first, then this window's two buttons, and leaves the remaining
    // values to the option form. The callers check for null before they use the result.
    if (QWidget* w = DestinationControlOf(control)) return w;
    switch (control) {
    case ScanControl::BTN_Start: return BTN_Start;
    case ScanControl::BTN_FromISO: return BTN_FromISO;
    default: return Form_Option->RadioOf(control);
    }
}

void TForm_Main::SetEnabled(ScanControl control, bool enabled) {
    if (QWidget* w = ControlOf(control)) w->setEnabled(enabled);
}
void TForm_Main::Hide(ScanControl control) { HideControl(ControlOf(control)); }
bool TForm_Main::IsChecked(ScanControl radio) const {
    QRadioButton* r = Form_Option->RadioOf(radio);
    return r && r->isChecked();
}
void TForm_Main::Check(ScanControl radio) {
    if (QRadioButton* r = Form_Option->RadioOf(radio)) r->setChecked(true);
}

// ---- DiscPresenceView ----

QWidget* TForm_Main::ControlOf(PresenceControl control) const {
    switch (control) {
    case PresenceControl::BTN_Start: return BTN_Start;
    case PresenceControl::BTN_MakeISO: return BTN_MakeISO;
    case PresenceControl::BTN_FromISO: return BTN_FromISO;
    case PresenceControl::BTN_Object_DiscInfo: return BTN_Object_DiscInfo;
    case PresenceControl::Radio_SAO:
    case PresenceControl::Radio_DAO: return Form_Option->RadioOf(control);
    default: return nullptr;
    }
}

void TForm_Main::StopPollTimer() { Timer_ObjectReady->stop(); }
void TForm_Main::StartPollTimer() {
    // Once FormClose has set closing_, a late request to resume polling has no effect.
    // SetPollTimer and SetObjectReadyTimer come through here and so keep the same rule.
    if (!closing_) Timer_ObjectReady->start();
}
void TForm_Main::UpdateStatusBar() {
    const StatusBarState state = compilation_->UpdateStatusBar(busy_);
    // Finds the labels in the order BuildControls made them. Looking at direct children alone
    // keeps other labels deeper in the bar out of the numbering.
    const auto panels = StatusBar_Selected->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    const std::string texts[] = {state.folders, state.files, state.size};
    for (int i = 0; i < 3 && i < panels.size(); ++i) panels[i]->setText(QString::fromStdString(texts[i]));
    // An optional value: when it is absent the naming radios keep their present state, which
    // differs from a value of false, which disables them.
    if (state.namingRadiosEnabled) {
        Radio_JOLIET->setEnabled(*state.namingRadiosEnabled);
        Radio_ISO9660->setEnabled(*state.namingRadiosEnabled);
    }
}
void TForm_Main::SetBusyCursor(bool busy) { SetHourglass(busy); }
bool TForm_Main::CompilationHasFiles() const {
    const CompilationFolder* root = compilation_->Root();
    // A folder below the root is enough, even if it is empty and there is no file at all.
    return !compilation_->Files().empty() || (root && !root->children.empty());
}
bool TForm_Main::SessionImported() const { return compilation_->Rebuilt(); }
void TForm_Main::ShowHints(bool show) {
    const QString hint = show ? BTN_Explorer->toolTip() : QString();
    TreeView_Folder->setToolTip(hint);
    ListView_File->setToolTip(hint);
    ListView_FileIcons->setToolTip(hint);
}
void TForm_Main::SetEnabled(PresenceControl control, bool enabled) {
    if (QWidget* w = ControlOf(control)) w->setEnabled(enabled);
}
void TForm_Main::CheckTrackAtOnce() { Form_Option->Radio_TAO->setChecked(true); }
void TForm_Main::ShowDiscInfo(const DiscInfoTree& tree, const std::string& caption) {
    Form_DiscInfo->ShowTree(tree, caption);
}

// ---- DiscStateView ----

void TForm_Main::SetDiscSpaceText(const std::string& text) {
    const auto panels = StatusBar_Selected->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    if (panels.size() > 3) panels[3]->setText(QString::fromStdString(text));
}
void TForm_Main::SetSessionButton(bool down, bool enabled) {
    SpeedButton_Session->setChecked(down);
    SpeedButton_Session->setEnabled(enabled);
}
void TForm_Main::ClearSessionMenu() {
    const QList<QAction*> actions = PopupMenu_Session->actions();
    // Starts at 1 to keep the fixed first entry. The loop runs over a copy of the list, so
    // removing entries does not shift the indexes.
    for (int i = 1; i < actions.size(); ++i) PopupMenu_Session->removeAction(actions[i]);
}
void TForm_Main::AddSessionMenuItem(const std::string& caption, int sessionStart) {
    ::AddSessionMenuItem(PopupMenu_Session, caption, sessionStart);
}

// ---- RecordJobView ----

void TForm_Main::SetStartEnabled(bool enabled) { BTN_Start->setEnabled(enabled); }
void TForm_Main::SetPollTimer(bool running) {
    if (running) StartPollTimer();
    else StopPollTimer();
}
void TForm_Main::SetHourglass(bool on) { SetWaitCursor(on); }
void TForm_Main::SetAcceptDrops(bool accept) {
    setAcceptDrops(accept);
    // Mirrors the widget's setting for two uses: the drag handlers test it, and
    // TreeView_FolderChange saves it to restore it later. Calling setAcceptDrops directly would
    // let the two drift apart.
    dropAccepted_ = accept;
}
bool TForm_Main::Mode1Checked() const { return Radio_Mode1->isChecked(); }

// ---- MakeImageWindow ----

void TForm_Main::SetObjectReadyTimer(bool running) { SetPollTimer(running); }
int TForm_Main::EditPlaylist(std::vector<std::string>& entries) {
    // Whatever the caller passed in is replaced by the compilation's own playlist before the
    // editor opens. After a cancel the result is 0 and the entries hold that unedited list. The
    // leading colons below select the free function, not this method again.
    entries = PlaylistEntries(*compilation_);
    return ::EditPlaylist(*Form_M3UEditor, entries);
}
std::string TForm_Main::RunSaveDialog(const std::string& filter, const std::string& defaultSuffix) {
    // A chooser function, when set, replaces the dialog. An empty result means that the user gave
    // no file name, and the caller has to treat it as a cancel.
    if (saveChooser_) return saveChooser_();
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(NameFilterOf(filter));
    dialog.setDefaultSuffix(QString::fromStdString(defaultSuffix));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front().toStdString();
}
std::string TForm_Main::TempFolderText() const { return Form_Option->TempFolderText(); }
void TForm_Main::SetIsoTimer(bool enabled) {
    if (enabled) Timer_ISO->start();
    else Timer_ISO->stop();
}
