#pragma once

#include <pthread.h>

namespace Velmor
{

// Recursive pthread mutex: the same thread may take it again.
class CRecursiveLock
{
public:
    CRecursiveLock();
    ~CRecursiveLock();
    CRecursiveLock(const CRecursiveLock&) = delete;
    CRecursiveLock& operator=(const CRecursiveLock&) = delete;

    // 0 on success, else the pthread error.
    int iLock();
    // iTimeout >= 1: waits at most that many milliseconds; otherwise a plain try.
    int iTryLock(int iTimeout);
    void UnLock();

private:
    pthread_mutex_t m_hMutex;
    pthread_mutexattr_t m_Attr;
};

// Scoped holder of a CRecursiveLock.
class CRecursiveLockGuard
{
public:
    explicit CRecursiveLockGuard(CRecursiveLock& lock) : m_Lock(lock) { m_iResult = m_Lock.iLock(); }
    ~CRecursiveLockGuard()
    {
        if (m_iResult == 0) m_Lock.UnLock();
    }
    bool bLocked() const { return m_iResult == 0; }
    CRecursiveLockGuard(const CRecursiveLockGuard&) = delete;
    CRecursiveLockGuard& operator=(const CRecursiveLockGuard&) = delete;

private:
    CRecursiveLock& m_Lock;
    int m_iResult;
};

} // namespace Velmor
