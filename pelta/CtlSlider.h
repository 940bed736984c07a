// Unit CtlSlider: a scroll bar coupled with a read-only number field, moving
// over minimum..maximum in steps.
#pragma once

#include <cstdint>

class QLineEdit;
class QScrollBar;

namespace pelta {

class QScrollbar2;

struct SliderRec {
    QScrollbar2* bar = nullptr;
    QLineEdit* edit = nullptr;  // may be absent
    double value = 0.0;
    double minimum = 0.0;
    double maximum = 100.0;
    double step = 1.0;
    double page = 1.0;
    int32_t decimals = 0;   // digits after the point
    int32_t positions = 100;  // the bar's maximum
    bool final = false;     // the last change came with the mouse released
    bool updating = false;  // the slider itself is moving the bar
};

// Replaces the bar by its QScrollbar2 clone (the old bar is freed); the number
// field becomes read-only, leaves the tab order and takes the button-face colour.
void Slider_Init(SliderRec& slider, QScrollBar* bar, QLineEdit* edit);
void Slider_Prepare(SliderRec& slider, int32_t decimals, double minimum, double maximum, double step, double page);
void Slider_SetValue(SliderRec& slider, double value);
double Slider_GetFloat(const SliderRec& slider);
// From the bar's change handler.
void Slider_OnChange(SliderRec& slider);
void Slider_Done(SliderRec& slider);
void _EdShowValue(SliderRec& slider);

}  // namespace pelta
