#include "ocpp/CWebSocketClient.h"

#include "ocpp/CBasicAuth.h"
#include "ocpp/CFirmwareLocation.h"
#include "ocpp/CIncomingRequest.h"
#include "ocpp/CTransferCommand.h"
#include "ocpp/CUpdateFilesLock.h"
#include "ocpp/HistoryFileName.h"
#include "shared/CParamOCPP.h"
#include "shared/CSecretFiles.h"
#include "shared/ChargePointInterface.h"

#include <libDataModel/CCancelReservationRequest.h>
#include <libDataModel/CCancelReservationResponse.h>
#include <libDataModel/CChangeAvailabilityRequest.h>
#include <libDataModel/CChangeAvailabilityResponse.h>
#include <libDataModel/CChangeConfigurationRequest.h>
#include <libDataModel/CChangeConfigurationResponse.h>
#include <libDataModel/CClearCacheRequest.h>
#include <libDataModel/CClearCacheResponse.h>
#include <libDataModel/CClearChargingProfileRequest.h>
#include <libDataModel/CClearChargingProfileResponse.h>
#include <libDataModel/CDataTransferRequest.h>
#include <libDataModel/CDataTransferResponse.h>
#include <libDataModel/CDiagnosticsStatusNotificationRequest.h>
#include <libDataModel/CDiagnosticsStatusNotificationResponse.h>
#include <libDataModel/CFirmwareStatusNotificationRequest.h>
#include <libDataModel/CGetCompositeScheduleRequest.h>
#include <libDataModel/CGetCompositeScheduleResponse.h>
#include <libDataModel/CGetConfigurationRequest.h>
#include <libDataModel/CGetConfigurationResponse.h>
#include <libDataModel/CGetDiagnosticsRequest.h>
#include <libDataModel/CGetDiagnosticsResponse.h>
#include <libDataModel/CGetLocalListVersionRequest.h>
#include <libDataModel/CGetLocalListVersionResponse.h>
#include <libDataModel/CRemoteStartTransactionRequest.h>
#include <libDataModel/CRemoteStartTransactionResponse.h>
#include <libDataModel/CRemoteStopTransactionRequest.h>
#include <libDataModel/CRemoteStopTransactionResponse.h>
#include <libDataModel/CReserveNowRequest.h>
#include <libDataModel/CReserveNowResponse.h>
#include <libDataModel/CResetRequest.h>
#include <libDataModel/CResetResponse.h>
#include <libDataModel/CSendLocalListRequest.h>
#include <libDataModel/CSendLocalListResponse.h>
#include <libDataModel/CSetChargingProfileRequest.h>
#include <libDataModel/CSetChargingProfileResponse.h>
#include <libDataModel/CTriggerMessageRequest.h>
#include <libDataModel/CTriggerMessageResponse.h>
#include <libDataModel/CUnlockConnectorRequest.h>
#include <libDataModel/CUnlockConnectorResponse.h>
#include <libDataModel/CUpdateFirmwareRequest.h>
#include <libDataModel/CUpdateFirmwareResponse.h>
#include <libDataModel/CWebSocketCallback.h>
#include <libVelmor/CClock.h>
#include <libVelmor/CFileConfig.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CPath.h>
#include <libVelmor/CPipe.h>
#include <libVelmor/CProcess.h>
#include <libVelmor/CSerialize.h>
#include <libVelmor/CSlotCallback.h>
#include <libVelmor/DateTimeText.h>
#include <libVelmor/FileUtils.h>
#include <libVelmor/FwErrors.h>
#include <libVelmor/JsonHelpers.h>
#include <libVelmor/StringUtils.h>

#include <civetweb.h>

#include <algorithm>
#include <arpa/inet.h>
#include <ctime>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
const char* const ZERO_TRANSACTION_ID = "\"transactionId\":0";
const char* const PATH_HISTORY = "/var/zolt/history/";
// The files of firmware jobs, shared by every charge point of the box.
const char* const PATH_TMP = "/tmp/";
const char* const PATH_UPDATE = "/var/update/";
const char* const FILE_UNIT_FIRMWARE = "KLX2.sfb";
const char* const FILE_LED_FIRMWARE = "ledmatrix.bin";
const char* const FILE_BOX_UPDATE = "update.zip";
// Where a unit takes its firmware and its LED matrix's.
const char* const URI_UNIT_FIRMWARE = "/update/KLX2_api_rest";
const char* const URI_LED_FIRMWARE = "/update/matrice_led_api_rest";
// The pause after a diagnostics upload.
const long DIAGNOSTICS_PAUSE_MS = 5000;
// The longest wait for one answer (a larger retry interval is cut to it).
const long ANSWER_WAIT_MAX_S = 24 * 3600;

// The connection whose civetweb receive thread is the calling thread, if any:
// that thread must never end its own connection.
thread_local const mg_connection* t_pReceivingConnection = nullptr;

const char* szOpcodeName(int iOpcode)
{
    switch (iOpcode)
    {
    case MG_WEBSOCKET_OPCODE_CONTINUATION:
        return "continuation";
    case MG_WEBSOCKET_OPCODE_TEXT:
        return "text";
    case MG_WEBSOCKET_OPCODE_BINARY:
        return "binary";
    case MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE:
        return "connection close";
    case MG_WEBSOCKET_OPCODE_PING:
        return "PING";
    case MG_WEBSOCKET_OPCODE_PONG:
        return "PONG";
    default:
        return "unknown";
    }
}

// A BootNotification answer whose interval is below 1 (which OCPP allows but
// the answer record refuses, losing the whole answer) with 60 s instead, the
// wait used for such an answer.
std::string szUsableBootAnswer(const Json::Value& root, const std::string& szFrame)
{
    if (root.size() < 3 || !root[2].isObject()) return szFrame;
    const Json::Value* pInterval = Velmor::pJsonMember(root[2], "interval");
    if (!pInterval || !pInterval->isInt() || pInterval->asInt() >= 1) return szFrame;
    Json::Value repaired = root;
    repaired[2]["interval"] = static_cast<int>(CWebSocketClient::PENDING_INTERVAL_S);
    return Velmor::szJsonToText(repaired);
}

// Runs a shell command and collects what it writes: its exit code, or -1.
int iRunCapture(const std::string& szCommand, std::string& szOutput)
{
    Velmor::CPipe pipe;
    Velmor::CProcess process(nullptr, "firewall");
    std::vector<std::string> argv = {Velmor::CProcess::szGetShell(), "-c", szCommand};
    if (process.iCreateProcess(nullptr, argv, nullptr, nullptr, &pipe, &pipe) != 0) return -1;
    char buf[512];
    ssize_t n;
    while ((n = pipe.iReadBytes(buf, sizeof(buf))) > 0)
        szOutput.append(buf, static_cast<size_t>(n));
    process.iWaitForExit(300);
    return process.iGetLastExitCode();
}

// civetweb writes a WebSocket frame's header and its payload with two
// sends; with Nagle's algorithm the payload then waits for the peer's delayed
// acknowledgement (about 40 ms) on every message. civetweb offers no option
// for its client sockets, so the process's TCP sockets toward the central
// system's port get TCP_NODELAY once connected (for a socket of another link
// to that port the option is just as harmless).
void SetNoDelayTowards(int iPort)
{
    DIR* d = opendir("/proc/self/fd");
    if (!d) return;
    while (struct dirent* e = readdir(d))
    {
        char* end = nullptr;
        long fd = strtol(e->d_name, &end, 10);
        if (*end || fd <= 2 || fd == dirfd(d)) continue;
        int iType = 0;
        socklen_t len = sizeof(iType);
        if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &iType, &len) != 0 || iType != SOCK_STREAM)
            continue;
        sockaddr_storage peer;
        len = sizeof(peer);
        if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
        int iPeerPort = -1;
        if (peer.ss_family == AF_INET) iPeerPort = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
        if (peer.ss_family == AF_INET6) iPeerPort = ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
        if (iPeerPort != iPort) continue;
        int one = 1;
        setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    closedir(d);
}

// Closes a connection that no other thread writes to any more: the close
// frame lets the peer end it at once, so that civetweb's receive thread
// stops without waiting for its read time-out.
void EndConnection(mg_connection* pConn)
{
    mg_lock_connection(pConn);
    mg_websocket_client_write(pConn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, "", 0);
    mg_unlock_connection(pConn);
    mg_close_connection(pConn);
}
} // namespace

const char* const CWebSocketClient::m_szOrigin = "Tavols\r\nSec-WebSocket-Protocol: ocpp1.6";
std::string CWebSocketClient::m_szCaFile;
std::atomic<bool> CWebSocketClient::m_bAnswerCallErrors(true);

void CWebSocketClient::SetProgramOptions(const std::string& szCaFile, bool bAnswerCallErrors)
{
    // Unchanged text is not written again: sessions may be reading it.
    if (m_szCaFile != szCaFile) m_szCaFile = szCaFile;
    m_bAnswerCallErrors = bAnswerCallErrors;
}

const CWebSocketClient::CIncomingAction CWebSocketClient::m_aIncomingActions[INCOMING_ACTIONS] = {
    {"ChangeAvailability", &CWebSocketClient::OnRequestChangeAvailability},
    {"ChangeConfiguration", &CWebSocketClient::OnRequestChangeConfiguration},
    {"ClearCache", &CWebSocketClient::OnRequestClearCache},
    {"DataTransfer", &CWebSocketClient::OnRequestDataTransfer},
    {"GetConfiguration", &CWebSocketClient::OnRequestGetConfiguration},
    {"RemoteStartTransaction", &CWebSocketClient::OnRequestRemoteStartTransaction},
    {"RemoteStopTransaction", &CWebSocketClient::OnRequestRemoteStopTransaction},
    {"Reset", &CWebSocketClient::OnRequestReset},
    {"UnlockConnector", &CWebSocketClient::OnRequestUnlockConnector},
    {"GetDiagnostics", &CWebSocketClient::OnRequestGetDiagnostics},
    {"UpdateFirmware", &CWebSocketClient::OnRequestUpdateFirmware},
    {"GetLocalListVersion", &CWebSocketClient::OnRequestGetLocalListVersion},
    {"SendLocalList", &CWebSocketClient::OnRequestSendLocalList},
    {"CancelReservation", &CWebSocketClient::OnRequestCancelReservation},
    {"ReserveNow", &CWebSocketClient::OnRequestReserveNow},
    {"ClearChargingProfile", &CWebSocketClient::OnRequestClearChargingProfile},
    {"GetCompositeSchedule", &CWebSocketClient::OnRequestGetCompositeSchedule},
    {"SetChargingProfile", &CWebSocketClient::OnRequestSetChargingProfile},
    {"TriggerMessage", &CWebSocketClient::OnRequestTriggerMessage},
};

CWebSocketClient::CWebSocketClient(Velmor::CObject* pDataBase, CParamOCPP& params, CSessionUnit& unit,
                                   const char* pszLabel)
    : CThreadCom(pDataBase, pszLabel), m_BootNotificationRequest(pDataBase, "CBootNotificationRequest"),
      m_BootNotificationResponse(pDataBase, "CBootNotificationResponse"),
      m_HeartbeatResponse(pDataBase, "CHeartBeatResponse"), m_Params(params), m_Unit(unit),
      m_bOcppConnected(this, "ocppConnected", 0, 0, 1, 0),
      m_DroppedTransactionMessages(pDataBase, "droppedTransactionMessages"), m_iUniqueRequestId(1),
      m_pConnectionHandle(nullptr), m_bModeSecure(false), m_pMessageResponseOCPP(nullptr),
      m_pMessageErrorOCPP(nullptr),
      m_eBootNotificationState(DATA_MODEL::CBootNotificationResponse::eRejected), m_iNbPingError(0),
      m_bDoBootNotification(false), m_bSendTriggeredBoot(false), m_callbackManager(this, "CCallbackManager"),
      m_bJobRefusedLogged(false), m_FrameAssembler(m_pRxBuffer), m_iLibraryInits(0)
{
    m_bOcppConnected.SetAttributeDynamic(true);
    for (uint32_t i = 0; i < INCOMING_ACTIONS; i++)
        m_mapMsg[m_aIncomingActions[i].szAction] = i;
    m_callbackManager.pAddCallback(
        EVT_CHARGEPOINT_FirmwareUpdate,
        new Velmor::CSlotCallback<CWebSocketClient>(this, &CWebSocketClient::OnFirmwareUpdateAsync));
    m_callbackManager.pAddCallback(
        EVT_CHARGEPOINT_GetDiagnostics,
        new Velmor::CSlotCallback<CWebSocketClient>(this, &CWebSocketClient::OnGetDiagnosticsAsync));
}

CWebSocketClient::~CWebSocketClient()
{
    RetireOrigin();
    iStop(true, false);
    ReleaseClosedConnections();
}

DATA_MODEL::CConfigurationKey& CWebSocketClient::Keys()
{
    return m_Params.m_ConfigurationKey;
}

bool CWebSocketClient::bIsEnabled()
{
    return m_Params.m_Enable.iGetVal();
}

// ---- set-up ----

void CWebSocketClient::Configure(long nNumPort, long lSizeDataMax, const char* szConnexionName)
{
    std::string szFile = szHistoryFileName(m_Unit.szSerialNumber());
    std::string szDir = Velmor::CPath::szResolve(PATH_HISTORY);
    if (!szFile.empty()) Velmor::iMakeDirectory(szDir, 0755);
    m_Backlog.SetFilename(szFile.empty() ? std::string() : szDir + szFile);
    m_Backlog.ReadFile();
    // After a restart the ids start again from 2 while stored texts may
    // still carry some of them: a resent text would then share its id with
    // another message. The ids go on above the highest one stored.
    uint32_t iStored = m_Backlog.iGetHighestUniqueId();
    {
        Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
        if (iStored > m_iUniqueRequestId) m_iUniqueRequestId = iStored;
    }
    {
        Velmor::CRecursiveLockGuard rx(m_RxLock);
        CThreadCom::Configure(nNumPort, lSizeDataMax, szConnexionName);
        m_FrameAssembler.SetCapacity(static_cast<size_t>(m_lSizeDataMax));
        m_FrameAssembler.Clear();
    }
    mg_init_library(m_bModeSecure ? MG_FEATURES_TLS : MG_FEATURES_DEFAULT);
    m_iLibraryInits++;
    AddFirewallRule(m_iNumPort.load());
}

void CWebSocketClient::AddFirewallRule(long nNumPort)
{
    int iPort = static_cast<int>(nNumPort);
    std::string szCheck = Velmor::string_format(
        "iptables -w 300 -W 100000 -C TCP_OUT -m tcp -p tcp --dport %d -j ACCEPT", iPort);
    if (Velmor::CProcess::iCmdSystem(szCheck.c_str(), 0, true) == 0) return;
    std::string szInsert = Velmor::string_format(
        "iptables -w 300 -W 100000 -I TCP_OUT -m tcp -p tcp --dport %d -j ACCEPT", iPort);
    std::string szOutput;
    if (iRunCapture(szInsert, szOutput) != 0) VLOG(3, "ERROR %s", szOutput.c_str());
}

int CWebSocketClient::iInitInstance()
{
    int iRet = CThreadCom::iInitInstance();
    for (uint32_t i = 0; i < INCOMING_ACTIONS; i++)
        if (m_aIncomingActions[i].handler)
            pAddCallback(
                i, new DATA_MODEL::CWebSocketCallback<CWebSocketClient>(this, m_aIncomingActions[i].handler));
    {
        // The jobs' worker starts with the first job (most sessions never
        // have one: a thread that only waits would cost its stack for
        // nothing).
        std::lock_guard<std::mutex> lock(m_JobWorkerLock);
        m_bJobsOpen = true;
    }
    return iRet;
}

int CWebSocketClient::iExitInstance()
{
    {
        std::lock_guard<std::mutex> lock(m_JobWorkerLock);
        m_bJobsOpen = false;
    }
    m_callbackManager.iStop(true, false);
    return CThreadCom::iExitInstance();
}

int CWebSocketClient::iStop(bool bWait, bool bForce)
{
    m_bRun = false;
    StopDynWait();
    Close();
    int iRet = CThreadCom::iStop(bWait, bForce);
    ReleaseClosedConnections();
    return iRet;
}

int CWebSocketClient::iMonitoring()
{
    return bGetConnected() ? 0 : -1;
}

// ---- state ----

void CWebSocketClient::SetOcppConnected(bool b)
{
    std::lock_guard<std::mutex> lock(m_OcppStateLock);
    m_bOcppConnected.SetVal(b);
    // The live state the installer's page reads (and since when).
    m_Params.m_Connection.Set(b);
}

bool CWebSocketClient::bGetOcppConnected()
{
    std::lock_guard<std::mutex> lock(m_OcppStateLock);
    return m_bOcppConnected.iGetVal();
}

uint32_t CWebSocketClient::iGetNextUniqueRequestId()
{
    if (m_RecursiveLock.iLock() != 0) return 0;
    uint32_t iId = ++m_iUniqueRequestId;
    m_RecursiveLock.UnLock();
    return iId;
}

uint32_t CWebSocketClient::iGetLastUniqueRequestId()
{
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    return m_iUniqueRequestId;
}

void CWebSocketClient::SendToUnit(uint16_t iEvent, Velmor::CObject* pRecord)
{
    m_Unit.WriteToUnit(iEvent, pRecord);
}

void CWebSocketClient::UpdateOcppConnexionStatus()
{
    SendToUnit(bGetOcppConnected() || !bIsEnabled() ? EVT_WEBSOCKET_CONNECTED : EVT_WEBSOCKET_DISCONNECTED,
               nullptr);
}

void CWebSocketClient::ResetBootNotificationState()
{
    // A triggered boot goes out at once, from the run thread: the link's
    // socket thread that calls here must not wait for the central system,
    // whose requests may be waiting meanwhile for an answer of this unit.
    if (m_bDoBootNotification.exchange(false))
    {
        m_bSendTriggeredBoot = true;
        // The run loop's wait ends for it.
        WakeDynWait();
    }
    else
        m_eBootNotificationState = DATA_MODEL::CBootNotificationResponse::eRejected;
}

void CWebSocketClient::SendTriggeredBoot()
{
    DATA_MODEL::CMessageErrorOCPP error(nullptr, "CMessageErrorOCPP");
    iWriteAndRead(&m_BootNotificationRequest, &m_BootNotificationResponse, &error, BOOT_TIMEOUT_MS, true);
}

bool CWebSocketClient::bWaitPass(long lDelayMs)
{
    m_bRunDynWait = true;
    return bDynWaitMs(lDelayMs, [this]() { return m_bSendTriggeredBoot.load(); });
}

std::string CWebSocketClient::szGetFirmwareVersion(const char* fwKLX2)
{
    Velmor::CFileConfig release;
    release.iLoad(Velmor::CPath::szResolve("/etc/os-release"));
    std::string szVersion = "B" + release.szGetParameter("BUILD_ID", "20123") + "-" + (fwKLX2 ? fwKLX2 : "");
    szVersion.erase(std::remove(szVersion.begin(), szVersion.end(), '"'), szVersion.end());
    if (szVersion.size() > 20) szVersion.resize(20);
    return szVersion;
}

// ---- connection ----

bool CWebSocketClient::bBuildOrigin(std::string& szOrigin)
{
    szOrigin = m_szOrigin;
    // No password, or the factory pair nobody chose: no credentials, the
    // handshake stays as it always was.
    if (m_szPassword.empty() || CParamOCPP::bFactoryCredentials(m_szUsername, m_szPassword)) return true;
    std::string szHeader, szRefusal;
    if (!CBasicAuth::bBuildHeader(m_szUsername, m_szPassword, CBasicAuth::szIdentityOfPath(m_szPath), szHeader,
                                  szRefusal))
    {
        VLOG(3, "WS : credentials for %s:%i/%s refused (%s): not connecting", m_szConnexionName.c_str(),
             static_cast<int>(m_iNumPort.load()), m_szPath.c_str(), szRefusal.c_str());
        return false;
    }
    // civetweb writes the origin text after "Origin: " and ends the line:
    // the header goes in as one more line of it.
    szOrigin += "\r\n" + szHeader;
    return true;
}

int CWebSocketClient::iConnect()
{
    ReleaseClosedConnections();
    {
        Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
        if (m_bConnected && m_pConnectionHandle) return 0;
    }
    Close();
    int iResult = -1;
    {
        Velmor::CRecursiveLockGuard rx(m_RxLock);
        Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
        const char* szHost = m_szConnexionName.c_str();
        int iPort = static_cast<int>(m_iNumPort.load());
        VLOG(7, "Connecting to %s:%i/%s", szHost, iPort, m_szPath.c_str());
        m_FrameAssembler.Clear();
        char szError[100] = {0};
        std::string szOrigin;
        // A certificate that does not verify matters to the installer:
        // logged where it is seen.
        const bool bVerify = m_bModeSecure && !m_szCaFile.empty();
        const int iFailLevel = bVerify ? 3 : 7;
        const std::string szCaFile = bVerify ? Velmor::CPath::szResolve(m_szCaFile) : std::string();
        mg_connection* pConn = nullptr;
        if (!bBuildOrigin(szOrigin))
            snprintf(szError, sizeof(szError), "credentials refused");
        else if (bVerify && access(szCaFile.c_str(), R_OK) != 0)
            // Never connected unverified when verification was asked for.
            snprintf(szError, sizeof(szError), "CA file %s not readable", szCaFile.c_str());
        else if (bVerify)
        {
            // civetweb would check the chain but not the name: the TLS
            // session is the tunnel's, verified before anything is sent.
            std::unique_ptr<CTlsTunnel> pTunnel(new CTlsTunnel);
            int iLocalPort = 0;
            std::string szTunnelError;
            if (pTunnel->iOpen(szHost, iPort, szCaFile, iLocalPort, szTunnelError) != 0)
                snprintf(szError, sizeof(szError), "%s", szTunnelError.c_str());
            else
            {
                pConn = mg_connect_websocket_client("127.0.0.1", iLocalPort, 0, szError, sizeof(szError),
                                                    m_szPath.c_str(), szOrigin.c_str(), &WebSocketDataHandler,
                                                    &WebSocketCloseHandler, this);
                if (pConn)
                {
                    m_pTunnel = std::move(pTunnel);
                    SetNoDelayTowards(iLocalPort);
                }
            }
        }
        else
            pConn = mg_connect_websocket_client(szHost, iPort, m_bModeSecure ? 1 : 0, szError, sizeof(szError),
                                                m_szPath.c_str(), szOrigin.c_str(), &WebSocketDataHandler,
                                                &WebSocketCloseHandler, this);
        m_pConnectionHandle = pConn;
        m_bConnected = pConn != nullptr;
        if (pConn)
        {
            SetNoDelayTowards(iPort);
            VLOG(7, "WS : Connected to %s:%i/%s\n", szHost, iPort, m_szPath.c_str());
            iResult = 0;
        }
        else
        {
            VLOG(iFailLevel, "WS : Connecting to %s:%i/%s FAILED", szHost, iPort, m_szPath.c_str());
            VLOG(iFailLevel, "WS : %s", szError);
        }
    }
    if (iResult != 0)
    {
        // Each session draws its own pause, so that the sessions of a site
        // do not call the central system back all in the same instant.
        long lPauseMs = m_ReconnectDelay.lNextMs();
        VLOG(7, "WS : next connection to %s:%i/%s in %ld ms", m_szConnexionName.c_str(),
             static_cast<int>(m_iNumPort.load()), m_szPath.c_str(), lPauseMs);
        m_bRunDynWait = true;
        bDynWaitMs(lPauseMs);
    }
    return iResult;
}

void CWebSocketClient::Close()
{
    mg_connection* pConn;
    bool bWasConnected;
    std::unique_ptr<CTlsTunnel> pTunnel;
    {
        Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
        bWasConnected = m_bConnected.load();
        m_bConnected = false;
        pConn = m_pConnectionHandle;
        m_pConnectionHandle = nullptr;
        pTunnel = std::move(m_pTunnel);
    }
    // Ends the TLS session (and so civetweb's side of the relay) at once,
    // outside every lock; its relay thread never waits for ours.
    pTunnel.reset();
    // A close on the way out (the session stops) is no fault.
    if (bWasConnected)
        VLOG(m_bRun ? 3 : 6, "WS : mg_close_connection to %s:%i/%s ", m_szConnexionName.c_str(),
             static_cast<int>(m_iNumPort.load()), m_szPath.c_str());
    SetOcppConnected(false);
    {
        // A caller waiting for an answer on this connection learns at once
        // that none can come.
        Velmor::CRecursiveLockGuard data(m_LockDataExchange);
        if (m_ExchangeResult == Velmor::FW_INPROGRESS)
        {
            m_ExchangeResult = Velmor::FWERR_GENERIC;
            m_EventRead.iSetEvent();
        }
    }
    if (!pConn) return;
    // civetweb frees the connection after joining its receive thread: from
    // that thread it is ended later (the data handler tells civetweb to stop
    // reading it), from any other thread at once, outside every lock the
    // receive thread may take.
    if (pConn == t_pReceivingConnection)
    {
        std::lock_guard<std::mutex> lock(m_ClosedLock);
        m_vClosedConnections.push_back(pConn);
    }
    else
        EndConnection(pConn);
}

void CWebSocketClient::ReleaseClosedConnections()
{
    if (t_pReceivingConnection) return;
    std::vector<mg_connection*> vClosed;
    {
        std::lock_guard<std::mutex> lock(m_ClosedLock);
        vClosed.swap(m_vClosedConnections);
    }
    for (mg_connection* pConn : vClosed)
        EndConnection(pConn);
}

// ---- writing ----

int CWebSocketClient::iWrite(int iOpcode, const char* pData, size_t lSize)
{
    int iRet = -1;
    {
        Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
        mg_connection* pConn = m_pConnectionHandle;
        if (pConn && m_bConnected)
        {
            mg_lock_connection(pConn);
            iRet = mg_websocket_client_write(pConn, iOpcode, pData, lSize);
            mg_unlock_connection(pConn);
        }
    }
    if (iRet < 1)
    {
        VLOG(3, "WS : write of %zu bytes (%s) failed", lSize, szOpcodeName(iOpcode));
        Close();
    }
    return iRet;
}

int CWebSocketClient::iWrite(uint8_t* pBuffer, long lSize)
{
    return iWrite(MG_WEBSOCKET_OPCODE_TEXT, reinterpret_cast<const char*>(pBuffer), lSize > 0 ? lSize : 0);
}

int CWebSocketClient::iWriteTxt(const char* pText, unsigned lSize)
{
    return iWrite(MG_WEBSOCKET_OPCODE_TEXT, pText, lSize);
}

int CWebSocketClient::iWritePing()
{
    static const char szPing[] = "PING"; // sent with its NUL: 5 bytes
    return iWrite(MG_WEBSOCKET_OPCODE_PING, szPing, sizeof(szPing));
}

int CWebSocketClient::iWritePong(const char* pData, size_t lSize)
{
    return iWrite(MG_WEBSOCKET_OPCODE_PONG, pData, lSize);
}

int CWebSocketClient::iWriteBin(const uint8_t* pData, size_t lSize)
{
    return iWrite(MG_WEBSOCKET_OPCODE_BINARY, reinterpret_cast<const char*>(pData), lSize);
}

// ---- exchanges ----

void CWebSocketClient::ArmExchange(const std::string& szUniqueId,
                                   DATA_MODEL::CMessageResponseOCPP* pMsgResponseOCPP,
                                   DATA_MODEL::CMessageErrorOCPP* pMsgErrorOCPP)
{
    Velmor::CRecursiveLockGuard data(m_LockDataExchange);
    m_szUniqueIdToWait = szUniqueId;
    m_pMessageResponseOCPP = pMsgResponseOCPP;
    m_pMessageErrorOCPP = pMsgErrorOCPP;
    m_ExchangeResult = Velmor::FW_INPROGRESS;
    m_EventRead.iResetEvent();
}

bool CWebSocketClient::bPauseBeforeRetry(long lWaitS)
{
    // Armed for no answer: only a close (a stop closes too) ends the wait
    // early.
    ArmExchange(std::string(), nullptr, nullptr);
    bool bClosed = m_EventRead.iWaitForEvent(static_cast<int>(lWaitS * 1000)) == 0;
    return !bClosed && bGetConnected();
}

namespace
{
// The text of a frame under another unique id (same compact form).
std::string szWithUniqueId(const std::string& szText, const std::string& szUniqueId)
{
    Json::Value root;
    std::string szError;
    if (!Velmor::bJsonParse(szText, root, szError) || !root.isArray() || root.size() < 2) return szText;
    root[1] = szUniqueId;
    return Velmor::szJsonToText(root) + "\n";
}

// The action of a CALL's text, for the logs.
std::string szActionOf(const std::string& szText)
{
    Json::Value root;
    std::string szError;
    if (!Velmor::bJsonParse(szText, root, szError) || !root.isArray() || root.size() < 3 ||
        !root[2].isString())
        return "?";
    return root[2].asString();
}
} // namespace

void CWebSocketClient::DropTransactionMessage(const std::string& szText, const char* szWhy)
{
    int iType = 0;
    std::string szId;
    CFrameAssembler::bReadFrameHead(szText, iType, szId);
    m_DroppedTransactionMessages.Increment();
    // The texts of a dropped start's transaction that wait for its id are
    // dropped in turn, never sent with 0.
    m_Backlog.LostStart(szText);
    VLOG(3, "WS : %s %s of charge point %s dropped (%s), %u transaction messages dropped so far",
         szActionOf(szText).c_str(), szId.c_str(), m_Unit.szSerialNumber().c_str(), szWhy,
         m_DroppedTransactionMessages.iGetCount());
}

long CWebSocketClient::lExchangeText(const std::string& szFirstText, const std::string& szFirstId,
                                     DATA_MODEL::CMessageResponseOCPP* pMsgResponseOCPP,
                                     DATA_MODEL::CMessageErrorOCPP* pMsgErrorOCPP)
{
    // For a transaction message an error answer, or an answer that cannot be
    // used, is a failed attempt as a missing answer is; any other message
    // takes what came (its caller reads the error object).
    const bool bTransaction = CBacklog::bIsTransactionMessage(szFirstText);
    std::string szText = szFirstText;
    std::string szId = szFirstId;
    long lResult = Velmor::FWERR_GENERIC;
    {
        Velmor::CRecursiveLockGuard exchange(m_LockExchange);
        int iAttempts = Keys().m_TransactionMessageAttempts.iGetVal();
        long lWaitS = std::min<long>(std::max(0, Keys().m_TransactionMessageRetryInterval.iGetVal()),
                                     ANSWER_WAIT_MAX_S);
        int iAttempt = 0;
        for (;;)
        {
            ArmExchange(szId, pMsgResponseOCPP, pMsgErrorOCPP);
            iAttempt++;
            if (iWriteTxt(szText.data(), static_cast<unsigned>(szText.size())) < 1)
            {
                lResult = Velmor::FWERR_GENERIC;
                break;
            }
            if (m_EventRead.iWaitForEvent(static_cast<int>(lWaitS * 1000)) == 0)
            {
                VLOG(7, "OK");
                Velmor::CRecursiveLockGuard data(m_LockDataExchange);
                lResult = m_ExchangeResult;
            }
            else
            {
                VLOG(3, "FAIL");
                lResult = Velmor::FWERR_TIMEOUT;
                bool bAttemptsLeft = iAttempts > 0;
                if (bAttemptsLeft) Velmor::CClock::SleepMs(1000);
                // An answer that came during the pause is this attempt's.
                Velmor::CRecursiveLockGuard data(m_LockDataExchange);
                if (m_ExchangeResult != Velmor::FW_INPROGRESS)
                    lResult = m_ExchangeResult;
                else
                    iAttempts--;
            }
            if (lResult == ANSWER_ERROR || lResult == ANSWER_UNUSABLE)
            {
                if (!bTransaction)
                {
                    lResult = 0;
                    break;
                }
                VLOG(3, "WS : %s %s %s (attempt %d)", szActionOf(szText).c_str(), szId.c_str(),
                     lResult == ANSWER_ERROR ? "answered with a CALLERROR" : "answered unusably", iAttempt);
                if (--iAttempts <= 0)
                {
                    lResult = ANSWER_REFUSED;
                    break;
                }
                // This id was answered: the next attempt goes under a new one.
                if (!bPauseBeforeRetry(lWaitS))
                {
                    lResult = Velmor::FWERR_GENERIC;
                    break;
                }
                szId = std::to_string(iGetNextUniqueRequestId());
                szText = szWithUniqueId(szFirstText, szId);
                continue;
            }
            if (lResult != Velmor::FWERR_TIMEOUT || iAttempts <= 0) break;
        }
        ArmExchange(std::string(), nullptr, nullptr);
        Velmor::CRecursiveLockGuard data(m_LockDataExchange);
        m_ExchangeResult = 0;
    }
    if (lResult == ANSWER_REFUSED)
        DropTransactionMessage(szFirstText, "refused on every attempt");
    else if (lResult != 0)
    {
        VLOG(3, "FAIL to exchange with CS, close connection");
        Close();
    }
    return lResult;
}

long CWebSocketClient::lWriteAndRead(DATA_MODEL::CMessageOCPP* pObject,
                                     DATA_MODEL::CMessageResponseOCPP* pMsgResponseOCPP,
                                     DATA_MODEL::CMessageErrorOCPP* pMsgErrorOCPP, bool bPassOK,
                                     bool* pbAnswered)
{
    if (pbAnswered) *pbAnswered = false;
    if (!pObject || !bIsEnabled()) return 0;
    std::string szId = std::to_string(iGetNextUniqueRequestId());
    std::string szText = szBuildText(pObject, szId);
    long lResult = Velmor::FWERR_GENERIC;
    // A transaction message without its transaction id waits in the backlog
    // until the id is known.
    if (bGetConnected() && szText.find(ZERO_TRANSACTION_ID) == std::string::npos)
        lResult = lExchangeText(szText, szId, pMsgResponseOCPP, pMsgErrorOCPP);
    if (lResult == 0)
    {
        if (pbAnswered) *pbAnswered = true;
        return 0;
    }
    VLOG(3, "WS no response or rejected");
    // A refused transaction message was dropped (and counted): never kept.
    if (lResult != ANSWER_REFUSED) m_Backlog.Add(szText);
    return bPassOK ? 0 : lResult;
}

long CWebSocketClient::iWriteAndRead(DATA_MODEL::CMessageOCPP* pObject,
                                     DATA_MODEL::CMessageResponseOCPP* pMsgResponseOCPP,
                                     DATA_MODEL::CMessageErrorOCPP* pMsgErrorOCPP, long /*iTimeOut*/,
                                     bool bPassOK)
{
    return lWriteAndRead(pObject, pMsgResponseOCPP, pMsgErrorOCPP, bPassOK, nullptr);
}

long CWebSocketClient::lResendText(const std::string& szText, const std::string& szUniqueId,
                                   DATA_MODEL::CMessageResponseOCPP* pMsgResponseOCPP,
                                   DATA_MODEL::CMessageErrorOCPP* pMsgErrorOCPP)
{
    if (!bIsEnabled() || !bGetConnected()) return Velmor::FWERR_GENERIC;
    return lExchangeText(szText, szUniqueId, pMsgResponseOCPP, pMsgErrorOCPP);
}

void CWebSocketClient::WriteOnce(const std::string& szText)
{
    bool bSent = false;
    if (bGetConnected() && szText.find(ZERO_TRANSACTION_ID) == std::string::npos)
        bSent = iWriteTxt(szText.data(), static_cast<unsigned>(szText.size())) >= 1;
    if (!bSent)
    {
        VLOG(3, "WS no response or rejected");
        m_Backlog.Add(szText);
    }
}

std::string CWebSocketClient::szBuildText(DATA_MODEL::CMessageOCPP* pObject, const std::string& szUniqueId)
{
    pObject->SetUniqueId(szUniqueId.c_str());
    Json::Value root;
    std::string szText;
    pObject->BuildJson(root, &szText);
    return szText;
}

long CWebSocketClient::iWriteRequest(DATA_MODEL::CMessageOCPP* pObject)
{
    if (!pObject || !bIsEnabled()) return 0;
    WriteOnce(szBuildText(pObject, std::to_string(iGetNextUniqueRequestId())));
    return 0;
}

long CWebSocketClient::iWriteResponse(DATA_MODEL::CMessageOCPP* pObject, const char* uniqueId)
{
    if (!pObject || !bIsEnabled()) return 0;
    WriteOnce(szBuildText(pObject, uniqueId ? uniqueId : ""));
    return 0;
}

void CWebSocketClient::WriteCallError(const std::string& szUniqueId, const char* szCode,
                                      const std::string& szDescription)
{
    if (!m_bAnswerCallErrors || szUniqueId.empty() || !bIsEnabled()) return;
    DATA_MODEL::CMessageErrorOCPP error(nullptr, "CMessageErrorOCPP");
    error.SetError(szCode, szDescription);
    std::string szText = szBuildText(&error, szUniqueId);
    VLOG(4, "WS : %s", szText.c_str());
    if (bGetConnected()) iWriteTxt(szText.data(), static_cast<unsigned>(szText.size()));
}

const char* CWebSocketClient::szDecodeFaultCode(int eFault)
{
    switch (eFault)
    {
    case DATA_MODEL::CMessageOCPP::FAULT_TYPE:
        return "TypeConstraintViolation";
    case DATA_MODEL::CMessageOCPP::FAULT_PROPERTY:
        return "PropertyConstraintViolation";
    default:
        return "FormationViolation";
    }
}

bool CWebSocketClient::bAnswerDecodeFault(const DATA_MODEL::CMessageOCPP& request)
{
    if (!m_bAnswerCallErrors) return false;
    static const char* const aszDescription[] = {
        "Payload does not fit the action",
        "A payload field has the wrong type",
        "A payload field has a value out of its constraints",
    };
    int eFault = request.eGetDecodeFault();
    if (eFault < 0 || eFault > DATA_MODEL::CMessageOCPP::FAULT_PROPERTY) eFault = 0;
    WriteCallError(request.szGetUniqueId(), szDecodeFaultCode(eFault), aszDescription[eFault]);
    return true;
}

long CWebSocketClient::iWriteToBacklog(DATA_MODEL::CMessageOCPP* pObject)
{
    if (!pObject) return 0;
    m_Backlog.Add(szBuildText(pObject, std::to_string(iGetNextUniqueRequestId())));
    return 0;
}

// ---- receiving ----

int CWebSocketClient::WebSocketDataHandler(mg_connection* conn, int flags, char* data, size_t data_len,
                                           void* user_data)
{
    CWebSocketClient* pClient = static_cast<CWebSocketClient*>(user_data);
    t_pReceivingConnection = conn;
    int iRet = pClient->iOnWebSocketData(conn, flags, data, data_len);
    t_pReceivingConnection = nullptr;
    return iRet;
}

void CWebSocketClient::WebSocketCloseHandler(const mg_connection*, void*)
{
    // A connection that dies without a close frame is noticed by the next
    // write that fails.
}

int CWebSocketClient::iOnWebSocketData(mg_connection* conn, int flags, char* data, size_t data_len)
{
    int iOpcode = flags & 0x0f;
    VLOG(7, "msgtypename = %s", szOpcodeName(iOpcode));
    Velmor::CRecursiveLockGuard rx(m_RxLock);
    {
        // Data of a connection that was replaced or closed is not ours any
        // more: civetweb is told to stop reading it.
        Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
        if (conn != m_pConnectionHandle) return 0;
    }
    switch (iOpcode)
    {
    case MG_WEBSOCKET_OPCODE_PING:
        iWritePong(data, data_len);
        break;
    case MG_WEBSOCKET_OPCODE_PONG:
        m_iNbPingError = 0;
        break;
    case MG_WEBSOCKET_OPCODE_TEXT:
    {
        long lUsed = 0;
        lDispatchTrame(reinterpret_cast<uint8_t*>(data), static_cast<long>(data_len), &lUsed);
        break;
    }
    case MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE:
        VLOG(3, "is_close");
        Close();
        return 0;
    default:
        break;
    }
    Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
    return conn == m_pConnectionHandle ? 1 : 0;
}

long CWebSocketClient::lDispatchTrame(uint8_t* pFrameData, long lSizeTotal, long* plUsed)
{
    Velmor::CRecursiveLockGuard rx(m_RxLock);
    std::vector<std::string> vFrames, vRefused;
    if (pFrameData && lSizeTotal > 0)
        m_FrameAssembler.Append(reinterpret_cast<const char*>(pFrameData), static_cast<size_t>(lSizeTotal),
                                vFrames, &vRefused);
    for (const std::string& szFrame : vRefused)
        RefuseFrame(szFrame);
    for (const std::string& szFrame : vFrames)
        DispatchFrame(szFrame);
    if (plUsed) *plUsed = lSizeTotal;
    return 1;
}

void CWebSocketClient::DispatchFrame(const std::string& szFrame)
{
    VLOG(6, "WS : %s", szFrame.c_str());
    Json::Value root;
    std::string szError;
    if (!Velmor::bJsonParse(szFrame, root, szError) || !root.isArray()) return;
    int iType = root.size() > 0 && root[0].isInt() ? root[0].asInt() : 0;
    if (root.size() < 2 || iType < DATA_MODEL::CMessageOCPP::CALL)
    {
        VLOG(7, "%s", szFrame.c_str());
        return;
    }
    std::string szUniqueId = root[1].isString() ? root[1].asString() : std::string();
    {
        Velmor::CRecursiveLockGuard data(m_LockDataExchange);
        if (m_ExchangeResult == Velmor::FW_INPROGRESS && iType != DATA_MODEL::CMessageOCPP::CALL)
        {
            if (m_szUniqueIdToWait.empty() || szUniqueId != m_szUniqueIdToWait)
            {
                VLOG(6, "szUniqueId = %s", szUniqueId.c_str());
                return;
            }
            Json::Value answer;
            if (iType == DATA_MODEL::CMessageOCPP::CALLRESULT)
            {
                std::string szAnswer = szFrame;
                if (m_pMessageResponseOCPP == &m_BootNotificationResponse)
                    szAnswer = szUsableBootAnswer(root, szFrame);
                long lDecoded =
                    m_pMessageResponseOCPP ? m_pMessageResponseOCPP->DecodeJson(answer, szAnswer.c_str()) : 0;
                if (lDecoded != 0)
                    VLOG(3, "WS : answer %s does not decode (%ld)", szUniqueId.c_str(), lDecoded);
                m_ExchangeResult = lDecoded == 0 ? 0 : ANSWER_UNUSABLE;
            }
            else if (iType == DATA_MODEL::CMessageOCPP::CALLERROR)
            {
                if (m_pMessageErrorOCPP) m_pMessageErrorOCPP->DecodeJson(answer, szFrame.c_str());
                VLOG(3, "%s", szFrame.c_str());
                m_ExchangeResult = ANSWER_ERROR;
            }
            else
                return;
            m_EventRead.iSetEvent();
            return;
        }
    }
    if (iType != DATA_MODEL::CMessageOCPP::CALL) return;
    if (root.size() < 3 || !root[2].isString())
    {
        // Without an action nothing can be served (without an id nothing
        // is answered either).
        VLOG(6, "WS : CALL without action");
        WriteCallError(szUniqueId, "FormationViolation", "The CALL has no action");
        return;
    }
    std::string szAction = root[2].asString();
    auto it = m_mapMsg.find(szAction);
    std::string szArgument = szFrame;
    if (it == m_mapMsg.end() || m_CallbackMap.iDispatchMessage(it->second, &szArgument[0]) != 0)
    {
        VLOG(6, "WS : %s not supported", szAction.c_str());
        WriteCallError(szUniqueId, "NotImplemented", "Action not supported");
    }
}

void CWebSocketClient::RefuseFrame(const std::string& szFrame)
{
    int iType = 0;
    std::string szUniqueId;
    // Without a type and an id nothing can be answered nor awaited.
    if (!CFrameAssembler::bReadFrameHead(szFrame, iType, szUniqueId)) return;
    const std::string szWhy = Velmor::bJsonDepthWithin(szFrame.data(), szFrame.size())
                                  ? std::string("The frame is not well-formed JSON")
                                  : "The frame is " + Velmor::szJsonTooDeep();
    if (iType == DATA_MODEL::CMessageOCPP::CALL)
    {
        VLOG(4, "WS : CALL %s refused: %s", szUniqueId.c_str(), szWhy.c_str());
        WriteCallError(szUniqueId, "FormationViolation", szWhy);
        return;
    }
    if (iType != DATA_MODEL::CMessageOCPP::CALLRESULT && iType != DATA_MODEL::CMessageOCPP::CALLERROR) return;
    Velmor::CRecursiveLockGuard data(m_LockDataExchange);
    if (m_ExchangeResult != Velmor::FW_INPROGRESS || m_szUniqueIdToWait.empty() ||
        szUniqueId != m_szUniqueIdToWait)
        return;
    VLOG(3, "WS : answer %s unusable: %s", szUniqueId.c_str(), szWhy.c_str());
    m_ExchangeResult = ANSWER_UNUSABLE;
    m_EventRead.iSetEvent();
}

// ---- run loop ----

int CWebSocketClient::iBootNotification()
{
    DATA_MODEL::CMessageErrorOCPP error(nullptr, "CMessageErrorOCPP");
    // The status of an earlier answer is never taken for this one.
    m_BootNotificationResponse.m_Status.SetVal("");
    bool bAnswered = false;
    int iResult = static_cast<int>(
        lWriteAndRead(&m_BootNotificationRequest, &m_BootNotificationResponse, &error, true, &bAnswered));
    if (!bAnswered)
    {
        bDynWait(WS_WAIT_S);
        return iResult;
    }
    const char* szHost = m_szConnexionName.c_str();
    int iPort = static_cast<int>(m_iNumPort.load());
    const char* szPath = m_szPath.c_str();
    const std::string szStatus = m_BootNotificationResponse.m_Status.szGetVal();
    Velmor::CDMInt& interval = m_BootNotificationResponse.m_Interval;
    if (szStatus == "Accepted")
    {
        const Velmor::CDMTime& currentTime = m_BootNotificationResponse.m_CurrentTime;
        if (!currentTime.bIsNull() && Velmor::CClock::iSetSystemTime(currentTime.tmGetVal()) != 0)
            VLOG(3, "WS : error settimeofday");
        VLOG(6, "WS : BootNotificationState ACCEPTED to %s:%i/%s ", szHost, iPort, szPath);
        m_eBootNotificationState = DATA_MODEL::CBootNotificationResponse::eAccepted;
        if (!interval.bIsNull()) Keys().m_HeartbeatInterval.SetVal(interval.iGetVal());
        m_Backlog.iTryToSendAll(this);
        SetOcppConnected(true);
        SendToUnit(EVT_CHARGEPOINT_BootNotification, &m_BootNotificationResponse);
        SendToUnit(EVT_WEBSOCKET_CONNECTED, nullptr);
        return iResult;
    }
    if (szStatus == "Pending")
    {
        VLOG(6, "WS : BootNotificationState PENDING to %s:%i/%s ", szHost, iPort, szPath);
        if (interval.bIsNull() || interval.iGetVal() < 1) interval.SetVal(PENDING_INTERVAL_S);
        m_eBootNotificationState = DATA_MODEL::CBootNotificationResponse::ePending;
        bDynWait(interval.iGetVal());
    }
    else
    {
        VLOG(6, "WS : BootNotificationState REJECTED to %s:%i/%s ", szHost, iPort, szPath);
        m_eBootNotificationState = DATA_MODEL::CBootNotificationResponse::eRejected;
        Close();
        // Without a usable interval the next attempt still waits, so that a
        // refusing central system is not called in a tight loop.
        bDynWait(interval.bIsNull() || interval.iGetVal() < 1 ? REJECTED_INTERVAL_S : interval.iGetVal());
    }
    SetOcppConnected(false);
    SendToUnit(EVT_WEBSOCKET_DISCONNECTED, nullptr);
    return iResult;
}

int CWebSocketClient::iRunThread()
{
    m_bRun = true;
    m_eBootNotificationState = DATA_MODEL::CBootNotificationResponse::eRejected;
    m_BootNotificationResponse.m_Status.SetVal("");
    SetOcppConnected(false);
    long lPingCountdown = 0;
    m_iNbPingError = 0;
    int iResult = 0;
    while (m_bRun)
    {
        if (m_bSendTriggeredBoot.exchange(false))
        {
            SendTriggeredBoot();
            continue;
        }
        bool bW = bGetConnected();
        bool bL = m_Unit.bUnitConnected();
        bool bB = m_Unit.bUnitBooted();
        int iState = m_eBootNotificationState.load();
        if (bW && !bL)
        {
            bDynWait(WS_WAIT_S);
            m_eBootNotificationState = DATA_MODEL::CBootNotificationResponse::eRejected;
            SetOcppConnected(false);
            VLOG(6, "WS : WS connected, KLX2 %s disconnected",
                 m_Unit.szUnitAddress().c_str());
        }
        else if (!bW && bL)
        {
            SetOcppConnected(false);
            SendToUnit(EVT_WEBSOCKET_DISCONNECTED, nullptr);
            iConnect();
            m_iNbPingError = 0;
            lPingCountdown = Keys().m_WebSocketPingInterval.iGetVal();
            m_HeartbeatResponse.m_CurrentTime.SetVal(time(nullptr));
            SendToUnit(EVT_CHARGEPOINT_Heartbeat, &m_HeartbeatResponse);
        }
        else if (bW && bL && bB && iState == DATA_MODEL::CBootNotificationResponse::eAccepted)
        {
            // 15 s on average, drawn like the pause after a failed
            // connection: the sessions of a site, started together, would
            // otherwise pass in step and all notice a lost central system,
            // and call it again, in the same instant.
            long lPassMs = m_ReconnectDelay.lNextMs();
            bWaitPass(lPassMs);
            // The connection may have gone during the wait: the unit is not
            // told that the session is usable then. A triggered boot is sent
            // first.
            if (!m_bRun || !bGetConnected() || m_bSendTriggeredBoot) continue;
            SendToUnit(EVT_WEBSOCKET_CONNECTED, nullptr);
            SetOcppConnected(true);
            m_Backlog.iTryToSendAll(this);
            int iPingInterval = Keys().m_WebSocketPingInterval.iGetVal();
            if (bIsEnabled() && iPingInterval >= 1)
            {
                lPingCountdown -= (lPassMs + 500) / 1000;
                if (lPingCountdown < 1)
                {
                    if (m_iNbPingError > Keys().m_TransactionMessageAttempts.iGetVal())
                        Close();
                    else
                    {
                        m_iNbPingError++;
                        lPingCountdown = iPingInterval;
                        iWritePing();
                    }
                }
            }
        }
        else if (bW && bL && bB)
            iResult = iBootNotification();
        else
        {
            bWaitPass(WS_WAIT_S * 1000L);
            SetOcppConnected(false);
            SendToUnit(EVT_WEBSOCKET_DISCONNECTED, nullptr);
        }
    }
    SetOcppConnected(false);
    m_bRun = false;
    return iResult;
}

// ---- central-system requests ----

namespace
{

const char* const RESTART_COMMAND = "echo \"sleep 5 ; reboot\" | at now";
// Entries of the local list pushed to a unit with one request.
const int UNIT_LOCAL_LIST_MAX = 20;

// The common sequence of a request without own effects: decoded, relayed,
// answered with the unit's status when it is one of the action's, else with
// the preset one.
template <class TRequest, class TResponse, size_t N>
void RelayRequest(CWebSocketClient& client, unsigned char* pFrame, const char* szAction, uint16_t iCommand,
                  const char* szPreset, const char* const (&aszStatus)[N])
{
    CIncomingRequest<TRequest, TResponse> in(client, szAction, pFrame);
    in.m_Preset.m_Status.SetVal(szPreset);
    if (in.bDecoded() && in.bRelay(iCommand)) in.KeepStatusIn(aszStatus);
    in.SendAnswer();
}

// The text a job message carries (up to its first NUL).
std::string szMessageText(const Velmor::CMsg* pMsg)
{
    if (!pMsg || !pMsg->m_pData) return std::string();
    std::string szText(static_cast<const char*>(pMsg->m_pData), pMsg->m_iDataSize);
    return szText.substr(0, szText.find('\0'));
}

// A path the system builds itself, placed into a command as it is: only
// letters, digits and "/._+-" (anything else is refused, never quoted, since
// some commands hand it to a second shell through `at`).
bool bIsPlainPath(const std::string& szPath)
{
    if (szPath.empty()) return false;
    for (char c : szPath)
        if (!isalnum(static_cast<unsigned char>(c)) && !strchr("/._+-", c)) return false;
    return true;
}

} // namespace

void CWebSocketClient::RequestDatabaseSave()
{
    iPostMessage(Velmor::EVT_DATABASE_SAVE, 0, 0, nullptr, 0, 0);
}

void CWebSocketClient::OnRequestChangeAvailability(unsigned char* pFrame)
{
    RelayRequest<DATA_MODEL::CChangeAvailabilityRequest, DATA_MODEL::CChangeAvailabilityResponse>(
        *this, pFrame, "ChangeAvailability", CMD_CHARGEPOINT_ChangeAvailability, "Rejected",
        DATA_MODEL::CChangeAvailabilityResponse::pszAvailabilityStatus);
}

void CWebSocketClient::OnRequestChangeConfiguration(unsigned char* pFrame)
{
    CIncomingRequest<DATA_MODEL::CChangeConfigurationRequest, DATA_MODEL::CChangeConfigurationResponse> in(
        *this, "ChangeConfiguration", pFrame);
    in.m_Preset.m_Status.SetVal("Rejected");
    if (in.bDecoded() && in.bRelay(CMD_CHARGEPOINT_ChangeConfiguration))
    {
        in.KeepStatusIn(DATA_MODEL::CChangeConfigurationResponse::pszConfigurationStatus);
        // The manager's copy follows the unit, as far as the central system
        // may change it there.
        if (in.m_Unit.m_Status.szGetVal() == "Accepted")
        {
            Keys().ChangeConfiguration(in.m_Request.m_Key, in.m_Request.m_Value, in.m_Unit.m_Status, false);
            RequestDatabaseSave();
        }
    }
    in.SendAnswer();
}

void CWebSocketClient::OnRequestClearCache(unsigned char* pFrame)
{
    CIncomingRequest<DATA_MODEL::CClearCacheRequest, DATA_MODEL::CClearCacheResponse> in(*this, "ClearCache",
                                                                                         pFrame);
    in.m_Preset.m_Status.SetVal("Rejected");
    if (in.bDecoded() && in.bRelay(CMD_CHARGEPOINT_ClearCache))
    {
        in.KeepStatusIn(DATA_MODEL::CClearCacheResponse::pszClearCacheStatus);
        if (in.m_Unit.m_Status.szGetVal() == "Accepted")
        {
            // The fixed tag stays authorised, without expiry. The link's
            // lookups never see the cache empty.
            m_Unit.ClearAuthorizationCache();
            RequestDatabaseSave();
        }
    }
    in.SendAnswer();
}

void CWebSocketClient::OnRequestDataTransfer(unsigned char* pFrame)
{
    RelayRequest<DATA_MODEL::CDataTransferRequest, DATA_MODEL::CDataTransferResponse>(
        *this, pFrame, "DataTransfer", CMD_CHARGEPOINT_DataTransfer, "Rejected",
        DATA_MODEL::CDataTransferResponse::pszDataTransferStatus);
}

void CWebSocketClient::OnRequestGetConfiguration(unsigned char* pFrame)
{
    // No preset: without the unit's answer both key lists stay empty.
    CIncomingRequest<DATA_MODEL::CGetConfigurationRequest, DATA_MODEL::CGetConfigurationResponse> in(
        *this, "GetConfiguration", pFrame);
    if (in.bDecoded()) in.bRelay(CMD_CHARGEPOINT_GetConfiguration);
    in.SendAnswer();
}

void CWebSocketClient::OnRequestRemoteStartTransaction(unsigned char* pFrame)
{
    RelayRequest<DATA_MODEL::CRemoteStartTransactionRequest, DATA_MODEL::CRemoteStartTransactionResponse>(
        *this, pFrame, "RemoteStartTransaction", CMD_CHARGEPOINT_RemoteStartTransaction, "Rejected",
        DATA_MODEL::CRemoteStartTransactionResponse::pszStatusType);
}

void CWebSocketClient::OnRequestRemoteStopTransaction(unsigned char* pFrame)
{
    RelayRequest<DATA_MODEL::CRemoteStopTransactionRequest, DATA_MODEL::CRemoteStopTransactionResponse>(
        *this, pFrame, "RemoteStopTransaction", CMD_CHARGEPOINT_RemoteStopTransaction, "Rejected",
        DATA_MODEL::CRemoteStopTransactionResponse::pszStatusType);
}

void CWebSocketClient::OnRequestReset(unsigned char* pFrame)
{
    CIncomingRequest<DATA_MODEL::CResetRequest, DATA_MODEL::CResetResponse> in(*this, "Reset", pFrame);
    in.m_Preset.m_Status.SetVal("Rejected");
    if (in.bDecoded())
    {
        if (in.bRelay(CMD_CHARGEPOINT_Reset)) in.KeepStatusIn(DATA_MODEL::CResetResponse::pszStatusType);
        // The master unit's reset restarts the box as well, whatever the
        // unit answered: the answer still leaves before the restart.
        if (m_Unit.bIsMasterUnit())
        {
            VLOG(5, "Reset of the master unit: %s", RESTART_COMMAND);
            if (Velmor::CProcess::iCmdSystem(RESTART_COMMAND, 0, true) != 0)
                VLOG(3, "ERROR %s", RESTART_COMMAND);
        }
    }
    in.SendAnswer();
}

void CWebSocketClient::OnRequestUnlockConnector(unsigned char* pFrame)
{
    RelayRequest<DATA_MODEL::CUnlockConnectorRequest, DATA_MODEL::CUnlockConnectorResponse>(
        *this, pFrame, "UnlockConnector", CMD_CHARGEPOINT_UnlockConnector, "NotSupported",
        DATA_MODEL::CUnlockConnectorResponse::pszStatusType);
}

// A request beyond the worker's queue is answered here, at once, and its
// failure reported: without a file name for diagnostics (none will come).
// The notification does not wait: this thread reads its answer.
void CWebSocketClient::OnRequestGetDiagnostics(unsigned char* pFrame)
{
    DATA_MODEL::CGetDiagnosticsRequest request(this, "CGetDiagnosticsRequest");
    if (bAnsweredUndecodable(request, pFrame) || bPostJob(EVT_CHARGEPOINT_GetDiagnostics, pFrame)) return;
    LogJobRefused("GetDiagnostics");
    DATA_MODEL::CGetDiagnosticsResponse response(this, "CGetDiagnosticsResponse");
    iWriteResponse(&response, request.szGetUniqueId());
    NotifyDiagnosticsStatus("UploadFailed", false);
}

void CWebSocketClient::OnRequestUpdateFirmware(unsigned char* pFrame)
{
    DATA_MODEL::CUpdateFirmwareRequest request(this, "CUpdateFirmwareRequest");
    if (bAnsweredUndecodable(request, pFrame) || bPostJob(EVT_CHARGEPOINT_FirmwareUpdate, pFrame)) return;
    LogJobRefused("UpdateFirmware");
    DATA_MODEL::CUpdateFirmwareResponse response(this, "CUpdateFirmwareResponse");
    iWriteResponse(&response, request.szGetUniqueId());
    NotifyFirmwareStatus("DownloadFailed");
}

// A request of a worker's job that does not decode is answered here, at
// once, rather than after the worker's current job.
bool CWebSocketClient::bAnsweredUndecodable(DATA_MODEL::CMessageOCPP& request, const unsigned char* pFrame)
{
    Json::Value root;
    return request.DecodeJson(root, reinterpret_cast<const char*>(pFrame)) != 0 && bAnswersCallErrors() &&
           bAnswerDecodeFault(request);
}

bool CWebSocketClient::bPostJob(uint32_t iEvent, unsigned char* pFrame)
{
    // Only this thread posts jobs: the queue cannot grow between the check
    // and the post.
    if (!m_callbackManager.bAcceptsMoreFrom(iGetObjectId(), JOB_QUEUE_MAX + 1, JOB_QUEUE_BYTES_MAX)) return false;
    const char* szFrame = reinterpret_cast<const char*>(pFrame);
    uint32_t iSize = szFrame ? static_cast<uint32_t>(strlen(szFrame)) : 0;
    {
        // Started here for the first job, unless the session is ending (its
        // exit stops the worker, which must not start again after it).
        std::lock_guard<std::mutex> lock(m_JobWorkerLock);
        if (m_bJobsOpen && !m_callbackManager.bIsRunning()) m_callbackManager.iCreateThread(false, 30000);
    }
    m_callbackManager.iPost(this, iEvent, 0, 0, szFrame, iSize, 0);
    m_bJobRefusedLogged = false;
    return true;
}

void CWebSocketClient::LogJobRefused(const char* szAction)
{
    if (m_bJobRefusedLogged) return;
    m_bJobRefusedLogged = true;
    VLOG(3, "%s : %s refused, %d jobs wait already: reported failed", m_szLabel.c_str(), szAction,
         static_cast<int>(JOB_QUEUE_MAX));
}

void CWebSocketClient::OnRequestGetLocalListVersion(unsigned char* pFrame)
{
    CIncomingRequest<DATA_MODEL::CGetLocalListVersionRequest, DATA_MODEL::CGetLocalListVersionResponse> in(
        *this, "GetLocalListVersion", pFrame);
    // Without the unit's answer the version the manager holds is answered
    // (an answer must carry one).
    Velmor::CDMInt& stored = m_Unit.StoredLocalList().m_ListVersion;
    in.m_Preset.m_ListVersion.SetVal(stored.bIsNull() ? 0 : stored.iGetVal());
    if (in.bDecoded() && in.bRelay(CMD_CHARGEPOINT_GetLocalListVersion))
    {
        if (in.m_Unit.m_ListVersion.bIsNull())
            in.m_Unit.m_ListVersion.SetVal(in.m_Preset.m_ListVersion.iGetVal());
        else
            stored.SetVal(in.m_Unit.m_ListVersion.iGetVal());
    }
    in.SendAnswer();
}

void CWebSocketClient::MergeLocalList(DATA_MODEL::CSendLocalListRequest& request, const char* szFrame)
{
    // An entry without idTagInfo takes its tag out of the list (a tag the
    // central system withdrew must not stay authorised offline).
    Json::Value root;
    std::string szError;
    const Json::Value* pEntries = nullptr;
    if (Velmor::bJsonParse(szFrame, root, szError) && root.isArray() && root.size() > 3 && root[3].isObject())
        pEntries = Velmor::pJsonMember(root[3], "localAuthorizationList");
    DATA_MODEL::CDMContainerIdTagInfo& stored = m_Unit.StoredLocalList().m_LocalAuthorizationList;
    DATA_MODEL::CDMContainerIdTagInfo& received = request.m_LocalAuthorizationList;
    int iSize = received.iGetSize();
    for (int i = 0; i < iSize; i++)
    {
        DATA_MODEL::CDMAuthorizationData* pEntry = received.pGetElementAt(i);
        if (!pEntry) continue;
        const std::string szTag = pEntry->m_IdTag.szGetVal();
        bool bHasInfo = pEntries && pEntries->isArray() &&
                        static_cast<Json::ArrayIndex>(i) < pEntries->size() && (*pEntries)[i].isObject() &&
                        (*pEntries)[i].isMember("idTagInfo");
        if (bHasInfo)
            stored.pUpdate(szTag.c_str(), &pEntry->m_IdTagInfo);
        else
            while (stored.iRemoveIdTag(szTag.c_str()) == 0)
            {
            }
    }
}

void CWebSocketClient::OnRequestSendLocalList(unsigned char* pFrame)
{
    CIncomingRequest<DATA_MODEL::CSendLocalListRequest, DATA_MODEL::CSendLocalListResponse> in(
        *this, "SendLocalList", pFrame);
    in.m_Preset.m_Status.SetVal("NotSupported");
    if (in.bDecoded())
    {
        DATA_MODEL::CSendLocalListRequest& stored = m_Unit.StoredLocalList();
        // The unit gets the head of the stored list, not what was received.
        DATA_MODEL::CSendLocalListRequest remote(this, "CSendLocalListRequest");
        {
            // The link's lookups see the list before or after the update.
            Velmor::CRecursiveLockGuard lock(stored.m_LocalAuthorizationList.GetLock());
            stored.iUpdate(in.m_Request);
            MergeLocalList(in.m_Request, reinterpret_cast<const char*>(pFrame));
            m_Unit.BuildUnitLocalList(remote, UNIT_LOCAL_LIST_MAX);
        }
        if (in.bRelay(CMD_CHARGEPOINT_SendLocalList, &remote))
            in.KeepStatusIn(DATA_MODEL::CSendLocalListResponse::pszStatusType);
    }
    in.SendAnswer();
    if (in.bDecoded()) RequestDatabaseSave();
}

void CWebSocketClient::OnRequestCancelReservation(unsigned char* pFrame)
{
    RelayRequest<DATA_MODEL::CCancelReservationRequest, DATA_MODEL::CCancelReservationResponse>(
        *this, pFrame, "CancelReservation", CMD_CHARGEPOINT_CancelReservation, "Rejected",
        DATA_MODEL::CCancelReservationResponse::pszStatusType);
}

void CWebSocketClient::OnRequestReserveNow(unsigned char* pFrame)
{
    RelayRequest<DATA_MODEL::CReserveNowRequest, DATA_MODEL::CReserveNowResponse>(
        *this, pFrame, "ReserveNow", CMD_CHARGEPOINT_ReserveNow, "Rejected",
        DATA_MODEL::CReserveNowResponse::pszStatusType);
}

void CWebSocketClient::OnRequestClearChargingProfile(unsigned char* pFrame)
{
    CIncomingRequest<DATA_MODEL::CClearChargingProfileRequest, DATA_MODEL::CClearChargingProfileResponse> in(
        *this, "ClearChargingProfile", pFrame);
    in.m_Preset.m_Status.SetVal("Unknown");
    if (in.bDecoded())
    {
        if (in.bRelay(CMD_CHARGEPOINT_ClearChargingProfile))
            in.KeepStatusIn(DATA_MODEL::CClearChargingProfileResponse::pszClearChargingProfileStatus);
        Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
        m_Unit.StoredChargingProfile().Reset();
    }
    in.SendAnswer();
    if (in.bDecoded()) RequestDatabaseSave();
}

void CWebSocketClient::OnRequestGetCompositeSchedule(unsigned char* pFrame)
{
    RelayRequest<DATA_MODEL::CGetCompositeScheduleRequest, DATA_MODEL::CGetCompositeScheduleResponse>(
        *this, pFrame, "GetCompositeSchedule", CMD_CHARGEPOINT_GetCompositeSchedule, "Rejected",
        DATA_MODEL::CGetCompositeScheduleResponse::pszGetCompositeScheduleStatus);
}

void CWebSocketClient::OnRequestSetChargingProfile(unsigned char* pFrame)
{
    CIncomingRequest<DATA_MODEL::CSetChargingProfileRequest, DATA_MODEL::CSetChargingProfileResponse> in(
        *this, "SetChargingProfile", pFrame);
    in.m_Preset.m_Status.SetVal("NotSupported");
    bool bStored = false;
    if (in.bDecoded() && in.bRelay(CMD_CHARGEPOINT_SetChargingProfile))
    {
        in.KeepStatusIn(DATA_MODEL::CSetChargingProfileResponse::pszStatusType);
        // The last profile is kept for smart charging: the decoded request
        // replaces every field of the stored one (null ones included). It is
        // copied rather than decoded again into the stored record, whose
        // decoding would send it to the unit once more.
        Velmor::ustring profile;
        Velmor::CSerialize writer(&profile, true, false, true);
        if (in.m_Request.iSerialize(writer) == 0)
        {
            Velmor::CRecursiveLockGuard lock(m_RecursiveLock);
            Velmor::CSerialize reader(&profile, false, false, true);
            bStored = m_Unit.StoredChargingProfile().iSerialize(reader) == 0;
        }
    }
    in.SendAnswer();
    if (bStored) RequestDatabaseSave();
}

void CWebSocketClient::OnRequestTriggerMessage(unsigned char* pFrame)
{
    CIncomingRequest<DATA_MODEL::CTriggerMessageRequest, DATA_MODEL::CTriggerMessageResponse> in(
        *this, "TriggerMessage", pFrame);
    in.m_Preset.m_Status.SetVal("NotImplemented");
    if (in.bDecoded())
    {
        VLOG(6, "WS : %s", reinterpret_cast<const char*>(pFrame));
        // A pending BootNotification is retried at once; a triggered one
        // forwards the unit's next boot at once.
        if (m_eBootNotificationState == DATA_MODEL::CBootNotificationResponse::ePending) StopDynWait();
        if (in.m_Request.m_RequestedMessage.szGetVal() == "BootNotification") m_bDoBootNotification = true;
        if (in.bRelay(CMD_CHARGEPOINT_TriggerMessage))
            in.KeepStatusIn(DATA_MODEL::CTriggerMessageResponse::pszTriggerMessageStatus);
    }
    in.SendAnswer();
}

// ---- firmware update and diagnostics (the worker) ----

void CWebSocketClient::NotifyFirmwareStatus(const char* szStatus)
{
    DATA_MODEL::CFirmwareStatusNotificationRequest notification(this, "CFirmwareStatusNotificationRequest");
    notification.m_Status.SetVal(szStatus);
    iWriteRequest(&notification);
}

void CWebSocketClient::NotifyDiagnosticsStatus(const char* szStatus, bool bWait)
{
    DATA_MODEL::CDiagnosticsStatusNotificationRequest notification(this,
                                                                   "CDiagnosticsStatusNotificationRequest");
    DATA_MODEL::CDiagnosticsStatusNotificationResponse answer(this, "CDiagnosticsStatusNotificationResponse");
    DATA_MODEL::CMessageErrorOCPP error(this, "CMessageErrorOCPP");
    notification.m_Status.SetVal(szStatus);
    if (bWait)
        iWriteAndRead(&notification, &answer, &error, BOOT_TIMEOUT_MS, true);
    else
        iWriteRequest(&notification);
}

int CWebSocketClient::iDownload(const CFirmwareLocation& location, const std::string& szFile)
{
    std::string szTarget = Velmor::CPath::szResolve(szFile);
    if (!bIsPlainPath(szTarget)) return Velmor::FWERR_INVALID_ARGUMENT_VALUE;
    // The location is one quoted argument: nothing in it reaches the shell.
    std::string szCommand = CTransferCommand::szDownload(location, szTarget);
    if (szCommand.empty()) return Velmor::FWERR_INVALID_ARGUMENT_VALUE;
    return Velmor::CProcess::iCmdSystem(szCommand.c_str(), 0, true);
}

int CWebSocketClient::iInstallPackage(const char* szFile)
{
    std::string szPath = Velmor::CPath::szResolve(szFile ? szFile : "");
    if (!bIsPlainPath(szPath)) return Velmor::FWERR_INVALID_ARGUMENT_VALUE;
    std::string szCommand = "echo \"rauc install " + szPath + "\" | at now";
    VLOG(6, "start Update : %s", szCommand.c_str());
    return Velmor::CProcess::iCmdSystem(szCommand.c_str(), 0, true);
}

int CWebSocketClient::iInstallPackageZip(const char* szFile)
{
    std::string szPath = Velmor::CPath::szResolve(szFile ? szFile : "");
    std::string szDir = Velmor::CPath::szResolve(PATH_UPDATE);
    if (!bIsPlainPath(szPath) || !bIsPlainPath(szDir)) return Velmor::FWERR_INVALID_ARGUMENT_VALUE;
    Velmor::CProcess::iCmdSystem(("rm -rf  " + szDir + "*").c_str(), 0, true);
    Velmor::CProcess::iCmdSystem(("mkdir " + szDir).c_str(), 0, true);
    int iResult = Velmor::CProcess::iCmdSystem(("unzip -o -d " + szDir + " " + szPath).c_str(), 0, true);
    if (iResult != 0) return iResult;
    std::string szCommand = "echo \"cd " + szDir + " && " + szDir + "install.sh\" | at now";
    VLOG(6, "start Update : %s", szCommand.c_str());
    return Velmor::CProcess::iCmdSystem(szCommand.c_str(), 0, true);
}

const char* CWebSocketClient::szRunFirmwareUpdate(const std::string& szLocation)
{
    CFirmwareLocation location(szLocation);
    const CFirmwareLocation::eKind eKind = location.eGetKind();
    if (eKind == CFirmwareLocation::eUnusable)
    {
        VLOG(3, "Firmware location refused: %s", szLocation.c_str());
        return "DownloadFailed";
    }
    if (eKind == CFirmwareLocation::eUnknown)
    {
        VLOG(4, "Firmware of an unknown kind, nothing done: %s", location.szGetPath().c_str());
        return nullptr;
    }
    // One job at a time uses the box's update files, whichever charge
    // point it came for; a job of another unit holds them for one transfer
    // at most.
    CUpdateFilesLock files;
    if (!files.bOwns())
    {
        VLOG(3, "The update files stayed in use by another job: this one is given up");
        return "DownloadFailed";
    }
    if (eKind == CFirmwareLocation::eUnitFirmware || eKind == CFirmwareLocation::eLedFirmware)
    {
        bool bUnit = eKind == CFirmwareLocation::eUnitFirmware;
        const char* szName = bUnit ? FILE_UNIT_FIRMWARE : FILE_LED_FIRMWARE;
        if (iDownload(location, std::string(PATH_TMP) + szName) != 0) return "DownloadFailed";
        // The unit reports its own installation.
        if (m_Unit.iSendFileToUnit(bUnit ? URI_UNIT_FIRMWARE : URI_LED_FIRMWARE, szName) != 0)
            return "DownloadFailed";
        return nullptr;
    }
    if (files.bInstallerPending())
    {
        VLOG(3, "A box update is being installed: this one is refused");
        return "DownloadFailed";
    }
    NotifyFirmwareStatus("Downloading");
    const std::string szPackage = std::string(PATH_TMP) + FILE_BOX_UPDATE;
    if (iDownload(location, szPackage) != 0) return "DownloadFailed";
    NotifyFirmwareStatus("Downloaded");
    NotifyFirmwareStatus("Installing");
    int iResult = eKind == CFirmwareLocation::eBundle ? iInstallPackage(szPackage.c_str())
                                                      : iInstallPackageZip(szPackage.c_str());
    if (iResult != 0) return "InstallationFailed";
    files.InstallerScheduled();
    return "Installed";
}

void CWebSocketClient::OnFirmwareUpdateAsync(Velmor::CMsg* pMsg)
{
    std::string szFrame = szMessageText(pMsg);
    DATA_MODEL::CUpdateFirmwareRequest request(this, "CUpdateFirmwareRequest");
    DATA_MODEL::CUpdateFirmwareResponse response(this, "CUpdateFirmwareResponse");
    Json::Value root;
    bool bDecoded = request.DecodeJson(root, szFrame.c_str()) == 0;
    // The answer comes first, also for a request that cannot be decoded.
    iWriteResponse(&response, request.szGetUniqueId());
    const char* szLast = bDecoded ? szRunFirmwareUpdate(request.m_Location.szGetVal()) : "DownloadFailed";
    if (szLast) NotifyFirmwareStatus(szLast);
}

void CWebSocketClient::OnGetDiagnosticsAsync(Velmor::CMsg* pMsg)
{
    std::string szFrame = szMessageText(pMsg);
    DATA_MODEL::CGetDiagnosticsRequest request(this, "CGetDiagnosticsRequest");
    DATA_MODEL::CGetDiagnosticsResponse response(this, "CGetDiagnosticsResponse");
    const std::string szFileName = "logs_" + Velmor::GetCurrentDateTime(false) + ".tar.gz";
    Json::Value root;
    bool bDecoded = request.DecodeJson(root, szFrame.c_str()) == 0;
    // A request that cannot be decoded is answered without a file name: no
    // file will come.
    if (bDecoded) response.m_FileName.SetVal(szFileName);
    iWriteResponse(&response, request.szGetUniqueId());
    if (!bDecoded)
    {
        NotifyDiagnosticsStatus("UploadFailed");
        return;
    }
    NotifyDiagnosticsStatus("Uploading");
    const std::string szLocation = request.m_Location.szGetVal();
    const std::string szVar = Velmor::CPath::szResolve("/var");
    // The file name stays the last part of the target's path: a location
    // with a query or a fragment is refused.
    const std::string szTarget = CFirmwareLocation(szLocation).szUploadTarget(szFileName);
    int iResult = Velmor::FWERR_INVALID_ARGUMENT_VALUE;
    if (szTarget.empty() || !bIsPlainPath(szVar))
        VLOG(3, "Diagnostics location refused: %s", szLocation.c_str());
    else
    {
        // The target is one quoted argument: nothing in it reaches the
        // shell. The files that hold secrets stay out of the archive.
        std::string szCommand = "tar chzf - " + CSecretFiles::szTarExcludes(szVar) + "-C " + szVar + " log -C " +
                                szVar + " zolt | " + CTransferCommand::szUpload(szTarget);
        iResult = Velmor::CProcess::iCmdSystem(szCommand.c_str(), 0, true);
        Velmor::CClock::SleepMs(DIAGNOSTICS_PAUSE_MS);
    }
    NotifyDiagnosticsStatus(iResult == 0 ? "Uploaded" : "UploadFailed");
}
