#pragma once

#include <libVelmor/CThread.h>

namespace Velmor
{

class CProcessManager;

// Thread that reaps the supervised children: woken by the SIGCHLD handler
// through a pipe (the only work done in signal context), and once a second.
class CChildReaper : public CThread
{
public:
    explicit CChildReaper(CProcessManager* pManager);
    ~CChildReaper() override;

    int iRunThread() override;
    int iStop(bool bWait, bool bForce) override;

    // Installs the handler (once per process). 0 or an errno value.
    static int iInstallSignalHandler();
    static void OnSigChld(int sig);

private:
    CProcessManager* m_pManager;
    static int s_aiWakePipe[2];
};

} // namespace Velmor
