#include "chargepoints/CDMSmartCharging.h"

#include <libVelmor/CClock.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

const char* const CDMSmartCharging::pszSmartCharging[4] = {"Loadbalancing", "LocalSmartCharging", "CentralSmartCharging",
                                                           "None"};
const char* const CDMSmartCharging::pszMeterInterface[4] = {"intern", "tic", "rtu", "None"};

CDMSmartCharging::CDMSmartCharging(Velmor::CObject* pParent, const char* pszLabel)
    : CDMObject(pParent, pszLabel), m_Strategy(this, "strategy", pszSmartCharging[0]),
      m_CurrentMaxHC_L1(this, "currentMaxHC_L1", 64, 8, 0x7FFFFFFF, 64),
      m_CurrentMaxHC_L2(this, "currentMaxHC_L2", 64, 8, 0x7FFFFFFF, 64),
      m_CurrentMaxHC_L3(this, "currentMaxHC_L3", 64, 8, 0x7FFFFFFF, 64),
      m_CurrentMaxHP_L1(this, "currentMaxHP_L1", 64, 8, 0x7FFFFFFF, 64),
      m_CurrentMaxHP_L2(this, "currentMaxHP_L2", 64, 8, 0x7FFFFFFF, 64),
      m_CurrentMaxHP_L3(this, "currentMaxHP_L3", 64, 8, 0x7FFFFFFF, 64),
      m_CurrentMaxRecovery_L1(this, "currentMaxRecovery_L1", 64, 0, 0x7FFFFFFF, 64),
      m_CurrentMaxRecovery_L2(this, "currentMaxRecovery_L2", 64, 0, 0x7FFFFFFF, 64),
      m_CurrentMaxRecovery_L3(this, "currentMaxRecovery_L3", 64, 0, 0x7FFFFFFF, 64),
      m_CurrentMaxBreaker_L1(this, "currentMaxBreaker_L1", 300, 8, 0x7FFFFFFF, 300),
      m_CurrentMaxBreaker_L2(this, "currentMaxBreaker_L2", 300, 8, 0x7FFFFFFF, 300),
      m_CurrentMaxBreaker_L3(this, "currentMaxBreaker_L3", 300, 8, 0x7FFFFFFF, 300),
      m_CurrentConsumed_L1(this, "currentConsumed_L1", 0, 0, 0x7FFFFFFF, 64),
      m_CurrentConsumed_L2(this, "currentConsumed_L2", 0, 0, 0x7FFFFFFF, 64),
      m_CurrentConsumed_L3(this, "currentConsumed_L3", 0, 0, 0x7FFFFFFF, 64), m_bStateHC(this, "stateHC", 0, 0, 1, 0),
      m_bTicUpdated(this, "ticUpdated"), m_MeterInterface(this, "meterInterface", pszMeterInterface[eInternal]),
      m_CurrentReserved(this, "currentReserved", 1, 0, 0x7FFFFFFF, 1),
      m_iCurrentMinChargingCmd(this, "currentMinChargingCmd", 8, 6, 32, 8),
      m_iCurrentStartChargingCmd(this, "currentStartChargingCmd", 14, 6, 32, 14),
      m_iCurrentStopChargingCmd(this, "currentStopChargingCmd", 6, 6, 32, 6), m_iDelay_ms(6000)
{
    Velmor::CObjectData* members[] = {&m_Strategy,
                                      &m_CurrentMaxHC_L1,
                                      &m_CurrentMaxHC_L2,
                                      &m_CurrentMaxHC_L3,
                                      &m_CurrentMaxHP_L1,
                                      &m_CurrentMaxHP_L2,
                                      &m_CurrentMaxHP_L3,
                                      &m_CurrentMaxRecovery_L1,
                                      &m_CurrentMaxRecovery_L2,
                                      &m_CurrentMaxRecovery_L3,
                                      &m_CurrentMaxBreaker_L1,
                                      &m_CurrentMaxBreaker_L2,
                                      &m_CurrentMaxBreaker_L3,
                                      &m_CurrentConsumed_L1,
                                      &m_CurrentConsumed_L2,
                                      &m_CurrentConsumed_L3,
                                      &m_bStateHC,
                                      &m_bTicUpdated,
                                      &m_MeterInterface,
                                      &m_CurrentReserved,
                                      &m_iCurrentMinChargingCmd,
                                      &m_iCurrentStartChargingCmd,
                                      &m_iCurrentStopChargingCmd};
    for (Velmor::CObjectData* p : members) iAdd(p);
}

namespace
{
// One phase's budget: the chosen maximum under the breaker and peak ceilings,
// less the reserve. Worked out on 64 bits so that no value stored in the
// unsigned members can wrap; a reserve larger than the maximum gives a
// negative budget (that much current must still be given back).
int iPhaseBudget(uint64_t lChosen, uint64_t lBreaker, uint64_t lPeak, uint64_t lReserved)
{
    uint64_t l = std::min(std::min(lChosen, lBreaker), lPeak);
    l = std::min<uint64_t>(l, CDMSmartCharging::BUDGET_LIMIT);
    lReserved = std::min<uint64_t>(lReserved, CDMSmartCharging::BUDGET_LIMIT);
    return CDMSmartCharging::iClampBudget(static_cast<int64_t>(l) - static_cast<int64_t>(lReserved));
}
} // namespace

int CDMSmartCharging::iClampBudget(int64_t lBudget)
{
    if (lBudget > BUDGET_LIMIT) return BUDGET_LIMIT;
    if (lBudget < -static_cast<int64_t>(BUDGET_LIMIT)) return -BUDGET_LIMIT;
    return static_cast<int>(lBudget);
}

bool CDMSmartCharging::bIsReadingStale()
{
    if (m_bTicUpdated.bIsNull()) return true;
    // The age is compared on the wall clock (the time of the reading is a
    // wall-clock value); the 20 s limit is a duration and follows the time
    // scale. A reading stamped in the future (the clock was set back) counts
    // as stale as soon as it is that far ahead.
    double dLimit = static_cast<double>(Velmor::CClock::lScaleMs(READING_STALE_MS)) / 1000.0;
    double dAge = difftime(time(nullptr), m_bTicUpdated.tmGetVal());
    return dAge > dLimit || -dAge > dLimit;
}

void CDMSmartCharging::GetMaxCurrentAvailable(int& L1, int& L2, int& L3)
{
    Velmor::CDMUInt* pRecovery[3] = {&m_CurrentMaxRecovery_L1, &m_CurrentMaxRecovery_L2, &m_CurrentMaxRecovery_L3};
    Velmor::CDMUInt* pOffPeak[3] = {&m_CurrentMaxHC_L1, &m_CurrentMaxHC_L2, &m_CurrentMaxHC_L3};
    Velmor::CDMUInt* pPeak[3] = {&m_CurrentMaxHP_L1, &m_CurrentMaxHP_L2, &m_CurrentMaxHP_L3};
    Velmor::CDMUInt* pBreaker[3] = {&m_CurrentMaxBreaker_L1, &m_CurrentMaxBreaker_L2, &m_CurrentMaxBreaker_L3};
    Velmor::CDMUInt** pChosen = m_bStateHC.iGetVal() ? pOffPeak : pPeak;
    if (bIsReadingStale() && m_MeterInterface.szGetVal() != pszMeterInterface[eNone]) pChosen = pRecovery;
    int* pL[3] = {&L1, &L2, &L3};
    uint64_t lReserved = m_CurrentReserved.iGetVal();
    // The peak maximum is a ceiling in the off-peak period too.
    for (int k = 0; k < 3; k++)
        *pL[k] = iPhaseBudget(pChosen[k]->iGetVal(), pBreaker[k]->iGetVal(), pPeak[k]->iGetVal(), lReserved);
}

void CDMSmartCharging::Migration_ResetCurrentMaxBreaker()
{
    if (m_CurrentMaxBreaker_L1.iGetVal() == 300 && m_CurrentMaxBreaker_L2.iGetVal() == 300 &&
        m_CurrentMaxBreaker_L3.iGetVal() == 300)
    {
        m_CurrentMaxBreaker_L1.SetVal(m_CurrentMaxHC_L1.iGetVal());
        m_CurrentMaxBreaker_L2.SetVal(m_CurrentMaxHC_L2.iGetVal());
        m_CurrentMaxBreaker_L3.SetVal(m_CurrentMaxHC_L3.iGetVal());
    }
}
