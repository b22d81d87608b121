// The files that every firmware job of the box shares, whichever charge point
// it came for: "/tmp/KLX2.sfb", "/tmp/ledmatrix.bin", "/tmp/update.zip" and
// "/var/update/". A job holds this lock from its download to the end of its
// installation or hand-over, so that no other job writes them meanwhile. A
// job waits for it no longer than one transfer may last (the transfer
// tool's bound): a job of another unit that holds it never holds this one
// for good; one that gives up is reported failed.
//
// A box installer handed to `at` reads "/tmp/update.zip" or "/var/update/"
// after its job has ended, and restarts the box when done. Until then (at
// most INSTALLER_HOLD_S, scaled) those two stay its own: another box update
// is refused rather than replacing the files under the installer.
//
// Threads: any thread; the lock is process-wide and not recursive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class CUpdateFilesLock
{
public:
    enum
    {
        INSTALLER_HOLD_S = 900,
    };

    // Waits until no other job uses the files, at most the wait limit.
    CUpdateFilesLock();
    ~CUpdateFilesLock();
    CUpdateFilesLock(const CUpdateFilesLock&) = delete;
    CUpdateFilesLock& operator=(const CUpdateFilesLock&) = delete;

    // True when the files are this job's; false when another job held them
    // for the whole wait.
    bool bOwns() const { return m_bOwns; }
    // True while a box installer scheduled earlier may still read the box
    // update files.
    bool bInstallerPending() const;
    // A box installer was just scheduled: the box update files are its own
    // for the hold time.
    void InstallerScheduled();
    // Forgets a scheduled installer (tests).
    static void ForgetInstaller();
    // The longest wait (tests); negative: one transfer's bound, scaled.
    static void SetWaitLimitMs(long lMs);

private:
    // The files are some job's (under s_Mutex); s_Free tells the waiters.
    static std::mutex s_Mutex;
    static std::condition_variable s_Free;
    static bool s_bBusy;
    static std::mutex s_StateMutex;
    static std::chrono::steady_clock::time_point s_tInstallerUntil;
    static long s_lWaitLimitMs;
    bool m_bOwns;
};
