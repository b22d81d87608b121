// The charge point record, smart-charging parameters and device commands.
#include "database/CDMConfig.h"
#include "chargepoints/CDMConfigChargePoint.h"
#include "shared/ChargePointInterface.h"
#include "LoopbackListener.h"
#include "TestUtils.h"

#include <libVelmor/CClock.h>
#include <libVelmor/CContextJson.h>
#include <libVelmor/CSerialize.h>
#include <libVelmor/CSlotCallbackManager.h>
#include <libVelmor/JsonHelpers.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// The session's count of dropped transaction messages is read with the
// record over REST, but never changes the stored record (binary database,
// JSON store) and cannot be written.
TEST(ChargePointRecord, TheDroppedTransactionCountIsShownNeverStoredNorWritten)
{
    // The record has no parent. The count is reached through the session's public member, so the
    // test raises it directly instead of by dropping real transaction messages.
    CDMConfigChargePoint cp(nullptr, "KLX2-1");
    CDMRunCounter& count = cp.m_WebSocketClient.m_DroppedTransactionMessages;
    // Serialises the whole record into a binary buffer. It is called once before and once after
    // the increments, so equal buffers show that the count takes no part in the binary form.
    auto binary = [&]
    {
        Velmor::ustring out;
        Velmor::CSerialize s(&out, true, false, false);
        EXPECT_EQ(0, cp.iSerialize(s));
        return out;
    };
    const Velmor::ustring before = binary();
    // Two increments give a count of 2, which the REST read below must report and which differs
    // from the fresh value of 0.
    count.Increment();
    count.Increment();
    EXPECT_EQ(before, binary());
    std::string text;
    // A read returns the record as JSON text with status 200. Parsing that text proves the dropped
    // count appears among the members served over REST.
    ASSERT_EQ(200, cp.iMoRead(&text, "", 1000));
    Json::Value read;
    std::string error;
    ASSERT_TRUE(Velmor::bJsonParse(text, read, error)) << error;
    EXPECT_EQ(2u, read["droppedTransactionMessages"].asUInt());
    // A context for the JSON file store. The counter serialised alone into an empty object must
    // add no member there.
    Velmor::CContextJson store(Velmor::eGet, "", Velmor::SERIALIZE_JSON_FILE, true, true);
    Json::Value stored(Json::objectValue);
    count.SerializeJson(store, stored, false, 1000);
    EXPECT_FALSE(stored.isMember("droppedTransactionMessages"));
    // A stream write naming the count is refused with 403. The counter still reads 2 afterwards,
    // so the refusal changes nothing.
    Velmor::CContextJson put(Velmor::ePut, "", Velmor::SERIALIZE_JSON_STREAM, true, true);
    std::string body = R"({"droppedTransactionMessages":0})", out;
    EXPECT_EQ(403, cp.iMoWrite(put, &body, &out, ""));
    EXPECT_EQ(2u, count.iGetCount());
}

// GetChildren yields the members in the order they are serialised. Adding, removing or moving a
// member changes this list.
TEST(ChargePointRecord, MembersInTheirSerialisedOrder)
{
    CDMConfigChargePoint cp(nullptr, "KLX2-1");
    std::vector<std::string> labels;
    for (Velmor::CObjectData* p : cp.GetChildren()) labels.push_back(p->szGetLabel());
    const std::vector<std::string> expected = {
        "master", "model", "statusConnector1", "statusConnector2", "onlyHC", "configAccesMode", "serialNumber",
        "ipv4Address", "macAddress", "currentMax", "configMainPower", "name", "status", "errorCode", "currentL1",
        "currentL2", "currentL3", "currentCmd", "lastCurrentCmdTime", "sendLocalListRequest", "cacheAuthorizationList",
        "chargingProfile", "logEventEV", "listPowerValueHour", "listPowerValueDay", "configOCPP", "blink",
        "unlockConnector", "cmdAction", "description", "CBootNotificationRequest", "CBootNotificationResponse",
        "CHeartBeatResponse", "droppedTransactionMessages",
        // The live state of the unit's link, read over REST only (it writes
        // nothing to the binary file or the JSON store).
        "unitConnection"};
    EXPECT_EQ(expected, labels);
    // A fresh record takes its name from the label given to the constructor and starts with status
    // "Unavailable".
    EXPECT_EQ("KLX2-1", cp.m_Name.szGetVal());
    EXPECT_EQ("Unavailable", cp.m_Status.szGetVal());
    EXPECT_TRUE(cp.m_Status.bIsAttributeDynamic());
    EXPECT_TRUE(cp.m_DMListPowerValueHour.bIsAttributeDynamic());
    // The hourly power list holds at most 168 entries. The history test in the record tests relies
    // on this cap.
    EXPECT_EQ(168, cp.m_DMListPowerValueHour.iGetSizeMax());
    EXPECT_EQ(14, cp.m_iCurrentCmd.iGetVal());
    // A command action of -1 means no pending order. The device-command test expects the value to
    // return to -1 after each order is sent.
    EXPECT_EQ(-1, cp.m_CmdAction.iGetVal());
    // The boot notification response is parented to the record itself and not to the session. That
    // is why "CBootNotificationResponse" appears among the record's own labels.
    EXPECT_EQ(&cp, cp.m_WebSocketClient.m_BootNotificationResponse.pGetParent());
    // A fresh record already carries one cached authorization entry.
    ASSERT_EQ(1, cp.m_DMCacheAuthorizationList.iGetNbr());
    EXPECT_EQ("7093", cp.m_DMCacheAuthorizationList.pGetElementAt(0)->m_IdTag.szGetVal());
    // Defaults of the OCPP settings: this path, port 8090, and enabled.
    EXPECT_EQ("/steve/websocket/CentralSystemService/TAVOLS", cp.m_ConfigOCPP.m_Path.szGetVal());
    EXPECT_EQ(8090u, cp.m_ConfigOCPP.m_Port.iGetVal());
    EXPECT_TRUE(cp.m_ConfigOCPP.m_Enable.iGetVal());
}

TEST(ChargePointRecord, StatusFromTheTwoConnectors)
{
    // Each case gives the two connector statuses, the status passed to UpdateStatus, and the
    // record status expected afterwards.
    struct Case
    {
        const char* c1;
        const char* c2;
        const char* reported;
        const char* status;
    };
    // In every row the connectors decide and the reported status does not. Two equal connectors
    // give their shared value. A Faulted connector gives Faulted. Otherwise the connector that is
    // neither Unavailable nor Available wins, so Unavailable/Preparing gives Preparing, and
    // Available/Faulted reported as Available still gives Faulted.
    const Case cases[] = {
        {"Unavailable", "Unavailable", "Charging", "Unavailable"},
        {"Available", "Available", "Charging", "Available"},
        {"Faulted", "Charging", "Charging", "Faulted"},
        {"Available", "Faulted", "Available", "Faulted"},
        {"Unavailable", "Preparing", "Charging", "Preparing"},
        {"SuspendedEV", "Unavailable", "Charging", "SuspendedEV"},
        {"Charging", "Available", "Charging", "Charging"},
    };
    for (const Case& c : cases)
    {
        // A new record for each case, so no status carries over between cases.
        CDMConfigChargePoint cp(nullptr, "cp");
        cp.m_StatusConnector1.SetVal(c.c1);
        cp.m_StatusConnector2.SetVal(c.c2);
        cp.UpdateStatus(c.reported);
        EXPECT_EQ(c.status, cp.m_Status.szGetVal()) << c.c1 << "/" << c.c2;
    }
    CDMConfigChargePoint cp(nullptr, "cp");
    cp.m_StatusConnector1.SetVal("Charging");
    cp.m_StatusConnector2.SetVal("Available");
    // Zeroing the start time lets the next check show that UpdateStatus stamps it on entering
    // Charging.
    cp.m_tmStartCharging = 0;
    cp.UpdateStatus("Charging");
    EXPECT_GT(cp.m_tmStartCharging, 0) << "start of charging stamped";
    EXPECT_TRUE(cp.bIsChargingActive());
    // The change-to-charging flag is consumed on read: it is true on the first call after the
    // change and false on the next.
    EXPECT_TRUE(cp.bIsChangeToChargingState());
    EXPECT_FALSE(cp.bIsChangeToChargingState()) << "read once";
}

TEST(SmartChargingParameters, BreakerMigration)
{
    CDMSmartCharging sc(nullptr, "smartCharging");
    // The smart-charging parameters object has 23 children.
    EXPECT_EQ(23, sc.iGetSize());
    sc.m_CurrentMaxHC_L1.SetVal(40);
    // A breaker still at 300 takes its phase's off-peak maximum. L1 therefore gets the 40 just
    // set, and L2 gets its default of 64.
    sc.Migration_ResetCurrentMaxBreaker();
    EXPECT_EQ(40u, sc.m_CurrentMaxBreaker_L1.iGetVal());
    EXPECT_EQ(64u, sc.m_CurrentMaxBreaker_L2.iGetVal());
    sc.m_CurrentMaxHC_L1.SetVal(50);
    // L1's breaker is no longer 300, so a second migration with an off-peak maximum of 50 leaves
    // it at 40.
    sc.Migration_ResetCurrentMaxBreaker();
    EXPECT_EQ(40u, sc.m_CurrentMaxBreaker_L1.iGetVal()) << "only breakers still at 300 move";
    sc.m_CurrentConsumed_L1.Reset();
    EXPECT_EQ(64, sc.m_CurrentConsumed_L1.iGetVal()) << "its reset value";
}

// The budget of phase 1 for one setting of the record; phases 2 and 3 keep
// their defaults except where a case says otherwise.
TEST(SmartChargingParameters, AvailableCurrentPerPhase)
{
    // NO_READING means the timestamp is never set. BIG is the largest int and drives the overflow
    // cases.
    const long NO_READING = -1000000;
    const unsigned BIG = 0x7FFFFFFF;
    struct Case
    {
        const char* name;
        long ageSeconds; // of the last meter reading; NO_READING: none yet
        const char* meter;
        bool offPeak;
        unsigned hc, hp, recovery, breaker, reserved;
        int expected;
    };
    // Phase 1's budget is chosen as follows. A missing or stale reading selects the recovery
    // maximum; otherwise the state selects the off-peak (hc) or peak (hp) maximum. That value is
    // capped by the peak maximum and by the breaker, then the reserve is subtracted. Example:
    // off-peak above peak gives min(80, 60, 300) − 1 = 59. A reading 21 s old is stale while 19 s
    // is fresh, and with meter "None" recovery is never chosen.
    const Case cases[] = {
        {"no reading yet: recovery", NO_READING, "intern", false, 40, 30, 10, 300, 1, 9},
        {"stale reading (21 s): recovery", 21, "tic", true, 40, 30, 10, 300, 1, 9},
        {"reading of 19 s is fresh", 19, "tic", true, 40, 60, 10, 300, 1, 39},
        {"no meter at all: never recovery", 30, "None", true, 40, 60, 10, 300, 1, 39},
        {"peak period", 0, "tic", false, 40, 30, 10, 300, 1, 29},
        {"off-peak period", 0, "tic", true, 40, 60, 10, 300, 1, 39},
        {"off-peak above peak: peak ceiling", 0, "tic", true, 80, 60, 10, 300, 1, 59},
        {"recovery above peak: peak ceiling", 25, "tic", false, 40, 60, 100, 300, 1, 59},
        {"breaker ceiling (off-peak)", 0, "tic", true, 80, 60, 10, 25, 1, 24},
        {"breaker ceiling (recovery)", 25, "rtu", true, 80, 60, 50, 25, 1, 24},
        {"no reserve", 0, "tic", false, 40, 30, 10, 300, 0, 30},
        {"reserve of 10", 0, "tic", false, 40, 30, 10, 300, 10, 20},
        {"reserve equal to the maximum", 0, "tic", false, 40, 30, 10, 300, 30, 0},
        // A reserve above the maximum leaves a budget below 0: that much
        // current must still be given back by the units.
        {"reserve above the maximum: below 0", 0, "tic", false, 40, 30, 10, 300, 31, -1},
        {"largest reserve: below 0, no wrap", 0, "tic", false, 40, 30, 10, 300, BIG, 30 - 0x7FFFFFFF},
        {"largest reserve, largest maximum", 0, "tic", true, BIG, BIG, BIG, BIG, BIG, 0},
        {"recovery of 0 with a reserve", 25, "tic", false, 40, 30, 0, 300, 1, -1},
        {"largest values", 0, "tic", true, BIG, BIG, BIG, BIG, 0, 0x7FFFFFFF},
        {"reading stamped 30 s ahead: stale", -30, "tic", true, 40, 60, 10, 300, 1, 9},
    };
    for (const Case& c : cases)
    {
        CDMSmartCharging sc(nullptr, "smartCharging");
        // The timestamp is set ageSeconds before now. The negative age of the last case puts it 30
        // s in the future, which also counts as stale.
        if (c.ageSeconds != NO_READING) sc.m_bTicUpdated.SetVal(time(nullptr) - c.ageSeconds);
        sc.m_MeterInterface.SetVal(c.meter);
        sc.m_bStateHC.SetVal(c.offPeak);
        sc.m_CurrentMaxHC_L1.SetVal(c.hc);
        sc.m_CurrentMaxHP_L1.SetVal(c.hp);
        sc.m_CurrentMaxRecovery_L1.SetVal(c.recovery);
        sc.m_CurrentMaxBreaker_L1.SetVal(c.breaker);
        sc.m_CurrentReserved.SetVal(c.reserved);
        // Seeded with -7, so a phase the call left untouched fails every expectation.
        int l1 = -7, l2 = -7, l3 = -7;
        sc.GetMaxCurrentAvailable(l1, l2, l3);
        EXPECT_EQ(c.expected, l1) << c.name;
        // Phases 2 and 3 keep their maxima of 64 (recovery, off-peak and
        // peak alike): only the reserve moves them.
        EXPECT_EQ(64 - static_cast<long>(c.reserved), l2) << c.name;
        EXPECT_EQ(64 - static_cast<long>(c.reserved), l3) << c.name;
    }
}

TEST(SmartChargingParameters, EachPhaseUsesItsOwnLimits)
{
    CDMSmartCharging sc(nullptr, "smartCharging");
    sc.m_MeterInterface.SetVal("tic");
    sc.m_bTicUpdated.SetVal(time(nullptr));
    sc.m_bStateHC.SetVal(true);
    sc.m_CurrentMaxHC_L1.SetVal(50);
    sc.m_CurrentMaxHC_L2.SetVal(70);
    sc.m_CurrentMaxHC_L3.SetVal(90);
    sc.m_CurrentMaxHP_L1.SetVal(100);
    sc.m_CurrentMaxHP_L2.SetVal(40);
    sc.m_CurrentMaxHP_L3.SetVal(100);
    sc.m_CurrentMaxBreaker_L1.SetVal(100);
    sc.m_CurrentMaxBreaker_L2.SetVal(100);
    sc.m_CurrentMaxBreaker_L3.SetVal(33);
    sc.m_CurrentReserved.SetVal(3);
    int l1 = 0, l2 = 0, l3 = 0;
    sc.GetMaxCurrentAvailable(l1, l2, l3);
    // L1: 50 off-peak − 3 = 47. L2: 70 off-peak capped by the peak maximum of 40, − 3 = 37. L3: 90
    // capped by the breaker of 33, − 3 = 30.
    EXPECT_EQ(47, l1) << "off-peak maximum";
    EXPECT_EQ(37, l2) << "peak ceiling";
    EXPECT_EQ(30, l3) << "breaker ceiling";
    sc.m_bStateHC.SetVal(false);
    sc.m_CurrentMaxRecovery_L1.SetVal(20);
    sc.m_CurrentMaxRecovery_L2.SetVal(21);
    sc.m_CurrentMaxRecovery_L3.SetVal(22);
    // A reading 60 s old is stale, so each phase uses its recovery maximum less the reserve: 20 −
    // 3, 21 − 3 and 22 − 3.
    sc.m_bTicUpdated.SetVal(time(nullptr) - 60);
    sc.GetMaxCurrentAvailable(l1, l2, l3);
    EXPECT_EQ(17, l1);
    EXPECT_EQ(18, l2);
    EXPECT_EQ(19, l3);
}

TEST(SmartChargingParameters, StaleLimitFollowsTheTimeScale)
{
    CDMSmartCharging sc(nullptr, "smartCharging");
    sc.m_MeterInterface.SetVal("tic");
    sc.m_bTicUpdated.SetVal(time(nullptr) - 2);
    // Without a scale the limit is 20 s, so a reading 2 s old is fresh.
    EXPECT_FALSE(sc.bIsReadingStale()) << "2 s of 20";
    setenv("ZOLT_TIME_SCALE", "20", 1);
    // The scale is reread only on reload, so the setenv above has no effect until this call.
    // Unsetting and reloading at the end returns later tests to normal time.
    Velmor::CClock::ReloadScale();
    EXPECT_TRUE(sc.bIsReadingStale()) << "2 s of 20 / 20";
    unsetenv("ZOLT_TIME_SCALE");
    Velmor::CClock::ReloadScale();
}

// A controller on a loopback port: accepts the link and reads its frames.
class FakeController
{
public:
    // The helper opens a loopback listener and writes its port into m_iPort, which the link under
    // test is then pointed at.
    FakeController()
    {
        m_iListen = VelmorTest::iListenLoopback(4, &m_iPort);
    }
    ~FakeController()
    {
        // The accepted connection is closed only if Accept obtained one.
        if (m_iConn >= 0) close(m_iConn);
        close(m_iListen);
    }
    bool Accept()
    {
        pollfd p{m_iListen, POLLIN, 0};
        // Waiting up to 10 s before accept makes a unit that never connects fail the test instead
        // of blocking it.
        if (poll(&p, 1, 10000) != 1) return false;
        m_iConn = accept(m_iListen, nullptr, nullptr);
        return m_iConn >= 0;
    }
    // The command of the next frame, or -1.
    int NextCommand(int timeoutMs = 3000)
    {
        // recv may return part of the header, so the loop keeps reading until the whole fixed
        // header arrives. A time-out, a closed socket or an error gives -1.
        Velmor::socketFrameHdr_t h{};
        size_t got = 0;
        while (got < sizeof(h))
        {
            pollfd p{m_iConn, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) != 1) return -1;
            ssize_t n = recv(m_iConn, reinterpret_cast<char*>(&h) + got, sizeof(h) - got, 0);
            if (n <= 0) return -1;
            got += static_cast<size_t>(n);
        }
        std::string payload(h.size, '\0');
        // The payload is read and dropped with MSG_WAITALL, so the next call starts at a header
        // boundary. Only the command is checked.
        if (h.size) recv(m_iConn, &payload[0], h.size, MSG_WAITALL);
        return h.command;
    }
    uint16_t m_iPort = 0;
    int m_iListen = -1;
    int m_iConn = -1;
};

int Put(Velmor::CObjectData& node, const std::string& body, std::string* pCause = nullptr,
        int format = Velmor::SERIALIZE_JSON_STREAM)
{
    // Stream format is the REST path. File format, when passed in, is the path used for loading
    // stored settings.
    Velmor::CContextJson context(Velmor::ePut, "", format, true, true);
    std::string input = body, output;
    int code = node.iMoWrite(context, &input, &output, "");
    // The cause text is copied out before the context goes out of scope.
    if (pCause) *pCause = context.m_szCause;
    return code;
}

TEST(DeviceCommands, OrdersReachAConnectedUnitOnly)
{
    CDMConfigChargePoint cp(nullptr, "cp");
    std::string cause;
    // With no unit connected, an order is refused and cmdAction keeps -1.
    EXPECT_EQ(403, Put(cp, R"({"cmdAction":0})", &cause));
    EXPECT_EQ("ChargePoint is NOT connected", cause);
    EXPECT_EQ(-1, cp.m_CmdAction.iGetVal());
    // Blink is refused too, with its own cause text.
    EXPECT_EQ(403, Put(cp, R"({"blink":true})", &cause));
    EXPECT_EQ("ChargePoint disconnected", cause);
    // The same blink read in file format is accepted and sends nothing, so loading stored settings
    // does not need a connected unit.
    EXPECT_EQ(200, Put(cp, R"({"blink":true})", nullptr, Velmor::SERIALIZE_JSON_FILE)) << "from the file: no order";

    FakeController unit;
    CSocketClientChargePoint& link = cp.m_WebSocketClient.GetLink();
    // Points the record's link at the fake controller's loopback port.
    link.Configure(unit.m_iPort, CHARGEPOINT_PAYLOAD_MAX, "127.0.0.1");
    ASSERT_EQ(0, link.iCreateThread(true, 5000));
    ASSERT_TRUE(unit.Accept());
    // The server side can accept before the client marks itself connected, so the test waits for
    // the link's own view.
    ASSERT_TRUE(VelmorTest::WaitFor([&] { return link.bGetConnected(); }));
    // cmdAction 0 sends Reset and then returns to -1.
    EXPECT_EQ(200, Put(cp, R"({"cmdAction":0})"));
    EXPECT_EQ(CMD_CHARGEPOINT_Reset, unit.NextCommand());
    EXPECT_EQ(-1, cp.m_CmdAction.iGetVal()) << "back to no action";
    // An unknown action 5 is refused. The next frame being ResetFactory, for action 1, shows that
    // 5 sent nothing.
    EXPECT_EQ(403, Put(cp, R"({"cmdAction":5})"));
    EXPECT_EQ(200, Put(cp, R"({"cmdAction":1})"));
    EXPECT_EQ(CMD_CHARGEPOINT_ResetFactory, unit.NextCommand()) << "nothing was sent for 5";
    EXPECT_EQ(200, Put(cp, R"({"blink":false})"));
    EXPECT_EQ(CMD_CHARGEPOINT_StopBlink, unit.NextCommand());
    // Writing one configuration key pushes the keys to the unit.
    EXPECT_EQ(200, Put(cp, R"({"configOCPP":{"configurationKey":{"HeartbeatInterval":120}}})"));
    EXPECT_EQ(CMD_CHARGEPOINT_ConfigurationKeys, unit.NextCommand()) << "the keys are pushed";
    // A profile with no charging periods clears the unit's profile instead of setting one.
    EXPECT_EQ(200, Put(cp, R"({"chargingProfile":{"connectorId":1}})"));
    EXPECT_EQ(CMD_CHARGEPOINT_ClearChargingProfile, unit.NextCommand()) << "no period: the profile is cleared";
    // The link thread is stopped before the record, which owns the link, is destroyed.
    link.iStop(true, false);
}

TEST(DeviceCommands, LocalListCopiesItsFirstEntries)
{
    CDMSendLocalListRequest stored(nullptr, "sendLocalListRequest", 65535);
    stored.m_ListVersion.SetVal(4);
    stored.m_UpdateType.SetVal("Differential");
    for (int i = 0; i < 30; i++)
        stored.m_LocalAuthorizationList.pAddIdTag(("T" + std::to_string(i)).c_str(), 0, "", "Accepted");
    DATA_MODEL::CSendLocalListRequest sent(nullptr, "sent");
    // Copies the version, the update type and only the first 20 entries in order, so the last
    // copied entry is T19.
    stored.BuildRemoteLocalList(sent, 20);
    EXPECT_EQ(4, sent.m_ListVersion.iGetVal());
    EXPECT_EQ("Differential", sent.m_UpdateType.szGetVal());
    ASSERT_EQ(20, sent.m_LocalAuthorizationList.iGetNbr());
    EXPECT_EQ("T19", sent.m_LocalAuthorizationList.pGetElementAt(19)->m_IdTag.szGetVal());
}

} // namespace
