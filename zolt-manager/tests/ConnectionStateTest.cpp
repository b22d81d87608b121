// The live state of a connection in the data model: read over REST, never
// stored (nothing in the binary file, nothing in the JSON store), read-only.
#include "shared/CParamOCPP.h"

#include <libVelmor/CContextJson.h>
#include <libVelmor/CSerializeBuffer.h>

#include <gtest/gtest.h>

#include <ctime>

namespace
{
// The record's binary encoding.
std::string Binary(Velmor::CObjectData& node)
{
    uint8_t buffer[4096];
    Velmor::CSerializeBuffer s(buffer, sizeof(buffer), true, false, 0);
    EXPECT_EQ(0, node.iSerialize(s));
    return std::string(reinterpret_cast<char*>(buffer), sizeof(buffer) - static_cast<size_t>(s.lGetRemaining()));
}

Json::Value JsonOf(Velmor::CObjectData& node, int iFormat)
{
    Velmor::CContextJson context(Velmor::eGet, "", iFormat, true, true);
    Json::Value root;
    node.SerializeJson(context, root, false, 1000);
    return root;
}
} // namespace

TEST(ConnectionState, ReadOverRestNeverStored)
{
    CParamOCPP ocpp(nullptr, "configOCPP");
    CDMConnectionState& state = ocpp.m_Connection;
    const time_t before = time(nullptr);
    EXPECT_FALSE(state.bGetConnected());
    EXPECT_GE(state.tGetSince(), before - 1) << "down since it was made";

    // Nothing of it in the binary encoding, whatever its value.
    const std::string down = Binary(ocpp);
    EXPECT_EQ("", Binary(state));
    state.Set(true);
    EXPECT_EQ(down, Binary(ocpp));
    uint8_t buffer[16] = {};
    Velmor::CSerializeBuffer reader(buffer, sizeof(buffer), false, false, 0);
    EXPECT_EQ(0, state.iSerialize(reader));
    EXPECT_EQ(static_cast<long>(sizeof(buffer)), reader.lGetRemaining()) << "reads nothing either";
    EXPECT_TRUE(state.bGetConnected());

    // Over REST (stream format) it is there; in the JSON store it is not.
    // (The record read as the root of the answer: its members at the top.)
    Json::Value rest = JsonOf(ocpp, Velmor::SERIALIZE_JSON_STREAM);
    ASSERT_TRUE(rest.isMember("connection")) << rest.toStyledString();
    EXPECT_TRUE(rest["connection"]["connected"].asBool());
    EXPECT_TRUE(rest["connection"]["since"].isString());
    Json::Value stored = JsonOf(ocpp, Velmor::SERIALIZE_JSON_FILE);
    EXPECT_TRUE(stored.isMember("path")) << stored.toStyledString();
    EXPECT_FALSE(stored.isMember("connection"));
}

TEST(ConnectionState, TheTimeMovesOnlyWithTheState)
{
    CDMConnectionState state(nullptr, "connection");
    state.Set(false);
    const time_t since = state.tGetSince();
    state.Set(false);
    EXPECT_EQ(since, state.tGetSince());
    state.Set(true);
    EXPECT_TRUE(state.bGetConnected());
    EXPECT_GE(state.tGetSince(), since);
}

TEST(ConnectionState, AWriteOfAnotherValueIsRefusedTheSameIsIgnored)
{
    CParamOCPP ocpp(nullptr, "configOCPP");
    ocpp.m_Connection.Set(true);
    const struct
    {
        const char* szBody;
        long lCode;
    } cases[] = {
        {R"({"connection":{"connected":false}})", 403},
        {R"({"connection":{"connected":true}})", 200},
    };
    for (const auto& c : cases)
    {
        Velmor::CContextJson context(Velmor::ePut, "", Velmor::SERIALIZE_JSON_STREAM, true, true);
        std::string input = c.szBody, output;
        ocpp.iMoWrite(context, &input, &output, "");
        EXPECT_EQ(c.lCode, context.m_iCodeHTTP) << c.szBody << " " << output;
        EXPECT_TRUE(ocpp.m_Connection.bGetConnected()) << c.szBody;
    }
}
