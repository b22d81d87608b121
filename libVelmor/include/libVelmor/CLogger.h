// The process logger: syslog lines filtered by a level held per thread.
//
// Threads: every member may be called from any thread (one recursive lock).
// Ownership: the logger keeps the address of each registered thread's level
// variable; a thread cancels its registration (CancelLogIdForThread, and
// CancelLevelPointer when its object is destroyed) before the variable goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <pthread.h>
#include <string>

namespace Velmor
{

class CFileConfig;

class CLogger
{
public:
    CLogger();
    ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    // The one logger of the process.
    static CLogger& GetLogger();

    // Opens the system log under `ident`; nothing is logged before.
    // ZOLT_LOG_STDERR=1 (read here) mirrors every line to standard error.
    void Init(const char* ident);
    bool bIsReady() const { return m_bReady.load(); }

    // True when a message of this level would be written by the calling
    // thread (lets callers skip building costly texts).
    bool bWouldLog(int level);

    void Log(int level, const char* file, int line, const char* componentName, const char* description, ...)
        __attribute__((format(printf, 6, 7)));
    // Written whatever the calling thread's level, with the given severity:
    // the few lines an installer must see at every level (the start-up line).
    void LogAlways(int level, const char* file, int line, const char* componentName, const char* description,
                   ...) __attribute__((format(printf, 6, 7)));
    void LogHexDump(const char* file, int line, const char* componentName, const char* label, const void* p,
                    long length);

    static std::string strerrorT(int err);

    void SetLogConfigForThread(const char* label, std::atomic<int>* pLevel);
    void CancelLogIdForThread();
    // Forgets every registration that points at this level variable (the
    // owning thread object is being destroyed).
    void CancelLevelPointer(const std::atomic<int>* pLevel);
    bool bGetLogConfigForThread(std::string& label, int& level);

    void SetShowFile(bool b) { m_bShowFile = b; }
    void SetShowLine(bool b) { m_bShowLine = b; }
    void SetMirrorStderr(bool b) { m_bMirrorStderr = b; }

    void SetLogLevel(int iPos, int iLevel);
    void SetLogLevel(const uint8_t* pLevel, int iSize);
    void SetAllLogLevel(int iLevel);
    int iSetLogLevel(CFileConfig* pConfig);
    int iGetLogLevel(CFileConfig* pConfig);
    int iGetNbRegistered();

    int iGetLogConfigHtml(std::string& szHtml, const char* szSubmitUri);
    void WriteBacktrace();

private:
    void Write(int level, const std::string& szLine);
    void string_append(std::string& s, pthread_t tid, const char* componentName, const char* file, int line);
    static std::string string_format_row(int iPos, const std::string& label, int iLevel);

    std::atomic<bool> m_bShowFile;
    std::atomic<bool> m_bShowLine;
    std::atomic<bool> m_bReady;
    std::atomic<bool> m_bMirrorStderr;
    pthread_mutex_t m_hMutex;
    pthread_mutexattr_t m_Attr;
    std::map<pthread_t, std::string> m_LabelTable;
    std::map<pthread_t, std::atomic<int>*> m_levelTable;
};

} // namespace Velmor

#define VLOG(level, ...)                                                                                   \
    ::Velmor::CLogger::GetLogger().Log((level), __FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)
#define VLOG_ALWAYS(level, ...)                                                                            \
    ::Velmor::CLogger::GetLogger().LogAlways((level), __FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)
#define VLOG_HEX(label, p, length)                                                                         \
    ::Velmor::CLogger::GetLogger().LogHexDump(__FILE__, __LINE__, __PRETTY_FUNCTION__, (label), (p), (length))
