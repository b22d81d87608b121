// The cost of cutting OCPP-J frames out of received WebSocket texts against
// the bytes received, for the inputs that used to cost the square or the
// cube of their size (one-byte "[" messages, unfinished frame heads), for
// ordinary traffic (frames in one message, frames split into one-byte
// pieces), and, as the baseline of the same run, copying the same bytes
// into the receive buffer. Each is fitted to O(N): a per-byte cost that
// stays flat as N grows (and a small RMS) is linear work.
#include "ocpp/CFrameAssembler.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

const size_t BUFFER = 102400;

std::vector<std::string> OneByteBrackets(size_t n)
{
    return std::vector<std::string>(n, "[");
}

std::vector<std::string> FrameHeads(size_t n)
{
    return std::vector<std::string>(n / 7, "[2,\"1\",");
}

std::vector<std::string> FramesInOneMessage(size_t n)
{
    std::string s;
    while (s.size() + 10 <= n)
        s += "[3,\"2\",{}]";
    return {s};
}

std::vector<std::string> OneBytePiecesOfFrames(size_t n)
{
    std::vector<std::string> v;
    const std::string frame = "[3,\"2\",{}]";
    while (v.size() + frame.size() <= n)
        for (char c : frame)
            v.push_back(std::string(1, c));
    return v;
}

template <std::vector<std::string> (*Make)(size_t)> void BM_Assemble(benchmark::State& state)
{
    const std::vector<std::string> messages = Make(static_cast<size_t>(state.range(0)));
    size_t lBytes = 0;
    for (const std::string& m : messages)
        lBytes += m.size();
    std::vector<uint8_t> buffer(BUFFER);
    for (auto _ : state)
    {
        CFrameAssembler assembler(buffer);
        std::vector<std::string> frames;
        for (const std::string& m : messages)
            assembler.Append(m.data(), m.size(), frames);
        benchmark::DoNotOptimize(frames.data());
    }
    state.SetComplexityN(static_cast<int64_t>(lBytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lBytes));
}

// The same bytes copied message by message into the buffer, nothing else.
void BM_CopyBaseline(benchmark::State& state)
{
    const std::vector<std::string> messages = OneByteBrackets(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> buffer(BUFFER);
    for (auto _ : state)
    {
        size_t lUsed = 0;
        for (const std::string& m : messages)
        {
            memcpy(buffer.data() + lUsed, m.data(), m.size());
            lUsed += m.size();
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_CopyBaseline)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Complexity(benchmark::oN);
BENCHMARK_TEMPLATE(BM_Assemble, OneByteBrackets)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(64000)
    ->Complexity(benchmark::oN);
BENCHMARK_TEMPLATE(BM_Assemble, FrameHeads)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(64000)
    ->Complexity(benchmark::oN);
BENCHMARK_TEMPLATE(BM_Assemble, FramesInOneMessage)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(64000)
    ->Complexity(benchmark::oN);
BENCHMARK_TEMPLATE(BM_Assemble, OneBytePiecesOfFrames)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(64000)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
