// The manager's record of one configured charge point controller.
#pragma once

#include "chargepoints/CChargePointSession.h"
#include "chargepoints/CCmdAction.h"
#include "chargepoints/CDMCmdBlink.h"
#include "chargepoints/CDMCmdUnlockConnector.h"
#include "chargepoints/CDMSendLocalListRequest.h"
#include "chargepoints/CDMSetChargingProfileRequest.h"
#include "shared/CConfigurationKeysOwner.h"
#include "shared/CDMConnectionState.h"
#include "shared/CParamOCPP.h"
#include "ocpp/CFileBacklog.h"

#include <libDataModel/CConfigKLX2.h>
#include <libDataModel/CDMContainerIdTagInfo.h>
#include <libDataModel/CDMPowerValue.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMList.h>
#include <libVelmor/CDMName.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMTime.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

namespace DATA_MODEL
{
class CMeasureMID;
}

namespace Velmor
{
class CFileConfig;
}

class CDMConfigChargePoint : public DATA_MODEL::CConfigKLX2, public CConfigurationKeysOwner
{
public:
    enum enumStatusType
    {
        eAvailable = 0,
        ePreparing,
        eCharging,
        eSuspendedEVSE,
        eSuspendedEV,
        eFinishing,
        eReserved,
        eUnavailable,
        eFaulted,
    };
    enum eMainPower
    {
        MAIN_POWER_UNKNOWN = 0,
        MAIN_POWER_L1 = 1,
        MAIN_POWER_L2 = 2,
        MAIN_POWER_L3 = 3,
        MAIN_POWER_L1XX = 4,
        MAIN_POWER_L2XX = 5,
        MAIN_POWER_L3XX = 6,
    };
    // The tag every authorisation cache holds, accepted without expiry, so
    // that a unit works offline with it. "7093" unless the program
    // configuration says otherwise ("FIXED_ID_TAG"; blanks only: none).
    static const char* const m_szDefaultFixedIdTag;
    // The tag in force ("" when there is none). Any thread.
    static std::string szGetFixedIdTag();
    // Takes the tag from "FIXED_ID_TAG" (blanks around it dropped). Records
    // made before keep what they hold until RefreshFixedIdTag.
    static void ConfigureFixedIdTag(Velmor::CFileConfig& config);
    static void SetFixedIdTag(const std::string& szTag);
    // Puts the tag in force into the cache (nothing when there is none).
    static void AddFixedIdTag(DATA_MODEL::CDMContainerIdTagInfo& cache);
    // The cache as the tag in force wants it: the default tag, which a stored
    // cache may hold from a run with the default, is removed when it is not
    // the tag in force; the tag in force is added.
    void RefreshFixedIdTag();

    // Pause of a unit whose command dropped below 2 A, in seconds (scaled).
    enum
    {
        PAUSE_MIN_S = 900,
        DEFAULT_CURRENT_CMD = 14,
    };
    static const char* const m_szSyslogFile;
    static const char* const m_szHistoryDir;

    CDMConfigChargePoint(Velmor::CObject* pParent, const char* pszLabel);
    ~CDMConfigChargePoint() override;

    // Prepares the session and the link (not started) and the unit's files.
    void ConfigureConnections();
    // Starts the link and, when OCPP is enabled, the session.
    void CreateThread();
    // Stops the session and the link; removes the unit's log-forwarding file.
    void StopThread();
    // Stops, takes the new address (when given), reconfigures, puts the fixed
    // tag back into the cache and starts again.
    void ResetConnection(const char* pszIpV4Addr);
    // A move of the unit on trial: the link alone goes to the address (the
    // session stays up); the record's address, and what is saved, stay.
    void TryLinkAddress(const char* pszIpV4Addr);
    // The link's address becomes the record's (its log forwarding follows),
    // and a database save is requested.
    void KeepLinkAddress();
    // The link goes back to the record's address.
    void RestoreLinkAddress();
    void Reset() override;
    // A write over the HTTP interface that changes the connections'
    // parameters restarts them.
    void DeserializeArrayJson(Velmor::CContextJson& context, Json::Value& root) override;

    // Status of the unit from its two connectors and the reported status.
    // The status is written by the link's thread and read by smart charging
    // and the application: these go through m_StatusLock.
    void UpdateStatus(const std::string& szStatus);
    // A copy of the status, taken under its lock.
    std::string szGetStatus() const;
    bool bIsChargingActive() const;
    bool bIsChargingInPause() const;
    bool bIsCharging() const;
    // The status's modified flag, cleared on the way.
    bool bIsChangeToChargingState();

    // Current-command steps of smart charging: L1..L3 are the caller's
    // remaining budget per phase, updated in place. 0 or -1.
    int iInitCurrentCmd(int val);
    int iIncrCurrentCmd(int& L1, int& L2, int& L3, int iCurrentCmdMin, int iCurrentCmdMax,
                        int iCurrentCmdStartCharging, int iCurrentCmdStopCharging);
    int iIncrCurrentCmdMono(int& L, Velmor::CDMInt& iCurrentL, int iCurrentCmdMax,
                            int iCurrentCmdStartCharging, int iCurrentCmdStopCharging);
    int iDecrCurrentCmd(int& L1, int& L2, int& L3, int iCurrentCmdMin, int iCurrentCmdMax,
                        int iCurrentCmdStopCharging);
    int iDecrCurrentCmdMono(int& L, int iCurrentCmdMin, int iCurrentCmdMax, int iCurrentCmdStopCharging);
    // Adds the measured currents of a charging unit to the accumulators.
    void GetConsumedCurrent(int& L1, int& L2, int& L3);
    void UpdateMeasureMID(DATA_MODEL::CMeasureMID& measure);
    // Measures taken so far (UpdateMeasureMID calls): a caller that asked
    // for a measure sees the answer arrive when the count moves.
    uint32_t iGetMeasureCount() const { return m_iMeasureCount.load(); }
    // Asks the unit for its phase currents (command 1112, no payload) and
    // returns at once: the answer reaches UpdateMeasureMID through the
    // link's handler. 0 when the request was written, else -1.
    virtual int iRequestMeasureMID();
    // The command and the measured currents are shared by the link's thread
    // (measures) and smart charging (commands): both go through
    // m_CurrentLock, which is never held while writing to the unit.
    void SetCurrentCmd(int val);
    void GetMeasured(int IL[3]) const;
    // Writes a current limit to the unit (the link's 1020 command): 0 or -1.
    virtual int iSendChargingCurrent(int current, int nbrPhase);
    // The descriptor members of the record take the descriptor's values.
    void CopyDescriptor(DATA_MODEL::CConfigKLX2& descriptor);

    // Energy history: val is added to the current hour's and day's records;
    // a new hour (day) of UTC appends the finished record to its list.
    void AddPowerValue(uint32_t val);
    void AddStartTransaction();
    void AddStopTransaction();
    // Appends "level;date-time;text" to the event journal and saves it.
    void AddLogEventEV(int iLevel, const char* szInfo);
    // Path of one of the unit's history files.
    std::string szHistoryPath(const char* szFile) const;

    // Pushes every writable configuration key to the unit, one exchange each
    // (command 1001); the result of the last exchange, -1 when none.
    int iSendConfigurationKeys();
    // Writes the whole configuration-key object to the unit (command 1025).
    int iSendObjectConfigurationKeys() override;
    void SetLogLevel(int level);

    Velmor::CDMName m_Name;
    Velmor::CDMString m_Status;
    Velmor::CDMString m_ErrorCode;
    Velmor::CDMInt m_iCurrentL1;
    Velmor::CDMInt m_iCurrentL2;
    Velmor::CDMInt m_iCurrentL3;
    Velmor::CDMInt m_iCurrentCmd;
    Velmor::CDMTime m_tmLastCurrentCmdTime;
    time_t m_tmStartCharging;
    Velmor::CDMString m_Description;
    CDMSendLocalListRequest m_SendLocalListRequest;
    DATA_MODEL::CDMContainerIdTagInfo m_DMCacheAuthorizationList;
    CDMSetChargingProfileRequest m_SetChargingProfileRequest;
    Velmor::CDMList<Velmor::CDMString> m_DMLogEventEV;
    Velmor::CDMList<DATA_MODEL::CDMPowerValue> m_DMListPowerValueHour;
    Velmor::CDMList<DATA_MODEL::CDMPowerValue> m_DMListPowerValueDay;
    std::unique_ptr<DATA_MODEL::CDMPowerValue> m_pDMCurrentPowerValueHour;
    std::unique_ptr<DATA_MODEL::CDMPowerValue> m_pDMCurrentPowerValueDay;
    CParamOCPP m_ConfigOCPP;
    CDMCmdBlink m_DMCmdBlink;
    CDMCmdUnlockConnector m_DMCmdUnlockConnector;
    CCmdAction m_CmdAction;
    // The link to the unit, live: up or not, and since when. Read-only,
    // never stored; declared before the session that owns the link.
    CDMConnectionState m_UnitConnection;
    CChargePointSession m_WebSocketClient;
    struct tm m_tmLastTime;
    int32_t m_NbrStartTransactionHour;
    int32_t m_NbrStopTransactionHour;
    int32_t m_NbrStartTransactionDay;
    int32_t m_NbrStopTransactionDay;

    static int _iLogLevel;
    // The badges' transaction history, shared by every charge point.
    static CFileBacklog m_gFileBacklog;

protected:
    // Stops the session and the link.
    void StopConnections();
    // Sends the current command to the unit and stamps the time of it.
    void SendCurrentCmd(int nbrPhase);
    // Reads a history list from its file: a file that cannot be read whole
    // leaves the list as it was.
    void ReadHistory(Velmor::CObjectData& list, const char* szFile);
    // Writes a history list to its file (a new file renamed into place).
    void SaveHistory(Velmor::CObjectData& list, const char* szFile);
    void WriteSyslogFile();
    // What the session and the link are configured from, as one text.
    std::string szConnectionParameters() const;
    // Removes the forwarding file this record wrote: false when there is none.
    bool RemoveSyslogFile();
    std::string szSyslogPath() const;
    // Closes a period: the record is stamped and appended, and a new one
    // begins. True when the list took it.
    bool bClosePeriod(std::unique_ptr<DATA_MODEL::CDMPowerValue>& pCurrent,
                      Velmor::CDMList<DATA_MODEL::CDMPowerValue>& list, int32_t& iStarts, int32_t& iStops,
                      time_t now);

    // Serialises the energy history and the journal (link socket thread,
    // link worker, application).
    std::recursive_mutex m_HistoryLock;
    // The log-forwarding file written by ConfigureConnections ("" none).
    std::string m_szSyslogWritten;
    std::atomic<uint32_t> m_iMeasureCount{0};
    // Serialises the status's derivation (link thread) and its readers.
    mutable std::mutex m_StatusLock;
    // Guards the measured currents and the command (see SetCurrentCmd).
    mutable std::mutex m_CurrentLock;
};
