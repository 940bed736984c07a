/*
 * Keeps a private copy of an image record in a widget and paints it unscaled from the top left
 * corner. Display_ShowImg copies the caller's record in, shows the widget and asks for a repaint;
 * paintEvent then wraps that copy as a QImage just for the length of the paint. The functions that
 * take an existing display do nothing when it is null.
 */
#include "CtlDisplay.h"

#include <QPainter>

namespace pelta {

TDisplayControl::TDisplayControl(QWidget* parent) : QWidget(parent) {
    // Qt no longer erases the background with this attribute set, so paintEvent has to cover the
    // whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    ImgInit(image);
}

TDisplayControl::~TDisplayControl() { ImgFree(image); }

bool IsImgValid(const Qimg& image) { return ImgIsAllocated(image) && image.width > 0 && image.height > 0; }

QImage ImgToQImage(const Qimg& img) {
    if (!IsImgValid(img)) return {};
    // The stride is passed explicitly because QImage would otherwise expect rows aligned to 4
    // bytes: a packed 24-bit row 5 pixels wide takes 15 bytes, not 16.
    const qsizetype stride = qsizetype(img.width) * img.bytesPerPixel;
    // Pixels are stored blue, green, red (and alpha), rows top-down and packed.
    switch (img.bitsPerPixel) {
    case 8: {
        QImage q(img.Data(), img.width, img.height, stride, QImage::Format_Indexed8);
        QList<QRgb> table(256);
        for (int i = 0; i < 256; ++i)
            table[i] = qRgb(img.palette[i * 3 + 2], img.palette[i * 3 + 1], img.palette[i * 3]);
        q.setColorTable(table);
        return q;
    }
    case 15: return QImage(img.Data(), img.width, img.height, stride, QImage::Format_RGB555);
    case 16: return QImage(img.Data(), img.width, img.height, stride, QImage::Format_RGB16);
    case 24: return QImage(img.Data(), img.width, img.height, stride, QImage::Format_BGR888);
    // Format_RGB32 ignores the fourth byte, so stored alpha has no effect on the painting.
    case 32: return QImage(img.Data(), img.width, img.height, stride, QImage::Format_RGB32);
    default: return {};
    }
}

void TDisplayControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QImage picture = ImgToQImage(image);
    // Around a picture smaller than the control the colour shows too.
    painter.fillRect(rect(), color);
    if (!picture.isNull()) painter.drawImage(0, 0, picture);
}

TDisplayControl* Display_Create_VCL(QWidget* panel, int32_t left, int32_t top, int32_t width, int32_t height) {
    auto* display = new TDisplayControl(panel);
    display->color = Qt::black;
    display->setGeometry(left, top, width, height);
    // Hidden until it has a picture to show (an empty preview stays empty).
    display->hide();
    display->update();
    return display;
}

void Display_SetBounds(TDisplayControl* display, int32_t left, int32_t top, int32_t width, int32_t height) {
    if (display) display->setGeometry(left, top, width, height);
}

void Display_SetColor(TDisplayControl* display, QColor colour) {
    if (!display) return;
    display->color = colour;
    display->update();
}

void Display_ShowImg(TDisplayControl* display, const Qimg& image) {
    if (!display) return;
    ImgCopy(image, display->image);
    display->show();
    display->update();
}

void _Display_ReleaseImage(TDisplayControl* display) {
    if (display) ImgFree(display->image);
}

void Display_Free(TDisplayControl*& display) {
    if (!display) return;
    // The destructor calls ImgFree on the same record again, so ImgFree must accept one that is
    // already released.
    _Display_ReleaseImage(display);
    delete display;
    display = nullptr;
}

}  // namespace pelta
