// The offline backlog (what it keeps, its limits, its file) and the resend of
// stored transaction messages to a test central system; the badge history.
#include "OcppTestSupport.h"
#define VELMOR_TEST_READDIR_DEFINITION
#include "ReaddirFault.h"
#include "SchemaRecorder.h"
#include "ShellStubRecorder.h"
#include "TestUtils.h"

#include "ocpp/CBacklog.h"
#include "ocpp/CFileBacklog.h"
#include "database/CDMDataBase.h"

#include <libDataModel/CHeartbeatRequest.h>
#include <libDataModel/CMeterValuesResponse.h>
#include <libVelmor/CContextJson.h>
#include <libVelmor/FileUtils.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

using namespace ZoltTest;

namespace
{

std::string Frame(int iId, const std::string& szAction, const std::string& szPayload)
{
    return "[2,\"" + std::to_string(iId) + "\",\"" + szAction + "\"," + szPayload + "]\n";
}
std::string StartText(int iId, int iConnector = 1)
{
    return Frame(iId, "StartTransaction",
                 "{\"connectorId\":" + std::to_string(iConnector) +
                     ",\"idTag\":\"T1\",\"meterStart\":0,\"timestamp\":\"2024-05-01T10:00:00Z\"}");
}
std::string MeterText(int iId)
{
    return Frame(
        iId, "MeterValues",
        "{\"connectorId\":1,\"meterValue\":[{\"sampledValue\":[{\"value\":\"5\"}],\"timestamp\":\"2024-05-"
        "01T10:00:00Z\"}],\"transactionId\":0}");
}

std::vector<std::string> FileLines(const std::string& szPath)
{
    std::vector<std::string> lines;
    std::ifstream in(szPath);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line + "\n");
    return lines;
}

// A backlog whose file lies in a temporary directory.
struct CBacklogFile
{
    VelmorTest::TempDir dir{"zolt-backlog"};
    std::string szPath = dir / "SN1";
    CBacklog backlog;
    CBacklogFile() { backlog.SetFilename(szPath); }
};

TEST(Backlog, KeepsOnlyTransactionCalls)
{
    struct Case
    {
        const char* szName;
        std::string szText;
        bool bKept;
    };
    const Case cases[] = {
        {"StartTransaction", StartText(2), true},
        {"MeterValues", MeterText(3), true},
        {"StopTransaction",
         Frame(4, "StopTransaction",
               "{\"meterStop\":5,\"timestamp\":\"2024-05-01T10:00:00Z\","
               "\"transactionId\":0}"),
         true},
        {"Heartbeat", Frame(5, "Heartbeat", "{}"), false},
        {"Authorize", Frame(6, "Authorize", "{\"idTag\":\"T1\"}"), false},
        {"StatusNotification", Frame(7, "StatusNotification", "{\"connectorId\":1}"), false},
        // Answers to the central system are never resent, whatever they name.
        {"answer naming the transaction keys",
         "[3,\"cs-9\",{\"configurationKey\":[{\"key\":\"StopTransactionOnInvalidId\",\"readonly\":false},"
         "{\"key\":\"MeterValuesSampledData\",\"readonly\":false}]}]\n",
         false},
        {"error naming an action", "[4,\"cs-9\",\"NotSupported\",\"StartTransaction\",{}]\n", false},
        {"text that only names an action", "StartTransaction\n", false},
        {"two frames on one line", StartText(2).substr(0, StartText(2).size() - 1) + StartText(3), false},
        {"trigger naming MeterValues", Frame(8, "TriggerMessage", "{\"requestedMessage\":\"MeterValues\"}"),
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CBacklogFile f;
        f.backlog.Add(c.szText);
        EXPECT_EQ(c.bKept ? 1u : 0u, f.backlog.lGetSize());
        EXPECT_EQ(c.bKept ? 1u : 0u, FileLines(f.szPath).size());
    }
}

TEST(Backlog, AnAddedTextIsInTheFileWhenAddReturns)
{
    CBacklogFile f;
    f.backlog.Add(StartText(2));
    f.backlog.Add(MeterText(3));
    EXPECT_EQ((std::vector<std::string>{StartText(2), MeterText(3)}), FileLines(f.szPath));
    // A line cut by a power failure does not swallow the next text.
    {
        std::ofstream out(f.szPath, std::ios::app);
        out << "[2,\"4\",\"StopTrans";
    }
    f.backlog.Add(MeterText(5));
    CBacklog again;
    again.SetFilename(f.szPath);
    again.ReadFile();
    EXPECT_EQ((std::vector<std::string>{StartText(2), MeterText(3), MeterText(5)}), again.vGetTexts());
    EXPECT_EQ(again.vGetTexts(), FileLines(f.szPath));
}

TEST(Backlog, AFullBacklogDropsMeterValuesFirstThenTheOldest)
{
    struct Case
    {
        const char* szName;
        std::vector<int> vMeterAt; // positions of MeterValues among the 500 texts
        size_t lSize;              // texts after one more is added
        bool bOldestDropped;
    };
    const Case cases[] = {
        {"10 MeterValues among the first 50", {0, 5, 10, 15, 20, 25, 30, 35, 40, 49}, 491, false},
        {"MeterValues only after the first 50", {50, 60, 499}, 500, true},
        {"no MeterValues", {}, 500, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CBacklogFile f;
        std::vector<std::string> texts;
        std::string content;
        for (int i = 0; i < 500; i++)
        {
            bool bMeter = std::find(c.vMeterAt.begin(), c.vMeterAt.end(), i) != c.vMeterAt.end();
            texts.push_back(bMeter ? MeterText(i + 2) : StartText(i + 2));
            content += texts.back();
        }
        std::ofstream(f.szPath) << content;
        f.backlog.ReadFile();
        ASSERT_EQ(500u, f.backlog.lGetSize());
        f.backlog.Add(StartText(1000));
        std::vector<std::string> kept = f.backlog.vGetTexts();
        EXPECT_EQ(c.lSize, kept.size());
        EXPECT_EQ(StartText(1000), kept.back());
        const std::string oldestStart = *std::find_if(
            texts.begin(), texts.end(), [](const std::string& t) { return t.find("Start") != t.npos; });
        bool bHasOldestStart = std::find(kept.begin(), kept.end(), oldestStart) != kept.end();
        EXPECT_EQ(c.bOldestDropped, !bHasOldestStart);
        size_t lMeters = 0;
        for (const std::string& t : kept)
            lMeters += t.find("MeterValues") != std::string::npos;
        EXPECT_EQ(c.lSize == 491 ? 0u : c.vMeterAt.size(), lMeters);
        EXPECT_EQ(kept, FileLines(f.szPath));
    }
}

TEST(Backlog, RemoveMeterValuesLooksAtTheOldestTextsOnly)
{
    CBacklogFile f;
    f.backlog.Add(MeterText(2));
    f.backlog.Add(StartText(3));
    f.backlog.Add(MeterText(4));
    f.backlog.RemoveMeterValues(2);
    EXPECT_EQ((std::vector<std::string>{StartText(3), MeterText(4)}), f.backlog.vGetTexts());
    EXPECT_EQ(f.backlog.vGetTexts(), FileLines(f.szPath));
}

TEST(Backlog, ReadingTheFileKeepsTheLimitAndCleansIt)
{
    struct Case
    {
        const char* szName;
        std::string szContent;
        size_t lTexts;
        bool bRewritten;
    };
    std::string six;
    for (int i = 0; i < 600; i++)
        six += StartText(i + 2);
    const Case cases[] = {
        {"three texts", StartText(2) + MeterText(3) + StartText(4), 3, false},
        {"empty lines", StartText(2) + "\n\n" + MeterText(3), 2, true},
        {"a line that is no frame", StartText(2) + "garbage\n" + MeterText(3), 2, true},
        {"a text that is no transaction message", StartText(2) + Frame(3, "Heartbeat", "{}"), 1, true},
        {"a cut last line", StartText(2) + "[2,\"3\",\"Meter", 1, true},
        {"600 texts", six, 500, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CBacklogFile f;
        {
            std::ofstream out(f.szPath);
            out << c.szContent;
        }
        // A rewrite interrupted by a crash left its temporary file.
        std::ofstream(f.szPath + ".tmpAbC123") << "half";
        f.backlog.ReadFile();
        EXPECT_EQ(c.lTexts, f.backlog.lGetSize());
        std::string content;
        ASSERT_TRUE(Velmor::bReadFile(f.szPath, content));
        EXPECT_EQ(c.bRewritten, content != c.szContent);
        EXPECT_EQ(f.backlog.vGetTexts(), FileLines(f.szPath));
        EXPECT_FALSE(Velmor::bFileExists(f.szPath + ".tmpAbC123"));
        if (c.lTexts == 500)
        {
            EXPECT_EQ(StartText(102), f.backlog.vGetTexts().front());
        }
    }
}

// The backlog's directory cannot be listed (a failing flash): the stale
// temporaries stay, which the log says, and the backlog is read all the same.
TEST(Backlog, ADirectoryThatCannotBeListedKeepsTheTemporariesAndSaysSo)
{
    CBacklogFile f;
    {
        std::ofstream out(f.szPath);
        out << StartText(2) << MeterText(3);
    }
    std::ofstream(f.szPath + ".tmpAbC123") << "half";
    {
        VelmorTest::LogCapture log;
        VelmorTest::CReaddirFault fault(f.dir.Path(), EIO);
        f.backlog.ReadFile();
        std::string text = log.Text();
        EXPECT_NE(std::string::npos, text.find(Velmor::CLogger::strerrorT(EIO))) << text;
    }
    EXPECT_EQ(2u, f.backlog.lGetSize());
    EXPECT_TRUE(Velmor::bFileExists(f.szPath + ".tmpAbC123"));
    f.backlog.ReadFile();
    EXPECT_FALSE(Velmor::bFileExists(f.szPath + ".tmpAbC123"));
}

TEST(Backlog, AnUnnamedBacklogLivesInMemory)
{
    CBacklog backlog;
    backlog.Add(StartText(2));
    backlog.ReadFile();
    EXPECT_EQ(0u, backlog.lGetSize());
    backlog.Add(StartText(3));
    EXPECT_EQ(1u, backlog.lGetSize());
}

// A client connected to a test central system, without its run loop: the
// test drives the backlog itself.
struct CReplaySite
{
    VelmorTest::SandboxRoot root;
    CShellStubRecorder shell;
    CTestCentralSystem cs;
    std::unique_ptr<CChargePointRig> rig = std::make_unique<CChargePointRig>();

    CReplaySite() { rig->Configure(cs.iPort()); }
    ~CReplaySite()
    {
        rig.reset();
        CSchemaRecorder::Get().Record(cs.Calls());
    }
    CWebSocketClient& Client() { return rig->Client(); }
    CBacklog& Backlog() { return rig->Client().GetBacklog(); }
    void Store(DATA_MODEL::CMessageOCPP* p) { Client().iWriteToBacklog(p); }
    bool bConnect() { return Client().iConnect() == 0; }
    // The transactionId each call of the action carried on the wire.
    std::vector<int> WireIds(const std::string& szAction)
    {
        std::vector<int> ids;
        for (const CTestCentralSystem::CFrame& f : cs.Calls(szAction))
            ids.push_back(f.json[3]["transactionId"].asInt());
        return ids;
    }
};

TEST(BacklogReplay, OfflineTransactionIsResentInOrderWithItsAnsweredId)
{
    CReplaySite site;
    auto start = MakeStart(1, "04A1B2C3", 1000);
    auto meter = MakeMeter(1, 0, 1500);
    auto stop = MakeStop(0, "04A1B2C3", 2000);
    site.Store(start.get());
    site.Store(meter.get());
    site.Store(stop.get());
    ASSERT_EQ(3u, site.Backlog().lGetSize());
    ASSERT_TRUE(site.bConnect());
    EXPECT_EQ(0, site.Backlog().iTryToSendAll(&site.Client()));
    std::vector<CTestCentralSystem::CFrame> calls = site.cs.Calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ("StartTransaction", calls[0].json[2].asString());
    EXPECT_EQ("MeterValues", calls[1].json[2].asString());
    EXPECT_EQ("StopTransaction", calls[2].json[2].asString());
    // Each text keeps the unique id it was given when it was stored.
    EXPECT_EQ("2", calls[0].json[1].asString());
    EXPECT_EQ("3", calls[1].json[1].asString());
    EXPECT_EQ("4", calls[2].json[1].asString());
    EXPECT_EQ(42, calls[1].json[3]["transactionId"].asInt());
    EXPECT_EQ(42, calls[2].json[3]["transactionId"].asInt());
    EXPECT_EQ(-1, site.Backlog().iGetTransactionId());
    EXPECT_EQ(0u, site.Backlog().lGetSize());
    EXPECT_TRUE(FileLines(site.Backlog().szGetFilename()).empty());
}

TEST(BacklogReplay, TextsOfTwoConnectorsGetTheIdOfTheirOwnTransaction)
{
    struct Step
    {
        char kind; // 'S' start, 'M' meter values, 'E' stop
        int iConnector;
        const char* szIdTag;
    };
    struct Case
    {
        const char* szName;
        std::vector<Step> steps;
        std::vector<int> vMeterIds; // on the wire, in order
        std::vector<int> vStopIds;
    };
    // The central system answers 42 to the first StartTransaction, 43 to the second.
    const Case cases[] = {
        {"interleaved, one badge each",
         {{'S', 1, "A"}, {'S', 2, "B"}, {'M', 1, ""}, {'E', 0, "A"}, {'M', 2, ""}, {'E', 0, "B"}},
         {42, 43},
         {42, 43}},
        {"second transaction stops first",
         {{'S', 1, "A"}, {'S', 2, "B"}, {'M', 2, ""}, {'E', 0, "B"}, {'M', 1, ""}, {'E', 0, "A"}},
         {43, 42},
         {43, 42}},
        {"same badge on both: the last started stops first",
         {{'S', 1, "T"}, {'S', 2, "T"}, {'E', 0, "T"}, {'E', 0, "T"}},
         {},
         {43, 42}},
        {"stop without badge, one transaction open",
         {{'S', 1, "A"}, {'M', 1, ""}, {'E', 0, nullptr}},
         {42},
         {42}},
        {"meter values of a connector without an offline start", {{'S', 1, "A"}, {'M', 2, ""}}, {0}, {}},
        {"a new transaction on the same connector",
         {{'S', 1, "A"}, {'E', 0, "A"}, {'S', 1, "B"}, {'M', 1, ""}, {'E', 0, "B"}},
         {43},
         {42, 43}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CReplaySite site;
        for (const Step& s : c.steps)
        {
            if (s.kind == 'S') site.Store(MakeStart(s.iConnector, s.szIdTag, 10).get());
            if (s.kind == 'M') site.Store(MakeMeter(s.iConnector, 0, 20).get());
            if (s.kind == 'E') site.Store(MakeStop(0, s.szIdTag, 30).get());
        }
        ASSERT_TRUE(site.bConnect());
        EXPECT_EQ(0, site.Backlog().iTryToSendAll(&site.Client()));
        EXPECT_EQ(c.vMeterIds, site.WireIds("MeterValues"));
        EXPECT_EQ(c.vStopIds, site.WireIds("StopTransaction"));
        EXPECT_EQ(c.steps.size(), site.cs.Calls().size());
    }
}

TEST(BacklogReplay, TextsStoredAfterTheirStartWasResentStillGetTheIdEvenAfterARestart)
{
    CReplaySite site;
    site.Store(MakeStart(1, "A", 10).get());
    ASSERT_TRUE(site.bConnect());
    EXPECT_EQ(0, site.Backlog().iTryToSendAll(&site.Client()));
    EXPECT_EQ(42, site.Backlog().iGetTransactionId());
    // The unit, told transaction 0, goes on with it: never sent as such.
    auto meter = MakeMeter(1, 0, 20);
    DATA_MODEL::CMeterValuesResponse response(nullptr, "CMeterValuesResponse");
    DATA_MODEL::CMessageErrorOCPP error(nullptr, "CMessageErrorOCPP");
    EXPECT_EQ(-1, site.Client().iWriteAndRead(meter.get(), &response, &error, 30000, false));
    EXPECT_EQ(1u, site.Backlog().lGetSize());
    EXPECT_TRUE(site.cs.Calls("MeterValues").empty());
    EXPECT_EQ(0, site.Backlog().iTryToSendAll(&site.Client()));
    EXPECT_EQ(std::vector<int>{42}, site.WireIds("MeterValues"));
    // The manager restarts; the unit's stop still belongs to transaction 42.
    site.rig = std::make_unique<CChargePointRig>();
    site.rig->Configure(site.cs.iPort());
    site.Store(MakeStop(0, "A", 30).get());
    ASSERT_TRUE(site.bConnect());
    EXPECT_EQ(0, site.Backlog().iTryToSendAll(&site.Client()));
    EXPECT_EQ(std::vector<int>{42}, site.WireIds("StopTransaction"));
    // Once stopped, a later text of that connector gets no stale id.
    site.Store(MakeMeter(1, 0, 40).get());
    EXPECT_EQ(0, site.Backlog().iTryToSendAll(&site.Client()));
    EXPECT_EQ((std::vector<int>{42, 0}), site.WireIds("MeterValues"));
}

TEST(BacklogReplay, TheLearntIdIsInTheFileBeforeTheNextTextIsSent)
{
    CReplaySite site;
    site.rig->Keys().m_TransactionMessageAttempts.SetVal(0);
    site.rig->Keys().m_TransactionMessageRetryInterval.SetVal(5);
    site.cs.SetScript(
        [](const Json::Value& call, std::vector<std::string>&)
        {
            return call[2].asString() == "MeterValues"; // never answered
        });
    site.Store(MakeStart(1, "A", 10).get());
    site.Store(MakeMeter(1, 0, 20).get());
    site.Store(MakeStop(0, "A", 30).get());
    ASSERT_TRUE(site.bConnect());
    EXPECT_NE(0, site.Backlog().iTryToSendAll(&site.Client()));
    // A restart now (the in-memory pairing lost) still sends the right id.
    CBacklog restarted;
    restarted.SetFilename(site.Backlog().szGetFilename());
    restarted.ReadFile();
    std::vector<std::string> texts = restarted.vGetTexts();
    ASSERT_EQ(2u, texts.size());
    EXPECT_NE(std::string::npos, texts[0].find("\"transactionId\":42"));
    EXPECT_NE(std::string::npos, texts[1].find("\"transactionId\":42"));
}

TEST(BacklogReplay, AFailedResendStopsTheFlushAndKeepsTheRest)
{
    std::atomic<bool> bAnswerMeter{false}; // before the site: its script may run while the site goes
    CReplaySite site;
    site.rig->Keys().m_TransactionMessageAttempts.SetVal(0);
    site.rig->Keys().m_TransactionMessageRetryInterval.SetVal(5);
    site.cs.SetScript(
        [&](const Json::Value& call, std::vector<std::string>& texts)
        {
            if (call[2].asString() != "MeterValues") return false;
            if (bAnswerMeter) return false;
            texts.clear();
            return true;
        });
    site.Store(MakeMeter(1, 7, 20).get());
    site.Store(MakeMeter(1, 7, 21).get());
    ASSERT_TRUE(site.bConnect());
    EXPECT_EQ(-7, site.Backlog().iTryToSendAll(&site.Client()));
    EXPECT_EQ(2u, site.Backlog().lGetSize());
    EXPECT_FALSE(site.Client().bGetConnected());
    // Not connected: nothing is tried, nothing is lost.
    EXPECT_NE(0, site.Backlog().iTryToSendAll(&site.Client()));
    EXPECT_EQ(2u, site.Backlog().lGetSize());
    bAnswerMeter = true;
    ASSERT_TRUE(site.bConnect());
    EXPECT_EQ(0, site.Backlog().iTryToSendAll(&site.Client()));
    EXPECT_EQ(0u, site.Backlog().lGetSize());
    // A CALLERROR to its only attempt drops the text, counted; the flush
    // goes on.
    site.cs.SetScript(
        [](const Json::Value&, std::vector<std::string>& texts)
        {
            texts.push_back("[4,\"%ID%\",\"InternalError\",\"busy\",{}]");
            return true;
        });
    site.Store(MakeMeter(1, 7, 22).get());
    EXPECT_EQ(0, site.Backlog().iTryToSendAll(&site.Client()));
    EXPECT_EQ(0u, site.Backlog().lGetSize());
    EXPECT_EQ(1u, site.Client().iGetDroppedTransactionMessages());
}

// The resend from the backlog follows the live rule: a StartTransaction
// refused on every attempt is dropped (counted) and the flush goes on; the
// stop of its transaction, still carrying transaction id 0, is dropped too
// instead of going out with 0, and the next transaction gets its own id.
TEST(BacklogReplay, ARefusedStartIsDroppedAndItsStopNeverGoesOutWithIdZero)
{
    CReplaySite site;
    site.rig->Keys().m_TransactionMessageAttempts.SetVal(2);
    site.rig->Keys().m_TransactionMessageRetryInterval.SetVal(5);
    site.cs.SetScript(
        [](const Json::Value& call, std::vector<std::string>& texts)
        {
            if (call[2].asString() != "StartTransaction" || call[3]["idTag"].asString() != "A") return false;
            texts.push_back("[4,\"%ID%\",\"InternalError\",\"never\",{}]");
            return true;
        });
    site.Store(MakeStart(1, "A", 10).get());
    site.Store(MakeMeter(1, 0, 20).get());
    site.Store(MakeStop(0, "A", 30).get());
    site.Store(MakeStart(1, "B", 40).get());
    site.Store(MakeStop(0, "B", 50).get());
    ASSERT_TRUE(site.bConnect());
    EXPECT_EQ(0, site.Backlog().iTryToSendAll(&site.Client()));
    EXPECT_EQ(0u, site.Backlog().lGetSize());
    EXPECT_EQ(3u, site.cs.Calls("StartTransaction").size()) << "A twice, then B";
    // Meter values without a known transaction go with 0, as they always did.
    EXPECT_EQ(std::vector<int>{0}, site.WireIds("MeterValues"));
    EXPECT_EQ(std::vector<int>{42}, site.WireIds("StopTransaction"));
    EXPECT_EQ(2u, site.Client().iGetDroppedTransactionMessages());
    EXPECT_TRUE(site.Client().bGetConnected());
}

TEST(BacklogReplay, UnsentMessagesThatAreNotTransactionsAreNotStored)
{
    CReplaySite site;
    DATA_MODEL::CHeartbeatRequest heartbeat(nullptr, "CHeartbeatRequest");
    DATA_MODEL::CMessageErrorOCPP error(nullptr, "CMessageErrorOCPP");
    DATA_MODEL::CMessageResponseOCPP response(nullptr, "CMessageResponseOCPP");
    EXPECT_EQ(-1, site.Client().iWriteAndRead(&heartbeat, &response, &error, 30000, false));
    EXPECT_EQ(0, site.Client().iWriteAndRead(&heartbeat, &response, &error, 30000, true));
    EXPECT_EQ(0, site.Client().iWriteRequest(&heartbeat));
    EXPECT_EQ(0u, site.Backlog().lGetSize());
    auto start = MakeStart(1, "A", 10);
    EXPECT_EQ(0, site.Client().iWriteRequest(start.get()));
    EXPECT_EQ(1u, site.Backlog().lGetSize());
}

// ---- badge history ----

struct CHistory
{
    VelmorTest::SandboxRoot root;
    CFileBacklog history{nullptr, "fileBacklog", ""};
    CHistory() { Velmor::iMakeDirectory(root / "var/zolt/tagHistory", 0755); }
    std::vector<std::string> Lines(const std::string& szName)
    {
        std::vector<std::string> lines;
        for (std::string l : FileLines(root / ("var/zolt/tagHistory/" + szName)))
            lines.push_back(l.substr(0, l.size() - 1));
        return lines;
    }
};

TEST(BadgeHistory, LinesFollowTheHeaderOfAnEmptyFile)
{
    CHistory h;
    h.history.Add("04A1", "%s;start;%s;%d;%d;%d;%s;%d;", "2024-05-01T10:00:00Z", "04A1", 100, 42, 0, "SN1",
                  1);
    h.history.Add("04A1", "%s;stop;%s;%d;%d;;%s;;%s", "2024-05-01T11:00:00Z", "04A1", 900, 42, "SN1",
                  "Local");
    h.history.Add("04A1", std::string("ready line"));
    EXPECT_EQ(
        (std::vector<std::string>{CFileBacklog::m_szHeader, "2024-05-01T10:00:00Z;start;04A1;100;42;0;SN1;1;",
                                  "2024-05-01T11:00:00Z;stop;04A1;900;42;;SN1;;Local", "ready line"}),
        h.Lines("04A1"));
}

TEST(BadgeHistory, AFileAbove50000BytesKeepsItsLast500LinesBeforeTheNextOne)
{
    CHistory h;
    {
        std::ofstream out(h.root / "var/zolt/tagHistory/T");
        for (int i = 0; i < 1200; i++)
            out << "line " << i << " with some text to fill the history\n";
    }
    h.history.Add("T", std::string("new"));
    std::vector<std::string> lines = h.Lines("T");
    ASSERT_EQ(501u, lines.size());
    EXPECT_EQ("line 700 with some text to fill the history", lines.front());
    EXPECT_EQ("new", lines.back());
    // Below the limit nothing is cut.
    h.history.Add("T", std::string("next"));
    EXPECT_EQ(502u, h.Lines("T").size());
}

// The files of the history directory: name and size.
std::map<std::string, off_t> HistoryFiles(const std::string& szDir)
{
    std::map<std::string, off_t> files;
    std::vector<std::string> names;
    Velmor::iGetDirectoryList(szDir, names);
    for (const std::string& n : names)
    {
        struct stat st;
        if (stat((szDir + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) files[n] = st.st_size;
    }
    return files;
}

// Every new badge makes a file: their number is bounded, the least
// recently written going first.
TEST(BadgeHistory, ManyBadgesKeepABoundedNumberOfFilesTheLatestWritten)
{
    CHistory h;
    const int n = 2000;
    for (int i = 0; i < n; i++)
    {
        const std::string szTag = "B" + std::to_string(i);
        h.history.Add(szTag.c_str(), "%s;start;%s;%d;%d;%d;%s;%d;", "2024-05-01T10:00:00Z", szTag.c_str(), i, i,
                      0, "SN1", 1);
        // A badge in use all along keeps its file.
        if (i % 100 == 0) h.history.Add("REGULAR", std::string("again"));
    }
    std::map<std::string, off_t> files = HistoryFiles(h.root / "var/zolt/tagHistory");
    EXPECT_EQ(static_cast<size_t>(CFileBacklog::HISTORY_FILES_MAX), files.size());
    EXPECT_EQ(1u, files.count("REGULAR"));
    EXPECT_EQ(1u, files.count("B" + std::to_string(n - 1)));
    EXPECT_EQ(1u, files.count("B" + std::to_string(n - CFileBacklog::HISTORY_FILES_MAX + 2)));
    EXPECT_EQ(0u, files.count("B" + std::to_string(n - CFileBacklog::HISTORY_FILES_MAX))) << "the oldest go";
    EXPECT_EQ(0u, files.count("B0"));
    EXPECT_EQ(21u, h.Lines("REGULAR").size());
}

// Long lines: a file keeps at most FILE_SIZE_MAX bytes once cut, and the
// whole history at most HISTORY_BYTES_MAX.
TEST(BadgeHistory, TheHistoryIsBoundedInBytes)
{
    CHistory h;
    const std::string szLong(CFileBacklog::LINE_SIZE_MAX - 1, 'x');
    const int iBadges = 60;
    for (int line = 0; line < 60; line++)
        for (int i = 0; i < iBadges; i++)
            h.history.Add(("L" + std::to_string(i)).c_str(), std::string(szLong));
    std::map<std::string, off_t> files = HistoryFiles(h.root / "var/zolt/tagHistory");
    off_t lTotal = 0;
    for (const auto& f : files)
    {
        EXPECT_LE(f.second, CFileBacklog::FILE_SIZE_MAX + CFileBacklog::LINE_SIZE_MAX + 1) << f.first;
        lTotal += f.second;
    }
    EXPECT_LE(lTotal, CFileBacklog::HISTORY_BYTES_MAX);
    EXPECT_EQ(1u, files.count("L" + std::to_string(iBadges - 1))) << "the latest written is kept";
    EXPECT_EQ(szLong, h.Lines("L" + std::to_string(iBadges - 1)).back());
}

const char* const MOUNTNS_MARK = "ZOLT_TEST_MOUNTNS";

// Runs one test of this program again in a user and mount namespace of its
// own (where the test may mount a small file system). False when such
// namespaces cannot be made here; else the inner run passed.
bool bRunInMountNamespace(const std::string& szTest, std::string& szOutput)
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return false;
    self[n] = 0;
    const std::string cmd = std::string(MOUNTNS_MARK) + "=1 unshare --user --map-root-user --mount " + self +
                            " --gtest_filter=" + szTest + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    char buf[4096];
    size_t r;
    while ((r = fread(buf, 1, sizeof(buf), p)) > 0)
        szOutput.append(buf, r);
    return pclose(p) == 0 && szOutput.find("[  PASSED  ] 1 test") != std::string::npos;
}

// A nearly full disk (here a small file system of its own): the history
// stops writing below the free-space reserve, while the backlog and the
// database go on being written; with room again, the history goes on.
TEST(BadgeHistory, ANearlyFullDiskStopsTheHistoryNotTheBacklogOrTheDatabase)
{
    if (!getenv(MOUNTNS_MARK))
    {
        if (system("unshare --user --map-root-user --mount true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "user and mount namespaces cannot be made here";
        std::string szOutput;
        EXPECT_TRUE(bRunInMountNamespace("BadgeHistory.ANearlyFullDisk*", szOutput)) << szOutput;
        return;
    }
    CHistory h;
    const std::string szVar = h.root / "var/zolt";
    const long lSize = 16L * 1024 * 1024;
    ASSERT_EQ(0, mount("tmpfs", szVar.c_str(), "tmpfs", 0, ("size=" + std::to_string(lSize)).c_str()))
        << strerror(errno);
    for (const char* d : {"tagHistory", "history", "database"})
        ASSERT_EQ(0, Velmor::iMakeDirectory(szVar + "/" + d, 0755));
    // Written before the disk fills.
    h.history.Add("EARLY", std::string("first"));
    // Another writer leaves 3 MB free: below the reserve (a quarter of this
    // disk), above what the backlog and the database need.
    {
        std::ofstream filler(szVar + "/filler", std::ios::binary);
        const std::string block(1024 * 1024, 'f');
        for (int i = 0; i < 13; i++)
            filler << block;
        ASSERT_TRUE(filler.good());
    }
    struct statvfs vfs;
    ASSERT_EQ(0, statvfs(szVar.c_str(), &vfs));
    ASSERT_LT(vfs.f_bavail * vfs.f_frsize, static_cast<unsigned long>(lSize / 4));

    h.history.Add("NEW", std::string("not written"));
    h.history.Add("EARLY", std::string("not written either"));
    EXPECT_FALSE(Velmor::bFileExists(szVar + "/tagHistory/NEW"));
    EXPECT_EQ((std::vector<std::string>{CFileBacklog::m_szHeader, "first"}), h.Lines("EARLY"));

    CBacklog backlog;
    backlog.SetFilename(szVar + "/history/SN1");
    backlog.Add(StartText(1));
    EXPECT_EQ(std::vector<std::string>{StartText(1)}, FileLines(szVar + "/history/SN1"));
    CDMDataBase db(nullptr, "db", 64);
    EXPECT_EQ(0, db.iSaveDatabase(szVar + "/bdd.dat"));
    EXPECT_EQ(0, db.iSaveDatabase(szVar + "/bdd.dat")) << "with its backup";
    EXPECT_EQ(0, db.iSaveJsonDatabase(szVar + "/database/"));

    unlink((szVar + "/filler").c_str());
    h.history.Add("NEW", std::string("written"));
    EXPECT_EQ((std::vector<std::string>{CFileBacklog::m_szHeader, "written"}), h.Lines("NEW"));
    umount2(szVar.c_str(), MNT_DETACH);
}

TEST(BadgeHistory, BadgeIdentifiersNeverLeaveTheHistoryDirectory)
{
    CHistory h;
    h.history.Add("../../escape", std::string("x"));
    h.history.Add("a/b", std::string("y"));
    EXPECT_FALSE(Velmor::bFileExists(h.root / "var/escape"));
    EXPECT_EQ((std::vector<std::string>{CFileBacklog::m_szHeader, "x"}), h.Lines("%2E%2E%2F%2E%2E%2Fescape"));
    EXPECT_EQ((std::vector<std::string>{CFileBacklog::m_szHeader, "y"}), h.Lines("a%2Fb"));
}

TEST(BadgeHistory, ItsJsonShowsTheFileItNames)
{
    CHistory h;
    h.history.Add("04A1", std::string("first"));
    h.history.SetVal("04A1");
    Velmor::CContextJson get(Velmor::eGet, "", Velmor::SERIALIZE_JSON_STREAM, true, true);
    std::string out;
    h.history.bSerializeJson(get, &out, nullptr, 10);
    Json::Value v;
    std::string err;
    ASSERT_TRUE(Velmor::bJsonParse(out, v, err)) << out;
    EXPECT_EQ(std::string(CFileBacklog::m_szHeader) + "\nfirst\n", v["fileBacklog"].asString()) << out;
    EXPECT_EQ("04A1", h.history.szGetVal());
    Velmor::CContextJson put(Velmor::ePut, "", Velmor::SERIALIZE_JSON_STREAM, true, true);
    std::string in = "{\"fileBacklog\":\"other\"}";
    h.history.bDeserializeJson(put, &in, nullptr);
    EXPECT_EQ("04A1", h.history.szGetVal());
}

} // namespace
