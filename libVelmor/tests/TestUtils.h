// Helpers shared by the framework's tests.
#pragma once

#include "TempDir.h"
#include "TimeScale.h"

#include <libVelmor/CClock.h>
#include <libVelmor/CLogger.h>
#include <libVelmor/CMsg.h>
#include <libVelmor/CObject.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace VelmorTest
{

// A temporary directory that the system's absolute paths resolve into
// (ZOLT_ROOT), with every duration of the system running 100 times faster,
// for as long as it lives.
class SandboxRoot : public TempDir
{
public:
    SandboxRoot()
    {
        setenv("ZOLT_ROOT", Path().c_str(), 1);
        setenv("ZOLT_TIME_SCALE", "100", 1);
        Velmor::CClock::ReloadScale();
    }
    ~SandboxRoot()
    {
        unsetenv("ZOLT_ROOT");
        unsetenv("ZOLT_TIME_SCALE");
        Velmor::CClock::ReloadScale();
    }
};

// Captures the log lines written while it lives (through the logger's
// standard-error mirror).
class LogCapture
{
public:
    LogCapture()
    {
        Velmor::CLogger::GetLogger().Init("velmor-tests");
        Velmor::CLogger::GetLogger().SetMirrorStderr(true);
        testing::internal::CaptureStderr();
    }
    ~LogCapture()
    {
        if (!m_bDone) testing::internal::GetCapturedStderr();
        Velmor::CLogger::GetLogger().SetMirrorStderr(false);
    }
    std::string Text()
    {
        if (!m_bDone)
        {
            m_szText = testing::internal::GetCapturedStderr();
            m_bDone = true;
        }
        return m_szText;
    }

private:
    bool m_bDone = false;
    std::string m_szText;
};

// Holds the dispatcher, in its handler, for the milliseconds given as the
// message's first parameter.
class CBusyHandler : public Velmor::CObject
{
public:
    CBusyHandler() : CObject(nullptr, "busy") {}
    void OnBusy(Velmor::CMsg* pMsg)
    {
        m_bBusy = true;
        usleep(static_cast<useconds_t>(pMsg->m_iParam1) * 1000);
        m_bBusy = false;
        m_bDone = true;
    }
    std::atomic<bool> m_bBusy{false}, m_bDone{false};
};

// Waits until pred() holds or the time-out (ms) passes.
inline bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end)
    {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

// Runs f and tells whether a thread stop inside it gave up waiting for its
// thread: after its join time-out (10 s) the framework logs "can't stop !!"
// and cancels the thread. A stop that ends its thread at once never gets
// there, however busy the machine. Not to be used while a LogCapture lives.
inline bool bJoinTimedOut(const std::function<void()>& f)
{
    LogCapture log;
    f();
    return log.Text().find("can't stop") != std::string::npos;
}

// The number of kills of a crash test: ZOLT_CRASH_KILLS when set (`make
// stress` runs the full length, 200), else the short form of `make test`.
inline int iCrashKills(int iShortForm = 40)
{
    const char* p = getenv("ZOLT_CRASH_KILLS");
    int n = p ? atoi(p) : 0;
    return n > 0 ? n : iShortForm;
}

// Milliseconds elapsed while running f.
inline long TimeMs(const std::function<void()>& f)
{
    auto start = std::chrono::steady_clock::now();
    f();
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

} // namespace VelmorTest
