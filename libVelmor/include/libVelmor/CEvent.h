#pragma once

#include <semaphore.h>
#include <ctime>

namespace Velmor
{

// Counting event on an unnamed semaphore (initial count 0).
class CEvent
{
public:
    CEvent();
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // Posts the event; -1 when the semaphore could not be created.
    int iSetEvent();
    // Drains the pending count.
    int iResetEvent();
    // iTimeout < 0: waits without limit; otherwise at most iTimeout ms (scaled by
    // the system clock helper). 0 when signalled, FWERR_TIMEOUT when the time
    // runs out or the wait fails, -1 when not initialised.
    int iWaitForEvent(int iTimeout);
    // Waits until signalled or until the deadline on CLOCK_MONOTONIC (not
    // scaled: the deadline is a point in time); same results.
    int iWaitUntil(const struct timespec& deadline);

private:
    sem_t m_hEvent;
    bool m_bInit;
};

} // namespace Velmor
