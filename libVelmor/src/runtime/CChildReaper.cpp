#include <libVelmor/CChildReaper.h>
#include <libVelmor/CClock.h>
#include <libVelmor/CProcessManager.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace Velmor
{

int CChildReaper::s_aiWakePipe[2] = {-1, -1};

CChildReaper::CChildReaper(CProcessManager* pManager) : CThread(nullptr, "CChildReaper"), m_pManager(pManager) {}

CChildReaper::~CChildReaper()
{
    RetireOrigin();
    iStop(true, false);
}

void CChildReaper::OnSigChld(int)
{
    // Signal context: only async-signal-safe work. The byte wakes the reaper.
    int saved = errno;
    if (s_aiWakePipe[1] >= 0)
    {
        char c = 1;
        ssize_t r = write(s_aiWakePipe[1], &c, 1);
        (void)r;
    }
    errno = saved;
}

int CChildReaper::iInstallSignalHandler()
{
    static std::mutex s_Mutex;
    std::lock_guard<std::mutex> lock(s_Mutex);
    if (s_aiWakePipe[0] < 0)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
        s_aiWakePipe[0] = fds[0];
        s_aiWakePipe[1] = fds[1];
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = &CChildReaper::OnSigChld;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGCHLD, &sa, nullptr) != 0) return errno;
    return 0;
}

int CChildReaper::iRunThread()
{
    m_bRun = true;
    while (m_bRun)
    {
        struct pollfd pfd;
        pfd.fd = s_aiWakePipe[0];
        pfd.events = POLLIN;
        // A SIGCHLD taken by the main thread's signal loop never reaches the
        // handler: the loop wakes this thread itself (CCoreApp). The time-out
        // is only a safety net, long enough that an idle program does not
        // wake for it.
        int n = poll(&pfd, 1, static_cast<int>(CClock::lScaleMs(REAP_SAFETY_MS)));
        if (n > 0)
        {
            char buf[64];
            while (read(s_aiWakePipe[0], buf, sizeof(buf)) > 0)
            {
            }
        }
        if (!m_bRun) break;
        if (m_pManager) m_pManager->ReapEnded();
    }
    return 0;
}

int CChildReaper::iStop(bool bWait, bool bForce)
{
    m_bRun = false;
    OnSigChld(0);
    return CThread::iStop(bWait, bForce);
}

} // namespace Velmor
