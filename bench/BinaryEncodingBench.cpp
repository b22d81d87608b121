// Encoding and decoding a list of 1000 authorisation-like records (two texts,
// a date-time and a number each), next to a memcpy of the same bytes.
#include <libVelmor/CDMDateTime.h>
#include <libVelmor/CDMInt.h>
#include <libVelmor/CDMList.h>
#include <libVelmor/CDMRecord.h>
#include <libVelmor/CDMString.h>
#include <libVelmor/CSerialize.h>
#include <libVelmor/CSerializeBuffer.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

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

struct Fixture
{
    Fixture() : list(nullptr, "idTagInfoList", 1000)
    {
        for (int i = 0; i < 1000; i++)
        {
            CEntry* e = list.pNewObject();
            e->m_Tag.SetVal("04A1B2C3D4E5" + std::to_string(i));
            e->m_Expiry.SetVal(1800000000 + i);
            e->m_Count.SetVal(i);
            list.iAdd(e);
        }
        CSerialize w(&bytes, true, false, true);
        w.iPushU8(0);
        list.iSerialize(w);
    }
    CDMList<CEntry> list;
    ustring bytes;
};

void BM_EncodeList(benchmark::State& state)
{
    Fixture f;
    std::vector<uint8_t> out(f.bytes.size());
    for (auto _ : state)
    {
        CSerializeBuffer w(out.data(), static_cast<long>(out.size()), true, false, 1);
        benchmark::DoNotOptimize(f.list.iSerialize(w));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes.size()));
}
BENCHMARK(BM_EncodeList);

void BM_DecodeList(benchmark::State& state)
{
    Fixture f;
    std::vector<uint8_t> in(f.bytes.begin() + 1, f.bytes.end());
    CDMList<CEntry> target(nullptr, "copy", 1000);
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
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes.size()));
}
BENCHMARK(BM_MemcpyBaseline);

} // namespace

BENCHMARK_MAIN();
