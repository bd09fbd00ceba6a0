// The framework's time in milliseconds, on an injectable clock: tests hand it a fake clock whose
// sleep only moves the fake time.
#ifndef NUV_TIME_H
#define NUV_TIME_H

#include <cstdint>

#include "platform/clock.h"

// The clock stays the caller's; null goes back to the system clock.
void NUV_SetClock(platform::Clock* clock);
platform::Clock& NUV_GetClock();

int64_t NUV_CurrentTime();
// Seconds since 1970: the calendar when the clock was set, moved on by the clock since.
int64_t NUV_WallSeconds();
// Milliseconds since a time NUV_CurrentTime answered.
int64_t NUV_ElapsedTime(int64_t since);
void NUV_MilliSleep(int64_t milliseconds);

#endif
