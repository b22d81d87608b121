// An active component: a named object that owns one POSIX thread and runs a
// fixed life cycle (iInitInstance, iRunThread, iExitInstance).
//
// Threads: the life-cycle steps run on the object's own thread. Its owner
// (any other thread) creates, stops and joins it; iStop, the run flag,
// bDynWait/StopDynWait, the log level and the callbacks may be used from any
// thread. A thread never joins itself (iStop from its own thread detaches).
// Ownership: the owner creates and deletes the object, after stopping it;
// an auto-deleting thread deletes itself when its thread ends and must not be
// touched by anyone after iStop. The callbacks added to the object belong to
// its callback map. EVT_THREAD_STARTED names the thread as origin and carries
// its label by value (see CMsg, COriginGuard); the object is retired
// (RetireOrigin) before any part of it is destroyed.
#pragma once

#include <libVelmor/CCallbackMap.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CObject.h>
#include <libVelmor/CRecursiveLock.h>

#include <atomic>
#include <functional>
#include <pthread.h>

namespace Velmor
{

enum
{
    THREAD_SIZE = 20 * 1024 * 1024,
    THREAD_JOIN_TIMEOUT_S = 10,
};

class CThread : public CObject
{
public:
    CThread(CObject* parent, const char* label);
    ~CThread() override;

    virtual int iLogError(uint32_t err);
    virtual int iStop(bool bWait, bool bForce);
    virtual int iMonitoring();
    virtual int iRunThread();
    virtual int iInitInstance();
    virtual int iExitInstance();

    // Starts the thread. With waitStarted and timeout_ms >= 1, waits (10 ms
    // steps) until the thread runs; -1 when it does not in time.
    int iCreateThread(bool waitStarted, int timeout_ms);
    int iJoin();
    int iDetach();
    bool bIsRunning() const { return m_threadId.load() != 0 || m_bRun.load(); }
    bool bIsStarted() const { return m_threadId.load() != 0 && m_bRun.load(); }
    pthread_t iGetThreadId() const { return m_threadId.load(); }
    bool bIsRunFlagSet() const { return m_bRun.load(); }

    // Plain sleep of the calling thread (scaled by the system clock helper).
    static void Sleep(int wait_ms);
    // Waits iDelay_s seconds (scaled), ending early when the run flag or the
    // dynamic-wait flag is cleared. The wait sleeps on a condition: a stop
    // (iStop, iJoin, StopDynWait) ends it at once, and an idle thread does not
    // wake before its time. Returns the run flag.
    bool bDynWait(int iDelay_s);
    // The same for iDelay_ms milliseconds (step is no longer used: the wait
    // ends as soon as it is stopped).
    void YieldCPU(int iDelay_ms, int step);
    void StopDynWait();
    // Wakes a running dynamic wait so that it looks at its conditions again
    // (the flags above, or the condition given to bDynWaitMs). Any thread;
    // a subclass that waits on something else too wakes that as well.
    virtual void WakeDynWait();

    CInvokeCallback* pAddCallback(uint32_t id, CInvokeCallback* cb) { return m_CallbackMap.pAddCallback(id, cb); }
    void RemoveCallback(CInvokeCallback* cb) { m_CallbackMap.RemoveCallback(cb); }
    void RemoveEvent(uint32_t id) { m_CallbackMap.RemoveEvent(id); }
    void RemoveAllCallback() { m_CallbackMap.RemoveAllCallback(); }
    CCallbackMap& GetCallbackMap() { return m_CallbackMap; }

    int iLock() { return m_RecursiveLock.iLock(); }
    void UnLock() { m_RecursiveLock.UnLock(); }

    void SetLogLevel(int iLevel) { m_iLogLevel = iLevel; }
    int iGetLogLevel() const { return m_iLogLevel.load(); }
    std::atomic<int>* piGetLogLevel() { return &m_iLogLevel; }
    void SetAutoDelete(bool b) { m_bAutoDelete = b; }
    bool bIsAutoDelete() const { return m_bAutoDelete; }
    void ResetThreadId() { m_threadId = 0; }

    static CLogger& m_Logger;

protected:
    static void* ThreadEntry(void* pArg);
    // The dynamic wait: lMs milliseconds (scaled), ending early when the run
    // flag or the dynamic-wait flag is cleared, or when fnDone (evaluated at
    // the start and after every WakeDynWait, under the wait's mutex: it only
    // reads flags) returns true. Returns the run flag.
    bool bDynWaitMs(long lMs, const std::function<bool()>& fnDone = nullptr);

    std::atomic<bool> m_bRun;
    std::atomic<bool> m_bRunDynWait;
    std::atomic<pthread_t> m_threadId;
    pthread_attr_t m_pthreadAttr;
    CRecursiveLock m_RecursiveLock;
    CRecursiveLock m_StopLock;
    CCallbackMap m_CallbackMap;
    std::atomic<int> m_iLogLevel;
    std::atomic<bool> m_bAutoDelete;

private:
    // The dynamic wait's condition (monotonic clock).
    pthread_mutex_t m_WaitMutex;
    pthread_cond_t m_WaitCond;
};

} // namespace Velmor
