// The smart-charging thread: one distribution cycle of the site's current
// over the charge points every period (the smart-charging record's
// m_iDelay_ms, which the meter readings set).
//
// Threads: its own thread runs the cycles; the application creates, starts
// and stops it. Cycles started by the application's events run on the
// application's thread and never overlap this thread's (the list's cycle
// lock).
// Ownership: the database is the application's, not owned; it outlives the
// thread.
#pragma once

#include <libVelmor/CThread.h>

#include <condition_variable>
#include <mutex>

class CChargePointSite;

class CThreadSmartCharging : public Velmor::CThread
{
public:
    enum
    {
        // A period below this (a reading that carried none) is taken as it.
        DELAY_MIN_MS = 1000,
    };

    CThreadSmartCharging(Velmor::CObject* pParent, const char* pszLabel, CChargePointSite* pDMDatabase);
    ~CThreadSmartCharging() override;

    // Waits one period (scaled), then runs a cycle, until stopped. 0.
    int iRunThread() override;
    // Also ends the wait between two cycles at once.
    int iStop(bool bWait, bool bForce) override;
    // Cycles run so far (tests).
    long lGetCycles() const;

    CChargePointSite* m_pDMDatabase;

protected:
    // Sleeps lMs (real) unless stopped first: false once stopped.
    bool bWaitPeriod(long lMs);

    mutable std::mutex m_WaitMutex;
    std::condition_variable m_WaitCondition;
    long m_lCycles;
};
