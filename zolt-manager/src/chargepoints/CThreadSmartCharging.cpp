#include "chargepoints/CThreadSmartCharging.h"

#include "chargepoints/CChargePointSite.h"
#include "chargepoints/CDMListChargePoint.h"
#include "chargepoints/CDMSmartCharging.h"

#include <libVelmor/CClock.h>

#include <algorithm>
#include <chrono>

CThreadSmartCharging::CThreadSmartCharging(Velmor::CObject* pParent, const char* pszLabel,
                                           CChargePointSite* pDMDatabase)
    : CThread(pParent, pszLabel), m_pDMDatabase(pDMDatabase), m_lCycles(0)
{
}

CThreadSmartCharging::~CThreadSmartCharging()
{
    RetireOrigin();
    iStop(true, false);
}

bool CThreadSmartCharging::bWaitPeriod(long lMs)
{
    std::unique_lock<std::mutex> lock(m_WaitMutex);
    m_WaitCondition.wait_for(lock, std::chrono::milliseconds(lMs), [this] { return !m_bRun; });
    return m_bRun;
}

int CThreadSmartCharging::iRunThread()
{
    if (!m_pDMDatabase) return -1;
    {
        std::lock_guard<std::mutex> lock(m_WaitMutex);
        m_bRun = true;
    }
    while (m_bRun)
    {
        const long lDelay =
            std::max<long>(m_pDMDatabase->SmartCharging().m_iDelay_ms.load(), DELAY_MIN_MS);
        if (!bWaitPeriod(Velmor::CClock::lScaleMs(lDelay))) break;
        m_pDMDatabase->ChargePoints().SmartChargingUpdate(
            m_pDMDatabase->SmartCharging());
        std::lock_guard<std::mutex> lock(m_WaitMutex);
        m_lCycles++;
    }
    return 0;
}

int CThreadSmartCharging::iStop(bool bWait, bool bForce)
{
    {
        // Cleared under the wait's mutex, so that the wait cannot miss it.
        std::lock_guard<std::mutex> lock(m_WaitMutex);
        m_bRun = false;
    }
    m_WaitCondition.notify_all();
    return CThread::iStop(bWait, bForce);
}

long CThreadSmartCharging::lGetCycles() const
{
    std::lock_guard<std::mutex> lock(m_WaitMutex);
    return m_lCycles;
}
