/*
 * Records a form's size at its first show and puts the nonzero tracking limits on the widget
 * during each resize, with a flag raised meanwhile.
 */
#include "wFormBasic.h"

#include <QResizeEvent>

namespace pelta {

TFormBasic::TFormBasic(QWidget* parent) : QDialog(parent) {}

void TFormBasic::ApplyTrackLimits() {
    if (minTrackWidth) setMinimumWidth(minTrackWidth);
    if (minTrackHeight) setMinimumHeight(minTrackHeight);
    if (maxTrackWidth) setMaximumWidth(maxTrackWidth);
    if (maxTrackHeight) setMaximumHeight(maxTrackHeight);
}

void TFormBasic::showEvent(QShowEvent* event) {
    // Two zeros mean no size is recorded yet; later shows keep the first one.
    if (!loadedClientWidth && !loadedClientHeight) {
        loadedClientWidth = width();
        loadedClientHeight = height();
    }
    QDialog::showEvent(event);
}

void TFormBasic::resizeEvent(QResizeEvent* event) {
    resizing = true;
    ApplyTrackLimits();
    QDialog::resizeEvent(event);
    resizing = false;
}

}  // namespace pelta
