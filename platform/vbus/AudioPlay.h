// The audio play of a CD drive as time passes: a play runs at 75 frames a
// second of the time seam's clock from its start towards its end, can be
// paused, resumed and stopped, and ends completed or, where it meets a block
// it cannot play, with an error. The audio status READ SUB-CHANNEL reports
// comes from here; a play's end (completed or error) is reported once and
// then reads as "no current audio status".
#pragma once

#include <cstdint>

namespace vbus {

class AudioPlay {
public:
    static constexpr uint8_t kPlaying = 0x11;
    static constexpr uint8_t kPaused = 0x12;
    static constexpr uint8_t kCompleted = 0x13;
    static constexpr uint8_t kError = 0x14;
    static constexpr uint8_t kNoStatus = 0x15;

    // Plays the blocks [start, end); a play that reaches stopAt (< end) ends
    // there with an error.
    void play(int32_t start, int32_t end, int32_t stopAt, uint64_t nowMs);
    // False when no play is running or paused (nothing to pause or resume).
    bool pause(uint64_t nowMs);
    bool resume(uint64_t nowMs);
    // Ends any play; the head stays where it is.
    void stop(uint64_t nowMs);
    // Back to a drive without a play (a disc taken out or put in).
    void reset();

    // The head's block at nowMs.
    int32_t position(uint64_t nowMs);
    // The audio status at nowMs; a completed or failed play is reported once.
    uint8_t takeStatus(uint64_t nowMs);

private:
    enum class State { Idle, Playing, Paused, Ended };
    void advance(uint64_t nowMs);

    State state_ = State::Idle;
    int32_t from_ = 0;        // where the running play was (re)started
    uint64_t sinceMs_ = 0;    // when
    int32_t end_ = 0;         // the block after the last one to play
    int32_t stopAt_ = 0;      // where the play cannot go on
    int32_t head_ = 0;        // the position while not playing
    uint8_t ending_ = kNoStatus;  // the status of an ended play not yet reported
};

}  // namespace vbus
