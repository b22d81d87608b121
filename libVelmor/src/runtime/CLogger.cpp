#include <libVelmor/CFileConfig.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/StringUtils.h>
#include <libVelmor/VersionFW.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <syslog.h>

namespace Velmor
{

namespace
{
// Scoped lock of the logger's mutex.
class CLoggerLock
{
public:
    explicit CLoggerLock(pthread_mutex_t* p) : m_p(p) { pthread_mutex_lock(m_p); }
    ~CLoggerLock() { pthread_mutex_unlock(m_p); }

private:
    pthread_mutex_t* m_p;
};

std::string VFormat(const char* fmt, va_list ap)
{
    va_list ap2;
    va_copy(ap2, ap);
    char buf[512];
    int n = vsnprintf(buf, sizeof(buf), fmt, ap2);
    va_end(ap2);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof(buf)) return std::string(buf, static_cast<size_t>(n));
    std::string s(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(&s[0], s.size(), fmt, ap);
    s.resize(static_cast<size_t>(n));
    return s;
}

const char* const g_aszLevelNames[8] = {"emergency", "alert", "critical", "error",
                                        "warning",   "notice", "info",    "debug"};
} // namespace

CLogger::CLogger() : m_bShowFile(false), m_bShowLine(true), m_bReady(false), m_bMirrorStderr(false)
{
    pthread_mutexattr_init(&m_Attr);
    pthread_mutexattr_settype(&m_Attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_hMutex, &m_Attr);
}

CLogger::~CLogger()
{
    if (m_bReady) closelog();
    pthread_mutex_destroy(&m_hMutex);
    pthread_mutexattr_destroy(&m_Attr);
}

CLogger& CLogger::GetLogger()
{
    // Built on first use, so that objects constructed during library loading
    // may log; never destroyed, so that threads ending late still may.
    static CLogger* s_pLogger = new CLogger();
    return *s_pLogger;
}

void CLogger::Init(const char* ident)
{
    openlog(ident, LOG_PID, LOG_LOCAL0);
    const char* p = getenv("ZOLT_LOG_STDERR");
    m_bMirrorStderr = p && strcmp(p, "1") == 0;
    m_bReady = true;
}

void CLogger::Write(int level, const std::string& szLine)
{
    syslog(level & LOG_PRIMASK, "%s", szLine.c_str());
    if (m_bMirrorStderr)
    {
        std::string s = szLine;
        s += '\n';
        fwrite(s.data(), 1, s.size(), stderr);
    }
}

bool CLogger::bWouldLog(int level)
{
    if (!m_bReady) return false;
    int iLevel = 3;
    CLoggerLock lock(&m_hMutex);
    auto itV = m_levelTable.find(pthread_self());
    if (itV != m_levelTable.end() && itV->second) iLevel = itV->second->load();
    return level <= iLevel;
}

void CLogger::Log(int level, const char* file, int line, const char* componentName, const char* description, ...)
{
    if (!m_bReady) return;
    std::string label = "GEN";
    int iLevel = 3;
    {
        CLoggerLock lock(&m_hMutex);
        pthread_t self = pthread_self();
        auto itL = m_LabelTable.find(self);
        if (itL != m_LabelTable.end()) label = itL->second;
        auto itV = m_levelTable.find(self);
        if (itV != m_levelTable.end() && itV->second) iLevel = itV->second->load();
    }
    if (level > iLevel) return;

    std::string szLine = label;
    string_append(szLine, pthread_self(), componentName, file, line);
    va_list ap;
    va_start(ap, description);
    szLine += VFormat(description, ap);
    va_end(ap);
    Write(level, szLine);
}

void CLogger::LogAlways(int level, const char* file, int line, const char* componentName, const char* description,
                        ...)
{
    if (!m_bReady) return;
    std::string label = "GEN";
    {
        CLoggerLock lock(&m_hMutex);
        auto itL = m_LabelTable.find(pthread_self());
        if (itL != m_LabelTable.end()) label = itL->second;
    }
    std::string szLine = label;
    string_append(szLine, pthread_self(), componentName, file, line);
    va_list ap;
    va_start(ap, description);
    szLine += VFormat(description, ap);
    va_end(ap);
    Write(level, szLine);
}

void CLogger::string_append(std::string& s, pthread_t tid, const char* componentName, const char* file, int line)
{
    char buf[64];
    snprintf(buf, sizeof(buf), "(%lx) -- ", static_cast<unsigned long>(tid));
    s += buf;
    s += componentName ? componentName : "";
    s += " / ";
    if (m_bShowFile && file)
    {
        s += file;
        s += " - ";
    }
    if (m_bShowLine)
    {
        snprintf(buf, sizeof(buf), "%d : ", line);
        s += buf;
    }
}

void CLogger::LogHexDump(const char* file, int line, const char* componentName, const char* label, const void* p,
                         long length)
{
    if (!p || length < 0) length = 0;
    long lShown = length;
    if (length * 2 > 4096) lShown = 2047;
    std::string hex;
    hex.reserve(static_cast<size_t>(lShown) * 2);
    static const char digits[] = "0123456789abcdef";
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (long i = 0; i < lShown; i++)
    {
        hex += digits[b[i] >> 4];
        hex += digits[b[i] & 0x0F];
    }
    Log(7, file, line, componentName, "%s %ld:%s", label ? label : "", length, hex.c_str());
}

std::string CLogger::strerrorT(int err)
{
    static pthread_mutex_t s_Mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&s_Mutex);
    const char* p = strerror(err);
    std::string s = p ? p : "";
    pthread_mutex_unlock(&s_Mutex);
    return s;
}

void CLogger::SetLogConfigForThread(const char* label, std::atomic<int>* pLevel)
{
    CLoggerLock lock(&m_hMutex);
    pthread_t self = pthread_self();
    m_LabelTable[self] = label ? label : "";
    m_levelTable[self] = pLevel;
}

void CLogger::CancelLogIdForThread()
{
    CLoggerLock lock(&m_hMutex);
    pthread_t self = pthread_self();
    m_LabelTable.erase(self);
    m_levelTable.erase(self);
}

void CLogger::CancelLevelPointer(const std::atomic<int>* pLevel)
{
    CLoggerLock lock(&m_hMutex);
    for (auto it = m_levelTable.begin(); it != m_levelTable.end();)
    {
        if (it->second == pLevel)
        {
            m_LabelTable.erase(it->first);
            it = m_levelTable.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

bool CLogger::bGetLogConfigForThread(std::string& label, int& level)
{
    CLoggerLock lock(&m_hMutex);
    pthread_t self = pthread_self();
    auto itL = m_LabelTable.find(self);
    if (itL == m_LabelTable.end()) return false;
    label = itL->second;
    auto itV = m_levelTable.find(self);
    level = (itV != m_levelTable.end() && itV->second) ? itV->second->load() : 3;
    return true;
}

void CLogger::SetLogLevel(int iPos, int iLevel)
{
    CLoggerLock lock(&m_hMutex);
    int i = 0;
    for (auto& entry : m_levelTable)
    {
        if (!entry.second) continue;
        if (i == iPos)
        {
            *entry.second = iLevel;
            return;
        }
        i++;
    }
}

void CLogger::SetLogLevel(const uint8_t* pLevel, int iSize)
{
    if (!pLevel) return;
    for (int i = 0; i + 1 < iSize; i += 2) SetLogLevel(pLevel[i], pLevel[i + 1]);
}

void CLogger::SetAllLogLevel(int iLevel)
{
    CLoggerLock lock(&m_hMutex);
    for (auto& entry : m_levelTable)
        if (entry.second) *entry.second = iLevel;
}

int CLogger::iSetLogLevel(CFileConfig* pConfig)
{
    if (!pConfig) return -1;
    CLoggerLock lock(&m_hMutex);
    for (auto& entry : m_levelTable)
    {
        if (!entry.second) continue;
        auto itL = m_LabelTable.find(entry.first);
        std::string label = itL != m_LabelTable.end() ? itL->second : "GEN";
        *entry.second = pConfig->iGetParameter("log_level_" + label, 3);
    }
    return 0;
}

int CLogger::iGetLogLevel(CFileConfig* pConfig)
{
    if (!pConfig) return -1;
    CLoggerLock lock(&m_hMutex);
    for (auto& entry : m_levelTable)
    {
        if (!entry.second) continue;
        auto itL = m_LabelTable.find(entry.first);
        std::string label = itL != m_LabelTable.end() ? itL->second : "GEN";
        // Stored without saving: the caller saves the file once.
        pConfig->SetParameterNoSave("log_level_" + label, entry.second->load());
    }
    return 0;
}

int CLogger::iGetNbRegistered()
{
    CLoggerLock lock(&m_hMutex);
    return static_cast<int>(m_LabelTable.size());
}

int CLogger::iGetLogConfigHtml(std::string& szHtml, const char* szSubmitUri)
{
    CLoggerLock lock(&m_hMutex);
    char szName[129];
    memcpy(szName, _VersionFW.szAppName, 128);
    szName[128] = '\0';
    szHtml.clear();
    char buf[512];
    snprintf(buf, sizeof(buf),
             "<!DOCTYPE html><html><head><title>Log ctrl</title></head><body>\n<h2>Log control : %s</h2>\nNumber of "
             "sources: %u<br>\n",
             szName, static_cast<unsigned>(m_LabelTable.size()));
    szHtml += buf;
    szHtml += "<form name=\"logform\" method=\"get\" action=\"";
    // The address comes from the peer that asked for the page.
    szHtml += szHtmlEscape(szSubmitUri ? szSubmitUri : "");
    szHtml += "\">\n";
    szHtml += "<table border=\"1\">\n<tr><th>Id</th><th>Name</th><th>Min Level</th></tr>\n";
    int iPos = 0;
    for (auto& entry : m_levelTable)
    {
        if (!entry.second) continue;
        auto itL = m_LabelTable.find(entry.first);
        std::string label = itL != m_LabelTable.end() ? itL->second : "GEN";
        int iLevel = entry.second->load();
        szHtml += string_format_row(iPos, label, iLevel);
        iPos++;
    }
    szHtml += "</table>\n<input type=\"submit\" value=\"Apply\">\n</body></html>\n";
    return static_cast<int>(szHtml.size());
}

std::string CLogger::string_format_row(int iPos, const std::string& label, int iLevel)
{
    std::string row;
    char buf[256];
    snprintf(buf, sizeof(buf), "<tr><td>%d</td><td>", iPos);
    row += buf;
    row += szHtmlEscape(label);
    snprintf(buf, sizeof(buf), "</td><td><select name=min_%d>", iPos);
    row += buf;
    for (int i = 0; i < 8; i++)
    {
        snprintf(buf, sizeof(buf), "<option value=\"%d\"%s>%d-%s</option>", i, i == iLevel ? " selected" : "", i,
                 g_aszLevelNames[i]);
        row += buf;
    }
    row += "</select></td>\t\n";
    return row;
}

void CLogger::WriteBacktrace()
{
    enum
    {
        BT_LEVEL_COUNT = 32
    };
    void* frames[BT_LEVEL_COUNT];
    int n = backtrace(frames, BT_LEVEL_COUNT);
    if (n <= 0)
    {
        Log(5, __FILE__, __LINE__, __PRETTY_FUNCTION__, "asked for backtrace but got a null size");
        return;
    }
    char** symbols = backtrace_symbols(frames, n);
    if (!symbols) return;
    if (n == 1 && strcmp(symbols[0], "[(nil)]") == 0)
    {
        free(symbols);
        return;
    }
    std::string text;
    for (int i = 0; i < n; i++)
    {
        text += '\t';
        text += symbols[i];
        text += '\n';
    }
    free(symbols);
    Log(0, __FILE__, __LINE__, __PRETTY_FUNCTION__, "%s", text.c_str());
}

} // namespace Velmor
