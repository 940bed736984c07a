/*
 * Maps a floating-point range onto the whole-number positions of a scroll bar and shows the
 * rounded value in a read-only edit. Slider_Init comes first, then Slider_Prepare sets the range;
 * after that Slider_SetValue moves the bar from a value and Slider_OnChange derives the value from
 * the bar. The updating flag keeps the bar's own movements during the first direction from being
 * read back as user input.
 */
#include "CtlSlider.h"

#include "CtlEx.h"
#include "MiscProcs.h"

#include <QApplication>
#include <QLineEdit>

#include <algorithm>
#include <cmath>

namespace pelta {

namespace {

constexpr double kNear = 0.0001;
constexpr double kMaxPositions = 2147483631.0;  // 0x7FFFFFEF

bool Near(double a, double b) { return std::fabs(a - b) < kNear; }

// Rounds to the nearest integer, with infinities and NaN giving 0 and larger values held at the
// int32_t limits.
int32_t RoundInt(double value) {
    double r = std::nearbyint(value);
    if (!std::isfinite(r)) return 0;
    return int32_t(std::clamp(r, -2147483648.0, 2147483647.0));
}

}  // namespace

void Slider_Init(SliderRec& slider, QScrollBar* bar, QLineEdit* edit) {
    slider = SliderRec{};
    // The clone takes the bar's place and the original is deleted, so the caller's pointer must
    // not be used afterwards.
    slider.bar = CloneScrollBar2(bar, true);
    slider.edit = edit;
    if (edit) {
        edit->setReadOnly(true);
        edit->setFocusPolicy(Qt::NoFocus);
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, QApplication::palette().color(QPalette::Button));
        edit->setPalette(palette);
    }
}

void Slider_Prepare(SliderRec& s, int32_t decimals, double minimum, double maximum, double step, double page) {
    s.updating = true;
    s.final = false;
    s.minimum = minimum;
    s.maximum = std::max(maximum, minimum);
    s.value = minimum;
    s.step = step;
    s.page = page;
    s.decimals = decimals;
    if (Near(step, 0.0)) {
        s.positions = 0;
    } else {
        // Only whole steps count: a range of 0 to 1 with step 0.3 gives 3 positions, which are
        // then spread evenly so that the last one still lands on 1.
        double n = std::trunc((s.maximum - s.minimum) / step);
        s.positions = std::isfinite(n) ? int32_t(std::clamp(n, 0.0, kMaxPositions)) : 0;
    }
    if (s.bar) {
        s.bar->setRange(0, s.positions);
        s.bar->setSingleStep(1);
        if (Near(s.maximum, s.minimum)) {
            s.bar->setEnabled(false);
            s.bar->setPageStep(1);
        } else {
            s.bar->setEnabled(true);
            // Converts the page from value units to positions: for 0 to 10 in steps of 0.5 there
            // are 20 positions, and a page of 2 becomes 4.
            s.bar->setPageStep(RoundInt(page * s.positions / (s.maximum - s.minimum)));
        }
    }
    s.updating = false;
}

void Slider_SetValue(SliderRec& s, double value) {
    s.updating = true;
    s.value = std::clamp(value, s.minimum, s.maximum);
    if (s.bar && s.bar->isEnabled() && s.maximum > s.minimum)
        s.bar->setValue(RoundInt((s.value - s.minimum) * s.positions / (s.maximum - s.minimum)));
    _EdShowValue(s);
    s.updating = false;
}

double Slider_GetFloat(const SliderRec& slider) { return slider.value; }

void Slider_OnChange(SliderRec& s) {
    s.final = false;
    if (s.updating || !s.bar) return;
    const int barMax = s.bar->maximum();
    // With 20 positions over 0 to 10, position 7 gives 3.5. A bar without positions gives 0, which
    // the clamp below moves into the range.
    double value = barMax <= 0 ? 0.0 : s.minimum + (s.maximum - s.minimum) * s.bar->value() / barMax;
    s.value = std::clamp(RoundEx(s.decimals, value), s.minimum, s.maximum);
    // Stays false while the mouse button is held and turns true with the extra handler call on
    // release.
    s.final = s.bar->idle;
    _EdShowValue(s);
    s.bar->update();
}

void Slider_Done(SliderRec& slider) {
    delete slider.bar;
    slider.bar = nullptr;
}

void _EdShowValue(SliderRec& s) {
    if (!s.edit) return;
    s.edit->setText(QString::number(RoundEx(s.decimals, s.value), 'f', std::clamp(s.decimals, 0, 10)));
}

}  // namespace pelta
