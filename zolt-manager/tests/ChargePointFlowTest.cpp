// A unit's events through its link and OCPP session to an in-process central
// system and the answers back to the unit; the same while the central system
// cannot be reached; floods; links that go while their events wait. The
// central system's calls are checked against the official schemas once all
// tests have run (SchemaRecorder).
#include "ChargePointTestSupport.h"
#include "SchemaRecorder.h"

#include <libDataModel/CAuthorizeRequest.h>
#include <libDataModel/CAuthorizeResponse.h>
#include <libDataModel/CBootNotificationRequest.h>
#include <libDataModel/CBootNotificationResponse.h>
#include <libDataModel/CHeartbeatRequest.h>
#include <libDataModel/CHeartbeatResponse.h>
#include <libDataModel/CStartTransactionResponse.h>
#include <libDataModel/CStatusNotificationRequest.h>
#include <libDataModel/CStopTransactionResponse.h>
#include <libVelmor/COriginGuard.h>
#include <libVelmor/DateTimeText.h>
#include <libVelmor/FileUtils.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ZoltTest;

namespace
{

const char* const TAG = "04A1B2C3";

// A central system, a recording unit and one charge point started as the
// application starts it (ConfigureConnections, CreateThread).
struct CServedUnit
{
    CSingleSandbox single;
    VelmorTest::SandboxRoot root;
    CShellStubRecorder shell;
    std::unique_ptr<CTestCentralSystem> pCS = std::make_unique<CTestCentralSystem>();
    CRecordingUnit unit;
    std::unique_ptr<CDMConfigChargePoint> pCP = std::make_unique<CDMConfigChargePoint>(nullptr, "SN-FLOW");

    CServedUnit()
    {
        Velmor::iMakeDirectory(root.Path() + "/var/zolt/history", 0755);
        Velmor::iMakeDirectory(root.Path() + "/var/zolt/tagHistory", 0755);
        pCP->m_SerialNumber.SetVal("SN-FLOW");
        pCP->m_IpV4Address.m_Address.SetVal("127.0.0.1");
        CParamOCPP& ocpp = pCP->m_ConfigOCPP;
        ocpp.m_Url.SetVal("127.0.0.1");
        ocpp.m_Port.SetVal(static_cast<unsigned>(pCS->iPort()));
        ocpp.m_Path.SetVal("/ocpp/SN-FLOW");
        ocpp.m_ModeSecure.SetVal(false);
        ocpp.m_ConfigurationKey.m_TransactionMessageAttempts.SetVal(2);
        ocpp.m_ConfigurationKey.m_TransactionMessageRetryInterval.SetVal(30);
    }
    ~CServedUnit()
    {
        if (pCS) CSchemaRecorder::Get().Record(pCS->Calls());
        pCP.reset();
        CSocketClientChargePoint::m_iDefautPortTcp = 9999;
    }
    CWebSocketClient& Session() { return pCP->m_WebSocketClient; }
    CSocketClientChargePoint& Link() { return pCP->m_WebSocketClient.GetLink(); }
    bool bStart()
    {
        if (!unit.bStart()) return false;
        CSocketClientChargePoint::m_iDefautPortTcp = unit.iGetNumPort();
        pCP->ConfigureConnections();
        pCP->CreateThread();
        return bWaitUntil([&] { return Link().bGetConnected() && unit.bGetConnected(); }, 5000);
    }
    // The unit boots and the session becomes usable.
    bool bBoot()
    {
        DATA_MODEL::CBootNotificationRequest boot(nullptr, "b");
        boot.m_ChargePointVendor.SetVal("Tavols");
        boot.m_ChargePointModel.SetVal("KLX2-22");
        boot.m_FirmwareVersion.SetVal("2.4.1");
        boot.m_ChargePointSerialNumber.SetVal("SN-FLOW");
        if (unit.iSend(EVT_CHARGEPOINT_BootNotification, &boot) <= 0) return false;
        return bWaitUntil([&] { return Session().bGetOcppConnected(); }, 5000);
    }
    // Sends an event and waits for its answer: the answer's frame.
    bool bAsk(uint16_t iEvent, Velmor::CObject& request, CFrameSeen& answer, int16_t user1 = 0)
    {
        size_t n = unit.Frames(iEvent).size();
        if (unit.iSend(iEvent, &request, user1) <= 0 || !unit.bWaitFor(iEvent, n + 1)) return false;
        answer = unit.Frames(iEvent)[n];
        return true;
    }
};

} // namespace

TEST(ChargePointFlow, AUnitIsServedThroughTheCentralSystem)
{
    CServedUnit site;
    CRecordingDispatcher app(
        {EVT_CHARGEPOINT_StartTransaction, EVT_CHARGEPOINT_StopTransaction, EVT_CHARGEPOINT_VersionSwKlx2});
    site.pCS->SetNextTransactionId(70001);
    site.pCS->SetScript(
        [](const Json::Value& call, std::vector<std::string>& texts)
        {
            if (call[2].asString() != "Heartbeat") return false;
            texts.push_back("[3,\"%ID%\",{\"currentTime\":\"2030-01-02T03:04:05Z\"}]");
            return true;
        });
    ASSERT_TRUE(site.bStart());
    ASSERT_TRUE(site.bBoot());
    std::vector<CTestCentralSystem::CFrame> boots = site.pCS->Calls("BootNotification");
    ASSERT_EQ(1u, boots.size());
    EXPECT_EQ("Tavols", boots[0].json[3]["chargePointVendor"].asString());
    std::string szFirmware = boots[0].json[3]["firmwareVersion"].asString();
    EXPECT_EQ("-2.4.1", szFirmware.substr(szFirmware.size() - 6)) << szFirmware;
    EXPECT_EQ("/ocpp/SN-FLOW", site.pCS->Connections()[0].szPath);
    ASSERT_TRUE(site.unit.bWaitFor(EVT_CHARGEPOINT_BootNotification, 1));
    DATA_MODEL::CBootNotificationResponse bootAnswer(nullptr, "a");
    ASSERT_EQ(0, site.unit.Frames(EVT_CHARGEPOINT_BootNotification)[0].iRead(bootAnswer));
    EXPECT_EQ("Accepted", bootAnswer.m_Status.szGetVal());
    EXPECT_TRUE(site.unit.bWaitFor(EVT_WEBSOCKET_CONNECTED, 1));

    CFrameSeen answer;
    DATA_MODEL::CStatusNotificationRequest status(nullptr, "s");
    status.m_ConnectorId.SetVal(1);
    status.m_Status.SetVal("Preparing");
    status.m_ErrorCode.SetVal("NoError");
    status.m_Timestamp.SetVal(time(nullptr));
    ASSERT_TRUE(site.bAsk(EVT_CHARGEPOINT_StatusNotification, status, answer));
    EXPECT_TRUE(site.pCS->bWaitForCalls("StatusNotification", 1, 3000));

    DATA_MODEL::CAuthorizeRequest authorize(nullptr, "a");
    authorize.m_IdTag.SetVal(TAG);
    ASSERT_TRUE(site.bAsk(EVT_CHARGEPOINT_Authorize, authorize, answer));
    DATA_MODEL::CAuthorizeResponse authorized(nullptr, "r");
    ASSERT_EQ(0, answer.iRead(authorized));
    EXPECT_EQ("Accepted", authorized.m_IdTagInfo.m_Status.szGetVal());

    // A meter register beyond 65.5 kWh and a transaction id beyond 65535.
    auto start = MakeStart(1, TAG, 1000000);
    ASSERT_TRUE(site.bAsk(EVT_CHARGEPOINT_StartTransaction, *start, answer));
    DATA_MODEL::CStartTransactionResponse started(nullptr, "r");
    ASSERT_EQ(0, answer.iRead(started));
    EXPECT_EQ(70001, started.m_TransactionId.iGetVal());
    EXPECT_EQ("Accepted", started.m_IdTagInfo.m_Status.szGetVal());
    EXPECT_EQ(1000000, site.pCS->Calls("StartTransaction")[0].json[3]["meterStart"].asInt());

    auto meter = MakeMeter(1, 70001, 1002500);
    ASSERT_TRUE(site.bAsk(EVT_CHARGEPOINT_MeterValues, *meter, answer));
    ASSERT_TRUE(site.pCS->bWaitForCalls("MeterValues", 1, 3000));
    EXPECT_EQ(70001, site.pCS->Calls("MeterValues")[0].json[3]["transactionId"].asInt());

    DATA_MODEL::CHeartbeatRequest heartbeat(nullptr, "h");
    ASSERT_TRUE(site.bAsk(EVT_CHARGEPOINT_Heartbeat, heartbeat, answer));
    DATA_MODEL::CHeartbeatResponse beat(nullptr, "r");
    ASSERT_EQ(0, answer.iRead(beat));
    EXPECT_EQ(Velmor::iConvertCurrentTime("2030-01-02T03:04:05Z"), beat.m_CurrentTime.tmGetVal())
        << "the unit takes the central system's time";

    auto stop = MakeStop(70001, TAG, 1005000);
    ASSERT_TRUE(site.bAsk(EVT_CHARGEPOINT_StopTransaction, *stop, answer));
    DATA_MODEL::CStopTransactionResponse stopped(nullptr, "r");
    ASSERT_EQ(0, answer.iRead(stopped));
    EXPECT_EQ("Accepted", stopped.m_IdTagInfo.m_Status.szGetVal());
    EXPECT_EQ(70001, site.pCS->Calls("StopTransaction")[0].json[3]["transactionId"].asInt());

    EXPECT_TRUE(app.bWaitFor(EVT_CHARGEPOINT_StopTransaction, 1));
    EXPECT_EQ(1u, app.Events(EVT_CHARGEPOINT_StartTransaction).size());
    EXPECT_EQ(1u, app.Events(EVT_CHARGEPOINT_VersionSwKlx2).size());
    site.pCP->StopThread();
    // What stays of it: the journal, the badge's history, the cache.
    ASSERT_EQ(2, site.pCP->m_DMLogEventEV.iGetNbr());
    std::string line = site.pCP->m_DMLogEventEV.pGetElementAt(0)->szGetVal();
    EXPECT_NE(std::string::npos,
              line.find("Start Transaction ;Tag : 04A1B2C3;Transaction n° : 70001;Wh : 1000000;connectorId : "
                        "1;reservationId : 0"))
        << line;
    line = site.pCP->m_DMLogEventEV.pGetElementAt(1)->szGetVal();
    EXPECT_NE(
        std::string::npos,
        line.find("Stop Transaction ;Tag : 04A1B2C3;Transaction n° : 70001;Wh : 1005000;Reason : Local"))
        << line;
    std::string history = CDMConfigChargePoint::m_gFileBacklog.ReadFile(TAG);
    EXPECT_NE(std::string::npos, history.find(";start;04A1B2C3;1000000;70001;0;SN-FLOW;1;")) << history;
    EXPECT_NE(std::string::npos, history.find(";stop;04A1B2C3;1005000;70001;;SN-FLOW;;Local")) << history;
    DATA_MODEL::CDMAuthorizationData* pCached =
        site.pCP->m_DMCacheAuthorizationList.pFindAuthorizationData(TAG);
    ASSERT_NE(nullptr, pCached);
    EXPECT_EQ("Accepted", pCached->m_IdTagInfo.m_Status.szGetVal());
    ASSERT_NE(nullptr, site.pCP->m_pDMCurrentPowerValueHour);
    EXPECT_EQ(1005000u, site.pCP->m_pDMCurrentPowerValueHour->m_Value.iGetVal());
}

TEST(ChargePointFlow, WithoutTheCentralSystemTransactionsAreKeptAndTheUnitAnswered)
{
    CServedUnit site;
    // Nothing listens on the central system's port any more. An exchange
    // would wait 3000 s (30 s here) for each of its two attempts: the answer
    // comes without one.
    site.pCS.reset();
    site.pCP->m_ConfigOCPP.m_ConfigurationKey.m_TransactionMessageRetryInterval.SetVal(3000);
    ASSERT_TRUE(site.bStart());
    CFrameSeen answer;
    auto start = MakeStart(2, TAG, 4000);
    long lMs =
        VelmorTest::TimeMs([&] { ASSERT_TRUE(site.bAsk(EVT_CHARGEPOINT_StartTransaction, *start, answer)); });
    EXPECT_LT(lMs, 3000);
    DATA_MODEL::CStartTransactionResponse started(nullptr, "r");
    ASSERT_EQ(0, answer.iRead(started));
    EXPECT_EQ(0, started.m_TransactionId.iGetVal());
    EXPECT_EQ("Disconnected", started.m_IdTagInfo.m_Status.szGetVal());
    auto stop = MakeStop(0, TAG, 4500);
    ASSERT_TRUE(site.bAsk(EVT_CHARGEPOINT_StopTransaction, *stop, answer));
    DATA_MODEL::CStopTransactionResponse stopped(nullptr, "r");
    ASSERT_EQ(0, answer.iRead(stopped));
    EXPECT_TRUE(stopped.m_IdTagInfo.bIsNull());
    // The heartbeat of a session that never booted: the manager's time.
    DATA_MODEL::CHeartbeatRequest heartbeat(nullptr, "h");
    ASSERT_TRUE(site.bAsk(EVT_CHARGEPOINT_Heartbeat, heartbeat, answer));
    DATA_MODEL::CHeartbeatResponse beat(nullptr, "r");
    ASSERT_EQ(0, answer.iRead(beat));
    EXPECT_NEAR(static_cast<double>(time(nullptr)), static_cast<double>(beat.m_CurrentTime.tmGetVal()), 5);
    site.pCP->StopThread();
    std::vector<std::string> kept = site.Session().GetBacklog().vGetTexts();
    ASSERT_EQ(2u, kept.size());
    EXPECT_NE(std::string::npos, kept[0].find("\"StartTransaction\""));
    EXPECT_NE(std::string::npos, kept[1].find("\"StopTransaction\""));
}

TEST(ChargePointFlow, AFloodOfEventsIsAnsweredInOrderWithoutRunningAway)
{
    CServedUnit site;
    site.pCS->SetScript(
        [&](const Json::Value& call, std::vector<std::string>&)
        {
            if (call[2].asString() == "Authorize") std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return false;
        });
    ASSERT_TRUE(site.bStart());
    ASSERT_TRUE(site.bBoot());
    const int N = 120;
    for (int i = 0; i < N; i++)
    {
        DATA_MODEL::CAuthorizeRequest authorize(nullptr, "a");
        authorize.m_IdTag.SetVal("TAG" + std::to_string(i));
        ASSERT_GT(site.unit.iSend(EVT_CHARGEPOINT_Authorize, &authorize), 0);
    }
    // Garbage between them changes nothing.
    site.unit.iSendRaw(EVT_CHARGEPOINT_Authorize, std::string(300, '\xff'));
    ASSERT_TRUE(site.unit.bWaitFor(EVT_CHARGEPOINT_Authorize, N, 20000));
    EXPECT_TRUE(site.pCS->bWaitForCalls("Authorize", N, 3000));
    std::vector<CTestCentralSystem::CFrame> calls = site.pCS->Calls("Authorize");
    ASSERT_EQ(static_cast<size_t>(N), calls.size());
    for (int i = 0; i < N; i++)
        EXPECT_EQ("TAG" + std::to_string(i), calls[static_cast<size_t>(i)].json[3]["idTag"].asString());
}

TEST(ChargePointFlow, ALinkThatGoesWhileItsEventsWaitIsNeverUsedAfterwards)
{
    CServedUnit site;
    site.pCP->m_ConfigOCPP.m_Enable.SetVal(false);
    CRecordingDispatcher app({EVT_CHARGEPOINT_StartTransaction});
    std::atomic<int> iReached{0}, iGone{0};
    std::atomic<bool> bHold{true};
    app.m_Hook = [&](Velmor::CMsg* pMsg)
    {
        // The first event holds the dispatcher until the record has gone.
        while (bHold)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Velmor::COriginGuard guard(pMsg);
        if (guard.pGet<CSocketClientChargePoint>())
            iReached++;
        else
            iGone++;
    };
    ASSERT_TRUE(site.bStart());
    for (int i = 0; i < 10; i++)
        ASSERT_GT(site.unit.iSend(EVT_CHARGEPOINT_StartTransaction, MakeStart(1, TAG, i).get()), 0);
    ASSERT_TRUE(site.unit.bWaitFor(EVT_CHARGEPOINT_StartTransaction, 10));
    // The record goes while the dispatcher still holds its events, without
    // waiting for them: they are held until it has gone, so a destruction
    // that waited would never end (the deadline is far beyond any join
    // time-out of its threads).
    std::atomic<bool> bGone{false}, bJoinTimedOut{false};
    std::thread destroyer(
        [&]
        {
            bJoinTimedOut = VelmorTest::bJoinTimedOut([&] { site.pCP.reset(); });
            bGone = true;
        });
    EXPECT_TRUE(bWaitUntil([&] { return bGone.load(); }, 60000)) << "the record waited for its events";
    bHold = false;
    destroyer.join();
    EXPECT_FALSE(bJoinTimedOut);
    ASSERT_TRUE(app.bWaitFor(EVT_CHARGEPOINT_StartTransaction, 10));
    EXPECT_EQ(0, iReached.load());
    EXPECT_EQ(10, iGone.load());
}

TEST(ChargePointFlow, ALinkThatGoesWhileItsWorkerWaitsStopsAtOnce)
{
    CServedUnit site;
    // The central system takes its time with every badge.
    site.pCS->SetScript(
        [&](const Json::Value& call, std::vector<std::string>&)
        {
            if (call[2].asString() == "Authorize")
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return false;
        });
    ASSERT_TRUE(site.bStart());
    ASSERT_TRUE(site.bBoot());
    for (int i = 0; i < 20; i++)
    {
        DATA_MODEL::CAuthorizeRequest authorize(nullptr, "a");
        authorize.m_IdTag.SetVal("TAG" + std::to_string(i));
        ASSERT_GT(site.unit.iSend(EVT_CHARGEPOINT_Authorize, &authorize), 0);
    }
    ASSERT_TRUE(site.unit.bWaitFor(EVT_CHARGEPOINT_Authorize, 1));
    // The worker's thread ends at once: neither cancelled after the stop's
    // join time-out nor kept until the badges still waiting were all sent.
    EXPECT_FALSE(VelmorTest::bJoinTimedOut([&] { site.pCP.reset(); }));
    EXPECT_LT(site.pCS->Calls("Authorize").size(), 20u);
}
