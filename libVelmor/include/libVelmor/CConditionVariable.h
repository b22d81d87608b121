#pragma once

#include <pthread.h>

namespace Velmor
{

class CConditionVariable
{
public:
    CConditionVariable();
    ~CConditionVariable();
    CConditionVariable(const CConditionVariable&) = delete;
    CConditionVariable& operator=(const CConditionVariable&) = delete;

    int Initialize();
    pthread_mutex_t* GetMutex() { return &m_Lock; }
    int Lock();
    int Unlock();
    int Signal();
    int Wait();
    int LockAndSignal();
    int LockAndWait();

    static const char* m_szLabel;

private:
    bool m_LockInitialized;
    pthread_mutex_t m_Lock;
    bool m_ConditionVariableInitialized;
    pthread_cond_t m_ConditionVariable;
};

} // namespace Velmor
