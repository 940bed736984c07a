// The one seam for every sleep and clock read of the engine, so that tests run
// waits and timers in virtual time.
#pragma once

#include <cstdint>

// Milliseconds of a monotonic clock (real or virtual).
uint64_t nowMs();
// Sleeps for ms milliseconds (real), or advances the virtual clock by ms and yields.
void sleepMs(uint32_t ms);

// Switches the whole process to virtual time starting at startMs; every sleepMs
// then returns at once after moving the clock forward. Tests only.
void useVirtualTime(uint64_t startMs = 1'000'000);
// Back to the real monotonic clock.
void useRealTime();
bool isVirtualTime();
// Moves the virtual clock forward without sleeping (tests that play a timer).
void advanceVirtualTime(uint64_t ms);
