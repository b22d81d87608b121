// The authorisation cache and local list.
#include <libDataModel/CDMContainerIdTagInfo.h>
#include <libDataModel/CSendLocalListRequest.h>

#include <libVelmor/CContextJson.h>
#include <libVelmor/JsonHelpers.h>

#include <gtest/gtest.h>

#include <ctime>

using namespace DATA_MODEL;

namespace
{

std::vector<std::string> Tags(CDMContainerIdTagInfo& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.iGetSize(); i++) out.push_back(list.pGetElementAt(i)->m_IdTag.szGetVal());
    return out;
}

std::vector<std::string> Labels(CDMContainerIdTagInfo& list)
{
    std::vector<std::string> out;
    for (Velmor::CObjectData* p : list.GetChildren()) out.push_back(p->szGetLabel());
    return out;
}

TEST(AuthorizationList, FindRespectsStatusAndExpiry)
{
    CDMContainerIdTagInfo list(nullptr, "cacheAuthorizationList", 1000);
    const time_t now = time(nullptr);
    list.pAddIdTag("EXPIRED", now - 3600, "", "Accepted");
    list.pAddIdTag("VALID", now + 3600, "FLEET", "Accepted");
    list.pAddIdTag("FOREVER", 0, "", "Accepted");
    list.pAddIdTag("BLOCKED", 0, "", "Blocked");
    struct Case
    {
        const char* tag;
        bool withInfo;
        bool found;
        bool authorized;
    };
    const Case cases[] = {
        {"EXPIRED", true, true, false}, {"EXPIRED", false, true, true}, {"VALID", true, true, true},
        {"FOREVER", true, true, true},  {"BLOCKED", false, true, false}, {"ABSENT", true, false, false},
    };
    for (const Case& c : cases)
    {
        CDMIdTagInfo info(nullptr, "idTagInfo");
        bool authorized = !c.authorized;
        CDMAuthorizationData* e = list.pFind(c.tag, c.withInfo ? &info : nullptr, authorized);
        EXPECT_EQ(c.found, e != nullptr) << c.tag;
        EXPECT_EQ(c.authorized, authorized) << c.tag << (c.withInfo ? " with info" : "");
    }
    CDMIdTagInfo info(nullptr, "idTagInfo");
    bool authorized = false;
    list.pFind("VALID", &info, authorized);
    EXPECT_EQ("FLEET", info.m_ParentIdTag.szGetVal());
    EXPECT_FALSE(info.m_ParentIdTag.bIsNull());
    EXPECT_EQ(now + 3600, info.m_ExpiryDate.tmGetVal());
    list.pFind("FOREVER", &info, authorized);
    EXPECT_TRUE(info.m_ExpiryDate.bIsNull());
    EXPECT_TRUE(info.m_ParentIdTag.bIsNull());
    EXPECT_EQ(nullptr, list.pFindParentAuthorizationData("VALID", "OTHER"));
    EXPECT_NE(nullptr, list.pFindParentAuthorizationData("VALID", "FLEET"));
}

TEST(AuthorizationList, EntryWithoutExpiryOrParentWritesOnlyTagAndStatus)
{
    CDMContainerIdTagInfo list(nullptr, "idTagInfoList", 1500);
    CDMAuthorizationData* e = list.pAddIdTag("04AB", 0, "", "Accepted");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(2147483647, e->m_IdTagInfo.m_ExpiryDate.tmGetVal());
    Velmor::CContextJson context(Velmor::eGet, "", Velmor::SERIALIZE_JSON_STREAM, false, true);
    std::string out;
    e->bSerializeJson(context, &out, nullptr, 1000);
    Json::Value v, expected;
    Json::Reader().parse(out, v);
    Json::Reader().parse(R"({"idTag":"04AB","idTagInfo":{"status":"Accepted"}})", expected);
    EXPECT_EQ(expected, v);
}

TEST(AuthorizationList, UpdateInsertsOrChangesOneTag)
{
    CDMContainerIdTagInfo list(nullptr, "cacheAuthorizationList", 1000);
    CDMAuthorizationData* e = list.pUpdate("NEW", nullptr);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ("Accepted", e->m_IdTagInfo.m_Status.szGetVal());
    EXPECT_TRUE(e->m_IdTagInfo.m_ExpiryDate.bIsNull());
    CDMIdTagInfo info(nullptr, "idTagInfo");
    info.m_Status.SetVal("Blocked");
    info.m_ExpiryDate.SetVal(1900000000);
    info.m_ParentIdTag.SetVal("P");
    EXPECT_EQ(e, list.pUpdate("NEW", &info)) << "updated in place";
    EXPECT_EQ(1, list.iGetNbr());
    EXPECT_EQ("Blocked", e->m_IdTagInfo.m_Status.szGetVal());
    EXPECT_EQ(1900000000, e->m_IdTagInfo.m_ExpiryDate.tmGetVal());
    EXPECT_EQ("P", e->m_IdTagInfo.m_ParentIdTag.szGetVal());
    CDMAuthorizationData other(nullptr, "o");
    other.m_IdTag.SetVal("OTHER");
    EXPECT_EQ(nullptr, list.pUpdate(&other, false));
    EXPECT_NE(nullptr, list.pUpdate(&other, true));
    EXPECT_EQ(std::vector<std::string>({"NEW", "OTHER"}), Tags(list));
}

TEST(AuthorizationList, RemovalRelabelsByPositionAndRemovesEveryCopy)
{
    CDMContainerIdTagInfo list(nullptr, "cacheAuthorizationList", 1000);
    for (const char* t : {"A", "B", "C", "D"}) list.pAddIdTag(t, 0, "", "Accepted");
    EXPECT_EQ(0, list.iRemoveIdTag("B"));
    EXPECT_EQ(std::vector<std::string>({"A", "C", "D"}), Tags(list));
    EXPECT_EQ(std::vector<std::string>({"0", "1", "2"}), Labels(list));
    EXPECT_EQ(3, list.iGetNbr());
    EXPECT_EQ(-1, list.iRemoveIdTag("B"));
    list.pAddIdTag("C", 0, "", "Blocked");
    EXPECT_EQ(0, list.iRemoveIdTag("C"));
    EXPECT_EQ(std::vector<std::string>({"A", "D"}), Tags(list)) << "both copies removed";
    bool authorized = true;
    EXPECT_EQ(nullptr, list.pFind("C", nullptr, authorized));
}

TEST(AuthorizationList, MergingJsonLoadKeepsAbsentEntries)
{
    CDMContainerIdTagInfo list(nullptr, "idTagInfoList", 1500);
    list.pAddIdTag("KEEP", 0, "", "Accepted");
    list.pAddIdTag("CHANGE", 0, "", "Accepted");
    Velmor::CContextJson context(Velmor::ePut, "", Velmor::SERIALIZE_JSON_STREAM, false, true);
    std::string body = R"({"idTagInfoList":[{"idTag":"CHANGE","idTagInfo":{"status":"Blocked"}},)"
                       R"({"idTag":"ADDED"},{"noTag":1},{"idTag":5}]})";
    context.m_bRoot = false;
    ASSERT_TRUE(list.bDeserializeJson(context, &body, nullptr));
    EXPECT_EQ(std::vector<std::string>({"KEEP", "CHANGE", "ADDED"}), Tags(list));
    EXPECT_EQ("Blocked", list.pFindIdTag("CHANGE")->m_IdTagInfo.m_Status.szGetVal());
    EXPECT_TRUE(list.bGetIsModified());
}

TEST(AuthorizationList, FullListDropsItsOldestEntry)
{
    CDMContainerIdTagInfo list(nullptr, "cacheAuthorizationList", 3);
    for (const char* t : {"1", "2", "3", "4"}) list.pAddIdTag(t, 0, "", "Accepted");
    EXPECT_EQ(std::vector<std::string>({"2", "3", "4"}), Tags(list));
    CDMContainerIdTagInfo other(nullptr, "o", 10);
    other.pAddIdTag("3", 0, "", "Expired");
    other.pAddIdTag("9", 0, "", "Accepted");
    EXPECT_EQ(0, list.iUpdate(other));
    EXPECT_EQ(std::vector<std::string>({"3", "4", "9"}), Tags(list));
    EXPECT_EQ("Expired", list.pFindIdTag("3")->m_IdTagInfo.m_Status.szGetVal());
}

TEST(AuthorizationList, SendLocalListUpdateOfTheStoredRequest)
{
    CSendLocalListRequest stored(nullptr, "sendLocalListRequest");
    stored.m_LocalAuthorizationList.pAddIdTag("OLD", 0, "", "Accepted");
    stored.m_ListVersion.SetVal(3);
    CSendLocalListRequest incoming(nullptr, "incoming");
    incoming.m_UpdateType.SetVal("Differential");
    incoming.m_ListVersion.SetVal(4);
    EXPECT_EQ(0, stored.iUpdate(incoming));
    EXPECT_EQ(4, stored.m_ListVersion.iGetVal());
    EXPECT_EQ(1, stored.m_LocalAuthorizationList.iGetNbr()) << "a differential update keeps the list";
    incoming.m_UpdateType.SetVal("Full");
    incoming.m_ListVersion.SetVal(5);
    EXPECT_EQ(0, stored.iUpdate(incoming));
    EXPECT_EQ(5, stored.m_ListVersion.iGetVal());
    EXPECT_EQ(0, stored.m_LocalAuthorizationList.iGetNbr()) << "a full update empties it";
}

} // namespace
