// The OCPP session against the test central system over loopback: an
// Authorize exchange and the resend of 500 stored transaction messages, each
// next to a bare civetweb WebSocket client doing the same round trips to the
// same server in the same run.
#include "chargepoints/CDMConfigChargePoint.h"

#include "TempDir.h"
#include "TestCentralSystem.h"

#include <libDataModel/CAuthorizeRequest.h>
#include <libDataModel/CAuthorizeResponse.h>

#include "BenchSmoke.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fstream>
#include <netinet/tcp.h>
#include <semaphore.h>

using ZoltTest::CTestCentralSystem;

namespace
{

// The sandbox of the benchmarks: paths under a temporary root, no shell
// commands run for real.
struct CSandbox
{
    VelmorTest::TempDir root{"zolt-bench"};
    CSandbox()
    {
        // Both variables are set before any session or client is built, so the paths they read
        // resolve under the temporary root.
        setenv("ZOLT_ROOT", root.Path().c_str(), 1);
        setenv("ZOLT_SHELL", "/bin/true", 1);
    }
};

CSandbox& Sandbox()
{
    // Function-local static: created on the first call and kept for the whole process.
    static CSandbox sandbox;
    return sandbox;
}

CTestCentralSystem& CentralSystem()
{
    // One central system for the whole process. The session and bare client benchmarks all talk to
    // this same server and port.
    static CTestCentralSystem cs;
    return cs;
}

// A charge point whose client is connected to the central system (no run
// loop: the benchmark drives it).
struct CSession
{
    CDMConfigChargePoint cp{nullptr, "cp"};
    CSession()
    {
        // Called first so the sandbox variables are set before the charge point and its client are
        // configured.
        Sandbox();
        cp.m_SerialNumber.SetVal("BENCH");
        cp.m_WebSocketClient.SetPath("/ocpp/BENCH");
        // Connects over loopback to the port that the shared central system reports.
        cp.m_WebSocketClient.Configure(CentralSystem().iPort(), 102400, "127.0.0.1");
        cp.m_WebSocketClient.iConnect();
    }
    CWebSocketClient& Client() { return cp.m_WebSocketClient; }
};

// A bare civetweb WebSocket client: sends a text and waits for the answer
// that carries its unique id.
class CBareClient
{
public:
    explicit CBareClient(bool bNoDelay)
    {
        // The semaphore starts at 0. Each text frame received posts once and each round trip waits
        // once, so answers and waits pair up.
        sem_init(&m_Answered, 0, 0);
        char err[100];
        // m_pConn stays null if the connection fails. bConnected reports that, and the destructor
        // skips closing.
        m_pConn = mg_connect_websocket_client("127.0.0.1", CentralSystem().iPort(), 0, err, sizeof(err),
                                              "/ocpp/BARE", "Tavols\r\nSec-WebSocket-Protocol: ocpp1.6",
                                              &OnData, nullptr, this);
        // The socket option is set only on a connection that succeeded.
        if (m_pConn && bNoDelay) SetNoDelay();
    }
    ~CBareClient()
    {
        if (m_pConn)
        {
            // A close frame is sent before the connection is closed.
            mg_websocket_client_write(m_pConn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, "", 0);
            mg_close_connection(m_pConn);
        }
        sem_destroy(&m_Answered);
    }
    bool bConnected() const { return m_pConn != nullptr; }
    // Fails if the write sends nothing. Otherwise it waits up to 5 seconds for one text frame to
    // arrive. The frame's unique id is not compared.
    bool bRoundTrip(const std::string& szText)
    {
        if (mg_websocket_client_write(m_pConn, MG_WEBSOCKET_OPCODE_TEXT, szText.data(), szText.size()) <= 0)
            return false;
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        // sem_timedwait takes an absolute deadline on CLOCK_REALTIME, so 5 s is added to the
        // current time.
        ts.tv_sec += 5;
        return sem_timedwait(&m_Answered, &ts) == 0;
    }

private:
    static int OnData(mg_connection*, int flags, char*, size_t, void* user)
    {
        // The low four bits of flags hold the frame's opcode. Only text frames post, so pings and
        // other control frames are not counted as answers.
        if ((flags & 0x0f) == MG_WEBSOCKET_OPCODE_TEXT)
            sem_post(&static_cast<CBareClient*>(user)->m_Answered);
        // A non-zero return keeps the connection open for the next round trip.
        return 1;
    }
    // The same socket option the session sets (civetweb has none for it).
    void SetNoDelay()
    {
        // Walks the process's open descriptors. Every IPv4 socket whose peer port is the central
        // system's port gets TCP_NODELAY, including any other connection to that port.
        DIR* d = opendir("/proc/self/fd");
        while (dirent* e = d ? readdir(d) : nullptr)
        {
            // The entries "." and ".." give 0 from atoi, and the fd > 2 test skips them together
            // with the standard streams.
            int fd = atoi(e->d_name);
            sockaddr_in peer{};
            socklen_t len = sizeof(peer);
            if (fd > 2 && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
                peer.sin_family == AF_INET && ntohs(peer.sin_port) == CentralSystem().iPort())
            {
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            }
        }
        if (d) closedir(d);
    }

    mg_connection* m_pConn = nullptr;
    sem_t m_Answered;
};

std::string AuthorizeText(int iId)
{
    // The id is the frame's unique id. A newline ends each text, as in the stored texts of
    // BacklogFile.
    return "[2,\"" + std::to_string(iId) + "\",\"Authorize\",{\"idTag\":\"04A1B2C3\"}]\n";
}

void BM_SessionAuthorize(benchmark::State& state)
{
    CSession session;
    DATA_MODEL::CAuthorizeRequest request(nullptr, "CAuthorizeRequest");
    request.m_IdTag.SetVal("04A1B2C3");
    DATA_MODEL::CAuthorizeResponse response(nullptr, "CAuthorizeResponse");
    DATA_MODEL::CMessageErrorOCPP error(nullptr, "CMessageErrorOCPP");
    for (auto _ : state)
    {
        // A non-zero result, such as no answer within 30000, stops the loop with an error.
        if (session.Client().iWriteAndRead(&request, &response, &error, 30000, false) != 0)
        {
            state.SkipWithError("no answer");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionAuthorize)
    ->UseRealTime()
    ->MinTime(ZoltBench::dMinTime(1.0))
    ->Repetitions(ZoltBench::iRepetitions(5))
    ->DisplayAggregatesOnly(true);

// The session's client and the bare client send the same Authorize call, so the difference between
// them is the client stack.
void BareAuthorize(benchmark::State& state, bool bNoDelay)
{
    // Makes sure the central system exists before the client asks it for its port.
    CentralSystem();
    CBareClient client(bNoDelay);
    if (!client.bConnected())
    {
        state.SkipWithError("not connected");
        return;
    }
    // Ids start at 2 and go up by one per round trip, so no two requests share an id.
    int iId = 2;
    for (auto _ : state)
    {
        if (!client.bRoundTrip(AuthorizeText(iId++)))
        {
            state.SkipWithError("no answer");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
// The baseline: the same call with the same socket option.
void BM_BareClientAuthorize(benchmark::State& state)
{
    // TCP_NODELAY is on, as it is for the session's socket.
    BareAuthorize(state, true);
}
BENCHMARK(BM_BareClientAuthorize)
    ->UseRealTime()
    ->MinTime(ZoltBench::dMinTime(1.0))
    ->Repetitions(ZoltBench::iRepetitions(5))
    ->DisplayAggregatesOnly(true);
// civetweb's client as it comes: every message waits for a delayed ACK.
void BM_BareClientAuthorizeWithoutNoDelay(benchmark::State& state)
{
    // TCP_NODELAY is left off, showing the client with its default socket settings.
    BareAuthorize(state, false);
}
BENCHMARK(BM_BareClientAuthorizeWithoutNoDelay)
    ->UseRealTime()
    ->MinTime(ZoltBench::dMinTime(1.0))
    ->Repetitions(ZoltBench::iRepetitions(3))
    ->DisplayAggregatesOnly(true);

// The stored texts of a replay (a few in the smoke run).
const int kStoredTexts = ZoltBench::iCount(500);

// 500 stored texts: transactions (StartTransaction, MeterValues,
// StopTransaction with transaction id 0), or MeterValues only.
std::string BacklogFile(bool bTransactions)
{
    std::string content;
    // kStoredTexts is 500, or 20 in the smoke run.
    for (int i = 0; i < kStoredTexts; i++)
    {
        // Ids start at 2, like the Authorize ids.
        std::string id = std::to_string(i + 2);
        // With transactions, i % 3 cycles through Start, MeterValues and Stop. For 500 texts that
        // gives 167 StartTransaction, 167 MeterValues and 166 StopTransaction.
        int kind = bTransactions ? i % 3 : 1;
        if (kind == 0)
            content += "[2,\"" + id +
                       "\",\"StartTransaction\",{\"connectorId\":1,\"idTag\":\"04A1B2C3\",\"meterStart\":" +
                       std::to_string(i) + ",\"timestamp\":\"2024-05-01T10:00:00Z\"}]\n";
        else if (kind == 1)
            content +=
                "[2,\"" + id +
                "\",\"MeterValues\",{\"connectorId\":1,\"meterValue\":[{\"sampledValue\":[{\"measurand\":"
                "\"Energy.Active.Import.Register\",\"unit\":\"Wh\",\"value\":\"" +
                std::to_string(i) + "\"}],\"timestamp\":\"2024-05-01T10:00:00Z\"}],\"transactionId\":0}]\n";
        else
            content += "[2,\"" + id +
                       "\",\"StopTransaction\",{\"idTag\":\"04A1B2C3\",\"meterStop\":" + std::to_string(i) +
                       ",\"timestamp\":\"2024-05-01T10:00:00Z\",\"transactionId\":0}]\n";
    }
    return content;
}

void BacklogReplay(benchmark::State& state, bool bTransactions)
{
    CSession session;
    const std::string content = BacklogFile(bTransactions);
    // This is the session client's own backlog. Its file is rewritten and reread before every
    // replay.
    CBacklog& backlog = session.Client().GetBacklog();
    for (auto _ : state)
    {
        // Writing the file and reading it back into the backlog are kept out of the measured time.
        state.PauseTiming();
        // The temporary ofstream is closed at the end of this statement, so the file is complete
        // before ReadFile reads it.
        std::ofstream(backlog.szGetFilename()) << content;
        backlog.ReadFile();
        state.ResumeTiming();
        // A replay counts only if sending returns 0 and the backlog is empty afterwards.
        if (backlog.iTryToSendAll(&session.Client()) != 0 || backlog.lGetSize() != 0)
        {
            state.SkipWithError("replay failed");
            break;
        }
    }
    // Reports stored texts sent, not replays: iterations times kStoredTexts.
    state.SetItemsProcessed(state.iterations() * kStoredTexts);
}
void BM_BacklogReplay500Transactions(benchmark::State& state)
{
    BacklogReplay(state, true);
}
BENCHMARK(BM_BacklogReplay500Transactions)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(ZoltBench::iRepetitions(5))
    ->DisplayAggregatesOnly(true);
void BM_BacklogReplay500MeterValues(benchmark::State& state)
{
    BacklogReplay(state, false);
}
BENCHMARK(BM_BacklogReplay500MeterValues)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(ZoltBench::iRepetitions(5))
    ->DisplayAggregatesOnly(true);

// The baseline: 500 bare round trips of the same texts.
void BM_Bare500RoundTrips(benchmark::State& state)
{
    CentralSystem();
    // TCP_NODELAY is on, matching the session client.
    CBareClient client(true);
    std::vector<std::string> texts;
    std::string content = BacklogFile(true);
    // Splits the content into its newline-ended texts, keeping each newline. The content ends with
    // a newline, so the last find still succeeds and pos stops at content.size().
    for (size_t pos = 0; pos < content.size();)
    {
        size_t end = content.find('\n', pos);
        texts.push_back(content.substr(pos, end - pos + 1));
        pos = end + 1;
    }
    for (auto _ : state)
        for (const std::string& t : texts)
            if (!client.bRoundTrip(t))
            {
                state.SkipWithError("no answer");
                return;
            }
    // Counted the same way as the replays, so items per second compare directly.
    state.SetItemsProcessed(state.iterations() * kStoredTexts);
}
BENCHMARK(BM_Bare500RoundTrips)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(ZoltBench::iRepetitions(5))
    ->DisplayAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
