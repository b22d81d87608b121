#pragma once

#include <libVelmor/CTimerManager.h>

namespace Velmor
{

// One periodic (or one-shot, interval 0) timer of a CTimerManager.
class CEventTimer
{
public:
    CEventTimer();
    ~CEventTimer();
    CEventTimer(const CEventTimer&) = delete;
    CEventTimer& operator=(const CEventTimer&) = delete;

    int SetValue(CTimerManager& manager, long first_s, long interval_s);
    // True when the manager marked the timer and its expiry count was read.
    bool bIsReady(CTimerManager& manager);
    int iGetFd() const { return m_iFd; }

private:
    struct itimerspec m_Timer;
    int m_iFd;
    CTimerManager* m_pManager;
};

} // namespace Velmor
