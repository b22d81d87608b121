#include "ocpp/CWebSocketClient.h"

#include "ocpp/CBasicAuth.h"
#include "ocpp/HistoryFileName.h"
#include "shared/CParamOCPP.h"
#include "shared/ChargePointInterface.h"

#include <libDataModel/CWebSocketCallback.h>
#include <libVelmor/CClock.h>
#include <libVelmor/CFileConfig.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CPath.h>
#include <libVelmor/CPipe.h>
#include <libVelmor/CProcess.h>
#include <libVelmor/CSerialize.h>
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
const char* const PATH_HISTORY = "/var/zolt/history/";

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

void CWebSocketClient::SetProgramOptions(const std::string& szCaFile, bool bAnswerCallErrors)
{
    // Unchanged text is not written again: sessions may be reading it.
    if (m_szCaFile != szCaFile) m_szCaFile = szCaFile;
    m_bAnswerCallErrors = bAnswerCallErrors;
}

CWebSocketClient::CWebSocketClient(Velmor::CObject* pDataBase, CParamOCPP& params, CSessionUnit& unit,
                                   const char* pszLabel)
    : COcppExchange(pDataBase, params, unit, pszLabel),
      m_BootNotificationRequest(pDataBase, "CBootNotificationRequest"),
      m_BootNotificationResponse(pDataBase, "CBootNotificationResponse"),
      m_HeartbeatResponse(pDataBase, "CHeartBeatResponse"),
      m_bOcppConnected(this, "ocppConnected", 0, 0, 1, 0), m_pConnectionHandle(nullptr), m_bModeSecure(false),
      m_eBootNotificationState(DATA_MODEL::CBootNotificationResponse::eRejected), m_iNbPingError(0),
      m_bDoBootNotification(false), m_bSendTriggeredBoot(false), m_Jobs(*this), m_Handlers(*this, m_Jobs),
      m_FrameAssembler(m_pRxBuffer), m_iLibraryInits(0)
{
    m_bOcppConnected.SetAttributeDynamic(true);
    m_pBootAnswer = &m_BootNotificationResponse;
    for (uint32_t i = 0; i < INCOMING_ACTIONS; i++)
        m_mapMsg[COcppRequestHandlers::m_aIncomingActions[i].szAction] = i;
}

CWebSocketClient::~CWebSocketClient()
{
    RetireOrigin();
    iStop(true, false);
    ReleaseClosedConnections();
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
        if (COcppRequestHandlers::m_aIncomingActions[i].handler)
            pAddCallback(i, new DATA_MODEL::CWebSocketCallback<COcppRequestHandlers>(
                                &m_Handlers, COcppRequestHandlers::m_aIncomingActions[i].handler));
    m_Jobs.Open();
    return iRet;
}

int CWebSocketClient::iExitInstance()
{
    m_Jobs.CloseAndStop();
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

namespace
{
// to takes every field of from (both records of the same class).
void CopyRecord(Velmor::CObject& from, Velmor::CObject& to)
{
    Velmor::ustring bytes;
    Velmor::CSerialize writer(&bytes, true, false, false);
    if (from.iSerialize(writer) != 0) return;
    Velmor::CSerialize reader(&bytes, false, false, false);
    to.iSerialize(reader);
}
} // namespace

void CWebSocketClient::TakeBootNotificationRequest(DATA_MODEL::CBootNotificationRequest& request)
{
    std::lock_guard<std::mutex> lock(m_BootRequestLock);
    CopyRecord(request, m_BootNotificationRequest);
}

void CWebSocketClient::CopyBootNotificationRequest(DATA_MODEL::CBootNotificationRequest& copy)
{
    std::lock_guard<std::mutex> lock(m_BootRequestLock);
    CopyRecord(m_BootNotificationRequest, copy);
}

void CWebSocketClient::KeepBootUniqueId(DATA_MODEL::CBootNotificationRequest& sent)
{
    std::lock_guard<std::mutex> lock(m_BootRequestLock);
    m_BootNotificationRequest.SetUniqueId(sent.szGetUniqueId());
}

void CWebSocketClient::SendTriggeredBoot()
{
    DATA_MODEL::CMessageErrorOCPP error(nullptr, "CMessageErrorOCPP");
    DATA_MODEL::CBootNotificationRequest request(nullptr, "CBootNotificationRequest");
    CopyBootNotificationRequest(request);
    iWriteAndRead(&request, &m_BootNotificationResponse, &error, BOOT_TIMEOUT_MS, true);
    KeepBootUniqueId(request);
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

void CWebSocketClient::RequestDatabaseSave()
{
    iPostMessage(Velmor::EVT_DATABASE_SAVE, 0, 0, nullptr, 0, 0);
}

// ---- connection ----

bool CWebSocketClient::bBuildOrigin(std::string& szOrigin)
{
    szOrigin = m_szOrigin;
    // No password, or the factory pair nobody chose: no credentials, the
    // handshake stays as it always was.
    if (m_szPassword.empty() || CParamOCPP::bFactoryCredentials(m_szUsername, m_szPassword)) return true;
    std::string szHeader, szRefusal;
    if (!CBasicAuth::bBuildHeader(m_szUsername, m_szPassword, CBasicAuth::szIdentityOfPath(m_szPath),
                                  szHeader, szRefusal))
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
            pConn = mg_connect_websocket_client(szHost, iPort, m_bModeSecure ? 1 : 0, szError,
                                                sizeof(szError), m_szPath.c_str(), szOrigin.c_str(),
                                                &WebSocketDataHandler, &WebSocketCloseHandler, this);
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
    // A caller waiting for an answer on this connection learns at once
    // that none can come.
    AbortExchange();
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
    // The answer of the exchange in flight (or one to ignore) ends here.
    if (bTakeAnswer(root, szFrame, iType, szUniqueId)) return;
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
    RefuseAnswer(szUniqueId, szWhy);
}

// ---- run loop ----

int CWebSocketClient::iBootNotification()
{
    DATA_MODEL::CMessageErrorOCPP error(nullptr, "CMessageErrorOCPP");
    // The status of an earlier answer is never taken for this one.
    m_BootNotificationResponse.m_Status.SetVal("");
    bool bAnswered = false;
    DATA_MODEL::CBootNotificationRequest request(nullptr, "CBootNotificationRequest");
    CopyBootNotificationRequest(request);
    int iResult =
        static_cast<int>(lWriteAndRead(&request, &m_BootNotificationResponse, &error, true, &bAnswered));
    KeepBootUniqueId(request);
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
            VLOG(6, "WS : WS connected, KLX2 %s disconnected", m_Unit.szUnitAddress().c_str());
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
