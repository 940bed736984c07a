// Unit predict.
#include "predict.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace pelta {

void Predict_Init(PredictRec& pred) {
    pred = PredictRec{};
    TimerStart(pred.timer);
}

double Predict_GetRemainingEx(PredictRec& pred, int32_t done, int32_t total, double now) {
    double result = 0;
    if (total > 0) {
        // The deltas of one call are bounded by the int32 counts; their sum over
        // the ring is kept in 64 bits before it is stored back.
        const int64_t dCount = int64_t(done) - pred.lastCount;
        const double dTime = now - pred.lastTime;
        const int64_t sum = int64_t(pred.countSum) - pred.countDeltas[pred.slot] + dCount;
        pred.countSum = int32_t(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
        pred.timeSum = pred.timeSum - pred.timeDeltas[pred.slot] + dTime;
        pred.countDeltas[pred.slot] = int32_t(std::clamp<int64_t>(dCount, INT32_MIN, INT32_MAX));
        pred.timeDeltas[pred.slot] = dTime;
        pred.slot = (pred.slot + 1) % kPredictSlots;
        if (pred.countSum > 0) result = pred.timeSum / pred.countSum * (double(total) - double(done));
        if (result < 0) result = 0;
    }
    pred.lastTime = now;
    pred.lastCount = done;
    return result;
}

double Predict_TimeGranulate(double x) {
    const double step = x > 3600 ? 300 : x > 900 ? 60 : x > 60 ? 5 : 1;
    const double result = step * std::trunc((x + step / 2) / step);
    return result < step ? step : result;
}

}  // namespace pelta
