// Naming, lookup and access rules of the object tree.
#include "TestUtils.h"

#include <libVelmor/CContextJson.h>
#include <libVelmor/CDMRecord.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CObjectData.h>

using namespace Velmor;

namespace
{

// A full name starts at the first record below a non-record parent, or at a record with no parent.
// The plain object app never appears in it.
TEST(ObjectTree, FullNameStopsAtTheDatabaseRoot)
{
    CObject app(nullptr, "app");
    CDMRecord db(&app, "db");
    CDMRecord config(&db, "config");
    CDMRecord network(&config, "network");
    CDMRecord other(nullptr, "other");
    CDMRecord below(&other, "below");
    EXPECT_EQ("/db/config/network", network.szGetFullName());
    EXPECT_EQ("/db/config", config.szGetFullName());
    EXPECT_EQ("/db", db.szGetFullName());
    EXPECT_EQ("/other", other.szGetFullName());
    EXPECT_EQ("/other/below", below.szGetFullName());
}

// A null label reads as an empty string. Only the data node is not null, since it holds attributes
// 0, while a value with no initial value stays null.
TEST(ObjectTree, NullLabelGivesAnEmptyNullNode)
{
    CObject o(nullptr, nullptr);
    EXPECT_EQ("", o.szGetLabel());
    EXPECT_TRUE(o.bIsNull());
    CObjectData d(nullptr, nullptr);
    EXPECT_FALSE(d.bIsNull()) << "a data node starts with attributes 0";
    EXPECT_EQ(0, d.iGetAttribut());
    CDMString s(nullptr, nullptr);
    EXPECT_TRUE(s.bIsNull()) << "a value without initial value stays null";
}

// pFindParentService returns the node whose parent is labelled services, whether that is the node
// itself or an ancestor. services returns itself and root returns null. Both name searches include
// the node itself and are case-sensitive.
TEST(ObjectTree, ParentLookupAndServiceRule)
{
    CDMRecord root(nullptr, "root");
    CDMRecord services(&root, "services");
    CDMRecord modem(&services, "modem");
    CDMRecord link(&modem, "link");
    CDMString leaf(&link, "leaf", "v");
    EXPECT_EQ(&modem, modem.pFindParentService()) << "parent is services: the node itself";
    EXPECT_EQ(&modem, link.pFindParentService()) << "two levels below: its parent";
    EXPECT_EQ(&modem, leaf.pFindParentService());
    EXPECT_EQ(&services, services.pFindParentService());
    EXPECT_EQ(nullptr, root.pFindParentService());
    EXPECT_EQ(&services, leaf.pFindParentByName("services"));
    EXPECT_EQ(&leaf, leaf.pFindParentByName("leaf"));
    EXPECT_EQ(nullptr, leaf.pFindParentByName("absent"));
    EXPECT_EQ(&leaf, leaf.pFindChildByName("leaf"));
    EXPECT_EQ(nullptr, leaf.pFindChildByName("Leaf")) << "case-sensitive";
}

// ATTR_NONE refuses reads. A notification read needs the node to be modified. Writes are refused
// with READONLY or NONE but not with MASKED. Each refusal sets HTTP 403 and its cause, and each
// grant leaves 200 and an empty cause.
TEST(ObjectTree, AccessRuleRefusesHiddenReadsAndProtectedWrites)
{
    struct Case
    {
        uint8_t attributes;
        bool modified;
        enumCmd cmd;
        bool bRead;
        bool allowed;
        const char* cause;
    };
    const char* readCause = "Tentative de lecture d’un attribut masqué";
    const char* writeCause = "Tentative de modification d’un attribut non WRITE (ni W ni WR)";
    const Case cases[] = {
        {0, false, eGet, true, true, ""},
        {ATTR_READONLY, false, eGet, true, true, ""},
        {ATTR_NONE, false, eGet, true, false, readCause},
        {0, false, eNotify, true, false, readCause},
        {0, true, eNotify, true, true, ""},
        {0, false, ePut, false, true, ""},
        {ATTR_READONLY, false, ePut, false, false, writeCause},
        {ATTR_NONE, false, ePut, false, false, writeCause},
        {ATTR_MASKED, false, ePut, false, true, ""},
    };
    for (const Case& c : cases)
    {
        CObjectData node(nullptr, "n");
        node.SetAttribut(c.attributes);
        node.SetIsModified(c.modified);
        CContextJson context(c.cmd, "", SERIALIZE_JSON_STREAM, false, true);
        // The node is built fresh for each row, so no attribute or modified flag carries over from
        // an earlier case.
        EXPECT_EQ(c.allowed, node.bCheckRestriction(context, c.bRead))
            << int(c.attributes) << " cmd " << c.cmd << " read " << c.bRead;
        EXPECT_EQ(c.allowed ? 200 : 403, context.m_iCodeHTTP);
        EXPECT_EQ(c.cause, context.m_szCause);
    }
}

// A byte from the store sets only the read-only and dynamic bits. Masked, can-delete and none keep
// what SetAttribut gave, so 0xFF sets two flags, and 0x00 leaves can-delete in place.
TEST(ObjectTree, StoredAttributeBytesNeverChangeTheTreeShape)
{
    CObjectData node(nullptr, "n");
    node.SetAttribut(0x00);
    node.SetAttributeByteFromStore(0xFF);
    EXPECT_TRUE(node.bIsReadOnly());
    EXPECT_TRUE(node.bIsAttributeDynamic());
    EXPECT_FALSE(node.bIsAttributeMasked());
    EXPECT_FALSE(node.bIsAttributeCanDelete());
    EXPECT_FALSE(node.bIsAttributeNone());
    node.SetAttribut(ATTR_CANDELETE);
    node.SetAttributeByteFromStore(0x00);
    EXPECT_TRUE(node.bIsAttributeCanDelete());
}

} // namespace
