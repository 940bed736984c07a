/*
 * Works out the state of an audio play only when asked: nothing ticks in between. Calls that take
 * a time bring the state up to it through advance, play after setting its new range and the others
 * before they act. Pausing freezes the position, and resuming starts a new count from there.
 */
#include "AudioPlay.h"

#include <algorithm>

namespace vbus {

void AudioPlay::advance(uint64_t nowMs) {
    if (state_ != State::Playing) return;
    // Counted from the start of the run, not from the last call, so rounding down does not add up:
    // 14 ms give 1 frame, 1000 ms give 75.
    const int64_t frames = nowMs > sinceMs_ ? int64_t((nowMs - sinceMs_) * 75 / 1000) : 0;
    const int64_t at = int64_t(from_) + frames;
    const int32_t limit = std::min(end_, stopAt_);
    if (at < limit) {
        head_ = int32_t(at);
        return;
    }
    state_ = State::Ended;
    if (stopAt_ < end_) {
        head_ = stopAt_;
        ending_ = kError;
    } else {
        head_ = end_ - 1;
        ending_ = kCompleted;
    }
}

void AudioPlay::play(int32_t start, int32_t end, int32_t stopAt, uint64_t nowMs) {
    state_ = State::Playing;
    from_ = head_ = start;
    sinceMs_ = nowMs;
    end_ = end;
    stopAt_ = stopAt;
    ending_ = kNoStatus;
    // Ends the play at once when its start is already at the limit.
    advance(nowMs);
}

bool AudioPlay::pause(uint64_t nowMs) {
    advance(nowMs);
    if (state_ == State::Paused) return true;
    if (state_ != State::Playing) return false;
    state_ = State::Paused;
    return true;
}

bool AudioPlay::resume(uint64_t nowMs) {
    advance(nowMs);
    if (state_ == State::Playing) return true;
    if (state_ != State::Paused) return false;
    state_ = State::Playing;
    from_ = head_;
    sinceMs_ = nowMs;
    return true;
}

void AudioPlay::stop(uint64_t nowMs) {
    advance(nowMs);
    state_ = State::Idle;
    ending_ = kNoStatus;
}

void AudioPlay::reset() { *this = AudioPlay{}; }

int32_t AudioPlay::position(uint64_t nowMs) {
    advance(nowMs);
    return head_;
}

uint8_t AudioPlay::takeStatus(uint64_t nowMs) {
    advance(nowMs);
    switch (state_) {
    case State::Playing: return kPlaying;
    case State::Paused: return kPaused;
    case State::Ended: {
        const uint8_t s = ending_;
        ending_ = kNoStatus;
        state_ = State::Idle;
        return s;
    }
    case State::Idle: break;
    }
    return kNoStatus;
}

}  // namespace vbus
