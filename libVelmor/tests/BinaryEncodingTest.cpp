// The binary encoding: byte layouts, round trips, hostile input.
#include "SampleTree.h"
#include "TestUtils.h"

#include <libVelmor/CMsg.h>
#include <libVelmor/CSerialize.h>
#include <libVelmor/CSerializeBuffer.h>
#include <libVelmor/CSerializeFile.h>
#include <libVelmor/StringUtils.h>

#include <cstdio>

using namespace Velmor;
using VelmorTest::CSampleEntry;
using VelmorTest::CSampleTree;

namespace
{

// Encodes a node public-only (as every serialiser of the system) and returns hex.
std::string Encode(CObject& node, bool bPublic = true)
{
    ustring out;
    CSerialize s(&out, true, false, bPublic);
    EXPECT_EQ(0, node.iSerialize(s));
    EXPECT_EQ(static_cast<long>(out.size()), s.iGetPos());
    return Hexlify(out, ' ');
}

ustring Bytes(const std::string& hex)
{
    std::string compact;
    for (char c : hex)
        if (c != ' ') compact += c;
    return UnHexlify(compact.data(), compact.size());
}

int Decode(CObject& node, const ustring& bytes, bool bPublic = true)
{
    ustring copy = bytes;
    CSerialize s(&copy, false, false, bPublic);
    return node.iSerialize(s);
}

class CUIntAndText : public CDMRecord
{
public:
    CUIntAndText() : CDMRecord(nullptr, "r"), m_U(this, "u", 5, 0, 10, 0), m_S(this, "s", "ab")
    {
        iAdd(&m_U);
        iAdd(&m_S);
    }
    CDMUInt m_U;
    CDMString m_S;
};

TEST(BinaryLayout, RecordOfANumberAndAText)
{
    CUIntAndText r;
    EXPECT_EQ("00 00 05 00 00 00 00 02 00 61 62 ", Encode(r));
}

TEST(BinaryLayout, EveryValueKind)
{
    struct Case
    {
        const char* name;
        std::function<CObject*()> make;
        const char* hex;
    };
    const Case cases[] = {
        {"empty string", [] { return new CDMString(nullptr, "s", ""); }, "00 00 00 "},
        {"string built without value", [] { return new CDMString(nullptr, "s"); }, "02 00 00 "},
        {"bool true", [] { return new CDMBoolean(nullptr, "b", 1, 0, 1, 0); }, "00 01 "},
        {"short -2", [] { return new CNumber<short>(nullptr, "h", -2, -5, 5, 0); }, "00 FE FF "},
        {"unsigned short", [] { return new CNumber<unsigned short>(nullptr, "h", 0x1234, 0, 65535, 0); }, "00 34 12 "},
        {"int -1", [] { return new CDMInt(nullptr, "i", -1, -5, 5, 0); }, "00 FF FF FF FF "},
        {"float 1.0", [] { return new CDMFloat(nullptr, "f", 1.0f, 0, 2, 0); }, "00 00 00 80 3F "},
        {"null number keeps its value bytes", [] { return new CDMInt(nullptr, "i"); }, "02 00 00 00 00 "},
        {"null date-time writes 0", [] { return new CDMDateTime(nullptr, "d"); }, "02 00 00 00 00 00 00 00 00 "},
        {"date-time", [] {
             auto* d = new CDMDateTime(nullptr, "d");
             d->SetVal(0x01020304);
             return d;
         },
         "00 04 03 02 01 00 00 00 00 "},
        {"hidden number has no attribute byte", [] {
             auto* n = new CDMInt(nullptr, "i", 7, 0, 9, 0);
             n->SetAttributeNone(true);
             return n;
         },
         "07 00 00 00 "},
        {"read-only flag travels", [] {
             auto* n = new CDMInt(nullptr, "i", 7, 0, 9, 0);
             n->SetReadOnly(true);
             return n;
         },
         "01 07 00 00 00 "},
        {"list of 0 elements", [] { return new CDMList<CDMString>(nullptr, "l", 4); }, "00 00 0A "},
        {"list of 2 texts", [] {
             auto* l = new CDMList<CDMString>(nullptr, "l", 4);
             for (const char* v : {"x", "yz"})
             {
                 auto* p = l->pNewObject();
                 p->SetVal(v);
                 l->iAdd(p);
             }
             return l;
         },
         "02 00 08 00 01 00 78 00 02 00 79 7A "},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<CObject> node(c.make());
        EXPECT_EQ(c.hex, Encode(*node)) << c.name;
    }
}

TEST(BinaryLayout, MaskedTextWritesNothingPublicAndKeepsItsValueOnRead)
{
    CDMRecord r(nullptr, "r");
    CDMString user(&r, "user", "bob");
    CDMString password(&r, "password", "pw");
    password.SetAttributeMasked(true);
    r.iAdd(&user);
    r.iAdd(&password);
    EXPECT_EQ("00 00 03 00 62 6F 62 ", Encode(r));
    EXPECT_EQ("00 00 03 00 62 6F 62 40 02 00 70 77 ", Encode(r, false)) << "a private serialiser keeps it";
    password.SetVal("kept");
    ASSERT_EQ(0, Decode(r, Bytes("00 00 03 00 61 6C 69")));
    EXPECT_EQ("ali", user.szGetVal());
    EXPECT_EQ("kept", password.szGetVal());
}

TEST(BinaryLayout, TextLongerThanItsLengthFieldIsRefused)
{
    CDMString s(nullptr, "s", "");
    s.SetSizeMax(1 << 20);
    s.SetVal(std::string(70000, 'a'));
    ustring out;
    CSerialize w(&out, true, false, true);
    EXPECT_EQ(-1, s.iSerialize(w));
    // Nothing after the attribute byte: never a length that disagrees with the bytes.
    EXPECT_LE(out.size(), 1u);
    s.SetVal(std::string(65535, 'b'));
    out.clear();
    CSerialize w2(&out, true, false, true);
    EXPECT_EQ(0, s.iSerialize(w2));
    EXPECT_EQ(1u + 2u + 65535u, out.size());
}

TEST(BinaryRead, DynamicListIsReplacedAndRelabelled)
{
    CDMList<CSampleEntry> list(nullptr, "l", 10);
    for (int i = 0; i < 3; i++) list.iAdd(list.pNewObject());
    // count 2, list attribute, two entries (tag "A"/"B", status, null date, count).
    ustring bytes = Bytes("02 00 08"
                          " 00  00 01 00 41  00 01 00 58  02 00 00 00 00 00 00 00 00  00 01 00 00 00"
                          " 00  00 01 00 42  00 01 00 59  02 00 00 00 00 00 00 00 00  00 02 00 00 00");
    ASSERT_EQ(0, Decode(list, bytes));
    ASSERT_EQ(2, list.iGetNbr());
    EXPECT_EQ("1", list.pGetAt(0)->szGetLabel());
    EXPECT_EQ("2", list.pGetAt(1)->szGetLabel());
    EXPECT_EQ("B", list.pGetElementAt(1)->m_Tag.szGetVal());
    EXPECT_EQ(2, list.pGetElementAt(1)->m_Count.iGetVal());
}

TEST(BinaryRead, FixedListWithAnotherCountFails)
{
    CDMList<CDMString> list(nullptr, "l", 10);
    CDMString a(&list, "a", "a"), b(&list, "b", "b");
    list.iAdd(&a);
    list.iAdd(&b);
    list.SetAttributeCanDelete(false); // pre-built members, not owned
    ustring bytes = Bytes("03 00 00 00 01 00 78 00 01 00 79 00 01 00 7A");
    ustring copy = bytes;
    CSerialize s(&copy, false, false, true);
    EXPECT_EQ(-1, list.iSerialize(s));
    EXPECT_EQ(3, s.iGetPos()) << "count and attribute byte consumed";
    EXPECT_EQ("a", a.szGetVal());
    list.Reset(); // unlinks without deleting the members
}

TEST(BinaryRead, StoredZeroDateKeepsTheValueInMemory)
{
    CDMDateTime d(nullptr, "d");
    d.SetVal(1234567);
    ASSERT_EQ(0, Decode(d, Bytes("02 00 00 00 00 00 00 00 00")));
    EXPECT_EQ(1234567, d.tmGetVal());
    EXPECT_TRUE(d.bIsNull());
    // A date after 2038 survives a round trip.
    d.SetVal(static_cast<time_t>(4102444800LL)); // 2100-01-01
    std::string hex = Encode(d);
    CDMDateTime e(nullptr, "e");
    ASSERT_EQ(0, Decode(e, Bytes(hex)));
    EXPECT_EQ(4102444800LL, static_cast<long long>(e.tmGetVal()));
}

TEST(BinaryRead, AttributeBytesAreReplacedExceptTheStructuralOnes)
{
    CDMInt n(nullptr, "n", 1, 0, 9, 0);
    ASSERT_EQ(0, Decode(n, Bytes("FF 02 00 00 00")));
    EXPECT_TRUE(n.bIsReadOnly());
    EXPECT_TRUE(n.bIsNull());
    EXPECT_TRUE(n.bIsAttributeOptional());
    EXPECT_FALSE(n.bIsAttributeNone()) << "the layout of the next write must not change";
    EXPECT_FALSE(n.bIsAttributeMasked());
    EXPECT_FALSE(n.bIsAttributeCanDelete());
    EXPECT_EQ(2, n.iGetVal());
}

TEST(CheckStatus, RangesWithAndWithoutRepair)
{
    CUIntAndText r;
    r.m_S.SetSizeMax(1);
    ustring bytes = Bytes("00 00 0B 00 00 00 00 02 00 61 62"); // 11 > max 10, text too long
    {
        CSerializeBuffer s(bytes.data(), static_cast<long>(bytes.size()), false, false, 1);
        EXPECT_EQ(FWERR_INVALID_ARGUMENT_VALUE, r.iCheckStatus(s, false));
        EXPECT_EQ(5u, r.m_U.iGetVal()) << "nothing stored";
    }
    r.m_U.SetVal(3);
    {
        CSerializeBuffer s(bytes.data(), static_cast<long>(bytes.size()), false, false, 1);
        EXPECT_EQ(0, r.iCheckStatus(s, true));
        EXPECT_EQ(0u, r.m_U.iGetVal()) << "repaired to its initial value";
    }
    // Without data behind it the check looks at the current values.
    CSerialize current(nullptr, false, false, true);
    r.m_U.SetVal(10);
    EXPECT_EQ(FWERR_INVALID_ARGUMENT_VALUE, r.iCheckStatus(current, false)) << "text 'ab' is longer than 1";
    r.m_S.SetVal("a");
    EXPECT_EQ(0, r.iCheckStatus(current, false));
    r.m_U.SetVal(11);
    EXPECT_EQ(FWERR_INVALID_ARGUMENT_VALUE, r.iCheckStatus(current, false));
}

TEST(CheckStatus, ListCountAboveItsLimit)
{
    CDMList<CDMString> list(nullptr, "l", 2);
    ustring bytes = Bytes("03 00 08 00 00 00 00 00 00 00 00 00");
    CSerializeBuffer s(bytes.data(), static_cast<long>(bytes.size()), false, false, 1);
    EXPECT_EQ(FWERR_INVALID_ARGUMENT_VALUE, list.iCheckStatus(s, false));
}

// An element that counts how many were made: the work a decode does.
class CCountedEntry : public CSampleEntry
{
public:
    CCountedEntry(CObject* pParent, const char* pszLabel) : CSampleEntry(pParent, pszLabel) { s_iMade++; }
    static int s_iMade;
};
int CCountedEntry::s_iMade = 0;

TEST(HostileInput, HugeCountInATinyPayloadFailsFast)
{
    CDMList<CCountedEntry> list(nullptr, "entries", 1000);
    list.SetIsContainer(true);
    ustring bytes = Bytes("FF FF 08 00 00 00 00 00 00 00");
    CCountedEntry::s_iMade = 0;
    CSerializeBuffer s(bytes.data(), static_cast<long>(bytes.size()), false, false, 1);
    EXPECT_NE(0, list.iSerialize(s));
    EXPECT_LE(list.iGetNbr(), 1);
    // A count of 65535 in ten bytes fails before making its elements.
    EXPECT_LE(CCountedEntry::s_iMade, 2);
}

TEST(HostileInput, EveryTruncationOfAValidEncodingFailsCleanly)
{
    CSampleTree source;
    source.Fill(3);
    ustring full;
    {
        CSerialize w(&full, true, false, true);
        ASSERT_EQ(0, source.iSerialize(w));
    }
    for (size_t n = 0; n < full.size(); n++)
    {
        CSampleTree target;
        CSerializeBuffer s(full.data(), static_cast<long>(n), false, false, 1);
        EXPECT_NE(0, target.iSerialize(s)) << "prefix of " << n << " bytes";
        CSerializeBuffer c(full.data(), static_cast<long>(n), false, false, 1);
        EXPECT_NE(0, target.iCheckStatus(c, false));
    }
}

TEST(Payload, PopChecksTheCallersCapacity)
{
    ustring buf;
    CSerialize w(&buf, true, false, true);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(0, w.iPushPayload(data, 5));
    EXPECT_EQ(9, w.iGetPos());
    uint8_t small[4] = {0}, big[8] = {0};
    uint32_t len = 0;
    CSerialize r(&buf, false, false, true);
    EXPECT_EQ(-1, r.iPopPayload(small, sizeof(small), &len));
    EXPECT_EQ(0, r.iGetPos()) << "position unchanged on failure";
    EXPECT_EQ(0, small[0]);
    EXPECT_EQ(0, r.iPopPayload(big, sizeof(big), &len));
    EXPECT_EQ(5u, len);
    EXPECT_EQ(5, big[4]);
    EXPECT_EQ(9, r.iGetPos());
    uint8_t byte;
    EXPECT_EQ(-1, r.iPopU8(byte)) << "past the end";
}

TEST(Payload, BufferSerialiserRefusesWritesPastItsEnd)
{
    uint8_t buf[3];
    CSerializeBuffer s(buf, 3, true, false, 1);
    EXPECT_EQ(0, s.iPushU16(0xBEEF));
    EXPECT_EQ(-1, s.iPushU16(0x1234));
    EXPECT_EQ(2, s.iGetPos());
    EXPECT_EQ(0, s.iPushU8(7));
    EXPECT_EQ(0xEF, buf[0]);
    EXPECT_EQ(7, buf[2]);
    CSerialize none(nullptr, true, false, true);
    EXPECT_EQ(-1, none.iPushU8(1)) << "no payload string";
}

// ---- round trips ----

void ExpectSameTree(CSampleTree& a, CSampleTree& b, bool bSecretToo)
{
    ustring ea, eb;
    CSerialize wa(&ea, true, false, !bSecretToo), wb(&eb, true, false, !bSecretToo);
    ASSERT_EQ(0, a.iSerialize(wa));
    ASSERT_EQ(0, b.iSerialize(wb));
    EXPECT_EQ(Hexlify(ea), Hexlify(eb));
    EXPECT_EQ(a.m_Named.pGetAt(0)->szGetLabel(), b.m_Named.pGetAt(0)->szGetLabel());
    EXPECT_EQ(a.m_Float.iGetVal(), b.m_Float.iGetVal());
}

TEST(RoundTrip, BufferStreamAndFileSerialisers)
{
    CSampleTree source;
    source.Fill(7);
    EXPECT_EQ("alpha", source.m_Named.pGetAt(0)->szGetLabel());
    ustring stream;
    {
        CSerialize w(&stream, true, false, true);
        ASSERT_EQ(0, source.iSerialize(w));
    }
    {
        CSampleTree target;
        CSerialize r(&stream, false, false, true);
        ASSERT_EQ(0, target.iSerialize(r));
        EXPECT_EQ(static_cast<long>(stream.size()), r.iGetPos());
        ExpectSameTree(source, target, false);
        EXPECT_EQ("s3cret", target.m_Secret.szGetVal()) << "masked value not transported public-only";
    }
    {
        std::vector<uint8_t> buf(stream.size());
        CSerializeBuffer w(buf.data(), static_cast<long>(buf.size()), true, false, 1);
        ASSERT_EQ(0, source.iSerialize(w));
        EXPECT_EQ(0, memcmp(buf.data(), stream.data(), buf.size()));
        CSampleTree target;
        CSerializeBuffer r(buf.data(), static_cast<long>(buf.size()), false, false, 1);
        ASSERT_EQ(0, target.iSerialize(r));
        ExpectSameTree(source, target, false);
    }
    {
        VelmorTest::TempDir dir;
        std::string path = dir / "tree.bin";
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        CSerializeFile w(f, true, false, 0); // private: the secret too
        ASSERT_EQ(0, source.iSerialize(w));
        fclose(f);
        f = fopen(path.c_str(), "rb");
        CSampleTree target;
        CSerializeFile r(f, false, false, 0);
        ASSERT_EQ(0, target.iSerialize(r));
        fclose(f);
        ExpectSameTree(source, target, true);
        EXPECT_EQ("pw7", target.m_Secret.szGetVal());
    }
}

TEST(RoundTrip, MessageDataDecodesIntoAnObject)
{
    CUIntAndText source;
    source.m_U.SetVal(9);
    source.m_S.SetVal("zz");
    ustring bytes;
    CSerialize w(&bytes, true, false, true);
    ASSERT_EQ(0, source.iSerialize(w));
    CMsg msg(nullptr, true, 1, 0, 0, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    CUIntAndText target;
    ASSERT_EQ(0, msg.iReadObject(target));
    EXPECT_EQ(9u, target.m_U.iGetVal());
    EXPECT_EQ("zz", target.m_S.szGetVal());
    CMsg empty(nullptr, true, 1, 0, 0, nullptr, 0, 0);
    EXPECT_NE(0, empty.iReadObject(target));
}

} // namespace
