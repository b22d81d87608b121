#include "web/CHTTPServerSI.h"

#include "database/CDMDataBase.h"

#include "web/CHttpPasswordFile.h"
#include "web/RequestRules.h"

#include <libVelmor/CClock.h>
#include <libVelmor/CFileConfig.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CPath.h>
#include <libVelmor/FileUtils.h>
#include <libVelmor/StringUtils.h>

#include <CivetServer.h>
#include <civetweb.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

const char* const CHTTPServerSI::DOCUMENT_ROOT_DEFAULT = "/opt/zolt/www/zolt-manager/";
const char* const CHTTPServerSI::ERROR_LOG_FILE = "/var/log/DM_https.log";

CHTTPServerSI::CHTTPServerSI(Velmor::CObject* pParent, const char* pszLabel, CDMDataBase& dataBase)
    : Velmor::CThread(pParent, pszLabel), m_MoHandler(pParent, "m_MoHandler", dataBase),
      m_UpdateHandler(pParent, "m_UpdateHandler", dataBase.m_DMConfig.m_DMListChargePoint),
      m_lRequestTimeoutMs(Velmor::CClock::lScaleSecondsToMs(HTTP_REQUEST_TIMEOUT_DEFAULT)),
      m_szListeningPort(std::to_string(static_cast<int>(HTTP_PORT_DEFAULT))),
      m_szDocumentRoot(Velmor::CPath::szResolve(DOCUMENT_ROOT_DEFAULT)), m_iPort(0), m_bStopRequested(false),
      m_bLibraryInit(false)
{
    m_UpdateHandler.SetDocumentRoot(m_szDocumentRoot);
    // Protected until configured otherwise.
    m_Gate.Authorization().Configure(Velmor::CPath::szResolve(CHttpPasswordFile::DEFAULT_PATH), "");
}

CHTTPServerSI::~CHTTPServerSI()
{
    RetireOrigin();
    iStop(true, false);
    CloseServer();
}

void CHTTPServerSI::Configure(Velmor::CFileConfig& config)
{
    m_szListeningPort = std::to_string(config.iGetParameter("PORT_HTTP", HTTP_PORT_DEFAULT, 0, 65535));
    std::string szRoot = config.szGetParameter("WWW_ROOT", DOCUMENT_ROOT_DEFAULT);
    if (szRoot.empty()) szRoot = DOCUMENT_ROOT_DEFAULT;
    if (szRoot.back() != '/') szRoot += '/';
    m_szDocumentRoot = Velmor::CPath::szResolve(szRoot);
    m_UpdateHandler.SetDocumentRoot(m_szDocumentRoot);

    // Read only when present: a site without them keeps its file as it is.
    auto number = [&config](const char* pszKey, int iDefault, int iMin, int iMax)
    { return config.bHasParameter(pszKey) ? config.iGetParameter(pszKey, iDefault, iMin, iMax) : iDefault; };
    auto text = [&config](const char* pszKey, const char* pszDefault)
    { return config.bHasParameter(pszKey) ? Velmor::Strip(config.szGetParameter(pszKey, pszDefault)) : pszDefault; };

    m_lRequestTimeoutMs =
        Velmor::CClock::lScaleSecondsToMs(number("HTTP_REQUEST_TIMEOUT", HTTP_REQUEST_TIMEOUT_DEFAULT, 1, 3600));
    long lRateMin = number("HTTP_BODY_RATE_MIN", HTTP_BODY_RATE_MIN_DEFAULT, 1, 0x7FFFFFFF);
    m_MoHandler.SetBodyBounds(m_lRequestTimeoutMs, lRateMin);
    m_UpdateHandler.SetBodyBounds(m_lRequestTimeoutMs, lRateMin);
    m_UpdateHandler.SetUploadMax(static_cast<long long>(number("HTTP_UPLOAD_MAX_MIB", CUpdateHandler::UPLOAD_MAX_MIB_DEFAULT,
                                                               1, 1024 * 1024)) *
                                 1024 * 1024);
    m_Gate.Limits().SetMaxPerAddress(
        number("HTTP_CONNECTIONS_PER_ADDRESS", CHttpClientLimits::CONNECTIONS_PER_ADDRESS_DEFAULT, 1, 1000));

    // Protected unless switched off in so many words.
    std::string szAuth = text("HTTP_AUTH", "on");
    m_Gate.SetAuthenticationRequired(strcasecmp(szAuth.c_str(), "off") != 0);
    if (!m_Gate.bAuthenticationRequired())
    {
        VLOG_ALWAYS(4, "HTTP_AUTH=off: the HTTP interface is open to every host that reaches it (bench only)");
        return;
    }
    std::string szFile = text("HTTP_AUTH_FILE", CHttpPasswordFile::DEFAULT_PATH);
    std::string szRealm = text("HTTP_AUTH_DOMAIN", "");
    // A value of blanks names no file: every request is refused.
    m_Gate.Authorization().Configure(szFile.empty() ? std::string() : Velmor::CPath::szResolve(szFile), szRealm);
    m_Gate.Authorization().SetNonceLifetimeMs(static_cast<uint64_t>(
        Velmor::CClock::lScaleSecondsToMs(number("HTTP_NONCE_LIFETIME", NONCE_LIFETIME_DEFAULT_S, 1, 86400))));
    VLOG(6, "HTTP requests authenticated with %s, realm %s", m_Gate.Authorization().szGetFile().c_str(),
         m_Gate.Authorization().szGetRealm().c_str());
}

int CHTTPServerSI::iPrintInstallerPassword(Velmor::CFileConfig& config)
{
    auto text = [&config](const char* pszKey, const char* pszDefault)
    { return config.bHasParameter(pszKey) ? Velmor::Strip(config.szGetParameter(pszKey, pszDefault)) : pszDefault; };
    if (strcasecmp(text("HTTP_AUTH", "on").c_str(), "off") == 0)
    {
        fprintf(stderr, "HTTP_AUTH=off: the HTTP interface asks for no password\n");
        return 1;
    }
    std::string szFile = text("HTTP_AUTH_FILE", CHttpPasswordFile::DEFAULT_PATH);
    std::string szRealm = text("HTTP_AUTH_DOMAIN", "");
    if (szRealm.empty()) szRealm = CHttpAuthorization::REALM_DEFAULT;
    if (!szFile.empty()) szFile = Velmor::CPath::szResolve(szFile);
    std::string szText, szPassword, szCause;
    int iErr = szFile.empty() ? ENOENT : CHttpPasswordFile::iRead(szFile, szText);
    if (iErr != 0)
    {
        fprintf(stderr, "%s: %s\n", szFile.empty() ? "HTTP_AUTH_FILE" : szFile.c_str(),
                Velmor::CLogger::strerrorT(iErr).c_str());
        return 1;
    }
    if (!CHttpPasswordFile::bGeneratedPassword(szText, szRealm, szPassword, szCause))
    {
        fprintf(stderr, "%s: %s\n", szFile.c_str(), szCause.c_str());
        return 1;
    }
    printf("%s\n", szPassword.c_str());
    fflush(stdout);
    return 0;
}

int CHTTPServerSI::iMakePasswordFileWhenMissing()
{
    if (!m_Gate.bAuthenticationRequired()) return 0;
    CHttpAuthorization& auth = m_Gate.Authorization();
    const std::string& szFile = auth.szGetFile();
    struct stat st;
    if (szFile.empty() || szFile[0] != '/' || lstat(szFile.c_str(), &st) == 0 || errno != ENOENT) return 0;
    if (!CHttpAuthorization::bRealmUsable(auth.szGetRealm())) return EINVAL;
    // A fresh board may not have the configuration directory yet.
    size_t lSlash = szFile.rfind('/');
    if (lSlash > 0) Velmor::iMakeDirectory(szFile.substr(0, lSlash), 0755);
    std::string szPassword = CHttpPasswordFile::szGeneratePassword();
    int iErr = szPassword.empty() ? EIO : CHttpPasswordFile::iCreate(szFile, auth.szGetRealm(), szPassword);
    if (iErr == 0)
        VLOG_ALWAYS(5, "HTTP password file %s made with a password of its own for the user %s (realm %s): "
                "\"zolt-manager --http-password\" prints it",
             szFile.c_str(), CHttpPasswordFile::INSTALLER_USER, auth.szGetRealm().c_str());
    else if (iErr != EEXIST)
        VLOG(3, "HTTP password file %s cannot be made: %s", szFile.c_str(),
             Velmor::CLogger::strerrorT(iErr).c_str());
    return iErr == EEXIST ? 0 : iErr;
}

int CHTTPServerSI::iInitInstance()
{
    int iRet = CThread::iInitInstance();
    if (iRet != 0) return iRet;
    mg_init_library(0);
    m_bLibraryInit = true;
    std::vector<std::string> options = {
        "cgi_pattern",
        "**.cgi$|**.pl$|**.php$",
        "index_files",
        "index.html",
        "document_root",
        m_szDocumentRoot,
        "listening_ports",
        m_szListeningPort,
        "error_log_file",
        Velmor::CPath::szResolve(ERROR_LOG_FILE),
        "num_threads",
        "10",
        "enable_directory_listing",
        "yes",
        "enable_keep_alive",
        "yes",
        // Files are sent as not to be cached: the outputs of the maintenance
        // routes change from one request to the next, and so do the pages
        // after a software update.
        "static_file_max_age",
        "0",
        // civetweb writes a file's header and body separately: without this
        // the body waits for the client's delayed acknowledgement of the
        // header (about 40 ms per file on a kept-alive connection).
        "tcp_nodelay",
        "1",
    };
    // The whole header of a request, and each wait for its client, within
    // the request time-out (the bodies the handlers read have their own
    // bound on top).
    options.push_back("request_timeout_ms");
    options.push_back(std::to_string(m_lRequestTimeoutMs));
    // Every request passes the gate before civetweb does anything else with
    // it (see CHttpRequestGate).
    CivetCallbacks callbacks;
    callbacks.begin_request = &CHttpRequestGate::iBeginRequest;
    callbacks.connection_close = &CHttpRequestGate::OnConnectionClose;
    if (m_Gate.bAuthenticationRequired())
    {
        iMakePasswordFileWhenMissing();
        m_Gate.Authorization().CheckNow();
    }
    try
    {
        m_pCivetServer.reset(new CivetServer(options, &callbacks, &m_Gate));
    }
    catch (const CivetException& e)
    {
        VLOG(3, "HTTP server not started on port %s: %s", m_szListeningPort.c_str(), e.what());
        return -1;
    }
    m_pCivetServer->addHandler("/db", m_MoHandler);
    m_pCivetServer->addHandler("/update", m_UpdateHandler);
    std::vector<int> ports = m_pCivetServer->getListeningPorts();
    m_iPort = ports.empty() ? 0 : ports[0];
    VLOG(6, "HTTP server on port %d, document root %s", m_iPort.load(), m_szDocumentRoot.c_str());
    return 0;
}

int CHTTPServerSI::iRunThread()
{
    if (!m_bStopRequested) m_bRun = true;
    // Only the stop ends the wait (iStop sets the event): an idle server
    // thread does not wake.
    while (m_bRun && !m_bStopRequested)
        m_StopEvent.iWaitForEvent(-1);
    CloseServer();
    return 0;
}

int CHTTPServerSI::iExitInstance()
{
    CloseServer();
    if (m_bLibraryInit)
    {
        mg_exit_library();
        m_bLibraryInit = false;
    }
    // A stop asked for has been served: the thread may be started again.
    m_bStopRequested = false;
    return CThread::iExitInstance();
}

int CHTTPServerSI::iStop(bool bWait, bool bForce)
{
    m_bStopRequested = true;
    m_StopEvent.iSetEvent();
    return CThread::iStop(bWait, bForce);
}

void CHTTPServerSI::CloseServer()
{
    if (!m_pCivetServer) return;
    // civetweb's listening thread sees the stop only when its poll returns,
    // which without traffic is after up to two seconds: connections to the
    // server's own port, made until the close has returned, wake it at once.
    std::atomic<bool> bClosed(false);
    int iPort = m_iPort.load();
    std::thread waker(
        [&bClosed, iPort]()
        {
            while (iPort > 0 && !bClosed.load())
            {
                WakeListener(iPort);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    m_pCivetServer->close();
    bClosed = true;
    waker.join();
    m_pCivetServer.reset();
    m_iPort = 0;
}

void CHTTPServerSI::WakeListener(int iPort)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(iPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connection has done its work once made: it is closed at once.
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0)
        VLOG(7, "wake-up connection to port %d: %s", iPort, Velmor::CLogger::strerrorT(errno).c_str());
    close(fd);
}
