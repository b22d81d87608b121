#include "network/CRestClient.h"

#include <libVelmor/CClock.h>
#include <libVelmor/CContextJson.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CObjectData.h>
#include <libVelmor/CPath.h>
#include <libVelmor/JsonHelpers.h>
#include <libVelmor/StringUtils.h>

#include <civetweb.h>

#include <cstdio>
#include <sys/stat.h>

namespace
{
// Opens a client connection; null (logged) when the host cannot be reached.
mg_connection* pConnect(const char* hostname, int numPort, char* szError)
{
    szError[0] = 0;
    if (!hostname || numPort < 1 || numPort > 65535) return nullptr;
    mg_connection* conn = mg_connect_client(hostname, numPort, 0, szError, CRestClient::ERROR_TEXT_SIZE);
    if (!conn) VLOG(3, "%s:%d : %s", hostname, numPort, szError);
    return conn;
}

// Sends every byte of the text; false when the connection takes fewer.
bool bSendAll(mg_connection* conn, const std::string& szText)
{
    return mg_write(conn, szText.data(), szText.size()) == static_cast<int>(szText.size());
}

// The answer's HTTP status, -1 without an answer.
int iResponseStatus(mg_connection* conn, char* szError, long lWaitMs)
{
    long lWait = Velmor::CClock::lScaleMs(lWaitMs);
    if (lWait > 0x7FFFFFFF) lWait = 0x7FFFFFFF;
    if (mg_get_response(conn, szError, CRestClient::ERROR_TEXT_SIZE, static_cast<int>(lWait)) < 0) return -1;
    const mg_response_info* pInfo = mg_get_response_info(conn);
    return pInfo ? pInfo->status_code : -1;
}
} // namespace

long findSize(const char* path)
{
    if (!path) return -1;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long>(st.st_size);
}

long CRestClient::lUploadAnswerWaitMs(int timeout)
{
    long long llWait = 10100LL * (timeout > 0 ? timeout : 0);
    if (llWait > UPLOAD_ANSWER_WAIT_MAX_MS) llWait = UPLOAD_ANSWER_WAIT_MAX_MS;
    return static_cast<long>(llWait);
}

void CRestClient::ReadResponse(mg_connection* conn, std::string& out)
{
    char buf[READ_PIECE_MAX];
    for (;;)
    {
        int n = mg_read(conn, buf, sizeof(buf));
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
}

int CRestClient::iPatchFile(const char* hostname, int numPort, const char* uri, const char* file, int timeout)
{
    char szError[ERROR_TEXT_SIZE];
    mg_connection* conn = pConnect(hostname, numPort, szError);
    if (!conn) return -1;
    // A file that cannot be measured announces no body.
    long lSize = findSize(file);
    std::string szHead =
        Velmor::string_format("PATCH %s HTTP/1.1\r\nAccept-Encoding: gzip, deflate\r\nContent-Type: "
                              "application/zip\r\nContent-Length: %zu\r\n\r\n",
                              uri ? uri : "/", static_cast<size_t>(lSize < 0 ? 0 : lSize));
    int iRet = -1;
    FILE* pFile = nullptr;
    if (!bSendAll(conn, szHead))
        VLOG(3, "%s:%d : request not sent", hostname, numPort);
    else if (!file || !(pFile = fopen(file, "rbe")))
        VLOG(3, "%s : cannot be opened", file ? file : "(null)");
    else
    {
        iRet = 0;
        char buf[PIECE_SIZE];
        long lSent = 0;
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), pFile)) > 0)
        {
            if (mg_write(conn, buf, n) != static_cast<int>(n))
            {
                VLOG(3, "%s:%d : upload cut after %ld bytes", hostname, numPort, lSent);
                iRet = -1;
                break;
            }
            lSent += static_cast<long>(n);
        }
        if (iRet == 0 && ferror(pFile)) iRet = -1;
        fclose(pFile);
        if (iRet == 0)
        {
            // The unit answers once it has taken the image; what it answers
            // does not change the result.
            int iStatus = iResponseStatus(conn, szError, lUploadAnswerWaitMs(timeout));
            VLOG(6, "%s:%d%s : %ld bytes sent, answer %d", hostname, numPort, uri ? uri : "", lSent, iStatus);
        }
    }
    mg_close_connection(conn);
    return iRet;
}

int CRestClient::iGetFile(const char* hostname, int numPort, const char* uri, const char* file, int timeout)
{
    std::string szPath = szTmpFilePath(file, 127);
    if (szPath.empty()) return -1;
    char szError[ERROR_TEXT_SIZE];
    mg_connection* conn = pConnect(hostname, numPort, szError);
    if (!conn) return -1;
    std::string szHead =
        Velmor::string_format("GET %s HTTP/1.1\r\nAccept-Encoding: gzip, "
                              "deflate\r\nHost:%s:%d\r\nContent-Type: application/json\r\n\r\n",
                              uri ? uri : "/", hostname, numPort);
    int iRet = -1;
    if (bSendAll(conn, szHead) && iResponseStatus(conn, szError, timeout) == 200)
    {
        FILE* pFile = fopen(szPath.c_str(), "wbe");
        if (pFile)
        {
            iRet = 0;
            char buf[PIECE_SIZE];
            int n;
            while ((n = mg_read(conn, buf, sizeof(buf))) > 0)
            {
                if (fwrite(buf, 1, static_cast<size_t>(n), pFile) != static_cast<size_t>(n))
                {
                    iRet = -1;
                    break;
                }
            }
            if (fclose(pFile) != 0) iRet = -1;
        }
        else
            VLOG(3, "%s : cannot be written", szPath.c_str());
    }
    mg_close_connection(conn);
    return iRet;
}

int CRestClient::iGet(const char* hostname, int numPort, const char* uri, std::string& body, int timeout)
{
    char szError[ERROR_TEXT_SIZE];
    mg_connection* conn = pConnect(hostname, numPort, szError);
    body = szError;
    if (!conn) return -1;
    std::string szHead =
        Velmor::string_format("GET %s HTTP/1.1\r\nAccept-Encoding: gzip, deflate\r\nContent-Type: "
                              "application/json\r\nContent-Type: application/json\r\n\r\n",
                              uri ? uri : "/");
    int iRet = -1;
    if (bSendAll(conn, szHead))
    {
        int iStatus = iResponseStatus(conn, szError, timeout);
        body = szError;
        if (iStatus == 200)
        {
            body.clear();
            ReadResponse(conn, body);
            iRet = 0;
        }
    }
    mg_close_connection(conn);
    return iRet;
}

int CRestClient::iPut(const char* hostname, int numPort, const char* uri, std::string& body, int timeout)
{
    char szError[ERROR_TEXT_SIZE];
    mg_connection* conn = pConnect(hostname, numPort, szError);
    if (!conn)
    {
        body = szError;
        return -1;
    }
    std::string szHead =
        Velmor::string_format("PUT %s HTTP/1.1\r\nAccept-Encoding: gzip, deflate\r\nContent-Type: "
                              "application/json\r\nContent-Type: application/json\r\nContent-Length: "
                              "%zu\r\n\r\n",
                              uri ? uri : "/", body.size());
    int iRet = -1;
    if (bSendAll(conn, szHead + body))
    {
        int iStatus = iResponseStatus(conn, szError, timeout);
        if (iStatus < 0)
            body = szError;
        else
        {
            body.clear();
            if (iStatus == 200)
            {
                ReadResponse(conn, body);
                iRet = 0;
            }
        }
    }
    mg_close_connection(conn);
    return iRet;
}

int CRestClient::iGetObject(const char* hostname, int numPort, const char* uri, Velmor::CObjectData& obj,
                            int timeout)
{
    std::string szText;
    if (iGet(hostname, numPort, uri, szText, timeout) != 0) return -1;
    Json::Value root;
    std::string szError;
    if (!Velmor::bJsonParse(szText, root, szError)) return -1;
    Velmor::CContextJson context(Velmor::eGet, "", Velmor::SERIALIZE_JSON_STREAM, true, true);
    return obj.iDeserializeJson(context, root);
}

int CRestClient::iPutObject(const char* hostname, int numPort, const char* uri, Velmor::CObjectData& obj,
                            int timeout)
{
    Velmor::CContextJson context(Velmor::ePut, "", Velmor::SERIALIZE_JSON_STREAM, false, true);
    std::string szText;
    if (!obj.bSerializeJson(context, &szText, nullptr, 1000)) return -1;
    return iPut(hostname, numPort, uri, szText, timeout);
}

std::string szTmpFilePath(const char* szFile, size_t lMaxPath)
{
    if (!szFile) return std::string();
    std::string szName(szFile);
    // A bare name: nothing outside "/tmp/" can be reached through it.
    if (szName.empty() || szName == "." || szName == ".." || szName.find('/') != std::string::npos) return "";
    std::string szPath = "/tmp/" + szName;
    if (szPath.size() > lMaxPath) return std::string();
    return Velmor::CPath::szResolve(szPath);
}
