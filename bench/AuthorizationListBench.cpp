// Lookups and updates on a full 1500-entry authorisation list.
#include <libDataModel/CDMContainerIdTagInfo.h>

#include <benchmark/benchmark.h>

#include <string>

using namespace DATA_MODEL;

namespace
{

struct FullList
{
    // The list is built with 1500 as its third argument and the constructor then adds exactly 1500
    // entries, so every benchmark below starts from a list holding 1500 tags.
    FullList() : list(nullptr, "idTagInfoList", 1500)
    {
        // Each key is "04A1B2C3" followed by i in decimal, so i = 0 gives "04A1B2C30" and i = 1499
        // gives "04A1B2C31499". Every key is distinct because the decimal suffixes differ.
        for (int i = 0; i < 1500; i++) list.pAddIdTag(("04A1B2C3" + std::to_string(i)).c_str(), 1900000000, "", "Accepted");
    }
    CDMContainerIdTagInfo list;
};

void BM_FindLastEntry(benchmark::State& state)
{
    FullList f;
    CDMIdTagInfo info(nullptr, "idTagInfo");
    bool authorized = false;
    // "04A1B2C31499" is the key added for i = 1499, the last one put into the list.
    for (auto _ : state) benchmark::DoNotOptimize(f.list.pFind("04A1B2C31499", &info, authorized));
}
BENCHMARK(BM_FindLastEntry)->Unit(benchmark::kMicrosecond);

void BM_FindMissingTag(benchmark::State& state)
{
    FullList f;
    bool authorized = false;
    // None of the 1500 keys starts with "NOT", so this lookup never matches. No record is passed
    // to receive the result.
    for (auto _ : state) benchmark::DoNotOptimize(f.list.pFind("NOT-THERE", nullptr, authorized));
}
BENCHMARK(BM_FindMissingTag)->Unit(benchmark::kMicrosecond);

void BM_UpdateExistingEntry(benchmark::State& state)
{
    FullList f;
    CDMIdTagInfo info(nullptr, "idTagInfo");
    info.m_Status.SetVal("Blocked");
    // "04A1B2C3750" is the key for i = 750. The same key is used on every iteration, so the update
    // always targets an existing entry.
    for (auto _ : state) benchmark::DoNotOptimize(f.list.pUpdate("04A1B2C3750", &info));
}
BENCHMARK(BM_UpdateExistingEntry)->Unit(benchmark::kMicrosecond);

void BM_UpdateNewEntryIntoFullList(benchmark::State& state)
{
    FullList f;
    long i = 0;
    // Each iteration uses a key not used before ("NEW0", "NEW1", ...), so every call meets a list
    // that already holds 1500 entries.
    for (auto _ : state)
        benchmark::DoNotOptimize(f.list.pUpdate(("NEW" + std::to_string(i++)).c_str(), nullptr));
}
BENCHMARK(BM_UpdateNewEntryIntoFullList)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
