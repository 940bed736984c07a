// Tunedisk_playtime: the numbers of the preview player without the player: the
// track length (read from the MP3 stream by libmpg123, never from the media
// backend), the time texts and the seek bar's range.
#pragma once

#include <cstdint>
#include <string>

// Length of an MP3 file in milliseconds by decoding its frame headers; 0 when
// the file cannot be opened or holds no MPEG audio frame.
uint64_t Mp3TrackLengthMs(const std::string& path);

struct MinutesSeconds {
    uint64_t minutes = 0;
    uint64_t seconds = 0;
};
// minutes = ms / 60000, seconds = (ms / 1000) mod 60.
MinutesSeconds SplitMinutesSeconds(uint64_t ms);
// "%02d:%02d" (three digits of minutes from 100 on).
std::string PlayTimeText(uint64_t ms);
// The status bar: "Total mm:ss" (message 4005).
std::string PlayTotalText(uint64_t lengthMs);
// The seek bar's maximum: length - 1, and 0 for an empty track.
int PlayScrollMaximum(uint64_t lengthMs);
