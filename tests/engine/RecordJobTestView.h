// A record job's window for tests that look only at the drives: every control
// call does nothing; the options form answers with `options`.
#pragma once

#include <string>
#include <vector>

#include "Lib_recordjob.h"

namespace recordjobtest {

// Lets a record job run without a window: the calls that would change a control do nothing, and
// the questions get fixed answers. Mode 1 counts as checked and overburn as unchecked, and the
// bridge selection is declined with no rows. What a test wants to vary goes into `options`.
class QuietJobView : public RecordJobView {
public:
    void SetStartEnabled(bool) override {}
    void SetPollTimer(bool) override {}
    void SetHourglass(bool) override {}
    void SetAcceptDrops(bool) override {}
    bool Mode1Checked() const override { return true; }
    bool OverburnChecked() const override { return false; }
    // Returning true accepts the form, so the job goes on with a copy of `options`. They have to
    // be filled in before the job starts.
    bool ShowOptions(OptionChoices& c) override {
        c = options;
        return true;
    }
    void ShowWaitText(const std::string&) override {}
    void CloseWait() override {}
    void SetBridgeRows(const std::vector<SelectDeviceRow>&) override {}
    bool ShowBridgeSelection() override { return false; }
    std::vector<SelectDeviceRow> BridgeRows() const override { return {}; }
    void DeleteUncheckedBridgeRows() override {}
    void SetBridgeRowResult(int, const std::string&) override {}
    void ShowBridgeReport() override {}
    void SetAbortEnabled(bool) override {}
    void SetPhaseMessage(int) override {}
    void SetFileNameText(const std::string&) override {}
    void SetFirstTrackText(const std::string&) override {}
    void SetCopies(const std::string&, int, int) override {}
    void SetCopiesVisible(bool) override {}
    void ShowProgress() override {}
    void CloseProgress() override {}
    OptionChoices options;
};

}  // namespace recordjobtest
