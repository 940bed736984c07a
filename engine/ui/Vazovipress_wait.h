// Vazovipress_wait: the small modeless panel that blocks the main window while
// the program waits for a drive.
#pragma once

#include <QDialog>
#include <QPointer>
#include <string>

class QLabel;

class TForm_Wait : public QDialog {
    Q_OBJECT
public:
    // The form stays with `mainWindow`, is centred on it and disables it while shown.
    explicit TForm_Wait(QWidget* mainWindow);
    ~TForm_Wait() override;

    // Puts the text on the panel and shows the form (modeless); the caller closes
    // the form when the wait is over (WaitFormGuard does so on every path).
    void ShowWaitText(const std::string& text);

    QLabel* Panel_Msg = nullptr;

    void FormCreate();
    void FormShow();
    void FormClose();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<QWidget> mainWindow_;
    QPointer<QWidget> disabledWindow_;  // the window this form disabled, until it is enabled again
};

// Closes the wait form when the scope ends, however it ends, so the main window
// is enabled again. Show() puts a text up only when the form is not shown yet.
class WaitFormGuard {
public:
    explicit WaitFormGuard(TForm_Wait* form) : form_(form) {}
    ~WaitFormGuard();
    WaitFormGuard(const WaitFormGuard&) = delete;
    WaitFormGuard& operator=(const WaitFormGuard&) = delete;

    void Show(const std::string& text);

private:
    QPointer<TForm_Wait> form_;
};
