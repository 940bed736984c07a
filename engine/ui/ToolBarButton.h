// A tool button added to a main window's toolbar: its object name, the style's
// standard icon, and either its caption under the icon or a flat icon button.
#pragma once

#include <QStyle>
#include <QToolBar>
#include <QToolButton>

inline QToolButton* NewButton(QToolBar* bar, const char* name, QStyle::StandardPixmap icon, bool underIcon) {
    auto* button = new QToolButton(bar);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(bar->style()->standardIcon(icon));
    if (underIcon) button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    else button->setAutoRaise(true);
    bar->addWidget(button);
    return button;
}
