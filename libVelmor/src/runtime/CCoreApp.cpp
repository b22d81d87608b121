#include <libVelmor/CClock.h>
#include <libVelmor/CChildReaper.h>
#include <libVelmor/CCoreApp.h>
#include <libVelmor/CFileConfig.h>
#include <libVelmor/COriginGuard.h>
#include <libVelmor/CSlotCallback.h>
#include <libVelmor/FwErrors.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Velmor
{

CProcessManager CCoreApp::m_ProcessManager(nullptr, "CCallbackManager");

namespace
{
// The signals that end the program; handled only by the signal loop.
void FillTerminationSet(sigset_t& set)
{
    sigemptyset(&set);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGRTMIN + 6);
}
} // namespace

CCoreApp::CCoreApp(CObject* parent, int argc, char** argv)
    : CThread(parent, "CCoreApp"), m_bRunningAsDaemon(false), m_callbackManager(this, "CCallbackManager"),
      m_fileNotification(this, "CFileNotification")
{
    if (bIsParamArguments(argc, argv, "--help"))
    {
        printf("USAGE: program --daemon\r\nUSAGE: program --version\r\n");
        fflush(stdout);
        exit(0);
    }
    if (bIsParamArguments(argc, argv, "--lib-velmor-version"))
    {
        printf("%d.%d", VELMOR_VERSION_MAJOR, VELMOR_VERSION_MINOR);
        fflush(stdout);
        exit(0);
    }
    m_bRunningAsDaemon = bRunAsDaemon(argc, argv);
    // Threads inherit the signal mask of their creator: blocking the
    // termination signals here, before any thread exists, makes sure that
    // only the signal loop receives them (a SIGTERM taken by another thread
    // would end the process without its shutdown and database save).
    sigset_t set;
    FillTerminationSet(set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A peer that goes away must fail a write, not end the process.
    signal(SIGPIPE, SIG_IGN);
}

CCoreApp::~CCoreApp()
{
    RetireOrigin();
    m_callbackManager.iStop(true, false);
    m_fileNotification.iStop(true, false);
}

bool CCoreApp::bRunAsDaemon(int argc, char** argv)
{
    return bIsParamArguments(argc, argv, "--daemon");
}

bool CCoreApp::bIsParamArguments(int argc, char** argv, const char* name)
{
    if (!argv || !name) return false;
    for (int i = 1; i < argc; i++)
        if (argv[i] && strcmp(argv[i], name) == 0) return true;
    return false;
}

int CCoreApp::iGetParamArguments(int argc, char** argv, const char* name, int iDefault)
{
    int iResult = iDefault;
    if (!argv || !name) return iResult;
    for (int i = 1; i < argc - 1; i++)
        if (argv[i] && strcmp(argv[i], name) == 0 && argv[i + 1]) iResult = atoi(argv[i + 1]);
    return iResult;
}

const char* CCoreApp::szGetParamArguments(int argc, char** argv, const char* name)
{
    if (!argv || !name) return nullptr;
    for (int i = 1; i < argc - 1; i++)
        if (argv[i] && strcmp(argv[i], name) == 0) return argv[i + 1];
    return nullptr;
}

void CCoreApp::Daemonize()
{
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot fork daemon process");
    if (pid > 0) exit(0);
    setsid();
    umask(0);
    if (!freopen("/dev/null", "r+", stdin)) throw std::runtime_error("Cannot attach stdin to /dev/null");
    if (!freopen("/dev/null", "r+", stdout)) throw std::runtime_error("Cannot attach stdout to /dev/null");
    if (!freopen("/dev/null", "r+", stderr)) throw std::runtime_error("Cannot attach stderr to /dev/null");
}

namespace
{
int iCapSet(const uint32_t effective[2], const uint32_t permitted[2], const uint32_t inheritable[2])
{
    struct __user_cap_header_struct header;
    struct __user_cap_data_struct data[2];
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    for (int i = 0; i < 2; i++)
    {
        data[i].effective = effective[i];
        data[i].permitted = permitted[i];
        data[i].inheritable = inheritable[i];
    }
    return syscall(SYS_capset, &header, data) == 0 ? 0 : errno;
}
} // namespace

int CCoreApp::iDropPermissions(const std::string& user, const std::string& group, const int* caps)
{
    int iRet = 0;
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (!user.empty())
    {
        errno = 0;
        struct passwd* pw = getpwnam(user.c_str());
        if (pw)
        {
            uid = pw->pw_uid;
            gid = pw->pw_gid;
        }
        else
            iRet = errno ? errno : ENOENT;
    }
    if (iRet == 0 && !group.empty())
    {
        errno = 0;
        struct group* gr = getgrnam(group.c_str());
        if (gr)
            gid = gr->gr_gid;
        else
            iRet = errno ? errno : ENOENT;
    }
    if (iRet == 0 && caps)
    {
        uint32_t finalSet[2] = {0, 0};
        for (const int* c = caps; *c != -1; c++)
        {
            if (*c < 0 || *c > 63)
            {
                iRet = EINVAL;
                break;
            }
            finalSet[*c / 32] |= 1u << (*c % 32);
        }
        if (iRet == 0)
        {
            uint32_t transition[2] = {finalSet[0] | (1u << CAP_SETGID) | (1u << CAP_SETUID), finalSet[1]};
            uint32_t none[2] = {0, 0};
            iRet = iCapSet(transition, transition, none);
            if (iRet == 0 && prctl(PR_SET_KEEPCAPS, 1) != 0) iRet = errno;
            if (iRet == 0 && setresgid(gid, gid, gid) != 0) iRet = errno;
            if (iRet == 0 && !user.empty() && initgroups(user.c_str(), gid) != 0) iRet = errno;
            if (iRet == 0 && setresuid(uid, uid, uid) != 0) iRet = errno;
            if (iRet == 0) iRet = iCapSet(finalSet, finalSet, finalSet);
        }
    }
    if (iRet != 0) VLOG(3, "final failed (%ld)", static_cast<long>(iRet));
    return iRet;
}

int CCoreApp::iInitInstance()
{
    int iResult = 0;
    CLogger::GetLogger().SetLogConfigForThread(m_szLabel.c_str(), &m_iLogLevel);
    GetFileConfig().iLoad();
    if (!m_szUser.empty() && m_szUser != "root")
    {
        static const int caps[] = {CAP_KILL, CAP_NET_ADMIN, -1};
        long lRet = iDropPermissions(m_szUser, m_szGroup, caps);
        if (lRet != 0)
        {
            VLOG(3, "process_drop_permission failed (%ld)", lRet);
            return 1;
        }
    }
    if (m_bRunningAsDaemon)
    {
        try
        {
            Daemonize();
        }
        catch (const std::exception& e)
        {
            // The program cannot run detached: say why and end it through the
            // signal loop, which stops the application in order.
            VLOG(2, "%s", e.what());
            fprintf(stderr, "%s\n", e.what());
            kill(getpid(), SIGTERM);
            return FWERR_START_DAEMON;
        }
        if (chdir("/") != 0) iResult = FWERR_CHDIR;
    }
    try
    {
        CObject::SetEventManager(&m_callbackManager, &m_fileNotification);
    }
    catch (const std::exception& e)
    {
        VLOG(3, "%s", e.what());
        iResult = FWERR_START_DAEMON;
    }
    int iChild = m_ProcessManager.iInstallChildHandler();
    if (iChild != 0) VLOG(3, "SIGCHLD handler: %s", CLogger::strerrorT(iChild).c_str());
    return iResult;
}

int CCoreApp::iInitCallback()
{
    m_callbackManager.pAddCallback(EVT_THREAD_STARTED, new CSlotCallback<CCoreApp>(this, &CCoreApp::OnThreadStarted));
    return 0;
}

void CCoreApp::OnThreadStarted(CMsg* pMsg)
{
    // The thread may have ended (and an auto-deleting one freed itself)
    // before this message is handled: it is reached through a guard only.
    COriginGuard guard(pMsg);
    CThread* pThread = guard.pGet<CThread>();
    if (!pThread)
    {
        std::string label;
        if (pMsg && pMsg->m_pData && pMsg->m_iDataSize > 0)
            label.assign(static_cast<const char*>(pMsg->m_pData), strnlen(static_cast<const char*>(pMsg->m_pData),
                                                                          pMsg->m_iDataSize));
        if (label.empty())
            VLOG(3, "Thread = NULL");
        else
            VLOG(6, "Thread : %s - ended before its start was handled", label.c_str());
        return;
    }
    int iLevel = GetFileConfig().iGetParameter("log_level_" + pThread->szGetLabel(), 3);
    pThread->SetLogLevel(iLevel);
    VLOG(6, "Thread : %s - pid : 0x%x - log level : ", pThread->szGetLabel().c_str(),
         static_cast<unsigned>(pThread->iGetThreadId()));
}

void CCoreApp::ProcessSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGCHLD);
    sigaddset(&set, SIGRTMIN + 6);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (;;)
    {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGKILL || sig == SIGQUIT || sig == SIGTERM) return;
        // The child reaper learns of an ended child from here (the signal is
        // blocked in every thread, so its handler never runs).
        if (sig == SIGCHLD) CChildReaper::OnSigChld(sig);
        iMonitoring();
        CClock::SleepMs(1000);
        if (!m_bRun) return;
    }
}

int CCoreApp::iRunThread()
{
    while (m_bRun) CClock::SleepMs(1000);
    m_bRun = false;
    return 0;
}

int CCoreApp::iExitInstance()
{
    m_ProcessManager.StopAll(true);
    GetFileConfig().iSave();
    CLogger::GetLogger().CancelLogIdForThread();
    return 0;
}

} // namespace Velmor
