// The check every form of the suite passes: no visible label, button, group
// title or combo box item is wider than the room its control gives it.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWidget>

#include <string>
#include <vector>

namespace formcheck {

// "Class ObjectName: text" for each visible text under root (the form shown,
// its layout settled) that does not fit its control.
inline std::vector<std::string> ClippedTexts(QWidget& root) {
    std::vector<std::string> out;
    const auto clipped = [&](const QWidget* w, const QString& text) {
        out.push_back(std::string(w->metaObject()->className()) + " " + w->objectName().toStdString() + ": " +
                      text.toStdString());
    };
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(&root) || w->width() <= 0) continue;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->wordWrap() || label->text().isEmpty() || label->textFormat() == Qt::RichText) continue;
            if (label->sizeHint().width() > label->width()) clipped(label, label->text());
        } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w) || qobject_cast<QPushButton*>(w)) {
            auto* button = static_cast<QAbstractButton*>(w);
            if (!button->text().isEmpty() && button->sizeHint().width() > button->width())
                clipped(button, button->text());
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            if (!group->title().isEmpty() && group->minimumSizeHint().width() > group->width())
                clipped(group, group->title());
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = combo->isEditable();
            option.frame = combo->hasFrame();
            const QRect field =
                combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
            for (int i = 0; i < combo->count(); ++i) {
                const QString text = combo->itemText(i);
                if (combo->fontMetrics().horizontalAdvance(text) > field.width()) clipped(combo, text);
            }
        }
    }
    return out;
}

}  // namespace formcheck
