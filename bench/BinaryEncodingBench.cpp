// Encoding and decoding a list of 1000 authorisation-like records (two texts,
// a date-time and a number each), next to a memcpy of the same bytes.
#include <libVelmor/CSerialize.h>
#include <libVelmor/CSerializeBuffer.h>

#include "BenchList.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Velmor;

namespace
{

struct Fixture
{
    Fixture() : list(nullptr, "idTagInfoList", 1000)
    {
        FillBenchList(list);
        CSerialize w(&bytes, true, false, true);
        // One byte goes in front of the list's encoding, so bytes.size() is the list's encoded
        // size plus 1. BM_DecodeList skips that byte again.
        w.iPushU8(0);
        list.iSerialize(w);
    }
    CDMList<CBenchEntry> list;
    ustring bytes;
};

void BM_EncodeList(benchmark::State& state)
{
    Fixture f;
    // Sized from the fixture's bytes, which include the leading byte, so the buffer has room for
    // one encoding of the list.
    std::vector<uint8_t> out(f.bytes.size());
    for (auto _ : state)
    {
        // The writer is recreated on every iteration so each encoding starts at the beginning of
        // out instead of appending after the previous one.
        CSerializeBuffer w(out.data(), static_cast<long>(out.size()), true, false, 1);
        benchmark::DoNotOptimize(f.list.iSerialize(w));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes.size()));
}
BENCHMARK(BM_EncodeList);

void BM_DecodeList(benchmark::State& state)
{
    Fixture f;
    // Starts one byte in, dropping the leading byte pushed in the fixture so the reader sees only
    // the list.
    std::vector<uint8_t> in(f.bytes.begin() + 1, f.bytes.end());
    // Decoding goes into a separate list, so the fixture's list is never overwritten by its own
    // bytes.
    CDMList<CBenchEntry> target(nullptr, "copy", 1000);
    for (auto _ : state)
    {
        CSerializeBuffer r(in.data(), static_cast<long>(in.size()), false, false, 1);
        benchmark::DoNotOptimize(target.iSerialize(r));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_DecodeList);

void BM_MemcpyBaseline(benchmark::State& state)
{
    Fixture f;
    std::vector<uint8_t> out(f.bytes.size());
    for (auto _ : state)
    {
        memcpy(out.data(), f.bytes.data(), f.bytes.size());
        // Tells the optimiser the copy is observed, so the memcpy is not removed from the loop.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes.size()));
}
BENCHMARK(BM_MemcpyBaseline);

} // namespace

BENCHMARK_MAIN();
