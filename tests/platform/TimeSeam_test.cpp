/*
 * Checks that virtual sleep advances the clock at once, 5000 + 60000 = 65000 ms, and that real
 * sleep takes real time.
 */
#include "TimeSeam.h"

#include <gtest/gtest.h>

TEST(TimeSeam, VirtualSleepMovesTheClockOnly) {
    useVirtualTime(5000);
    EXPECT_EQ(nowMs(), 5000u);
    sleepMs(60'000);
    EXPECT_EQ(nowMs(), 65'000u);
    advanceVirtualTime(10);
    EXPECT_EQ(nowMs(), 65'010u);
    useRealTime();
    EXPECT_FALSE(isVirtualTime());
}

TEST(TimeSeam, RealClockIsMonotonic) {
    uint64_t a = nowMs();
    sleepMs(2);
    EXPECT_GE(nowMs(), a + 2);
}
