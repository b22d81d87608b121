// One smart-charging cycle over 64 in-process charge points (commands
// recorded in memory, measures answered at once, no sockets): an increase
// cycle and a decrease cycle, each beside the same rules applied to 64 plain
// structures (the baseline: what the rules cost without the data model, the
// list's lock and the records). Each iteration first puts the 64 commands
// back to 16 A (in both, so that every cycle does the same work; timing
// pauses would cost more than the baseline itself). Ten repetitions; the
// medians' ratios (wall and CPU time) are printed at the end.
#include "SmartChargingTestSupport.h"

#include "BenchSmoke.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace ZoltTest;

namespace
{

const int UNITS = 64;
const int DRAW = 16;

// 64 three-phase units charging at 16 A and drawing it; the site's limit
// leaves lMargin amperes per phase after their draw (negative: an excess).
struct CBenchSite
{
    explicit CBenchSite(int iMargin)
    {
        const int limit[3] = {UNITS * DRAW + 1 + iMargin, UNITS * DRAW + 1 + iMargin,
                              UNITS * DRAW + 1 + iMargin};
        site.SetLimits(limit, limit);
        const int IL[3] = {DRAW, DRAW, DRAW};
        for (int i = 0; i < UNITS; i++)
            site.Add("Charging", 0, DRAW, IL, 5000);
        site.Settle();
    }
    void Restore()
    {
        for (CTestChargePoint* p : site.units)
        {
            p->m_iCurrentCmd.SetVal(DRAW);
            p->Clear();
        }
    }
    CSmartSite site;
};

// The baseline's unit: what the rules read and write.
struct PlainUnit
{
    int cmd;
    int IL[3];
    int sent;
};

// The three-phase increase and decrease rules on plain structures, from a
// rotating position, with the same budgets.
void PlainIncrease(std::vector<PlainUnit>& units, int L[3], int& iPos)
{
    const int n = static_cast<int>(units.size());
    for (int v = 0; v < n; v++)
    {
        PlainUnit& u = units[static_cast<size_t>((iPos + v) % n)];
        int inUse = 0;
        bool b[3];
        for (int k = 0; k < 3; k++)
        {
            b[k] = u.IL[k] > 1 && L[k] >= 1;
            inUse += b[k];
        }
        if (u.cmd < 32 && (inUse == 1 || inUse == 3))
        {
            u.cmd++;
            for (int k = 0; k < 3; k++)
                if (b[k]) L[k]--;
        }
        u.sent = u.cmd;
    }
    iPos = (iPos + 1) % n;
}

void PlainDecrease(std::vector<PlainUnit>& units, int L[3], int& iPos)
{
    const int n = static_cast<int>(units.size());
    for (int v = 0; v < n && (L[0] < 0 || L[1] < 0 || L[2] < 0); v++)
    {
        PlainUnit& u = units[static_cast<size_t>(iPos)];
        iPos = (iPos + 1) % n;
        if (u.cmd < 8) continue;
        for (int k = 0; k < 3; k++)
            if (u.IL[k] > 0 && L[k] < 0) L[k]++;
        u.cmd--;
        u.sent = u.cmd;
    }
}

void BM_CycleIncrease64(benchmark::State& state)
{
    CBenchSite bench(40); // 40 of the 64 units get one more ampere
    for (auto _ : state)
    {
        bench.Restore();
        bench.site.Cycle();
    }
}
BENCHMARK(BM_CycleIncrease64)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(ZoltBench::iRepetitions(10))
    ->ReportAggregatesOnly(true);

void BM_PlainIncrease64(benchmark::State& state)
{
    std::vector<PlainUnit> units(UNITS, PlainUnit{DRAW, {DRAW, DRAW, DRAW}, 0});
    int iPos = 0;
    for (auto _ : state)
    {
        for (PlainUnit& u : units)
            u.cmd = DRAW;
        int L[3] = {40, 40, 40};
        PlainIncrease(units, L, iPos);
        benchmark::DoNotOptimize(units.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainIncrease64)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(ZoltBench::iRepetitions(10))
    ->ReportAggregatesOnly(true);

void BM_CycleDecrease64(benchmark::State& state)
{
    CBenchSite bench(-40); // 40 units give one ampere back
    for (auto _ : state)
    {
        bench.Restore();
        bench.site.Cycle();
    }
}
BENCHMARK(BM_CycleDecrease64)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(ZoltBench::iRepetitions(10))
    ->ReportAggregatesOnly(true);

void BM_PlainDecrease64(benchmark::State& state)
{
    std::vector<PlainUnit> units(UNITS, PlainUnit{DRAW, {DRAW, DRAW, DRAW}, 0});
    int iPos = 0;
    for (auto _ : state)
    {
        for (PlainUnit& u : units)
            u.cmd = DRAW;
        int L[3] = {-40, -40, -40};
        PlainDecrease(units, L, iPos);
        benchmark::DoNotOptimize(units.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainDecrease64)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(ZoltBench::iRepetitions(10))
    ->ReportAggregatesOnly(true);

// Prints the console report and keeps each benchmark's median and standard
// deviation for the ratios.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
        {
            if (r.aggregate_name == "median")
            {
                m_mapMedian[r.run_name.function_name] = r.GetAdjustedRealTime();
                m_mapMedianCpu[r.run_name.function_name] = r.GetAdjustedCPUTime();
            }
            if (r.aggregate_name == "stddev") m_mapSpread[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
    }
    void PrintRatio(const char* szCycle, const char* szBaseline)
    {
        if (!m_mapMedian.count(szCycle) || !m_mapMedian.count(szBaseline) || m_mapMedian[szBaseline] <= 0)
            return;
        printf("%s: median %.2f us (stddev %.2f, CPU %.2f us) = %.1f x %s (median %.3f us, stddev %.3f, CPU "
               "%.3f "
               "us); CPU ratio %.1f\n",
               szCycle, m_mapMedian[szCycle], m_mapSpread[szCycle], m_mapMedianCpu[szCycle],
               m_mapMedian[szCycle] / m_mapMedian[szBaseline], szBaseline, m_mapMedian[szBaseline],
               m_mapSpread[szBaseline], m_mapMedianCpu[szBaseline],
               m_mapMedianCpu[szBaseline] > 0 ? m_mapMedianCpu[szCycle] / m_mapMedianCpu[szBaseline] : 0.0);
    }

private:
    std::map<std::string, double> m_mapMedian;
    std::map<std::string, double> m_mapSpread;
    std::map<std::string, double> m_mapMedianCpu;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_CycleIncrease64", "BM_PlainIncrease64");
    reporter.PrintRatio("BM_CycleDecrease64", "BM_PlainDecrease64");
    benchmark::Shutdown();
    return 0;
}
