/*
 * Walks a tree of Qt widgets and replaces each text it finds by its entry in the translation
 * table. Walk picks the kind of control by trying casts in turn, handles its texts, then descends
 * into its child widgets. A text without a translation comes back from TranGet unchanged, so it is
 * simply set again. Once translated, a text is itself the key for the next lookup, so a later walk
 * no longer finds the English entry.
 */
#include "TranslatorUi.h"

#include "Translator.h"
#include "winutils.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>

#include <exception>

namespace pelta {

namespace {

QString Tr(const QString& text) { return QString::fromStdString(TranGet(text.toStdString())); }

void TranslateActions(QWidget* widget) {
    for (QAction* action : widget->actions())
        if (!action->isSeparator()) action->setText(Tr(action->text()));
}

void Walk(QWidget* control) {
    // Only the first matching branch runs, so the window title is reached just by windows that are
    // none of the kinds above.
    if (auto* menu = qobject_cast<QMenu*>(control)) {
        menu->setTitle(Tr(menu->title()));
        TranslateActions(menu);
    } else if (qobject_cast<QMenuBar*>(control)) {
        TranslateActions(control);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(Tr(label->text()));
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(Tr(button->text()));
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
        group->setTitle(Tr(group->title()));
    } else if (auto* tabs = qobject_cast<QTabWidget*>(control)) {
        for (int i = 0; i < tabs->count(); ++i) tabs->setTabText(i, Tr(tabs->tabText(i)));
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // Changing an item's text keeps the current index.
        for (int i = 0; i < combo->count(); ++i) combo->setItemText(i, Tr(combo->itemText(i)));
    } else if (auto* list = qobject_cast<QListWidget*>(control)) {
        for (int i = 0; i < list->count(); ++i) list->item(i)->setText(Tr(list->item(i)->text()));
    } else if (control->isWindow()) {
        control->setWindowTitle(Tr(control->windowTitle()));
    }
    // Children that are not widgets, such as layouts, are skipped.
    for (QObject* child : control->children())
        if (auto* widget = qobject_cast<QWidget*>(child)) Walk(widget);
}

}  // namespace

void TranControls(QWidget* control) {
    if (!control) return;
    try {
        Walk(control);
    } catch (const std::exception&) {
        // Controls visited before the failure keep their new texts.
        ErrorBox(GetExceptMsg());
    }
}

}  // namespace pelta
