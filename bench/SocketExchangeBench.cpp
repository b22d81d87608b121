// A request/answer exchange of a 100-byte object between two links over
// loopback, next to a bare TCP ping-pong of the same frame sizes.
#include <libVelmor/CDMRecord.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CSerialize.h>
#include <libVelmor/CSocketCallback.h>
#include <libVelmor/CSocketClient.h>
#include <libVelmor/CSocketServer.h>

#include "LoopbackListener.h"

#include "BenchSmoke.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Velmor;

namespace
{

// 1 attribute byte + a 97-byte text (attribute, length, bytes) = 101 bytes.
class CPayload : public CDMRecord
{
public:
    CPayload(CObject* p, const char* l) : CDMRecord(p, l), m_Text(this, "text", std::string(97, 'x').c_str())
    {
        iAdd(&m_Text);
    }
    CDMString m_Text;
};

class CEchoServer : public CSocketServer
{
public:
    CEchoServer() : CSocketServer(nullptr, "bench-server") {}
    int iInitInstance() override
    {
        CSocketServer::iInitInstance();
        pAddCallback(1000, new CSocketCallback<CEchoServer>(this, &CEchoServer::OnEcho));
        return 0;
    }
    void OnEcho(socketFrame_t* pFrame)
    {
        iWrite(1000, pFrame->pGetData(), pFrame->GetDataSize(), 0, 0, 0, 0);
    }
};

void BM_LinkExchange(benchmark::State& state)
{
    CEchoServer server;
    server.Configure(0, 102400, "server");
    server.iCreateThread(true, 5000);
    while (!server.bIsListening()) usleep(1000);
    CSocketClient client(nullptr, "bench-client");
    client.Configure(server.iGetNumPort(), 102400, "127.0.0.1");
    client.iCreateThread(true, 5000);
    while (!client.bGetConnected() || !server.bGetConnected()) usleep(1000);
    CPayload request(nullptr, "req"), answer(nullptr, "ans");
    long used = 0;
    for (auto _ : state)
    {
        if (client.iExchangeCmd(1000, &request, 1000, &answer, &used, 15000, true) != 0)
        {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["payload_bytes"] = static_cast<double>(used);
    client.iStop(true, false);
    server.iStop(true, false);
}
BENCHMARK(BM_LinkExchange)->UseRealTime()->MinTime(ZoltBench::dMinTime(2.0));

bool SendAll(int fd, const char* p, size_t n)
{
    while (n > 0)
    {
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool RecvAll(int fd, char* p, size_t n)
{
    while (n > 0)
    {
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void BM_BareTcpPingPong(benchmark::State& state)
{
    const size_t frame = 20 + 101;
    uint16_t port = 0;
    int listenFd = VelmorTest::iListenLoopback(1, &port);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    std::thread echo([&] {
        int fd = accept(listenFd, nullptr, nullptr);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        char buf[256];
        while (RecvAll(fd, buf, frame) && SendAll(fd, buf, frame))
        {
        }
        close(fd);
    });
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    char buf[256] = {0};
    for (auto _ : state)
    {
        SendAll(fd, buf, frame);
        RecvAll(fd, buf, frame);
    }
    state.SetItemsProcessed(state.iterations());
    close(fd);
    echo.join();
    close(listenFd);
}
BENCHMARK(BM_BareTcpPingPong)->UseRealTime()->MinTime(ZoltBench::dMinTime(2.0));

} // namespace

BENCHMARK_MAIN();
