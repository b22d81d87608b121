// One place for every duration of the system and for setting the wall clock.
//
// ZOLT_TIME_SCALE divides every wait, time-out, period and grace time so that
// whole-system tests can run the real timing rules fast. Wall-clock values
// written to messages or files are never scaled.
#pragma once

#include <libVelmor/VelmorTypes.h>

#include <ctime>

namespace Velmor
{

class CClock
{
public:
    // The time scale (>= 1e-3), 1 when ZOLT_TIME_SCALE is unset or invalid.
    static double dGetScale();
    // Re-reads ZOLT_TIME_SCALE (tests).
    static void ReloadScale();
    // A duration in milliseconds after scaling; a positive duration never becomes 0.
    static long lScaleMs(long lMs);
    // Seconds after scaling, in milliseconds.
    static long lScaleSecondsToMs(double dSeconds);
    // Sleeps the scaled duration.
    static void SleepMs(long lMs);
    // The wall-clock time as the system reads it: time(nullptr), moved by the
    // offset a test set with SetNowOffset (an hour or a day later without
    // waiting for it). Durations never use it.
    static time_t tNow();
    // Moves tNow() by lSeconds; 0 puts it back.
    static void SetNowOffset(long lSeconds);
    // Sets the system clock. With ZOLT_ROOT set the clock is left alone and the
    // time that would have been set is logged. Returns 0 or an errno value.
    static int iSetSystemTime(time_t tTime);
};

} // namespace Velmor
