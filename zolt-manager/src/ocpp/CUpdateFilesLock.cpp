/*
 * Keeps process-wide state behind two mutexes. The first guards a busy flag whose condition
 * variable hands the shared files to one job at a time. The second guards the time until which a
 * scheduled installer owns the box update files, and the wait limit that tests may override.
 */
#include "ocpp/CUpdateFilesLock.h"

#include "ocpp/CTransferCommand.h"

#include <libVelmor/CClock.h>

std::mutex CUpdateFilesLock::s_Mutex;
std::condition_variable CUpdateFilesLock::s_Free;
bool CUpdateFilesLock::s_bBusy = false;
std::mutex CUpdateFilesLock::s_StateMutex;
std::chrono::steady_clock::time_point CUpdateFilesLock::s_tInstallerUntil;
long CUpdateFilesLock::s_lWaitLimitMs = -1;

CUpdateFilesLock::CUpdateFilesLock() : m_bOwns(false)
{
    long lLimitMs;
    {
        std::lock_guard<std::mutex> state(s_StateMutex);
        // The limit is read under the state mutex before s_Mutex is taken, so the two mutexes are
        // never held together. A negative limit, the default, means one scaled transfer bound.
        lLimitMs = s_lWaitLimitMs;
    }
    if (lLimitMs < 0) lLimitMs = CTransferCommand::lTransferBoundMs();
    std::unique_lock<std::mutex> lock(s_Mutex);
    // wait_for with a predicate returns its final value, so m_bOwns is false only when the files
    // stayed busy for the whole limit.
    m_bOwns = s_Free.wait_for(lock, std::chrono::milliseconds(lLimitMs), [] { return !s_bBusy; });
    if (m_bOwns) s_bBusy = true;
}

CUpdateFilesLock::~CUpdateFilesLock()
{
    if (!m_bOwns) return;
    {
        std::lock_guard<std::mutex> lock(s_Mutex);
        s_bBusy = false;
    }
    s_Free.notify_one();
}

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
