/*
 * Holds the process-wide hooks between engine code and whatever user interface is installed. A box
 * request goes to the service in an atomic pointer, or to a stderr fallback when none is set. Work
 * for the user-interface thread goes through a poster kept under the mutex that also guards the
 * recorded thread id; until a thread is marked, no thread counts as that one and the pump stays
 * idle. The recorder classes replace the service for a time and answer from a script.
 */
#include "AppSeams.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

class StderrMessageBoxService : public MessageBoxService {
public:
    int show(const MessageBoxRequest& request) override {
        std::fprintf(stderr, "[%s] %s\n", request.title.c_str(), request.text.c_str());
        return IDOK;
    }
};

StderrMessageBoxService gStderrService;
// Set by start-up or a test before any worker runs; read by every thread.
std::atomic<MessageBoxService*> gService{nullptr};

std::mutex gUiMutex;
std::thread::id gUiThread;  // guarded by gUiMutex
std::function<void()> gPump;  // installed on the user-interface thread, called there only
std::function<void(std::function<void()>)> gPoster;  // guarded by gUiMutex

}  // namespace

void SetMessageBoxService(MessageBoxService* service) { gService.store(service, std::memory_order_release); }

MessageBoxService& GetMessageBoxService() {
    MessageBoxService* s = gService.load(std::memory_order_acquire);
    return s ? *s : gStderrService;
}

int ShowMessageBox(const std::string& text, const std::string& title, unsigned flags, bool toFront) {
    return GetMessageBoxService().show(MessageBoxRequest{text, title, flags, toFront});
}

int RecordingMessageBoxService::show(const MessageBoxRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back(request);
    if (nextAnswer_ < answers_.size()) return answers_[nextAnswer_++];
    return IDOK;
}

void RecordingMessageBoxService::script(std::vector<int> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_ = std::move(answers);
    nextAnswer_ = 0;
}

std::vector<MessageBoxRequest> RecordingMessageBoxService::shown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
}

// Leaves the script and its position as they are.
void RecordingMessageBoxService::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.clear();
}

// The member is initialised before the body installs the recorder, so nested recorders unwind in
// reverse order, each to the service it found.
ScopedMessageBoxRecorder::ScopedMessageBoxRecorder() : previous_(gService.load(std::memory_order_acquire)) {
    SetMessageBoxService(&service_);
}

ScopedMessageBoxRecorder::~ScopedMessageBoxRecorder() { SetMessageBoxService(previous_); }

void MarkUiThread() {
    std::lock_guard<std::mutex> lock(gUiMutex);
    gUiThread = std::this_thread::get_id();
}

bool IsUiThread() {
    std::lock_guard<std::mutex> lock(gUiMutex);
    return gUiThread == std::this_thread::get_id();
}

void ProcessMessages() {
    if (!IsUiThread()) return;
    if (gPump) gPump();
}

void SetMessagePump(std::function<void()> pump) { gPump = std::move(pump); }

void PostToUiThread(std::function<void()> fn) {
    if (IsUiThread()) {
        fn();
        return;
    }
    // The poster is copied under the lock and called after its release: one that runs fn inline
    // may reach IsUiThread, which takes the same non-recursive mutex and would deadlock.
    std::function<void(std::function<void()>)> poster;
    {
        std::lock_guard<std::mutex> lock(gUiMutex);
        poster = gPoster;
    }
    if (poster) poster(std::move(fn));
    else fn();
}

void SetUiPoster(std::function<void(std::function<void()>)> poster) {
    std::lock_guard<std::mutex> lock(gUiMutex);
    gPoster = std::move(poster);
}
