// Parameters of the sharing of the site's current among the charge points.
#pragma once

#include <libVelmor/CDMBoolean.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMObject.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMTime.h>
#include <libVelmor/CDMUInt.h>

#include <atomic>
#include <cstdint>

class CDMSmartCharging : public Velmor::CDMObject
{
public:
    enum enumSmartChargingStrategy
    {
        eStrategyFIFO = 0,
    };
    enum enumMeterInterface
    {
        eInternal = 0,
        eTic = 1,
        eRtu = 2,
        eNone = 3,
    };
    static const char* const pszSmartCharging[4];
    static const char* const pszMeterInterface[4];

    CDMSmartCharging(Velmor::CObject* pParent, const char* pszLabel);

    // A meter reading older than this (scaled) is stale.
    enum
    {
        READING_STALE_MS = 20000,
    };

    // Current the charge points may use per phase before the building's
    // consumption is subtracted: the recovery maxima when the meter reading
    // is stale (unless there is no meter at all), else the off-peak or peak
    // maxima; then capped by the breaker and by the peak maximum, less the
    // reserved current. Below 0 when the reserve is larger than the maximum:
    // the cycle then lowers the units until the reserve is held back.
    void GetMaxCurrentAvailable(int& L1, int& L2, int& L3);
    // A budget worked out on 64 bits, brought back within
    // -BUDGET_LIMIT..BUDGET_LIMIT (never wrapped).
    static int iClampBudget(int64_t lBudget);
    enum : int32_t
    {
        BUDGET_LIMIT = 0x7FFFFFFF,
    };
    // True when no meter reading is recent enough to be trusted.
    bool bIsReadingStale();
    // Breaker maxima still at their default 300 take the off-peak maxima.
    void Migration_ResetCurrentMaxBreaker();

    Velmor::CDMString m_Strategy;
    Velmor::CDMUInt m_CurrentMaxHC_L1, m_CurrentMaxHC_L2, m_CurrentMaxHC_L3;
    Velmor::CDMUInt m_CurrentMaxHP_L1, m_CurrentMaxHP_L2, m_CurrentMaxHP_L3;
    Velmor::CDMUInt m_CurrentMaxRecovery_L1, m_CurrentMaxRecovery_L2, m_CurrentMaxRecovery_L3;
    Velmor::CDMUInt m_CurrentMaxBreaker_L1, m_CurrentMaxBreaker_L2, m_CurrentMaxBreaker_L3;
    Velmor::CDMInt m_CurrentConsumed_L1, m_CurrentConsumed_L2, m_CurrentConsumed_L3;
    Velmor::CDMBoolean m_bStateHC;
    Velmor::CDMTime m_bTicUpdated;
    Velmor::CDMString m_MeterInterface;
    Velmor::CDMUInt m_CurrentReserved;
    Velmor::CDMInt m_iCurrentMinChargingCmd;
    Velmor::CDMInt m_iCurrentStartChargingCmd;
    Velmor::CDMInt m_iCurrentStopChargingCmd;
    // Period of the smart-charging thread in ms, set by the meter readings'
    // handler while the thread reads it.
    std::atomic<int> m_iDelay_ms;
};
