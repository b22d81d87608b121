/*
 * Serves the data-model REST routes and the maintenance routes on civetweb's worker threads. Each
 * handle* method first calls bAcceptRequest, which logs the request and runs the shared
 * request-line checks; for PUT and POST it also reads the body within size and rate bounds. A
 * refusal is answered there, and the handler just returns true. GET and POST then pick a route
 * from the URI: maintenance routes run shell commands or post events, and the others go to the
 * database's iMoRead, iMoWrite or iMoDelete. Routes that write through the fixed files hold
 * m_CommandLock from the command until the file is sent.
 */
#include "web/CMoHandler.h"

#include "database/CDMDataBase.h"
#include "shared/CSecretFiles.h"
#include "web/RequestRules.h"
#include "web/WebHelpers.h"

#include <libDataModel/CConfigurationKey.h>
#include <libVelmor/CClock.h>
#include <libVelmor/CContextJson.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CMsg.h>
#include <libVelmor/CPath.h>
#include <libVelmor/CProcess.h>
#include <libVelmor/JsonHelpers.h>
#include <libVelmor/StringUtils.h>

#include <civetweb.h>

#include <chrono>
#include <cstring>
#include <strings.h>
#include <unistd.h>

// Each use passes these paths through CPath::szResolve, and also through szShellPath when they are
// pasted into a command line.
const char* const CMoHandler::PATH_LOGS_ARCHIVE = "/tmp/logs_download.tar.gz";
const char* const CMoHandler::PATH_VERSION_PAGE = "/tmp/version.html";
const char* const CMoHandler::PATH_COMMAND_OUTPUT = "/tmp/cmd.log";
const char* const CMoHandler::PATH_FACTORY_RESET_SCRIPT = "/opt/zolt/scripts/factory-reset.sh";

namespace
{
const char* szOrEmpty(const char* p)
{
    return p ? p : "";
}

// The result is the command's status; callers treat any nonzero value as failure.
int iRun(const std::string& szCommand)
{
    return Velmor::CProcess::iCmdSystem(szCommand.c_str(), 0, true);
}

std::string szResolved(const char* pszPath)
{
    return Velmor::szShellPath(Velmor::CPath::szResolve(pszPath));
}

// Any Transfer-Encoding header counts, whatever its value, which matches the gate's body test.
bool bIsChunked(const struct mg_request_info* pRequest)
{
    for (int i = 0; i < pRequest->num_headers; i++)
        if (pRequest->http_headers[i].name &&
            strcasecmp(pRequest->http_headers[i].name, "Transfer-Encoding") == 0)
            return true;
    return false;
}
} // namespace

// The grace starts as HTTP_REQUEST_TIMEOUT_DEFAULT seconds scaled to milliseconds; SetBodyBounds
// may replace both bounds.
CMoHandler::CMoHandler(Velmor::CObject* pParent, const char* pszLabel, CDMDataBase& dataBase)
    : Velmor::CObject(pParent, pszLabel), m_DataBase(dataBase),
      m_lBodyGraceMs(Velmor::CClock::lScaleSecondsToMs(HTTP_REQUEST_TIMEOUT_DEFAULT)),
      m_lBodyRateMin(HTTP_BODY_RATE_MIN_DEFAULT)
{
}

CMoHandler::~CMoHandler()
{
    RetireOrigin();
}

int CMoHandler::iCheckRequest(const struct mg_request_info* pRequest, std::string* pszCause)
{
    // A missing request gives 500 with no cause set. Otherwise the method, version, path,
    // announced length and chunked flag go to iCheckRequestLine, which makes the decision.
    if (!pRequest) return 500;
    return iCheckRequestLine(pRequest->request_method, pRequest->http_version, pRequest->local_uri,
                             pRequest->content_length, bIsChunked(pRequest), pszCause);
}

int CMoHandler::iGetDepthValue(const char* pszQuery)
{
    return iParseDepth(pszQuery);
}

int CMoHandler::iGetRequestLogLevel(const struct mg_request_info* pRequest,
                                    std::vector<std::pair<int, int>>& levels)
{
    // The vector is replaced, not appended to; a missing request is passed on as a null query.
    levels = ParseLogLevels(pRequest ? pRequest->query_string : nullptr);
    return static_cast<int>(levels.size());
}

void CMoHandler::LogRequestInfo(struct mg_connection*, const struct mg_request_info* pRequest)
{
    // Returns before any formatting when level 7 is off, so the headers are not walked for
    // nothing.
    if (!pRequest || !Velmor::CLogger::GetLogger().bWouldLog(7)) return;
    VLOG(7, "Method: [%s]\n", szOrEmpty(pRequest->request_method));
    VLOG(7, "URI: [%s]\n", szOrEmpty(pRequest->local_uri));
    VLOG(7, "HTTP version: [%s]\n", szOrEmpty(pRequest->http_version));
    for (int i = 0; i < pRequest->num_headers; i++)
    {
        // Credentials are not logged.
        const char* pszName = szOrEmpty(pRequest->http_headers[i].name);
        bool bSecret = strcasecmp(pszName, "Authorization") == 0 || strcasecmp(pszName, "Cookie") == 0;
        VLOG(7, "HTTP header [%s]: [%s]\n", pszName, bSecret ? "(hidden)" : szOrEmpty(pRequest->http_headers[i].value));
    }
    VLOG(7, "Query string: [%s]\n", szOrEmpty(pRequest->query_string));
    // remote_addr is a character array inside the request info, never a null pointer, so it needs
    // no szOrEmpty.
    VLOG(7, "Remote IP: [%s]\n", pRequest->remote_addr);
    VLOG(7, "Remote port: [%d]\n", pRequest->remote_port);
    VLOG(7, "Remote user: [%s]\n", szOrEmpty(pRequest->remote_user));
}

void CMoHandler::SendResponse(struct mg_connection* conn, const struct mg_request_info*, int iCode,
                              const std::string& szBody)
{
    // Only 200 gets the answer built by szHttpOkAnswer with the device host name; any other code
    // becomes an error page whose text is the body.
    if (iCode == 200)
    {
        std::string szAnswer = szHttpOkAnswer(m_DataBase.szGetDeviceHostName(), szBody);
        mg_write(conn, szAnswer.data(), szAnswer.size());
        return;
    }
    mg_printf_error(conn, iCode, szBody.c_str());
}

int CMoHandler::iReadBody(struct mg_connection* conn, const struct mg_request_info* pRequest,
                          std::string& szBody, std::string& szCause)
{
    szBody.clear();
    // civetweb gives -1 when no Content-Length was sent, so a negative length means reading until
    // the connection reports the end.
    long long lLength = pRequest->content_length;
    // A declared length over the bound is refused before a single byte is read.
    if (lLength > HTTP_BODY_MAX)
    {
        szCause = Velmor::string_format("body of %lld bytes refused: at most %d bytes", lLength,
                                        static_cast<int>(HTTP_BODY_MAX));
        return 413;
    }
    webs_send_continue(conn);
    char buf[HTTP_BODY_PIECE];
    auto start = std::chrono::steady_clock::now();
    while (lLength < 0 || static_cast<long long>(szBody.size()) < lLength)
    {
        // A client that sends slower than the bounds allow holds a worker
        // no longer.
        auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // The allowed time is computed again before each read from the bytes received so far, so a
        // body that started fast is still cut off when it stalls.
        if (elapsed > llBodyTimeAllowedMs(static_cast<long long>(szBody.size()), m_lBodyGraceMs, m_lBodyRateMin))
        {
            szCause = Velmor::string_format("body too slow: %zu bytes in %lld ms", szBody.size(),
                                            static_cast<long long>(elapsed));
            return 408;
        }
        size_t want = sizeof(buf);
        // With a known length, a read never asks past it. For example, with 100 bytes announced
        // and 40 received, want is at most 60, so nothing beyond the body is consumed.
        if (lLength >= 0 && static_cast<long long>(want) > lLength - static_cast<long long>(szBody.size()))
            want = static_cast<size_t>(lLength - static_cast<long long>(szBody.size()));
        int n = mg_read(conn, buf, want);
        // Before the announced length, the end of the connection and a
        // failed read are the same: a body cut short.
        if (n < 0 && lLength < 0)
        {
            szCause = Velmor::string_format("body read failed after %zu bytes", szBody.size());
            return 500;
        }
        // With an unknown length, 0 is the normal end of the body. With a known length, 0 or a
        // failed read leaves the loop short, and the test below refuses it with 400.
        if (n <= 0) break;
        szBody.append(buf, static_cast<size_t>(n));
        // This is checked after each append, so a body without a length is refused once it passes
        // HTTP_BODY_MAX, having read at most one piece beyond it.
        if (szBody.size() > HTTP_BODY_MAX)
        {
            szCause =
                Velmor::string_format("body refused: more than %d bytes", static_cast<int>(HTTP_BODY_MAX));
            return 413;
        }
    }
    if (lLength >= 0 && static_cast<long long>(szBody.size()) < lLength)
    {
        szCause = Velmor::string_format("body of %zu bytes received, %lld announced", szBody.size(), lLength);
        return 400;
    }
    // Refused before anything parses it: the parser recurses once per level.
    if (!Velmor::bJsonDepthWithin(szBody.data(), szBody.size()))
    {
        szCause = "body refused: " + Velmor::szJsonTooDeep();
        return 400;
    }
    // Only the logged copy has its secret members masked; the returned body is unchanged.
    if (Velmor::CLogger::GetLogger().bWouldLog(7)) VLOG(7, "[%s]\n", szMaskSecretMembers(szBody).c_str());
    return 0;
}

std::string CMoHandler::szFailureCause(const char* pszUri, const char* pszOperation)
{
    // Tells a missing object apart from a failed operation: a read of an absent /db/x gives "no
    // object at /db/x", and a present one gives "read of /db/x failed".
    if (!m_DataBase.pFindObjectByName(pszUri)) return std::string("no object at ") + szOrEmpty(pszUri);
    return std::string(pszOperation) + " of " + szOrEmpty(pszUri) + " failed";
}

bool CMoHandler::bAcceptRequest(struct mg_connection* conn, const struct mg_request_info* pRequest,
                                std::string* pszBody)
{
    LogRequestInfo(conn, pRequest);
    std::string szCause;
    int iCode = iCheckRequest(pRequest, &szCause);
    if (iCode == 0 && pszBody) iCode = iReadBody(conn, pRequest, *pszBody, szCause);
    if (iCode == 0) return true;
    // The connection ends unless the request had no body that could be left
    // unread.
    bool bClose = pszBody || !pRequest || pRequest->content_length != 0;
    VLOG(4, "request refused (%d): %s", iCode, szCause.c_str());
    // PUT and POST pass pszBody and always close on refusal, even after a complete read. GET and
    // DELETE close only when the length is nonzero, which includes -1 for a body of unknown
    // length.
    if (bClose) mg_disable_connection_keep_alive(conn);
    mg_printf_error(conn, iCode, szCause.c_str());
    return false;
}

bool CMoHandler::handleGet(CivetServer*, struct mg_connection* conn)
{
    const struct mg_request_info* pRequest = mg_get_request_info(conn);
    // Returning true tells CivetServer the request was handled, also after a refusal that
    // bAcceptRequest has already answered.
    if (!bAcceptRequest(conn, pRequest, nullptr)) return true;
    int iCode = 0;
    const char* pszUri = pRequest->local_uri;
    // eGetRoute picks the maintenance routes; any other URI is a database read, with the depth
    // taken from the query.
    switch (eGetRoute(pszUri))
    {
    case eRouteDownloadLogs:
        SendLogsArchive(conn);
        break;
    case eRouteVersion:
        SendVersionPage(conn);
        break;
    case eRoutePing:
        SendPing(conn, pRequest);
        break;
    case eRouteRoute:
        SendCommandOutput(conn, "route > " + szResolved(PATH_COMMAND_OUTPUT));
        break;
    case eRouteIfconfig:
        SendCommandOutput(conn, "ifconfig > " + szResolved(PATH_COMMAND_OUTPUT));
        break;
    case eRouteConfigurationKeyDefault:
        SendConfigurationKeyDefault(conn, pRequest);
        break;
    case eRouteDebug:
        SendLogControl(conn, pRequest);
        break;
    default:
    {
        std::string szBody;
        iCode = m_DataBase.iMoRead(pszUri, &szBody, "", iGetDepthValue(pRequest->query_string));
        // A failed read that left no text gets its cause from szFailureCause.
        if (iCode != 200 && szBody.empty()) szBody = szFailureCause(pszUri, "read");
        SendResponse(conn, pRequest, iCode, szBody);
        break;
    }
    }
    return true;
}

bool CMoHandler::handleOptions(CivetServer* server, struct mg_connection* conn)
{
    return handleGet(server, conn);
}

bool CMoHandler::handlePut(CivetServer*, struct mg_connection* conn)
{
    const struct mg_request_info* pRequest = mg_get_request_info(conn);
    std::string szBody;
    if (!bAcceptRequest(conn, pRequest, &szBody)) return true;
    WriteObject(conn, pRequest, Velmor::ePut, szBody);
    return true;
}

bool CMoHandler::handlePost(CivetServer*, struct mg_connection* conn)
{
    const struct mg_request_info* pRequest = mg_get_request_info(conn);
    std::string szBody;
    if (!bAcceptRequest(conn, pRequest, &szBody)) return true;
    // ePostRoute picks the action routes; any other URI is an object write, handled like PUT but
    // with ePost.
    switch (ePostRoute(pRequest->local_uri))
    {
    case eRouteSave:
        PostSave(conn, pRequest, Velmor::EVT_DATABASE_SAVE);
        break;
    case eRouteUpdateRouteConfiguration:
        // This route acts on the network configuration through CDMConfig's static member, not
        // through m_DataBase.
        CDMConfig::m_DMConfigNetwork.iUpdateRouteConfiguration();
        SendResponse(conn, pRequest, 200, "");
        break;
    case eRouteSendLocalIdTags:
        m_DataBase.m_DMConfig.m_DMListChargePoint.SendLocalIdTags();
        SendResponse(conn, pRequest, 200, "");
        break;
    case eRouteClearCacheLists:
        m_DataBase.m_DMConfig.m_DMListChargePoint.ClearCacheLists();
        SendResponse(conn, pRequest, 200, "");
        break;
    case eRouteDate:
        SetDate(conn, pRequest, szBody);
        break;
    case eRouteFactoryReset:
        // The command is handed to at after a five-second sleep, so iRun returns at once and the
        // 200 can be sent before the reset and reboot run.
        RunPostCommand(conn, pRequest,
                       "echo \"sleep 5 ; " + Velmor::CPath::szResolve(PATH_FACTORY_RESET_SCRIPT) +
                           " ; reboot\" | at now");
        break;
    case eRouteReboot:
        RunPostCommand(conn, pRequest, "echo \"sleep 5 ; reboot\" | at now");
        break;
    default:
        WriteObject(conn, pRequest, Velmor::ePost, szBody);
        break;
    }
    return true;
}

bool CMoHandler::handleDelete(CivetServer*, struct mg_connection* conn)
{
    const struct mg_request_info* pRequest = mg_get_request_info(conn);
    if (!bAcceptRequest(conn, pRequest, nullptr)) return true;
    int iCode = m_DataBase.iMoDelete(pRequest->local_uri, "");
    std::string szBody;
    if (iCode != 200)
    {
        // A failed delete of an object that exists is reported as it not being a list element; a
        // missing object gets szFailureCause.
        szBody = m_DataBase.pFindObjectByName(pRequest->local_uri)
                     ? std::string(pRequest->local_uri) + " is not an element of a list"
                     : szFailureCause(pRequest->local_uri, "delete");
    }
    SendResponse(conn, pRequest, iCode, szBody);
    return true;
}

void CMoHandler::WriteObject(struct mg_connection* conn, const struct mg_request_info* pRequest, int iCommand,
                             std::string& szBody)
{
    Velmor::CContextJson context(static_cast<Velmor::enumCmd>(iCommand), "", Velmor::SERIALIZE_JSON_STREAM,
                                 true, true);
    // A secret's placeholder, as the interface shows it, keeps the secret.
    context.m_bSecretsWriteOnly = true;
    std::string szOutput;
    int iCode = m_DataBase.iMoWrite(context, pRequest->local_uri, &szBody, &szOutput, "");
    // The error document of a refused POST is a bare null: the cause says
    // more.
    if (iCode != 200 && (szOutput.empty() || szOutput == "null"))
        szOutput =
            !context.m_szCause.empty() ? context.m_szCause : szFailureCause(pRequest->local_uri, "write");
    SendResponse(conn, pRequest, iCode, szOutput);
}

void CMoHandler::SendCommandOutput(struct mg_connection* conn, const std::string& szCommand)
{
    // The lock is held through mg_send_file, so a second command cannot rewrite
    // PATH_COMMAND_OUTPUT while the first output is being sent.
    std::lock_guard<std::mutex> lock(m_CommandLock);
    iRun(szCommand);
    mg_send_file(conn, Velmor::CPath::szResolve(PATH_COMMAND_OUTPUT).c_str());
}

void CMoHandler::SendPing(struct mg_connection* conn, const struct mg_request_info* pRequest)
{
    // The whole query string is the host, not a key=value pair.
    if (!pRequest->query_string)
    {
        mg_printf_error(conn, 400, "ping needs a host: /db/cmd/ping?<host>");
        return;
    }
    std::string szHost = pRequest->query_string;
    // The host is checked by bIsValidPingHost before it is placed into the shell command line.
    if (!bIsValidPingHost(szHost))
    {
        VLOG(4, "ping refused: the query is no host name or address");
        mg_printf_error(conn, 400, "ping refused: the query must be a host name or address");
        return;
    }
    SendCommandOutput(conn, "ping -c 4 " + szHost + " > " + szResolved(PATH_COMMAND_OUTPUT));
}

void CMoHandler::SendLogsArchive(struct mg_connection* conn)
{
    // The lock is held until the archive is sent and removed, because the archive path is fixed.
    std::lock_guard<std::mutex> lock(m_CommandLock);
    std::string szArchive = Velmor::CPath::szResolve(PATH_LOGS_ARCHIVE);
    // The files that hold secrets stay out of the archive.
    int iRet = iRun("tar czhf " + Velmor::szShellPath(szArchive) + " " +
                    CSecretFiles::szTarExcludes(Velmor::CPath::szResolve("/var")) + "-C " + szResolved("/var") +
                    " log zolt");
    if (iRet != 0)
    {
        // A failed tar may leave a partial archive, which is removed before the 500 is sent.
        unlink(szArchive.c_str());
        mg_printf_error(conn, 500, Velmor::string_format("log archive failed (%d)", iRet).c_str());
        return;
    }
    mg_send_file(conn, szArchive.c_str());
    // The archive is removed only after mg_send_file has returned.
    iRun("rm " + Velmor::szShellPath(szArchive));
}

void CMoHandler::SendVersionPage(struct mg_connection* conn)
{
    std::lock_guard<std::mutex> lock(m_CommandLock);
    std::string szPage = Velmor::CPath::szResolve(PATH_VERSION_PAGE);
    std::string szFile = Velmor::szShellPath(szPage);
    std::string szManager = szResolved("/opt/zolt/bin/zolt-manager");
    // The page is built anew each time: what the commands append starts
    // from an empty file.
    unlink(szPage.c_str());
    // Each pair is a heading and the command whose output fills its div; they run in order, and
    // each appends to the page.
    const std::pair<const char*, std::string> sections[] = {
        {"Distribution", "cat " + szResolved("/etc/os-release")},
        {"Version Linux", "uname -a"},
        {"Version zolt-manager", szManager + " --version"},
        {"Version zolt-connectivity", szResolved("/opt/zolt/bin/zolt-connectivity") + " --version"},
        {"Version zolt-monitoring", szResolved("/opt/zolt/bin/zolt-monitoring") + " --version"},
        {"Version lib Velmor", szManager + " --lib-velmor-version"},
        {"Version lib ZOLT", szManager + " --lib-zolt-version"},
    };
    iRun("echo '<html><head></head><body>' >> " + szFile);
    for (const auto& section : sections)
        iRun(std::string("echo '<h3>") + section.first + "</h3><div>' >> " + szFile + "; " + section.second +
             " >> " + szFile + "; echo '</div>' >> " + szFile);
    iRun("echo '</body></html>' >> " + szFile);
    mg_send_file(conn, szPage.c_str());
}

void CMoHandler::SendConfigurationKeyDefault(struct mg_connection* conn,
                                             const struct mg_request_info* pRequest)
{
    // A fresh object with no parent, not the database's own keys, is serialized as a GET to depth
    // 10.
    DATA_MODEL::CConfigurationKey keys(nullptr, "configurationKeyDefault");
    Velmor::CContextJson context(Velmor::eGet, "", Velmor::SERIALIZE_JSON_STREAM, false, true);
    std::string szBody;
    if (!keys.bSerializeJson(context, &szBody, nullptr, 10))
    {
        mg_printf_error(conn, 500, "default configuration keys cannot be written");
        return;
    }
    SendResponse(conn, pRequest, 200, szBody);
}

void CMoHandler::SendLogControl(struct mg_connection* conn, const struct mg_request_info* pRequest)
{
    Velmor::CLogger& logger = Velmor::CLogger::GetLogger();
    // With a query, the levels are set and EVT_CONFIG_SAVE is posted before the page is built;
    // without a query, the page is only shown.
    if (pRequest->query_string)
    {
        std::vector<std::pair<int, int>> levels;
        iGetRequestLogLevel(pRequest, levels);
        for (const auto& level : levels)
            logger.SetLogLevel(level.first, level.second);
        iPostMessage(Velmor::EVT_CONFIG_SAVE, 0, 0, nullptr, 0, 0);
    }
    std::string szHtml;
    logger.iGetLogConfigHtml(szHtml, "debug");
    webs_answer(conn, "200 OK", "text/html", szHtml.data(), szHtml.size());
}

void CMoHandler::RunPostCommand(struct mg_connection* conn, const struct mg_request_info* pRequest,
                                const std::string& szCommand)
{
    // A nonzero status is logged at level 3 together with the command and answered with 500; 0
    // gives an empty 200.
    int iRet = iRun(szCommand);
    if (iRet != 0)
    {
        VLOG(3, "%s ; iRet = %d", szCommand.c_str(), iRet);
        mg_printf_error(conn, 500, Velmor::string_format("command failed (%d)", iRet).c_str());
        return;
    }
    SendResponse(conn, pRequest, 200, "");
}

void CMoHandler::SetDate(struct mg_connection* conn, const struct mg_request_info* pRequest,
                         const std::string& szBody)
{
    std::string szDate, szCause;
    // iConvertDateBody turns the body into the text passed to chronyc, or gives the code and cause
    // to answer.
    int iCode = iConvertDateBody(szBody, szDate, szCause);
    if (iCode != 0)
    {
        mg_printf_error(conn, iCode, szCause.c_str());
        return;
    }
    RunPostCommand(conn, pRequest, "chronyc settime '" + szDate + "'");
}

void CMoHandler::PostSave(struct mg_connection* conn, const struct mg_request_info* pRequest, uint32_t iEvent)
{
    // A nonzero result from iPostMessage means the event was not posted, and the answer is 500.
    if (iPostMessage(iEvent, 0, 0, nullptr, 0, 0) != 0)
    {
        mg_printf_error(conn, 500, "the save could not be asked for");
        return;
    }
    SendResponse(conn, pRequest, 200, "");
}
