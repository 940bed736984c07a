// What a user sees of a copy wizard's run (Vazovipress, Sectorclone,
// Trackclone, Dupestack): the status rows, the gauges and Abort, recorded
// before every posted call and every timer tick the user-interface thread
// handles while the job runs. Each such event starts from what the previous
// one (or the job's own code between two of them) left on the screen, so every
// state that stood until the window's next message is kept, however the
// threads are scheduled; what one handler changes and changes back before it
// returns is not.
//
// The window's progress timers count real seconds while the job runs in
// virtual time, so the watch runs their handlers itself: every command a job
// thread sends to the bus first waits until the user-interface thread has run
// the handlers of the timers that are on. A reader is thus seen part-way
// through its track and a writer part-way through its writes on any machine.
#pragma once

#include <gtest/gtest.h>

// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Vazovipress_wizard.h"

#include "AppSeams.h"
#include "BusTestSupport.h"
#include "Lib_aspi.h"
#include "VirtualBus.h"

#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMetaObject>
#include <QObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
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

    bool operator==(const ProgressSample&) const = default;
};

class ProgressWatch : public QObject {
public:
    ProgressWatch(TForm_CopyWizard& form, bustest::BoundBus& bus) : form_(form), bus_(bus) {
        for (const char* name : {"Timer_Read", "Timer_Write_TAO", "Timer_Write_SAO"})
            EXPECT_NE(form.findChild<QTimer*>(QString::fromLatin1(name)), nullptr) << "the window has no " << name;
        QApplication::instance()->installEventFilter(this);
        const vbus::EntryPoints entry = vbus::bindEntryPoints(*bus_);
        forward_.store(entry.sendCommand);
        current_.store(this);
        BindAspiProvider(entry.getSupportInfo, &Send);
    }
    ~ProgressWatch() override {
        const vbus::EntryPoints entry = vbus::bindEntryPoints(*bus_);
        BindAspiProvider(entry.getSupportInfo, entry.sendCommand);
        current_.store(nullptr);
        QApplication::instance()->removeEventFilter(this);
    }
    ProgressWatch(const ProgressWatch&) = delete;
    ProgressWatch& operator=(const ProgressWatch&) = delete;

    // Every state recorded, the last one taken now.
    const std::vector<ProgressSample>& Samples() {
        Sample();
        return samples_;
    }

    // The samples that `match`.
    std::vector<ProgressSample> Where(const std::function<bool(const ProgressSample&)>& match) {
        std::vector<ProgressSample> found;
        for (const ProgressSample& s : Samples())
            if (match(s)) found.push_back(s);
        return found;
    }
    // Samples whose panel of StatusBar begins with `text`.
    std::vector<ProgressSample> WithStatus(int panel, const std::string& text) {
        return Where([&](const ProgressSample& s) { return s.status[panel].rfind(text, 0) == 0; });
    }
    std::vector<ProgressSample> WithTime(int panel, const std::string& text) {
        return Where([&](const ProgressSample& s) { return s.time[panel].rfind(text, 0) == 0; });
    }

protected:
    // The state the previous message left, before the next one is handled.
    // Events a handler sends on its own way (a synchronous repaint, a show)
    // come in the middle of its changes and are not messages.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MetaCall || event->type() == QEvent::Timer) Sample();
        return QObject::eventFilter(watched, event);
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
        if (samples_.empty() || !(samples_.back() == s)) samples_.push_back(std::move(s));
    }

    // The handlers of the progress timers that are on, as their ticks would run them.
    void Tick() {
        if (form_.Timer_Read->isActive()) form_.Timer_ReadTimer();
        Sample();
        if (form_.Timer_Write_TAO->isActive()) form_.Timer_Write_TAOTimer();
        if (form_.Timer_Write_SAO->isActive()) form_.Timer_Write_SAOTimer();
        Sample();
    }

    static uint32_t Send(void* request) {
        ProgressWatch* self = current_.load();
        if (self && static_cast<uint8_t*>(request)[0] == ASPI_CMD_EXEC_SCSI && !IsUiThread()) {
            auto ticked = std::make_shared<std::promise<void>>();
            std::future<void> done = ticked->get_future();
            QMetaObject::invokeMethod(
                self,
                [self, ticked] {
                    self->Tick();
                    ticked->set_value();
                },
                Qt::QueuedConnection);
            // Bounded: a user-interface thread that waits for this thread without
            // handling events (a thread being stopped) lets the command go on.
            done.wait_for(std::chrono::seconds(5));
        }
        return forward_.load()(request);
    }

    // Written by the user-interface thread (the watch's life); read by every
    // thread that sends a command while it lives.
    static inline std::atomic<ProgressWatch*> current_{nullptr};
    static inline std::atomic<SendASPI32CommandFn> forward_{nullptr};
    TForm_CopyWizard& form_;
    bustest::BoundBus& bus_;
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
