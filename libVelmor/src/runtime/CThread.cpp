#include <libVelmor/CClock.h>
#include <libVelmor/CMsg.h>
#include <libVelmor/CThread.h>
#include <libVelmor/FwErrors.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <unistd.h>

namespace Velmor
{

CLogger& CThread::m_Logger = CLogger::GetLogger();

namespace
{
// Step of a waited start's look at the new thread (ms).
const int CREATE_STEP_MS = 1;
} // namespace

CThread::CThread(CObject* parent, const char* label)
    : CObject(parent, label), m_bRun(false), m_bRunDynWait(false), m_threadId(0), m_CallbackMap("CCallbackMap"),
      m_iLogLevel(3), m_bAutoDelete(false)
{
    memset(&m_pthreadAttr, 0, sizeof(m_pthreadAttr));
    pthread_mutex_init(&m_WaitMutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_WaitCond, &attr);
    pthread_condattr_destroy(&attr);
}

CThread::~CThread()
{
    RetireOrigin();
    m_CallbackMap.RemoveAllCallback();
    // No registration may keep pointing at this object's level variable.
    CLogger::GetLogger().CancelLevelPointer(&m_iLogLevel);
    pthread_cond_destroy(&m_WaitCond);
    pthread_mutex_destroy(&m_WaitMutex);
}

int CThread::iLogError(uint32_t err)
{
    VLOG(3, "error = %s", szFwErrorText(static_cast<int32_t>(err)));
    return static_cast<int>(err);
}

int CThread::iMonitoring()
{
    return m_bRun ? 0 : -1;
}

int CThread::iRunThread()
{
    return 0;
}

int CThread::iInitInstance()
{
    CLogger::GetLogger().SetLogConfigForThread(m_szLabel.c_str(), &m_iLogLevel);
    // The label travels by value (with its NUL): the thread may have ended
    // by the time the message is handled.
    iPostMessage(EVT_THREAD_STARTED, 0, 0, const_cast<char*>(m_szLabel.c_str()),
                 static_cast<uint32_t>(m_szLabel.size() + 1), 0);
    return 0;
}

int CThread::iExitInstance()
{
    CLogger::GetLogger().CancelLogIdForThread();
    RemoveAllCallback();
    return 0;
}

#if defined(__SANITIZE_ADDRESS__)
#define VELMOR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMOR_ASAN 1
#endif
#endif
#ifdef VELMOR_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace
{
// Leaves the logger's tables clean when the thread is cancelled: the
// cancellation unwinds the stack, which runs this destructor.
class CCancelCleanup
{
public:
    ~CCancelCleanup()
    {
        if (m_bArmed)
        {
            pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
#ifdef VELMOR_ASAN
            // The unwinder skips the frames it cancels through without
            // clearing their red zones: clear the dead part of the stack so
            // the sanitizer does not trip over them.
            pthread_attr_t attr;
            if (pthread_getattr_np(pthread_self(), &attr) == 0)
            {
                void* pLow = nullptr;
                size_t size = 0;
                pthread_attr_getstack(&attr, &pLow, &size);
                pthread_attr_destroy(&attr);
                char* pHere = static_cast<char*>(__builtin_frame_address(0));
                if (pLow && pHere > static_cast<char*>(pLow))
                    ASAN_UNPOISON_MEMORY_REGION(pLow, static_cast<size_t>(pHere - static_cast<char*>(pLow)));
            }
#endif
            CLogger::GetLogger().CancelLogIdForThread();
        }
    }
    bool m_bArmed = true;
};
} // namespace

void* CThread::ThreadEntry(void* pArg)
{
    CThread* pThread = static_cast<CThread*>(pArg);
    int iResult = 0;
    // The label names the thread for the system's tools (top -H, /proc):
    // the kernel keeps its first 15 characters.
    pthread_setname_np(pthread_self(), pThread->m_szLabel.substr(0, 15).c_str());
    // Cancellation only takes effect while the thread's work runs, and then
    // only at cancellation points (sleeps, reads, waits): a forced stop can
    // never interrupt a thread inside malloc or while it holds a lock.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    {
        CCancelCleanup cleanup;
        try
        {
            if (pThread->m_bAutoDelete) pThread->iDetach();
            iResult = pThread->iInitInstance();
            if (iResult == 0)
            {
                pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
                iResult = pThread->iRunThread();
                pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
            }
            pThread->iExitInstance();
        }
        catch (const std::exception& e)
        {
            printf("%s\n", e.what());
            VLOG(3, "%s;", e.what());
            return nullptr;
        }
        cleanup.m_bArmed = false;
    }
    if (iResult != 0) VLOG(3, "error: %s", szFwErrorText(iResult));
    if (pThread->m_bAutoDelete)
    {
        pThread->m_threadId = 0;
        // Out of reach of every handler before any part of it is destroyed.
        pThread->RetireOrigin();
        delete pThread;
    }
    return nullptr;
}

int CThread::iCreateThread(bool waitStarted, int timeout_ms)
{
    int iResult = 0;
    {
        CRecursiveLockGuard lock(m_RecursiveLock);
        if (m_threadId.load() != 0)
        {
            VLOG(6, "is Running ? = %d", m_bRun ? 1 : 0);
            return 0;
        }
        pthread_attr_t attr;
        iResult = pthread_attr_init(&attr);
        if (iResult == 0) iResult = pthread_attr_setstacksize(&attr, THREAD_SIZE);
        if (iResult == 0) iResult = pthread_attr_setguardsize(&attr, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
        if (iResult == 0)
        {
            pthread_t tid = 0;
            // The lock is held until the id is stored, so that an auto-deleting
            // thread cannot detach (and delete itself) before it is known.
            iResult = pthread_create(&tid, &attr, &CThread::ThreadEntry, this);
            if (iResult == 0) m_threadId = tid;
        }
        pthread_attr_destroy(&attr);
        if (iResult != 0)
        {
            VLOG(3, "error: %s", CLogger::strerrorT(iResult).c_str());
            return iResult;
        }
        if (m_bAutoDelete || !waitStarted || timeout_ms < 1) return 0;
    }

    // Looked at every millisecond: a thread starts within one or two, and a
    // site that starts hundreds of threads one after another must not wait
    // ten times that for each.
    int iBudget = timeout_ms;
    while (m_threadId.load() == 0)
    {
        usleep(CREATE_STEP_MS * 1000);
        iBudget -= CREATE_STEP_MS;
        if (iBudget < 0)
        {
            VLOG(2, "error: %s ; (m_threadId == 0) > 30000ms", szFwErrorText(-1));
            VLOG(3, "error: %s", szFwErrorText(-1));
            return -1;
        }
    }
    if (!m_bRun)
    {
        while (!bIsStarted() && iBudget > 0)
        {
            usleep(CREATE_STEP_MS * 1000);
            iBudget -= CREATE_STEP_MS;
        }
        if (!bIsStarted() && iBudget <= 0)
        {
            iStop(true, false);
            VLOG(2, "error: !bIsRunning() >  1000ms");
            VLOG(3, "error: %s", szFwErrorText(-1));
            return -1;
        }
    }
    return 0;
}

int CThread::iStop(bool bWait, bool bForce)
{
    if (m_bAutoDelete)
    {
        // The thread deletes its object as soon as it sees the flag: the
        // object must not be touched after this store.
        m_bRun = false;
        return 0;
    }
    m_bRunDynWait = false;
    m_bRun = false;
    WakeDynWait();
    if (m_StopLock.iTryLock(0) != 0)
    {
        VLOG(3, "iStop is running");
        return 0;
    }
    pthread_t tid = m_threadId.load();
    if (tid != 0)
    {
        if (pthread_equal(tid, pthread_self()))
        {
            // A thread stopping itself cannot join itself: it ends on its own.
            pthread_detach(tid);
        }
        else
        {
            if (bForce) pthread_cancel(tid);
            if (bWait)
                iJoin();
            else if (bForce)
                pthread_detach(tid);
        }
        m_threadId = 0;
    }
    m_StopLock.UnLock();
    return 0;
}

namespace
{
// Joins a thread, giving up after iSeconds (monotonic clock, so that a change
// of the wall clock neither stretches nor cuts the wait).
int iJoinWithin(pthread_t tid, int iSeconds)
{
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;)
    {
        int iRet = pthread_tryjoin_np(tid, nullptr);
        if (iRet != EBUSY) return iRet;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= iSeconds) return ETIMEDOUT;
        usleep(2000);
    }
}
} // namespace

int CThread::iJoin()
{
    pthread_t tid = m_threadId.load();
    if (tid == 0 && !m_bRun) return -1;
    m_bRun = false;
    m_bRunDynWait = false;
    WakeDynWait();
    if (tid == 0) return -1;
    if (pthread_equal(tid, pthread_self())) return EDEADLK;
    int iRet = iJoinWithin(tid, THREAD_JOIN_TIMEOUT_S);
    if (iRet == ETIMEDOUT)
    {
        VLOG(3, "can't stop !!");
        pthread_cancel(tid);
        // The cancelled thread ends at its next cancellation point; it is
        // joined so that its resources and this object are not left in use.
        if (iJoinWithin(tid, THREAD_JOIN_TIMEOUT_S) != 0) pthread_detach(tid);
    }
    m_threadId = 0;
    return iRet;
}

int CThread::iDetach()
{
    CRecursiveLockGuard lock(m_RecursiveLock);
    pthread_t tid = m_threadId.load();
    if (tid == 0) tid = pthread_self();
    int iRet = pthread_detach(tid);
    if (iRet != 0) VLOG(3, "pthread_detach error: %s", CLogger::strerrorT(iRet).c_str());
    m_threadId = 0;
    return iRet;
}

void CThread::Sleep(int wait_ms)
{
    CClock::SleepMs(wait_ms);
}

bool CThread::bDynWait(int iDelay_s)
{
    m_bRunDynWait = true;
    return bDynWaitMs(static_cast<long>(iDelay_s) * 1000);
}

void CThread::YieldCPU(int iDelay_ms, int)
{
    m_bRunDynWait = true;
    bDynWaitMs(iDelay_ms);
}

void CThread::StopDynWait()
{
    m_bRunDynWait = false;
    WakeDynWait();
}

void CThread::WakeDynWait()
{
    // Taking the mutex orders this wake after a waiter's look at its
    // conditions: the waiter is either before that look (and sees the new
    // state) or already asleep (and is woken).
    pthread_mutex_lock(&m_WaitMutex);
    pthread_cond_broadcast(&m_WaitCond);
    pthread_mutex_unlock(&m_WaitMutex);
}

namespace
{
void UnlockWaitMutex(void* pMutex)
{
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(pMutex));
}
} // namespace

bool CThread::bDynWaitMs(long lMs, const std::function<bool()>& fnDone)
{
    long l = CClock::lScaleMs(lMs);
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += l / 1000;
    deadline.tv_nsec += (l % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&m_WaitMutex);
    // A cancelled wait (a forced stop) leaves the mutex free.
    pthread_cleanup_push(UnlockWaitMutex, &m_WaitMutex);
    while (l > 0 && m_bRun && m_bRunDynWait && !(fnDone && fnDone()))
    {
        int iRet = pthread_cond_timedwait(&m_WaitCond, &m_WaitMutex, &deadline);
        if (iRet == ETIMEDOUT) break;
    }
    pthread_cleanup_pop(1);
    return m_bRun;
}

} // namespace Velmor
