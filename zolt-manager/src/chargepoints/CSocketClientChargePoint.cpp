#include "chargepoints/CSocketClientChargePoint.h"

#include "chargepoints/CDMConfigChargePoint.h"
#include "chargepoints/CDMListChargePoint.h"
#include "chargepoints/CTic.h"
#include "shared/ChargePointInterface.h"
#include "network/CDMConfigNetwork.h"
#include "ocpp/CWebSocketClient.h"
#include "network/CRestClient.h"

#include <libDataModel/CAuthorizeRequest.h>
#include <libDataModel/CAuthorizeResponse.h>
#include <libDataModel/CBootNotificationRequest.h>
#include <libDataModel/CBootNotificationResponse.h>
#include <libDataModel/CChangeConfigurationRequest.h>
#include <libDataModel/CChangeConfigurationResponse.h>
#include <libDataModel/CCmdCurrentMax.h>
#include <libDataModel/CDiagnosticsStatusNotificationRequest.h>
#include <libDataModel/CDiagnosticsStatusNotificationResponse.h>
#include <libDataModel/CFirmwareStatusNotificationRequest.h>
#include <libDataModel/CFirmwareStatusNotificationResponse.h>
#include <libDataModel/CHeartbeatRequest.h>
#include <libDataModel/CHeartbeatResponse.h>
#include <libDataModel/CMeasureMID.h>
#include <libDataModel/CMessageErrorOCPP.h>
#include <libDataModel/CMeterValuesRequest.h>
#include <libDataModel/CMeterValuesResponse.h>
#include <libDataModel/CStartTransactionRequest.h>
#include <libDataModel/CStartTransactionResponse.h>
#include <libDataModel/CStatusNotificationRequest.h>
#include <libDataModel/CStatusNotificationResponse.h>
#include <libDataModel/CStopTransactionRequest.h>
#include <libDataModel/CStopTransactionResponse.h>
#include <libDataModel/CTicRequest.h>
#include <libDataModel/CTriggerMessageRequest.h>
#include <libVelmor/CClock.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CMsg.h>
#include <libVelmor/CPath.h>
#include <libVelmor/CSerialize.h>
#include <libVelmor/CSlotCallback.h>
#include <libVelmor/CSocketCallback.h>
#include <libVelmor/DateTimeText.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int CSocketClientChargePoint::m_iDefautPortTcp = 9999;
int CSocketClientChargePoint::m_iPortHttp = 80;
const char* const CSocketClientChargePoint::m_szFirmwareVersionFile = "/var/update/klx2.version";
const char* const CSocketClientChargePoint::m_szFirmwareFile = "/var/update/KLX2_MK2B.sfb";
const char* const CSocketClientChargePoint::m_szFirmwareUri = "/update/KLX2_api_rest";

namespace
{
const char* const STATUS_DISCONNECTED = "Disconnected";
const char* const STATUS_UNAVAILABLE = "Unavailable";
const char* const STATUS_AVAILABLE = "Available";

int64_t lMonotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A status the central system can give: one of OCPP's five (the preset
// "Disconnected" is not among them).
bool bIsAnswerStatus(const DATA_MODEL::CDMIdTagInfo& info)
{
    int i = info.iGetIdTagInfoStatus();
    return i >= DATA_MODEL::CDMIdTagInfo::eAccepted && i <= DATA_MODEL::CDMIdTagInfo::eConcurrentTx;
}

void PresetDisconnected(DATA_MODEL::CDMIdTagInfo& info)
{
    info.m_ExpiryDate.SetVal(0);
    info.m_ParentIdTag.SetVal("");
    info.m_Status.SetVal(STATUS_DISCONNECTED);
}

// An energy register text as the unit sends it: its whole value when it is a
// number of 0 or more (anything else is no reading).
bool bReadEnergy(const std::string& szText, uint32_t& value)
{
    if (szText.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long ll = strtoll(szText.c_str(), &end, 10);
    if (errno != 0 || end == szText.c_str() || *end != 0 || ll < 0 || ll > UINT32_MAX) return false;
    value = static_cast<uint32_t>(ll);
    return true;
}

// The decimal digits and dots of a version text.
std::string szVersionDigits(const std::string& szText)
{
    std::string out;
    for (char c : szText)
        if ((c >= '0' && c <= '9') || c == '.') out += c;
    return out;
}
} // namespace

bool bIsMidMode(const char* serial)
{
    static const char* const aszMid[] = {"R9164050", "R9164051", "R9164052", "R9164053",
                                         "R9164150", "R9164151", "R9164152", "R9164153"};
    if (!serial || strnlen(serial, 8) < 8) return false;
    for (const char* p : aszMid)
        if (strncmp(serial, p, 8) == 0) return true;
    return false;
}

std::string szGetFileContent(const char* path)
{
    if (!path) return std::string();
    FILE* pFile = fopen(Velmor::CPath::szResolve(path).c_str(), "rbe");
    if (!pFile) return std::string();
    char buf[CSocketClientChargePoint::FILE_CONTENT_MAX + 1];
    size_t n = fread(buf, 1, CSocketClientChargePoint::FILE_CONTENT_MAX, pFile);
    fclose(pFile);
    return std::string(buf, strnlen(buf, n));
}

CSocketClientChargePoint::CSocketClientChargePoint(CWebSocketClient* pOwner, const char* pszLabel,
                                                   CDMConfigChargePoint* pDataBase)
    : CSocketClient(pOwner, pszLabel), m_pDMDataBase(pDataBase), m_pWebSocketClient(pOwner),
      m_bBootNotificatioReceived(false), m_bModeTagsEnroll(false), m_TimeLastTagEnrolled(lMonotonicMs()),
      m_bConfigurationDone(false), m_bAwaitingCentralSystem(false), m_lUnreachableSinceMs(lMonotonicMs()),
      m_iConnectionCount(0), m_pConfigureList(nullptr), m_callbackManager(this, "CCallbackManager")
{
    if (m_pDMDataBase) m_pDMDataBase->m_Status.SetVal(STATUS_UNAVAILABLE);
}

CSocketClientChargePoint::~CSocketClientChargePoint()
{
    // Out of reach of the handlers of its events before anything of it goes;
    // then no worker runs a handler of it any more and none is queued.
    RetireOrigin();
    m_callbackManager.iStop(true, false);
    m_callbackManager.RemoveAllMsg();
    CSocketClient::iStop(true, false);
}

// ---- life cycle ----

int CSocketClientChargePoint::iInitInstance()
{
    // A link (re)started, at its address of now: out of reach from here on
    // until it connects, and no unit has named itself on it yet.
    m_lUnreachableSinceMs = lMonotonicMs();
    SetNamedSerial("");
    CSocketClient::iInitInstance();
    typedef Velmor::CSocketCallback<CSocketClientChargePoint> Frame;
    const struct
    {
        uint16_t iEvent;
        Frame::Method method;
    } aFrames[] = {
        {EVT_CHARGEPOINT_Authorize, &CSocketClientChargePoint::OnEvtAuthorize},
        {EVT_CHARGEPOINT_StartTransaction, &CSocketClientChargePoint::OnEvtStartTransaction},
        {EVT_CHARGEPOINT_ChangeConfiguration, &CSocketClientChargePoint::OnEvtChangeConfiguration},
        {EVT_CHARGEPOINT_BootNotification, &CSocketClientChargePoint::OnEvtBootNotification},
        {EVT_CHARGEPOINT_StopTransaction, &CSocketClientChargePoint::OnEvtStopTransaction},
        {EVT_CHARGEPOINT_StatusNotification, &CSocketClientChargePoint::OnEvtStatusNotification},
        {EVT_CHARGEPOINT_DiagnosticsStatusNotification,
         &CSocketClientChargePoint::OnEvtDiagnosticsStatusNotification},
        {EVT_CHARGEPOINT_FirmwareStatusNotification,
         &CSocketClientChargePoint::OnEvtFirmwareStatusNotification},
        {EVT_CHARGEPOINT_Heartbeat, &CSocketClientChargePoint::OnEvtHeartbeat},
        {EVT_CHARGEPOINT_MeterValues, &CSocketClientChargePoint::OnEvtMeterValues},
        {EVT_CHARGEPOINT_Tic, &CSocketClientChargePoint::OnEvtChargePointTic},
        {EVT_CHARGEPOINT_ConfigKLX2, &CSocketClientChargePoint::OnEvtChargePointConfigHardware},
        {EVT_CHARGEPOINT_MeasureMID, &CSocketClientChargePoint::OnEvtChargePointMeasureMID},
    };
    for (const auto& f : aFrames)
        pAddCallback(f.iEvent, new Frame(this, f.method));
    typedef Velmor::CSlotCallback<CSocketClientChargePoint> Slot;
    m_callbackManager.pAddCallback(EVT_CHARGEPOINT_Authorize,
                                   new Slot(this, &CSocketClientChargePoint::OnEvtAuthorizeAsync));
    m_callbackManager.pAddCallback(EVT_CHARGEPOINT_StartTransaction,
                                   new Slot(this, &CSocketClientChargePoint::OnEvtStartTransactionAsync));
    m_callbackManager.pAddCallback(EVT_CHARGEPOINT_StopTransaction,
                                   new Slot(this, &CSocketClientChargePoint::OnEvtStopTransactionAsync));
    m_callbackManager.pAddCallback(EVT_CHARGEPOINT_Heartbeat,
                                   new Slot(this, &CSocketClientChargePoint::OnEvtHeartbeatAsync));
    m_callbackManager.pAddCallback(EVT_CHARGEPOINT_MeterValues,
                                   new Slot(this, &CSocketClientChargePoint::OnEvtMeterValuesAsync));
    m_callbackManager.pAddCallback(WORKER_CONFIGURE, new Slot(this, &CSocketClientChargePoint::OnConfigureAsync));
    // Waits until the worker runs: a stop that came before its run loop began
    // would be lost (and the stop would wait for the join to time out).
    m_callbackManager.iCreateThread(true, 30000);
    return 0;
}

int CSocketClientChargePoint::iExitInstance()
{
    CSocketClient::iExitInstance();
    m_callbackManager.iStop(true, false);
    // Events of a link that stops are not answered: the unit sends again
    // what it has not seen answered.
    m_callbackManager.RemoveAllMsg();
    m_callbackManager.RemoveAllCallback();
    return 0;
}

int CSocketClientChargePoint::iStop(bool bWait, bool bForce)
{
    // A worker waiting for the central system would hold up the stop for as
    // long as the session waits: the session's connection is closed, which
    // ends the wait at once (the message stays in the session's backlog).
    if (m_bAwaitingCentralSystem.load() && m_pWebSocketClient) m_pWebSocketClient->Close();
    return CSocketClient::iStop(bWait, bForce);
}

void CSocketClientChargePoint::OnConnect()
{
    m_iConnectionCount++;
    CSocketClient::OnConnect();
    m_bBootNotificatioReceived = false;
    SetNamedSerial("");
    if (m_pDMDataBase) m_pDMDataBase->m_UnitConnection.Set(true);
}

void CSocketClientChargePoint::OnDeconnect()
{
    CSocketClient::OnDeconnect();
    m_lUnreachableSinceMs = lMonotonicMs();
    SetNamedSerial("");
    m_bBootNotificatioReceived = false;
    if (m_pDMDataBase)
    {
        m_pDMDataBase->m_UnitConnection.Set(false);
        m_pDMDataBase->m_Status.SetVal(STATUS_UNAVAILABLE);
        m_pDMDataBase->m_StatusConnector1.SetVal(STATUS_UNAVAILABLE);
        m_pDMDataBase->m_StatusConnector2.SetVal(STATUS_UNAVAILABLE);
    }
    SetConfigurationDone(false);
    SetModeTagsEnroll(false);
}

int64_t CSocketClientChargePoint::lUnreachableForMs()
{
    if (bGetConnected()) return 0;
    int64_t lFor = lMonotonicMs() - m_lUnreachableSinceMs.load();
    return lFor > 0 ? lFor : 0;
}

std::string CSocketClientChargePoint::szGetNamedSerial()
{
    std::lock_guard<std::mutex> lock(m_NamedLock);
    return m_szNamedSerial;
}

void CSocketClientChargePoint::SetNamedSerial(const std::string& szSerial)
{
    std::lock_guard<std::mutex> lock(m_NamedLock);
    m_szNamedSerial = szSerial;
}

void CSocketClientChargePoint::SetModeTagsEnroll(bool bOn)
{
    if (bOn) m_TimeLastTagEnrolled = lMonotonicMs();
    m_bModeTagsEnroll = bOn;
}

int CSocketClientChargePoint::iMonitoring()
{
    if (bGetConfigurationDone())
    {
        if (m_bModeTagsEnroll.load() &&
            lMonotonicMs() - m_TimeLastTagEnrolled.load() > Velmor::CClock::lScaleSecondsToMs(ENROLL_IDLE_S))
        {
            iWrite(CMD_CHARGEPOINT_StopEnroll, nullptr, 0, 0, 0, 0, 0);
            SetModeTagsEnroll(false);
        }
        return CSocketClient::iMonitoring();
    }
    if (!bGetConnected() && m_pDMDataBase)
    {
        m_pDMDataBase->m_Status.SetVal(STATUS_UNAVAILABLE);
        m_pDMDataBase->m_StatusConnector1.SetVal(STATUS_UNAVAILABLE);
        m_pDMDataBase->m_StatusConnector2.SetVal(STATUS_UNAVAILABLE);
    }
    ResetPing();
    return -1;
}

// ---- commands ----

int CSocketClientChargePoint::iSendChargingCurrentCmd(int current, int nbrPhase)
{
    DATA_MODEL::CCmdCurrentMax cmd(nullptr, "CCmdCurrentMax");
    cmd.m_CmdCurrentMax.SetVal(current);
    cmd.m_CmdPhaseNbr.SetVal(nbrPhase);
    if (iWriteObject(CMD_CHARGEPOINT_CurrentMax, &cmd, 0, 0, 0, 0) >= 1)
    {
        VLOG(6, "%s ==> CmdCurrentMax=%d; nbr phase=%d", m_szConnexionName.c_str(), current, nbrPhase);
        return 0;
    }
    VLOG(3, "Communication Error");
    return -1;
}

int CSocketClientChargePoint::iGetMeterValues()
{
    DATA_MODEL::CTriggerMessageRequest trigger(nullptr, "CTriggerMessageRequest");
    trigger.m_RequestedMessage.SetVal("MeterValues");
    return iWriteObject(CMD_CHARGEPOINT_TriggerMessage, &trigger, 0, 0, 1, 0) >= 1 ? 0 : -1;
}

int CSocketClientChargePoint::iSendFile(const char* uri, const char* szFile)
{
    if (!szFile) return -1;
    CRestClient client;
    return client.iPatchFile(m_szConnexionName.c_str(), m_iPortHttp, uri,
                             Velmor::CPath::szResolve(szFile).c_str(), UPLOAD_TIMEOUT_MS);
}

int CSocketClientChargePoint::iSendTempFile(const char* uri, const char* szFile)
{
    std::string szPath = szTmpFilePath(szFile, TEMP_FILE_PATH_MAX);
    if (szPath.empty())
    {
        VLOG(3, "%s : not a file of /tmp", szFile ? szFile : "(null)");
        return -1;
    }
    CRestClient client;
    return client.iPatchFile(m_szConnexionName.c_str(), m_iPortHttp, uri, szPath.c_str(), UPLOAD_TIMEOUT_MS);
}

// ---- helpers ----

void CSocketClientChargePoint::Answer(uint16_t iEvent, Velmor::CObject* pRecord)
{
    if (iWriteObject(iEvent, pRecord, 0, 0, 0, 0) < 1) VLOG(3, "%s", "ECHEC");
}

bool CSocketClientChargePoint::bOcppEnabled() const
{
    return m_pDMDataBase && m_pDMDataBase->m_ConfigOCPP.m_Enable.iGetVal();
}

bool CSocketClientChargePoint::bExchange(DATA_MODEL::CMessageOCPP* pRequest,
                                         DATA_MODEL::CMessageResponseOCPP* pResponse)
{
    if (!m_pWebSocketClient) return false;
    DATA_MODEL::CMessageErrorOCPP error(nullptr, "CMessageErrorOCPP");
    m_bAwaitingCentralSystem = true;
    long lRet = m_pWebSocketClient->iWriteAndRead(pRequest, pResponse, &error, CS_ANSWER_TIMEOUT_MS, false);
    m_bAwaitingCentralSystem = false;
    return lRet == 0;
}

void CSocketClientChargePoint::UpdateCache(const std::string& szIdTag, DATA_MODEL::CDMIdTagInfo& info)
{
    if (szIdTag.empty()) return;
    DATA_MODEL::CConfigurationKey& keys = m_pDMDataBase->m_ConfigOCPP.m_ConfigurationKey;
    if (keys.m_LocalAuthListEnabled.iGetVal())
    {
        DATA_MODEL::CDMContainerIdTagInfo& local =
            m_pDMDataBase->m_SendLocalListRequest.m_LocalAuthorizationList;
        if (local.pFindAuthorizationData(szIdTag.c_str())) return;
    }
    if (keys.m_AuthorizationCacheEnabled.iGetVal())
        m_pDMDataBase->m_DMCacheAuthorizationList.pUpdate(szIdTag.c_str(), &info);
}

bool CSocketClientChargePoint::bLocalAnswer(const std::string& szIdTag, DATA_MODEL::CDMIdTagInfo& info)
{
    DATA_MODEL::CConfigurationKey& keys = m_pDMDataBase->m_ConfigOCPP.m_ConfigurationKey;
    if (keys.m_LocalAuthListEnabled.iGetVal())
    {
        DATA_MODEL::CDMContainerIdTagInfo& local =
            m_pDMDataBase->m_SendLocalListRequest.m_LocalAuthorizationList;
        Velmor::CRecursiveLockGuard lock(local.GetLock());
        if (DATA_MODEL::CDMAuthorizationData* p = local.pFindIdTag(szIdTag.c_str()))
        {
            DATA_MODEL::CDMContainerIdTagInfo::CopyIdTagInfo(info, p->m_IdTagInfo);
            return true;
        }
    }
    if (keys.m_AuthorizationCacheEnabled.iGetVal())
    {
        DATA_MODEL::CDMContainerIdTagInfo& cache = m_pDMDataBase->m_DMCacheAuthorizationList;
        Velmor::CRecursiveLockGuard lock(cache.GetLock());
        if (DATA_MODEL::CDMAuthorizationData* p = cache.pFindIdTag(szIdTag.c_str()))
            DATA_MODEL::CDMContainerIdTagInfo::CopyIdTagInfo(info, p->m_IdTagInfo);
        return true;
    }
    return false;
}

void CSocketClientChargePoint::PostToWorker(Velmor::socketFrame_t* pFrame)
{
    // A unit that sends faster than the central system answers is not read
    // while the worker has this many of its events.
    auto fnRoom = [this]() { return m_callbackManager.iGetQueueSize() < WORKER_PENDING_MAX; };
    while (m_bRun && bGetConnected() && !m_callbackManager.bWaitForRoom(fnRoom, Velmor::ROOM_RECHECK_MS))
    {
    }
    m_callbackManager.iPost(this, pFrame->hdr.command, 0, 0,
                            pFrame->GetDataSize() ? pFrame->pGetData() : nullptr, pFrame->GetDataSize(), 0);
}

// ---- configuration of a freshly connected unit ----

void CSocketClientChargePoint::ScheduleConfiguration(DATA_MODEL::CDMListChargePoint* pList, long lDelayMs)
{
    m_pConfigureList = pList;
    // Names the connection it is for: a unit that reconnects meanwhile gets
    // the configuration of its new connection only.
    Velmor::CMsg* pMsg = new Velmor::CMsg(this, true, WORKER_CONFIGURE, static_cast<int32_t>(m_iConnectionCount.load()),
                                          0, nullptr, 0, 0);
    m_callbackManager.iPostDelayed(pMsg, lDelayMs);
}

void CSocketClientChargePoint::OnConfigureAsync(Velmor::CMsg* pMsg)
{
    DATA_MODEL::CDMListChargePoint* pList = m_pConfigureList.load();
    if (!pMsg || !pList) return;
    if (static_cast<uint32_t>(pMsg->m_iParam1) != m_iConnectionCount.load() || !bGetConnected())
    {
        VLOG(7, "%s: connection gone before its configuration", m_szLabel.c_str());
        return;
    }
    try
    {
        VLOG(6, "m_WebSocketOCPP connected : %s", m_szLabel.c_str());
        pList->iSendConfigurationFromWorker(this);
    }
    catch (const std::exception& e)
    {
        VLOG(7, "%s", e.what());
        VLOG(3, "CSocketClientChargePoint destroyed ");
    }
}

// ---- events handed to the worker ----

void CSocketClientChargePoint::OnEvtAuthorize(Velmor::socketFrame_t* pFrame)
{
    PostToWorker(pFrame);
}

void CSocketClientChargePoint::OnEvtStartTransaction(Velmor::socketFrame_t* pFrame)
{
    PostToWorker(pFrame);
}

void CSocketClientChargePoint::OnEvtStopTransaction(Velmor::socketFrame_t* pFrame)
{
    PostToWorker(pFrame);
}

void CSocketClientChargePoint::OnEvtHeartbeat(Velmor::socketFrame_t* pFrame)
{
    PostToWorker(pFrame);
}

// ---- the worker ----

void CSocketClientChargePoint::OnEvtAuthorizeAsync(Velmor::CMsg* pMsg)
{
    DATA_MODEL::CAuthorizeRequest request(nullptr, "CAuthorizeRequest");
    DATA_MODEL::CAuthorizeResponse response(nullptr, "CAuthorizeResponse");
    DATA_MODEL::CDMIdTagInfo& info = response.m_IdTagInfo;
    info.m_Status.SetVal(STATUS_DISCONNECTED);
    if (!pMsg || pMsg->iReadObject(request) != 0) return;
    const std::string szIdTag = request.m_IdTag.szGetVal();
    if (m_bModeTagsEnroll.load())
    {
        // The application answers the unit once it has enrolled the badge.
        iPostMessage(EVT_CHARGEPOINT_Authorize, 0, 0, const_cast<char*>(szIdTag.c_str()),
                     static_cast<uint32_t>(szIdTag.size() + 1), 0);
        m_TimeLastTagEnrolled = lMonotonicMs();
        return;
    }
    bool bDecided;
    if (bOcppEnabled())
    {
        if (bExchange(&request, &response) && bIsAnswerStatus(info))
        {
            UpdateCache(szIdTag, info);
            bDecided = true;
        }
        else
        {
            PresetDisconnected(info);
            bDecided = bLocalAnswer(szIdTag, info);
            if (!bDecided)
            {
                bool bOffline =
                    m_pDMDataBase->m_ConfigOCPP.m_ConfigurationKey.m_AllowOfflineTxForUnknownId.iGetVal();
                info.m_Status.SetVal(bOffline ? "Accepted" : "Invalid");
            }
        }
    }
    else if (!bLocalAnswer(szIdTag, info))
        info.m_Status.SetVal("Invalid");
    Answer(EVT_CHARGEPOINT_Authorize, &response);
}

void CSocketClientChargePoint::OnEvtStartTransactionAsync(Velmor::CMsg* pMsg)
{
    DATA_MODEL::CStartTransactionRequest request(nullptr, "CStartTransactionRequest");
    DATA_MODEL::CStartTransactionResponse response(nullptr, "CStartTransactionResponse");
    response.m_IdTagInfo.m_Status.SetVal(STATUS_DISCONNECTED);
    if (pMsg && pMsg->iReadObject(request) == 0)
    {
        // Smart charging takes the new transaction into account.
        iPostMessage(EVT_CHARGEPOINT_StartTransaction, 0, 0, nullptr, 0, 0);
        response.m_TransactionId.SetVal(0);
        const std::string szIdTag = request.m_IdTag.szGetVal();
        if (bOcppEnabled())
        {
            if (bExchange(&request, &response) && bIsAnswerStatus(response.m_IdTagInfo))
                UpdateCache(szIdTag, response.m_IdTagInfo);
            else
            {
                // No usable answer (none, or only refusals that a failed
                // decoding may have half written): the unit learns that.
                response.m_TransactionId.SetVal(0);
                PresetDisconnected(response.m_IdTagInfo);
            }
        }
        m_pDMDataBase->AddStartTransaction();
        int iTransactionId = response.m_TransactionId.iGetVal();
        char szInfo[512];
        snprintf(
            szInfo, sizeof(szInfo),
            "Start Transaction ;Tag : %s;Transaction n° : %d;Wh : %d;connectorId : %d;reservationId : %d",
            szIdTag.c_str(), iTransactionId, request.m_MeterStart.iGetVal(), request.m_ConnectorId.iGetVal(),
            request.m_ReservationId.iGetVal());
        m_pDMDataBase->AddLogEventEV(5, szInfo);
        if (!szIdTag.empty())
            CDMConfigChargePoint::m_gFileBacklog.Add(
                szIdTag.c_str(), "%s;start;%s;%d;%d;%d;%s;%d;",
                request.m_Timestamp.szGetTimeString(false).c_str(), szIdTag.c_str(),
                request.m_MeterStart.iGetVal(), iTransactionId, request.m_ReservationId.iGetVal(),
                m_pDMDataBase->m_SerialNumber.szGetVal().c_str(), request.m_ConnectorId.iGetVal());
    }
    VLOG(6, "response.m_TransactionId = %d ", response.m_TransactionId.iGetVal());
    Answer(EVT_CHARGEPOINT_StartTransaction, &response);
}

void CSocketClientChargePoint::OnEvtStopTransactionAsync(Velmor::CMsg* pMsg)
{
    DATA_MODEL::CStopTransactionRequest request(nullptr, "CStopTransactionRequest");
    DATA_MODEL::CStopTransactionResponse response(nullptr, "CStopTransactionResponse");
    if (pMsg && pMsg->iReadObject(request) == 0)
    {
        VLOG(6, "request.m_TransactionId = %d ", request.m_TransactionId.iGetVal());
        const std::string szIdTag = request.m_IdTag.szGetVal();
        if (bOcppEnabled() && bExchange(&request, &response) && bIsAnswerStatus(response.m_IdTagInfo))
            UpdateCache(szIdTag, response.m_IdTagInfo);
        iPostMessage(EVT_CHARGEPOINT_StopTransaction, 0, 0, nullptr, 0, 0);
        m_pDMDataBase->AddStopTransaction();
        int iMeterStop = request.m_MeterStop.iGetVal();
        if (iMeterStop > 0) m_pDMDataBase->AddPowerValue(static_cast<uint32_t>(iMeterStop));
        char szInfo[512];
        snprintf(szInfo, sizeof(szInfo), "Stop Transaction ;Tag : %s;Transaction n° : %d;Wh : %d;Reason : %s",
                 szIdTag.c_str(), request.m_TransactionId.iGetVal(), iMeterStop,
                 request.m_Reason.szGetVal().c_str());
        m_pDMDataBase->AddLogEventEV(5, szInfo);
        if (!szIdTag.empty())
            CDMConfigChargePoint::m_gFileBacklog.Add(
                szIdTag.c_str(), "%s;stop;%s;%d;%d;;%s;;%s",
                request.m_Timestamp.szGetTimeString(false).c_str(), szIdTag.c_str(), iMeterStop,
                request.m_TransactionId.iGetVal(), m_pDMDataBase->m_SerialNumber.szGetVal().c_str(),
                request.m_Reason.szGetVal().c_str());
    }
    Answer(EVT_CHARGEPOINT_StopTransaction, &response);
}

void CSocketClientChargePoint::OnEvtHeartbeatAsync(Velmor::CMsg*)
{
    DATA_MODEL::CHeartbeatRequest request(nullptr, "CHeartbeatRequest");
    DATA_MODEL::CHeartbeatResponse response(nullptr, "CHeartBeatResponse");
    bool bAnswered = false;
    if (m_pWebSocketClient &&
        m_pWebSocketClient->iGetBootNotificationState() == DATA_MODEL::CBootNotificationResponse::eAccepted &&
        bExchange(&request, &response) && !response.m_CurrentTime.bIsNull())
    {
        bAnswered = true;
        if (Velmor::CClock::iSetSystemTime(response.m_CurrentTime.tmGetVal()) != 0)
            VLOG(3, "WS : error settimeofday");
    }
    // Without the central system's time the unit gets the manager's.
    if (!bAnswered) response.m_CurrentTime.SetVal(time(nullptr));
    Answer(EVT_CHARGEPOINT_Heartbeat, &response);
}

// ---- events of the socket thread ----

void CSocketClientChargePoint::OnEvtBootNotification(Velmor::socketFrame_t* pFrame)
{
    DATA_MODEL::CBootNotificationRequest request(nullptr, "CBootNotificationRequest");
    if (pFrame->iReadObject(request) != 0)
    {
        // Nothing is pushed or announced for a boot that cannot be read.
        VLOG(3, "%s", "ECHEC");
        return;
    }
    if (!request.m_ChargePointSerialNumber.szGetVal().empty())
        SetNamedSerial(request.m_ChargePointSerialNumber.szGetVal());
    const std::string szReference = szVersionDigits(szGetFileContent(m_szFirmwareVersionFile));
    if (!szReference.empty() && szReference != request.m_FirmwareVersion.szGetVal())
    {
        VLOG(6, "%s : firmware %s, reference %s: upload", m_szConnexionName.c_str(),
             request.m_FirmwareVersion.szGetVal().c_str(), szReference.c_str());
        iSendFile(m_szFirmwareUri, m_szFirmwareFile);
    }
    else
        SetConfigurationDone(true);
    std::string szModel = request.m_ChargePointModel.szGetVal();
    if (szModel.size() > 20) request.m_ChargePointModel.SetVal(szModel.substr(0, 20));
    CDMPPP& ppp = CDMConfigNetwork::m_gBoxNetwork.m_DMPPP;
    request.m_Iccid.SetVal(ppp.m_IccId.szGetVal().substr(0, 20));
    request.m_Imsi.SetVal(ppp.m_Imsi.szGetVal().substr(0, 20));
    std::string szFirmware =
        CWebSocketClient::szGetFirmwareVersion(request.m_FirmwareVersion.szGetVal().c_str());
    request.m_FirmwareVersion.SetVal(szFirmware);
    request.m_MeterType.SetVal(bIsMidMode(m_pDMDataBase->m_SerialNumber.szGetVal().c_str()) ? "MID" : "");
    if (m_pWebSocketClient)
    {
        // The session sends this request when it boots toward the central
        // system: it takes the unit's request whole.
        m_pWebSocketClient->TakeBootNotificationRequest(request);
    }
    iPostMessage(EVT_CHARGEPOINT_VersionSwKlx2, 0, 0, const_cast<char*>(szFirmware.c_str()),
                 static_cast<uint32_t>(szFirmware.size() + 1), 0);
    if (m_pWebSocketClient) m_pWebSocketClient->ResetBootNotificationState();
    SetBootNotificatioReceived(true);
}

void CSocketClientChargePoint::OnEvtStatusNotification(Velmor::socketFrame_t* pFrame)
{
    DATA_MODEL::CStatusNotificationRequest request(nullptr, "CStatusNotificationRequest");
    DATA_MODEL::CStatusNotificationResponse response(nullptr, "CStatusNotificationResponse");
    if (pFrame->iReadObject(request) == 0)
    {
        SetConfigurationDone(true);
        const std::string szStatus = request.m_Status.szGetVal();
        int iConnector = request.m_ConnectorId.iGetVal();
        // Connector 0 (or any other number) is the whole unit.
        if (iConnector != 2) m_pDMDataBase->m_StatusConnector1.SetVal(szStatus);
        if (iConnector != 1) m_pDMDataBase->m_StatusConnector2.SetVal(szStatus);
        m_pDMDataBase->UpdateStatus(szStatus);
        m_pDMDataBase->m_ErrorCode.SetVal(request.m_ErrorCode.szGetVal());
        if (m_pWebSocketClient && m_pWebSocketClient->bGetOcppConnected())
            m_pWebSocketClient->iWriteRequest(&request);
    }
    Answer(EVT_CHARGEPOINT_StatusNotification, &response);
}

void CSocketClientChargePoint::OnEvtDiagnosticsStatusNotification(Velmor::socketFrame_t* pFrame)
{
    DATA_MODEL::CDiagnosticsStatusNotificationRequest request(nullptr,
                                                              "CDiagnosticsStatusNotificationRequest");
    DATA_MODEL::CDiagnosticsStatusNotificationResponse response(nullptr,
                                                                "CDiagnosticsStatusNotificationResponse");
    if (pFrame->iReadObject(request) == 0 && m_pWebSocketClient) m_pWebSocketClient->iWriteRequest(&request);
    Answer(EVT_CHARGEPOINT_DiagnosticsStatusNotification, &response);
}

void CSocketClientChargePoint::OnEvtFirmwareStatusNotification(Velmor::socketFrame_t* pFrame)
{
    DATA_MODEL::CFirmwareStatusNotificationRequest request(nullptr, "CFirmwareStatusNotificationRequest");
    DATA_MODEL::CFirmwareStatusNotificationResponse response(nullptr, "CFirmwareStatusNotificationResponse");
    if (pFrame->iReadObject(request) == 0 && m_pWebSocketClient) m_pWebSocketClient->iWriteRequest(&request);
    Answer(EVT_CHARGEPOINT_FirmwareStatusNotification, &response);
}

void CSocketClientChargePoint::OnEvtMeterValues(Velmor::socketFrame_t* pFrame)
{
    DATA_MODEL::CMeterValuesRequest request(nullptr, "CMeterValuesRequest");
    DATA_MODEL::CMeterValuesResponse response(nullptr, "CMeterValuesResponse");
    if (pFrame->iReadObject(request) == 0)
    {
        VLOG(6, "request.m_TransactionId = %d ", request.m_TransactionId.iGetVal());
        // Readings the manager asked for itself (iGetMeterValues) feed the
        // energy history.
        if (pFrame->hdr.user1 != 0)
        {
            Velmor::CRecursiveLockGuard values(request.m_MeterValue.GetLock());
            for (Velmor::CObjectData* pv : request.m_MeterValue.GetChildren())
            {
                DATA_MODEL::CDMMeterValue* pValue = dynamic_cast<DATA_MODEL::CDMMeterValue*>(pv);
                if (!pValue) continue;
                for (Velmor::CObjectData* ps : pValue->m_SampledValue.GetChildren())
                {
                    DATA_MODEL::CDMSampledValue* pSample = dynamic_cast<DATA_MODEL::CDMSampledValue*>(ps);
                    uint32_t energy = 0;
                    if (pSample && pSample->m_Unit.szGetVal() == "Wh" &&
                        pSample->m_Measurand.szGetVal() == "Energy.Active.Import.Register" &&
                        bReadEnergy(pSample->m_Value.szGetVal(), energy))
                        m_pDMDataBase->AddPowerValue(energy);
                }
            }
        }
        if (bOcppEnabled() && m_pWebSocketClient)
        {
            if (!request.m_TransactionId.bIsNull())
            {
                // The worker sends it in turn with the transaction's start
                // and stop, and answers the unit.
                PostToWorker(pFrame);
                return;
            }
            m_pWebSocketClient->iWriteRequest(&request);
        }
    }
    Answer(EVT_CHARGEPOINT_MeterValues, &response);
}

void CSocketClientChargePoint::OnEvtMeterValuesAsync(Velmor::CMsg* pMsg)
{
    DATA_MODEL::CMeterValuesRequest request(nullptr, "CMeterValuesRequest");
    DATA_MODEL::CMeterValuesResponse response(nullptr, "CMeterValuesResponse");
    // Delivered, kept in the backlog or dropped with its count: the unit is
    // answered in every case.
    if (pMsg && pMsg->iReadObject(request) == 0 && bOcppEnabled()) bExchange(&request, &response);
    Answer(EVT_CHARGEPOINT_MeterValues, &response);
}

void CSocketClientChargePoint::OnEvtChangeConfiguration(Velmor::socketFrame_t* pFrame)
{
    DATA_MODEL::CChangeConfigurationRequest request(nullptr, "CChangeConfigurationRequest");
    if (pFrame->iReadObject(request) != 0)
    {
        VLOG(3, "%s", "ECHEC");
        return;
    }
    DATA_MODEL::CChangeConfigurationResponse response(nullptr, "CChangeConfigurationResponse");
    m_pDMDataBase->m_ConfigOCPP.m_ConfigurationKey.ChangeConfiguration(request.m_Key, request.m_Value,
                                                                       response.m_Status, true);
}

void CSocketClientChargePoint::OnEvtChargePointTic(Velmor::socketFrame_t* pFrame)
{
    DATA_MODEL::CTicRequest request(nullptr, "CTicRequest");
    if (pFrame->iReadObject(request) != 0) return;
    CTic tic;
    tic.m_iModeHC = request.m_IModeHC.iGetVal();
    tic.m_iCurrentPhase1 = request.m_ICurrentPhase1.iGetVal();
    tic.m_iCurrentMaxPhase1 = request.m_ICurrentPhase1.bIsNull() ? -1 : request.m_ICurrentMaxPhase1.iGetVal();
    tic.m_iCurrentPhase2 = request.m_ICurrentPhase2.iGetVal();
    tic.m_iCurrentMaxPhase2 = request.m_ICurrentPhase2.bIsNull() ? -1 : request.m_ICurrentMaxPhase2.iGetVal();
    tic.m_iCurrentPhase3 = request.m_ICurrentPhase3.iGetVal();
    tic.m_iCurrentMaxPhase3 = request.m_ICurrentPhase3.bIsNull() ? -1 : request.m_ICurrentMaxPhase3.iGetVal();
    VLOG(6, "%s ==> TIC :: L1_Max=%d ; L2_Max=%d ; L3_Max = %d ; L1=%d ; L2=%d ; L3 = %d",
         m_szConnexionName.c_str(), tic.m_iCurrentMaxPhase1, tic.m_iCurrentMaxPhase2, tic.m_iCurrentMaxPhase3,
         tic.m_iCurrentPhase1, tic.m_iCurrentPhase2, tic.m_iCurrentPhase3);
    iPostMessage(EVT_CHARGEPOINT_Tic, 6000, 0, &tic, sizeof(tic), 0);
}

void CSocketClientChargePoint::OnEvtChargePointConfigHardware(Velmor::socketFrame_t* pFrame)
{
    // The unit's descriptor refreshes the descriptor part of the record, and
    // only that part and only when it reads whole: a payload that goes on
    // never reaches the record's other members (OCPP parameters, lists).
    DATA_MODEL::CConfigKLX2 descriptor(nullptr, "CConfigKLX2");
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    if (pFrame->iReadObject(descriptor) != 0) return;
    SetNamedSerial(descriptor.m_SerialNumber.szGetVal());
    // The record's serial number and address are the manager's: a unit that
    // names another serial number is not this record's unit (it is not
    // taken), and an address is moved only by discovery.
    if (descriptor.m_SerialNumber.szGetVal() != m_pDMDataBase->m_SerialNumber.szGetVal())
    {
        VLOG(3, "%s : the unit describes itself as %s, not %s: not taken", m_szConnexionName.c_str(),
             descriptor.m_SerialNumber.szGetVal().c_str(), m_pDMDataBase->m_SerialNumber.szGetVal().c_str());
        return;
    }
    m_pDMDataBase->CopyDescriptor(descriptor);
    // The descriptor carries both connectors' statuses. An idle unit comes
    // out "Available"; a unit that describes itself while a connector is in
    // use (it reconnected during a transaction) keeps that connector's
    // status: read as "Available", a charging unit would drop out of the
    // site's consumption and never be reduced by smart charging.
    std::string szStatus = STATUS_AVAILABLE;
    for (const std::string& c : {descriptor.m_StatusConnector1.szGetVal(), descriptor.m_StatusConnector2.szGetVal()})
        if (!c.empty() && c != STATUS_AVAILABLE && c != STATUS_UNAVAILABLE)
        {
            szStatus = c;
            break;
        }
    m_pDMDataBase->UpdateStatus(szStatus);
}

void CSocketClientChargePoint::OnEvtChargePointMeasureMID(Velmor::socketFrame_t* pFrame)
{
    DATA_MODEL::CMeasureMID measure(nullptr, "CMeasureMID");
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    if (pFrame->iReadObject(measure) == 0) m_pDMDataBase->UpdateMeasureMID(measure);
}
