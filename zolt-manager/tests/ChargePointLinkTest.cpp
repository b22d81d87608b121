// The charge point link's handlers, run on the test's thread: what the unit
// is answered, what the central system is asked, what the record and the
// application receive.
#include "ChargePointTestSupport.h"

#include <libDataModel/CAuthorizeRequest.h>
#include <libDataModel/CAuthorizeResponse.h>
#include <libDataModel/CBootNotificationRequest.h>
#include <libDataModel/CChangeConfigurationRequest.h>
#include <libDataModel/CCmdCurrentMax.h>
#include <libDataModel/CHeartbeatResponse.h>
#include <libDataModel/CStartTransactionResponse.h>
#include <libDataModel/CStatusNotificationRequest.h>
#include <libDataModel/CStopTransactionResponse.h>
#include <libDataModel/CTicRequest.h>
#include <libDataModel/CTriggerMessageRequest.h>
#include <libVelmor/FileUtils.h>

#include "chargepoints/CTic.h"
#include "database/CDMConfig.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace ZoltTest;
using DATA_MODEL::CAuthorizeRequest;
using DATA_MODEL::CAuthorizeResponse;

namespace
{

const char* const TAG = "04A1B2C3";

// A record in a sandbox with a scripted link for it.
struct CHandlerRig
{
    CSingleSandbox single;
    VelmorTest::SandboxRoot root;
    CShellStubRecorder shell;
    CDMConfigChargePoint cp{nullptr, "cp"};
    CScriptedLink link{cp};

    CHandlerRig() { cp.m_SerialNumber.SetVal("SN-HANDLER"); }
    DATA_MODEL::CConfigurationKey& Keys() { return cp.m_ConfigOCPP.m_ConfigurationKey; }
    // The records the link wrote with this command.
    std::vector<CFrameSeen> Written(uint16_t iCommand)
    {
        std::vector<CFrameSeen> out;
        for (const CFrameSeen& f : link.m_vWritten)
            if (f.hdr.command == iCommand) out.push_back(f);
        return out;
    }
    std::string Authorize(const char* szTag)
    {
        CAuthorizeRequest request(nullptr, "r");
        request.m_IdTag.SetVal(szTag);
        link.m_vWritten.clear();
        link.RunAsync(&CSocketClientChargePoint::OnEvtAuthorizeAsync, szEncode(request));
        std::vector<CFrameSeen> answers = Written(EVT_CHARGEPOINT_Authorize);
        if (answers.size() != 1) return "(" + std::to_string(answers.size()) + " answers)";
        CAuthorizeResponse response(nullptr, "a");
        if (answers[0].iRead(response) != 0) return "(undecodable)";
        m_LastAnswer = answers[0];
        return response.m_IdTagInfo.m_Status.szGetVal();
    }
    CFrameSeen m_LastAnswer;
};

} // namespace

TEST(ChargePointLink, OfflineAuthorisationFollowsLocalListCacheAndOfflineKey)
{
    enum Answer
    {
        NONE,     // the central system cannot be reached
        ACCEPTED, // it answers "Accepted"
        BLOCKED,  // it answers "Blocked"
        ERROR,    // it answers with nothing usable (a CALLERROR)
    };
    struct Case
    {
        const char* szName;
        bool bOcpp;
        Answer answer;
        const char* szLocal; // status of the tag in the local list (null: absent)
        bool bLocalEnabled;
        const char* szCache; // status of the tag in the cache (null: absent)
        bool bCacheEnabled;
        bool bOffline; // AllowOfflineTxForUnknownId
        const char* szTag;
        const char* szExpected;
        bool bAsked;              // the central system was asked
        const char* szCacheAfter; // the tag's status in the cache afterwards (null: absent)
    };
    const Case cases[] = {
        {"answer goes to the cache", true, ACCEPTED, nullptr, false, nullptr, true, false, TAG, "Accepted",
         true, "Accepted"},
        {"answer overrides the cache", true, BLOCKED, nullptr, false, "Accepted", true, false, TAG, "Blocked",
         true, "Blocked"},
        {"a tag of the local list is not cached", true, BLOCKED, "Accepted", true, nullptr, true, false, TAG,
         "Blocked", true, nullptr},
        {"cache disabled: nothing cached", true, ACCEPTED, nullptr, false, nullptr, false, false, TAG,
         "Accepted", true, nullptr},
        {"offline: local list first", true, NONE, "Blocked", true, "Accepted", true, true, TAG, "Blocked",
         true, "Accepted"},
        {"offline: disabled local list is skipped", true, NONE, "Blocked", false, "Expired", true, true, TAG,
         "Expired", true, "Expired"},
        {"offline: cache without the tag", true, NONE, nullptr, true, nullptr, true, true, TAG,
         "Disconnected", true, nullptr},
        {"offline, no cache: unknown tags allowed", true, NONE, nullptr, false, nullptr, false, true, TAG,
         "Accepted", true, nullptr},
        {"offline, no cache: unknown tags refused", true, NONE, nullptr, false, "Accepted", false, false, TAG,
         "Invalid", true, "Accepted"},
        {"an unusable answer counts as none", true, ERROR, nullptr, false, "Accepted", true, false, TAG,
         "Accepted", true, "Accepted"},
        {"OCPP disabled: local list", false, NONE, "Accepted", true, nullptr, true, false, TAG, "Accepted",
         false, nullptr},
        {"OCPP disabled: cache without the tag", false, NONE, nullptr, false, nullptr, true, true, TAG,
         "Disconnected", false, nullptr},
        {"OCPP disabled, no cache", false, NONE, nullptr, false, nullptr, false, true, TAG, "Invalid", false,
         nullptr},
        {"fixed tag offline", true, NONE, nullptr, false, nullptr, true, false, "7093", "Accepted", true,
         "Accepted"},
        {"fixed tag without OCPP", false, NONE, nullptr, false, nullptr, true, false, "7093", "Accepted",
         false, "Accepted"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CHandlerRig rig;
        rig.cp.m_ConfigOCPP.m_Enable.SetVal(c.bOcpp);
        rig.Keys().m_LocalAuthListEnabled.SetVal(c.bLocalEnabled);
        rig.Keys().m_AuthorizationCacheEnabled.SetVal(c.bCacheEnabled);
        rig.Keys().m_AllowOfflineTxForUnknownId.SetVal(c.bOffline);
        const time_t expiry = time(nullptr) + 86400;
        if (c.szLocal)
            rig.cp.m_SendLocalListRequest.m_LocalAuthorizationList.pAddIdTag(c.szTag, expiry, "PARENT",
                                                                             c.szLocal);
        if (c.szCache) rig.cp.m_DMCacheAuthorizationList.pAddIdTag(c.szTag, 0, "", c.szCache);
        rig.link.m_CentralSystem = [&](DATA_MODEL::CMessageOCPP*, DATA_MODEL::CMessageResponseOCPP* pResponse)
        {
            if (c.answer == NONE) return false;
            CAuthorizeResponse* p = dynamic_cast<CAuthorizeResponse*>(pResponse);
            if (p && c.answer != ERROR)
                p->m_IdTagInfo.m_Status.SetVal(c.answer == ACCEPTED ? "Accepted" : "Blocked");
            return true;
        };
        EXPECT_EQ(c.szExpected, rig.Authorize(c.szTag));
        EXPECT_EQ(c.bAsked, !rig.link.m_vActions.empty());
        DATA_MODEL::CDMAuthorizationData* pCached =
            rig.cp.m_DMCacheAuthorizationList.pFindAuthorizationData(c.szTag);
        if (c.szCacheAfter)
        {
            ASSERT_NE(nullptr, pCached);
            EXPECT_EQ(c.szCacheAfter, pCached->m_IdTagInfo.m_Status.szGetVal());
        }
        else
            EXPECT_EQ(nullptr, pCached);
        if (c.szLocal && c.bLocalEnabled && c.answer == NONE)
        {
            // A copied entry carries its expiry and parent too.
            CAuthorizeResponse response(nullptr, "a");
            ASSERT_EQ(0, rig.m_LastAnswer.iRead(response));
            EXPECT_EQ(expiry, response.m_IdTagInfo.m_ExpiryDate.tmGetVal());
            EXPECT_EQ("PARENT", response.m_IdTagInfo.m_ParentIdTag.szGetVal());
        }
    }
}

TEST(ChargePointLink, EnrolmentHandsBadgesToTheApplicationWithoutAnswering)
{
    CHandlerRig rig;
    CRecordingDispatcher app({EVT_CHARGEPOINT_Authorize});
    rig.link.m_CentralSystem = [](DATA_MODEL::CMessageOCPP*, DATA_MODEL::CMessageResponseOCPP* pResponse)
    {
        dynamic_cast<CAuthorizeResponse*>(pResponse)->m_IdTagInfo.m_Status.SetVal("Accepted");
        return true;
    };
    rig.link.SetModeTagsEnroll(true);
    EXPECT_EQ("(0 answers)", rig.Authorize(TAG));
    EXPECT_TRUE(rig.link.m_vActions.empty());
    ASSERT_TRUE(app.bWaitFor(EVT_CHARGEPOINT_Authorize, 1));
    CRecordingDispatcher::CEvent e = app.Events(EVT_CHARGEPOINT_Authorize)[0];
    EXPECT_EQ(std::string(TAG) + '\0', e.data);
    EXPECT_EQ(rig.link.iGetObjectId(), e.iOrigin);
    rig.link.SetModeTagsEnroll(false);
    EXPECT_EQ("Accepted", rig.Authorize(TAG));
}

TEST(ChargePointLink, EnrolmentEndsSixtySecondsAfterTheLastBadge)
{
    // 100 times faster: 60 s are 600 ms.
    CLinkedChargePoint site;
    ASSERT_TRUE(site.bConnect());
    CSocketClientChargePoint& link = site.Link();
    // The unit sends nothing by itself: the ping supervision (40 s, 400 ms
    // here) is not what this test is about.
    link.SetPingTimeoutMs(600000);
    link.SetConfigurationDone(true);
    // The checks that enrolment is still on hold only while less than 600 ms
    // really passed; a machine stalled longer makes them unprovable, so they
    // are asserted only when the measured time allows.
    using Clock = std::chrono::steady_clock;
    auto msSince = [](Clock::time_point t)
    { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count(); };
    const Clock::time_point enrolled = Clock::now();
    link.SetModeTagsEnroll(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    if (msSince(enrolled) < 550) link.iMonitoring();
    // A badge enrolled meanwhile starts the 60 s again.
    DATA_MODEL::CAuthorizeRequest badge(nullptr, "r");
    badge.m_IdTag.SetVal(TAG);
    const Clock::time_point sent = Clock::now();
    ASSERT_GT(site.unit.iSend(EVT_CHARGEPOINT_Authorize, &badge), 0);
    ASSERT_TRUE(site.bSync());
    // The badge was handled by now: its 60 s are over 600 ms from here.
    const Clock::time_point handled = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(400) - (Clock::now() - sent));
    const bool bProvable = msSince(sent) < 550;
    link.iMonitoring();
    ASSERT_TRUE(site.bSync());
    if (bProvable)
    {
        EXPECT_TRUE(site.unit.Frames(CMD_CHARGEPOINT_StopEnroll).empty());
        EXPECT_TRUE(link.bGetModeTagsEnroll());
    }
    std::this_thread::sleep_until(handled + std::chrono::milliseconds(650));
    link.iMonitoring();
    link.iMonitoring();
    ASSERT_TRUE(site.bSync());
    EXPECT_EQ(1u, site.unit.Frames(CMD_CHARGEPOINT_StopEnroll).size());
    EXPECT_FALSE(link.bGetModeTagsEnroll());
    // The badge itself was not answered: the application does that.
    EXPECT_TRUE(site.unit.Frames(EVT_CHARGEPOINT_Authorize).empty());
}

TEST(ChargePointLink, StatusOfTheUnitFollowsItsConnectors)
{
    struct Step
    {
        int iConnector;
        const char* szStatus;
    };
    struct Case
    {
        const char* szName;
        std::vector<Step> steps;
        const char* szC1;
        const char* szC2;
        const char* szUnit;
    };
    const Case cases[] = {
        {"connector 0 sets both", {{0, "Available"}}, "Available", "Available", "Available"},
        {"both unavailable", {{0, "Unavailable"}}, "Unavailable", "Unavailable", "Unavailable"},
        {"one faulted", {{0, "Available"}, {2, "Faulted"}}, "Available", "Faulted", "Faulted"},
        {"faulted wins over charging", {{1, "Charging"}, {2, "Faulted"}}, "Charging", "Faulted", "Faulted"},
        {"one unavailable: the other's",
         {{0, "Unavailable"}, {1, "SuspendedEV"}},
         "SuspendedEV",
         "Unavailable",
         "SuspendedEV"},
        {"second unavailable: the first's",
         {{0, "Unavailable"}, {2, "Preparing"}},
         "Unavailable",
         "Preparing",
         "Preparing"},
        {"otherwise the last reported",
         {{0, "Available"}, {1, "Charging"}},
         "Charging",
         "Available",
         "Charging"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CHandlerRig rig;
        for (const Step& s : c.steps)
        {
            DATA_MODEL::CStatusNotificationRequest status(nullptr, "s");
            status.m_ConnectorId.SetVal(s.iConnector);
            status.m_Status.SetVal(s.szStatus);
            status.m_ErrorCode.SetVal("NoError");
            CFrameBuffer frame(EVT_CHARGEPOINT_StatusNotification, status);
            rig.link.OnEvtStatusNotification(frame.Get());
        }
        EXPECT_EQ(c.szC1, rig.cp.m_StatusConnector1.szGetVal());
        EXPECT_EQ(c.szC2, rig.cp.m_StatusConnector2.szGetVal());
        EXPECT_EQ(c.szUnit, rig.cp.m_Status.szGetVal());
        EXPECT_TRUE(rig.link.bGetConfigurationDone());
        EXPECT_EQ(c.steps.size(), rig.Written(EVT_CHARGEPOINT_StatusNotification).size());
    }
}

TEST(ChargePointLink, UndecodableFramesAreAnsweredAsTheUnitExpects)
{
    // One byte where a record should be: the payload of no event.
    const std::string garbage("\x07", 1);
    typedef CSocketClientChargePoint L;
    struct Case
    {
        uint16_t iEvent;
        void (L::*async)(Velmor::CMsg*);
        void (L::*sync)(Velmor::socketFrame_t*);
        int iAnswers; // answers of the same number to the unit
    };
    const Case cases[] = {
        {EVT_CHARGEPOINT_Authorize, &L::OnEvtAuthorizeAsync, nullptr, 0},
        {EVT_CHARGEPOINT_StartTransaction, &L::OnEvtStartTransactionAsync, nullptr, 1},
        {EVT_CHARGEPOINT_StopTransaction, &L::OnEvtStopTransactionAsync, nullptr, 1},
        {EVT_CHARGEPOINT_Heartbeat, &L::OnEvtHeartbeatAsync, nullptr, 1},
        {EVT_CHARGEPOINT_BootNotification, nullptr, &L::OnEvtBootNotification, 0},
        {EVT_CHARGEPOINT_StatusNotification, nullptr, &L::OnEvtStatusNotification, 1},
        {EVT_CHARGEPOINT_DiagnosticsStatusNotification, nullptr, &L::OnEvtDiagnosticsStatusNotification, 1},
        {EVT_CHARGEPOINT_FirmwareStatusNotification, nullptr, &L::OnEvtFirmwareStatusNotification, 1},
        {EVT_CHARGEPOINT_MeterValues, nullptr, &L::OnEvtMeterValues, 1},
        {EVT_CHARGEPOINT_Tic, nullptr, &L::OnEvtChargePointTic, 0},
        {EVT_CHARGEPOINT_ConfigKLX2, nullptr, &L::OnEvtChargePointConfigHardware, 0},
        {EVT_CHARGEPOINT_MeasureMID, nullptr, &L::OnEvtChargePointMeasureMID, 0},
        {EVT_CHARGEPOINT_ChangeConfiguration, nullptr, &L::OnEvtChangeConfiguration, 0},
    };
    CHandlerRig rig;
    CRecordingDispatcher app(
        {EVT_CHARGEPOINT_StartTransaction, EVT_CHARGEPOINT_Tic, EVT_CHARGEPOINT_VersionSwKlx2});
    rig.cp.m_ConfigOCPP.m_Enable.SetVal(true);
    rig.cp.m_Status.SetVal("Charging");
    rig.link.m_CentralSystem = [](DATA_MODEL::CMessageOCPP*, DATA_MODEL::CMessageResponseOCPP*)
    { return true; };
    std::string szUrl = rig.cp.m_ConfigOCPP.m_Url.szGetVal();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.iEvent);
        rig.link.m_vWritten.clear();
        if (c.async)
            rig.link.RunAsync(c.async, garbage);
        else
        {
            CFrameBuffer frame(c.iEvent, garbage, 1);
            (rig.link.*c.sync)(frame.Get());
        }
        EXPECT_EQ(static_cast<size_t>(c.iAnswers), rig.Written(c.iEvent).size());
        EXPECT_EQ(rig.link.m_vWritten.size(), rig.Written(c.iEvent).size());
    }
    // Nothing reached the central system, the application or the record.
    EXPECT_TRUE(rig.link.m_vActions.empty());
    EXPECT_TRUE(app.Events(EVT_CHARGEPOINT_StartTransaction).empty());
    EXPECT_TRUE(app.Events(EVT_CHARGEPOINT_Tic).empty());
    EXPECT_TRUE(app.Events(EVT_CHARGEPOINT_VersionSwKlx2).empty());
    EXPECT_FALSE(rig.link.bGetBootNotificatioReceived());
    EXPECT_EQ("Charging", rig.cp.m_Status.szGetVal());
    EXPECT_EQ(szUrl, rig.cp.m_ConfigOCPP.m_Url.szGetVal());
    EXPECT_TRUE(rig.cp.m_DMLogEventEV.GetChildren().empty());
    // An unreadable transaction start is answered without an id.
    rig.link.m_vWritten.clear();
    rig.link.RunAsync(&CSocketClientChargePoint::OnEvtStartTransactionAsync, garbage);
    DATA_MODEL::CStartTransactionResponse start(nullptr, "a");
    ASSERT_EQ(0, rig.Written(EVT_CHARGEPOINT_StartTransaction)[0].iRead(start));
    EXPECT_EQ(0, start.m_TransactionId.iGetVal());
    EXPECT_EQ("Disconnected", start.m_IdTagInfo.m_Status.szGetVal());
}

namespace
{
DATA_MODEL::CBootNotificationRequest& UnitBoot(DATA_MODEL::CBootNotificationRequest& boot)
{
    boot.m_ChargePointVendor.SetVal("Tavols");
    boot.m_ChargePointModel.SetVal("KLX2-MODEL-NAME-LONGER-THAN-20");
    boot.m_FirmwareVersion.SetVal("2.4.1");
    boot.m_ChargePointSerialNumber.SetVal("R9164152-0042");
    return boot;
}
} // namespace

TEST(ChargePointLink, BootNotificationPreparesTheSessionsBoot)
{
    CHandlerRig rig;
    CRecordingDispatcher app({EVT_CHARGEPOINT_VersionSwKlx2});
    rig.cp.m_SerialNumber.SetVal("R9164152-0042");
    CDMConfig::m_DMConfigNetwork.m_DMPPP.m_IccId.SetVal("8933150319990012345678");
    CDMConfig::m_DMConfigNetwork.m_DMPPP.m_Imsi.SetVal("208150123456789");
    Velmor::iMakeDirectory(rig.root.Path() + "/etc", 0755);
    std::ofstream(rig.root.Path() + "/etc/os-release") << "BUILD_ID=\"24051\"\n";
    DATA_MODEL::CBootNotificationRequest boot(nullptr, "b");
    CFrameBuffer frame(EVT_CHARGEPOINT_BootNotification, UnitBoot(boot));
    rig.link.OnEvtBootNotification(frame.Get());
    EXPECT_TRUE(rig.link.bGetBootNotificatioReceived());
    // No reference firmware: the unit is up to date.
    EXPECT_TRUE(rig.link.bGetConfigurationDone());
    EXPECT_TRUE(rig.link.m_vWritten.empty());
    DATA_MODEL::CBootNotificationRequest& sent = rig.cp.m_WebSocketClient.m_BootNotificationRequest;
    EXPECT_EQ("KLX2-MODEL-NAME-LONG", sent.m_ChargePointModel.szGetVal());
    EXPECT_EQ("B24051-2.4.1", sent.m_FirmwareVersion.szGetVal());
    EXPECT_EQ("MID", sent.m_MeterType.szGetVal());
    EXPECT_EQ("89331503199900123456", sent.m_Iccid.szGetVal());
    EXPECT_EQ("208150123456789", sent.m_Imsi.szGetVal());
    EXPECT_EQ("Tavols", sent.m_ChargePointVendor.szGetVal());
    ASSERT_TRUE(app.bWaitFor(EVT_CHARGEPOINT_VersionSwKlx2, 1));
    EXPECT_EQ(std::string("B24051-2.4.1") + '\0', app.Events(EVT_CHARGEPOINT_VersionSwKlx2)[0].data);
    CDMConfig::m_DMConfigNetwork.m_DMPPP.m_IccId.SetVal("");
    CDMConfig::m_DMConfigNetwork.m_DMPPP.m_Imsi.SetVal("");
}

TEST(ChargePointLink, OutdatedFirmwareIsPushedBeforeTheUnitIsConfigured)
{
    // The unit's HTTP interface cannot be reached here: the push fails and
    // the unit stays unconfigured (the push itself: ChargePointSimulator).
    CHandlerRig outdated;
    DATA_MODEL::CBootNotificationRequest boot(nullptr, "b");
    CFrameBuffer frame(EVT_CHARGEPOINT_BootNotification, UnitBoot(boot));
    outdated.cp.m_SerialNumber.SetVal("SN-OTHER");
    Velmor::iMakeDirectory(outdated.root.Path() + "/var/update", 0755);
    std::ofstream(outdated.root.Path() + "/var/update/klx2.version") << "v2.5.0\n";
    outdated.link.OnEvtBootNotification(frame.Get());
    EXPECT_FALSE(outdated.link.bGetConfigurationDone());
    EXPECT_TRUE(outdated.link.bGetBootNotificatioReceived());
    EXPECT_EQ("", outdated.cp.m_WebSocketClient.m_BootNotificationRequest.m_MeterType.szGetVal());
}

TEST(ChargePointLink, MeterReadingsTheManagerAskedForFeedTheEnergyHistory)
{
    CHandlerRig rig;
    // Without a central-system session each reading is answered at once
    // (a transaction's readings otherwise go to the link's worker, which
    // this rig does not run).
    rig.cp.m_ConfigOCPP.m_Enable.SetVal(false);
    auto meter = MakeMeter(1, 42, 1500);
    for (int16_t user1 : {0, 1})
    {
        CFrameBuffer frame(EVT_CHARGEPOINT_MeterValues, *meter, user1);
        rig.link.OnEvtMeterValues(frame.Get());
    }
    // Only the reading of the manager's own trigger was counted.
    ASSERT_NE(nullptr, rig.cp.m_pDMCurrentPowerValueHour);
    EXPECT_EQ(1500u, rig.cp.m_pDMCurrentPowerValueHour->m_Value.iGetVal());
    EXPECT_EQ(2u, rig.Written(EVT_CHARGEPOINT_MeterValues).size());
    // Readings that are no number of Wh are not counted.
    auto bad = MakeMeter(1, 42, 0);
    DATA_MODEL::CDMMeterValue* mv = bad->m_MeterValue.pGetElementAt(0);
    for (const char* value : {"-5", "12abc", "99999999999", ""})
    {
        dynamic_cast<DATA_MODEL::CDMSampledValue*>(mv->m_SampledValue.pGetAt(0))->m_Value.SetVal(value);
        CFrameBuffer frame(EVT_CHARGEPOINT_MeterValues, *bad, 1);
        rig.link.OnEvtMeterValues(frame.Get());
    }
    EXPECT_EQ(1500u, rig.cp.m_pDMCurrentPowerValueHour->m_Value.iGetVal());
}

TEST(ChargePointLink, DeviceEventsReachTheRecordAndTheApplication)
{
    CHandlerRig rig;
    CRecordingDispatcher app({EVT_CHARGEPOINT_Tic});
    // The building's meter: a phase without current has no maximum.
    DATA_MODEL::CTicRequest tic(nullptr, "t");
    tic.m_IModeHC.SetVal(1);
    tic.m_ICurrentPhase1.SetVal(12);
    tic.m_ICurrentMaxPhase1.SetVal(60);
    tic.m_ICurrentPhase2.SetVal(7);
    tic.m_ICurrentMaxPhase2.SetVal(60);
    tic.m_ICurrentMaxPhase3.SetVal(60);
    tic.m_ICurrentPhase3.SetNull(true);
    CFrameBuffer ticFrame(EVT_CHARGEPOINT_Tic, tic);
    rig.link.OnEvtChargePointTic(ticFrame.Get());
    ASSERT_TRUE(app.bWaitFor(EVT_CHARGEPOINT_Tic, 1));
    CRecordingDispatcher::CEvent e = app.Events(EVT_CHARGEPOINT_Tic)[0];
    EXPECT_EQ(6000, e.iParam1);
    ASSERT_EQ(sizeof(CTic), e.data.size());
    CTic block;
    memcpy(&block, e.data.data(), sizeof(block));
    EXPECT_EQ(1, block.m_iModeHC);
    EXPECT_EQ(12, block.m_iCurrentPhase1);
    EXPECT_EQ(60, block.m_iCurrentMaxPhase1);
    EXPECT_EQ(7, block.m_iCurrentPhase2);
    EXPECT_EQ(60, block.m_iCurrentMaxPhase2);
    EXPECT_EQ(-1, block.m_iCurrentMaxPhase3);

    // The unit's descriptor refreshes the descriptor members only, even when
    // the payload goes on with what would be the record's other members.
    CDMConfigChargePoint other(nullptr, "other");
    other.m_SerialNumber.SetVal("SN-HANDLER");
    other.m_Model.SetVal("KLX2-22");
    other.m_StatusConnector1.SetVal("Available");
    other.m_StatusConnector2.SetVal("Available");
    other.m_CurrentMax.SetVal(16);
    other.m_ConfigOCPP.m_Url.SetVal("evil.example");
    other.m_ConfigOCPP.m_Password.SetVal("stolen");
    rig.cp.m_ConfigOCPP.m_Url.SetVal("cs.example");
    std::string szPassword = rig.cp.m_ConfigOCPP.m_Password.szGetVal();
    CFrameBuffer descriptor(EVT_CHARGEPOINT_ConfigKLX2, other);
    rig.link.OnEvtChargePointConfigHardware(descriptor.Get());
    EXPECT_EQ("KLX2-22", rig.cp.m_Model.szGetVal());
    EXPECT_EQ(16, rig.cp.m_CurrentMax.iGetVal());
    EXPECT_EQ("Available", rig.cp.m_Status.szGetVal());
    EXPECT_EQ("cs.example", rig.cp.m_ConfigOCPP.m_Url.szGetVal());
    EXPECT_EQ(szPassword, rig.cp.m_ConfigOCPP.m_Password.szGetVal());
    // The record's serial number and address are the manager's: a descriptor
    // naming another address leaves the address (only discovery moves a
    // link), and one naming another unit is not taken at all.
    rig.cp.m_IpV4Address.m_Address.SetVal("10.0.0.5");
    other.m_IpV4Address.m_Address.SetVal("10.6.6.6");
    other.m_Model.SetVal("KLX2-11");
    CFrameBuffer moved(EVT_CHARGEPOINT_ConfigKLX2, other);
    rig.link.OnEvtChargePointConfigHardware(moved.Get());
    EXPECT_EQ("KLX2-11", rig.cp.m_Model.szGetVal());
    EXPECT_EQ("10.0.0.5", rig.cp.m_IpV4Address.m_Address.szGetVal());
    other.m_SerialNumber.SetVal("SN-OTHER");
    other.m_Model.SetVal("KLX2-EVIL");
    CFrameBuffer renamed(EVT_CHARGEPOINT_ConfigKLX2, other);
    rig.link.OnEvtChargePointConfigHardware(renamed.Get());
    EXPECT_EQ("SN-HANDLER", rig.cp.m_SerialNumber.szGetVal());
    EXPECT_EQ("KLX2-11", rig.cp.m_Model.szGetVal());

    DATA_MODEL::CMeasureMID measure(nullptr, "m");
    measure.m_CurrentL1.SetVal(13);
    measure.m_CurrentL2.SetVal(14);
    measure.m_CurrentL3.SetVal(15);
    CFrameBuffer mid(EVT_CHARGEPOINT_MeasureMID, measure);
    rig.link.OnEvtChargePointMeasureMID(mid.Get());
    EXPECT_EQ(13, rig.cp.m_iCurrentL1.iGetVal());
    EXPECT_EQ(15, rig.cp.m_iCurrentL3.iGetVal());

    // A key the unit changed is taken, read-only or not.
    DATA_MODEL::CChangeConfigurationRequest change(nullptr, "c");
    change.m_Key.SetVal("NumberOfConnectors");
    change.m_Value.SetVal("1");
    CFrameBuffer changed(EVT_CHARGEPOINT_ChangeConfiguration, change);
    rig.link.OnEvtChangeConfiguration(changed.Get());
    EXPECT_EQ(1, rig.Keys().m_NumberOfConnectors.iGetVal());
    EXPECT_TRUE(rig.link.m_vWritten.empty());
}

// A unit describes itself again whenever it is asked, also in the middle of
// a transaction (after a reconnection): the unit status then follows its
// connectors, so that a charging unit stays charging for smart charging.
TEST(ChargePointLink, DescriptorKeepsTheStatusOfAConnectorInUse)
{
    struct Case
    {
        const char* c1;
        const char* c2;
        const char* status;
        bool bCharging;
    } cases[] = {
        {"Available", "Available", "Available", false},
        {"Charging", "Available", "Charging", true},
        {"Available", "SuspendedEV", "SuspendedEV", true},
        {"Unavailable", "Charging", "Charging", true},
        {"Faulted", "Available", "Faulted", false},
        {"", "", "Available", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.c1) + "/" + c.c2);
        CHandlerRig rig;
        CDMConfigChargePoint descriptor(nullptr, "descriptor");
        descriptor.m_SerialNumber.SetVal(rig.cp.m_SerialNumber.szGetVal());
        descriptor.m_StatusConnector1.SetVal(c.c1);
        descriptor.m_StatusConnector2.SetVal(c.c2);
        CFrameBuffer frame(EVT_CHARGEPOINT_ConfigKLX2, descriptor);
        rig.link.OnEvtChargePointConfigHardware(frame.Get());
        EXPECT_EQ(c.status, rig.cp.m_Status.szGetVal());
        EXPECT_EQ(c.bCharging, rig.cp.bIsCharging());
    }
}

TEST(ChargePointLink, CommandsCarryTheirRecords)
{
    CHandlerRig rig;
    EXPECT_EQ(0, rig.link.iSendChargingCurrentCmd(16, 3));
    EXPECT_EQ(0, rig.link.iGetMeterValues());
    ASSERT_EQ(2u, rig.link.m_vWritten.size());
    DATA_MODEL::CCmdCurrentMax current(nullptr, "c");
    ASSERT_EQ(CMD_CHARGEPOINT_CurrentMax, rig.link.m_vWritten[0].hdr.command);
    ASSERT_EQ(0, rig.link.m_vWritten[0].iRead(current));
    EXPECT_EQ(16, current.m_CmdCurrentMax.iGetVal());
    EXPECT_EQ(3, current.m_CmdPhaseNbr.iGetVal());
    DATA_MODEL::CTriggerMessageRequest trigger(nullptr, "t");
    ASSERT_EQ(CMD_CHARGEPOINT_TriggerMessage, rig.link.m_vWritten[1].hdr.command);
    EXPECT_EQ(1, rig.link.m_vWritten[1].hdr.user1);
    ASSERT_EQ(0, rig.link.m_vWritten[1].iRead(trigger));
    EXPECT_EQ("MeterValues", trigger.m_RequestedMessage.szGetVal());
    // Only bare names of /tmp are uploaded.
    for (const char* name : {"../etc/shadow", "a/b", "..", "", "x/../../y"})
        EXPECT_EQ(-1, rig.link.iSendTempFile("/update/KLX2_api_rest", name)) << name;
    // A disconnected link says so.
    CDMConfigChargePoint lone(nullptr, "lone");
    EXPECT_EQ(-1, lone.m_WebSocketClient.GetLink().iSendChargingCurrentCmd(16, 3));
}

TEST(ChargePointLink, MidSerialsAndFileHeads)
{
    for (const char* serial : {"R9164050", "R9164053x", "R9164150-1", "R9164152ABC", "R9164153"})
        EXPECT_TRUE(bIsMidMode(serial)) << serial;
    for (const char* serial : {"R916405", "R9164054", "R9164154", "r9164150", "", "XR9164150"})
        EXPECT_FALSE(bIsMidMode(serial)) << serial;
    EXPECT_FALSE(bIsMidMode(nullptr));
    CSingleSandbox single;
    VelmorTest::SandboxRoot root;
    Velmor::iMakeDirectory(root.Path() + "/var/update", 0755);
    std::ofstream(root.Path() + "/var/update/long") << std::string(100, 'x');
    EXPECT_EQ(std::string(31, 'x'), szGetFileContent("/var/update/long"));
    EXPECT_EQ("", szGetFileContent("/var/update/none"));
}
