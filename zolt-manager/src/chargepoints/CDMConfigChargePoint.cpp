#include "chargepoints/CDMConfigChargePoint.h"

#include "shared/ChargePointInterface.h"
#include "ocpp/HistoryFileName.h"

#include <libDataModel/CChangeConfigurationRequest.h>
#include <libDataModel/CChangeConfigurationResponse.h>
#include <libDataModel/CGetConfigurationRequest.h>
#include <libDataModel/CGetConfigurationResponse.h>
#include <libDataModel/CMeasureMID.h>
#include <libVelmor/CClock.h>
#include <libVelmor/CContextJson.h>
#include <libVelmor/CFileConfig.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CPath.h>
#include <libVelmor/CProcess.h>
#include <libVelmor/CSerialize.h>
#include <libVelmor/CSerializeFile.h>
#include <libVelmor/DateTimeText.h>
#include <libVelmor/FileUtils.h>
#include <libVelmor/FwErrors.h>
#include <libVelmor/StringUtils.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

const char* const CDMConfigChargePoint::m_szDefaultFixedIdTag = "7093";
const char* const CDMConfigChargePoint::m_szSyslogFile = "/etc/syslog-ng.d/klx2-%s.conf";
const char* const CDMConfigChargePoint::m_szHistoryDir = "/var/zolt/history/";
int CDMConfigChargePoint::_iLogLevel = 6;
CFileBacklog CDMConfigChargePoint::m_gFileBacklog(nullptr, "fileBacklog", "");

namespace
{
// The fixed tag is set once at start (application thread) and read by the
// links, the sessions and the HTTP workers.
std::mutex g_FixedIdTagLock;
std::string& FixedIdTag()
{
    static std::string szTag = CDMConfigChargePoint::m_szDefaultFixedIdTag;
    return szTag;
}

const char* const g_aszStatus[] = {"Available", "Preparing", "Charging",    "SuspendedEVSE", "SuspendedEV",
                                   "Finishing", "Reserved",  "Unavailable", "Faulted"};
} // namespace

CDMConfigChargePoint::CDMConfigChargePoint(Velmor::CObject* pParent, const char* pszLabel)
    : CConfigKLX2(pParent, pszLabel),
      m_Name(this, "name", pszLabel ? pszLabel : "", 0, 1024, pszLabel ? pszLabel : ""),
      m_Status(this, "status", "Unavailable"), m_ErrorCode(this, "errorCode", "NoError"),
      m_iCurrentL1(this, "currentL1", 0, 0, 0x7FFFFFFF, 0),
      m_iCurrentL2(this, "currentL2", 0, 0, 0x7FFFFFFF, 0),
      m_iCurrentL3(this, "currentL3", 0, 0, 0x7FFFFFFF, 0), m_iCurrentCmd(this, "currentCmd", 14, 6, 32, 14),
      m_tmLastCurrentCmdTime(this, "lastCurrentCmdTime"), m_tmStartCharging(time(nullptr)),
      m_Description(this, "description", ""), m_SendLocalListRequest(this, "sendLocalListRequest", 65535),
      m_DMCacheAuthorizationList(this, "cacheAuthorizationList", 1000),
      m_SetChargingProfileRequest(this, "chargingProfile", 65535), m_DMLogEventEV(this, "logEventEV", 1000),
      m_DMListPowerValueHour(this, "listPowerValueHour", 168),
      m_DMListPowerValueDay(this, "listPowerValueDay", 360), m_ConfigOCPP(this, "configOCPP"),
      m_DMCmdBlink(this, "blink"), m_DMCmdUnlockConnector(this, "unlockConnector"),
      m_CmdAction(this, "cmdAction"), m_UnitConnection(this, "unitConnection"),
      m_WebSocketClient(this, "webSocketClient"),
      m_NbrStartTransactionHour(0), m_NbrStopTransactionHour(0), m_NbrStartTransactionDay(0),
      m_NbrStopTransactionDay(0)
{
    m_Status.SetAttributeDynamic(true);
    m_DMLogEventEV.SetAttributeDynamic(true);
    m_DMListPowerValueHour.SetAttributeDynamic(true);
    m_DMListPowerValueDay.SetAttributeDynamic(true);
    Velmor::CObjectData* members[] = {&m_Name,
                                      &m_Status,
                                      &m_ErrorCode,
                                      &m_iCurrentL1,
                                      &m_iCurrentL2,
                                      &m_iCurrentL3,
                                      &m_iCurrentCmd,
                                      &m_tmLastCurrentCmdTime,
                                      &m_SendLocalListRequest,
                                      &m_DMCacheAuthorizationList,
                                      &m_SetChargingProfileRequest,
                                      &m_DMLogEventEV,
                                      &m_DMListPowerValueHour,
                                      &m_DMListPowerValueDay,
                                      &m_ConfigOCPP,
                                      &m_DMCmdBlink,
                                      &m_DMCmdUnlockConnector,
                                      &m_CmdAction,
                                      &m_Description,
                                      &m_WebSocketClient.m_BootNotificationRequest,
                                      &m_WebSocketClient.m_BootNotificationResponse,
                                      &m_WebSocketClient.m_HeartbeatResponse,
                                      &m_WebSocketClient.m_DroppedTransactionMessages,
                                      &m_UnitConnection};
    // The four before the last belong to the OCPP client but are serialised
    // here (the count of dropped transaction messages in JSON only, never
    // stored); the last is only read over REST.
    for (Velmor::CObjectData* p : members)
        iAdd(p);
    time_t now = Velmor::CClock::tNow();
    gmtime_r(&now, &m_tmLastTime);
    AddFixedIdTag(m_DMCacheAuthorizationList);
}

CDMConfigChargePoint::~CDMConfigChargePoint()
{
    // Only the threads: a record that goes (a test's, one removed from the
    // list) leaves the system's files and services alone.
    RetireOrigin();
    StopConnections();
}

std::string CDMConfigChargePoint::szGetFixedIdTag()
{
    std::lock_guard<std::mutex> lock(g_FixedIdTagLock);
    return FixedIdTag();
}

void CDMConfigChargePoint::SetFixedIdTag(const std::string& szTag)
{
    std::lock_guard<std::mutex> lock(g_FixedIdTagLock);
    FixedIdTag() = szTag;
}

void CDMConfigChargePoint::ConfigureFixedIdTag(Velmor::CFileConfig& config)
{
    // The file cannot hold an empty value (such a line is ignored and the
    // key then reads as missing): blanks only say "no fixed tag".
    std::string szTag = Velmor::Strip(config.szGetParameter("FIXED_ID_TAG", m_szDefaultFixedIdTag));
    SetFixedIdTag(szTag);
    if (szTag.empty())
        VLOG(6, "FIXED_ID_TAG: none");
    else
        VLOG(6, "FIXED_ID_TAG: %s", szTag.c_str());
}

void CDMConfigChargePoint::AddFixedIdTag(DATA_MODEL::CDMContainerIdTagInfo& cache)
{
    std::string szTag = szGetFixedIdTag();
    if (!szTag.empty()) cache.pUpdate(szTag.c_str(), nullptr);
}

void CDMConfigChargePoint::RefreshFixedIdTag()
{
    Velmor::CRecursiveLockGuard lock(m_DMCacheAuthorizationList.GetLock());
    if (szGetFixedIdTag() != m_szDefaultFixedIdTag)
        m_DMCacheAuthorizationList.iRemoveIdTag(m_szDefaultFixedIdTag);
    AddFixedIdTag(m_DMCacheAuthorizationList);
}

void CDMConfigChargePoint::UpdateStatus(const std::string& szStatus)
{
    std::lock_guard<std::mutex> lock(m_StatusLock);
    const std::string& c1 = m_StatusConnector1.szGetVal();
    const std::string& c2 = m_StatusConnector2.szGetVal();
    const std::string unavailable = g_aszStatus[eUnavailable];
    if (c1 == unavailable && c2 == unavailable)
        m_Status.SetVal(unavailable);
    else if (c1 == g_aszStatus[eAvailable] && c2 == g_aszStatus[eAvailable])
        m_Status.SetVal(g_aszStatus[eAvailable]);
    else if (c1 == g_aszStatus[eFaulted] || c2 == g_aszStatus[eFaulted])
        m_Status.SetVal(g_aszStatus[eFaulted]);
    else if (c1 == unavailable)
        m_Status.SetVal(c2);
    else if (c2 == unavailable)
        m_Status.SetVal(c1);
    else
    {
        if (szStatus == g_aszStatus[eCharging] && m_Status.szGetVal() != g_aszStatus[eCharging])
            m_tmStartCharging = Velmor::CClock::tNow();
        m_Status.SetVal(szStatus);
    }
}

std::string CDMConfigChargePoint::szGetStatus() const
{
    std::lock_guard<std::mutex> lock(m_StatusLock);
    return m_Status.szGetVal();
}

bool CDMConfigChargePoint::bIsChargingActive() const
{
    return szGetStatus() == g_aszStatus[eCharging];
}

bool CDMConfigChargePoint::bIsChargingInPause() const
{
    const std::string s = szGetStatus();
    bool b =
        s == g_aszStatus[eSuspendedEV] || s == g_aszStatus[eSuspendedEVSE] || s == g_aszStatus[ePreparing];
    VLOG(6, "%s ==> status:%s ", m_IpV4Address.m_Address.szGetVal().c_str(), s.c_str());
    return b;
}

bool CDMConfigChargePoint::bIsCharging() const
{
    bool b = bIsChargingActive() || bIsChargingInPause();
    VLOG(6, "%s ==> status:%s ", m_IpV4Address.m_Address.szGetVal().c_str(), szGetStatus().c_str());
    return b;
}

bool CDMConfigChargePoint::bIsChangeToChargingState()
{
    std::lock_guard<std::mutex> lock(m_StatusLock);
    bool b = m_Status.bGetIsModified();
    m_Status.SetIsModified(false);
    return b;
}

// ---- connections ----

void CDMConfigChargePoint::ConfigureConnections()
{
    {
        std::lock_guard<std::mutex> lock(m_StatusLock);
        m_Status.SetVal(g_aszStatus[eUnavailable]);
    }
    m_WebSocketClient.SetModeSecure(m_ConfigOCPP.m_ModeSecure.iGetVal());
    m_WebSocketClient.SetPath(m_ConfigOCPP.m_Path.szGetVal());
    m_WebSocketClient.SetCredentials(m_ConfigOCPP.m_Username.szGetVal(), m_ConfigOCPP.m_Password.szGetVal());
    m_WebSocketClient.Configure(static_cast<long>(m_ConfigOCPP.m_Port.iGetVal()), CHARGEPOINT_PAYLOAD_MAX,
                                m_ConfigOCPP.m_Url.szGetVal().c_str());
    m_WebSocketClient.GetLink().Configure(CSocketClientChargePoint::m_iDefautPortTcp, CHARGEPOINT_PAYLOAD_MAX,
                                          m_IpV4Address.m_Address.szGetVal().c_str());
    ReadHistory(m_DMLogEventEV, "dashboard.dat");
    ReadHistory(m_DMListPowerValueHour, "power-hour.dat");
    ReadHistory(m_DMListPowerValueDay, "power-day.dat");
    SetCurrentCmd(DEFAULT_CURRENT_CMD);
    WriteSyslogFile();
    sync();
    Velmor::CProcess::iCmdSystem("/etc/init.d/syslog reload", 0, true);
}

void CDMConfigChargePoint::CreateThread()
{
    // Each start waits until the thread runs: a stop that came before its
    // run loop began would be lost, and the stop would then wait for the
    // join to time out.
    m_WebSocketClient.GetLink().iCreateThread(true, 30000);
    if (!m_ConfigOCPP.m_Enable.iGetVal())
    {
        m_WebSocketClient.m_bOcppConnected.SetVal(false);
        m_WebSocketClient.m_BootNotificationResponse.m_Status.SetVal("");
        return;
    }
    m_WebSocketClient.iCreateThread(true, 30000);
}

void CDMConfigChargePoint::StopConnections()
{
    // The session first: a link worker waiting for the central system is
    // released at once (its message stays in the backlog), so the link
    // stops without waiting for it.
    m_WebSocketClient.iStop(true, false);
    m_WebSocketClient.GetLink().iStop(true, false);
}

void CDMConfigChargePoint::StopThread()
{
    StopConnections();
    // Only a forwarding file this record wrote is taken back (a record that
    // was never configured leaves syslog-ng alone).
    if (!RemoveSyslogFile()) return;
    sync();
    Velmor::CProcess::iCmdSystem("/etc/init.d/syslog reload", 0, true);
}

void CDMConfigChargePoint::ResetConnection(const char* pszIpV4Addr)
{
    StopThread();
    if (pszIpV4Addr) m_IpV4Address.m_Address.SetVal(pszIpV4Addr);
    ConfigureConnections();
    RefreshFixedIdTag();
    CreateThread();
}

void CDMConfigChargePoint::TryLinkAddress(const char* pszIpV4Addr)
{
    CSocketClientChargePoint& link = m_WebSocketClient.GetLink();
    link.iStop(true, false);
    link.Configure(CSocketClientChargePoint::m_iDefautPortTcp, CHARGEPOINT_PAYLOAD_MAX, pszIpV4Addr);
    link.iCreateThread(true, 30000);
}

void CDMConfigChargePoint::KeepLinkAddress()
{
    m_IpV4Address.m_Address.SetVal(m_WebSocketClient.GetLink().szGetConnexionName());
    WriteSyslogFile();
    sync();
    Velmor::CProcess::iCmdSystem("/etc/init.d/syslog reload", 0, true);
    iPostMessage(Velmor::EVT_DATABASE_SAVE, 0, 0, nullptr, 0, 0);
}

void CDMConfigChargePoint::RestoreLinkAddress()
{
    TryLinkAddress(m_IpV4Address.m_Address.szGetVal().c_str());
}

void CDMConfigChargePoint::Reset()
{
    StopThread();
}

std::string CDMConfigChargePoint::szConnectionParameters() const
{
    return m_SerialNumber.szGetVal() + '\n' + m_IpV4Address.m_Address.szGetVal() + '\n' +
           m_ConfigOCPP.m_Url.szGetVal() + '\n' + std::to_string(m_ConfigOCPP.m_Port.iGetVal()) + '\n' +
           m_ConfigOCPP.m_Path.szGetVal() + '\n' + std::to_string(m_ConfigOCPP.m_ModeSecure.iGetVal()) +
           '\n' + std::to_string(m_ConfigOCPP.m_Enable.iGetVal()) + '\n' + m_ConfigOCPP.m_Username.szGetVal() +
           '\n' + m_ConfigOCPP.m_Password.szGetVal();
}

void CDMConfigChargePoint::DeserializeArrayJson(Velmor::CContextJson& context, Json::Value& root)
{
    if (!context.bIsOrderWrite())
    {
        CConfigKLX2::DeserializeArrayJson(context, root);
        return;
    }
    // A write over the HTTP interface restarts the connections when it
    // changes what they are made of (a new record always does: its serial
    // number). A write that does not (a device command, configuration keys)
    // leaves the link up: the orders it sends go through it.
    const std::string szBefore = szConnectionParameters();
    CConfigKLX2::DeserializeArrayJson(context, root);
    if (szConnectionParameters() == szBefore) return;
    StopThread();
    m_WebSocketClient.GetLink().Configure(CSocketClientChargePoint::m_iDefautPortTcp, CHARGEPOINT_PAYLOAD_MAX,
                                          m_IpV4Address.m_Address.szGetVal().c_str());
    ConfigureConnections();
    CreateThread();
}

void CDMConfigChargePoint::SetLogLevel(int level)
{
    m_WebSocketClient.GetLink().SetLogLevel(level);
    m_WebSocketClient.SetLogLevel(level);
}

// ---- unit files ----

std::string CDMConfigChargePoint::szHistoryPath(const char* szFile) const
{
    // The serial number comes from the unit: it never leads out of the
    // history directory.
    return Velmor::CPath::szResolve(m_szHistoryDir) + szHistoryFileName(m_SerialNumber.szGetVal()) + szFile;
}

void CDMConfigChargePoint::ReadHistory(Velmor::CObjectData& list, const char* szFile)
{
    std::string szPath = szHistoryPath(szFile);
    FILE* pFile = fopen(szPath.c_str(), "rbe");
    // A unit new to the site has no history yet: not a fault.
    const bool bMissing = !pFile && errno == ENOENT;
    int iRet = -1;
    if (pFile)
    {
        // Checked on a scratch list first: the list itself is read only from
        // a file that reads whole.
        Velmor::CDMList<Velmor::CDMString> scratchText(nullptr, "scratch", 1000);
        Velmor::CDMList<DATA_MODEL::CDMPowerValue> scratchPower(nullptr, "scratch", 360);
        Velmor::CObjectData& scratch = &list == &m_DMLogEventEV
                                           ? static_cast<Velmor::CObjectData&>(scratchText)
                                           : static_cast<Velmor::CObjectData&>(scratchPower);
        {
            Velmor::CSerializeFile s(pFile, false, false, 0);
            iRet = scratch.iSerialize(s);
        }
        if (iRet == 0)
        {
            rewind(pFile);
            std::lock_guard<std::recursive_mutex> lock(m_HistoryLock);
            Velmor::CSerializeFile s(pFile, false, false, 0);
            iRet = list.iSerialize(s);
        }
        fclose(pFile);
    }
    if (iRet != 0)
        VLOG(bMissing ? 6 : 3, "%s; echec lecture %s ;iRet = %d", m_szLabel.c_str(), szPath.c_str(), iRet);
}

void CDMConfigChargePoint::SaveHistory(Velmor::CObjectData& list, const char* szFile)
{
    std::string szPath = szHistoryPath(szFile);
    std::string szTemp = szPath + ".new";
    int iRet = -1;
    FILE* pFile = fopen(szTemp.c_str(), "wbe");
    if (pFile)
    {
        {
            Velmor::CSerializeFile s(pFile, true, false, 0);
            iRet = list.iSerialize(s);
        }
        if (fflush(pFile) != 0 || fsync(fileno(pFile)) != 0) iRet = -1;
        if (fclose(pFile) != 0) iRet = -1;
        // A save cut short (full disk, kill) never replaces a good file.
        if (iRet == 0 && rename(szTemp.c_str(), szPath.c_str()) != 0) iRet = -1;
        if (iRet == 0)
            Velmor::SyncDirectoryOf(szPath);
        else
            unlink(szTemp.c_str());
    }
    if (iRet != 0) VLOG(3, "%s ;echec ecriture %s ; iRet = %d", m_szLabel.c_str(), szPath.c_str(), iRet);
}

std::string CDMConfigChargePoint::szSyslogPath() const
{
    char szPath[512];
    snprintf(szPath, sizeof(szPath), m_szSyslogFile, szHistoryFileName(m_SerialNumber.szGetVal()).c_str());
    return Velmor::CPath::szResolve(szPath);
}

void CDMConfigChargePoint::WriteSyslogFile()
{
    m_szSyslogWritten.clear();
    const std::string szSerial = szHistoryFileName(m_SerialNumber.szGetVal());
    const std::string szAddress = m_IpV4Address.m_Address.szGetVal();
    // Both go into syslog-ng's configuration: only a plain name and a real
    // address are written there.
    struct in_addr addr;
    if (szSerial.empty() || inet_pton(AF_INET, szAddress.c_str(), &addr) != 1) return;
    int fd = open(szSyslogPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char szText[1024];
    int n =
        snprintf(szText, sizeof(szText),
                 "log_klx2(\n\tname('klx2-%s')\n\tip(%s)\n\tport(8888)\n\tdir(\"/var/log/zolt\")\n\tfacility("
                 "local0)\n\tmin_level(debug)\n)",
                 szSerial.c_str(), szAddress.c_str());
    if (n > 0 && static_cast<size_t>(n) < sizeof(szText)) Velmor::bWriteAll(fd, std::string(szText, n));
    close(fd);
    m_szSyslogWritten = szSyslogPath();
}

bool CDMConfigChargePoint::RemoveSyslogFile()
{
    if (m_szSyslogWritten.empty()) return false;
    // The file written, even when the serial number changed since.
    unlink(m_szSyslogWritten.c_str());
    m_szSyslogWritten.clear();
    return true;
}

// ---- history ----

bool CDMConfigChargePoint::bClosePeriod(std::unique_ptr<DATA_MODEL::CDMPowerValue>& pCurrent,
                                        Velmor::CDMList<DATA_MODEL::CDMPowerValue>& list, int32_t& iStarts,
                                        int32_t& iStops, time_t now)
{
    pCurrent->m_DateTime.SetVal(now);
    iStarts -= iStops;
    if (iStarts < 0) iStarts = 0;
    iStops = 0;
    if (list.iAdd(pCurrent.get(), true) != 0) return false;
    pCurrent.release();
    pCurrent.reset(new DATA_MODEL::CDMPowerValue(&list, ""));
    return true;
}

void CDMConfigChargePoint::AddPowerValue(uint32_t val)
{
    time_t now = Velmor::CClock::tNow();
    struct tm tmNow;
    gmtime_r(&now, &tmNow);
    std::lock_guard<std::recursive_mutex> lock(m_HistoryLock);
    if (!m_pDMCurrentPowerValueHour)
        m_pDMCurrentPowerValueHour.reset(new DATA_MODEL::CDMPowerValue(&m_DMListPowerValueHour, ""));
    if (!m_pDMCurrentPowerValueDay)
        m_pDMCurrentPowerValueDay.reset(new DATA_MODEL::CDMPowerValue(&m_DMListPowerValueDay, ""));
    // A period ends with the change of its hour (day) of UTC, whatever the
    // time passed since the last value (the same hour a day later is a new
    // one too).
    bool bNewDay = tmNow.tm_yday != m_tmLastTime.tm_yday || tmNow.tm_year != m_tmLastTime.tm_year;
    bool bNewHour = bNewDay || tmNow.tm_hour != m_tmLastTime.tm_hour;

    DATA_MODEL::CDMPowerValue& hour = *m_pDMCurrentPowerValueHour;
    hour.m_Value.SetVal(hour.m_Value.iGetVal() + val);
    hour.m_NbrTransaction.SetVal(
        static_cast<unsigned>(m_NbrStartTransactionHour < 0 ? 0 : m_NbrStartTransactionHour));
    if (bNewHour && bClosePeriod(m_pDMCurrentPowerValueHour, m_DMListPowerValueHour,
                                 m_NbrStartTransactionHour, m_NbrStopTransactionHour, now))
        SaveHistory(m_DMListPowerValueHour, "power-hour.dat");

    DATA_MODEL::CDMPowerValue& day = *m_pDMCurrentPowerValueDay;
    day.m_Value.SetVal(day.m_Value.iGetVal() + val);
    day.m_NbrTransaction.SetVal(
        static_cast<unsigned>(m_NbrStartTransactionDay < 0 ? 0 : m_NbrStartTransactionDay));
    if (bNewDay && bClosePeriod(m_pDMCurrentPowerValueDay, m_DMListPowerValueDay, m_NbrStartTransactionDay,
                                m_NbrStopTransactionDay, now))
        SaveHistory(m_DMListPowerValueDay, "power-day.dat");
    m_tmLastTime = tmNow;
}

void CDMConfigChargePoint::AddStartTransaction()
{
    std::lock_guard<std::recursive_mutex> lock(m_HistoryLock);
    m_NbrStartTransactionHour++;
    m_NbrStartTransactionDay++;
}

void CDMConfigChargePoint::AddStopTransaction()
{
    std::lock_guard<std::recursive_mutex> lock(m_HistoryLock);
    m_NbrStopTransactionHour++;
    m_NbrStopTransactionDay++;
}

void CDMConfigChargePoint::AddLogEventEV(int iLevel, const char* szInfo)
{
    std::string szLine =
        std::to_string(iLevel) + ";" + Velmor::GetCurrentDateTime(false) + ";" + (szInfo ? szInfo : "");
    std::lock_guard<std::recursive_mutex> lock(m_HistoryLock);
    Velmor::CDMString* pLine = m_DMLogEventEV.pNewObject();
    pLine->SetVal(szLine);
    if (m_DMLogEventEV.iAdd(pLine, true) != 0)
    {
        delete pLine;
        return;
    }
    SaveHistory(m_DMLogEventEV, "dashboard.dat");
}

// ---- current command ----

void CDMConfigChargePoint::SetCurrentCmd(int val)
{
    std::lock_guard<std::mutex> lock(m_CurrentLock);
    m_iCurrentCmd.SetVal(val);
}

void CDMConfigChargePoint::GetMeasured(int IL[3]) const
{
    std::lock_guard<std::mutex> lock(m_CurrentLock);
    IL[0] = m_iCurrentL1.iGetVal();
    IL[1] = m_iCurrentL2.iGetVal();
    IL[2] = m_iCurrentL3.iGetVal();
}

int CDMConfigChargePoint::iSendChargingCurrent(int current, int nbrPhase)
{
    return m_WebSocketClient.GetLink().iSendChargingCurrentCmd(current, nbrPhase);
}

int CDMConfigChargePoint::iRequestMeasureMID()
{
    return m_WebSocketClient.GetLink().iWrite(EVT_CHARGEPOINT_MeasureMID, nullptr, 0, 0, 0, 0, 0) > 0 ? 0
                                                                                                      : -1;
}

void CDMConfigChargePoint::SendCurrentCmd(int nbrPhase)
{
    iSendChargingCurrent(m_iCurrentCmd.iGetVal(), nbrPhase);
    m_tmLastCurrentCmdTime.SetVal(Velmor::CClock::tNow());
}

int CDMConfigChargePoint::iInitCurrentCmd(int val)
{
    SetCurrentCmd(val);
    SendCurrentCmd(3);
    return 0;
}

int CDMConfigChargePoint::iIncrCurrentCmdMono(int& L, Velmor::CDMInt& iCurrentL, int iCurrentCmdMax,
                                              int iCurrentCmdStartCharging, int iCurrentCmdStopCharging)
{
    int cmd = m_iCurrentCmd.iGetVal();
    if (cmd >= iCurrentCmdMax)
    {
        SetCurrentCmd(iCurrentCmdMax);
        SendCurrentCmd(1);
        return -1;
    }
    // The vehicle draws at least 4 A less than offered, or nothing is left.
    int IL;
    {
        std::lock_guard<std::mutex> lock(m_CurrentLock);
        IL = iCurrentL.iGetVal();
    }
    if ((cmd >= IL + 4 && cmd > iCurrentCmdStopCharging) || L < 1)
    {
        VLOG(6, "m_iCurrentCmd = %d, L = %d, iCurrentL = %d", cmd, L, IL);
        SendCurrentCmd(1);
        return -1;
    }
    if (cmd == 0)
    {
        SetCurrentCmd(iCurrentCmdStartCharging);
        L -= iCurrentCmdStartCharging;
    }
    else
    {
        SetCurrentCmd(cmd + 1);
        L -= 1;
    }
    SendCurrentCmd(1);
    return 0;
}

int CDMConfigChargePoint::iIncrCurrentCmd(int& L1, int& L2, int& L3, int iCurrentCmdMin, int iCurrentCmdMax,
                                          int iCurrentCmdStartCharging, int iCurrentCmdStopCharging)
{
    int cmd = m_iCurrentCmd.iGetVal();
    if (cmd < 2)
    {
        // A paused unit stays paused for a while before it is offered
        // current again.
        time_t last = m_tmLastCurrentCmdTime.tmGetVal();
        long long llElapsedMs = (static_cast<long long>(Velmor::CClock::tNow()) - last) * 1000;
        if (llElapsedMs < Velmor::CClock::lScaleSecondsToMs(PAUSE_MIN_S))
        {
            VLOG(6, "SuspendEVSE");
            return 0;
        }
    }
    VLOG(6,
         "L1 = %d, L2 = %d, L3 = %d, iCurrentCmdMin=%d,iCurrentCmdMax=%d,iCurrentCmdStartCharging=%d,"
         "iCurrentCmdStopCharging=%d",
         L1, L2, L3, iCurrentCmdMin, iCurrentCmdMax, iCurrentCmdStartCharging, iCurrentCmdStopCharging);
    if (!bIsCharging())
    {
        SetCurrentCmd(iCurrentCmdStartCharging);
        iSendChargingCurrent(iCurrentCmdStartCharging, 3);
        return 0;
    }
    switch (m_ConfigMainPower.iGetVal())
    {
    case MAIN_POWER_L1:
        return iIncrCurrentCmdMono(L1, m_iCurrentL1, iCurrentCmdMax, iCurrentCmdStartCharging,
                                   iCurrentCmdStopCharging);
    case MAIN_POWER_L2:
        return iIncrCurrentCmdMono(L2, m_iCurrentL2, iCurrentCmdMax, iCurrentCmdStartCharging,
                                   iCurrentCmdStopCharging);
    case MAIN_POWER_L3:
        return iIncrCurrentCmdMono(L3, m_iCurrentL3, iCurrentCmdMax, iCurrentCmdStartCharging,
                                   iCurrentCmdStopCharging);
    default:
        break;
    }
    if (L1 < 1 && L2 < 1 && L3 < 1 && cmd >= iCurrentCmdMax) return -1;
    if (cmd >= iCurrentCmdMax)
    {
        SetCurrentCmd(iCurrentCmdMax);
        SendCurrentCmd(3);
        return -1;
    }
    int IL[3];
    GetMeasured(IL);
    int* L[3] = {&L1, &L2, &L3};
    if (cmd >= IL[0] + 4 && cmd >= IL[1] + 4 && cmd >= IL[2] + 4 && cmd >= 9)
    {
        SendCurrentCmd(3);
        return -1;
    }
    const bool bStarting = cmd < iCurrentCmdStopCharging;
    const int iStep = bStarting ? iCurrentCmdStartCharging : 1;
    const int iNewCmd = bStarting ? iCurrentCmdStartCharging : cmd + 1;
    if (IL[0] == 0 && IL[1] == 0 && IL[2] == 0)
    {
        SetCurrentCmd(iNewCmd);
        for (int* pL : L)
            *pL -= iStep;
        SendCurrentCmd(3);
        return 0;
    }
    bool bInUse[3];
    int iInUse = 0;
    for (int k = 0; k < 3; k++)
    {
        bInUse[k] = IL[k] > 1 && *L[k] >= 1;
        iInUse += bInUse[k];
    }
    // A unit drawing on exactly two phases is left where it is.
    if (iInUse == 1 || iInUse == 3)
    {
        SetCurrentCmd(iNewCmd);
        for (int k = 0; k < 3; k++)
            if (bInUse[k]) *L[k] -= iStep;
    }
    SendCurrentCmd(3);
    return 0;
}

int CDMConfigChargePoint::iDecrCurrentCmdMono(int& L, int iCurrentCmdMin, int /*iCurrentCmdMax*/,
                                              int iCurrentCmdStopCharging)
{
    int cmd = m_iCurrentCmd.iGetVal();
    if (cmd < iCurrentCmdMin) return -1;
    if (cmd == iCurrentCmdStopCharging)
    {
        L += iCurrentCmdStopCharging;
        SetCurrentCmd(0);
    }
    else
    {
        L += 1;
        SetCurrentCmd(cmd - 1);
    }
    SendCurrentCmd(1);
    return 0;
}

int CDMConfigChargePoint::iDecrCurrentCmd(int& L1, int& L2, int& L3, int iCurrentCmdMin, int iCurrentCmdMax,
                                          int iCurrentCmdStopCharging)
{
    if (bIsChargingActive())
    {
        if (m_iCurrentCmd.iGetVal() > iCurrentCmdMax) SetCurrentCmd(iCurrentCmdMax);
        int* L[3] = {&L1, &L2, &L3};
        int iMain = m_ConfigMainPower.iGetVal();
        if (iMain >= MAIN_POWER_L1 && iMain <= MAIN_POWER_L3 && *L[iMain - 1] < 0)
            return iDecrCurrentCmdMono(*L[iMain - 1], iCurrentCmdMin, iCurrentCmdMax,
                                       iCurrentCmdStopCharging);
        if (L1 >= 0 && L2 >= 0 && L3 >= 0) return -1;
        int cmd = m_iCurrentCmd.iGetVal();
        if (cmd < iCurrentCmdMin) return -1;
        int IL[3];
        GetMeasured(IL);
        bool bCredited = false;
        for (int k = 0; k < 3; k++)
        {
            if (IL[k] > 0 && *L[k] < 0)
            {
                *L[k] += cmd == iCurrentCmdStopCharging ? iCurrentCmdStopCharging : 1;
                bCredited = true;
            }
        }
        SetCurrentCmd(cmd == iCurrentCmdStopCharging && bCredited ? 0 : cmd - 1);
        SendCurrentCmd(3);
        return 0;
    }
    if (!bIsCharging())
    {
        SetCurrentCmd(iCurrentCmdMin);
        iSendChargingCurrent(iCurrentCmdMin, 3);
    }
    return -1;
}

void CDMConfigChargePoint::GetConsumedCurrent(int& L1, int& L2, int& L3)
{
    if (!bIsCharging()) return;
    int IL[3];
    GetMeasured(IL);
    // A unit reports what it likes: the sum saturates instead of wrapping.
    int* pL[3] = {&L1, &L2, &L3};
    for (int k = 0; k < 3; k++)
        *pL[k] = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(*pL[k]) + IL[k], INT32_MAX));
}

void CDMConfigChargePoint::UpdateMeasureMID(DATA_MODEL::CMeasureMID& measure)
{
    int cmd;
    const int IL[3] = {measure.m_CurrentL1.iGetVal(), measure.m_CurrentL2.iGetVal(),
                       measure.m_CurrentL3.iGetVal()};
    {
        std::lock_guard<std::mutex> lock(m_CurrentLock);
        m_iCurrentL1.SetVal(IL[0]);
        m_iCurrentL2.SetVal(IL[1]);
        m_iCurrentL3.SetVal(IL[2]);
        cmd = m_iCurrentCmd.iGetVal();
    }
    m_iMeasureCount++;
    VLOG(6, "%s ==> CmdCurrentMax=%d ; current :: L1=%d ; L2=%d ; L3 = %d",
         m_IpV4Address.m_Address.szGetVal().c_str(), cmd, IL[0], IL[1], IL[2]);
}

void CDMConfigChargePoint::CopyDescriptor(DATA_MODEL::CConfigKLX2& descriptor)
{
    // The descriptor's members come first in both records, in the same order.
    // The serial number and the address are the manager's (they name the
    // record and where its link goes): never written here.
    int n = descriptor.iGetSize();
    for (int i = 0; i < n && i < iGetSize(); i++)
    {
        Velmor::CObjectData* pMember = pGetAt(i);
        if (pMember == &m_SerialNumber || pMember == &m_IpV4Address) continue;
        Velmor::ustring bytes;
        Velmor::CSerialize writer(&bytes, true, false, false);
        if (descriptor.pGetAt(i)->iSerialize(writer) != 0) continue;
        Velmor::CSerialize reader(&bytes, false, false, false);
        pMember->iSerialize(reader);
    }
}

// ---- configuration keys ----

int CDMConfigChargePoint::iSendConfigurationKeys()
{
    DATA_MODEL::CGetConfigurationRequest request(nullptr, "CGetConfigurationRequest");
    DATA_MODEL::CGetConfigurationResponse keys(nullptr, "CGetConfigurationResponse");
    m_ConfigOCPP.m_ConfigurationKey.GetConfiguration(request.m_Key, keys.m_ConfigurationKey,
                                                     keys.m_UnknownKey);
    CSocketClientChargePoint& link = m_WebSocketClient.GetLink();
    int iRet = -1;
    for (Velmor::CObjectData* p : keys.m_ConfigurationKey.GetChildren())
    {
        DATA_MODEL::CDMKeyValue* pKey = dynamic_cast<DATA_MODEL::CDMKeyValue*>(p);
        if (!pKey || pKey->m_Readonly.iGetVal()) continue;
        DATA_MODEL::CChangeConfigurationRequest change(nullptr, "CChangeConfigurationRequest");
        change.m_Key.SetVal(pKey->m_Key.szGetVal());
        change.m_Value.SetVal(pKey->m_Value.szGetVal());
        DATA_MODEL::CChangeConfigurationResponse answer(nullptr, "CChangeConfigurationResponse");
        answer.m_Status.SetVal("Rejected");
        long used = 0;
        iRet = link.iExchangeCmd(CMD_CHARGEPOINT_ChangeConfiguration, &change,
                                 CMD_CHARGEPOINT_ChangeConfiguration, &answer, &used,
                                 CHARGEPOINT_EXCHANGE_TIMEOUT_MS, true);
        if (iRet != 0 || answer.m_Status.szGetVal() != "Accepted")
        {
            VLOG(3, "key:%s ; value:%s ; %s", change.m_Key.szGetVal().c_str(),
                 change.m_Value.szGetVal().c_str(), answer.m_Status.szGetVal().c_str());
            if (iRet == Velmor::FWERR_TIMEOUT) break;
        }
        else
            VLOG(7, "key:%s ; value:%s ; %s", change.m_Key.szGetVal().c_str(),
                 change.m_Value.szGetVal().c_str(), answer.m_Status.szGetVal().c_str());
    }
    SetCurrentCmd(DEFAULT_CURRENT_CMD);
    return iRet;
}

int CDMConfigChargePoint::iSendObjectConfigurationKeys()
{
    int written = m_WebSocketClient.GetLink().iWriteObject(CMD_CHARGEPOINT_ConfigurationKeys,
                                                           &m_ConfigOCPP.m_ConfigurationKey, 0, 0, 0, 0);
    return written > 0 ? 0 : -1;
}
