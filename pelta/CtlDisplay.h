// Unit CtlDisplay: a control that shows an image record at its own size on a
// background colour (black).
#pragma once

#include "ImgBasic.h"

#include <QColor>
#include <QWidget>

#include <cstdint>

namespace pelta {

class TDisplayControl : public QWidget {
public:
    explicit TDisplayControl(QWidget* parent);
    ~TDisplayControl() override;
    Qimg image;  // the display's own copy
    QColor color = Qt::black;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// True when the record holds pixels and its width and height are above 0.
bool IsImgValid(const Qimg& image);
// A QImage over the record's pixels (no copy; valid while the record lives).
QImage ImgToQImage(const Qimg& image);

TDisplayControl* Display_Create_VCL(QWidget* panel, int32_t left, int32_t top, int32_t width, int32_t height);
void Display_SetBounds(TDisplayControl* display, int32_t left, int32_t top, int32_t width, int32_t height);
void Display_SetColor(TDisplayControl* display, QColor colour);
void Display_ShowImg(TDisplayControl* display, const Qimg& image);
void _Display_ReleaseImage(TDisplayControl* display);
void Display_Free(TDisplayControl*& display);

}  // namespace pelta
