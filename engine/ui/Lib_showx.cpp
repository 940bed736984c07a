/*
 * Turns sector counters and elapsed seconds into label texts. A speed is the difference between
 * two calls, so it is right only when the calls come one second apart. The CD and DVD functions
 * for one direction share the same remembered counter, so calling both would split the difference
 * between them.
 */
#include "Lib_showx.h"

#include <QLabel>

#include <algorithm>

#include "Lib_discpresence_info.h"
#include "Lib_dvdinfo.h"
#include "TimeSeam.h"

int64_t ReadSpeedCounter = 0;
int64_t WriteSpeedCounter = 0;

namespace {
constexpr int64_t kSectorsPerSecondAt1x = 75;
int64_t gPreviousRead = 0;   // user-interface thread only
int64_t gPreviousWrite = 0;  // user-interface thread only

std::string HoursMinutesSeconds(int id, const char* english, int64_t seconds) {
    // Negative input, such as the -1 of RemainingSeconds, shows as zero. 3725 seconds give 1, 2
    // and 5.
    const int64_t s = std::max<int64_t>(seconds, 0);
    return FormatMessageText(id, english, int(s / 3600), int((s / 60) % 60), int(s % 60));
}
}  // namespace

std::string ElapsedText(int64_t seconds) { return HoursMinutesSeconds(154, "Elapse:%02d:%02d:%02d", seconds); }

std::string RemainingText(int64_t seconds) { return HoursMinutesSeconds(155, "Remain:%02d:%02d:%02d", seconds); }

int64_t RemainingSeconds(int64_t elapsed, int64_t done, int64_t total) {
    if (done <= 0 || total <= 0) return -1;
    // Scales the elapsed time to the whole job: 60 seconds for 1000 of 4000 sectors give 240 - 60
    // = 180. When done exceeds total the result is 0.
    const double remaining = double(elapsed) * double(total) / double(done) - double(elapsed);
    return remaining > 0 ? int64_t(remaining) : 0;
}

int64_t RecordingClockSeconds() { return int64_t(nowMs() / 1000); }

std::string CdSpeedText(int64_t counter, int64_t& previous) {
    // Whole division drops fractions: 1200 sectors give 16, while 74 give 0 and so a blank, as
    // does a counter that went back.
    int64_t factor = (counter - previous) / kSectorsPerSecondAt1x;
    previous = counter;
    return factor > 0 ? std::to_string(factor) + "x" : std::string(" ");
}

void ShowReadSpeed(QLabel* label) {
    // Computed even without a label, so that the remembered counter moves on.
    std::string text = CdSpeedText(ReadSpeedCounter, gPreviousRead);
    if (label) label->setText(QString::fromStdString(text));
}

void ShowWriteSpeed(QLabel* label) {
    std::string text = CdSpeedText(WriteSpeedCounter, gPreviousWrite);
    if (label) label->setText(QString::fromStdString(text));
}

void ShowDvdReadSpeed(QLabel* label) {
    std::string text = DvdProgressSpeedText(ReadSpeedCounter, gPreviousRead);
    if (label) label->setText(QString::fromStdString(text));
}

void ShowDvdWriteSpeed(QLabel* label) {
    std::string text = DvdProgressSpeedText(WriteSpeedCounter, gPreviousWrite);
    if (label) label->setText(QString::fromStdString(text));
}
