// Cutting OCPP-J frames out of received texts in a fixed buffer.
#include "SmallStack.h"
#include "ocpp/CFrameAssembler.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

TEST(FrameAssembler, CutsFramesAndDropsWhatCanNeverBeOne)
{
    struct Case
    {
        const char* szName;
        std::vector<std::string> messages;
        std::vector<std::string> frames;
        std::string szPending; // left in the buffer
    };
    const Case cases[] = {
        {"one frame", {"[3,\"2\",{}]"}, {"[3,\"2\",{}]"}, ""},
        {"leading blanks and a newline after", {" \r\n[3,\"2\",{}]\n"}, {"[3,\"2\",{}]"}, ""},
        {"split in two", {"[3,\"2\",{\"a\":[1,", "2]}]"}, {"[3,\"2\",{\"a\":[1,2]}]"}, ""},
        {"brackets inside strings",
         {"[2,\"1\",\"A\",{\"t\":\"]}[\\\"\"}]"},
         {"[2,\"1\",\"A\",{\"t\":\"]}[\\\"\"}]"},
         ""},
        {"two frames in one message", {"[3,\"2\",{}][3,\"3\",{}]"}, {"[3,\"2\",{}]", "[3,\"3\",{}]"}, ""},
        {"unfinished", {"[3,\"2\",{"}, {}, "[3,\"2\",{"},
        {"no bracket at all", {"hello"}, {}, ""},
        {"garbage then a frame in a later message", {"[oops", "[3,\"2\",{}]"}, {"[3,\"2\",{}]"}, ""},
        {"a nested array of a split frame is not taken for a frame",
         {"[2,\"7\",\"X\",{\"p\":", "[1,2],\"q\":3}]"},
         {"[2,\"7\",\"X\",{\"p\":[1,2],\"q\":3}]"},
         ""},
        {"balanced but not JSON", {"[3,\"2\",{a}]", "[3,\"3\",{}]"}, {"[3,\"3\",{}]"}, ""},
        {"mismatched closer", {"[3}", "[3,\"3\",{}]"}, {"[3,\"3\",{}]"}, ""},
        {"exactly the buffer",
         {"[\"" + std::string(60, 'x') + "\"]"},
         {"[\"" + std::string(60, 'x') + "\"]"},
         ""},
        {"one byte more than the buffer",
         {"[\"" + std::string(61, 'x') + "\"]", "[3,\"3\",{}]"},
         {"[3,\"3\",{}]"},
         ""},
        {"unfinished text that would overflow",
         {"[\"" + std::string(40, 'x'), std::string(30, 'y'), "[3,\"3\",{}]"},
         {"[3,\"3\",{}]"},
         ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // Exactly 64 bytes: any write past it shows under the address sanitizer.
        std::vector<uint8_t> buffer(64);
        CFrameAssembler assembler(buffer);
        std::vector<std::string> frames;
        for (const std::string& m : c.messages)
            assembler.Append(m.data(), m.size(), frames);
        EXPECT_EQ(c.frames, frames);
        EXPECT_EQ(c.szPending, assembler.szGetPending());
    }
}

// Whatever the messages hold, the assembler examines each received byte a
// bounded number of times (scanning, parsing, moving it in the buffer): the
// work grows with the bytes received, not with their square or cube.
TEST(FrameAssembler, WorkIsLinearInTheBytesReceived)
{
    // Work allowed per byte received.
    const size_t PER_BYTE = 8;
    const std::string frame = "[3,\"2\",{}]";
    struct Case
    {
        const char* szName;
        std::function<std::vector<std::string>(int)> messages;
    };
    const Case cases[] = {
        {"one-byte [ messages", [](int n) { return std::vector<std::string>(static_cast<size_t>(n), "["); }},
        {"unfinished frame heads",
         [](int n) { return std::vector<std::string>(static_cast<size_t>(n), "[2,\"1\","); }},
        {"frame heads closed by one message",
         [](int n)
         {
             std::vector<std::string> v(static_cast<size_t>(n), "[2,\"1\",");
             v.push_back(std::string(static_cast<size_t>(n), ']'));
             return v;
         }},
        {"an open string then one-byte [ messages",
         [](int n)
         {
             std::vector<std::string> v(static_cast<size_t>(n), "[");
             v[0] = "[\"";
             return v;
         }},
        {"messages opening strings",
         [](int n) { return std::vector<std::string>(static_cast<size_t>(n), "[\""); }},
        {"blank messages then a frame",
         [&](int n)
         {
             std::vector<std::string> v(static_cast<size_t>(n), " ");
             v.push_back(frame);
             return v;
         }},
        {"many frames in one message",
         [&](int n)
         {
             std::string s;
             for (int i = 0; i < n; i++)
                 s += frame;
             return std::vector<std::string>{s};
         }},
        {"one-byte pieces of many frames",
         [&](int n)
         {
             std::vector<std::string> v;
             for (int i = 0; i < n / 4; i++)
                 for (char c : frame)
                     v.push_back(std::string(1, c));
             return v;
         }},
    };
    for (const Case& c : cases)
        for (int n : {1000, 4000})
        {
            SCOPED_TRACE(std::string(c.szName) + " x" + std::to_string(n));
            std::vector<uint8_t> buffer(102400);
            CFrameAssembler assembler(buffer);
            std::vector<std::string> frames;
            size_t lReceived = 0;
            for (const std::string& m : c.messages(n))
            {
                assembler.Append(m.data(), m.size(), frames);
                lReceived += m.size();
            }
            EXPECT_LE(assembler.lGetBytesExamined(), PER_BYTE * lReceived);
        }
}

// A text whose brackets close but that does not parse (nested 100000 deep
// among others, assembled on a thread with the stack of civetweb's threads)
// is handed out as refused; its type and unique id still read from its head,
// so that a CALL can be answered and an awaited answer known unusable.
TEST(FrameAssembler, FramesThatDoNotParseAreRefusedAndTheirHeadStillReads)
{
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case
    {
        const char* szName;
        std::string text;
        bool bRefused;
        int iType; // -1: no readable head
        std::string szId;
    };
    const Case cases[] = {
        {"a CALL nested 100000 deep", "[2,\"d1\",\"DataTransfer\",{\"x\":" + deep + "}]", true, 2, "d1"},
        {"a CALLRESULT nested 100000 deep", "[3,\"d2\",{\"x\":" + deep + "}]", true, 3, "d2"},
        {"a CALLERROR nested 100000 deep", "[4,\"d3\",\"X\",\"y\"," + deep + "]", true, 4, "d3"},
        {"not JSON", "[3,\"7\",{a}]", true, 3, "7"},
        {"blanks and an escaped quote in the id", "[ 2 , \"a\\\"b\" ,\"X\",{a}]", true, 2, "a\"b"},
        {"an id that is no string", "[2,7,\"X\",{a}]", true, -1, ""},
        {"a type that is no integer", "[\"2\",\"x\",{a}]", true, -1, ""},
        {"a real type", "[2.5,\"x\",{a}]", true, -1, ""},
        {"at the bound", "[3,\"ok\"," + std::string(62, '[') + std::string(62, ']') + "]", false, 3, "ok"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szName);
        std::vector<std::string> frames, refused;
        VelmorTest::RunOnSmallStack(
            [&]
            {
                std::vector<uint8_t> buffer(300000);
                CFrameAssembler assembler(buffer);
                assembler.Append(c.text.data(), c.text.size(), frames, &refused);
                EXPECT_EQ(0u, assembler.lGetPendingSize());
            });
        EXPECT_EQ(c.bRefused ? 0u : 1u, frames.size());
        ASSERT_EQ(c.bRefused ? 1u : 0u, refused.size());
        const std::string& text = c.bRefused ? refused[0] : frames[0];
        EXPECT_EQ(c.text, text);
        int iType = -1;
        std::string szId;
        if (!CFrameAssembler::bReadFrameHead(text, iType, szId)) iType = -1;
        EXPECT_EQ(c.iType, iType);
        if (c.iType >= 0)
        {
            EXPECT_EQ(c.szId, szId);
        }
    }
}

} // namespace
