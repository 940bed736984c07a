// The Qt half of Lib_formconfig: a QWidget as a PlacementWindow.
#include <QGuiApplication>
#include <algorithm>
#include <QScreen>
#include <QWidget>

#include "Lib_formconfig.h"

namespace {

// Adapts a QWidget to the interface the placement code works with. It only borrows the form, which
// must outlive it, and keeps no state of its own, so each call sees the form as it is now.
class QtPlacementWindow : public PlacementWindow {
public:
    explicit QtPlacementWindow(QWidget* form) : form_(form) {}

    int windowState() const override {
        Qt::WindowStates s = form_->windowState();
        // Minimized is tested first, so a window that is both minimized and maximized reports 1.
        if (s & Qt::WindowMinimized) return 1;
        if (s & Qt::WindowMaximized) return 2;
        return 0;
    }
    // The client bounds the window has when shown normal (also while maximized).
    FormPlacement normalBounds() const override {
        QRect r = form_->normalGeometry();
        // Qt gives an empty normal geometry for a widget that is not a top-level window; the
        // current geometry stands in then.
        if (r.isEmpty()) r = form_->geometry();
        return FormPlacement{r.x(), r.y(), r.width(), r.height(), 0};
    }
    // A form of fixed size has equal minimum and maximum sizes.
    bool sizeable() const override { return form_->minimumSize() != form_->maximumSize(); }
    int screenWidth() const override { return area().width(); }
    int screenHeight() const override { return area().height(); }
    int screenLeft() const override { return area().x(); }
    int screenTop() const override { return area().y(); }
    void applyPosition(int left, int top) override {
        // setGeometry places the client area, the same measure normalBounds returns, so a saved
        // position does not drift by the frame's thickness.
        QRect r = form_->geometry();
        form_->setGeometry(left, top, r.width(), r.height());
    }
    void applySize(int width, int height) override { form_->resize(width, height); }
    void applyState(int state) override {
        // Both bits are cleared first, so state 0 means normal, while other state flags are kept.
        Qt::WindowStates s = form_->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
        if (state == 1) s |= Qt::WindowMinimized;
        if (state == 2) s |= Qt::WindowMaximized;
        form_->setWindowState(s);
    }

private:
    // The screen less its panels and docks.
    QRect area() const {
        QScreen* primary = QGuiApplication::primaryScreen();
        return primary ? primary->availableGeometry() : QRect(0, 0, 1024, 768);
    }
    QWidget* form_;
};

}  // namespace

void LoadFormPlacement(const std::string& fileName, QWidget* form) {
    QtPlacementWindow window(form);
    // Passing the adapter selects the PlacementWindow overload; passing form again would call this
    // function endlessly.
    LoadFormPlacement(fileName, window);
}

void SaveFormPlacement(const std::string& fileName, QWidget* form) {
    QtPlacementWindow window(form);
    SaveFormPlacement(fileName, window);
}

// Shrinks the form to the available area, though not below its minimum size, then shifts its frame
// inside. On an area from 0 to 1919, a frame 500 wide at 1700 moves to 1920 - 500 = 1420.
void KeepFormOnScreen(QWidget* form) {
    QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = form->frameGeometry();
    const QRect client = form->geometry();
    // What the window system adds around the client area (nothing yet before it framed the window).
    const int extraWidth = frame.width() - client.width();
    const int extraHeight = frame.height() - client.height();
    const QSize size = client.size()
                           .boundedTo(QSize(area.width() - extraWidth, area.height() - extraHeight))
                           .expandedTo(form->minimumSize());
    if (size != client.size()) form->resize(size);
    const int width = size.width() + extraWidth, height = size.height() + extraHeight;
    // right() is the last pixel inside, hence the + 1. The inner max keeps the upper bound from
    // falling below the lower one, which std::clamp requires; a frame wider than the area is
    // aligned with its left edge.
    const int left = std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - width));
    const int top = std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - height));
    // move takes the frame's corner, unlike setGeometry, so frame coordinates are right here.
    if (left != frame.left() || top != frame.top()) form->move(left, top);
}

void CentreFormUnlessPlaced(QWidget* form) {
    // Qt sets WA_Moved once a position has been set explicitly, so a restored placement is not
    // overridden.
    if (form->testAttribute(Qt::WA_Moved)) return;
    QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    form->move(area.center() - QPoint(form->width() / 2, form->height() / 2));
}
