// In-process charge points for the smart-charging tests and benchmark: a
// record whose current commands are recorded instead of written to a unit
// and whose measure requests are answered (or not) from a script, and a
// site of such records with its smart-charging parameters.
#pragma once

#include "TimeScale.h"
#include "chargepoints/CDMConfigChargePoint.h"
#include "chargepoints/CDMListChargePoint.h"
#include "chargepoints/CDMSmartCharging.h"

#include <libDataModel/CMeasureMID.h>
#include <libVelmor/CClock.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace ZoltTest
{

// A current command as the unit would have received it.
struct CSentCmd
{
    int iCurrent;
    int iPhases;
    bool operator==(const CSentCmd& o) const { return iCurrent == o.iCurrent && iPhases == o.iPhases; }
};

inline std::ostream& operator<<(std::ostream& os, const CSentCmd& s)
{
    return os << "{" << s.iCurrent << " A, " << s.iPhases << " ph}";
}

class CTestChargePoint : public CDMConfigChargePoint
{
public:
    enum eMeasure
    {
        ANSWERS, // answers at once with its draw
        SILENT,  // takes the request and never answers
        OFFLINE, // the request cannot be written
    };
    CTestChargePoint(Velmor::CObject* pParent, const char* pszLabel) : CDMConfigChargePoint(pParent, pszLabel)
    {
    }
    ~CTestChargePoint() override { RetireOrigin(); }

    int iSendChargingCurrent(int current, int nbrPhase) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_vSent.push_back({current, nbrPhase});
        return 0;
    }
    int iRequestMeasureMID() override
    {
        m_iAsked++;
        if (m_eMeasure == OFFLINE) return -1;
        if (m_eMeasure == ANSWERS)
        {
            DATA_MODEL::CMeasureMID measure(nullptr, "CMeasureMID");
            std::lock_guard<std::mutex> lock(m_Mutex);
            measure.m_CurrentL1.SetVal(m_aDraw[0]);
            measure.m_CurrentL2.SetVal(m_aDraw[1]);
            measure.m_CurrentL3.SetVal(m_aDraw[2]);
            UpdateMeasureMID(measure);
        }
        return 0;
    }
    void SetDraw(int l1, int l2, int l3)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_aDraw = {l1, l2, l3};
    }
    std::vector<CSentCmd> Sent()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_vSent;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_vSent.clear();
    }

    std::atomic<eMeasure> m_eMeasure{ANSWERS};
    std::atomic<int> m_iAsked{0};

private:
    std::mutex m_Mutex;
    std::vector<CSentCmd> m_vSent;
    std::array<int, 3> m_aDraw{{0, 0, 0}};
};

// A list of in-process units and the site's parameters.
struct CSmartSite
{
    DATA_MODEL::CDMListChargePoint list{nullptr, "listChargePoint", 65535};
    CDMSmartCharging sc{nullptr, "smartCharging"};
    std::vector<CTestChargePoint*> units;

    ~CSmartSite() { list.Reset(); }

    // A unit in the given state; it answers its measure requests with IL.
    CTestChargePoint& Add(const char* szStatus, int iMain, int cmd, const int* IL, long lLastAgoS)
    {
        CTestChargePoint* p = new CTestChargePoint(&list, ("cp" + std::to_string(units.size())).c_str());
        p->m_SerialNumber.SetVal("SN" + std::to_string(units.size()));
        p->m_Status.SetVal(szStatus);
        p->m_ConfigMainPower.SetVal(iMain);
        p->m_iCurrentCmd.SetVal(cmd);
        p->m_iCurrentL1.SetVal(IL[0]);
        p->m_iCurrentL2.SetVal(IL[1]);
        p->m_iCurrentL3.SetVal(IL[2]);
        p->SetDraw(IL[0], IL[1], IL[2]);
        p->m_tmLastCurrentCmdTime.SetVal(Velmor::CClock::tNow() - lLastAgoS);
        list.iAdd(p, true);
        units.push_back(p);
        return *p;
    }
    // Off-peak, peak and breaker maxima of each phase, and the recovery
    // maxima.
    void SetLimits(const int limit[3], const int recovery[3])
    {
        Velmor::CDMUInt* hc[3] = {&sc.m_CurrentMaxHC_L1, &sc.m_CurrentMaxHC_L2, &sc.m_CurrentMaxHC_L3};
        Velmor::CDMUInt* hp[3] = {&sc.m_CurrentMaxHP_L1, &sc.m_CurrentMaxHP_L2, &sc.m_CurrentMaxHP_L3};
        Velmor::CDMUInt* br[3] = {&sc.m_CurrentMaxBreaker_L1, &sc.m_CurrentMaxBreaker_L2,
                                  &sc.m_CurrentMaxBreaker_L3};
        Velmor::CDMUInt* rc[3] = {&sc.m_CurrentMaxRecovery_L1, &sc.m_CurrentMaxRecovery_L2,
                                  &sc.m_CurrentMaxRecovery_L3};
        for (int k = 0; k < 3; k++)
        {
            hc[k]->SetVal(static_cast<unsigned>(limit[k]));
            hp[k]->SetVal(static_cast<unsigned>(limit[k]));
            br[k]->SetVal(static_cast<unsigned>(limit[k]));
            rc[k]->SetVal(static_cast<unsigned>(recovery[k]));
        }
    }
    // A meter reading of the building's consumption, lAgeS seconds old.
    void SetReading(const int consumed[3], long lAgeS)
    {
        sc.m_CurrentConsumed_L1.SetVal(consumed[0]);
        sc.m_CurrentConsumed_L2.SetVal(consumed[1]);
        sc.m_CurrentConsumed_L3.SetVal(consumed[2]);
        sc.m_bTicUpdated.SetVal(time(nullptr) - lAgeS);
    }
    // The charging-state changes so far are seen: the next cycle sees none.
    void Settle()
    {
        for (size_t i = 0; i <= units.size() && list.bIsSomeEvseChangeChargingState(); i++)
        {
        }
    }
    void Clear()
    {
        for (CTestChargePoint* p : units)
            p->Clear();
    }
    void Cycle() { list.SmartChargingUpdate(sc); }
};

// Moves the system's wall-clock reading (CClock::tNow) for as long as it
// lives.
struct CNowOffset
{
    void Set(long lSeconds) { Velmor::CClock::SetNowOffset(lSeconds); }
    ~CNowOffset() { Velmor::CClock::SetNowOffset(0); }
};

// Every duration runs n times faster for as long as it lives.
using CTimeScale = VelmorTest::TimeScale;

} // namespace ZoltTest
