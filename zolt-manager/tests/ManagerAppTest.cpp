// The application object: its monitoring loop (watchdog files, start grace,
// hourly save), the identity file, badge enrolment answered to a unit, and
// events whose link goes away before or while they are handled.
#include "app/CZoltManagerApp.h"
#include "chargepoints/CDMConfigChargePoint.h"
#include "chargepoints/CTic.h"
#include "shared/ChargePointInterface.h"

#include "ShellStubRecorder.h"
#include "TestUtils.h"

#include <libDataModel/CAuthorizeResponse.h>
#include <libDataModel/CSendLocalListResponse.h>
#include <libVelmor/CClock.h>
#include <libVelmor/CPath.h>
#include <libVelmor/CSerializeBuffer.h>
#include <libVelmor/CSlotCallback.h>
#include <libVelmor/CSlotCallbackManager.h>
#include <libVelmor/CSocketCallback.h>
#include <libVelmor/CSocketServer.h>
#include <libVelmor/FileUtils.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using VelmorTest::LogCapture;
using VelmorTest::SandboxRoot;
using VelmorTest::WaitFor;

namespace
{

// The application with the health of its site services set by the test.
class CTestApp : public CZoltManagerApp
{
public:
    explicit CTestApp(char** argv) : CZoltManagerApp(nullptr, 1, argv) { m_bStarted = true; }
    void SetStarted(bool b) { m_bStarted = b; }
    int iSiteServicesMonitoring() override { return m_iHealth.load(); }
    std::atomic<int> m_iHealth{0};
};

// A unit at the far end of a charge point link: answers every command with
// an empty frame and keeps the Authorize answers it receives.
class CAuthorizeUnit : public Velmor::CSocketServer
{
public:
    CAuthorizeUnit() : CSocketServer(nullptr, "unit") {}
    ~CAuthorizeUnit() override { iStop(true, false); }
    bool bStart()
    {
        Configure(0, 102400, "unit");
        return iCreateThread(true, 5000) == 0 && WaitFor([this] { return bIsListening(); });
    }
    int iInitInstance() override
    {
        int iRet = CSocketServer::iInitInstance();
        pAddCallback(EVT_CHARGEPOINT_Authorize,
                     new Velmor::CSocketCallback<CAuthorizeUnit>(this, &CAuthorizeUnit::OnAuthorize));
        for (uint16_t cmd = CMD_CHARGEPOINT_ChangeAvailability; cmd <= CMD_CHARGEPOINT_ResetFactory; cmd++)
            pAddCallback(cmd, new Velmor::CSocketCallback<CAuthorizeUnit>(this, &CAuthorizeUnit::OnCommand));
        return iRet;
    }
    void OnAuthorize(Velmor::socketFrame_t* pFrame)
    {
        DATA_MODEL::CAuthorizeResponse response(nullptr, "CAuthorizeResponse");
        Velmor::CSerializeBuffer s(pFrame->pGetData(), pFrame->GetDataSize(), false, true, 1);
        std::string status =
            response.iSerialize(s) == 0 ? response.m_IdTagInfo.m_Status.szGetVal() : "undecodable";
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_vStatus.push_back(status);
    }
    void OnCommand(Velmor::socketFrame_t* pFrame)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_vCommands.push_back({pFrame->hdr.command, g_iSequence++});
        }
        if (pFrame->hdr.command != CMD_CHARGEPOINT_SendLocalList)
        {
            iAnswer(pFrame, pFrame->hdr.command, nullptr, 0);
            return;
        }
        // The local list is taken (an unreadable answer would make the
        // manager close the link).
        DATA_MODEL::CSendLocalListResponse answer(nullptr, "CSendLocalListResponse");
        answer.m_Status.SetVal("Accepted");
        uint8_t buffer[256];
        Velmor::CSerializeBuffer s(buffer, sizeof(buffer), true, false, 1);
        answer.iSerialize(s);
        iAnswer(pFrame, pFrame->hdr.command, buffer,
                static_cast<uint16_t>(sizeof(buffer) - s.lGetRemaining()));
    }
    std::vector<std::string> Status()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_vStatus;
    }
    // The place in the test's sequence at which the command first arrived,
    // -1 when it did not.
    int iArrival(uint16_t command)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const auto& c : m_vCommands)
            if (c.first == command) return c.second;
        return -1;
    }

    // One sequence for everything a test orders: commands arriving at the
    // units, events handled by the dispatcher.
    static std::atomic<int> g_iSequence;

private:
    std::mutex m_Mutex;
    std::vector<std::string> m_vStatus;
    std::vector<std::pair<uint16_t, int>> m_vCommands;
};

std::atomic<int> CAuthorizeUnit::g_iSequence{0};

std::string Root(const std::string& path)
{
    return Velmor::CPath::szResolve(path);
}

bool bExists(const std::string& path)
{
    return Velmor::bFileExists(Root(path));
}

void Remove(const std::string& path)
{
    unlink(Root(path).c_str());
}

const char* const WATCHDOG = "/tmp/watchdog/zolt-manager.wd";
const char* const VALID_BOOT = "/tmp/private/update/ValidBoot.ind";
const char* const START_PENDING = "/tmp/watchdog/StartPending.wd";

class ManagerAppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A monitoring period of 10 ms.
        setenv("ZOLT_TIME_SCALE", "1000", 1);
        Velmor::CClock::ReloadScale();
        for (const char* dir : {"/tmp/watchdog/", "/tmp/private/update/", "/var/zolt/database/"})
            Velmor::iMakeDirectory(Root(dir), 0777);
        m_pApp = std::make_unique<CTestApp>(m_argv);
    }
    void TearDown() override
    {
        m_pApp.reset();
        Velmor::CClock::SetNowOffset(0);
    }
    // Moves the wall clock to hh:mm UTC of some day.
    static void SetUtc(int iDay, int iHour, int iMinute)
    {
        time_t now = time(nullptr);
        time_t target = 1700000000 / 86400 * 86400 + iDay * 86400 + iHour * 3600 + iMinute * 60;
        Velmor::CClock::SetNowOffset(static_cast<long>(target - now));
    }

    SandboxRoot m_Root;
    CShellStubRecorder m_Shell;
    std::string m_szArg0 = "zolt-manager";
    char* m_argv[2] = {&m_szArg0[0], nullptr};
    std::unique_ptr<CTestApp> m_pApp;
};

TEST_F(ManagerAppTest, HealthyCallsTouchTheWatchdogEachTimeAndValidateTheBootOnce)
{
    EXPECT_EQ(0, m_pApp->iMonitoring());
    EXPECT_TRUE(bExists(WATCHDOG));
    EXPECT_TRUE(bExists(VALID_BOOT));
    Remove(WATCHDOG);
    Remove(VALID_BOOT);
    EXPECT_EQ(0, m_pApp->iMonitoring());
    EXPECT_TRUE(bExists(WATCHDOG));
    EXPECT_FALSE(bExists(VALID_BOOT));
    EXPECT_FALSE(bExists(START_PENDING));
}

TEST_F(ManagerAppTest, AnUnhealthyStartFeedsOnlyTheStartPendingFileForHalfAnHourThenNothing)
{
    LogCapture log;
    m_pApp->m_iHealth = -3;
    // 1800 s of grace, 10 s per call.
    for (int i = 0; i < 179; i++)
        ASSERT_EQ(0, m_pApp->iMonitoring()) << "call " << i + 1;
    EXPECT_TRUE(bExists(START_PENDING));
    EXPECT_FALSE(bExists(WATCHDOG));
    EXPECT_FALSE(bExists(VALID_BOOT));
    Remove(START_PENDING);

    EXPECT_EQ(-3, m_pApp->iMonitoring());
    EXPECT_FALSE(bExists(START_PENDING));
    EXPECT_FALSE(bExists(WATCHDOG));
    EXPECT_NE(std::string::npos, log.Text().find("iReturn: -3"));

    // Healthy again: the watchdog is fed and the boot validated now.
    m_pApp->m_iHealth = 0;
    EXPECT_EQ(0, m_pApp->iMonitoring());
    EXPECT_TRUE(bExists(WATCHDOG));
    EXPECT_TRUE(bExists(VALID_BOOT));
}

TEST_F(ManagerAppTest, TheDatabaseIsSavedWhenTheUtcHourChangesAndOnlyThen)
{
    const std::string binary = "/var/zolt/bdd.dat";
    const std::string json = "/var/zolt/database/db";
    const struct
    {
        int iDay, iHour, iMinute;
        bool bSaved;
    } cases[] = {
        {0, 10, 30, true},                     // first call: a change from the initial hour 0
        {0, 10, 59, false},                    // same hour
        {0, 11, 0, true},                      // next hour
        {0, 11, 45, false}, {1, 11, 5, false}, // a day later, same hour of the day
        {1, 0, 0, true},                       // back to hour 0 (the clock was set back)
        {1, 1, 0, true},
    };
    for (const auto& c : cases)
    {
        Remove(binary);
        Remove(json);
        SetUtc(c.iDay, c.iHour, c.iMinute);
        EXPECT_EQ(0, m_pApp->iMonitoring());
        EXPECT_EQ(c.bSaved, bExists(binary)) << c.iDay << " " << c.iHour << ":" << c.iMinute;
        EXPECT_EQ(c.bSaved, bExists(json)) << c.iDay << " " << c.iHour << ":" << c.iMinute;
    }
}

TEST_F(ManagerAppTest, BeforeTheStartUpIsCompleteAMonitoringCallDoesNothing)
{
    // As when the signal loop takes the end of a child process during start-up.
    m_pApp->SetStarted(false);
    EXPECT_EQ(0, m_pApp->iMonitoring());
    EXPECT_FALSE(bExists(WATCHDOG));
    EXPECT_FALSE(bExists(VALID_BOOT));
    EXPECT_FALSE(bExists("/var/zolt/bdd.dat"));
}

TEST_F(ManagerAppTest, AStopAskedForDuringStartUpEndsTheRunLoopAtOnce)
{
    m_pApp->iStop(false, false);
    EXPECT_EQ(0, m_pApp->iRunThread());
    EXPECT_FALSE(m_pApp->bIsRunFlagSet());
    EXPECT_FALSE(bExists(WATCHDOG));
}

TEST_F(ManagerAppTest, TheIdentityFileFillsTheHardwareRecordTheInterfacesAndThePasswords)
{
    CDMConfigNetwork& network = CDMConfig::m_DMConfigNetwork;
    CParamUserAdmin& admin = m_pApp->m_DMDataBase.m_DMConfig.m_ParamUserAdmin;
    const std::string hotspotDefault = "Hotspot : xx:xx:xx:xx:xx:xx / Client : xx:xx:xx:xx:xx:xx";

    // Without the file: the defaults; empty Wi-Fi settings and password are filled.
    network.m_DMWifi.m_SSID.SetVal("");
    network.m_DMWifi.m_Key.SetVal("");
    admin.m_PasswordAdmin.SetVal("");
    m_pApp->LoadIdentity();
    EXPECT_EQ("1.0", m_pApp->m_DMHardware.m_HardwareVersion.szGetVal());
    EXPECT_EQ("TAVOLS", m_pApp->m_DMHardware.m_Manufacturer.szGetVal());
    EXPECT_EQ("2022-01-01T10:00:00Z", m_pApp->m_DMHardware.m_ManufacturingDate.szGetVal());
    EXPECT_EQ("xxxx", m_pApp->m_DMHardware.m_SerialNumber.szGetVal());
    EXPECT_EQ("", m_pApp->m_DMHardware.m_AdsId.szGetVal());
    EXPECT_EQ("xx:xx:xx:xx:xx:xx", network.m_DMEthernet.m_MacAddress.szGetVal());
    EXPECT_EQ(hotspotDefault, network.m_DMWifi.m_MacAddress.szGetVal());
    EXPECT_EQ("ssid_pool", network.m_DMWifi.m_SSID.szGetVal());
    EXPECT_EQ("bluefern", network.m_DMWifi.m_Key.szGetVal());
    EXPECT_EQ("wlrga-8181-20-29", admin.m_RecoveryPasswordAdmin.szGetVal());
    EXPECT_EQ("wlrga-8181-20-29", admin.m_PasswordAdmin.szGetVal());

    // With the file: set values stay where only an empty one is replaced;
    // the recovery password always comes from the file.
    Velmor::iMakeDirectory(Root("/tmp/"), 0777);
    std::ofstream(Root("/tmp/oeminfo"))
        << "hardware_version=2.1\nmanufacturer=ACME\nserial_number=SN42\n"
           "mac_address_0=00:11:22:33:44:55\nmac_address_1=aa:bb:cc:dd:ee:01\n"
           "mac_address_2=aa:bb:cc:dd:ee:02\nssid=site-net\nwpa_password=k3y\n"
           "recovery_password=rec-1\nuser_password=user-1\n";
    network.m_DMWifi.m_SSID.SetVal("own-net");
    network.m_DMWifi.m_Key.SetVal("");
    admin.m_PasswordAdmin.SetVal("chosen");
    m_pApp->LoadIdentity();
    EXPECT_EQ("2.1", m_pApp->m_DMHardware.m_HardwareVersion.szGetVal());
    EXPECT_EQ("ACME", m_pApp->m_DMHardware.m_Manufacturer.szGetVal());
    EXPECT_EQ("SN42", m_pApp->m_DMHardware.m_SerialNumber.szGetVal());
    EXPECT_EQ("00:11:22:33:44:55", network.m_DMEthernet.m_MacAddress.szGetVal());
    EXPECT_EQ("Hotspot : aa:bb:cc:dd:ee:01 / Client : aa:bb:cc:dd:ee:02",
              network.m_DMWifi.m_MacAddress.szGetVal());
    EXPECT_EQ("own-net", network.m_DMWifi.m_SSID.szGetVal());
    EXPECT_EQ("k3y", network.m_DMWifi.m_Key.szGetVal());
    EXPECT_EQ("rec-1", admin.m_RecoveryPasswordAdmin.szGetVal());
    EXPECT_EQ("chosen", admin.m_PasswordAdmin.szGetVal());
}

// The application with its own site-service monitoring (its local links
// never started: they count as down).
class CSiteApp : public CZoltManagerApp
{
public:
    explicit CSiteApp(char** argv) : CZoltManagerApp(nullptr, 1, argv) {}
    using CZoltManagerApp::iSiteServicesMonitoring;
};

TEST_F(ManagerAppTest, AMeterReadingSetsTheSmartChargingRecordAsItsMeterInterfaceSays)
{
    CDMSmartCharging& sc = m_pApp->m_DMDataBase.m_DMConfig.m_DMSmartCharging;
    const unsigned int KEPT = 99;
    const struct
    {
        const char* szInterface;
        CTic tic;
        unsigned int aHC[3], aHP[3];
    } cases[] = {
        // Off-peak: the maxima (0 leaves a phase as it was) go to HC.
        {"tic", {1, 10, 32, 11, 0, 12, 30}, {32, KEPT, 30}, {KEPT, KEPT, KEPT}},
        // Peak: to HP.
        {"tic", {0, 10, 25, 11, 26, 12, 0}, {KEPT, KEPT, KEPT}, {25, 26, KEPT}},
        // Another meter: only the consumed currents.
        {"intern", {1, 10, 25, 11, 26, 12, 27}, {KEPT, KEPT, KEPT}, {KEPT, KEPT, KEPT}},
    };
    for (const auto& c : cases)
    {
        Velmor::CDMUInt* apHC[3] = {&sc.m_CurrentMaxHC_L1, &sc.m_CurrentMaxHC_L2, &sc.m_CurrentMaxHC_L3};
        Velmor::CDMUInt* apHP[3] = {&sc.m_CurrentMaxHP_L1, &sc.m_CurrentMaxHP_L2, &sc.m_CurrentMaxHP_L3};
        for (int i = 0; i < 3; i++)
        {
            apHC[i]->SetVal(KEPT);
            apHP[i]->SetVal(KEPT);
        }
        sc.m_MeterInterface.SetVal(c.szInterface);
        sc.m_bTicUpdated.SetVal(1000);
        Velmor::CMsg msg(nullptr, false, EVT_CHARGEPOINT_Tic, 4321, 0, &c.tic, sizeof(c.tic), 0);
        time_t before = time(nullptr);
        m_pApp->OnEvtChargePointTic(&msg);
        for (int i = 0; i < 3; i++)
        {
            EXPECT_EQ(c.aHC[i], apHC[i]->iGetVal()) << c.szInterface << " HC phase " << i + 1;
            EXPECT_EQ(c.aHP[i], apHP[i]->iGetVal()) << c.szInterface << " HP phase " << i + 1;
        }
        EXPECT_EQ(10, sc.m_CurrentConsumed_L1.iGetVal());
        EXPECT_EQ(11, sc.m_CurrentConsumed_L2.iGetVal());
        EXPECT_EQ(12, sc.m_CurrentConsumed_L3.iGetVal());
        EXPECT_EQ(c.tic.m_iModeHC != 0, sc.m_bStateHC.iGetVal());
        EXPECT_EQ(4321, sc.m_iDelay_ms);
        EXPECT_GE(sc.m_bTicUpdated.tmGetVal(), before);
    }
    // A message without a whole reading changes nothing.
    sc.m_bTicUpdated.SetVal(1000);
    CTic tic = {0, 1, 1, 1, 1, 1, 1};
    for (uint32_t size : {0u, static_cast<uint32_t>(sizeof(tic) - 1)})
    {
        Velmor::CMsg msg(nullptr, false, EVT_CHARGEPOINT_Tic, 1, 0, size ? &tic : nullptr, size, 0);
        m_pApp->OnEvtChargePointTic(&msg);
        EXPECT_EQ(1000, sc.m_bTicUpdated.tmGetVal()) << size;
        EXPECT_EQ(10, sc.m_CurrentConsumed_L1.iGetVal()) << size;
    }
}

TEST_F(ManagerAppTest, DownLocalLinksAreUnhealthyAndTheFirstDiscoveredUnitIsAddedOnceWithNoneConfigured)
{
    m_pApp.reset();
    CSiteApp app(m_argv);
    auto& discovered = app.m_DMDataBase.m_DMConfig.m_ListDiscovery;
    auto& configured = app.m_DMDataBase.m_DMConfig.m_DMListChargePoint;
    for (const char* szSerial : {"SN-FIRST", "SN-SECOND"})
    {
        DATA_MODEL::CConfigKLX2* pDesc = discovered.pNewObject();
        pDesc->m_SerialNumber.SetVal(szSerial);
        pDesc->m_IpV4Address.m_Address.SetVal("127.0.0.77");
        ASSERT_EQ(0, discovered.iAdd(pDesc));
    }
    // The first call runs the discovery round: one unit taken, the database saved.
    EXPECT_NE(0, app.iSiteServicesMonitoring());
    ASSERT_EQ(1, configured.iGetSize());
    EXPECT_EQ("SN-FIRST", configured.pGetElementAt(0)->m_SerialNumber.szGetVal());
    EXPECT_TRUE(bExists("/var/zolt/bdd.dat"));
    // Later rounds (every 7th call) add nothing while a unit is configured.
    for (int i = 0; i < 7; i++)
        app.iSiteServicesMonitoring();
    EXPECT_EQ(1, configured.iGetSize());
    configured.StopThread();
}

// The application's dispatcher running, with one charge point whose link
// is connected to a unit.
class ManagerAppLinkTest : public ManagerAppTest
{
protected:
    void SetUp() override
    {
        ManagerAppTest::SetUp();
        setenv("ZOLT_TIME_SCALE", "100", 1);
        Velmor::CClock::ReloadScale();
        ASSERT_EQ(0, m_pApp->iInitCallback());
        Velmor::CObject::SetEventManager(&m_pApp->GetCallbackManager(), &m_pApp->GetFileNotification());
        ASSERT_TRUE(m_Unit.bStart());
        auto& list = List();
        m_pRecord = list.pNewObject();
        m_pRecord->m_SerialNumber.SetVal("SN-APP");
        ASSERT_EQ(0, list.iAdd(m_pRecord));
        Link().Configure(m_Unit.iGetNumPort(), 102400, "127.0.0.1");
        ASSERT_EQ(0, Link().iCreateThread(true, 5000));
        ASSERT_TRUE(WaitFor([this] { return Link().bGetConnected() && m_Unit.bGetConnected(); }));
        // The connection's own event handled.
        ASSERT_TRUE(WaitFor([this] { return m_pApp->GetCallbackManager().iGetQueueSize() == 0; }));
        ASSERT_TRUE(bDispatcherIdle());
    }
    void TearDown() override
    {
        // The unit posts to the application's dispatcher too: it goes first.
        m_Unit.iStop(true, false);
        m_pApp->GetCallbackManager().iStop(true, false);
        Velmor::CObject::SetEventManager(nullptr, nullptr);
        ManagerAppTest::TearDown();
    }
    DATA_MODEL::CDMListChargePoint& List() { return m_pApp->m_DMDataBase.m_DMConfig.m_DMListChargePoint; }
    CSocketClientChargePoint& Link() { return m_pRecord->m_WebSocketClient.GetLink(); }
    void PostAuthorize(const char* szTag)
    {
        Link().iPostMessage(EVT_CHARGEPOINT_Authorize, 0, 0, const_cast<char*>(szTag),
                            static_cast<uint32_t>(strlen(szTag) + 1), 0);
    }
    // Waits until the dispatcher has handled everything posted so far.
    bool bDispatcherIdle()
    {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        struct CMark : Velmor::CObject
        {
            explicit CMark(std::shared_ptr<std::atomic<bool>> p) : CObject(nullptr, "mark"), m_p(std::move(p))
            {
            }
            void OnMark(Velmor::CMsg*) { *m_p = true; }
            std::shared_ptr<std::atomic<bool>> m_p;
        } mark(flag);
        auto* cb = m_pApp->GetCallbackManager().pAddCallback(
            EVENT_MARK, new Velmor::CSlotCallback<CMark>(&mark, &CMark::OnMark));
        m_pApp->GetCallbackManager().iPost(nullptr, EVENT_MARK, 0, 0, nullptr, 0, 0);
        bool b = WaitFor([&] { return flag->load(); }, 20000);
        m_pApp->GetCallbackManager().RemoveCallback(cb);
        return b;
    }
    enum
    {
        EVENT_MARK = 40001,
        EVENT_BUSY = 40002,
    };

    CAuthorizeUnit m_Unit;
    CDMConfigChargePoint* m_pRecord = nullptr;
};

TEST_F(ManagerAppLinkTest, ABadgeInEnrolmentIsAcceptedOnceThenAnsweredConcurrentTx)
{
    PostAuthorize("BADGE-1");
    ASSERT_TRUE(WaitFor([this] { return m_Unit.Status().size() == 1; }));
    PostAuthorize("BADGE-1");
    PostAuthorize("BADGE-2");
    ASSERT_TRUE(WaitFor([this] { return m_Unit.Status().size() == 3; }));
    EXPECT_EQ(std::vector<std::string>({"Accepted", "ConcurrentTx", "Accepted"}), m_Unit.Status());
    auto& tags = m_pApp->m_DMDataBase.m_DMIdTagInfoList;
    EXPECT_EQ(2, tags.iGetSize());
    ASSERT_NE(nullptr, tags.pFindIdTag("BADGE-1"));
    EXPECT_EQ("Accepted", tags.pFindIdTag("BADGE-1")->m_IdTagInfo.m_Status.szGetVal());
}

TEST_F(ManagerAppLinkTest, EventsWhoseLinkIsDestroyedBeforeTheyAreHandledAreLoggedAndLeftAlone)
{
    LogCapture log;
    // The dispatcher is held while the link posts, then its charge point is
    // deleted (as a delete over HTTP does: threads stopped, removed from the
    // list); only then are the link's events handled.
    VelmorTest::CBusyHandler busy;
    m_pApp->GetCallbackManager().pAddCallback(EVENT_BUSY, new Velmor::CSlotCallback<VelmorTest::CBusyHandler>(
                                                              &busy, &VelmorTest::CBusyHandler::OnBusy));
    // Held until the charge point is gone (a minute at most).
    m_pApp->GetCallbackManager().iPost(nullptr, EVENT_BUSY, 60000, 0, nullptr, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return busy.m_bBusy.load(); }));
    Link().iPostMessage(Velmor::EVT_COM_CONNECTED, 0, 0, nullptr, 0, 0);
    PostAuthorize("BADGE-GONE");
    m_pRecord->StopThread();
    ASSERT_EQ(0, List().iRemove(m_pRecord));
    m_pRecord = nullptr;
    EXPECT_TRUE(busy.m_bBusy.load()) << "the dispatcher was held until the charge point was gone";
    busy.Release();
    ASSERT_TRUE(bDispatcherIdle());

    std::string text = log.Text();
    size_t n = 0;
    for (size_t pos = text.find("CSocketClientChargePoint destroyed "); pos != std::string::npos;
         pos = text.find("CSocketClientChargePoint destroyed ", pos + 1))
        n++;
    EXPECT_EQ(2u, n) << text;
    // The badge was presented: it is enrolled even though its unit cannot be told.
    EXPECT_NE(nullptr, m_pApp->m_DMDataBase.m_DMIdTagInfoList.pFindIdTag("BADGE-GONE"));
    EXPECT_TRUE(m_Unit.Status().empty());
}

TEST_F(ManagerAppLinkTest, AChargePointDeletedDuringItsSettlingSecondIsNeverTouched)
{
    // The connection's handler leaves the configuration to the link's worker
    // one second later (five seconds here: the deletion below takes a few
    // milliseconds, and well under a second on a machine loaded with other
    // test runs); the charge point is deleted within that time. Its unit gets
    // nothing, and nothing touches the freed link (the sanitizer builds
    // watch).
    setenv("ZOLT_TIME_SCALE", "0.2", 1);
    Velmor::CClock::ReloadScale();
    int iBefore = m_Unit.iArrival(CMD_CHARGEPOINT_ConfigurationKeys);
    Link().iPostMessage(Velmor::EVT_COM_CONNECTED, 0, 0, nullptr, 0, 0);
    ASSERT_TRUE(bDispatcherIdle());
    m_pRecord->StopThread();
    ASSERT_EQ(0, List().iRemove(m_pRecord));
    m_pRecord = nullptr;
    // Past the settling time: nothing came.
    usleep(6000 * 1000);
    ASSERT_TRUE(bDispatcherIdle());
    EXPECT_EQ(iBefore, m_Unit.iArrival(CMD_CHARGEPOINT_ConfigurationKeys));
}

// Many charge points whose links connect at the same time, each to its own
// unit, with the application's dispatcher running.
class ManagerAppSiteTest : public ManagerAppTest
{
protected:
    enum
    {
        UNITS = 8,
        EVENT_MARK = 40011,
        EVENT_EARLY_MARK = 40012,
    };
    // A marker of the dispatcher's: the place in the sequence at which each
    // mark was handled, by the link it names (param1), or -1 for none.
    struct CMarks : Velmor::CObject
    {
        CMarks() : CObject(nullptr, "marks") {}
        void OnMark(Velmor::CMsg* pMsg)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_mapSeq[pMsg->m_iParam1] = CAuthorizeUnit::g_iSequence++;
        }
        // Each connection of a link asks for an early mark a tenth of the
        // settling time later.
        void OnConnected(Velmor::CMsg* pMsg)
        {
            for (int i = 0; i < UNITS; i++)
                if (m_pLinks[i] && pMsg->m_iOriginId == m_pLinks[i]->iGetObjectId())
                    m_pManager->iPostDelayed(new Velmor::CMsg(nullptr, true, EVENT_EARLY_MARK, i, 0, nullptr, 0, 0),
                                             CZoltManagerApp::LINK_SETTLE_MS / 10);
        }
        int iSeq(int i)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            auto it = m_mapSeq.find(i);
            return it == m_mapSeq.end() ? -1 : it->second;
        }
        std::mutex m_Mutex;
        std::map<int, int> m_mapSeq;
        Velmor::CSlotCallbackManager* m_pManager = nullptr;
        CSocketClientChargePoint* m_pLinks[UNITS] = {};
    };

    void SetUp() override
    {
        ManagerAppTest::SetUp();
        // The settling second is 500 ms: ten times the early mark's wait.
        setenv("ZOLT_TIME_SCALE", "2", 1);
        Velmor::CClock::ReloadScale();
        ASSERT_EQ(0, m_pApp->iInitCallback());
        Velmor::CSlotCallbackManager& dispatcher = m_pApp->GetCallbackManager();
        Velmor::CObject::SetEventManager(&dispatcher, &m_pApp->GetFileNotification());
        m_Marks.m_pManager = &dispatcher;
        dispatcher.pAddCallback(Velmor::EVT_COM_CONNECTED,
                                new Velmor::CSlotCallback<CMarks>(&m_Marks, &CMarks::OnConnected));
        dispatcher.pAddCallback(EVENT_EARLY_MARK, new Velmor::CSlotCallback<CMarks>(&m_Marks, &CMarks::OnMark));
        dispatcher.pAddCallback(EVENT_MARK, new Velmor::CSlotCallback<CMarks>(&m_Marks, &CMarks::OnMark));
        auto& list = m_pApp->m_DMDataBase.m_DMConfig.m_DMListChargePoint;
        for (int i = 0; i < UNITS; i++)
        {
            ASSERT_TRUE(m_Units[i].bStart());
            CDMConfigChargePoint* pRecord = list.pNewObject();
            pRecord->m_SerialNumber.SetVal(("SN-SITE-" + std::to_string(i)).c_str());
            ASSERT_EQ(0, list.iAdd(pRecord));
            m_pRecords[i] = pRecord;
            m_Marks.m_pLinks[i] = &pRecord->m_WebSocketClient.GetLink();
            m_Marks.m_pLinks[i]->Configure(m_Units[i].iGetNumPort(), 102400, "127.0.0.1");
        }
    }
    void TearDown() override
    {
        for (auto& unit : m_Units)
            unit.iStop(true, false);
        m_pApp->GetCallbackManager().iStop(true, false);
        for (CDMConfigChargePoint* p : m_pRecords)
            if (p) p->StopThread();
        Velmor::CObject::SetEventManager(nullptr, nullptr);
        ManagerAppTest::TearDown();
    }

    CAuthorizeUnit m_Units[UNITS];
    CDMConfigChargePoint* m_pRecords[UNITS] = {};
    CMarks m_Marks;
};

TEST_F(ManagerAppSiteTest, UnitsConnectingTogetherAreConfiguredTogetherEachAfterItsOwnSettlingSecond)
{
    for (int i = 0; i < UNITS; i++)
        ASSERT_EQ(0, m_Marks.m_pLinks[i]->iCreateThread(true, 5000));
    ASSERT_TRUE(WaitFor(
        [this]
        {
            for (auto* p : m_Marks.m_pLinks)
                if (!p->bGetConnected()) return false;
            return true;
        }));
    // Once every unit is connected, the dispatcher is asked for a mark.
    m_pApp->GetCallbackManager().iPost(nullptr, EVENT_MARK, -1, 0, nullptr, 0, 0);
    ASSERT_TRUE(WaitFor(
        [this]
        {
            for (auto& unit : m_Units)
                if (unit.iArrival(CMD_CHARGEPOINT_ConfigKLX2) < 0) return false;
            return true;
        },
        60000));
    int iMark = m_Marks.iSeq(-1);
    ASSERT_GE(iMark, 0);
    for (int i = 0; i < UNITS; i++)
    {
        SCOPED_TRACE("unit " + std::to_string(i));
        int iKeys = m_Units[i].iArrival(CMD_CHARGEPOINT_ConfigurationKeys);
        // The whole configuration, in its order.
        EXPECT_LT(iKeys, m_Units[i].iArrival(CMD_CHARGEPOINT_SendLocalList));
        EXPECT_LT(m_Units[i].iArrival(CMD_CHARGEPOINT_SendLocalList),
                  m_Units[i].iArrival(CMD_CHARGEPOINT_ClearChargingProfile));
        EXPECT_LT(m_Units[i].iArrival(CMD_CHARGEPOINT_ClearChargingProfile),
                  m_Units[i].iArrival(CMD_CHARGEPOINT_ConfigKLX2));
        // The dispatcher never waited for a unit's settling: the mark asked
        // for after all connections was handled before any configuration.
        EXPECT_LT(iMark, iKeys);
        // No unit was configured before its settling time: the mark due a
        // tenth of it after its connection came first.
        int iEarly = m_Marks.iSeq(i);
        EXPECT_GE(iEarly, 0);
        EXPECT_LT(iEarly, iKeys);
    }
}

} // namespace
