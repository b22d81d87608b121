// The JSON binding: reading, checked writes, notifications, errors.
#include "SampleTree.h"
#include "SmallStack.h"
#include "TestUtils.h"

#include <libVelmor/CContextJson.h>
#include <libVelmor/CDMObject.h>
#include <libVelmor/CSerialize.h>
#include <libVelmor/FileUtils.h>
#include <libVelmor/JsonHelpers.h>
#include <libVelmor/StringUtils.h>

#include <json/json.h>

using namespace Velmor;
using VelmorTest::CSampleTree;

namespace
{

Json::Value Parse(const std::string& text)
{
    Json::Value v;
    std::string err;
    EXPECT_TRUE(bJsonParse(text, v, err)) << err << " in " << text;
    return v;
}

Json::Value Get(CObjectData& node, bool bPubAll, int depth = 1000)
{
    CContextJson context(eGet, "", SERIALIZE_JSON_STREAM, bPubAll, true);
    std::string out;
    node.bSerializeJson(context, &out, nullptr, depth);
    return Parse(out);
}

// A PUT through the check and apply passes; returns the HTTP code.
int Put(CObjectData& node, const std::string& body, std::string* pOutput = nullptr, enumCmd cmd = ePut)
{
    CContextJson context(cmd, "", SERIALIZE_JSON_STREAM, true, true);
    std::string input = body, output;
    int code = node.iMoWrite(context, &input, &output, "tester");
    if (pOutput) *pOutput = output;
    return code;
}

std::string Binary(CObject& node)
{
    ustring out;
    CSerialize s(&out, true, false, false);
    node.iSerialize(s);
    return Hexlify(out);
}

TEST(JsonGet, NullMembersAreLeftOutOrWrittenAsNull)
{
    CDMRecord r(nullptr, "r");
    CDMString set(&r, "set", "v"), unset(&r, "unset");
    CDMInt number(&r, "number");
    CDMList<CDMString> emptyList(&r, "emptyList", 5), nullList(&r, "nullList", 5);
    CContextJson applyContext(ePut, "", SERIALIZE_JSON_STREAM, false, true);
    Json::Value emptyArray(Json::arrayValue);
    emptyList.DeserializeArrayJson(applyContext, emptyArray);
    for (CObjectData* p : std::initializer_list<CObjectData*>{&set, &unset, &number, &emptyList, &nullList}) r.iAdd(p);
    EXPECT_FALSE(emptyList.bIsNull());
    EXPECT_TRUE(nullList.bIsNull());
    EXPECT_EQ(Parse(R"({"set":"v"})"), Get(r, false));
    // A plain record leaves null members out even with pubAll: only a value
    // asked for directly, or a CDMObject's child, writes null.
    EXPECT_EQ(Parse(R"({"set":"v"})"), Get(r, true));
    EXPECT_EQ(Parse(R"({"unset":null})"), Get(unset, true));
    EXPECT_EQ(Parse(R"({"nullList":null})"), Get(nullList, true));
    EXPECT_EQ(Json::Value(), Get(emptyList, true)) << "not null but empty: left out";
    CSampleTree tree;
    Json::Value all = Get(tree, true);
    EXPECT_TRUE(all.isMember("time"));
    EXPECT_TRUE(all["time"].isNull());
    EXPECT_FALSE(Get(tree, false).isMember("time"));
}

TEST(JsonGet, ValuesDatesAndMaskedTexts)
{
    CSampleTree tree;
    tree.Fill(1);
    Json::Value v = Get(tree, false);
    EXPECT_EQ(true, v["flag"].asBool());
    EXPECT_EQ(-3, v["short"].asInt());
    EXPECT_TRUE(v["uint"].isUInt());
    EXPECT_DOUBLE_EQ(3.25, v["float"].asDouble());
    EXPECT_EQ("2020-09-13T12:26:41Z", v["when"].asString()) << "UTC with Z";
    EXPECT_FALSE(v.isMember("secret")) << "masked: not public";
    EXPECT_EQ(3u, v["names"].size());
    EXPECT_EQ("n1", v["names"][0].asString());
    EXPECT_EQ("TAG1", v["entries"][1]["idTag"].asString());
    EXPECT_FALSE(v["entries"][0].isMember("expiryDate")) << "null date left out";
    EXPECT_EQ("10.0.0.1", v["inner"]["ipv4Address"]["address"].asString());
    CContextJson priv(eGet, "", SERIALIZE_JSON_STREAM, false, false);
    Json::Value withSecret;
    tree.bSerializeValueJson(priv, withSecret, 1000);
    EXPECT_EQ("pw1", withSecret["secret"].asString()) << "the addressed record writes its members directly";
}

TEST(JsonGet, DepthCountsDataObjectLevels)
{
    CDMObject top(nullptr, "top");
    CDMInt a(&top, "a", 1, 0, 9, 0);
    CDMObject middle(&top, "middle");
    CDMInt b(&middle, "b", 2, 0, 9, 0);
    CDMRecord plain(&middle, "plain");
    CDMInt c(&plain, "c", 3, 0, 9, 0);
    CDMObject bottom(&plain, "bottom");
    CDMInt d(&bottom, "d", 4, 0, 9, 0);
    top.iAdd(&a);
    top.iAdd(&middle);
    middle.iAdd(&b);
    middle.iAdd(&plain);
    plain.iAdd(&c);
    plain.iAdd(&bottom);
    bottom.iAdd(&d);
    EXPECT_EQ(Parse(R"({"a":1,"middle":{"b":2,"plain":{"c":3,"bottom":{"d":4}}}})"), Get(top, false, 1000));
    EXPECT_EQ(Parse(R"({"a":1,"middle":{"b":2,"plain":{"c":3,"bottom":{}}}})"), Get(top, false, 1))
        << "a plain record does not count";
    EXPECT_EQ(Parse(R"({"a":1,"middle":{}})"), Get(top, false, 0));
    EXPECT_EQ(Parse(R"({})"), Get(top, false, -1));
    EXPECT_EQ(Json::Value(), Get(top, false, -2)) << "below -1: nothing at all";
}

TEST(JsonPut, NumbersAreTypeAndRangeCheckedThenApplied)
{
    CSampleTree tree;
    std::string out;
    EXPECT_EQ(403, Put(tree, R"({"uint":"text"})", &out));
    EXPECT_EQ(Parse(R"({"object":"/db/uint","cause":"uint : Valeur d’attribut non prévue ou incohérente"})"),
              Parse(out));
    EXPECT_EQ(5u, tree.m_UInt.iGetVal());
    EXPECT_EQ(200, Put(tree, R"({"uint":3.7})"));
    EXPECT_EQ(3u, tree.m_UInt.iGetVal());
    EXPECT_FALSE(tree.m_UInt.bGetIsModified()) << "an applied value is not marked";
    struct Case
    {
        const char* body;
        int code;
    };
    const Case cases[] = {
        {R"({"uint":-1})", 403},
        {R"({"uint":2147483648})", 403},
        {R"({"uint":1e300})", 403},
        {R"({"short":101})", 403},
        {R"({"short":-100})", 200},
        {R"({"float":"1.0"})", 403},
        {R"({"float":100.5})", 403},
        {R"({"flag":2})", 200},
        {R"({"flag":[true]})", 403},
        {R"({"int":null})", 403},
        {R"({"uint":18446744073709551615})", 403},
    };
    for (const Case& c : cases) EXPECT_EQ(c.code, Put(tree, c.body)) << c.body;
    EXPECT_EQ(-100, tree.m_Short.iGetVal());
    EXPECT_TRUE(tree.m_Bool.iGetVal());
    tree.m_Int.SetAttributeOptional(true);
    EXPECT_EQ(200, Put(tree, R"({"int":null})"));
    EXPECT_TRUE(tree.m_Int.bIsNull());
}

TEST(JsonPut, ReadOnlyValuesMayBeRepeatedButNotChanged)
{
    CSampleTree tree;
    tree.m_Int.SetReadOnly(true);
    EXPECT_EQ(200, Put(tree, R"({"int":-5})")) << "unchanged";
    std::string out;
    EXPECT_EQ(403, Put(tree, R"({"int":-6})", &out));
    EXPECT_EQ("Tentative de modification d’un attribut non WRITE (ni W ni WR)", Parse(out)["cause"].asString());
    EXPECT_EQ(-5, tree.m_Int.iGetVal());
    tree.m_Text.SetReadOnly(true);
    EXPECT_EQ(200, Put(tree, R"({"text":"hello"})"));
    EXPECT_EQ(403, Put(tree, R"({"text":"bye"})"));
    std::string textOut;
    EXPECT_EQ(403, Put(tree, R"({"inner":{"level":{"x":1}}})", &textOut)) << "wrong type one level down";
}

TEST(JsonPut, RefusedWriteChangesNothingAtAll)
{
    CSampleTree tree;
    tree.Fill(4);
    std::string before = Binary(tree);
    std::string out;
    // Valid members first, one bad value deep down: nothing may be applied.
    EXPECT_EQ(403, Put(tree,
                       R"({"int":1,"text":"changed","inner":{"level":2,"ipv4Address":{"address":"x","enable":7}},)"
                       R"("names":["a","b"],"entries":[{"idTag":"NEW"}]})",
                       &out));
    EXPECT_EQ(before, Binary(tree));
    EXPECT_NE(std::string::npos, out.find("enable : Valeur"));
    // A text too long for its limit, and a list longer than its limit.
    EXPECT_EQ(403, Put(tree, R"({"text":")" + std::string(65, 'x') + R"("})"));
    EXPECT_EQ(403, Put(tree, R"({"names":["1","2","3","4","5","6"]})"));
    EXPECT_EQ(403, Put(tree, R"({"names":"not a list"})"));
    EXPECT_EQ(403, Put(tree, R"({"entries":[{"idTag":"01234567890123456789X"}]})"));
    EXPECT_EQ(403, Put(tree, R"({"entries":[5]})"));
    EXPECT_EQ(before, Binary(tree));
}

TEST(JsonPut, ListsAreReplacedFixedListsNeedTheirSize)
{
    CSampleTree tree;
    tree.Fill(2);
    EXPECT_EQ(200, Put(tree, R"({"names":["x","y"],"entries":[{"idTag":"E1","count":5}]})"));
    ASSERT_EQ(2, tree.m_Names.iGetNbr());
    EXPECT_EQ("y", tree.m_Names.pGetElementAt(1)->szGetVal());
    ASSERT_EQ(1, tree.m_Entries.iGetNbr());
    EXPECT_EQ("E1", tree.m_Entries.pGetElementAt(0)->m_Tag.szGetVal());
    EXPECT_EQ("1", tree.m_Entries.pGetAt(0)->szGetLabel());

    CDMRecord holder(nullptr, "h");
    CDMList<CDMString> fixed(&holder, "fixed", 5);
    CDMString a(&fixed, "a", "A"), b(&fixed, "b", "B");
    fixed.iAdd(&a);
    fixed.iAdd(&b);
    fixed.SetAttributeCanDelete(false);
    holder.iAdd(&fixed);
    EXPECT_EQ(200, Put(holder, R"({"fixed":["only one"]})")) << "another size is accepted";
    EXPECT_EQ("A", a.szGetVal()) << "and changes nothing";
    EXPECT_EQ(200, Put(holder, R"({"fixed":["one","two"]})"));
    EXPECT_EQ("one", a.szGetVal());
    EXPECT_EQ("two", b.szGetVal());
    fixed.Reset();
}

TEST(JsonPost, AppendsOneElementBuiltFromTheBody)
{
    CSampleTree tree;
    tree.Fill(1);
    EXPECT_EQ(200, Put(tree.m_Entries, R"({"idTag":"POSTED","count":9})", nullptr, ePost));
    ASSERT_EQ(5, tree.m_Entries.iGetNbr());
    EXPECT_EQ("POSTED", tree.m_Entries.pGetElementAt(4)->m_Tag.szGetVal());
    EXPECT_EQ("5", tree.m_Entries.pGetAt(4)->szGetLabel());
    EXPECT_EQ(403, Put(tree.m_Entries, R"({"idTag":"POSTED","count":"nine"})", nullptr, ePost));
    EXPECT_EQ(5, tree.m_Entries.iGetNbr()) << "a bad element is not appended";
    EXPECT_EQ(200, Put(tree.m_Named, R"({"name":"gamma"})", nullptr, ePost));
    EXPECT_NE(nullptr, tree.m_Named.pFindChildByName("gamma"));
}

TEST(JsonNotify, ClearsModifiedFlagsAndChangesNoValue)
{
    CSampleTree tree;
    tree.Fill(1);
    tree.m_Time.SetNull(true);
    tree.m_Int.SetVal(12);
    tree.m_Text.SetVal("changed");
    EXPECT_TRUE(tree.m_Int.bGetIsModified());
    std::string notified;
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    EXPECT_EQ(200, tree.iSiNotify(&notified));
    Json::Value n = Parse(notified);
    EXPECT_EQ(12, n["int"].asInt());
    EXPECT_TRUE(n.isMember("time") && n["time"].isNull()) << "null members written as null";
    EXPECT_FALSE(n.isMember("entries")) << "container lists follow the store's rules";
    EXPECT_FALSE(bFileExists(std::string(cwd) + "/db")) << "nothing written to disk";
    CContextJson context(eNotify, "", SERIALIZE_JSON_STREAM, false, true);
    std::string body = R"({"int":999,"text":"other"})";
    EXPECT_TRUE(tree.bDeserializeJson(context, &body, nullptr));
    EXPECT_FALSE(tree.m_Int.bGetIsModified());
    EXPECT_FALSE(tree.m_Text.bGetIsModified());
    EXPECT_EQ(12, tree.m_Int.iGetVal());
    EXPECT_EQ("changed", tree.m_Text.szGetVal());
}

TEST(JsonErrors, ErrorDocumentPerCommand)
{
    CDMObject top(nullptr, "db");
    CDMInt n(&top, "n", 1, 0, 5, 0);
    top.iAdd(&n);
    struct Case
    {
        enumCmd cmd;
        long code;
        std::string doc;
    };
    const Case cases[] = {
        {eDelete, 405, R"({"object":"/db/n"})"},        {eDelete, 409, R"({"object":"/db/n"})"},
        {eDelete, 403, "null"},                          {ePut, 403, R"({"cause":"c","object":"/db/n"})"},
        {ePut, 409, R"({"cause":"c","object":"/db/n"})"}, {ePut, 500, "null"},
        {ePost, 403, "null"},                            {eGet, 403, "null"},
    };
    for (const Case& c : cases)
    {
        CContextJson context(c.cmd, "", SERIALIZE_JSON_STREAM, false, true);
        context.m_iCodeHTTP = c.code;
        context.m_szCause = "c";
        std::string out;
        n.BuildJsonError(context, &out);
        EXPECT_EQ(c.doc, out) << c.cmd << " " << c.code;
        std::string kept = "already";
        n.BuildJsonError(context, &kept);
        EXPECT_EQ("already", kept);
    }
}

TEST(JsonHostile, MalformedAndHostileBodiesAreRefusedWithACause)
{
    CSampleTree tree;
    tree.Fill(3);
    std::string before = Binary(tree);
    std::string deep(5000, '[');
    std::string deepObj;
    for (int i = 0; i < 3000; i++) deepObj += "{\"a\":";
    const std::vector<std::string> bodies = {
        "",
        "{",
        "not json",
        deep,
        deepObj,
        "null",
        "[1,2,3]",
        R"({"inner":[1,2]})",
        R"({"inner":{"ipv4Address":"text"}})",
        R"({"entries":{"a":1}})",
        R"({"int":1e999})",
        R"({"int":-9223372036854775809})",
        R"({"text":"\udc00 broken surrogate"})",
        "{\"text\":\"\xff\xfe invalid utf-8\"}",
        R"({"text":")" + std::string(1 << 20, 'y') + R"("})",
        R"({"names":[null,{},[]]})",
        R"({"when":12345})",
        // Control characters (NUL included) in texts and list items.
        R"({"text":"10.0.0.5\u0000\n    up touch /tmp/x"})",
        R"({"text":"line\nbreak"})",
        R"({"text":"carriage\rreturn"})",
        R"({"text":"tab\there"})",
        R"({"text":"del\u007f"})",
        R"({"inner":{"ipv4Address":{"address":"10.0.0.5\u0000"}}})",
        R"({"names":["ok","new\nline"]})",
        R"({"entries":[{"idTag":"A\u0000B"}]})",
    };
    for (const std::string& body : bodies)
    {
        std::string out;
        CContextJson context(ePut, "", SERIALIZE_JSON_STREAM, true, true);
        std::string input = body;
        int code = tree.iMoWrite(context, &input, &out, "");
        EXPECT_NE(200, code) << body.substr(0, 60);
        EXPECT_FALSE(context.m_szCause.empty()) << body.substr(0, 60);
        EXPECT_EQ(before, Binary(tree)) << body.substr(0, 60);
    }
}

// Every JSON text goes through bJsonParse: whatever its nesting, the parse
// runs on a thread with the stack of civetweb's threads without
// overflowing it, and a text nested deeper than JSON_DEPTH_MAX is refused
// with a cause that says so. Brackets inside strings and comments do not
// count; a quote inside a comment does not hide the brackets after it.
TEST(JsonDepth, DeepTextsAreRefusedBeforeTheParserRecursesOnASmallStack)
{
    auto arrays = [](int n)
    { return std::string(static_cast<size_t>(n), '[') + std::string(static_cast<size_t>(n), ']'); };
    auto objects = [](int n)
    {
        std::string s;
        for (int i = 0; i < n; i++)
            s += "{\"a\":";
        s += "1";
        return s + std::string(static_cast<size_t>(n), '}');
    };
    auto mixed = [](int n)
    {
        std::string s;
        for (int i = 0; i < n; i++)
            s += i % 2 ? "{\"k\":" : "[";
        s += "0";
        for (int i = n; i-- > 0;)
            s += i % 2 ? "}" : "]";
        return s;
    };
    const int MAX = JSON_DEPTH_MAX;
    struct Case
    {
        const char* szName;
        std::string text;
        bool bParses;
    };
    const Case cases[] = {
        {"arrays at the bound", arrays(MAX), true},
        {"objects at the bound", objects(MAX), true},
        {"arrays one level deeper", arrays(MAX + 1), false},
        {"objects one level deeper", objects(MAX + 1), false},
        {"arrays 100000 deep", arrays(100000), false},
        {"objects 100000 deep", objects(100000), false},
        {"arrays and objects 100000 deep", mixed(100000), false},
        {"100000 unclosed brackets", std::string(100000, '['), false},
        {"a frame whose payload is 100000 deep", "[2,\"1\",\"DataTransfer\"," + arrays(100000) + "]", false},
        {"brackets inside strings", "[\"" + std::string(100000, '[') + "\\\"{{\",\"]]\"]", true},
        {"brackets inside comments", "/* [[[[{{ */ [1] // [[[[\n", true},
        {"a quote inside a block comment", "/* \" */" + arrays(100000) + "/* \" */", false},
        {"a quote inside a line comment", "// \"\n" + arrays(100000) + "\n// \"", false},
        {"closers first", std::string(100000, ']') + arrays(MAX + 1), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szName);
        bool bParsed = false;
        std::string szError;
        VelmorTest::RunOnSmallStack(
            [&]
            {
                Json::Value v;
                bParsed = bJsonParse(c.text, v, szError);
                // The value is destroyed and written on the same stack.
                if (bParsed) szJsonToText(v);
            });
        EXPECT_EQ(c.bParses, bParsed) << szError;
        EXPECT_EQ(c.bParses, bJsonDepthWithin(c.text.data(), c.text.size()));
        if (!c.bParses && !bJsonDepthWithin(c.text.data(), c.text.size()))
        {
            EXPECT_EQ(szJsonTooDeep(), szError);
        }
    }
}

// A write through the binding, as the HTTP interface and the JSON store
// make it, with a body nested 100000 deep: refused with the depth as its
// cause, the tree unchanged, on a small stack.
TEST(JsonDepth, DeepBodiesAreRefusedByTheBindingOnASmallStack)
{
    CSampleTree tree;
    tree.Fill(2);
    std::string before = Binary(tree);
    std::string deep;
    for (int i = 0; i < 100000; i++)
        deep += "{\"inner\":";
    deep += "{}" + std::string(100000, '}');
    for (enumCmd cmd : {ePut, ePost})
    {
        int code = 0;
        std::string cause;
        VelmorTest::RunOnSmallStack(
            [&]
            {
                CContextJson context(cmd, "", SERIALIZE_JSON_STREAM, true, true);
                std::string input = deep, out;
                code = tree.iMoWrite(context, &input, &out, "");
                cause = context.m_szCause;
            });
        EXPECT_NE(200, code);
        EXPECT_EQ(szJsonTooDeep(), cause);
        EXPECT_EQ(before, Binary(tree));
    }
}

} // namespace
