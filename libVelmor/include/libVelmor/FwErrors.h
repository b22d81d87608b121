// Error numbers of the framework. Every status-returning operation of libVelmor
// returns 0 on success and one of these (or an errno value) on failure.
#pragma once

namespace Velmor
{

enum eFwError
{
    FWERR_OK = 0,
    FWERR_GENERIC = -1,
    FWERR_CONFIG = -2,
    FWERR_START_DAEMON = -3,
    FWERR_CHDIR = -4,
    FWERR_CALLBACKMANAGER = -5,
    FW_INPROGRESS = -6,
    FWERR_TIMEOUT = -7,

    FWERR_INVALID_IP = -300,

    FWERR_MEMORY = -500,
    FWERR_THREAD_CREATE = -501,
    FWERR_THREAD_JOIN = -502,
    FWERR_FORK = -503,
    FWERR_EXEC = -504,
    FWERR_WAITPID = -505,
    FWERR_SOCKET = -506,
    FWERR_POLL = -507,
    FWERR_PIPE = -508,
    FWERR_SEMAPHORE = -509,
    FWERR_SIGNAL = -510,
    FWERR_OPEN = -511,
    FWERR_READ = -512,
    FWERR_WRITE = -513,
    FWERR_IOCTL = -514,
    FWERR_RESOURCE = -515,

    FWERR_MUTEX_INIT = -600,
    FWERR_MUTEX_DESTROY = -601,
    FWERR_MUTEX_LOCK = -602,
    FWERR_MUTEX_UNLOCK = -603,
    FWERR_MUTEX_TRYLOCK = -604,
    FWERR_MUTEXATTR_INIT = -605,
    FWERR_MUTEXATTR_SETTYPE = -606,
    FWERR_MUTEXATTR_DESTROY = -607,
    FWERR_SPINLOCK_INIT = -608,
    FWERR_SPINLOCK_LOCK = -609,
    FWERR_CONDVAR_INIT = -610,
    FWERR_CONDVAR_DESTROY = -611,
    FWERR_CONDVAR_WAIT = -612,
    FWERR_CONDVAR_SIGNAL = -613,

    FWERR_LOG_OPEN = -1000,
    FWERR_LOG_WRITE = -1001,
    FWERR_LOG_CLOSE = -1002,
    FWERR_LOG_CONFIG = -1003,
    FWERR_LOG_NOT_READY = -1004,

    FWERR_INVALID_ARGUMENT_VALUE = -2200,
    FWERR_FILE_NOT_FOUND = -2201,
    FWERR_INSTALL = -2202,
    FWERR_INTERNAL = -2203,
    FWERR_CLOCK_INTEGRITY = -2204,
};

// Short text of a framework error number (or of an errno value when positive).
const char* szFwErrorText(long lError);

} // namespace Velmor
