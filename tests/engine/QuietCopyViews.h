// Views of the copy jobs that show nothing, for tests and fuzz targets that
// run a whole job (RunSectorcloneJob, RunCdCopyJob, RunDvdCopyJob) and look at
// its outcome: the bridge selection is refused, every other call is ignored.
#pragma once

#include <string>

#include "Lib_copyrun.h"
#include "Lib_dvdcopy.h"

namespace quietviews {

// The calls the CD and DVD copy views have in common, each ignored.
template <class View>
class QuietCopyView : public View {
public:
    void SetHourglass(bool) override {}
    void ShowWaitText(const std::string&) override {}
    void CloseWait() override {}
    int SelectBridge() override { return 0; }
    void ShowBridgeReport(bool) override {}
    void SetJobRunning(bool) override {}
    void SetStatusPanel(int, const std::string&) override {}
    void SetStartEnabled(bool) override {}
    void SetCopiesGauge(int, int, bool) override {}
    void JobEnded() override {}
};

class DiscCopy : public QuietCopyView<DiscCopyRunView> {
public:
    void SetTrackGauge(int, int, bool) override {}
};

using DvdCopy = QuietCopyView<DvdCopyRunView>;

}  // namespace quietviews
