// Unit ctlPreview: fits an image into a panel, keeping its aspect ratio and
// only ever making it smaller, centred inside a margin.
#pragma once

#include "ImgBasic.h"

#include <QColor>

#include <cstdint>

class QWidget;

namespace pelta {

class TDisplayControl;

struct PreviewRec {
    double scale = 1.0;  // displayed width / image width of the last shown image
    QWidget* panel = nullptr;
    int32_t margin = 0;
    TDisplayControl* display = nullptr;
};

void Preview_Init(PreviewRec& preview, QWidget* panel, int32_t margin);
void Preview_SetColor(PreviewRec& preview, QColor colour);
void Preview_Show(PreviewRec& preview, Qimg& image);
void Preview_Done(PreviewRec& preview);

}  // namespace pelta
