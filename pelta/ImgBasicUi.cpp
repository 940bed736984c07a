/*
 * Draws Qimg pictures through a host's QPainter and converts between Qimg records and QImage
 * bitmap handles. QimgToHBitmap enters each bitmap it makes in gBitmaps; HBitmapToQimg accepts
 * only handles found there, and DeleteHBitmap takes them out before freeing them. Access to that
 * set is guarded by gBitmapLock. Drawing borrows the picture's pixels instead of copying them,
 * after 15 and 16 bit pictures have been widened to 24 bits in a temporary record.
 */
#include "ImgBasicUi.h"

#include "Errors.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QVector>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

namespace pelta {

namespace {

QPainter* PainterOf(PeltaCanvas* dc) { return dc ? static_cast<QPainter*>(dc->painter) : nullptr; }

// Bitmaps handed out by QimgToHBitmap and not yet deleted.
std::mutex gBitmapLock;
std::set<QImage*> gBitmaps;

// The handle is only compared by address, so an unknown pointer is never dereferenced. The lock
// covers the lookup alone: a handle must not be deleted while its result is still in use.
QImage* KnownBitmap(void* handle) {
    std::lock_guard<std::mutex> lock(gBitmapLock);
    auto* image = static_cast<QImage*>(handle);
    return gBitmaps.count(image) ? image : nullptr;
}

// A view of the picture's pixels in the QImage format of the same bytes.
QImage View(const Qimg& image) {
    // Qimg rows are packed, while QImage assumes 4-byte aligned rows unless told the stride: a
    // 24-bit row of 5 pixels is 15 bytes here, not 16.
    const qsizetype stride = qsizetype(image.width) * image.bytesPerPixel;
    switch (image.bitsPerPixel) {
    case 8: {
        // The QImage borrows this buffer, so the record must neither be freed nor reallocated
        // while the view lives.
        QImage view(image.Data(), image.width, image.height, stride, QImage::Format_Indexed8);
        QVector<QRgb> table(256);
        for (int i = 0; i < 256; ++i)
            table[i] = qRgb(image.palette[3 * i + 2], image.palette[3 * i + 1], image.palette[3 * i]);
        view.setColorTable(table);
        return view;
    }
    case 24: return QImage(image.Data(), image.width, image.height, stride, QImage::Format_BGR888);
    case 32: return QImage(image.Data(), image.width, image.height, stride, QImage::Format_RGB32);
    // Depths without a matching layout give a null image, which ImgPutEx tests before drawing.
    default: return QImage();
    }
}

}  // namespace

int32_t IsPaletteDevice(PeltaCanvas*) { return 0; }

void PalPut(const uint8_t*, PeltaCanvas*) {}

void ImgPutEx(Qimg& image, int32_t& left, int32_t& top, int32_t& width, int32_t& height, PeltaCanvas* dc, int32_t x,
              int32_t y, int32_t destWidth, int32_t destHeight, int32_t) {
    MonProc("ImgBasic.ImgPutEx", [&] {
        QPainter* painter = PainterOf(dc);
        if (!painter || !ImgIsAllocated(image)) return;
        // The origin is settled first because the clipping below subtracts it. For a picture 100
        // wide with left 30 and width 0, width becomes 100 and is then cut to 70.
        if (left >= image.width) left = 0;
        if (top >= image.height) top = 0;
        if (width <= 0) width = image.width;
        if (height <= 0) height = image.height;
        width = std::min(width, image.width - left);
        height = std::min(height, image.height - top);
        // Words of 15 and 16 bits are shown as the depth conversion reads them.
        ImgTemp wide;
        const Qimg* shown = &image;
        if (image.bitsPerPixel == 15 || image.bitsPerPixel == 16) {
            ImgConvBpp(&image, &wide.image, 24);
            shown = &wide.image;
        }
        // The temporary record is declared before the view, so its pixels are freed only after the
        // view that borrows them is gone.
        const QImage view = View(*shown);
        if (view.isNull()) return;
        // Saving and restoring keeps the host's own render hints and composition mode unchanged.
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter->setCompositionMode(QPainter::CompositionMode_Source);
        const QRect source(left, top, width, height);
        if (destWidth != 0 && destHeight != 0)
            painter->drawImage(QRect(x, y, destWidth, destHeight), view, source);
        else
            painter->drawImage(QPoint(x, y), view, source);
        painter->restore();
    });
}

void ImgPut(Qimg& image, PeltaCanvas* dc, int32_t x, int32_t y) {
    // ImgPutEx adjusts the rectangle in place, so it gets local copies; the zero destination sizes
    // select drawing without stretching.
    int32_t left = 0, top = 0, width = image.width, height = image.height;
    ImgPutEx(image, left, top, width, height, dc, x, y, 0, 0, 0);
}

void ClearDC(PeltaCanvas* dc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour) {
    QPainter* painter = PainterOf(dc);
    if (!painter) return;
    // Red is the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
    painter->fillRect(QRect(x, y, width, height), QColor(int(colour & 0xFF), int(colour >> 8 & 0xFF),
                                                        int(colour >> 16 & 0xFF)));
}

int32_t HBitmapToQimg(void* bitmap, Qimg& image) {
    int32_t result = 0;
    MonProc("ImgBasic.HBitmapToQimg", [&] {
        const QImage* known = KnownBitmap(bitmap);
        if (!known || known->isNull()) return;
        QImage converted;
        const QImage* source = known;
        int32_t bits;
        switch (known->format()) {
        case QImage::Format_Indexed8: bits = 8; break;
        case QImage::Format_RGB555: bits = 15; break;
        case QImage::Format_RGB16: bits = 16; break;
        case QImage::Format_BGR888: bits = 24; break;
        case QImage::Format_RGB32: bits = 32; break;
        default:
            // The converted image is declared outside the switch because source points to it until
            // the copy is done.
            converted = known->convertToFormat(QImage::Format_RGB32);
            source = &converted;
            bits = 32;
            break;
        }
        MakeQimg(image, source->constBits(), source->width(), source->height(), bits, source->bytesPerLine(), true);
        if (bits == 8) {
            const QVector<QRgb> table = source->colorTable();
            // A colour table may hold fewer than 256 entries; the palette entries beyond its end
            // are not written here.
            for (int i = 0; i < 256 && i < table.size(); ++i) {
                image.palette[3 * i] = uint8_t(qBlue(table[i]));
                image.palette[3 * i + 1] = uint8_t(qGreen(table[i]));
                image.palette[3 * i + 2] = uint8_t(qRed(table[i]));
            }
        }
        result = 1;
    });
    return result;
}

int32_t QimgToHBitmap(const Qimg& image, void*& bitmap) {
    int32_t result = 0;
    MonProc("ImgBasic.QimgToHBitmap", [&] {
        // Cleared first, so that every early return leaves a null handle.
        bitmap = nullptr;
        if (!ImgIsAllocated(image)) return;
        ImgTemp copy24;
        const Qimg* source = &image;
        if (image.bitsPerPixel != 24) {
            ImgConvBpp(const_cast<Qimg*>(&image), &copy24.image, 24);
            source = &copy24.image;
        }
        auto* made = new QImage(source->width, source->height, QImage::Format_BGR888);
        // QImage reports a failed pixel allocation by being null, not by throwing.
        if (made->isNull()) {
            delete made;
            return;
        }
        const int64_t rowBytes = int64_t(source->width) * 3;
        // Rows are copied one by one because QImage pads each to 4 bytes and the source does not.
        for (int32_t r = 0; r < source->height; ++r)
            std::memcpy(made->scanLine(r), source->Data() + r * rowBytes, size_t(rowBytes));
        {
            std::lock_guard<std::mutex> lock(gBitmapLock);
            gBitmaps.insert(made);
        }
        bitmap = made;
        result = -1;
    });
    return result;
}

bool DeleteHBitmap(void* bitmap) {
    QImage* image;
    {
        std::lock_guard<std::mutex> lock(gBitmapLock);
        image = static_cast<QImage*>(bitmap);
        // Erasing under the lock decides who owns the deletion: a second call with the same handle
        // finds nothing to erase and returns false.
        if (!bitmap || gBitmaps.erase(image) == 0) return false;
    }
    delete image;
    return true;
}

}  // namespace pelta
