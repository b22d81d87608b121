// The application frame: command line, thread levels, signal loop, privileges.
#include "TestUtils.h"

#include <libVelmor/CCoreApp.h>
#include <libVelmor/CFileConfig.h>
#include <libVelmor/CSlotCallback.h>
#include <libVelmor/StringUtils.h>

#include <atomic>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/wait.h>
#include <thread>

using namespace Velmor;

namespace
{

struct ChildResult
{
    int status = -1;
    std::string out;
};

int CountThreads()
{
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return -1;
    while (struct dirent* e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
}

// Runs f in a forked child whose standard output is captured.
ChildResult RunInChild(const std::function<void()>& f)
{
    int fds[2];
    ChildResult r;
    if (pipe(fds) != 0) return r;
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0)
    {
        dup2(fds[1], 1);
        close(fds[0]);
        f();
        fflush(stdout);
        _exit(99);
    }
    close(fds[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, &r.status, 0);
    return r;
}

std::vector<char*> Args(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    return argv;
}

// Reports at exit how many threads the process gained since this call (a
// sanitizer runtime may have threads of its own).
int g_iThreadsBefore = 0;
void PrintThreadsAtExit()
{
    g_iThreadsBefore = CountThreads();
    atexit([] { printf("|new threads=%d", CountThreads() - g_iThreadsBefore); });
}

TEST(CoreApp, HelpAndLibraryVersionPrintAndExitBeforeAnyThread)
{
    struct Case
    {
        std::vector<std::string> words;
        std::string out;
    };
    const Case cases[] = {
        {{"prog", "--help"}, "USAGE: program --daemon\r\nUSAGE: program --version\r\n|new threads=0"},
        {{"prog", "--daemon", "--help"}, "USAGE: program --daemon\r\nUSAGE: program --version\r\n|new threads=0"},
        {{"prog", "--lib-velmor-version"}, "2.3|new threads=0"},
        {{"prog", "--lib-velmor-version", "--help"}, "USAGE: program --daemon\r\nUSAGE: program --version\r\n|new threads=0"},
    };
    for (Case c : cases)
    {
        ChildResult r = RunInChild([&] {
            PrintThreadsAtExit();
            std::vector<char*> argv = Args(c.words);
            CCoreApp app(nullptr, static_cast<int>(c.words.size()), argv.data());
        });
        EXPECT_TRUE(WIFEXITED(r.status));
        EXPECT_EQ(0, WEXITSTATUS(r.status)) << c.words.back();
        EXPECT_EQ(c.out, r.out);
    }
}

TEST(CoreApp, ArgumentHelpers)
{
    std::vector<std::string> words = {"prog", "-p", "10", "--name", "first", "-p", "20", "--name", "second", "-p"};
    std::vector<char*> argv = Args(words);
    int argc = static_cast<int>(words.size());
    EXPECT_EQ(20, CCoreApp::iGetParamArguments(argc, argv.data(), "-p", 5)) << "last occurrence wins";
    EXPECT_STREQ("first", CCoreApp::szGetParamArguments(argc, argv.data(), "--name")) << "first occurrence";
    EXPECT_EQ(nullptr, CCoreApp::szGetParamArguments(argc, argv.data(), "--none"));
    EXPECT_TRUE(CCoreApp::bIsParamArguments(argc, argv.data(), "-p"));
    EXPECT_FALSE(CCoreApp::bIsParamArguments(argc, argv.data(), "prog")) << "argv[0] is not an argument";
    std::vector<std::string> tail = {"prog", "-p"};
    std::vector<char*> tailArgv = Args(tail);
    EXPECT_EQ(5, CCoreApp::iGetParamArguments(2, tailArgv.data(), "-p", 5)) << "option as the last argument";
    EXPECT_EQ(nullptr, CCoreApp::szGetParamArguments(2, tailArgv.data(), "-p"));
    EXPECT_TRUE(CCoreApp::bRunAsDaemon(3, Args(words = {"p", "x", "--daemon"}).data()));
}

class CTestApp : public CCoreApp
{
public:
    CTestApp(int argc, char** argv) : CCoreApp(nullptr, argc, argv) {}
    int iMonitoring() override
    {
        m_iMonitoringCalls++;
        return 0;
    }
    void SetRunFlag(bool b) { m_bRun = b; }
    std::atomic<int> m_iMonitoringCalls{0};
};

class CLevelThread : public CThread
{
public:
    explicit CLevelThread(const char* label) : CThread(nullptr, label) {}
    int iRunThread() override
    {
        m_bRun = true;
        while (m_bRun) usleep(1000);
        return 0;
    }
};

TEST(CoreApp, StartedThreadsTakeTheirLevelFromTheConfiguration)
{
    VelmorTest::TempDir dir;
    {
        std::ofstream(dir / "app.conf") << "log_level_configured=6\n";
    }
    std::vector<std::string> words = {"prog"};
    std::vector<char*> argv = Args(words);
    CTestApp app(1, argv.data());
    app.GetFileConfig().SetFilename(dir / "app.conf");
    app.GetFileConfig().iLoad();
    CObject::SetEventManager(&app.GetCallbackManager(), &app.GetFileNotification());
    app.iInitCallback();
    ASSERT_EQ(0, app.GetCallbackManager().iCreateThread(true, 5000));
    CLevelThread configured("configured"), other("unlisted");
    configured.SetLogLevel(1);
    other.SetLogLevel(1);
    ASSERT_EQ(0, configured.iCreateThread(true, 5000));
    ASSERT_EQ(0, other.iCreateThread(true, 5000));
    EXPECT_TRUE(VelmorTest::WaitFor([&] { return configured.iGetLogLevel() == 6 && other.iGetLogLevel() == 3; }));
    configured.iStop(true, false);
    other.iStop(true, false);
    app.GetCallbackManager().iStop(true, false);
    CObject::SetEventManager(nullptr, nullptr);
    // The default was stored for the thread without a key.
    EXPECT_EQ(3, app.GetFileConfig().iGetParameter("log_level_unlisted", 9));
}

// A thread that ends at once and deletes itself.
class CShortLivedThread : public CThread
{
public:
    explicit CShortLivedThread(std::atomic<bool>& destroyed) : CThread(nullptr, "shortLived"), m_Destroyed(destroyed)
    {
        SetAutoDelete(true);
    }
    ~CShortLivedThread() override { m_Destroyed = true; }
    int iRunThread() override { return 0; }

private:
    std::atomic<bool>& m_Destroyed;
};

// The start message of a thread that has ended and freed itself before the
// dispatcher reached the message is handled without touching the thread.
TEST(CoreApp, StartOfAThreadGoneBeforeItsMessageIsHandledIsHarmless)
{
    std::vector<std::string> words = {"prog"};
    std::vector<char*> argv = Args(words);
    CTestApp app(1, argv.data());
    CObject::SetEventManager(&app.GetCallbackManager(), &app.GetFileNotification());
    app.iInitCallback();
    VelmorTest::CBusyHandler busy;
    app.GetCallbackManager().pAddCallback(902, new CSlotCallback<VelmorTest::CBusyHandler>(
                                                   &busy, &VelmorTest::CBusyHandler::OnBusy));
    ASSERT_EQ(0, app.GetCallbackManager().iCreateThread(true, 5000));
    // Held until the thread is gone (a minute at most).
    busy.iPostMessage(902, 60000, 0, nullptr, 0, 0);
    ASSERT_TRUE(VelmorTest::WaitFor([&] { return busy.m_bBusy.load(); }));
    std::atomic<bool> destroyed{false};
    CShortLivedThread* pThread = new CShortLivedThread(destroyed);
    ASSERT_EQ(0, pThread->iCreateThread(false, 0));
    ASSERT_TRUE(VelmorTest::WaitFor([&] { return destroyed.load(); }));
    EXPECT_FALSE(busy.m_bDone.load()) << "the thread must be gone while the dispatcher is busy";
    busy.Release();
    ASSERT_TRUE(VelmorTest::WaitFor([&] { return app.GetCallbackManager().iGetQueueSize() == 0; }));
    app.GetCallbackManager().iStop(true, false);
    CObject::SetEventManager(nullptr, nullptr);
}

TEST(CoreApp, SignalLoopMonitorsOnOtherSignalsAndReturnsOnTermination)
{
    std::vector<std::string> words = {"prog"};
    std::vector<char*> argv = Args(words);
    CTestApp app(1, argv.data());
    app.SetRunFlag(true);
    std::atomic<bool> returned{false};
    std::atomic<pthread_t> loopThread{0};
    std::thread loop([&] {
        loopThread = pthread_self();
        app.ProcessSignal();
        returned = true;
    });
    ASSERT_TRUE(VelmorTest::WaitFor([&] { return loopThread.load() != 0; }));
    usleep(100 * 1000); // the loop blocks its signals before waiting
    pthread_kill(loopThread.load(), SIGCHLD);
    ASSERT_TRUE(VelmorTest::WaitFor([&] { return app.m_iMonitoringCalls.load() == 1; }));
    usleep(1500 * 1000);
    EXPECT_FALSE(returned) << "a non-terminating signal does not end the loop";
    EXPECT_EQ(1, app.m_iMonitoringCalls.load());
    pthread_kill(loopThread.load(), SIGTERM);
    loop.join();
    EXPECT_TRUE(returned);
}

std::string StatusField(const std::string& field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0) return line.substr(field.size() + 1);
    return "";
}

TEST(CoreApp, PrivilegeDropKeepsTheNeededCapabilities)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    struct passwd* pw = getpwnam("nobody");
    if (!pw) GTEST_SKIP() << "no unprivileged user 'nobody'";
    uid_t nobody = pw->pw_uid;

    ChildResult unknown = RunInChild([] {
        std::vector<std::string> words = {"prog"};
        std::vector<char*> argv = Args(words);
        CTestApp app(1, argv.data());
        app.SetUser("no-such-user-zolt", "");
        printf("%d", app.iInitInstance());
        fflush(stdout);
        _exit(0);
    });
    EXPECT_EQ("1", unknown.out);

    ChildResult dropped = RunInChild([] {
        std::vector<std::string> words = {"prog"};
        std::vector<char*> argv = Args(words);
        CTestApp app(1, argv.data());
        app.SetUser("nobody", "");
        int r = app.iInitInstance();
        unsigned long long eff = std::stoull(Velmor::Strip(StatusField("CapEff")), nullptr, 16);
        printf("%d|%d|%llx", r, static_cast<int>(getuid()), eff);
        fflush(stdout);
        _exit(0);
    });
    std::string expected = "0|" + std::to_string(nobody) + "|" +
                           string_format("%llx", (1ULL << CAP_KILL) | (1ULL << CAP_NET_ADMIN));
    EXPECT_EQ(expected, dropped.out);
}

} // namespace
