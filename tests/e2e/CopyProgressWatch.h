// What a user sees of a copy wizard's run (Vazovipress, Sectorclone,
// Trackclone), sampled at every pass of the event loop while the job runs: the
// status rows, the gauges and Abort. The window's progress timers are found by
// name and made to tick at every pass as well, since their second is real time
// and the job runs in virtual time.
#pragma once

#include <gtest/gtest.h>

// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Vazovipress_wizard.h"

#include "VirtualBus.h"

#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <utility>
#include <string>
#include <vector>

namespace copyprogram {

struct ProgressSample {
    std::string status[5];  // StatusBar
    std::string time[4];    // StatusBar_Time
    int cache = 0;          // PercentBar_Cache
    bool progressShown = false;  // PercentBar_Progress
    int track = 0;          // PercentBar_Track
    std::string trackTitle; // Group_Track
    bool abortEnabled = false;
};

class ProgressWatch {
public:
    explicit ProgressWatch(TForm_CopyWizard& form) : form_(form) {
        for (const char* name : {"Timer_Read", "Timer_Write_TAO", "Timer_Write_SAO"}) {
            auto* timer = form.findChild<QTimer*>(QString::fromLatin1(name));
            EXPECT_NE(timer, nullptr) << "the window has no " << name;
            if (timer) timer->setInterval(0);
        }
        sampler_.setInterval(0);
        QObject::connect(&sampler_, &QTimer::timeout, [this] { Sample(); });
        sampler_.start();
    }

    const std::vector<ProgressSample>& Samples() const { return samples_; }

    // The samples that `match`.
    std::vector<ProgressSample> Where(const std::function<bool(const ProgressSample&)>& match) const {
        std::vector<ProgressSample> found;
        for (const ProgressSample& s : samples_)
            if (match(s)) found.push_back(s);
        return found;
    }
    // Samples whose panel of StatusBar begins with `text`.
    std::vector<ProgressSample> WithStatus(int panel, const std::string& text) const {
        return Where([&](const ProgressSample& s) { return s.status[panel].rfind(text, 0) == 0; });
    }
    std::vector<ProgressSample> WithTime(int panel, const std::string& text) const {
        return Where([&](const ProgressSample& s) { return s.time[panel].rfind(text, 0) == 0; });
    }

private:
    void Sample() {
        if (!form_.Busy()) return;
        ProgressSample s;
        for (int i = 0; i < 5; ++i) s.status[i] = form_.StatusBar[i]->text().toStdString();
        for (int i = 0; i < 4; ++i) s.time[i] = form_.StatusBar_Time[i]->text().toStdString();
        s.cache = form_.PercentBar_Cache->value();
        s.progressShown = form_.PercentBar_Progress->isVisible();
        s.track = form_.PercentBar_Track->value();
        s.trackTitle = form_.Group_Track->title().toStdString();
        s.abortEnabled = form_.BTN_Abort->isEnabled();
        samples_.push_back(s);
    }

    TForm_CopyWizard& form_;
    QTimer sampler_;
    std::vector<ProgressSample> samples_;
};

// The recorder at 0:2 takes its time over every WRITE, SYNCHRONIZE CACHE and
// CLOSE TRACK / SESSION, so that the writing and each closing step are on
// the screen for a while.
inline void SlowClosing(vbus::Bus& bus) {
    const std::pair<int, uint32_t> slowOnes[] = {{0x2A, 3}, {0x35, 40}, {0x5B, 40}};
    for (const auto& [opcode, polls] : slowOnes) {
        vbus::FaultRule slow;
        slow.opcode = opcode;
        slow.target = 2;
        slow.count = 0;
        slow.action = vbus::FaultRule::Action::Pending;
        slow.polls = polls;
        bus.addFault(slow);
    }
}

}  // namespace copyprogram
