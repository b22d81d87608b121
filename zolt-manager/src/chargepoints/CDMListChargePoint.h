// The configured charge points, and the operations applied to all of them.
//
// Threads: the application, the HTTP server, discovery and smart charging.
// Every walk holds the list's recursive lock, also while it exchanges with a
// unit (up to 15 s); take it before any lock of a record or a link, and take
// an origin guard only after it.
// Ownership: the list owns its records (each owns its session and link).
#pragma once

#include "chargepoints/CDMConfigChargePoint.h"
#include "chargepoints/CDMSmartCharging.h"

#include <libVelmor/CDMList.h>

#include <cstdint>
#include <functional>
#include <mutex>

namespace Velmor
{
class CFileConfig;
}

namespace DATA_MODEL
{

class CDMListChargePoint : public Velmor::CDMList<CDMConfigChargePoint>
{
public:
    enum
    {
        // Entries of a unit's local list pushed to it.
        LOCAL_LIST_PUSH_MAX = 20,
        // The wait for the units' measures, all of them together.
        MEASURE_TIMEOUT_MS = 3000,
        // How often the answers are looked at during that wait.
        MEASURE_POLL_MS = 10,
        // Command of every unit when there is no meter.
        CURRENT_CMD_FULL = 32,
        // Below this on every phase there is nothing worth sharing (A).
        SHARE_MIN_A = 3,
        ENROLL_TIMEOUT_MS = 10000,
    };
    CDMListChargePoint(Velmor::CObject* pParent, const char* pszLabel, uint16_t sizeMax);

    // Merges the records of the JSON by serial number (new ones added,
    // absent ones kept).
    int iDeserializeJson(Velmor::CContextJson& context, Json::Value& root) override;
    CDMConfigChargePoint* pFindSerialNumber(const char* sn);
    // The ports of the units and the fixed tag from the program
    // configuration, then every record's cache (fixed tag) and connections.
    void ConfigureConnections(Velmor::CFileConfig& config);
    void CreateThread();
    void StopThread();
    void SetLogLevel(int level);
    // Sum of the links' results.
    int iMonitoring();
    int iGetMeterValues();
    int iSendTempFile(const char* uri, const char* szFile);
    int SimuAddPowerValue();
    void SetModeTagsEnroll(bool bOn);
    void RemoveIdTag(const char* idTag);
    void UpdateIdTag(CDMAuthorizationData* pData, bool b);
    // Pushes each unit's local list (its first 20 entries).
    void SendLocalIdTags();
    // Empties every cache (the fixed tag stays), tells the units, asks for a
    // database save.
    void ClearCacheLists();
    // Resets three transaction-message keys of every unit to their defaults
    // and asks for a database save.
    void Migration_ResetOcppKeys_Version1_12();
    // Reads the phase currents of every charging unit: each is asked under
    // the lock (a write, no wait), then the answers are awaited without the
    // lock, at most 3 s (scaled) for all of them together. A unit that does
    // not answer in time keeps its last measure.
    void UpdateConsumedCurrent();
    void GetConsumedCurrent(int& L1, int& L2, int& L3);
    // True when a unit's status changed, or the number of charging units.
    bool bIsSomeEvseChangeChargingState();
    // One distribution cycle of the site's current over the units: their
    // measures, the budget of each phase, then one increase pass (when every
    // phase has current left and one has at least 3 A) or decrease passes
    // (when a phase is over). Cycles never overlap: a second caller waits
    // for the first to end. Never call it holding the list's lock (its
    // measure wait would then hold the lock too).
    void SmartChargingUpdate(CDMSmartCharging& sc);
    // Moves a unit to a new address: -1 when no record has the serial number.
    int iUpdateIpv4Address(const char* sn, const char* addr);
    // Adds and starts a record for a discovered unit.
    int iAddConfigChargePoint(CConfigKLX2* pDesc);
    // Sends a freshly connected unit its configuration: configuration keys
    // (1025), local list (1012), charging profile (1017 or 1015), the time
    // (1019); then the session tells it whether OCPP is usable. The link is
    // named by its object id (CMsg::m_iOriginId of its connection event):
    // it is used only while its record is in the list, under the list's
    // lock, so no origin guard is needed. -1 when no record has that link.
    int iSendConfiguration(uint64_t iLinkObjectId);
    int iSendConfiguration(CSocketClientChargePoint* pLink);
    // The same, run by the link's own worker (CSocketClientChargePoint::
    // ScheduleConfiguration): the list's lock is taken for each step only,
    // and neither the pause between the keys and the local list nor the
    // unit's answer holds it, so many units are configured at once. -1 when
    // the link is not one of the list's.
    int iSendConfigurationFromWorker(CSocketClientChargePoint* pLink);
    // The pause between the configuration keys and the local list (scaled).
    enum
    {
        CONFIGURATION_PAUSE_MS = 1000,
    };
    // Writes a record to a link named by its object id, under the list's
    // lock (the application's answer to an enrolment): the bytes written, or
    // -1 when the link is not one of the list's.
    int iWriteToLink(uint64_t iLinkObjectId, uint16_t command, Velmor::CObject* pRecord);

    int m_iLastCurrentChargePointUpdated;

protected:
    // The record whose link is the given one (caller holds the lock).
    CDMConfigChargePoint* pFindLink(uint64_t iLinkObjectId);
    int iSendConfiguration(CDMConfigChargePoint* pRecord);
    // The configuration's steps, each under the list's lock, with fnPause
    // for the pause between the keys and the local list.
    // fnGoOn (null: wait as long as it takes) tells a waiting step whether to
    // keep waiting for the list's lock.
    int iConfigure(CDMConfigChargePoint* pRecord, const std::function<void(long)>& fnPause,
                   const std::function<bool()>& fnGoOn);
    // The local list push of one record: the exchange's result.
    int iSendLocalIdTags(CDMConfigChargePoint* pRecord, const std::function<bool()>& fnGoOn = nullptr);

    // Visits every record at most once, starting at the rotating position,
    // while fnWhile (when given) holds before a visit. The position advances
    // by one per visit and wraps. The caller holds the list's lock. Returns
    // the visits made.
    int iVisitFromLastUpdated(const std::function<void(CDMConfigChargePoint&)>& fnVisit,
                              const std::function<bool()>& fnWhile);

    // Charging units counted by the last bIsSomeEvseChangeChargingState.
    int m_iNbrChargingMemo;
    // Held for a whole smart-charging cycle (before the list's lock).
    std::mutex m_CycleLock;
};

} // namespace DATA_MODEL
