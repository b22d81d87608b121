#include <libVelmor/CLogger.h>
#include <libVelmor/CRecursiveLock.h>

#include <cerrno>
#include <ctime>

// Builds under the thread sanitizer: gcc defines __SANITIZE_THREAD__, clang
// answers __has_feature(thread_sanitizer).
#if defined(__SANITIZE_THREAD__)
#define VELMOR_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMOR_THREAD_SANITIZER 1
#endif
#endif

namespace Velmor
{

CRecursiveLock::CRecursiveLock()
{
    pthread_mutexattr_init(&m_Attr);
    pthread_mutexattr_settype(&m_Attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_hMutex, &m_Attr);
}

CRecursiveLock::~CRecursiveLock()
{
    pthread_mutex_destroy(&m_hMutex);
    pthread_mutexattr_destroy(&m_Attr);
}

int CRecursiveLock::iLock()
{
    return pthread_mutex_lock(&m_hMutex);
}

int CRecursiveLock::iTryLock(int iTimeout)
{
    int iReturn;
    if (iTimeout >= 1)
    {
        // The deadline is taken on the monotonic clock: the manager sets the
        // wall clock from the central system, and a jump must not stretch or
        // cut a lock wait.
        // (The thread sanitizer does not know pthread_mutex_clocklock: its
        // builds take the wall-clock form, which it follows.)
#if defined(VELMOR_THREAD_SANITIZER)
        const clockid_t clock = CLOCK_REALTIME;
#else
        const clockid_t clock = CLOCK_MONOTONIC;
#endif
        struct timespec ts;
        clock_gettime(clock, &ts);
        ts.tv_sec += iTimeout / 1000;
        ts.tv_nsec += static_cast<long>(iTimeout % 1000) * 1000000L;
        if (ts.tv_nsec >= 1000000000L)
        {
            ts.tv_sec += 1;
            ts.tv_nsec -= 1000000000L;
        }
#if defined(VELMOR_THREAD_SANITIZER)
        iReturn = pthread_mutex_timedlock(&m_hMutex, &ts);
#else
        iReturn = pthread_mutex_clocklock(&m_hMutex, CLOCK_MONOTONIC, &ts);
#endif
    }
    else
    {
        iReturn = pthread_mutex_trylock(&m_hMutex);
    }
    if (iReturn != 0) VLOG(6, "%s: CRecursiveLock::iTryLock(), iReturn=%d\n", "CRecursiveLock", iReturn);
    return iReturn;
}

void CRecursiveLock::UnLock()
{
    pthread_mutex_unlock(&m_hMutex);
}

} // namespace Velmor
