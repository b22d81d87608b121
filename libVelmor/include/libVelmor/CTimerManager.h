// A set of kernel interval timers that one thread waits on together.
#pragma once

#include <set>
#include <sys/select.h>
#include <sys/timerfd.h>
#include <time.h>

namespace Velmor
{

class CTimerManager
{
public:
    CTimerManager();
    virtual ~CTimerManager();

    int iCreateTimerFd(int* pFd, const itimerspec& timing);
    void RemoveFd(int fd);
    // Waits until a timer of the set expires or timeout_ms passes.
    int iSelect(int timeout_ms, int* pResult);
    bool IsReady(int fd) const;

private:
    std::set<int> m_fdRead;
    fd_set m_readFdMask;
    struct timespec m_timeout;
};

} // namespace Velmor
