#pragma once

#include <pthread.h>

namespace Velmor
{

// Scoped lock of a plain pthread mutex, with static helpers.
class CMutex
{
public:
    explicit CMutex(pthread_mutex_t* pMutex);
    ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    static int InitMutex(pthread_mutex_t* pMutex);
    static int InitMutex(pthread_mutex_t* pMutex, bool& bInitialised);
    static int DestroyMutex(pthread_mutex_t* pMutex, bool& bInitialised);
    static int LockMutex(pthread_mutex_t* pMutex);
    static int UnlockMutex(pthread_mutex_t* pMutex);

    static const char* m_szLabel;

private:
    pthread_mutex_t* m_Mutex;
};

} // namespace Velmor
