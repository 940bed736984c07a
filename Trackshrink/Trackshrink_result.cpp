/*
 * Builds the result dialog once and refills it from a batch list. The constructor makes the
 * widgets and their layout; Fill then copies headings, hidden columns, alignments, texts and check
 * marks from the caller's tree into the dialog's own, so later changes to the source do not reach
 * it. Fill has to run before the dialog is shown, because it returns at once while the window is
 * visible.
 */
#include "Trackshrink_result.h"

#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Lib_font.h"
#include "Stringtable.h"

namespace trackshrink {

namespace {
QString Text(int id) { return QString::fromStdString(GetMessageText(id)); }
}  // namespace

TForm_Result::TForm_Result(QWidget* parent) : QDialog(parent) {
    setObjectName("Form_Result");
    // CustomizeWindowHint with only the title hint leaves out the title bar's close button, so the
    // user leaves through BTN_Close or Escape.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFont(QFont(QString::fromStdString(GetUiFontName())));
    setWindowTitle(Text(3));
    Label_Msg = new QLabel(this);
    Label_Msg->setObjectName("Label_Msg");
    Label_Msg->setAlignment(Qt::AlignCenter);
    Label_Msg->setTextFormat(Qt::PlainText);
    QFont big = Label_Msg->font();
    big.setPointSize(12);
    big.setBold(true);
    Label_Msg->setFont(big);
    Label_Msg->setStyleSheet("color: #000080;");
    Image_Source = new QLabel(this);
    Image_Source->setObjectName("Image_Source");
    Image_Source->setPixmap(style()->standardIcon(QStyle::SP_DriveCDIcon).pixmap(48, 48));
    Image_Source->setAlignment(Qt::AlignTop);
    ListView_Tracks = new QTreeWidget(this);
    ListView_Tracks->setObjectName("ListView_Tracks");
    ListView_Tracks->setRootIsDecorated(false);
    ListView_Tracks->setSelectionMode(QAbstractItemView::NoSelection);
    ListView_Tracks->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView_Tracks->header()->setSectionsClickable(false);
    BTN_Close = new QPushButton(Text(1003), this);
    BTN_Close->setObjectName("BTN_Close");
    BTN_Close->setDefault(true);
    connect(BTN_Close, &QPushButton::clicked, this, &QDialog::accept);

    auto* selected = new QHBoxLayout;
    selected->addWidget(Image_Source);
    selected->addWidget(ListView_Tracks, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BTN_Close);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(Label_Msg);
    layout->addLayout(selected, 1);
    layout->addLayout(buttons);
    resize(560, 360);
}

void TForm_Result::Fill(const QTreeWidget* list, const std::string& message) {
    // A visible window keeps its old content, and the caller gets no sign that the call was
    // dropped.
    if (isVisible()) return;
    ListView_Tracks->clear();
    const int columns = list->columnCount();
    // clear() removes the rows but not the header, so count and labels are set again for each
    // fill.
    ListView_Tracks->setColumnCount(columns);
    QStringList labels;
    for (int c = 0; c < columns; ++c) labels << list->headerItem()->text(c);
    ListView_Tracks->setHeaderLabels(labels);
    for (int c = 0; c < columns; ++c) {
        // The flag is passed on both when true and when false, so a column hidden by an earlier
        // fill can appear again.
        ListView_Tracks->setColumnHidden(c, list->isColumnHidden(c));
        ListView_Tracks->headerItem()->setTextAlignment(c, Qt::Alignment(list->headerItem()->textAlignment(c)));
    }
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
        const QTreeWidgetItem* from = list->topLevelItem(r);
        auto* row = new QTreeWidgetItem(ListView_Tracks);
        for (int c = 0; c < columns; ++c) {
            row->setText(c, from->text(c));
            row->setTextAlignment(c, Qt::Alignment(from->textAlignment(c)));
        }
        // The mark is reduced to two states: a partially checked source row comes out unchecked,
        // and a row without a check box gets an empty one.
        row->setCheckState(0, from->checkState(0) == Qt::Checked ? Qt::Checked : Qt::Unchecked);
        // Shown, never changed: no check box the user can flip, no selection.
        row->setFlags(Qt::ItemIsEnabled);
    }
    // Widths are fitted last because they depend on the texts of the rows just added.
    for (int c = 0; c < columns; ++c) ListView_Tracks->resizeColumnToContents(c);
    Label_Msg->setText(QString::fromStdString(message));
}

}  // namespace trackshrink
