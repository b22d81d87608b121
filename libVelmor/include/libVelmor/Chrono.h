#pragma once

#include <cstdint>
#include <time.h>

namespace Velmor
{

// Monotonic stopwatch.
class Chrono
{
public:
    Chrono();
    void Raz();
    // Milliseconds since the last reset.
    uint32_t GetElapsedTime() const;

private:
    struct timespec m_timeOnRaz;
};

} // namespace Velmor
