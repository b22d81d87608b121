// OCPP-J framing: building and decoding CALL, CALLRESULT and CALLERROR.
#include <libDataModel/CAuthorizeResponse.h>
#include <libDataModel/CBootNotificationResponse.h>
#include <libDataModel/CDMContainerIdTagInfo.h>
#include <libDataModel/CChangeAvailabilityRequest.h>
#include <libDataModel/CChangeConfigurationRequest.h>
#include <libDataModel/CDataTransferRequest.h>
#include <libDataModel/CHeartbeatRequest.h>
#include <libDataModel/CMessageErrorOCPP.h>
#include <libDataModel/CRemoteStartTransactionRequest.h>
#include <libDataModel/CReserveNowRequest.h>
#include <libDataModel/CResetRequest.h>
#include <libDataModel/CSetChargingProfileRequest.h>
#include <libDataModel/CStartTransactionResponse.h>
#include <libDataModel/CStatusNotificationRequest.h>
#include <libDataModel/CTriggerMessageRequest.h>
#include <libDataModel/CWebSocketCallback.h>

#include <libVelmor/CSerialize.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace DATA_MODEL;

namespace
{

TEST(Framing, BuildingGivesFourThreeOrFiveElements)
{
    CHeartbeatRequest heartbeat(nullptr, "CHeartbeatRequest");
    heartbeat.SetUniqueId("2");
    Json::Value root;
    std::string text;
    heartbeat.BuildJson(root, &text);
    EXPECT_EQ("[2,\"2\",\"Heartbeat\",{}]\n", text);

    CStatusNotificationRequest status(nullptr, "s");
    status.m_ErrorCode.SetNull(true);
    status.m_Info.SetNull(true);
    status.m_VendorErrorCode.SetNull(true);
    status.m_VendorId.SetNull(true);
    status.m_ConnectorId.SetNull(true);
    status.SetUniqueId("7");
    status.BuildJson(root, &text);
    EXPECT_EQ(4u, root.size());
    EXPECT_EQ(Json::Value(Json::objectValue), root[3]) << "all fields null: an empty object";

    CBootNotificationResponse empty(nullptr, "r");
    for (Velmor::CObjectData* p : empty.GetChildren()) p->SetNull(true);
    empty.SetUniqueId("abc");
    empty.BuildJson(root, &text);
    EXPECT_EQ("[3,\"abc\",{}]\n", text);

    CMessageErrorOCPP error(nullptr, "CMessageErrorOCPP");
    error.SetUniqueId("9");
    error.BuildJson(root, &text);
    EXPECT_EQ("[4,\"9\",\"XXXX\",\"?\",{}]\n", text);
}

TEST(Framing, CallDecodingMatchesItsAction)
{
    const char* reset = R"([2,"19223201","Reset",{"type":"Soft"}])";
    Json::Value root;
    CResetRequest request(nullptr, "CResetRequest");
    EXPECT_EQ(0, request.DecodeJson(root, reset));
    EXPECT_EQ("Soft", request.m_Type.szGetVal());
    EXPECT_STREQ("19223201", request.szGetUniqueId());
    EXPECT_EQ(CMessageOCPP::CALL, request.iGetMsgTypeId());
    CChangeAvailabilityRequest other(nullptr, "CChangeAvailabilityRequest");
    EXPECT_EQ(-1, other.DecodeJson(root, reset)) << "another action";
    CResetRequest quoted(nullptr, "q");
    EXPECT_EQ(0, quoted.DecodeJson(root, R"([2,"1","\"Reset\"",{"type":"Hard"}])")) << "quotes around the action";
    EXPECT_EQ("Hard", quoted.m_Type.szGetVal());
    CResetRequest noPayload(nullptr, "n");
    EXPECT_EQ(0, noPayload.DecodeJson(root, R"([2,"1","Reset"])"));
    EXPECT_TRUE(noPayload.m_Type.bIsNull());
    struct Case
    {
        const char* text;
        int32_t type;
    };
    const Case refused[] = {
        {R"(["2","1","Reset",{}])", 0}, {R"([2,"","Reset",{}])", 2},   {R"([2,5,"Reset",{}])", 2},
        {R"([2,"1"])", 2},              {R"([3,"1","Reset",{}])", 3}, {R"([2,"1","reset",{}])", 2},
        {"not json", 0},                {R"([2,"1","Reset",{"type":5}])", 2},
    };
    for (const Case& c : refused)
    {
        CResetRequest r(nullptr, "r");
        EXPECT_NE(0, r.DecodeJson(root, c.text)) << c.text;
        EXPECT_EQ(c.type, r.iGetMsgTypeId()) << c.text;
    }
}

TEST(Framing, ResultAndErrorDecoding)
{
    Json::Value root;
    CBootNotificationResponse response(nullptr, "r");
    EXPECT_EQ(0, response.DecodeJson(root, R"([3,"42"])")) << "no payload: fields unchanged";
    EXPECT_EQ(30, response.m_Interval.iGetVal());
    EXPECT_STREQ("42", response.szGetUniqueId());
    EXPECT_EQ(-1, response.DecodeJson(root, R"([3,""])"));
    EXPECT_EQ(-1, response.DecodeJson(root, R"([2,"42",{}])"));
    EXPECT_EQ(0, response.DecodeJson(
                     root, R"([3,"\"43\"",{"currentTime":"2024-05-01T10:00:00.000Z","interval":600,"status":"Accepted"}])"));
    EXPECT_STREQ("43", response.szGetUniqueId()) << "quotes removed from the id";
    EXPECT_EQ(600, response.m_Interval.iGetVal());
    EXPECT_EQ(1714557600, response.m_CurrentTime.tmGetVal());
    EXPECT_NE(0, response.DecodeJson(root, R"([3,"44",{"interval":0}])")) << "below its minimum";
    EXPECT_LT(response.DecodeJson(root, R"([3,"44",{"interval":"ten"}])"), 0);

    CMessageErrorOCPP error(nullptr, "CMessageErrorOCPP");
    EXPECT_EQ(0, error.DecodeJson(root, R"([4,"5","NotImplemented","no such action",{}])"));
    EXPECT_EQ("NotImplemented", error.szGetErrorCode());
    EXPECT_EQ("no such action", error.szGetErrorDescription());
    EXPECT_EQ(-1, error.DecodeJson(root, R"([4,"5","NotImplemented",""])")) << "empty description";
    EXPECT_EQ(-1, error.DecodeJson(root, R"([4,"5","","text"])"));
    EXPECT_EQ(0, error.DecodeJson(root, R"([4,"6","AnyCodeAtAll","kept as sent"])"));
    EXPECT_EQ("AnyCodeAtAll", error.szGetErrorCode());
}

// A text of a message may reach a file or a command: control characters are
// refused, except in the free text of a data transfer.
TEST(Framing, ControlCharactersOnlyInFreeText)
{
    Json::Value root;
    CChangeConfigurationRequest change(nullptr, "c");
    EXPECT_NE(0, change.DecodeJson(root, R"([2,"1","ChangeConfiguration",{"key":"K","value":"600\n;reboot"}])"));
    EXPECT_NE(0, change.DecodeJson(root, R"([2,"1","ChangeConfiguration",{"key":"K\u0000","value":"600"}])"));
    EXPECT_EQ(0, change.DecodeJson(root, R"([2,"1","ChangeConfiguration",{"key":"K","value":"600"}])"));
    CDataTransferRequest data(nullptr, "d");
    EXPECT_EQ(0, data.DecodeJson(root, R"([2,"2","DataTransfer",{"vendorId":"V","data":"{\n\t\"a\": 1\n}"}])"));
    EXPECT_EQ("{\n\t\"a\": 1\n}", data.m_Data.szGetVal());
    EXPECT_NE(0, data.DecodeJson(root, R"([2,"3","DataTransfer",{"vendorId":"V\n","data":"x"}])"));
}

// A refused CALL tells why: the frame, a member of the wrong JSON type
// (also inside a nested record or where a list is expected), or a member
// whose type fits but whose value does not.
TEST(Framing, RefusedCallTellsTheFault)
{
    const struct
    {
        const char* szText;
        CMessageOCPP::eDecodeFault eFault;
    } aCases[] = {
        {R"([2,"1","RemoteStartTransaction",{"idTag":"A"})", CMessageOCPP::FAULT_FORMATION},
        {R"([2,"","RemoteStartTransaction",{"idTag":"A"}])", CMessageOCPP::FAULT_FORMATION},
        {R"([2,"1","Reset",{"idTag":"A"}])", CMessageOCPP::FAULT_FORMATION},
        {R"([2,"1","RemoteStartTransaction",{"idTag":7}])", CMessageOCPP::FAULT_TYPE},
        {R"([2,"1","RemoteStartTransaction",{"idTag":"A","connectorId":"one"}])", CMessageOCPP::FAULT_TYPE},
        {R"([2,"1","RemoteStartTransaction",{"idTag":"A","chargingProfile":[]}])", CMessageOCPP::FAULT_TYPE},
        {R"([2,"1","RemoteStartTransaction",{"idTag":"A","chargingProfile":{"chargingProfileId":"x"}}])",
         CMessageOCPP::FAULT_TYPE},
        {R"([2,"1","RemoteStartTransaction",{"idTag":"A\nB"}])", CMessageOCPP::FAULT_PROPERTY},
        {R"([2,"1","RemoteStartTransaction",{"idTag":"A","connectorId":99999999999}])",
         CMessageOCPP::FAULT_PROPERTY},
    };
    for (const auto& c : aCases)
    {
        CRemoteStartTransactionRequest request(nullptr, "r");
        Json::Value root;
        EXPECT_NE(0, request.DecodeJson(root, c.szText)) << c.szText;
        EXPECT_EQ(c.eFault, request.eGetDecodeFault()) << c.szText;
    }
}

TEST(Framing, RecordCreatedNullAppearsOnlyOnceAnswered)
{
    CStartTransactionResponse response(nullptr, "r");
    response.SetUniqueId("3");
    Json::Value root;
    std::string text;
    response.BuildJson(root, &text);
    EXPECT_FALSE(root[2].isMember("idTagInfo"));
    EXPECT_EQ(0, response.DecodeJson(root, R"([3,"3",{"idTagInfo":{"status":"Blocked"},"transactionId":77}])"));
    response.BuildJson(root, &text);
    EXPECT_EQ("Blocked", root[2]["idTagInfo"]["status"].asString());
    EXPECT_EQ(77, root[2]["transactionId"].asInt());
}

// Dates after 2038 in the central system's texts (a badge valid for 15
// years, a reservation, a charging profile) keep their value through the
// decoding, the binary encoding toward the unit and back, and the text built
// again; an entry of the authorisation cache expiring then is still valid.
TEST(Framing, DatesAfter2038SurviveTextsAndTheBinaryEncoding)
{
    using Dates = std::vector<const Velmor::CDateTime*>;
    struct Case
    {
        const char* szText;
        std::function<std::unique_ptr<CMessageOCPP>()> make;
        std::function<Dates(CMessageOCPP&)> dates;
        std::vector<long long> expected;
        std::vector<std::vector<std::string>> paths; // in the built payload
    } cases[] = {
        {R"([3,"1",{"idTagInfo":{"status":"Accepted","expiryDate":"2040-01-01T00:00:00Z"}}])",
         [] { return std::make_unique<CAuthorizeResponse>(nullptr, "r"); },
         [](CMessageOCPP& m) { return Dates{&static_cast<CAuthorizeResponse&>(m).m_IdTagInfo.m_ExpiryDate}; },
         {2208988800LL},
         {{"idTagInfo", "expiryDate"}}},
        {R"([2,"2","ReserveNow",{"connectorId":1,"expiryDate":"2040-06-30T12:00:00Z","idTag":"T","reservationId":5}])",
         [] { return std::make_unique<CReserveNowRequest>(nullptr, "r"); },
         [](CMessageOCPP& m) { return Dates{&static_cast<CReserveNowRequest&>(m).m_ExpiryDate}; },
         {2224670400LL},
         {{"expiryDate"}}},
        {R"([2,"3","SetChargingProfile",{"connectorId":1,"csChargingProfiles":{"chargingProfileId":7,"stackLevel":0,)"
         R"("chargingProfilePurpose":"TxDefaultProfile","chargingProfileKind":"Absolute",)"
         R"("validFrom":"2039-01-01T00:00:00Z","validTo":"2106-02-07T06:28:16Z",)"
         R"("chargingSchedule":{"startSchedule":"2040-01-01T00:00:00Z","chargingRateUnit":"A",)"
         R"("chargingSchedulePeriod":[{"startPeriod":0,"limit":16.0}]}}}])",
         [] { return std::make_unique<CSetChargingProfileRequest>(nullptr, "r"); },
         [](CMessageOCPP& m) {
             CDMChargingProfile& p = static_cast<CSetChargingProfileRequest&>(m).m_CsChargingProfiles;
             return Dates{&p.m_ValidFrom, &p.m_ValidTo, &p.m_ChargingSchedule.m_StartSchedule};
         },
         {2177452800LL, 4294967296LL, 2208988800LL},
         {{"csChargingProfiles", "validFrom"},
          {"csChargingProfiles", "validTo"},
          {"csChargingProfiles", "chargingSchedule", "startSchedule"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szText);
        std::unique_ptr<CMessageOCPP> decoded = c.make();
        Json::Value root;
        ASSERT_EQ(0, decoded->DecodeJson(root, c.szText));
        Dates dates = c.dates(*decoded);
        for (size_t i = 0; i < dates.size(); i++)
            EXPECT_EQ(c.expected[i], static_cast<long long>(dates[i]->tmGetVal())) << i;

        Velmor::ustring bytes;
        Velmor::CSerialize writer(&bytes, true, false, true);
        ASSERT_EQ(0, decoded->iSerialize(writer));
        std::unique_ptr<CMessageOCPP> unit = c.make();
        Velmor::CSerialize reader(&bytes, false, false, true);
        ASSERT_EQ(0, unit->iSerialize(reader));
        dates = c.dates(*unit);
        for (size_t i = 0; i < dates.size(); i++)
            EXPECT_EQ(c.expected[i], static_cast<long long>(dates[i]->tmGetVal())) << i;

        std::string text;
        unit->BuildJson(root, &text);
        Json::Value sent;
        ASSERT_TRUE(Json::Reader().parse(c.szText, sent)) << c.szText;
        const Json::Value& built = root[root.size() - 1];
        const Json::Value& given = sent[sent.size() - 1];
        for (const std::vector<std::string>& path : c.paths)
        {
            const Json::Value* b = &built;
            const Json::Value* g = &given;
            for (const std::string& key : path)
            {
                b = &(*b)[key];
                g = &(*g)[key];
            }
            EXPECT_EQ(g->asString(), b->asString()) << text;
        }
    }

    CDMContainerIdTagInfo cache(nullptr, "cache", 10);
    ASSERT_NE(nullptr, cache.pAddIdTag("BADGE15Y", static_cast<time_t>(2208988800LL), "", "Accepted"));
    CDMIdTagInfo info(nullptr, "info");
    bool bAuthorized = false;
    ASSERT_NE(nullptr, cache.pFind("BADGE15Y", &info, bAuthorized));
    EXPECT_TRUE(bAuthorized) << "valid until 2040";
    EXPECT_EQ(2208988800LL, static_cast<long long>(info.m_ExpiryDate.tmGetVal()));
}

class CRouter
{
public:
    void OnReset(unsigned char* text) { received = reinterpret_cast<char*>(text); }
    std::string received;
};

TEST(Framing, WebSocketCallbackPassesTheFrameText)
{
    CRouter router;
    CWebSocketCallback<CRouter> cb(&router, &CRouter::OnReset);
    char text[] = "[2,\"1\",\"Reset\",{}]";
    cb.invoke(text);
    EXPECT_EQ(text, router.received);
}

} // namespace
