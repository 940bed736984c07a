// Unit wFormBasic: the base of the library's forms. It keeps optional tracking
// limits (0 = none) that are applied while the window is resized, and the client
// size the form had when it was loaded.
#pragma once

#include <QDialog>

#include <cstdint>

namespace pelta {

class TFormBasic : public QDialog {
public:
    explicit TFormBasic(QWidget* parent = nullptr);

    int32_t minTrackWidth = 0;
    int32_t minTrackHeight = 0;
    int32_t maxTrackWidth = 0;
    int32_t maxTrackHeight = 0;
    bool resizing = false;
    int32_t loadedClientWidth = 0;
    int32_t loadedClientHeight = 0;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ApplyTrackLimits();
};

}  // namespace pelta
