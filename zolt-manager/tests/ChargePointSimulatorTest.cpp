// The manager's side of the controller interface against the unit simulator
// (tools/klx2-sim, a child process): boot, firmware upload over HTTP, the
// configuration push, the current limit and a transaction.
#include "ChargePointTestSupport.h"
#include "SchemaRecorder.h"
#include "SimulatorProcess.h"

#include "chargepoints/CDMListChargePoint.h"

#include <libVelmor/FileUtils.h>
#include <libVelmor/JsonHelpers.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef ZOLT_KLX2_SIM
#error "ZOLT_KLX2_SIM must name the unit simulator"
#endif

using namespace ZoltTest;

namespace
{

const char* const SIM_ADDRESS = "127.0.0.2";

// The manager's side: a list with the simulator's unit, served toward an
// in-process central system.
struct CSimulatedSite
{
    CSingleSandbox single;
    VelmorTest::SandboxRoot root;
    CShellStubRecorder shell;
    CTestCentralSystem cs;
    int iHttpPort = iFreePort(SIM_ADDRESS);
    std::unique_ptr<CSimulator> pSim;
    DATA_MODEL::CDMListChargePoint list{nullptr, "listChargePoint", 65535};
    CDMConfigChargePoint* pCP = nullptr;

    explicit CSimulatedSite(const char* szFirmware)
    {
        Velmor::iMakeDirectory(root.Path() + "/upload", 0755);
        pSim = std::make_unique<CSimulator>(
            root.Path(), std::vector<std::string>{
                             "--units", "1", "--base-address", SIM_ADDRESS, "--port", "0", "--http-port",
                             std::to_string(iHttpPort), "--discovery-port", "0", "--upload-dir",
                             root.Path() + "/upload", "--firmware", szFirmware, "--meter-period-ms", "2000"});
    }
    ~CSimulatedSite()
    {
        list.Reset();
        CSchemaRecorder::Get().Record(cs.Calls());
        CSocketClientChargePoint::m_iDefautPortTcp = 9999;
        CSocketClientChargePoint::m_iPortHttp = 80;
    }
    bool bReady() const { return pSim && pSim->Ready()["units"].size() == 1; }
    CSocketClientChargePoint& Link() { return pCP->m_WebSocketClient.GetLink(); }
    void Start()
    {
        const Json::Value& unit = pSim->Ready()["units"][0];
        CSocketClientChargePoint::m_iDefautPortTcp = unit["port"].asInt();
        CSocketClientChargePoint::m_iPortHttp = iHttpPort;
        pCP = list.pNewObject();
        pCP->m_SerialNumber.SetVal(unit["serial"].asString());
        pCP->m_IpV4Address.m_Address.SetVal(SIM_ADDRESS);
        pCP->m_ConfigOCPP.m_Url.SetVal("127.0.0.1");
        pCP->m_ConfigOCPP.m_Port.SetVal(static_cast<unsigned>(cs.iPort()));
        pCP->m_ConfigOCPP.m_Path.SetVal("/ocpp/" + unit["serial"].asString());
        pCP->m_ConfigOCPP.m_ModeSecure.SetVal(false);
        pCP->m_ConfigOCPP.m_ConfigurationKey.m_TransactionMessageAttempts.SetVal(2);
        pCP->m_ConfigOCPP.m_ConfigurationKey.m_TransactionMessageRetryInterval.SetVal(30);
        list.iAdd(pCP, true);
        pCP->ConfigureConnections();
        pCP->CreateThread();
    }
};

} // namespace

TEST(ChargePointSimulator, AnOutdatedUnitReceivesTheFirmwareBeforeItIsServed)
{
    CSimulatedSite site("2.4.1");
    ASSERT_TRUE(site.bReady());
    const std::string root = site.root.Path();
    Velmor::iMakeDirectory(root + "/var/update", 0755);
    std::ofstream(root + "/var/update/klx2.version") << "2.5.0\n";
    std::string image;
    for (int i = 0; i < 70000; i++)
        image += static_cast<char>((i * 31) & 0xFF);
    std::ofstream(root + "/var/update/KLX2_MK2B.sfb", std::ios::binary) << image;
    site.Start();
    ASSERT_TRUE(bWaitUntil([&] { return !site.pSim->Events("http").empty(); }, 10000));
    Json::Value upload = site.pSim->Events("http")[0];
    EXPECT_EQ("PATCH", upload["method"].asString());
    EXPECT_EQ("/update/KLX2_api_rest", upload["uri"].asString());
    EXPECT_EQ(static_cast<int>(image.size()), upload["bytes"].asInt());
    std::string stored;
    ASSERT_TRUE(Velmor::bReadFile(upload["file"].asString(), stored)) << upload["file"].asString();
    EXPECT_EQ(image, stored);
    // The unit's status notifications then make it configured, and the
    // central system hears of it.
    EXPECT_TRUE(bWaitUntil([&] { return site.Link().bGetConfigurationDone(); }, 5000));
    ASSERT_TRUE(site.cs.bWaitForCalls("BootNotification", 1, 5000));
    std::string szFirmware = site.cs.Calls("BootNotification")[0].json[3]["firmwareVersion"].asString();
    EXPECT_EQ("-2.4.1", szFirmware.substr(szFirmware.size() - 6)) << szFirmware;
}

TEST(ChargePointSimulator, ConfigurationLimitAndTransactionAgainstTheSimulator)
{
    CSimulatedSite site("2.5.0");
    ASSERT_TRUE(site.bReady());
    site.Start();
    ASSERT_TRUE(bWaitUntil([&] { return site.pCP->m_WebSocketClient.bGetOcppConnected(); }, 10000));
    for (int i = 0; i < 3; i++)
        site.pCP->m_SendLocalListRequest.m_LocalAuthorizationList.pAddIdTag(("L" + std::to_string(i)).c_str(),
                                                                            0, "", "Accepted");
    // What the application does one second after the unit connected.
    EXPECT_EQ(0, site.list.iSendConfiguration(site.Link().iGetObjectId()));
    for (int command : {CMD_CHARGEPOINT_ConfigurationKeys, CMD_CHARGEPOINT_SendLocalList,
                        CMD_CHARGEPOINT_ClearChargingProfile, CMD_CHARGEPOINT_ConfigKLX2})
    {
        SCOPED_TRACE(command);
        ASSERT_TRUE(bWaitUntil([&] { return !site.pSim->Frames("in", command).empty(); }, 5000));
        Json::Value frame = site.pSim->Frames("in", command)[0];
        EXPECT_FALSE(frame.isMember("decodeError")) << Velmor::szJsonToText(frame);
    }
    Json::Value list = site.pSim->Frames("in", CMD_CHARGEPOINT_SendLocalList)[0];
    EXPECT_EQ(3u, list["data"]["localAuthorizationList"].size()) << Velmor::szJsonToText(list);
    // The current limit reaches the unit.
    EXPECT_EQ(0, site.pCP->iInitCurrentCmd(16));
    ASSERT_TRUE(bWaitUntil(
        [&]
        {
            Json::Value req;
            req["cmd"] = "unit";
            req["unit"] = 1;
            Json::Value unit = site.pSim->Request(req);
            return unit.toStyledString().find("\"limitA\" : 16") != std::string::npos;
        },
        5000));
    // A vehicle: badge, start, meter values, stop.
    Json::Value plug;
    plug["cmd"] = "plug";
    plug["unit"] = 1;
    plug["connector"] = 1;
    plug["idTag"] = "04A1B2C3";
    plug["demandA"] = 16;
    plug["phases"] = 3;
    plug["authorize"] = true;
    ASSERT_TRUE(site.pSim->Request(plug)["ok"].asBool());
    ASSERT_TRUE(site.cs.bWaitForCalls("StartTransaction", 1, 10000));
    ASSERT_TRUE(
        bWaitUntil([&] { return !site.pSim->Frames("in", EVT_CHARGEPOINT_StartTransaction).empty(); }, 5000));
    Json::Value started = site.pSim->Frames("in", EVT_CHARGEPOINT_StartTransaction)[0];
    EXPECT_EQ(42, started["data"]["transactionId"].asInt()) << Velmor::szJsonToText(started);
    EXPECT_EQ(1u, site.cs.Calls("Authorize").size());
    EXPECT_TRUE(site.cs.bWaitForCalls("MeterValues", 1, 10000));
    Json::Value unplug;
    unplug["cmd"] = "unplug";
    unplug["unit"] = 1;
    unplug["connector"] = 1;
    ASSERT_TRUE(site.pSim->Request(unplug)["ok"].asBool());
    ASSERT_TRUE(site.cs.bWaitForCalls("StopTransaction", 1, 10000));
    EXPECT_EQ(42, site.cs.Calls("StopTransaction")[0].json[3]["transactionId"].asInt());
    EXPECT_TRUE(
        bWaitUntil([&] { return !site.pSim->Frames("in", EVT_CHARGEPOINT_StopTransaction).empty(); }, 5000));
}

// Smart charging over real links to six simulated units on a site of 30 A
// per phase: a 32 A vehicle arrives at a unit every two minutes and one
// leaves after twenty; twenty-five minutes of 6 s cycles (scaled). The sum
// the units report drawing exceeds the limit only in the cycles right after
// a change, and every vehicle charges. The cycles follow the units, not the
// clock: a change counts from when the manager knows of it, and each cycle
// is sampled once the units have taken the commands of the one before, so
// that a busy machine delays the cycles but changes nothing of them.
TEST(ChargePointSimulator, SmartChargingSharesTheSiteAmongSixVehicles)
{
    CSingleSandbox single;
    VelmorTest::SandboxRoot root;
    // 50 times faster (not 100): the 3 s the manager gives the units to
    // answer a measure request last 60 ms.
    VelmorTest::TimeScale scale(50);
    CShellStubRecorder shell;
    CTestCentralSystem cs;
    // One port for every unit (each on its own address), as on a site.
    const int iPort = iFreePort(SIM_ADDRESS);
    CSimulator sim(root.Path(), {"--units", "6", "--base-address", SIM_ADDRESS, "--port",
                                 std::to_string(iPort), "--http-port", "0", "--discovery-port", "0",
                                 "--connectors", "1", "--meter-period-ms", "600000"});
    ASSERT_EQ(6u, sim.Ready()["units"].size());
    DATA_MODEL::CDMListChargePoint list{nullptr, "listChargePoint", 65535};
    CSocketClientChargePoint::m_iDefautPortTcp = iPort;
    std::vector<CDMConfigChargePoint*> records;
    for (const Json::Value& unit : sim.Ready()["units"])
    {
        CDMConfigChargePoint* p = list.pNewObject();
        p->m_SerialNumber.SetVal(unit["serial"].asString());
        p->m_IpV4Address.m_Address.SetVal(unit["address"].asString());
        p->m_ConfigOCPP.m_Url.SetVal("127.0.0.1");
        p->m_ConfigOCPP.m_Port.SetVal(static_cast<unsigned>(cs.iPort()));
        p->m_ConfigOCPP.m_Path.SetVal("/ocpp/" + unit["serial"].asString());
        p->m_ConfigOCPP.m_ModeSecure.SetVal(false);
        list.iAdd(p, true);
        p->ConfigureConnections();
        p->CreateThread();
        records.push_back(p);
    }
    for (CDMConfigChargePoint* p : records)
        ASSERT_TRUE(bWaitUntil([&] { return p->m_WebSocketClient.bGetOcppConnected(); }, 20000));
    CDMSmartCharging sc(nullptr, "smartCharging");
    const int LIMIT = 30;
    Velmor::CDMUInt* maxima[] = {
        &sc.m_CurrentMaxHC_L1,       &sc.m_CurrentMaxHC_L2,       &sc.m_CurrentMaxHC_L3,
        &sc.m_CurrentMaxHP_L1,       &sc.m_CurrentMaxHP_L2,       &sc.m_CurrentMaxHP_L3,
        &sc.m_CurrentMaxRecovery_L1, &sc.m_CurrentMaxRecovery_L2, &sc.m_CurrentMaxRecovery_L3,
        &sc.m_CurrentMaxBreaker_L1,  &sc.m_CurrentMaxBreaker_L2,  &sc.m_CurrentMaxBreaker_L3};
    for (Velmor::CDMUInt* m : maxima)
        m->SetVal(LIMIT);
    const int CYCLES = 250, ARRIVAL_CYCLES = 20, LEAVE_CYCLE = 200;
    int iLargestOver = 0, iOverRun = 0, iLongestOverRun = 0, iLateOver = 0, iLastChange = -100;
    std::vector<int> charged(6, 0);
    // Every frame the manager has written to the units so far has been
    // taken by them: a ping on each link is answered after them (an hour
    // allowed, scaled: only a lost answer fails).
    auto unitsTookTheCommands = [&]
    {
        for (CDMConfigChargePoint* p : records)
        {
            uint8_t pong[64];
            long used = 0;
            if (p->m_WebSocketClient.GetLink().iExchangeCmd(Velmor::CMD_COMMUN_PING, nullptr, 0,
                                                            Velmor::CMD_COMMUN_PONG, pong, sizeof(pong), &used,
                                                            3600000, false) != 0)
                return false;
        }
        return true;
    };
    for (int cycle = 0; cycle < CYCLES; cycle++)
    {
        if (cycle % ARRIVAL_CYCLES == 0 && cycle / ARRIVAL_CYCLES < 6)
        {
            const int unit = cycle / ARRIVAL_CYCLES;
            Json::Value plug;
            plug["cmd"] = "plug";
            plug["unit"] = unit + 1;
            plug["connector"] = 1;
            plug["idTag"] = "04A1B2C3";
            plug["demandA"] = 32;
            plug["phases"] = 3;
            plug["authorize"] = true;
            ASSERT_TRUE(sim.Request(plug)["ok"].asBool());
            ASSERT_TRUE(bWaitUntil([&] { return records[static_cast<size_t>(unit)]->bIsCharging(); }, 30000))
                << "the manager knows vehicle " << unit << " arrived";
            iLastChange = cycle;
        }
        if (cycle == LEAVE_CYCLE)
        {
            Json::Value unplug;
            unplug["cmd"] = "unplug";
            unplug["unit"] = 2;
            unplug["connector"] = 1;
            ASSERT_TRUE(sim.Request(unplug)["ok"].asBool());
            ASSERT_TRUE(bWaitUntil([&] { return !records[1]->bIsCharging(); }, 30000))
                << "the manager knows vehicle 1 left";
            iLastChange = cycle;
        }
        Json::Value req;
        req["cmd"] = "units";
        Json::Value units = sim.Request(req)["units"];
        int iSum = 0;
        for (Json::ArrayIndex i = 0; i < units.size() && i < 6; i++)
        {
            int draw = units[i]["connectors"][0]["drawA"].asInt();
            iSum += draw;
            if (draw > 0) charged[i]++;
        }
        if (iSum > LIMIT)
        {
            iLargestOver = std::max(iLargestOver, iSum - LIMIT);
            iLongestOverRun = std::max(iLongestOverRun, ++iOverRun);
            if (cycle - iLastChange > 3) iLateOver++;
        }
        else
            iOverRun = 0;
        list.SmartChargingUpdate(sc);
        ASSERT_TRUE(unitsTookTheCommands()) << "cycle " << cycle;
        Velmor::CClock::SleepMs(6000);
    }
    printf("[ figures  ] 6 simulated units, 30 A per phase, %d cycles: largest overshoot %d A, longest "
           "overshoot %d "
           "cycle(s), overshoots later than 3 cycles after a change %d, cycles with current per vehicle:",
           CYCLES, iLargestOver, iLongestOverRun, iLateOver);
    for (int c : charged)
        printf(" %d", c);
    printf("\n");
    EXPECT_EQ(0, iLateOver) << "the site stayed over its limit after the cycles that follow a change";
    EXPECT_LE(iLongestOverRun, 3);
    for (int i = 0; i < 6; i++)
        EXPECT_GT(charged[static_cast<size_t>(i)], 0) << "vehicle " << i << " never charged";
    list.Reset();
    CSchemaRecorder::Get().Record(cs.Calls());
    CSocketClientChargePoint::m_iDefautPortTcp = 9999;
}
