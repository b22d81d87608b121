/*
 * Holds every configured charge point record and runs the operations that span them: merging JSON
 * into the records, finding a record by serial number or by its link, spreading tag and cache
 * changes, starting and stopping the connections, configuring a unit after it connects, and
 * sharing the site's current budget among the units that charge. Most methods hold the list's
 * recursive lock m_Lock for the whole walk of m_Record. UpdateConsumedCurrent, iSendLocalIdTags
 * and iConfigure take it only for each step and wait for units without it. SmartChargingUpdate
 * runs under m_CycleLock: it measures the charging units, derives the remaining budget per phase,
 * then raises or lowers each unit's command in a rotating order kept in
 * m_iLastCurrentChargePointUpdated. A unit is configured either from its link's worker, whose lock
 * tries stop when the worker stops, or from another caller, which blocks on the lock and sleeps
 * through pauses.
 */
#include "chargepoints/CDMListChargePoint.h"

#include "shared/ChargePointInterface.h"

#include <libDataModel/CClearCacheRequest.h>
#include <libDataModel/CClearChargingProfileRequest.h>
#include <libDataModel/CMeasureMID.h>
#include <libDataModel/CSendLocalListRequest.h>
#include <libDataModel/CSendLocalListResponse.h>
#include <libDataModel/CTriggerMessageResponse.h>
#include <libVelmor/CClock.h>
#include <libVelmor/CContextJson.h>
#include <libVelmor/CFileConfig.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CMsg.h>
#include <libVelmor/JsonHelpers.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace DATA_MODEL
{

// Both counters start at zero, so the rotation begins at the first record and no unit counts as
// charging until the first check.
CDMListChargePoint::CDMListChargePoint(Velmor::CObject* pParent, const char* pszLabel, uint16_t sizeMax)
    : CDMList<CDMConfigChargePoint>(pParent, pszLabel, sizeMax), m_iLastCurrentChargePointUpdated(0),
      m_iNbrChargingMemo(0)
{
    // Marked as a container; iDeserializeJson relies on this flag to pass file loads to the
    // generic list reader.
    SetIsContainer(true);
}

// File loads with the container flag go to the generic list reader. Any other source merges by
// serial number: each array element updates the record with that serial or a new one, and records
// it does not name stay as they are. The result is always 0, even when nothing could be read.
int CDMListChargePoint::iDeserializeJson(Velmor::CContextJson& context, Json::Value& root)
{
    if (context.bIsFile() && bIsContainer())
        return CDMList<CDMConfigChargePoint>::iDeserializeJson(context, root);
    Velmor::CRecursiveLockGuard lock(m_Lock);
    // Without the lock nothing is read, and 0 is still returned.
    if (!lock.bLocked()) return 0;
    context.m_bRoot = false;
    const Json::Value* pMember = Velmor::pJsonMember(root, m_szLabel);
    // A missing or non-array member is not an error: 0, with the list untouched.
    if (!pMember || !pMember->isArray()) return 0;
    for (const Json::Value& element : *pMember)
    {
        if (element.isNull()) continue;
        const Json::Value* pSerial = Velmor::pJsonMember(element, "serialNumber");
        // Elements without a string serialNumber are skipped, because the serial is what ties an
        // element to its record.
        if (!pSerial || !pSerial->isString()) continue;
        std::string serial = pSerial->asString();
        CDMConfigChargePoint* pRecord = pFindSerialNumber(serial.c_str());
        if (!pRecord)
        {
            pRecord = pNewObject();
            // A new record that the list refuses (nonzero) is freed here, and its element is
            // dropped.
            if (iAdd(pRecord, true) != 0)
            {
                delete pRecord;
                continue;
            }
        }
        // The element is applied through the record, which restarts its connections when their
        // parameters change. The label is set from the serial afterwards, so it matches the serial
        // whatever the element held.
        pRecord->DeserializeArrayJson(context, const_cast<Json::Value&>(element));
        pRecord->SetLabel(serial);
    }
    // The list is flagged modified after any pass that got this far, even one that changed no
    // record.
    m_bIsModified = true;
    RefreshNb();
    return 0;
}

// A linear search by exact serial string: null for a null or unknown serial, which is logged at
// level 6. The lock is recursive, so a caller that already holds it, such as iUpdateIpv4Address,
// can call this.
CDMConfigChargePoint* CDMListChargePoint::pFindSerialNumber(const char* sn)
{
    if (!sn) return nullptr;
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return nullptr;
    for (Velmor::CObjectData* p : m_Record)
    {
        CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p);
        if (pRecord && pRecord->m_SerialNumber.szGetVal() == sn) return pRecord;
    }
    VLOG(6, "m_szLabel=%s ; name=%s; not find.", m_szLabel.c_str(), sn);
    return nullptr;
}

// Switches enrolment mode on every unit. Switching on asks each unit in turn and waits up to
// ENROLL_TIMEOUT_MS for each answer, all under the list's lock. The link enters the mode only when
// the exchange succeeds and the status reads Accepted. Switching off is written without waiting,
// and the link leaves the mode whatever the unit does.
void CDMListChargePoint::SetModeTagsEnroll(bool bOn)
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return;
    for (Velmor::CObjectData* p : m_Record)
    {
        CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p);
        if (!pRecord) continue;
        CSocketClientChargePoint& link = pRecord->m_WebSocketClient.GetLink();
        if (bOn)
        {
            CTriggerMessageResponse answer(nullptr, "CTriggerMessageResponse");
            // Preset to Rejected, so an answer that does not set the status cannot read as
            // Accepted.
            answer.m_Status.SetVal("Rejected");
            long used = 0;
            if (link.iExchangeCmd(CMD_CHARGEPOINT_StartEnroll, &answer, CMD_CHARGEPOINT_StartEnroll, &answer,
                                  &used, ENROLL_TIMEOUT_MS, true) == 0 &&
                answer.m_Status.szGetVal() == "Accepted")
                link.SetModeTagsEnroll(true);
        }
        else
        {
            link.iWrite(CMD_CHARGEPOINT_StopEnroll, nullptr, 0, 0, 0, 0, 0);
            link.SetModeTagsEnroll(false);
        }
    }
}

// Takes the tag out of both the local list to be pushed and the authorisation cache of every
// record, under the list's lock.
void CDMListChargePoint::RemoveIdTag(const char* idTag)
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return;
    for (Velmor::CObjectData* p : m_Record)
    {
        CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p);
        if (!pRecord) continue;
        pRecord->m_SendLocalListRequest.m_LocalAuthorizationList.iRemoveIdTag(idTag);
        pRecord->m_DMCacheAuthorizationList.iRemoveIdTag(idTag);
    }
}

// Applies one tag's data to every record's local list only (the caches are not touched); b is
// passed to pUpdate unchanged.
void CDMListChargePoint::UpdateIdTag(CDMAuthorizationData* pData, bool b)
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return;
    for (Velmor::CObjectData* p : m_Record)
    {
        CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p);
        if (pRecord) pRecord->m_SendLocalListRequest.m_LocalAuthorizationList.pUpdate(pData, b);
    }
}

// Program-wide settings come first: the TCP and HTTP ports (each kept within 1..65535), the fixed
// tag, the OCPP CA file and the CALLERROR switch (0 or 1). Each record's cache and connections are
// then prepared in the loop below, after all of these are set.
void CDMListChargePoint::ConfigureConnections(Velmor::CFileConfig& config)
{
    CSocketClientChargePoint::m_iDefautPortTcp =
        config.iGetParameter("PORT_TCP_DM_CHARGEPOINT", 9999, 1, 65535);
    CSocketClientChargePoint::m_iPortHttp = config.iGetParameter("PORT_HTTP_CHARGEPOINT", 80, 1, 65535);
    CDMConfigChargePoint::ConfigureFixedIdTag(config);
    CWebSocketClient::SetProgramOptions(config.szGetParameter("OCPP_CA_FILE", ""),
                                        config.iGetParameter("OCPP_CALLERROR", 1, 0, 1) != 0);
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return;
    for (Velmor::CObjectData* p : m_Record)
        if (CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p))
        {
            // The records were read before the configuration: their caches
            // follow the tag it sets.
            pRecord->RefreshFixedIdTag();
            pRecord->ConfigureConnections();
        }
}

// Starts each record's link, and its session when OCPP is enabled. This belongs after
// ConfigureConnections, which prepares them without starting them.
void CDMListChargePoint::CreateThread()
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return;
    for (Velmor::CObjectData* p : m_Record)
        if (CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p)) pRecord->CreateThread();
}

// Stops every record in turn while holding the list's lock, so no record is added or removed
// during the pass.
void CDMListChargePoint::StopThread()
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return;
    for (Velmor::CObjectData* p : m_Record)
        if (CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p)) pRecord->StopThread();
}

void CDMListChargePoint::SetLogLevel(int level)
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return;
    for (Velmor::CObjectData* p : m_Record)
        if (CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p))
            pRecord->SetLogLevel(level);
}

// The sum of every link's iMonitoring result; 0 when the lock cannot be taken.
int CDMListChargePoint::iMonitoring()
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return 0;
    int iSum = 0;
    for (Velmor::CObjectData* p : m_Record)
        if (CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p))
            iSum += pRecord->m_WebSocketClient.GetLink().iMonitoring();
    return iSum;
}

// The sum of every link's iGetMeterValues result; 0 when the lock cannot be taken.
int CDMListChargePoint::iGetMeterValues()
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return 0;
    int iSum = 0;
    for (Velmor::CObjectData* p : m_Record)
        if (CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p))
            iSum += pRecord->m_WebSocketClient.GetLink().iGetMeterValues();
    return iSum;
}

// Sends the same file to every unit and sums the links' results; 0 when the lock cannot be taken.
int CDMListChargePoint::iSendTempFile(const char* uri, const char* szFile)
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return 0;
    int iSum = 0;
    for (Velmor::CObjectData* p : m_Record)
        if (CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p))
            iSum += pRecord->m_WebSocketClient.GetLink().iSendTempFile(uri, szFile);
    return iSum;
}

// A test aid: each record gets a random value from 0 to 999 added to its energy history. It always
// returns 0.
int CDMListChargePoint::SimuAddPowerValue()
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return 0;
    for (Velmor::CObjectData* p : m_Record)
        if (CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p))
            pRecord->AddPowerValue(static_cast<uint32_t>(rand() % 1000));
    return 0;
}

namespace
{
// The list's lock for one step of a configuration. Without fnGoOn it is
// waited for as long as it takes; with it, in short tries while fnGoOn()
// holds: a link's worker gives up when it is being stopped, since whoever
// stops it (a removal of its charge point) holds the lock and waits for it.
class CStepLock
{
public:
    // Without fnGoOn, one blocking lock. With it, each try waits up to STEP_LOCK_TRY_MS, and the
    // loop ends when a try succeeds or when fnGoOn() turns false, which leaves bLocked false.
    // Example: a worker whose stop comes 250 ms into the wait gives up after its third failed try,
    // about 300 ms in.
    CStepLock(Velmor::CRecursiveLock& lock, const std::function<bool()>& fnGoOn) : m_Lock(lock)
    {
        if (!fnGoOn)
            m_bLocked = m_Lock.iLock() == 0;
        else
            while (!(m_bLocked = m_Lock.iTryLock(STEP_LOCK_TRY_MS) == 0) && fnGoOn())
            {
            }
    }
    // Only a lock that was actually taken is released, so a failed construction leaves the lock
    // alone.
    ~CStepLock()
    {
        if (m_bLocked) m_Lock.UnLock();
    }
    bool bLocked() const { return m_bLocked; }
    // Not copyable, because a copy would release the lock a second time.
    CStepLock(const CStepLock&) = delete;
    CStepLock& operator=(const CStepLock&) = delete;

private:
    enum
    {
        STEP_LOCK_TRY_MS = 100,
    };
    Velmor::CRecursiveLock& m_Lock;
    bool m_bLocked = false;
};
} // namespace

// Pushes the record's local authorisation list to the unit and waits up to
// CHARGEPOINT_EXCHANGE_TIMEOUT_MS for the answer. Returns -1 when the lock cannot be had, else the
// exchange's result. Holding the lock only while the copy is built lets a worker caller give up
// through fnGoOn.
int CDMListChargePoint::iSendLocalIdTags(CDMConfigChargePoint* pRecord, const std::function<bool()>& fnGoOn)
{
    DATA_MODEL::CSendLocalListResponse response(nullptr, "CSendLocalListResponse");
    // Preset status, which stays in place unless the unit's answer sets another.
    response.m_Status.SetVal("NotSupported");
    DATA_MODEL::CSendLocalListRequest request(nullptr, "CSendLocalListRequest");
    {
        // The request is a copy: the unit's answer is waited for without
        // the list's lock (unless the caller holds it).
        CStepLock lock(m_Lock, fnGoOn);
        if (!lock.bLocked()) return -1;
        pRecord->m_SendLocalListRequest.BuildRemoteLocalList(request, LOCAL_LIST_PUSH_MAX);
    }
    long used = 0;
    return pRecord->m_WebSocketClient.GetLink().iExchangeCmd(CMD_CHARGEPOINT_SendLocalList, &request,
                                                             CMD_CHARGEPOINT_SendLocalList, &response, &used,
                                                             CHARGEPOINT_EXCHANGE_TIMEOUT_MS, true);
}

// Pushes to every record one after another and holds the list's lock for the whole pass. Because
// the lock is recursive, the per-step lock in iSendLocalIdTags just re-enters it, so every unit's
// answer is waited for with the lock held.
void CDMListChargePoint::SendLocalIdTags()
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return;
    for (Velmor::CObjectData* p : m_Record)
        if (CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p)) iSendLocalIdTags(pRecord);
}

// Empties every record's authorisation cache and puts the fixed tag back, so a unit still works
// offline with it. Each unit is told to clear its own cache without waiting for an answer. The
// database save is requested after the lock is released, even when the lock could not be taken.
void CDMListChargePoint::ClearCacheLists()
{
    {
        Velmor::CRecursiveLockGuard lock(m_Lock);
        if (lock.bLocked())
        {
            for (Velmor::CObjectData* p : m_Record)
            {
                CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p);
                if (!pRecord) continue;
                pRecord->m_DMCacheAuthorizationList.Reset();
                CDMConfigChargePoint::AddFixedIdTag(pRecord->m_DMCacheAuthorizationList);
                DATA_MODEL::CClearCacheRequest clear(nullptr, "CClearCacheRequest");
                pRecord->m_WebSocketClient.GetLink().iWriteObject(CMD_CHARGEPOINT_ClearCache, &clear, 0, 0, 0,
                                                                  0);
            }
        }
    }
    iPostMessage(Velmor::EVT_DATABASE_SAVE, 0, 0, nullptr, 0, 0);
}

void CDMListChargePoint::UpdateConsumedCurrent()
{
    // A record asked for its measure: known by its place in the list and its
    // object id (a record removed meanwhile is not touched again), and by its
    // measure count when asked.
    struct CAsked
    {
        Velmor::CObjectData* pElement;
        CDMConfigChargePoint* pRecord;
        uint64_t iObjectId;
        uint32_t iCount;
    };
    // Filled under the lock, then polled. An entry leaves when its record's measure count has
    // moved or when the record is gone.
    std::vector<CAsked> vAsked;
    {
        Velmor::CRecursiveLockGuard lock(m_Lock);
        if (!lock.bLocked()) return;
        for (Velmor::CObjectData* p : m_Record)
        {
            CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p);
            if (!pRecord || !pRecord->bIsCharging()) continue;
            // The count is read before the request, so an answer that arrives right after the
            // request still moves the count past iCount.
            const uint32_t iCount = pRecord->iGetMeasureCount();
            // Only units that were sent a request are waited for; a unit whose write failed keeps
            // its previous measure.
            if (pRecord->iRequestMeasureMID() == 0)
                vAsked.push_back({p, pRecord, pRecord->iGetObjectId(), iCount});
        }
    }
    // The answers are taken by each link's own thread; here the list's lock
    // is only held for a moment at each look, so that the links, the HTTP
    // interface and the application are not kept waiting by silent units.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(Velmor::CClock::lScaleMs(MEASURE_TIMEOUT_MS));
    // The poll step is at least 1 ms, so a scale that shrinks MEASURE_POLL_MS to zero does not
    // spin. The deadline is scaled in the same way.
    const auto step = std::chrono::milliseconds(std::max(1L, Velmor::CClock::lScaleMs(MEASURE_POLL_MS)));
    for (;;)
    {
        {
            Velmor::CRecursiveLockGuard lock(m_Lock);
            if (!lock.bLocked()) return;
            std::vector<CAsked> vWaiting;
            for (const CAsked& a : vAsked)
            {
                // Membership is checked by pointer in m_Record and then by object id. A record
                // freed and replaced by another at the same address is therefore not taken for the
                // one that was asked.
                bool bPresent = std::find(m_Record.begin(), m_Record.end(), a.pElement) != m_Record.end() &&
                                a.pRecord->iGetObjectId() == a.iObjectId;
                if (bPresent && a.pRecord->iGetMeasureCount() == a.iCount) vWaiting.push_back(a);
            }
            vAsked.swap(vWaiting);
            // Every unit has answered or is gone: return at once rather than wait for the
            // deadline.
            if (vAsked.empty()) return;
            if (std::chrono::steady_clock::now() >= deadline)
            {
                for (const CAsked& a : vAsked)
                    VLOG(4, "%s ==> no MID measure", a.pRecord->m_IpV4Address.m_Address.szGetVal().c_str());
                return;
            }
        }
        // Sleeps one step, or what is left before the deadline when that is less, with the list's
        // lock released.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(step, deadline - std::chrono::steady_clock::now()));
    }
}

// Adds every record's measured currents into L1..L3, which the caller zeroes first. Each record
// adds only while it is charging.
void CDMListChargePoint::GetConsumedCurrent(int& L1, int& L2, int& L3)
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return;
    for (Velmor::CObjectData* p : m_Record)
        if (CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p))
            pRecord->GetConsumedCurrent(L1, L2, L3);
}

// True when any record's charging-state flag was set, or when the number of charging records
// differs from the previous call's. That number is kept in m_iNbrChargingMemo for the next call.
// Example: two units charging last cycle and three now gives true and stores 3.
bool CDMListChargePoint::bIsSomeEvseChangeChargingState()
{
    bool bChanged = false;
    int iCount = 0;
    {
        Velmor::CRecursiveLockGuard lock(m_Lock);
        if (!lock.bLocked()) return false;
        for (Velmor::CObjectData* p : m_Record)
        {
            CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p);
            if (!pRecord) continue;
            // Only the first changed record's flag is cleared.
            if (!bChanged) bChanged = pRecord->bIsChangeToChargingState();
            if (pRecord->bIsCharging()) iCount++;
        }
        if (iCount != m_iNbrChargingMemo)
        {
            m_iNbrChargingMemo = iCount;
            bChanged = true;
        }
    }
    return bChanged;
}

// Visits up to one pass of the records, starting at m_iLastCurrentChargePointUpdated and wrapping
// round. The position moves past each record before that record is visited. Returns the number of
// visits. It walks m_Record without locking, so the caller holds the list's lock. Example: with 4
// records and the position at 2, a full pass visits 2, 3, 0, 1 and leaves the position at 2.
int CDMListChargePoint::iVisitFromLastUpdated(const std::function<void(CDMConfigChargePoint&)>& fnVisit,
                                              const std::function<bool()>& fnWhile)
{
    std::vector<CDMConfigChargePoint*> vRecords;
    for (Velmor::CObjectData* p : m_Record)
        if (CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p))
            vRecords.push_back(pRecord);
    const int n = static_cast<int>(vRecords.size());
    if (n == 0) return 0;
    // The list may have shrunk since the last cycle.
    if (m_iLastCurrentChargePointUpdated < 0 || m_iLastCurrentChargePointUpdated >= n)
        m_iLastCurrentChargePointUpdated = 0;
    int iVisits = 0;
    // fnWhile is checked before each visit, so once a unit has brought the budget back the pass
    // stops before the next unit.
    while (iVisits < n && (!fnWhile || fnWhile()))
    {
        CDMConfigChargePoint& record = *vRecords[static_cast<size_t>(m_iLastCurrentChargePointUpdated)];
        if (++m_iLastCurrentChargePointUpdated >= n) m_iLastCurrentChargePointUpdated = 0;
        iVisits++;
        fnVisit(record);
    }
    return iVisits;
}

// One cycle of load sharing. m_CycleLock serialises cycles, so the measure requests and command
// changes of two cycles never mix. Fresh measures come first, then the budget, then the commands.
void CDMListChargePoint::SmartChargingUpdate(CDMSmartCharging& sc)
{
    std::lock_guard<std::mutex> cycle(m_CycleLock);
    UpdateConsumedCurrent();
    int L1 = 0, L2 = 0, L3 = 0;
    int C1 = 0, C2 = 0, C3 = 0;
    // L1..L3 start as the site's maximum per phase and become the remaining budget once the
    // consumption is taken away.
    sc.GetMaxCurrentAvailable(L1, L2, L3);
    const std::string szMeter = sc.m_MeterInterface.szGetVal();
    if (szMeter == CDMSmartCharging::pszMeterInterface[CDMSmartCharging::eNone])
    {
        // No meter: nothing to share, every unit may take its full current.
        Velmor::CRecursiveLockGuard lock(m_Lock);
        if (!lock.bLocked()) return;
        for (Velmor::CObjectData* p : m_Record)
            if (CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p))
                pRecord->iInitCurrentCmd(CURRENT_CMD_FULL);
        return;
    }
    // With the internal meter, or when the external reading is stale, the consumption is the
    // charge points' own measured currents.
    if (szMeter == CDMSmartCharging::pszMeterInterface[CDMSmartCharging::eInternal] || sc.bIsReadingStale())
        GetConsumedCurrent(C1, C2, C3);
    else
    {
        // The building's own consumption, charge points included.
        C1 = sc.m_CurrentConsumed_L1.iGetVal();
        C2 = sc.m_CurrentConsumed_L2.iGetVal();
        C3 = sc.m_CurrentConsumed_L3.iGetVal();
    }
    // Both may be as large as an int holds: the difference is taken on 64
    // bits and kept within the budget's bounds.
    L1 = CDMSmartCharging::iClampBudget(static_cast<int64_t>(L1) - C1);
    L2 = CDMSmartCharging::iClampBudget(static_cast<int64_t>(L2) - C2);
    L3 = CDMSmartCharging::iClampBudget(static_cast<int64_t>(L3) - C3);
    VLOG(6, "GE ==> courant restant : iCurrentMaxL1=%d; iCurrentMaxL2=%d; iCurrentMaxL3=%d", L1, L2, L3);
    VLOG(6, "GE ==> interfaceMeter : %s", szMeter.c_str());
    // Not const: when lowering stops freeing current, iMin is dropped to the stop current.
    int iMin = sc.m_iCurrentMinChargingCmd.iGetVal();
    const int iStop = sc.m_iCurrentStopChargingCmd.iGetVal();
    const int iStart = sc.m_iCurrentStartChargingCmd.iGetVal();
    // Right after a unit starts or stops charging its draw is not known yet:
    // nobody goes above the start current in this cycle.
    const int iMax = bIsSomeEvseChangeChargingState() ? iStart : CURRENT_CMD_FULL;
    // No phase is over budget, so commands are raised. When all three phases have less than
    // SHARE_MIN_A left, there is too little to hand out and nothing changes.
    if (L1 >= 0 && L2 >= 0 && L3 >= 0)
    {
        if (L1 < SHARE_MIN_A && L2 < SHARE_MIN_A && L3 < SHARE_MIN_A) return;
        // After a full pass the position is back where it began, and it is then moved one further.
        // With 3 units, a cycle that starts at unit 0 makes the next cycle start at unit 1.
        Velmor::CRecursiveLockGuard lock(m_Lock);
        if (!lock.bLocked()) return;
        // Every unit once; the next cycle begins one unit further on, so that
        // the first pick of the budget goes round.
        const int n =
            iVisitFromLastUpdated([&](CDMConfigChargePoint& record)
                                  { record.iIncrCurrentCmd(L1, L2, L3, iMin, iMax, iStart, iStop); },
                                  nullptr);
        // A whole pass brought the position back to where it began.
        if (n > 0) m_iLastCurrentChargePointUpdated = (m_iLastCurrentChargePointUpdated + 1) % n;
        return;
    }
    // Over-consumption: first down to the minimum charging current, one
    // ampere per unit and pass; when that no longer frees anything, down to
    // the stop current, where units are paused.
    bool bChanged;
    // Each pass lowers units while some phase is still negative, and passes repeat while any unit
    // was lowered. When a pass leaves all three budgets unchanged, iMin falls to iStop and one
    // more pass is forced. Once iMin equals iStop, the loop ends after that pass.
    do
    {
        // The budgets before the pass, used to tell whether the pass freed any current.
        const int before[3] = {L1, L2, L3};
        VLOG(6, "GE ==> courant restant : iCurrentMaxL1=%d; iCurrentMaxL2=%d; iCurrentMaxL3=%d", L1, L2, L3);
        bChanged = false;
        {
            Velmor::CRecursiveLockGuard lock(m_Lock);
            if (!lock.bLocked()) return;
            iVisitFromLastUpdated(
                [&](CDMConfigChargePoint& record)
                {
                    // A result of 0 from iDecrCurrentCmd counts as a change, following its 0-or--1
                    // contract.
                    if (record.iDecrCurrentCmd(L1, L2, L3, iMin, iMax, iStop) == 0) bChanged = true;
                },
                [&] { return L1 < 0 || L2 < 0 || L3 < 0; });
        }
        if (iMin == iStop) break;
        if (L1 == before[0] && L2 == before[1] && L3 == before[2])
        {
            iMin = iStop;
            bChanged = true;
        }
    } while (bChanged);
}

// Moves a unit to a new address: ResetConnection stops its connections, takes the address and
// starts them again. Returns -1 for an unknown serial or when the lock cannot be taken.
int CDMListChargePoint::iUpdateIpv4Address(const char* sn, const char* addr)
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return -1;
    CDMConfigChargePoint* pRecord = pFindSerialNumber(sn);
    if (!pRecord) return -1;
    pRecord->ResetConnection(addr);
    return 0;
}

// Builds a record from a discovered unit's descriptor and labels and names it by its serial. Its
// connections are prepared and started at the descriptor's address before it is added. A record
// the list refuses is freed, and iAdd's result is returned either way.
int CDMListChargePoint::iAddConfigChargePoint(CConfigKLX2* pDesc)
{
    if (!pDesc) return -1;
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return -1;
    CDMConfigChargePoint* pRecord = pNewObject();
    if (!pRecord) return -1;
    pRecord->m_Master.SetVal(pDesc->m_Master.iGetVal());
    pRecord->m_Model.SetVal(pDesc->m_Model.szGetVal());
    pRecord->m_StatusConnector1.SetVal(pDesc->m_StatusConnector1.szGetVal());
    pRecord->m_StatusConnector2.SetVal(pDesc->m_StatusConnector2.szGetVal());
    pRecord->UpdateStatus("Charging");
    pRecord->m_OnlyHC.SetVal(pDesc->m_OnlyHC.iGetVal());
    pRecord->m_ConfigAccessMode.SetVal(pDesc->m_ConfigAccessMode.iGetVal());
    pRecord->m_SerialNumber.SetVal(pDesc->m_SerialNumber.szGetVal());
    pRecord->m_IpV4Address.m_Address.SetVal(pDesc->m_IpV4Address.m_Address.szGetVal());
    pRecord->m_MacAddress.SetVal(pDesc->m_MacAddress.szGetVal());
    pRecord->m_CurrentMax.SetVal(pDesc->m_CurrentMax.iGetVal());
    pRecord->m_ConfigMainPower.SetVal(pDesc->m_ConfigMainPower.iGetVal());
    const std::string szSerial = pRecord->m_SerialNumber.szGetVal();
    pRecord->SetLabel(szSerial);
    pRecord->m_Name.SetVal(szSerial);
    pRecord->ResetConnection(pRecord->m_IpV4Address.m_Address.szGetVal().c_str());
    int iRet = iAdd(pRecord, true);
    if (iRet != 0) delete pRecord;
    return iRet;
}

// Finds the record whose link has that object id. It walks m_Record without locking, so its
// callers hold the list's lock.
CDMConfigChargePoint* CDMListChargePoint::pFindLink(uint64_t iLinkObjectId)
{
    for (Velmor::CObjectData* p : m_Record)
    {
        CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p);
        if (pRecord && pRecord->m_WebSocketClient.GetLink().iGetObjectId() == iLinkObjectId) return pRecord;
    }
    return nullptr;
}

// Writes an object to the unit behind a link, found by the link's object id, without waiting for
// an answer. Returns -1 when no record owns that link.
int CDMListChargePoint::iWriteToLink(uint64_t iLinkObjectId, uint16_t command, Velmor::CObject* pRecord)
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return -1;
    CDMConfigChargePoint* pChargePoint = pFindLink(iLinkObjectId);
    if (!pChargePoint) return -1;
    return pChargePoint->m_WebSocketClient.GetLink().iWriteObject(command, pRecord, 0, 0, 0, 0);
}

int CDMListChargePoint::iSendConfiguration(uint64_t iLinkObjectId)
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return -1;
    return iSendConfiguration(pFindLink(iLinkObjectId));
}

// Links are compared by address, and the last match wins. A null or unknown link gives a null
// record, which iConfigure answers with -1.
int CDMListChargePoint::iSendConfiguration(CSocketClientChargePoint* pLink)
{
    Velmor::CRecursiveLockGuard lock(m_Lock);
    if (!lock.bLocked()) return -1;
    // Compared by address only: the link is used through its record.
    CDMConfigChargePoint* pFound = nullptr;
    for (Velmor::CObjectData* p : m_Record)
    {
        CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p);
        if (pRecord && &pRecord->m_WebSocketClient.GetLink() == pLink) pFound = pRecord;
    }
    return iSendConfiguration(pFound);
}

// Configuration run by the link's own worker. The lock is only tried while the worker runs, and
// pauses go through the worker. Returns -1 as soon as the worker is stopped or when the link
// belongs to no record.
int CDMListChargePoint::iSendConfigurationFromWorker(CSocketClientChargePoint* pLink)
{
    CDMConfigChargePoint* pRecord = nullptr;
    auto fnGoOn = [pLink]() { return pLink->bWorkerRunning(); };
    {
        CStepLock lock(m_Lock, fnGoOn);
        if (!lock.bLocked()) return -1;
        for (Velmor::CObjectData* p : m_Record)
        {
            CDMConfigChargePoint* pCandidate = dynamic_cast<CDMConfigChargePoint*>(p);
            if (pCandidate && &pCandidate->m_WebSocketClient.GetLink() == pLink) pRecord = pCandidate;
        }
    }
    if (!pRecord) return -1;
    // The record lives as long as its link's worker, which runs this (its
    // removal stops the worker first): each step takes the list's lock for
    // itself only, and the pause and the unit's answer are waited for
    // without it, so the units of a site are configured side by side.
    return iConfigure(pRecord, [pLink](long lMs) { pLink->PauseWorker(lMs); }, fnGoOn);
}

// Configuration from any other thread: the lock is waited for, and pauses put the caller to sleep.
int CDMListChargePoint::iSendConfiguration(CDMConfigChargePoint* pRecord)
{
    return iConfigure(pRecord, [](long lMs) { Velmor::CClock::SleepMs(lMs); }, nullptr);
}

// Configures a unit in this order: the configuration-key object, a pause of
// CONFIGURATION_PAUSE_MS, the local tag list (its answer waited for), the charging profile or a
// clear of it, then the clock. Each later step runs only after the earlier ones returned 0. The
// profile write's own result is not counted; that step fails only when the lock cannot be had.
// Returns 0 when everything succeeded.
int CDMListChargePoint::iConfigure(CDMConfigChargePoint* pRecord, const std::function<void(long)>& fnPause,
                                   const std::function<bool()>& fnGoOn)
{
    if (!pRecord) return -1;
    CSocketClientChargePoint& link = pRecord->m_WebSocketClient.GetLink();
    int iRet = -1;
    {
        CStepLock lock(m_Lock, fnGoOn);
        // A unit that refuses the keys (nonzero) gets no further step, and the log marks it as
        // possibly not a real charge point.
        if (lock.bLocked()) iRet = pRecord->iSendObjectConfigurationKeys();
    }
    if (iRet != 0)
        VLOG(3, "iSendObjectConfigurationKeys, FAKE CHARGEPOINT ?");
    else
    {
        fnPause(CONFIGURATION_PAUSE_MS);
        iRet = iSendLocalIdTags(pRecord, fnGoOn);
        {
            CStepLock lock(m_Lock, fnGoOn);
            if (!lock.bLocked())
                iRet = -1;
            else if (pRecord->m_SetChargingProfileRequest.bHasPeriods())
                link.iWriteObject(CMD_CHARGEPOINT_SetChargingProfile, &pRecord->m_SetChargingProfileRequest, 0, 0,
                                  0, 0);
            else
            {
                DATA_MODEL::CClearChargingProfileRequest clear(nullptr, "CClearChargingProfileRequest");
                link.iWriteObject(CMD_CHARGEPOINT_ClearChargingProfile, &clear, 0, 0, 0, 0);
            }
        }
        if (iRet != 0)
            VLOG(3, "eITFCmdChargePoint::CMD_CHARGEPOINT_SendLocalList");
        else
        {
            // The unit takes the manager's time in 4 bytes, little-endian:
            // the low 32 bits of the count of seconds, whatever the width of
            // time_t (the unit's format: it wraps on 2038-01-19 for a unit
            // that reads it signed).
            uint32_t now = static_cast<uint32_t>(static_cast<uint64_t>(time(nullptr)));
            uint8_t payload[4];
            // Example: a count of 0x01020304 goes out as the bytes 04 03 02 01.
            for (int i = 0; i < 4; i++) payload[i] = static_cast<uint8_t>(now >> (8 * i));
            // The write counts as a success when it returns at least 1.
            iRet =
                link.iWrite(CMD_CHARGEPOINT_ConfigKLX2, payload, sizeof(payload), 1, 1, 1, 0) >= 1 ? 0 : -1;
            // The OCPP connection status is updated after the clock write, whatever that write
            // returned.
            pRecord->m_WebSocketClient.UpdateOcppConnexionStatus();
        }
    }
    if (iRet != 0)
    {
        VLOG(3, "Error init ChargePoint, close connection");
        // Any failure, whether of the lock, the keys, the tag list or the clock, closes the link.
        link.Close();
    }
    return iRet;
}

// Sets three OCPP keys of every record back to their initial values (ping interval, transaction
// message attempts and retry interval). The database save is requested after the lock is released.
void CDMListChargePoint::Migration_ResetOcppKeys_Version1_12()
{
    {
        Velmor::CRecursiveLockGuard lock(m_Lock);
        if (!lock.bLocked()) return;
        for (Velmor::CObjectData* p : m_Record)
        {
            CDMConfigChargePoint* pRecord = dynamic_cast<CDMConfigChargePoint*>(p);
            if (!pRecord) continue;
            CDMConfigurationKey& keys = pRecord->m_ConfigOCPP.m_ConfigurationKey;
            keys.m_WebSocketPingInterval.SetVal(keys.m_WebSocketPingInterval.iGetValInit());
            keys.m_TransactionMessageAttempts.SetVal(keys.m_TransactionMessageAttempts.iGetValInit());
            keys.m_TransactionMessageRetryInterval.SetVal(
                keys.m_TransactionMessageRetryInterval.iGetValInit());
        }
    }
    iPostMessage(Velmor::EVT_DATABASE_SAVE, 0, 0, nullptr, 0, 0);
}

} // namespace DATA_MODEL
