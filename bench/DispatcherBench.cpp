// Posting an event and having it handled on the dispatcher thread, next to a
// plain mutex + condition-variable queue doing the same hand-over.
#include <libVelmor/CMsg.h>
#include <libVelmor/CSlotCallback.h>
#include <libVelmor/CSlotCallbackManager.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace Velmor;

namespace
{

class CCounter : public CObject
{
public:
    CCounter() : CObject(nullptr, "counter") {}
    void OnEvent(CMsg*) { m_iHandled.fetch_add(1, std::memory_order_relaxed); }
    // Atomic because the dispatcher thread increments it while the benchmark thread reads it after
    // the loop.
    std::atomic<long> m_iHandled{0};
};

void BM_DispatcherPostAndHandle(benchmark::State& state)
{
    CSlotCallbackManager manager(nullptr, "CCallbackManager");
    CCounter counter;
    // The callback is registered under id 100, the same id the loop posts with. The manager takes
    // the pointer that new returns.
    manager.pAddCallback(100, new CSlotCallback<CCounter>(&counter, &CCounter::OnEvent));
    // Makes the manager the event manager for CObject, which origin.iPostMessage below depends on.
    CObject::SetEventManager(&manager, nullptr);
    manager.iCreateThread(true, 5000);
    CObject origin(nullptr, "origin");
    long posted = 0;
    const char payload[16] = "0123456789abcde";
    for (auto _ : state)
    {
        // The payload is 16 bytes: 15 characters plus the terminating NUL.
        origin.iPostMessage(100, 1, 2, const_cast<char*>(payload), sizeof(payload), 0);
        posted++;
    }
    while (counter.m_iHandled.load() < posted) std::this_thread::yield();
    state.SetItemsProcessed(posted);
    manager.iStop(true, false);
    // Clears the global event manager so nothing reaches the manager after it is destroyed at the
    // end of this function.
    CObject::SetEventManager(nullptr, nullptr);
}
BENCHMARK(BM_DispatcherPostAndHandle)->UseRealTime();

// The same hand-over with a bare queue: heap message with a copied payload,
// one consumer thread woken by a condition variable.
struct PlainMsg
{
    int id;
    char data[16];
};

void BM_PlainQueuePostAndHandle(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<PlainMsg*> queue;
    std::atomic<long> handled{0};
    bool stop = false;
    std::thread consumer([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            // The predicate covers spurious wakeups, and it also covers a notify that arrives
            // before the consumer starts waiting.
            cv.wait(lock, [&] { return stop || !queue.empty(); });
            while (!queue.empty())
            {
                PlainMsg* m = queue.front();
                queue.pop_front();
                // The lock is released while a message is handled so the producer can keep
                // pushing. It is taken again before the queue is checked.
                lock.unlock();
                benchmark::DoNotOptimize(m->data[0]);
                delete m;
                handled.fetch_add(1, std::memory_order_relaxed);
                lock.lock();
            }
            // stop is checked only after the queue is drained, so messages queued before stop are
            // still handled.
            if (stop) return;
        }
    });
    long posted = 0;
    for (auto _ : state)
    {
        // The 15 characters plus NUL fill data[16] exactly, the same 16 bytes as the dispatcher
        // payload.
        PlainMsg* m = new PlainMsg{100, "0123456789abcde"};
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(m);
        }
        // Notified after the lock_guard's scope ends, so the woken consumer does not immediately
        // block on the mutex.
        cv.notify_one();
        posted++;
    }
    while (handled.load() < posted) std::this_thread::yield();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // stop is set under the mutex so the consumer's wait predicate cannot miss it between its
        // check and its sleep.
        stop = true;
    }
    cv.notify_one();
    consumer.join();
    state.SetItemsProcessed(posted);
}
BENCHMARK(BM_PlainQueuePostAndHandle)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
