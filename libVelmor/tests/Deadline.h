// The deadlines of the tests' waits. A deadline only tells "it never came":
// waiting for something that comes costs the time it takes, whatever the
// deadline. So every deadline is ZOLT_TEST_DEADLINE_FACTOR (4 when unset)
// times longer than written, so that a test still passes on a machine
// loaded by other work or slowed by a sanitizer; a wait that checks that
// something does not come gets longer too, which only makes it stricter.
#pragma once

#include <cstdlib>

namespace VelmorTest
{

inline int iDeadlineMs(int ms)
{
    static const int factor = []
    {
        const char* p = getenv("ZOLT_TEST_DEADLINE_FACTOR");
        int f = p ? atoi(p) : 0;
        return f > 0 ? f : 4;
    }();
    return ms * factor;
}

} // namespace VelmorTest
