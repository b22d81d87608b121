// Framed TCP links over real loopback sockets.
#include "SampleTree.h"
#include "LoopbackListener.h"
#include "TestUtils.h"

#include <libVelmor/CClock.h>
#include <libVelmor/CSlotCallback.h>
#include <libVelmor/CSlotCallbackManager.h>
#include <libVelmor/CSocketCallback.h>
#include <libVelmor/CSocketClient.h>
#include <libVelmor/CSocketServer.h>
#include <libVelmor/SocketFrame.h>
#include <libVelmor/StringUtils.h>
#include <libVelmor/VersionFW.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// The test program's own sendmsg is the one the framework library calls (the
// program's symbols come first). A writer thread that arms it gets, on its
// next send, one EINTR, as from a signal handled meanwhile; the send returns
// only once the test releases it, so that what happens to the link in the
// meantime is decided by the test, not by timing.
namespace
{
// Set only on the writer thread to be interrupted, so sends of the link's own thread and of the
// test go through untouched.
thread_local bool t_bInterruptNextSend = false;
// Set once the armed writer is parked inside sendmsg, so the test knows the descriptor is in use.
std::atomic<bool> g_bWriterInSend{false};
// The parked writer loops until this is set; only then does its send fail with EINTR.
std::atomic<bool> g_bReleaseWriter{false};
// The descriptor the armed writer tried to send on, later used as the lowest number an unrelated
// socket may take.
std::atomic<int> g_iInterruptedFd{-1};
} // namespace

// Every other call goes to the C library's sendmsg, looked up once through RTLD_NEXT; an armed
// call sends nothing, parks, then returns -1 with errno EINTR.
extern "C" ssize_t sendmsg(int fd, const struct msghdr* msg, int flags)
{
    typedef ssize_t (*SendMsg)(int, const struct msghdr*, int);
    static SendMsg real = reinterpret_cast<SendMsg>(dlsym(RTLD_NEXT, "sendmsg"));
    if (t_bInterruptNextSend)
    {
        // The flag is cleared first, so a retry of the same send after EINTR goes to the real
        // sendmsg.
        t_bInterruptNextSend = false;
        g_iInterruptedFd = fd;
        g_bWriterInSend = true;
        while (!g_bReleaseWriter) usleep(1000);
        errno = EINTR;
        return -1;
    }
    return real(fd, msg, flags);
}

using namespace Velmor;
using VelmorTest::WaitFor;

namespace
{

// The test's side of a link: a plain socket that writes and reads raw frames.
class RawPeer
{
public:
    ~RawPeer()
    {
        CloseConn();
        if (m_iListen >= 0) close(m_iListen);
    }
    // Listens on a free loopback port.
    uint16_t Listen()
    {
        uint16_t port = 0;
        // iListenLoopback picks the port and returns it through port; the caller passes it to the
        // client's Configure.
        m_iListen = VelmorTest::iListenLoopback(8, &port);
        return port;
    }
    bool Accept(int timeoutMs = 10000)
    {
        pollfd p{m_iListen, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return false;
        // An earlier connection is closed first, so after a reconnect m_iConn is the new one.
        CloseConn();
        m_iConn = accept4(m_iListen, nullptr, nullptr, SOCK_CLOEXEC);
        int one = 1;
        // TCP_NODELAY sends each small frame at once instead of holding it to merge with the next.
        setsockopt(m_iConn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        return m_iConn >= 0;
    }
    bool Connect(uint16_t port)
    {
        // Up to 500 tries 10 ms apart, about 5 s, for a server not yet accepting; each failed
        // socket is closed before the next try.
        for (int i = 0; i < 500; i++)
        {
            m_iConn = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            if (connect(m_iConn, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) return true;
            close(m_iConn);
            m_iConn = -1;
            usleep(10 * 1000);
        }
        return false;
    }
    void CloseConn()
    {
        if (m_iConn >= 0) close(m_iConn);
        m_iConn = -1;
    }
    // ASSERT_EQ here ends only SendRaw; the calling test goes on with the failure recorded.
    void SendRaw(const void* p, size_t n) { ASSERT_EQ(static_cast<ssize_t>(n), send(m_iConn, p, n, MSG_NOSIGNAL)); }
    // Builds the header by hand; magic and sizeOverride let a test send a bad magic number or a
    // size that differs from the payload.
    void Send(uint16_t command, const std::string& payload, uint16_t typeITF = 0, uint16_t protocol = 0,
              int16_t user1 = 0, int16_t user2 = 0, uint16_t magic = FRAME_MAGIC_NUMBER, int32_t sizeOverride = -1)
    {
        socketFrameHdr_t h{};
        h.magicNumber = magic;
        h.size = sizeOverride >= 0 ? static_cast<uint32_t>(sizeOverride) : static_cast<uint32_t>(payload.size());
        h.typeITF = typeITF;
        h.command = command;
        h.protocol = protocol;
        h.user1 = user1;
        h.user2 = user2;
        std::string bytes(reinterpret_cast<const char*>(&h), sizeof(h));
        bytes += payload;
        SendRaw(bytes.data(), bytes.size());
    }
    // Loops because recv may return fewer bytes than asked; a poll time-out or a closed stream
    // gives false.
    bool ReadExact(void* p, size_t n, int timeoutMs)
    {
        size_t got = 0;
        while (got < n)
        {
            pollfd pfd{m_iConn, POLLIN, 0};
            if (poll(&pfd, 1, timeoutMs) != 1) return false;
            ssize_t r = recv(m_iConn, static_cast<char*>(p) + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }
    // Reads one frame; false on time-out or end of stream.
    bool Read(socketFrameHdr_t& h, std::string& payload, int timeoutMs = 5000)
    {
        if (!ReadExact(&h, sizeof(h), timeoutMs)) return false;
        // The payload is sized from the header before it is read; a zero size needs no second
        // read.
        payload.assign(h.size, '\0');
        return h.size == 0 || ReadExact(&payload[0], h.size, timeoutMs);
    }
    // True when the other side closed the connection.
    bool ClosedByPeer(int timeoutMs = 5000)
    {
        pollfd p{m_iConn, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return false;
        char c;
        // recv returning 0 means an orderly close; data still arriving counts as not closed.
        return recv(m_iConn, &c, 1, MSG_DONTWAIT) == 0;
    }
    int m_iListen = -1;
    int m_iConn = -1;
};

// A link that records the frames its handlers receive.
template <class Base> class CRecordingLink : public Base
{
public:
    explicit CRecordingLink(const char* label) : Base(nullptr, label) {}
    // Registers two handlers after the base setup: command 500 records the payload and command
    // 1000 answers with an object.
    int iInitInstance() override
    {
        Base::iInitInstance();
        this->pAddCallback(500, new CSocketCallback<CRecordingLink>(this, &CRecordingLink::OnFrame));
        this->pAddCallback(1000, new CSocketCallback<CRecordingLink>(this, &CRecordingLink::OnEcho));
        return 0;
    }
    void OnFrame(socketFrame_t* pFrame)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::string p;
        // Reading the payload as a string stops at its first NUL, so "first\0" is recorded as
        // "first".
        pFrame->iGetData(&p);
        m_Received.push_back(p);
    }
    // Answers an object request with the object, its count raised by one.
    void OnEcho(socketFrame_t* pFrame)
    {
        VelmorTest::CSampleEntry entry(nullptr, "entry");
        // A frame that does not decode into an entry gets no answer, so the requester times out.
        if (pFrame->iReadObject(entry) != 0) return;
        // A request with count 41 comes back with count 42 and the same tag.
        entry.m_Count.SetVal(entry.m_Count.iGetVal() + 1);
        this->iWriteObject(1000, &entry, 0, 0, 0, 0);
    }
    std::vector<std::string> Received()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Received;
    }
    void Connect() {}

private:
    std::mutex m_Mutex;
    std::vector<std::string> m_Received;
};

class SocketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A dispatcher is made and installed for each test before any link is created, and removed
        // again in TearDown.
        m_pDispatcher = new CSlotCallbackManager(nullptr, "CCallbackManager");
        CObject::SetEventManager(m_pDispatcher, nullptr);
        ASSERT_EQ(0, m_pDispatcher->iCreateThread(true, 5000));
    }
    void TearDown() override
    {
        m_pDispatcher->iStop(true, false);
        CObject::SetEventManager(nullptr, nullptr);
        delete m_pDispatcher;
        // The time scale is cleared here too, so a test that sets one, or stops early on a failed
        // assertion, does not pass its scale to the next test.
        unsetenv("ZOLT_TIME_SCALE");
        CClock::ReloadScale();
    }
    // A server link on a free port, with a raw client connected to it.
    void StartServer(CSocketServer& server, RawPeer& peer, long capacity = 4096)
    {
        // The server is configured with port 0; the port it actually listens on is read back with
        // iGetNumPort for the raw client.
        server.Configure(0, capacity, "server");
        ASSERT_EQ(0, server.iCreateThread(true, 5000));
        ASSERT_TRUE(WaitFor([&] { return server.bIsListening(); }));
        ASSERT_TRUE(peer.Connect(static_cast<uint16_t>(server.iGetNumPort())));
        // Returns only once the server sees the connection, so a test's first frame does not race
        // the accept.
        ASSERT_TRUE(WaitFor([&] { return server.bGetConnected(); }));
    }
    // A client link connected to a raw server.
    void StartClient(CSocketClient& client, RawPeer& peer, long capacity = 4096)
    {
        uint16_t port = peer.Listen();
        client.Configure(port, capacity, "127.0.0.1");
        ASSERT_EQ(0, client.iCreateThread(true, 5000));
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(WaitFor([&] { return client.bGetConnected(); }));
    }

    CSlotCallbackManager* m_pDispatcher = nullptr;
};

TEST_F(SocketTest, PingIsAnsweredByPongWithTheSameHeader)
{
    CSocketServer server(nullptr, "server");
    RawPeer peer;
    StartServer(server, peer);
    for (const std::string& payload : {std::string(), std::string("abc")})
    {
        // Interface type, protocol and both user fields get distinct values so the pong is seen to
        // copy each one, for an empty payload and for "abc".
        peer.Send(CMD_COMMUN_PING, payload, 7, 9, -3, 1234);
        socketFrameHdr_t h{};
        std::string answer;
        ASSERT_TRUE(peer.Read(h, answer));
        EXPECT_EQ(FRAME_MAGIC_NUMBER, h.magicNumber);
        EXPECT_EQ(CMD_COMMUN_PONG, h.command);
        EXPECT_EQ(0, h.error);
        EXPECT_EQ(7, h.typeITF);
        EXPECT_EQ(9, h.protocol);
        EXPECT_EQ(-3, h.user1);
        EXPECT_EQ(1234, h.user2);
        EXPECT_EQ(payload, answer);
    }
}

TEST_F(SocketTest, VersionPidAndNameQueries)
{
    CSocketServer server(nullptr, "server");
    RawPeer peer;
    StartServer(server, peer);
    socketFrameHdr_t h{};
    std::string payload;
    peer.Send(CMD_COMMUN_VERSION, "");
    ASSERT_TRUE(peer.Read(h, payload));
    EXPECT_EQ(CMD_COMMUN_VERSION, h.command);
    // The version answer is a fixed 130 bytes: two leading bytes, then the NUL-terminated name.
    ASSERT_EQ(130u, payload.size());
    EXPECT_EQ("03 02 ", Hexlify(payload.substr(0, 2), ' '));
    EXPECT_STREQ("libVelmor", payload.c_str() + 2);
    peer.Send(CMD_COMMUN_PID, "");
    ASSERT_TRUE(peer.Read(h, payload));
    ASSERT_EQ(4u, payload.size());
    uint32_t pid;
    // The process id comes back as 4 bytes in host order, read here with memcpy.
    memcpy(&pid, payload.data(), 4);
    EXPECT_EQ(static_cast<uint32_t>(getpid()), pid);
    peer.Send(CMD_COMMUN_NAME, "");
    ASSERT_TRUE(peer.Read(h, payload));
    // The name answer includes its terminating NUL: 10 bytes for "libVelmor".
    EXPECT_EQ(std::string("libVelmor\0", 10), payload);
}

TEST_F(SocketTest, LogLevelServiceCommands)
{
    CSocketServer server(nullptr, "server");
    RawPeer peer;
    StartServer(server, peer);
    socketFrameHdr_t h{};
    std::string payload;
    // The NUL-terminated argument reappears in the page as the form's action; the answer itself
    // ends with a NUL.
    peer.Send(CMD_COMMUN_GET_LOG_CONFIG, std::string("/apply\0", 7));
    ASSERT_TRUE(peer.Read(h, payload));
    EXPECT_EQ(CMD_COMMUN_GET_LOG_CONFIG, h.command);
    ASSERT_FALSE(payload.empty());
    EXPECT_EQ('\0', payload.back());
    EXPECT_NE(std::string::npos, payload.find("action=\"/apply\""));
    EXPECT_NE(std::string::npos, payload.find("<td>server</td>")) << "the link's own thread is listed";
    // The set command is answered under the same command with an empty payload.
    peer.Send(CMD_COMMUN_SET_LOG_CONFIG, std::string("\xFF\x07\x01", 3));
    ASSERT_TRUE(peer.Read(h, payload));
    EXPECT_EQ(CMD_COMMUN_SET_LOG_CONFIG, h.command);
    EXPECT_EQ("", payload);
}

TEST_F(SocketTest, BadMagicClosesTheLinkAndTheClientReconnects)
{
    // A time scale of 30 shortens the client's wait before reconnecting; TearDown resets it.
    setenv("ZOLT_TIME_SCALE", "30", 1);
    CClock::ReloadScale();
    CSocketClient client(nullptr, "client");
    RawPeer peer;
    StartClient(client, peer);
    // Magic 0xBBBB is not FRAME_MAGIC_NUMBER, so the client drops the connection and later
    // connects to the same listener again.
    peer.Send(500, "", 0, 0, 0, 0, 0xBBBB);
    EXPECT_TRUE(peer.ClosedByPeer());
    ASSERT_TRUE(peer.Accept(5000)) << "the client comes back";
    EXPECT_TRUE(WaitFor([&] { return client.bGetConnected(); }));
    client.iStop(true, false);
}

TEST_F(SocketTest, ExchangesCompleteTimeOutOrFail)
{
    CSocketClient client(nullptr, "client");
    RawPeer peer;
    StartClient(client, peer);
    uint8_t answer[8];
    long used = -1;
    // Answered, with the request's command.
    std::thread server([&] {
        socketFrameHdr_t h{};
        std::string p;
        if (peer.Read(h, p)) peer.Send(h.command, "pong-" + p);
    });
    // The helper thread answers with "pong-" plus the request's payload, so used is 5 + 2 = 7.
    EXPECT_EQ(0, client.iExchangeCmd(1005, reinterpret_cast<const uint8_t*>("ab"), 2, 1005, answer, sizeof(answer),
                                     &used, 3000, true));
    server.join();
    EXPECT_EQ(7, used);
    EXPECT_EQ("pong-ab", std::string(reinterpret_cast<char*>(answer), 7));
    // An answer larger than the caller's buffer.
    server = std::thread([&] {
        socketFrameHdr_t h{};
        std::string p;
        if (peer.Read(h, p)) peer.Send(h.command, "0123456789");
    });
    // A 10-byte answer does not fit the 4-byte buffer: -1, but the link stays connected.
    EXPECT_EQ(-1, client.iExchangeCmd(1006, nullptr, 0, 1006, answer, 4, &used, 3000, false));
    server.join();
    EXPECT_TRUE(client.bGetConnected());
    // No answer: time-out, and the link is closed because the caller said so.
    long ms = VelmorTest::TimeMs(
        [&] { EXPECT_EQ(FWERR_TIMEOUT, client.iExchangeCmd(1007, nullptr, 0, 1007, answer, 8, &used, 300, true)); });
    // The 300 ms time-out must really elapse, with 20 ms of slack; the last argument true makes
    // the client close the link on time-out, which the peer sees after reading the unanswered
    // request.
    EXPECT_GE(ms, 280);
    EXPECT_FALSE(client.bGetConnected());
    socketFrameHdr_t unanswered{};
    std::string request;
    ASSERT_TRUE(peer.Read(unanswered, request));
    EXPECT_EQ(1007, unanswered.command);
    EXPECT_TRUE(peer.ClosedByPeer());
    // On a closed link: at once, not after the minute given for the answer.
    ms = VelmorTest::TimeMs(
        [&] { EXPECT_EQ(-1, client.iExchangeCmd(1008, nullptr, 0, 1008, answer, 8, &used, 60000, false)); });
    // On a closed link the exchange fails long before its 60 s, under 6 s here.
    EXPECT_LT(ms, 6000);
    client.iStop(true, false);
}

TEST_F(SocketTest, AnExchangeWaitingForItsAnswerEndsWhenTheLinkCloses)
{
    CSocketClient client(nullptr, "client");
    RawPeer peer;
    StartClient(client, peer);
    uint8_t answer[8];
    long used = -1;
    std::atomic<bool> bDone{false};
    long lResult = 0;
    // A minute for an answer that never comes.
    std::thread exchange([&] {
        // Runs on its own thread because it blocks for up to a minute.
        lResult = client.iExchangeCmd(1010, nullptr, 0, 1010, answer, sizeof(answer), &used, 60000, false);
        bDone = true;
    });
    socketFrameHdr_t request{};
    std::string payload;
    ASSERT_TRUE(peer.Read(request, payload));
    EXPECT_EQ(1010, request.command);
    // Closing from the test thread must wake the waiting exchange, which then returns -1.
    client.Close();
    // Failed at once (a waiter left to its minute would outlast this wait).
    EXPECT_TRUE(VelmorTest::WaitFor([&] { return bDone.load(); }, 20000));
    exchange.join();
    EXPECT_EQ(-1, lResult);
    client.iStop(true, false);
}

TEST_F(SocketTest, UnsolicitedFramesGoToTheirHandlerOrAreDropped)
{
    CRecordingLink<CSocketClient> client("client");
    RawPeer peer;
    StartClient(client, peer);
    // Command 501 has no handler and is dropped without closing the link; the two frames of
    // command 500 reach the handler in the order sent.
    peer.Send(501, "nobody handles this");
    peer.Send(500, std::string("first\0", 6));
    peer.Send(500, std::string("second\0", 7));
    ASSERT_TRUE(WaitFor([&] { return client.Received().size() == 2; }));
    EXPECT_EQ(std::vector<std::string>({"first", "second"}), client.Received());
    EXPECT_TRUE(client.bGetConnected());
    client.iStop(true, false);
}

TEST_F(SocketTest, ObjectExchangeBetweenTwoLinks)
{
    CRecordingLink<CSocketServer> server("server");
    server.Configure(0, 4096, "server");
    ASSERT_EQ(0, server.iCreateThread(true, 5000));
    ASSERT_TRUE(WaitFor([&] { return server.bIsListening(); }));
    CSocketClient client(nullptr, "client");
    // The client connects by name to the server's chosen port; both ends must report the
    // connection before the exchange starts.
    client.Configure(server.iGetNumPort(), 4096, "localhost");
    ASSERT_EQ(0, client.iCreateThread(true, 5000));
    ASSERT_TRUE(WaitFor([&] { return client.bGetConnected() && server.bGetConnected(); }));
    VelmorTest::CSampleEntry request(nullptr, "r"), reply(nullptr, "a");
    request.m_Tag.SetVal("ABC123");
    request.m_Count.SetVal(41);
    long used = 0;
    // The object overload sends the request and decodes the answer into reply; the server's OnEcho
    // raises the count.
    ASSERT_EQ(0, client.iExchangeCmd(1000, &request, 1000, &reply, &used, 3000, true));
    EXPECT_EQ("ABC123", reply.m_Tag.szGetVal());
    EXPECT_EQ(42, reply.m_Count.iGetVal());
    // Without a size variable the same exchange is refused with -1.
    EXPECT_EQ(-1, client.iExchangeCmd(1000, &request, 1000, &reply, nullptr, 3000, true)) << "needs a size variable";
    client.iStop(true, false);
    server.iStop(true, false);
}

TEST_F(SocketTest, MissingPingClosesTheLink)
{
    VelmorTest::LogCapture capture;
    CSocketClient client(nullptr, "client");
    // A 300 ms ping time-out; the peer never answers the client's ping.
    client.SetPingTimeoutMs(300);
    RawPeer peer;
    StartClient(client, peer);
    EXPECT_EQ(0, client.iMonitoring()) << "fresh connection: the deadline was renewed";
    socketFrameHdr_t h{};
    std::string p;
    ASSERT_TRUE(peer.Read(h, p));
    EXPECT_EQ(CMD_COMMUN_PING, h.command);
    // 400 ms is past the 300 ms deadline, so the next monitoring pass closes the link and logs the
    // message checked below.
    usleep(400 * 1000);
    EXPECT_EQ(-1, client.iMonitoring());
    EXPECT_FALSE(client.bGetConnected());
    EXPECT_NE(std::string::npos, capture.Text().find("PING not received close connection"));
    client.iStop(true, false);
}

TEST_F(SocketTest, FramesFromSeveralWritersNeverInterleave)
{
    CSocketClient client(nullptr, "client");
    RawPeer peer;
    StartClient(client, peer);
    // Four threads write 200 frames each; a payload is 100 + (i % 50) * 37 bytes, 100 to 1913, all
    // of its writer's letter.
    const int writers = 4, perWriter = 200;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; w++)
        threads.emplace_back([&, w] {
            for (int i = 0; i < perWriter; i++)
            {
                std::string payload(100 + (i % 50) * 37, static_cast<char>('a' + w));
                client.iWrite(static_cast<uint16_t>(2000 + w), reinterpret_cast<const uint8_t*>(payload.data()),
                              static_cast<long>(payload.size()), 0, 0, 0, 0);
            }
        });
    int counts[writers] = {0};
    // Every frame must arrive whole: a good magic, a command from 2000 to 2003 and a payload of
    // only its writer's letter; a frame cut by another would fail one of these checks.
    for (int n = 0; n < writers * perWriter; n++)
    {
        socketFrameHdr_t h{};
        std::string p;
        ASSERT_TRUE(peer.Read(h, p)) << n;
        ASSERT_EQ(FRAME_MAGIC_NUMBER, h.magicNumber);
        int w = h.command - 2000;
        ASSERT_TRUE(w >= 0 && w < writers);
        ASSERT_EQ(std::string(p.size(), static_cast<char>('a' + w)), p);
        counts[w]++;
    }
    for (auto& t : threads) t.join();
    for (int c : counts) EXPECT_EQ(perWriter, c);
    client.iStop(true, false);
}

TEST_F(SocketTest, WritesToAVanishedPeerFailWithoutEndingTheProcess)
{
    struct sigaction old, dfl{};
    dfl.sa_handler = SIG_DFL;
    // SIGPIPE is set to its default action, which ends the process, so a write that raised the
    // signal would end the test run; the old action is put back afterwards.
    sigaction(SIGPIPE, &dfl, &old);
    CSocketClient client(nullptr, "client");
    RawPeer peer;
    StartClient(client, peer);
    peer.CloseConn();
    std::string big(60000, 'x');
    int last = 0;
    // Up to 50 writes of 60000 bytes, stopping at the first failure; some may be accepted before
    // the closed peer is noticed.
    for (int i = 0; i < 50 && last >= 0; i++)
        last = client.iWrite(3000, reinterpret_cast<const uint8_t*>(big.data()), static_cast<long>(big.size()), 0, 0,
                             0, 0);
    EXPECT_EQ(-1, last);
    sigaction(SIGPIPE, &old, nullptr);
    client.iStop(true, false);
}

TEST_F(SocketTest, PayloadsAboveSixteenBitsAreRefused)
{
    CSocketClient client(nullptr, "client");
    RawPeer peer;
    StartClient(client, peer);
    std::string big(70000, 'x');
    // 70000 bytes do not fit in 16 bits (65535 at most), so the frame is refused before anything
    // is sent and the link stays up; the next frame the peer reads is 3001.
    EXPECT_EQ(-1, client.iWrite(3000, reinterpret_cast<const uint8_t*>(big.data()), static_cast<long>(big.size()), 0, 0,
                                0, 0));
    EXPECT_TRUE(client.bGetConnected());
    client.iWrite(3001, reinterpret_cast<const uint8_t*>("ok"), 2, 0, 0, 0, 0);
    socketFrameHdr_t h{};
    std::string p;
    ASSERT_TRUE(peer.Read(h, p));
    EXPECT_EQ(3001, h.command) << "nothing of the refused frame reached the wire";
    client.iStop(true, false);
}

TEST_F(SocketTest, FrameLargerThanTheCapacityIsSkippedInStep)
{
    CRecordingLink<CSocketClient> client("client");
    RawPeer peer;
    StartClient(client, peer, 64);
    uint8_t answer[256];
    long used = 0;
    std::thread server([&] {
        socketFrameHdr_t h{};
        std::string p;
        if (!peer.Read(h, p)) return;
        // With a 64-byte capacity the 100-byte answer cannot be held: the exchange fails, and the
        // frame after it must still be read from its own header, so the stream stays in step.
        peer.Send(h.command, std::string(100, 'L')); // above the 64-byte capacity
        peer.Send(500, std::string("after\0", 6));
    });
    EXPECT_EQ(-1, client.iExchangeCmd(1009, nullptr, 0, 1009, answer, sizeof(answer), &used, 3000, false));
    server.join();
    ASSERT_TRUE(WaitFor([&] { return client.Received().size() == 1; }));
    EXPECT_EQ("after", client.Received()[0]);
    EXPECT_TRUE(client.bGetConnected());
    client.iStop(true, false);
}

// A writer interrupted in the middle of its send while the link's own thread
// closes the link (a frame it cannot read): a socket opened meanwhile may get
// the link's descriptor number only once no writer can use it any more, and
// the writer reports the failure.
TEST_F(SocketTest, WriterInterruptedWhileTheLinkClosesNeverReachesAnotherSocket)
{
    CSocketClient client(nullptr, "client");
    RawPeer peer;
    StartClient(client, peer);
    std::string payload(1000, 'w');
    std::atomic<int> result{0};
    g_bWriterInSend = false;
    g_bReleaseWriter = false;
    std::thread writer([&] {
        // Armed on the writer thread itself, because the flag is thread_local.
        t_bInterruptNextSend = true;
        result = client.iWrite(600, reinterpret_cast<const uint8_t*>(payload.data()),
                               static_cast<long>(payload.size()), 0, 0, 0, 0);
    });
    ASSERT_TRUE(WaitFor([] { return g_bWriterInSend.load(); }));
    int linkFd = g_iInterruptedFd.load();
    // The bad magic makes the link's own thread close the link while the writer is still parked.
    peer.Send(500, "", 0, 0, 0, 0, 0xBBBB);
    ASSERT_TRUE(WaitFor([&] { return !client.bGetConnected(); }));
    // An unrelated socket takes the lowest free number from the link's on.
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    // F_DUPFD_CLOEXEC takes the lowest free number at or above linkFd, so if the link's number
    // were free while a writer could still use it, this socket would get it.
    int unrelated = fcntl(pair[0], F_DUPFD_CLOEXEC, linkFd);
    ASSERT_GE(unrelated, 0);
    // Once released, the writer's send fails with EINTR; any retry must not reach the reused
    // number.
    g_bReleaseWriter = true;
    writer.join();
    EXPECT_LT(result.load(), 0) << "the writer's link closed under it";
    char buf[64];
    // A non-blocking recv returning -1 shows that no frame bytes reached the unrelated socket.
    EXPECT_EQ(-1, recv(pair[1], buf, sizeof(buf), MSG_DONTWAIT)) << "bytes of the frame reached another socket";
    close(unrelated);
    close(pair[0]);
    close(pair[1]);
    client.iStop(true, false);
}

// A peer that pings as fast as it gets answers while a handler holds the
// dispatcher: its liveness events must not pile up in the queue.
TEST_F(SocketTest, PeerPingingWhileTheDispatcherIsBlockedKeepsTheQueueBounded)
{
    VelmorTest::CBusyHandler blocker;
    // Event 901 goes to a handler that keeps the dispatcher thread busy until it is released.
    m_pDispatcher->pAddCallback(901, new CSlotCallback<VelmorTest::CBusyHandler>(&blocker, &VelmorTest::CBusyHandler::OnBusy));
    CSocketServer server(nullptr, "server");
    RawPeer peer;
    StartServer(server, peer);
    // Held until released below (a minute at most).
    blocker.iPostMessage(901, 60000, 0, nullptr, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return blocker.m_bBusy.load(); }));
    size_t maxQueue = 0;
    // The link keeps answering: every ping gets its pong.
    for (int pings = 0; pings < 100; pings++)
    {
        peer.Send(CMD_COMMUN_PING, "");
        socketFrameHdr_t h{};
        std::string p;
        ASSERT_TRUE(peer.Read(h, p)) << "ping " << pings;
        ASSERT_EQ(CMD_COMMUN_PONG, h.command);
        // The dispatcher's queue is sampled after each pong; while the handler blocks, liveness
        // events must be merged rather than queued one per ping.
        maxQueue = std::max(maxQueue, m_pDispatcher->iGetQueueSize());
    }
    EXPECT_TRUE(blocker.m_bBusy.load()) << "the dispatcher was held all along";
    EXPECT_LE(maxQueue, 3u) << "after 100 pings";
    // A non-zero coalesced count shows that merging took place.
    EXPECT_GT(m_pDispatcher->iGetCoalescedCount(), 0u);
    blocker.Release();
    ASSERT_TRUE(WaitFor([&] { return blocker.m_bDone.load(); }));
    server.iStop(true, false);
}

// A link that posts one event carrying the frame's payload per frame, as the
// charge point links do for their controllers' events.
class CEventLink : public CSocketServer
{
public:
    CEventLink() : CSocketServer(nullptr, "events") {}
    ~CEventLink() override { RetireOrigin(); }
    int iInitInstance() override
    {
        CSocketServer::iInitInstance();
        pAddCallback(1100, new CSocketCallback<CEventLink>(this, &CEventLink::OnEvent));
        return 0;
    }
    void OnEvent(socketFrame_t* pFrame)
    {
        // Posts one event 1100 per frame, carrying the frame's payload as its data.
        iPostMessage(1100, 0, 0, pFrame->pGetData(), pFrame->GetDataSize(), 0);
    }
};

// Counts the events it receives and checks their order.
class CEventCounter : public CObject
{
public:
    CEventCounter() : CObject(nullptr, "counter") {}
    void OnEvent(CMsg* pMsg)
    {
        uint32_t n = 0;
        // Each event carries its frame's 4-byte index; an index that differs from the count so far
        // marks the order as broken.
        if (pMsg->m_pData && pMsg->m_iDataSize == sizeof(n)) memcpy(&n, pMsg->m_pData, sizeof(n));
        if (n != m_iCount) m_bInOrder = false;
        m_iCount++;
    }
    std::atomic<uint32_t> m_iCount{0};
    std::atomic<bool> m_bInOrder{true};
};

// Events that carry data are never dropped: while the dispatcher is held,
// the link stops reading its peer instead of queueing without bound.
TEST_F(SocketTest, EventsWithDataAreNeverDroppedAndTheLinkWaitsForTheDispatcher)
{
    VelmorTest::CBusyHandler blocker;
    CEventCounter counter;
    m_pDispatcher->pAddCallback(901, new CSlotCallback<VelmorTest::CBusyHandler>(&blocker, &VelmorTest::CBusyHandler::OnBusy));
    m_pDispatcher->pAddCallback(1100, new CSlotCallback<CEventCounter>(&counter, &CEventCounter::OnEvent));
    CEventLink link;
    RawPeer peer;
    StartServer(link, peer);
    // Holds the dispatcher for 1500 ms while 2000 frames are sent.
    blocker.iPostMessage(901, 1500, 0, nullptr, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return blocker.m_bBusy.load(); }));
    const uint32_t frames = 2000;
    std::thread sender([&] {
        for (uint32_t i = 0; i < frames; i++) peer.Send(1100, std::string(reinterpret_cast<const char*>(&i), sizeof(i)));
    });
    size_t maxQueue = 0;
    while (blocker.m_bBusy) maxQueue = std::max(maxQueue, m_pDispatcher->iGetQueueSize());
    // While the dispatcher is held, the queue may not grow past LINK_PENDING_EVENTS_MAX plus two;
    // the link stops reading its peer instead.
    EXPECT_LE(maxQueue, static_cast<size_t>(LINK_PENDING_EVENTS_MAX) + 2);
    sender.join();
    // After the release, all 2000 events must arrive in the order sent, within 20 s.
    ASSERT_TRUE(WaitFor([&] { return counter.m_iCount.load() == frames; }, 20000)) << counter.m_iCount.load();
    EXPECT_TRUE(counter.m_bInOrder.load());
    link.iStop(true, false);
}

TEST(Crc16, XmodemVectors)
{
    struct Case
    {
        std::string data;
        uint16_t crc;
    };
    // Empty input and a single zero byte both give 0x0000; the other cases are check values for
    // the variant the test names.
    const Case cases[] = {{"", 0x0000}, {"123456789", 0x31C3}, {"A", 0x58E5}, {std::string(1, '\0'), 0x0000},
                          {"The quick brown fox jumps over the lazy dog", 0xF0C8}};
    for (const Case& c : cases)
        EXPECT_EQ(c.crc, Crc16(reinterpret_cast<const uint8_t*>(c.data.data()), static_cast<uint32_t>(c.data.size())))
            << c.data;
}

TEST(Frame, AccessorsAndPayloadKinds)
{
    // A frame is laid over a zeroed byte buffer with room for 16 bytes of payload.
    std::vector<uint8_t> buf(FRAME_HEADER_SIZE + 16, 0);
    socketFrame_t* f = reinterpret_cast<socketFrame_t*>(buf.data());
    const uint8_t four[4] = {0x01, 0x00, 0x00, 0x80};
    f->SetData(four, 4);
    // Frame size is header plus data: 24 for a 4-byte payload.
    EXPECT_EQ(24, f->GetFrameSize());
    long value = 0;
    EXPECT_EQ(0, f->iGetData(&value));
    // Exactly 4 bytes are read as a number: 01 00 00 80 becomes 0x80000001, a negative int32 that
    // stays negative in a long.
    EXPECT_EQ(static_cast<long>(static_cast<int32_t>(0x80000001)), value);
    f->SetData("hi\0xx", 5);
    // A 5-byte payload is not a number, so -1; read as text it stops at the NUL, giving "hi".
    EXPECT_EQ(-1, f->iGetData(&value));
    std::string text;
    f->iGetData(&text);
    EXPECT_EQ("hi", text);
    // 0x10003 & 0xFFFF = 3: only the low 16 bits of the size field count.
    f->hdr.size = 0x10003;
    EXPECT_EQ(3, f->GetDataSize()) << "low 16 bits";
}

} // namespace
