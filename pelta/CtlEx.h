// Unit CtlEx: a scroll bar and a track bar that tell their change handler
// whether the user is still dragging. The idle flag is cleared while a mouse
// button is down on the control; on release the flag is set again and the change
// handler runs once more, so a handler can skip expensive work during a drag and
// do it on release. Keyboard changes report the flag set.
#pragma once

#include <QScrollBar>
#include <QSlider>

#include <functional>

namespace pelta {

using ChangeHandler = std::function<void()>;

// The control's change handler: runs on every value change (and, for the two
// classes below, once more on release). Cloning carries it over.
void SetChangeHandler(QAbstractSlider* control, ChangeHandler handler);
void RunChangeHandler(QAbstractSlider* control);

class QScrollbar2 : public QScrollBar {
public:
    explicit QScrollbar2(Qt::Orientation orientation, QWidget* parent = nullptr);
    bool idle = true;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The track bar has no selection range (the slider shows none).
class QTrackBar2 : public QSlider {
public:
    explicit QTrackBar2(Qt::Orientation orientation, QWidget* parent = nullptr);
    bool idle = true;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A clone with the same parent, place (bounds, or the slot of the parent's
// layout), range, steps, value and change handler; the replaced control is
// freed when freeOld is set. Null when anything fails.
QScrollbar2* CloneScrollBar2(QScrollBar* bar, bool freeOld);
// The same for a track bar, with its tick marks and tick style.
QTrackBar2* CloneTrackBar2(QSlider* bar, bool freeOld);

}  // namespace pelta
