#pragma once

#include <pthread.h>

namespace Velmor
{

// Process-private pthread spinlock.
class CSpinLock
{
public:
    CSpinLock();
    ~CSpinLock();
    CSpinLock(const CSpinLock&) = delete;
    CSpinLock& operator=(const CSpinLock&) = delete;

    int iLock();
    // Retries every 10 ms until taken or iTimeout milliseconds are used up.
    int iTryLock(int iTimeout);
    void UnLock();

private:
    pthread_spinlock_t m_hLock;
};

} // namespace Velmor
