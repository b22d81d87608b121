// Building and decoding OCPP-J frames (a MeterValues request with 2 meter
// values of 5 sampled values each, a StartTransaction request), next to
// jsoncpp alone parsing and writing the same texts.
#include <libDataModel/CMeterValuesRequest.h>
#include <libDataModel/CStartTransactionRequest.h>

#include "JsoncppBaseline.h"

#include <benchmark/benchmark.h>

#include <ctime>

using namespace DATA_MODEL;

namespace
{

void Fill(CMeterValuesRequest& m)
{
    m.m_ConnectorId.SetVal(1);
    m.m_TransactionId.SetVal(42);
    const char* rows[5][4] = {{"12000", "Energy.Active.Import.Register", "Wh", ""},
                              {"16", "Current.Import", "A", "L1"},
                              {"15", "Current.Import", "A", "L2"},
                              {"16", "Current.Import", "A", "L3"},
                              {"11040", "Power.Active.Import", "W", ""}};
    // Two meter values whose timestamps differ by 30, each carrying all five rows, giving ten
    // sampled values in total.
    for (int i = 0; i < 2; i++)
    {
        CDMMeterValue* mv = m.m_MeterValue.pNewObject();
        mv->m_Timestamp.SetVal(1714557600 + i * 30);
        for (auto& r : rows)
        {
            CDMSampledValue* s = mv->m_SampledValue.pNewObject();
            s->m_Value.SetVal(r[0]);
            s->m_Context.SetVal("Sample.Periodic");
            s->m_Measurand.SetVal(r[1]);
            s->m_Unit.SetVal(r[2]);
            if (*r[3]) s->m_Phase.SetVal(r[3]);
            mv->m_SampledValue.iAdd(s);
        }
        m.m_MeterValue.iAdd(mv);
    }
    // A fixed unique id means every build and decode sees the same text.
    m.SetUniqueId("12345");
}

void Fill(CStartTransactionRequest& m)
{
    m.m_ConnectorId.SetVal(1);
    m.m_IdTag.SetVal("04A2B3C4D5E6F7");
    m.m_MeterStart.SetVal(12000);
    m.m_Timestamp.SetVal(1714557600);
    m.SetUniqueId("12346");
}

template <class T> void BM_Build(benchmark::State& state)
{
    // The message is filled once, before the loop, so only BuildJson is timed.
    T m(nullptr, "m");
    Fill(m);
    for (auto _ : state)
    {
        // A fresh root and text are used on each iteration so output does not accumulate across
        // builds.
        Json::Value root;
        std::string text;
        m.BuildJson(root, &text);
        benchmark::DoNotOptimize(text);
    }
}

// The OCPP-J text of a filled message of type T.
template <class T> std::string BuiltText()
{
    T source(nullptr, "m");
    // Built from a freshly filled message, so the decode and jsoncpp benchmarks of a type read the
    // same text as BM_Build produces.
    Fill(source);
    Json::Value root;
    std::string text;
    source.BuildJson(root, &text);
    return text;
}

template <class T> void BM_Decode(benchmark::State& state)
{
    std::string text = BuiltText<T>();
    for (auto _ : state)
    {
        // A new message is constructed on every iteration, so its construction is timed along with
        // DecodeJson. Decoding never lands in an already-filled object.
        T m(nullptr, "m");
        Json::Value parsed;
        // A non-zero result marks the run as failed.
        if (m.DecodeJson(parsed, text.c_str()) != 0) state.SkipWithError("decode failed");
    }
}

template <class T> void BM_JsoncppOnly(benchmark::State& state)
{
    // The same text BM_Decode reads, so the jsoncpp-only figure is for identical input.
    std::string text = BuiltText<T>();
    for (auto _ : state)
    {
        std::string out = JsoncppRoundTrip(text);
        benchmark::DoNotOptimize(out);
    }
}

// Each message type gets the same three benchmarks: build, decode, and the jsoncpp baseline.
BENCHMARK_TEMPLATE(BM_Build, CMeterValuesRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Decode, CMeterValuesRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_JsoncppOnly, CMeterValuesRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Build, CStartTransactionRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Decode, CStartTransactionRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_JsoncppOnly, CStartTransactionRequest)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
