// Kills, with SIGKILL and at random moments, a program that stores
// transaction messages in its backlog while it resends them, and checks after
// every kill and at the end that nothing was lost, reordered or renumbered.
// ZOLT_CRASH_KILLS sets the number of kills (40; `make stress`: 200).
#include "SchemaRecorder.h"
#include "ShellStubRecorder.h"
#include "TestCentralSystem.h"
#include "TestUtils.h"

#include <libVelmor/FileUtils.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <random>
#include <set>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace ZoltTest;

namespace
{

// The message number k a transaction message carries (see the child).
int iMessageNumber(const Json::Value& call)
{
    const std::string action = call[2].asString();
    const Json::Value& p = call[3];
    if (action == "StartTransaction") return p["meterStart"].asInt();
    if (action == "StopTransaction") return p["meterStop"].asInt();
    if (action == "MeterValues") return atoi(p["meterValue"][0]["sampledValue"][0]["value"].asCString());
    return -1;
}

struct CChild
{
    pid_t pid = -1;
    int fd = -1;
    std::string szOutput;

    bool bStart(int iPort, int iFirst, int iCount)
    {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, p[1], 1);
        // CRASH_CHILD_LOG=1 keeps each run's log (debugging aid).
        static int iRun = 0;
        std::string log = "/tmp/crash-child-" + std::to_string(iRun++) + ".log";
        if (getenv("CRASH_CHILD_LOG"))
            posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string port = std::to_string(iPort), first = std::to_string(iFirst),
                    count = std::to_string(iCount);
        char* argv[] = {const_cast<char*>(ZOLT_BACKLOG_CRASH_CHILD), &port[0], &first[0], &count[0], nullptr};
        int iRet = posix_spawn(&pid, ZOLT_BACKLOG_CRASH_CHILD, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(p[1]);
        fd = p[0];
        return iRet == 0;
    }
    // Reads what the child wrote, for at most iMs (until it ends).
    void Read(int iMs)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
        for (;;)
        {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count());
            if (left <= 0) return;
            pollfd pfd = {fd, POLLIN, 0};
            if (poll(&pfd, 1, left) <= 0) return;
            char buf[4096];
            ssize_t n = read(fd, buf, sizeof(buf));
            if (n <= 0) return;
            szOutput.append(buf, static_cast<size_t>(n));
        }
    }
    void Kill()
    {
        kill(pid, SIGKILL);
        Wait();
    }
    void Wait()
    {
        int status;
        waitpid(pid, &status, 0);
        Read(0);
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof(buf))) > 0)
            szOutput.append(buf, static_cast<size_t>(n));
        close(fd);
    }
    std::set<int> Added() const
    {
        std::set<int> added;
        size_t pos = 0;
        while ((pos = szOutput.find("A ", pos)) != std::string::npos)
        {
            size_t end = szOutput.find('\n', pos);
            if (end == std::string::npos) break;
            added.insert(atoi(szOutput.c_str() + pos + 2));
            pos = end;
        }
        return added;
    }
};

TEST(BacklogCrash, KillsAtRandomMomentsLoseNoTransactionMessage)
{
    const int iKills = VelmorTest::iCrashKills();
    VelmorTest::SandboxRoot root;
    CShellStubRecorder shell;
    // The ids the central system gave to each StartTransaction it received
    // (before the central system: its script may run until it goes).
    std::mutex idLock;
    std::map<int, std::set<int>> startIds;
    int iNextId = 100;
    CTestCentralSystem cs;
    ASSERT_TRUE(cs.bRunning());
    cs.SetScript(
        [&](const Json::Value& call, std::vector<std::string>& texts)
        {
            if (call[2].asString() != "StartTransaction") return false;
            std::lock_guard<std::mutex> lock(idLock);
            int id = iNextId++;
            startIds[iMessageNumber(call)].insert(id);
            texts.push_back("[3,\"%ID%\",{\"idTagInfo\":{\"status\":\"Accepted\"},\"transactionId\":" +
                            std::to_string(id) + "}]");
            return true;
        });
    const std::string szFile = root / "var/zolt/history/CRASH";
    // A first run that is not killed: how long this machine (and build) takes
    // to start the program, so that most kills land while it adds and sends.
    auto t0 = std::chrono::steady_clock::now();
    CChild first;
    ASSERT_TRUE(first.bStart(cs.iPort(), 0, 3));
    for (int i = 0; i < 1000 && first.szOutput.find("A ") == std::string::npos; i++)
        first.Read(5);
    int iStartMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    first.Read(30000);
    first.Wait();
    ASSERT_NE(std::string::npos, first.szOutput.find("DONE"));
    std::set<int> added = first.Added();
    int iNext = 3;
    unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delay(iStartMs / 2, iStartMs + 50);
    int iKillsBeforeAdding = 0;
    int iKillsWhileAdding = 0;
    for (int i = 0; i < iKills; i++)
    {
        SCOPED_TRACE("kill " + std::to_string(i) + ", seed " + std::to_string(seed));
        CChild child;
        ASSERT_TRUE(child.bStart(cs.iPort(), iNext, 12));
        child.Read(delay(rng));
        child.Kill();
        std::set<int> now = child.Added();
        if (now.empty()) iKillsBeforeAdding++;
        if (!now.empty() && now.size() < 12) iKillsWhileAdding++;
        added.insert(now.begin(), now.end());
        // The file parses: whole lines, each a stored transaction message.
        std::string content;
        std::set<int> inFile;
        if (Velmor::bFileExists(szFile))
        {
            ASSERT_TRUE(Velmor::bReadFile(szFile, content));
            ASSERT_TRUE(content.empty() || content.back() == '\n') << content;
            size_t pos = 0;
            while (pos < content.size())
            {
                size_t end = content.find('\n', pos);
                Json::Value v;
                std::string err;
                std::string line = content.substr(pos, end - pos);
                ASSERT_TRUE(Velmor::bJsonParse(line, v, err) && v.isArray() && v.size() == 4) << line;
                int k = iMessageNumber(v);
                ASSERT_GE(k, 0) << line;
                inFile.insert(k);
                pos = end + 1;
            }
        }
        // Every message whose Add returned is in the file or was answered.
        std::set<int> received;
        for (const CTestCentralSystem::CFrame& f : cs.Calls())
            received.insert(iMessageNumber(f.json));
        for (int k : added)
            ASSERT_TRUE(inFile.count(k) || received.count(k)) << "message " << k << " lost";
        int iMax = iNext - 1;
        for (const std::set<int>* s : {&added, &inFile, &received})
            if (!s->empty()) iMax = std::max(iMax, *s->rbegin());
        iNext = iMax + 1;
    }
    // A last run that is not killed sends what is left.
    CChild last;
    ASSERT_TRUE(last.bStart(cs.iPort(), iNext, 0));
    last.Read(60000);
    last.Wait();
    ASSERT_NE(std::string::npos, last.szOutput.find("DONE"));

    std::vector<CTestCentralSystem::CFrame> calls = cs.Calls();
    CSchemaRecorder::Get().Record(calls);
    // Every message at least once, first receipts in order, a repeat only
    // with the unique id of the first receipt.
    std::map<int, std::string> firstId;
    std::vector<int> firstOrder;
    for (const CTestCentralSystem::CFrame& f : calls)
    {
        int k = iMessageNumber(f.json);
        auto it = firstId.find(k);
        if (it == firstId.end())
        {
            firstId[k] = f.json[1].asString();
            firstOrder.push_back(k);
        }
        else
            EXPECT_EQ(it->second, f.json[1].asString()) << "message " << k << " repeated with another id";
        if (f.json[2].asString() != "StartTransaction")
        {
            int id = f.json[3]["transactionId"].asInt();
            std::lock_guard<std::mutex> lock(idLock);
            const std::set<int>& ids = startIds[k / 3 * 3];
            EXPECT_TRUE(ids.count(id)) << "message " << k << " carried transaction " << id;
        }
    }
    ASSERT_EQ(static_cast<size_t>(iNext), firstOrder.size());
    for (size_t i = 0; i < firstOrder.size(); i++)
        ASSERT_EQ(static_cast<int>(i), firstOrder[i]) << "order";
    EXPECT_GE(added.size(), 1u);
    std::cout << "start " << iStartMs << " ms; " << iKills << " kills (" << iKillsBeforeAdding
              << " before the first text was added, " << iKillsWhileAdding
              << " while adding and resending, the others while resending), " << iNext << " messages, "
              << calls.size() << " received, seed " << seed << std::endl;
}

} // namespace
