// Tunedisk_jobwindows: the part of a main window's RecordJobView that only
// forwards to the program's job windows (the options form, the progress
// window, the bridge selection, the wait form, the disc information form).
// Every program that shows these windows takes it as a base around its own
// job view; the window sets JobWindows once its forms exist.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <string>
#include <vector>

#include "Tunedisk_discinfo.h"
#include "Tunedisk_option.h"
#include "Tunedisk_progress.h"
#include "Vazovipress_selectdevice.h"
#include "Vazovipress_wait.h"

struct JobWindows {
    TForm_Option* option = nullptr;
    TForm_Progress* progress = nullptr;
    TForm_SelectDevice* selectDevice = nullptr;
    TForm_Wait* wait = nullptr;
    TForm_DiscInfo* discInfo = nullptr;
    RecordPassDisplay* pass = nullptr;
};

// View is RecordJobView or an interface derived from it.
template <class View>
class JobWindowsView : public View {
public:
    bool OverburnChecked() const override { return windows_.discInfo->CheckBox_Overburn->isChecked(); }
    bool ShowOptions(OptionChoices& choices) override {
        if (windows_.option->exec() != QDialog::Accepted) return false;
        choices = windows_.option->Choices();
        return true;
    }
    void ShowWaitText(const std::string& text) override {
        if (!windows_.wait->isVisible()) windows_.wait->ShowWaitText(text);
    }
    void CloseWait() override { windows_.wait->close(); }
    void SetBridgeRows(const std::vector<SelectDeviceRow>& rows) override {
        windows_.selectDevice->ClearRows();
        for (const SelectDeviceRow& row : rows) windows_.selectDevice->AddRow(row);
    }
    bool ShowBridgeSelection() override { return windows_.selectDevice->exec() == QDialog::Accepted; }
    std::vector<SelectDeviceRow> BridgeRows() const override { return windows_.selectDevice->Rows(); }
    void DeleteUncheckedBridgeRows() override { windows_.selectDevice->DeleteUncheckedRows(); }
    void SetBridgeRowResult(int index, const std::string& text) override {
        windows_.selectDevice->SetRowResult(index, text);
    }
    void ShowBridgeReport() override { windows_.selectDevice->exec(); }
    void SetAbortEnabled(bool enabled) override { windows_.progress->SetAbortEnabled(enabled); }
    void SetPhaseMessage(int messageId) override { windows_.pass->SetPhaseMessage(messageId); }
    void SetFileNameText(const std::string& text) override { windows_.pass->SetFileNameText(text); }
    void SetFirstTrackText(const std::string& text) override {
        windows_.progress->SetStatusText(ProgressStatusBar::Track, 0, text);
    }
    void SetCopies(const std::string& caption, int done, int copies) override {
        windows_.progress->SetCopies(caption, done, copies);
    }
    void SetCopiesVisible(bool visible) override { windows_.progress->SetCopiesVisible(visible); }
    void ShowProgress() override { windows_.progress->ShowWindow(); }
    void CloseProgress() override { windows_.progress->CloseWindow(); }

protected:
    void SetJobWindows(const JobWindows& windows) { windows_ = windows; }

private:
    JobWindows windows_;
};
