// The OCPP session of a charge point against a test central system, with a
// simulated controller on its link; every duration runs 100 times faster.
#include "OcppTestSupport.h"
#include "SchemaRecorder.h"
#include "ShellStubRecorder.h"
#include "TestUtils.h"
#include "TlsRelay.h"
#include "LoopbackListener.h"
#include "TimeScale.h"
#include "ocpp/CReconnectDelay.h"

#include <libDataModel/CAuthorizeRequest.h>
#include <libDataModel/CAuthorizeResponse.h>
#include <libDataModel/CMeterValuesResponse.h>
#include <libDataModel/CStartTransactionResponse.h>
#include <libDataModel/CStopTransactionResponse.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <chrono>
#include <thread>

using namespace ZoltTest;
using Clock = std::chrono::steady_clock;

namespace
{

// Milliseconds from a to b, truncated toward zero by duration_cast and negative when b comes
// before a; the tests compare these spans with bounds already divided by the time scale.
long lMsBetween(Clock::time_point a, Clock::time_point b)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

// A central system, a unit and one charge point, in a sandbox.
struct CSite
{
    VelmorTest::SandboxRoot root;
    CShellStubRecorder shell;
    CTestCentralSystem cs;
    CFakeUnit unit;
    // Held by pointer so a test can destroy the rig early with rig.reset(), ending the session and
    // flushing its log while the central system and unit are still alive.
    std::unique_ptr<CChargePointRig> rig = std::make_unique<CChargePointRig>();

    // Members are destroyed in reverse order of declaration, so the central system would outlive
    // the unit anyway; the rig, though, is reset explicitly first.
    ~CSite()
    {
        // Ending the session first means no frame reaches a central system that is being torn
        // down; only then are its recorded calls handed to the schema recorder that SchemaCheck
        // reads at the end of the run.
        rig.reset();
        CSchemaRecorder::Get().Record(cs.Calls());
    }
    CWebSocketClient& Client() { return rig->Client(); }
    // Starts the session toward `port` (the central system by default).
    void Start(bool bBoot = true, int iPort = 0, bool bSecure = false)
    {
        ASSERT_TRUE(cs.bRunning());
        ASSERT_TRUE(unit.bStart());
        rig->Configure(iPort ? iPort : cs.iPort(), bSecure);
        ASSERT_TRUE(rig->bConnectLink(unit, bBoot));
        ASSERT_TRUE(rig->bStartSession());
    }
    // bGetOcppConnected is the flag these tests treat as "usable". After a mere reconnection,
    // which sends no new BootNotification, they wait on bGetConnected instead.
    bool bWaitUsable(int iTimeoutMs = 5000)
    {
        return bWaitUntil([&] { return Client().bGetOcppConnected(); }, iTimeoutMs);
    }
    // An Authorize exchange from the caller's thread: its result, the
    // answered status in szStatus.
    long lAuthorize(std::string& szStatus, DATA_MODEL::CMessageErrorOCPP* pError = nullptr)
    {
        DATA_MODEL::CAuthorizeRequest request(nullptr, "CAuthorizeRequest");
        request.m_IdTag.SetVal("04A1B2C3");
        DATA_MODEL::CAuthorizeResponse response(nullptr, "CAuthorizeResponse");
        DATA_MODEL::CMessageErrorOCPP error(nullptr, "CMessageErrorOCPP");
        long lRet = Client().iWriteAndRead(&request, &response, pError ? pError : &error, 30000, false);
        szStatus = response.m_IdTagInfo.m_Status.szGetVal();
        return lRet;
    }
};

// Only the first BootNotification is answered by the script; each later one returns false and
// meets the central system's default answer, which the test expects to make the session usable.
TEST(OcppSession, BootNotificationAnswerDecidesTheSession)
{
    struct Case
    {
        const char* szStatus;
        int iInterval;
        int iState;    // boot state after the answer
        bool bUsable;  // the unit is told the session is usable
        bool bClosed;  // the client closes the connection
        // Derived from the answer: Pending with interval 0 falls back to 60 s, which is 600 ms
        // here; Rejected with 20 s gives 200 ms.
        long lRetryMs; // next BootNotification not before (0: none)
    };
    const Case cases[] = {
        {"Accepted", 120, 0, true, false, 0},
        {"Pending", 0, 1, false, false, 600}, // interval 0 means 60 s (100 times faster)
        {"Rejected", 20, 2, false, true, 200},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szStatus);
        std::atomic<int> boots{0}; // before the site: its script may run while the site goes
        CSite site;
        site.cs.SetScript(
            [&](const Json::Value& call, std::vector<std::string>& texts)
            {
                // The post-increment lets only the call that sees 0 be scripted, so a retry is
                // never answered with the same refusal.
                if (call[2].asString() != "BootNotification" || boots++ > 0) return false;
                texts.push_back(std::string("[3,\"%ID%\",{\"status\":\"") + c.szStatus +
                                "\",\"currentTime\":\"" + CTestCentralSystem::szNow() +
                                "\",\"interval\":" + std::to_string(c.iInterval) + "}]");
                return true;
            });
        site.Start();
        ASSERT_TRUE(site.cs.bWaitForCalls("BootNotification", 1, 5000));
        CFakeUnit& unit = site.unit;
        if (c.bUsable)
        {
            ASSERT_TRUE(site.bWaitUsable());
            EXPECT_EQ(0, site.Client().iGetBootNotificationState());
            // The Heartbeat interval key takes the answered interval as sent, unscaled: 120 for
            // the Accepted case.
            EXPECT_EQ(c.iInterval, site.rig->Keys().m_HeartbeatInterval.iGetVal());
            ASSERT_TRUE(bWaitUntil([&] { return unit.lCount(EVT_WEBSOCKET_CONNECTED) >= 1; }, 3000));
            // Accepted is final, so no second BootNotification may follow within 800 ms.
            EXPECT_FALSE(site.cs.bWaitForCalls("BootNotification", 2, 800));
        }
        else
        {
            // Only Pending is checked for state 1: after Rejected the client closes the
            // connection, so the state is not polled.
            if (c.iState == 1)
            {
                EXPECT_TRUE(bWaitUntil([&] { return site.Client().iGetBootNotificationState() == 1; }, 3000));
            }
            ASSERT_TRUE(site.cs.bWaitForCalls("BootNotification", 2, 5000));
            std::vector<CTestCentralSystem::CFrame> calls = site.cs.Calls("BootNotification");
            // A 10 % margin against timer slack: 600 * 9 / 10 = 540 ms for Pending and 200 * 9 /
            // 10 = 180 ms for Rejected.
            EXPECT_GE(lMsBetween(calls[0].at, calls[1].at), c.lRetryMs * 9 / 10);
            // Connections are numbered from 1: Pending retries on the same connection, while
            // Rejected retries only after reconnecting, on connection 2.
            EXPECT_EQ(c.bClosed ? 2 : 1, calls[1].iConnection);
            ASSERT_TRUE(site.bWaitUsable());
            ASSERT_TRUE(bWaitUntil([&] { return unit.lCount(EVT_WEBSOCKET_CONNECTED) >= 1; }, 3000));
            // After the refused answer the unit hears "not connected" before it
            // ever hears "connected". The "not connected" follows the wait, so
            // it may reach the unit just after the retry reached the central
            // system: only the order of the two events is certain.
            std::vector<uint16_t> after =
                unit.EventsBetween(calls[0].at, std::chrono::steady_clock::time_point::max());
            // Finds the first of either event after the refused answer; all other events are
            // ignored.
            auto it = std::find_if(after.begin(), after.end(), [](uint16_t e)
                                   { return e == EVT_WEBSOCKET_DISCONNECTED || e == EVT_WEBSOCKET_CONNECTED; });
            ASSERT_NE(after.end(), it);
            EXPECT_EQ(EVT_WEBSOCKET_DISCONNECTED, *it);
        }
        // The first handshake carries the expected origin, the ocpp1.6 subprotocol and a path
        // built from the default rig's identity.
        EXPECT_EQ(std::string("Tavols"), site.cs.Connections()[0].szOrigin);
        EXPECT_EQ(std::string("ocpp1.6"), site.cs.Connections()[0].szProtocol);
        EXPECT_EQ(std::string("/ocpp/SN-TEST"), site.cs.Connections()[0].szPath);
    }
}

TEST(OcppSession, AcceptedSessionTellsTheUnitAndSetsTheClockThroughTheSeam)
{
    VelmorTest::LogCapture log;
    CSite site;
    // Set before Start so that the lines searched for at the end are among those the session
    // writes.
    site.Client().SetLogLevel(7);
    site.Start();
    ASSERT_TRUE(site.bWaitUsable());
    ASSERT_TRUE(bWaitUntil([&] { return site.unit.lCount(EVT_WEBSOCKET_CONNECTED) >= 1; }, 3000));
    std::vector<uint16_t> events = site.unit.Events();
    auto boot = std::find(events.begin(), events.end(), EVT_CHARGEPOINT_BootNotification);
    auto connected = std::find(events.begin(), events.end(), EVT_WEBSOCKET_CONNECTED);
    ASSERT_NE(events.end(), boot);
    // The BootNotification event reaches the unit before the connected event; both are present
    // because the test waited for the latter.
    EXPECT_LT(boot - events.begin(), connected - events.begin());
    // Before the session was usable the unit learnt it was not, with the time.
    EXPECT_EQ(EVT_WEBSOCKET_DISCONNECTED, events.front());
    EXPECT_NE(events.end(), std::find(events.begin(), events.end(), EVT_CHARGEPOINT_Heartbeat));
    // Destroying the rig ends the session before the log text is taken, so every line it wrote is
    // in the capture.
    site.rig.reset();
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("system time not changed off the device")) << text;
    EXPECT_NE(std::string::npos, text.find("WS : BootNotificationState ACCEPTED to 127.0.0.1:")) << text;
}

TEST(OcppSession, UniqueIdsStartAtTwoAndAreNeverReusedAcrossReconnections)
{
    CSite site;
    site.Start();
    ASSERT_TRUE(site.bWaitUsable());
    std::string status;
    ASSERT_EQ(0, site.lAuthorize(status));
    EXPECT_EQ("Accepted", status);
    ASSERT_TRUE(site.cs.bClose());
    ASSERT_TRUE(
        site.cs.bWaitFor([&] { return site.cs.Connections().size() >= 2 && site.cs.bConnected(); }, 5000));
    ASSERT_TRUE(bWaitUntil([&] { return site.Client().bGetConnected(); }, 5000));
    ASSERT_EQ(0, site.lAuthorize(status));
    std::vector<std::string> ids;
    for (const CTestCentralSystem::CFrame& f : site.cs.Calls())
        ids.push_back(f.json[1].asString());
    // Three calls over two connections: BootNotification "2", the first Authorize "3", and after
    // the reconnection Authorize "4". The counter carries on rather than restarting with the
    // connection.
    EXPECT_EQ((std::vector<std::string>{"2", "3", "4"}), ids);
    // A mere reconnection keeps the accepted boot: no new BootNotification.
    EXPECT_EQ(1u, site.cs.Calls("BootNotification").size());
    // The second Authorize did go over the new connection.
    EXPECT_EQ(2, site.cs.Calls().back().iConnection);
}

TEST(OcppSession, UnansweredCallIsSentOnEveryAttemptThenTheConnectionClosesAndTheTextIsKept)
{
    std::atomic<bool> bSilent{true}; // before the site: its script may run while the site goes
    CSite site;
    site.cs.SetScript([&](const Json::Value& call, std::vector<std::string>&)
                      { return bSilent && call[2].asString() == "StartTransaction"; });
    site.Start();
    ASSERT_TRUE(site.bWaitUsable());
    auto request = MakeStart(1, "04A1B2C3", 1000);
    DATA_MODEL::CStartTransactionResponse response(nullptr, "CStartTransactionResponse");
    DATA_MODEL::CMessageErrorOCPP error(nullptr, "CMessageErrorOCPP");
    Clock::time_point t0 = Clock::now();
    long lRet = site.Client().iWriteAndRead(request.get(), &response, &error, 30000, false);
    long lElapsed = lMsBetween(t0, Clock::now());
    // The return value is only compared with the value this path yields.
    EXPECT_EQ(-7, lRet);
    // 2 attempts of 30 s with 1 s pauses: about 61 s, 100 times faster.
    EXPECT_GE(lElapsed, 600);
    EXPECT_LT(lElapsed, 3000);
    std::vector<CTestCentralSystem::CFrame> calls = site.cs.Calls("StartTransaction");
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(calls[0].szText, calls[1].szText);
    EXPECT_EQ(1, calls[1].iConnection);
    // The first attempt waits 30 s (300 ms here) before the second is sent; 250 leaves room for
    // timer slack.
    EXPECT_GE(lMsBetween(calls[0].at, calls[1].at), 250);
    // Once the attempts are spent, the client itself closes the first connection.
    ASSERT_TRUE(site.cs.bWaitFor([&] { return site.cs.Connections()[0].bClosed; }, 3000));
    // The unanswered text is kept once in the backlog, and the backlog's file holds exactly that
    // text.
    std::vector<std::string> kept = site.Client().GetBacklog().vGetTexts();
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ(calls[0].szText, kept[0]);
    std::string file;
    ASSERT_TRUE(Velmor::bReadFile(site.Client().GetBacklog().szGetFilename(), file));
    EXPECT_EQ(kept[0], file);
    // Once the central system answers, the kept text goes with its own id.
    bSilent = false;
    // The backlog empties only after the kept text has been sent on the new connection and
    // answered.
    ASSERT_TRUE(bWaitUntil([&] { return site.Client().GetBacklog().lGetSize() == 0; }, 5000));
    calls = site.cs.Calls("StartTransaction");
    // The resent text equals the first, id included, and goes over connection 2.
    EXPECT_EQ(calls[0].szText, calls.back().szText);
    EXPECT_EQ(2, calls.back().iConnection);
}

TEST(OcppSession, AnswersSplitForeignOrAfterGarbageAreHandled)
{
    const std::string good = "[3,\"%ID%\",{\"idTagInfo\":{\"status\":\"Accepted\"}}]";
    struct Case
    {
        const char* szName;
        std::vector<std::string> texts; // sent for the CALL, in order
        std::string szStatus;           // answered status ("" none)
    };
    // Two of these, after an opening `["`, make one unfinished string of 120002 characters, sent
    // in two texts.
    const std::string big(60000, 'a');
    const Case cases[] = {
        {"foreign id first", {"[3,\"999\",{\"idTagInfo\":{\"status\":\"Blocked\"}}]", good}, "Accepted"},
        {"split in two", {"[3,\"%ID%\",{\"idTagInfo\"", ":{\"status\":\"Accepted\"}}]"}, "Accepted"},
        {"split in three", {"  [3,\"%ID%\",{\"idTag", "Info\":{\"sta", "tus\":\"Accepted\"}}]"}, "Accepted"},
        {"unclosed garbage", {"[garbage", good}, "Accepted"},
        {"garbage with a bracket inside a string", {"[\"]", good}, "Accepted"},
        {"mismatched garbage", {"]]}{[}", good}, "Accepted"},
        {"text without a frame", {"hello", good}, "Accepted"},
        {"split frame after garbage",
         {"[[[", "[3,\"%ID%\",{\"idTagInfo\"", ":{\"status\":\"Accepted\"}}]"},
         "Accepted"},
        {"unparsable but balanced", {"[3,\"%ID%\",{idTagInfo:}]", good}, "Accepted"},
        {"too long for the buffer", {std::string(150000, 'x'), good}, "Accepted"},
        {"unfinished text filling the buffer", {"[\"" + big, big, good}, "Accepted"},
    };
    // Before the site: its script may run while the site goes.
    std::vector<std::string> script;
    // The script runs on the central system's thread while the loop below swaps cases on this one,
    // so script is only read or written under this lock.
    std::mutex scriptLock;
    CSite site;
    site.cs.SetScript(
        [&](const Json::Value& call, std::vector<std::string>& texts)
        {
            if (call[2].asString() != "Authorize") return false;
            std::lock_guard<std::mutex> lock(scriptLock);
            // Copied under the lock, so that a case change mid-call cannot hand out half of one
            // case and half of another.
            texts = script;
            return true;
        });
    site.Start();
    ASSERT_TRUE(site.bWaitUsable());
    // Every case ends with a well-formed answer carrying the call's id. The client must discard
    // what comes before it, or join the pieces, and still match that answer to its Authorize.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szName);
        {
            std::lock_guard<std::mutex> lock(scriptLock);
            script = c.texts;
        }
        // Only a guard: the final count of connections shows that no case cost a reconnection.
        ASSERT_TRUE(bWaitUntil([&] { return site.Client().bGetConnected(); }, 5000));
        std::string status;
        EXPECT_EQ(0, site.lAuthorize(status));
        EXPECT_EQ(c.szStatus, status);
    }
    // A CALLERROR completes the exchange too; the caller finds its code.
    {
        std::lock_guard<std::mutex> lock(scriptLock);
        script = {"[4,\"%ID%\",\"NotSupported\",\"not here\",{}]"};
    }
    DATA_MODEL::CMessageErrorOCPP error(nullptr, "CMessageErrorOCPP");
    std::string status;
    // A CALLERROR still returns 0 from the exchange; its code and description land in the supplied
    // error object.
    EXPECT_EQ(0, site.lAuthorize(status, &error));
    EXPECT_EQ("NotSupported", error.szGetErrorCode());
    EXPECT_EQ("not here", error.szGetErrorDescription());
    // None of it cost the connection.
    EXPECT_EQ(1u, site.cs.Connections().size());
}

TEST(OcppSession, DisabledSessionConnectsButSendsNothing)
{
    CSite site;
    // Disabled before Start, so the session never becomes active on the connection it makes.
    site.rig->pCP->m_ConfigOCPP.m_Enable.SetVal(false);
    site.Start();
    ASSERT_TRUE(site.cs.bWaitFor([&] { return !site.cs.Connections().empty(); }, 5000));
    // Answered without an exchange: nothing reaches the central system.
    std::string status;
    // Authorize returns 0 even though nothing is sent; the 500 ms pause gives any stray frame or
    // ping time to show up before the counts are checked.
    EXPECT_EQ(0, site.lAuthorize(status));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(0u, site.cs.lTextMessages());
    EXPECT_TRUE(site.cs.Pings().empty());
    EXPECT_EQ(0u, site.Client().GetBacklog().lGetSize());
}

TEST(OcppSession, SecureSessionThroughTlsWithASelfSignedCertificate)
{
    CSite site;
    // The relay takes TLS on its own port and forwards to the central system. Being declared after
    // the site, it is destroyed before it.
    CTlsRelay tls(site.cs.iPort());
    ASSERT_TRUE(tls.bReady());
    // Boot on, the relay's port, secure on; the longer wait below leaves room for the TLS
    // handshake.
    site.Start(true, tls.iPort(), true);
    ASSERT_TRUE(site.bWaitUsable(10000));
    std::string status;
    EXPECT_EQ(0, site.lAuthorize(status));
    EXPECT_EQ("Accepted", status);
    EXPECT_GE(tls.iHandshakes(), 1);
    // The subprotocol chosen through the relay is still ocpp1.6.
    EXPECT_EQ(std::string("ocpp1.6"), site.cs.Connections()[0].szProtocol);
    // The client is ended before the relay, which is destroyed first at scope exit, so it never
    // runs against a relay that is gone.
    site.rig.reset();
}

TEST(OcppSession, PingsCarryTheirTextAndUnansweredPingsCloseTheConnection)
{
    CSite site;
    site.Start();
    ASSERT_TRUE(site.bWaitUsable());
    ASSERT_TRUE(site.cs.bWaitFor([&] { return !site.cs.Pings().empty(); }, 5000));
    // The length 5 keeps the trailing NUL, which a plain string literal would cut off.
    EXPECT_EQ(std::string("PING\0", 5), site.cs.Pings()[0]);
    // A ping of the central system is answered with the same payload.
    ASSERT_TRUE(site.cs.bSend(MG_WEBSOCKET_OPCODE_PING, "cs-ping"));
    ASSERT_TRUE(site.cs.bWaitFor([&] { return !site.cs.Pongs().empty(); }, 3000));
    EXPECT_EQ("cs-ping", site.cs.Pongs()[0]);
    // Without pongs: more pings than TransactionMessageAttempts (2), then the
    // connection is closed and made again.
    site.cs.SetAnswerPings(false);
    size_t before = site.cs.Pings().size();
    // (The passes that count the pings down are drawn at random: a deadline
    // that only says the close never came.)
    ASSERT_TRUE(site.cs.bWaitFor([&] { return site.cs.Connections()[0].bClosed; }, 60000));
    // With TransactionMessageAttempts at 2, the third unanswered ping is the one that closes: 2 +
    // 1 = 3 pings after the count was taken.
    EXPECT_EQ(3u, site.cs.Pings().size() - before);
    ASSERT_TRUE(site.cs.bWaitFor([&] { return site.cs.Connections().size() >= 2; }, 5000));
}

// A CALL without handler is answered "NotImplemented" at once (with
// CALLERRORs off: not at all); an answer nobody waits for is dropped.
TEST(OcppSession, RequestsOfTheCentralSystemWithoutHandlerGetNotImplemented)
{
    for (bool bAnswer : {true, false})
    {
        SCOPED_TRACE(bAnswer ? "CALLERRORs on" : "CALLERRORs off");
        // Null means CALLERRORs stay on. Being declared before the site, the switch lasts until
        // the site is gone.
        std::unique_ptr<CCallErrorsOff> off(bAnswer ? nullptr : new CCallErrorsOff);
        CSite site;
        site.Start();
        ASSERT_TRUE(site.bWaitUsable());
        size_t before = site.cs.lTextMessages();
        // An answer with an id no request waits for, which must produce nothing.
        ASSERT_TRUE(site.cs.bSendText("[3,\"nobody-waits\",{}]"));
        // A CALL with an unknown action, which is the only frame that may draw a reply.
        ASSERT_TRUE(site.cs.bSendText("[2,\"cs-2\",\"NoSuchAction\",{}]"));
        if (bAnswer)
        {
            ASSERT_TRUE(site.cs.bWaitFor([&] { return site.cs.lTextMessages() > before; }, 3000));
            Json::Value last = site.cs.Frames().back().json;
            EXPECT_EQ(4, last[0].asInt());
            EXPECT_EQ("cs-2", last[1].asString());
            EXPECT_EQ("NotImplemented", last[2].asString());
            // Element 4 is the error details, an empty object.
            EXPECT_EQ(Json::Value(Json::objectValue), last[4]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // After 300 ms: exactly one new text when CALLERRORs are on (the NotImplemented), none
        // when off. The stray answer drew none in either mode.
        EXPECT_EQ(before + (bAnswer ? 1 : 0), site.cs.lTextMessages());
        std::string status;
        // The session stays usable on its first connection either way.
        EXPECT_EQ(0, site.lAuthorize(status));
        EXPECT_EQ(1u, site.cs.Connections().size());
    }
}

// A CALLERROR, an answer that does not decode, or one that does not parse
// (nested 100000 deep) is a failed attempt for a transaction message: sent
// again under a new id while the attempts last, then dropped and counted,
// never kept. Any other message takes the error answer as its answer.
TEST(OcppSession, TransactionMessagesRefusedByTheCentralSystemAreRetriedThenDropped)
{
    const std::string error = "[4,\"%ID%\",\"InternalError\",\"try again\",{}]";
    const std::string undecodable =
        "[3,\"%ID%\",{\"transactionId\":\"x\",\"idTagInfo\":{\"status\":\"Accepted\"}}]";
    // 50000 opening brackets followed by 50000 closing ones, nested inside the payload.
    const std::string deep = "[3,\"%ID%\",{\"x\":" + std::string(50000, '[') + std::string(50000, ']') + "}]";
    const std::string goodStart =
        "[3,\"%ID%\",{\"transactionId\":77,\"idTagInfo\":{\"status\":\"Accepted\"}}]";
    const std::string goodEmpty = "[3,\"%ID%\",{}]";
    struct Case
    {
        const char* szName;
        std::function<std::unique_ptr<DATA_MODEL::CMessageOCPP>()> request;
        std::unique_ptr<DATA_MODEL::CMessageResponseOCPP> response;
        // The script pops one per call, so the number of calls must equal the number of answers.
        std::vector<std::string> answers; // one per attempt
        long lResult;
        unsigned iDropped; // counted by this case
    };
    std::vector<Case> cases;
    cases.push_back({"start: error, undecodable, answered",
                     [] { return MakeStart(1, "04A1B2C3", 1000); },
                     std::make_unique<DATA_MODEL::CStartTransactionResponse>(nullptr, "r"),
                     {error, undecodable, goodStart},
                     0,
                     0});
    cases.push_back({"start: refused on every attempt",
                     [] { return MakeStart(1, "04A1B2C3", 1000); },
                     std::make_unique<DATA_MODEL::CStartTransactionResponse>(nullptr, "r"),
                     {error, undecodable, error},
                     CWebSocketClient::ANSWER_REFUSED,
                     1});
    cases.push_back({"meter values of a transaction: too deep, answered",
                     [] { return MakeMeter(1, 77, 1500); },
                     std::make_unique<DATA_MODEL::CMeterValuesResponse>(nullptr, "r"),
                     {deep, goodEmpty},
                     0,
                     0});
    cases.push_back({"stop: too deep on every attempt",
                     [] { return MakeStop(77, "04A1B2C3", 2000); },
                     std::make_unique<DATA_MODEL::CStopTransactionResponse>(nullptr, "r"),
                     {deep, deep, deep},
                     CWebSocketClient::ANSWER_REFUSED,
                     1});
    auto authorize = []
    {
        auto p = std::make_unique<DATA_MODEL::CAuthorizeRequest>(nullptr, "CAuthorizeRequest");
        p->m_IdTag.SetVal("04A1B2C3");
        return p;
    };
    cases.push_back({"authorize takes the error",
                     authorize,
                     std::make_unique<DATA_MODEL::CAuthorizeResponse>(nullptr, "r"),
                     {error},
                     0,
                     0});
    // Before the site: its script may run while the site goes.
    std::mutex scriptLock;
    std::vector<std::string> answers;
    std::string szAction;
    CSite site;
    // Three attempts, set before Start, so each refused case is tried exactly three times.
    site.rig->Keys().m_TransactionMessageAttempts.SetVal(3);
    site.cs.SetScript(
        [&](const Json::Value& call, std::vector<std::string>& texts)
        {
            std::lock_guard<std::mutex> lock(scriptLock);
            // Calls of other actions, or any call once the answers run out, fall through to the
            // default behaviour.
            if (call[2].asString() != szAction || answers.empty()) return false;
            texts.push_back(answers.front());
            answers.erase(answers.begin());
            return true;
        });
    site.Start();
    ASSERT_TRUE(site.bWaitUsable());
    unsigned iDropped = 0;
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // A fresh request per case, built by the case's factory.
        std::unique_ptr<DATA_MODEL::CMessageOCPP> request = c.request();
        // All factories return requests, so the cast yields the action that the script and the
        // counts are keyed on.
        const std::string action =
            static_cast<DATA_MODEL::CMessageRequestOCPP*>(request.get())->szGetAction();
        {
            std::lock_guard<std::mutex> lock(scriptLock);
            szAction = action;
            answers = c.answers;
        }
        size_t lBefore = site.cs.Calls(action).size();
        DATA_MODEL::CMessageErrorOCPP errorObject(nullptr, "CMessageErrorOCPP");
        EXPECT_EQ(c.lResult,
                  site.Client().iWriteAndRead(request.get(), c.response.get(), &errorObject, 30000, false));
        std::vector<CTestCentralSystem::CFrame> calls = site.cs.Calls(action);
        // For example, "start: error, undecodable, answered" adds exactly 3 StartTransaction calls
        // and Authorize adds 1: no extra attempt beyond the scripted answers.
        ASSERT_EQ(lBefore + c.answers.size(), calls.size());
        for (size_t i = lBefore + 1; i < calls.size(); i++)
        {
            // Each retry repeats the payload of the case's first call, but under an id different
            // from the attempt before.
            EXPECT_EQ(calls[lBefore].json[3], calls[i].json[3]) << "the same message";
            EXPECT_NE(calls[i - 1].json[1], calls[i].json[1]) << "under a new id";
        }
        iDropped += c.iDropped;
        // The count is cumulative across the cases: 0, 1, 1, 2, 2.
        EXPECT_EQ(iDropped, site.Client().iGetDroppedTransactionMessages());
        // A refused transaction message is dropped, never put in the backlog.
        EXPECT_EQ(0u, site.Client().GetBacklog().lGetSize()) << "never kept";
        if (action == "Authorize")
        {
            // Only Authorize takes the CALLERROR as its answer.
            EXPECT_EQ("InternalError", errorObject.szGetErrorCode());
        }
    }
    // The connection was never in question.
    EXPECT_EQ(1u, site.cs.Connections().size());
}

TEST(OcppSession, CloseDuringAnExchangeEndsItAtOnce)
{
    CSite site;
    site.cs.SetScript(
        [&](const Json::Value& call, std::vector<std::string>&)
        {
            if (call[2].asString() != "Authorize") return false;
            // The central system drops the connection while the Authorize is pending, and no
            // answer is given.
            site.cs.bClose();
            return true;
        });
    site.Start();
    ASSERT_TRUE(site.bWaitUsable());
    // An answer is waited for 3000 s (30 s here), ten times the bound.
    site.rig->Keys().m_TransactionMessageRetryInterval.SetVal(3000);
    std::string status;
    Clock::time_point t0 = Clock::now();
    // The exchange ends because the connection closed, well under 3000 ms, instead of running out
    // its wait.
    EXPECT_EQ(-1, site.lAuthorize(status));
    EXPECT_LT(lMsBetween(t0, Clock::now()), 3000);
    ASSERT_TRUE(
        site.cs.bWaitFor([&] { return site.cs.Connections().size() >= 2 && site.cs.bConnected(); }, 5000));
    // With the script cleared, the central system answers by default again, so the next Authorize
    // gets 0.
    site.cs.SetScript(nullptr);
    ASSERT_TRUE(bWaitUntil([&] { return site.Client().bGetConnected(); }, 5000));
    EXPECT_EQ(0, site.lAuthorize(status));
}

TEST(OcppSession, TrafficOnConnectionsBeingClosedNeverReachesFreedState)
{
    CSite site;
    site.Start();
    ASSERT_TRUE(site.bWaitUsable());
    std::atomic<bool> bFlood{true};
    // The flood thread captures the site by reference, so it must be joined before the site goes
    // out of scope.
    std::thread flood(
        [&]
        {
            int i = 0;
            while (bFlood)
            {
                // Each pass sends a ping, an answer with an id nobody waits for, and a Reset CALL,
                // roughly every 200 µs.
                site.cs.bSend(MG_WEBSOCKET_OPCODE_PING, "p");
                site.cs.bSendText("[3,\"x" + std::to_string(i++) + "\",{}]");
                site.cs.bSendText("[2,\"c\",\"Reset\",{\"type\":\"Hard\"}]");
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    for (int i = 0; i < 15; i++)
    {
        ASSERT_TRUE(bWaitUntil([&] { return site.Client().bGetConnected(); }, 5000));
        // A delay of 0 to 4 ms, cycling, so the closes land at different points in the traffic.
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 5));
        site.Client().Close();
    }
    bFlood = false;
    flood.join();
    // Passing means no crash during the closes and a session that is usable afterwards.
    ASSERT_TRUE(bWaitUntil([&] { return site.Client().bGetConnected(); }, 5000));
    std::string status;
    EXPECT_EQ(0, site.lAuthorize(status));
}

TEST(OcppSession, ConfigurationOpensTheFirewallOnlyWhenTheRuleIsMissing)
{
    CSite site;
    // The stub is scripted so that the -C check fails for this chain, which makes Configure follow
    // it with an -I insert.
    site.shell.Script(1, "-C TCP_OUT");
    site.rig->Configure(8443);
    std::vector<std::string> commands = site.shell.Commands();
    ASSERT_EQ(2u, commands.size());
    // The check comes first and the insert second, with the same -w/-W options and rule.
    EXPECT_EQ("iptables -w 300 -W 100000 -C TCP_OUT -m tcp -p tcp --dport 8443 -j ACCEPT", commands[0]);
    EXPECT_EQ("iptables -w 300 -W 100000 -I TCP_OUT -m tcp -p tcp --dport 8443 -j ACCEPT", commands[1]);
    site.shell.Clear();
    // A fresh site with an unscripted stub: the check succeeds, so only one command is run.
    CSite other;
    other.rig->Configure(8443);
    EXPECT_EQ(1u, other.shell.Commands().size());
}

TEST(OcppSession, FirmwareVersionOfTheUnitCarriesTheBuild)
{
    VelmorTest::SandboxRoot root;
    // With no os-release in the sandbox, the build prefix falls back to the default.
    EXPECT_EQ("B20123-1.2.3", CWebSocketClient::szGetFirmwareVersion("1.2.3"));
    Velmor::iMakeDirectory(root / "etc", 0755);
    FILE* f = fopen((root / "etc/os-release").c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs("NAME=\"Board\"\nBUILD_ID=\"31337\"\n", f);
    fclose(f);
    // With BUILD_ID present, its value becomes the build prefix.
    EXPECT_EQ("B31337-1.2.3", CWebSocketClient::szGetFirmwareVersion("1.2.3"));
    // The 16-character version keeps only its first 13 characters, which makes the result 20
    // characters long.
    EXPECT_EQ("B31337-1234567890123", CWebSocketClient::szGetFirmwareVersion("1234567890123456"));
}

// Every CALL the clients of these tests sent and every answer they gave,
// against the official schemas. When CTest runs each test in a process of
// its own (ZOLT_SCHEMA_DIR set), each process leaves its payloads in that
// directory and one check of them all follows the last test.
TEST(OcppSession, FailedConnectionPausesAreDrawnWithinTheirBoundsAroundTheMean)
{
    // Whatever the seed: every pause within its bounds, spread over them,
    // with the old fixed pause as the mean.
    for (uint32_t iSeed : {1u, 2u, 42u, 1234567u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE("seed " + std::to_string(iSeed));
        // Seeded explicitly, so every seed in the list, including 0xFFFFFFFF, must satisfy the
        // bounds.
        CReconnectDelay delay(iSeed);
        std::set<long> distinct;
        double dSum = 0;
        const int N = 2000;
        for (int i = 0; i < N; i++)
        {
            long l = delay.lNextMs();
            ASSERT_GE(l, CReconnectDelay::MIN_MS);
            ASSERT_LE(l, CReconnectDelay::MAX_MS);
            distinct.insert(l);
            dSum += static_cast<double>(l);
        }
        // More than 1000 distinct values among 2000 draws: the pauses are spread over the range
        // rather than clustered on a few values.
        EXPECT_GT(distinct.size(), 1000u);
        // The sample mean must lie within 500 ms of MEAN_MS.
        EXPECT_NEAR(CReconnectDelay::MEAN_MS, dSum / N, 500.0);
    }
    // Two sessions never draw the same sequence.
    CReconnectDelay a, b;
    // The OR accumulates over the loop, so a single differing draw in 8 is enough.
    bool bDiffer = false;
    for (int i = 0; i < 8; i++)
        bDiffer = (a.lNextMs() != b.lNextMs()) || bDiffer;
    EXPECT_TRUE(bDiffer);
}

TEST(OcppSession, SessionsThatCannotConnectDoNotCallBackInStep)
{
    // A central system that takes every connection and drops it at once:
    // each session's attempts fail, and each announces its own pause.
    VelmorTest::SandboxRoot root;
    CShellStubRecorder shell;
    // This test runs on a time scale of its own.
    VelmorTest::TimeScale scale(1000);
    uint16_t iPort = 0;
    // Backlog of 64; the chosen loopback port is written to iPort.
    int fdListen = VelmorTest::iListenLoopback(64, &iPort);
    ASSERT_GE(fdListen, 0);
    std::atomic<int> iAttempts{0};
    std::thread dropper(
        [&]
        {
            for (;;)
            {
                // Each accepted connection is counted and closed at once; accept fails and ends
                // the thread once the socket is shut down below.
                int fd = accept(fdListen, nullptr, nullptr);
                if (fd < 0) return;
                iAttempts++;
                close(fd);
            }
        });
    const int SESSIONS = 4;
    std::string text;
    {
        VelmorTest::LogCapture log;
        std::vector<std::unique_ptr<CFakeUnit>> units;
        std::vector<std::unique_ptr<CChargePointRig>> rigs;
        for (int i = 0; i < SESSIONS; i++)
        {
            units.push_back(std::make_unique<CFakeUnit>());
            ASSERT_TRUE(units.back()->bStart());
            // Each session gets its own identity and its own unit.
            rigs.push_back(std::make_unique<CChargePointRig>(("SN-STEP-" + std::to_string(i)).c_str()));
            rigs.back()->Configure(iPort);
            rigs.back()->Client().SetLogLevel(7);
            ASSERT_TRUE(rigs.back()->bConnectLink(*units.back()));
        }
        // All sessions are started only after every link is up, so they begin together and would
        // stay in step if the pauses were fixed.
        for (auto& rig : rigs)
            ASSERT_TRUE(rig->bStartSession());
        // Four failed attempts per session. This is an EXPECT, so the log is still parsed if the
        // wait times out.
        EXPECT_TRUE(bWaitUntil([&] { return iAttempts.load() >= 4 * SESSIONS; }, 30000));
        // The sessions are destroyed inside the capture's scope, so all their lines are in the
        // text.
        rigs.clear();
        units.clear();
        text = log.Text();
    }
    // shutdown unblocks the pending accept, which lets the dropper return and be joined.
    shutdown(fdListen, SHUT_RDWR);
    close(fdListen);
    dropper.join();

    std::vector<long> pauses;
    const std::string key = " in ";
    for (size_t pos = text.find("WS : next connection to "); pos != std::string::npos;
         pos = text.find("WS : next connection to ", pos + 1))
    {
        size_t at = text.find(key, pos);
        ASSERT_NE(std::string::npos, at);
        // The pause is the number after " in " in each "next connection" line.
        pauses.push_back(atol(text.c_str() + at + key.size()));
    }
    // At least two announced pauses per session.
    ASSERT_GE(pauses.size(), static_cast<size_t>(2 * SESSIONS)) << text;
    for (long l : pauses)
    {
        EXPECT_GE(l, CReconnectDelay::MIN_MS);
        EXPECT_LE(l, CReconnectDelay::MAX_MS);
    }
    // More than half of the pauses are distinct, so the sessions are not drawing the same values.
    EXPECT_GT(std::set<long>(pauses.begin(), pauses.end()).size(), pauses.size() / 2);
}

class SchemaCheck : public ::testing::Environment
{
public:
    // Runs once, after every test. Nothing recorded means nothing to check; a non-empty
    // ZOLT_SCHEMA_DIR saves the payloads there instead of validating them in this process.
    void TearDown() override
    {
        if (CSchemaRecorder::Get().lSize() == 0) return;
        const char* szDir = getenv("ZOLT_SCHEMA_DIR");
        if (szDir && *szDir)
        {
            EXPECT_TRUE(CSchemaRecorder::Get().bSaveIn(szDir)) << "payloads not saved in " << szDir;
            return;
        }
        std::string output;
        // The exit code of the validation, with its output shown on failure.
        int iExit = CSchemaRecorder::Get().iValidate(output);
        EXPECT_EQ(0, iExit) << output;
        std::cout << "schema check of " << CSchemaRecorder::Get().lSize()
                  << " payloads: " << (iExit == 0 ? "0 failures" : "FAILURES") << std::endl;
    }
};
::testing::Environment* const g_pSchemaCheck = ::testing::AddGlobalTestEnvironment(new SchemaCheck);

} // namespace
