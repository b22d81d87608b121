// Writing a tree of 1000 records to JSON text, and parsing + checking +
// applying the same text, next to jsoncpp alone parsing and writing it.
#include <libVelmor/CContextJson.h>
#include <libVelmor/CDMObject.h>

#include "BenchList.h"
#include "JsoncppBaseline.h"

#include <benchmark/benchmark.h>
#include <json/json.h>

using namespace Velmor;

namespace
{

class CTree : public CDMObject
{
public:
    // Builds a tree with a single child list of up to 1000 entries under the root name "db".
    CTree() : CDMObject(nullptr, "db"), m_List(this, "idTagInfoList", 1000)
    {
        // Registers the list as a child of the tree, so serialising or writing the tree reaches
        // the list. It is then filled with 1000 entries.
        iAdd(&m_List);
        FillBenchList(m_List);
    }
    CDMList<CBenchEntry> m_List;
};

std::string Text(CTree& tree)
{
    CContextJson context(eGet, "", SERIALIZE_JSON_STREAM, false, true);
    std::string out;
    tree.bSerializeJson(context, &out, nullptr, 1000);
    return out;
}

void BM_TreeToJsonText(benchmark::State& state)
{
    CTree tree;
    size_t bytes = 0;
    for (auto _ : state)
    {
        std::string out = Text(tree);
        // The size of the last text produced is used as the per-iteration byte count.
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TreeToJsonText);

void BM_JsonTextCheckedIntoTree(benchmark::State& state)
{
    CTree source;
    // The text is produced once, outside the loop, from a separate tree. Only the write into
    // target is timed.
    std::string text = Text(source);
    CTree target;
    for (auto _ : state)
    {
        CContextJson context(ePut, "", SERIALIZE_JSON_STREAM, true, true);
        // input is copied from text on every iteration, so that copy is part of the timed work.
        std::string input = text, output;
        // Only 200 counts as accepted. Any other result marks the benchmark as failed and leaves
        // the loop.
        if (target.iMoWrite(context, &input, &output, "") != 200)
        {
            state.SkipWithError("write refused");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonTextCheckedIntoTree);

void BM_JsoncppParseAndWrite(benchmark::State& state)
{
    CTree source;
    std::string text = Text(source);
    for (auto _ : state)
    {
        // Parses and writes the same text that BM_JsonTextCheckedIntoTree applies, so both handle
        // identical input.
        std::string out = JsoncppRoundTrip(text);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsoncppParseAndWrite);

} // namespace

BENCHMARK_MAIN();
