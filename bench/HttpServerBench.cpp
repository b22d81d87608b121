// The manager's HTTP server over loopback on kept-alive connections: a GET
// of one charge point record and a PUT of one of its values through the
// data-model interface, next to civetweb serving a static file of the same
// size as that record from the same server in the same run. Each reports
// requests per second and the 50th and 99th percentile of the round trip.
#include "HttpTestClient.h"
#include "TempDir.h"

#include "database/CDMDataBase.h"
#include "web/CHTTPServerSI.h"

#include <libVelmor/CFileConfig.h>
#include <libVelmor/FileUtils.h>

#include "BenchSmoke.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <vector>

using ZoltTest::CHttpAnswer;
using ZoltTest::CHttpConnection;
using ZoltTest::HttpRequest;

namespace
{

const char* const SERIAL = "KLX2-BENCH";

// A server on a free port under a temporary root, with one charge point and
// a static file of the size of that charge point's record.
struct CServer
{
    VelmorTest::TempDir root{"zolt-bench-http"};
    std::unique_ptr<CDMDataBase> db;
    std::unique_ptr<CHTTPServerSI> server;
    int port = 0;
    size_t recordSize = 0;

    CServer()
    {
        setenv("ZOLT_ROOT", root.Path().c_str(), 1);
        setenv("ZOLT_SHELL", "/bin/true", 1);
        Velmor::iMakeDirectory(root.Path() + "/var/log", 0755);
        std::string docroot = root.Path() + "/opt/zolt/www/zolt-manager/";
        Velmor::iMakeDirectory(docroot, 0755);
        db.reset(new CDMDataBase(nullptr, "db", 64));
        CDMConfigChargePoint* cp = db->m_DMConfig.m_DMListChargePoint.pNewObject();
        cp->m_SerialNumber.SetVal(SERIAL);
        cp->m_Name.SetVal(SERIAL);
        db->m_DMConfig.m_DMListChargePoint.iAdd(cp);
        cp->SetLabel(SERIAL);
        std::string record;
        db->iMoRead((std::string("/db/config/listChargePoint/") + SERIAL).c_str(), &record, "", 1000);
        // The interface's body is the record after one line break.
        recordSize = record.size() + 2;
        std::ofstream(docroot + "record.json") << std::string(recordSize, 'x');
        Velmor::CFileConfig config;
        config.SetParameterNoSave("PORT_HTTP", 0);
        server.reset(new CHTTPServerSI(nullptr, "CHTTPServerSI", *db));
        server->Configure(config);
        if (server->iCreateThread(true, 10000) == 0) port = server->iGetPort();
    }
    ~CServer()
    {
        server->iStop(true, false);
        server.reset();
    }
};

CServer& Server()
{
    static CServer s;
    return s;
}

// Round trips of the requests (in turn) on one kept-alive connection.
void RoundTrips(benchmark::State& state, const std::vector<std::string>& requests, size_t expectedBody)
{
    CServer& s = Server();
    CHttpConnection c(s.port);
    if (!s.port || !c.bConnected())
    {
        state.SkipWithError("no server");
        return;
    }
    std::vector<double> micros;
    micros.reserve(100000);
    size_t i = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        CHttpAnswer a = c.Exchange(requests[i++ % requests.size()], 5000);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (a.iStatus != 200 || a.bPeerClosed || (expectedBody && a.szBody.size() != expectedBody))
        {
            state.SkipWithError("bad answer");
            return;
        }
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty())
    {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    state.counters["body_bytes"] = static_cast<double>(expectedBody);
    state.SetItemsProcessed(state.iterations());
}

void BM_GetChargePoint(benchmark::State& state)
{
    RoundTrips(state, {HttpRequest("GET", std::string("/db/config/listChargePoint/") + SERIAL)},
               Server().recordSize);
}
BENCHMARK(BM_GetChargePoint)
    ->UseRealTime()
    ->MinTime(ZoltBench::dMinTime(1.0))
    ->Repetitions(ZoltBench::iRepetitions(5))
    ->DisplayAggregatesOnly(true);

void BM_PutOneValue(benchmark::State& state)
{
    std::string uri = std::string("/db/config/listChargePoint/") + SERIAL;
    RoundTrips(state,
               {HttpRequest("PUT", uri, R"({"description":"hall A"})"),
                HttpRequest("PUT", uri, R"({"description":"hall B"})")},
               0);
    // The writes took effect.
    CDMConfigChargePoint* cp = Server().db->m_DMConfig.m_DMListChargePoint.pFindSerialNumber(SERIAL);
    std::string description = cp ? cp->m_Description.szGetVal() : "";
    if (description != "hall A" && description != "hall B") state.SkipWithError("the value was not written");
}
BENCHMARK(BM_PutOneValue)
    ->UseRealTime()
    ->MinTime(ZoltBench::dMinTime(1.0))
    ->Repetitions(ZoltBench::iRepetitions(5))
    ->DisplayAggregatesOnly(true);

// The baseline: civetweb sending a file of the record's size.
void BM_StaticFileOfTheSameSize(benchmark::State& state)
{
    RoundTrips(state, {HttpRequest("GET", "/record.json")}, Server().recordSize);
}
BENCHMARK(BM_StaticFileOfTheSameSize)
    ->UseRealTime()
    ->MinTime(ZoltBench::dMinTime(1.0))
    ->Repetitions(ZoltBench::iRepetitions(5))
    ->DisplayAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
