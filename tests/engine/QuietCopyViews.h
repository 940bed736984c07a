// Views of the copy jobs that show nothing, for tests and fuzz targets that
// run a whole job (RunSectorcloneJob, RunCdCopyJob, RunDvdCopyJob) and look at
// its outcome: the bridge selection is refused, every other call is ignored.
#pragma once

#include <string>

#include "Lib_copyrun.h"
#include "Lib_dvdcopy.h"

namespace quietviews {

class DiscCopy : public DiscCopyRunView {
public:
    void SetHourglass(bool) override {}
    void ShowWaitText(const std::string&) override {}
    void CloseWait() override {}
    int SelectBridge() override { return 0; }
    void ShowBridgeReport(bool) override {}
    void SetJobRunning(bool) override {}
    void SetTrackGauge(int, int, bool) override {}
    void SetStatusPanel(int, const std::string&) override {}
    void SetStartEnabled(bool) override {}
    void SetCopiesGauge(int, int, bool) override {}
    void JobEnded() override {}
};

class DvdCopy : public DvdCopyRunView {
public:
    void SetStartEnabled(bool) override {}
    void SetHourglass(bool) override {}
    void ShowWaitText(const std::string&) override {}
    void CloseWait() override {}
    int SelectBridge() override { return 0; }
    void ShowBridgeReport(bool) override {}
    void SetJobRunning(bool) override {}
    void SetCopiesGauge(int, int, bool) override {}
    void SetStatusPanel(int, const std::string&) override {}
    void JobEnded() override {}
};

}  // namespace quietviews
