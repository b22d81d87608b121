// Writing a tree of 1000 records to JSON text, and parsing + checking +
// applying the same text, next to jsoncpp alone parsing and writing it.
#include <libVelmor/CContextJson.h>
#include <libVelmor/CDMDateTime.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMList.h>
#include <libVelmor/CDMObject.h>
#include <libVelmor/CDMRecord.h>
#include <libVelmor/CDMString.h>

#include <benchmark/benchmark.h>
#include <json/json.h>

using namespace Velmor;

namespace
{

class CEntry : public CDMRecord
{
public:
    CEntry(CObject* p, const char* l)
        : CDMRecord(p, l), m_Tag(this, "idTag", ""), m_Status(this, "status", "Accepted"), m_Expiry(this, "expiryDate"),
          m_Count(this, "count", 0, 0, 1000000, 0)
    {
        iAdd(&m_Tag);
        iAdd(&m_Status);
        iAdd(&m_Expiry);
        iAdd(&m_Count);
    }
    CDMString m_Tag;
    CDMString m_Status;
    CDMDateTime m_Expiry;
    CDMInt m_Count;
};

class CTree : public CDMObject
{
public:
    CTree() : CDMObject(nullptr, "db"), m_List(this, "idTagInfoList", 1000)
    {
        iAdd(&m_List);
        for (int i = 0; i < 1000; i++)
        {
            CEntry* e = m_List.pNewObject();
            e->m_Tag.SetVal("04A1B2C3D4E5" + std::to_string(i));
            e->m_Expiry.SetVal(1800000000 + i);
            e->m_Count.SetVal(i);
            m_List.iAdd(e);
        }
    }
    CDMList<CEntry> m_List;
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
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TreeToJsonText);

void BM_JsonTextCheckedIntoTree(benchmark::State& state)
{
    CTree source;
    std::string text = Text(source);
    CTree target;
    for (auto _ : state)
    {
        CContextJson context(ePut, "", SERIALIZE_JSON_STREAM, true, true);
        std::string input = text, output;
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
        Json::Value v;
        Json::Reader reader;
        reader.parse(text, v, true);
        Json::FastWriter writer;
        std::string out = writer.write(v);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsoncppParseAndWrite);

} // namespace

BENCHMARK_MAIN();
