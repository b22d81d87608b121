// The command runner, supervised children, pipes and file notification.
#include "ShellStubRecorder.h"
#include "TestUtils.h"

#include <libVelmor/CFileNotification.h>
#include <libVelmor/CMsg.h>
#include <libVelmor/CPipe.h>
#include <libVelmor/CProcess.h>
#include <libVelmor/CProcessManager.h>
#include <libVelmor/CSlotCallback.h>
#include <libVelmor/CSlotCallbackManager.h>
#include <libVelmor/FileUtils.h>
#include <libVelmor/StringUtils.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>

using namespace Velmor;
using VelmorTest::TimeMs;
using VelmorTest::WaitFor;

namespace
{

// Returns the whole file as a string. If the file cannot be opened, nothing is inserted and the
// result is empty, which the wait on the pid file relies on.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The second argument counts retries after a failing run and the third chooses waiting. Two
// retries give three runs with two pauses of about 0.5 s each, hence at least 950 ms.
TEST(CmdSystem, ExitStatusRetriesAndBackground)
{
    VelmorTest::TempDir dir;
    EXPECT_EQ(0, CProcess::iCmdSystem("exit 0", 0, true));
    EXPECT_EQ(3, CProcess::iCmdSystem("exit 3", 0, true));
    std::string count = dir / "runs";
    std::string cmd = "echo run >> " + szShellQuote(count) + "; exit 3";
    long ms = TimeMs([&] { EXPECT_EQ(3, CProcess::iCmdSystem(cmd.c_str(), 2, true)); });
    EXPECT_EQ("run\nrun\nrun\n", ReadFile(count)) << "three runs";
    EXPECT_GE(ms, 950) << "about 0.5 s between runs";
    EXPECT_EQ(-1, CProcess::iCmdSystem("kill -9 $$", 0, true)) << "ended by a signal";
    // In the background: not waited for (the command lasts ten times the
    // bound), then ended here.
    std::string pidFile = dir / "background.pid";
    // exec makes the sleep take over the shell's pid, so the pid written to the file is the
    // process killed below.
    std::string background = "echo $$ > " + szShellQuote(pidFile) + "; exec sleep 60";
    // Without waiting, the call returns 0 well before the 60-second sleep ends.
    ms = TimeMs([&] { EXPECT_EQ(0, CProcess::iCmdSystem(background.c_str(), 0, false)); });
    EXPECT_LT(ms, 6000);
    // The newline shows that the pid was written in full before it is parsed.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(pidFile).find('\n') != std::string::npos; }));
    kill(static_cast<pid_t>(std::stol(ReadFile(pidFile))), SIGKILL);
    EXPECT_EQ(-1, CProcess::iCmdSystem(nullptr, 0, true));
}

// The marker set in this process and HOME both expand to empty strings, giving "||".
TEST(CmdSystem, CommandsSeeAnEmptyEnvironment)
{
    VelmorTest::TempDir dir;
    setenv("VELMOR_TEST_MARKER", "visible", 1);
    std::string out = dir / "env";
    std::string cmd = "printf '%s|%s|' \"$VELMOR_TEST_MARKER\" \"$HOME\" > " + szShellQuote(out);
    EXPECT_EQ(0, CProcess::iCmdSystem(cmd.c_str(), 0, true));
    unsetenv("VELMOR_TEST_MARKER");
    EXPECT_EQ("||", ReadFile(out));
}

// Each command reaches the recording shell as text. Script makes the ifup command exit with 4, and
// with one retry it is recorded twice.
TEST(CmdSystem, RecordingShellReceivesTheCommandsAndScriptsTheirStatus)
{
    CShellStubRecorder shell;
    shell.Script(4, "ifup");
    EXPECT_EQ(0, CProcess::iCmdSystem("iptables -C TCP_OUT --dport 9999", 0, true));
    EXPECT_EQ(4, CProcess::iCmdSystem("ifup eth0:main", 1, true));
    EXPECT_EQ(std::vector<std::string>({"iptables -C TCP_OUT --dport 9999", "ifup eth0:main", "ifup eth0:main"}),
              shell.Commands());
}

TEST(CmdSystem, QuotedValuesReachTheCommandAsOneLiteralArgument)
{
    CShellStubRecorder shell;
    // ToolCalls later gives the argument vector of each call to tool.
    shell.ExecuteWithTools({"tool"});
    VelmorTest::TempDir dir;
    std::string pwned = dir / "pwned";
    const std::vector<std::string> hostile = {
        "plain",
        "two words",
        "it's",
        "'",
        "''",
        "a;/usr/bin/touch " + pwned,
        "$(/usr/bin/touch " + pwned + ")",
        "`/usr/bin/touch " + pwned + "`",
        "line1\nline2",
        "\"double\"",
        "back\\slash",
        "$HOME",
        "-n",
        "",
        "&& /usr/bin/touch " + pwned + " ||",
    };
    for (const std::string& v : hostile)
    {
        // Each value is passed to the shell through szShellQuote, so the shell sees it as one
        // quoted word whatever quotes, substitutions, newlines or separators it holds.
        std::string cmd = "tool " + szShellQuote(v);
        EXPECT_EQ(0, CProcess::iCmdSystem(cmd.c_str(), 0, true)) << v;
    }
    std::vector<std::vector<std::string>> calls = shell.ToolCalls();
    ASSERT_EQ(hostile.size(), calls.size());
    for (size_t i = 0; i < hostile.size(); i++)
        EXPECT_EQ(std::vector<std::string>({"tool", hostile[i]}), calls[i]) << hostile[i];
    // The touch commands inside the values never ran, since pwned was not created.
    EXPECT_FALSE(bFileExists(pwned)) << "no value ran a command";
}

// A supervised child that reports its end through the dispatcher.
class CStopRecorder : public CObject
{
public:
    CStopRecorder() : CObject(nullptr, "stops") {}
    // Runs on the dispatcher thread for each stop event, while the test thread reads the list,
    // hence the mutex. Param1 holds the pid and param2 the wait status.
    void OnStopped(CMsg* pMsg)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Ends.push_back({pMsg->m_iParam1, pMsg->m_iParam2});
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Ends.size();
    }
    std::vector<std::pair<int, int>> Ends()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Ends;
    }

private:
    std::mutex m_Mutex;
    std::vector<std::pair<int, int>> m_Ends;
};

// SetUp installs the stop callback, makes the dispatcher the event manager, starts its thread and
// then installs the child handler. TearDown undoes these in reverse order, so the dispatcher is
// deleted only after it is no longer the event manager.
class SupervisedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pDispatcher = new CSlotCallbackManager(nullptr, "CCallbackManager");
        m_pDispatcher->pAddCallback(EVT_PROCESS_STOPPED,
                                    new CSlotCallback<CStopRecorder>(&m_Stops, &CStopRecorder::OnStopped));
        CObject::SetEventManager(m_pDispatcher, nullptr);
        ASSERT_EQ(0, m_pDispatcher->iCreateThread(true, 5000));
        ASSERT_EQ(0, m_Manager.iInstallChildHandler());
    }
    void TearDown() override
    {
        m_Manager.StopChildHandler();
        m_Manager.RemoveAll();
        m_pDispatcher->iStop(true, false);
        CObject::SetEventManager(nullptr, nullptr);
        delete m_pDispatcher;
    }
    // Runs script under /bin/sh -c with no environment and no pipes.
    int Start(CProcess& p, const std::string& script)
    {
        std::vector<std::string> argv = {"/bin/sh", "-c", script};
        return p.iCreateProcess(nullptr, argv, nullptr, nullptr, nullptr, nullptr);
    }

    CSlotCallbackManager* m_pDispatcher = nullptr;
    CStopRecorder m_Stops;
    CProcessManager m_Manager{nullptr, "CCallbackManager"};
};

// A supervised child that exits with 7 is reported once with its pid and status. Afterwards its
// pid reads -1 and its last exit code 7.
TEST_F(SupervisedTest, EndedChildIsReapedAndReportedOnce)
{
    CProcess child(nullptr, "child");
    m_Manager.AddNewProcess(&child);
    ASSERT_EQ(0, Start(child, "sleep 0.2; exit 7"));
    pid_t pid = child.iGetPID();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return m_Stops.Count() >= 1; }));
    // The pause gives a duplicate report time to arrive before the count is checked.
    usleep(200 * 1000);
    ASSERT_EQ(1u, m_Stops.Count());
    EXPECT_EQ(pid, m_Stops.Ends()[0].first);
    EXPECT_EQ(7, WEXITSTATUS(m_Stops.Ends()[0].second));
    EXPECT_EQ(7, child.iGetLastExitCode());
    EXPECT_EQ(-1, child.iGetPID());
    EXPECT_FALSE(child.bIsRunning(nullptr, 0));
    // Neither a pid already reaped nor an unknown one produces a further report.
    m_Manager.LostProcess(pid, 0); // no longer known: nothing happens
    m_Manager.LostProcess(999999, 0);
    EXPECT_EQ(1u, m_Stops.Count());
}

// While supervised children keep ending and being reaped, the four workers run 200 commands that
// must each return their own code. For example, t=1, i=3 expects (50+3)%7 = 4.
TEST_F(SupervisedTest, CommandResultsStayExactWhileChildrenComeAndGo)
{
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop)
        {
            CProcess child(nullptr, "churn");
            m_Manager.AddNewProcess(&child);
            Start(child, "exit 1");
            WaitFor([&] { return child.iGetPID() == -1; }, 2000);
            // The child is removed from the manager before it goes out of scope at the end of the
            // iteration.
            m_Manager.RemoveProcess(&child);
        }
    });
    std::atomic<int> wrong{0}, done{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; t++)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 50; i++)
            {
                int expected = (t * 50 + i) % 7;
                std::string cmd = "exit " + std::to_string(expected);
                if (CProcess::iCmdSystem(cmd.c_str(), 0, true) != expected) wrong++;
                done++;
            }
        });
    for (auto& w : workers) w.join();
    stop = true;
    churn.join();
    EXPECT_EQ(200, done.load());
    EXPECT_EQ(0, wrong.load());
    EXPECT_GT(m_Stops.Count(), 0u) << "supervised children were reported meanwhile";
}

// The shell ignores SIGTERM, so the stop waits out its full time, 6 s scaled down to 0.6 s, and
// returns -1. The child is still marked stopped.
TEST_F(SupervisedTest, StopOfAChildThatIgnoresTermination)
{
    CProcess child(nullptr, "stubborn");
    m_Manager.AddNewProcess(&child);
    ASSERT_EQ(0, Start(child, "trap '' TERM; while :; do sleep 0.1; done"));
    pid_t pid = child.iGetPID();
    usleep(300 * 1000); // let the shell install its trap
    int result = 0;
    // Ten times faster: the 6 s the stop waits for the exit last 0.6 s.
    VelmorTest::TimeScale scale(10);
    long ms = TimeMs([&] { result = child.iStop(true); });
    EXPECT_EQ(-1, result);
    EXPECT_GE(ms, 550);
    EXPECT_EQ(-1, child.iGetPID()) << "marked stopped all the same";
    // The child is killed and reaped here, since the stop did not end it.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// One field of /proc/<pid>/status, without its name.
std::string ProcStatusField(pid_t pid, const std::string& field)
{
    // Finds the line that begins with "field:" and returns the rest with surrounding blanks
    // stripped. Returns an empty string if no line matches.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0) return Strip(line.substr(field.size() + 1));
    return "";
}

// Whatever the starting thread blocks or ignores, the started program runs
// with no signal blocked or ignored, so that a stop reaches it.
TEST_F(SupervisedTest, ChildStartsWithDefaultSignalsAndStopsOnTermination)
{
    // SIGTERM and SIGUSR1 are blocked in this thread and SIGUSR2 is ignored just around the start,
    // then both settings are restored.
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &old);
    struct sigaction ignore{}, oldUsr2{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &ignore, &oldUsr2);
    CProcess child(nullptr, "sleep");
    m_Manager.AddNewProcess(&child);
    std::vector<std::string> argv = {"sleep", "30"};
    int created = child.iCreateProcess(nullptr, argv, nullptr, nullptr, nullptr, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    sigaction(SIGUSR2, &oldUsr2, nullptr);
    ASSERT_EQ(0, created);
    pid_t pid = child.iGetPID();
    // The name becomes sleep only once the program has replaced the forked copy, so the masks read
    // below are the program's own.
    ASSERT_TRUE(WaitFor([&] { return ProcStatusField(pid, "Name") == "sleep"; })) << "the program runs";
    EXPECT_EQ("0000000000000000", ProcStatusField(pid, "SigBlk"));
    // Signals 32 and 33 belong to the C library (thread cancellation): a
    // parent started by a process that had a handler for them may pass them
    // on as ignored, and the library refuses to change them. Every other
    // signal starts with its default disposition.
    const unsigned long long reservedByLibc = (1ULL << 31) | (1ULL << 32);
    // Bit n-1 of the mask stands for signal n, so bits 31 and 32 are signals 32 and 33. They are
    // masked out, and every other bit must be clear.
    EXPECT_EQ(0ULL, std::stoull(ProcStatusField(pid, "SigIgn"), nullptr, 16) & ~reservedByLibc)
        << ProcStatusField(pid, "SigIgn");
    // sleep ends on SIGTERM, so the stop returns 0.
    EXPECT_EQ(0, child.iStop(true)) << "ended by the termination, before the wait for it was over";
    // kill with signal 0 only checks that the pid exists. The name check tells the stopped sleep
    // apart from anything else on that pid.
    if (kill(pid, 0) == 0 && ProcStatusField(pid, "Name") == "sleep")
    {
        ADD_FAILURE() << "the child outlived its stop";
        kill(pid, SIGKILL);
    }
}

TEST_F(SupervisedTest, PipesCarryTheChildsOutput)
{
    CPipe out;
    CProcess child(nullptr, "echo");
    std::vector<std::string> argv = {"/bin/sh", "-c", "printf 'hello %s' \"$EXTRA\""};
    // The literal's explicit terminator and the implicit one end the environment list with two
    // zero bytes.
    const char env[] = "EXTRA=world\0";
    ASSERT_EQ(0, child.iCreateProcess(nullptr, argv, env, nullptr, &out, nullptr));
    std::string text;
    char buf[64];
    ssize_t n;
    while ((n = out.iReadBytes(buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    EXPECT_EQ("hello world", text);
    EXPECT_TRUE(WaitFor([&] { return !child.bIsRunning(nullptr, 0); }));
    EXPECT_EQ(0, child.iGetLastExitCode());

    CProcess missing(nullptr, "missing");
    std::vector<std::string> bad = {"/no/such/program"};
    // Creation returns 0 because the missing program fails only in the started child, which then
    // ends with 127.
    ASSERT_EQ(0, missing.iCreateProcess(nullptr, bad, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(WaitFor([&] { return !missing.bIsRunning(nullptr, 0); }));
    EXPECT_EQ(127, missing.iGetLastExitCode());
}

TEST(ProcessLookup, FindsAProcessByName)
{
    CProcess self(nullptr, "self");
    // A name of this process alone (other test programs of the same name
    // may run beside it).
    std::string saved = ReadFile("/proc/self/comm");
    // The name in /proc/self/comm ends with a newline, which is removed before the name is
    // restored.
    saved.pop_back();
    std::string name = "lookup-" + std::to_string(getpid());
    // For example, pid 12345 gives "lookup-12345", 12 characters, within the 15 that a thread name
    // holds.
    ASSERT_EQ(0, prctl(PR_SET_NAME, name.c_str(), 0, 0, 0));
    EXPECT_EQ(getpid(), self.iFindProcessId(name.c_str(), false));
    EXPECT_EQ(-1, self.iFindProcessId("no-such-process-name", true));
    prctl(PR_SET_NAME, saved.c_str(), 0, 0, 0);
}

// ---- file notification ----

class CFileEvents : public CObject
{
public:
    CFileEvents() : CObject(nullptr, "files") {}
    // The event's data is the created file's name relative to the watched directory, and its event
    // id is the mask.
    void OnEvent(CMsg* pMsg)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Names.push_back(pMsg->m_pData ? static_cast<const char*>(pMsg->m_pData) : "");
        m_Masks.push_back(pMsg->m_iEventId);
    }
    std::vector<std::string> Names()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Names;
    }
    std::mutex m_Mutex;
    std::vector<std::string> m_Names;
    std::vector<uint32_t> m_Masks;
};

// The directory watch reports a created file by name with IN_CREATE. A watch on a missing path
// fails and is not counted, and stopping the watcher returns without waiting for another event.
TEST(FileNotification, ReportsCreatedFilesAndStopsPromptly)
{
    VelmorTest::TempDir dir;
    CFileEvents events;
    CFileNotification watcher(nullptr, "CFileNotification");
    ASSERT_EQ(0, watcher.iCreateThread(true, 5000));
    ASSERT_EQ(0, watcher.iAddFileNotification(new CSlotCallback<CFileEvents>(&events, &CFileEvents::OnEvent),
                                              dir.Path().c_str(), IN_CREATE));
    EXPECT_NE(0, watcher.iAddFileNotification(new CSlotCallback<CFileEvents>(&events, &CFileEvents::OnEvent),
                                              (dir / "missing").c_str(), IN_CREATE));
    EXPECT_EQ(1u, watcher.iGetCount());
    // Creating the file in the watched directory triggers the IN_CREATE event.
    bTouchFile(dir / "new-file");
    ASSERT_TRUE(WaitFor([&] { return !events.Names().empty(); }));
    EXPECT_EQ("new-file", events.Names()[0]);
    EXPECT_TRUE(events.m_Masks[0] & IN_CREATE);
    EXPECT_FALSE(VelmorTest::bJoinTimedOut([&] { watcher.iStop(true, false); }))
        << "a stop does not wait for the next file event";
}

} // namespace
