// The message catalogue: construction defaults, value lists, helpers.
#include <libDataModel/CBootNotificationRequest.h>
#include <libDataModel/CBootNotificationResponse.h>
#include <libDataModel/CDMChargingProfile.h>
#include <libDataModel/CDMIdTagInfo.h>
#include <libDataModel/CMeterValuesRequest.h>
#include <libDataModel/CSendLocalListRequest.h>
#include <libDataModel/CStartTransactionResponse.h>
#include <libDataModel/CStatusNotificationRequest.h>
#include <libDataModel/CStopTransactionRequest.h>
#include <libDataModel/CTicRequest.h>
#include <libDataModel/CTriggerMessageRequest.h>
#include <libDataModel/OcppEnumerations.h>

#include <libVelmor/CSerialize.h>
#include <libVelmor/StringUtils.h>

#include <gtest/gtest.h>

#include <ctime>

using namespace DATA_MODEL;

namespace
{

Json::Value Payload(CMessageOCPP& m)
{
    Json::Value root;
    m.BuildJson(root, nullptr);
    return root[root.size() - 1];
}

TEST(Catalogue, UnfilledStatusNotification)
{
    CStatusNotificationRequest request(nullptr, "CStatusNotificationRequest");
    Json::Value p = Payload(request);
    Json::Value expected;
    Json::Reader().parse(R"({"connectorId":-1,"info":"","vendorErrorCode":"","vendorId":""})", expected);
    EXPECT_EQ(expected, p);
    std::vector<std::string> order;
    for (Velmor::CObjectData* c : request.GetChildren()) order.push_back(c->szGetLabel());
    EXPECT_EQ(std::vector<std::string>(
                  {"connectorId", "errorCode", "info", "status", "timestamp", "vendorErrorCode", "vendorId"}),
              order);
    request.Reset();
    EXPECT_EQ(0, request.m_ConnectorId.iGetVal());
}

TEST(Catalogue, BootNotificationDefaultsAndReset)
{
    time_t before = time(nullptr);
    CBootNotificationResponse response(nullptr, "r");
    EXPECT_EQ(30, response.m_Interval.iGetVal());
    EXPECT_GE(response.m_CurrentTime.tmGetVal(), before);
    EXPECT_LE(response.m_CurrentTime.tmGetVal(), time(nullptr));
    EXPECT_FALSE(response.m_CurrentTime.bIsNull());
    EXPECT_EQ("", response.m_Status.szGetVal());
    response.Reset();
    EXPECT_EQ(10, response.m_Interval.iGetVal());

    CBootNotificationRequest request(nullptr, "q");
    Json::Value p = Payload(request);
    EXPECT_EQ("Tavols ZOLT", p["chargePointModel"].asString());
    EXPECT_EQ("PLXO", p["chargePointVendor"].asString());
    EXPECT_EQ("", p["iccid"].asString()) << "an empty initial value is written";
    EXPECT_EQ(9u, p.size());
    request.Reset();
    EXPECT_EQ("", request.m_ChargePointModel.szGetVal());
}

TEST(Catalogue, StartTransactionAnswerHasNoIdTagInfoUntilSet)
{
    CStartTransactionResponse response(nullptr, "r");
    Json::Value p = Payload(response);
    EXPECT_FALSE(p.isMember("idTagInfo"));
    EXPECT_EQ(0, p["transactionId"].asInt());
    EXPECT_EQ(0, p["connectorId"].asInt());
}

TEST(Catalogue, EnumerationTablesInIndexOrder)
{
    EXPECT_STREQ("Disconnected", CDMIdTagInfo::pszIdTagInfoStatus[5]);
    EXPECT_STREQ("Pending", CBootNotificationResponse::paszBootNotificationStatusType[CBootNotificationResponse::ePending]);
    EXPECT_STREQ("A", pszSampledValueUnitType[10]);
    EXPECT_STREQ("Celcius", pszSampledValueUnitType[13]);
    EXPECT_STREQ("Full", CSendLocalListRequest::pszUpdateTypeType[1]);
    EXPECT_STREQ("Energy.Active.Import.Register", pszSampledValueMeasurandType[1]);
    EXPECT_STREQ("RPM", pszSampledValueMeasurandType[21]);
    EXPECT_STREQ("WeakSignal", CStatusNotificationRequest::pszErrorCodeType[15]);
    EXPECT_STREQ("DeAuthorized", CStopTransactionRequest::pszReasonType[10]);
    EXPECT_STREQ("Soft", pszResetType[1]);
    EXPECT_STREQ("TxProfile", CDMChargingProfile::pszChargingProfilePurposeType[2]);
    CDMIdTagInfo info(nullptr, "idTagInfo");
    EXPECT_EQ(0, info.iGetIdTagInfoStatus());
    info.m_Status.SetVal("ConcurrentTx");
    EXPECT_EQ(4, info.iGetIdTagInfoStatus());
    info.m_Status.SetVal("accepted");
    EXPECT_EQ(-1, info.iGetIdTagInfoStatus()) << "case-sensitive";
}

CDMSampledValue* AddSample(CDMMeterValue& mv, const char* value, const char* unit, const char* phase)
{
    CDMSampledValue* s = mv.m_SampledValue.pNewObject();
    s->m_Value.SetVal(value);
    if (unit) s->m_Unit.SetVal(unit);
    if (phase) s->m_Phase.SetVal(phase);
    mv.m_SampledValue.iAdd(s);
    return s;
}

TEST(Catalogue, CurrentsOfAMeterValuesRequest)
{
    CMeterValuesRequest request(nullptr, "m");
    int l1 = -9, l2 = -9, l3 = -9;
    EXPECT_EQ(-1, request.iGetCurrents(l1, l2, l3)) << "no sampled value";
    CDMMeterValue* mv = request.m_MeterValue.pNewObject();
    request.m_MeterValue.iAdd(mv);
    AddSample(*mv, "7400", "W", "L1");
    EXPECT_EQ(0, request.iGetCurrents(l1, l2, l3)) << "watts only: seen, nothing taken";
    EXPECT_EQ(-9, l1);
    AddSample(*mv, "16", "A", "L1");
    AddSample(*mv, "15.7", "A", "L2");
    AddSample(*mv, "12abc", "A", "N");
    CDMMeterValue* mv2 = request.m_MeterValue.pNewObject();
    request.m_MeterValue.iAdd(mv2);
    AddSample(*mv2, "14", "A", "L3");
    EXPECT_EQ(0, request.iGetCurrents(l1, l2, l3));
    EXPECT_EQ(16, l1);
    EXPECT_EQ(15, l2);
    EXPECT_EQ(14, l3);
    request.m_TransactionId.SetVal(-1);
    EXPECT_EQ(-1, request.iGetCurrents(l1, l2, l3));
}

TEST(Catalogue, TicRecordHasSevenFieldsInItsOrder)
{
    CTicRequest tic(nullptr, "CTicRequest");
    tic.m_ICurrentPhase1.SetVal(1);
    tic.m_ICurrentMaxPhase3.SetVal(0x01020304);
    Velmor::ustring out;
    Velmor::CSerialize s(&out, true, false, true);
    ASSERT_EQ(0, tic.iSerialize(s));
    // Record attribute, then (attribute, 4 bytes) for mode and the six currents.
    EXPECT_EQ("00"
              "0000000000"
              "0001000000"
              "0000000000"
              "0000000000"
              "0000000000"
              "0000000000"
              "0004030201",
              Velmor::Hexlify(out));
}

} // namespace
