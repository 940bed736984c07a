// The Qt half of Lib_discpresence_info: the disc tree into the disc information
// form's labels and tree view, and the items of the import-session menu.
#include <QLabel>
#include <QMenu>
#include <QString>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "Lib_discpresence_info.h"

namespace {

// Plain text keeps markup characters in the text from being interpreted. A null label is skipped,
// so a box without these labels can still show the tree.
void SetPlainText(QLabel* label, const std::string& text) {
    if (!label) return;
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromStdString(text));
}

// Works depth first: each item is created under its parent, which owns it, before its own children
// are added, so the view keeps the order of the nodes.
void AddChildren(QTreeWidgetItem* parent, const DiscInfoNode& node) {
    for (const DiscInfoNode& child : node.children) {
        auto* item = new QTreeWidgetItem(parent, QStringList{QString::fromStdString(child.text)});
        AddChildren(item, child);
    }
}

}  // namespace

void ShowDiscInfoTree(const DiscInfoTree& tree, QLabel* sessionsLabel, QLabel* tracksLabel, QLabel* erasableLabel,
                      QLabel* freeBlocksLabel, QTreeWidget* treeView) {
    SetPlainText(sessionsLabel, tree.sessionsLabel);
    SetPlainText(tracksLabel, tree.tracksLabel);
    // An empty text leaves the label as it was instead of blanking it.
    if (!tree.erasableLabel.empty()) SetPlainText(erasableLabel, tree.erasableLabel);
    if (!tree.freeBlocksLabel.empty()) SetPlainText(freeBlocksLabel, tree.freeBlocksLabel);
    if (!treeView) return;

    // Repainting is held back while the tree is rebuilt; the call at the end must be reached, or
    // the view stays frozen.
    treeView->setUpdatesEnabled(false);
    treeView->clear();
    QTreeWidgetItem* sessionsRoot = nullptr;
    for (size_t i = 0; i < tree.roots.size(); ++i) {
        auto* item = new QTreeWidgetItem(treeView, QStringList{QString::fromStdString(tree.roots[i].text)});
        AddChildren(item, tree.roots[i]);
        // An index that matches no root leaves sessionsRoot null, and then nothing is expanded or
        // scrolled to.
        if (int(i) == tree.sessionsRoot) sessionsRoot = item;
    }
    if (sessionsRoot) {
        sessionsRoot->setExpanded(true);
        treeView->scrollToItem(sessionsRoot);
    }
    treeView->setUpdatesEnabled(true);
}

void AddSessionMenuItem(QMenu* menu, const std::string& caption, int sessionStart) {
    if (!menu) return;
    // A single "&" would mark the next character as a shortcut and vanish.
    QString text = QString::fromStdString(caption);
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    QAction* action = menu->addAction(text);
    action->setData(sessionStart);
    action->setProperty("imageIndex", 1);
}
