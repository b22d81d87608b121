// The operations of the charge point list: the configuration a freshly
// connected unit receives, enrolment, caches, local lists, measured currents,
// the charging-state watch, adding and moving units, merging from JSON.
#include "ChargePointTestSupport.h"

#include "chargepoints/CDMListChargePoint.h"

#include <libDataModel/CClearChargingProfileRequest.h>
#include <libDataModel/CConfigKLX2.h>
#include <libDataModel/CSendLocalListRequest.h>
#include <libDataModel/CSetChargingProfileRequest.h>
#include <libVelmor/CContextJson.h>
#include <libVelmor/CFileConfig.h>
#include <libVelmor/JsonHelpers.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace ZoltTest;
using DATA_MODEL::CDMListChargePoint;

namespace
{

// A list in a sandbox with one record whose link is connected to a
// recording unit.
struct CLinkedList
{
    CSingleSandbox single;
    VelmorTest::SandboxRoot root;
    CShellStubRecorder shell;
    CRecordingUnit unit;
    // The sandbox, root and shell stub are declared before the list, so C++ member order builds
    // them before it and destroys them after it; the list's records and links therefore live
    // entirely inside the sandbox.
    CDMListChargePoint list{nullptr, "listChargePoint", 65535};
    CDMConfigChargePoint* pCP = nullptr;

    CLinkedList()
    {
        // One record is made, given its serial number and then added, so the fixture always holds
        // exactly one record whose link the tests connect to the recording unit.
        pCP = list.pNewObject();
        pCP->m_SerialNumber.SetVal("SN-LIST-1");
        list.iAdd(pCP, true);
    }
    // Reset runs in the destructor body, before any member is destroyed, so the record and its
    // link are torn down while the recording unit and sandbox still exist.
    ~CLinkedList() { list.Reset(); }
    // Returns the record's own link by reference; tests read its state and its object id through
    // this, and pass it back to the list.
    CSocketClientChargePoint& Link() { return pCP->m_WebSocketClient.GetLink(); }
    bool bConnect() { return bConnectLink(Link(), unit); }
    // Adds n tags named T0 to T(n-1), each Accepted, to the record's local list; for n = 30 that
    // is T0 to T29, in that order.
    void AddLocalTags(int n)
    {
        for (int i = 0; i < n; i++)
            pCP->m_SendLocalListRequest.m_LocalAuthorizationList.pAddIdTag(("T" + std::to_string(i)).c_str(),
                                                                           0, "", "Accepted");
    }
};

// Whole milliseconds from a to b, truncated by duration_cast; negative if b comes before a.
long lMs(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

} // namespace

TEST(ChargePointList, AConnectedUnitReceivesItsConfiguration)
{
    // Each pass builds a fresh site, so neither case inherits tags, profile or frames from the
    // other.
    for (bool bProfile : {false, true})
    {
        SCOPED_TRACE(bProfile ? "with a charging profile" : "without a profile");
        CLinkedList site;
        // Thirty tags are stored but the frame checked below carries only twenty, T0 to T19: the
        // list sent to the unit is capped at the first twenty entries.
        site.AddLocalTags(30);
        site.pCP->m_SendLocalListRequest.m_ListVersion.SetVal(7);
        site.pCP->m_ConfigOCPP.m_ConfigurationKey.m_HeartbeatInterval.SetVal(123);
        // With one schedule period the unit receives SetChargingProfile as the third command;
        // without one it receives ClearChargingProfile in the same place.
        if (bProfile)
        {
            DATA_MODEL::CDMChargingSchedule& schedule =
                site.pCP->m_SetChargingProfileRequest.m_CsChargingProfiles.m_ChargingSchedule;
            DATA_MODEL::CDMChargingSchedulePeriod* p = schedule.m_ChargingSchedulePeriod.pNewObject();
            p->m_Limit.SetVal(16.0f);
            schedule.m_ChargingSchedulePeriod.iAdd(p);
        }
        ASSERT_TRUE(site.bConnect());
        // Taken before the call, so the time carried in the clock frame must lie between this
        // value and the moment it is checked.
        const time_t before = time(nullptr);
        // The steady clock measures the delay before the local list without being affected by
        // changes to the wall clock.
        const auto called = std::chrono::steady_clock::now();
        EXPECT_EQ(0, site.list.iSendConfiguration(site.Link().iGetObjectId()));
        // The disconnected event is the last command, so once it has arrived the recorded frames
        // and commands are complete.
        ASSERT_TRUE(site.unit.bWaitFor(EVT_WEBSOCKET_DISCONNECTED, 1));
        std::vector<CFrameSeen> frames = site.unit.Frames();
        std::vector<uint16_t> commands = site.unit.Commands();
        const uint16_t profile =
            bProfile ? CMD_CHARGEPOINT_SetChargingProfile : CMD_CHARGEPOINT_ClearChargingProfile;
        // OCPP is enabled and its session is not up: the unit hears so last.
        EXPECT_EQ((std::vector<uint16_t>{CMD_CHARGEPOINT_ConfigurationKeys, CMD_CHARGEPOINT_SendLocalList,
                                         profile, CMD_CHARGEPOINT_ConfigKLX2, EVT_WEBSOCKET_DISCONNECTED}),
                  commands);
        // One frame per command, in the order asserted above.
        ASSERT_EQ(5u, frames.size());
        DATA_MODEL::CConfigurationKey keys(nullptr, "keys");
        ASSERT_EQ(0, frames[0].iRead(keys));
        EXPECT_EQ(123, keys.m_HeartbeatInterval.iGetVal());
        // A second passes (scaled) before the local list. Measured from the
        // call, because the arrival of the keys may be delayed on a busy
        // machine while the local list never arrives before it is sent.
        EXPECT_GE(lMs(called, frames[1].at), 9);
        DATA_MODEL::CSendLocalListRequest localList(nullptr, "l");
        ASSERT_EQ(0, frames[1].iRead(localList));
        EXPECT_EQ(7, localList.m_ListVersion.iGetVal());
        // Twenty of the thirty tags: the first is T0 and the last is T19, so the cap keeps the
        // list's own order.
        ASSERT_EQ(20, localList.m_LocalAuthorizationList.iGetNbr());
        EXPECT_EQ("T0", localList.m_LocalAuthorizationList.pGetElementAt(0)->m_IdTag.szGetVal());
        EXPECT_EQ("T19", localList.m_LocalAuthorizationList.pGetElementAt(19)->m_IdTag.szGetVal());
        if (bProfile)
        {
            DATA_MODEL::CSetChargingProfileRequest sent(nullptr, "p");
            ASSERT_EQ(0, frames[2].iRead(sent));
            EXPECT_EQ(1, sent.m_CsChargingProfiles.m_ChargingSchedule.m_ChargingSchedulePeriod.iGetNbr());
        }
        // The time: 4 bytes, seconds since 1970, little-endian.
        const CFrameSeen& time = frames[3];
        ASSERT_EQ(4u, time.payload.size());
        int32_t t = 0;
        memcpy(&t, time.payload.data(), 4);
        EXPECT_GE(t, before);
        EXPECT_LE(t, ::time(nullptr)) << "the time when it was sent";
        // Header fields of the clock frame: typeITF, protocol and user1 are 1 and user2 is 0.
        EXPECT_EQ(1, time.hdr.typeITF);
        EXPECT_EQ(1, time.hdr.protocol);
        EXPECT_EQ(1, time.hdr.user1);
        EXPECT_EQ(0, time.hdr.user2);
        // The socket link stays connected even after the unit hears the disconnected event, so
        // that event concerns the OCPP session and not the link itself.
        EXPECT_TRUE(site.Link().bGetConnected());
    }
}

TEST(ChargePointList, AUnitThatDoesNotTakeItsConfigurationIsDisconnected)
{
    CLinkedList site;
    site.pCP->m_ConfigOCPP.m_Enable.SetVal(false);
    ASSERT_TRUE(site.bConnect());
    // The unit stops answering SendLocalList, so the configuration sequence fails at its second
    // step.
    site.unit.Mute(CMD_CHARGEPOINT_SendLocalList);
    VelmorTest::LogCapture log;
    // The pointer overload fails with -7 and the list then closes the link, which the unit sees
    // within 3000 ms.
    EXPECT_EQ(-7, site.list.iSendConfiguration(&site.Link()));
    ASSERT_TRUE(bWaitUntil([&] { return !site.unit.bGetConnected(); }, 3000));
    // ConfigKLX2 comes after the failed step, so the unit never receives the time.
    EXPECT_TRUE(site.unit.Frames(CMD_CHARGEPOINT_ConfigKLX2).empty());
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("eITFCmdChargePoint::CMD_CHARGEPOINT_SendLocalList")) << text;
    EXPECT_NE(std::string::npos, text.find("Error init ChargePoint, close connection")) << text;
    // A link that is not one of the list's, or is not connected.
    EXPECT_EQ(-1, site.list.iSendConfiguration(uint64_t(1)));
    CDMConfigChargePoint stranger(nullptr, "stranger");
    EXPECT_EQ(-1, site.list.iSendConfiguration(&stranger.m_WebSocketClient.GetLink()));
}

TEST(ChargePointList, AUnitWithoutOcppHearsTheSessionIsUsable)
{
    CLinkedList site;
    site.pCP->m_ConfigOCPP.m_Enable.SetVal(false);
    ASSERT_TRUE(site.bConnect());
    // With OCPP disabled the sequence ends in the connected event, where an enabled unit whose
    // session is not up receives the disconnected event.
    EXPECT_EQ(0, site.list.iSendConfiguration(site.Link().iGetObjectId()));
    ASSERT_TRUE(site.unit.bWaitFor(EVT_WEBSOCKET_CONNECTED, 1));
    EXPECT_TRUE(site.unit.Frames(EVT_WEBSOCKET_DISCONNECTED).empty());
}

TEST(ChargePointList, EnrolmentStartsOnlyWhereTheUnitAccepts)
{
    for (const char* szAnswer : {"Accepted", "Rejected"})
    {
        SCOPED_TRACE(szAnswer);
        CLinkedList site;
        ASSERT_TRUE(site.bConnect());
        // Sets the unit's reply to StartEnroll, so the link's enrolment mode follows that reply:
        // on only for Accepted.
        site.unit.Answer<DATA_MODEL::CTriggerMessageResponse>(CMD_CHARGEPOINT_StartEnroll, szAnswer);
        site.list.SetModeTagsEnroll(true);
        EXPECT_EQ(std::string(szAnswer) == "Accepted", site.Link().bGetModeTagsEnroll());
        // Exactly one StartEnroll frame is sent each time, whether the unit accepts or rejects it.
        EXPECT_EQ(1u, site.unit.Frames(CMD_CHARGEPOINT_StartEnroll).size());
        site.list.SetModeTagsEnroll(false);
        EXPECT_FALSE(site.Link().bGetModeTagsEnroll());
        // StopEnroll is sent even when the unit had rejected enrolment, and the link's mode is off
        // in both cases.
        EXPECT_TRUE(site.unit.bWaitFor(CMD_CHARGEPOINT_StopEnroll, 1));
    }
}

TEST(ChargePointList, CachesAndLocalListsOfEveryUnit)
{
    CLinkedList site;
    // Records database-save events, so the test can see that clearing the caches asks for a save.
    CRecordingDispatcher app({Velmor::EVT_DATABASE_SAVE});
    ASSERT_TRUE(site.bConnect());
    DATA_MODEL::CDMContainerIdTagInfo& cache = site.pCP->m_DMCacheAuthorizationList;
    for (const char* tag : {"A", "B", "C"})
        cache.pAddIdTag(tag, 0, "", "Accepted");
    site.AddLocalTags(25);
    // RemoveIdTag searches both the cache and the local list: B leaves the cache, T3 leaves the
    // local list, which drops from 25 to 24 entries.
    site.list.RemoveIdTag("B");
    site.list.RemoveIdTag("T3");
    EXPECT_EQ(nullptr, cache.pFindAuthorizationData("B"));
    EXPECT_EQ(nullptr,
              site.pCP->m_SendLocalListRequest.m_LocalAuthorizationList.pFindAuthorizationData("T3"));
    EXPECT_EQ(24, site.pCP->m_SendLocalListRequest.m_LocalAuthorizationList.iGetNbr());
    // Clearing leaves only the default fixed tag, sends ClearCache to the connected unit and
    // raises a database save.
    site.list.ClearCacheLists();
    ASSERT_EQ(1, cache.iGetNbr());
    EXPECT_EQ("7093", cache.pGetElementAt(0)->m_IdTag.szGetVal());
    EXPECT_TRUE(site.unit.bWaitFor(CMD_CHARGEPOINT_ClearCache, 1));
    EXPECT_TRUE(app.bWaitFor(Velmor::EVT_DATABASE_SAVE, 1));
    // The push sends one SendLocalList frame, capped again at twenty of the twenty-four tags.
    site.list.SendLocalIdTags();
    std::vector<CFrameSeen> pushed = site.unit.Frames(CMD_CHARGEPOINT_SendLocalList);
    ASSERT_EQ(1u, pushed.size());
    DATA_MODEL::CSendLocalListRequest localList(nullptr, "l");
    ASSERT_EQ(0, pushed[0].iRead(localList));
    EXPECT_EQ(20, localList.m_LocalAuthorizationList.iGetNbr());
}

TEST(ChargePointList, MeasuredCurrentsAreReadFromChargingUnitsOnly)
{
    CLinkedList site;
    ASSERT_TRUE(site.bConnect());
    site.unit.SetMeasure(16, 15, 14);
    // While the record is Available no MeasureMID request goes out, and the caller's values stay
    // at 1.
    site.pCP->m_Status.SetVal("Available");
    site.list.UpdateConsumedCurrent();
    EXPECT_TRUE(site.unit.Frames(EVT_CHARGEPOINT_MeasureMID).empty());
    int L1 = 1, L2 = 1, L3 = 1;
    // The results come out as the caller's values plus the unit's currents: 1+16 = 17, 1+15 = 16,
    // 1+14 = 15.
    site.list.GetConsumedCurrent(L1, L2, L3);
    EXPECT_EQ(1, L1);
    site.pCP->m_Status.SetVal("Charging");
    site.list.UpdateConsumedCurrent();
    EXPECT_EQ(1u, site.unit.Frames(EVT_CHARGEPOINT_MeasureMID).size());
    site.list.GetConsumedCurrent(L1, L2, L3);
    EXPECT_EQ(17, L1);
    EXPECT_EQ(16, L2);
    EXPECT_EQ(15, L3);
    // A unit that does not answer costs 3 s (scaled) and keeps its link.
    site.unit.Mute(EVT_CHARGEPOINT_MeasureMID);
    site.list.UpdateConsumedCurrent();
    EXPECT_TRUE(site.Link().bGetConnected());
    EXPECT_EQ(16, site.pCP->m_iCurrentL1.iGetVal());
}

TEST(ChargePointList, ChargingStateChangesAreSeenOnce)
{
    CDMListChargePoint list(nullptr, "listChargePoint", 65535);
    CDMConfigChargePoint* a = list.pNewObject();
    CDMConfigChargePoint* b = list.pNewObject();
    list.iAdd(a, true);
    list.iAdd(b, true);
    // Two records were added, and each call clears at most one flag, so two calls drain whatever
    // flags adding them left before the checks begin.
    list.bIsSomeEvseChangeChargingState();
    list.bIsSomeEvseChangeChargingState();
    EXPECT_FALSE(list.bIsSomeEvseChangeChargingState());
    a->m_Status.SetVal("Charging");
    EXPECT_TRUE(list.bIsSomeEvseChangeChargingState());
    // A second call with nothing new is false, so a change is reported only once.
    EXPECT_FALSE(list.bIsSomeEvseChangeChargingState());
    // Two changes: the first call clears only the first record's flag.
    a->m_Status.SetVal("SuspendedEV");
    b->m_Status.SetVal("Faulted");
    EXPECT_TRUE(list.bIsSomeEvseChangeChargingState());
    // Two flagged records need two true calls before a false one.
    EXPECT_TRUE(list.bIsSomeEvseChangeChargingState());
    EXPECT_FALSE(list.bIsSomeEvseChangeChargingState());
    // A unit that stops charging without a flag: the count tells.
    a->m_Status.SetVal("Available");
    a->m_Status.SetIsModified(false);
    EXPECT_TRUE(list.bIsSomeEvseChangeChargingState());
    // The next call is false, so the charging count used for the check is kept between calls.
    EXPECT_FALSE(list.bIsSomeEvseChangeChargingState());
}

TEST(ChargePointList, DiscoveredUnitsAreAddedAndMoved)
{
    CSingleSandbox single;
    VelmorTest::SandboxRoot root;
    CShellStubRecorder shell;
    CDMListChargePoint list(nullptr, "listChargePoint", 65535);
    DATA_MODEL::CConfigKLX2 found(nullptr, "found");
    found.m_SerialNumber.SetVal("KLX2-NEW");
    found.m_IpV4Address.m_Address.SetVal("127.0.0.77");
    found.m_StatusConnector1.SetVal("Available");
    found.m_StatusConnector2.SetVal("Available");
    found.m_Model.SetVal("KLX2-22");
    found.m_CurrentMax.SetVal(16);
    found.m_ConfigMainPower.SetVal(2);
    // A discovered unit becomes a new record whose label and name are its serial number, and whose
    // link uses its IPv4 address as the connection name and is started at once.
    EXPECT_EQ(0, list.iAddConfigChargePoint(&found));
    CDMConfigChargePoint* pCP = list.pFindSerialNumber("KLX2-NEW");
    ASSERT_NE(nullptr, pCP);
    EXPECT_EQ("KLX2-NEW", pCP->szGetLabel());
    EXPECT_EQ("KLX2-NEW", pCP->m_Name.szGetVal());
    // Its connectors are copied; until its link connects the unit itself is
    // unavailable (the configuration of its connections says so).
    EXPECT_EQ("Available", pCP->m_StatusConnector1.szGetVal());
    EXPECT_EQ("Available", pCP->m_StatusConnector2.szGetVal());
    EXPECT_EQ("Unavailable", pCP->m_Status.szGetVal());
    EXPECT_EQ("KLX2-22", pCP->m_Model.szGetVal());
    EXPECT_EQ(2, pCP->m_ConfigMainPower.iGetVal());
    EXPECT_EQ("127.0.0.77", pCP->m_WebSocketClient.GetLink().szGetConnexionName());
    EXPECT_TRUE(pCP->m_WebSocketClient.GetLink().bIsRunning());
    // An unknown serial returns -1 and changes nothing; a known one updates both the link's
    // connection name and the record's stored address.
    EXPECT_EQ(-1, list.iUpdateIpv4Address("KLX2-NONE", "127.0.0.78"));
    EXPECT_EQ("127.0.0.77", pCP->m_WebSocketClient.GetLink().szGetConnexionName());
    EXPECT_EQ(0, list.iUpdateIpv4Address("KLX2-NEW", "127.0.0.78"));
    EXPECT_EQ("127.0.0.78", pCP->m_WebSocketClient.GetLink().szGetConnexionName());
    EXPECT_EQ("127.0.0.78", pCP->m_IpV4Address.m_Address.szGetVal());
    // The started links are stopped before the list leaves scope.
    list.StopThread();
}

TEST(ChargePointList, JsonMergesUnitsBySerialNumber)
{
    CSingleSandbox single;
    VelmorTest::SandboxRoot root;
    CShellStubRecorder shell;
    CDMListChargePoint list(nullptr, "listChargePoint", 65535);
    CDMConfigChargePoint* pOld = list.pNewObject();
    pOld->m_SerialNumber.SetVal("KEEP");
    list.iAdd(pOld, true);
    pOld->SetLabel("KEEP");
    CDMConfigChargePoint* pOther = list.pNewObject();
    pOther->m_SerialNumber.SetVal("UPDATE");
    list.iAdd(pOther, true);
    Json::Value json;
    std::string err;
    // The first three entries have no string serial (none, a number, null) and are skipped, so
    // only UPDATE and FRESH are merged.
    ASSERT_TRUE(Velmor::bJsonParse(
        R"({"listChargePoint":[{"description":"no serial"},{"serialNumber":42},null,
            {"serialNumber":"UPDATE","description":"north","configOCPP":{"enable":false}},
            {"serialNumber":"FRESH","description":"new","configOCPP":{"enable":false}}]})",
        json, err))
        << err;
    Velmor::CContextJson context(Velmor::ePut, "", Velmor::SERIALIZE_JSON_STREAM, false, true);
    EXPECT_EQ(0, list.iDeserializeJson(context, json));
    // Three records remain: KEEP is absent from the JSON yet kept as the same object, UPDATE is
    // changed in place and FRESH is created, labelled with its serial.
    ASSERT_EQ(3, list.iGetNbr());
    EXPECT_EQ(pOld, list.pFindSerialNumber("KEEP"));
    EXPECT_EQ("north", list.pFindSerialNumber("UPDATE")->m_Description.szGetVal());
    CDMConfigChargePoint* pFresh = list.pFindSerialNumber("FRESH");
    ASSERT_NE(nullptr, pFresh);
    EXPECT_EQ("FRESH", pFresh->szGetLabel());
    EXPECT_EQ("new", pFresh->m_Description.szGetVal());
    // Written over HTTP: its link was started.
    EXPECT_TRUE(pFresh->m_WebSocketClient.GetLink().bIsRunning());
    list.StopThread();
}

TEST(ChargePointList, PortsComeFromTheProgramConfiguration)
{
    CSingleSandbox single;
    VelmorTest::SandboxRoot root;
    CShellStubRecorder shell;
    Velmor::CFileConfig config;
    // The values are written to class-wide statics, so they apply to every link, including links
    // of records already in the list.
    config.SetParameter("PORT_TCP_DM_CHARGEPOINT", "19999");
    config.SetParameter("PORT_HTTP_CHARGEPOINT", "18080");
    CDMListChargePoint list(nullptr, "listChargePoint", 65535);
    CDMConfigChargePoint* pCP = list.pNewObject();
    pCP->m_SerialNumber.SetVal("SN-PORT");
    pCP->m_IpV4Address.m_Address.SetVal("127.0.0.5");
    list.iAdd(pCP, true);
    list.ConfigureConnections(config);
    EXPECT_EQ(19999, CSocketClientChargePoint::m_iDefautPortTcp);
    EXPECT_EQ(18080, CSocketClientChargePoint::m_iPortHttp);
    EXPECT_EQ(19999, pCP->m_WebSocketClient.GetLink().iGetNumPort());
    Velmor::CFileConfig empty;
    // An empty configuration restores the defaults, 9999 and 80, which also leaves the shared
    // statics back at their defaults for later tests.
    list.ConfigureConnections(empty);
    EXPECT_EQ(9999, CSocketClientChargePoint::m_iDefautPortTcp);
    EXPECT_EQ(80, CSocketClientChargePoint::m_iPortHttp);
    // Monitoring a unit that never connected: unavailable, not healthy.
    pCP->m_Status.SetVal("Charging");
    // A unit that never connected makes monitoring return -1 and overwrites its Charging status
    // with Unavailable.
    EXPECT_EQ(-1, list.iMonitoring());
    EXPECT_EQ("Unavailable", pCP->m_Status.szGetVal());
}

// The fixed tag of the program configuration in every cache: a record made
// before the configuration was read (holding the default), a cleared cache,
// a record made afterwards.
TEST(ChargePointList, FixedTagOfTheConfigurationInEveryCache)
{
    // The destructor restores the default fixed tag even when an ASSERT ends the test early,
    // because the shared tag would otherwise leak into later tests.
    struct CRestoreDefault
    {
        ~CRestoreDefault()
        {
            CDMConfigChargePoint::SetFixedIdTag(CDMConfigChargePoint::m_szDefaultFixedIdTag);
        }
    } restore;
    struct Case
    {
        const char* szValue; // null: key absent
        std::vector<std::string> refreshed;
        std::vector<std::string> cleared;
    };
    // The configured value is trimmed: absent keeps the default ahead of T1; a blank value removes
    // the fixed tag, leaving T1 and, after clearing, nothing; " B-9 " replaces the default with
    // B-9, added after T1.
    const Case cases[] = {
        {nullptr, {"7093", "T1"}, {"7093"}},
        {" ", {"T1"}, {}},
        {" B-9 ", {"T1", "B-9"}, {"B-9"}},
    };
    auto tags = [](DATA_MODEL::CDMContainerIdTagInfo& cache)
    {
        std::vector<std::string> v;
        for (int i = 0; i < cache.iGetNbr(); i++)
            v.push_back(cache.pGetElementAt(i)->m_IdTag.szGetVal());
        return v;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szValue ? c.szValue : "absent");
        // Reset before the site is built, so its record is created holding the default tag, as in
        // the first case's result.
        CDMConfigChargePoint::SetFixedIdTag(CDMConfigChargePoint::m_szDefaultFixedIdTag);
        CLinkedList site;
        CRecordingDispatcher app({Velmor::EVT_DATABASE_SAVE});
        DATA_MODEL::CDMContainerIdTagInfo& cache = site.pCP->m_DMCacheAuthorizationList;
        cache.pAddIdTag("T1", 0, "", "Accepted");
        Velmor::CFileConfig config;
        if (c.szValue) config.SetParameter("FIXED_ID_TAG", c.szValue);
        CDMConfigChargePoint::ConfigureFixedIdTag(config);
        site.pCP->RefreshFixedIdTag();
        EXPECT_EQ(c.refreshed, tags(cache));
        site.list.ClearCacheLists();
        EXPECT_EQ(c.cleared, tags(cache));
        // The new record is never added to the list, so the unique_ptr owns and deletes it; it
        // shows that records made afterwards start with the configured tag.
        std::unique_ptr<CDMConfigChargePoint> pNew(site.list.pNewObject());
        EXPECT_EQ(c.cleared, tags(pNew->m_DMCacheAuthorizationList));
    }
}
