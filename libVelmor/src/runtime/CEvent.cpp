#include <libVelmor/CClock.h>
#include <libVelmor/CEvent.h>
#include <libVelmor/FwErrors.h>

#include <cerrno>
#include <ctime>

namespace Velmor
{

CEvent::CEvent()
{
    m_bInit = sem_init(&m_hEvent, 0, 0) == 0;
}

CEvent::~CEvent()
{
    if (m_bInit) sem_destroy(&m_hEvent);
}

int CEvent::iSetEvent()
{
    if (!m_bInit) return -1;
    return sem_post(&m_hEvent);
}

int CEvent::iResetEvent()
{
    if (!m_bInit) return -1;
    while (sem_trywait(&m_hEvent) == 0)
    {
    }
    return 0;
}

int CEvent::iWaitForEvent(int iTimeout)
{
    if (!m_bInit) return -1;
    if (iTimeout < 0)
    {
        while (sem_wait(&m_hEvent) != 0)
        {
            if (errno != EINTR) return FWERR_TIMEOUT;
        }
        return 0;
    }
    // Monotonic deadline: a change of the wall clock must not stretch a wait.
    long lMs = CClock::lScaleMs(iTimeout);
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += lMs / 1000;
    ts.tv_nsec += (lMs % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L)
    {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    while (sem_clockwait(&m_hEvent, CLOCK_MONOTONIC, &ts) != 0)
    {
        if (errno != EINTR) return FWERR_TIMEOUT;
    }
    return 0;
}

int CEvent::iWaitUntil(const struct timespec& deadline)
{
    if (!m_bInit) return -1;
    while (sem_clockwait(&m_hEvent, CLOCK_MONOTONIC, &deadline) != 0)
    {
        if (errno != EINTR) return FWERR_TIMEOUT;
    }
    return 0;
}

} // namespace Velmor
