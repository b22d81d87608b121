// The serial thread over a real pseudo-terminal.
#include "PtyPeer.h"
#include "TestUtils.h"

#include <libVelmor/CThreadSerial.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace Velmor;
using VelmorTest::WaitFor;

namespace
{

// A serial thread whose parser records what it is given and consumes a
// chosen share of it.
class CRecordingSerial : public CThreadSerial
{
public:
    // bConsume false makes the parser report nothing used, so the thread keeps every byte it was
    // given.
    explicit CRecordingSerial(bool bConsume = true) : CThreadSerial(nullptr, "serial"), m_bConsume(bConsume)
    {
    }
    ~CRecordingSerial() override { iStop(true, false); }
    // Called by the serial thread with the bytes it holds; the copy is taken under the lock
    // because the test reads m_Frames from its own thread. Always returns 0 and sets *plUsed to
    // all of lSize or to none.
    long lDispatchTrame(uint8_t* pBuffer, long lSize, long* plUsed) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Frames.emplace_back(reinterpret_cast<const char*>(pBuffer), static_cast<size_t>(lSize));
        }
        *plUsed = m_bConsume ? lSize : 0;
        return 0;
    }
    std::vector<std::string> Frames()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Frames;
    }
    // Concatenates every frame; with a consuming parser each byte appears once, so this equals
    // everything the peer wrote.
    std::string Joined()
    {
        std::string s;
        for (const std::string& f : Frames())
            s += f;
        return s;
    }
    size_t Count() { return Frames().size(); }

private:
    bool m_bConsume;
    std::mutex m_Mutex;
    std::vector<std::string> m_Frames;
};

class SerialTest : public ::testing::Test
{
protected:
    // m_Dir is declared before m_Peer, so the sandbox exists before the link is made inside it;
    // reordering the members would build the peer from an unbuilt path.
    SerialTest() : m_Peer(m_Dir / "ttyUSB0") {}
    void SetUp() override
    {
        ASSERT_TRUE(m_Peer.bOk());
        ASSERT_TRUE(m_Recorder.bStarted());
        // Watching is registered before any serial thread starts, so the first connection event is
        // not missed.
        m_Recorder.Watch(EVT_COM_CONNECTED);
    }
    // Points the thread at the peer's link and returns only after the thread has reported its
    // connection, so the line settings read afterwards are the ones it applied.
    void Start(CThreadSerial& serial, long capacity)
    {
        serial.Configure(0, capacity, m_Peer.LinkPath().c_str());
        ASSERT_EQ(0, serial.iCreateThread(true, 5000));
        ASSERT_TRUE(WaitFor([&] { return m_Recorder.Count(EVT_COM_CONNECTED) >= 1; }));
    }

    // Every duration of the line runs 100 times faster (100 ms quiet
    // time-out: 1 ms; 5 s between attempts: 50 ms; 2 s after opening: 20 ms).
    VelmorTest::SandboxRoot m_Dir;
    VelmorTest::PtyPeer m_Peer;
    VelmorTest::MessageRecorder m_Recorder;
};

TEST_F(SerialTest, OpensRawEightBitsAndHandsOverWhatArrives)
{
    CRecordingSerial serial;
    Start(serial, 64);
    struct termios tio = m_Peer.Settings();
    // The thread must leave the line raw: 8 data bits, no parity, one stop bit, no hardware flow
    // control, receiver on, modem lines ignored, no line editing, echo, signals, input translation
    // or output processing, VMIN 0 and 9600 baud.
    EXPECT_EQ(static_cast<tcflag_t>(CS8), tio.c_cflag & CSIZE);
    EXPECT_EQ(0u, tio.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_EQ(static_cast<tcflag_t>(CREAD | CLOCAL), tio.c_cflag & (CREAD | CLOCAL));
    EXPECT_EQ(0u, tio.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_EQ(0u, tio.c_iflag & (ICRNL | IXON | ISTRIP));
    EXPECT_EQ(0u, tio.c_oflag & OPOST);
    EXPECT_EQ(0, tio.c_cc[VMIN]);
    EXPECT_EQ(static_cast<speed_t>(B9600), cfgetispeed(&tio));

    // The explicit length of 13 keeps the NUL byte and the bytes after it, which the C-string
    // constructor would cut off.
    std::string bytes("line\r\n\x00\xff\x03 end", 13);
    ASSERT_TRUE(m_Peer.Write(bytes));
    ASSERT_TRUE(WaitFor([&] { return serial.Joined().size() >= bytes.size(); }));
    EXPECT_EQ(bytes, serial.Joined()) << "every byte value, untranslated";

    // The other direction: the peer reads exactly what iWrite sent.
    std::string out = "AT\r";
    EXPECT_EQ(0, serial.iWrite(reinterpret_cast<uint8_t*>(&out[0]), static_cast<long>(out.size())));
    EXPECT_EQ(out, m_Peer.Read(out.size()));
}

TEST_F(SerialTest, ParserThatNeverConsumesHasItsFullBufferDiscarded)
{
    // Capacity 16 with a parser that never consumes: the first write yields one 10-byte frame; the
    // second adds 6 bytes until the buffer holds 16, that full buffer is given once and discarded,
    // and the last 4 bytes start a new frame, "ghij".
    CRecordingSerial serial(false);
    Start(serial, 16);
    ASSERT_TRUE(m_Peer.Write("0123456789"));
    ASSERT_TRUE(WaitFor([&] { return serial.Count() == 1; }));
    ASSERT_TRUE(m_Peer.Write("abcdefghij"));
    ASSERT_TRUE(WaitFor([&] { return serial.Count() == 3; }));
    std::vector<std::string> expected = {"0123456789", "0123456789abcdef", "ghij"};
    EXPECT_EQ(expected, serial.Frames()) << "kept bytes grow to the capacity, then start over";
}

TEST_F(SerialTest, SpeedChangeReopensTheLine)
{
    CRecordingSerial serial;
    Start(serial, 64);
    // Refused with -1: the speed already set, 0, and a value that is no speed code; none of these
    // reopens the line.
    EXPECT_EQ(-1, serial.iSetSpeed(B9600)) << "the current speed changes nothing";
    EXPECT_EQ(-1, serial.iSetSpeed(0));
    EXPECT_EQ(-1, serial.iSetSpeed(12345)) << "not a speed code";
    EXPECT_EQ(static_cast<int>(B9600), serial.iGetSpeed());
    // A real change returns 0 and the thread closes and reopens the line, posting a second
    // connection event; the peer's settings then show 19200 and data still flows.
    EXPECT_EQ(0, serial.iSetSpeed(B19200));
    ASSERT_TRUE(WaitFor([&] { return m_Recorder.Count(EVT_COM_CONNECTED) >= 2; }))
        << "closed and opened again";
    struct termios tio = m_Peer.Settings();
    EXPECT_EQ(static_cast<speed_t>(B19200), cfgetispeed(&tio));
    ASSERT_TRUE(m_Peer.Write("after"));
    ASSERT_TRUE(WaitFor([&] { return serial.Joined() == "after"; }));
}

TEST_F(SerialTest, UnpluggedDeviceIsRetriedUntilItComesBack)
{
    CRecordingSerial serial;
    Start(serial, 64);
    // Removing the link makes the thread close the line.
    m_Peer.Unplug();
    ASSERT_TRUE(WaitFor([&] { return !serial.bIsOpen(); })) << "the next read notices the path is gone";
    // Several attempts fail (every 50 ms here) while the device is away.
    usleep(200 * 1000);
    // After 200 ms, about four 50 ms attempts, the line is still closed and no further connection
    // was reported.
    EXPECT_FALSE(serial.bIsOpen());
    EXPECT_EQ(1u, m_Recorder.Count(EVT_COM_CONNECTED));

    // The time is taken before the link comes back, so the measured delay includes the scaled 2 s
    // wait after opening.
    auto plugged = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_Peer.Plug());
    ASSERT_TRUE(WaitFor([&] { return m_Recorder.Count(EVT_COM_CONNECTED) == 2; }));
    long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    m_Recorder.Entries(EVT_COM_CONNECTED)[1].when - plugged)
                                    .count());
    EXPECT_GE(ms, 20) << "2 s (scaled) pass between opening and reporting the connection";
    ASSERT_TRUE(m_Peer.Write("back"));
    ASSERT_TRUE(WaitFor([&] { return serial.Joined() == "back"; }));
}

TEST(SerialStop, StopDoesNotWaitForTheQuietTimeout)
{
    VelmorTest::TempDir dir;
    VelmorTest::PtyPeer peer(dir / "tty");
    ASSERT_TRUE(peer.bOk());
    // Four times faster: 500 ms after opening, then reads that wait 10 s
    // for a quiet line, ten times the second the stop may take.
    setenv("ZOLT_TIME_SCALE", "4", 1);
    // ReloadScale makes the clock read ZOLT_TIME_SCALE again; it is unset and reloaded below so
    // later tests are not scaled by 4.
    CClock::ReloadScale();
    CRecordingSerial serial;
    ASSERT_EQ(0, serial.iSetInterCharTimeout(40000));
    serial.Configure(0, 64, peer.LinkPath().c_str());
    ASSERT_EQ(0, serial.iCreateThread(true, 5000));
    ASSERT_TRUE(WaitFor([&] { return serial.bIsOpen(); }));
    // 700 ms is past the 500 ms wait after opening, so the thread is inside a read waiting for a
    // quiet line when the stop comes.
    usleep(700 * 1000);
    long ms = VelmorTest::TimeMs([&] { serial.iStop(true, false); });
    unsetenv("ZOLT_TIME_SCALE");
    CClock::ReloadScale();
    EXPECT_LT(ms, 1000) << "a read waiting for a quiet line is woken by the stop";
    EXPECT_FALSE(serial.bIsOpen());
}

TEST(SerialClosed, UnopenableDeviceAndWritesOfAStoppedLine)
{
    CRecordingSerial serial;
    // A path that cannot exist: iConnect fails and the line stays closed; with no running thread
    // iWrite, iFlush and iGetCTS all return -1.
    serial.Configure(0, 64, "/nonexistent/ttyX");
    EXPECT_EQ(-1, serial.iConnect());
    EXPECT_FALSE(serial.bIsOpen());
    uint8_t b = 'x';
    EXPECT_EQ(-1, serial.iWrite(&b, 1)) << "only while the thread runs";
    EXPECT_EQ(-1, serial.iFlush());
    EXPECT_EQ(-1, serial.iGetCTS());
}

} // namespace
