#pragma once

#include <libVelmor/CThread.h>

namespace Velmor
{

class CProcessManager;

// Thread that reaps the supervised children: woken through a pipe by the
// SIGCHLD handler (the only work done in signal context) or by a signal loop
// that took the SIGCHLD itself (CCoreApp::ProcessSignal), and after
// REAP_SAFETY_MS without either.
class CChildReaper : public CThread
{
public:
    enum
    {
        REAP_SAFETY_MS = 60000,
    };
    explicit CChildReaper(CProcessManager* pManager);
    ~CChildReaper() override;

    int iRunThread() override;
    int iStop(bool bWait, bool bForce) override;

    // Installs the handler (once per process). 0 or an errno value.
    static int iInstallSignalHandler();
    // Async-signal-safe: wakes the reaper.
    static void OnSigChld(int sig);

private:
    CProcessManager* m_pManager;
    static int s_aiWakePipe[2];
};

} // namespace Velmor
