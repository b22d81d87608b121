#include "ocpp/CUpdateFilesLock.h"

#include "ocpp/CTransferCommand.h"

#include <libVelmor/CClock.h>

std::timed_mutex CUpdateFilesLock::s_Mutex;
std::mutex CUpdateFilesLock::s_StateMutex;
std::chrono::steady_clock::time_point CUpdateFilesLock::s_tInstallerUntil;
long CUpdateFilesLock::s_lWaitLimitMs = -1;

CUpdateFilesLock::CUpdateFilesLock() : m_Lock(s_Mutex, std::defer_lock)
{
    long lLimitMs;
    {
        std::lock_guard<std::mutex> state(s_StateMutex);
        lLimitMs = s_lWaitLimitMs;
    }
    if (lLimitMs < 0) lLimitMs = CTransferCommand::lTransferBoundMs();
    m_Lock.try_lock_for(std::chrono::milliseconds(lLimitMs));
}

CUpdateFilesLock::~CUpdateFilesLock() {}

bool CUpdateFilesLock::bInstallerPending() const
{
    std::lock_guard<std::mutex> state(s_StateMutex);
    return std::chrono::steady_clock::now() < s_tInstallerUntil;
}

void CUpdateFilesLock::InstallerScheduled()
{
    std::lock_guard<std::mutex> state(s_StateMutex);
    s_tInstallerUntil = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(Velmor::CClock::lScaleMs(INSTALLER_HOLD_S * 1000L));
}

void CUpdateFilesLock::ForgetInstaller()
{
    std::lock_guard<std::mutex> state(s_StateMutex);
    s_tInstallerUntil = std::chrono::steady_clock::time_point();
}

void CUpdateFilesLock::SetWaitLimitMs(long lMs)
{
    std::lock_guard<std::mutex> state(s_StateMutex);
    s_lWaitLimitMs = lMs;
}
