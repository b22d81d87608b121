// The sample sizes a benchmark asks for itself (MinTime, Repetitions, the
// size of its workload), or tiny ones in the smoke run of `make
// bench-smoke` (ZOLT_BENCH_SMOKE set, see smoke.sh), which only checks that
// every benchmark runs to its end and prints its figures. A benchmark that
// sets its own sizes passes them through these.
#pragma once

#include <cstdlib>

namespace ZoltBench
{

inline bool bSmoke()
{
    const char* p = getenv("ZOLT_BENCH_SMOKE");
    return p && *p && *p != '0';
}

inline double dMinTime(double seconds)
{
    return bSmoke() ? 0.001 : seconds;
}

inline int iRepetitions(int n)
{
    return bSmoke() ? 1 : n;
}

// The size of a benchmark's workload: at most 20 in the smoke run.
inline int iCount(int n)
{
    return bSmoke() && n > 20 ? 20 : n;
}

} // namespace ZoltBench
