#include "web/RequestRules.h"

#include <libVelmor/CClock.h>
#include <libVelmor/StringUtils.h>

#include <civetweb.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace
{
struct HttpCode
{
    int iCode;
    const char* pszText;
};

const HttpCode httpCodes[] = {
    {200, "OK"},
    {400, "Bad request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not found"},
    {405, "Method not allowed"},
    {406, "Not applicable"},
    {409, "Conflict"},
    {411, "Length Required"},
    {408, "Request Timeout"},
    {412, "Precondition failed"},
    {413, "Payload Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {503, "Service unavailable"},
    {505, "HTTP Version Not Supported"},
};

const char* const PING_COMMAND_FORMAT_TEXT = "ping -c 4  > /tmp/cmd.log";

// The labels of the write-only texts of the tree (the central system's
// password, the administrator's and recovery passwords, the Wi-Fi pass
// phrase, the PPP password and the SIM's PIN).
const char* const SECRET_LABELS[] = {"password", "passwordAdmin", "recoveryPasswordAdmin", "key", "pin"};

bool bIsDigits(const char* p, size_t n)
{
    if (n == 0) return false;
    for (size_t i = 0; i < n; i++)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

// The decimal number of n digits, or -1 when it is beyond an int.
long lParseDigits(const char* p, size_t n)
{
    long v = 0;
    for (size_t i = 0; i < n; i++)
    {
        v = v * 10 + (p[i] - '0');
        if (v > INT_MAX) return -1;
    }
    return v;
}

bool bIsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The route of a URI in a table of exact URIs; the database otherwise.
template <size_t N>
eHttpRoute eExactRoute(const char* pszUri, const std::pair<const char*, eHttpRoute> (&table)[N])
{
    for (const auto& e : table)
        if (strcmp(pszUri, e.first) == 0) return e.second;
    return eRouteDatabase;
}
} // namespace

const char* pszHttpStatusText(int iCode)
{
    for (const HttpCode& c : httpCodes)
        if (c.iCode == iCode) return c.pszText;
    return nullptr;
}

std::string szHttpOkAnswer(const std::string& szHost, const std::string& szBody)
{
    std::string szAfterHeader = "\r\n" + szBody;
    // No Access-Control-Allow-Origin: the answers are for this manager's own
    // pages; a page of another site must not read them.
    return "HTTP/1.1 200 OK\r\nConnection: TE\r\nCache-Control: "
           "max-age=0\r\nContent-Type: application/json\r\nHost: " +
           szHost + "\r\nContent-Length: " + std::to_string(szAfterHeader.size()) + "\r\n\r\n" +
           szAfterHeader;
}

std::string szHttpErrorAnswer(int iCode, const std::string& szText, bool& bComplete)
{
    const char* pszText = pszHttpStatusText(iCode);
    if (!pszText)
    {
        bComplete = false;
        return "HTTP/1.1 500 Internal Server Error\r\n";
    }
    if (szText.empty())
    {
        bComplete = false;
        return Velmor::string_format("HTTP/1.1 %d %s\r\n", iCode, pszText);
    }
    bComplete = true;
    return Velmor::string_format("HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\n\r\n",
                                 iCode, pszText, szText.size()) +
           szText;
}

int iCheckRequestLine(const char* pszMethod, const char* pszVersion, const char* pszUri,
                      long long lContentLength, bool bChunked, std::string* pszCause)
{
    std::string szCause;
    int iCode = 0;
    std::string method = pszMethod ? pszMethod : "";
    if (!pszVersion || strcasecmp(pszVersion, "1.1") != 0)
    {
        iCode = 505;
        szCause = "HTTP/1.1 only";
    }
    else if (!pszUri || strlen(pszUri) <= 1)
    {
        iCode = 400;
        szCause = "URI too short";
    }
    else if ((method == "GET" || method == "DELETE") && (lContentLength >= 1 || bChunked))
    {
        iCode = 400;
        szCause = method + " takes no body";
    }
    else if (method == "PUT" && lContentLength == 0)
    {
        iCode = 400;
        szCause = "PUT with an empty body";
    }
    if (pszCause) *pszCause = szCause;
    return iCode;
}

int iParseDepth(const char* pszQuery)
{
    if (!pszQuery) return HTTP_DEPTH_DEFAULT;
    size_t n = strnlen(pszQuery, HTTP_DEPTH_QUERY_MAX);
    const size_t prefix = strlen("depth=");
    if (n <= prefix || strncasecmp(pszQuery, "depth", 5) != 0 || pszQuery[5] != '=')
        return HTTP_DEPTH_DEFAULT;
    const char* p = pszQuery + prefix;
    size_t digits = 0;
    while (prefix + digits < n && p[digits] >= '0' && p[digits] <= '9')
        digits++;
    // The number must end the query or its variable; the query may go on
    // beyond the part looked at only when the number ended inside it.
    bool bEnds = prefix + digits < n ? p[digits] == '&' : pszQuery[n] == '\0' || pszQuery[n] == '&';
    if (!bEnds || !bIsDigits(p, digits)) return HTTP_DEPTH_DEFAULT;
    long v = lParseDigits(p, digits);
    return v < 0 ? HTTP_DEPTH_DEFAULT : static_cast<int>(v);
}

int iConvertDateBody(const std::string& szBody, std::string& szDate, std::string& szCause)
{
    size_t start = 0, end = szBody.size();
    while (start < end && bIsBlank(szBody[start]))
        start++;
    while (end > start && bIsBlank(szBody[end - 1]))
        end--;
    std::string text = szBody.substr(start, end - start);
    // "YYYY-MM-DDTHH:MM:SSZ": the fixed shape first, so that strptime's
    // leniency (blanks, short fields) lets nothing else through.
    static const char* const shape = "dddd-dd-ddTdd:dd:ddZ";
    bool bShape = text.size() == strlen(shape);
    for (size_t i = 0; bShape && i < text.size(); i++)
        bShape = shape[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == shape[i];
    struct tm tmDate = {};
    const char* pEnd = bShape ? strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tmDate) : nullptr;
    if (!pEnd || *pEnd != '\0')
    {
        szCause = "date expected as YYYY-MM-DDTHH:MM:SSZ";
        return 400;
    }
    // A day that does not exist (31 February) or a leap second is refused
    // rather than moved to another date, and so is a time before 1970.
    struct tm tmCheck = tmDate;
    time_t t = timegm(&tmCheck);
    struct tm tmBack = {};
    if (t < 0 || !gmtime_r(&t, &tmBack) || tmBack.tm_year != tmDate.tm_year ||
        tmBack.tm_mon != tmDate.tm_mon || tmBack.tm_mday != tmDate.tm_mday ||
        tmBack.tm_hour != tmDate.tm_hour || tmBack.tm_min != tmDate.tm_min || tmBack.tm_sec != tmDate.tm_sec)
    {
        szCause = "no such date: " + text;
        return 400;
    }
    char buf[64];
    if (strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S +0000", &tmBack) == 0)
    {
        szCause = "date cannot be written";
        return 500;
    }
    szDate = buf;
    return 0;
}

bool bIsValidPingHost(const std::string& szHost)
{
    if (szHost.empty() || szHost.size() > HTTP_PING_COMMAND_MAX - strlen(PING_COMMAND_FORMAT_TEXT))
        return false;
    if (!isalnum(static_cast<unsigned char>(szHost[0]))) return false;
    for (char c : szHost)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':') return false;
    return true;
}

bool bIsSafeUploadName(const char* pszName)
{
    if (!pszName) return false;
    size_t n = strnlen(pszName, 256);
    if (n == 0 || n > 255 || pszName[0] == '.' || pszName[0] == '-') return false;
    for (size_t i = 0; i < n; i++)
    {
        char c = pszName[i];
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '+' && c != '-')
            return false;
    }
    return true;
}

std::vector<std::pair<int, int>> ParseLogLevels(const char* pszQuery)
{
    std::vector<std::pair<int, int>> levels;
    if (!pszQuery) return levels;
    size_t len = strlen(pszQuery);
    for (unsigned i = 0;; i++)
    {
        char name[32];
        snprintf(name, sizeof(name), "min_%u", i);
        char value[HTTP_LOG_LEVEL_VALUE_MAX + 1];
        int r = mg_get_var(pszQuery, len, name, value, sizeof(value));
        if (r == -1) break;
        if (r < 0) continue;
        long level =
            bIsDigits(value, static_cast<size_t>(r)) ? lParseDigits(value, static_cast<size_t>(r)) : -1;
        if (level >= 0 && level <= 7) levels.emplace_back(static_cast<int>(i), static_cast<int>(level));
    }
    return levels;
}

eHttpRoute eGetRoute(const char* pszUri)
{
    if (!pszUri) return eRouteDatabase;
    if (strncmp(pszUri, "/db/downloadLogs", 16) == 0) return eRouteDownloadLogs;
    if (strncmp(pszUri, "/db/debug", 9) == 0) return eRouteDebug;
    static const std::pair<const char*, eHttpRoute> exact[] = {
        {"/db/config/version", eRouteVersion},
        {"/db/cmd/ping", eRoutePing},
        {"/db/cmd/route", eRouteRoute},
        {"/db/cmd/ifconfig", eRouteIfconfig},
        {"/db/configurationKeyDefault", eRouteConfigurationKeyDefault},
    };
    return eExactRoute(pszUri, exact);
}

eHttpRoute ePostRoute(const char* pszUri)
{
    if (!pszUri) return eRouteDatabase;
    static const std::pair<const char*, eHttpRoute> exact[] = {
        {"/db/save", eRouteSave},
        {"/db/config/network/updateRouteConfiguration", eRouteUpdateRouteConfiguration},
        {"/db/config/listChargePoint/sendLocalIdTags", eRouteSendLocalIdTags},
        {"/db/config/listChargePoint/clearCacheLists", eRouteClearCacheLists},
        {"/db/cmd/date", eRouteDate},
        {"/db/cmd/factoryReset", eRouteFactoryReset},
        {"/db/cmdReboot", eRouteReboot},
    };
    return eExactRoute(pszUri, exact);
}

const char* const HTTP_CLIENT_HEADER = "X-Requested-With";

int iCheckCrossSite(const char* pszMethod, const char* pszOrigin, const char* pszHost,
                    const char* pszClientHeader, std::string* pszCause)
{
    std::string method = pszMethod ? pszMethod : "";
    std::string szCause;
    int iCode = 0;
    if (method == "GET" || method == "HEAD" || method == "OPTIONS")
        iCode = 0;
    else if (pszOrigin)
    {
        std::string host = pszHost ? pszHost : "";
        bool bOwn = !host.empty() && !Velmor::bHasControlCharacter(host) &&
                    (strcasecmp(pszOrigin, ("http://" + host).c_str()) == 0 ||
                     strcasecmp(pszOrigin, ("https://" + host).c_str()) == 0);
        if (!bOwn)
        {
            iCode = 403;
            std::string origin = pszOrigin;
            if (origin.size() > 128 || Velmor::bHasControlCharacter(origin)) origin = "(unreadable)";
            szCause = "cross-site request refused: Origin " + origin + " is not this manager";
        }
    }
    else if (!pszClientHeader || !*pszClientHeader)
    {
        iCode = 403;
        szCause = std::string("request refused: ") + method + " needs the header " + HTTP_CLIENT_HEADER +
                  " (or the Origin of this manager's pages)";
    }
    if (pszCause) *pszCause = szCause;
    return iCode;
}

bool bIsSecretLabel(const std::string& szLabel)
{
    for (const char* p : SECRET_LABELS)
        if (szLabel == p) return true;
    return false;
}

std::string szMaskSecretMembers(const std::string& szBody)
{
    // Strings are found by their quotes (with their escapes); a string that
    // names a secret, followed by ':' and another string, has that second
    // string replaced.
    std::string out;
    size_t i = 0, n = szBody.size();
    std::string lastString;
    bool bMaskNext = false;
    while (i < n)
    {
        char c = szBody[i];
        if (c != '"')
        {
            if (c == ':')
            {
                bMaskNext = bIsSecretLabel(lastString);
                lastString.clear();
            }
            else if (!bIsBlank(c))
            {
                bMaskNext = false;
                lastString.clear();
            }
            out += c;
            i++;
            continue;
        }
        size_t start = i++;
        std::string value;
        while (i < n && szBody[i] != '"')
        {
            if (szBody[i] == '\\' && i + 1 < n) value += szBody[i++];
            value += szBody[i++];
        }
        if (i < n) i++;
        if (bMaskNext)
            out += "\"****\"";
        else
            out += szBody.substr(start, i - start);
        bMaskNext = false;
        lastString = value;
    }
    return out;
}

long long llBodyTimeAllowedMs(long long llBytes, long lGraceMs, long lRateMin)
{
    if (llBytes < 0) llBytes = 0;
    if (lRateMin <= 0) lRateMin = 1;
    long long llDeviceMs = llBytes / lRateMin * 1000 + (llBytes % lRateMin) * 1000 / lRateMin;
    return static_cast<long long>(lGraceMs) +
           (llDeviceMs > 0 ? Velmor::CClock::lScaleMs(static_cast<long>(std::min(llDeviceMs, 0x7FFFFFFFLL))) : 0);
}

bool bIsUploadTarget(const char* pszUri)
{
    if (!pszUri) return false;
    for (const char* t : {"/update/klx2", "/update/matrix_led", "/update/pool", "/update/zip"})
        if (strcmp(pszUri, t) == 0) return true;
    return false;
}

bool bIsFormUploadTarget(const char* pszUri)
{
    if (!pszUri) return false;
    for (const char* t : {"/update/pool", "/update/klx2", "/update/matrix_led"})
        if (strcmp(pszUri, t) == 0) return true;
    return false;
}
