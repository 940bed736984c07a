/*
 * Lets the user reorder a playlist in a modal dialog. The list widget holds the state: each
 * reorder button takes a copy through Rows, has a playlist function rearrange it and rebuilds the
 * widget with ShowRows. EditPlaylist loads the entries, runs the dialog and copies the new order
 * back only when OK ended it.
 */
#include "Tunedisk_m3ueditor.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Lib_font.h"
#include "Stringtable.h"
#include "TimeSeam.h"

namespace {
QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }

// Shows the wait cursor for the life of the object. The destructor takes it off the stack again on
// every way out of a handler, early returns included.
class Hourglass {
public:
    Hourglass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~Hourglass() { QApplication::restoreOverrideCursor(); }
};
}  // namespace

TForm_M3UEditor::TForm_M3UEditor(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form_M3UEditor"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);
    ListView_MP3 = new QTreeWidget(this);
    ListView_MP3->setObjectName(QStringLiteral("ListView_MP3"));
    ListView_MP3->setColumnCount(1);
    ListView_MP3->setRootIsDecorated(false);
    ListView_MP3->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView_MP3->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView_MP3->header()->resizeSection(0, 400);
    BTN_MoveUp = new QToolButton(this);
    BTN_MoveUp->setArrowType(Qt::UpArrow);
    BTN_MoveDown = new QToolButton(this);
    BTN_MoveDown->setArrowType(Qt::DownArrow);
    // Clicking an arrow leaves the keyboard focus where it was, so the list can keep it between
    // moves.
    for (QToolButton* b : {BTN_MoveUp, BTN_MoveDown}) b->setFocusPolicy(Qt::NoFocus);
    BTN_Random = new QPushButton(this);
    BTN_Reset = new QPushButton(this);
    BTN_OK = new QPushButton(this);
    BTN_OK->setDefault(true);
    BTN_Cancel = new QPushButton(this);
    // Buttons in a QDialog are auto-default, so a focused Random or Reset would otherwise take
    // Enter away from OK.
    for (QPushButton* b : {BTN_Random, BTN_Reset}) b->setAutoDefault(false);
    connect(BTN_MoveUp, &QToolButton::clicked, this, &TForm_M3UEditor::BTN_MoveUpClick);
    connect(BTN_MoveDown, &QToolButton::clicked, this, &TForm_M3UEditor::BTN_MoveDownClick);
    connect(BTN_Random, &QPushButton::clicked, this, &TForm_M3UEditor::BTN_RandomClick);
    connect(BTN_Reset, &QPushButton::clicked, this, &TForm_M3UEditor::BTN_ResetClick);
    // OK ends with 1 and Cancel with 2; EditPlaylist compares with 1 and treats anything else as
    // cancelled.
    connect(BTN_OK, &QPushButton::clicked, this, [this] { done(1); });
    connect(BTN_Cancel, &QPushButton::clicked, this, [this] { done(2); });

    auto* spin = new QVBoxLayout;
    spin->addStretch(1);
    spin->addWidget(BTN_MoveUp);
    spin->addWidget(BTN_MoveDown);
    spin->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addLayout(spin);
    top->addWidget(ListView_MP3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BTN_Random);
    buttons->addWidget(BTN_Reset);
    buttons->addStretch(1);
    buttons->addWidget(BTN_OK);
    buttons->addWidget(BTN_Cancel);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top, 1);
    all->addLayout(buttons);
    resize(478, 306);
    FormCreate();
}

void TForm_M3UEditor::FormCreate() {
    setFont(QFont(QString::fromStdString(GetUiFontName()), font().pointSize()));
    setWindowTitle(Text(6331));
    BTN_MoveUp->setToolTip(Text(6332));
    BTN_MoveDown->setToolTip(Text(6332));
    BTN_Random->setText(Text(6333));
    BTN_Reset->setText(Text(6334));
    BTN_OK->setText(Text(8));
    BTN_Cancel->setText(Text(9));
    ListView_MP3->setHeaderLabels({Text(220)});
}

// Escape and the title bar's close button both arrive here, so they end with the same code as
// Cancel.
void TForm_M3UEditor::reject() { done(2); }

// Takes the rows in display order together with their selection, so that a rebuild can mark the
// same entries again.
PlaylistRows TForm_M3UEditor::Rows() const {
    PlaylistRows rows;
    for (int i = 0; i < ListView_MP3->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ListView_MP3->topLevelItem(i);
        rows.push_back({item->text(0).toStdString(), item->isSelected()});
    }
    return rows;
}

void TForm_M3UEditor::ShowRows(const PlaylistRows& rows, int scrollTo) {
    // Clearing and reselecting would otherwise emit signals for half-built states of the list.
    QSignalBlocker block(ListView_MP3);
    ListView_MP3->setUpdatesEnabled(false);
    // This deletes the items, so no item pointer taken earlier may be used after a rebuild.
    ListView_MP3->clear();
    for (const PlaylistRow& row : rows) {
        auto* item = new QTreeWidgetItem(ListView_MP3);
        item->setText(0, QString::fromStdString(row.text));
        // Selection is kept by the tree, so it can be set only because the item was created inside
        // the list.
        item->setSelected(row.selected);
    }
    ListView_MP3->setUpdatesEnabled(true);
    // The range test lets callers pass -1 for no scrolling, and makes 0 harmless for an empty
    // list.
    if (scrollTo >= 0 && scrollTo < int(rows.size())) ListView_MP3->scrollToItem(ListView_MP3->topLevelItem(scrollTo));
}

void TForm_M3UEditor::BTN_MoveDownClick() {
    Hourglass hourglass;
    PlaylistRows rows = Rows();
    const int shown = MovePlaylistSelectionDown(rows);
    // A negative result skips the rebuild; otherwise it is the row to scroll into view.
    if (shown >= 0) ShowRows(rows, shown);
}

void TForm_M3UEditor::BTN_MoveUpClick() {
    Hourglass hourglass;
    PlaylistRows rows = Rows();
    const int shown = MovePlaylistSelectionUp(rows);
    if (shown >= 0) ShowRows(rows, shown);
}

void TForm_M3UEditor::BTN_RandomClick() {
    Hourglass hourglass;
    PlaylistRows rows = Rows();
    if (rows.empty()) return;
    // The rows were copied before this, so their selection marks do not depend on what losing the
    // current item does to the widget.
    ListView_MP3->setCurrentItem(nullptr);
    // The seed is the time in whole seconds, so two clicks within one second use the same seed,
    // the second on the already shuffled order.
    ShufflePlaylist(rows, uint32_t(nowMs() / 1000));
    ShowRows(rows, 0);
}

void TForm_M3UEditor::BTN_ResetClick() {
    Hourglass hourglass;
    PlaylistRows rows = Rows();
    // Reset sorts the rows as they stand; the order that SetEntries loaded is not kept anywhere
    // and cannot be brought back here.
    SortPlaylist(rows);
    ShowRows(rows, -1);
}

void TForm_M3UEditor::SetEntries(const std::vector<std::string>& entries) {
    PlaylistRows rows;
    for (const std::string& entry : entries) rows.push_back({entry, false});
    // Each call replaces the whole list with nothing selected and shows it from the top, so one
    // form can serve several edits.
    ShowRows(rows, 0);
}

std::vector<std::string> TForm_M3UEditor::Entries() const {
    std::vector<std::string> entries;
    // The loop keeps the temporary from Rows() alive until it ends.
    for (const PlaylistRow& row : Rows()) entries.push_back(row.text);
    return entries;
}

int EditPlaylist(TForm_M3UEditor& editor, std::vector<std::string>& entries) {
    editor.SetEntries(entries);
    // On any result but 1 the caller's entries stay untouched, because the editor worked on its
    // own copy.
    if (editor.exec() != 1) return 0;
    entries = editor.Entries();
    return 1;
}
