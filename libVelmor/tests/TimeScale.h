// Every duration of the system divided by a factor (ZOLT_TIME_SCALE) for as
// long as the object lives; below 1 the durations grow.
#pragma once

#include <libVelmor/CClock.h>

#include <cstdlib>
#include <string>

namespace VelmorTest
{

class TimeScale
{
public:
    explicit TimeScale(double scale)
    {
        setenv("ZOLT_TIME_SCALE", std::to_string(scale).c_str(), 1);
        Velmor::CClock::ReloadScale();
    }
    ~TimeScale()
    {
        unsetenv("ZOLT_TIME_SCALE");
        Velmor::CClock::ReloadScale();
    }
    TimeScale(const TimeScale&) = delete;
    TimeScale& operator=(const TimeScale&) = delete;
};

} // namespace VelmorTest
