/*
 * Lets the user tick devices in a sorted list and keeps OK enabled while at least one row is
 * ticked. The tree items are the only store: AddRow writes a row's texts, check mark and hidden
 * values into an item, and RowOf and Rows build the structures back from it. Edits by the user
 * arrive in ItemChanged, which accepts a new check mark or puts the old one back; reverting_ is
 * set around the form's own edits so that they are not judged as the user's. Results are written
 * later by row index, also through the queue mark sink that the form holds from construction to
 * destruction.
 */
#include "Vazovipress_selectdevice.h"

#include <algorithm>

#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QTreeWidget>

#include "Lib_aspi_brimlet.h"
#include "Lib_font.h"
#include "Stringtable.h"

namespace {

// Where a row keeps what the list does not show (column 0).
constexpr int kDataRole = Qt::UserRole;
constexpr int kLunRole = Qt::UserRole + 1;
constexpr int kSlotRole = Qt::UserRole + 2;
constexpr int kCheckedRole = Qt::UserRole + 3;  // the check state last accepted

QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }

constexpr int kListWidth = 361;

}  // namespace

// A row whose data is not 0 is locked: the user cannot change its mark, though AddRow may create
// it in either state.
bool SelectDeviceCheckChangeAllowed(const SelectDeviceRow& row) { return row.data == 0; }

bool SelectDeviceOkEnabled(const std::vector<SelectDeviceRow>& rows) {
    for (const SelectDeviceRow& row : rows)
        if (row.checked) return true;
    // An empty list also ends here, so OK is disabled for it.
    return false;
}

TForm_SelectDevice::TForm_SelectDevice(QWidget* mainForm) : QDialog(mainForm), mainForm_(mainForm) {
    setObjectName(QStringLiteral("Form_SelectDevice"));
    // Single fixed border without border icons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    setFixedSize(495, 173);
    setFont(QFont(QStringLiteral("Arial"), 9));

    ListView_Device = new QTreeWidget(this);
    ListView_Device->setObjectName(QStringLiteral("ListView_Device"));
    ListView_Device->setGeometry(12, 12, kListWidth, 153);
    ListView_Device->setColumnCount(2);
    ListView_Device->setRootIsDecorated(false);
    ListView_Device->setItemsExpandable(false);
    ListView_Device->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView_Device->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView_Device->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView_Device->setStyleSheet(QStringLiteral("QTreeView::item { border: 1px solid palette(mid); }"));
    ListView_Device->setSortingEnabled(true);
    ListView_Device->sortByColumn(0, Qt::AscendingOrder);
    // With the header not clickable the user cannot change the sort, so rows stay ordered by
    // column 0.
    ListView_Device->header()->setSectionsClickable(false);

    BTN_Ok = new QPushButton(this);
    BTN_Ok->setObjectName(QStringLiteral("BTN_Ok"));
    BTN_Ok->setGeometry(388, 12, 97, 25);
    BTN_Ok->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    BTN_Ok->setDefault(true);
    BTN_Cancel = new QPushButton(this);
    BTN_Cancel->setObjectName(QStringLiteral("BTN_Cancel"));
    BTN_Cancel->setGeometry(388, 52, 97, 25);
    BTN_Cancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));

    connect(BTN_Ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ListView_Device, &QTreeWidget::itemChanged, this, &TForm_SelectDevice::ItemChanged);

    // Failure marks judged on a writer thread arrive here on this thread.
    SetQueueMarkSink([this](int index) { QueueMarkFailed(index); });
    FormCreate();
}

// The sink holds this form's pointer, so it is emptied before the form goes; a later mark would
// otherwise call into a destroyed object.
TForm_SelectDevice::~TForm_SelectDevice() { SetQueueMarkSink({}); }

void TForm_SelectDevice::FormCreate() {
    QFont f = font();
    f.setFamily(QString::fromStdString(GetUiFontName()));
    setFont(f);
    BTN_Ok->setText(Text(8));
    BTN_Cancel->setText(Text(9));
    ListView_Device->setHeaderLabels({Text(2203), Text(2205)});
    // Each column as wide as its header text.
    QHeaderView* header = ListView_Device->header();
    // A stretched last section would fill the rest of the list and ignore the width set for it
    // below.
    header->setStretchLastSection(false);
    for (int column = 0; column < 2; ++column) header->resizeSection(column, header->sectionSizeHint(column));
}

void TForm_SelectDevice::ClearRows() {
    reverting_ = true;
    ListView_Device->clear();
    reverting_ = false;
    BTN_Ok->setEnabled(false);
}

void TForm_SelectDevice::AddRow(const SelectDeviceRow& row) {
    reverting_ = true;
    auto* item = new QTreeWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setText(0, QString::fromStdString(row.caption));
    item->setText(1, QString::fromStdString(row.result));
    item->setData(0, kDataRole, row.data);
    item->setData(0, kLunRole, row.lun);
    item->setData(0, kSlotRole, row.slot);
    // Must agree with the check state set on the next line, or the first change signal would look
    // like a click by the user.
    item->setData(0, kCheckedRole, row.checked);
    item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
    // The tree takes ownership of the item and sorts it in, so its index need not be the last.
    ListView_Device->addTopLevelItem(item);
    reverting_ = false;
    ListView_DeviceChange(item, 0);
}

SelectDeviceRow TForm_SelectDevice::RowOf(const QTreeWidgetItem* item) const {
    SelectDeviceRow row;
    row.caption = item->text(0).toStdString();
    row.result = item->text(1).toStdString();
    row.data = item->data(0, kDataRole).toInt();
    row.lun = item->data(0, kLunRole).toInt();
    row.slot = item->data(0, kSlotRole).toInt();
    // Reads the mark as displayed, not the one last accepted; the two differ while ItemChanged is
    // judging a click.
    row.checked = item->checkState(0) == Qt::Checked;
    return row;
}

std::vector<SelectDeviceRow> TForm_SelectDevice::Rows() const {
    std::vector<SelectDeviceRow> rows;
    for (int i = 0; i < ListView_Device->topLevelItemCount(); ++i)
        rows.push_back(RowOf(ListView_Device->topLevelItem(i)));
    return rows;
}

void TForm_SelectDevice::DeleteUncheckedRows() {
    // Goes from the end because a removal shifts the rows after it: going forward, removing row 1
    // would move row 2 into its place and skip it. A taken item belongs to the caller, hence the
    // delete.
    for (int i = ListView_Device->topLevelItemCount() - 1; i >= 0; --i)
        if (ListView_Device->topLevelItem(i)->checkState(0) != Qt::Checked)
            delete ListView_Device->takeTopLevelItem(i);
    ListView_DeviceChange(nullptr, 0);
}

void TForm_SelectDevice::SetRowResult(int index, const std::string& text) {
    // The index counts rows in their current sorted order, as Rows() returns them, and shifts when
    // rows are added or deleted. One outside the list is ignored.
    if (index < 0 || index >= ListView_Device->topLevelItemCount()) return;
    ListView_Device->topLevelItem(index)->setText(1, QString::fromStdString(text));
}

void TForm_SelectDevice::QueueMarkFailed(int index) { SetRowResult(index, "X"); }

void TForm_SelectDevice::ListView_DeviceChange(QTreeWidgetItem*, int) {
    BTN_Ok->setEnabled(SelectDeviceOkEnabled(Rows()));
}

bool TForm_SelectDevice::ListView_DeviceChanging(QTreeWidgetItem* item, bool) {
    return SelectDeviceCheckChangeAllowed(RowOf(item));
}

void TForm_SelectDevice::ItemChanged(QTreeWidgetItem* item, int column) {
    if (reverting_ || !item) return;
    const bool checked = item->checkState(0) == Qt::Checked;
    // The signal also comes for text changes, such as a result being set, so a click is recognised
    // by a mark that differs from the accepted one.
    if (checked != item->data(0, kCheckedRole).toBool()) {
        if (!ListView_DeviceChanging(item, checked)) {
            // The change is refused: the row keeps its check mark.
            reverting_ = true;
            // Writes back the opposite of what was clicked. If a locked row is ticked and the user
            // clears it, checked is false and the row is ticked again, matching the accepted
            // state.
            item->setCheckState(0, checked ? Qt::Unchecked : Qt::Checked);
            reverting_ = false;
            return;
        }
        reverting_ = true;
        // Storing the accepted state raises the same signal again, so it is guarded as well.
        item->setData(0, kCheckedRole, checked);
        reverting_ = false;
    }
    ListView_DeviceChange(item, column);
}

void TForm_SelectDevice::FitColumns() {
    // Every device name whole: each column as wide as its widest text (its
    // header's at least); the list, and the form with it, grow past their
    // designed width only when the names need it.
    QHeaderView* header = ListView_Device->header();
    // Besides the columns, the list needs room for its frame on both sides and for a vertical
    // scroll bar, even when none is showing.
    int wanted = 2 * ListView_Device->frameWidth() + ListView_Device->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < 2; ++column) {
        ListView_Device->resizeColumnToContents(column);
        wanted += header->sectionSize(column);
    }
    const int listWidth = std::max(kListWidth, wanted);
    // If 420 is wanted and the list is 361 wide, grow is 59: the buttons move from 388 to 447 and
    // the form widens from 495 to 554. On a later show with short names grow is -59 and the
    // designed layout returns.
    const int grow = listWidth - ListView_Device->width();
    if (grow == 0) return;
    ListView_Device->resize(listWidth, ListView_Device->height());
    for (QPushButton* b : {BTN_Ok, BTN_Cancel}) b->move(b->x() + grow, b->y());
    setFixedSize(width() + grow, height());
}

void TForm_SelectDevice::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) return;
    // Comes before the centring below, which needs the final width.
    FitColumns();
    if (mainForm_) {
        const QRect area = mainForm_->window()->frameGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}
