// Threads, the dispatcher and the callback map.
#include "TestUtils.h"
#include "TimeScale.h"

#include <libVelmor/CEvent.h>
#include <libVelmor/FwErrors.h>
#include <libVelmor/CLiveRegistry.h>
#include <libVelmor/CMsg.h>
#include <libVelmor/COriginGuard.h>
#include <libVelmor/CRecursiveLock.h>
#include <libVelmor/CSlotCallback.h>
#include <libVelmor/CSlotCallbackManager.h>
#include <libVelmor/CSpinLock.h>
#include <libVelmor/CThread.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Velmor;
using VelmorTest::WaitFor;

namespace
{

// Records what the dispatcher hands to it.
class CRecorder : public CObject
{
public:
    CRecorder() : CObject(nullptr, "recorder") {}
    void OnFirst(CMsg* pMsg) { Record("first", pMsg); }
    void OnSecond(CMsg* pMsg) { Record("second", pMsg); }
    void OnThrow(CMsg*)
    {
        Record("throw", nullptr);
        throw std::runtime_error("handler failure");
    }
    void Record(const std::string& who, CMsg* pMsg)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::string entry = who;
        if (pMsg)
        {
            entry += ":" + std::to_string(pMsg->m_iEventId) + ":" + std::to_string(pMsg->m_iParam1);
            if (pMsg->m_pData) entry += ":" + std::string(static_cast<char*>(pMsg->m_pData), pMsg->m_iDataSize);
        }
        m_Log.push_back(entry);
    }
    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Log;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Log.size();
    }

private:
    std::mutex m_Mutex;
    std::vector<std::string> m_Log;
};

class DispatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pManager = new CSlotCallbackManager(nullptr, "CCallbackManager");
        CObject::SetEventManager(m_pManager, nullptr);
    }
    void TearDown() override
    {
        m_pManager->iStop(true, false);
        CObject::SetEventManager(nullptr, nullptr);
        delete m_pManager;
    }
    void Start() { ASSERT_EQ(0, m_pManager->iCreateThread(true, 5000)); }

    CSlotCallbackManager* m_pManager = nullptr;
    CRecorder m_Recorder;
};

TEST_F(DispatcherTest, HandlersRunInInsertionOrderAndMessagesInArrivalOrder)
{
    m_pManager->pAddCallback(42, new CSlotCallback<CRecorder>(&m_Recorder, &CRecorder::OnFirst));
    m_pManager->pAddCallback(42, new CSlotCallback<CRecorder>(&m_Recorder, &CRecorder::OnSecond));
    m_pManager->pAddCallback(43, new CSlotCallback<CRecorder>(&m_Recorder, &CRecorder::OnFirst));
    // Queued before the dispatcher runs, so arrival order is all that counts.
    CObject origin(nullptr, "origin");
    ASSERT_EQ(0, origin.iPostMessage(42, 1, 0, nullptr, 0, 0));
    ASSERT_EQ(0, origin.iPostMessage(43, 2, 0, nullptr, 0, 0));
    CMsg* pUrgent = new CMsg(&origin, true, 42, 3, 0, nullptr, 0, 0);
    pUrgent->m_iPriority = 1;
    ASSERT_EQ(0, origin.iPostMessage(pUrgent));
    Start();
    ASSERT_TRUE(WaitFor([&] { return m_Recorder.Count() == 5; }));
    std::vector<std::string> expected = {"first:42:3", "second:42:3", "first:42:1", "second:42:1", "first:43:2"};
    EXPECT_EQ(expected, m_Recorder.Log());
}

TEST_F(DispatcherTest, PostedDataIsCopiedWhenTheMessageOwnsIt)
{
    m_pManager->pAddCallback(7, new CSlotCallback<CRecorder>(&m_Recorder, &CRecorder::OnFirst));
    CObject origin(nullptr, "origin");
    {
        std::string payload = "badge-1234";
        char* buffer = new char[payload.size()];
        memcpy(buffer, payload.data(), payload.size());
        ASSERT_EQ(0, origin.iPostMessage(7, 5, 0, buffer, static_cast<uint32_t>(payload.size()), 0));
        // The poster frees its buffer at once: the message has its own copy.
        memset(buffer, 'X', payload.size());
        delete[] buffer;
    }
    Start();
    ASSERT_TRUE(WaitFor([&] { return m_Recorder.Count() == 1; }));
    EXPECT_EQ("first:7:5:badge-1234", m_Recorder.Log()[0]);
    EXPECT_EQ(0u, m_pManager->iGetQueueSize());
}

TEST_F(DispatcherTest, ThrowingHandlerDoesNotStopDispatch)
{
    m_pManager->pAddCallback(1, new CSlotCallback<CRecorder>(&m_Recorder, &CRecorder::OnThrow));
    m_pManager->pAddCallback(2, new CSlotCallback<CRecorder>(&m_Recorder, &CRecorder::OnFirst));
    Start();
    CObject origin(nullptr, "origin");
    origin.iPostMessage(1, 0, 0, nullptr, 0, 0);
    origin.iPostMessage(2, 9, 0, nullptr, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return m_Recorder.Count() == 2; }));
    EXPECT_EQ("first:2:9", m_Recorder.Log()[1]);
}

// A message that counts its deletions.
class CCountedMsg : public CMsg
{
public:
    CCountedMsg(CObject* pOrigin, bool bDoDelete, int& deletions)
        : CMsg(pOrigin, bDoDelete, 1, 0, 0, "data", 4, 0), m_Deletions(deletions)
    {
    }
    ~CCountedMsg() override { m_Deletions++; }
    int& m_Deletions;
};

// Without a dispatcher nothing is queued: a message handed over with its
// ownership is released, one the poster keeps stays the poster's.
TEST_F(DispatcherTest, DelayedMessagesWaitTheirTimeInDueOrderWithoutHoldingOthers)
{
    VelmorTest::TimeScale scale(10);
    m_pManager->pAddCallback(42, new CSlotCallback<CRecorder>(&m_Recorder, &CRecorder::OnFirst));
    Start();
    CObject origin(nullptr, "origin");
    // Due in 2 s, then in 0.2 s (scaled), then at once.
    ASSERT_EQ(0, m_pManager->iPostDelayed(new CMsg(&origin, true, 42, 1, 0, nullptr, 0, 0), 2000));
    ASSERT_EQ(0, m_pManager->iPostDelayed(new CMsg(&origin, true, 42, 2, 0, nullptr, 0, 0), 200));
    ASSERT_EQ(0, origin.iPostMessage(42, 3, 0, nullptr, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return m_Recorder.Count() == 3; }));
    EXPECT_EQ(std::vector<std::string>({"first:42:3", "first:42:2", "first:42:1"}), m_Recorder.Log());
    EXPECT_EQ(0u, m_pManager->iGetDelayedCount());
}

TEST_F(DispatcherTest, DelayedMessagesNotYetDueAreDroppedWithTheQueue)
{
    m_pManager->pAddCallback(42, new CSlotCallback<CRecorder>(&m_Recorder, &CRecorder::OnFirst));
    Start();
    CObject origin(nullptr, "origin");
    std::string text = "owned";
    ASSERT_EQ(0, m_pManager->iPostDelayed(
                     new CMsg(&origin, true, 42, 1, 0, &text[0], static_cast<uint32_t>(text.size()), 0), 60000));
    EXPECT_EQ(1u, m_pManager->iGetDelayedCount());
    EXPECT_EQ(0u, m_pManager->iGetQueueSize());
    m_pManager->RemoveAllMsg();
    EXPECT_EQ(0u, m_pManager->iGetDelayedCount());
    EXPECT_EQ(0u, m_Recorder.Count());
}

TEST_F(DispatcherTest, APosterWaitingForRoomIsWokenByTheDispatchersProgress)
{
    m_pManager->pAddCallback(42, new CSlotCallback<CRecorder>(&m_Recorder, &CRecorder::OnFirst));
    CObject origin(nullptr, "origin");
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(0, origin.iPostMessage(42, i, 0, nullptr, 0, 0));
    auto fnRoom = [this] { return m_pManager->iGetQueueSize() < 3; };
    // No room while the dispatcher does not run: the wait ends at its limit.
    EXPECT_FALSE(m_pManager->bWaitForRoom(fnRoom, 20));
    std::atomic<bool> bDone{false}, bRoom{false};
    std::thread poster([&] {
        bRoom = m_pManager->bWaitForRoom(fnRoom, 60000);
        bDone = true;
    });
    Start();
    // Woken long before the minute is over (a stuck wait would hold the join).
    EXPECT_TRUE(WaitFor([&] { return bDone.load(); }, 20000));
    poster.join();
    EXPECT_TRUE(bRoom);
}

TEST(PostWithoutDispatcher, ReturnsMinus5AndReleasesAnOwnedMessage)
{
    CObject::SetEventManager(nullptr, nullptr);
    CObject origin(nullptr, "origin");
    EXPECT_EQ(-5, origin.iPostMessage(1, 0, 0, nullptr, 0, 0));
    int deletions = 0;
    EXPECT_EQ(-5, origin.iPostMessage(new CCountedMsg(&origin, true, deletions)));
    EXPECT_EQ(1, deletions);
    {
        CCountedMsg kept(&origin, false, deletions);
        EXPECT_EQ(-5, origin.iPostMessage(&kept));
        EXPECT_EQ(1, deletions);
    }
    EXPECT_EQ(2, deletions);
}

// An origin whose destructor retires it first, as every posting class does.
class CPoster : public CObject
{
public:
    CPoster() : CObject(nullptr, "poster") {}
    ~CPoster() override
    {
        RetireOrigin();
        // Posted while being destroyed: the message names the poster by its
        // id only.
        iPostMessage(71, 0, 0, nullptr, 0, 0);
        m_iValue = -1;
    }
    int m_iValue = 42;
};

// Uses the origin of its messages through a guard.
class COriginUser : public CObject
{
public:
    COriginUser() : CObject(nullptr, "user") {}
    void OnUse(CMsg* pMsg)
    {
        COriginGuard guard(pMsg);
        CPoster* pPoster = guard.pGet<CPoster>();
        m_bHolding = true;
        usleep(static_cast<useconds_t>(pMsg->m_iParam1) * 1000);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Seen.push_back(pPoster ? pPoster->m_iValue : 0);
        m_bHolding = false;
    }
    void OnDestroy(CMsg* pMsg)
    {
        COriginGuard guard(pMsg);
        delete guard.pGet<CPoster>();
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Seen.push_back(-2);
    }
    void OnIdentify(CMsg* pMsg)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Origins.push_back(std::make_pair(pMsg->m_pOrigin != nullptr, pMsg->m_iOriginId));
    }
    std::vector<int> Seen()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Seen;
    }
    std::vector<std::pair<bool, uint64_t>> Origins()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Origins;
    }
    std::atomic<bool> m_bHolding{false};

private:
    std::mutex m_Mutex;
    std::vector<int> m_Seen;
    std::vector<std::pair<bool, uint64_t>> m_Origins;
};

// Destroying an origin while a handler holds it waits for the handler; a
// handler may destroy the origin it holds itself.
TEST_F(DispatcherTest, AnOriginGoesOnlyWhenNoHandlerHoldsIt)
{
    COriginUser user;
    m_pManager->pAddCallback(70, new CSlotCallback<COriginUser>(&user, &COriginUser::OnUse));
    m_pManager->pAddCallback(72, new CSlotCallback<COriginUser>(&user, &COriginUser::OnDestroy));
    Start();
    CPoster* pPoster = new CPoster;
    pPoster->iPostMessage(70, 300, 0, nullptr, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return user.m_bHolding.load(); }));
    long ms = VelmorTest::TimeMs([&] { delete pPoster; });
    EXPECT_GE(ms, 200) << "the destruction waited for the handler";
    ASSERT_TRUE(WaitFor([&] { return user.Seen().size() == 1; }));
    EXPECT_EQ(42, user.Seen()[0]) << "the handler saw the whole object";

    CPoster* pSelfDestroyed = new CPoster;
    pSelfDestroyed->iPostMessage(72, 0, 0, nullptr, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return user.Seen().size() == 2; })) << "no deadlock";
    EXPECT_EQ(-2, user.Seen()[1]);
    EXPECT_TRUE(WaitFor([&] { return m_pManager->iGetQueueSize() == 0; }));
}

// Messages whose origin went before they were handled, or that were posted
// during the origin's destruction, reach their handlers with the origin's id
// and without its address; a guard on them gets nothing.
TEST_F(DispatcherTest, MessagesOfAGoneOriginCarryItsIdOnly)
{
    COriginUser user;
    m_pManager->pAddCallback(70, new CSlotCallback<COriginUser>(&user, &COriginUser::OnUse));
    m_pManager->pAddCallback(71, new CSlotCallback<COriginUser>(&user, &COriginUser::OnIdentify));
    m_pManager->pAddCallback(73, new CSlotCallback<COriginUser>(&user, &COriginUser::OnIdentify));
    size_t tracked = CLiveRegistry::iGetTrackedCount();
    CPoster* pPoster = new CPoster;
    uint64_t id = pPoster->iGetObjectId();
    pPoster->iPostMessage(73, 0, 0, nullptr, 0, 0);
    pPoster->iPostMessage(70, 0, 0, nullptr, 0, 0);
    delete pPoster; // posts 71 on its way out
    EXPECT_EQ(tracked, CLiveRegistry::iGetTrackedCount()) << "a destroyed origin leaves the registry";
    CPoster alive;
    alive.iPostMessage(73, 0, 0, nullptr, 0, 0);
    Start();
    ASSERT_TRUE(WaitFor([&] { return user.Origins().size() == 3 && user.Seen().size() == 1; }));
    std::vector<std::pair<bool, uint64_t>> expected = {{false, id}, {false, id}, {true, alive.iGetObjectId()}};
    EXPECT_EQ(expected, user.Origins());
    EXPECT_EQ(0, user.Seen()[0]) << "the guard got nothing";
    EXPECT_NE(id, alive.iGetObjectId());
    // `alive` posts again on its way out: the dispatcher stops before the
    // handler's object goes.
    m_pManager->iStop(true, false);
}

// A handler that changes the map it is being dispatched from.
class CMutatingHandler : public CObject
{
public:
    explicit CMutatingHandler(CCallbackMap& map) : CObject(nullptr, "mutating"), m_Map(map) {}
    void OnRemoveOther(CMsg*)
    {
        calls.push_back("removeOther");
        if (!m_pOther) return;
        m_Map.RemoveCallback(m_pOther);
        m_pOther = nullptr;
        m_Map.pAddCallback(5, new CSlotCallback<CMutatingHandler>(this, &CMutatingHandler::OnAdded));
    }
    void OnOther(CMsg*) { calls.push_back("other"); }
    void OnAdded(CMsg*) { calls.push_back("added"); }
    void OnRemoveSelf(CMsg*)
    {
        calls.push_back("removeSelf");
        m_Map.RemoveEvent(6);
    }
    CCallbackMap& m_Map;
    CInvokeCallback* m_pOther = nullptr;
    std::vector<std::string> calls;
};

TEST(CallbackMap, HandlersMayAddAndRemoveCallbacksDuringDispatch)
{
    CCallbackMap map;
    CMutatingHandler h(map);
    map.pAddCallback(5, new CSlotCallback<CMutatingHandler>(&h, &CMutatingHandler::OnRemoveOther));
    h.m_pOther = map.pAddCallback(5, new CSlotCallback<CMutatingHandler>(&h, &CMutatingHandler::OnOther));
    EXPECT_EQ(0, map.iDispatchMessage(5, nullptr));
    // The removed callback is not called; the added one waits for the next dispatch.
    EXPECT_EQ(std::vector<std::string>({"removeOther"}), h.calls);
    EXPECT_EQ(0, map.iDispatchMessage(5, nullptr));
    EXPECT_EQ(std::vector<std::string>({"removeOther", "removeOther", "added"}), h.calls);

    map.pAddCallback(6, new CSlotCallback<CMutatingHandler>(&h, &CMutatingHandler::OnRemoveSelf));
    map.pAddCallback(6, new CSlotCallback<CMutatingHandler>(&h, &CMutatingHandler::OnOther));
    h.calls.clear();
    EXPECT_EQ(0, map.iDispatchMessage(6, nullptr));
    EXPECT_EQ(std::vector<std::string>({"removeSelf"}), h.calls);
    EXPECT_FALSE(map.bHasEvent(6));
    EXPECT_EQ(-1, map.iDispatchMessage(6, nullptr));
    EXPECT_EQ(-1, map.iDispatchMessage(99, nullptr));
}

// ---- thread life cycle ----

class CWorker : public CThread
{
public:
    enum Mode
    {
        LoopUntilStopped,
        NeverSetsRunFlag,
        BlockInSleep,
        BlockInRead,
    };
    explicit CWorker(Mode mode) : CThread(nullptr, "worker"), m_Mode(mode)
    {
        if (pipe(m_Pipe) != 0) m_Pipe[0] = m_Pipe[1] = -1;
    }
    ~CWorker() override
    {
        iStop(true, false);
        close(m_Pipe[0]);
        close(m_Pipe[1]);
        s_Destroyed++;
    }
    int iRunThread() override
    {
        m_iStarts++;
        switch (m_Mode)
        {
        case LoopUntilStopped:
            m_bRun = true;
            while (m_bRun) usleep(1000);
            break;
        case NeverSetsRunFlag:
            while (!m_bQuit) usleep(1000);
            break;
        case BlockInSleep:
            m_bRun = true;
            m_bBlocking = true;
            sleep(3600);
            m_bReturned = true;
            break;
        case BlockInRead:
        {
            m_bRun = true;
            m_bBlocking = true;
            char c;
            (void)read(m_Pipe[0], &c, 1);
            m_bReturned = true;
            break;
        }
        }
        return 0;
    }
    int iExitInstance() override
    {
        m_bExited = true;
        return CThread::iExitInstance();
    }
    Mode m_Mode;
    int m_Pipe[2];
    std::atomic<int> m_iStarts{0};
    std::atomic<bool> m_bQuit{false};
    std::atomic<bool> m_bBlocking{false};
    std::atomic<bool> m_bReturned{false};
    std::atomic<bool> m_bExited{false};
    static std::atomic<int> s_Destroyed;
};
std::atomic<int> CWorker::s_Destroyed{0};

TEST(Thread, SecondCreateOfARunningThreadStartsNothing)
{
    CWorker w(CWorker::LoopUntilStopped);
    ASSERT_EQ(0, w.iCreateThread(true, 5000));
    pthread_t first = w.iGetThreadId();
    EXPECT_EQ(0, w.iCreateThread(true, 5000));
    EXPECT_EQ(first, w.iGetThreadId());
    EXPECT_EQ(0, w.iStop(true, false));
    EXPECT_EQ(1, w.m_iStarts.load());
    EXPECT_TRUE(w.m_bExited);
    // An ended thread object can be started again.
    ASSERT_EQ(0, w.iCreateThread(true, 5000));
    EXPECT_EQ(0, w.iStop(true, false));
    EXPECT_EQ(2, w.m_iStarts.load());
}

TEST(Thread, WaitedCreateOfAThreadThatNeverRunsFailsAfterItsTimeOut)
{
    CWorker w(CWorker::NeverSetsRunFlag);
    long ms = VelmorTest::TimeMs([&] {
        std::thread quitter([&] {
            // The stop that follows the time-out joins the thread: let it end.
            usleep(1300 * 1000);
            w.m_bQuit = true;
        });
        EXPECT_EQ(-1, w.iCreateThread(true, 1000));
        quitter.join();
    });
    EXPECT_GE(ms, 950);
    EXPECT_FALSE(w.bIsRunning());
}

TEST(Thread, ForcedStopEndsAThreadBlockedInASleepOrARead)
{
    for (CWorker::Mode mode : {CWorker::BlockInSleep, CWorker::BlockInRead})
    {
        CWorker w(mode);
        ASSERT_EQ(0, w.iCreateThread(true, 5000));
        ASSERT_TRUE(WaitFor([&] { return w.m_bBlocking.load(); }));
        EXPECT_FALSE(VelmorTest::bJoinTimedOut([&] { EXPECT_EQ(0, w.iStop(true, true)); }))
            << "mode " << mode;
        EXPECT_FALSE(w.m_bReturned) << "the blocking call was cancelled, not completed";
        EXPECT_EQ(0u, w.iGetThreadId());
    }
}

TEST(Thread, StopOfAnAutoDeletingThreadOnlyClearsItsRunFlag)
{
    int before = CWorker::s_Destroyed.load();
    CWorker* w = new CWorker(CWorker::LoopUntilStopped);
    w->SetAutoDelete(true);
    ASSERT_EQ(0, w->iCreateThread(false, 0));
    ASSERT_TRUE(WaitFor([&] { return w->m_iStarts.load() == 1; }));
    EXPECT_EQ(0, w->iStop(true, true));
    // The thread leaves its loop and deletes its own object.
    ASSERT_TRUE(WaitFor([&] { return CWorker::s_Destroyed.load() == before + 1; }));
}

TEST(Thread, DynWaitEndsEarlyOnStop)
{
    class CWaiter : public CThread
    {
    public:
        CWaiter() : CThread(nullptr, "waiter") {}
        int iRunThread() override
        {
            m_bRun = true;
            m_bResult = bDynWait(60);
            m_bDone = true;
            return 0;
        }
        std::atomic<bool> m_bDone{false};
        std::atomic<bool> m_bResult{true};
    } w;
    ASSERT_EQ(0, w.iCreateThread(true, 5000));
    // A wait that ran on would be cancelled after the stop's join time-out
    // (10 s, before its 60 s are over) and never reach m_bDone.
    w.iStop(true, false);
    EXPECT_TRUE(w.m_bDone);
    EXPECT_FALSE(w.m_bResult);
}

TEST(Thread, DynamicWaitEndsWhenItsConditionIsWokenOrTheWaitStopped)
{
    class CWaiter : public CThread
    {
    public:
        CWaiter() : CThread(nullptr, "waiter") {}
        int iRunThread() override
        {
            // Armed before the run flag, which the waited start looks at.
            m_bRunDynWait = true;
            m_bRun = true;
            m_bResult = bDynWaitMs(60000, [this] { return m_bCondition.load(); });
            m_bDone = true;
            while (m_bRun)
                usleep(1000);
            return 0;
        }
        std::atomic<bool> m_bCondition{false}, m_bDone{false}, m_bResult{false};
    };
    // Whichever ends it, the wait returns long before its minute, with the
    // run flag still set.
    for (bool bByCondition : {true, false})
    {
        SCOPED_TRACE(bByCondition ? "condition" : "StopDynWait");
        CWaiter w;
        ASSERT_EQ(0, w.iCreateThread(true, 5000));
        if (bByCondition)
        {
            w.m_bCondition = true;
            w.WakeDynWait();
        }
        else
            w.StopDynWait();
        EXPECT_TRUE(WaitFor([&] { return w.m_bDone.load(); }, 20000));
        EXPECT_TRUE(w.m_bResult);
        w.iStop(true, false);
    }
}

// ---- locks ----

TEST(Locks, RecursiveTryLockSucceedsForTheOwnerAndFailsForOthers)
{
    CRecursiveLock lock;
    ASSERT_EQ(0, lock.iLock());
    EXPECT_EQ(0, lock.iTryLock(0)) << "recursion";
    int other = -1, otherTimed = -1;
    long ms = VelmorTest::TimeMs([&] {
        std::thread t([&] {
            other = lock.iTryLock(0);
            otherTimed = lock.iTryLock(200);
        });
        t.join();
    });
    EXPECT_NE(0, other);
    EXPECT_NE(0, otherTimed);
    EXPECT_GE(ms, 180);
    lock.UnLock();
    lock.UnLock();
    std::thread t([&] {
        other = lock.iTryLock(0);
        if (other == 0) lock.UnLock();
    });
    t.join();
    EXPECT_EQ(0, other);
}

TEST(Locks, SpinTryLockGivesUpAfterItsTimeOut)
{
    CSpinLock lock;
    ASSERT_EQ(0, lock.iLock());
    int result = 0;
    std::thread t([&] { result = lock.iTryLock(50); });
    t.join();
    EXPECT_NE(0, result);
    lock.UnLock();
    EXPECT_EQ(0, lock.iTryLock(0));
    lock.UnLock();
}

TEST(Locks, EventCountsSignalsAndTimesOut)
{
    CEvent ev;
    EXPECT_EQ(FWERR_TIMEOUT, ev.iWaitForEvent(20));
    ev.iSetEvent();
    ev.iSetEvent();
    EXPECT_EQ(0, ev.iWaitForEvent(0));
    EXPECT_EQ(0, ev.iWaitForEvent(0));
    EXPECT_EQ(FWERR_TIMEOUT, ev.iWaitForEvent(0));
    ev.iSetEvent();
    ev.iResetEvent();
    EXPECT_EQ(FWERR_TIMEOUT, ev.iWaitForEvent(10));
    std::thread t([&] {
        usleep(50 * 1000);
        ev.iSetEvent();
    });
    EXPECT_EQ(0, ev.iWaitForEvent(-1));
    t.join();
}

} // namespace
