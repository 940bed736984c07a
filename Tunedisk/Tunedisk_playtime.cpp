/*
 * Measures an MP3 track with libmpg123 and turns milliseconds into the player's texts and scroll
 * range, with 0 standing for a track without a usable length.
 */
#include "Tunedisk_playtime.h"

#include <mpg123.h>

#include <climits>
#include <cstdio>

#include "Stringtable.h"

uint64_t Mp3TrackLengthMs(const std::string& path) {
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    if (!handle) return 0;
    uint64_t ms = 0;
    if (mpg123_open(handle, path.c_str()) == MPG123_OK) {
        // A full scan counts every frame, so streams without a length header are exact too.
        mpg123_scan(handle);
        long rate = 0;
        int channels = 0, encoding = 0;
        const off_t samples = mpg123_length(handle);
        // mpg123 counts samples per channel, so the channel count plays no part: 441000 samples at
        // 44100 Hz give 10000 ms. Its negative error results fail the test and leave 0.
        if (mpg123_getformat(handle, &rate, &channels, &encoding) == MPG123_OK && rate > 0 && samples > 0)
            ms = uint64_t(samples) * 1000 / uint64_t(rate);
        mpg123_close(handle);
    }
    mpg123_delete(handle);
    return ms;
}

MinutesSeconds SplitMinutesSeconds(uint64_t ms) { return {ms / 60000, (ms / 1000) % 60}; }

std::string PlayTimeText(uint64_t ms) {
    const MinutesSeconds t = SplitMinutesSeconds(ms);
    char text[48];
    std::snprintf(text, sizeof text, "%02llu:%02llu", static_cast<unsigned long long>(t.minutes),
                  static_cast<unsigned long long>(t.seconds));
    return text;
}

std::string PlayTotalText(uint64_t lengthMs) { return GetMessageText(4005) + " " + PlayTimeText(lengthMs); }

int PlayScrollMaximum(uint64_t lengthMs) {
    // Must come before the subtraction, where 0 - 1 would wrap to a huge unsigned value.
    if (lengthMs == 0) return 0;
    return lengthMs - 1 > uint64_t(INT_MAX) ? INT_MAX : int(lengthMs - 1);
}
