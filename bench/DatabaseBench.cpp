// The full manager database (64 charge points with full caches and local
// lists, 1500 site tags): binary save and load, JSON store save and load,
// next to writing and reading the same number of bytes with plain stdio.
#include "../zolt-manager/tests/FullDatabase.h"

#include "BenchSmoke.h"

#include <libVelmor/FileUtils.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

struct Fixture
{
    Fixture() : app(nullptr, "app"), db(&app, "db", 64)
    {
        char tmpl[] = "/tmp/zolt-bench-XXXXXX";
        // mkdtemp replaces the XXXXXX in tmpl in place. dir takes a copy because tmpl lives only
        // until the constructor returns.
        dir = mkdtemp(tmpl);
        // The smoke run works on a smaller tree.
        ManagerTest::Fill(db, ZoltBench::bSmoke() ? 4 : ManagerTest::CHARGE_POINTS);
        ManagerTest::Mark(db, 1);
        file = dir + "/bdd.dat";
        // One save before any benchmark runs creates the file that the load and plain read
        // benchmarks read. The file's size is taken just after this save.
        db.iSaveDatabase(file);
        struct stat st;
        stat(file.c_str(), &st);
        // bytes is the binary file's size from this first save. Every byte rate below, the plain
        // stdio ones included, uses it.
        bytes = static_cast<size_t>(st.st_size);
    }
    // Removes the whole temporary directory through the shell, including bdd.dat, plain.dat and
    // the JSON store.
    ~Fixture() { (void)system(("rm -rf " + dir).c_str()); }
    Velmor::CObject app;
    CDMDataBase db;
    std::string dir, file;
    size_t bytes = 0;
};

Fixture& Shared()
{
    // Built on the first call and shared by every benchmark in the file, so the fill and the first
    // save happen once per process rather than once per benchmark.
    static Fixture* f = new Fixture();
    return *f;
}

void BM_BinarySave(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state) benchmark::DoNotOptimize(f.db.iSaveDatabase(f.file));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_BinarySave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BinaryLoad(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state) benchmark::DoNotOptimize(f.db.iReadDatabase(f.file));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_BinaryLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JsonStoreSave(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state) benchmark::DoNotOptimize(f.db.iSaveJsonDatabase(f.dir + "/database"));
}
BENCHMARK(BM_JsonStoreSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JsonStoreLoad(benchmark::State& state)
{
    Fixture& f = Shared();
    // The store is written once before the timed loop so the loads have a complete store to read.
    f.db.iSaveJsonDatabase(f.dir + "/database");
    for (auto _ : state) benchmark::DoNotOptimize(f.db.iReadJsonDatabase(f.dir + "/database"));
}
BENCHMARK(BM_JsonStoreLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainFwriteSameBytes(benchmark::State& state)
{
    Fixture& f = Shared();
    // The buffer is exactly as large as the binary file, so the plain write moves the same number
    // of bytes as a binary save.
    std::string data(f.bytes, 'x');
    std::string path = f.dir + "/plain.dat";
    for (auto _ : state)
    {
        FILE* p = fopen(path.c_str(), "wb");
        fwrite(data.data(), 1, data.size(), p);
        fflush(p);
        // fflush hands the data to the kernel and fsync waits until it reaches the disk, so each
        // timed iteration includes that wait.
        fsync(fileno(p));
        fclose(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_PlainFwriteSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainFreadSameBytes(benchmark::State& state)
{
    Fixture& f = Shared();
    std::string data(f.bytes, '\0');
    for (auto _ : state)
    {
        // Reads the binary database file itself, so the byte count matches BM_BinaryLoad.
        FILE* p = fopen(f.file.c_str(), "rb");
        benchmark::DoNotOptimize(fread(&data[0], 1, data.size(), p));
        fclose(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_PlainFreadSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
