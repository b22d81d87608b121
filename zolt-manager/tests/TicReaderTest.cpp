// The building meter reader: group splitting, checksums, decoding and the
// reading it posts, then the whole reader over a real pseudo-terminal.
#include "chargepoints/CThreadTic.h"
#include "chargepoints/CTic.h"
#include "shared/ChargePointInterface.h"

#include "PtyPeer.h"
#include "TestUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using VelmorTest::WaitFor;

namespace
{

const uint32_t EVT_MARK = 4242;

// The checksum character of a text: its sum, 6 bits, shifted to printable.
char Checksum(const std::string& text)
{
    unsigned sum = 0;
    for (unsigned char c : text)
        sum += c;
    return static_cast<char>((sum & 0x3F) + 0x20);
}

// One group as a meter sends it: LF, label, separator, value, separator,
// checksum, CR. With a space the historic checksum (label to value), with a
// tab the standard one (the separator before the checksum counted too).
std::string Group(const std::string& label, const std::string& value, char sep = ' ')
{
    std::string body = label + sep + value;
    return "\n" + body + sep + Checksum(sep == '\t' ? body + sep : body) + "\r";
}

std::string Frame(const std::string& groups)
{
    return "\x02" + groups + "\x03";
}

std::string Reading(int32_t current, int32_t maximum)
{
    CTic t{1, current, maximum, current, maximum, current, maximum};
    return std::string(reinterpret_cast<const char*>(&t), sizeof(t));
}

std::string Text(const std::vector<uint8_t>& data)
{
    return std::string(data.begin(), data.end());
}

// A dispatcher that records readings; Settle() waits until everything posted
// so far has been handed out.
class TicTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Recorder.bStarted());
        m_Recorder.Watch(EVT_CHARGEPOINT_Tic);
        m_Recorder.Watch(EVT_MARK);
        m_Recorder.Watch(Velmor::EVT_COM_CONNECTED);
    }
    void Settle()
    {
        size_t marks = m_Recorder.Count(EVT_MARK);
        Velmor::CObject origin(nullptr, "origin");
        origin.iPostMessage(EVT_MARK, 0, 0, nullptr, 0, 0);
        ASSERT_TRUE(WaitFor([&] { return m_Recorder.Count(EVT_MARK) > marks; }));
    }
    std::vector<std::string> Readings()
    {
        std::vector<std::string> out;
        for (const auto& e : m_Recorder.Entries(EVT_CHARGEPOINT_Tic))
        {
            EXPECT_EQ(60000, e.param1);
            out.push_back(Text(e.data));
        }
        return out;
    }
    // Decodes one frame's text (without STX and ETX) from a buffer of exactly
    // its size, as the reader's thread hands it over.
    void Dispatch(CThreadTic& tic, const std::string& text)
    {
        std::vector<uint8_t> buf(text.begin(), text.end());
        long used = -1;
        EXPECT_EQ(0, tic.lDispatchTrame(buf.data(), static_cast<long>(buf.size()), &used));
        EXPECT_EQ(static_cast<long>(text.size()), used) << "the whole frame is consumed";
        EXPECT_EQ(text, std::string(buf.begin(), buf.end())) << "the caller's buffer is only read";
    }

    VelmorTest::MessageRecorder m_Recorder;
};

TEST(TicGroups, SplitAtCarriageReturnsFromTheLastLineFeed)
{
    struct Case
    {
        std::string text;
        long size; // -1: the whole text
        std::vector<std::string> groups;
    };
    const Case cases[] = {
        {"\nPS 36kVA X\r\nPA1MN 12k Y\r", -1, {"PS 36kVA X", "PA1MN 12k Y"}},
        {"junk\nPS 1 A\r", -1, {"PS 1 A"}},
        {"\nA\n\nB 2 C\r", -1, {"B 2 C"}},
        {"\nLAST 5 Z", -1, {"LAST 5 Z"}},
        {"\nONE 1 A\r\nTWO 2 B\r", 11, {"ONE 1 A", "T"}},
        {std::string("\nA 1 B\r\0\nC 2 D\r", 15), -1, {"A 1 B"}},
        {"\r\r", -1, {"", ""}},
        {"", -1, {}},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> buf(c.text.begin(), c.text.end());
        uint8_t* p = buf.data();
        long size = c.size >= 0 ? c.size : static_cast<long>(buf.size());
        std::vector<std::string> groups;
        long length = 0;
        while (uint8_t* g = pGetLine(p, size, &length))
        {
            groups.emplace_back(reinterpret_cast<const char*>(g), static_cast<size_t>(length));
            ASSERT_LE(groups.size(), 10u);
        }
        EXPECT_EQ(c.groups, groups) << c.text;
        EXPECT_GE(size, 0);
    }
}

TEST(TicGroups, ChecksumOfHistoricAndStandardGroups)
{
    struct Case
    {
        std::string group;
        bool valid;
    };
    const Case cases[] = {
        // Groups as historic meters print them.
        {"IINST 002 Y", true},
        {"IMAX 030 B", true},
        {"IINST 002 Z", false},
        {"IINST 003 Y", false},
        // Standard framing: tabs, the last one counted.
        {Group("PA1MN", "12k", '\t').substr(1, Group("PA1MN", "12k", '\t').size() - 2), true},
        {"PA1MN\t12k\t" + std::string(1, Checksum("PA1MN\t12k")), false},
        {"PS", false},
        {"PS 36kVA", false},
        {"", false},
        {"  ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, CThreadTic::bCheckGroup(reinterpret_cast<const uint8_t*>(c.group.data()),
                                                   static_cast<long>(c.group.size())))
            << c.group;
}

TEST_F(TicTest, FramesToReadings)
{
    std::string ps36 = Group("PS", "36kVA"), pa12 = Group("PA1MN", "12k");
    struct Case
    {
        const char* name;
        std::string frame;
        std::vector<std::string> readings;
    };
    const Case cases[] = {
        {"36 kVA, 12 kW: 50 A and 16 A", ps36 + pa12, {Reading(16, 50)}},
        {"other groups around",
         Group("ADS", "041776199475") + pa12 + Group("PTCOUR1", "HPH") + ps36,
         {Reading(16, 50)}},
        {"PS without PA1MN: currents 0", ps36, {Reading(0, 50)}},
        {"no PS: nothing", pa12, {}},
        {"PS without a value", "\nPS\r" + pa12, {}},
        {"PS with an empty value", Group("PS", "") + pa12, {}},
        {"PS and a checksum only", "\nPS " + std::string(1, Checksum("PS")) + "\r" + pa12, {}},
        {"PS with a wrong checksum: dropped", "\nPS 36kVA !\r" + pa12, {}},
        {"PA1MN with a wrong checksum: dropped", ps36 + "\nPA1MN 12k !\r", {Reading(0, 50)}},
        {"standard framing", Group("PS", "36kVA", '\t') + Group("PA1MN", "12k", '\t'), {Reading(16, 50)}},
        {"tab with a historic checksum: dropped",
         "\nPS\t36kVA\t" + std::string(1, Checksum("PS\t36kVA")) + "\r",
         {}},
        {"units after a blank", Group("PS", "036 kVA") + Group("PA1MN", "00012 kW"), {Reading(16, 50)}},
        {"last group without CR", pa12 + ps36.substr(0, ps36.size() - 1), {Reading(16, 50)}},
        {"PS of 0: nothing", Group("PS", "0kVA") + pa12, {}},
        {"negative PS: nothing", Group("PS", "-5kVA") + pa12, {}},
        {"negative PA1MN: nothing", ps36 + Group("PA1MN", "-3k"), {}},
        {"PS beyond any meter: skipped", Group("PS", "99999999999kVA") + pa12, {}},
        {"largest PS", Group("PS", "2147483kVA"), {Reading(0, 2982615)}},
        {"embedded zero ends the text", ps36 + std::string(1, '\0') + pa12, {Reading(0, 50)}},
        {"empty frame", "", {}},
    };
    CThreadTic tic(nullptr, "threadTic");
    tic.Configure(0, 10240, "/dev/ttyUSB0");
    for (const Case& c : cases)
    {
        m_Recorder.Clear();
        Dispatch(tic, c.frame);
        Settle();
        EXPECT_EQ(c.readings, Readings()) << c.name;
    }
}

TEST_F(TicTest, FrameBeyondTheCapacityIsCutNotOverrun)
{
    CThreadTic tic(nullptr, "threadTic");
    std::string ps36 = Group("PS", "36kVA");
    tic.Configure(0, static_cast<long>(ps36.size()) + 1, "/dev/ttyUSB0");
    // The PS group fits in capacity - 1 bytes; PA1MN beyond it is not read.
    Dispatch(tic, ps36 + Group("PA1MN", "12k") + std::string(5000, '\xff'));
    // One byte less and the group loses its checksum character to the cut.
    tic.Configure(0, static_cast<long>(ps36.size()) - 1, "/dev/ttyUSB0");
    Dispatch(tic, ps36);
    Settle();
    std::vector<std::string> expected = {Reading(0, 50)};
    EXPECT_EQ(expected, Readings());
}

// The reader's thread on a pseudo-terminal standing for the meter's USB
// adapter; every duration 100 times faster (10 s quiet line: 100 ms).
class TicOverPty : public TicTest
{
protected:
    TicOverPty() : m_Peer(m_Root / "ttyUSB0") {}
    void SetUp() override
    {
        TicTest::SetUp();
        ASSERT_TRUE(m_Peer.bOk());
    }
    void TearDown() override { m_Tic.iStop(true, false); }
    void Start(long capacity = 10240)
    {
        m_Tic.Configure(0, capacity, m_Peer.LinkPath().c_str());
        m_Tic.iSetSpeed(B1200);
        ASSERT_EQ(0, m_Tic.iCreateThread(true, 5000));
        ASSERT_TRUE(WaitFor([&] { return m_Recorder.Count(Velmor::EVT_COM_CONNECTED) == 1; }));
    }
    bool WaitReadings(size_t n)
    {
        return WaitFor([&] { return m_Recorder.Count(EVT_CHARGEPOINT_Tic) >= n; });
    }

    VelmorTest::SandboxRoot m_Root;
    VelmorTest::PtyPeer m_Peer;
    CThreadTic m_Tic{nullptr, "threadTic"};
};

TEST_F(TicOverPty, LineSettingsAndFrames)
{
    Start();
    // (A pseudo-terminal always reports 8 data bits without parity, so the
    // meter line's character format cannot be seen here.)
    struct termios tio = m_Peer.Settings();
    EXPECT_EQ(static_cast<speed_t>(B1200), cfgetispeed(&tio));
    EXPECT_EQ(0u, tio.c_lflag & (ICANON | ECHO));
    EXPECT_EQ(0u, tio.c_iflag & (ICRNL | IGNCR | ISTRIP | IXON | PARMRK));

    std::string ps36 = Group("PS", "36kVA"), pa12 = Group("PA1MN", "12k");
    // Garbage (an ETX among it) before the first STX, then three frames in
    // one burst, the third split over two writes.
    ASSERT_TRUE(m_Peer.Write(std::string("\x7f\x03garbage\r\n") + Frame(ps36 + pa12) + Frame(ps36) + "\x02" +
                             Group("PA1MN", "6k")));
    ASSERT_TRUE(m_Peer.Write(Group("PS", "18kVA") + "\x03"));
    ASSERT_TRUE(WaitReadings(3));
    // A group without a value: no reading at all.
    ASSERT_TRUE(m_Peer.Write(Frame("\nPS\r" + pa12)));
    // A frame whose ETX never came, replaced by a new frame.
    ASSERT_TRUE(m_Peer.Write("\x02" + Group("PS", "72kVA") + Frame(Group("PS", "9kVA"))));
    ASSERT_TRUE(WaitReadings(4));
    Settle();
    std::vector<std::string> expected = {Reading(16, 50), Reading(0, 50), Reading(8, 25), Reading(0, 12)};
    EXPECT_EQ(expected, Readings());
}

TEST_F(TicOverPty, FrameLongerThanTheBufferIsDropped)
{
    const long capacity = 256;
    Start(capacity);
    // Text before the first LF belongs to no group; it pads a frame.
    auto padded = [](const std::string& group, long size)
    { return Frame(std::string(static_cast<size_t>(size) - group.size(), 'z') + group); };
    std::string huge;
    while (huge.size() < 2000)
        huge += Group("PA1MN", "99k");
    ASSERT_TRUE(m_Peer.Write(padded(Group("PS", "18kVA"), capacity - 1) +
                             padded(Group("PS", "9kVA"), capacity) + Frame(Group("PS", "36kVA") + huge) +
                             Frame(Group("PS", "72kVA"))));
    ASSERT_TRUE(WaitReadings(2));
    Settle();
    std::vector<std::string> expected = {Reading(0, 25), Reading(0, 100)};
    EXPECT_EQ(expected, Readings())
        << "a frame and its ending zero fill the buffer; one byte more is too long";
}

TEST_F(TicOverPty, UnpluggedAdapterAndPluggedAgain)
{
    Start();
    std::string frame = Frame(Group("PS", "36kVA") + Group("PA1MN", "12k"));
    ASSERT_TRUE(m_Peer.Write(frame));
    ASSERT_TRUE(WaitReadings(1));

    m_Peer.Unplug();
    ASSERT_TRUE(WaitFor([&] { return !m_Tic.bIsOpen(); }))
        << "a quiet line or a frame shows the path is gone";
    ASSERT_TRUE(m_Peer.Write(frame)) << "sent while nobody reads";
    usleep(200 * 1000);
    EXPECT_FALSE(m_Tic.bIsOpen()) << "attempts fail while the device is away";

    ASSERT_TRUE(m_Peer.Plug());
    ASSERT_TRUE(WaitFor([&] { return m_Recorder.Count(Velmor::EVT_COM_CONNECTED) >= 2; }));
    EXPECT_EQ(2u, m_Recorder.Count(Velmor::EVT_COM_CONNECTED));
    ASSERT_TRUE(m_Peer.Write(Frame(Group("PS", "18kVA") + Group("PA1MN", "12k"))));
    ASSERT_TRUE(WaitReadings(2));
    Settle();
    std::vector<std::string> expected = {Reading(16, 50), Reading(16, 25)};
    EXPECT_EQ(expected, Readings()) << "what was sent while unplugged is flushed at the reopening";
}

} // namespace
