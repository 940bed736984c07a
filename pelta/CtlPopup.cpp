/*
 * Builds and shows a menu from a flat text of caption and number pairs. PopupAddItem writes each
 * number raised by 100 and PopupDisplay takes the 100 off again, so item 5 travels as 105 and is
 * returned as 5.
 */
#include "CtlPopup.h"

#include "Basic.h"
#include "MiscProcs.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>

#include <cstdlib>

namespace pelta {

void PopupAddItem(std::string& list, const std::string& caption, int32_t number) {
    // Bars are dropped because one inside a caption would shift every later field: "A|B" is stored
    // as "AB".
    std::string clean;
    for (char c : caption)
        if (c != '|') clean += c;
    // Widened to 64 bits so that adding 100 to a number near the int32_t limit cannot overflow.
    list += clean + "|" + std::to_string(int64_t(number) + 100) + "|";
}

int32_t PopupDisplay(int32_t x, int32_t y, const std::string& list) {
    if (x < 0 || y < 0) {
        QPoint at = QCursor::pos();
        x = at.x() < 0 ? 0 : at.x();
        y = at.y() < 0 ? 0 : at.y();
    }
    QMenu menu(QApplication::activeWindow());
    int items = 0;
    int position = 1;
    std::string caption, number;
    while (GetNextBlock(list, "|", caption, position)) {
        GetNextBlock(list, "|", number, position);
        if (caption == "-") {
            menu.addSeparator();
        } else {
            QAction* action = menu.addAction(QString::fromStdString(caption));
            action->setData(int(std::strtol(number.c_str(), nullptr, 10)));
        }
        ++items;
    }
    if (!items) return K_AUTO;
    QAction* chosen = menu.exec(QPoint(x, y));
    return chosen ? chosen->data().toInt() - 100 : K_AUTO;
}

}  // namespace pelta
