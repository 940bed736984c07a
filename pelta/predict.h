// Unit predict: the remaining-time estimate of a conversion, from the pace of
// its last 50 progress reports.
#pragma once

#include "Basic.h"

#include <cstdint>

namespace pelta {

constexpr int kPredictSlots = 50;

struct PredictRec {
    int32_t slot = 0;  // next ring position
    int32_t countDeltas[kPredictSlots] = {};
    double timeDeltas[kPredictSlots] = {};
    int32_t countSum = 0;
    double timeSum = 0;
    int32_t lastCount = 0;
    double lastTime = 0;
    TimerRec timer;
};

void Predict_Init(PredictRec& pred);
// Seconds still needed for total units of work when done of them are done at
// now seconds: the average time per unit over the last 50 calls times the work
// left (0 when nothing was measured yet).
double Predict_GetRemainingEx(PredictRec& pred, int32_t done, int32_t total, double now);
// Rounds seconds to a step that suits their size (300, 60, 5 or 1 seconds), at
// least one step.
double Predict_TimeGranulate(double seconds);

}  // namespace pelta
