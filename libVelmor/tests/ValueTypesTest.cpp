// Value nodes: defaults, setters, ranges, time texts.
#include "TestUtils.h"

#include <libVelmor/CDMBoolean.h>
#include <libVelmor/CDMDateTime.h>
#include <libVelmor/CDMFloat.h>
#include <libVelmor/CDMIPV4.h>
#include <libVelmor/CDMIPV6.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CDMTime.h>
#include <libVelmor/CDMUInt.h>
#include <libVelmor/CDMUrl.h>
#include <libVelmor/CSerialize.h>
#include <libVelmor/JsonHelpers.h>
#include <libVelmor/DateTimeText.h>
#include <libVelmor/NetworkHelpers.h>
#include <libVelmor/StringUtils.h>

#include <arpa/inet.h>
#include <climits>

using namespace Velmor;

namespace
{

TEST(Numbers, DefaultsOfEachInstantiation)
{
    CNumber<short> s(nullptr, "s");
    CDMInt i(nullptr, "i");
    CDMUInt u(nullptr, "u");
    CDMFloat f(nullptr, "f");
    EXPECT_TRUE(s.bIsNull());
    EXPECT_EQ(32767, s.iGetMax());
    EXPECT_EQ(0x7FFFFFFF, i.iGetMax());
    EXPECT_EQ(0x7FFFFFFFu, u.iGetMax()) << "not 0xFFFFFFFF";
    // 2147483648.0f is 2^31, which is what 0x7FFFFFFF becomes as a float.
    EXPECT_EQ(2147483648.0f, f.iGetMax());
    for (CObjectData* n : std::initializer_list<CObjectData*>{&i, &u, &f}) EXPECT_TRUE(n->bIsNull());
    // Built with values, the boolean is not null and reads true.
    CDMBoolean b(nullptr, "b", 2, 0, 1, 1);
    EXPECT_TRUE(b.iGetVal());
    EXPECT_FALSE(b.bIsNull());
}

TEST(Numbers, SettersModifiedFlagAndNull)
{
    // 4 is the starting value (setting 4 again changes nothing) and 2 is the value Reset restores.
    CDMInt n(nullptr, "n", 4, 0, 10, 2);
    EXPECT_FALSE(n.bGetIsModified());
    n.SetVal(4);
    EXPECT_FALSE(n.bGetIsModified()) << "same value: nothing changes";
    n.SetVal(5);
    EXPECT_TRUE(n.bGetIsModified());
    // The flag is cleared first so that the check after Reset sees only Reset's own marking.
    n.SetIsModified(false);
    n.Reset();
    EXPECT_EQ(2, n.iGetVal());
    EXPECT_TRUE(n.bGetIsModified()) << "Reset of a number always marks it";
    CDMInt fresh(nullptr, "f");
    fresh = 3;
    EXPECT_FALSE(fresh.bIsNull());
    EXPECT_FALSE(fresh.bGetIsModified()) << "assignment does not mark";
    // Trace: 3, iInc gives 4, iAdd(-2) gives 2, iDecr gives 1; each returns the new value.
    EXPECT_EQ(4, fresh.iInc());
    EXPECT_EQ(2, fresh.iAdd(-2));
    EXPECT_EQ(1, fresh.iDecr());
    // INT_MAX + 1 wraps to INT_MIN even though INT_MAX is the bound given here.
    CDMInt big(nullptr, "big", INT_MAX, 0, INT_MAX, 0);
    EXPECT_EQ(INT_MIN, big.iInc()) << "ordinary wrap";
    fresh /= 0;
    EXPECT_EQ(1, fresh.iGetVal()) << "division by zero leaves the value";
    CDMInt zero(nullptr, "zero");
    zero.SetVal(0);
    // Unlike SetVal(4) above, an equal value is not skipped while the node is null.
    EXPECT_FALSE(zero.bIsNull()) << "a null node set to the value it held becomes that value";
    EXPECT_TRUE(zero.bGetIsModified());
    CDMString empty(nullptr, "empty");
    empty.SetVal("");
    EXPECT_FALSE(empty.bIsNull());
    CDMInt copy(nullptr, "copy");
    // Node-to-node assignment copies the label too: copy now answers to f.
    copy = fresh;
    EXPECT_EQ("f", copy.szGetLabel());
}

TEST(Strings, ConstructorsSettersAndSplitting)
{
    CDMString none(nullptr, "s");
    EXPECT_TRUE(none.bIsNull());
    CDMString limited(nullptr, "s", nullptr, 2, 5, "init");
    EXPECT_TRUE(limited.bIsNull());
    limited.Reset();
    EXPECT_EQ("init", limited.szGetVal());
    limited.SetVal("abcdef");
    EXPECT_FALSE(limited.bIsNull());
    // Resize cuts abcdef to its first 3 characters; a larger size leaves the text as it is.
    limited.Resize(3);
    EXPECT_EQ("abc", limited.szGetVal());
    limited.Resize(10);
    EXPECT_EQ("abc", limited.szGetVal()) << "never extends";
    CDMString list(nullptr, "l", "a;b;");
    // The empty piece after the trailing ';' is dropped, and an empty string gives no pieces.
    EXPECT_EQ(std::vector<std::string>({"a", "b"}), list.vSplitString(';'));
    CDMString empty(nullptr, "e", "");
    EXPECT_TRUE(empty.vSplitString(';').empty());
    EXPECT_TRUE(list == "a;b;");
    EXPECT_TRUE(list != std::string("x"));
}

TEST(Strings, UrlAddresses)
{
    CDMUrl withPath(nullptr, "u", "ws://192.168.1.20:8080/ocpp");
    EXPECT_EQ(0u, withPath.iGetAddrIpV4()) << "its last / follows its last :";
    CDMUrl noPath(nullptr, "u", "ws://192.168.1.20:8080");
    EXPECT_EQ(inet_addr("192.168.1.20"), noPath.iGetAddrIpV4());
    // Bracketed IPv6 literal: fe80::1 gives byte 0 = 0xfe and byte 15 = 1.
    CDMUrl v6(nullptr, "u", "ws://[fe80::1]:80/");
    std::vector<uint8_t> a = v6.iGetAddrIpV6();
    EXPECT_EQ(0xfe, a[0]);
    EXPECT_EQ(1, a[15]);
    CDMUrl bad(nullptr, "u", "ws://[::]:80/");
    EXPECT_EQ(std::vector<uint8_t>(16, 0), bad.iGetAddrIpV6());
    // An address is the whole text, not the part before a NUL.
    CDMUrl nul(nullptr, "u", "");
    // Lengths 27 and 23 keep the NUL and the junk after it, which a plain C-string constructor
    // would stop before.
    nul.SetVal(std::string("ws://192.168.1.20\0junk:8080", 27));
    EXPECT_EQ(0u, nul.iGetAddrIpV4());
    nul.SetVal(std::string("ws://[fe80::1\0junk]:80/", 23));
    EXPECT_EQ(std::vector<uint8_t>(16, 0), nul.iGetAddrIpV6());
    EXPECT_TRUE(bIsIpV4("10.0.0.5"));
    // bIsIpV4 also judges the full string, so a valid address followed by a NUL and more text is
    // refused.
    EXPECT_FALSE(bIsIpV4(std::string("10.0.0.5\0\n    up touch /tmp/x", 29)));
}

TEST(DateTimes, NullRulesAndOffset)
{
    CDMDateTime d(nullptr, "d");
    EXPECT_TRUE(d.bIsNull());
    d.SetVal(100);
    EXPECT_FALSE(d.bIsNull());
    // For a date-time 0 is the null value, so setting 0 makes the node null again.
    d.SetVal(0);
    EXPECT_TRUE(d.bIsNull());
    // Built 3600 s in the past, so dGetDiffTimeS is about 3600 within 2 s.
    CDateTime ago(nullptr, "ago", 3600);
    EXPECT_NEAR(3600.0, ago.dGetDiffTimeS(), 2.0);
    CDMTime t(nullptr, "t", "2024-02-03T04:05:06.000Z");
    // The milliseconds of the text are dropped.
    EXPECT_EQ(1706933106, t.tmGetVal());
    EXPECT_FALSE(t.bIsNull());
    CDMTime none(nullptr, "t", nullptr);
    EXPECT_TRUE(none.bIsNull());
}

TEST(DateTimes, TextsAreUtcWhateverTheTimeZone)
{
    const char* saved = getenv("TZ");
    std::string savedTz = saved ? saved : "";
    // Paris is one hour ahead of UTC in November, so only texts with the true flag carry +0100; TZ
    // is restored afterwards.
    setenv("TZ", "Europe/Paris", 1);
    tzset();
    EXPECT_EQ("2023-11-14T22:13:20Z", GetDateTimeString(1700000000, false));
    EXPECT_EQ(1700000000, iConvertCurrentDateTime("2023-11-14T22:13:20Z", false));
    // With true the offset is parsed: 23:13:20+0100 is 22:13:20Z.
    EXPECT_EQ(1700000000, iConvertCurrentDateTime("2023-11-14T23:13:20+0100", true));
    EXPECT_EQ(1700000000, iConvertCurrentTime("2023-11-14T22:13:20.123Z"));
    EXPECT_EQ("2023-11-14T23:13:20+0100", GetDateTimeString(1700000000, true));
    if (saved)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    // Checked only for its length, 15 characters.
    EXPECT_EQ(15u, FileGetCurrentDateTime().size());
}

// Dates past 2038-01-19T03:14:07Z (the last second of a 32-bit time_t) keep
// their value everywhere a date goes: its text (OCPP messages, the REST
// interface, the JSON store), its 8 bytes in the binary encoding (the
// database file, the frames), and back.
TEST(DateTimes, DatesPast2038KeepTheirValueInTextsBytesAndJson)
{
    struct Case
    {
        const char* szText;
        long long llSeconds;
        // The 8 bytes are least significant first: 4294967296 = 2^32 gives 00 00 00 00 01 00 00
        // 00.
        const char* szBytes; // attribute byte, then the 8-byte count
    } cases[] = {
        {"2038-01-19T03:14:08Z", 2147483648LL, "00 00 00 00 80 00 00 00 00"},
        {"2040-01-01T00:00:00Z", 2208988800LL, "00 80 7E AA 83 00 00 00 00"},
        {"2106-02-07T06:28:16Z", 4294967296LL, "00 00 00 00 00 01 00 00 00"},
        {"2500-06-15T12:30:45Z", 16739526645LL, "00 F5 E7 C0 E5 03 00 00 00"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szText);
        EXPECT_EQ(c.llSeconds, static_cast<long long>(iConvertCurrentDateTime(c.szText, false)));
        EXPECT_EQ(c.szText, GetDateTimeString(static_cast<time_t>(c.llSeconds), false));

        CDMDateTime d(nullptr, "d");
        d.SetVal(static_cast<time_t>(c.llSeconds));
        ustring bytes;
        // The first flag is true for this writer and false for the reader below on the same
        // buffer.
        CSerialize writer(&bytes, true, false, true);
        ASSERT_EQ(0, d.iSerialize(writer));
        // Hexlify with ' ' gives two digits and a space per byte, so 26 characters cover the 9
        // bytes (9*3-1).
        EXPECT_EQ(c.szBytes, Hexlify(bytes, ' ').substr(0, 26));
        CDMDateTime read(nullptr, "d");
        CSerialize reader(&bytes, false, false, true);
        ASSERT_EQ(0, read.iSerialize(reader));
        EXPECT_EQ(c.llSeconds, static_cast<long long>(read.tmGetVal()));

        CDMDateTime fromJson(nullptr, "d");
        CContextJson put(ePut, "", SERIALIZE_JSON_STREAM, true, true);
        ASSERT_TRUE(fromJson.bDeserializeStreamJson(put, std::string("{\"d\":\"") + c.szText + "\"}"));
        EXPECT_EQ(c.llSeconds, static_cast<long long>(fromJson.tmGetVal()));
        CContextJson get(eGet, "", SERIALIZE_JSON_STREAM, true, true);
        std::string out;
        fromJson.bSerializeJson(get, &out, nullptr, 1000);
        Json::Value v;
        std::string err;
        ASSERT_TRUE(bJsonParse(out, v, err)) << out;
        // The text comes back exactly, with Z and no fraction.
        EXPECT_EQ(c.szText, v["d"].asString());
    }
    // The 4-byte time primitive refuses what it cannot hold.
    ustring four;
    CSerialize writer(&four, true, false, true);
    // 2147483647 fits and is written; 2^31 returns -1 and adds nothing, so four holds exactly 4
    // bytes.
    EXPECT_EQ(0, writer.iPushTime(static_cast<time_t>(2147483647LL)));
    EXPECT_EQ(-1, writer.iPushTime(static_cast<time_t>(2147483648LL)));
    EXPECT_EQ(4u, four.size());
}

TEST(Addresses, RecordDefaultsAndAddressingTypes)
{
    // A default IPv4 record is enabled, uses DHCP, allows an address of 1024 and reports a size of
    // 5.
    CDMIPV4 v4(nullptr, "ipv4Address");
    EXPECT_EQ(1u, v4.m_Enable.iGetVal());
    EXPECT_EQ("DHCP", v4.m_AddressingType.szGetVal());
    EXPECT_EQ(1024, v4.m_Address.iGetSizeMax());
    EXPECT_EQ(5, v4.iGetSize());
    CDMIPV6 v6(nullptr, "ipv6Address");
    // The IPv6 record has an empty addressing type by default.
    EXPECT_EQ("", v6.m_AddressingType.szGetVal());
    EXPECT_EQ(0x7FFFFFFFu, v6.m_Subnet.iGetMax());
    EXPECT_STREQ("Static", _aszAddressingType[1]);
    EXPECT_STREQ("RFC4941", _aszAddressingType[5]);
}

} // namespace
