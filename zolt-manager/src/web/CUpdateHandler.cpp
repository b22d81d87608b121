#include "web/CUpdateHandler.h"

#include "chargepoints/CDMListChargePoint.h"
#include "web/CMultipartReader.h"
#include "web/RequestRules.h"
#include "web/WebHelpers.h"

#include <libVelmor/CClock.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CPath.h>
#include <libVelmor/CProcess.h>
#include <libVelmor/FileUtils.h>
#include <libVelmor/StringUtils.h>

#include <civetweb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

const char* const CUpdateHandler::PATH_FORM_UPLOAD_DIR = "/tmp/update/";
const char* const CUpdateHandler::UPLOAD_FILE_NAME = "update_file.zip";
const char* const CUpdateHandler::PATH_UPLOAD_FILE = "/tmp/update_file.zip";
const char* const CUpdateHandler::PATH_PACKAGE_DIR = "/var/update/";
const char* const CUpdateHandler::PATH_UNIT_FIRMWARE_VERSION = "/var/update/klx2.version";
const char* const CUpdateHandler::PATH_UNIT_FIRMWARE_IMAGE = "/var/update/KLX2_MK2B.sfb";

namespace
{
const char* const ANSWER_OK = "HTTP/1.1 200 OK\r\nContent-Type:text/html\r\nConnection: close\r\n\r\n";
const char* const ANSWER_INSTALL_FAILURE =
    "HTTP/1.1 400 ERR_INSTALL_FAILURE\r\n Content-Type: text/plain\r\n Connection: close\r\n\r\n";
const char* const ANSWER_UPLOAD_ERROR_FORMAT =
    "HTTP/1.1 400 Bad request \r\n Content-Type: text/plain\r\n Connection: close\r\nError = %ld\r\n";

// The upload answers say "Connection: close": the connection ends with
// them (some of them do not end their header, so the end of the
// connection is what tells the client the answer is complete).
void SendClosingAnswer(struct mg_connection* conn, const std::string& szAnswer)
{
    mg_disable_connection_keep_alive(conn);
    mg_write(conn, szAnswer.data(), szAnswer.size());
}

int iRun(const std::string& szCommand)
{
    return Velmor::CProcess::iCmdSystem(szCommand.c_str(), 0, true);
}

// A path placed inside the double-quoted text that `at` runs later: it is
// read by two shells, so only plain paths are accepted.
bool bIsPlainPath(const std::string& szPath)
{
    return Velmor::szShellPath(szPath) == szPath;
}

const char* const UPLOAD_TARGETS_TEXT = "/update/pool, /update/zip, /update/klx2 or /update/matrix_led";

// The "file_update" field of a form upload, stored as it comes under the
// form upload directory.
class CFormUpload : public CMultipartReader::CHandler
{
public:
    explicit CFormUpload(const std::string& szDirectory) : m_szDirectory(szDirectory), m_fd(-1), m_bStored(false) {}
    ~CFormUpload() override { Discard(); }

    bool bPartBegins(const std::string& szName, const std::string& szFileName, bool bHasFileName) override
    {
        // One file; a form without a chosen file sends an empty name.
        if (szName != "file_update" || !bHasFileName || szFileName.empty() || m_bStored || m_fd >= 0)
            return false;
        // The name decides where the file goes and is named in the install
        // command: a name that could leave the directory, that a shell would
        // read, or that is too long is refused, not changed.
        if (!bIsSafeUploadName(szFileName.c_str()) || szFileName.size() != strlen(szFileName.c_str()))
        {
            m_szRefused = "file name refused: letters, digits and \"._+-\" only, not starting with '.' or '-', "
                          "at most 255";
            return false;
        }
        m_szPath = m_szDirectory + szFileName;
        m_fd = open(m_szPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (m_fd < 0)
        {
            m_szError = "open " + m_szPath + ": " + Velmor::CLogger::strerrorT(errno);
            return false;
        }
        return true;
    }
    bool bPartData(const char* p, size_t n) override
    {
        if (m_fd >= 0 && Velmor::bWriteAll(m_fd, std::string(p, n))) return true;
        m_szError = "write " + m_szPath + ": " + Velmor::CLogger::strerrorT(errno);
        return false;
    }
    void PartEnds() override
    {
        if (m_fd < 0) return;
        int r = close(m_fd);
        m_fd = -1;
        if (r == 0)
            m_bStored = true;
        else
        {
            m_szError = "close " + m_szPath + ": " + Velmor::CLogger::strerrorT(errno);
            unlink(m_szPath.c_str());
        }
    }
    // Removes a file not stored whole.
    void Discard()
    {
        if (m_fd < 0) return;
        close(m_fd);
        m_fd = -1;
        unlink(m_szPath.c_str());
    }
    // Removes the stored file too.
    void DiscardAll()
    {
        Discard();
        if (m_bStored) unlink(m_szPath.c_str());
        m_bStored = false;
    }

    std::string m_szDirectory;
    std::string m_szPath;
    std::string m_szRefused;
    std::string m_szError;
    int m_fd;
    bool m_bStored;
};
} // namespace

CUpdateHandler::CUpdateHandler(Velmor::CObject* pParent, const char* pszLabel,
                               DATA_MODEL::CDMListChargePoint& chargePoints)
    : Velmor::CObject(pParent, pszLabel), m_ChargePoints(chargePoints),
      m_szDocumentRoot(Velmor::CPath::szResolve("/opt/zolt/www/zolt-manager/")),
      m_lBodyGraceMs(Velmor::CClock::lScaleSecondsToMs(HTTP_REQUEST_TIMEOUT_DEFAULT)),
      m_lBodyRateMin(HTTP_BODY_RATE_MIN_DEFAULT),
      m_llUploadMax(static_cast<long long>(UPLOAD_MAX_MIB_DEFAULT) * 1024 * 1024)
{
}

CUpdateHandler::~CUpdateHandler()
{
    RetireOrigin();
}

bool CUpdateHandler::handleGet(CivetServer*, struct mg_connection* conn)
{
    const struct mg_request_info* pRequest = mg_get_request_info(conn);
    if (!pRequest || !pRequest->local_uri || strcmp(pRequest->local_uri, "/update/update.html") != 0)
        return false;
    mg_send_file(conn, (m_szDocumentRoot + "update/update.html").c_str());
    return true;
}

long long CUpdateHandler::llUploadRoom(const std::string& szDirectory, long long llReplaced) const
{
    struct statvfs st;
    if (statvfs(szDirectory.c_str(), &st) != 0) return 0;
    unsigned long long free = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
    if (llReplaced > 0) free += static_cast<unsigned long long>(llReplaced);
    long long room = free > UPLOAD_FREE_RESERVE ? static_cast<long long>(std::min<unsigned long long>(
                                                      free - UPLOAD_FREE_RESERVE, 0x7FFFFFFFFFFFFFFFULL))
                                                : 0;
    return std::min(room, m_llUploadMax);
}

void CUpdateHandler::RefuseTarget(struct mg_connection* conn, const char* pszUri)
{
    // The client's URI, decoded: shown only when it cannot break a line.
    std::string szUri = pszUri;
    if (szUri.size() > 128 || Velmor::bHasControlCharacter(szUri)) szUri = "(unreadable)";
    VLOG(4, "upload to %s refused: no such target", szUri.c_str());
    mg_disable_connection_keep_alive(conn);
    mg_printf_error(conn, 404, ("no upload target " + szUri + ": use " + UPLOAD_TARGETS_TEXT).c_str());
}

template <typename F>
long CUpdateHandler::lReadBody(struct mg_connection* conn, long long llMax, F onPiece, std::string& szCause)
{
    const struct mg_request_info* pRequest = mg_get_request_info(conn);
    long long lLength = pRequest ? pRequest->content_length : -1;
    if (lLength > llMax)
    {
        szCause = Velmor::string_format("upload of %lld bytes refused: at most %lld bytes here now", lLength, llMax);
        return 413;
    }
    webs_send_continue(conn);
    long long lStored = 0;
    char buf[UPLOAD_PIECE];
    auto start = std::chrono::steady_clock::now();
    while (lLength < 0 || lStored < lLength)
    {
        // A client that sends slower than the bounds allow holds a worker
        // no longer.
        long long llElapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (llElapsed > llBodyTimeAllowedMs(lStored, m_lBodyGraceMs, m_lBodyRateMin))
        {
            szCause = Velmor::string_format("upload too slow: %lld bytes in %lld ms", lStored, llElapsed);
            return 408;
        }
        size_t want = sizeof(buf);
        if (lLength >= 0 && static_cast<long long>(want) > lLength - lStored)
            want = static_cast<size_t>(lLength - lStored);
        int n = mg_read(conn, buf, want);
        if (n <= 0)
        {
            // The end of a body of unknown length; else a body cut short.
            if (n < 0 || lLength >= 0)
            {
                szCause = Velmor::string_format("upload of %lld bytes stopped after %lld", lLength, lStored);
                return -1;
            }
            break;
        }
        if (lStored + n > llMax)
        {
            szCause = Velmor::string_format("upload refused: more than %lld bytes here now", llMax);
            return 413;
        }
        long lRet = onPiece(buf, static_cast<size_t>(n));
        if (lRet != 0) return lRet;
        lStored += n;
    }
    return 0;
}

void CUpdateHandler::HandleFormUpload(struct mg_connection* conn)
{
    std::lock_guard<std::mutex> lock(m_UploadLock);
    std::string szDirectory = Velmor::CPath::szResolve(PATH_FORM_UPLOAD_DIR);
    iRun("rm -rf  " + Velmor::szShellPath(szDirectory) + "*");
    Velmor::iMakeDirectory(szDirectory, 0755);
    std::string szBoundary, szCause;
    if (!CMultipartReader::bBoundaryOf(mg_get_header(conn, "Content-Type"), szBoundary))
    {
        mg_disable_connection_keep_alive(conn);
        mg_printf_error(conn, 400, "not a form upload (multipart/form-data with its boundary)");
        return;
    }
    CFormUpload upload(szDirectory);
    CMultipartReader reader(szBoundary, upload);
    long lRet = lReadBody(
        conn, llUploadRoom(szDirectory, 0),
        [&reader](const char* p, size_t n) -> long { return reader.bFeed(p, n) ? 0 : -2; }, szCause);
    int iCode = 0;
    if (lRet == 408 || lRet == 413)
        iCode = static_cast<int>(lRet);
    else if (!upload.m_szRefused.empty())
        iCode = 400, szCause = upload.m_szRefused;
    else if (!upload.m_szError.empty())
        iCode = 500, szCause = upload.m_szError;
    else if (lRet != 0 || !reader.bFinished())
        iCode = 400, szCause = lRet == -2 ? "not a form upload: " + reader.szGetError()
                                          : (szCause.empty() ? "form upload cut short" : szCause);
    if (iCode != 0)
    {
        upload.DiscardAll();
        VLOG(3, "form upload refused (%d): %s", iCode, szCause.c_str());
        mg_disable_connection_keep_alive(conn);
        mg_printf_error(conn, iCode, szCause.c_str());
        return;
    }
    if (upload.m_bStored) iInstallPackage(conn, upload.m_szPath.c_str());
    SendClosingAnswer(conn, ANSWER_OK);
}

bool CUpdateHandler::handlePost(CivetServer*, struct mg_connection* conn)
{
    const struct mg_request_info* pRequest = mg_get_request_info(conn);
    if (!pRequest || !pRequest->local_uri) return false;
    if (!bIsFormUploadTarget(pRequest->local_uri))
    {
        RefuseTarget(conn, pRequest->local_uri);
        return true;
    }
    HandleFormUpload(conn);
    return true;
}

long CUpdateHandler::lStoreBody(struct mg_connection* conn, const std::string& szPath, long long llMax,
                                std::string& szCause)
{
    int fd = open(szPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        VLOG(3, "open %s: %s", szPath.c_str(), Velmor::CLogger::strerrorT(errno).c_str());
        return -1;
    }
    long lResult = lReadBody(
        conn, llMax,
        [fd, &szPath](const char* p, size_t n) -> long
        {
            if (Velmor::bWriteAll(fd, std::string(p, n))) return 0;
            VLOG(3, "write %s: %s", szPath.c_str(), Velmor::CLogger::strerrorT(errno).c_str());
            return -1;
        },
        szCause);
    if (close(fd) != 0 && lResult == 0) lResult = -1;
    if (lResult != 0)
    {
        if (!szCause.empty()) VLOG(3, "%s", szCause.c_str());
        unlink(szPath.c_str());
    }
    return lResult;
}

bool CUpdateHandler::handlePut(CivetServer*, struct mg_connection* conn)
{
    const struct mg_request_info* pRequest = mg_get_request_info(conn);
    if (!pRequest || !pRequest->local_uri) return false;
    std::string szUri = pRequest->local_uri;
    // Nothing is stored for a target that does not exist.
    if (!bIsUploadTarget(szUri.c_str()))
    {
        RefuseTarget(conn, szUri.c_str());
        return true;
    }
    std::lock_guard<std::mutex> lock(m_UploadLock);
    std::string szFile = Velmor::CPath::szResolve(PATH_UPLOAD_FILE);
    struct stat st;
    long long llReplaced = stat(szFile.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
    std::string szCause;
    long lError = lStoreBody(conn, szFile, llUploadRoom(Velmor::Dirname(szFile), llReplaced), szCause);
    if (lError == 408 || lError == 413)
    {
        mg_disable_connection_keep_alive(conn);
        mg_printf_error(conn, static_cast<int>(lError), szCause.c_str());
        return true;
    }
    if (lError != 0)
    {
        SendClosingAnswer(conn, Velmor::string_format(ANSWER_UPLOAD_ERROR_FORMAT, lError));
        return true;
    }
    int iResult = 0;
    if (szUri == "/update/klx2")
    {
        // A unit that boots now must not be given the previous image.
        unlink(Velmor::CPath::szResolve(PATH_UNIT_FIRMWARE_VERSION).c_str());
        unlink(Velmor::CPath::szResolve(PATH_UNIT_FIRMWARE_IMAGE).c_str());
        iResult = m_ChargePoints.iSendTempFile("/update/KLX2_api_rest", UPLOAD_FILE_NAME);
    }
    else if (szUri == "/update/matrix_led")
        iResult = m_ChargePoints.iSendTempFile("/update/matrice_led_api_rest", UPLOAD_FILE_NAME);
    else if (szUri == "/update/pool")
        iResult = iInstallPackage(conn, szFile.c_str());
    else if (szUri == "/update/zip")
        iResult = iInstallPackageZip(conn, szFile.c_str());
    SendClosingAnswer(conn, iResult != 0 ? ANSWER_INSTALL_FAILURE : ANSWER_OK);
    return true;
}

int CUpdateHandler::iInstallPackage(struct mg_connection*, const char* pszPath)
{
    std::string szPath = pszPath ? pszPath : "";
    std::string szCommand = "echo \"sleep 5 ; rauc install " + szPath + "\" | at now";
    if (!bIsPlainPath(szPath) || szCommand.size() > INSTALL_COMMAND_MAX)
    {
        VLOG(3, "install refused: the package path cannot be given to the installer");
        return -1;
    }
    VLOG(6, "start Update : %s", szPath.c_str());
    return iRun(szCommand);
}

int CUpdateHandler::iInstallPackageZip(struct mg_connection*, const char* pszPath)
{
    std::string szPath = pszPath ? pszPath : "";
    std::string szDirectory = Velmor::CPath::szResolve(PATH_PACKAGE_DIR);
    if (!bIsPlainPath(szDirectory))
    {
        VLOG(3, "install refused: the package directory cannot be given to the installer");
        return -1;
    }
    std::string szEmpty = "rm -rf  " + szDirectory + "*";
    iRun(szEmpty);
    iRun("mkdir " + szDirectory);
    int iRet = iRun("unzip -o -d " + szDirectory + " " + Velmor::szShellPath(szPath));
    if (iRet != 0)
    {
        VLOG(3, "unzip of %s failed: %d", szPath.c_str(), iRet);
        // Nothing of a package that did not unpack whole stays to be run.
        iRun(szEmpty);
        return iRet;
    }
    std::string szCommand =
        "echo \"sleep 5 ; cd " + szDirectory + " && " + szDirectory + "install.sh\" | at now";
    VLOG(6, "start Update : %s", szCommand.c_str());
    return iRun(szCommand);
}
