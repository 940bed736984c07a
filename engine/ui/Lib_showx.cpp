#include "Lib_showx.h"

#include <QLabel>

#include "Lib_dvdinfo.h"

int64_t ReadSpeedCounter = 0;
int64_t WriteSpeedCounter = 0;

namespace {
constexpr int64_t kSectorsPerSecondAt1x = 75;
int64_t gPreviousRead = 0;   // user-interface thread only
int64_t gPreviousWrite = 0;  // user-interface thread only
}  // namespace

std::string CdSpeedText(int64_t counter, int64_t& previous) {
    int64_t factor = (counter - previous) / kSectorsPerSecondAt1x;
    previous = counter;
    return factor > 0 ? std::to_string(factor) + "x" : std::string(" ");
}

void ShowReadSpeed(QLabel* label) {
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
