// A directory whose reading fails, for the tests of the code that lists
// directories: the test program defines readdir itself (the program's own
// symbol comes before the C library's for every library of the process) and
// passes every call on to the C library's, except for the directory a
// CReaddirFault names, whose reading then fails with the given errno after
// the given number of entries ("." and ".." count), as a failing medium
// does (EIO) or a 32-bit process reading 64-bit directory offsets
// (EOVERFLOW).
//
// Every source file may include it; exactly one source file of a test
// program defines VELMOR_TEST_READDIR_DEFINITION before including it, and so
// defines readdir.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace VelmorTest
{

class CReaddirFault
{
public:
    CReaddirFault(const std::string& szDir, int iErrno, int iAfter = 0)
    {
        char buf[PATH_MAX];
        std::lock_guard<std::mutex> lock(State().m);
        State().szDir = realpath(szDir.c_str(), buf) ? std::string(buf) : szDir;
        State().iErrno = iErrno;
        State().iAfter = iAfter;
        State().counts.clear();
        State().iFailures = 0;
        State().bActive = true;
    }
    ~CReaddirFault()
    {
        std::lock_guard<std::mutex> lock(State().m);
        State().bActive = false;
    }
    CReaddirFault(const CReaddirFault&) = delete;
    CReaddirFault& operator=(const CReaddirFault&) = delete;

    // How many readdir calls failed so far.
    static int iFailures()
    {
        std::lock_guard<std::mutex> lock(State().m);
        return State().iFailures;
    }

    struct CState
    {
        std::mutex m;
        bool bActive = false;
        std::string szDir;
        int iErrno = 0;
        int iAfter = 0;
        int iFailures = 0;
        std::map<DIR*, int> counts;
    };
    static CState& State()
    {
        static CState state;
        return state;
    }

    // True when this call on d must fail (errno is then set).
    static bool bFail(DIR* d)
    {
        std::lock_guard<std::mutex> lock(State().m);
        if (!State().bActive) return false;
        char link[64], target[PATH_MAX];
        snprintf(link, sizeof(link), "/proc/self/fd/%d", dirfd(d));
        ssize_t n = readlink(link, target, sizeof(target) - 1);
        if (n <= 0 || std::string(target, static_cast<size_t>(n)) != State().szDir) return false;
        if (State().counts[d]++ < State().iAfter) return false;
        State().iFailures++;
        errno = State().iErrno;
        return true;
    }
};

} // namespace VelmorTest

#ifdef VELMOR_TEST_READDIR_DEFINITION
// The C library's name of the readdir the headers select (readdir64 with
// 64-bit file offsets, which the project's builds use).
#if defined(__USE_FILE_OFFSET64)
#define VELMOR_TEST_READDIR_NAME "readdir64"
#else
#define VELMOR_TEST_READDIR_NAME "readdir"
#endif

extern "C" struct dirent* readdir(DIR* d)
{
    using ReaddirFn = struct dirent* (*)(DIR*);
    static ReaddirFn real = reinterpret_cast<ReaddirFn>(dlsym(RTLD_NEXT, VELMOR_TEST_READDIR_NAME));
    if (VelmorTest::CReaddirFault::bFail(d)) return nullptr;
    return real(d);
}
#endif
