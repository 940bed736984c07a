/*
 * Replaces plain sliders and scroll bars with subclasses that track mouse dragging, and keeps each
 * control's change handler in a dynamic property. A clone takes over the old control's settings
 * and layout slot first and its handler last. Value changes reach the handler through one
 * connection per control, and the mouse release handlers call it directly once more after setting
 * the idle flag.
 */
#include "CtlEx.h"

#include <QLayout>
#include <QMouseEvent>
#include <QVariant>

// QVariant can hold a std::function only once it is a declared metatype; the handler property
// relies on this.
Q_DECLARE_METATYPE(pelta::ChangeHandler)

namespace pelta {

namespace {

constexpr const char* kHandlerProperty = "peltaChangeHandler";
constexpr const char* kConnectedProperty = "peltaChangeConnected";

// Copies what both kinds of control share and puts the clone in the old one's place.
bool TakePlace(QAbstractSlider* old, QAbstractSlider* clone) {
    QWidget* parent = old->parentWidget();
    clone->setParent(parent);
    clone->setGeometry(old->geometry());
    clone->setObjectName(old->objectName());
    clone->blockSignals(true);
    // The range has to come before the value, since setValue clamps to the current range: with the
    // default 0 to 99, a value of 500 would end up as 99.
    clone->setRange(old->minimum(), old->maximum());
    clone->setSingleStep(old->singleStep());
    clone->setPageStep(old->pageStep());
    clone->setValue(old->value());
    clone->blockSignals(false);
    clone->setEnabled(old->isEnabled());
    clone->setSizePolicy(old->sizePolicy());
    clone->setMinimumSize(old->minimumSize());
    clone->setMaximumSize(old->maximumSize());
    clone->setFocusPolicy(old->focusPolicy());
    if (parent && parent->layout()) {
        // replaceWidget hands back the old widget's layout item, which the caller then owns; it is
        // null when the widget is not in the layout.
        QLayoutItem* item = parent->layout()->replaceWidget(old, clone, Qt::FindChildrenRecursively);
        delete item;
    }
    SetChangeHandler(clone, old->property(kHandlerProperty).value<ChangeHandler>());
    // setParent hides a widget, so visibility is set explicitly. isHidden is asked because
    // isVisible is also false while a parent is not yet shown.
    clone->setVisible(!old->isHidden());
    return true;
}

template <class Clone, class Old>
Clone* CloneInto(Old* old, bool freeOld, void (*extra)(Old*, Clone*)) {
    if (!old) return nullptr;
    try {
        auto* clone = new Clone(old->orientation());
        TakePlace(old, clone);
        if (extra) extra(old, clone);
        // The old control goes last, because TakePlace and the extra step both read from it.
        if (freeOld) delete old;
        return clone;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void SetChangeHandler(QAbstractSlider* control, ChangeHandler handler) {
    control->setProperty(kHandlerProperty, QVariant::fromValue(std::move(handler)));
    // The connection is made once and looks the handler up at each change, so setting a new
    // handler replaces the former one and does not make both run.
    if (!control->property(kConnectedProperty).toBool()) {
        control->setProperty(kConnectedProperty, true);
        QObject::connect(control, &QAbstractSlider::valueChanged, control, [control] { RunChangeHandler(control); });
    }
}

void RunChangeHandler(QAbstractSlider* control) {
    ChangeHandler handler = control->property(kHandlerProperty).value<ChangeHandler>();
    if (handler) handler();
}

QScrollbar2::QScrollbar2(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

void QScrollbar2::mousePressEvent(QMouseEvent* event) {
    // Cleared before the base class acts, because the press itself can move the value and the
    // handler must then see a drag.
    idle = false;
    QScrollBar::mousePressEvent(event);
}

void QScrollbar2::mouseReleaseEvent(QMouseEvent* event) {
    QScrollBar::mouseReleaseEvent(event);
    // Set after the base class has finished the release, so the closing call sees the flag set
    // even if the value did not change.
    idle = true;
    RunChangeHandler(this);
}

QTrackBar2::QTrackBar2(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {}

void QTrackBar2::mousePressEvent(QMouseEvent* event) {
    idle = false;
    QSlider::mousePressEvent(event);
}

void QTrackBar2::mouseReleaseEvent(QMouseEvent* event) {
    QSlider::mouseReleaseEvent(event);
    idle = true;
    RunChangeHandler(this);
}

QScrollbar2* CloneScrollBar2(QScrollBar* bar, bool freeOld) {
    return CloneInto<QScrollbar2, QScrollBar>(bar, freeOld, nullptr);
}

QTrackBar2* CloneTrackBar2(QSlider* bar, bool freeOld) {
    return CloneInto<QTrackBar2, QSlider>(bar, freeOld, [](QSlider* old, QTrackBar2* clone) {
        clone->setTickPosition(old->tickPosition());
        clone->setTickInterval(old->tickInterval());
    });
}

}  // namespace pelta
