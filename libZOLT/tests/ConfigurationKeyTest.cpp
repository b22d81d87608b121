// The OCPP configuration keys.
#include <libDataModel/CConfigurationKey.h>

#include <gtest/gtest.h>

using namespace DATA_MODEL;
using Velmor::CDMList;
using Velmor::CDMString;

namespace
{

struct Lists
{
    CDMList<CDMString> key{nullptr, "key", 65535};
    CDMList<CDMKeyValue> configurationKey{nullptr, "configurationKey", 65535};
    CDMList<CDMString> unknownKey{nullptr, "unknownKey", 65535};
};

TEST(ConfigurationKeys, FullAnswerHasEveryKeyInTableOrder)
{
    CConfigurationKey keys(nullptr, "configurationKey");
    Lists l;
    keys.GetConfiguration(l.key, l.configurationKey, l.unknownKey);
    ASSERT_EQ(44, l.configurationKey.iGetNbr());
    EXPECT_EQ(0, l.unknownKey.iGetNbr());
    struct Row
    {
        int index;
        const char* key;
        bool readonly;
        const char* value;
    };
    const Row rows[] = {
        {0, "AllowOfflineTxForUnknownId", false, "false"},
        {6, "ConnectorPhaseRotation", true, "0.RST,1.RST,2.R"},
        {8, "GetConfigurationMaxKeys", true, "44"},
        {9, "HeartbeatInterval", false, "300"},
        {16, "MeterValuesSampledData", false, "Energy.Active.Import.Register"},
        {20, "NumberOfConnectors", true, "2"},
        {33, "WebSocketPingInterval", false, "30"},
        {43, "MaxChargingProfilesInstalled", true, "1"},
    };
    for (const Row& r : rows)
    {
        CDMKeyValue* kv = l.configurationKey.pGetElementAt(r.index);
        ASSERT_NE(nullptr, kv);
        EXPECT_EQ(r.key, kv->m_Key.szGetVal());
        EXPECT_EQ(r.readonly, kv->m_Readonly.iGetVal()) << r.key;
        EXPECT_EQ(r.value, kv->m_Value.szGetVal()) << r.key;
    }
}

TEST(ConfigurationKeys, RequestedKeysAndUnknownNames)
{
    CConfigurationKey keys(nullptr, "configurationKey");
    Lists l;
    for (const char* name : {"HeartbeatInterval", "NoSuchKey", "heartbeatinterval"})
    {
        CDMString* s = l.key.pNewObject();
        s->SetVal(name);
        l.key.iAdd(s);
    }
    keys.GetConfiguration(l.key, l.configurationKey, l.unknownKey);
    ASSERT_EQ(1, l.configurationKey.iGetNbr());
    EXPECT_EQ("300", l.configurationKey.pGetElementAt(0)->m_Value.szGetVal());
    EXPECT_FALSE(l.configurationKey.pGetElementAt(0)->m_Readonly.iGetVal());
    ASSERT_EQ(2, l.unknownKey.iGetNbr());
    EXPECT_EQ("NoSuchKey", l.unknownKey.pGetElementAt(0)->szGetVal());
    EXPECT_EQ("heartbeatinterval", l.unknownKey.pGetElementAt(1)->szGetVal()) << "case-sensitive";
}

TEST(ConfigurationKeys, ChangeConfiguration)
{
    struct Case
    {
        const char* key;
        const char* value;
        bool force;
        const char* status;
        const char* stored; // as GetConfiguration reports it afterwards
    };
    const Case cases[] = {
        {"NoSuchKey", "1", false, "NotSupported", nullptr},
        {"NumberOfConnectors", "4", false, "Rejected", "2"},
        {"NumberOfConnectors", "4", true, "Accepted", "4"},
        {"AuthorizationCacheEnabled", "TRUE", false, "Accepted", "false"},
        {"AuthorizationCacheEnabled", "1", false, "Accepted", "true"},
        {"LocalPreAuthorize", "true", false, "Accepted", "true"},
        {"HeartbeatInterval", "120abc", false, "Accepted", "120"},
        {"HeartbeatInterval", "abc", false, "Accepted", "0"},
        {"HeartbeatInterval", "-5", false, "Rejected", "0"},
        {"LightIntensity", "500", false, "Rejected", "50"},
        {"SupportedFeatureProfiles", "Core", true, "Accepted", "Core"},
        {"MeterValuesSampledData", "Voltage,Energy.Active.Import.Register,Voltage,NotAMeasurand", false, "Rejected",
         "Energy.Active.Import.Register,Voltage"},
        {"MeterValuesAlignedData", "Voltage,Current.Import", false, "Accepted", "Current.Import,Voltage"},
    };
    CConfigurationKey keys(nullptr, "configurationKey");
    for (const Case& c : cases)
    {
        CDMString key(nullptr, "key", c.key), value(nullptr, "value", c.value), status(nullptr, "status");
        keys.ChangeConfiguration(key, value, status, c.force);
        EXPECT_EQ(c.status, status.szGetVal()) << c.key << "=" << c.value;
        if (!c.stored) continue;
        Lists l;
        CDMString* s = l.key.pNewObject();
        s->SetVal(c.key);
        l.key.iAdd(s);
        keys.GetConfiguration(l.key, l.configurationKey, l.unknownKey);
        ASSERT_EQ(1, l.configurationKey.iGetNbr());
        EXPECT_EQ(c.stored, l.configurationKey.pGetElementAt(0)->m_Value.szGetVal()) << c.key << "=" << c.value;
    }
}

TEST(ConfigurationKeys, RepairCleansAndSortsTheMeasurandLists)
{
    CConfigurationKey keys(nullptr, "configurationKey");
    keys.m_MeterValuesAlignedData.SetVal("Voltage,Voltage,Temperature,,bogus");
    keys.m_MeterValuesSampledData.SetVal("SoC,Energy.Active.Import.Register");
    keys.RepairConfiguration();
    EXPECT_EQ("Temperature,Voltage", keys.m_MeterValuesAlignedData.szGetVal());
    EXPECT_EQ("Energy.Active.Import.Register,SoC", keys.m_MeterValuesSampledData.szGetVal());
    CDMString empty(nullptr, "x", "");
    EXPECT_TRUE(keys.bCkeckValueMeasurand(empty));
    EXPECT_EQ("", empty.szGetVal());
}

TEST(ConfigurationKeys, ListHelpers)
{
    std::vector<std::string> v = {"b", "a", "b", "c"};
    remove_duplicates(v);
    EXPECT_EQ(std::vector<std::string>({"a", "b", "c"}), v);
    EXPECT_EQ("a;b;c", join(v, ';'));
    EXPECT_EQ("", join({}, ';'));
    EXPECT_TRUE(contains(v, "b"));
    EXPECT_FALSE(contains(v, "B"));
}

TEST(ConfigurationKeys, ResetValues)
{
    CConfigurationKey keys(nullptr, "configurationKey");
    keys.Reset();
    EXPECT_EQ(50, keys.m_MeterValuesAlignedDataMaxLength.iGetVal()) << "its reset value differs from its default";
    EXPECT_EQ(50, keys.m_GetConfigurationMaxKeys.iGetVal());
    EXPECT_EQ("", keys.m_ConnectorPhaseRotation.szGetVal());
    EXPECT_EQ("Energy.Active.Import.Register", keys.m_MeterValuesSampledData.szGetVal());
}

} // namespace
