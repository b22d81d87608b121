// The central system's requests to a charge point: relayed to its unit,
// answered in every case, and the effects the manager keeps for itself.
#include "RequestTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace ZoltTest;
using Clock = std::chrono::steady_clock;

namespace
{

long lMsSince(Clock::time_point t0)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// A unit's answer to GetConfiguration that no small buffer holds: every key
// of a charge point and then some.
std::string szLargeConfigurationAnswer()
{
    Json::Value answer;
    Json::Value& keys = answer["configurationKey"];
    for (int i = 0; i < 60; i++)
    {
        Json::Value key;
        key["key"] = "VendorKeyWithAFairlyLongName" + std::to_string(i);
        key["readonly"] = i % 2 == 0;
        key["value"] = "Energy.Active.Import.Register,Voltage,Current.Import," + std::to_string(i);
        keys.append(key);
    }
    answer["unknownKey"].append("Nope");
    return Velmor::szJsonToText(answer);
}

struct CRelayCase
{
    const char* szAction;
    uint16_t iCommand;
    const char* szRequest;  // the central system's payload
    const char* szAccepted; // a unit's accepting answer, and what the central system gets for it
    const char* szRefused;  // a unit's refusing answer, likewise
    const char* szPreset;   // what the central system gets when the unit stays silent
};

const CRelayCase g_aRelayCases[] = {
    {"ChangeAvailability", 1000, R"({"connectorId":1,"type":"Inoperative"})", R"({"status":"Accepted"})",
     R"({"status":"Scheduled"})", R"({"status":"Rejected"})"},
    {"ChangeConfiguration", 1001, R"({"key":"LightIntensity","value":"80"})", R"({"status":"Accepted"})",
     R"({"status":"Rejected"})", R"({"status":"Rejected"})"},
    {"ClearCache", 1002, "{}", R"({"status":"Accepted"})", R"({"status":"Rejected"})",
     R"({"status":"Rejected"})"},
    {"DataTransfer", 1003, R"({"vendorId":"PLXO","messageId":"m1","data":"hello"})",
     R"({"status":"Accepted","data":"ok"})", R"({"status":"UnknownVendorId"})", R"({"status":"Rejected"})"},
    {"GetConfiguration", 1004, R"({"key":["HeartbeatInterval","Nope"]})",
     R"({"configurationKey":[{"key":"HeartbeatInterval","readonly":false,"value":"300"}],"unknownKey":["Nope"]})",
     nullptr /* the large answer */, "{}"},
    {"RemoteStartTransaction", 1005, R"({"connectorId":1,"idTag":"TAG1"})", R"({"status":"Accepted"})",
     R"({"status":"Rejected"})", R"({"status":"Rejected"})"},
    {"RemoteStopTransaction", 1006, R"({"transactionId":42})", R"({"status":"Accepted"})",
     R"({"status":"Rejected"})", R"({"status":"Rejected"})"},
    {"Reset", 1007, R"({"type":"Soft"})", R"({"status":"Accepted"})", R"({"status":"Rejected"})",
     R"({"status":"Rejected"})"},
    {"UnlockConnector", 1008, R"({"connectorId":1})", R"({"status":"Unlocked"})",
     R"({"status":"UnlockFailed"})", R"({"status":"NotSupported"})"},
    // The unit's last version is what the manager answers without the unit.
    {"GetLocalListVersion", 1011, "{}", R"({"listVersion":5})", R"({"listVersion":0})",
     R"({"listVersion":0})"},
    {"SendLocalList", 1012,
     R"({"listVersion":3,"updateType":"Full","localAuthorizationList":[{"idTag":"A1","idTagInfo":{"status":"Accepted"}}]})",
     R"({"status":"Accepted"})", R"({"status":"Failed"})", R"({"status":"NotSupported"})"},
    {"CancelReservation", 1013, R"({"reservationId":7})", R"({"status":"Accepted"})",
     R"({"status":"Rejected"})", R"({"status":"Rejected"})"},
    {"ReserveNow", 1014,
     R"({"connectorId":1,"expiryDate":"2030-01-01T00:00:00Z","idTag":"TAG1","reservationId":7})",
     R"({"status":"Accepted"})", R"({"status":"Occupied"})", R"({"status":"Rejected"})"},
    {"ClearChargingProfile", 1015, R"({"id":3})", R"({"status":"Accepted"})", R"({"status":"Unknown"})",
     R"({"status":"Unknown"})"},
    {"GetCompositeSchedule", 1016, R"({"connectorId":1,"duration":3600})", R"({"status":"Accepted"})",
     R"({"status":"Rejected"})", R"({"status":"Rejected"})"},
    {"SetChargingProfile", 1017,
     R"({"connectorId":1,"csChargingProfiles":{"chargingProfileId":1,"stackLevel":0,"chargingProfilePurpose":"TxDefaultProfile","chargingProfileKind":"Absolute","chargingSchedule":{"chargingRateUnit":"A","chargingSchedulePeriod":[{"startPeriod":0,"limit":16}]}}})",
     R"({"status":"Accepted"})", R"({"status":"Rejected"})", R"({"status":"NotSupported"})"},
    {"TriggerMessage", 1018, R"({"requestedMessage":"StatusNotification","connectorId":1})",
     R"({"status":"Accepted"})", R"({"status":"Rejected"})", R"({"status":"NotImplemented"})"},
};

// Each action with the unit accepting, refusing and silent: the command that
// reaches the unit and the record it carries, then what the central system
// is answered (the preset status after the 15 s the unit is given).
TEST(OcppRequests, EveryActionIsRelayedAndAlwaysAnswered)
{
    for (const CRelayCase& c : g_aRelayCases)
    {
        SCOPED_TRACE(c.szAction);
        CRequestSite site;
        ASSERT_TRUE(site.bStart());
        const std::string szRefused = c.szRefused ? c.szRefused : szLargeConfigurationAnswer();
        const Json::Value sent = ParseJson(c.szRequest);
        struct Mode
        {
            const char* szName;
            std::string szUnitAnswer;
            std::string szExpected;
        };
        const Mode modes[] = {
            {"accepting", c.szAccepted, c.szAccepted},
            {"refusing", szRefused, szRefused},
            {"silent", "", c.szPreset},
        };
        for (const Mode& m : modes)
        {
            SCOPED_TRACE(m.szName);
            ASSERT_TRUE(site.bLinkUp());
            site.unit.ClearReceived();
            site.unit.Script(c.iCommand, m.szUnitAnswer);
            Clock::time_point t0 = Clock::now();
            Json::Value answer = site.Call(c.szAction, c.szRequest);
            ASSERT_FALSE(answer.isNull());
            EXPECT_TRUE(bContains(answer, ParseJson(m.szExpected))) << Velmor::szJsonToText(answer);
            std::vector<CScriptedUnit::CReceived> received = site.unit.Received();
            ASSERT_EQ(1u, received.size());
            EXPECT_EQ(c.iCommand, received[0].iCommand);
            EXPECT_TRUE(bContains(received[0].payload, sent)) << Velmor::szJsonToText(received[0].payload);
            if (m.szUnitAnswer.empty())
            {
                // 15 s, 100 times faster; then the link is closed and comes back.
                EXPECT_GE(lMsSince(t0), 140);
                EXPECT_TRUE(site.bLinkUp());
            }
        }
    }
}

// A frame that cannot be decoded reaches no unit and is still answered, with
// the preset status and the id as far as it was read.
// A request that does not decode reaches no unit: it gets a CALLERROR that
// tells why, or with CALLERRORs off the action's preset answer.
TEST(OcppRequests, UndecodableRequestsAreAnsweredWithACallErrorOrTheirPresetStatus)
{
    {
        CRequestSite site;
        ASSERT_TRUE(site.bStart());
        for (const CRelayCase& c : g_aRelayCases)
        {
            SCOPED_TRACE(c.szAction);
            site.unit.Script(c.iCommand, c.szAccepted);
            EXPECT_EQ("FormationViolation", site.Call(c.szAction, "\"not an object\"")["errorCode"].asString());
        }
        EXPECT_EQ("TypeConstraintViolation",
                  site.CallRaw("Reset", R"([2,"r-1","Reset",{"type":17}])", "r-1")["errorCode"].asString());
        EXPECT_EQ("PropertyConstraintViolation",
                  site.CallRaw("Reset", R"([2,"r-2","Reset",{"type":"So\nft"}])", "r-2")["errorCode"].asString());
        // Without a text id nothing can be answered.
        EXPECT_TRUE(site.CallRaw("Reset", R"([2,17,"Reset",{"type":17}])", "", 300).isNull());
        EXPECT_TRUE(site.unit.Received().empty());
    }
    CCallErrorsOff off;
    CRequestSite site;
    ASSERT_TRUE(site.bStart());
    for (const CRelayCase& c : g_aRelayCases)
    {
        SCOPED_TRACE(c.szAction);
        site.unit.Script(c.iCommand, c.szAccepted);
        Json::Value answer = site.Call(c.szAction, "\"not an object\"");
        ASSERT_FALSE(answer.isNull());
        EXPECT_TRUE(bContains(answer, ParseJson(c.szPreset))) << Velmor::szJsonToText(answer);
    }
    Json::Value answer = site.CallRaw("Reset", R"([2,"r-1","Reset",{"type":17}])", "r-1");
    EXPECT_EQ(ParseJson(R"({"status":"Rejected"})"), answer);
    // Without a text id only an empty one can be answered.
    answer = site.CallRaw("Reset", R"([2,17,"Reset",{"type":"Soft"}])", "");
    EXPECT_EQ(ParseJson(R"({"status":"Rejected"})"), answer);
    EXPECT_TRUE(site.unit.Received().empty());
}

// Statuses that are not the action's never reach the central system.
TEST(OcppRequests, AUnitStatusOutsideTheActionsValuesGivesThePresetOne)
{
    CRequestSite site;
    ASSERT_TRUE(site.bStart());
    site.unit.Script(CMD_CHARGEPOINT_Reset, R"({"status":"Bogus"})");
    EXPECT_EQ(ParseJson(R"({"status":"Rejected"})"), site.Call("Reset", R"({"type":"Hard"})"));
    site.unit.Script(CMD_CHARGEPOINT_UnlockConnector, "{}");
    EXPECT_EQ(ParseJson(R"({"status":"NotSupported"})"),
              site.Call("UnlockConnector", R"({"connectorId":2})"));
    site.unit.Script(CMD_CHARGEPOINT_GetLocalListVersion, "{}");
    EXPECT_EQ(ParseJson(R"({"listVersion":0})"), site.Call("GetLocalListVersion", "{}"));
}

TEST(OcppRequests, ChangeConfigurationAppliesTheUnitsAcceptanceToTheManagersCopy)
{
    struct Case
    {
        const char* szKey;
        const char* szValue;
        const char* szUnit;     // the unit's status
        const char* szAnswered; // what the central system gets
        bool bSaved;
    };
    const Case cases[] = {
        {"HeartbeatInterval", "120", "Accepted", "Accepted", true},
        {"NumberOfConnectors", "4", "Accepted", "Rejected", true}, // read-only in the manager's copy
        {"NoSuchKey", "1", "Accepted", "NotSupported", true},
        {"LightIntensity", "10", "Rejected", "Rejected", false},
        {"LightIntensity", "10", "RebootRequired", "RebootRequired", false},
    };
    CRequestSite site;
    ASSERT_TRUE(site.bStart());
    DATA_MODEL::CConfigurationKey& keys = site.rig->Keys();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.szKey) + " " + c.szUnit);
        site.unit.Script(CMD_CHARGEPOINT_ChangeConfiguration,
                         std::string("{\"status\":\"") + c.szUnit + "\"}");
        site.Settle();
        int iSaves = site.saves.iSaves();
        Json::Value answer = site.Call("ChangeConfiguration", std::string("{\"key\":\"") + c.szKey +
                                                                  "\",\"value\":\"" + c.szValue + "\"}");
        EXPECT_EQ(c.szAnswered, answer["status"].asString());
        site.Settle();
        EXPECT_EQ(c.bSaved, site.saves.iSaves() > iSaves);
    }
    EXPECT_EQ(120, keys.m_HeartbeatInterval.iGetVal());
    EXPECT_EQ(2, keys.m_NumberOfConnectors.iGetVal());
    EXPECT_EQ(50, keys.m_LightIntensity.iGetVal());
}

TEST(OcppRequests, AcceptedClearCacheLeavesExactlyTheFixedTag)
{
    CRequestSite site;
    ASSERT_TRUE(site.bStart());
    DATA_MODEL::CDMContainerIdTagInfo& cache = site.Record().m_DMCacheAuthorizationList;
    for (const char* szTag : {"T1", "T2", "7093"})
        cache.pAddIdTag(szTag, time(nullptr) + 3600, "", "Blocked");
    const int iCached = cache.iGetSize();

    site.unit.Script(CMD_CHARGEPOINT_ClearCache, R"({"status":"Rejected"})");
    EXPECT_EQ("Rejected", site.Call("ClearCache", "{}")["status"].asString());
    EXPECT_EQ(iCached, cache.iGetSize());
    site.Settle();
    EXPECT_EQ(0, site.saves.iSaves());

    site.unit.Script(CMD_CHARGEPOINT_ClearCache, R"({"status":"Accepted"})");
    EXPECT_EQ("Accepted", site.Call("ClearCache", "{}")["status"].asString());
    ASSERT_EQ(1, cache.iGetSize());
    DATA_MODEL::CDMAuthorizationData* pEntry = cache.pGetElementAt(0);
    EXPECT_EQ("7093", pEntry->m_IdTag.szGetVal());
    EXPECT_EQ("Accepted", pEntry->m_IdTagInfo.m_Status.szGetVal());
    EXPECT_TRUE(pEntry->m_IdTagInfo.m_ExpiryDate.bIsNull());
    site.Settle();
    EXPECT_GE(site.saves.iSaves(), 1);
}

std::string szLocalList(int iVersion, const char* szType, int iFirst, int iCount, const char* szStatus)
{
    Json::Value request;
    request["listVersion"] = iVersion;
    request["updateType"] = szType;
    Json::Value& list = request["localAuthorizationList"];
    list = Json::Value(Json::arrayValue);
    for (int i = iFirst; i < iFirst + iCount; i++)
    {
        Json::Value entry;
        entry["idTag"] = "TAG" + std::to_string(i);
        if (szStatus) entry["idTagInfo"]["status"] = szStatus;
        list.append(entry);
    }
    return Velmor::szJsonToText(request);
}

std::vector<std::string> Tags(const DATA_MODEL::CDMContainerIdTagInfo& list)
{
    std::vector<std::string> tags;
    for (int i = 0; i < list.iGetSize(); i++)
        tags.push_back(list.pGetElementAt(i)->m_IdTag.szGetVal());
    return tags;
}

// The stored list follows Full and Differential updates; the unit gets the
// first 20 entries of the stored list with its version.
TEST(OcppRequests, SendLocalListUpdatesTheStoredListAndPushesItsHead)
{
    CRequestSite site;
    ASSERT_TRUE(site.bStart());
    CDMSendLocalListRequest& stored = site.Record().m_SendLocalListRequest;
    site.unit.Script(CMD_CHARGEPOINT_SendLocalList, R"({"status":"Accepted"})");

    EXPECT_EQ("Accepted",
              site.Call("SendLocalList", szLocalList(1, "Full", 0, 30, "Accepted"))["status"].asString());
    EXPECT_EQ(1, stored.m_ListVersion.iGetVal());
    EXPECT_EQ(30, stored.m_LocalAuthorizationList.iGetSize());
    std::vector<CScriptedUnit::CReceived> received = site.unit.Received();
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(1, received[0].payload["listVersion"].asInt());
    ASSERT_EQ(20u, received[0].payload["localAuthorizationList"].size());
    EXPECT_EQ("TAG0", received[0].payload["localAuthorizationList"][0]["idTag"].asString());
    EXPECT_EQ("TAG19", received[0].payload["localAuthorizationList"][19]["idTag"].asString());

    // Differential: TAG0 blocked, TAG1 withdrawn (no idTagInfo), TAG30 added.
    site.unit.ClearReceived();
    Json::Value diff = ParseJson(szLocalList(2, "Differential", 30, 1, "Accepted"));
    diff["localAuthorizationList"].append(ParseJson(R"({"idTag":"TAG0","idTagInfo":{"status":"Blocked"}})"));
    diff["localAuthorizationList"].append(ParseJson(R"({"idTag":"TAG1"})"));
    EXPECT_EQ("Accepted", site.Call("SendLocalList", Velmor::szJsonToText(diff))["status"].asString());
    EXPECT_EQ(2, stored.m_ListVersion.iGetVal());
    std::vector<std::string> tags = Tags(stored.m_LocalAuthorizationList);
    ASSERT_EQ(30u, tags.size());
    EXPECT_EQ("TAG0", tags[0]);
    EXPECT_EQ("TAG2", tags[1]);
    EXPECT_EQ("TAG30", tags.back());
    EXPECT_EQ("Blocked", stored.m_LocalAuthorizationList.pFindIdTag("TAG0")->m_IdTagInfo.m_Status.szGetVal());
    received = site.unit.Received();
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(2, received[0].payload["listVersion"].asInt());
    ASSERT_EQ(20u, received[0].payload["localAuthorizationList"].size());
    EXPECT_EQ("TAG2", received[0].payload["localAuthorizationList"][1]["idTag"].asString());

    // Full replaces; a silent unit changes nothing of that.
    site.unit.Script(CMD_CHARGEPOINT_SendLocalList, "");
    EXPECT_EQ("NotSupported",
              site.Call("SendLocalList", szLocalList(3, "Full", 100, 2, "Accepted"))["status"].asString());
    EXPECT_EQ(3, stored.m_ListVersion.iGetVal());
    EXPECT_EQ((std::vector<std::string>{"TAG100", "TAG101"}), Tags(stored.m_LocalAuthorizationList));
    site.Settle();
    EXPECT_GE(site.saves.iSaves(), 1);
}

TEST(OcppRequests, GetLocalListVersionStoresTheUnitsVersion)
{
    CRequestSite site;
    ASSERT_TRUE(site.bStart());
    CDMSendLocalListRequest& stored = site.Record().m_SendLocalListRequest;
    site.unit.Script(CMD_CHARGEPOINT_GetLocalListVersion, R"({"listVersion":7})");
    EXPECT_EQ(7, site.Call("GetLocalListVersion", "{}")["listVersion"].asInt());
    EXPECT_EQ(7, stored.m_ListVersion.iGetVal());
    site.unit.Script(CMD_CHARGEPOINT_GetLocalListVersion, "");
    EXPECT_EQ(7, site.Call("GetLocalListVersion", "{}")["listVersion"].asInt());
}

std::string szProfile(int iId, int iPeriods)
{
    Json::Value request = ParseJson(
        R"({"connectorId":1,"csChargingProfiles":{"stackLevel":0,"chargingProfilePurpose":"TxDefaultProfile",
            "chargingProfileKind":"Absolute","chargingSchedule":{"chargingRateUnit":"A"}}})");
    Json::Value& profile = request["csChargingProfiles"];
    profile["chargingProfileId"] = iId;
    if (iId == 1) profile["validFrom"] = "2030-01-01T00:00:00Z";
    for (int i = 0; i < iPeriods; i++)
    {
        Json::Value period;
        period["startPeriod"] = i * 600;
        period["limit"] = 16 + i;
        profile["chargingSchedule"]["chargingSchedulePeriod"].append(period);
    }
    return Velmor::szJsonToText(request);
}

// The stored profile is the last one the unit answered, nothing of an
// earlier one mixed in; clearing empties it whatever the unit says; both
// are saved.
TEST(OcppRequests, ChargingProfilesAreStoredAndCleared)
{
    CRequestSite site;
    ASSERT_TRUE(site.bStart());
    CDMSetChargingProfileRequest& stored = site.Record().m_SetChargingProfileRequest;
    DATA_MODEL::CDMChargingProfile& profile = stored.m_CsChargingProfiles;
    site.unit.Script(CMD_CHARGEPOINT_SetChargingProfile, R"({"status":"Accepted"})");
    EXPECT_EQ("Accepted", site.Call("SetChargingProfile", szProfile(1, 3))["status"].asString());
    EXPECT_EQ(1, profile.m_ChargingProfileId.iGetVal());
    EXPECT_EQ(3, profile.m_ChargingSchedule.m_ChargingSchedulePeriod.iGetSize());
    EXPECT_FALSE(profile.m_ValidFrom.bIsNull());
    site.Settle();
    int iSaves = site.saves.iSaves();
    EXPECT_GE(iSaves, 1);

    EXPECT_EQ("Accepted", site.Call("SetChargingProfile", szProfile(2, 1))["status"].asString());
    EXPECT_EQ(2, profile.m_ChargingProfileId.iGetVal());
    ASSERT_EQ(1, profile.m_ChargingSchedule.m_ChargingSchedulePeriod.iGetSize());
    EXPECT_FLOAT_EQ(16.0f,
                    profile.m_ChargingSchedule.m_ChargingSchedulePeriod.pGetElementAt(0)->m_Limit.iGetVal());
    EXPECT_TRUE(profile.m_ValidFrom.bIsNull());

    // A unit that does not answer: nothing is stored or saved.
    site.unit.Script(CMD_CHARGEPOINT_SetChargingProfile, "");
    site.Settle();
    iSaves = site.saves.iSaves();
    EXPECT_EQ("NotSupported", site.Call("SetChargingProfile", szProfile(3, 2))["status"].asString());
    EXPECT_EQ(2, profile.m_ChargingProfileId.iGetVal());
    site.Settle();
    EXPECT_EQ(iSaves, site.saves.iSaves());

    ASSERT_TRUE(site.bLinkUp());
    site.unit.Script(CMD_CHARGEPOINT_ClearChargingProfile, "");
    EXPECT_EQ("Unknown", site.Call("ClearChargingProfile", "{}")["status"].asString());
    EXPECT_EQ(0, profile.m_ChargingSchedule.m_ChargingSchedulePeriod.iGetSize());
    site.Settle();
    EXPECT_GT(site.saves.iSaves(), iSaves);
}

// A triggered BootNotification makes the unit's next boot go to the central
// system at once; a pending BootNotification is retried at once.
TEST(OcppRequests, TriggerMessageBootNotification)
{
    // Before the site: its central system's thread may still call the
    // script while the site goes.
    std::atomic<int> boots{0};
    CRequestSite site;
    site.cs.SetScript(
        [&](const Json::Value& call, std::vector<std::string>& texts)
        {
            if (call[2].asString() != "BootNotification" || boots++ > 0) return false;
            texts.push_back("[3,\"%ID%\",{\"status\":\"Pending\",\"currentTime\":\"" +
                            CTestCentralSystem::szNow() + "\",\"interval\":10000}]");
            return true;
        });
    ASSERT_TRUE(site.cs.bRunning() && site.unit.bStart());
    site.rig->Configure(site.cs.iPort());
    ASSERT_TRUE(site.rig->bConnectLink(site.unit));
    ASSERT_TRUE(site.rig->bStartSession());
    // Pending for 10000 s (100 s here, twenty times the 5 s allowed below):
    // the trigger ends the wait.
    ASSERT_TRUE(bWaitUntil([&] { return site.Client().iGetBootNotificationState() == 1; }, 5000));
    site.unit.Script(CMD_CHARGEPOINT_TriggerMessage, R"({"status":"Accepted"})");
    Clock::time_point t0 = Clock::now();
    EXPECT_EQ("Accepted",
              site.Call("TriggerMessage", R"({"requestedMessage":"BootNotification"})")["status"].asString());
    ASSERT_TRUE(site.cs.bWaitForCalls("BootNotification", 2, 5000));
    EXPECT_LT(lMsSince(t0), 5000);
    ASSERT_TRUE(bWaitUntil([&] { return site.Client().bGetOcppConnected(); }, 5000));

    // The unit boots again after the trigger: that boot goes out at once.
    EXPECT_EQ("Accepted",
              site.Call("TriggerMessage", R"({"requestedMessage":"BootNotification"})")["status"].asString());
    size_t before = site.cs.Calls("BootNotification").size();
    site.Client().ResetBootNotificationState();
    // Sent by the session's run thread as soon as it sees it.
    ASSERT_TRUE(site.cs.bWaitForCalls("BootNotification", before + 1, 5000));
    EXPECT_EQ(0, site.Client().iGetBootNotificationState());
    // Without a trigger a boot of the unit only starts a new session.
    site.Client().ResetBootNotificationState();
    EXPECT_EQ(before + 1, site.cs.Calls("BootNotification").size());
    EXPECT_EQ(2, site.Client().iGetBootNotificationState());
}

// The master unit's reset restarts the box too (whatever the unit answers);
// another unit's reset does not.
TEST(OcppRequests, ResetOfTheMasterUnitSchedulesTheRestart)
{
    struct Case
    {
        bool bMaster;
        const char* szUnit;
        const char* szAnswered;
    };
    const Case cases[] = {{true, R"({"status":"Accepted"})", "Accepted"},
                          {true, "", "Rejected"},
                          {false, R"({"status":"Accepted"})", "Accepted"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.bMaster ? "master " : "other ") + c.szUnit);
        CRequestSite site;
        site.Record().m_Master.SetVal(c.bMaster);
        ASSERT_TRUE(site.bStart());
        site.shell.Clear();
        site.unit.Script(CMD_CHARGEPOINT_Reset, c.szUnit);
        EXPECT_EQ(c.szAnswered, site.Call("Reset", R"({"type":"Hard"})")["status"].asString());
        std::vector<std::string> commands = site.shell.Commands();
        if (c.bMaster)
            EXPECT_EQ(std::vector<std::string>{"echo \"sleep 5 ; reboot\" | at now"}, commands);
        else
            EXPECT_TRUE(commands.empty());
    }
}

} // namespace
