// Runs a function on a thread of its own with a small stack, as the
// program's smallest threads have (civetweb starts its threads with
// 100 KiB): recursion that would only overflow such a stack is found by the
// tests and the fuzz targets that use it, not on the device.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <functional>

namespace VelmorTest
{

// civetweb's threads (the WebSocket receive threads, the HTTP workers).
const size_t SMALL_STACK_SIZE = 100 * 1024;
// The fuzz targets of JSON texts: the sanitizers' frames are larger, so a
// little more than the threads' 100 KiB stands for them.
const size_t FUZZ_STACK_SIZE = 256 * 1024;

// Calls fn on a new thread with the given stack size and waits for it; aborts
// when the thread cannot be made (the caller would test nothing).
inline void RunOnSmallStack(const std::function<void()>& fn, size_t lStackSize = SMALL_STACK_SIZE)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, lStackSize) != 0) abort();
    pthread_t thread;
    auto body = [](void* p) -> void*
    {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    if (pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn)) != 0) abort();
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
}

} // namespace VelmorTest
